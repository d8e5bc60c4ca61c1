// A report record printed as a titled table on A4.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::report {
struct DatiReport;
}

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

}  // namespace velmora::report_pdf
