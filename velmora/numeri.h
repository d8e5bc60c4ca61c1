// Number helpers shared by the money rules, the display filters and the forms.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Rounds the exact value held by the double to `decimali` places; an exact
// half goes to the even neighbour. The result is the double nearest to the
// rounded decimal (2.675 -> 2.67, 0.125 -> 0.12, 0.375 -> 0.38).
double arrotonda(double valore, int decimali = 2);

// The exact decimal expansion of the double rounded to `decimali` places, with
// a point as decimal separator and no grouping ("-1234.50").
std::string decimali_fissi(double valore, int decimali);

// Shortest text that reads back to the same double ("650", "0.1", "1e+21").
std::string testo_numero(double valore);

// Reads a whole text as a decimal number in plain dot notation (blanks around,
// sign and exponent allowed). Anything else, inf and nan included, is absent.
std::optional<double> leggi_decimale(std::string_view testo);

// Form reading: trims, turns every comma into a point, then as above.
std::optional<double> leggi_numero_form(std::string_view testo);

// Reads a whole text as a whole number (blanks around and a sign allowed).
std::optional<long long> leggi_intero(std::string_view testo);

// A plain number text written the Italian way: thousands grouped by "." and the
// decimal point made a comma ("-1234.50" -> "-1.234,50", "205000" -> "205.000").
std::string raggruppa_migliaia(std::string_view numero);

}  // namespace velmora
