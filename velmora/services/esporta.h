// Office Open XML workbooks: one report table on one sheet, and the registry
// (properties, tenants, contracts, instalments) on four. Every sheet is
// written by the one sheet writer, so that all of them look the same.
// Amounts, dates and counts are number cells with a number format, so that
// sums, sorting and filters work in the spreadsheet.
#pragma once
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/date.h"
#include "velmora/sqlite.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace velmora::report {
struct DatiReport;
}

namespace velmora::esporta {

// How a number cell shows. `euro` is "€ " and two decimals with thousands
// grouping (a spreadsheet in Italian shows € 1.234,50); `data` is a day
// count shown dd/mm/yyyy; `intero` a whole number; `percentuale` a fraction
// shown as a whole per cent (0.21 as 21%).
enum class Formato : std::uint8_t { generale, euro, data, intero, percentuale };

// The number formats as the workbook stores them.
inline constexpr const char* FORMATO_EURO = "\"€ \"#,##0.00";
inline constexpr const char* FORMATO_DATA = "dd/mm/yyyy";
inline constexpr const char* FORMATO_INTERO = "0";
inline constexpr const char* FORMATO_PERCENTUALE = "0%";

// The spreadsheet's day number of a date (1 January 1900 is 1, with the
// spreadsheets' 29 February 1900: days from 30 December 1899).
double seriale(const date::Data& d);

// The content type of the workbooks written here.
inline constexpr const char* TIPO_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// A cell: text stays text, numbers stay numbers (shown by their format),
// nothing gives an empty cell.
struct Cella {
  Valore valore;
  Formato formato = Formato::generale;
  Cella() = default;
  template <class T>
    requires std::constructible_from<Valore, T&&>
  Cella(T&& v) : valore(std::forward<T>(v)) {}  // NOLINT: any stored value is a cell
  Cella(double numero, Formato f) : valore(numero), formato(f) {}
};
using RigaFoglio = std::vector<Cella>;

Cella importo(double euro);
// A date cell from an ISO text; a text that is not a date stays text, an empty one gives an empty cell.
Cella data_da_iso(std::string_view iso);

inline constexpr int LUNGHEZZA_NOME_FOGLIO = 31;
inline constexpr double LARGHEZZA_MASSIMA = 50;

// The text a column width counts: a number in its shortest form that reads
// back the same, a whole-valued real keeping ".0" (650.0 -> "650.0").
std::string _testo_cella(const Cella& c);
// Characters (not bytes) of a text.
size_t _caratteri(std::string_view testo);
// The first `n` characters of a text (not bytes).
std::string _primi_caratteri(std::string_view testo, size_t n);

// Header row (filled, white bold, centred), the rows from row 2, column widths
// from the longest text plus 3 (at most 50; a formatted number counts as it
// shows), panes frozen at A2. A totals row, when given, follows in bold on the
// totals fill; note lines, when given, follow after an empty row.
void _scrivi_foglio(lxw_workbook* wb, lxw_worksheet* foglio, const std::vector<std::string>& intestazioni,
                    const std::vector<RigaFoglio>& righe, const RigaFoglio& totali = {},
                    const std::vector<std::string>& note = {});

// Each writer creates the destination's folder, writes the file whole and
// replaces a file of the same name; any failure throws.
std::filesystem::path export_tabella_excel(const std::filesystem::path& destinazione, std::string_view nome_foglio,
                                           const std::vector<std::string>& intestazioni,
                                           const std::vector<RigaFoglio>& righe);
std::filesystem::path export_anagrafica_excel(Connessione& db, const std::filesystem::path& destinazione);
// A report on one sheet: its rows, its totals row styled, its note below.
std::filesystem::path export_report_excel(const std::filesystem::path& destinazione, std::string_view nome_foglio,
                                          const report::DatiReport& dati);

}  // namespace velmora::esporta
