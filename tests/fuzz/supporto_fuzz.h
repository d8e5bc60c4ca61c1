// Shared by the fuzz targets: a private data folder for the run, a check that
// stops the run with its reason, and the splitting of an input into fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

// Stops the run (libFuzzer then saves the input) when a promised property fails.
[[noreturn]] void fallito(const char* condizione, const char* file, int riga, std::string_view dettaglio);

#define VERIFICA(condizione, dettaglio)                                          \
  do {                                                                           \
    if (!(condizione)) ::velmora::fuzz::fallito(#condizione, __FILE__, __LINE__, (dettaglio)); \
  } while (0)

// A data folder of its own for the process, made once and set as the
// program's paths; removed when the process ends.
const std::filesystem::path& cartella_dati();

inline std::string_view testo(const uint8_t* dati, size_t n) {
  return {reinterpret_cast<const char*>(dati), n};
}

// The input cut at every `separatore`; at least `minimo` fields (empty ones added).
std::vector<std::string_view> campi(std::string_view testo, char separatore, size_t minimo = 0);

// Whether the text is valid UTF-8, checked independently of the program's helper.
bool utf8_corretto(std::string_view s);

}  // namespace velmora::fuzz
