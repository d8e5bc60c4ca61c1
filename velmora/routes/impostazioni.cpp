#include "velmora/routes/impostazioni.h"

#include "velmora/database.h"
#include "velmora/routes/routes.h"

namespace velmora::routes {

void registra_impostazioni(server::App& app) {
  app.gruppo("impostazioni", "/impostazioni").get("index", "/", [](server::Richiesta& req) {
    return server::render(req, "in_preparazione.html", {{"titolo", "Impostazioni"}});
  });
  registra_impostazioni_liste(app);
  registra_impostazioni_dati(app);
  // The owner's name heads every page.
  app.valore_globale("nome_proprietario", [](server::Richiesta&) -> server::Json {
    return database::get_impostazione("nome_proprietario", "");
  });
}

}  // namespace velmora::routes
