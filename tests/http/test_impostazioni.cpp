// The settings page over HTTP: what it shows and never shows, every endpoint's
// storage, message and return anchor, the test e-mail, the logo and signature
// with their preview, and the update check's answer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "http/cliente.h"
#include "support/server_prova.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

using Messaggi = std::vector<std::pair<std::string, std::string>>;

const std::string& IMMAGINE = PNG_1X1;

// Each test gets a fresh server and client. A typical test posts a form through invia, then checks
// three things: where the redirect points, what message the settings page shows, and what valore
// reads back from the database.
class ImpostazioniHttp : public ::testing::Test {
 protected:
  // This runs once, before the first fixture is built, so every server of the suite starts with
  // the variable already set.
  static void SetUpTestSuite() {
    // No keyring in these tests: the password store is unavailable.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-velmora-test", 1);
  }
  // A missing row gives "<assente>", so a test that expects an empty string also proves that the
  // row exists.
  std::string valore(const char* chiave) {
    auto r = srv.db()->query_one("SELECT valore FROM impostazioni WHERE chiave = ?", {chiave});
    return r ? r->testo("valore") : "<assente>";
  }
  // A post not followed: the redirect's target, then the page it leads to.
  std::pair<std::string, Pagina> invia(const std::string& percorso, const Campi& campi,
                                       const std::vector<FileDaInviare>& files = {}) {
    // The form goes as multipart only when there are files. The last argument, false, stops the
    // client from following the redirect, since the Location header could not be read from the
    // page it leads to.
    Pagina p = files.empty() ? c.post(percorso, campi, {}, false) : c.post_multipart(percorso, campi, files, {}, false);
    EXPECT_EQ(p.status, 302) << percorso;
    // Messages wait for the next page shown, so this request collects them. It asks for the plain
    // settings page, and the anchor is checked only in the returned Location.
    return {p.intestazione("Location"), c.get("/impostazioni/")};
  }

  ServerDiProva srv;
  // The server must be running before it hands out a client; the comma operator keeps that order,
  // and srv has to be declared above.
  Cliente c = (srv.avvia(), srv.cliente());
};

}  // namespace

TEST_F(ImpostazioniHttp, PaginaConLeSezioniESenzaSegreti) {
  // The password is written straight to the table because the form cannot keep one here. That
  // gives the page a real secret it could show by mistake.
  srv.db()->esegui("UPDATE impostazioni SET valore = 'segreta-123' WHERE chiave = 'smtp_password'");
  std::string chiave_sessione = valore("chiave_sessione");
  // A missing key would read as "<assente>", which the page does not contain, and the check below
  // would then pass without proving anything. The length makes sure a real key was read.
  ASSERT_EQ(chiave_sessione.size(), 64u);
  // One row makes this table count as loaded with one entry, while the table of foreign states
  // stays empty and must be reported as not loaded.
  srv.db()->esegui("INSERT INTO tipi_documento VALUES ('IDENT', 'CARTA DI IDENTITA')");

  auto p = c.get("/impostazioni/");
  ASSERT_EQ(p.status, 200);
  EXPECT_FALSE(p.contiene("segreta-123"));
  EXPECT_FALSE(p.contiene(chiave_sessione));
  EXPECT_TRUE(p.contiene("id=\"smtp_password\" name=\"smtp_password\" type=\"password\" value=\"\""));
  // The sections in their order, the update check last.
  size_t prima = 0;
  for (const char* id : {"id=\"proprietario\"", "id=\"email\"", "id=\"ricevute\"", "id=\"aggiornamenti\""}) {
    size_t dove = p.corpo.find(id);
    ASSERT_NE(dove, std::string::npos) << id;
    // Each section must start after the one before it, so moving one on the page fails here even
    // if all four are present.
    EXPECT_GT(dove, prima) << id;
    prima = dove;
  }
  EXPECT_EQ(p.opzioni("smtp_sicurezza"), (std::vector<std::string>{"tls", "ssl", "nessuna"}));
  auto tabelle = p.sezione("tabelle-ufficiali");
  EXPECT_NE(tabelle.corpo.find("Tipi di documento: <span class=\"etichetta\">1 voci"), std::string::npos);
  EXPECT_NE(tabelle.corpo.find("Stati esteri: <span class=\"etichetta allerta\">non caricata"), std::string::npos);
}

