/*
 * Works out the tourist tax of short stays and keeps its rules and payments. Stored rows become a
 * Regole and a SoggiornoImposta, calcola turns these into a night-by-night Calcolo, and somma cuts
 * that to a date range for the period statement, the yearly declaration and their tables. Amounts
 * are whole cents, and dates are ISO text compared as strings, so both must keep those forms. The
 * leggi_ functions turn a submitted form into a value or a set of messages, and the functions that
 * write to the database expect values that passed them.
 */
#include "velmora/services/imposta_soggiorno.h"

#include <algorithm>
#include <cmath>

#include "velmora/data/seed.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/services/controlli.h"
#include "velmora/testo.h"

namespace velmora::imposta_soggiorno {

namespace {

// The rule in force on the night for the category, else the one for every dwelling.
const Regola* regola_della_notte(const Regole& regole, std::string_view notte, std::string_view categoria) {
  // Holds the rule without a category while the loop goes on, because a rule for the category may
  // still follow it in the list and must win.
  const Regola* generale = nullptr;
  for (const auto& r : regole.periodi) {
    // Both ends are included, and an empty `al` means the rule has no end. With dal 2025-04-01 and
    // al 2025-10-31, the night of 31 October is still covered and that of 1 November is not.
    if (notte < r.dal || (!r.al.empty() && notte > r.al)) continue;
    // A dwelling without a category skips this test, so it can match the general rule and no
    // other.
    if (!categoria.empty() && r.categoria == categoria) return &r;
    if (r.categoria.empty()) generale = &r;
  }
  return generale;
}

// The resident reason depends on the flag of the rule in force that night; other reasons must be
// in the comune's own list. A reason still stored on a guest but no longer in the list therefore
// stops exempting.
bool ammesso(const Regole& regole, const Regola& r, std::string_view motivo) {
  if (motivo.empty()) return false;
  if (motivo == MOTIVO_RESIDENTE) return r.residenti_esenti;
  return std::find(regole.motivi.begin(), regole.motivi.end(), motivo) != regole.motivi.end();
}

// The reason a guest is not taxed on the night of index `indice`, "" when taxed.
std::string esenzione(const Regole& regole, const Regola& r, const OspiteImposta& o, std::optional<int> anni,
                      long long indice) {
  // The first match wins, so a guest-night is counted under a single reason: the one chosen for
  // the guest comes before age, and age before the night limit. Changing the order moves presences
  // between reasons in the reports.
  if (ammesso(regole, r, o.esenzione)) return o.esenzione;
  // The lower limit is strict and the upper one inclusive: with esenti_sotto 14 a guest of 13 is
  // exempt and one of 14 pays, while with esenti_da 70 a guest of 70 is already exempt. Zero
  // switches a limit off, and an unknown age skips both tests.
  if (anni && r.esenti_sotto > 0 && *anni < r.esenti_sotto) return motivo_sotto(r.esenti_sotto);
  if (anni && r.esenti_da > 0 && *anni >= r.esenti_da) return motivo_da(r.esenti_da);
  // `indice` starts at 0 on the arrival night, so with max_notti 5 the indexes 0 to 4 are taxed
  // and the sixth night, index 5, is the first exempt one.
  if (r.max_notti > 0 && indice >= r.max_notti) return motivo_oltre(r.max_notti);
  return "";
}

// The platform collects for a stay through its channel arriving on or after
// the date it started collecting in the comune: the booking's payment is taken
// once, at arrival's terms, so the whole stay goes to one collector.
std::string riscossore(const Regole& regole, const SoggiornoImposta& s) {
  // A stay without a channel is left to the host, as is one whose channel has no entry or an entry
  // that starts after the arrival date.
  if (s.canale.empty()) return HOST;
  for (const auto& p : regole.piattaforme) {
    if (p.canale == s.canale && s.arrivo >= p.dal) return p.canale;
  }
  return HOST;
}

std::string data_it(std::string_view d) { return formato::data_it(d); }

}  // namespace

// These three texts are also the keys of the `esenti` maps, so different thresholds are counted
// apart: two rules with limits 12 and 14 give two separate reasons in the same report.
std::string motivo_sotto(int anni) { return "Minori di " + std::to_string(anni) + " anni"; }
std::string motivo_da(int anni) { return "Da " + std::to_string(anni) + " anni in su"; }
std::string motivo_oltre(int notti) { return "Oltre le " + std::to_string(notti) + " notti consecutive"; }

// A channel that is not among the known booking sources is shown by its key, so stored stays keep
// a readable collector even if the source list changes.
std::string etichetta_canale(std::string_view canale) {
  if (canale == HOST) return "Host";
  for (const auto& [k, v] : seed::FONTI_PRENOTAZIONE) {
    if (k == canale) return std::string(v);
  }
  return std::string(canale);
}

// Cents become a floating-point amount just here, for display; sums are made on the integers
// before this call.
std::string euro_cent(long long cent) { return formato::euro(static_cast<double>(cent) / 100.0); }

std::optional<int> eta(std::string_view nascita, std::string_view giorno) {
  auto n = date::leggi_iso(nascita);
  auto g = date::leggi_iso(giorno);
  if (!n || !g) return std::nullopt;
  int anni = static_cast<int>(g->year()) - static_cast<int>(n->year());
  // Comparing (month, day) pairs takes a year off when the birthday has not come yet: born
  // 2010-06-15, on 2024-06-14 the difference of 14 becomes 13, and a day later it stays 14.
  // Someone born on 29 February gains the year on 1 March in ordinary years.
  if (std::pair(unsigned(g->month()), unsigned(g->day())) < std::pair(unsigned(n->month()), unsigned(n->day()))) {
    --anni;
  }
  return anni;
}

Calcolo calcola(const Regole& regole, const SoggiornoImposta& s) {
  Calcolo c;
  c.cancellato = s.cancellato;
  // A cancelled stay, or one with an unreadable date, comes back with no nights and nothing due.
  // `cancellato` is set before this return so that callers can tell the first case.
  if (s.cancellato || !date::leggi_iso(s.arrivo) || !date::leggi_iso(s.partenza)) return c;
  c.riscossore = riscossore(regole, s);
  // The nights are still worked out without guests, each with zero presences, so the warning is
  // what explains a zero amount.
  if (s.ospiti.empty()) c.avvisi.push_back(SENZA_OSPITI);
  // Runs parallel to s.ospiti by index. Ages are taken once, on the arrival date, so a birthday
  // during the stay does not change a guest's treatment halfway.
  std::vector<std::optional<int>> anni;
  for (const auto& o : s.ospiti) {
    anni.push_back(eta(o.data_nascita, s.arrivo));
    if (!anni.back()) c.avvisi.push_back(o.nominativo + ": data di nascita mancante, conteggiato tra i tassati.");
  }
  long long indice = 0;
  // The departure day is not a night: arrival on the 10th and departure on the 13th give the
  // nights 10, 11 and 12. `indice` advances in the loop header, so nights skipped by `continue`
  // below still count towards the consecutive-night limit.
  for (std::string notte = s.arrivo; notte < s.partenza; notte = date::piu_giorni(notte, 1), ++indice) {
    Notte n;
    n.data = notte;
    const Regola* r = regola_della_notte(regole, notte, s.categoria);
    // A night without a rule is kept in both lists but gets neither taxed nor exempt presences, so
    // reports can flag it as uncalculated instead of showing it as free.
    if (!r) {
      n.senza_regola = true;
      c.notti_senza_regole.push_back(notte);
      c.notti.push_back(std::move(n));
      continue;
    }
    n.tariffa_cent = r->tariffa_cent;
    for (size_t i = 0; i < s.ospiti.size(); ++i) {
      std::string motivo = esenzione(regole, *r, s.ospiti[i], anni[i], indice);
      if (motivo.empty()) {
        ++n.tassati;
      } else {
        // The count per night lets somma split a stay between periods; the one on the whole stay
        // serves readers who need no split.
        ++n.esenti[motivo];
        ++c.esenti[motivo];
      }
    }
    c.presenze_tassate += n.tassati;
    // Two taxed guests at 250 cents add 500 for the night, so three such nights make 1500 cents
    // and 6 presences.
    c.dovuto_cent += n.tassati * n.tariffa_cent;
    // Extends the current stretch when the rate is the same and the night follows its last one,
    // even if another rule has taken over. Nights at 200, 200 and 300 cents give two stretches,
    // and a night without a rule in between also starts a new one.
    if (!c.tratti.empty() && c.tratti.back().tariffa_cent == n.tariffa_cent &&
        date::piu_giorni(c.tratti.back().al, 1) == notte) {
      c.tratti.back().al = notte;
    } else {
      c.tratti.push_back(Tratto{.dal = notte, .al = notte, .tariffa_cent = n.tariffa_cent});
    }
    // After the branch above, the last stretch is the one that contains this night in both cases,
    // so its totals can be added here once.
    c.tratti.back().presenze += n.tassati;
    c.tratti.back().importo_cent += n.tassati * n.tariffa_cent;
    c.notti.push_back(std::move(n));
  }
  return c;
}

// The map has one entry per reason and a guest-night sits under one reason, so the plain sum
// counts no presence twice.
long long Riepilogo::presenze_esenti() const {
  long long t = 0;
  for (const auto& [_, n] : esenti) t += n;
  return t;
}

// Adds to what `r` already holds, so the caller decides whether to start from an empty summary.
// Both dates are included. For a stay with nights from 30 March to 2 April, the first quarter
// takes two nights and the second quarter the other two.
void somma(Riepilogo& r, const Calcolo& c, std::string_view dal, std::string_view al) {
  for (const auto& n : c.notti) {
    if (n.data < dal || n.data > al || n.senza_regola) continue;
    long long importo = n.tassati * n.tariffa_cent;
    r.presenze_tassate += n.tassati;
    r.dovuto_cent += importo;
    // The whole amount goes to the collector chosen for the stay. The entry is created even when
    // the amount is 0, so a platform can appear with a zero total.
    r.riscosso[c.riscossore] += importo;
    for (const auto& [motivo, persone] : n.esenti) r.esenti[motivo] += persone;
  }
}

// A cancelled stay has no nights in its Calcolo, so it adds nothing here and needs no test.
Riepilogo riepiloga(const std::vector<Calcolo>& calcoli, std::string_view dal, std::string_view al) {
  Riepilogo r;
  for (const auto& c : calcoli) somma(r, c, dal, al);
  return r;
}

std::optional<Periodo> periodo(std::string_view codice) {
  // The length is tested first because the digit check reads four characters. Codes that are not
  // in the quarter form fall through to the month form below.
  const bool cifre = codice.size() >= 4 &&
                     std::all_of(codice.begin(), codice.begin() + 4, [](char ch) { return ch >= '0' && ch <= '9'; });
  if (cifre && codice.size() == 7 && codice.substr(4, 2) == "-T" && codice[6] >= '1' && codice[6] <= '4') {
    auto anno = leggi_intero(codice.substr(0, 4));
    if (!anno || *anno < 1) return std::nullopt;
    int t = codice[6] - '0';
    // Quarter t starts at month 3t - 2 and ends two months later: "2025-T2" gives months 4 and 6,
    // so 2025-04-01 to 2025-06-30.
    date::Mese primo{static_cast<int>(*anno), static_cast<unsigned>(3 * t - 2)};
    date::Mese ultimo{primo.anno, primo.mese + 2};
    return Periodo{std::string(codice), date::giorno_iso(primo, 1),
                   date::giorno_iso(ultimo, date::giorni_del_mese(ultimo)),
                   std::to_string(t) + "° trimestre " + std::to_string(*anno)};
  }
  auto m = date::leggi_mese(codice);
  if (!m) return std::nullopt;
  return Periodo{std::string(codice), date::giorno_iso(*m, 1), date::giorno_iso(*m, date::giorni_del_mese(*m)),
                 formato::mese_it(codice)};
}

// Any periodicity other than "mensile" gives quarters. `anno` must have four digits, because the
// quarter codes are built from it and the result of periodo is used without a test.
std::vector<Periodo> periodi_anno(int anno, std::string_view periodicita) {
  std::vector<Periodo> p;
  const std::string a = std::to_string(anno);
  if (periodicita == "mensile") {
    for (unsigned m = 1; m <= 12; ++m) p.push_back(*periodo(date::testo(date::Mese{anno, m})));
  } else {
    for (int t = 1; t <= 4; ++t) p.push_back(*periodo(a + "-T" + std::to_string(t)));
  }
  return p;
}

// Takes a quarter code, a month or a full date: "2025-T3" gives 3, while "2025-05" and
// "2025-05-10" give (5 - 1) / 3 + 1 = 2. Text that is too short or has no valid month gives 0.
int trimestre(std::string_view d) {
  if (d.size() >= 7 && d.substr(4, 2) == "-T") return d[6] - '0';
  auto mese = d.size() >= 7 ? leggi_intero(d.substr(5, 2)) : std::nullopt;
  return mese && *mese >= 1 && *mese <= 12 ? static_cast<int>((*mese - 1) / 3 + 1) : 0;
}

std::optional<std::string> sovrapposizione(const std::vector<Regola>& esistenti, const Regola& nuova) {
  // A rule without an end is compared as if it ended on the last day of year 9999, which sorts
  // after the other four-digit dates and spares a separate case.
  const std::string fine_nuova = nuova.al.empty() ? "9999-12-31" : nuova.al;
  for (const auto& r : esistenti) {
    // A rule does not clash with its own stored copy. An id of 0 marks one not stored yet, so two
    // such rules are still compared.
    if (r.id == nuova.id && r.id != 0) continue;
    // A general rule and a rule for a category may cover the same nights, since regola_della_notte
    // prefers the category. Within one category an overlap would leave the choice to the order of
    // the rows.
    if (r.categoria != nuova.categoria) continue;
    const std::string fine = r.al.empty() ? "9999-12-31" : r.al;
    // Two closed ranges meet when each starts no later than the other ends. If a rule ends on
    // 2025-06-30, a new one from that same day is refused and one from 2025-07-01 is accepted.
    if (nuova.dal <= fine && r.dal <= fine_nuova) {
      std::string periodo_testo = "dal " + data_it(r.dal) + (r.al.empty() ? " in poi" : " al " + data_it(r.al));
      return "Le regole si sovrappongono a quelle già inserite " + periodo_testo +
             (r.categoria.empty() ? "" : " per la categoria «" + r.categoria + "»") +
             ": chiudere quel periodo o scegliere altre date.";
    }
  }
  return std::nullopt;
}

// ---- The store ----

namespace {

// A whole number field from 0 up, 0 when empty.
int intero_campo(controlli::Verifica& v, const Modulo& m, std::string_view campo, std::string_view etichetta) {
  std::string t = m.testo(campo);
  if (t.empty()) return 0;
  auto n = leggi_intero(t);
  // The 0 returned with the message is a placeholder: the caller goes on to gather other problems
  // and then refuses the form because a message is present. The upper bound also keeps the cast to
  // int within range.
  if (!n || *n < 0 || *n > 1000) {
    v.aggiungi(std::string(etichetta) + ": scrivere un numero intero (0 per nessun limite).");
    return 0;
  }
  return static_cast<int>(*n);
}

// An empty result covers both an empty and an unreadable field; callers look at the field's text
// to tell them apart and word the message for the empty one.
std::optional<long long> cent_di(controlli::Verifica& v, std::string_view campo, std::string_view etichetta) {
  auto importo = v.importo(campo, etichetta);
  if (!importo) return std::nullopt;
  double cent = *importo * 100.0;
  long long intero = std::llround(cent);
  // Decimal amounts are rarely exact in binary, so a tiny distance from the whole cent is
  // accepted. 12.35 gives about 1235 and passes, while 1.255 gives about 125.5, half a cent away,
  // and is refused instead of rounded.
  if (std::fabs(cent - static_cast<double>(intero)) > 1e-6) {
    v.aggiungi(std::string(etichetta) + ": scrivere l'importo al centesimo (al più due decimali).");
    return std::nullopt;
  }
  return intero;
}

Regola regola_da_riga(const Riga& r) {
  return Regola{.id = r.intero("id"),
                .dal = r.testo("dal"),
                .al = r.testo("al"),
                .categoria = r.testo("categoria"),
                .tariffa_cent = r.intero("tariffa_cent"),
                .max_notti = static_cast<int>(r.intero("max_notti")),
                .esenti_sotto = static_cast<int>(r.intero("esenti_sotto")),
                .esenti_da = static_cast<int>(r.intero("esenti_da")),
                .residenti_esenti = r.intero("residenti_esenti") != 0};
}

}  // namespace

Esito<Comune> leggi_comune(const Modulo& m) {
  controlli::Verifica v(m);
  Comune c;
  c.nome = m.testo("nome");
  if (c.nome.empty()) v.aggiungi("Scrivere il nome del comune, come la città degli immobili.");
  c.periodicita = m.testo("periodicita");
  // The default is set before the check on listed values, so an empty choice passes as quarterly
  // while any other unknown text is refused.
  if (c.periodicita.empty()) c.periodicita = "trimestrale";
  static constexpr std::string_view ammessi[] = {"mensile", "trimestrale"};
  v.tra(c.periodicita, ammessi, "Periodicità dei versamenti");
  c.note = m.testo_o_null("note");
  static constexpr controlli::Limite limiti[] = {{"nome", "Comune", controlli::NOME_MAX},
                                                 {"note", "Note", controlli::NOTE_MAX}};
  v.lunghezze(limiti);
  // Returns after all the checks have run, so the user sees every problem of the form at once.
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  return c;
}

Esito<long long> salva_comune(Connessione& db, const Comune& c, std::optional<long long> id) {
  // `IS NOT` matters for a new comune: with a NULL id, `<>` would yield NULL and find no
  // duplicate, whereas `IS NOT NULL` compares the name with all the stored rows. For an edit it
  // leaves out the row being saved. SQLite's NOCASE folds ASCII letters only, so accented capitals
  // remain different.
  auto altro =
      db.query_one("SELECT id FROM imposta_comuni WHERE nome = ? COLLATE NOCASE AND id IS NOT ?", {c.nome, id});
  if (altro) return Errori{{"Il comune «" + c.nome + "» ha già le sue regole."}};
  if (id) {
    db.esegui("UPDATE imposta_comuni SET nome = ?, periodicita = ?, note = ? WHERE id = ?",
              {c.nome, c.periodicita, c.note, *id});
    return *id;
  }
  db.esegui("INSERT INTO imposta_comuni (nome, periodicita, note) VALUES (?, ?, ?)", {c.nome, c.periodicita, c.note});
  // The last row id belongs to the connection, so it must be read on the same `db` before another
  // INSERT runs on it.
  return db.query_one("SELECT last_insert_rowid() AS id")->intero("id");
}

std::vector<Riga> comuni(Connessione& db) {
  return db.query("SELECT id, nome, periodicita, note FROM imposta_comuni ORDER BY nome COLLATE NOCASE");
}

std::optional<Riga> carica_comune(Connessione& db, long long id) {
  return db.query_one("SELECT id, nome, periodicita, note FROM imposta_comuni WHERE id = ?", {id});
}

Esito<Regola> leggi_regola(const Modulo& m) {
  controlli::Verifica v(m);
  Regola r;
  auto dal = v.data("dal", "Valide dal");
  // The message is added just for an empty field, so that a date typed wrongly is not reported as
  // missing.
  if (!dal && m.testo("dal").empty()) v.aggiungi("Scrivere da quale notte valgono le regole.");
  auto al = v.data("al", "Valide fino al");
  r.dal = dal.value_or("");
  r.al = al.value_or("");
  // Equal dates are accepted and make a rule for a single night. The order is checked when both
  // dates are present, and otherwise there is nothing to compare.
  if (!r.al.empty() && !r.dal.empty() && r.al < r.dal) v.aggiungi("La fine del periodo viene prima del suo inizio.");
  r.categoria = m.testo("categoria");
  auto tariffa = cent_di(v, "tariffa", "Tariffa per persona e notte");
  // The rate must be written even when it is 0: a zero-rate rule yields nights with nothing due,
  // which differs from nights without a rule.
  if (!tariffa && m.testo("tariffa").empty()) v.aggiungi("Scrivere la tariffa per persona e notte (0 se esente).");
  r.tariffa_cent = tariffa.value_or(0);
  r.max_notti = intero_campo(v, m, "max_notti", "Notti consecutive tassate al massimo");
  r.esenti_sotto = intero_campo(v, m, "esenti_sotto", "Esenti sotto gli anni");
  r.esenti_da = intero_campo(v, m, "esenti_da", "Esenti dagli anni");
  // A checkbox counts as ticked when the form carries any text for it.
  r.residenti_esenti = !m.testo("residenti_esenti").empty();
  static constexpr controlli::Limite limiti[] = {{"categoria", "Categoria", controlli::NOME_MAX}};
  v.lunghezze(limiti);
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  return r;
}

// The new rule is compared with the ones stored for the same comune before anything is written,
// and a clash comes back as a message with the table untouched.
Esito<long long> aggiungi_regola(Connessione& db, long long comune_id, const Regola& r) {
  auto esistenti = carica_regole(db, comune_id).periodi;
  if (auto msg = sovrapposizione(esistenti, r)) return Errori{{*msg}};
  db.esegui(
      "INSERT INTO imposta_regole (comune_id, dal, al, categoria, tariffa_cent, max_notti, esenti_sotto, esenti_da, "
      "residenti_esenti) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {comune_id, r.dal, r.al.empty() ? Parametro(nullptr) : Parametro(r.al), r.categoria, r.tariffa_cent, r.max_notti,
       r.esenti_sotto, r.esenti_da, r.residenti_esenti});
  return db.query_one("SELECT last_insert_rowid() AS id")->intero("id");
}

