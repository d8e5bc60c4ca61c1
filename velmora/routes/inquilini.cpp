// Pages of the inquilini group.
#include "velmora/routes/routes.h"

namespace velmora::routes {

void registra_inquilini(server::App& app) {
  app.gruppo("inquilini", "/inquilini").get("lista", "/", [](server::Richiesta& req) {
    return server::render(req, "in_preparazione.html", {{"titolo", "Inquilini"}});
  });
}

}  // namespace velmora::routes
