// The maintenance tools without HTTP: integrity check, full export archive,
// demo data, reset, municipality import.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/services/backup.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/manutenzione.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Runs the maintenance functions on a real store and real folders under a temporary path, with the
// clock fixed at 10:00 on 15 June 2025. The integrity check and the export are called without a
// connection and find the store by its configured path, while demo data, reset and import work
// through the fixture's open one. Tests prepare rows and files, call one function, then check the
// result, the rows and the disk, because several of these functions must keep database and files
// in step. The fixed time decides archive names and which demo instalments are already due, so a
// test that needs another name moves the clock itself.
class ManutenzioneTest : public ::testing::Test {
 protected:
  void SetUp() override { orologio::imposta_per_test(test::istante_locale(2025, 6, 15, 10, 0)); }
  // Clears the fixed time, which is set outside the fixture and would otherwise carry over to
  // other tests.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  long long conta(const char* sql) { return db->query_one(sql)->intero("n"); }

  // Declared before the connection because the store is created inside it, and destroyed after it
  // for the same reason.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
  const config::Percorsi& p = config::percorsi();
};

// Entry names of an archive in order, each with whether it is deflated.
std::vector<std::pair<std::string, bool>> voci_zip(const fs::path& file) {
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << err;
  std::vector<std::pair<std::string, bool>> voci;
  // EXPECT_NE records a failure but does not stop the function, so a null archive has to be caught
  // here before it is used.
  if (!za) return voci;
  // Going by index gives the entries in the order they have in the archive, which lets the caller
  // check order as well as content.
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // The name belongs to the open archive, so it is copied into a string before the archive is
    // closed.
    voci.emplace_back(st.name, st.comp_method == ZIP_CM_DEFLATE);
  }
  zip_close(za);
  return voci;
}

TEST_F(ManutenzioneTest, IntegritaDiUnArchivioSanoDiUnRiferimentoRottoEDiUnFileNonDatabase) {
  auto sano = manutenzione::controlla_integrita();
  EXPECT_TRUE(sano.ok);
  EXPECT_TRUE(sano.problemi.empty());
  EXPECT_EQ(sano.messaggio, "Il database è integro: nessun problema rilevato.");

  // A contract whose property is gone (written with the references unchecked).
  Connessione senza_chiavi(p.DB_PATH, false);
  // Goes through a second connection, since the fixture's own would have to accept a property 99
  // that does not exist.
  senza_chiavi.esegui(
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
      "VALUES (3, 99, '4+4', 500, '2025-01-01', '2029-01-01')");
  // Without an argument the check reads the configured store, where the broken row was just
  // written.
  auto rotto = manutenzione::controlla_integrita();
  EXPECT_FALSE(rotto.ok);
  ASSERT_EQ(rotto.problemi.size(), 1u);
  // The row is named by its rowid, which for this table is the id 3 inserted above.
  EXPECT_EQ(rotto.problemi[0], "Riferimento mancante nella tabella 'contratti' (rowid 3) verso 'immobili'.");
  EXPECT_EQ(rotto.messaggio, "Rilevati 1 problemi. È consigliato ripristinare un backup recente.");

  // This file lacks the SQLite header, so it can't be read as a database at all. The result must
  // be a single sentence for the landlord.
  test::scrivi_file(tmp.percorso() / "testo.db", "non sono un database, solo testo qualunque ma abbastanza lungo");
  auto testo = manutenzione::controlla_integrita(tmp.percorso() / "testo.db");
  ASSERT_EQ(testo.problemi.size(), 1u);
  EXPECT_EQ(testo.problemi[0], "Il file del database non è un archivio di Velmora oppure è danneggiato.");
}

