// The tenant pages over HTTP: list and search, forms, save with its checks,
// quick creation, deletion with attachment files and contract links.
#include <gtest/gtest.h>

#include <regex>

#include "http/cliente.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

// The two codes differ in the last letter alone, so the wrong one has the right length and shape
// and can be refused only by computing the check character.
const char* CF_VALIDO = "RSSMRA85M01H501Q";
const char* CF_ERRATO = "RSSMRA85M01H501R";  // wrong check character

class InquiliniTest : public ::testing::Test {
 protected:
  // Started here and not in the constructor, after the members exist, so the clock is already
  // fixed when the server comes up.
  void SetUp() override { srv.avvia(); }

  // The table name is joined into the SQL text, since a parameter cannot stand for it; pass
  // literals only. COUNT returns a row even for an empty table, so the result can be dereferenced.
  long long conta(const std::string& tabella) {
    return srv.db()->query_one("SELECT COUNT(*) AS n FROM " + tabella)->intero("n");
  }
  // Writes straight to the table, past the checks and clean-up of the save endpoint: the text is
  // stored as given and the insertion date is not set. Without a fiscal code the column is null,
  // not an empty string.
  long long inserisci(const std::string& cognome, const std::string& nome, const char* cf = nullptr) {
    auto db = srv.db();
    long long id = db->esegui("INSERT INTO inquilini (cognome, nome, codice_fiscale, nazionalita) VALUES (?, ?, ?, 'IT')",
                              {cognome, nome, cf ? Parametro(cf) : Parametro(nullptr)});
    return id;
  }

  std::string origine() const { return srv.origine(); }

  // New tenants are expected to carry this day as their insertion date.
  OrologioFisso oggi{2025, 3, 2};
  ServerDiProva srv;
};

TEST_F(InquiliniTest, NuovoInquilinoSalvatoConTestiPulitiCodiceMaiuscoloENazionalitaIT) {
  auto c = srv.cliente();
  // The client follows the redirect, so p is the list page and holds the message of the save.
  auto p = c.post("/inquilini/salva", {{"cognome", "  Rossi "},
                                       {"nome", "Mario\t"},
                                       {"codice_fiscale", "  rssmra85m01h501q "},
                                       {"nazionalita", "  "},
                                       {"telefono", "   "},
                                       {"data_nascita", "1985-08-01"},
                                       {"note", " riga uno\nriga due "},
                                       {"ritorno", ""}});
  EXPECT_EQ(p.percorso, "/inquilini/");
  ASSERT_EQ(p.messaggi().size(), 1u);
  EXPECT_EQ(p.messaggi()[0], (std::pair<std::string, std::string>{"success", "Inquilino «Rossi Mario» creato."}));

  // Spaces and tabs around a value are removed, while the line break inside the notes stays. The
  // fiscal code is also put in capitals before it is stored, so it equals CF_VALIDO.
  auto r = srv.db()->query_one("SELECT * FROM inquilini");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->testo("cognome"), "Rossi");
  EXPECT_EQ(r->testo("nome"), "Mario");
  EXPECT_EQ(r->testo("codice_fiscale"), CF_VALIDO);
  EXPECT_EQ(r->testo("nazionalita"), "IT");
  EXPECT_EQ(r->testo("data_nascita"), "1985-08-01");
  EXPECT_EQ(r->testo("note"), "riga uno\nriga due");
  EXPECT_EQ(r->testo("data_inserimento"), "2025-03-02");
  // The telephone was sent as spaces and the others were not sent at all; both end as null, never
  // as an empty string.
  for (const char* vuoto : {"telefono", "email", "luogo_nascita", "provincia_nascita", "tipo_documento",
                            "numero_documento", "luogo_rilascio_doc", "data_rilascio_doc", "indirizzo_residenza"}) {
    EXPECT_TRUE(r->nullo(vuoto)) << vuoto;
  }

  // No fiscal code: stored as null, never checked; a typed nationality stays as typed.
  c.post("/inquilini/salva", {{"cognome", "Bianchi"}, {"nome", "Anna"}, {"codice_fiscale", " "}, {"nazionalita", "fr"}});
  auto b = srv.db()->query_one("SELECT * FROM inquilini WHERE cognome = 'Bianchi'");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->nullo("codice_fiscale"));
  EXPECT_EQ(b->testo("nazionalita"), "fr");
}

