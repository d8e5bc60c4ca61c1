// Page groups whose pages are not built yet: each answers its main page with
// a short notice, so that the navigation is whole from the first release.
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

void registra_contratti(server::App& app) { in_preparazione(app, "contratti", "/contratti", "lista", "Contratti"); }
void registra_pagamenti(server::App& app) {
  in_preparazione(app, "pagamenti", "/pagamenti", "scadenzario", "Pagamenti");
}
void registra_ricevute(server::App& app) { in_preparazione(app, "ricevute", "/ricevute", "lista", "Ricevute"); }
void registra_alloggiati(server::App& app) { in_preparazione(app, "alloggiati", "/soggiorni", "lista", "Soggiorni"); }
void registra_report(server::App& app) { in_preparazione(app, "report", "/report", "index", "Report"); }
void registra_impostazioni(server::App& app) {
  in_preparazione(app, "impostazioni", "/impostazioni", "index", "Impostazioni");
}

}  // namespace velmora::routes
