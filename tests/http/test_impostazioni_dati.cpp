// Backups, restore and the maintenance tools over HTTP: names in addresses,
// the restore's checks and clean-up, each tool's answer and message, and the
// two sections as the settings page shows them.
#include <gtest/gtest.h>

#include <set>
#include <cmath>

#include "velmora/database.h"
#include "http/cliente.h"
#include "velmora/config.h"
#include "velmora/server.h"
#include "velmora/services/backup.h"
#include "velmora/services/manutenzione.h"
#include "velmora/testo.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using Messaggi = std::vector<std::pair<std::string, std::string>>;

namespace {

// Each test works on its own server and data folder, with the clock fixed at 15 June 2025, 10:00.
// That time shows up in the expected names, such as backup_manuale_2025-06-15.db or
// pre_azzera_20250615_100000.zip. Tests act through the pages, then compare the answers with the
// files in the folders and with rows counted directly in the database.
class DatiHttp : public ::testing::Test {
 protected:
  // It returns a value only so that it can initialise a member, which makes the server start at a
  // fixed point while the fixture is being built.
  bool avvia() {
    srv.avvia();
    return true;
  }
  // The query has to call its result n, the column read here.
  long long conta(const char* sql) { return srv.db()->query_one(sql)->intero("n"); }

  OrologioFisso oggi{2025, 6, 15, 10, 0};
  ServerDiProva srv;
  // This must stay between srv and c: members are initialised in the order they are declared, and
  // the client needs a server that is already started.
  bool avviato = avvia();
  Cliente c = srv.cliente();
  const config::Percorsi& p = config::percorsi();
};

TEST_F(DatiHttp, BackupManualeScaricatoEMostrato) {
  auto d = c.get("/impostazioni/backup");
  ASSERT_EQ(d.status, 200);
  EXPECT_TRUE(d.allegato());
  EXPECT_EQ(d.nome_download(), "backup_manuale_2025-06-15.db");
  // The download also leaves its copy in the backup folder, byte for byte the same.
  EXPECT_EQ(d.corpo, leggi_file(p.BACKUP_DIR / "backup_manuale_2025-06-15.db"));
  EXPECT_EQ(d.corpo.substr(0, 15), "SQLite format 3");

  // A second one the same day keeps the first.
  auto j = Json::parse(c.get("/impostazioni/backup-genera").corpo);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["headless"], true);
  // The name for the day is taken, so the new file gets "_2".
  EXPECT_EQ(j["path"], (p.BACKUP_DIR / "backup_manuale_2025-06-15_2.db").string());
  EXPECT_EQ(d.corpo, leggi_file(p.BACKUP_DIR / "backup_manuale_2025-06-15.db"));

  auto esistente = c.get("/impostazioni/backup/backup_manuale_2025-06-15.db");
  EXPECT_EQ(esistente.nome_download(), "backup_manuale_2025-06-15.db");
  EXPECT_EQ(Json::parse(c.get("/impostazioni/backup-path/backup_manuale_2025-06-15.db").corpo)["ok"], true);

  // Writing a file or opening an application is refused to other sites.
  for (const char* percorso : {"/impostazioni/backup", "/impostazioni/backup-genera",
                               "/impostazioni/backup-path/backup_manuale_2025-06-15.db",
                               "/impostazioni/esporta-tutto", "/impostazioni/esporta-tutto-genera"}) {
    // These addresses act on a plain GET, so another site could trigger them with a simple link.
    // Browsers say where a request comes from in this header, and "cross-site" must be turned
    // away.
    EXPECT_EQ(c.get(percorso, {{"Sec-Fetch-Site", "cross-site"}}).status, 403) << percorso;
  }
}