TEST_F(InquiliniTest, ModuloRifiutatoNonSalvaETornaIndietro) {
  long long id = inserisci("Verdi", "Luca");
  struct Caso {
    std::string percorso;
    test::Campi campi;
    std::string messaggio;
    std::string senza_referer;  // where it lands without a referring page
  };
  // A refused creation leads to the empty form and a refused change to that tenant's own form,
  // unless a Referer says otherwise.
  const std::string nuovo = "/inquilini/nuovo";
  const std::string modifica = "/inquilini/" + std::to_string(id) + "/modifica";
  const std::vector<Caso> casi = {
      {"/inquilini/salva", {{"cognome", ""}, {"nome", "Mario"}}, "Cognome e nome sono obbligatori.", nuovo},
      {"/inquilini/salva", {{"cognome", "Rossi"}, {"nome", "   "}}, "Cognome e nome sono obbligatori.", nuovo},
      {"/inquilini/salva", {{"nome", "Mario"}}, "Cognome e nome sono obbligatori.", nuovo},
      {"/inquilini/salva", {{"cognome", "Rossi"}, {"nome", "Mario"}, {"codice_fiscale", CF_ERRATO}},
       "Il codice fiscale inserito non è valido.", nuovo},
      {"/inquilini/salva", {{"cognome", "Rossi"}, {"nome", "Mario"}, {"codice_fiscale", "RSSMRA85"}},
       "Il codice fiscale inserito non è valido.", nuovo},
      {"/inquilini/" + std::to_string(id) + "/salva", {{"cognome", "Verdi"}, {"nome", ""}},
       "Cognome e nome sono obbligatori.", modifica},
      {"/inquilini/" + std::to_string(id) + "/salva",
       {{"cognome", "Verdi"}, {"nome", "Luca"}, {"codice_fiscale", CF_ERRATO}},
       "Il codice fiscale inserito non è valido.", modifica},
  };
  for (const auto& caso : casi) {
    // A new client for each case, so the messages of an earlier case cannot show up in this one.
    auto c = srv.cliente();
    auto p = c.post(caso.percorso, caso.campi);
    EXPECT_EQ(p.percorso, caso.senza_referer) << caso.messaggio;
    EXPECT_EQ(p.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"error", caso.messaggio}}));
    // With a Referer from the server's own origin the answer goes back there, query included. For
    // the cases on an existing tenant this is a different page from senza_referer, which shows
    // that the header wins.
    auto indietro = c.post(caso.percorso, caso.campi, {{"Referer", origine() + "/inquilini/nuovo?ritorno=contratto"}});
    EXPECT_EQ(indietro.percorso, "/inquilini/nuovo?ritorno=contratto");
  }
  // Seven cases sent twice make fourteen refused posts, and the table still holds just the tenant
  // inserted at the start, with his name and null code unchanged.
  EXPECT_EQ(conta("inquilini"), 1);
  auto r = srv.db()->query_one("SELECT * FROM inquilini WHERE id = ?", {id});
  EXPECT_EQ(r->testo("nome"), "Luca");
  EXPECT_TRUE(r->nullo("codice_fiscale"));
}