void elimina_regola(Connessione& db, long long comune_id, long long regola_id) {
  // The comune is part of the condition, so a rule id that belongs to another comune deletes
  // nothing. The other deletions below follow the same pattern.
  db.esegui("DELETE FROM imposta_regole WHERE id = ? AND comune_id = ?", {regola_id, comune_id});
}

Esito<Piattaforma> leggi_piattaforma(const Modulo& m) {
  controlli::Verifica v(m);
  Piattaforma p{m.testo("canale"), ""};
  if (p.canale.empty()) v.aggiungi("Scegliere la piattaforma.");
  auto dal = v.data("dal", "Riscuote dal");
  if (!dal && m.testo("dal").empty()) v.aggiungi("Scrivere da quando la piattaforma riscuote l'imposta.");
  p.dal = dal.value_or("");
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  return p;
}

// A comune keeps one start date per channel: saving the same channel again moves its date instead
// of adding a row. The conflict clause needs a unique key on (comune_id, canale).
void salva_piattaforma(Connessione& db, long long comune_id, const Piattaforma& p) {
  db.esegui(
      "INSERT INTO imposta_piattaforme (comune_id, canale, dal) VALUES (?, ?, ?) "
      "ON CONFLICT (comune_id, canale) DO UPDATE SET dal = excluded.dal",
      {comune_id, p.canale, p.dal});
}

