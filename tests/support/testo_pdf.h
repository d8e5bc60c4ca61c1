// Reading back the PDFs the program writes, with poppler's command-line tools.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

// The text of the PDF as pdftotext extracts it, no-break spaces made plain
// spaces; pages are separated by a form feed.
std::string testo_pdf(const std::filesystem::path& pdf);
// One field of pdfinfo ("Title", "Pages", "Page size"), without the blanks around.
std::string info_pdf(const std::filesystem::path& pdf, const std::string& campo);
// How many images the PDF draws (pdfimages -list).
int immagini_pdf(const std::filesystem::path& pdf);
// pdfimages -list's line of each image (and mask), headings left out:
// "page num type width height color comp bpc enc …".
std::vector<std::string> righe_immagini_pdf(const std::filesystem::path& pdf);

}  // namespace velmora::test
