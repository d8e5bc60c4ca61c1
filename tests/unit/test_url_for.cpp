// Building links from endpoint names.
#include <gtest/gtest.h>

#include "velmora/server.h"

using namespace velmora::server;

TEST(UrlFor, RegoleParametriEQuery) {
  App app("/nessuna", "/nessuna", "chiave");
  auto nulla = [](Richiesta&) { return Risposta{}; };
  app.gruppo("dashboard", "").get("index", "/", nulla);
  app.gruppo("immobili", "/immobili")
      .get("lista", "/", nulla)
      .post("salva", "/salva", nulla)
      .post("salva", "/<int:immobile_id>/salva", nulla)
      .get("dettaglio", "/<int:immobile_id>", nulla);
  app.gruppo("impostazioni", "/impostazioni").get("scarica_backup", "/backup/<nome>", nulla);

  EXPECT_EQ(url_for("dashboard.index"), "/");
  EXPECT_EQ(url_for("immobili.lista"), "/immobili/");
  EXPECT_EQ(url_for("immobili.lista", {{"stato", "archiviati"}}), "/immobili/?stato=archiviati");
  EXPECT_EQ(url_for("immobili.salva"), "/immobili/salva");
  EXPECT_EQ(url_for("immobili.salva", {{"immobile_id", 7}}), "/immobili/7/salva");
  EXPECT_EQ(url_for("immobili.dettaglio", {{"immobile_id", 7}}, {{"q", "a b&c"}}, "contratti"),
            "/immobili/7?q=a%20b%26c#contratti");
  EXPECT_EQ(url_for("impostazioni.scarica_backup", {{"nome", "backup_2025-01-01.db"}}),
            "/impostazioni/backup/backup_2025-01-01.db");
  EXPECT_EQ(url_for("static", {{"filename", "css/velmora.css"}}), "/static/css/velmora.css");
  EXPECT_THROW(url_for("immobili.dettaglio"), std::invalid_argument);
  EXPECT_THROW(url_for("sconosciuto.pagina"), std::invalid_argument);
}
