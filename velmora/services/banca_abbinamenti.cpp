// Proposals and confirmations of the bank movements' matches.
#include "velmora/services/banca_abbinamenti.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/piega.h"
#include "velmora/services/banca.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/soggiorni.h"

namespace velmora::banca {

namespace {

// Rounds to the nearest cent, so amounts can be compared for equality and used as map keys.
// Without rounding, 19.99 * 100 comes out just under 1999 as a double and a plain cast would give
// 1998.
long long cent(double v) { return std::llround(v * 100); }
double euro_da_cent(long long c) { return static_cast<double>(c) / 100.0; }

// Turns an ISO date into days since 1970-01-01, so distances between dates are plain subtractions.
// carica makes the opposite step with piu_giorni from the same day. A date that can't be read
// gives 0, the same value as 1970-01-01 itself.
int giorno(std::string_view iso) {
  auto d = date::leggi_iso(iso);
  return d ? static_cast<int>(std::chrono::sys_days(*d).time_since_epoch().count()) : 0;
}

// The words of a text, folded (case and accents), split at anything but letters and digits.
std::vector<std::string> parole(std::string_view testo) {
  std::vector<std::string> v;
  std::string p;
  for (char c : piega(testo)) {
    // The cast is needed because isalnum is undefined for negative char values. Bytes from 0x80 up
    // count as part of a word, so a UTF-8 letter that folding left in place doesn't cut the word
    // in two.
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || b >= 0x80) {
      p += c;
    } else if (!p.empty()) {
      v.push_back(std::move(p));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // gathered.
      p.clear();
    }
  }
  if (!p.empty()) v.push_back(std::move(p));
  return v;
}

// Drops spaces and upper-cases, so an IBAN printed in groups of four equals the compact one.
// leggi_movimento and conferma_rate both pass through here: what one stores is comparable with
// what the other looks up, and the two must keep the same form.
std::string iban_normale(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c != ' ') r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return r;
}

struct Inquilino {
  std::string cognome, nome;  // as written
  std::vector<std::string> parole_cognome, parole_nome;  // folded
};

struct Rata {
  long long id = 0;
  std::string mese;  // YYYY-MM
  int scadenza = 0;  // days
  long long residuo = 0;  // cents
};

struct Contratto {
  long long id = 0;
  std::string immobile;
  std::vector<std::string> parole_immobile;
  std::vector<Inquilino> inquilini;
  std::vector<Rata> rate;  // open, oldest first
  std::unordered_set<std::string> iban;
};

// Money is in cents and the two day fields count from 1970-01-01. An empty commissione means that
// it isn't known, which is different from a commission of zero: proposte_soggiorni then works it
// out from the transfer.
struct Soggiorno {
  long long id = 0;
  std::string canale, immobile, arrivo;
  int giorno_arrivo = 0, giorno_partenza = 0;
  long long lordo = 0, ritenuta = 0;
  std::optional<long long> commissione;
};

// The channels whose payouts are recognised, by the words their transfers carry.
struct Canale {
  const char* codice;
  const char* nome;
  std::vector<std::string_view> parole;
};
const std::vector<Canale>& canali() {
  static const std::vector<Canale> c = {
      {"airbnb", "Airbnb", {"airbnb"}},
      {"booking", "Booking.com", {"booking"}},
      {"altro", "altro canale", {"vrbo", "expedia", "homeaway", "holidu", "hometogo"}},
  };
  return c;
}

// A word matches when it begins with a channel's word, so "airbnb" also catches a longer word such
// as "airbnbpayments". The channels are tried in table order, so a text that names two of them
// goes to the one listed first, wherever the words stand. The pointer refers to the static table
// and stays valid; null means no channel was recognised.
const Canale* canale_di(const std::vector<std::string>& p) {
  for (const auto& c : canali()) {
    for (auto w : c.parole) {
      for (const auto& x : p) {
        if (x.starts_with(w)) return &c;
      }
    }
  }
  return nullptr;
}

// Takes and returns cents, with RITENUTA_PIATTAFORMA as a percentage. It stands in for the
// withholding of a stay that has none recorded, in the proposals, the list to choose from and the
// confirmation alike, so that the three reach the same net.
long long ritenuta_di(long long lordo) { return std::llround(static_cast<double>(lordo) * RITENUTA_PIATTAFORMA / 100.0); }

// Everything the proposals look at, read once.
struct Archivio {
  // Holds the contracts with at least one open instalment in the period loaded; carica skips
  // tenants and IBANs of the others.
  std::unordered_map<long long, Contratto> contratti;
  // The second number is a position in Contratto::rate, not a database id. The instalments must
  // therefore not be reordered or removed once the indexes are built.
  std::unordered_map<long long, std::vector<std::pair<long long, size_t>>> per_importo;  // cents -> (contract, rata)
  // cents -> (contract, first rata, how many): consecutive open instalments of a contract
  std::unordered_map<long long, std::vector<std::tuple<long long, size_t, size_t>>> per_somma;
  std::unordered_map<std::string, std::vector<long long>> per_cognome;  // folded word -> contracts
  std::unordered_map<std::string, std::vector<long long>> per_iban;
  std::vector<Soggiorno> soggiorni;  // by arrival
};

constexpr size_t MAX_RATE_SOMMA = 4;
constexpr size_t MAX_SOGGIORNI_BONIFICO = 8;

