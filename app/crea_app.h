// Assembling the application: the start-up steps in their order and the page
// groups with their places in the navigation bar.
#pragma once
#include <memory>

#include "velmora/server.h"

namespace velmora::server {

// Builds the application in the start-up order: database initialisation,
// automatic backup, session key, page groups. Errors of the first step propagate.
std::unique_ptr<App> crea_app();

}  // namespace velmora::server
