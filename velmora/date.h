// ISO date texts ("YYYY-MM-DD") and competence months ("YYYY-MM").
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::date {

using Data = std::chrono::year_month_day;

// Strict reading: exactly four-digit year, two-digit month and day, a real date.
std::optional<Data> leggi_iso(std::string_view testo);
std::string iso(const Data& d);
// Adds (or, when negative, subtracts) whole days to an ISO date.
std::string piu_giorni(std::string_view data_iso, int giorni);
// "YYYY-MM" of the month `mesi` months after the given one (negative: before).
std::string mese_spostato(int anno, unsigned mese, int mesi);

}  // namespace velmora::date