TEST_F(ManutenzioneTest, IntegritaDiUnFileDanneggiato) {
  // A store with many rows and an index, then a page in the middle overwritten.
  const fs::path file = tmp.percorso() / "danneggiato.db";
  {
    Connessione c(file, false);
    // Journal mode DELETE keeps the rows in the main file and not in a separate log, so the bytes
    // read below are the whole store. The enclosing block closes the connection before the file is
    // read and overwritten.
    c.esegui_script(
        "PRAGMA journal_mode = DELETE; CREATE TABLE t (id INTEGER PRIMARY KEY, testo TEXT);"
        "CREATE INDEX t_testo ON t(testo);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO t SELECT i, printf('riga %05d con un po'' di testo', i) FROM n;");
  }
  std::string byte = test::leggi_file(file);
  // Makes sure that the stretch overwritten next, which ends at byte 22,480, lies well inside the
  // file.
  ASSERT_GT(byte.size(), 40000u);
  // Bytes 20,580 to 22,479 are replaced. The start of the file is untouched, so it still opens as
  // a database and the damage has to be found by the check itself.
  for (size_t i = 4096 * 5 + 100; i < 4096 * 5 + 2000; ++i) byte[i] = static_cast<char>(0x5A);
  test::scrivi_file(file, byte);
  auto esito = manutenzione::controlla_integrita(file);
  EXPECT_FALSE(esito.ok);
  // What SQLite reports for such damage is not fixed here; only the list must have entries and the
  // message must give their number.
  EXPECT_FALSE(esito.problemi.empty());
  EXPECT_EQ(esito.messaggio, "Rilevati " + std::to_string(esito.problemi.size()) +
                                 " problemi. È consigliato ripristinare un backup recente.");
}