// Loads in one pass what is needed for movements dated from primo to ultimo, both in days since
// 1970-01-01. The order matters: instalments create the contracts, tenants and IBANs attach to
// contracts already there, and the amount indexes come after the instalments are complete.
Archivio carica(Connessione& db, int primo, int ultimo) {
  Archivio a;
  // Reaches 400 days back for arrears and 62 days ahead for rent paid early. Instalments outside
  // this period can't be proposed.
  const std::string da = date::piu_giorni("1970-01-01", primo - 400), a_data = date::piu_giorni("1970-01-01", ultimo + 62);
  for (const auto& r :
       db.query("SELECT p.id, p.contratto_id, p.mese_competenza, p.data_scadenza, p.importo_dovuto, p.importo_pagato, "
                "p.data_pagamento, i.nome AS immobile FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id "
                "JOIN immobili i ON i.id = c.immobile_id WHERE " +
                    pagamenti::sql_aperta("p") +
                    " AND p.data_scadenza >= ? AND p.data_scadenza <= ? ORDER BY p.contratto_id, p.data_scadenza, p.id",
                {da, a_data})) {
    const long long cid = r.intero("contratto_id");
    Contratto& c = a.contratti[cid];
    // The map has just created the contract if its id is still 0, so the property's data is filled
    // in once, at its first row. The query's order by due date is what makes rate run from oldest
    // to newest.
    if (c.id == 0) {
      c.id = cid;
      c.immobile = r.testo("immobile");
      c.parole_immobile = parole(c.immobile);
    }
    c.rate.push_back({r.intero("id"), r.testo("mese_competenza"), giorno(r.testo("data_scadenza")),
                      cent(pagamenti::residuo(r))});
  }
  for (const auto& r : db.query(
           "SELECT ci.contratto_id, q.cognome, q.nome FROM contratti_inquilini ci JOIN inquilini q ON q.id = ci.inquilino_id "
           "ORDER BY ci.contratto_id, ci.tipo_soggetto, q.cognome")) {
    auto it = a.contratti.find(r.intero("contratto_id"));
    if (it == a.contratti.end()) continue;
    Inquilino q{r.testo("cognome"), r.testo("nome"), parole(r.testo("cognome")), parole(r.testo("nome"))};
    for (const auto& w : q.parole_cognome) {
      // Each word of a compound surname leads to the contract, except those under three bytes,
      // which would turn up in too many texts. This index just finds candidates: pagatore later
      // asks for the whole surname, short words included.
      if (w.size() >= 3) a.per_cognome[w].push_back(it->first);
    }
    it->second.inquilini.push_back(std::move(q));
  }
  for (const auto& r : db.query("SELECT iban, contratto_id FROM banca_iban_contratti")) {
    auto it = a.contratti.find(r.intero("contratto_id"));
    if (it == a.contratti.end()) continue;
    it->second.iban.insert(r.testo("iban"));
    a.per_iban[r.testo("iban")].push_back(it->first);
  }
  // Indexes each open instalment by what is still due, and each run of two to four neighbours by
  // its sum. With three instalments of 500.00, key 50000 gets all three, key 100000 gets the runs
  // starting at 0 and 1, and key 150000 gets the run of three. A movement then finds its exact
  // matches with one lookup.
  for (auto& [cid, c] : a.contratti) {
    for (size_t i = 0; i < c.rate.size(); ++i) {
      a.per_importo[c.rate[i].residuo].emplace_back(cid, i);
      long long somma = c.rate[i].residuo;
      for (size_t k = 2; k <= MAX_RATE_SOMMA && i + k <= c.rate.size(); ++k) {
        somma += c.rate[i + k - 1].residuo;
        a.per_somma[somma].emplace_back(cid, i, k);
      }
    }
  }
  // A first, wide cut by arrival for the whole batch of movements; proposte_soggiorni narrows it
  // for each movement's own date.
  const std::string da_s = date::piu_giorni("1970-01-01", primo - 90), a_s = date::piu_giorni("1970-01-01", ultimo + 7);
  for (const auto& r : db.query(
           "SELECT s.id, s.fonte_prenotazione, s.data_arrivo, s.data_partenza, s.canone_totale, s.commissione, s.ritenuta, "
           "i.nome AS immobile FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
           "WHERE s.data_pagamento IS NULL AND s.stato <> 'cancellato' AND s.fonte_prenotazione IN ('airbnb', 'booking', "
           "'altro') AND s.data_arrivo >= ? AND s.data_arrivo <= ? AND s.canone_totale > 0 ORDER BY s.data_arrivo, s.id",
           {da_s, a_s})) {
    Soggiorno s;
    s.id = r.intero("id");
    s.canale = r.testo("fonte_prenotazione");
    s.immobile = r.testo("immobile");
    s.arrivo = r.testo("data_arrivo");
    s.giorno_arrivo = giorno(s.arrivo);
    s.giorno_partenza = giorno(r.testo("data_partenza"));
    s.lordo = cent(r.reale("canone_totale"));
    // A recorded withholding wins over the computed one, even when it is zero; the percentage is
    // applied just when the column is null.
    s.ritenuta = r.nullo("ritenuta") ? ritenuta_di(s.lordo) : cent(r.reale("ritenuta"));
    if (!r.nullo("commissione")) s.commissione = cent(r.reale("commissione"));
    a.soggiorni.push_back(std::move(s));
  }
  return a;
}

// A month's name inside a sentence: "marzo 2026".
std::string in_frase(std::string mese) {
  if (!mese.empty()) mese[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(mese[0])));
  return mese;
}

std::string nome_completo(const Inquilino& q) { return q.cognome + " " + q.nome; }