TEST_F(ImpostazioniHttp, OgniModuloSalvaETornaAllaSuaSezione) {
  // The owner form: trimmed fields, the box, no anchor.
  auto [dove, pagina] = invia("/impostazioni/proprietario",
                              {{"nome_proprietario", " Lucia Ferrè "}, {"codice_fiscale_proprietario", "frrlcu80a41h501o"},
                               {"giorni_alert_scadenza", " 45 "}, {"backup_automatico", "1"}});
  EXPECT_EQ(dove, "/impostazioni/");
  EXPECT_EQ(pagina.messaggi_in_chiaro(), (Messaggi{{"success", "Impostazioni salvate."}}));
  EXPECT_EQ(valore("nome_proprietario"), "Lucia Ferrè");
  EXPECT_EQ(valore("giorni_alert_scadenza"), "45");
  EXPECT_EQ(valore("backup_automatico"), "1");
  EXPECT_TRUE(pagina.contiene("value=\"Lucia Ferrè\""));
  EXPECT_TRUE(pagina.contiene("<span class=\"proprietario\">Lucia Ferrè</span>"));  // heads every page
  // A browser leaves an unticked box out of the form. The missing field must therefore store "0"
  // and not keep the "1" saved just before.
  invia("/impostazioni/proprietario", {{"nome_proprietario", "Lucia Ferrè"}});
  EXPECT_EQ(valore("backup_automatico"), "0");

  // The e-mail form: the password cannot be kept without the store, and says so.
  auto [dove_email, pagina_email] =
      invia("/impostazioni/email", {{"smtp_server", " smtp.esempio.it "}, {"smtp_port", "465"},
                                    {"smtp_sicurezza", "ssl"}, {"smtp_password", "nuova-segreta"},
                                    {"email_allega_ricevuta", "1"}});
  EXPECT_EQ(dove_email, "/impostazioni/#email");
  // The error comes first and the success after it: a password that cannot be stored does not stop
  // the other fields from being saved.
  EXPECT_EQ(pagina_email.messaggi_in_chiaro(), (Messaggi{{"error", "Archivio delle password del sistema non disponibile: la "
                                                         "password non è stata salvata."},
                                              {"success", "Impostazioni email salvate."}}));
  EXPECT_EQ(valore("smtp_server"), "smtp.esempio.it");
  EXPECT_EQ(valore("smtp_sicurezza"), "ssl");
  EXPECT_EQ(valore("email_allega_ricevuta"), "1");
  // The refused password must not end up in the database instead of the system's store.
  EXPECT_EQ(valore("smtp_password"), "");
  EXPECT_FALSE(pagina_email.contiene("nuova-segreta"));
  EXPECT_EQ(pagina_email.opzioni("smtp_sicurezza").at(1), "ssl");
  EXPECT_TRUE(pagina_email.contiene("<option value=\"ssl\" selected"));

  // Removal and the test e-mail come back to their sections too.
  EXPECT_EQ(invia("/impostazioni/logo/rimuovi", {}).first, "/impostazioni/#ricevute");
  EXPECT_EQ(invia("/impostazioni/firma/rimuovi", {}).first, "/impostazioni/#ricevute");
  // Two spaces count as no address, so the answer asks for one before any talk of the missing
  // server.
  auto [dove_prova, pagina_prova] = invia("/impostazioni/email/prova", {{"destinatario_prova", "  "}});
  EXPECT_EQ(dove_prova, "/impostazioni/#email");
  EXPECT_EQ(pagina_prova.messaggi_in_chiaro(), (Messaggi{{"error", "Inserisci un indirizzo per l'email di prova."}}));
}