TEST_F(InquiliniTest, ModificaAggiornaIQuindiciCampiETornaAllaLista) {
  long long id = inserisci("Verdi", "Luca", CF_VALIDO);
  {
    auto db = srv.db();
    // No WHERE is needed, as there is one row. The date is a value the save must keep, the
    // telephone one it must clear.
    db->esegui("UPDATE inquilini SET data_inserimento = '2020-01-01', telefono = '333'");
  }
  auto c = srv.cliente();
  auto form = c.get("/inquilini/" + std::to_string(id) + "/modifica");
  EXPECT_EQ(form.status, 200);
  EXPECT_TRUE(form.contiene("value=\"Verdi\""));
  EXPECT_TRUE(form.contiene("action=\"/inquilini/" + std::to_string(id) + "/salva\""));

  // The fiscal code is left out of this form on purpose, and "ritorno" is sent although a change
  // does not use it: the answer goes to the list all the same.
  auto p = c.post("/inquilini/" + std::to_string(id) + "/salva",
                  {{"cognome", "Verdi"}, {"nome", "Luca Maria"}, {"telefono", ""}, {"email", " l@v.it "},
                   {"provincia_nascita", "MI"}, {"nazionalita", ""}, {"ritorno", "contratto"}});
  EXPECT_EQ(p.percorso, "/inquilini/");
  EXPECT_EQ(p.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"success", "Inquilino aggiornato."}}));
  auto r = srv.db()->query_one("SELECT * FROM inquilini WHERE id = ?", {id});
  EXPECT_EQ(r->testo("nome"), "Luca Maria");
  EXPECT_TRUE(r->nullo("telefono"));
  // The row had a valid code before. A field missing from the post is written as null, not left as
  // it was, so the form must send every field it wants to keep.
  EXPECT_TRUE(r->nullo("codice_fiscale"));
  EXPECT_EQ(r->testo("email"), "l@v.it");
  EXPECT_EQ(r->testo("provincia_nascita"), "MI");
  EXPECT_EQ(r->testo("nazionalita"), "IT");
  // The date from 2020 and not the clock's day: a change does not touch it.
  EXPECT_EQ(r->testo("data_inserimento"), "2020-01-01");
  EXPECT_EQ(conta("inquilini"), 1);

  // An id without a row: reported missing, nothing stored.
  auto fantasma = c.post("/inquilini/999/salva", {{"cognome", "X"}, {"nome", "Y"}});
  EXPECT_EQ(fantasma.percorso, "/inquilini/");
  EXPECT_EQ(fantasma.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"error", "Inquilino non trovato."}}));
  // Saving to an id without a row must not turn into an insert.
  EXPECT_EQ(conta("inquilini"), 1);
  EXPECT_FALSE(srv.db()->query_one("SELECT 1 FROM inquilini WHERE cognome = 'X'"));
}

TEST_F(InquiliniTest, InquilinoInesistenteOIdNonNumerico) {
  auto c = srv.cliente();
  // A well-formed id without a row is answered with a redirect and a message, while the ids below,
  // which are not plain digits, get a 404.
  auto p = c.get("/inquilini/999/modifica");
  EXPECT_EQ(p.percorso, "/inquilini/");
  EXPECT_EQ(p.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"error", "Inquilino non trovato."}}));
  for (const char* percorso : {"/inquilini/abc/modifica", "/inquilini/1x/salva", "/inquilini/-1/elimina"}) {
    // The edit form is read with GET and the other two addresses take POST, so the verb is chosen
    // by the ending of the path.
    auto r = std::string(percorso).ends_with("modifica") ? c.get(percorso) : c.post(percorso, {});
    EXPECT_EQ(r.status, 404) << percorso;
  }
}

TEST_F(InquiliniTest, RitornoAlContratto) {
  auto c = srv.cliente();
  // The form carries "ritorno" in a field, so the value from the address comes back with the save.
  // Without it the field is there but empty.
  EXPECT_TRUE(c.get("/inquilini/nuovo?ritorno=contratto").contiene("name=\"ritorno\" value=\"contratto\""));
  EXPECT_TRUE(c.get("/inquilini/nuovo").contiene("name=\"ritorno\" value=\"\""));
  // Back to the new-contract form, which adds the new tenant as a party.
  auto p = c.post("/inquilini/salva", {{"cognome", "Neri"}, {"nome", "Ada"}, {"ritorno", "contratto"}});
  // The tenant just created has the highest id, and that id must be the one handed to the contract
  // form.
  long long id = srv.db()->query_one("SELECT MAX(id) AS n FROM inquilini")->intero("n");
  EXPECT_EQ(p.percorso, "/contratti/nuovo?aggiungi=" + std::to_string(id));
  EXPECT_EQ(p.messaggi()[0].second, "Inquilino «Neri Ada» creato.");
}

