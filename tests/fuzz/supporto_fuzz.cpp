/*
 * Common ground for the fuzz targets: reporting a broken property, a throwaway data folder, and
 * small text helpers written apart from the program's own. The folder is made on the first call of
 * cartella_dati, which also points the program's configured paths into it, so a target must make
 * that call before running code that uses those paths.
 */
#include "supporto_fuzz.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "velmora/config.h"

namespace velmora::fuzz {

namespace fs = std::filesystem;

void fallito(const char* condizione, const char* file, int riga, std::string_view dettaglio) {
  std::fprintf(stderr, "\n%s:%d: proprietà violata: %s\n  %.*s\n", file, riga, condizione,
               static_cast<int>(dettaglio.size()), dettaglio.data());
  // Aborting makes the fuzzer record the input as a crash; it also skips static destructors, so
  // the temporary folder stays on disk.
  std::abort();
}

namespace {

struct CartellaTemporanea {
  fs::path percorso;
  CartellaTemporanea() {
    std::string modello = (fs::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so the string must be writable.
    if (!::mkdtemp(modello.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    percorso = modello;
    config::imposta_percorsi(config::percorsi_da(percorso, percorso / "risorse"));
    config::ensure_dirs();
  }
  ~CartellaTemporanea() {
    std::error_code ec;
    fs::remove_all(percorso, ec);
  }
};

}  // namespace

const fs::path& cartella_dati() {
  static CartellaTemporanea cartella;
  return cartella.percorso;
}

// The pieces are views into testo and live no longer than it does. An empty text gives one empty
// piece.
std::vector<std::string_view> campi(std::string_view testo, char separatore, size_t minimo) {
  std::vector<std::string_view> out;
  size_t inizio = 0;
  for (;;) {
    size_t fine = testo.find(separatore, inizio);
    out.push_back(testo.substr(inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio));
    if (fine == std::string_view::npos) break;
    inizio = fine + 1;
  }
  while (out.size() < minimo) out.emplace_back();
  return out;
}

bool utf8_corretto(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. E2 82 AC gives 0x20AC
    // and passes; E0 80 80 gives 0 and does not.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace velmora::fuzz
