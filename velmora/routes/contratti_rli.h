// The registration summary of a contract: download and open on the desktop.
#pragma once
#include "velmora/server.h"

namespace velmora::routes {

void registra_contratti_rli(server::App& app);

}  // namespace velmora::routes
