// The guest pages over HTTP: list and search, forms with the official lists,
// save with the required fields and the two birth-place shapes, deletion with
// stays and attachment files, and the municipality lookup.
#include <gtest/gtest.h>

#include <regex>

#include "http/cliente.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

using Messaggi = std::vector<std::pair<std::string, std::string>>;

// The rows are picked for their edge cases: a former municipality (valido 0), a name with an
// apostrophe, doubled as SQL requires, a state whose name would close a script block, and document
// types inserted in a different order from the one the form shows.
const char* FIXTURE = R"sql(
INSERT INTO comuni (codice, nome, provincia, valido) VALUES
  ('412058091', 'ROMA', 'RM', 1),
  ('412058900', 'ROMA VECCHIA', 'RM', 0),
  ('405023001', 'ROMANO D''EZZELINO', 'VI', 1),
  ('403016001', 'ROMANO DI LOMBARDIA', 'BG', 1),
  ('401001001', 'TORINO', 'TO', 1);
INSERT INTO codici_stati_alloggiati (codice, nome_stato, codice_iso) VALUES
  ('100000100', 'ITALIA', 'IT'),
  ('100000215', 'FRANCIA', 'FR'),
  ('100000245', 'RUSSIA', 'RU'),
  ('100000999', '</script><b>TERRA & MARE</b>', NULL);
INSERT INTO tipi_documento (codice, descrizione) VALUES
  ('PASOR', 'PASSAPORTO ORDINARIO'), ('ALTRO', 'ALTRO DOCUMENTO'), ('IDENT', 'CARTA DI IDENTITA''');
)sql";

// A complete form of a guest born abroad.
test::Campi ospite_estero() {
  // Tests change single fields of this form through con(). The surname must stay first, since one
  // test reads it back by position. Phone, e-mail, notes and the document's issue date are left
  // out, which lets a test check what is stored for fields that were not sent.
  return {{"cognome", "Dupont"},          {"nome", "Claire"},          {"sesso", "F"},
          {"data_nascita", "1990-04-12"}, {"nato_italia", "0"},        {"comune_nascita_nome", "Lione"},
          {"stato_nascita_cod", "100000215"}, {"cittadinanza_cod", "100000215"}, {"tipo_documento", "PASOR"},
          {"numero_documento", "FR123"},  {"luogo_rilascio_cod", "100000215"}};
}

// Each test starts with the official lists loaded and no guests. Requests go through a client,
// while the helpers read and write the store directly, so what a page claims is checked against
// the rows really saved.
class OspitiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = srv.db();
    db->esegui_script(FIXTURE);
    srv.avvia();
  }

  long long conta(const std::string& tabella) {
    return srv.db()->query_one("SELECT COUNT(*) AS n FROM " + tabella)->intero("n");
  }
  // Looks up by the exact surname as stored and returns an empty optional when there is none, so
  // it also proves that a save did not happen. With two guests of one surname it would not say
  // which it returns.
  std::optional<Riga> ospite(const std::string& cognome) {
    return srv.db()->query_one("SELECT * FROM ospiti WHERE cognome = ?", {cognome});
  }
  // Skips the form and its checks: the birth date and citizenship, which the form requires, are
  // not given. The value returned by the insert serves as the guest's id in URLs and in linked
  // rows.
  long long inserisci(const std::string& cognome, const std::string& nome, const std::string& documento = "D1") {
    auto db = srv.db();
    long long id = db->esegui(
        "INSERT INTO ospiti (cognome, nome, sesso, numero_documento, comune_nascita_nome, provincia_nascita) "
        "VALUES (?, ?, 'M', ?, 'ROMA', 'RM')",
        {cognome, nome, documento});
    return id;
  }

  std::string origine() const { return srv.origine(); }

  // New guests are expected to carry this day, 2025-07-14, as their insertion date.
  OrologioFisso oggi{2025, 7, 14};
  ServerDiProva srv;
};

