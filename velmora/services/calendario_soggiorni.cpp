#include "velmora/services/calendario_soggiorni.h"

#include <algorithm>
#include <chrono>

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

void _marca_occupazione(Calendario& c, long long immobile_id, std::string_view arrivo, std::string_view partenza,
                        std::string_view fonte) {
  auto riga = c.occ.find(immobile_id);
  if (riga == c.occ.end()) return;
  auto a = date::leggi_iso(arrivo);
  auto p = date::leggi_iso(partenza);
  if (!a || !p) return;
  using namespace std::chrono;
  const sys_days inizio{year{c.mese.anno} / month{c.mese.mese} / day{1}};
  const sys_days da = std::max(sys_days{*a}, inizio);
  const sys_days a_escluso = std::min(sys_days{*p}, inizio + days{c.giorni});
  if (da >= a_escluso) return;
  const std::string etichetta = etichetta_fonte(fonte);
  for (sys_days d = da; d < a_escluso; d += days{1}) {
    riga->second[static_cast<unsigned>((d - inizio).count()) + 1] = etichetta;
  }
}

Calendario calcola(Connessione& db, date::Mese m) {
  Calendario c;
  c.mese = m;
  c.giorni = date::giorni_del_mese(m);
  for (const auto& r : db.query("SELECT id, nome FROM immobili WHERE attivo = 1 ORDER BY nome, id")) {
    c.immobili.push_back({r.intero("id"), r.testo("nome")});
    c.occ[r.intero("id")];
  }
  // Arrivals are read from the month's first day less the longest stay (found
  // in its index) to its last day, so a month costs what it shows, not the history.
  for (const auto& s : db.query(
           "SELECT immobile_id, data_arrivo, data_partenza, fonte_prenotazione FROM soggiorni_brevi "
           "WHERE stato != 'cancellato' AND data_arrivo <= ?1 AND data_partenza >= ?2 AND data_arrivo >= "
           "date(?2, '-' || CAST(MAX(0, IFNULL((SELECT MAX(julianday(data_partenza) - julianday(data_arrivo)) "
           "FROM soggiorni_brevi), 0)) + 1 AS INTEGER) || ' days')",
           {date::giorno_iso(m, c.giorni), date::giorno_iso(m, 1)})) {
    _marca_occupazione(c, s.intero("immobile_id"), s.testo("data_arrivo"), s.testo("data_partenza"),
                       s.testo("fonte_prenotazione"));
  }
  return c;
}

}  // namespace velmora::calendario_soggiorni
