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

}  // namespace velmora::data_loader
