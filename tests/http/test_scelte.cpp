// The shared picker over HTTP: a menu bounded however many records the store
// holds, the search that works without JavaScript, the JSON endpoint the page
// script asks, the chosen record kept, and the contract's full name.
#include <gtest/gtest.h>

#include "http/cliente.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

class ScelteHttp : public ::testing::Test {
 protected:
  bool avvia() {
    srv.avvia();
    // 40 tenants "Inquilino 01".."Inquilino 40", then Verdi Paola and Bianchi Luca on one contract.
    srv.db()->esegui_script(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
      INSERT INTO inquilini (id, cognome, nome) SELECT i, 'Inquilino', printf('%02d', i) FROM n;
      INSERT INTO inquilini (id, cognome, nome, codice_fiscale) VALUES (41, 'Verdi', 'Paola', 'VRDPLA80A41H501X'),
        (42, 'Bianchi', 'Luca', NULL), (43, 'Per_cento', '100%', NULL);
      INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po 1', 'Torino'),
        (2, 'Attico Torino', 'Via Po 2', 'Torino');
      INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato)
        VALUES (7, 1, '4+4', 500, '2024-01-01', '2027-12-31', 'attivo'),
               (8, 2, '4+4', 700, '2020-01-01', '2023-12-31', 'scaduto');
      INSERT INTO contratti_inquilini VALUES (7, 42, 'conduttore'), (7, 41, 'conduttore');
    )sql");
    return true;
  }
  OrologioFisso oggi{2025, 3, 2, 9, 30};
  ServerDiProva srv;
  bool avviato = avvia();
  Cliente c = srv.cliente();
};

TEST_F(ScelteHttp, MenuLimitatoConRicercaSenzaScript) {
  auto p = c.get("/report/");
  ASSERT_EQ(p.status, 200);
  // 43 tenants: the first 30 by name, and the search field that finds the others.
  auto voci = p.opzioni("inquilino-estratto");
  ASSERT_EQ(voci.size(), 30u);
  EXPECT_EQ(voci.front(), "42");  // Bianchi first
  EXPECT_TRUE(p.contiene("name=\"cerca_inquilino_id\"")) << p.corpo;
  EXPECT_TRUE(p.contiene("formaction=\"/report/#report-estratto\""));
  EXPECT_TRUE(p.contiene("Sono elencati i primi 30"));
  // Two properties: a plain menu, no search.
  EXPECT_EQ(p.opzioni("immobile-annuale"), (std::vector<std::string>{"0", "2", "1"}));
  EXPECT_FALSE(p.contiene("name=\"cerca_immobile_id\""));

  struct Caso {
    std::string query;
    std::vector<std::string> voci;
  };
  const std::vector<Caso> casi = {
      {"cerca_inquilino_id=verdi", {"41"}},                     // a surname, case apart
      {"cerca_inquilino_id=paola%20VERDI", {"41"}},               // every word, either order
      {"cerca_inquilino_id=VRDPLA80", {"41"}},                  // the fiscal code
      {"cerca_inquilino_id=inquilino%2040", {"40"}},              // one beyond the first 30
      {"cerca_inquilino_id=100%25", {"43"}},                    // a wildcard is a letter
      {"cerca_inquilino_id=_", {"43"}},
      {"cerca_inquilino_id=nessuno", {}},
      {"cerca_inquilino_id=verdi&inquilino_id=35", {"41"}},  // a search shows only its matches
  };
  for (const auto& caso : casi) {
    auto r = c.get("/report/?" + caso.query);
    EXPECT_EQ(r.opzioni("inquilino-estratto"), caso.voci) << caso.query;
  }
  EXPECT_TRUE(c.get("/report/?cerca_inquilino_id=nessuno").contiene("Nessuna corrispondenza"));
  // Without a search the chosen record stays in the menu, chosen, beside the first ones.
  auto scelto = c.get("/report/?inquilino_id=35");
  ASSERT_EQ(scelto.opzioni("inquilino-estratto").size(), 31u);
  EXPECT_EQ(scelto.opzioni("inquilino-estratto").front(), "35");
  EXPECT_TRUE(scelto.contiene("<option value=\"35\" selected>Inquilino 35</option>"));
}

TEST_F(ScelteHttp, RicercaJsonLimitataEContrattiConInquiliniEDate) {
  auto tutti = Json::parse(c.get("/scelte/inquilini?q=").corpo);
  EXPECT_EQ(tutti["voci"].size(), 30u);
  EXPECT_EQ(tutti["altre"], true);
  auto uno = Json::parse(c.get("/scelte/inquilini?q=ver").corpo);
  EXPECT_EQ(uno, Json::parse(R"({"voci":[{"valore":41,"testo":"Verdi Paola","scelto":false}],"altre":false})"));
  EXPECT_EQ(c.get("/scelte/sconosciuti?q=a").status, 404);

  // Only active contracts, named by property, town, tenants, dates and rent;
  // the rent as the amount field writes it, for the form's proposal.
  auto contratti = Json::parse(c.get("/scelte/contratti?q=paola").corpo)["voci"];
  ASSERT_EQ(contratti.size(), 1u);
  EXPECT_EQ(contratti[0]["testo"],
            "Casa — Torino · Bianchi Luca, Verdi Paola · dal 01/01/2024 al 31/12/2027 · € 500,00 al mese");
  EXPECT_EQ(contratti[0]["importo"], "500,00");
  EXPECT_TRUE(Json::parse(c.get("/scelte/contratti?q=attico").corpo)["voci"].empty());
  // Every contract, the ended one too, each with its property for the expense form's script.
  auto tutti_i_contratti = Json::parse(c.get("/scelte/tutti_i_contratti?q=torino").corpo)["voci"];
  ASSERT_EQ(tutti_i_contratti.size(), 2u);
  EXPECT_EQ(tutti_i_contratti[0]["valore"], 8);
  EXPECT_EQ(tutti_i_contratti[0]["immobile"], 2);
  EXPECT_EQ(tutti_i_contratti[1]["immobile"], 1);

  auto modulo = c.get("/ricevute/nuova");
  EXPECT_EQ(modulo.opzioni("contratto_id"), (std::vector<std::string>{"", "7"}));
  EXPECT_TRUE(modulo.contiene("data-importo=\"500,00\""));
  EXPECT_TRUE(modulo.contiene("Bianchi Luca, Verdi Paola · dal 01/01/2024"));
}

}  // namespace
