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

// Reads an amount (or any decimal figure of a form: a rate, a percentage) as a
// person types it in Italy; the page scripts read the same way (leggiImporto in
// static/js/velmora.js), and tests/support/importi.json holds the cases both
// must agree on. The rule:
//  - blanks around and one sign in front are allowed; otherwise only digits,
//    points and commas;
//  - the comma is the decimal mark ("1234,50", ",5", "12,");
//  - points group the thousands, in groups of three digits after a first
//    group of one to three that does not begin with 0 ("1.234", "1.234.567,89");
//  - typed on an English keyboard: a point that is the last mark and has at
//    most two digits after it is the decimal mark, and commas before it group
//    the thousands ("1234.50", "1,234.50", "7.");
//  - everything else is refused rather than guessed: a lone point with three
//    digits or more after it that cannot be thousands ("0.125", "12.3456"), a
//    second decimal mark ("1,2,3"), groups that are not of three ("1.23,5"),
//    exponents, "inf", "nan", blanks inside, currency signs.
// So "1.234" is one thousand two hundred and thirty-four, as in Italian, and
// "1,234" is one point two three four.
std::optional<double> leggi_importo(std::string_view testo);

// Reads a whole text as a whole number (blanks around and a sign allowed).
std::optional<long long> leggi_intero(std::string_view testo);

// A plain number text written the Italian way: thousands grouped by "." and the
// decimal point made a comma ("-1234.50" -> "-1.234,50", "205000" -> "205.000").
std::string raggruppa_migliaia(std::string_view numero);

}  // namespace velmora
