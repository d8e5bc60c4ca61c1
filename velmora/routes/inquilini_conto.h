// The tenant's side of the accounts: the statement of account of a tenant or
// of a contract with its PDF and e-mail, the reminders of overdue
// instalments, the legal interest on the security deposits, and the settings
// page of the reminder text and the legal rates.
#pragma once
#include "velmora/server.h"
#include "velmora/sqlite.h"

namespace velmora::routes {

void registra_inquilini_conto(server::App& app);

// The contract page's values of the deposit interest: the statement's link,
// and the interest by year ("interessi"), nothing when it has no deposit.
void valori_conto_contratto(server::Json& ctx, Connessione& db, long long contratto_id);

}  // namespace velmora::routes
