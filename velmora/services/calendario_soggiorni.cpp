/*
 * Builds the occupancy grid of one month and steps from month to month. calcola first gives each
 * active property an empty row, then passes the stays touching the month to _marca_occupazione,
 * which clips them to the month and labels their days. The rows must come first, because a stay
 * whose property has no row is dropped.
 */
#include "velmora/services/calendario_soggiorni.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/testo.h"

namespace velmora::calendario_soggiorni {

namespace {

// Zero padding makes text order equal date order, which the comparisons in calcola's query depend
// on.
std::string iso_giorno(Mese m, unsigned giorno) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", m.anno, m.mese, giorno);
  return buf;
}

unsigned giorni_del_mese(Mese m) {
  using namespace std::chrono;
  return static_cast<unsigned>(year_month_day_last{year{m.anno}, month_day_last{month{m.mese}}}.day());
}

}  // namespace

const std::vector<std::string_view> NOMI_MESI = {"Gennaio", "Febbraio", "Marzo",     "Aprile",  "Maggio",   "Giugno",
                                                 "Luglio",  "Agosto",   "Settembre", "Ottobre", "Novembre", "Dicembre"};

Mese mese_richiesto(std::optional<std::string> anno, std::optional<std::string> mese, Mese corrente) {
  // Each field falls back on its own: "2024" with month "13", asked in June 2025, gives June 2024.
  Mese m = corrente;
  if (auto a = leggi_intero(anno.value_or(""))) {
    if (*a >= 1 && *a <= 9999) m.anno = static_cast<int>(*a);
  }
  if (auto n = leggi_intero(mese.value_or(""))) {
    if (*n >= 1 && *n <= 12) m.mese = static_cast<unsigned>(*n);
  }
  return m;
}

std::optional<Mese> precedente(Mese m) {
  if (m.mese > 1) return Mese{m.anno, m.mese - 1};
  if (m.anno <= 1) return std::nullopt;
  return Mese{m.anno - 1, 12};
}

std::optional<Mese> successivo(Mese m) {
  if (m.mese < 12) return Mese{m.anno, m.mese + 1};
  if (m.anno >= 9999) return std::nullopt;
  return Mese{m.anno + 1, 1};
}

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
  // Looked up with find, since operator[] would add a row for a property that is not in the grid.
  auto riga = c.occ.find(immobile_id);
  if (riga == c.occ.end()) return;
  auto a = date::leggi_iso(arrivo);
  auto p = date::leggi_iso(partenza);
  if (!a || !p) return;
  using namespace std::chrono;
  const sys_days inizio{year{c.mese.anno} / month{c.mese.mese} / day{1}};
  const sys_days da = std::max(sys_days{*a}, inizio);
  // The end is exclusive, so the departure day stays free for another arrival. In March 2025, a
  // stay from 2025-02-27 to 2025-03-03 is clipped to start on the 1st and marks days 1 and 2.
  const sys_days a_escluso = std::min(sys_days{*p}, inizio + days{c.giorni});
  // Also ends here a stay that leaves on the 1st or whose departure is not after its arrival.
  if (da >= a_escluso) return;
  const std::string etichetta = etichetta_fonte(fonte);
  for (sys_days d = da; d < a_escluso; d += days{1}) {
    // The offset from the 1st starts at zero, the key at one. If two stays share a day, the one
    // marked last keeps it.
    riga->second[static_cast<unsigned>((d - inizio).count()) + 1] = etichetta;
  }
}

Calendario calcola(Connessione& db, Mese m) {
  Calendario c;
  c.mese = m;
  c.giorni = giorni_del_mese(m);
  for (const auto& r : db.query("SELECT id, nome FROM immobili WHERE attivo = 1 ORDER BY nome, id")) {
    c.immobili.push_back({r.intero("id"), r.testo("nome")});
    // Indexing alone creates the empty row, so a property without stays is still in the grid.
    c.occ[r.intero("id")];
  }
  for (const auto& s : db.query(
           "SELECT immobile_id, data_arrivo, data_partenza, fonte_prenotazione FROM soggiorni_brevi "
           "WHERE stato != 'cancellato' AND data_arrivo <= ? AND data_partenza >= ?",
           {iso_giorno(m, c.giorni), iso_giorno(m, 1)})) {
    _marca_occupazione(c, s.intero("immobile_id"), s.testo("data_arrivo"), s.testo("data_partenza"),
                       s.testo("fonte_prenotazione"));
  }
  return c;
}

}  // namespace velmora::calendario_soggiorni