TEST_F(ManutenzioneTest, ArchivioCompletoVociInOrdineCompresseEPrivato) {
  test::scrivi_file(p.DATA_DIR / "firma.png", "firma");
  test::scrivi_file(p.DATA_DIR / "logo.jpg", "logo");
  // This file and the old report in the export folder must stay out of the archive, and the empty
  // attachments folder created below must leave no entry.
  test::scrivi_file(p.DATA_DIR / "altro.txt", "fuori");
  test::scrivi_file(p.ALLEGATI_DIR / "inquilini" / "4" / "contratto.pdf", std::string(5000, 'a'));
  test::scrivi_file(p.ALLEGATI_DIR / "a.txt", "a");
  test::scrivi_file(p.RICEVUTE_DIR / "RIC-2025-0001.pdf", "pdf");
  test::scrivi_file(p.ALLOGGIATI_DIR / "alloggiati_1.txt", "txt");
  test::scrivi_file(p.EXPORT_DIR / "report_2025.pdf", "non nell'archivio");
  fs::create_directories(p.ALLEGATI_DIR / "vuota");
  db->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma')");

  auto archivio = manutenzione::esporta_tutto();
  EXPECT_EQ(archivio, p.EXPORT_DIR / "Velmora_completo_2025-06-15.zip");
  // The order is part of the expectation: database, logo, signature, then attachments, receipts
  // and guest files. The second value says that each entry is deflated.
  std::vector<std::pair<std::string, bool>> attese = {
      {"database.db", true},          {"logo.jpg", true},
      {"firma.png", true},            {"allegati/a.txt", true},
      {"allegati/inquilini/4/contratto.pdf", true}, {"ricevute/RIC-2025-0001.pdf", true},
      {"alloggiati/alloggiati_1.txt", true},
  };
  EXPECT_EQ(voci_zip(archivio), attese);
  struct stat st {};
  ASSERT_EQ(::stat(archivio.c_str(), &st), 0);
  // Masks the file type bits away and expects read and write for the owner alone, as the archive
  // holds the whole store and its documents.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The working copy of the database made for the export must be gone once the archive is written.
  EXPECT_FALSE(fs::exists(p.BACKUP_DIR / "_export_db.db"));
  // Only the archive is left in the export folder: no temporary names.
  std::vector<std::string> nomi;
  for (const auto& e : fs::directory_iterator(p.EXPORT_DIR)) {
    // Subfolders are skipped because the documents folders also live under the export folder.
    if (e.is_regular_file()) nomi.push_back(e.path().filename());
  }
  // A directory iterator gives no fixed order, so the names are sorted before comparing.
  std::sort(nomi.begin(), nomi.end());
  EXPECT_EQ(nomi, (std::vector<std::string>{"Velmora_completo_2025-06-15.zip", "report_2025.pdf"}));

  // The database inside is a whole copy of the store.
  int err = 0;
  zip_t* za = zip_open(archivio.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  zip_file_t* f = zip_fopen(za, "database.db", 0);
  ASSERT_NE(f, nullptr);
  std::string copia;
  char buf[65536];
  // zip_fread gives 0 at the end and -1 on error, and both stop the loop. A short read would then
  // show when the extracted copy is opened and queried.
  for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) copia.append(buf, static_cast<size_t>(n));
  zip_fclose(f);
  zip_close(za);
  test::scrivi_file(tmp.percorso() / "estratto.db", copia);
  Connessione estratto(tmp.percorso() / "estratto.db", false);
  // The property was inserted through a connection that is still open, so finding it shows that
  // the copy includes recent writes.
  EXPECT_EQ(estratto.query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"), 1);

  // A store without images or attachments: the database and whatever the
  // document folders hold.
  for (const char* nome : {"firma.png", "logo.jpg"}) fs::remove(p.DATA_DIR / nome);
  // The folder itself is removed, not just emptied: the export must cope with its absence.
  fs::remove_all(p.ALLEGATI_DIR);
  EXPECT_EQ(voci_zip(manutenzione::esporta_tutto()),
            (std::vector<std::pair<std::string, bool>>{
                {"database.db", true}, {"ricevute/RIC-2025-0001.pdf", true}, {"alloggiati/alloggiati_1.txt", true}}));
}

TEST_F(ManutenzioneTest, DatiDemoUnaVoltaSolaConCodiciFiscaliValidi) {
  auto esito = manutenzione::carica_dati_demo(*db);
  ASSERT_TRUE(esito) << esito.errori().front();
  EXPECT_EQ(*esito,
            "Dati demo caricati: 2 immobili, 2 inquilini, 2 contratti e 72 rate (le scadute risultano già incassate). "
            "Esplora pure l'app; poi usa «Azzera dati» per ripartire da zero.");
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 72);
  // Due up to 15 June 2025: all of 2024 and January–June 2025 of the first
  // contract (day 5), January–June 2025 of the second (day 1).
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti WHERE data_pagamento IS NOT NULL"), 12 + 6 + 6);
  // Counts the exceptions, so 0 means that each paid demo instalment was paid on its due date, in
  // full and by bank transfer.
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti WHERE data_pagamento IS NOT NULL AND "
                  "(data_pagamento <> data_scadenza OR importo_pagato <> importo_dovuto OR metodo_pagamento <> 'Bonifico')"),
            0);
  // The other side of the split: nothing due up to and including today may be left open.
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti WHERE data_pagamento IS NULL AND data_scadenza <= '2025-06-15'"), 0);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM ricevute"), 0);
  EXPECT_EQ(database::leggi_impostazione(*db, "demo_caricati"), "1");
  for (const auto& r : db->query("SELECT codice_fiscale FROM inquilini")) {
    // The demo tax codes must pass the program's own check, or editing a demo tenant could be
    // refused.
    EXPECT_TRUE(fiscale::valida_codice_fiscale(r.testo("codice_fiscale"))) << r.testo("codice_fiscale");
    EXPECT_EQ(r.testo("codice_fiscale").size(), 16u);
  }

  auto ancora = manutenzione::carica_dati_demo(*db);
  EXPECT_FALSE(ancora);
  // The second load is refused because the store now has data, and the counts below show that it
  // added nothing before refusing.
  EXPECT_EQ(ancora.errori(), std::vector<std::string>{manutenzione::DEMO_ARCHIVIO_NON_VUOTO});
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 2);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 72);
}

TEST_F(ManutenzioneTest, DatiDemoConSoloInquiliniPresenti) {
  db->esegui("INSERT INTO inquilini (cognome, nome) VALUES ('Bianchi', 'Anna')");
  ASSERT_TRUE(manutenzione::carica_dati_demo(*db));
  // One tenant entered by hand plus two from the demo: tenants alone do not count as a store in
  // use.
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM inquilini"), 3);
}

TEST_F(ManutenzioneTest, ParolaDiConferma) {
  // Case and outer white space, tabs included, do not matter. Anything added, or a space inside
  // the word, makes the confirmation fail.
  for (const char* si : {"AZZERA", " azzera ", "Azzera\t"}) EXPECT_TRUE(manutenzione::conferma_azzera(si)) << si;
  for (const char* no : {"AZZERA!", "", "AZZERARE", "AZ ZERA"}) EXPECT_FALSE(manutenzione::conferma_azzera(no)) << no;
}

