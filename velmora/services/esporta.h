// Office Open XML workbooks: one report table on one sheet, and the registry
// (properties, tenants, contracts, instalments) on four. Every sheet is
// written by the one sheet writer, so that all of them look the same.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/sqlite.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace velmora::esporta {

// The content type of the workbooks written here.
inline constexpr const char* TIPO_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// A cell: text stays text, numbers stay numbers, nothing gives an empty cell.
using Cella = Valore;
using RigaFoglio = std::vector<Cella>;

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
// from the longest text plus 3 (at most 50), panes frozen at A2.
void _scrivi_foglio(lxw_workbook* wb, lxw_worksheet* foglio, const std::vector<std::string>& intestazioni,
                    const std::vector<RigaFoglio>& righe);

// Each writer creates the destination's folder, writes the file whole and
// replaces a file of the same name; any failure throws.
std::filesystem::path export_tabella_excel(const std::filesystem::path& destinazione, std::string_view nome_foglio,
                                           const std::vector<std::string>& intestazioni,
                                           const std::vector<RigaFoglio>& righe);
std::filesystem::path export_anagrafica_excel(Connessione& db, const std::filesystem::path& destinazione);

}  // namespace velmora::esporta
