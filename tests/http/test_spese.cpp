// The expense pages over HTTP: what a refused form says and that it stores
// nothing, the prefills a bank movement's link brings, and the owners' form
// shown again as typed when its shares do not add up.
#include <gtest/gtest.h>

#include "http/cliente.h"

using namespace velmora;
using namespace velmora::test;

namespace {

class SpeseHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via A', 'Roma'), (2, 'Mare', 'Via B', 'Ostia');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 700, '2025-01-01', '2028-12-31');");
    srv.avvia();
  }
  long long conta(const char* tabella) {
    return srv.db()->query_one(std::string("SELECT COUNT(*) AS n FROM ") + tabella)->intero("n");
  }
  ServerDiProva srv;
};

const Campi SPESA = {{"immobile_id", "1"}, {"data", "2025-03-01"}, {"categoria", "condominio"}, {"importo", "120,50"}};

}  // namespace

TEST_F(SpeseHttp, ModuliRifiutatiConUnMessaggioItalianoSenzaSalvareNulla) {
  struct Caso {
    const char* percorso;
    Campi campi;
    const char* messaggio;
  };
  const std::vector<Caso> casi = {
      {"/spese/salva", con(SPESA, {{"importo", "dodici euro"}}), "Importo"},
      {"/spese/salva", con(SPESA, {{"importo", "0"}}), "L'importo della spesa deve essere maggiore di zero."},
      {"/spese/salva", con(SPESA, {{"data", "2025-02-30"}}), "Data"},
      {"/spese/salva", con(SPESA, {{"immobile_id", "9"}}), "L'immobile scelto non esiste."},
      {"/spese/salva", con(SPESA, {{"immobile_id", "2"}, {"contratto_id", "1"}}),
       "Il contratto scelto non è dell'immobile della spesa."},
      {"/spese/salva", con(SPESA, {{"ripeti", "1"}, {"frequenza", "1"}, {"rate", "500"}}),
       "Il numero di rate deve essere tra 2 e 120."},
      {"/spese/oneri/1?anno=2025", {{"percentuale", "120"}, {"acconti", "10"}}, "Quota dell'inquilino"},
      {"/spese/oneri/1?anno=2025", {{"percentuale", "100"}, {"acconti", "-5"}}, "Acconti versati"},
  };
  for (const auto& caso : casi) {
    auto c = srv.cliente();
    auto p = c.post(caso.percorso, caso.campi);
    std::string errori;
    for (const auto& [categoria, testo] : p.messaggi_in_chiaro()) {
      if (categoria == "error") errori += testo + "\n";
    }
    EXPECT_NE(errori.find(caso.messaggio), std::string::npos) << caso.percorso << ": " << errori;
  }
  EXPECT_EQ(conta("spese"), 0);
  EXPECT_EQ(conta("oneri_contratti") + conta("oneri_acconti"), 0);
}

TEST_F(SpeseHttp, UnMovimentoBancarioPrecompilaLaSpesaELaSpesaLoRicorda) {
  auto c = srv.cliente();
  auto p = c.get("/spese/nuova?movimento_id=31&data=2025-04-02&importo=-1.234,50&fornitore=Idraulico%20Bianchi"
                 "&descrizione=Bonifico%20n.%2055");
  ASSERT_EQ(p.status, 200);
  EXPECT_TRUE(p.contiene(R"(name="movimento_id" value="31")"));
  EXPECT_TRUE(p.contiene(R"(value="2025-04-02")"));
  EXPECT_TRUE(p.contiene(R"(value="1234,50")"));  // the sign of an outgoing movement dropped
  EXPECT_TRUE(p.contiene(R"(value="Idraulico Bianchi")"));
  EXPECT_TRUE(p.contiene(">Bonifico n. 55</textarea>"));
  srv.db()->esegui("INSERT INTO banca_movimenti (id, impronta, data, importo) VALUES (31, 'm31', '2025-04-02', -1234.5)");
  p = c.post("/spese/salva", con(SPESA, {{"movimento_id", "31"}}));
  auto spesa = srv.db()->query_one("SELECT id, movimento_id FROM spese");
  ASSERT_TRUE(spesa);
  EXPECT_EQ(spesa->intero("movimento_id"), 31);
  // The movement leaves the bank's queue, settled by this expense.
  auto m = srv.db()->query_one("SELECT stato, spesa_id FROM banca_movimenti WHERE id = 31");
  EXPECT_EQ(m->testo("stato"), "spesa");
  EXPECT_EQ(m->intero("spesa_id"), spesa->intero("id"));
  // A movement already settled is not settled twice, and no second expense is saved.
  p = c.post("/spese/salva", con(SPESA, {{"movimento_id", "31"}}));
  EXPECT_EQ(srv.db()->query_one("SELECT COUNT(*) AS n FROM spese")->intero("n"), 1);
  // A date or an id that is not one is not carried into the form.
  p = c.get("/spese/nuova?movimento_id=abc&data=02/04/2025");
  EXPECT_TRUE(p.contiene(R"(name="movimento_id" value="")"));
  EXPECT_FALSE(p.contiene("02/04/2025"));
}