TEST_F(ManutenzioneTest, AzzeraEliminaRigheEFileRegistratiMaNonLeImpostazioni) {
  ASSERT_TRUE(manutenzione::carica_dati_demo(*db));
  const fs::path allegato = p.ALLEGATI_DIR / "contratti" / "1" / "a.pdf";
  const fs::path ricevuta = p.RICEVUTE_DIR / "RIC-2025-0001.pdf";
  const fs::path estraneo = tmp.percorso() / "fuori.pdf";  // outside the data folder
  const fs::path non_registrato = p.RICEVUTE_DIR / "vecchia.pdf";
  // Four files for four outcomes. The attachment and the receipt are recorded and inside the data
  // folder, so they go; the third is recorded but lies outside, and the fourth has no row, so both
  // stay.
  for (const auto& f : {allegato, ricevuta, estraneo, non_registrato}) test::scrivi_file(f, "x");
  db->esegui("INSERT INTO contratto_allegati (contratto_id, nome_file, percorso) VALUES (1, 'a.pdf', ?), (1, 'b', ?)",
             {allegato.string(), estraneo.string()});
  db->esegui(
      "INSERT INTO ricevute (id, numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo, pdf_path) "
      "VALUES (1, 'RIC-2025-0001', '2025-01-05', 1, 1, 650, ?)",
      {ricevuta.string()});
  // Receipt and instalment now point at each other, so the reset can't simply delete one table
  // before the other without dealing with that link.
  db->esegui("UPDATE pagamenti SET ricevuta_id = 1 WHERE id = 1");
  database::scrivi_impostazione(*db, "nome_proprietario", "Anna");
  test::scrivi_file(p.DATA_DIR / "logo.png", "logo");
  // Adds up to 83; the last three terms are the instalments, the two attachment rows and the
  // receipt.
  const long long righe = 2 + 2 + 2 + 2 + 72 + 2 + 1;  // properties … receipts

  // With false, the personal settings and images are kept.
  auto esito = manutenzione::azzera_dati(*db, false);
  EXPECT_EQ(esito.eliminati, righe);
  EXPECT_EQ(esito.backup.parent_path(), p.BACKUP_DIR);
  EXPECT_EQ(esito.backup.filename(), "pre_azzera_20250615_100000.zip");
  {
    // The safety copy holds the store and the files the reset deletes.
    const fs::path estratti = tmp.percorso() / "estratti";
    // Puts the database in one place and the files in another, so that both halves of the safety
    // copy can be checked.
    backup::estrai_zip(esito.backup, tmp.percorso() / "copia.db", estratti);
    Connessione copia(tmp.percorso() / "copia.db", false);
    EXPECT_EQ(copia.query_one("SELECT COUNT(*) AS n FROM pagamenti")->intero("n"), 72);
    // The files are already deleted from the data folder at this point, so their content here
    // shows that they were copied before the deletion.
    EXPECT_EQ(test::leggi_file(estratti / "allegati" / "contratti" / "1" / "a.pdf"), "x");
    EXPECT_EQ(test::leggi_file(estratti / "export" / "ricevute" / "RIC-2025-0001.pdf"), "x");
    EXPECT_EQ(test::leggi_file(estratti / "logo.png"), "logo");
  }
  EXPECT_TRUE(backup::lista_backup().empty());  // the safety copy is not a listed backup

  for (const char* t : {"immobili", "inquilini", "contratti", "pagamenti", "ricevute", "contratto_allegati"}) {
    // Table names can't be bound as parameters, so the fixed names from the list are joined into
    // the text.
    EXPECT_EQ(db->query_one(std::string("SELECT COUNT(*) AS n FROM ") + t)->intero("n"), 0) << t;
  }
  EXPECT_FALSE(fs::exists(allegato));
  EXPECT_FALSE(fs::exists(ricevuta));
  EXPECT_TRUE(fs::exists(estraneo));
  EXPECT_TRUE(fs::exists(non_registrato));
  EXPECT_TRUE(fs::exists(p.DATA_DIR / "logo.png"));
  // The mark of the demo data goes with the rows it describes even when the settings are kept,
  // while the owner's name stays.
  EXPECT_FALSE(database::leggi_impostazione(*db, "demo_caricati"));
  EXPECT_EQ(database::leggi_impostazione(*db, "nome_proprietario"), "Anna");
  EXPECT_EQ(manutenzione::messaggio_azzera(esito, false),
            "Dati azzerati (" + std::to_string(righe) + " record eliminati). Backup di sicurezza creato automaticamente.");

  // Again on the empty store: nothing to delete, still a safety copy.
  orologio::imposta_per_test(test::istante_locale(2025, 6, 15, 10, 1));
  auto vuoto = manutenzione::azzera_dati(*db, false);
  EXPECT_EQ(vuoto.eliminati, 0);
  EXPECT_TRUE(fs::exists(vuoto.backup));
  EXPECT_EQ(manutenzione::messaggio_azzera(vuoto, false),
            "Dati azzerati (0 record eliminati). Backup di sicurezza creato automaticamente.");
}

