// Attachments over HTTP, through the tenant, guest and contract pages: upload, download names, open, delete, and
// the rows whose path lies outside the attachments folder.
#include <gtest/gtest.h>

#include "http/cliente.h"
#include "support/presa.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

// Gives each test its own running server with two tenants, two guests and contract 7, plus a
// client that holds the key. The members are built in the order they are declared, and that order
// matters: clock, server, start and rows, client, attachments folder. The clock stands still at 2
// March 2025, 09:30:00, which is why stored file names contain 20250302093000.
class AllegatiTest : public ::testing::Test {
 protected:
  // Before the client: it opens the running server.
  bool avvia() {
    srv.avvia();
    // The property comes before the contract that refers to it. Tenant 99 and contract 8 do not
    // exist, and tests use them for the 404 answers.
    srv.db()->esegui_script(R"sql(
      INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Verdi', 'Ugo');
      INSERT INTO ospiti (id, cognome, nome) VALUES (1, 'Bauer', 'Jan'), (2, 'Novak', 'Eva');
      INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po 1', 'Torino');
      INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine)
        VALUES (7, 1, '4+4', 500, '2025-01-01', '2029-01-01');
    )sql");
    // The value serves only to make this call the initialiser of a member, which places it between
    // the server and the client.
    return true;
  }

  long long conta(const std::string& tabella) {
    // The table name is joined into the SQL because a name cannot be a bound parameter; callers
    // pass literals.
    return srv.db()->query_one("SELECT COUNT(*) AS n FROM " + tabella)->intero("n");
  }
  // A row written as an older version or another computer left it.
  long long riga(const std::string& percorso, const std::string& nome_file = "f.pdf") {
    // Goes straight to the database, with no upload and no file, so a test can store a path that
    // the upload would not produce. The row always belongs to tenant 1, and callers use the result
    // as its id.
    return srv.db()->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (1, ?, ?)",
                            {nome_file, percorso});
  }
  // A response header exactly as the server wrote it (the client hands values
  // over percent-decoded).
  std::string intestazione_grezza(const std::string& percorso, const std::string& nome) {
    Presa presa(srv.porta());
    // The request bypasses the client, so the key cookie is copied in by hand. "Connection: close"
    // asks the server to end the connection after the answer.
    presa.invia("GET " + percorso + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.porta()) +
                "\r\nCookie: velmora_token=" + c.cookie("velmora_token") + "\r\nConnection: close\r\n\r\n");
    std::string risposta = presa.ricevi(2000);
    size_t inizio = risposta.find("\r\n" + nome + ": ");
    if (inizio == std::string::npos) return "";
    // Skips the line break before the name and the ": " after it, 4 characters in all: for
    // Content-Disposition the value starts 19 + 4 = 23 places on. The name must be in the same
    // case as the server writes it.
    inizio += nome.size() + 4;
    return risposta.substr(inizio, risposta.find("\r\n", inizio) - inizio);
  }
  std::vector<std::pair<std::string, std::string>> un_messaggio(const char* categoria, const char* testo) {
    // Being the whole expected list, it makes a comparison fail also when the page shows a second
    // message.
    return {{categoria, testo}};
  }

  // Declared first so that the time is fixed before the server exists and released only after the
  // server has stopped.
  OrologioFisso oggi{2025, 3, 2, 9, 30};
  ServerDiProva srv;
  // Has to stay between srv and c: the client copies the port when it is built, and before the
  // start that is still 0.
  bool avviato = avvia();
  Cliente c = srv.cliente();
  // Read after srv has set its temporary folders, so it points into this test's own data.
  const fs::path cartella = config::percorsi().ALLEGATI_DIR;
};