// Builds its own server instead of using the fixture, because the route has to be added before the
// start and the fixture starts the server in SetUp.
TEST(InquiliniRitorno, ConIlModuloContrattoRegistratoPortaLIdNuovo) {
  ServerDiProva srv;
  srv.app().gruppo("contratti", "/contratti").get("nuovo", "/nuovo", [](server::Richiesta&) {
    return server::json({{"ok", true}});
  });
  srv.avvia();
  auto c = srv.cliente();
  auto p = c.post("/inquilini/salva", {{"cognome", "Neri"}, {"nome", "Ada"}, {"ritorno", "contratto"}}, {}, false);
  long long id = srv.db()->query_one("SELECT id FROM inquilini")->intero("id");
  EXPECT_EQ(p.intestazione("Location"), "/contratti/nuovo?aggiungi=" + std::to_string(id));
  // Only the value "contratto" leads elsewhere. An unknown one is ignored and the answer goes to
  // the list, so the field cannot send the user to an arbitrary address.
  auto altro = c.post("/inquilini/salva", {{"cognome", "Neri"}, {"nome", "Bea"}, {"ritorno", "altro"}}, {}, false);
  EXPECT_EQ(altro.intestazione("Location"), "/inquilini/");
}

TEST_F(InquiliniTest, CreazioneRapidaRispondeJson) {
  struct Caso {
    test::Campi campi;
    int status;
    Json atteso;
  };
  // This endpoint answers with JSON and status 400 where the form would redirect, and its messages
  // are worded differently from those of the form.
  const std::vector<Caso> rifiuti = {
      {{{"cognome", " "}, {"nome", "Ada"}}, 400, {{"ok", false}, {"errore", "Cognome e nome obbligatori."}}},
      {{{"cognome", "Neri"}}, 400, {{"ok", false}, {"errore", "Cognome e nome obbligatori."}}},
      {{{"cognome", "Neri"}, {"nome", "Ada"}, {"codice_fiscale", CF_ERRATO}},
       400,
       {{"ok", false}, {"errore", "Codice fiscale non valido."}}},
  };
  auto c = srv.cliente();
  for (const auto& caso : rifiuti) {
    auto p = c.post("/inquilini/quick", caso.campi);
    EXPECT_EQ(p.status, caso.status);
    // Compared as parsed values, so the order of the keys and the spacing of the answer do not
    // matter.
    EXPECT_EQ(Json::parse(p.corpo), caso.atteso);
  }
  EXPECT_EQ(conta("inquilini"), 0);

  // The same clean-up as the full form: spaces removed and the code in capitals.
  auto p = c.post("/inquilini/quick", {{"cognome", " Neri "}, {"nome", "Ada"}, {"codice_fiscale", " rssmra85m01h501q"}});
  EXPECT_EQ(p.status, 200);
  Json j = Json::parse(p.corpo);
  auto r = srv.db()->query_one("SELECT * FROM inquilini");
  ASSERT_TRUE(r);
  // The id and the label, surname before name, let the caller show the new tenant without another
  // request.
  EXPECT_EQ(j, (Json{{"ok", true}, {"id", r->intero("id")}, {"etichetta", "Neri Ada"}}));
  EXPECT_EQ(r->testo("codice_fiscale"), CF_VALIDO);
  EXPECT_EQ(r->testo("nazionalita"), "IT");
  EXPECT_EQ(r->testo("data_inserimento"), "2025-03-02");

  // An empty code is stored as null and is not refused as invalid.
  c.post("/inquilini/quick", {{"cognome", "Blu"}, {"nome", "Leo"}, {"codice_fiscale", ""}});
  EXPECT_TRUE(srv.db()->query_one("SELECT codice_fiscale FROM inquilini WHERE cognome = 'Blu'")->nullo("codice_fiscale"));
}

