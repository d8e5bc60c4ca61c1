// Builds the application in the start-up order of the program.
#include <openssl/rand.h>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/routes/routes.h"
#include "velmora/server/interno.h"
#include "velmora/services/backup.h"

namespace velmora::server {

namespace {

// Prepares the database, lets the automatic backup run if the setting asks for it, then builds the
// App from its folders and the session key and registers the page groups on it. The database is
// initialised first, because both the setting and the key are read from it. A failing backup is
// swallowed; failures in the other steps reach the caller.
void backup_iniziale() {
  // The automatic backup never stops the program from starting.
  try {
    std::string valore;
    {
      // The inner block ends this connection's scope before the backup starts; only the text is
      // kept.
      auto db = database::connect();
      valore = database::leggi_impostazione(*db, "backup_automatico").value_or("");
    }
    if (valore == "1") backup::backup_automatico_se_necessario();
  } catch (...) {
  }
}

// Returns the stored key, or makes one from 32 random bytes written as 64 hex characters. It is
// committed before use, so the next start finds the same key.
std::string chiave_sessione() {
  auto db = database::connect();
  std::string chiave = database::leggi_impostazione(*db, "chiave_sessione").value_or("");
  if (!chiave.empty()) return chiave;
  unsigned char casuali[32];
  if (RAND_bytes(casuali, sizeof casuali) != 1) throw std::runtime_error("Generatore casuale non disponibile");
  static const char* cifre = "0123456789abcdef";
  for (unsigned char c : casuali) {
    chiave += cifre[c >> 4];
    chiave += cifre[c & 15];
  }
  database::scrivi_impostazione(*db, "chiave_sessione", chiave);
  db->commit();
  return chiave;
}

}  // namespace

std::unique_ptr<App> crea_app() {
  database::init_db();
  backup_iniziale();
  const auto& p = config::percorsi();
  auto app = std::make_unique<App>(p.PACKAGE_DIR / "templates", p.PACKAGE_DIR / "static", chiave_sessione());
  routes::registra_dashboard(*app);
  routes::registra_immobili(*app);
  routes::registra_inquilini(*app);
  routes::registra_ospiti(*app);
  routes::registra_contratti(*app);
  routes::registra_pagamenti(*app);
  routes::registra_ricevute(*app);
  routes::registra_alloggiati(*app);
  routes::registra_report(*app);
  routes::registra_impostazioni(*app);
  return app;
}

}  // namespace velmora::server