TEST_F(AllegatiTest, CaricatoElencatoEScaricatoColNomeInviato) {
  // The description is only blanks on purpose: the row must hold NULL, not two spaces.
  auto p = c.post_multipart("/inquilini/1/allegato/carica", {{"descrizione", "  "}},
                            {{"allegato", "Carta identità.pdf", "%PDF-1.4 uno", "application/pdf"}});
  EXPECT_EQ(p.percorso, "/inquilini/1/modifica#allegati");
  EXPECT_EQ(p.messaggi(), un_messaggio("success", "Documento caricato."));
  // The message belongs to the documents' section, where the page shows it.
  EXPECT_TRUE(p.contiene("role=\"status\" data-sezione=\"allegati\">Documento caricato.</div>"));
  // The same name again in the same second keeps the first file.
  c.post_multipart("/inquilini/1/allegato/carica", {{"descrizione", "retro"}},
                   {{"allegato", "Carta identità.pdf", "%PDF-1.4 due", "application/pdf"}});

  auto righe = srv.db()->query("SELECT * FROM inquilino_allegati ORDER BY id");
  ASSERT_EQ(righe.size(), 2u);
  EXPECT_EQ(righe[0].testo("nome_file"), "Carta identità.pdf");
  EXPECT_TRUE(righe[0].nullo("descrizione"));
  EXPECT_EQ(righe[1].testo("descrizione"), "retro");
  // The stored name is made of the tenant's id, the time to the second and the name sent, with the
  // space turned into "_" and "à" into "a".
  EXPECT_EQ(fs::path(righe[0].testo("percorso")), cartella / "inq1_20250302093000_Carta_identita.pdf");
  // With the clock fixed, both uploads want the same name; the second gets "_2" before its
  // extension.
  EXPECT_EQ(fs::path(righe[1].testo("percorso")), cartella / "inq1_20250302093000_Carta_identita_2.pdf");

  auto form = c.get("/inquilini/1/modifica").sezione("allegati");
  // The page lists the latest upload first, the reverse of the query's order by id.
  EXPECT_EQ(form.righe(), (std::vector<std::string>{righe[1].testo("id"), righe[0].testo("id")}));
  const std::string id = righe[0].testo("id");
  EXPECT_TRUE(form.contiene("href=\"/inquilini/allegato/" + id + "\""));
  EXPECT_TRUE(form.contiene("data-apri=\"/inquilini/allegato/" + id + "/apri-json\""));
  EXPECT_TRUE(form.contiene("action=\"/inquilini/1/allegato/" + id + "/elimina\""));
  EXPECT_TRUE(form.contiene("action=\"/inquilini/1/allegato/carica\""));

  auto d = c.get("/inquilini/allegato/" + id);
  EXPECT_EQ(d.status, 200);
  // The first file's own bytes show that the second upload did not overwrite it.
  EXPECT_EQ(d.corpo, "%PDF-1.4 uno");
  EXPECT_TRUE(d.allegato());
  // The download carries the name as it was sent, accent and space included, not the one used on
  // disk.
  EXPECT_EQ(d.nome_download(), "Carta identità.pdf");
  EXPECT_EQ(d.intestazione("Content-Type"), "application/pdf");
}