void elimina_piattaforma(Connessione& db, long long comune_id, long long id) {
  db.esegui("DELETE FROM imposta_piattaforme WHERE id = ? AND comune_id = ?", {id, comune_id});
}

Esito<std::string> leggi_motivo(const Modulo& m) {
  std::string motivo = m.testo("motivo");
  if (motivo.empty()) return Errori{{"Scrivere il motivo di esenzione."}};
  if (caratteri(motivo) > controlli::NOME_MAX) return Errori{{"Motivo di esenzione: al più 100 caratteri."}};
  // ammesso decides this reason from the rule's flag before it looks at the list, so an entry here
  // would have no effect.
  if (motivo == MOTIVO_RESIDENTE) return Errori{{"I residenti si esentano con la casella delle regole."}};
  return motivo;
}

void aggiungi_motivo(Connessione& db, long long comune_id, std::string_view motivo) {
  // A row that breaks a uniqueness constraint is dropped without an error, so the caller is not
  // told whether the reason was new.
  db.esegui("INSERT OR IGNORE INTO imposta_motivi (comune_id, motivo) VALUES (?, ?)", {comune_id, motivo});
}

void elimina_motivo(Connessione& db, long long comune_id, long long id) {
  // Just the list entry goes. Guests may keep this reason as their stored choice, but ammesso no
  // longer finds it, so they are taxed from the next calculation unless another exemption applies.
  db.esegui("DELETE FROM imposta_motivi WHERE id = ? AND comune_id = ?", {id, comune_id});
}

