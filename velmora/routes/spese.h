// What the expenses group adds to pages of other groups.
#pragma once
#include "velmora/server.h"
#include "velmora/sqlite.h"

namespace velmora::routes {

// The property page's owners box (spese/_comproprietari.html): `comproprietari`
// with each share's texts, and the links to edit them and to the property's expenses.
void valori_comproprietari(server::Json& ctx, Connessione& db, long long immobile_id);

}  // namespace velmora::routes
