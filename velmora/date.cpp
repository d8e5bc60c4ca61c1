/*
 * Parses, formats and shifts ISO dates and months. Days go through std::chrono, which knows the
 * calendar, while months are counted with plain integers.
 */
#include "velmora/date.h"

#include <cstdio>
#include <stdexcept>

namespace velmora::date {

namespace {
bool cifre(std::string_view s) {
  for (char c : s) if (c < '0' || c > '9') return false;
  // Empty text has no wrong character, so it is refused here.
  return !s.empty();
}
}  // namespace

std::optional<Data> leggi_iso(std::string_view t) {
  // The length is tested first, which keeps the fixed positions below in range.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (!cifre(t.substr(0, 4)) || !cifre(t.substr(5, 2)) || !cifre(t.substr(8, 2))) return std::nullopt;
  // Digits already checked: read them in place (dates are read by the thousand
  // on the calendar and list pages).
  auto numero = [&](size_t da, size_t n) {
    unsigned v = 0;
    for (size_t i = da; i < da + n; ++i) v = v * 10 + static_cast<unsigned>(t[i] - '0');
    return v;
  };
  int a = static_cast<int>(numero(0, 4));
  unsigned m = numero(5, 2);
  unsigned g = numero(8, 2);
  Data d{std::chrono::year{a}, std::chrono::month{m}, std::chrono::day{g}};
  // Refuses well-formed texts that are no real day, such as 2023-02-29.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string iso(const Data& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::string piu_giorni(std::string_view data_iso, int giorni) {
  auto d = leggi_iso(data_iso);
  if (!d) throw std::invalid_argument("data non valida: " + std::string(data_iso));
  // Counting in days handles month ends and leap years: 2024-02-28 plus 2 gives 2024-03-01.
  return iso(Data{std::chrono::sys_days{*d} + std::chrono::days{giorni}});
}

std::string mese_spostato(int anno, unsigned mese, int mesi) {
  // Months counted from year 0: January 2024 minus 1 is 24287, that is year 2023, remainder 11, so
  // "2023-12".
  int totale = anno * 12 + static_cast<int>(mese) - 1 + mesi;
  int a = totale / 12;
  int m = totale % 12;
  if (m < 0) { m += 12; --a; }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", a, m + 1);
  return buf;
}

}  // namespace velmora::date