std::vector<Riga> righe_regole(Connessione& db, long long comune_id) {
  return db.query(
      "SELECT id, dal, al, categoria, tariffa_cent, max_notti, esenti_sotto, esenti_da, residenti_esenti "
      "FROM imposta_regole WHERE comune_id = ? ORDER BY categoria, dal",
      {comune_id});
}

std::vector<Riga> righe_piattaforme(Connessione& db, long long comune_id) {
  return db.query("SELECT id, canale, dal FROM imposta_piattaforme WHERE comune_id = ? ORDER BY canale", {comune_id});
}

std::vector<Riga> righe_motivi(Connessione& db, long long comune_id) {
  return db.query("SELECT id, motivo FROM imposta_motivi WHERE comune_id = ? ORDER BY motivo", {comune_id});
}

// Gathers everything calcola needs in one value, so many stays can be worked out without reading
// the rules again. An unknown comune gives an empty name rather than an error.
Regole carica_regole(Connessione& db, long long comune_id) {
  Regole r;
  if (auto c = carica_comune(db, comune_id)) r.comune = c->testo("nome");
  for (const auto& riga : righe_regole(db, comune_id)) r.periodi.push_back(regola_da_riga(riga));
  for (const auto& riga : righe_piattaforme(db, comune_id)) {
    r.piattaforme.push_back({riga.testo("canale"), riga.testo("dal")});
  }
  for (const auto& riga : righe_motivi(db, comune_id)) r.motivi.push_back(riga.testo("motivo"));
  return r;
}

