// The confirmations asked before deleting a person: what the deletion does to
// the contracts of a tenant or the stays of a guest.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora::conferme {

enum class Persona { inquilino, ospite };

// The delete confirmation of each person (id, "Cognome Nome"): names the
// contracts (a tenant) or the stays (a guest) the person is part of and what
// deleting does to them, and the contracts left without a tenant, by person
// id, for every id given (one query for a whole list page).
std::map<long long, std::string> eliminazione(Connessione& db, Persona tipo,
                                              const std::vector<std::pair<long long, std::string>>& persone);

}  // namespace velmora::conferme
