// Pages of the immobili group.
#include "velmora/routes/routes.h"

namespace velmora::routes {

void registra_immobili(server::App& app) {
  app.gruppo("immobili", "/immobili").get("lista", "/", [](server::Richiesta& req) {
    return server::render(req, "in_preparazione.html", {{"titolo", "Immobili"}});
  });
}

}  // namespace velmora::routes