TEST_F(OspitiTest, CampiObbligatoriMancantiElencatiInOrdine) {
  struct Caso {
    test::Campi campi;
    std::string messaggio;
  };
  // The first case shows that an empty field and one of blanks both count as missing. The second
  // sends almost nothing and gets four names, so birth place and document are not among the
  // required fields.
  const std::vector<Caso> casi = {
      {con(ospite_estero(), {{"cognome", ""}, {"sesso", "  "}}), "Campi obbligatori mancanti: Cognome, Sesso"},
      {{{"nato_italia", "1"}}, "Campi obbligatori mancanti: Cognome, Sesso, Data di nascita, Cittadinanza"},
      {con(ospite_estero(), {{"cittadinanza_cod", " "}}), "Campi obbligatori mancanti: Cittadinanza"},
  };
  for (const auto& caso : casi) {
    // A client for each case, so that a message or page from one cannot turn up in the next.
    auto c = srv.cliente();
    auto p = c.post("/ospiti/salva", caso.campi);
    EXPECT_EQ(p.messaggi(), (Messaggi{{"error", caso.messaggio}}));
    EXPECT_EQ(p.percorso, "/ospiti/nuovo");
  }
  EXPECT_EQ(conta("ospiti"), 0);

  // Back to the sending page; without one, to the form the data came from.
  auto c = srv.cliente();
  auto manca = con(ospite_estero(), {{"cognome", ""}, {"ritorno", "soggiorno"}, {"soggiorno_id", "3"}});
  // No Referer is sent here, so the address is rebuilt from the form's own fields, keeping the
  // link to stay 3.
  EXPECT_EQ(c.post("/ospiti/salva", manca).percorso, "/ospiti/nuovo?ritorno=soggiorno&soggiorno_id=3");
  // With a Referer the sending page wins, query included, even though the form still names the
  // stay.
  EXPECT_EQ(c.post("/ospiti/salva", manca, {{"Referer", origine() + "/ospiti/nuovo?x=1"}}).percorso,
            "/ospiti/nuovo?x=1");
  long long id = inserisci("Rossi", "Ugo");
  auto p = c.post("/ospiti/" + std::to_string(id) + "/salva", con(ospite_estero(), {{"data_nascita", ""}}));
  EXPECT_EQ(p.percorso, "/ospiti/" + std::to_string(id) + "/modifica");
  EXPECT_EQ(p.messaggi(), (Messaggi{{"error", "Campi obbligatori mancanti: Data di nascita"}}));
  // The refused form said Claire; the stored name is still Ugo, so no part of it was written.
  EXPECT_EQ(ospite("Rossi")->testo("nome"), "Ugo");
}