bool contiene(const std::vector<std::string>& testo, const std::vector<std::string>& cercate) {
  // all_of is true on an empty list, so without this test a tenant whose surname yields no words
  // would match every movement.
  if (cercate.empty()) return false;
  return std::all_of(cercate.begin(), cercate.end(), [&](const std::string& w) {
    return std::find(testo.begin(), testo.end(), w) != testo.end();
  });
}

// The property named in the text: all the words of its name (those of three letters or more).
bool nomina_immobile(const std::vector<std::string>& testo, const std::vector<std::string>& nome) {
  std::vector<std::string> lunghe;
  for (const auto& w : nome) {
    if (w.size() >= 3) lunghe.push_back(w);
  }
  // A name made up of short words alone leaves the list empty, and contiene then answers false:
  // such a property is never recognised from the text.
  return contiene(testo, lunghe);
}

// Joins the months with commas and puts "e" before the last, as in "gennaio 2026, febbraio 2026 e
// marzo 2026". The range da to da + quante must lie within c.rate.
std::string mesi_testo(const Contratto& c, size_t da, size_t quante) {
  std::string s;
  for (size_t i = 0; i < quante; ++i) {
    const std::string mese = in_frase(formato::mese_it(c.rate[da + i].mese));
    if (i > 0) s += i + 1 == quante ? " e " : ", ";
    s += mese;
  }
  return s;
}

// A movement prepared for matching: importo in cents, data in days since 1970-01-01, words folded
// in the same way as those of the contracts. tutte holds the counterparty's words followed by the
// description's.
struct Entrata {
  long long id = 0;
  long long importo = 0;
  int data = 0;
  std::string controparte;
  std::string iban;
  std::vector<std::string> parole_controparte, parole_descrizione, tutte;
  std::set<unsigned> mesi;  // the months the description names
};

Entrata leggi_movimento(const Riga& r) {
  Entrata m;
  m.id = r.intero("id");
  m.importo = cent(r.reale("importo"));
  m.data = giorno(r.testo("data"));
  m.controparte = r.testo("controparte");
  m.iban = iban_normale(r.testo("iban"));
  m.parole_controparte = parole(m.controparte);
  m.parole_descrizione = parole(r.testo("descrizione"));
  m.tutte = m.parole_controparte;
  m.tutte.insert(m.tutte.end(), m.parole_descrizione.begin(), m.parole_descrizione.end());
  // Built once and folded like the words it is compared with. A month counts when written in full
  // as a word of its own; abbreviations and figures aren't recognised.
  static const std::vector<std::string> nomi_mesi = [] {
    std::vector<std::string> v;
    for (unsigned k = 1; k <= 12; ++k) v.push_back(piega(date::nome_mese(k)));
    return v;
  }();
  for (const auto& w : m.parole_descrizione) {
    for (unsigned k = 1; k <= 12; ++k) {
      if (w == nomi_mesi[k - 1]) m.mesi.insert(k);
    }
  }
  return m;
}

// What is known of the payer for a contract.
struct Pagatore {
  bool iban = false;
  const Inquilino* ordinante = nullptr;   // the counterparty is this tenant
  const Inquilino* nominato = nullptr;    // the description names this tenant
};

// Checks the three signs independently: known IBAN, surname in the counterparty, surname in the
// description. All words of the surname must be present, in any order, while the first name isn't
// looked at. The first tenant that matches is kept, in the order in which carica loaded them.
Pagatore pagatore(const Entrata& m, const Contratto& c) {
  Pagatore p;
  p.iban = !m.iban.empty() && c.iban.contains(m.iban);
  for (const auto& q : c.inquilini) {
    if (!p.ordinante && contiene(m.parole_controparte, q.parole_cognome)) p.ordinante = &q;
    if (!p.nominato && contiene(m.parole_descrizione, q.parole_cognome)) p.nominato = &q;
  }
  return p;
}

bool identificato(const Pagatore& p) { return p.iban || p.ordinante || p.nominato; }

