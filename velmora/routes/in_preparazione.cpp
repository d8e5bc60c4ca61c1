// Page groups whose pages are not built yet: each answers its main page with
// a short notice, so that the navigation is whole from the first release. The
// values they add to every page are already theirs.
#include "velmora/database.h"
#include "velmora/routes/routes.h"

namespace velmora::routes {

namespace {

void in_preparazione(server::App& app, const char* gruppo, const char* prefisso, const char* handler,
                     const char* titolo) {
  std::string t = titolo;
  app.gruppo(gruppo, prefisso).get(handler, "/", [t](server::Richiesta& req) {
    return server::render(req, "in_preparazione.html", {{"titolo", t}});
  });
}

}  // namespace


void registra_impostazioni(server::App& app) {
  in_preparazione(app, "impostazioni", "/impostazioni", "index", "Impostazioni");
  // The owner's name heads every page.
  app.valore_globale("nome_proprietario", [](server::Richiesta&) -> server::Json {
    return database::get_impostazione("nome_proprietario", "");
  });
}

}  // namespace velmora::routes