TEST_F(OspitiTest, LuogoDiNascitaNelleDueFormeEDatiPuliti) {
  struct Caso {
    std::string nome;
    test::Campi campi;
    // An empty optional stands for a NULL column, which testo_opt() tells apart from an empty
    // text.
    std::optional<std::string> comune_cod, comune_nome, provincia, stato_cod;
  };
  // The chosen shape decides which fields survive, whatever else was sent. Abroad drops the
  // municipality code, replaces the province RM with EE and keeps the typed town. Italy drops the
  // state code, though the base form sends one. Italy with an empty municipality name leaves the
  // four columns NULL.
  const std::vector<Caso> casi = {
      {"estero",
       con(ospite_estero(), {{"cognome", "Estero"}, {"comune_nascita_cod", "412058091"}, {"provincia_nascita", "RM"}}),
       std::nullopt, "Lione", "EE", "100000215"},
      {"senza nato_italia", con(ospite_estero(), {{"cognome", "Assente"}}), std::nullopt, "Lione", "EE", "100000215"},
      {"italia",
       con(ospite_estero(), {{"cognome", "Italia"},
                             {"nato_italia", " 1 "},
                             {"comune_nascita_cod", "412058091"},
                             {"comune_nascita_nome", " ROMA "},
                             {"provincia_nascita", "RM"}}),
       "412058091", "ROMA", "RM", std::nullopt},
      {"italia senza comune scelto",
       con(ospite_estero(), {{"cognome", "Vuoto"}, {"nato_italia", "1"}, {"comune_nascita_nome", ""}}), std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
  };
  auto c = srv.cliente();
  for (const auto& caso : casi) {
    auto p = c.post("/ospiti/salva", caso.campi);
    EXPECT_EQ(p.percorso, "/ospiti/") << caso.nome;
    // Works because the surname is the first field of the base form and con() leaves it in that
    // place.
    auto r = ospite(caso.campi[0].second);
    ASSERT_TRUE(r) << caso.nome;
    EXPECT_EQ(r->testo_opt("comune_nascita_cod"), caso.comune_cod) << caso.nome;
    EXPECT_EQ(r->testo_opt("comune_nascita_nome"), caso.comune_nome) << caso.nome;
    EXPECT_EQ(r->testo_opt("provincia_nascita"), caso.provincia) << caso.nome;
    EXPECT_EQ(r->testo_opt("stato_nascita_cod"), caso.stato_cod) << caso.nome;
  }

  // Blanks round a value go and those inside stay: " X 1 " becomes "X 1". The sex is also put in
  // upper case, " m " to "M".
  auto p = c.post("/ospiti/salva", con(ospite_estero(), {{"cognome", " Martin "},
                                                         {"sesso", " m "},
                                                         {"numero_documento", " X 1 "},
                                                         {"luogo_rilascio_cod", ""},
                                                         {"telefono", " "},
                                                         {"note", " ciao "}}));
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Ospite «Martin Claire» creato."}}));
  auto r = ospite("Martin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->testo("sesso"), "M");
  EXPECT_EQ(r->testo("numero_documento"), "X 1");
  EXPECT_EQ(r->testo("note"), "ciao");
  EXPECT_EQ(r->testo("cittadinanza_cod"), "100000215");
  EXPECT_EQ(r->testo("tipo_documento"), "PASOR");
  EXPECT_EQ(r->testo("data_nascita"), "1990-04-12");
  EXPECT_EQ(r->testo("data_inserimento"), "2025-07-14");
  // Two roads to NULL: the issuing place and the phone were sent empty or blank, the issue date
  // and the e-mail were not sent at all.
  for (const char* vuoto : {"luogo_rilascio_cod", "data_rilascio_doc", "telefono", "email"}) {
    EXPECT_TRUE(r->nullo(vuoto)) << vuoto;
  }
}

// The guest is created through the form, then saved again with nearly every value changed, and the
// row is read back column by column.
TEST_F(OspitiTest, ModificaAggiornaLeSediciColonne) {
  auto c = srv.cliente();
  c.post("/ospiti/salva", ospite_estero());
  auto prima = ospite("Dupont");
  ASSERT_TRUE(prima);
  std::string id = prima->testo("id");
  {
    auto db = srv.db();
    // Set to a day other than the fixed clock's, so that a save which rewrote the insertion date
    // would be noticed.
    db->esegui("UPDATE ospiti SET data_inserimento = '2020-01-01'");
  }
  auto p = c.post("/ospiti/" + id + "/salva",
                  {{"cognome", "Dupont"}, {"nome", "Claire"}, {"sesso", "f"}, {"data_nascita", "1990-04-13"},
                   {"nato_italia", "1"}, {"comune_nascita_cod", "401001001"}, {"comune_nascita_nome", "TORINO"},
                   {"provincia_nascita", "TO"}, {"stato_nascita_cod", "100000215"}, {"cittadinanza_cod", "100000100"},
                   {"tipo_documento", "IDENT"}, {"numero_documento", "AB1"}, {"luogo_rilascio_cod", "401001001"},
                   {"data_rilascio_doc", "2020-02-02"}, {"telefono", "+39 333"}, {"email", "c@d.fr"},
                   {"note", "n"}, {"ritorno", "soggiorno"}, {"soggiorno_id", "4"}});
  // The form also asks to return to stay 4, but that applies to a new guest; an update goes back
  // to the list.
  EXPECT_EQ(p.percorso, "/ospiti/");
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Ospite aggiornato."}}));
  auto r = ospite("Dupont");
  EXPECT_EQ(r->testo("data_nascita"), "1990-04-13");
  EXPECT_EQ(r->testo("comune_nascita_cod"), "401001001");
  EXPECT_EQ(r->testo("provincia_nascita"), "TO");
  // The state code was sent, but the guest is now born in Italy, so the earlier value is cleared
  // and not kept.
  EXPECT_TRUE(r->nullo("stato_nascita_cod"));
  EXPECT_EQ(r->testo("cittadinanza_cod"), "100000100");
  EXPECT_EQ(r->testo("luogo_rilascio_cod"), "401001001");
  EXPECT_EQ(r->testo("data_rilascio_doc"), "2020-02-02");
  EXPECT_EQ(r->testo("telefono"), "+39 333");
  EXPECT_EQ(r->testo("email"), "c@d.fr");
  EXPECT_EQ(r->testo("data_inserimento"), "2020-01-01");
  // The same row was changed; no second guest was added.
  EXPECT_EQ(conta("ospiti"), 1);
}

TEST_F(OspitiTest, OspiteInesistenteOIdNonNumerico) {
  // One real guest, so that the count of 1 below shows both that none was added and that none was
  // deleted.
  inserisci("Rossi", "Ugo");
  auto c = srv.cliente();
  // Edit, save and delete of a missing guest all say so and store nothing.
  for (const auto& [metodo, percorso] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/ospiti/42/modifica"}, {"POST", "/ospiti/42/salva"}, {"POST", "/ospiti/42/elimina"}}) {
    auto p = metodo == "GET" ? c.get(percorso) : c.post(percorso, ospite_estero());
    EXPECT_EQ(p.percorso, "/ospiti/") << percorso;
    EXPECT_EQ(p.messaggi(), (Messaggi{{"error", "Ospite non trovato."}})) << percorso;
  }
  EXPECT_EQ(conta("ospiti"), 1);
  EXPECT_FALSE(ospite("Dupont"));
  // An id that is not a number gets a 404, unlike a number without a guest, which leads to the
  // list with a message.
  EXPECT_EQ(c.get("/ospiti/x1/modifica").status, 404);
  EXPECT_EQ(c.post("/ospiti/abc/elimina", {}).status, 404);
}

TEST_F(OspitiTest, RitornoAlSoggiorno) {
  auto c = srv.cliente();
  // The page copies the two query values into form fields; this is how the save later knows where
  // to return.
  auto form = c.get("/ospiti/nuovo?ritorno=soggiorno&soggiorno_id=7");
  EXPECT_TRUE(form.contiene("name=\"ritorno\" value=\"soggiorno\""));
  EXPECT_TRUE(form.contiene("name=\"soggiorno_id\" value=\"7\""));
  // The new guest lands on the stay, added to it.
  srv.db()->esegui("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po', 'Roma')");
  // The stay must exist here because the client follows the redirects through to its page. No
  // number of guests is given, so the 1 checked at the end comes from adding the guest.
  srv.db()->esegui("INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_notti) "
                   "VALUES (7, 1, '2025-07-01', '2025-07-03', 2)");
  auto p = c.post("/ospiti/salva", con(ospite_estero(), {{"ritorno", "soggiorno"}, {"soggiorno_id", "7"}}));
  EXPECT_EQ(p.percorso, "/soggiorni/7");
  // Two steps, two messages in order: one from saving the guest, one from adding it to the stay.
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Ospite «Dupont Claire» creato."},
                                    {"success", "Ospite aggiunto al soggiorno."}}));
  EXPECT_EQ(srv.db()->query_one("SELECT numero_ospiti FROM soggiorni_brevi WHERE id = 7")->intero("numero_ospiti"), 1);
}

