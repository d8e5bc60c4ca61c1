#include "velmora/services/data_loader.h"

#include "velmora/database.h"

namespace velmora::data_loader {

// Placeholder until the loaders land: records the version only.
bool carica_tutto(Connessione& db, bool forza) {
  if (!forza && _impostazione(db, "dati_ufficiali_versione", "") == DATI_UFFICIALI_VERSIONE) return false;
  database::scrivi_impostazione(db, "dati_ufficiali_versione", DATI_UFFICIALI_VERSIONE);
  db.commit();
  return true;
}

std::optional<size_t> _trova_colonna(const std::vector<std::string>&, const std::vector<std::string>&) {
  return std::nullopt;
}

std::string _impostazione(Connessione& db, std::string_view chiave, std::string_view predefinito) {
  return database::leggi_impostazione(db, chiave).value_or(std::string(predefinito));
}

}  // namespace velmora::data_loader