TEST_F(SpeseHttp, QuoteCheNonSommanoAlCentoMostrateComeScritte) {
  auto c = srv.cliente();
  auto p = c.post("/spese/immobili/1/proprietari",
                  {{"nome", "Anna Bianchi"}, {"codice_fiscale", "BNCMRA70A01H501Y"}, {"quota", "60"}, {"dal", ""}, {"al", ""},
                   {"nome", "Luigi Verdi"}, {"codice_fiscale", "VRDLGU75B12F205B"}, {"quota", "30"}, {"dal", ""}, {"al", ""}});
  EXPECT_EQ(p.status, 422);
  EXPECT_TRUE(p.sezione("errori-quote").contiene("sommano al 90%")) << p.corpo;
  EXPECT_TRUE(p.contiene(R"(value="Luigi Verdi")"));
  EXPECT_TRUE(p.contiene(R"(value="30")"));
  EXPECT_EQ(conta("comproprietari"), 0);
  EXPECT_EQ(c.get("/spese/immobili/99/proprietari").percorso, "/immobili/");
  EXPECT_EQ(c.get("/spese/99").percorso, "/spese/");
}

TEST_F(SpeseHttp, MenuDeiContrattiLimitatoConRicerca) {
  // 40 more leases of Mare, the last one (beyond the first 30 in the menu) ended, with a tenant named on it.
  srv.db()->esegui_script(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 41)
    INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato)
      SELECT i, 2, '4+4', 500, printf('2024-%02d-01', 1 + i % 12), '2028-12-31', 'attivo' FROM n;
    UPDATE contratti SET stato = 'scaduto', data_inizio = '2025-01-01', data_fine = '2025-12-31' WHERE id = 41;
    INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Ferri', 'Elsa');
    INSERT INTO contratti_inquilini VALUES (41, 1, 'conduttore');
    INSERT INTO spese (id, immobile_id, contratto_id, data, categoria, importo) VALUES (1, 2, 41, '2025-06-01', 'condominio', 80);
  )sql");
  Cliente c = srv.cliente();
  auto nuova = c.get("/spese/nuova");
  ASSERT_EQ(nuova.status, 200);
  // "None" and the first 30, with the search field that finds the others.
  EXPECT_EQ(nuova.opzioni("contratto_id").size(), 31u);
  EXPECT_EQ(nuova.opzioni("contratto_id").front(), "");
  EXPECT_TRUE(nuova.contiene("name=\"cerca_contratto_id\"")) << nuova.corpo;
  EXPECT_TRUE(nuova.contiene("Sono elencati i primi 30"));
  // An ended lease is found too: an expense may be for one.
  EXPECT_EQ(c.get("/spese/nuova?cerca_contratto_id=ferri").opzioni("contratto_id"),
            (std::vector<std::string>{"", "41"}));
  // The chosen contract stays in the menu, chosen: prefilled, or the stored expense's.
  for (const std::string percorso : {"/spese/nuova?immobile_id=2&contratto_id=41", "/spese/1"}) {
    auto p = c.get(percorso);
    ASSERT_EQ(p.status, 200) << percorso;
    EXPECT_EQ(p.opzioni("contratto_id").size(), 32u) << percorso;
    EXPECT_TRUE(p.contiene("<option value=\"41\" data-importo=\"500,00\" data-immobile=\"2\" selected>Mare — Ostia · "
                           "Ferri Elsa · dal 01/01/2025 al 31/12/2025 · € 500,00 al mese</option>"))
        << percorso << "\n" << p.corpo;
  }
}