// Property and comune are tied by the town's name, trimmed and without regard to ASCII case, not
// by an id. Changing either name can therefore detach a property from its rules.
std::optional<long long> comune_di_immobile(Connessione& db, long long immobile_id) {
  auto r = db.query_one(
      "SELECT c.id FROM immobili i JOIN imposta_comuni c ON c.nome = trim(i.citta) COLLATE NOCASE WHERE i.id = ?",
      {immobile_id});
  if (!r) return std::nullopt;
  return r->intero("id");
}

std::vector<Riga> strutture(Connessione& db, long long comune_id) {
  return db.query(
      "SELECT i.*, coalesce(s.categoria, '') AS categoria_imposta FROM immobili i "
      "JOIN imposta_comuni c ON c.nome = trim(i.citta) COLLATE NOCASE "
      "LEFT JOIN imposta_strutture s ON s.immobile_id = i.id WHERE c.id = ? ORDER BY i.nome",
      {comune_id});
}

// One category per property, replaced on each save. An empty one puts the dwelling back under the
// general rules.
void salva_categoria(Connessione& db, long long immobile_id, std::string_view categoria) {
  db.esegui(
      "INSERT INTO imposta_strutture (immobile_id, categoria) VALUES (?, ?) "
      "ON CONFLICT (immobile_id) DO UPDATE SET categoria = excluded.categoria",
      {immobile_id, categoria});
}

std::string cin_di(const Riga& immobile) { return immobile.ha("cin") ? immobile.testo("cin") : ""; }

// The empty result is what makes riscossore assign the tax to the host.
std::string canale_di(const Riga& soggiorno) {
  return soggiorno.ha("fonte_prenotazione") ? soggiorno.testo("fonte_prenotazione") : "";
}

namespace {

// Expects a row from SELEZIONE_SOGGIORNI, which supplies the categoria_imposta alias. The guests
// take one more query per stay, and the reason is joined on both stay and guest, so the same
// person can be exempt in one stay and taxed in another.
SoggiornoImposta soggiorno_da_riga(Connessione& db, const Riga& r) {
  SoggiornoImposta s{.id = r.intero("id"),
                     .arrivo = r.testo("data_arrivo"),
                     .partenza = r.testo("data_partenza"),
                     .canale = canale_di(r),
                     .categoria = r.testo("categoria_imposta"),
                     .cancellato = r.testo("stato") == "cancellato",
                     .ospiti = {}};
  for (const auto& o :
       db.query("SELECT o.cognome, o.nome, o.data_nascita, coalesce(e.motivo, '') AS motivo FROM soggiorni_ospiti so "
                "JOIN ospiti o ON o.id = so.ospite_id LEFT JOIN imposta_esenzioni e "
                "ON e.soggiorno_id = so.soggiorno_id AND e.ospite_id = so.ospite_id "
                "WHERE so.soggiorno_id = ? ORDER BY o.cognome, o.nome, o.id",
                {s.id})) {
    s.ospiti.push_back({o.testo("cognome") + " " + o.testo("nome"), o.testo("data_nascita"), o.testo("motivo")});
  }
  return s;
}

// A fragment to be completed: callers append a WHERE or a further JOIN, so the final space and the
// aliases s, i and st must stay.
constexpr const char* SELEZIONE_SOGGIORNI =
    "SELECT s.*, i.nome AS immobile, coalesce(st.categoria, '') AS categoria_imposta FROM soggiorni_brevi s "
    "JOIN immobili i ON i.id = s.immobile_id LEFT JOIN imposta_strutture st ON st.immobile_id = i.id ";

}  // namespace

