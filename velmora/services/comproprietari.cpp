/*
 * Keeps the ownership shares of a property and divides a year's amounts among the owners. Form
 * rows become shares in hundredths of a percent, are checked to make up the whole from the first
 * share onward, and replace the stored set in one transaction. For a year, each share is weighted
 * by the days it covers, and days left over go to the landlord named in the settings. Amounts are
 * then split in whole cents by those weights, with the rounding difference given to the largest.
 * Dates stay ISO strings, whose text order is their date order.
 */
#include "velmora/services/comproprietari.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/services/controlli.h"
#include "velmora/testo.h"

namespace velmora::comproprietari {

namespace {

// Compared with std::string::size, so it limits bytes: an accented letter in UTF-8 counts as two.
constexpr size_t NOME_MAX = 200;

// Before every date a share can name: "from the start".
constexpr const char* INIZIO = "0000-01-01";

// Both ends count: 2024-01-01 to 2024-12-31 gives 366. Both dates must already be valid.
long long giorni_tra(const std::string& da, const std::string& a) {
  using std::chrono::sys_days;
  return (sys_days(date::leggi_iso_valida(a)) - sys_days(date::leggi_iso_valida(da))).count() + 1;
}

std::string riga_n(size_t i) { return "Riga " + std::to_string(i + 1) + ": "; }

// Whether the share covers the day.
bool copre(const Quota& q, const std::string& giorno) {
  // A missing start counts as INIZIO and a missing end as still running. Both ends are included,
  // so a share ending on 30 June and one starting on 1 July do not overlap.
  return q.dal.value_or(INIZIO) <= giorno && (!q.al || *q.al >= giorno);
}

std::string dal_testo(const std::string& giorno) {
  return giorno == INIZIO ? "dall'inizio" : "dal " + formato::data_it(giorno);
}

}  // namespace

// Trailing zeros are dropped: 5000 gives "50%", 5050 "50,5%", 3305 "33,05%". Expects a value that
// is not negative.
std::string testo_quota(long long centesimi) {
  std::string t = std::to_string(centesimi / 100);
  if (long long resto = centesimi % 100; resto != 0) {
    t += ',';
    t += static_cast<char>('0' + resto / 10);
    if (resto % 10 != 0) t += static_cast<char>('0' + resto % 10);
  }
  return t + "%";
}

Esito<std::vector<Quota>> leggi(const Modulo& modulo) {
  const auto nomi = modulo.tutti("nome"), codici = modulo.tutti("codice_fiscale"), quote = modulo.tutti("quota"),
             dal = modulo.tutti("dal"), al = modulo.tutti("al");
  // Row i is made of the i-th value of each repeated field. The longest list sets the number of
  // rows, and values missing from shorter ones read as "".
  const size_t righe = std::max({nomi.size(), codici.size(), quote.size(), dal.size(), al.size()});
  auto campo = [](const std::vector<std::string>& v, size_t i) { return i < v.size() ? trim(v[i]) : std::string(); };
  std::vector<Quota> out;
  std::vector<Motivo> errori;
  for (size_t i = 0; i < righe; ++i) {
    Quota q;
    q.nome = campo(nomi, i);
    q.codice_fiscale = controlli::pulisci_codice_fiscale(campo(codici, i));
    const std::string quota = campo(quote, i), da = campo(dal, i), a = campo(al, i);
    if (q.nome.empty() && q.codice_fiscale.empty() && quota.empty() && da.empty() && a.empty()) continue;
    if (auto v = leggi_importo(quota); v && *v >= 0) {
      // Rounded, not truncated, because a decimal such as 33,33 has no exact binary form and could
      // land just under 3333. Zero passes here and is refused by verifica.
      q.centesimi = std::llround(*v * 100);
    } else {
      errori.emplace_back("quota", riga_n(i) + "la quota non è un numero (per esempio 50 o 33,33).");
    }
    for (auto [testo, dove, nome] : {std::tuple{&da, &q.dal, "dal"}, std::tuple{&a, &q.al, "al"}}) {
      // A blank date leaves the optional empty, which means an open start or end.
      if (testo->empty()) continue;
      if (date::leggi_iso(*testo)) {
        *dove = *testo;
      } else {
        errori.emplace_back(nome, riga_n(i) + "la data non è valida.");
      }
    }
    out.push_back(std::move(q));
  }
  // Faulty rows were added to out as well, so this return is what keeps them from the caller; the
  // reasons of all rows go back together.
  if (!errori.empty()) return Errori{std::move(errori)};
  return out;
}

// Rows are checked one by one first; the sums by day run only if that finds nothing, since they
// need ordered dates and positive shares. An empty list passes, so salva can clear a property.
Esito<void> verifica(const std::vector<Quota>& quote) {
  std::vector<Motivo> errori;
  for (size_t i = 0; i < quote.size(); ++i) {
    const auto& q = quote[i];
    if (q.nome.empty()) errori.emplace_back("nome", riga_n(i) + "indica il nome del proprietario.");
    if (q.nome.size() > NOME_MAX) errori.emplace_back("nome", riga_n(i) + "il nome è troppo lungo.");
    if (!controlli::codice_fiscale_valido(q.codice_fiscale)) {
      errori.emplace_back("codice_fiscale", riga_n(i) + controlli::CODICE_FISCALE_NON_VALIDO);
    }
    if (q.centesimi <= 0 || q.centesimi > INTERO) {
      errori.emplace_back("quota", riga_n(i) + "la quota deve essere maggiore di 0 e non oltre il 100%.");
    }
    if (q.dal && q.al && *q.al < *q.dal) {
      errori.emplace_back("al", riga_n(i) + "la data di fine viene prima di quella di inizio.");
    }
  }
  if (!errori.empty()) return Errori{std::move(errori)};

  // The shares change only where one starts or the day after one ends: the
  // sums at those days are the sums of every day.
  std::set<std::string> giorni;
  for (const auto& q : quote) {
    giorni.insert(q.dal.value_or(INIZIO));
    // With A at 100% until 2024-06-30 and B at 100% from 2024-07-01, the days tested are INIZIO
    // and 2024-07-01. If B ended too, the day after would sum to 0 and be refused, so some share
    // must stay open.
    if (q.al) giorni.insert(date::piu_giorni(*q.al, 1));
  }
  for (const auto& giorno : giorni) {
    long long somma = 0;
    std::set<std::string> proprietari;
    for (const auto& q : quote) {
      if (!copre(q, giorno)) continue;
      somma += q.centesimi;
      // An owner may have several rows for separate periods; only two covering the same day are
      // refused.
      if (!proprietari.insert(q.codice_fiscale).second) {
        return Errori{{"Il proprietario con codice fiscale " + q.codice_fiscale + " ha due quote " +
                       dal_testo(giorno) + ": unisci le due righe o correggi le date."}};
      }
    }
    if (somma == INTERO) continue;
    // Each share is above 0 by now, so a zero sum means that no row covers the day.
    if (somma == 0) {
      return Errori{{std::string(SOMMA_SBAGLIATA) + ": " + dal_testo(giorno) +
                     " nessuna quota copre l'immobile (lascia vuota la data di fine delle quote ancora in corso)."}};
    }
    return Errori{{std::string(SOMMA_SBAGLIATA) + ": " + dal_testo(giorno) + " sommano al " + testo_quota(somma) +
                   "."}};
  }
  return {};
}

// Shares without a start come first, as they apply from INIZIO.
std::vector<Quota> di(Connessione& db, long long immobile_id) {
  std::vector<Quota> out;
  for (const auto& r : db.query("SELECT nome, codice_fiscale, quota_centesimi, dal, al FROM comproprietari "
                                "WHERE immobile_id = ? ORDER BY COALESCE(dal, ''), id",
                                {immobile_id})) {
    out.push_back(
        {r.testo("nome"), r.testo("codice_fiscale"), r.intero("quota_centesimi"), r.testo_opt("dal"), r.testo_opt("al")});
  }
  return out;
}

// The list replaces all the rows of the property, so it must include those to be kept. Deletion
// and insertions share one transaction, so the old set does not go without the new one.
Esito<void> salva(Connessione& db, long long immobile_id, const std::vector<Quota>& quote) {
  if (auto ok = verifica(quote); !ok) return ok;
  Transazione t(db);
  db.esegui("DELETE FROM comproprietari WHERE immobile_id = ?", {immobile_id});
  for (const auto& q : quote) {
    db.esegui("INSERT INTO comproprietari (immobile_id, nome, codice_fiscale, quota_centesimi, dal, al) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              {immobile_id, q.nome, q.codice_fiscale, q.centesimi, q.dal, q.al});
  }
  t.commit();
  return {};
}

// The name is never empty, but the tax code may be: pesi_anno and Parti::di handle that case.
Titolare locatore(Connessione& db) {
  Titolare t{database::leggi_impostazione(db, "nome_proprietario").value_or(""),
             controlli::pulisci_codice_fiscale(database::leggi_impostazione(db, "codice_fiscale_proprietario").value_or(""))};
  if (t.nome.empty()) t.nome = "Locatore";
  return t;
}

// A weight is hundredths of a percent times days: 50% for all of 2023 is 5000 * 365 = 1825000. The
// weights of a verified set add up to INTERO times the days of the year.
std::vector<Peso> pesi_anno(const std::vector<Quota>& quote, int anno, const Titolare& locatore) {
  const std::string y = std::to_string(anno), inizio = y + "-01-01", fine = y + "-12-31";
  std::vector<Peso> out;
  auto di_chi = [&](const std::string& nome, const std::string& codice) -> Peso& {
    for (auto& p : out) {
      // Rows with the same code merge into one entry; those with an empty code are kept apart. The
      // reference returned points into out and is lost at the next push_back, so use it before
      // calling again.
      if (!codice.empty() && p.codice_fiscale == codice) return p;
    }
    out.push_back({nome, codice, 0, {}});
    return out.back();
  };
  long long coperti = 0;
  std::vector<const Quota*> ordinate;
  for (const auto& q : quote) ordinate.push_back(&q);
  // Ordering by start keeps each owner's periods chronological, whatever order the caller passed.
  std::stable_sort(ordinate.begin(), ordinate.end(),
                   [](const Quota* a, const Quota* b) { return a->dal.value_or(INIZIO) < b->dal.value_or(INIZIO); });
  for (const Quota* q : ordinate) {
    // The share is cut to the year: one from 2023-04-01 with no end covers, for 2024, the whole
    // year. If da falls after a, it does not touch the year.
    const std::string da = std::max(q->dal.value_or(INIZIO), inizio), a = std::min(q->al.value_or(fine), fine);
    if (da > a) continue;
    const long long giorni = giorni_tra(da, a);
    auto& p = di_chi(q->nome, q->codice_fiscale);
    p.peso += q->centesimi * giorni;
    p.periodi.push_back({q->centesimi, da, a});
    coperti += q->centesimi * giorni;
  }
  const long long tutto = INTERO * giorni_tra(inizio, fine);
  if (coperti < tutto) {
    // Days before the first share: the landlord's, as before any owner was entered.
    std::optional<std::string> primo;
    for (const auto& p : out) {
      for (const auto& periodo : p.periodi) primo = std::min(primo.value_or(periodo.da), periodo.da);
    }
    auto& p = di_chi(locatore.nome, locatore.codice_fiscale);
    p.peso += tutto - coperti;
    // With the first share starting on 2024-03-01, the landlord gets 2024-01-01 to 2024-02-29, 60
    // days at INTERO. With no share in the year, the period is the whole year. It goes in front
    // because it precedes any share the landlord also holds.
    p.periodi.insert(p.periodi.begin(), {INTERO, inizio, primo ? date::piu_giorni(*primo, -1) : fine});
  }
  return out;
}

std::vector<Peso> pesi_immobile(Connessione& db, long long immobile_id, int anno) {
  return pesi_anno(di(db, immobile_id), anno, locatore(db));
}

// The parts add up exactly to centesimi, except when there are no weights or their total is not
// positive: then they are all zero.
std::vector<long long> ripartisci(long long centesimi, const std::vector<long long>& pesi) {
  std::vector<long long> parti(pesi.size(), 0);
  long long totale_pesi = 0;
  for (long long p : pesi) totale_pesi += p;
  if (pesi.empty() || totale_pesi <= 0) return parti;
  const long double intero = static_cast<long double>(centesimi);
  long long assegnati = 0;
  size_t maggiore = 0;
  for (size_t i = 0; i < pesi.size(); ++i) {
    parti[i] = std::llround(intero * static_cast<long double>(pesi[i]) / static_cast<long double>(totale_pesi));
    assegnati += parti[i];
    if (pesi[i] > pesi[maggiore]) maggiore = i;
  }
  // 100 cents over weights 1, 1, 1 round to 33 each, and the missing cent makes the first 34.
  // Among equal weights the first takes the difference, so the result depends on their order.
  parti[maggiore] += centesimi - assegnati;
  return parti;
}

// The result is parallel to pesi, which Parti::di relies on to pick its part by index.
std::vector<double> ripartisci_euro(double importo, const std::vector<Peso>& pesi) {
  std::vector<long long> p;
  for (const auto& peso : pesi) p.push_back(peso.peso);
  std::vector<double> out;
  for (long long c : ripartisci(std::llround(importo * 100), p)) out.push_back(static_cast<double>(c) / 100.0);
  return out;
}

std::string descrizione_periodi(const Peso& peso, int anno) {
  const std::string y = std::to_string(anno);
  // Matches the exact bounds pesi_anno builds, so a share held all year reads just "50%".
  // Otherwise each period is listed with its dates.
  if (peso.periodi.size() == 1 && peso.periodi[0].da == y + "-01-01" && peso.periodi[0].a == y + "-12-31") {
    return testo_quota(peso.periodi[0].centesimi);
  }
  std::string t;
  for (const auto& p : peso.periodi) {
    if (!t.empty()) t += ", ";
    t += testo_quota(p.centesimi) + " dal " + formato::data_it(p.da) + " al " + formato::data_it(p.a);
  }
  return t;
}

std::vector<Titolare> tutti(Connessione& db) {
  std::vector<Titolare> out{locatore(db)};
  // One entry per tax code; MIN picks a single name when the rows spell it differently.
  for (const auto& r : db.query("SELECT codice_fiscale, MIN(nome) AS nome FROM comproprietari "
                                "GROUP BY codice_fiscale ORDER BY nome, codice_fiscale")) {
    if (r.testo("codice_fiscale") == out.front().codice_fiscale) continue;
    out.push_back({r.testo("nome"), r.testo("codice_fiscale")});
  }
  return out;
}

std::optional<Parte> Parti::di(long long immobile_id, const std::vector<double>& importi) {
  const auto pesi = pesi_immobile(*db_, immobile_id, anno_);
  for (size_t i = 0; i < pesi.size(); ++i) {
    // A landlord without a tax code is matched by name, and only to an entry that has no code
    // either. In the other case the code alone decides, so differing names do not matter.
    const bool suo = titolare_.codice_fiscale.empty() ? pesi[i].nome == titolare_.nome && pesi[i].codice_fiscale.empty()
                                                      : pesi[i].codice_fiscale == titolare_.codice_fiscale;
    if (!suo || pesi[i].peso == 0) continue;
    Parte p{descrizione_periodi(pesi[i], anno_), {}};
    // The amount is split among all the owners and one part taken, rather than multiplied by the
    // share alone, so the figures of the different owners add up to it to the cent.
    for (double importo : importi) p.importi.push_back(ripartisci_euro(importo, pesi)[i]);
    return p;
  }
  return std::nullopt;
}

Parti parti_di(Connessione& db, const std::string& codice_fiscale, int anno) {
  Titolare proprio = locatore(db);
  const std::string codice = controlli::pulisci_codice_fiscale(codice_fiscale);
  // LOCATORE is compared with the argument as received, before cleaning. The landlord's own code
  // leads to the same holder, with the name from the settings.
  if (codice_fiscale == LOCATORE || codice == proprio.codice_fiscale) return Parti(db, std::move(proprio), anno);
  auto r = db.query_one("SELECT MIN(nome) AS nome FROM comproprietari WHERE codice_fiscale = ?", {codice});
  // MIN without GROUP BY returns a row even when nothing matches, with a null name; the code then
  // stands in for the name.
  std::string nome = r && !r->nullo("nome") ? r->testo("nome") : codice;
  return Parti(db, Titolare{std::move(nome), codice}, anno);
}

}  // namespace velmora::comproprietari