// Builds the proposal for quante consecutive instalments from position da and scores it by adding
// points for each clue, with a sentence in motivi to explain it to the user. An exact single
// instalment (50) from a known IBAN (40), sent by a tenant (30) and arrived within ten days of the
// due date (15) collects 135 points. The caller must pass a range within c.rate and set parziale
// when the amount falls short.
Proposta proposta_rate(const Entrata& m, const Contratto& c, size_t da, size_t quante, bool parziale) {
  Proposta p;
  p.tipo = Proposta::Tipo::RATE;
  p.contratto_id = c.id;
  p.parziale = parziale;
  for (size_t i = 0; i < quante; ++i) p.pagamenti.push_back(c.rate[da + i].id);
  std::string chi;
  for (const auto& q : c.inquilini) chi += (chi.empty() ? "" : ", ") + nome_completo(q);
  p.titolo = (chi.empty() ? std::string("Contratto n. ") + std::to_string(c.id) : chi) + " — " + c.immobile + ": " +
             (quante == 1 ? "rata di " : "rate di ") + mesi_testo(c, da, quante);

  long long dovuto = 0;
  for (size_t i = 0; i < quante; ++i) dovuto += c.rate[da + i].residuo;
  // A partial payment earns the fewest points here, since the amount itself proves little. With
  // 500.00 due and 300.00 received, the reason says that 200.00 remain.
  if (parziale) {
    p.punteggio += 10;
    p.motivi.push_back("Pagamento parziale: su " + formato::euro(euro_da_cent(dovuto)) + " dovuti restano " +
                       formato::euro(euro_da_cent(dovuto - m.importo)) + ".");
  } else if (quante == 1) {
    p.punteggio += 50;
    p.motivi.push_back("L'importo è quello ancora dovuto per la rata.");
  } else {
    p.punteggio += 40;
    p.motivi.push_back("L'importo è la somma di " + std::to_string(quante) + " rate aperte dello stesso contratto.");
  }
  const Pagatore chi_paga = pagatore(m, c);
  if (chi_paga.iban) {
    p.punteggio += 40;
    p.motivi.push_back("L'IBAN dell'ordinante è già stato usato per questo contratto.");
  }
  if (chi_paga.ordinante) {
    p.punteggio += 30;
    p.motivi.push_back("L'ordinante è l'inquilino " + nome_completo(*chi_paga.ordinante) + ".");
  } else if (!m.controparte.empty()) {
    p.motivi.push_back("L'ordinante (" + m.controparte + ") non è un inquilino del contratto.");
  }
  // When the same tenant is both sender and named in the description, the surname is the same clue
  // twice, so the extra points are given only for a different tenant.
  if (chi_paga.nominato && chi_paga.nominato != chi_paga.ordinante) {
    p.punteggio += 20;
    p.motivi.push_back("La descrizione nomina l'inquilino " + chi_paga.nominato->cognome + ".");
  }
  if (nomina_immobile(m.parole_descrizione, c.parole_immobile)) {
    p.punteggio += 10;
    p.motivi.push_back("La descrizione nomina l'immobile «" + c.immobile + "».");
  }
  // The points are given once, at the first month that matches, so a sum of four instalments
  // doesn't outrank a single one just by covering more months. The year isn't compared: "marzo" in
  // the description fits March of any year.
  for (size_t i = 0; i < quante; ++i) {
    const auto mese = date::leggi_mese(c.rate[da + i].mese);
    if (mese && m.mesi.contains(mese->mese)) {
      p.punteggio += 10;
      p.motivi.push_back("La descrizione nomina il mese di " + in_frase(date::nome_mese(mese->mese)) + ".");
      break;
    }
  }
  // The due date nearest to the movement's.
  int distanza = 1 << 30;
  for (size_t i = 0; i < quante; ++i) distanza = std::min(distanza, std::abs(m.data - c.rate[da + i].scadenza));
  if (distanza <= 10) {
    p.punteggio += 15;
    p.motivi.push_back(distanza == 0 ? "Arrivato il giorno della scadenza."
                                     : "Arrivato a " + std::to_string(distanza) + (distanza == 1 ? " giorno" : " giorni") +
                                           " dalla scadenza.");
  } else if (distanza <= GIORNI_FINESTRA) {
    p.punteggio += 5;
    p.motivi.push_back("Arrivato entro " + std::to_string(GIORNI_FINESTRA) + " giorni dalla scadenza.");
  }
  // An amount equal only by chance, to a stranger's instalment, far from its due date, is no proposal.
  if (!parziale && !identificato(chi_paga) && distanza > GIORNI_FINESTRA) p.punteggio = 0;
  return p;
}

// The stays a payout may cover: alone, or several in a row of arrivals, whose
// net (gross less commission and withholding) is the amount.
void proposte_soggiorni(const Entrata& m, const Canale& canale, const Archivio& a, std::vector<Proposta>& out) {
  std::vector<const Soggiorno*> possibili;
  for (const auto& s : a.soggiorni) {
    // The codes are the values of fonte_prenotazione, so the channel table and the database must
    // use the same ones.
    if (s.canale != canale.codice) continue;
    // Platforms pay from the day after arrival to some weeks after departure.
    if (s.giorno_arrivo > m.data + 3 || s.giorno_partenza < m.data - 62) continue;
    possibili.push_back(&s);
  }
  // Turns a chosen run into a proposal. scelti must not be empty, since the title reads its first
  // stay, and commissioni is the run's total in cents. dedotta adds the sentence telling the user
  // that the commission was calculated, not read.
  auto descrivi = [&](std::vector<const Soggiorno*> scelti, long long commissioni, bool dedotta) {
    Proposta p;
    p.tipo = Proposta::Tipo::SOGGIORNI;
    long long lordo = 0, ritenuta = 0;
    for (const auto* s : scelti) {
      p.soggiorni.push_back(s->id);
      lordo += s->lordo;
      ritenuta += s->ritenuta;
    }
    p.lordo = euro_da_cent(lordo);
    p.commissione = euro_da_cent(commissioni);
    p.ritenuta = euro_da_cent(ritenuta);
    p.titolo = std::string("Bonifico ") + canale.nome + ": " +
               (scelti.size() == 1 ? "soggiorno dal " + formato::data_it(scelti[0]->arrivo) + " (" + scelti[0]->immobile + ")"
                                   : std::to_string(scelti.size()) + " soggiorni dal " + formato::data_it(scelti[0]->arrivo));
    // The score is fixed, 85 for one stay and 80 for several, because the platform is recognised
    // and the sums agree to the cent. It competes with the instalments' scores in the same final
    // sort.
    p.punteggio = 60 + 20 + (scelti.size() == 1 ? 5 : 0);
    p.motivi.push_back(std::string("Il bonifico viene da ") + canale.nome + ".");
    p.motivi.push_back("Lordo " + formato::euro(p.lordo) + " − commissioni " + formato::euro(p.commissione) +
                       " − ritenuta " + formato::euro(p.ritenuta) + " = " + formato::euro(euro_da_cent(m.importo)) + ".");
    if (dedotta) p.motivi.push_back("La commissione non era indicata nel soggiorno: è quella che resta dal conto.");
    out.push_back(std::move(p));
  };
  // Tries each stay as the first of a run and extends it one arrival at a time, up to eight. With
  // nets of 100, 150 and 200 and a transfer of 350, the run from the first stay gives 100, 250,
  // 450 and stops; the one from the second gives 150, 350 and is proposed. Stays that aren't
  // neighbours in possibili are never combined.
  for (size_t i = 0; i < possibili.size(); ++i) {
    long long netto = 0, commissioni = 0;
    bool note = true;
    for (size_t k = 1; k <= MAX_SOGGIORNI_BONIFICO && i + k <= possibili.size(); ++k) {
      const Soggiorno& s = *possibili[i + k - 1];
      if (!s.commissione) {
        // Without its commission a stay is checked alone: the commission is what remains.
        if (k == 1) {
          const long long resta = s.lordo - s.ritenuta - m.importo;
          // The missing commission is accepted between zero and a quarter of the gross. With
          // 1000.00 gross, 100.00 withheld and 750.00 received, 150.00 remain and the stay is
          // proposed; with 600.00 received, 300.00 would remain, which is over 250.00, and it
          // isn't.
          if (resta >= 0 && resta * 4 <= s.lordo) descrivi({&s}, resta, true);
        }
        note = false;
      }
      // A run can't go past a stay without commission, because its net is unknown and the sum
      // would mean nothing.
      if (!note) break;
      netto += s.lordo - *s.commissione - s.ritenuta;
      commissioni += *s.commissione;
      if (netto == m.importo) {
        descrivi(std::vector<const Soggiorno*>(possibili.begin() + static_cast<long>(i),
                                               possibili.begin() + static_cast<long>(i + k)),
                 commissioni, false);
      }
      if (netto > m.importo) break;
    }
  }
}

}  // namespace

