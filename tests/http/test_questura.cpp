// Sending a stay's guests to the police service over HTTP, against the local
// stand-in of tests/support/alloggiati_prova.py: the account and its check,
// test then send, a refused record shown at its guest, a lost answer that is
// never sent again, the receipt of the day fetched the day after, the
// official tables. Run by tests/support/con_portachiavi.sh (credential store).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "http/cliente.h"
#include "support/server_prova.h"
#include "velmora/config.h"
#include "velmora/services/alloggiati_ws.h"
#include "velmora/services/questura.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

// The few official codes that the test guests refer to: one town, one country, one type of
// document. The doubled quote is SQL's way of writing one inside a string.
const char* ELENCHI = R"sql(
INSERT INTO comuni (codice, nome, provincia) VALUES ('412058091', 'ROMA', 'RM');
INSERT INTO codici_stati_alloggiati (codice, nome_stato) VALUES ('100000100', 'ITALIA');
INSERT INTO tipi_documento (codice, descrizione) VALUES ('IDENT', 'CARTA DI IDENTITA''');
)sql";

class QuesturaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at this point, with no server created, but TearDown still runs.
    if (!std::getenv("VELMORA_PORTACHIAVI")) GTEST_SKIP() << "solo dentro una sessione con il portachiavi di prova";
    servizio = std::make_unique<ServerProva>("alloggiati_prova.py", "");
    indirizzo = "http://127.0.0.1:" + std::to_string(servizio->porta) + "/service/service.asmx";
    setenv("VELMORA_ALLOGGIATI_URL", indirizzo.c_str(), 1);
    setenv("VELMORA_ALLOGGIATI_ATTESA_MS", "1500", 1);
    alloggiati_ws::dimentica_token();
    srv = std::make_unique<ServerDiProva>();
    srv->db()->esegui_script(ELENCHI);
    srv->avvia();
    c = std::make_unique<Cliente>(srv->cliente());
    // The account is entered through the form, as a user would do, so the tests also depend on
    // that page storing it.
    auto p = c->post("/impostazioni/alloggiati",
                     {{"utente", "utente"}, {"password", "segreta"}, {"chiave", "CHIAVE-WS"}, {"tipo", "albergo"}});
    ASSERT_EQ(p.status, 200);
  }
  // Waits for a receipt download still running in the background, which could otherwise meet a
  // changed environment or servers already gone. It touches nothing created by SetUp, so it also
  // works after a skip.
  void TearDown() override {
    while (questura::scaricamento_in_corso()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    unsetenv("VELMORA_ALLOGGIATI_URL");
    unsetenv("VELMORA_ALLOGGIATI_ATTESA_MS");
  }

  void controllo(const Json& j) {
    httplib::Client h("127.0.0.1", servizio->porta);
    auto r = h.Post("/controllo", j.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  Json ricevuti() {
    httplib::Client h("127.0.0.1", servizio->porta);
    auto r = h.Get("/ricevuti");
    return r ? Json::parse(r->body) : Json();
  }
  // Counts calls by exact name, so "Send" does not include "GestioneAppartamenti_Send".
  int chiamate(const std::string& operazione) {
    int n = 0;
    // Held in a variable because the loop runs over a part of it; a temporary would be destroyed
    // before the first step.
    const Json tutto = ricevuti();
    for (const auto& ch : tutto["chiamate"]) n += ch["operazione"] == operazione;
    return n;
  }
  // For an INSERT the result is used as the id of the new row.
  long long esegui(const std::string& sql, const Parametri& p = {}) { return srv->db()->esegui(sql, p); }
  // The query must name its column n and return a row, since the result is dereferenced without a
  // check.
  long long numero(const std::string& sql, const Parametri& p = {}) { return srv->db()->query_one(sql, p)->intero("n"); }

  // Everything but the name is fixed, and the codes are those loaded by ELENCHI. Returns the
  // guest's id.
  long long ospite(const std::string& cognome, const std::string& nome) {
    return esegui(
        "INSERT INTO ospiti (cognome, nome, sesso, data_nascita, comune_nascita_cod, provincia_nascita, "
        "cittadinanza_cod, tipo_documento, numero_documento, luogo_rilascio_cod) "
        "VALUES (?, ?, 'F', '1980-05-01', '412058091', 'RM', '100000100', 'IDENT', 'CA1', '412058091')",
        {cognome, nome});
  }
  // A family of three arriving today at a property in Rome.
  long long famiglia(const std::string& secondo = "ROSSI") {
    long long imm = esegui("INSERT INTO immobili (nome, indirizzo, citta, attivo) VALUES ('Casa Roma', 'Via Po', 'Roma', 1)");
    long long s = esegui(
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, numero_notti, stato) "
        "VALUES (?, '2027-01-04', '2027-01-06', 2, 'confermato')",
        {imm});
    // The first becomes head of the family. Their ids are added to "ospiti" in this order, so
    // ospiti[1] is the guest with the given surname; a test that creates another family has to
    // clear the list first.
    const std::pair<std::string, std::string> persone[] = {{"ROSSI", "ANNA"}, {secondo, "LUCA"}, {"ROSSI", "SARA"}};
    bool primo = true;
    for (const auto& [cognome, nome] : persone) {
      long long o = ospite(cognome, nome);
      ospiti.push_back(o);
      esegui("INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (?, ?, ?)",
             {s, o, std::string(primo ? "capo_famiglia" : "familiare")});
      primo = false;
    }
    return s;
  }
  std::string url(long long s, const std::string& resto = "") { return "/soggiorni/" + std::to_string(s) + resto; }
  // States of the stay's sending rows, in the order they were created.
  std::vector<std::string> stati(long long s) {
    std::vector<std::string> v;
    for (const auto& r : srv->db()->query("SELECT stato FROM alloggiati_invii WHERE soggiorno_id = ? ORDER BY id", {s})) {
      v.push_back(r.testo("stato"));
    }
    return v;
  }
  // Reads the flag on the stay itself, which is kept apart from the states of its rows.
  bool inviato(long long s) { return numero("SELECT alloggiati_inviato AS n FROM soggiorni_brevi WHERE id = ?", {s}) == 1; }
  // The page's row of the guest in the sending section.
  std::string riga_ospite(const Pagina& p, long long o) {
    Pagina sezione = p.sezione("questura");
    size_t da = sezione.corpo.find("data-ospite=\"" + std::to_string(o) + "\"");
    if (da == std::string::npos) return "";
    return sezione.corpo.substr(da, sezione.corpo.find("</tr>", da) - da);
  }
  // Checks the family, all passing, and sends it: the page after the send.
  Pagina verifica_e_invia(long long s) {
    auto v = c->post(url(s, "/questura/verifica"), {});
    EXPECT_NE(v.corpo.find("Verifica superata"), std::string::npos);
    EXPECT_TRUE(v.sezione("questura").contiene("id=\"questura-invia\""));
    return c->post(url(s, "/questura/invia"), {});
  }

  OrologioFisso oggi{2027, 1, 4, 10, 0};
  std::unique_ptr<ServerProva> servizio;
  std::string indirizzo;
  std::unique_ptr<ServerDiProva> srv;
  std::unique_ptr<Cliente> c;
  std::vector<long long> ospiti;
};

TEST_F(QuesturaTest, VerificaCredenzialiDiceCosaNonVa) {
  // The form is empty: the check uses the account stored by SetUp.
  auto giusta = c->post("/impostazioni/alloggiati/verifica", {});
  EXPECT_NE(giusta.corpo.find("Credenziali corrette"), std::string::npos) << giusta.corpo;
  // Nothing of the secrets is in the database or in the page.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM impostazioni WHERE valore LIKE '%segreta%' OR valore LIKE '%CHIAVE-WS%'"), 0);
  EXPECT_FALSE(giusta.contiene("segreta"));

  controllo({{"account", {"utente", "altra", "CHIAVE-WS"}}});
  auto sbagliata = c->post("/impostazioni/alloggiati/verifica", {});
  EXPECT_NE(sbagliata.corpo.find("Credenziali non accettate"), std::string::npos) << sbagliata.corpo;
  EXPECT_NE(sbagliata.corpo.find("Utente, password o chiave non validi"), std::string::npos);

  // Normally nothing listens on port 1, so the connection is refused at once. A service that
  // cannot be reached must read differently from wrong credentials.
  setenv("VELMORA_ALLOGGIATI_URL", "http://127.0.0.1:1/service/service.asmx", 1);
  auto spento = c->post("/impostazioni/alloggiati/verifica", {});
  EXPECT_NE(spento.corpo.find("non è raggiungibile"), std::string::npos) << spento.corpo;
}

TEST_F(QuesturaTest, FamigliaVerificataCorrettaEInviata) {
  controllo({{"rifiuta", {{{"contiene", "ERRATO"}, {"dettaglio", "Cognome"}}}}});
  long long s = famiglia("ERRATO");
  auto v = c->post(url(s, "/questura/verifica"), {});
  EXPECT_NE(v.corpo.find("La verifica ha trovato errori in 1 schedina"), std::string::npos) << v.corpo;
  // The refusal stands at its guest, with the field the service named; no sending is offered.
  EXPECT_NE(riga_ospite(v, ospiti[1]).find("Campo non corretto: Cognome."), std::string::npos) << riga_ospite(v, ospiti[1]);
  EXPECT_NE(riga_ospite(v, ospiti[0]).find("Verifica superata"), std::string::npos);
  EXPECT_FALSE(v.sezione("questura").contiene("id=\"questura-invia\""));
  // The missing button is not the only barrier: a sending posted directly is refused by the server
  // too, before anything reaches the service.
  EXPECT_EQ(c->post(url(s, "/questura/invia"), {}).messaggi_in_chiaro().front().second, questura::DA_VERIFICARE);
  EXPECT_EQ(chiamate("Send"), 0);

  // Corrected straight in the database. The helper then checks all the records again before it
  // sends them.
  esegui("UPDATE ospiti SET cognome = 'ROSSI' WHERE id = ?", {ospiti[1]});
  auto dopo = verifica_e_invia(s);
  EXPECT_NE(dopo.corpo.find("Inviate alla Questura: 3 schedine accettate."), std::string::npos) << dopo.corpo;
  // Two checks and one sending leave three rows, one for each guest, and not nine.
  EXPECT_EQ(stati(s), (std::vector<std::string>{"ok", "ok", "ok"}));
  EXPECT_TRUE(inviato(s));
  // What was stored is what the service received, in the file's order, head first.
  auto registrate = ricevuti()["registrate"];
  ASSERT_EQ(registrate.size(), 3u);
  auto salvati = srv->db()->query("SELECT record FROM alloggiati_invii WHERE soggiorno_id = ? ORDER BY posizione", {s});
  // The text is compared whole, so a difference in padding or order would show.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(registrate[i].get<std::string>(), salvati[i].testo("record"));
  EXPECT_EQ(registrate[0].get<std::string>().substr(0, 2), "17");
  // Records have a fixed length, counted here in bytes.
  EXPECT_EQ(registrate[0].get<std::string>().size(), 168u);
  // Accepted: no further check or sending offered.
  auto pagina = c->get(url(s));
  EXPECT_TRUE(pagina.sezione("questura").contiene("id=\"questura-completo\""));
  EXPECT_FALSE(pagina.sezione("questura").contiene("id=\"questura-verifica\""));
  EXPECT_EQ(c->post(url(s, "/questura/invia"), {}).messaggi_in_chiaro().front().second, questura::GIA_COMUNICATO);
  // Still one after the second attempt: it was answered from what the program had stored.
  EXPECT_EQ(chiamate("Send"), 1);
}

TEST_F(QuesturaTest, RispostaPersaMaiInviataDueVolte) {
  struct Caso {
    const char* modo;
    size_t registrate;  // what the stand-in recorded from the one sending
  };
  // A timeout and a connection cut after the request arrived (recorded), a
  // fault, a non-SOAP error page: the outcome is unknown every time.
  for (const Caso& caso : {Caso{"timeout", 3}, Caso{"taglio", 3}, Caso{"fault", 0}, Caso{"servizio", 0}}) {
    SCOPED_TRACE(caso.modo);
    controllo({{"azzera", true}});
    alloggiati_ws::dimentica_token();
    // Otherwise ospiti[0] would still be the head of the first family.
    ospiti.clear();
    long long s = famiglia();
    // The failure is set for the next "Send" alone, so the check that comes before it in the
    // helper passes as usual.
    controllo({{"prossimi", {{"Send", {caso.modo}}}}, {"attesa", 3}});
    auto persa = verifica_e_invia(s);
    // Calling front() on an empty list is undefined, so the test stops here if no message came.
    ASSERT_FALSE(persa.messaggi_in_chiaro().empty());
    EXPECT_NE(persa.messaggi_in_chiaro().front().second.find("esito dell'invio è sconosciuto"), std::string::npos)
        << persa.messaggi_in_chiaro().front().second;
    // Each passed check became its record's sending.
    EXPECT_EQ(stati(s), (std::vector<std::string>{"sconosciuto", "sconosciuto", "sconosciuto"}));
    EXPECT_FALSE(inviato(s));
    // The page says so, shows each record and offers neither check nor sending.
    auto pagina = c->get(url(s));
    EXPECT_TRUE(pagina.sezione("questura").contiene("id=\"questura-in-sospeso\""));
    EXPECT_FALSE(pagina.sezione("questura").contiene("id=\"questura-invia\""));
    EXPECT_FALSE(pagina.sezione("questura").contiene("id=\"questura-verifica\""));
    EXPECT_NE(riga_ospite(pagina, ospiti[0]).find("data-risolvi"), std::string::npos);
    // A retry is refused without reaching the service.
    for (const char* azione : {"/questura/verifica", "/questura/invia"}) {
      EXPECT_EQ(c->post(url(s, azione), {}).messaggi_in_chiaro().front().second, questura::ESITO_IN_SOSPESO);
    }
    EXPECT_EQ(chiamate("Send"), 1);
    // Three records or none, although the program reported the same thing in all four cases: from
    // its side the two cannot be told apart.
    EXPECT_EQ(ricevuti()["registrate"].size(), caso.registrate);

    // The landlord, with the day's receipt, settles each record.
    auto righe = srv->db()->query("SELECT id FROM alloggiati_invii WHERE soggiorno_id = ? AND stato = 'sconosciuto'", {s});
    const bool registrate = caso.registrate > 0;
    for (const auto& r : righe) {
      c->post(url(s, "/questura/" + r.testo("id") + "/risolvi"), {{"registrata", registrate ? "1" : "0"}});
    }
    // Rows settled as registered complete the stay; rows settled as not registered leave it to be
    // sent.
    EXPECT_EQ(inviato(s), registrate);
    if (!registrate) {
      // Not registered: checked and sent again, once.
      auto di_nuovo = verifica_e_invia(s);
      EXPECT_NE(di_nuovo.corpo.find("3 schedine accettate"), std::string::npos) << di_nuovo.corpo;
      EXPECT_TRUE(inviato(s));
      // Three and not six, because the first attempt had recorded none.
      EXPECT_EQ(ricevuti()["registrate"].size(), 3u);
    }
  }
}

TEST_F(QuesturaTest, ServizioNonRaggiuntoNienteInviatoSiPuoRiprovare) {
  long long s = famiglia();
  ASSERT_NE(c->post(url(s, "/questura/verifica"), {}).corpo.find("Verifica superata"), std::string::npos);
  setenv("VELMORA_ALLOGGIATI_URL", "http://127.0.0.1:1/service/service.asmx", 1);
  // Without a token the program has to ask for one first, and that already fails: no record can
  // have left, so the outcome is known and not in doubt.
  alloggiati_ws::dimentica_token();
  auto p = c->post(url(s, "/questura/invia"), {});
  EXPECT_NE(p.corpo.find("Nessuna schedina è stata inviata"), std::string::npos) << p.corpo;
  // The rows keep the state of a passed check. That is why, once the address is restored, the
  // sending below works without a new one.
  EXPECT_EQ(stati(s), (std::vector<std::string>{"test", "test", "test"}));
  setenv("VELMORA_ALLOGGIATI_URL", indirizzo.c_str(), 1);
  EXPECT_NE(c->post(url(s, "/questura/invia"), {}).corpo.find("3 schedine accettate"), std::string::npos);
  EXPECT_EQ(ricevuti()["registrate"].size(), 3u);
}

TEST_F(QuesturaTest, TokenScadutoRinnovatoERisposteSoap12) {
  // The answers now come in the SOAP 1.2 form, which the program must read as well.
  controllo({{"soap12", true}});
  long long s = famiglia();
  ASSERT_NE(c->post(url(s, "/questura/verifica"), {}).corpo.find("Verifica superata"), std::string::npos);
  EXPECT_EQ(chiamate("GenerateToken"), 1);
  // The token kept is reused; once the service calls it expired, a new one is asked for.
  controllo({{"scadi_token", true}});
  auto p = c->post(url(s, "/questura/invia"), {});
  EXPECT_NE(p.corpo.find("3 schedine accettate"), std::string::npos) << p.corpo;
  EXPECT_EQ(chiamate("GenerateToken"), 2);
  EXPECT_EQ(chiamate("Send"), 2);  // the one refused for its token, and the one recorded
  EXPECT_EQ(ricevuti()["registrate"].size(), 3u);
  // Kept while it has more than a few minutes left; one about to expire is not used.
  for (int i = 0; i < 2; ++i) c->post("/impostazioni/alloggiati/appartamenti", {});
  EXPECT_EQ(chiamate("GenerateToken"), 2);
  controllo({{"durata_token", 120}});
  // Drops the long-lived token; as long as it was kept, the short duration would never come into
  // play. Each of the two calls then asks for its own, and 2 becomes 4.
  alloggiati_ws::dimentica_token();
  for (int i = 0; i < 2; ++i) c->post("/impostazioni/alloggiati/appartamenti", {});
  EXPECT_EQ(chiamate("GenerateToken"), 4);
}

TEST_F(QuesturaTest, RicevutaDelGiornoScaricataIlGiornoDopo) {
  long long s = famiglia();
  verifica_e_invia(s);
  ASSERT_TRUE(inviato(s));
  // Opening the list of stays starts the download in the background, so the calls can be counted
  // only after it has ended.
  auto aspetta = [] {
    while (questura::scaricamento_in_corso()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  // The same day: nothing asked.
  c->get("/soggiorni/");
  aspetta();
  EXPECT_EQ(chiamate("Ricevuta"), 0);
  {
    // The next day, the service has none yet: asked, nothing stored, asked again later.
    OrologioFisso domani{2027, 1, 5, 9, 0};
    controllo({{"senza_ricevuta", {"2027-01-04"}}});
    auto pagina = c->get("/soggiorni/");
    EXPECT_EQ(pagina.status, 200);
    aspetta();
    EXPECT_EQ(chiamate("Ricevuta"), 1);
    EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM alloggiati_ricevute"), 0);
    // With the list of missing days emptied the receipt is there. The clock has not moved since
    // the first attempt, so a failed one imposes no waiting time.
    controllo({{"senza_ricevuta", Json::array()}});
    c->get("/soggiorni/");
    aspetta();
    EXPECT_EQ(chiamate("Ricevuta"), 2);
    // The service is asked for the day of the sending, written as its midnight.
    EXPECT_EQ(ricevuti()["chiamate"].back()["data"], "2027-01-04T00:00:00");
    ASSERT_EQ(numero("SELECT COUNT(*) AS n FROM alloggiati_ricevute WHERE giorno = '2027-01-04'"), 1);
    auto file = config::percorsi().DATA_DIR / "ricevute_alloggiati" / "ricevuta_alloggiati_2027-01-04.pdf";
    std::ifstream in(file, std::ios::binary);
    // Starts as four zero bytes, so a missing or empty file fails the comparison.
    std::string inizio(4, '\0');
    in.read(inizio.data(), 4);
    EXPECT_EQ(inizio, "%PDF");
    // Listed on the stay and in the archive, and served.
    EXPECT_TRUE(c->get(url(s)).sezione("questura").contiene("/soggiorni/ricevute-alloggiati/2027-01-04"));
    EXPECT_TRUE(c->get("/soggiorni/ricevute-alloggiati").contiene("data-giorno=\"2027-01-04\""));
    auto pdf = c->get("/soggiorni/ricevute-alloggiati/2027-01-04");
    EXPECT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.corpo.substr(0, 4), "%PDF");
    // For a day without a receipt the user gets a message on a page, not a file.
    auto mancante = c->get("/soggiorni/ricevute-alloggiati/2027-01-03");
    EXPECT_EQ(mancante.messaggi_in_chiaro().front().second, "La ricevuta di quel giorno non è nell'archivio.");
    // Fetched once: another opening asks nothing.
    c->get("/soggiorni/");
    aspetta();
    EXPECT_EQ(chiamate("Ricevuta"), 2);
  }
  {
    // Out of the service's reach (about a month), a day is not asked for any more.
    OrologioFisso dopo{2027, 2, 10, 9, 0};
    // Without its row the 4th of January would be due again. 37 days later it is the age alone
    // that keeps it out of the list.
    esegui("DELETE FROM alloggiati_ricevute");
    EXPECT_TRUE(questura::giorni_senza_ricevuta(*srv->db(), "2027-02-10").empty());
  }
}

TEST_F(QuesturaTest, TabelleUfficialiAggiornateSoloSeIntegre) {
  auto ok = c->post("/impostazioni/alloggiati/tabelle", {});
  EXPECT_NE(ok.corpo.find("Tabelle aggiornate dal servizio: 2 comuni, 2 stati, 2 tipi di documento."), std::string::npos)
      << ok.corpo;
  // ELENCHI had loaded one row for each table, without this code, so it can only come from the
  // service.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM comuni WHERE codice = '403015146'"), 1);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM codici_stati_alloggiati WHERE codice = '100000216'"), 1);
  struct Caso {
    const char* nome;
    Json tabelle;
  };
  const Caso danneggiate[] = {
      {"no header", {{"Luoghi", "403015146;MILANO;MI;\r\n"}}},
      {"cut short", {{"Luoghi", "Codice;Descrizione;Provincia;DataFineVal\r\n403015146;MILANO;MI;\r\n"}}},
      {"broken quotes", {{"Tipi_Documento", "Codice;Descrizione\r\n\"IDENT;CARTA\r\n"}}},
      {"a guest type missing", {{"Tipi_Alloggiato", "Codice;Descrizione\r\n16;OSPITE SINGOLO\r\n"}}},
  };
  for (const auto& caso : danneggiate) {
    SCOPED_TRACE(caso.nome);
    // The reset goes in a post of its own before the damaged table, which is therefore the last
    // thing set.
    controllo({{"azzera", true}});
    controllo({{"tabelle", caso.tabelle}});
    alloggiati_ws::dimentica_token();
    auto p = c->post("/impostazioni/alloggiati/tabelle", {});
    EXPECT_NE(p.corpo.find("non sono cambiate"), std::string::npos) << p.corpo;
    // Both counts are those left by the good update at the start. They are checked whichever table
    // is damaged, because an update is taken whole or not at all.
    EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM comuni"), 2);
    EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM tipi_documento"), 2);
  }
}

TEST_F(QuesturaTest, GestioneAppartamentiInviaConLIdDellImmobile) {
  // Password and key are left out of the form; the later sending succeeds, so leaving them out
  // keeps those already stored.
  c->post("/impostazioni/alloggiati", {{"utente", "utente"}, {"tipo", "appartamenti"}});
  long long s = famiglia();
  long long imm = numero("SELECT immobile_id AS n FROM soggiorni_brevi WHERE id = ?", {s});
  // Without an apartment chosen the stay says what to do.
  auto senza = c->post(url(s, "/questura/verifica"), {});
  // The body is searched as raw HTML, where the apostrophe is written as an entity.
  EXPECT_NE(senza.corpo.find("Scegli nelle impostazioni l&apos;appartamento"), std::string::npos) << senza.corpo;
  auto elenco = c->post("/impostazioni/alloggiati/appartamenti", {});
  EXPECT_NE(elenco.corpo.find("Appartamenti dell&apos;account: 2."), std::string::npos) << elenco.corpo;
  // One option more than the two apartments of the account.
  EXPECT_EQ(elenco.opzioni("appartamento_" + std::to_string(imm)).size(), 3u);
  // The name of the field carries the id of the property, so one form can set the apartment of
  // several.
  c->post("/impostazioni/alloggiati/appartamenti/salva", {{"appartamento_" + std::to_string(imm), "102"}});
  verifica_e_invia(s);
  EXPECT_TRUE(inviato(s));
  // The last call received is the sending, since nothing is asked of the service after it.
  auto ultima = ricevuti()["chiamate"].back();
  EXPECT_EQ(ultima["operazione"], "GestioneAppartamenti_Send");
  EXPECT_EQ(ultima["appartamento"], "102");
  // The quotes are part of the header's value, as SOAP 1.1 wants them.
  EXPECT_EQ(ultima["soapaction"], "\"AlloggiatiService/GestioneAppartamenti_Send\"");
}

}  // namespace