TEST_F(DatiHttp, NomiDiBackupNonValidi) {
  // A real file outside the backup folder gives the bad names something to reach; if it did not
  // exist, "not found" would prove nothing.
  scrivi_file(p.DATA_DIR / "segreto.db", "x");
  fs::create_directories(p.BACKUP_DIR / "cartella");
  // The link's own name is inside the backup folder and only its target is outside, so checking
  // the name alone would let it through.
  fs::create_symlink(p.DATA_DIR / "segreto.db", p.BACKUP_DIR / "collegamento.db");
  // In an address %2E stands for a dot and %5C for a backslash, so these names turn into ".." and
  // "..\segreto.db" once decoded.
  for (const char* nome : {"..", ".", "%2E%2E", "mancante.db", "cartella", "collegamento.db", "..%5Csegreto.db",
                           "a%5Cb"}) {
    auto pagina = c.get(std::string("/impostazioni/backup/") + nome);
    EXPECT_EQ(pagina.messaggi(), (Messaggi{{"error", "Backup non trovato."}})) << nome;
    EXPECT_EQ(Json::parse(c.get(std::string("/impostazioni/backup-path/") + nome).corpo),
              (Json{{"ok", false}, {"errore", "Backup non trovato."}}))
        << nome;
  }
  // A "/" makes another path, which no page has.
  for (const char* percorso : {"/impostazioni/backup/..%2Fsegreto.db", "/impostazioni/backup-path/..%2Fsegreto.db"}) {
    // %2F is an encoded slash. No particular status is required, only that no file is sent and no
    // success is reported.
    auto pagina = c.get(percorso);
    EXPECT_FALSE(pagina.allegato()) << percorso;
    EXPECT_FALSE(pagina.contiene("\"ok\": true") || pagina.contiene("\"ok\":true")) << percorso;
  }
}

TEST_F(DatiHttp, RipristinoDiUnFileDiTestoNonCambiaNulla) {
  srv.db()->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma')");
  // Lists the backup folder as a set, because the order in which a directory is read is not
  // defined. Comparing before and after shows that a refused restore leaves no new file there.
  auto nomi = [&] {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(p.BACKUP_DIR)) n.insert(e.path().filename());
    return n;
  };
  const auto prima = nomi();
  auto r = c.post_multipart("/impostazioni/ripristina", {},
                            {{"file_db", "backup.db", std::string(2000, 'x') + " testo qualunque"}});
  auto m = r.messaggi();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].first, "error");
  // messaggi() gives the text as it stands in the page's HTML, so an expected text with an
  // apostrophe must be escaped in the same way.
  EXPECT_EQ(m[0].second, escape_html("Ripristino fallito: il file scelto non è un backup di Velmora. Scegli un file "
                                     ".db o un archivio .zip creato da Velmora."));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 1);
  EXPECT_EQ(nomi(), prima);
  // The upload is first put in this working file, which must be gone after a refusal as well as
  // after a success.
  EXPECT_FALSE(fs::exists(p.BACKUP_DIR / "_upload_ripristino.db"));

  // An empty file opens as an empty database, which is not a store.
  auto vuoto = c.post_multipart("/impostazioni/ripristina", {}, {{"file_db", "vuoto.db", ""}});
  ASSERT_EQ(vuoto.messaggi().size(), 1u);
  EXPECT_TRUE(inizia_con(vuoto.messaggi()[0].second, "Ripristino fallito: il file non è un archivio di Velmora"));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 1);

  // What a browser sends when no file was chosen: a file part without a name.
  EXPECT_EQ(c.post_multipart("/impostazioni/ripristina", {}, {{"file_db", "", ""}}).messaggi(),
            (Messaggi{{"error", "Seleziona un file di backup (.db)."}}));
}

