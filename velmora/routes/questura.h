// Reporting to the police through the portal's web service: a stay's check
// and sending, the receipts archive, and the account section of the settings.
#pragma once
#include "velmora/server.h"
#include "velmora/sqlite.h"

namespace velmora::routes {

void registra_questura(server::App& app);

// What the stay page's sending section shows.
server::Json contesto_questura(Connessione& db, long long soggiorno_id);
// What the settings page's account section shows.
server::Json contesto_account_questura(Connessione& db);

}  // namespace velmora::routes
