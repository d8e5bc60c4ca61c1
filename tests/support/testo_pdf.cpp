/*
 * Runs poppler's tools through the shell and reshapes what they print. Each public function quotes
 * the path with tra_apici, passes the command to uscita and works on the returned text. A command
 * that fails raises an exception, so an empty result means that the tool ran and found nothing.
 */
#include "support/testo_pdf.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace velmora::test {

namespace {

std::string uscita(const std::string& comando) {
  FILE* f = ::popen(comando.c_str(), "r");
  if (!f) throw std::runtime_error("non riesco a eseguire " + comando);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // A tool that is not installed ends here too, as the shell then exits with 127.
  if (::pclose(f) != 0) throw std::runtime_error("comando fallito: " + comando);
  return out;
}

std::string tra_apici(const std::filesystem::path& p) {
  std::string r = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: l'atto becomes 'l'\''atto'.
  for (char c : p.string()) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

}  // namespace

std::string testo_pdf(const std::filesystem::path& pdf) {
  std::string t = uscita("pdftotext -enc UTF-8 " + tra_apici(pdf) + " -");
  // The no-break space takes two bytes in UTF-8, hence the 2.
  for (size_t i; (i = t.find("\u00a0")) != std::string::npos;) t.replace(i, 2, " ");
  return t;
}

std::string info_pdf(const std::filesystem::path& pdf, const std::string& campo) {
  std::istringstream righe(uscita("pdfinfo " + tra_apici(pdf)));
  for (std::string riga; std::getline(righe, riga);) {
    if (riga.rfind(campo + ":", 0) != 0) continue;
    // The search starts after the colon and skips the padding: for "Pages:   3" it starts at 6 and
    // returns "3".
    size_t inizio = riga.find_first_not_of(' ', campo.size() + 1);
    return inizio == std::string::npos ? "" : riga.substr(inizio);
  }
  return "";
}

std::vector<std::string> righe_immagini_pdf(const std::filesystem::path& pdf) {
  std::istringstream righe(uscita("pdfimages -list " + tra_apici(pdf)));
  std::vector<std::string> r;
  std::string riga;
  for (int n = 0; std::getline(righe, riga); ++n) {
    if (n >= 2) r.push_back(riga);  // two heading lines
  }
  return r;
}

int immagini_pdf(const std::filesystem::path& pdf) { return static_cast<int>(righe_immagini_pdf(pdf).size()); }

}  // namespace velmora::test