TEST_F(DatiHttp, RipristinoDiUnBackupVeroConCopiaDiSicurezza) {
  // The copy is taken before the property is added, so a restore that works must make that
  // property disappear.
  const std::string copia = c.get("/impostazioni/backup").corpo;  // an empty store
  srv.db()->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma')");
  auto r = c.post_multipart("/impostazioni/ripristina", {}, {{"file_db", "backup_manuale_2025-06-15.db", copia}});
  EXPECT_EQ(r.messaggi(), (Messaggi{{"success", escape_html("Database ripristinato. Riavvia l'applicazione per "
                                                            "applicare le modifiche.")}}));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 0);
  // The name carries the fixed time, 15 June 2025 at 10:00:00.
  const fs::path sicurezza = p.BACKUP_DIR / "pre_ripristino_20250615_100000.zip";
  ASSERT_TRUE(fs::exists(sicurezza));
  backup::estrai_zip(sicurezza, p.DATA_DIR / "estratto.db", p.DATA_DIR / "estratti");
  // The safety copy must hold the store as it was just before the restore, with the one property
  // that the restore removed.
  EXPECT_EQ(Connessione(p.DATA_DIR / "estratto.db", false).query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"),
            1);
  EXPECT_FALSE(fs::exists(p.BACKUP_DIR / "_upload_ripristino.db"));
}

TEST_F(DatiHttp, IntegritaConStatistiche) {
  // Made first so that the statistics have a manual backup to report as the latest.
  c.get("/impostazioni/backup");
  // Reading the result does not run the check; asking for it does, and the
  // result stays readable afterwards.
  auto prima = Json::parse(c.get("/impostazioni/integrita").corpo);
  EXPECT_EQ(prima["eseguito"], false);
  EXPECT_EQ(prima["messaggio"], "Il database non è ancora stato controllato da quando Velmora è aperto.");
  // The statistics do not wait for the check: they are already filled in while "eseguito" is still
  // false.
  EXPECT_EQ(prima["statistiche"]["vuoto"], true);
  auto eseguito = Json::parse(c.post("/impostazioni/integrita", {}).corpo);
  EXPECT_EQ(eseguito["eseguito"], true);
  EXPECT_EQ(eseguito["quando"], "15/06/2025 10:00");
  auto j = Json::parse(c.get("/impostazioni/integrita").corpo);
  // The whole answer is compared, statistics included, so a later read must give back exactly what
  // the check returned.
  EXPECT_EQ(j, eseguito);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["problemi"], Json::array());
  EXPECT_EQ(j["messaggio"], "Il database è integro: nessun problema rilevato.");
  EXPECT_EQ(j["statistiche"]["conteggi"]["immobili"], 0);
  EXPECT_EQ(j["statistiche"]["vuoto"], true);
  // The manual backup sorts first; its date is the file's own time.
  EXPECT_EQ(j["statistiche"]["ultimo_backup"], backup::lista_backup().front().data);
  EXPECT_EQ(backup::lista_backup().front().nome, "backup_manuale_2025-06-15.db");
}

TEST_F(DatiHttp, EsportazioneCompletaScaricataEMostrata) {
  scrivi_file(p.RICEVUTE_DIR / "RIC-2025-0001.pdf", "pdf");
  auto d = c.get("/impostazioni/esporta-tutto");
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.nome_download(), "Velmora_completo_2025-06-15.zip");
  EXPECT_EQ(d.corpo.substr(0, 2), "PK");
  // A ZIP archive keeps the names of its files uncompressed, so the receipt's path can be found in
  // the raw bytes without unpacking.
  EXPECT_NE(d.corpo.find("ricevute/RIC-2025-0001.pdf"), std::string::npos);
  auto j = Json::parse(c.get("/impostazioni/esporta-tutto-genera").corpo);
  EXPECT_EQ(j["ok"], true);
  // A second export on the same day keeps the same name, without the "_2" that a manual backup
  // would get.
  EXPECT_EQ(j["path"], (p.EXPORT_DIR / "Velmora_completo_2025-06-15.zip").string());

  // A folder where the archive goes: the JSON variant answers with the error.
  fs::remove(p.EXPORT_DIR / "Velmora_completo_2025-06-15.zip");
  // The folder is given a child because an empty one could be deleted like a file; with something
  // inside, it stays in the way of the archive.
  fs::create_directories(p.EXPORT_DIR / "Velmora_completo_2025-06-15.zip" / "x");
  auto fallita = Json::parse(c.get("/impostazioni/esporta-tutto-genera").corpo);
  EXPECT_EQ(fallita["ok"], false);
  const std::string errore = fallita["errore"];
  EXPECT_TRUE(inizia_con(errore, "Esportazione non riuscita: ")) << errore;
  // The message is shown to the user and must not reveal where the data folder is.
  EXPECT_EQ(errore.find(p.DATA_DIR.string()), std::string::npos) << errore;
  // Working files have names starting with "_", and a failed export must not leave one behind.
  for (const auto& e : fs::directory_iterator(p.BACKUP_DIR)) EXPECT_NE(e.path().filename().string()[0], '_');
  // The download variant tells the same on the error page.
  auto pagina = c.get("/impostazioni/esporta-tutto");
  EXPECT_EQ(pagina.status, 500);
  EXPECT_TRUE(pagina.contiene(escape_html(errore))) << pagina.corpo;
}