// Stands outside the fixture, so it has no official lists and no stay 7: what counts is the
// address the save answers with, not what lies behind it.
TEST(OspitiRitorno, ConLePagineDelSoggiornoRegistratePortaAlCollegamento) {
  ServerDiProva srv;
  srv.avvia();
  auto c = srv.cliente();
  test::Campi campi = con(ospite_estero(), {{"ritorno", "soggiorno"}, {"soggiorno_id", "7"}});
  // The last argument keeps the client from following the redirect, so the Location header can be
  // read.
  auto p = c.post("/ospiti/salva", campi, {}, false);
  // The store started without guests, so the highest id is that of the guest just saved.
  long long id = srv.db()->query_one("SELECT MAX(id) AS id FROM ospiti")->intero("id");
  EXPECT_EQ(p.intestazione("Location"), "/soggiorni/7/aggiungi/" + std::to_string(id));
  // A blank stay id, one with a letter after the digit and an unknown return word each lead to the
  // plain list, so no link is built from them.
  for (const auto& altro : {test::Campi{{"ritorno", "soggiorno"}, {"soggiorno_id", " "}},
                            test::Campi{{"ritorno", "soggiorno"}, {"soggiorno_id", "7x"}},
                            test::Campi{{"ritorno", "altro"}, {"soggiorno_id", "7"}}}) {
    EXPECT_EQ(c.post("/ospiti/salva", con(ospite_estero(), altro), {}, false).intestazione("Location"), "/ospiti/");
  }
}

