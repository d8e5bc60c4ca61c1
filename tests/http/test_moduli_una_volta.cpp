// A form that creates a record, sent twice with the same token (Back after
// "Salva", then "Salva" again): one record, and the second answer leads to it.
#include <gtest/gtest.h>

#include <optional>

#include "http/cliente.h"
#include "velmora/server.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Tests take a token from a form page with token(), send the form with it more than once, and
// compare row counts, landing pages and messages.
class ModuliUnaVolta : public ::testing::Test {
 protected:
  void SetUp() override {
    // Building, tenant and contract 1 are what the stay, contract and receipt forms refer to. The
    // seeded tenant also counts in the totals checked later: inquilini starts at 1, not 0.
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa Roma', 'Via Roma', 'Roma');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES "
        "(1, 1, '4+4', 650, '2024-01-01', '2027-12-31', 'attivo');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
        "VALUES (1, 1, '2025-05', '2025-05-05', 650);"
        "INSERT INTO codici_stati_alloggiati (codice, nome_stato) VALUES ('100000215', 'FRANCIA');");
    srv.avvia();
    // Created once the server is up and kept for the whole test, so the form page and both sends
    // go through the same client.
    c.emplace(srv.cliente());
  }
  long long conta(const std::string& tabella) {
    // A table name cannot be a bound parameter, so it is joined to the statement; the callers pass
    // names written in this test.
    return srv.db()->query_one("SELECT COUNT(*) AS n FROM " + tabella)->intero("n");
  }
  // The token the form page carries.
  std::string token(const std::string& pagina) {
    auto p = c->get(pagina);
    EXPECT_EQ(p.status, 200) << pagina;
    const std::string segno = "name=\"token_modulo\" value=\"";
    auto da = p.corpo.find(segno);
    EXPECT_NE(da, std::string::npos) << pagina;
    // EXPECT_NE records the failure but does not stop, and adding the marker's length to npos
    // would wrap round to a wrong offset.
    if (da == std::string::npos) return "";
    da += segno.size();
    // The token runs from the end of the marker to the next quote: value="ab12" gives ab12.
    return p.corpo.substr(da, p.corpo.find('"', da) - da);
  }

  OrologioFisso oggi{2025, 6, 15, 10, 0};
  ServerDiProva srv;
  std::optional<Cliente> c;
};

TEST_F(ModuliUnaVolta, UnModuloGiaSalvatoPortaAlRecordCreato) {
  struct Caso {
    const char* pagina;
    const char* azione;
    Campi campi;
    const char* tabella;
    const char* conteggio;  // the rows that tell one save from two
  };
  // The new contract starts in 2028, after the seeded one on the same building ends on 2027-12-31.
  const std::vector<Caso> casi = {
      {"/immobili/nuovo", "/immobili/salva", {{"nome", "Bilocale"}, {"indirizzo", "Via Po"}, {"citta", "Torino"}},
       "immobili", "immobili"},
      {"/inquilini/nuovo", "/inquilini/salva", {{"cognome", "Verdi"}, {"nome", "Luca"}}, "inquilini", "inquilini"},
      {"/ospiti/nuovo", "/ospiti/salva",
       {{"cognome", "Dupont"}, {"nome", "Claire"}, {"sesso", "F"}, {"data_nascita", "1990-04-12"},
        {"nato_italia", "0"}, {"stato_nascita_cod", "100000215"}, {"cittadinanza_cod", "100000215"}},
       "ospiti", "ospiti"},
      {"/soggiorni/nuovo", "/soggiorni/salva",
       {{"immobile_id", "1"}, {"data_arrivo", "2026-02-10"}, {"ora_arrivo", "15:00"}, {"data_partenza", "2026-02-12"}}, "soggiorni_brevi",
       "soggiorni_brevi"},
      {"/contratti/nuovo", "/contratti/salva",
       {{"immobile_id", "1"}, {"canone_mensile", "500"}, {"data_inizio", "2028-01-01"}, {"data_fine", "2031-12-31"},
        {"conduttore_id", "1"}, {"tipo_soggetto", "conduttore"}, {"giorno_scadenza_canone", "5"}},
       "contratti", "contratti"},
      {"/ricevute/nuova", "/ricevute/crea",
       {{"contratto_id", "1"}, {"importo", "90,00"}, {"periodo_da", "2025-05-01"}, {"periodo_a", "2025-05-31"}},
       "ricevute", "ricevute"},
  };
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.azione);
    // Taken afresh for each case, because some tables already hold a seeded row; the checks are on
    // the difference.
    long long prima = conta(caso.conteggio);
    Campi campi = caso.campi;
    campi.emplace_back(server::CAMPO_TOKEN_MODULO, token(caso.pagina));
    auto primo = c->post(caso.azione, campi);
    // If the first save fails the rest proves nothing, so the test stops here and prints the first
    // message of the answer.
    ASSERT_EQ(conta(caso.conteggio), prima + 1) << (primo.messaggi().empty() ? "" : primo.messaggi().front().second);
    auto secondo = c->post(caso.azione, campi);
    EXPECT_EQ(conta(caso.conteggio), prima + 1);
    EXPECT_EQ(secondo.percorso, primo.percorso);
    // The whole list is compared: a second success message beside the notice would fail too.
    EXPECT_EQ(secondo.messaggi_in_chiaro(),
              (std::vector<std::pair<std::string, std::string>>{{"info", server::GIA_SALVATO}}));
    // A form opened afresh has a token of its own and creates another record.
    Campi di_nuovo = caso.campi;
    di_nuovo.emplace_back(server::CAMPO_TOKEN_MODULO, token(caso.pagina));
    // The further stay moves from February to March 2026 and the further contract from 2028 to
    // 2032, so neither shares dates with the record just saved.
    if (std::string(caso.tabella) == "soggiorni_brevi") {
      di_nuovo = con(di_nuovo, {{"data_arrivo", "2026-03-10"}, {"data_partenza", "2026-03-12"}});
    }
    if (std::string(caso.tabella) == "contratti") {
      di_nuovo = con(di_nuovo, {{"data_inizio", "2032-01-01"}, {"data_fine", "2035-12-31"}});
    }
    c->post(caso.azione, di_nuovo);
    // One row from the first token and one from the new token; the repeated send added none.
    EXPECT_EQ(conta(caso.conteggio), prima + 2);
  }
}