TEST_F(DatiHttp, DatiDemoEAzzeramento) {
  auto demo = c.post("/impostazioni/dati-demo", {});
  EXPECT_EQ(demo.messaggi(), (Messaggi{{"success", escape_html(
                                                      "Dati demo caricati: 2 immobili, 2 inquilini, 2 contratti e 72 "
                                                      "rate (le scadute risultano già incassate). Esplora pure l'app; "
                                                      "poi usa «Azzera dati» per ripartire da zero.")}}));
  // The store is no longer empty, so a second load is refused. The redirect is not followed here,
  // in order to read its anchor; the next page shows the message.
  auto ancora = c.post("/impostazioni/dati-demo", {}, {}, false);
  EXPECT_EQ(ancora.intestazione("Location"), "/impostazioni/#dati");
  EXPECT_EQ(c.get("/impostazioni/").messaggi(),
            (Messaggi{{"error", escape_html(manutenzione::DEMO_ARCHIVIO_NON_VUOTO)}}));

  // None of these is the exact word: nothing typed, one character too many, a longer word. Case
  // and outer spaces do not matter, as " azzera " is accepted below.
  for (const char* parola : {"", "AZZERA!", "azzerare"}) {
    auto no = c.post("/impostazioni/azzera-dati", {{"conferma", parola}});
    EXPECT_EQ(no.messaggi(), (Messaggi{{"error", "Azzeramento annullato: digita AZZERA per confermare."}})) << parola;
  }
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 2);

  auto si = c.post("/impostazioni/azzera-dati", {{"conferma", " azzera "}}, {}, false);
  EXPECT_EQ(si.intestazione("Location"), "/impostazioni/#dati");
  // The demo message names 2 + 2 + 2 + 72 = 78 records, so the 80 deleted include two rows of
  // other kinds.
  EXPECT_EQ(c.get("/impostazioni/").messaggi(),
            (Messaggi{{"success", "Dati azzerati (80 record eliminati). Backup di sicurezza creato automaticamente."}}));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 0);
  // This goes even though the box for the settings was not ticked.
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM impostazioni WHERE chiave = 'demo_caricati'"), 0);

  scrivi_file(p.DATA_DIR / "logo.png", "logo");
  // The store is already empty, hence 0 records; this second reset is about the box, which extends
  // it to the personal settings and the logo file.
  auto tutto = c.post("/impostazioni/azzera-dati", {{"conferma", "AZZERA"}, {"anche_impostazioni", "1"}});
  EXPECT_EQ(tutto.messaggi(), (Messaggi{{"success", "Dati azzerati (0 record eliminati) e impostazioni personali "
                                                    "azzerate. Backup di sicurezza creato automaticamente."}}));
  EXPECT_FALSE(fs::exists(p.DATA_DIR / "logo.png"));
  // Either no row or an empty value passes: both mean that the owner's name is gone.
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM impostazioni WHERE chiave = 'nome_proprietario' AND valore <> ''"), 0);
}