TEST_F(ManutenzioneTest, AzzeraConImpostazioniPersonali) {
  test::scrivi_file(p.DATA_DIR / "logo.png", "logo");
  test::scrivi_file(p.DATA_DIR / "firma.jpg", "firma");
  // Shares its first letters with "logo", so it would be lost if files were chosen by prefix and
  // not by their full name without extension.
  test::scrivi_file(p.DATA_DIR / "logotipo.png", "altro");
  database::scrivi_impostazione(*db, "nome_proprietario", "Anna");
  auto esito = manutenzione::azzera_dati(*db, true);
  EXPECT_FALSE(fs::exists(p.DATA_DIR / "logo.png"));
  EXPECT_FALSE(fs::exists(p.DATA_DIR / "firma.jpg"));
  EXPECT_TRUE(fs::exists(p.DATA_DIR / "logotipo.png"));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM impostazioni"), 0);
  EXPECT_GT(conta("SELECT COUNT(*) AS n FROM tipi_contratto"), 0);  // the lists stay
  // The owner's name was deleted too, yet the count is 0: settings are announced in words and not
  // counted as records.
  EXPECT_EQ(manutenzione::messaggio_azzera(esito, true),
            "Dati azzerati (0 record eliminati) e impostazioni personali azzerate. Backup di sicurezza creato "
            "automaticamente.");
}

TEST_F(ManutenzioneTest, AzzeraSenzaBackupNonEliminaNulla) {
  db->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma')");
  // A file where the backup folder should be: the safety copy cannot be made.
  fs::remove_all(p.BACKUP_DIR);
  // A plain file with the folder's name makes creating the folder or writing into it fail, whoever
  // runs the test.
  test::scrivi_file(p.BACKUP_DIR, "non una cartella");
  EXPECT_ANY_THROW(manutenzione::azzera_dati(*db, true));
  // The property survives, so the safety copy must be made before the first deletion, and its
  // failure must stop the reset.
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 1);
}

TEST_F(ManutenzioneTest, SeparatoreDallaPrimaRiga) {
  struct Caso {
    const char* testo;
    char atteso;
  };
  // The more frequent separator in the first line wins, and ";" is used when there is a tie or
  // neither appears. "a,b,c;d" has two commas against one semicolon, so the semicolons of the
  // second line must not change the result.
  for (const Caso& c : {Caso{"", ';'}, Caso{"a b", ';'}, Caso{"a,b;c", ';'}, Caso{"a,b,c;d\nx;y;z;w;v", ','},
                        Caso{"Codice,Descrizione,Provincia,DataFineVal", ','}}) {
    EXPECT_EQ(manutenzione::_rileva_delim(c.testo), c.atteso) << c.testo;
  }
}