TEST_F(ImpostazioniHttp, EmailDiProvaSenzaServerEConServer) {
  auto [_, senza] = invia("/impostazioni/email/prova", {{"destinatario_prova", "anna@esempio.it"}});
  EXPECT_EQ(senza.messaggi_in_chiaro(),
            (Messaggi{{"error", "Invio non riuscito: Server email non configurato in Impostazioni."}}));

  // Through a local server, with the settings saved (not the form's).
  CartellaTemporanea tmp;
  Certificato ca(tmp.percorso(), "ca");
  fs::create_directories(tmp.percorso() / "posta");
  // The paths are quoted because the arguments are passed as one string. The last two words are
  // the user and password, the same ones stored in the settings below.
  ServerProva smtp("smtp_prova.py", "plain '" + ca.cert.string() + "' '" + ca.chiave.string() + "' '" +
                                        (tmp.percorso() / "posta").string() + "' utente segreta");
  // The form could not save this password without a keyring, so it goes straight into the table,
  // and the form sent next leaves the field out.
  srv.db()->esegui("UPDATE impostazioni SET valore = 'segreta' WHERE chiave = 'smtp_password'");
  invia("/impostazioni/email", {{"smtp_server", "127.0.0.1"}, {"smtp_port", std::to_string(smtp.porta)},
                                {"smtp_sicurezza", "nessuna"}, {"smtp_utente", "utente"},
                                {"smtp_mittente", "casa@esempio.it"}});
  auto [dove, inviata] = invia("/impostazioni/email/prova", {{"destinatario_prova", " anna@esempio.it "}});
  EXPECT_EQ(dove, "/impostazioni/#email");
  // The address was posted with spaces around it; both the message and the mail's To line must
  // have it trimmed.
  EXPECT_EQ(inviata.messaggi_in_chiaro(), (Messaggi{{"success", "Email di prova inviata a anna@esempio.it."}}));
  std::string posta = leggi_file(tmp.percorso() / "posta" / "1.eml");
  EXPECT_NE(posta.find("Subject: Email di prova - Velmora"), std::string::npos);
  EXPECT_NE(posta.find("To: anna@esempio.it"), std::string::npos);
  // The messages are numbered files, so a missing second one shows that the test mail was sent
  // just once.
  EXPECT_FALSE(fs::exists(tmp.percorso() / "posta" / "2.eml"));
}

TEST_F(ImpostazioniHttp, LogoEFirmaCaricatiMostratiERimossi) {
  const fs::path dati = config::percorsi().DATA_DIR;
  struct Caso {
    const char* nome;  // logo or firma
    const char* file;
    const char* salvato;
    const char* rimosso;
  };
  // One name has its extension in capitals and the other has none. Both uploads are accepted and
  // saved as .png, so the extension of the name sent does not decide.
  const Caso casi[] = {{"logo", "Logo.PNG", "Logo salvato. Apparirà sulle prossime ricevute.", "Logo rimosso."},
                       {"firma", "firma", "Firma salvata. Apparirà sulle prossime ricevute.", "Firma rimossa."}};
  for (const auto& k : casi) {
    SCOPED_TRACE(k.nome);
    const std::string base = std::string("/impostazioni/") + k.nome;
    const std::string anteprima = std::string("/impostazioni/immagine/") + k.nome;
    EXPECT_EQ(c.get(anteprima).status, 404);

    auto [dove, pagina] = invia(base, {}, {{k.nome, k.file, IMMAGINE, "image/png"}});
    EXPECT_EQ(dove, "/impostazioni/#ricevute");
    EXPECT_EQ(pagina.messaggi_in_chiaro(), (Messaggi{{"success", k.salvato}}));
    // The setting holds the full path, with a file name made from the kind of image and not from
    // the name that was uploaded.
    EXPECT_EQ(valore((std::string(k.nome) + "_path").c_str()), (dati / (std::string(k.nome) + ".png")).string());
    EXPECT_TRUE(pagina.contiene("src=\"" + anteprima + "\""));
    auto img = c.get(anteprima);
    EXPECT_EQ(img.status, 200);
    const std::string salvata = leggi_file(dati / (std::string(k.nome) + ".png"));
    EXPECT_EQ(img.corpo, salvata);
    // Only the eight bytes of the PNG signature are compared with the upload. The saved file may
    // differ from what was sent, but what is served must equal what was saved.
    EXPECT_EQ(img.corpo.substr(0, 8), IMMAGINE.substr(0, 8));
    EXPECT_EQ(img.intestazione("Content-Type"), "image/png");

    // Refusals keep the image in use.
    EXPECT_EQ((invia(base, {}, {{k.nome, "x.svg", "<svg/>", "image/svg+xml"}}).second).messaggi_in_chiaro(),
              (Messaggi{{"error", "Formato non supportato. Usa PNG, JPG, GIF o BMP."}}));
    EXPECT_EQ((invia(base, {}, {{k.nome, "", "", "application/octet-stream"}}).second).messaggi_in_chiaro(),
              (Messaggi{{"error", "Seleziona un'immagine."}}));
    // With no file at all the form goes out as an ordinary post, and the answer must be the same
    // as for a file field left empty.
    EXPECT_EQ((invia(base, {{"altro", "1"}}).second).messaggi_in_chiaro(), (Messaggi{{"error", "Seleziona un'immagine."}}));
    EXPECT_EQ(c.get(anteprima).corpo, salvata);

    auto [_, rimosso] = invia(base + "/rimuovi", {});
    EXPECT_EQ(rimosso.messaggi_in_chiaro(), (Messaggi{{"success", k.rimosso}}));
    EXPECT_FALSE(rimosso.contiene("src=\"" + anteprima + "\""));
    EXPECT_EQ(c.get(anteprima).status, 404);
    // Removing an image clears it from the settings but leaves the file on disk; the 404 above
    // shows that the file alone is not enough for it to be served.
    EXPECT_TRUE(fs::exists(dati / (std::string(k.nome) + ".png")));
  }
  // Only the data folder's own images are ever served.
  srv.db()->esegui("UPDATE impostazioni SET valore = ? WHERE chiave = 'logo_path'",
                   {config::percorsi().DB_PATH.string()});
  EXPECT_EQ(c.get("/impostazioni/immagine/logo").status, 404);
  EXPECT_EQ(c.get("/impostazioni/immagine/database").status, 404);
}

