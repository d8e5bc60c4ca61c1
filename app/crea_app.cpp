// Builds the application in the start-up order of the program.
#include "app/crea_app.h"

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/routes/routes.h"
#include "velmora/server/porta.h"
#include "velmora/services/backup.h"
#include "velmora/services/manutenzione.h"
#include "velmora/services/questura.h"

namespace velmora::server {

namespace {

void backup_iniziale() {
  manutenzione::pulizia_avvio();
  // The automatic backup never stops the program from starting.
  try {
    std::string valore;
    {
      auto db = database::connect();
      valore = database::leggi_impostazione(*db, "backup_automatico").value_or("");
    }
    if (valore == "1") backup::backup_automatico_se_necessario();
  } catch (...) {
  }
}

// The police receipts of past sending days, fetched in the background; the
// guests' document copies past their retention, deleted.
void ricevute_questura_iniziali() {
  try {
    auto db = database::connect();
    questura::apertura_soggiorni(*db);
  } catch (...) {
  }
}

std::string chiave_sessione() {
  auto db = database::connect();
  std::string chiave = database::leggi_impostazione(*db, "chiave_sessione").value_or("");
  if (!chiave.empty()) return chiave;
  chiave = esadecimale_casuale(32);
  Transazione t(*db);
  database::scrivi_impostazione(*db, "chiave_sessione", chiave);
  t.commit();
  return chiave;
}

// The page groups in the order of the navigation bar, each with its entry: the
// page it opens and the global value, registered by the group, that its badge shows.
struct GruppoPagine {
  void (*registra)(App&);
  const char* titolo;
  const char* pagina;
  const char* badge;
};

const GruppoPagine GRUPPI[] = {
    {routes::registra_dashboard, "Dashboard", "dashboard.index", ""},
    {routes::registra_immobili, "Immobili", "immobili.lista", ""},
    {routes::registra_inquilini, "Inquilini", "inquilini.lista", ""},
    {routes::registra_ospiti, "Ospiti", "ospiti.lista", ""},
    {routes::registra_contratti, "Contratti", "contratti.lista", ""},
    {routes::registra_pagamenti, "Pagamenti", "pagamenti.scadenzario", "badge_ritardi"},
    {routes::registra_ricevute, "Ricevute", "ricevute.lista", ""},
    {routes::registra_banca, "Banca", "banca.index", "badge_banca"},
    {routes::registra_spese, "Spese", "spese.lista", ""},
    {routes::registra_alloggiati, "Soggiorni", "alloggiati.lista", "badge_alloggiati"},
    {routes::registra_imposta_soggiorno, "Imposta di soggiorno", "imposta_soggiorno.index", ""},
    {routes::registra_report, "Report", "report.index", ""},
    {routes::registra_impostazioni, "Impostazioni", "impostazioni.index", ""},
};

}  // namespace

std::unique_ptr<App> crea_app() {
  database::init_db();
  backup_iniziale();
  ricevute_questura_iniziali();
  const auto& p = config::percorsi();
  auto app = std::make_unique<App>(p.PACKAGE_DIR / "templates", p.PACKAGE_DIR / "static", chiave_sessione());
  for (const auto& g : GRUPPI) {
    g.registra(*app);
    app->voce_navigazione(g.titolo, g.pagina, g.badge);
  }
  return app;
}

}  // namespace velmora::server