TEST_F(DatiHttp, ImportComuni) {
  EXPECT_EQ(c.post_multipart("/impostazioni/import-comuni", {}, {{"file_csv", "", ""}}).messaggi(),
            (Messaggi{{"error", "Seleziona un file CSV."}}));
  // The rows cover a province in lower case, an end date in the past and a name in an older
  // encoding: the single byte CC is "Ì" in Latin-1 and is not valid UTF-8 by itself. The header
  // line is not counted, so 3 are imported.
  auto r = c.post_multipart("/impostazioni/import-comuni", {},
                            {{"file_csv", "comuni.csv",
                              "Codice,Descrizione,Provincia,DataFineVal\nH501,ROMA,rm,\nZ999,VECCHIO,MI,31/12/1990\n"
                              "B001,FORL\xCC,fc,\n"}},
                            {}, false);
  EXPECT_EQ(r.intestazione("Location"), "/impostazioni/");
  EXPECT_EQ(c.get("/impostazioni/").messaggi(), (Messaggi{{"success", "Importati/aggiornati 3 comuni."}}));
  auto db = srv.db();
  EXPECT_EQ(db->query_one("SELECT nome FROM comuni WHERE codice = 'B001'")->testo("nome"), "FORLÌ");
  EXPECT_EQ(db->query_one("SELECT provincia FROM comuni WHERE codice = 'H501'")->testo("provincia"), "RM");
  // The end date, 31 December 1990, has passed, so the comune is kept but marked as no longer
  // valid.
  EXPECT_EQ(db->query_one("SELECT valido FROM comuni WHERE codice = 'Z999'")->intero("valido"), 0);
  // This file uses semicolons and has no header. Its code is already in the table, so the row is
  // updated and the total stays at 3.
  auto again = c.post_multipart("/impostazioni/import-comuni", {}, {{"file_csv", "c.csv", "H501;ROMA CAPITALE;RM;\n"}});
  EXPECT_EQ(again.messaggi(), (Messaggi{{"success", "Importati/aggiornati 1 comuni."}}));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM comuni"), 3);
}

TEST_F(DatiHttp, SezioniDellaPagina) {
  // The daily backup made at start goes: an empty list first.
  for (const auto& b : backup::lista_backup()) fs::remove(b.percorso);
  auto vuota = c.get("/impostazioni/");
  ASSERT_EQ(vuota.status, 200);
  EXPECT_TRUE(vuota.contiene("id=\"nessun-backup\""));
  EXPECT_EQ(vuota.dato("stat", "immobili"), "0");
  EXPECT_EQ(vuota.dato("stat", "ultimo_backup"), "nessuno");

  c.get("/impostazioni/backup");
  c.post("/impostazioni/dati-demo", {});
  auto pagina = c.get("/impostazioni/");
  EXPECT_FALSE(pagina.contiene("id=\"nessun-backup\""));
  EXPECT_TRUE(pagina.contiene("href=\"/impostazioni/backup/backup_manuale_2025-06-15.db\""));
  EXPECT_TRUE(pagina.contiene("data-apri=\"/impostazioni/backup-path/backup_manuale_2025-06-15.db\""));
  EXPECT_EQ(pagina.dato("stat", "immobili"), "2");
  EXPECT_EQ(pagina.dato("stat", "pagamenti"), "72");
  EXPECT_EQ(pagina.dato("stat", "ultimo_backup"), backup::lista_backup().front().data);
  // The forms, addresses and script that the page needs for its tools: a renamed route or a
  // missing button shows up here.
  for (const char* azione : {"action=\"/impostazioni/ripristina\"", "action=\"/impostazioni/dati-demo\"",
                             "action=\"/impostazioni/azzera-dati\"", "action=\"/impostazioni/import-comuni\"",
                             "data-url=\"/impostazioni/integrita\"", "href=\"/impostazioni/esporta-tutto\"",
                             "href=\"/impostazioni/export-anagrafica\"", "src=\"/static/js/impostazioni_dati.js\"",
                             "name=\"anche_impostazioni\"", "id=\"dati\""}) {
    EXPECT_TRUE(pagina.contiene(azione)) << azione;
  }
  // The expected number is read from the table, so the check holds whatever number of comuni is
  // there.
  const std::string comuni = "(" + std::to_string(conta("SELECT COUNT(*) AS n FROM comuni")) + " presenti)";
  EXPECT_TRUE(pagina.contiene(comuni)) << comuni;
  EXPECT_EQ(c.get("/static/js/impostazioni_dati.js").status, 200);
  EXPECT_EQ(c.get("/static/css/impostazioni_dati.css").status, 200);
}

}  // namespace

