// A report record printed as a titled table on A4.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velmora/esito.h"
#include "velmora/services/report.h"

namespace velmora::report_pdf {

// Writes (or replaces) the PDF, creating its folder; any failure throws.
// Returns the destination. Texts print as typed: nothing in them is markup.
std::filesystem::path genera_report_pdf(const std::filesystem::path& destinazione, const std::string& titolo,
                                        const std::string& sottotitolo, const std::vector<std::string>& intestazioni,
                                        const std::vector<std::vector<std::string>>& righe,
                                        const std::vector<std::string>& totali = {}, const std::string& note = "",
                                        bool landscape = false);
// The same for a report record, printing each cell's text.
std::filesystem::path genera_report_pdf(const std::filesystem::path& destinazione, const report::DatiReport& dati);

// A report read through `leggi(riga)`, which gives each of its rows to `riga`
// and returns the rest of the record (report::_costruisci_a_righe). It is
// read twice, once for the record and the widths of its columns, once to
// print its rows as they come: no row is held. A failure of the first reading
// is returned and nothing is written; any other failure throws.
using LettoreReport = std::function<Esito<report::DatiReport>(const report::DestinoRighe&)>;
Esito<std::filesystem::path> genera_report_pdf(const std::filesystem::path& destinazione, const LettoreReport& leggi);

}  // namespace velmora::report_pdf