// Returns, for each movement that has any, at most quante proposals with the highest score first,
// keyed by movement id. Movements without proposals are absent from the map, so callers must not
// expect every id. It only reads: nothing changes until one of the conferma functions is called.
std::map<long long, std::vector<Proposta>> proponi(Connessione& db, const std::vector<Riga>& movimenti, size_t quante) {
  std::vector<Entrata> entrate;
  int primo = 1 << 30, ultimo = -(1 << 30);
  for (const auto& r : movimenti) {
    // Takes the same movements that entrata_in_attesa accepts at confirmation: still to be
    // matched, in euro and incoming. The two conditions must change together, or a proposal could
    // be offered that can't be confirmed.
    if (r.testo("stato") != DA_ABBINARE || r.testo("divisa") != "EUR" || r.reale("importo") <= 0) continue;
    entrate.push_back(leggi_movimento(r));
    primo = std::min(primo, entrate.back().data);
    ultimo = std::max(ultimo, entrate.back().data);
  }
  std::map<long long, std::vector<Proposta>> esito;
  // Must come before carica: with no movements primo and ultimo still hold their starting values,
  // which aren't usable dates.
  if (entrate.empty()) return esito;
  const Archivio a = carica(db, primo, ultimo);

  for (const Entrata& m : entrate) {
    std::vector<Proposta> proposte;
    if (const Canale* canale = canale_di(m.tutte)) {
      proposte_soggiorni(m, *canale, a, proposte);
    }
    std::set<std::pair<long long, size_t>> viste;  // (contract, first instalment) of single and sums alike
    auto aggiungi = [&](const Contratto& c, size_t da, size_t k, bool parziale) {
      // Packs position and length into one number. The length is at most 4, well under 16, so two
      // different runs can't collide: position 2 with length 3 gives 35, and no other pair does.
      if (!viste.emplace(c.id, da * 16 + k).second) return;
      Proposta p = proposta_rate(m, c, da, k, parziale);
      if (p.punteggio > 0) proposte.push_back(std::move(p));
    };
    if (auto it = a.per_importo.find(m.importo); it != a.per_importo.end()) {
      for (const auto& [cid, i] : it->second) aggiungi(a.contratti.at(cid), i, 1, false);
    }
    if (auto it = a.per_somma.find(m.importo); it != a.per_somma.end()) {
      for (const auto& [cid, i, k] : it->second) aggiungi(a.contratti.at(cid), i, k, false);
    }
    // A payer known for a contract, who pays less than its oldest open instalment: a part of it.
    std::set<long long> noti;
    if (auto it = a.per_iban.find(m.iban); !m.iban.empty() && it != a.per_iban.end()) noti.insert(it->second.begin(), it->second.end());
    // Surnames are looked up in the description as well as in the counterparty, since rent may be
    // paid by someone else on a tenant's behalf. The set keeps a contract once even if several
    // words or the IBAN lead to it.
    for (const auto& w : m.tutte) {
      if (auto it = a.per_cognome.find(w); it != a.per_cognome.end()) noti.insert(it->second.begin(), it->second.end());
    }
    for (long long cid : noti) {
      const Contratto& c = a.contratti.at(cid);
      // The index answers to a single word, so "rossi" also brings in a tenant called De Rossi.
      // This check repeats the comparison with the whole surname and drops the contract if nothing
      // identifies the payer.
      if (c.rate.empty() || !identificato(pagatore(m, c))) continue;
      // The oldest instalment the movement is near enough to (arrears included).
      size_t i = 0;
      while (i + 1 < c.rate.size() && c.rate[i].scadenza < m.data - 400) ++i;
      // If the instalment found isn't due until after the window, the contract is left out: a
      // smaller amount is no sign of a payment so far in advance.
      if (c.rate[i].scadenza > m.data + GIORNI_FINESTRA) continue;
      // Strictly less, because an equal amount has already been found through per_importo as a
      // full payment.
      if (m.importo < c.rate[i].residuo) aggiungi(c, i, 1, true);
    }
    if (proposte.empty()) continue;
    // The sort is stable, so equal scores keep the order of insertion: stays, single instalments,
    // sums, then partial payments. The cut to quante must follow it, or better proposals could be
    // lost.
    std::stable_sort(proposte.begin(), proposte.end(),
                     [](const Proposta& x, const Proposta& y) { return x.punteggio > y.punteggio; });
    if (proposte.size() > quante) proposte.resize(quante);
    esito.emplace(m.id, std::move(proposte));
  }
  return esito;
}

