// The official lookup lists shipped in the resource folder (municipalities,
// states and document types of the police portal, the ISTAT municipalities
// with their cadastral codes): reading the files and filling their tables.
// When to load (the data version) is decided by the database's start-up.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora::data_loader {

inline constexpr std::string_view DATI_UFFICIALI_VERSIONE = "2026.06.11";

// The usable rows of each list, in file order, ready to insert; a list whose
// file is missing is absent and its table is left as it is.
struct ListeUfficiali {
  std::optional<std::vector<Parametri>> comuni;     // codice, nome, provincia, valido
  std::optional<std::vector<Parametri>> stati;      // codice, nome_stato
  std::optional<std::vector<Parametri>> documenti;  // codice, descrizione
  std::optional<std::vector<Parametri>> belfiore;   // belfiore, nome, provincia
};

// Reads the four files under `cartella_dati` (the resource folder's data/).
// A file that cannot be read or decoded throws std::runtime_error naming it.
ListeUfficiali leggi_liste(const std::filesystem::path& cartella_dati);

// Replaces the content of the tables of the lists present, in one
// transaction (a savepoint inside the caller's): the two municipality tables
// are dropped and made again as the schema defines them, the others emptied.
void scrivi_liste(Connessione& db, const ListeUfficiali& liste);

// Position of the first header cell whose lower-cased text contains every
// given (lower-case) text.
std::optional<size_t> _trova_colonna(const std::vector<std::string>& intestazioni,
                                     const std::vector<std::string>& testi);

}  // namespace velmora::data_loader