TEST_F(InquiliniTest, EliminazioneTogliAllegatiFileDellaCartellaELegamiAiContratti) {
  const auto& cartella = config::percorsi().ALLEGATI_DIR;
  // Four files on disk, of which one may go: it lies in the attachments folder and belongs to the
  // deleted tenant. The others are outside the folder, reached through "..", or attached to
  // someone else.
  fs::path dentro = cartella / "inq1_20250302093005_carta.pdf";
  fs::path fuori = srv.cartella() / "fuori.pdf";
  // As text this path begins with the attachments folder, so comparing prefixes without resolving
  // ".." would take it for a file inside.
  fs::path risalita = cartella / ".." / "risalita.pdf";  // names the data folder, not the attachments one
  fs::path altrui = cartella / "inq2_20250302093005_altro.pdf";
  for (const auto& f : {dentro, fuori, risalita, altrui}) scrivi_file(f, "x");

  long long id = inserisci("Rossi", "Mario");
  long long altro = inserisci("Bianchi", "Anna");
  {
    auto db = srv.db();
    db->esegui("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po 1', 'Torino')");
    db->esegui("INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
               "VALUES (1, 1, '4+4', 500, '2024-01-01', '2028-01-01')");
    db->esegui("INSERT INTO contratti_inquilini VALUES (1, ?, 'conduttore'), (1, ?, 'conduttore')", {id, altro});
    // The last path was never written to disk: a file that is already missing must not stop the
    // deletion.
    for (const auto& f : {dentro, fuori, risalita, cartella / "sparito.pdf"}) {
      db->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (?, 'f', ?)",
                 {id, f.string()});
    }
    db->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (?, 'f', ?)",
               {altro, altrui.string()});
  }

  // The tenant still belongs to a contract, and that does not block the deletion; the link is
  // removed with him.
  auto p = srv.cliente().post("/inquilini/" + std::to_string(id) + "/elimina", {});
  EXPECT_EQ(p.percorso, "/inquilini/");
  EXPECT_EQ(p.messaggi(),
            (std::vector<std::pair<std::string, std::string>>{{"success", "Inquilino eliminato definitivamente."}}));
  EXPECT_FALSE(fs::exists(dentro));
  // A file outside the folder stays on disk even though its attachment row is deleted.
  EXPECT_TRUE(fs::exists(fuori));
  EXPECT_TRUE(fs::exists(risalita));
  EXPECT_TRUE(fs::exists(altrui));

  auto db = srv.db();
  EXPECT_FALSE(db->query_one("SELECT 1 FROM inquilini WHERE id = ?", {id}));
  // Five attachment rows were inserted, four for the deleted tenant, so the one left is the other
  // tenant's.
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM inquilino_allegati")->intero("n"), 1);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM contratti_inquilini")->intero("n"), 1);
  // The contract itself stays, with the other tenant still in it.
  EXPECT_EQ(db->query_one("SELECT inquilino_id FROM contratti_inquilini")->intero("inquilino_id"), altro);
  EXPECT_EQ(conta("contratti"), 1);

  // Deleting an id that no longer exists says so and touches nothing else.
  auto ancora = srv.cliente().post("/inquilini/" + std::to_string(id) + "/elimina", {});
  EXPECT_EQ(ancora.percorso, "/inquilini/");
  EXPECT_EQ(ancora.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"error", "Inquilino non trovato."}}));
  EXPECT_EQ(conta("inquilino_allegati"), 1);
  EXPECT_EQ(conta("contratti_inquilini"), 1);
}