TEST_F(OspitiTest, ConfermaDiEliminazioneNominaISoggiorni) {
  long long id = inserisci("Dupont", "Claire");
  {
    auto db = srv.db();
    db->esegui("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po 1', 'Torino')");
    db->esegui("INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_ospiti) "
               "VALUES (1, 1, '2025-07-01', '2025-07-03', 1)");
    // This link is what the sentence is built on; the stay row alone says nothing of who took
    // part.
    db->esegui("INSERT INTO soggiorni_ospiti VALUES (1, ?, 'singolo')", {id});
  }
  // The building's name and the dates come from the stay, with 2025-07-01 written as 01/07/2025.
  const std::string atteso =
      "Fa parte del soggiorno «Casa» dal 01/07/2025 al 03/07/2025. Sarà tolto dal soggiorno, che resta registrato "
      "con un ospite in meno.";
  // Deletion can be asked for from the list and from the edit page, and both must carry the same
  // warning.
  EXPECT_TRUE(srv.cliente().get("/ospiti/").contiene(atteso));
  EXPECT_TRUE(srv.cliente().get("/ospiti/" + std::to_string(id) + "/modifica").contiene(atteso));
}

TEST_F(OspitiTest, EliminazioneTogliSoggiorniAllegatiERicontaGliOspiti) {
  const auto& cartella = config::percorsi().ALLEGATI_DIR;
  // Two real files, both recorded as attachments of the guest: one in the attachments folder, one
  // elsewhere. Their different fate below shows that deletion looks at where a file lies, not just
  // at the recorded path.
  fs::path dentro = cartella / "osp1_20250714100000_passaporto.pdf";
  fs::path fuori = srv.cartella() / "passaporto.pdf";
  for (const auto& f : {dentro, fuori}) scrivi_file(f, "x");
  long long id = inserisci("Dupont", "Claire");
  long long altro = inserisci("Rossi", "Ugo");
  {
    auto db = srv.db();
    db->esegui("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po 1', 'Torino')");
    // The numbers are stored counts. Stay 1 has both guests, stay 2 has just the one to be
    // deleted, and stay 3 says 9 with nobody linked to it, so that a recount can be told from a
    // subtraction.
    db->esegui("INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_ospiti, "
               "alloggiati_inviato) VALUES (1, 1, '2025-07-01', '2025-07-03', 2, 1), "
               "(2, 1, '2025-07-10', '2025-07-12', 1, 0), (3, 1, '2025-08-01', '2025-08-02', 9, 0)");
    db->esegui("INSERT INTO soggiorni_ospiti VALUES (1, ?, 'capo_famiglia'), (1, ?, 'familiare'), (2, ?, 'singolo')",
               {id, altro, id});
    for (const auto& f : {dentro, fuori}) {
      db->esegui("INSERT INTO ospite_allegati (ospite_id, nome_file, percorso) VALUES (?, 'p.pdf', ?)",
                 {id, f.string()});
    }
  }
  auto p = srv.cliente().post("/ospiti/" + std::to_string(id) + "/elimina", {});
  EXPECT_EQ(p.percorso, "/ospiti/");
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Ospite eliminato definitivamente."}}));
  EXPECT_FALSE(fs::exists(dentro));
  // The file outside the folder stays on disk, though its attachment row is gone like the other.
  EXPECT_TRUE(fs::exists(fuori));
  auto db = srv.db();
  EXPECT_FALSE(db->query_one("SELECT 1 FROM ospiti WHERE id = ?", {id}));
  EXPECT_EQ(conta("ospite_allegati"), 0);
  // What is left is Ugo Rossi in stay 1; the deleted guest's links to stays 1 and 2 went with the
  // guest.
  EXPECT_EQ(conta("soggiorni_ospiti"), 1);
  std::vector<long long> numeri;
  for (const auto& r : db->query("SELECT numero_ospiti FROM soggiorni_brevi ORDER BY id")) {
    numeri.push_back(r.intero("numero_ospiti"));
  }
  // Recounted from the links: stay 1 goes from 2 to 1, stay 2 from 1 to 0. Stay 3 goes from 9 to
  // 0, though the guest was never in it, so the recount is not limited to the guest's own stays.
  EXPECT_EQ(numeri, (std::vector<long long>{1, 0, 0}));
}

