// Pages of the ospiti group.
#include "velmora/routes/routes.h"

namespace velmora::routes {

void registra_ospiti(server::App& app) {
  app.gruppo("ospiti", "/ospiti").get("lista", "/", [](server::Richiesta& req) {
    return server::render(req, "in_preparazione.html", {{"titolo", "Ospiti"}});
  });
}

}  // namespace velmora::routes
