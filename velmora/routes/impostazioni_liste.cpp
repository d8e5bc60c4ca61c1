// Contract types, fiscal regimes and ISTAT variations.
#include "velmora/routes/impostazioni.h"

namespace velmora::routes {

void registra_impostazioni_liste(server::App&) {}

}  // namespace velmora::routes