// Offers instalments for a choice by hand: the open ones due within 62 days before or after the
// date, nearest first and then by id, whatever the movement's amount. Each comes with its id and a
// ready label. An unreadable date gives an empty list.
std::vector<std::pair<long long, std::string>> rate_vicine(Connessione& db, std::string_view data, size_t quante) {
  std::vector<std::pair<long long, std::string>> v;
  if (!date::leggi_iso(data)) return v;
  const auto righe = db.query(
      "SELECT p.id, p.mese_competenza, p.importo_dovuto, p.importo_pagato, p.data_pagamento, i.nome AS immobile, "
      "(SELECT GROUP_CONCAT(q.cognome || ' ' || q.nome, ', ') FROM contratti_inquilini ci "
      " JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = p.contratto_id) AS inquilini "
      "FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id WHERE " +
          pagamenti::sql_aperta("p") +
          " AND p.data_scadenza >= ? AND p.data_scadenza <= ? "
          "ORDER BY ABS(julianday(p.data_scadenza) - julianday(?)), p.id LIMIT ?",
      {date::piu_giorni(data, -62), date::piu_giorni(data, 62), data, static_cast<long long>(quante)});
  for (const auto& r : righe) {
    // Without tenants' names the label begins directly with the property, so no dash is left
    // hanging.
    const std::string chi = r.testo("inquilini");
    v.emplace_back(r.intero("id"), (chi.empty() ? std::string() : chi + " — ") + r.testo("immobile") + ", " +
                                       in_frase(formato::mese_it(r.testo("mese_competenza"))) + " (" +
                                       formato::euro(pagamenti::residuo(r)) + ")");
  }
  return v;
}

// Searches counterparty and description together, the same words proponi uses, so that proposals
// and confirmation recognise the same platform. Empty when no channel's word is found.
std::optional<Piattaforma> piattaforma_del_bonifico(const Riga& movimento) {
  auto p = parole(movimento.testo("controparte"));
  auto d = parole(movimento.testo("descrizione"));
  p.insert(p.end(), d.begin(), d.end());
  const Canale* c = canale_di(p);
  if (!c) return std::nullopt;
  return Piattaforma{c->codice, c->nome};
}

// Lists a channel's unpaid stays for a choice by hand, latest arrival first, from 365 days before
// the date to three days after. It reaches further back than the proposals do, so an old stay can
// still be picked. An unreadable date gives an empty list.
std::vector<SoggiornoDaPagare> soggiorni_da_pagare(Connessione& db, std::string_view canale, std::string_view data,
                                                   size_t quanti) {
  std::vector<SoggiornoDaPagare> v;
  if (!date::leggi_iso(data)) return v;
  const auto righe = db.query(
      "SELECT s.id, s.data_arrivo, s.data_partenza, s.canone_totale, s.commissione, s.ritenuta, s.codice_prenotazione, "
      "i.nome AS immobile FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
      "WHERE s.fonte_prenotazione = ? AND s.data_pagamento IS NULL AND s.stato <> 'cancellato' AND s.canone_totale > 0 "
      "AND s.data_arrivo >= ? AND s.data_arrivo <= ? ORDER BY s.data_arrivo DESC, s.id DESC LIMIT ?",
      {canale, date::piu_giorni(data, -365), date::piu_giorni(data, 3), static_cast<long long>(quanti)});
  for (const auto& r : righe) {
    SoggiornoDaPagare s;
    s.id = r.intero("id");
    s.testo = r.testo("immobile") + ", dal " + formato::data_it(r.testo("data_arrivo")) + " al " +
              formato::data_it(r.testo("data_partenza"));
    if (!r.testo("codice_prenotazione").empty()) s.testo += ", prenotazione " + r.testo("codice_prenotazione");
    const long long lordo = cent(r.reale("canone_totale"));
    s.lordo = euro_da_cent(lordo);
    s.ritenuta = euro_da_cent(r.nullo("ritenuta") ? ritenuta_di(lordo) : cent(r.reale("ritenuta")));
    // commissione is left unset when the database has none, so the caller can tell an unknown
    // commission from a zero one.
    if (!r.nullo("commissione")) s.commissione = euro_da_cent(cent(r.reale("commissione")));
    v.push_back(std::move(s));
  }
  return v;
}