TEST_F(DatiHttp, LaCopiaDiSicurezzaDiUnAzzeramentoRiportaAncheIFile) {
  ASSERT_EQ(c.post("/impostazioni/dati-demo", {}).status, 200);
  // Tenant 1 exists only because the demo data were loaded just above.
  c.post_multipart("/inquilini/1/allegato/carica", {}, {{"allegato", "carta.pdf", "%PDF-1.4 carta", "application/pdf"}});
  const std::string id = srv.db()->query_one("SELECT id AS n FROM inquilino_allegati")->testo("n");
  // The content is not a real image; the test only needs bytes it can recognise after the restore.
  scrivi_file(p.DATA_DIR / "logo.png", "logo");
  ASSERT_EQ(c.get("/inquilini/allegato/" + id).corpo, "%PDF-1.4 carta");

  c.post("/impostazioni/azzera-dati", {{"conferma", "AZZERA"}, {"anche_impostazioni", "1"}});
  // The reset takes the attachment away, which makes its return further down the work of the
  // restore.
  EXPECT_EQ(c.get("/inquilini/allegato/" + id).status, 404);
  EXPECT_FALSE(fs::exists(p.DATA_DIR / "logo.png"));
  const fs::path copia = p.BACKUP_DIR / "pre_azzera_20250615_100000.zip";
  ASSERT_TRUE(fs::exists(copia));

  // The safety copy is sent back through the ordinary upload form, just as a user would do with a
  // file saved elsewhere.
  auto r = c.post_multipart("/impostazioni/ripristina", {}, {{"file_db", copia.filename().string(), leggi_file(copia)}});
  EXPECT_EQ(r.messaggi(), (Messaggi{{"success", escape_html("Database ripristinato. Riavvia l'applicazione per "
                                                            "applicare le modifiche.")}}));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 72);
  // The attachment answers at its old id with its old content, so both the row and the file have
  // come back.
  EXPECT_EQ(c.get("/inquilini/allegato/" + id).corpo, "%PDF-1.4 carta");
  EXPECT_EQ(leggi_file(p.DATA_DIR / "logo.png"), "logo");
  // The restore's own safety copy is another archive, of the reset store.
  EXPECT_TRUE(fs::exists(p.BACKUP_DIR / "pre_ripristino_20250615_100000.zip"));
}

TEST_F(DatiHttp, RipristinoRifiutatoDettoInItaliano) {
  srv.db()->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma')");
  const std::string buono = c.get("/impostazioni/backup").corpo;
  // Builds a damaged backup from the good one: it writes the good bytes to a file, runs the script
  // on it and returns the new bytes.
  auto con = [&](const char* modifica) {
    const fs::path f = p.DATA_DIR / "modificato.db";
    scrivi_file(f, buono);
    { Connessione(f, false).esegui_script(modifica); }
    // The connection above lives in its own block, so it is closed before the file is read and the
    // changes are all in it.
    std::string byte = leggi_file(f);
    fs::remove(f);
    return byte;
  };
  // Each case fails at a different check: a schema number above the current one, a trigger that
  // Velmora does not create, and bytes that begin like a ZIP but are not one.
  const std::pair<std::string, const char*> casi[] = {
      {con("PRAGMA user_version = 99; CREATE TABLE novita (x TEXT); ALTER TABLE immobili ADD COLUMN piano TEXT"),
       "Ripristino fallito: il file è stato creato da una versione più recente di Velmora. Aggiorna Velmora e poi "
       "ripristina il file."},
      {con("CREATE TRIGGER t AFTER INSERT ON pagamenti BEGIN DELETE FROM immobili; END"),
       "Ripristino fallito: il file contiene trigger o viste che Velmora non crea: può essere stato modificato da un "
       "altro programma. Scegli un backup creato da Velmora."},
      {"PK\x03\x04 non davvero un archivio",
       "Ripristino fallito: l'archivio scelto è danneggiato o non è un archivio ZIP: scegli un altro backup."},
  };
  for (const auto& [byte, messaggio] : casi) {
    auto r = c.post_multipart("/impostazioni/ripristina", {}, {{"file_db", "backup.db", byte}});
    EXPECT_EQ(r.messaggi(), (Messaggi{{"error", escape_html(messaggio)}}));
    EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 1);
    // The version 99 of the refused file must not reach the store in use.
    EXPECT_EQ(conta("SELECT user_version AS n FROM pragma_user_version"), database::VERSIONE_SCHEMA);
  }
  for (const auto& e : fs::directory_iterator(p.BACKUP_DIR)) {
    // Names starting with "pre_" or "_" would fail here: a refused restore must leave neither a
    // safety copy nor a working file.
    EXPECT_TRUE(inizia_con(e.path().filename().string(), "backup_")) << e.path();
  }
}

