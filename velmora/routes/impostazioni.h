// The settings page group is written in three files: the page with the owner,
// e-mail and image settings; the editable lists; backups and maintenance.
#pragma once
#include "velmora/server.h"

namespace velmora::routes {

void registra_impostazioni_liste(server::App& app);
void registra_impostazioni_dati(server::App& app);

}  // namespace velmora::routes
