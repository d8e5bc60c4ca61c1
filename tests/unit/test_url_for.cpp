// Building links from endpoint names, and the names the program uses.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/crea_app.h"
#include "support/supporto.h"

using namespace velmora::server;
namespace fs = std::filesystem;

namespace {

Risposta nulla(Richiesta&) { return Risposta{}; }

}  // namespace

TEST(UrlFor, RegoleParametriEQuery) {
  App app("/nessuna", "/nessuna", "chiave");
  app.gruppo("dashboard", "").get("index", "/", nulla);
  app.gruppo("immobili", "/immobili")
      .get("lista", "/", nulla)
      .post("salva", "/salva", nulla)
      .post("salva", "/<int:immobile_id>/salva", nulla)
      .get("dettaglio", "/<int:immobile_id>", nulla);
  app.gruppo("impostazioni", "/impostazioni").get("scarica_backup", "/backup/<nome>", nulla);
  AmbitoApp ambito(app);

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
  EXPECT_TRUE(esiste_endpoint("immobili.dettaglio"));
  EXPECT_FALSE(esiste_endpoint("contratti.dettaglio"));
  // Resolved once, filled in per row: the same links as url_for.
  UrlPerId salva("immobili.salva", "immobile_id"), dettaglio("immobili.dettaglio", "immobile_id");
  EXPECT_EQ(salva(7), url_for("immobili.salva", {{"immobile_id", 7}}));
  EXPECT_EQ(dettaglio(12345), "/immobili/12345");
  EXPECT_EQ(dettaglio(7, "contratti"), url_for("immobili.dettaglio", {{"immobile_id", 7}}, {}, "contratti"));
  EXPECT_EQ(dettaglio(7, ""), "/immobili/7");
  EXPECT_THROW(UrlPerId("immobili.lista", "immobile_id"), std::logic_error);
}

TEST(UrlFor, NomeSconosciutoOParametroMancanteSonoErroriDiProgramma) {
  App app("/nessuna", "/nessuna", "chiave");
  app.gruppo("immobili", "/immobili").get("dettaglio", "/<int:immobile_id>", nulla);
  // No application in scope: no links, and no endpoint exists.
  EXPECT_THROW(url_for("immobili.dettaglio", {{"immobile_id", 1}}), std::logic_error);
  EXPECT_FALSE(esiste_endpoint("immobili.dettaglio"));
  // The application itself answers whatever is in scope.
  EXPECT_EQ(app.url_for("immobili.dettaglio", {{"immobile_id", 1}}), "/immobili/1");
  AmbitoApp ambito(app);
  EXPECT_THROW(url_for("immobili.dettaglio"), std::logic_error);
  EXPECT_THROW(url_for("sconosciuto.pagina"), std::logic_error);
  {
    // Scopes nest: the inner application answers until its scope ends.
    App altra("/nessuna", "/nessuna", "chiave");
    AmbitoApp interno(altra);
    EXPECT_FALSE(esiste_endpoint("immobili.dettaglio"));
  }
  EXPECT_TRUE(esiste_endpoint("immobili.dettaglio"));
}

// Every endpoint name written in the program (links, redirects, checks, the
// navigation, the templates) is one the built application registers, except
// the pages of groups that are still placeholders, listed here until built.
TEST(UrlFor, OgniEndpointNominatoEsiste) {
  const std::set<std::string> in_attesa = {};
  velmora::test::CartellaTemporanea tmp;
  velmora::test::usa_cartelle(tmp.percorso() / "dati",
                              velmora::test::risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
  auto app = crea_app();
  std::set<std::string> gruppi = {"static"};
  for (const auto& e : app->endpoint_registrati()) gruppi.insert(e.substr(0, e.find('.')));

  // A quoted name "<group>.<handler>" of a registered group, or "static"
  // (template names such as "dashboard.html" aside).
  std::regex nome(R"re("([a-z_]+)(\.[a-z_]+)?")re");
  fs::path sorgenti = VELMORA_SORGENTI;
  std::map<std::string, std::string> usati;  // name -> first file using it
  for (const char* cartella : {"app", "velmora"}) {
    for (const auto& voce : fs::recursive_directory_iterator(sorgenti / cartella)) {
      auto ext = voce.path().extension();
      if (!voce.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".html")) continue;
      std::ifstream in(voce.path());
      std::stringstream ss;
      ss << in.rdbuf();
      std::string testo = ss.str();
      for (auto it = std::sregex_iterator(testo.begin(), testo.end(), nome); it != std::sregex_iterator(); ++it) {
        std::string gruppo = (*it)[1], resto = (*it)[2];
        if (!gruppi.contains(gruppo) || (resto.empty() && gruppo != "static") || resto == ".html") continue;
        usati.emplace(gruppo + resto, fs::relative(voce.path(), sorgenti).string());
      }
    }
  }
  EXPECT_GT(usati.size(), 20u);  // the scan did find the program's links
  for (const auto& [endpoint, file] : usati) {
    if (in_attesa.contains(endpoint)) continue;
    EXPECT_TRUE(app->esiste_endpoint(endpoint)) << endpoint << " in " << file;
  }
  for (const auto& endpoint : in_attesa) {
    EXPECT_FALSE(app->esiste_endpoint(endpoint)) << endpoint << " now exists: take it off the pending list";
    EXPECT_TRUE(usati.count(endpoint)) << endpoint << " is no longer used: take it off the pending list";
  }
}