std::optional<SoggiornoImposta> carica_soggiorno(Connessione& db, long long soggiorno_id) {
  auto r = db.query_one(std::string(SELEZIONE_SOGGIORNI) + "WHERE s.id = ?", {soggiorno_id});
  if (!r) return std::nullopt;
  return soggiorno_da_riga(db, *r);
}

std::vector<Riga> esenzioni_ospiti(Connessione& db, long long soggiorno_id) {
  // Same guests and order as soggiorno_da_riga, with the guest ids that scegli_esenzione takes.
  return db.query(
      "SELECT o.id, o.cognome, o.nome, coalesce(e.motivo, '') AS motivo FROM soggiorni_ospiti so JOIN ospiti o "
      "ON o.id = so.ospite_id LEFT JOIN imposta_esenzioni e ON e.soggiorno_id = so.soggiorno_id AND "
      "e.ospite_id = so.ospite_id WHERE so.soggiorno_id = ? ORDER BY o.cognome, o.nome, o.id",
      {soggiorno_id});
}

bool scegli_esenzione(Connessione& db, long long soggiorno_id, long long ospite_id, std::string_view motivo) {
  // Checks that the guest belongs to the stay before writing, so a mismatched pair of ids returns
  // false and changes nothing.
  if (!db.query_one("SELECT 1 AS x FROM soggiorni_ospiti WHERE soggiorno_id = ? AND ospite_id = ?",
                    {soggiorno_id, ospite_id})) {
    return false;
  }
  // An empty reason means taxed and is stored as no row at all. Removing a choice that was never
  // made also returns true.
  if (motivo.empty()) {
    db.esegui("DELETE FROM imposta_esenzioni WHERE soggiorno_id = ? AND ospite_id = ?", {soggiorno_id, ospite_id});
    return true;
  }
  // The text is stored as given; whether it exempts is decided by ammesso at each calculation,
  // with the rules of that moment.
  db.esegui(
      "INSERT INTO imposta_esenzioni (soggiorno_id, ospite_id, motivo) VALUES (?, ?, ?) "
      "ON CONFLICT (soggiorno_id, ospite_id) DO UPDATE SET motivo = excluded.motivo",
      {soggiorno_id, ospite_id, motivo});
  return true;
}

std::optional<ImpostaSoggiorno> imposta_di(Connessione& db, long long soggiorno_id) {
  auto r = db.query_one(std::string(SELEZIONE_SOGGIORNI) + "WHERE s.id = ?", {soggiorno_id});
  if (!r) return std::nullopt;
  ImpostaSoggiorno i;
  // The town is read from the property itself, so its name is available even when no comune with
  // rules matches it.
  auto citta = db.query_one("SELECT trim(citta) AS citta FROM immobili WHERE id = ?", {r->intero("immobile_id")});
  i.comune = citta ? citta->testo("citta") : "";
  i.soggiorno = soggiorno_da_riga(db, *r);
  i.comune_id = comune_di_immobile(db, r->intero("immobile_id"));
  // Without a matching comune the rules stay empty, and calcola then marks the nights as having no
  // rule instead of failing.
  if (i.comune_id) i.regole = carica_regole(db, *i.comune_id);
  i.calcolo = calcola(i.regole, i.soggiorno);
  return i;
}

std::optional<RigaRicevuta> riga_ricevuta(Connessione& db, long long soggiorno_id) {
  auto i = imposta_di(db, soggiorno_id);
  // No line is made for an unknown stay, a town without rules, a stay with missing rules or one
  // with nothing for the host to collect. The tests on `i` and comune_id come first because the
  // later ones need both.
  if (!i || !i->comune_id || i->calcolo.regole_mancanti() || i->calcolo.host_cent() == 0) return std::nullopt;
  std::string descrizione = "Imposta di soggiorno, Comune di " + i->regole.comune + ": ";
  bool primo = true;
  for (const auto& t : i->calcolo.tratti) {
    // A stretch in which nobody is taxed would print as "0 presenze", so it is left out. `primo`
    // rather than the index decides the separator, since the first stretch may be one of those
    // skipped.
    if (t.presenze == 0) continue;
    descrizione += (primo ? "" : "; ") + std::to_string(t.presenze) + " presenze × " + euro_cent(t.tariffa_cent);
    primo = false;
  }
  return RigaRicevuta{descrizione, i->calcolo.host_cent()};
}

namespace {

std::vector<StaySommario> soggiorni_del_comune(Connessione& db, long long comune_id, std::string_view dal,
                                               std::string_view al, const Regole& regole) {
  std::vector<StaySommario> out;
  for (const auto& r :
       db.query(std::string(SELEZIONE_SOGGIORNI) + "JOIN imposta_comuni c ON c.nome = trim(i.citta) COLLATE NOCASE "
                                                   "WHERE c.id = ? AND s.data_arrivo <= ? AND s.data_partenza > ? "
                                                   "ORDER BY s.data_arrivo, s.id",
                {comune_id, al, dal})) {
    SoggiornoImposta s = soggiorno_da_riga(db, r);
    // The tax is worked out on the whole stay, not just the part in the period, so that the
    // consecutive nights are counted from arrival. Callers cut it to their dates with somma.
    out.push_back({s.id, r.intero("immobile_id"), r.testo("immobile"), s.arrivo, s.partenza, calcola(regole, s)});
  }
  return out;
}

// Looks just at the uncovered nights inside the range, so a stay is not flagged in one period for
// a gap that falls in another.
bool senza_regole_tra(const Calcolo& c, std::string_view dal, std::string_view al) {
  return std::any_of(c.notti_senza_regole.begin(), c.notti_senza_regole.end(),
                     [&](const std::string& n) { return n >= dal && n <= al; });
}

}  // namespace

