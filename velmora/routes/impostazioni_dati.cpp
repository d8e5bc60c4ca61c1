// Backups, restore and the maintenance tools of the settings page.
#include "velmora/routes/impostazioni.h"

namespace velmora::routes {

void registra_impostazioni_dati(server::App&) {}

}  // namespace velmora::routes
