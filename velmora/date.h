// ISO date texts ("YYYY-MM-DD"), competence months ("YYYY-MM") and the
// Italian names of the months: the one place where the program reads, writes
// and steps through dates and months.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::date {

using Data = std::chrono::year_month_day;

// Strict reading: exactly four-digit year, two-digit month and day, a real date.
std::optional<Data> leggi_iso(std::string_view testo);
// The same, for dates that must be valid (stored by the program itself):
// throws std::invalid_argument naming the text otherwise.
Data leggi_iso_valida(std::string_view testo);
std::string iso(const Data& d);
// Adds (or, when negative, subtracts) whole days to an ISO date.
std::string piu_giorni(std::string_view data_iso, int giorni);

// A calendar month. Valid ones have a year from 1 to 9999 (every day of them
// is then an ISO text) and a month from 1 to 12.
struct Mese {
  int anno = 0;
  unsigned mese = 0;
  bool operator==(const Mese&) const = default;
};

// "YYYY-MM".
std::string testo(Mese m);
// Strict "YYYY-MM" with a month from 1 to 12.
std::optional<Mese> leggi_mese(std::string_view testo);
Mese mese_di(const Data& d);
// The month of an ISO date text (today's, as the clock gives it); nothing when
// the text is not a date.
std::optional<Mese> mese_di(std::string_view data_iso);
unsigned giorni_del_mese(Mese m);
// The ISO text of a day of the month; the day must exist.
std::string giorno_iso(Mese m, unsigned giorno);
// The month `mesi` months after (negative: before), across years, unbounded.
Mese spostato(Mese m, int mesi);
// "YYYY-MM" of the month `mesi` months after the given one (negative: before).
std::string mese_spostato(int anno, unsigned mese, int mesi);
// The neighbouring months; absent before year 1 and after year 9999.
std::optional<Mese> precedente(Mese m);
std::optional<Mese> successivo(Mese m);

// The month asked by query fields: a field that is absent or not a whole
// number keeps the current year or month; a month outside 1..12 becomes the
// current month, a year outside 1..9999 the current year.
Mese mese_richiesto(const std::optional<std::string>& anno, const std::optional<std::string>& mese, Mese corrente);

// "Gennaio" .. "Dicembre" for 1..12, "" otherwise.
const char* nome_mese(unsigned mese);
// "Gen" .. "Dic" for 1..12, "" otherwise.
const char* nome_mese_breve(unsigned mese);

}  // namespace velmora::date