TEST_F(ModuliUnaVolta, UnRifiutoLiberaIlToken) {
  // The empty name makes the first send fail, which must not use the token up.
  Campi campi = {{"cognome", "Verdi"}, {"nome", ""}};
  std::string t = token("/inquilini/nuovo");
  campi.emplace_back(server::CAMPO_TOKEN_MODULO, t);
  auto rifiutato = c->post("/inquilini/salva", campi);
  EXPECT_EQ(rifiutato.messaggi_in_chiaro().at(0).first, "error");
  // Corrected and sent again with the same token: saved.
  auto salvato = c->post("/inquilini/salva", con(campi, {{"nome", "Luca"}}));
  EXPECT_EQ(salvato.messaggi_in_chiaro().at(0).first, "success");
  // The seeded tenant and Luca Verdi: the refused send stored nothing.
  EXPECT_EQ(conta("inquilini"), 2);
  // A token of another shape is ignored, as is none: each send creates.
  for (const char* altro : {"", "non-un-token", "ABCDEF0123456789ABCDEF0123456789"}) {
    // The same person is sent three times, so an equal name is no bar: it is the token that stops
    // a repeat.
    c->post("/inquilini/salva", {{"cognome", "Bianchi"}, {"nome", "Ugo"}, {server::CAMPO_TOKEN_MODULO, altro}});
  }
  // The 2 from before plus one for each of the three sends.
  EXPECT_EQ(conta("inquilini"), 5);
}

// Registering works on payment 1, which already exists, so no rows are counted: the repeat is
// recognised by its landing page and by the notice as its only message.
TEST_F(ModuliUnaVolta, UnPagamentoRegistratoUnaVolta) {
  std::string t = token("/pagamenti/1/registra");
  Campi campi = {{"importo_pagato", "650"}, {"data_pagamento", "2025-05-05"}, {"metodo_pagamento", "Bonifico"},
                 {server::CAMPO_TOKEN_MODULO, t}};
  auto primo = c->post("/pagamenti/1/registra", campi);
  auto secondo = c->post("/pagamenti/1/registra", campi);
  EXPECT_EQ(secondo.percorso, primo.percorso);
  EXPECT_EQ(secondo.messaggi_in_chiaro(), (std::vector<std::pair<std::string, std::string>>{{"info", server::GIA_SALVATO}}));
}

}  // namespace