TEST_F(OspitiTest, RicercaComuni) {
  {
    auto db = srv.db();
    // Odd numbers are current and even ones former: 22 and 23 of the 45. Starting the code's
    // ending at 10 keeps it at two digits, so the codes run from 499000010 to 499000054 with equal
    // length.
    for (int i = 0; i < 45; ++i) {
      char nome[16];
      std::snprintf(nome, sizeof nome, "CASA%02d", i);
      db->esegui("INSERT INTO comuni (codice, nome, provincia, valido) VALUES (?, ?, 'XX', ?)",
                 {"4990000" + std::to_string(10 + i), std::string(nome), i % 2});
    }
  }
  // The text is encoded before it joins the address, so blanks, apostrophes and the percent sign
  // reach the search as typed.
  auto cerca = [&](const std::string& q) {
    auto p = srv.cliente().get("/ospiti/lookup/comuni?q=" + server::codifica_url(q, true));
    EXPECT_EQ(p.status, 200);
    return Json::parse(p.corpo);
  };
  auto nomi = [](const Json& lista) {
    std::vector<std::string> out;
    for (const auto& v : lista) out.push_back(v["nome"]);
    return out;
  };
  // Under two letters nothing is looked up. Blanks do not count, so " R " is one letter, and
  // neither do bytes: "È" takes two in UTF-8 but is still one letter.
  for (const char* corto : {"", "r", " R ", "È"}) EXPECT_EQ(cerca(corto), Json::array()) << corto;

  Json roma = cerca("  rom ");
  // Ordered as the official list writes them, named as they are usually written.
  EXPECT_EQ(nomi(roma),
            (std::vector<std::string>{"Roma", "Romano d'Ezzelino", "Romano di Lombardia", "Roma Vecchia"}));
  // The whole object is compared, so a field added to or dropped from the answer fails here;
  // valido travels as a number.
  EXPECT_EQ(roma[0], (Json{{"codice", "412058091"}, {"nome", "Roma"}, {"provincia", "RM"}, {"valido", 1}}));
  EXPECT_EQ(nomi(cerca("Romano d'")), (std::vector<std::string>{"Romano d'Ezzelino"}));
  EXPECT_EQ(cerca("OMA"), Json::array());  // a prefix, not a part of the name
  EXPECT_EQ(cerca("R%"), Json::array());   // typed text matched as written

  Json casa = cerca("casa");
  // The answer stops at 40 of the 45 matches: the 22 current names and the first 18 former ones.
  // ASSERT guards the positions read next.
  ASSERT_EQ(casa.size(), 40u);
  // Position n among the current names holds the odd number 2n + 1, so 0 gives CASA01 and 21 gives
  // CASA43.
  EXPECT_EQ(casa[0]["nome"], "CASA01");
  EXPECT_EQ(casa[21]["nome"], "CASA43");  // the 22 current ones, then the former ones
  EXPECT_EQ(casa[22]["nome"], "CASA00");
  EXPECT_EQ(casa[22]["valido"], 0);
}