TEST_F(DatiHttp, AzzeramentoFallitoNonEliminaNullaELoDice) {
  c.post("/impostazioni/dati-demo", {});
  // The trigger makes the deletion of any property fail, which forces an error in the middle of
  // the reset.
  srv.db()->esegui_script("CREATE TRIGGER blocca BEFORE DELETE ON immobili BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto r = c.post("/impostazioni/azzera-dati", {{"conferma", "AZZERA"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.messaggi(), (Messaggi{{"error", escape_html("Azzeramento non riuscito, nessun dato è stato eliminato: il "
                                                          "database ha rifiutato l'operazione. Riavvia Velmora e "
                                                          "riprova; se si ripete, usa «Controlla il database» qui "
                                                          "sotto.")}}));
  // Everything has to be undone together: the payments must still be there too, whether or not
  // they were deleted before the error came.
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 72);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 2);
}

TEST_F(DatiHttp, BackupManualiConSpazioOccupatoEdEliminazione) {
  // Called twice to have two manual backups on the same day, the second with "_2" in its name.
  c.get("/impostazioni/backup");
  c.get("/impostazioni/backup");
  auto pagina = c.get("/impostazioni/");
  // Two copies of the same store, whole pages: a round number of KB.
  const auto lista = backup::lista_backup();
  const double totale = backup::dimensione_manuali_kb();
  // Manual backups come first in the list, so these are the two just made. The equal sum shows
  // that the daily one is not counted.
  EXPECT_EQ(totale, lista[0].dimensione_kb + lista[1].dimensione_kb);
  EXPECT_TRUE(pagina.contiene("Spazio occupato dai backup manuali: " + std::to_string(std::lround(totale)) + " KB"));
  EXPECT_TRUE(pagina.contiene("action=\"/impostazioni/backup/backup_manuale_2025-06-15_2.db/elimina\""));
  // The daily backup has no delete button.
  EXPECT_FALSE(pagina.contiene("backup_2025-06-15.db/elimina"));

  auto via = c.post("/impostazioni/backup/backup_manuale_2025-06-15_2.db/elimina", {});
  EXPECT_EQ(via.messaggi(), (Messaggi{{"success", "Backup backup_manuale_2025-06-15_2.db eliminato."}}));
  EXPECT_FALSE(fs::exists(p.BACKUP_DIR / "backup_manuale_2025-06-15_2.db"));
  EXPECT_TRUE(fs::exists(p.BACKUP_DIR / "backup_manuale_2025-06-15.db"));
  // The missing button is not enough: the same request made by hand must be refused too.
  auto no = c.post("/impostazioni/backup/backup_2025-06-15.db/elimina", {});
  EXPECT_EQ(no.messaggi(), (Messaggi{{"error", "Backup manuale non trovato: si possono eliminare solo i backup "
                                               "manuali."}}));
}