Rendiconto rendiconto(Connessione& db, long long comune_id, const Periodo& p) {
  Rendiconto r;
  Regole regole = carica_regole(db, comune_id);
  r.comune = regole.comune;
  r.periodo = p;
  for (auto& s : soggiorni_del_comune(db, comune_id, p.dal, p.al, regole)) {
    if (s.calcolo.cancellato) continue;
    somma(r.totale, s.calcolo, p.dal, p.al);
    // The copy must come before the move on the next line, which leaves `s` without its contents.
    if (senza_regole_tra(s.calcolo, p.dal, p.al)) r.regole_mancanti.push_back(s);
    r.soggiorni.push_back(std::move(s));
  }
  // Payments are matched on the exact period code, so one recorded for "2025-05" is not part of
  // "2025-T2" here. A sum without GROUP BY returns one row even with no payments, and coalesce
  // turns its NULL into 0.
  auto v = db.query_one(
      "SELECT coalesce(sum(importo_cent), 0) AS totale FROM imposta_versamenti WHERE comune_id = ? AND periodo = ?",
      {comune_id, p.codice});
  r.versato_cent = v->intero("totale");
  return r;
}

Esito<Versamento> leggi_versamento(const Modulo& m) {
  controlli::Verifica v(m);
  Versamento x;
  auto data = v.data("data", "Data del versamento");
  if (!data && m.testo("data").empty()) v.aggiungi("Scrivere la data del versamento.");
  x.data = data.value_or("");
  auto cent = cent_di(v, "importo", "Importo versato");
  if (!cent && m.testo("importo").empty()) v.aggiungi("Scrivere l'importo versato.");
  x.importo_cent = cent.value_or(0);
  x.riferimento = m.testo_o_null("riferimento");
  x.periodo = m.testo("periodo");
  // periodo is used here purely as a check: the code is stored as text and must be one it can read
  // back.
  if (!periodo(x.periodo)) v.aggiungi("Scegliere il periodo a cui si riferisce il versamento.");
  static constexpr controlli::Limite limiti[] = {{"riferimento", "Riferimento", controlli::NOME_MAX}};
  v.lunghezze(limiti);
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  return x;
}

void registra_versamento(Connessione& db, long long comune_id, const Versamento& v) {
  db.esegui(
      "INSERT INTO imposta_versamenti (comune_id, data, importo_cent, riferimento, periodo) VALUES (?, ?, ?, ?, ?)",
      {comune_id, v.data, v.importo_cent, v.riferimento, v.periodo});
}

void elimina_versamento(Connessione& db, long long comune_id, long long id) {
  db.esegui("DELETE FROM imposta_versamenti WHERE id = ? AND comune_id = ?", {id, comune_id});
}

std::vector<Riga> versamenti(Connessione& db, long long comune_id, std::optional<int> anno) {
  // With a year the payments run oldest first, as the declaration lists them; without one, newest
  // first. Both period forms begin with the four-digit year, so its first characters are enough to
  // select it.
  if (anno) {
    return db.query(
        "SELECT id, data, importo_cent, riferimento, periodo FROM imposta_versamenti WHERE comune_id = ? "
        "AND substr(periodo, 1, 4) = ? ORDER BY data, id",
        {comune_id, std::to_string(*anno)});
  }
  return db.query(
      "SELECT id, data, importo_cent, riferimento, periodo FROM imposta_versamenti WHERE comune_id = ? "
      "ORDER BY data DESC, id DESC",
      {comune_id});
}

Dichiarazione dichiarazione(Connessione& db, long long comune_id, int anno) {
  Dichiarazione d;
  Regole regole = carica_regole(db, comune_id);
  d.comune = regole.comune;
  d.anno = anno;
  const std::string a = std::to_string(anno);
  // The year's stays are read and worked out once, then shared among the four quarters of each
  // dwelling.
  auto stays = soggiorni_del_comune(db, comune_id, a + "-01-01", a + "-12-31", regole);
  for (const auto& st : strutture(db, comune_id)) {
    // A dwelling gets its four rows even when it had no guests, so a quarter without presences
    // shows as zeros.
    for (int t = 1; t <= 4; ++t) {
      Periodo p = *periodo(a + "-T" + std::to_string(t));
      RigaDichiarazione riga{.immobile_id = st.intero("id"),
                             .struttura = st.testo("nome"),
                             .indirizzo = formato::indirizzo(st),
                             .cin = cin_di(st),
                             .categoria = st.testo("categoria_imposta"),
                             .trimestre = t,
                             .r = {}};
      for (const auto& s : stays) {
        // somma keeps to the quarter's nights, so a stay across two quarters is divided between
        // them, and nights before January or after December of a stay across New Year are left
        // out.
        if (s.immobile_id == riga.immobile_id) somma(riga.r, s.calcolo, p.dal, p.al);
      }
      d.righe.push_back(std::move(riga));
    }
  }
  for (const auto& s : stays) {
    if (!s.calcolo.cancellato && senza_regole_tra(s.calcolo, a + "-01-01", a + "-12-31")) {
      d.regole_mancanti.push_back(s);
    }
  }
  d.versamenti = versamenti(db, comune_id, anno);
  for (const auto& v : d.versamenti) {
    int t = trimestre(v.testo("periodo"));
    // Monthly payments join their quarter: "2025-04" and "2025-06" both go to index 1. A period
    // that gives 0 is not added to any quarter, though the payment remains in the list.
    if (t >= 1 && t <= 4) d.versato_trimestre[t - 1] += v.intero("importo_cent");
  }
  return d;
}

namespace {

std::string testo_esenti(const std::map<std::string, long long>& esenti) {
  std::string s;
  // The map is sorted by reason, so the same counts give the same text each time, for example
  // "Oltre le 5 notti consecutive: 4; Residente: 2".
  for (const auto& [motivo, n] : esenti) s += (s.empty() ? "" : "; ") + motivo + ": " + std::to_string(n);
  return s;
}

std::string testo_riscosso_piattaforme(const Riepilogo& r) {
  std::string s;
  for (const auto& [chi, cent] : r.riscosso) {
    // The host's share is printed separately, so it is left out here, as in cent_piattaforme. The
    // host and platform amounts together make up the amount due.
    if (chi == HOST) continue;
    s += (s.empty() ? "" : "; ") + etichetta_canale(chi) + " " + euro_cent(cent);
  }
  return s;
}

long long cent_piattaforme(const Riepilogo& r) {
  long long t = 0;
  for (const auto& [chi, cent] : r.riscosso) {
    if (chi != HOST) t += cent;
  }
  return t;
}

long long cent_host(const Riepilogo& r) {
  // Uses find because the summary is const and may have no entry for the host, for example when a
  // platform collected everything.
  auto it = r.riscosso.find(HOST);
  return it == r.riscosso.end() ? 0 : it->second;
}

}  // namespace