// Guests are inserted in the reverse of the expected order, so a list in order of id would fail:
// surname comes first, then name, with Ada before Bea.
TEST_F(OspitiTest, ListaOrdinataERicercaConJolly) {
  auto s = [](long long id) { return std::to_string(id); };
  long long verdi = inserisci("Verdi", "Ugo", "AA111");
  long long bianchi_b = inserisci("Bianchi", "Bea", "YA999");
  long long bianchi_a = inserisci("Bianchi", "Ada", "ZZ1");
  struct Caso {
    std::string q;
    std::vector<std::string> attesi;
  };
  // The text is matched anywhere, whatever its case, in names and document number: "a111" finds
  // AA111. Unlike the municipality lookup, % and _ work as wildcards: "y%9" finds YA999, and "_a"
  // needs one character before an a, which the three guests have.
  const std::vector<Caso> casi = {
      {"", {s(bianchi_a), s(bianchi_b), s(verdi)}},
      {"bianchi", {s(bianchi_a), s(bianchi_b)}},
      {" ugo ", {s(verdi)}},
      {"a111", {s(verdi)}},
      {"_a", {s(bianchi_a), s(bianchi_b), s(verdi)}},
      {"y%9", {s(bianchi_b)}},
      {"niente", {}},
  };
  auto c = srv.cliente();
  for (const auto& caso : casi) {
    auto p = c.get("/ospiti/?q=" + server::codifica_url(caso.q, true));
    // The row ids are compared in page order, so each case checks the sorting as well as the
    // match.
    EXPECT_EQ(p.righe(), caso.attesi) << "q=" << caso.q;
  }
  EXPECT_TRUE(c.get("/ospiti/?q=niente").contiene("Nessun ospite trovato per «niente»."));
  // The rows hold ROMA and RM; the list shows the name as it is usually written.
  EXPECT_TRUE(c.get("/ospiti/").contiene("Roma (RM)"));
}