TEST_F(ManutenzioneTest, ImportComuni) {
  auto riga = [&](const char* codice) { return db->query_one("SELECT * FROM comuni WHERE codice = ?", {codice}); };
  // The official header with ",", a lower-case province longer than two
  // letters, the fourth field present or empty, short and empty records.
  auto esito = manutenzione::import_comuni(*db,
                                           "Codice,Descrizione,Provincia,DataFineVal\r\n"
                                           "H501,ROMA,rm,\r\n"
                                           "Z999,VECCHIO,mil ,31/12/1990\r\n"
                                           "A001, ABANO TERME \r\n"
                                           "solo\r\n"
                                           ",SENZA CODICE,PD,\r\n");
  ASSERT_TRUE(esito) << esito.errori().front();
  // Five records follow the header, but "solo" has no name and the last one no code. Those two are
  // skipped without failing the import.
  EXPECT_EQ(*esito, 3);
  EXPECT_EQ(riga("H501")->testo("nome"), "ROMA");
  EXPECT_EQ(riga("H501")->testo("provincia"), "RM");
  EXPECT_EQ(riga("H501")->intero("valido"), 1);
  // The province is trimmed, put in capitals and cut to two letters, so "mil " becomes "MI". The
  // end date in the fourth field marks the municipality as no longer valid, while an empty one
  // leaves it valid.
  EXPECT_EQ(riga("Z999")->testo("provincia"), "MI");
  EXPECT_EQ(riga("Z999")->intero("valido"), 0);
  EXPECT_EQ(riga("A001")->testo("nome"), "ABANO TERME");
  // A record with only two fields is accepted, and the missing province is stored as NULL and not
  // as empty text.
  EXPECT_TRUE(riga("A001")->nullo("provincia"));
  // The header must be recognised and not stored as a municipality.
  EXPECT_FALSE(riga("Codice"));

  // The same code again (";" file, no header, Latin-1 bytes): its row is updated.
  auto latin1 = manutenzione::import_comuni(*db, "H501;ROMA CAPITALE;RM;\nB001;FORL\xCC;fc;\n");
  ASSERT_TRUE(latin1);
  // Updated rows count as well as new ones. The first line is data here, so it must not be dropped
  // as a header.
  EXPECT_EQ(*latin1, 2);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM comuni WHERE codice = 'H501'"), 1);
  EXPECT_EQ(riga("H501")->testo("nome"), "ROMA CAPITALE");
  // The byte CC followed by ";" is not valid UTF-8, so the text has to be read in the single-byte
  // encoding, where it is "Ì".
  EXPECT_EQ(riga("B001")->testo("nome"), "FORLÌ");
  EXPECT_EQ(manutenzione::messaggio_import(2), "Importati/aggiornati 2 comuni.");

  // UTF-8 with a byte-order mark reads the same as without.
  EXPECT_EQ(manutenzione::_decodifica("\xEF\xBB\xBF" "Forlì"), "Forlì");
  // An unclosed quote: a message, nothing written.
  auto rotto = manutenzione::import_comuni(*db, "C001;\"ROTTO;XX\n");
  EXPECT_FALSE(rotto);
  EXPECT_FALSE(riga("C001"));
}

