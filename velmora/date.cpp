/*
 * Reads, writes and steps through dates and months held as text. Reading is strict: a text is
 * checked for length, separators and digits before its numbers are extracted, and a failure comes
 * back as an empty optional, except in the variant that throws. Month arithmetic works on plain
 * year and month numbers, while day arithmetic goes through the chrono calendar. The functions
 * share no mutable state, so they can be called in any order.
 */
#include "velmora/date.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "velmora/numeri.h"

namespace velmora::date {

namespace {

using namespace std::chrono;

// The comparison with '0' and '9' keeps out signs, spaces and locale-dependent digits; an empty
// text counts as not numeric.
bool cifre(std::string_view s) {
  for (char c : s) if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Digits already checked: read in place (dates are read by the thousand on
// the calendar and list pages).
unsigned numero(std::string_view t, size_t da, size_t n) {
  // There is no overflow check: callers pass at most four digits.
  unsigned v = 0;
  for (size_t i = da; i < da + n; ++i) v = v * 10 + static_cast<unsigned>(t[i] - '0');
  return v;
}

constexpr std::array<const char*, 12> NOMI = {"Gennaio", "Febbraio", "Marzo",     "Aprile",  "Maggio",   "Giugno",
                                              "Luglio",  "Agosto",   "Settembre", "Ottobre", "Novembre", "Dicembre"};
constexpr std::array<const char*, 12> NOMI_BREVI = {"Gen", "Feb", "Mar", "Apr", "Mag", "Giu",
                                                    "Lug", "Ago", "Set", "Ott", "Nov", "Dic"};

}  // namespace

std::optional<Data> leggi_iso(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (!cifre(t.substr(0, 4)) || !cifre(t.substr(5, 2)) || !cifre(t.substr(8, 2))) return std::nullopt;
  Data d{year{static_cast<int>(numero(t, 0, 4))}, month{numero(t, 5, 2)}, day{numero(t, 8, 2)}};
  // The digits alone prove nothing about the calendar: 2023-02-29 gets this far and is refused
  // here, while 2024-02-29 passes.
  if (!d.ok()) return std::nullopt;
  return d;
}

Data leggi_iso_valida(std::string_view testo) {
  auto d = leggi_iso(testo);
  if (!d) throw std::invalid_argument("Data non valida: «" + std::string(testo) + "»");
  return *d;
}

std::string iso(const Data& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::string piu_giorni(std::string_view data_iso, int giorni) {
  // Going through a count of days lets the calendar carry over months and leap years: 2024-02-28
  // plus 2 gives 2024-03-01. An invalid text throws.
  return iso(Data{sys_days{leggi_iso_valida(data_iso)} + days{giorni}});
}

std::string testo(Mese m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", m.anno, m.mese);
  return buf;
}

std::optional<Mese> leggi_mese(std::string_view t) {
  if (t.size() != 7 || t[4] != '-' || !cifre(t.substr(0, 4)) || !cifre(t.substr(5, 2))) return std::nullopt;
  Mese m{static_cast<int>(numero(t, 0, 4)), numero(t, 5, 2)};
  if (m.mese < 1 || m.mese > 12) return std::nullopt;
  return m;
}

Mese mese_di(const Data& d) { return {static_cast<int>(d.year()), static_cast<unsigned>(d.month())}; }

std::optional<Mese> mese_di(std::string_view data_iso) {
  auto d = leggi_iso(data_iso);
  if (!d) return std::nullopt;
  return mese_di(*d);
}

unsigned giorni_del_mese(Mese m) {
  // The last day comes from the calendar, so February 2024 gives 29 and February 2023 gives 28.
  return static_cast<unsigned>(year_month_day_last{year{m.anno}, month_day_last{month{m.mese}}}.day());
}

std::string giorno_iso(Mese m, unsigned giorno) { return iso(Data{year{m.anno}, month{m.mese}, day{giorno}}); }

Mese spostato(Mese m, int mesi) {
  // Months are counted from zero in one running total: January 2024 moved by -1 gives 24287, which
  // divides into year 2023 and remainder 11, so December.
  int totale = m.anno * 12 + static_cast<int>(m.mese) - 1 + mesi;
  int a = totale / 12;
  int n = totale % 12;
  // Division truncates towards zero, so a negative total leaves a negative remainder; borrowing a
  // year brings it back to 0..11.
  if (n < 0) {
    n += 12;
    --a;
  }
  return {a, static_cast<unsigned>(n) + 1};
}

std::string mese_spostato(int anno, unsigned mese, int mesi) { return testo(spostato({anno, mese}, mesi)); }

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

Mese mese_richiesto(const std::optional<std::string>& anno, const std::optional<std::string>& mese, Mese corrente) {
  Mese m = corrente;
  // Each field is judged on its own: year 2023 with month 13, when the current month is 2024-05,
  // gives 2023-05.
  if (auto a = leggi_intero(anno.value_or("")); a && *a >= 1 && *a <= 9999) m.anno = static_cast<int>(*a);
  if (auto n = leggi_intero(mese.value_or("")); n && *n >= 1 && *n <= 12) m.mese = static_cast<unsigned>(*n);
  return m;
}

const char* nome_mese(unsigned mese) { return mese >= 1 && mese <= 12 ? NOMI[mese - 1] : ""; }

const char* nome_mese_breve(unsigned mese) { return mese >= 1 && mese <= 12 ? NOMI_BREVI[mese - 1] : ""; }

}  // namespace velmora::date