TEST_F(AllegatiTest, NomeDiScaricamentoCorrettoPerOgniNome) {
  // One file without an extension serves all the cases, so the name and the type can come only
  // from the row's nome_file.
  test::scrivi_file(cartella / "inq1_x", "x");
  struct Caso {
    std::string nome, disposizione, tipo;
  };
  // The plain filename gets one "_" for each replaced character, not for each byte: the 7 Cyrillic
  // letters become 7 underscores though they take 14 bytes. The extended name keeps them,
  // percent-encoded as UTF-8. The type follows the extension whatever its case, and a name without
  // one gets application/octet-stream.
  for (const auto& caso : std::vector<Caso>{
           {"a\"b;c\\d é.pdf", R"(attachment; filename="a_b_c_d _.pdf"; filename*=UTF-8''a%22b%3Bc%5Cd%20%C3%A9.pdf)",
            "application/pdf"},
           {"Договор.DOCX", R"(attachment; filename="_______.DOCX"; filename*=UTF-8''%D0%94%D0%BE%D0%B3%D0%BE%D0%B2%D0%BE%D1%80.DOCX)",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
           {"senza estensione", R"(attachment; filename="senza estensione"; filename*=UTF-8''senza%20estensione)",
            "application/octet-stream"},
       }) {
    const std::string url = "/inquilini/allegato/" + std::to_string(riga((cartella / "inq1_x").string(), caso.nome));
    // The raw header is compared because the client decodes values and would hide how the name was
    // encoded.
    EXPECT_EQ(intestazione_grezza(url, "Content-Disposition"), caso.disposizione) << caso.nome;
    auto d = c.get(url);
    EXPECT_EQ(d.nome_download(), caso.nome);
    EXPECT_EQ(d.intestazione("Content-Type"), caso.tipo) << caso.nome;
  }
}

TEST_F(AllegatiTest, CaricamentoRifiutato) {
  // The file is a valid one, so the 404 is due to the missing tenant alone.
  EXPECT_EQ(c.post_multipart("/inquilini/99/allegato/carica", {}, {{"allegato", "a.pdf", "x"}}).status, 404);
  // A file input left empty sends a part without a name; a form may also lack it.
  for (const auto& files : std::vector<std::vector<FileDaInviare>>{{{"allegato", "", ""}}, {}}) {
    auto p = c.post_multipart("/ospiti/2/allegato/carica", {{"descrizione", "x"}}, files);
    EXPECT_EQ(p.percorso, "/ospiti/2/modifica#allegati");
    EXPECT_EQ(p.messaggi(), un_messaggio("error", "Seleziona un file da allegare."));
  }
  EXPECT_EQ(conta("inquilino_allegati") + conta("ospite_allegati"), 0);
  // Either state will do: the folder may not have been created yet, but a refused upload must
  // leave no file in it.
  EXPECT_TRUE(!fs::exists(cartella) || fs::is_empty(cartella));
}

TEST_F(AllegatiTest, OspiteEliminatoDalPercorsoDiUnAltroTornaAQuello) {
  c.post_multipart("/ospiti/1/allegato/carica", {}, {{"allegato", "passaporto.jpg", "jpg"}});
  auto r = srv.db()->query_one("SELECT * FROM ospite_allegati");
  ASSERT_TRUE(r);
  fs::path file = r->testo("percorso");
  EXPECT_EQ(file.filename(), "osp1_20250302093000_passaporto.jpg");

  // Guest 1's document is deleted through guest 2's address. The attachment's id decides what
  // goes; the guest's id in the path decides only which page comes next.
  auto p = c.post("/ospiti/2/allegato/" + r->testo("id") + "/elimina", {});
  EXPECT_EQ(p.percorso, "/ospiti/2/modifica#allegati");
  EXPECT_EQ(p.messaggi(), un_messaggio("success", "Documento eliminato."));
  EXPECT_EQ(conta("ospite_allegati"), 0);
  // The file goes together with its row, unlike a file that lies outside the attachments folder.
  EXPECT_FALSE(fs::exists(file));

  // Already gone: no message, back all the same.
  p = c.post("/ospiti/1/allegato/" + r->testo("id") + "/elimina", {});
  EXPECT_EQ(p.percorso, "/ospiti/1/modifica#allegati");
  EXPECT_TRUE(p.messaggi().empty());
}

TEST_F(AllegatiTest, RigaFuoriCartellaNeServitaNeApertaNeCancellataDalDisco) {
  // Still inside the server's temporary folder, so it is cleaned up with it, but not under the
  // attachments folder.
  fs::path fuori = srv.cartella() / "fuori" / "segreto.pdf";
  test::scrivi_file(fuori, "segreto");
  // The second path begins with the attachments folder and then climbs out through "..", so
  // comparing prefixes without resolving it would let it pass. It leads to the live database.
  for (const std::string& percorso : {fuori.string(), (cartella / ".." / "database.db").string()}) {
    long long id = riga(percorso);
    const std::string url = "/inquilini/allegato/" + std::to_string(id);
    EXPECT_EQ(c.get(url).status, 404) << percorso;
    // The answer is the same as for an id that does not exist, so it does not tell that a row is
    // there.
    EXPECT_EQ(Json::parse(c.get(url + "/apri-json").corpo),
              (Json{{"ok", false}, {"errore", "Documento non trovato."}}));
    auto p = c.post("/inquilini/1/allegato/" + std::to_string(id) + "/elimina", {});
    // Deleting succeeds, since the row can go even when its file must not be touched; the checks
    // after the loop look at both sides.
    EXPECT_EQ(p.messaggi(), un_messaggio("success", "Documento eliminato."));
  }
  EXPECT_EQ(conta("inquilino_allegati"), 0);
  EXPECT_TRUE(fs::exists(fuori));
  EXPECT_TRUE(fs::exists(config::percorsi().DATA_DIR / "database.db"));
}

TEST_F(AllegatiTest, CartellaDeiDatiSpostataEFileMancante) {
  const std::string nome = "inq1_20240105101010_contratto.pdf";
  test::scrivi_file(cartella / nome, "ripristinato");
  // A Windows path from another computer: only its last part is of use, looked up in the current
  // folder. On Linux the backslash is an ordinary character in a path, so std::filesystem alone
  // would not split it.
  long long spostato = riga("C:\\Users\\Anna\\AppData\\Roaming\\Velmora\\allegati\\" + nome);
  // This path is inside the folder, but no file is ever written there, so the file is what is
  // missing and not the row.
  long long mancante = riga((cartella / "inq1_20240105101010_perso.pdf").string());

  const std::string url = "/inquilini/allegato/" + std::to_string(spostato);
  EXPECT_EQ(c.get(url).corpo, "ripristinato");
  // "headless" is in the answer because ServerDiProva sets VELMORA_HEADLESS before it builds the
  // application.
  EXPECT_EQ(Json::parse(c.get(url + "/apri-json").corpo), (Json{{"ok", true}, {"headless", true}}));
  EXPECT_EQ(c.get("/inquilini/allegato/" + std::to_string(mancante)).status, 404);
  // A row whose file is gone says "File non trovato."; an id with no row, below, says "Documento
  // non trovato."
  EXPECT_EQ(Json::parse(c.get("/inquilini/allegato/" + std::to_string(mancante) + "/apri-json").corpo),
            (Json{{"ok", false}, {"errore", "File non trovato."}}));
  EXPECT_EQ(Json::parse(c.get("/inquilini/allegato/999/apri-json").corpo),
            (Json{{"ok", false}, {"errore", "Documento non trovato."}}));

  c.post("/inquilini/1/allegato/" + std::to_string(spostato) + "/elimina", {});
  // Deleting finds the moved file the same way as downloading, so the copy in the current folder
  // is removed.
  EXPECT_FALSE(fs::exists(cartella / nome));
}

TEST_F(AllegatiTest, AperturaRifiutataDaUnAltroSito) {
  c.post_multipart("/inquilini/1/allegato/carica", {}, {{"allegato", "a.txt", "a"}});
  const std::string url = "/inquilini/allegato/" + srv.db()->query_one("SELECT id FROM inquilino_allegati")->testo("id");
  // Browsers set Sec-Fetch-Site themselves. "same-site" has to be refused as well, because a page
  // served from another port of the same host counts as same-site.
  for (const char* sito : {"cross-site", "same-site"}) {
    EXPECT_EQ(c.get(url + "/apri-json", {{"Sec-Fetch-Site", sito}}).status, 403) << sito;
  }
  // The same address answers 200 here, so the 403 above came from the header alone. Other tests
  // open documents with no such header, and that is accepted too.
  EXPECT_EQ(c.get(url + "/apri-json", {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
}

TEST_F(AllegatiTest, AllegatiDelContratto) {
  auto p = c.post_multipart("/contratti/7/allegato/carica", {{"descrizione", "firmato"}},
                            {{"allegato", "Contratto firmato.PDF", "pdf"}});
  EXPECT_EQ(p.percorso, "/contratti/7#allegati");
  EXPECT_EQ(p.messaggi(), un_messaggio("success", "Allegato caricato."));
  auto r = srv.db()->query_one("SELECT * FROM contratto_allegati WHERE contratto_id = 7");
  ASSERT_TRUE(r);
  // Contracts use the prefix "c" and the id; the extension keeps its capitals.
  EXPECT_EQ(fs::path(r->testo("percorso")).filename(), "c7_20250302093000_Contratto_firmato.PDF");
  auto d = c.get("/contratti/allegato/" + r->testo("id"));
  EXPECT_EQ(d.nome_download(), "Contratto firmato.PDF");

  c.post_multipart("/contratti/7/allegato/carica", {}, {{"allegato", "Договор", "x"}});
  // No letter of this name survives the conversion and it has no extension, so the stored name
  // falls back to "allegato".
  EXPECT_TRUE(fs::exists(cartella / "c7_20250302093000_allegato"));

  // The contract pages say "Allegato" where the tenant pages say "Documento", so the two messages
  // are not interchangeable.
  EXPECT_EQ(Json::parse(c.get("/contratti/allegato/999/apri-json").corpo),
            (Json{{"ok", false}, {"errore", "Allegato non trovato."}}));
  p = c.post("/contratti/7/allegato/" + r->testo("id") + "/elimina", {});
  EXPECT_EQ(p.percorso, "/contratti/7#allegati");
  EXPECT_EQ(p.messaggi(), un_messaggio("success", "Allegato eliminato."));
  EXPECT_EQ(c.post_multipart("/contratti/8/allegato/carica", {}, {{"allegato", "a.pdf", "x"}}).status, 404);
}

}  // namespace