TEST_F(ManutenzioneTest, ImportComuniInUtf16ORifiutatoConLaRiga) {
  auto riga = [&](const char* codice) { return db->query_one("SELECT * FROM comuni WHERE codice = ?", {codice}); };
  // "Codice;Descrizione;Provincia\r\nB001;FORLÌ;FC\r\n" as UTF-16, both byte
  // orders, with and without a byte-order mark: read as text, never as bytes.
  const std::string testo = "Codice;Descrizione;Provincia\r\nB001;FORL\u00cc;FC\r\n";
  // All the characters in the sample are below U+10000, so each one is a single 16-bit unit and no
  // surrogate pairs are needed. For "Ì", U+00CC, little-endian writes CC 00 and big-endian 00 CC.
  auto utf16 = [&](bool le, bool bom) {
    std::string out = bom ? (le ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (char32_t c : std::u32string{U"Codice;Descrizione;Provincia\r\nB001;FORL\u00cc;FC\r\n"}) {
      const char basso = static_cast<char>(c & 0xFF), alto = static_cast<char>(c >> 8);
      out += le ? basso : alto;
      out += le ? alto : basso;
    }
    return out;
  };
  for (bool le : {true, false}) {
    for (bool bom : {true, false}) {
      // Empties the table so that each of the four variants has to bring in B001 by itself.
      db->esegui("DELETE FROM comuni");
      auto esito = manutenzione::import_comuni(*db, utf16(le, bom));
      ASSERT_TRUE(esito) << le << bom << ": " << esito.errori().front();
      EXPECT_EQ(*esito, 1) << le << bom;
      ASSERT_TRUE(riga("B001")) << le << bom;
      EXPECT_EQ(riga("B001")->testo("nome"), "FORLÌ");
      EXPECT_EQ(riga("B001")->testo("provincia"), "FC");
    }
  }

  // A control character in any field, on any line, refuses the whole file
  // and names the line; what the file held before stays as it was.
  using namespace std::string_literals;
  struct Caso {
    std::string byte;
    const char* riga;
  };
  // The s suffix keeps the zero bytes, since a plain literal would be cut at the first one. Blank
  // lines count, so the third line is named after an empty second one, and a quoted field that
  // runs over two lines is named by the line where its record starts. The UTF-16 literal is split
  // so that "\0" followed by a digit is not read as one octal escape.
  const Caso rifiutati[] = {
      {"H501;ROMA;RM\nB001;FORL\0;FC\n"s, "riga 2"},
      {"H501;ROMA;RM\nB001;FORLI;F\x01\n", "riga 2"},
      {"H501;RO\tMA;RM\n", "riga 1"},
      {"H501;\"RO\nMA\";RM\n", "riga 1"},
      {"H501;ROMA;RM\nB001;FORLI;FC;\x81\n", "riga 2"},  // a byte no Windows code page defines: U+0081
      {"H501;ROMA;RM\r\n\r\nB001;FORLI;FC\x7F\r\n", "riga 3"},
      {"\xFF\xFEH\0" "5\0" "0\0" "1\0" "\x00\xD8"s, "UTF-16"},  // a lone surrogate
  };
  db->esegui("DELETE FROM comuni");
  for (const auto& c : rifiutati) {
    auto esito = manutenzione::import_comuni(*db, c.byte);
    ASSERT_FALSE(esito) << c.riga;
    const std::string& m = esito.errori().front();
    EXPECT_TRUE(m.starts_with("File CSV non leggibile: ")) << m;
    EXPECT_NE(m.find(c.riga), std::string::npos) << m;
    // Several of these files start with a good H501 line. A count of 0 shows that no valid row is
    // kept when a later one is refused.
    EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM comuni"), 0) << m;
  }
}

TEST_F(ManutenzioneTest, ImportComuniDaUnFileGrandeAPezzi) {
  // More rows than several pieces of the reader hold, from the uploaded file itself.
  const fs::path file = tmp.percorso() / "comuni.csv";
  std::string testo = "Codice,Descrizione,Provincia,DataFineVal\r\n";
  const int n = 20000;
  // The degree sign takes two bytes in UTF-8, so a piece may end in the middle of it. A reader
  // that decoded each piece by itself could damage the name or refuse the file.
  for (int i = 0; i < n; ++i) testo += "C" + std::to_string(i) + ",COMUNE N\u00b0 " + std::to_string(i) + ",mi,\r\n";
  test::scrivi_file(file, testo);
  auto esito = manutenzione::import_comuni_file(*db, file);
  ASSERT_TRUE(esito) << esito.errori().front();
  EXPECT_EQ(*esito, n);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM comuni WHERE provincia = 'MI'"), n);
  // Checks the last row, so both the end of the file and the sign inside the name must have come
  // through.
  EXPECT_EQ(db->query_one("SELECT nome FROM comuni WHERE codice = 'C19999'")->testo("nome"), "COMUNE N° 19999");
}

}  // namespace

TEST_F(ManutenzioneTest, DueAzzeramentiNelloStessoSecondoTengonoDueCopie) {
  ASSERT_TRUE(manutenzione::carica_dati_demo(*db));
  auto primo = manutenzione::azzera_dati(*db, false);
  auto secondo = manutenzione::azzera_dati(*db, false);  // the clock has not moved
  EXPECT_EQ(primo.backup.filename(), "pre_azzera_20250615_100000.zip");
  // The time in the name is precise to the second, so a name already taken gets "_2" and the
  // earlier copy is not overwritten.
  EXPECT_EQ(secondo.backup.filename(), "pre_azzera_20250615_100000_2.zip");
  auto conta_in = [&](const fs::path& archivio, const char* sql) {
    // File and folder are named after the archive, so extracting the second copy does not mix with
    // the first.
    fs::path copia = tmp.percorso() / (archivio.stem().string() + ".db");
    backup::estrai_zip(archivio, copia, tmp.percorso() / archivio.stem());
    return Connessione(copia, false).query_one(sql)->intero("n");
  };
  EXPECT_EQ(conta_in(primo.backup, "SELECT COUNT(*) AS n FROM immobili"), 2);
  EXPECT_EQ(conta_in(primo.backup, "SELECT COUNT(*) AS n FROM pagamenti"), 72);
  // The second copy was made after the first reset, so it is empty. The two rows in the first copy
  // show that it still holds the data from before.
  EXPECT_EQ(conta_in(secondo.backup, "SELECT COUNT(*) AS n FROM immobili"), 0);
}