// Before deleting, list and form say which contracts the tenant is part of and
// which of them would be left without a tenant.
TEST_F(InquiliniTest, ConfermaDiEliminazioneNominaIContratti) {
  // The three names stand for the three cases: alone in one contract and sharing another, sharing
  // one, and in none.
  long long solo = inserisci("Rossi", "Mario");
  long long con_altri = inserisci("Bianchi", "Anna");
  long long libero = inserisci("Verdi", "Luca");
  {
    auto db = srv.db();
    // The id order and the date order of the contracts are opposite: «Casa» has id 1 but starts in
    // 2024, «Villa» has id 2 and starts in 2023. The text expected below names «Villa» first, so
    // it follows the start date.
    db->esegui("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po 1', 'Torino'), "
               "(2, 'Villa', 'Via Dora 2', 'Torino')");
    db->esegui("INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
               "VALUES (1, 1, '4+4', 500, '2024-01-01', '2028-01-01'), (2, 2, '4+4', 900, '2023-05-01', '2027-04-30')");
    db->esegui("INSERT INTO contratti_inquilini VALUES (1, ?, 'conduttore'), (2, ?, 'conduttore'), (2, ?, 'conduttore')",
               {solo, solo, con_altri});
  }
  // The texts in "presenti" must be in both the list and the form; those in "assenti" are looked
  // for in the list's confirmation alone.
  struct Caso {
    long long id;
    std::vector<std::string> presenti, assenti;
  };
  // Contract 1 has Rossi as its one tenant, so it would be left empty, while contract 2 keeps
  // Bianchi and must not get the warning. The wording also changes from plural to singular with
  // one contract.
  const std::vector<Caso> casi = {
      {solo,
       {"Fa parte dei contratti «Villa» dal 01/05/2023 al 30/04/2027; «Casa» dal 01/01/2024 al 01/01/2028.",
        "Il contratto «Casa» dal 01/01/2024 resterà senza conduttore."},
       {"«Villa» dal 01/05/2023 resterà"}},
      {con_altri, {"Fa parte del contratto «Villa» dal 01/05/2023 al 30/04/2027. Sarà tolto dal contratto"}, {"senza conduttore"}},
      {libero, {"Non fa parte di alcun contratto."}, {"Fa parte"}},
  };
  auto lista = srv.cliente().get("/inquilini/");
  for (const auto& c : casi) {
    auto modulo = srv.cliente().get("/inquilini/" + std::to_string(c.id) + "/modifica");
    // Takes the first data-conferma after the row's data-id. The class [\s\S] is used because "."
    // does not match line breaks, and the lazy "*?" stops the search from running on to the
    // confirmation of a later tenant.
    std::regex re("data-id=\"" + std::to_string(c.id) + "\"[\\s\\S]*?data-conferma=\"([^\"]*)\"");
    // The match points into lista.corpo and does not copy it, so the list page must outlive it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lista.corpo, m, re)) << c.id;
    for (const auto& t : c.presenti) {
      EXPECT_NE(m[1].str().find(t), std::string::npos) << c.id << ": " << t;
      EXPECT_TRUE(modulo.contiene(t)) << c.id << ": " << t;
    }
    for (const auto& t : c.assenti) EXPECT_EQ(m[1].str().find(t), std::string::npos) << c.id << ": " << t;
  }
}

TEST_F(InquiliniTest, ListaOrdinataERicercaConJolly) {
  // Bruno is inserted before Anna, so the expected order has to come from sorting by surname and
  // then by name.
  long long rossi_b = inserisci("Rossi", "Bruno");
  long long rossi_a = inserisci("Rossi", "Anna", CF_VALIDO);
  long long bianchi = inserisci("Bianchi", "Carla");
  long long d_angelo = inserisci("D'Angelo", "Ёлка");
  auto s = [](long long id) { return std::to_string(id); };
  struct Caso {
    std::string q;
    std::vector<std::string> attesi;
  };
  // The search ignores surrounding spaces and the case of plain letters, and it looks at surname,
  // name and fiscal code: "h501q" is found in the code alone. "_" stands for one character and "%"
  // for any run, so "r_ss" finds Rossi and "b%o" finds Bruno. The apostrophe is ordinary text.
  const std::vector<Caso> casi = {
      {"", {s(bianchi), s(d_angelo), s(rossi_a), s(rossi_b)}},
      {"  ross  ", {s(rossi_a), s(rossi_b)}},
      {"ANNA", {s(rossi_a)}},
      {"h501q", {s(rossi_a)}},
      {"r_ss", {s(rossi_a), s(rossi_b)}},
      {"b%o", {s(rossi_b)}},
      {"'ang", {s(d_angelo)}},
      {"Ёлк", {s(d_angelo)}},
      {"zzz", {}},
  };
  auto c = srv.cliente();
  for (const auto& caso : casi) {
    // The text must be encoded, or the "%" in "b%o" would be read as the start of an escape and
    // not reach the search.
    auto p = c.get("/inquilini/?q=" + server::codifica_url(caso.q, true));
    EXPECT_EQ(p.status, 200);
    // The ids are compared as a sequence, so this checks the order as well as the matches.
    EXPECT_EQ(p.righe(), caso.attesi) << "q=" << caso.q;
  }
  auto vuota = c.get("/inquilini/?q=zzz");
  EXPECT_TRUE(vuota.contiene("Nessun inquilino trovato per «zzz»."));
  EXPECT_TRUE(vuota.contiene("value=\"zzz\""));
}

