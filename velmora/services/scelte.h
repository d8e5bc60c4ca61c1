// The records a picker offers: a bounded list of matches for what the
// landlord types, so that a form or a report's menu stays small however many
// tenants, properties or contracts the store holds.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora::scelte {

// What a picker chooses: contracts in force only, or every contract (an
// expense may be for a lease that has ended).
enum class Tipo { immobili, inquilini, contratti_attivi, contratti_tutti };

// The kind by its address name ("immobili", "inquilini", "contratti",
// "tutti_i_contratti"), if any.
std::optional<Tipo> tipo_da_nome(std::string_view nome);

// Entries shown at most at a time; the rest are reached by typing.
constexpr std::size_t LIMITE = 30;

struct Voce {
  long long id = 0;
  std::string testo;    // what the menu shows
  std::string importo;  // contracts: the monthly rent as a form field writes it
  long long immobile_id = 0;  // contracts: their property
};

struct Elenco {
  std::vector<Voce> voci;
  bool altre = false;  // more records match than are shown
};

// The records whose name (a tenant's surname and name either way round or
// fiscal code; a property's name or town; a contract's property, town or
// tenants) holds every word of `testo`, case apart, in name order; at most
// `limite`. An empty text lists the first ones.
Elenco cerca(Connessione& db, Tipo tipo, std::string_view testo, std::size_t limite = LIMITE);

// One record as the picker shows it (to keep the chosen one in the menu).
std::optional<Voce> voce(Connessione& db, Tipo tipo, long long id);

}  // namespace velmora::scelte