TEST_F(ManutenzioneTest, AzzeramentoCheFallisceAMetaNonEliminaNulla) {
  ASSERT_TRUE(manutenzione::carica_dati_demo(*db));
  // The last table of the reset refuses to be emptied, after the others were.
  db->esegui_script("CREATE TRIGGER blocca BEFORE DELETE ON immobili BEGIN SELECT RAISE(ABORT, 'no'); END");
  // In SQLite, ABORT undoes only the statement that failed and leaves the transaction open with
  // the earlier deletions in it. The reset itself must therefore roll back before the error
  // reaches the caller.
  EXPECT_THROW(manutenzione::azzera_dati(*db, true), ErroreDatabase);
  EXPECT_FALSE(db->in_transazione());
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM immobili"), 2);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti"), 72);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM contratti"), 2);
  // The demo mark must come back together with the rows, so settings and tables have to be in the
  // same transaction.
  EXPECT_EQ(database::leggi_impostazione(*db, "demo_caricati"), "1");
}

TEST_F(ManutenzioneTest, AllegatiSenzaRigaSpostatiNonEliminati) {
  db->esegui("INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna')");
  const fs::path registrato = p.ALLEGATI_DIR / "inq1_20250615100000_doc.pdf";
  const fs::path spostato_altrove = p.ALLEGATI_DIR / "inq1_20250615100001_carta.pdf";
  const fs::path orfano = p.ALLEGATI_DIR / "inq1_20250615100002_vecchio.pdf";
  const fs::path orfano_sotto = p.ALLEGATI_DIR / "contratti" / "9" / "a.pdf";
  // Each file holds its own name as content, so it can be told apart from the older orphan, which
  // holds "prima".
  for (const auto& f : {registrato, spostato_altrove, orfano, orfano_sotto}) test::scrivi_file(f, f.filename());
  // one row with today's path, one with the path of a data folder that moved
  db->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (1, 'doc.pdf', ?), "
             "(1, 'carta.pdf', '/vecchia/casa/allegati/inq1_20250615100001_carta.pdf')",
             {registrato.string()});
  // an earlier orphan of the same name stays as it is
  test::scrivi_file(p.DATA_DIR / manutenzione::CARTELLA_ORFANI / orfano.filename(), "prima");

  EXPECT_EQ(manutenzione::sposta_allegati_orfani(*db), 2);
  EXPECT_TRUE(fs::exists(registrato));
  // Its row gives a path under another folder, so the file has to be matched by name. Comparing
  // whole paths would treat it as an orphan.
  EXPECT_TRUE(fs::exists(spostato_altrove));
  EXPECT_FALSE(fs::exists(orfano));
  EXPECT_FALSE(fs::exists(orfano_sotto));
  std::vector<std::string> elenco;
  for (const auto& f : manutenzione::allegati_orfani()) elenco.push_back(f.nome);
  // An orphan keeps its subfolder in its name, and one whose name is already taken gets "_2". The
  // list shows the earlier orphan together with the two moved now.
  EXPECT_EQ(elenco, (std::vector<std::string>{"contratti/9/a.pdf", "inq1_20250615100002_vecchio.pdf",
                                              "inq1_20250615100002_vecchio_2.pdf"}));
  EXPECT_EQ(test::leggi_file(p.DATA_DIR / manutenzione::CARTELLA_ORFANI / orfano.filename()), "prima");
  // A second run finds nothing to move, so the files set aside are not picked up again.
  EXPECT_EQ(manutenzione::sposta_allegati_orfani(*db), 0);
}