TEST_F(InquiliniTest, NomeLungoSalvatoInteroMaAbbreviatoNelMessaggio) {
  // Written with a capital, so that it is stored as typed.
  std::string cognome = "Ж";
  // The surname has 60 characters but takes 120 bytes in UTF-8, so a limit counted in bytes would
  // cut the message much earlier, or in the middle of a letter. Counted in characters, 60 plus a
  // space plus the first 18 of the name, "Annalisa Maria Ter", make 79.
  for (int i = 1; i < 60; ++i) cognome += "ж";
  const std::string nome = "Annalisa Maria Teresa Benedetta";
  auto p = srv.cliente().post("/inquilini/salva", {{"cognome", cognome}, {"nome", nome}});
  // 79 characters of "surname name" and the ellipsis.
  std::string atteso = cognome + " " + std::string(nome, 0, 18) + "…";
  EXPECT_EQ(p.messaggi(),
            (std::vector<std::pair<std::string, std::string>>{{"success", "Inquilino «" + atteso + "» creato."}}));
  // The shortening belongs to the message; the stored name is whole.
  EXPECT_EQ(srv.db()->query_one("SELECT nome FROM inquilini")->testo("nome"), nome);
}

TEST_F(InquiliniTest, TestoInQualunqueScritturaSalvatoEMostratoComeScritto) {
  const std::string cognome = "O'Brien-Ёлкин <b>\"Ж\"</b> & 😀";
  const std::string note = "</textarea><script>alert(1)</script> è";
  auto c = srv.cliente();
  c.post("/inquilini/salva", {{"cognome", cognome}, {"nome", "Zoë"}, {"note", note}});
  auto r = srv.db()->query_one("SELECT * FROM inquilini");
  ASSERT_TRUE(r);
  // The text is stored exactly as typed. Escaping happens when a page is written, so escaping here
  // as well would show it twice.
  EXPECT_EQ(r->testo("cognome"), cognome);
  EXPECT_EQ(r->testo("note"), note);

  const std::string escapato = "O&apos;Brien-Ёлкин &lt;b&gt;&quot;Ж&quot;&lt;/b&gt; &amp; 😀";
  auto lista = c.get("/inquilini/");
  EXPECT_TRUE(lista.contiene(escapato + " Zoë</a>"));
  // The raw tag must not appear anywhere in the list, not just be accompanied by its escaped form.
  EXPECT_FALSE(lista.contiene("<b>\"Ж"));
  auto form = c.get("/inquilini/" + r->testo("id") + "/modifica");
  EXPECT_TRUE(form.contiene("value=\"" + escapato + "\""));
  // Unescaped, the "</textarea>" in the notes would close the field early and the rest would
  // become part of the page.
  EXPECT_TRUE(form.contiene("&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt; è</textarea>"));
}

