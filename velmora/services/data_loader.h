// Loads the official lookup lists shipped in the resource folder into the
// database, once per data version.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora { class Connessione; }

namespace velmora::data_loader {

inline constexpr std::string_view DATI_UFFICIALI_VERSIONE = "2026.06.11";

// Loads the four tables when the stored data version differs (or `forza`).
// Returns true when it loaded. A file that cannot be read or decoded throws,
// leaving the version unset so the next start tries again.
bool carica_tutto(Connessione& db, bool forza = false);

// Position of the first header cell whose lower-cased text contains every
// given (lower-case) text.
std::optional<size_t> _trova_colonna(const std::vector<std::string>& intestazioni,
                                     const std::vector<std::string>& testi);

std::string _impostazione(Connessione& db, std::string_view chiave, std::string_view predefinito);

// A CSV record: its fields, unquoted. A blank line gives an empty record.
using RecordCsv = std::vector<std::string>;

// Reads CSV text: fields separated by `delimitatore`, optionally enclosed in
// double quotes (a doubled quote stands for one and line breaks may appear
// inside), records ending in CRLF or LF, an optional UTF-8 byte-order mark.
// A stray or unclosed quote throws std::runtime_error naming the line.
std::vector<RecordCsv> leggi_csv(std::string_view testo, char delimitatore);

// Windows-1252 bytes to UTF-8. Bytes that code page leaves undefined throw
// std::runtime_error.
std::string cp1252_a_utf8(std::string_view byte);

}  // namespace velmora::data_loader
