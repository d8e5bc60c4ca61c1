// Reading the bank's files: ISO 20022 camt.053 statements, OFX, and the CSV
// and XLSX exports of home banking (read into a table of texts that the
// column mapping of banca_mappatura.h turns into movements).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/services/banca.h"

namespace velmora::banca {

enum class Formato { CAMT053, OFX, CSV, XLSX, SCONOSCIUTO };
// From the content first (an XML statement, an OFX header, a zip archive),
// then from the name's extension.
Formato riconosci(std::string_view nome_file, std::string_view contenuto);
const char* codice(Formato f);

// The rows of a CSV or XLSX file as texts, each with the line (or sheet row)
// it was read from. Cells of a sheet that hold numbers are written with a
// point ("1250.50", "46082"), so that a date column may hold date serials.
struct Tabella {
  std::vector<std::vector<std::string>> righe;
  std::vector<size_t> numeri;  // the line of each row
  bool da_foglio = false;      // read from a workbook: numbers in a date column are date serials
};
std::string in_json(const Tabella& t);
Tabella tabella_da_json(std::string_view testo);

// Refused with the line and the reason: a quote left open, a file that is no
// text; empty lines are dropped. Separator: semicolon, tab or comma, the one
// that splits the first lines alike; the encoding is recognised (UTF-8, UTF-16,
// Windows-1252).
Esito<Tabella> leggi_csv(std::string_view byte);
// The first sheet of the workbook: shared and inline strings, numbers,
// booleans. Refused when it is no workbook or its parts cannot be read.
Esito<Tabella> leggi_xlsx(std::string_view byte);
// Every entry (Ntry) of every statement (Stmt); an entry of several
// transactions (a batch) gives one movement per transaction when each says
// its amount and they add up to the entry's. Refused, with the entry and its
// line: an amount, a sign or a booking date missing or unreadable.
Esito<Estratto> leggi_camt053(std::string_view testo);
// An OFX statement, read by libofx (loaded when the first OFX file comes),
// each transaction's amount and dates checked in the text first so that a bad
// one is refused with its line.
Esito<Estratto> leggi_ofx(std::string_view testo);

// A date as the banks write it: dd/mm/yyyy, dd/mm/yy (years 2000-2099),
// dd-mm-yyyy, dd.mm.yyyy, yyyy-mm-dd (a time after it is dropped); with
// `seriale`, a whole number is a spreadsheet's date serial. ISO, or nothing.
std::optional<std::string> leggi_data(std::string_view testo, bool seriale = false);

}  // namespace velmora::banca