namespace {

// The common gate of both confirmations, to be called inside their transaction: the state is then
// read together with the writes that depend on it. Once chiudi has changed that state, a second
// confirmation of the same movement stops here with GIA_SISTEMATO.
Esito<Riga> entrata_in_attesa(Connessione& db, long long id) {
  auto r = movimento(db, id);
  if (!r) return Fallimento::non_trovato(MOVIMENTO_NON_TROVATO);
  if (r->testo("stato") != DA_ABBINARE) return Errori{{GIA_SISTEMATO}};
  if (r->testo("divisa") != "EUR") return Errori{{"Il movimento non è in euro: non si abbina a un incasso."}};
  if (r->reale("importo") <= 0) return Errori{{"Il movimento è un'uscita: non si abbina a un incasso."}};
  return std::move(*r);
}

// Uses the bank's own reference if there is one, otherwise a phrase with the movement's date, and
// keeps at most 200 bytes.
std::string riferimento_di(const Riga& m) {
  std::string s = m.testo("riferimento");
  if (s.empty()) s = "Movimento bancario del " + formato::data_it(m.testo("data"));
  return s.substr(0, 200);
}

// Takes the movement out of those still to be matched. sistemato_il is today's date, not the
// movement's. It doesn't commit, so the caller's transaction decides whether this and the payments
// are kept together.
void chiudi(Connessione& db, long long id) {
  db.esegui("UPDATE banca_movimenti SET stato = ?, sistemato_il = ? WHERE id = ?", {ABBINATO, orologio::oggi(), id});
}

constexpr const char* METODO_BONIFICO = "Bonifico bancario";

}  // namespace

// Records one movement as payment of one or more instalments of the same contract. It first checks
// the movement and each instalment, then divides the amount, and writes only when the whole
// division is known. The commit comes last, after the movement is closed, and the early returns
// leave without reaching it.
Esito<Confermato> conferma_rate(Connessione& db, long long movimento_id, const std::vector<long long>& pagamenti_scelti,
                                bool genera_ricevuta) {
  const auto& ids = pagamenti_scelti;
  Transazione t(db);
  auto mov = entrata_in_attesa(db, movimento_id);
  if (!mov) return mov.inoltra<Confermato>();
  if (ids.empty()) return Errori{{"Scegli almeno una rata da pagare con il movimento."}};
  std::vector<Riga> rate;
  // Zero means that no instalment has been read yet. After the loop it holds the one contract all
  // of them share, which is later tied to the IBAN.
  long long contratto = 0;
  for (long long id : ids) {
    auto r = pagamenti::carica(db, id);
    if (!r) return Fallimento::non_trovato(pagamenti::NON_TROVATO);
    if (contratto != 0 && r->intero("contratto_id") != contratto) {
      return Errori{{"Le rate scelte sono di contratti diversi: un movimento paga le rate di un solo contratto."}};
    }
    contratto = r->intero("contratto_id");
    if (cent(pagamenti::residuo(*r)) <= 0) {
      return Errori{{"La rata di " + in_frase(formato::mese_it(r->testo("mese_competenza"))) + " è già pagata."}};
    }
    rate.push_back(std::move(*r));
  }
  // The amount is shared out in this order, so the oldest debt is paid first whatever order the
  // user picked. ISO dates sort correctly as text.
  std::stable_sort(rate.begin(), rate.end(), [](const Riga& a, const Riga& b) {
    return a.testo("data_scadenza") < b.testo("data_scadenza");
  });
  long long resta = cent(mov->reale("importo"));
  std::vector<long long> quote;
  for (size_t i = 0; i < rate.size(); ++i) {
    const long long dovuto = cent(pagamenti::residuo(rate[i]));
    // Each instalment takes what it is due and the last takes the rest, so the shares add up to
    // the movement. On two instalments of 500.00, a transfer of 800.00 gives 500.00 and 300.00,
    // one of 1200.00 gives 500.00 and 700.00. With exactly 500.00 nothing is left for the second,
    // and the choice is refused.
    const long long q = i + 1 == rate.size() ? resta : std::min(resta, dovuto);
    if (q <= 0) {
      return Errori{{"L'importo del movimento non arriva alla rata di " +
                     in_frase(formato::mese_it(rate[i].testo("mese_competenza"))) + ": scegli meno rate."}};
    }
    quote.push_back(q);
    resta -= q;
  }
  Confermato esito;
  for (size_t i = 0; i < rate.size(); ++i) {
    pagamenti::Registrazione reg;
    reg.data_pagamento = mov->testo("data");
    reg.importo_pagato = euro_da_cent(quote[i]);
    reg.metodo_pagamento = METODO_BONIFICO;
    reg.riferimento = riferimento_di(*mov);
    reg.genera_ricevuta = genera_ricevuta;
    const long long id = rate[i].intero("id");
    auto registrato = pagamenti::registra(db, id, reg);
    if (!registrato) return Fallimento::non_trovato(pagamenti::NON_TROVATO);
    // A receipt that fails doesn't undo the payment: the error is collected and handed back with
    // the successful result.
    if (registrato->errore_ricevuta) esito.errori_ricevuta.push_back(*registrato->errore_ricevuta);
    db.esegui("INSERT INTO banca_abbinamenti (movimento_id, pagamento_id, importo) VALUES (?, ?, ?)",
              {movimento_id, id, reg.importo_pagato});
    esito.messaggio = registrato->messaggio;
  }
  if (rate.size() > 1) esito.messaggio = "Pagamento registrato su " + std::to_string(rate.size()) + " rate.";
  // Remembers which account paid for this contract, so that carica and pagatore recognise it in
  // later movements even without a surname. An empty IBAN isn't stored. The form must be that of
  // iban_normale, the one used for the lookup.
  if (const std::string iban = iban_normale(mov->testo("iban")); !iban.empty()) {
    db.esegui("INSERT OR IGNORE INTO banca_iban_contratti (iban, contratto_id, nome) VALUES (?, ?, ?)",
              {iban, contratto, mov->testo("controparte")});
  }
  chiudi(db, movimento_id);
  t.commit();
  return esito;
}

