#include "velmora/services/calendario_soggiorni.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/testo.h"

namespace velmora::calendario_soggiorni {

std::string etichetta_fonte(std::string_view fonte) {
  std::string f = trim(fonte);
  if (f.empty()) return "Soggiorno";
  // Source keys are plain ASCII words; anything else is shown as stored.
  std::string out = minuscolo_ascii(f);
  out[0] = maiuscolo_ascii(out.substr(0, 1))[0];
  return out;
}

std::optional<std::pair<unsigned, unsigned>> giorni_nel_mese(date::Mese m, std::string_view da, std::string_view a) {
  auto inizio = date::leggi_iso(da);
  auto fine = date::leggi_iso(a);
  if (!inizio || !fine) return std::nullopt;
  using namespace std::chrono;
  const sys_days primo_del_mese{year{m.anno} / month{m.mese} / day{1}};
  const sys_days ultimo_del_mese = primo_del_mese + days{date::giorni_del_mese(m) - 1};
  const sys_days dal = std::max(sys_days{*inizio}, primo_del_mese);
  const sys_days al = std::min(sys_days{*fine}, ultimo_del_mese);
  if (dal > al) return std::nullopt;
  return std::pair{static_cast<unsigned>((dal - primo_del_mese).count()) + 1,
                   static_cast<unsigned>((al - primo_del_mese).count()) + 1};
}

void _metti_in_corsia(Immobile& immobile, Periodo p) {
  for (auto& corsia : immobile.corsie) {
    const bool libera = std::none_of(corsia.begin(), corsia.end(), [&](const Periodo& altro) {
      return altro.primo <= p.ultimo && p.primo <= altro.ultimo;
    });
    if (!libera) continue;
    auto dopo = std::find_if(corsia.begin(), corsia.end(), [&](const Periodo& altro) { return altro.primo > p.primo; });
    corsia.insert(dopo, std::move(p));
    return;
  }
  immobile.corsie.push_back({std::move(p)});
}

long long quanti_immobili(Connessione& db) {
  return db.query_one("SELECT COUNT(*) AS n FROM immobili WHERE attivo = 1")->intero("n");
}

Calendario calcola(Connessione& db, date::Mese m, Parte parte) {
  Calendario c;
  c.mese = m;
  c.giorni = date::giorni_del_mese(m);
  std::map<long long, size_t> posto;  // property id -> its place in c.immobili
  for (const auto& r : db.query("SELECT id, nome FROM immobili WHERE attivo = 1 ORDER BY nome, id LIMIT ?1 OFFSET ?2",
                                {parte.righe, parte.salta})) {
    posto[r.intero("id")] = c.immobili.size();
    c.immobili.push_back({r.intero("id"), r.testo("nome"), {}});
  }
  // The leases and stays of those properties only: the same page of them;
  // with every property shown, those of archived ones are dropped below.
  const std::string solo_mostrati =
      parte.righe < 0 ? "" : "(SELECT id FROM immobili WHERE attivo = 1 ORDER BY nome, id LIMIT ?3 OFFSET ?4)";
  const std::string primo = date::giorno_iso(m, 1), ultimo = date::giorno_iso(m, c.giorni);
  auto metti = [&](long long immobile_id, Periodo p, const std::string& ultimo_giorno) {
    auto it = posto.find(immobile_id);
    if (it == posto.end()) return;  // an archived property has no row
    auto giorni = giorni_nel_mese(m, p.dal, ultimo_giorno);
    if (!giorni) return;
    std::tie(p.primo, p.ultimo) = *giorni;
    _metti_in_corsia(c.immobili[it->second], std::move(p));
  };
  // Leases first, so each keeps the first lane, in the order they began.
  // They are few; a short contract shows through the stay made from it. A
  // lease comes once per tenant (once with none), its tenants in the order of
  // their ids: joined here and sorted after, they cost a third of a subquery
  // and a sort of the engine per lease.
  std::vector<Periodo> locazioni;
  std::vector<long long> immobili_locati;
  std::unordered_map<long long, size_t> locazione;  // contract id -> its place in locazioni
  auto contratti = db.prepara(
      "SELECT c.id, c.immobile_id, c.data_inizio, c.data_fine, i.cognome || ' ' || i.nome FROM contratti c "
      "LEFT JOIN contratti_inquilini ci ON ci.contratto_id = c.id AND ci.tipo_soggetto = 'conduttore' "
      "LEFT JOIN inquilini i ON i.id = ci.inquilino_id "
      "WHERE c.tipo_contratto != 'breve' AND c.data_inizio <= ?1 AND c.data_fine >= ?2" +
      (solo_mostrati.empty() ? std::string() : " AND c.immobile_id IN " + solo_mostrati));
  contratti.lega(solo_mostrati.empty() ? Parametri{ultimo, primo} : Parametri{ultimo, primo, parte.righe, parte.salta});
  while (contratti.passo()) {
    auto [it, nuova] = locazione.try_emplace(contratti.intero(0), locazioni.size());
    if (nuova) {
      locazioni.push_back({.etichetta = "Locato", .classe = "locazione", .contratto_id = it->first,
                           .dal = std::string(contratti.testo(2)), .al = std::string(contratti.testo(3))});
      immobili_locati.push_back(contratti.intero(1));
    }
    const std::string_view conduttore = contratti.testo(4);  // empty: none
    if (conduttore.empty()) continue;
    std::string& chi = locazioni[it->second].chi;
    if (!chi.empty()) chi += ", ";
    chi += conduttore;
  }
  // By start (its date as a number, which orders as the text does) and id.
  std::vector<std::pair<long long, size_t>> ordine;
  ordine.reserve(locazioni.size());
  for (size_t i = 0; i < locazioni.size(); ++i) {
    const auto d = date::leggi_iso(locazioni[i].dal);
    const long long giorno = d ? static_cast<int>(d->year()) * 10000LL + static_cast<unsigned>(d->month()) * 100 +
                                     static_cast<unsigned>(d->day())
                               : 0;  // unreadable: no day of the month either
    ordine.emplace_back(giorno, i);
  }
  std::sort(ordine.begin(), ordine.end(), [&](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : locazioni[x.second].contratto_id < locazioni[y.second].contratto_id;
  });
  for (const auto& [giorno, i] : ordine) {
    const std::string fine = locazioni[i].al;
    metti(immobili_locati[i], std::move(locazioni[i]), fine);
  }
  // Arrivals are read from the month's first day less the longest stay (found
  // in its index) to its last day, so a month costs what it shows, not the history.
  auto soggiorni = db.prepara(
      "SELECT id, immobile_id, data_arrivo, data_partenza, fonte_prenotazione FROM soggiorni_brevi "
      "WHERE stato != 'cancellato' AND data_arrivo <= ?1 AND data_partenza > ?2 AND data_arrivo >= "
      "date(?2, '-' || CAST(MAX(0, IFNULL((SELECT MAX(julianday(data_partenza) - julianday(data_arrivo)) "
      "FROM soggiorni_brevi), 0)) + 1 AS INTEGER) || ' days')" +
      // Found by their dates, then kept if their property is shown ("+": not
      // through the property's index, which would read its whole history).
      (solo_mostrati.empty() ? std::string() : " AND +immobile_id IN " + solo_mostrati) + " ORDER BY data_arrivo, id");
  soggiorni.lega(solo_mostrati.empty() ? Parametri{ultimo, primo} : Parametri{ultimo, primo, parte.righe, parte.salta});
  while (soggiorni.passo()) {
    std::string partenza(soggiorni.testo(3));
    if (!date::leggi_iso(partenza)) continue;
    std::string etichetta = etichetta_fonte(soggiorni.testo(4));
    std::string classe = minuscolo_ascii(etichetta);
    if (classe != "airbnb" && classe != "booking" && classe != "diretto") classe = classe == "soggiorno" ? classe : "altro";
    // The last night is the one before departure.
    std::string ultima_notte = date::piu_giorni(partenza, -1);
    Periodo p{.etichetta = std::move(etichetta), .classe = std::move(classe), .soggiorno_id = soggiorni.intero(0),
              .dal = std::string(soggiorni.testo(2)), .al = std::move(partenza)};
    metti(soggiorni.intero(1), std::move(p), ultima_notte);
  }
  for (auto& imm : c.immobili)
    if (imm.corsie.empty()) imm.corsie.emplace_back();
  return c;
}

}  // namespace velmora::calendario_soggiorni