TEST_F(InquiliniTest, ModuloConListeNellOrdineEValoriSalvati) {
  {
    auto db = srv.db();
    // Inserted out of order and with names that tell the rule apart: identity card, passport and
    // licence come first, then the others by name. Sorted by name alone, ALBO would be at the top;
    // sorted by code, AAXX.
    db->esegui("INSERT INTO tipi_documento VALUES ('ZZALT', 'Altro documento'), ('PATNA', 'PATENTE NAUTICA'), "
               "('IDENT', 'CARTA DI IDENTITA'''), ('AAXX', 'ALBO'), ('PASOR', 'PASSAPORTO ORDINARIO')");
  }
  auto c = srv.cliente();
  auto nuovo = c.get("/inquilini/nuovo");
  EXPECT_EQ(nuovo.opzioni("tipo_documento"), (std::vector<std::string>{"", "IDENT", "PASOR", "PATNA", "AAXX", "ZZALT"}));
  auto province = nuovo.opzioni("provincia_nascita");
  // An empty choice and 107 provinces. The empty one is at index 0, so the first province is at
  // index 1.
  ASSERT_EQ(province.size(), 108u);
  EXPECT_EQ(province[1], "AG");
  EXPECT_EQ(province.back(), "VV");
  // The attachments part is missing from the form of a tenant who has not been saved yet.
  EXPECT_FALSE(nuovo.contiene("id=\"allegati\""));

  // A stored code that the lists lack is still offered, so a second save keeps it.
  long long id = inserisci("Rossi", "Anna");
  {
    auto db = srv.db();
    // The one tenant gets a province code that is in no list and a date that is not in the
    // year-month-day form.
    db->esegui("UPDATE inquilini SET provincia_nascita = 'XY', tipo_documento = 'PASOR', data_nascita = '01/02/1980'");
    db->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso, data_inserimento) VALUES "
               "(?, 'vecchio.pdf', '/x/a', '2024-01-05'), (?, 'nuovo.pdf', '/x/b', '2025-02-01')",
               {id, id});
  }
  auto form = c.get("/inquilini/" + std::to_string(id) + "/modifica");
  EXPECT_TRUE(form.contiene("<option value=\"XY\" selected>XY</option>"));
  EXPECT_TRUE(form.contiene("<option value=\"PASOR\" selected>"));
  // A date field in the browser shows nothing for a value it cannot read, and the next save would
  // then lose it. The form falls back to a text field that keeps the old value.
  EXPECT_TRUE(form.contiene("type=\"text\" value=\"01/02/1980\""));
  // The older attachment was inserted first, so the newest-first order comes from the date.
  size_t nuovo_pos = form.corpo.find("nuovo.pdf"), vecchio_pos = form.corpo.find("vecchio.pdf");
  ASSERT_NE(nuovo_pos, std::string::npos);
  EXPECT_LT(nuovo_pos, vecchio_pos);
  // Stored as 2025-02-01 and shown with the day first.
  EXPECT_TRUE(form.contiene("01/02/2025"));
}

TEST_F(InquiliniTest, ElencoLungoPerPagineCheConservanoLaRicerca) {
  auto db = srv.db();
  // The recursive query counts from 1 to 205, giving Rossi001 to Rossi205. The zeros in front make
  // the alphabetical order the same as the numerical one, so Rossi205 must be on the last page.
  db->esegui_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
                    "INSERT INTO inquilini (cognome, nome) SELECT printf('Rossi%03d', i), 'Anna' FROM n");
  auto righe = [](const Pagina& p) {
    size_t n = 0;
    // Restarting one character after the last match moves the search on; from the match itself it
    // would find the same row for ever.
    for (size_t i = p.corpo.find("<tr data-id="); i != std::string::npos; i = p.corpo.find("<tr data-id=", i + 1)) ++n;
    return n;
  };
  auto c = srv.cliente();
  auto prima = c.get("/inquilini/?q=Rossi");
  // Pages hold 100 rows, so 205 tenants make pages of 100, 100 and 5.
  EXPECT_EQ(righe(prima), 100u);
  EXPECT_TRUE(prima.contiene("Righe 1–100 di 205"));
  // The links to other pages carry the search with them, with "&" escaped as the attribute
  // requires. Without q, page 2 would show the unfiltered list.
  EXPECT_TRUE(prima.contiene("href=\"/inquilini/?q=Rossi&amp;pagina=2\""));
  auto ultima = c.get("/inquilini/?q=Rossi&pagina=3");
  EXPECT_EQ(righe(ultima), 5u);
  EXPECT_TRUE(ultima.contiene("Rossi205"));
  EXPECT_TRUE(ultima.contiene("href=\"/inquilini/?q=Rossi&amp;pagina=2\""));
  // The third page is the last one, so it links back to page 2 and offers no next page.
  EXPECT_FALSE(ultima.contiene("rel=\"next\""));
  // Beyond the end or unreadable: the nearest real page.
  EXPECT_EQ(righe(c.get("/inquilini/?pagina=99")), 5u);
  // A page that is not a number counts as the first, hence a full 100 rows, where 99 above gave
  // the last page with 5.
  EXPECT_EQ(righe(c.get("/inquilini/?pagina=abc")), 100u);
  // One match fits on a single page, and then the page links are left out entirely.
  EXPECT_FALSE(c.get("/inquilini/?q=Rossi001").contiene("class=\"paginazione\""));
}

}  // namespace