Tabella tabella_rendiconto(const Rendiconto& r) {
  Tabella t;
  t.titolo = "Imposta di soggiorno – Comune di " + r.comune;
  t.sottotitolo = r.periodo.etichetta + " (notti dal " + formato::data_it(r.periodo.dal) + " al " +
                  formato::data_it(r.periodo.al) + ")";
  t.intestazioni = {"Immobile",        "Arrivo", "Partenza",    "Presenze tassate",
                    "Presenze esenti", "Dovuto", "Riscosso da", "Note"};
  for (const auto& s : r.soggiorni) {
    Riepilogo p;
    // Each row starts from an empty summary cut to the same dates as the total, so the rows add up
    // to the totals line even for stays that begin or end outside the period.
    somma(p, s.calcolo, r.periodo.dal, r.periodo.al);
    bool mancanti = senza_regole_tra(s.calcolo, r.periodo.dal, r.periodo.al);
    t.righe.push_back({s.immobile, formato::data_it(s.arrivo), formato::data_it(s.partenza),
                       std::to_string(p.presenze_tassate), std::to_string(p.presenze_esenti()),
                       euro_cent(p.dovuto_cent), etichetta_canale(s.calcolo.riscossore),
                       mancanti ? "regole mancanti" : testo_esenti(p.esenti)});
  }
  const auto& tot = r.totale;
  t.totali = {"Totale",
              "",
              "",
              std::to_string(tot.presenze_tassate),
              std::to_string(tot.presenze_esenti()),
              euro_cent(tot.dovuto_cent),
              "",
              ""};
  t.note = "Riscosso dall'host: " + euro_cent(cent_host(tot)) +
           ". Riscosso dalle piattaforme: " + euro_cent(cent_piattaforme(tot)) +
           (testo_riscosso_piattaforme(tot).empty() ? "" : " (" + testo_riscosso_piattaforme(tot) + ")") +
           ". Versato al comune per il periodo: " + euro_cent(r.versato_cent) + "." +
           (tot.esenti.empty() ? "" : " Esenti per motivo: " + testo_esenti(tot.esenti) + ".") +
           (r.regole_mancanti.empty() ? ""
                                      : " Soggiorni con regole mancanti: " + std::to_string(r.regole_mancanti.size()) +
                                            ", non calcolati per le notti senza regole.");
  return t;
}

Tabella tabella_dichiarazione(const Dichiarazione& d) {
  Tabella t;
  t.titolo = "Dichiarazione annuale imposta di soggiorno – Comune di " + d.comune;
  t.sottotitolo = "Anno " + std::to_string(d.anno);
  t.intestazioni = {"Struttura",
                    "Indirizzo",
                    "CIN",
                    "Categoria",
                    "Trimestre",
                    "Presenze tassate",
                    "Presenze esenti",
                    "Esenzioni",
                    "Dovuto",
                    "Riscosso host",
                    "Riscosso piattaforme",
                    "Versato"};
  // The totals are added up from the printed rows, so the last line agrees with the lines above
  // it.
  Riepilogo tot;
  for (const auto& r : d.righe) {
    // The cells must follow the order and number of the twelve headings. The last one is empty
    // because payments are recorded for the comune, not for a dwelling.
    t.righe.push_back({r.struttura, r.indirizzo, r.cin, r.categoria, std::to_string(r.trimestre),
                       std::to_string(r.r.presenze_tassate), std::to_string(r.r.presenze_esenti()),
                       testo_esenti(r.r.esenti), euro_cent(r.r.dovuto_cent), euro_cent(cent_host(r.r)),
                       euro_cent(cent_piattaforme(r.r)), ""});
    tot.presenze_tassate += r.r.presenze_tassate;
    tot.dovuto_cent += r.r.dovuto_cent;
    for (const auto& [m, n] : r.r.esenti) tot.esenti[m] += n;
    for (const auto& [c, n] : r.r.riscosso) tot.riscosso[c] += n;
  }
  long long versato = 0;
  for (int q = 0; q < 4; ++q) {
    versato += d.versato_trimestre[q];
    // The paid amounts get four rows of their own, one per quarter, with just the quarter and the
    // last column filled. Quarters without payments are shown with a zero amount.
    t.righe.push_back({"Versamenti del comune", "", "", "", std::to_string(q + 1), "", "", "", "", "", "",
                       euro_cent(d.versato_trimestre[q])});
  }
  t.totali = {"Totale",
              "",
              "",
              "",
              "",
              std::to_string(tot.presenze_tassate),
              std::to_string(tot.presenze_esenti()),
              testo_esenti(tot.esenti),
              euro_cent(tot.dovuto_cent),
              euro_cent(cent_host(tot)),
              euro_cent(cent_piattaforme(tot)),
              euro_cent(versato)};
  // Lists the single payments with date, amount and any reference, since the rows above give them
  // just as sums by quarter.
  std::string elenco;
  for (const auto& v : d.versamenti) {
    elenco += (elenco.empty() ? "" : "; ") + formato::data_it(v.testo("data")) + " " +
              euro_cent(v.intero("importo_cent")) +
              (v.testo("riferimento").empty() ? "" : " (" + v.testo("riferimento") + ")");
  }
  t.note =
      "Versamenti: " + (elenco.empty() ? std::string("nessuno") : elenco) + "." +
      (d.regole_mancanti.empty() ? ""
                                 : " Soggiorni con regole mancanti: " + std::to_string(d.regole_mancanti.size()) + ".");
  return t;
}

}  // namespace velmora::imposta_soggiorno
