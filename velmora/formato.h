// How the program writes figures, dates, months and addresses for people: the
// display filters of the pages, the PDFs, the workbooks and the e-mails all
// call these, so that a figure reads the same everywhere.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora {
class Riga;
}

namespace velmora::formato {

// "€ 1.234,56": the euro sign, a blank, two decimals after a comma, thousands
// grouped by points; the cents are the correctly rounded value of the double
// (ties to even), a negative zero is shown as zero, a negative keeps its sign
// after the euro sign ("€ -12,50").
std::string euro(double importo);
// An absent amount counts as 0.
std::string euro(std::optional<double> importo);
// The same for a stored text in plain dot notation; anything else counts as 0.
std::string euro_testo(std::string_view testo);

// "05/01/2025" for an ISO date; month and day may also have one digit
// ("2025-1-5"). "" for an empty text; any other text is returned unchanged.
std::string data_it(std::string_view testo);
// "Gennaio 2025" for a competence month "2025-01" (or "2025-1"); any other
// text is returned unchanged.
std::string mese_it(std::string_view testo);

// An amount as the value of a text input, read back by the amount reader:
// two decimals after a comma, no grouping ("650,00", "-12,50").
std::string importo_modulo(double importo);
// Any number as the value of a text input: the shortest digits that read back
// to the same double, with a comma and never an exponent ("75", "1,06",
// "0,0076", "100000").
std::string numero_modulo(double numero);

// The parts of a property's address as stored.
struct Indirizzo {
  std::string via, civico, cap, citta, provincia;
};
// "Via Roma 12, 00184 Roma (RM)", the line receipts, e-mails and registration
// summaries print; a part not stored is left out with its separator
// ("Via Roma 12, Roma" without postcode and province).
std::string indirizzo(const Indirizzo& i);
// The same from a row with the property's columns indirizzo, civico, cap,
// citta and provincia.
std::string indirizzo(const Riga& immobile);

}  // namespace velmora::formato