TEST_F(OspitiTest, ModuloConListeUfficialiEScelteSalvate) {
  auto c = srv.cliente();
  auto nuovo = c.get("/ospiti/nuovo");
  EXPECT_EQ(nuovo.status, 200);
  EXPECT_TRUE(nuovo.contiene("data-cod-italia=\"100000100\""));
  // The expected order, identity card, passport, then other, is neither that of insertion nor that
  // of the descriptions, which would put ALTRO DOCUMENTO first.
  size_t ident = nuovo.corpo.find("<option value=\"IDENT\""), pasor = nuovo.corpo.find("<option value=\"PASOR\""),
         altro = nuovo.corpo.find("<option value=\"ALTRO\"");
  EXPECT_LT(ident, pasor);
  EXPECT_LT(pasor, altro);

  // The states travel as JSON inside the page; no name can end the script block.
  std::smatch m;
  // The pattern allows no "<" between the tags, so it matches only if the hostile state name is
  // written in escaped form. Parsing the JSON must then give the name back unchanged.
  ASSERT_TRUE(std::regex_search(nuovo.corpo, m,
                                std::regex(R"re(<script type="application/json" id="elenco-stati">([^<]*)</script>)re")));
  Json stati = Json::parse(m[1].str());
  ASSERT_EQ(stati.size(), 4u);
  // The list is sorted by name, and "<" comes before the letters, so the odd name is first and
  // FRANCIA second.
  EXPECT_EQ(stati[0], (Json{{"codice", "100000999"}, {"nome_stato", "</script><b>TERRA & MARE</b>"}}));
  EXPECT_EQ(stati[1]["nome_stato"], "FRANCIA");

  // A guest born abroad: the page names the codes and picks the abroad shapes.
  c.post("/ospiti/salva", ospite_estero());
  auto id = ospite("Dupont")->testo("id");
  auto form = c.get("/ospiti/" + id + "/modifica");
  EXPECT_TRUE(form.contiene("name=\"nato_italia\" value=\"0\" checked"));
  // The issuing place is saved as a single code, and the page works out from it which choice to
  // tick: 100000215 is a state, so abroad; 412058091, used further down, is a municipality, so
  // Italy.
  EXPECT_TRUE(form.contiene("name=\"rilascio_in\" value=\"estero\" checked"));
  EXPECT_TRUE(form.contiene("name=\"stato_nascita_testo\" value=\"FRANCIA\""));
  EXPECT_TRUE(form.contiene("name=\"cittadinanza_testo\" value=\"FRANCIA\""));
  EXPECT_TRUE(form.contiene("name=\"rilascio_stato_testo\" value=\"FRANCIA\""));
  EXPECT_TRUE(form.contiene("name=\"stato_nascita_cod\" value=\"100000215\""));
  EXPECT_TRUE(form.contiene("name=\"sesso\" value=\"F\" checked"));

  // Born in Italy, document issued by a municipality.
  c.post("/ospiti/" + id + "/salva", con(ospite_estero(), {{"nato_italia", "1"},
                                                           {"comune_nascita_cod", "412058091"},
                                                           {"comune_nascita_nome", "ROMA"},
                                                           {"provincia_nascita", "RM"},
                                                           {"luogo_rilascio_cod", "412058091"}}));
  form = c.get("/ospiti/" + id + "/modifica");
  EXPECT_TRUE(form.contiene("name=\"nato_italia\" value=\"1\" checked"));
  EXPECT_TRUE(form.contiene("name=\"rilascio_in\" value=\"italia\" checked"));
  // Only the code was sent for the issuing place, so this text has to come from the municipality
  // list.
  EXPECT_TRUE(form.contiene("name=\"rilascio_comune_testo\" value=\"Roma (RM)\""));
  EXPECT_TRUE(form.contiene("<option value=\"RM\" selected>"));
}

TEST_F(OspitiTest, TestoInQualunqueScritturaSalvatoEMostratoComeScritto) {
  // Mixes Cyrillic, a tag, both kinds of quotes, an ampersand and a character beyond the basic
  // plane. The town below adds Japanese and a closing script tag.
  const std::string cognome = "Иванова <i>'Ö'</i> & \"😀\"";
  const std::string citta = "東京 </script>";
  auto c = srv.cliente();
  auto p = c.post("/ospiti/salva", con(ospite_estero(), {{"cognome", cognome}, {"comune_nascita_nome", citta}}));
  EXPECT_EQ(p.messaggi()[0].second, "Ospite «Иванова &lt;i&gt;&apos;Ö&apos;&lt;/i&gt; &amp; &quot;😀&quot; Claire» creato.");
  // Found by the text as typed, so the store holds it unescaped; escaping belongs to the pages.
  auto r = ospite(cognome);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->testo("comune_nascita_nome"), citta);
  const std::string escapato = "Иванова &lt;i&gt;&apos;Ö&apos;&lt;/i&gt; &amp; &quot;😀&quot;";
  auto lista = c.get("/ospiti/");
  // The name is followed by a real closing link tag, so the page's own markup is intact and just
  // the guest's text is escaped.
  EXPECT_TRUE(lista.contiene(escapato + " Claire</a>"));
  EXPECT_TRUE(lista.contiene("東京 &lt;/script&gt;, FRANCIA"));
  auto form = c.get("/ospiti/" + r->testo("id") + "/modifica");
  // Inside an attribute a bare quote would end the value early, so the quotes must be escaped here
  // as well.
  EXPECT_TRUE(form.contiene("name=\"cognome\" value=\"" + escapato + "\""));
  EXPECT_TRUE(form.contiene("value=\"東京 &lt;/script&gt;\""));
}

}  // namespace