// Records a platform's transfer as payment of the chosen stays. Unlike instalments, there are no
// partial payments: gross less withholding and commission must equal the transfer to the cent. All
// the checks come before the first write, and the commit is the last step.
Esito<Confermato> conferma_soggiorni(Connessione& db, long long movimento_id, const std::vector<long long>& soggiorni_scelti) {
  const auto& ids = soggiorni_scelti;
  Transazione t(db);
  auto mov = entrata_in_attesa(db, movimento_id);
  if (!mov) return mov.inoltra<Confermato>();
  if (ids.empty()) return Errori{{"Scegli almeno un soggiorno pagato con il bonifico."}};
  struct Voce {
    long long id, lordo, ritenuta;
    std::optional<long long> commissione;
  };
  std::vector<Voce> voci;
  size_t senza_commissione = 0;
  long long netto = 0;
  // A payout pays the stays of one platform: the one it comes from, when the movement says it.
  const auto piattaforma = piattaforma_del_bonifico(*mov);
  // Starts with the transfer's platform, if recognised. Otherwise it is empty, the first stay sets
  // it, and the following ones must agree with it; the two cases give different error messages.
  std::optional<std::string> canale;
  if (piattaforma) canale = piattaforma->codice;
  for (long long id : ids) {
    auto s = db.query_one(
        "SELECT id, canone_totale, commissione, ritenuta, data_pagamento, stato, fonte_prenotazione FROM soggiorni_brevi "
        "WHERE id = ?",
        {id});
    if (!s) return Fallimento::non_trovato(soggiorni::NON_TROVATO);
    if (!s->testo("data_pagamento").empty()) return Errori{{"Il soggiorno n. " + std::to_string(id) + " risulta già pagato."}};
    if (s->testo("stato") == "cancellato") return Errori{{"Il soggiorno n. " + std::to_string(id) + " è cancellato."}};
    if (canale && s->testo("fonte_prenotazione") != *canale) {
      return Errori{{piattaforma ? "Il soggiorno n. " + std::to_string(id) + " non è di " + piattaforma->nome +
                                       ": il bonifico paga solo i soggiorni della sua piattaforma."
                                 : std::string("I soggiorni scelti sono di canali diversi: un bonifico paga i soggiorni "
                                               "di una sola piattaforma.")}};
    }
    canale = s->testo("fonte_prenotazione");
    Voce v{id, cent(s->reale("canone_totale")), 0, std::nullopt};
    v.ritenuta = s->nullo("ritenuta") ? ritenuta_di(v.lordo) : cent(s->reale("ritenuta"));
    if (!s->nullo("commissione")) v.commissione = cent(s->reale("commissione"));
    senza_commissione += !v.commissione;
    // A missing commission counts as zero for now, so netto is too high by exactly that amount,
    // and the difference from the transfer can reveal it later.
    netto += v.lordo - v.ritenuta - v.commissione.value_or(0);
    voci.push_back(v);
  }
  const long long importo = cent(mov->reale("importo"));
  // One unknown can be worked out from the total, two can't: there would be no way to tell how to
  // divide the difference.
  if (senza_commissione > 1) {
    return Errori{{"Più soggiorni non hanno la commissione della piattaforma: inseriscila nei soggiorni per "
                   "verificare il bonifico."}};
  }
  // The difference between the stays' net and the transfer is the missing commission. If a stay
  // nets 400.00 and another, without commission, comes to 450.00 after withholding, a transfer of
  // 790.00 leaves 60.00 as its commission.
  if (senza_commissione == 1) {
    for (auto& v : voci) {
      if (!v.commissione) v.commissione = netto - importo;
    }
    netto = importo;
  }
  // Every commissione has a value by now, so it can be dereferenced: two or more missing have
  // returned above, and a single one has been filled in. A negative one means that the transfer is
  // larger than the stays can account for.
  auto senza = std::find_if(voci.begin(), voci.end(), [](const Voce& v) { return *v.commissione < 0; });
  if (netto != importo || senza != voci.end()) {
    return Errori{{"I conti non tornano: i soggiorni scelti, al netto di commissioni e ritenuta, fanno " +
                   formato::euro(euro_da_cent(netto)) + ", il bonifico è di " + formato::euro(euro_da_cent(importo)) + "."}};
  }
  for (const auto& v : voci) {
    soggiorni::Incasso incasso;
    incasso.data_pagamento = mov->testo("data");
    // The stay is recorded as paid at its gross, with commission and withholding beside it, while
    // the match below stores the net. The matches of one movement therefore add up to the amount
    // that reached the bank.
    incasso.importo_pagato = euro_da_cent(v.lordo);
    incasso.metodo_pagamento = METODO_BONIFICO;
    incasso.riferimento = riferimento_di(*mov);
    incasso.commissione = euro_da_cent(*v.commissione);
    incasso.ritenuta = euro_da_cent(v.ritenuta);
    soggiorni::registra_incasso(db, v.id, incasso);
    db.esegui("INSERT INTO banca_abbinamenti (movimento_id, soggiorno_id, importo) VALUES (?, ?, ?)",
              {movimento_id, v.id, euro_da_cent(v.lordo - v.ritenuta - *v.commissione)});
  }
  chiudi(db, movimento_id);
  t.commit();
  return Confermato{voci.size() == 1 ? std::string("Incasso del soggiorno registrato.")
                                     : "Incasso registrato per " + std::to_string(voci.size()) + " soggiorni.",
                    {}};
}

}  // namespace velmora::banca
