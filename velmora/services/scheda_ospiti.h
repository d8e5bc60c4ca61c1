// The guest data sheet of a stay: one table per guest with every official
// code turned back into its name, for typing the data into the police portal
// by hand. Written whatever the guests lack.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/sqlite.h"

namespace velmora::scheda_ospiti {

// One row of a guest's table: the key, the label printed on the left, the value.
struct Voce {
  const char* chiave;
  const char* etichetta;
  std::string valore;
};
using RecordOspite = std::vector<Voce>;

// Names of the official codes; empty for an empty code, the code itself when
// the lists lack it.
std::string nome_comune(Connessione& db, std::string_view codice);  // "Roma (RM)"
std::string nome_stato(Connessione& db, std::string_view codice);
std::string nome_luogo(Connessione& db, std::string_view codice);   // a municipality, else a state
std::string desc_doc(Connessione& db, std::string_view codice);
// An ISO date as DD/MM/YYYY; any other text as it is.
std::string fmt(std::string_view data);

// The eleven rows of a guest (the guest row and its role in the stay).
RecordOspite record_ospite(Connessione& db, const Riga& ospite, std::string_view tipo_ospite);

// Writes the sheet at dest_path (creating its folder) and returns the path;
// the property's CIN is printed under its name ("non indicato" when empty).
std::filesystem::path genera_alloggiati_pdf(const std::filesystem::path& dest_path, std::string_view immobile,
                                            std::string_view data_arrivo, std::string_view data_partenza,
                                            std::string_view numero_notti, const std::vector<RecordOspite>& ospiti,
                                            std::string_view cin = "");

// "dati_alloggiati_<arrival>_<stay id>.pdf"
std::string nome_file(std::string_view data_arrivo, long long soggiorno_id);

// The sheet written for a stay (its path), or why not: a stay that is not
// there, or one without guests (refused).
Esito<std::filesystem::path> scrivi(Connessione& db, long long soggiorno_id);

}  // namespace velmora::scheda_ospiti