TEST_F(DatiHttp, AzzeramentoConImpostazioniTieneIlBackupAutomaticoComeScelto) {
  // Ticked or not, the box reads the same after the reset, and saving the owner
  // form again does not change the choice.
  for (bool spuntato : {false, true}) {
    Campi proprietario = {{"nome_proprietario", "Anna"}};
    if (spuntato) proprietario.push_back({"backup_automatico", "1"});
    c.post("/impostazioni/proprietario", proprietario);
    c.post("/impostazioni/azzera-dati", {{"conferma", "AZZERA"}, {"anche_impostazioni", "1"}});
    auto pagina = c.get("/impostazioni/");
    EXPECT_EQ(pagina.contiene("name=\"backup_automatico\" value=\"1\" checked"), spuntato);
    EXPECT_EQ(*database::leggi_impostazione(*srv.db(), "backup_automatico"), spuntato ? "1" : "0");
    // The name is emptied while the backup choice stays, which shows that the reset did reach the
    // settings and spared only that one.
    EXPECT_EQ(*database::leggi_impostazione(*srv.db(), "nome_proprietario"), "");
  }
}

// The safety copies of a reset and a restore are listed on the settings page,
// newest first, and one restored from the list undoes the reset; a name that
// is not in the folder is refused.
TEST_F(DatiHttp, CopieDiSicurezzaElencateERipristinabiliDallaPagina) {
  // The daily backup made at start does not count as a safety copy, so the list begins empty.
  EXPECT_TRUE(c.get("/impostazioni/").sezione("elenco-copie-sicurezza").contiene("id=\"nessuna-copia\""));
  ASSERT_EQ(c.post("/impostazioni/dati-demo", {}).status, 200);
  c.post("/impostazioni/azzera-dati", {{"conferma", "AZZERA"}});
  ASSERT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 0);
  auto elenco = c.get("/impostazioni/").sezione("elenco-copie-sicurezza");
  EXPECT_TRUE(elenco.contiene("<td data-label=\"Copia\">pre_azzera_20250615_100000.zip</td>"));
  EXPECT_TRUE(elenco.contiene("prima di un azzeramento"));
  EXPECT_TRUE(elenco.contiene("action=\"/impostazioni/backup/pre_azzera_20250615_100000.zip/ripristina\""));
  // Manual and daily backups are listed in their own table, not here.
  EXPECT_FALSE(elenco.contiene("backup_"));

  auto r = c.post("/impostazioni/backup/pre_azzera_20250615_100000.zip/ripristina", {});
  EXPECT_EQ(r.messaggi(), (Messaggi{{"success", escape_html("Database ripristinato da pre_azzera_20250615_100000.zip. "
                                                            "Riavvia l'applicazione per applicare le modifiche.")}}));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 72);
  elenco = c.get("/impostazioni/").sezione("elenco-copie-sicurezza");
  const auto ripristino = elenco.corpo.find("pre_ripristino_20250615_100000.zip");
  ASSERT_NE(ripristino, std::string::npos);
  // The clock stands still, so both names carry the same time. The restore's copy was made last
  // and must still come first.
  EXPECT_LT(ripristino, elenco.corpo.find("pre_azzera_20250615_100000.zip"));
  EXPECT_TRUE(elenco.contiene("prima di un ripristino"));

  // The names are one that is well formed but missing, the parent folder, and "../database.db"
  // with its dots and slash encoded.
  for (const char* nome : {"pre_azzera_20990101_000000.zip", "..", "%2e%2e%2fdatabase.db"}) {
    auto no = c.post(std::string("/impostazioni/backup/") + nome + "/ripristina", {});
    EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 72) << nome;
    // Some of these addresses may match no page, and then there is no message to compare. What
    // must hold in every case is that the 72 payments are untouched.
    if (no.status == 200) {
      EXPECT_EQ(no.messaggi(), (Messaggi{{"error", "Backup non trovato."}})) << nome;
    }
  }
}
