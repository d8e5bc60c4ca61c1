// Fixed lists of the program (menus and codes) and the default settings and
// reference rows written at every start.
#pragma once
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora { class Connessione; }

namespace velmora::seed {

using Coppia = std::pair<std::string_view, std::string_view>;

extern const std::vector<Coppia> PROVINCE;              // 107 (code, name), by code
extern const std::vector<Coppia> TIPI_IMMOBILE;
extern const std::vector<std::string_view> CATEGORIE_CATASTALI;  // 36
extern const std::vector<Coppia> METODI_PAGAMENTO;
extern const std::vector<Coppia> FONTI_PRENOTAZIONE;
extern const std::vector<Coppia> TIPO_ALLOGGIATO;       // role code, label
extern const std::vector<Coppia> TIPO_ALLOGGIATO_CODICE;  // role code, record type
inline constexpr std::string_view CODICE_ITALIA_ALLOGGIATI = "100000100";

struct TipoContratto {
  std::string_view codice, nome, riferimento;
};
extern const std::vector<TipoContratto> TIPI_CONTRATTO;
extern const std::vector<std::pair<std::string_view, int>> _RINNOVO_ANNI_SEED;

struct RegimeFiscale {
  std::string_view codice, nome;
  double aliquota;
};
extern const std::vector<RegimeFiscale> REGIMI_FISCALI;

extern const std::vector<Coppia> DEFAULT_IMPOSTAZIONI;  // key, seeded value, in order
extern const std::vector<std::string_view> _DOC_PRIORITARI;

// Record type code of a guest role ("16" for an unknown role).
std::string_view codice_tipo_alloggiato(std::string_view ruolo);

// Default settings, seeded contract types and fiscal regimes: inserts only what
// is absent, in one transaction.
void seed_reference_data(Connessione& db);

}  // namespace velmora::seed