TEST_F(ImpostazioniHttp, ImmaginiCheNonLoSonoORischioseRifiutate) {
  // By their header, whatever their name: a text, a drawing, a few bytes that
  // claim a million pixels a side.
  const std::pair<std::string, const char*> casi[] = {
      {"Questo non è un logo.\n", "Il file non è un'immagine PNG, JPG, GIF o BMP."},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)",
       "Il file non è un'immagine PNG, JPG, GIF o BMP."},
      {png_dichiarato(1000000, 1000000),
       "L'immagine misura 1.000.000 × 1.000.000 pixel: il massimo è 4.000 pixel per lato."},
  };
  for (const auto& [contenuto, messaggio] : casi) {
    // Every case is sent with the same good name and type, which leaves the content as the only
    // reason to refuse it.
    auto [dove, pagina] = invia("/impostazioni/logo", {}, {{"logo", "logo.png", contenuto, "image/png"}});
    EXPECT_EQ(dove, "/impostazioni/#ricevute");
    EXPECT_EQ(pagina.messaggi_in_chiaro(), (Messaggi{{"error", messaggio}})) << messaggio;
    EXPECT_TRUE(pagina.contiene("Nessun logo"));
  }
  // A refused upload must leave neither a setting nor a file behind.
  EXPECT_EQ(valore("logo_path"), "");
  EXPECT_FALSE(fs::exists(config::percorsi().DATA_DIR / "logo.png"));

  // One stored by an older version: the page says so instead of showing it,
  // it is not served, it can be removed, and receipts are printed without it.
  const fs::path vecchio = config::percorsi().DATA_DIR / "logo.png";
  // Written straight to disk to get past the upload's check: 20.000 pixels a side is over the
  // limit of 4.000.
  scrivi_file(vecchio, png_dichiarato(20000, 20000));
  srv.db()->esegui("UPDATE impostazioni SET valore = ? WHERE chiave = 'logo_path'", {vecchio.string()});
  auto pagina = c.get("/impostazioni/");
  EXPECT_TRUE(pagina.contiene("Il logo salvato non si può usare: le ricevute sono stampate senza finché non ne carichi "
                              "un altro. L&apos;immagine misura 20.000 × 20.000 pixel"))
      << pagina.corpo;
  EXPECT_FALSE(pagina.contiene("src=\"/impostazioni/immagine/logo\""));
  // The button must be there even though the image is not shown, or the user could not get rid of
  // the unusable file.
  EXPECT_TRUE(pagina.contiene("id=\"rimuovi-logo\""));
  EXPECT_EQ(c.get("/impostazioni/immagine/logo").status, 404);
}

TEST_F(ImpostazioniHttp, ControlloAggiornamentiInJson) {
  // A proxy that refuses at once stands for a network that is not there.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  auto p = c.get("/impostazioni/aggiornamenti");
  unsetenv("https_proxy");
  ASSERT_EQ(p.status, 200);
  auto j = Json::parse(p.corpo);
  // A failed check is still a normal 200 answer. The page learns of it from "ok" and "errore", and
  // the key for the remote version is left out instead of being sent empty.
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["aggiornamento_disponibile"], false);
  EXPECT_EQ(j["versione_locale"], config::VERSIONE);
  EXPECT_EQ(j["url"], config::PAGINA_PRODOTTO);
  EXPECT_FALSE(j.value("errore", "").empty());
  EXPECT_FALSE(j.contains("versione_remota"));
}

TEST_F(ImpostazioniHttp, PrimoAvvioPortaAiDatiDelProprietario) {
  // Nothing is saved beforehand, so this is the home page over a new database, and it must lead
  // the user to the owner's details.
  EXPECT_TRUE(c.get("/").contiene("href=\"/impostazioni/#proprietario\""));
}
