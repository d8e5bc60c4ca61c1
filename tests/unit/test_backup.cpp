/*
 * Exercises the backup module against real SQLite files: daily and manual copies, their listing,
 * restore, cleanup at start and the error texts shown to the user. A shared fixture gives each
 * test a temporary data folder, an initialised database and a fixed clock, and the tests then move
 * the clock or plant files to build the situation they need. Outcomes are read back from the file
 * system and by opening databases, mostly as a count of rows in immobili, so a copy is judged by
 * its content as well as its name. Paths come from the global configuration, so they are valid
 * only once the fixture has pointed it at the temporary folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <set>

#include <sqlite3.h>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/services/backup.h"
#include "velmora/sqlite.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Lets a test choose a file's age. The file system keeps write times on its own clock, so the
// system time has to be converted before it is set.
void imposta_data(const fs::path& p, orologio::Istante t) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
}

// A started program (database with the schema) and a clock fixed on
// Sunday 5 January 2025, 09:30 local time.
class BackupTest : public ::testing::Test {
 protected:
  // The order matters: the folders are redirected before init_db creates the database, so the
  // schema goes into the temporary tree.
  void SetUp() override {
    test::usa_cartelle(tmp.percorso() / "dati", test::risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
    database::init_db();
    orologio::imposta_per_test(velmora::test::istante_locale(2025, 1, 5, 9, 30));
  }
  // The fixed time is global state rather than a member, so it must be cleared here or it would
  // carry over into the next test in the same process.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  static fs::path in_backup(const std::string& nome) { return config::percorsi().BACKUP_DIR / nome; }

  // A file in the backup folder written at the given time.
  static void file_backup(const std::string& nome, orologio::Istante quando, const std::string& contenuto = "x") {
    // Content first, date second: writing the file updates its modification time, so the opposite
    // order would lose the chosen date.
    test::scrivi_file(in_backup(nome), contenuto);
    imposta_data(in_backup(nome), quando);
  }

  // Returns files and directories alike. The set makes comparisons independent of the order in
  // which the directory is read, which the standard leaves unspecified. The folder must exist,
  // otherwise the iterator throws.
  static std::set<std::string> nomi_in_backup() {
    std::set<std::string> nomi;
    for (const auto& e : fs::directory_iterator(config::percorsi().BACKUP_DIR)) nomi.insert(e.path().filename());
    return nomi;
  }

  // The database inside an archive, extracted beside the test's files.
  fs::path database_di(const fs::path& archivio) {
    // The counter outlives the call, so each extraction gets its own pair of names (estratto1.db
    // with file1, then estratto2.db with file2) and never lands on an earlier one.
    static int n = 0;
    fs::path db = tmp.percorso() / ("estratto" + std::to_string(++n) + ".db");
    backup::estrai_zip(archivio, db, tmp.percorso() / ("file" + std::to_string(n)));
    return db;
  }

  // Opens the file directly, apart from the program's own connections, so it works on copies as
  // well as on the live database. COUNT(*) yields one row even for an empty table, hence the
  // dereference without a check.
  static long long immobili(const fs::path& file) {
    Connessione c(file, false);
    return c.query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n");
  }

  // Inserts the same values each time: tests tell two states of the database apart by the number
  // of rows, not by their content.
  static void aggiungi_immobile() {
    auto db = database::connect();
    db->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Roma', 'Roma')");
  }

  // Being a member, it is built before SetUp and destroyed after TearDown. Tests put their scratch
  // files directly in it, beside the program's "dati" folder.
  test::CartellaTemporanea tmp;
};

}  // namespace

TEST_F(BackupTest, PrimoAvvioFaIlBackupDelGiornoUnaVolta) {
  aggiungi_immobile();
  auto fatto = backup::backup_automatico_se_necessario();
  ASSERT_TRUE(fatto);
  EXPECT_EQ(*fatto, in_backup("backup_2025-01-05.db"));
  EXPECT_EQ(immobili(*fatto), 1);

  // Last minute of the same day: the second call must return nullopt and leave the single file of
  // the morning.
  orologio::imposta_per_test(velmora::test::istante_locale(2025, 1, 5, 23, 59));
  EXPECT_EQ(backup::backup_automatico_se_necessario(), std::nullopt);
  EXPECT_EQ(nomi_in_backup(), (std::set<std::string>{"backup_2025-01-05.db"}));
}

// The decision rests on one file, the last by name, whose write time is compared with the clock.
// Manual names sort after daily ones because 'm' follows the digits, so a manual backup outranks a
// daily one whatever their dates.
TEST_F(BackupTest, RegolaDelle24OreGuardaL_UltimoPerNome) {
  struct Caso {
    const char* descrizione;
    std::vector<std::pair<std::string, orologio::Istante>> presenti;
    orologio::Istante adesso;
    bool fatto;
  };
  const auto ieri_10 = velmora::test::istante_locale(2025, 1, 4, 10, 0);
  // Ages of the deciding file, in order: 23 hours, no backup; 24 hours and 1 minute, backup; the
  // manual one at 13 hours, no backup although the daily one is three days old; the manual one at
  // 69 hours, backup although the daily one is only 21 hours old.
  const Caso casi[] = {
      {"automatico di ieri alle 10, ora le 9", {{"backup_2025-01-04.db", ieri_10}}, velmora::test::istante_locale(2025, 1, 5, 9, 0),
       false},
      {"automatico di ieri alle 10, ora le 10:01", {{"backup_2025-01-04.db", ieri_10}},
       velmora::test::istante_locale(2025, 1, 5, 10, 1), true},
      {"manuale di ieri sera blocca",
       {{"backup_2025-01-02.db", velmora::test::istante_locale(2025, 1, 2, 8, 0)},
        {"backup_manuale_2025-01-04.db", velmora::test::istante_locale(2025, 1, 4, 20, 0)}},
       velmora::test::istante_locale(2025, 1, 5, 9, 0), false},
      // the manual backup sorts last and is old, although the automatic one is recent
      {"conta il manuale anche se più vecchio",
       {{"backup_2025-01-04.db", velmora::test::istante_locale(2025, 1, 4, 12, 0)},
        {"backup_manuale_2025-01-02.db", velmora::test::istante_locale(2025, 1, 2, 12, 0)}},
       velmora::test::istante_locale(2025, 1, 5, 9, 0), true},
  };
  for (const auto& c : casi) {
    // Each case starts from an empty folder, otherwise the backup made by an earlier case would
    // take part in the next decision.
    fs::remove_all(config::percorsi().BACKUP_DIR);
    config::ensure_dirs();
    for (const auto& [nome, quando] : c.presenti) file_backup(nome, quando);
    orologio::imposta_per_test(c.adesso);
    EXPECT_EQ(backup::backup_automatico_se_necessario().has_value(), c.fatto) << c.descrizione;
    // Checks the disk as well as the return value. The expected name is built from the same fixed
    // clock, and no case plants a file with that day's name, so its presence can only come from
    // the call.
    EXPECT_EQ(fs::exists(in_backup("backup_" + orologio::oggi() + ".db")), c.fatto) << c.descrizione;
  }
}

TEST_F(BackupTest, RotazioneTieneTrentaGiornalieriEOgniManuale) {
  // Almost five days before the fixed clock, so the 24 hour rule lets the new backup through. The
  // planted files share this one time, so only their names can tell which daily backup is the
  // oldest.
  const auto vecchio = velmora::test::istante_locale(2024, 12, 31, 12, 0);
  for (int g = 1; g <= 30; ++g) {
    // The leading zero keeps text order equal to date order: without it "10" would sort before
    // "2".
    const std::string giorno = (g < 10 ? "0" : "") + std::to_string(g);
    file_backup("backup_2024-12-" + giorno + ".db", vecchio);
    // as many manual backups, which sort after every daily one
    file_backup("backup_manuale_2024-11-" + giorno + ".db", vecchio);
  }
  file_backup("backup_manuale_2024-11-30_2.db", vecchio);
  // outside the backup set: never counted nor deleted
  file_backup("pre_ripristino_20241201_101010.db", vecchio);
  file_backup("backup_note.txt", vecchio);
  // A directory whose name fits the daily pattern: matching the name is not enough, the entry must
  // also be a file.
  fs::create_directory(in_backup("backup_cartella.db"));

  ASSERT_TRUE(backup::backup_automatico_se_necessario());
  auto nomi = nomi_in_backup();
  // Thirty daily files plus the new one make 31, so exactly one has to go, the oldest by name.
  EXPECT_FALSE(nomi.count("backup_2024-12-01.db"));
  for (const char* resta : {"backup_2024-12-02.db", "backup_2025-01-05.db", "backup_manuale_2024-11-01.db",
                            "backup_manuale_2024-11-30_2.db", "pre_ripristino_20241201_101010.db", "backup_note.txt",
                            "backup_cartella.db"}) {
    EXPECT_TRUE(nomi.count(resta)) << resta;
  }
  // 30 daily files after the rotation and 31 manual ones (30 days plus the "_2"). The
  // pre_ripristino file, the text file and the directory are still on disk but not in the list.
  EXPECT_EQ(backup::lista_backup().size(), 30u + 31u);
}

TEST_F(BackupTest, BackupManualiDelloStessoGiornoNonSiSostituiscono) {
  std::vector<std::string> nomi;
  // Eleven rounds, to get past the single digits: as text "_11" sorts before "_2", so fewer copies
  // would not show whether the suffix is compared as a number.
  for (int i = 1; i <= 11; ++i) {
    aggiungi_immobile();
    auto file = backup::nuovo_backup_manuale();
    // One row is added before each copy, so the i-th copy must hold i rows, which shows that it
    // was taken from the current data.
    EXPECT_EQ(immobili(file), i) << file;
    nomi.push_back(file.filename().string());
  }
  EXPECT_EQ(nomi.front(), "backup_manuale_2025-01-05.db");
  EXPECT_EQ(nomi[1], "backup_manuale_2025-01-05_2.db");
  EXPECT_EQ(nomi.back(), "backup_manuale_2025-01-05_11.db");
  // Listed newest first: the eleventh before the second, by number and not by text.
  auto lista = backup::lista_backup();
  ASSERT_EQ(lista.size(), 11u);
  EXPECT_EQ(lista[0].nome, "backup_manuale_2025-01-05_11.db");
  // With eleven entries in descending order, copy number n sits at index 11 - n: the second at 9,
  // and the first, which has no suffix, at 10.
  EXPECT_EQ(lista[9].nome, "backup_manuale_2025-01-05_2.db");
  EXPECT_EQ(lista[10].nome, "backup_manuale_2025-01-05.db");
  double totale = 0;
  for (const auto& v : lista) totale += static_cast<double>(fs::file_size(v.percorso)) / 1024.0;
  EXPECT_NEAR(backup::dimensione_manuali_kb(), totale, 0.1);

  // Only manual backups can be deleted by name.
  file_backup("backup_2025-01-04.db", velmora::test::istante_locale(2025, 1, 4, 9, 0));
  // Three different refusals: an existing daily backup, a name that climbs out of the folder, and
  // a well-formed manual name with no file behind it.
  for (const char* nome : {"backup_2025-01-04.db", "../database.db", "backup_manuale_2025-01-06.db"}) {
    EXPECT_FALSE(backup::elimina_backup_manuale(nome)) << nome;
  }
  EXPECT_TRUE(backup::elimina_backup_manuale("backup_manuale_2025-01-05_2.db"));
  // Eleven manual copies plus the daily one planted above make 12, less the one just deleted.
  EXPECT_EQ(backup::lista_backup().size(), 11u);
  EXPECT_TRUE(fs::exists(config::percorsi().DB_PATH));
}

TEST_F(BackupTest, NomiNuoviNonSostituisconoMai) {
  const fs::path cartella = tmp.percorso() / "pubblica";
  fs::create_directories(cartella);
  std::vector<std::string> nomi;
  for (int i = 0; i < 3; ++i) {
    fs::path provvisorio = cartella / ("p" + std::to_string(i));
    test::scrivi_file(provvisorio, std::to_string(i));
    // The first file gets the plain name and numbering starts at 2. Each provisional file holds
    // its own index, so the contents checked below show that a later publication did not overwrite
    // an earlier one.
    nomi.push_back(backup::pubblica_con_nome_nuovo(provvisorio, cartella, "copia", ".zip").filename().string());
  }
  EXPECT_EQ(nomi, (std::vector<std::string>{"copia.zip", "copia_2.zip", "copia_3.zip"}));
  EXPECT_EQ(test::leggi_file(cartella / "copia.zip"), "0");
  EXPECT_EQ(test::leggi_file(cartella / "copia_3.zip"), "2");
}

// The order follows the names, manual ones first and then descending, while the date shown comes
// from the write time. The entry named 2025-01-04 therefore leads the list although it was written
// on 31 December.
TEST_F(BackupTest, ListaManualiPrimaDimensioniEDate) {
  const auto quando = velmora::test::istante_locale(2025, 1, 5, 9, 30);
  file_backup("backup_2025-01-03.db", quando, std::string(1536, 'x'));
  file_backup("backup_2025-01-04.db", quando, std::string(2304, 'x'));  // 2.25 KB: the tie goes to 2.2
  file_backup("backup_manuale_2025-01-02.db", quando, std::string(1075, 'x'));
  file_backup("backup_manuale_2025-01-04.db", velmora::test::istante_locale(2024, 12, 31, 23, 5), "");
  file_backup("pre_ripristino_20250104_101010.db", quando);
  file_backup("_upload_ripristino.db", quando);

  auto lista = backup::lista_backup();
  std::vector<std::string> righe;
  for (const auto& v : lista) {
    // Four characters of the six-decimal text expose the rounding to one decimal: 1075 bytes are
    // 1.0498 KB and must read "1.00", where an unrounded value would read "1.04".
    righe.push_back(v.nome + " " + std::to_string(v.dimensione_kb).substr(0, 4) + " " + v.data);
    EXPECT_EQ(v.percorso, in_backup(v.nome).string());
  }
  EXPECT_EQ(righe, (std::vector<std::string>{
                       "backup_manuale_2025-01-04.db 0.00 31/12/2024 23:05",
                       "backup_manuale_2025-01-02.db 1.00 05/01/2025 09:30",
                       "backup_2025-01-04.db 2.20 05/01/2025 09:30",
                       "backup_2025-01-03.db 1.50 05/01/2025 09:30",
                   }));
}

TEST_F(BackupTest, BackupManualeCreaCartelleSostituisceEIgnoraIlNonConfermato) {
  fs::path destinazione = tmp.percorso() / "altrove" / "sotto" / "backup_manuale_2025-01-05.db";
  aggiungi_immobile();
  EXPECT_EQ(backup::backup_manuale(destinazione), destinazione);
  EXPECT_EQ(immobili(destinazione), 1);

  aggiungi_immobile();
  // another connection in the middle of a write: the copy holds the committed data only
  auto scrittore = database::connect();
  Transazione in_corso(*scrittore);
  scrittore->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Bozza', 'Via', 'Roma')");
  // Same destination as the first copy: the count going from 1 to 2 shows that the old file was
  // replaced. The draft row, a third one visible only to its own connection, must not appear.
  backup::backup_manuale(destinazione);
  EXPECT_EQ(immobili(destinazione), 2);
}

TEST_F(BackupTest, RipristinoDiUnFileNonValidoNonCambiaNulla) {
  // Puts one file in the backup folder, so that the comparison at the end can notice a removal as
  // well as an addition.
  backup::backup_automatico_se_necessario();
  const auto& p = config::percorsi();
  std::string db_prima = test::leggi_file(p.DB_PATH);
  auto cartella_prima = nomi_in_backup();

  fs::path testo = tmp.percorso() / "note.db";
  test::scrivi_file(testo, "Questo non è un database, ma un testo abbastanza lungo da sembrare un file.\n");
  try {
    backup::ripristina(testo);
    // Reached only if the restore returns normally. A refusal throws first and goes to the
    // handler, which checks the exact text shown to the user.
    ADD_FAILURE() << "ripristino accettato";
  } catch (const backup::ErroreBackup& e) {
    EXPECT_STREQ(e.what(),
                 "il file scelto non è un backup di Velmora. Scegli un file .db o un archivio .zip creato da Velmora.");
  }
  fs::path assente = tmp.percorso() / "assente.db";
  try {
    backup::ripristina(assente);
    ADD_FAILURE() << "ripristino accettato";
  } catch (const backup::ErroreBackup& e) {
    EXPECT_STREQ(e.what(), "il file caricato non è più disponibile. Scegli di nuovo il file e riprova.");
  }
  EXPECT_EQ(test::leggi_file(p.DB_PATH), db_prima);
  // An unchanged set of names also means that a refused restore makes no safety copy.
  EXPECT_EQ(nomi_in_backup(), cartella_prima);
}

TEST_F(BackupTest, RipristinoSalvaLaCopiaDiSicurezzaEPortaIlNuovoContenuto) {
  const auto& p = config::percorsi();
  fs::path nuovo = tmp.percorso() / "scelto.db";
  aggiungi_immobile();
  backup::backup_manuale(nuovo);  // the chosen file holds one property...
  aggiungi_immobile();            // ...the current database two, the second one still in the log
  auto immobili_in_richiesta = [] {
    database::AmbitoRichiesta richiesta;
    return database::query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n");
  };
  EXPECT_EQ(immobili_in_richiesta(), 2);  // leaves a connection open in the pool
  auto in_uso = database::connect();       // and one held open across the restore
  EXPECT_EQ(in_uso->query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"), 2);

  // Moves the clock by 15 seconds, so the name of the safety copy (…_093015) must come from the
  // moment of the restore.
  orologio::imposta_per_test(velmora::test::istante_locale(2025, 1, 5, 9, 30, 15));
  backup::ripristina(nuovo);
  EXPECT_EQ(immobili_in_richiesta(), 1);
  // The connection opened before the restore reads the new content without being reopened.
  // Replacing the file underneath it could leave it reading the old data.
  EXPECT_EQ(in_uso->query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"), 1);

  // The safety copy holds one whole database with everything committed before the restore.
  fs::path sicurezza = in_backup("pre_ripristino_20250105_093015.zip");
  ASSERT_TRUE(fs::exists(sicurezza));
  EXPECT_EQ(immobili(database_di(sicurezza)), 2);
  EXPECT_EQ(immobili(p.DB_PATH), 1);
  EXPECT_TRUE(backup::lista_backup().empty());

  Connessione verifica(p.DB_PATH, false);
  EXPECT_EQ(verifica.query_one("PRAGMA integrity_check")->testo("integrity_check"), "ok");
  // The chosen file came from backup_manuale, whose copies are in "delete" mode, yet the live
  // database must still be in WAL mode after taking its content.
  EXPECT_EQ(verifica.query_one("PRAGMA journal_mode")->testo("journal_mode"), "wal");
}

TEST_F(BackupTest, RipristinoDaUnFileInModoWalNonLasciaFileAccanto) {
  aggiungi_immobile();
  { database::connect()->esegui_script("PRAGMA wal_checkpoint(TRUNCATE)"); }
  // The live database's own file, as a user may pick it, in a folder with a % in its name.
  fs::path scelto = tmp.percorso() / "caricati 100%" / "database.db";
  fs::create_directories(scelto.parent_path());
  // Copying the main file alone is enough because the checkpoint above has moved the log into it.
  // The copy keeps the WAL mark in its header, which is the situation under test.
  fs::copy_file(config::percorsi().DB_PATH, scelto);
  backup::verifica_file(scelto);
  backup::ripristina(scelto);
  EXPECT_EQ(immobili(config::percorsi().DB_PATH), 1);
  // SQLite normally creates -wal and -shm files beside a WAL database when it opens one. Neither
  // the check nor the restore may leave such files in the user's folder.
  for (const char* accanto : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(scelto.string() + accanto)) << accanto;
  }
}

TEST_F(BackupTest, UnBackupEUnFileSoloConTuttoIlConfermato) {
  aggiungi_immobile();  // committed to the log, not yet to the main file
  fs::path copia = in_backup("backup_manuale_2025-01-05.db");
  backup::backup_manuale(copia);
  EXPECT_FALSE(fs::exists(copia.string() + "-wal"));
  fs::path altrove = tmp.percorso() / "spostato.db";
  fs::copy_file(copia, altrove);  // the file alone, as a user would move it
  EXPECT_EQ(immobili(altrove), 1);
  Connessione c(altrove, false);
  // In "delete" mode the content does not depend on a separate log, so the copy can be moved as
  // one file.
  EXPECT_EQ(c.query_one("PRAGMA journal_mode")->testo("journal_mode"), "delete");
}

TEST_F(BackupTest, RipristinoRifiutaCioCheNonEUnArchivioIntegro) {
  const auto& p = config::percorsi();
  aggiungi_immobile();
  fs::path buono = tmp.percorso() / "buono.db";
  backup::backup_manuale(buono);

  fs::path vuoto = tmp.percorso() / "vuoto.db";
  // SQLite accepts a zero-byte file as an empty database, so this one opens and is refused for the
  // missing table, with the same message as the unrelated database.
  test::scrivi_file(vuoto, "");
  fs::path estraneo = tmp.percorso() / "estraneo.db";
  { Connessione(estraneo, false).esegui_script("CREATE TABLE note (testo TEXT)"); }
  // A store whose pages past the first are overwritten: it opens, its check fails.
  fs::path rovinato = tmp.percorso() / "rovinato.db";
  fs::copy_file(buono, rovinato);
  {
    std::string byte = test::leggi_file(rovinato);
    // Starts at byte 4196, leaving the header and the beginning of the file intact, then
    // overwrites one byte in seven up to the end.
    for (size_t i = 4096 + 100; i < byte.size(); i += 7) byte[i] = static_cast<char>(0x5a);
    test::scrivi_file(rovinato, byte);
  }

  const std::pair<fs::path, const char*> casi[] = {
      {vuoto, "il file non è un archivio di Velmora (manca la tabella immobili)."},
      {estraneo, "il file non è un archivio di Velmora (manca la tabella immobili)."},
      {rovinato, nullptr},  // the engine's or the check's own words
  };
  for (const auto& [file, messaggio] : casi) {
    SCOPED_TRACE(file.filename().string());
    try {
      backup::ripristina(file);
      ADD_FAILURE() << "ripristino accettato";
    } catch (const std::runtime_error& e) {
      if (messaggio) { EXPECT_STREQ(e.what(), messaggio); }
    }
    EXPECT_EQ(immobili(p.DB_PATH), 1);
    // A missing folder and an empty one are both accepted. The existence test comes first because
    // is_empty throws on a path that does not exist.
    EXPECT_FALSE(fs::exists(p.BACKUP_DIR) && !fs::is_empty(p.BACKUP_DIR));  // no safety copy either
  }
}

TEST_F(BackupTest, CopiaInterrottaMaiElencataETuttaViaAllAvvio) {
  // What a program killed during the daily backup leaves behind.
  fs::create_directories(config::percorsi().BACKUP_DIR);
  // The suffix follows the complete final name, so the leftover starts like a real backup. It must
  // neither be listed nor count as the latest one, which would hold back the day's backup.
  test::scrivi_file(in_backup(std::string("backup_2025-01-04.db") + backup::SUFFISSO_PARZIALE), "metà");
  EXPECT_TRUE(backup::lista_backup().empty());
  ASSERT_TRUE(backup::backup_automatico_se_necessario());  // the day's backup is still made
  backup::rimuovi_parziali();
  EXPECT_EQ(nomi_in_backup(), (std::set<std::string>{"backup_2025-01-05.db"}));
  // No row was added in this test, so zero is the right count. The query working at all shows that
  // the copy is a database with its schema.
  EXPECT_EQ(immobili(in_backup("backup_2025-01-05.db")), 0);
}

TEST_F(BackupTest, RipristinoRifiutaUnaVersionePiuRecenteECodiceEstraneo) {
  const auto& p = config::percorsi();
  aggiungi_immobile();
  fs::path buono = tmp.percorso() / "buono.db";
  backup::backup_manuale(buono);
  struct Caso {
    const char* nome;
    const char* modifica;
    const char* messaggio;
  };
  const char* PIU_RECENTE =
      "il file è stato creato da una versione più recente di Velmora. Aggiorna Velmora e poi ripristina il file.";
  const char* ESTRANEO =
      "il file contiene trigger o viste che Velmora non crea: può essere stato modificato da un altro programma. "
      "Scegli un backup creato da Velmora.";
  // The first case carries a schema version above the program's own together with a table and a
  // column it does not know. The other two keep the version and add one foreign object each, a
  // trigger or a view.
  const Caso casi[] = {
      {"futuro", "PRAGMA user_version = 99; CREATE TABLE novita (x TEXT); ALTER TABLE immobili ADD COLUMN piano TEXT",
       PIU_RECENTE},
      {"trigger",
       "CREATE TRIGGER svuota AFTER INSERT ON pagamenti BEGIN DELETE FROM immobili; END", ESTRANEO},
      {"vista", "CREATE VIEW tutti AS SELECT * FROM immobili", ESTRANEO},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    fs::path file = tmp.percorso() / (std::string(c.nome) + ".db");
    fs::copy_file(buono, file);
    { Connessione(file, false).esegui_script(c.modifica); }
    // The chosen file holds one row while the live database grows to 2, 3 and 4 over the rounds,
    // so the two never have equal content when the restore is tried.
    aggiungi_immobile();
    const std::string prima = test::leggi_file(p.DB_PATH);
    try {
      backup::ripristina(file);
      ADD_FAILURE() << "ripristino accettato";
    } catch (const backup::ErroreBackup& e) {
      EXPECT_STREQ(e.what(), c.messaggio);
    }
    EXPECT_EQ(test::leggi_file(p.DB_PATH), prima);
    Connessione db(p.DB_PATH, false);
    EXPECT_EQ(db.query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
    // Only the program's own trigger is there.
    EXPECT_FALSE(db.query_one("SELECT 1 AS x FROM sqlite_master WHERE name IN ('svuota', 'tutti')"));
  }
}

TEST_F(BackupTest, L_AvvioTogliePropriQuestiNomi) {
  const auto& p = config::percorsi();
  fs::create_directories(p.BACKUP_DIR);
  const std::vector<std::string> via = {
      "_upload_ripristino.db",       "_ripristino.db.parziale-wal",   "_ripristino.db.parziale-shm",
      "_ripristino.db.parziale-journal", "pre_azzera_20250105_093000.db.parziale-journal",
      "_export_db.db",               "_export_db-123-4.db",          "_sicurezza-20250105-1-1.db",
      "backup_2025-01-04.db-20250105-1-1.parziale",                  "pre_azzera_.zip.tmp-123-4",
      "pre_azzera_.zip.tmp-123-4.aB12cD",  // libzip's own name while it writes
  };
  // Finished backups and near misses: upload_ripristino.db lacks the leading underscore, and
  // ripristino.parziale.txt has the partial marker in the middle instead of at the end.
  const std::vector<std::string> restano = {
      "backup_2025-01-04.db", "backup_manuale_2025-01-04_2.db", "pre_azzera_20250105_093000.zip",
      "pre_ripristino_20250105_093000.db", "note.txt", "upload_ripristino.db", "ripristino.parziale.txt",
  };
  for (const auto& n : via) test::scrivi_file(in_backup(n), "x");
  for (const auto& n : restano) test::scrivi_file(in_backup(n), "x");
  // the files of an archive whose restore never reached the database
  test::scrivi_file(in_backup("_ripristino_file-20250105-1-1") / "allegati" / "a.pdf", "x");
  test::scrivi_file(p.EXPORT_DIR / "Velmora_completo_2025-01-05.zip.tmp-9-1.x9Y8z7", "x");
  test::scrivi_file(p.EXPORT_DIR / "Velmora_completo_2025-01-05.zip", "x");
  backup::rimuovi_parziali();
  // Equality checks both directions at once: a leftover that stays and a good file that disappears
  // would each make it fail.
  EXPECT_EQ(nomi_in_backup(), std::set<std::string>(restano.begin(), restano.end()));
  EXPECT_FALSE(fs::exists(p.EXPORT_DIR / "Velmora_completo_2025-01-05.zip.tmp-9-1.x9Y8z7"));
  EXPECT_TRUE(fs::exists(p.EXPORT_DIR / "Velmora_completo_2025-01-05.zip"));
  // No setting in the database names this waiting folder, so its files are thrown away and not
  // moved into place. The next test covers the opposite case.
  EXPECT_FALSE(fs::exists(p.ALLEGATI_DIR / "a.pdf"));
}

TEST_F(BackupTest, L_AvvioCompletaIFileDiUnRipristinoGiaNelDatabase) {
  // A restore of an archive killed after its store replaced the database and
  // before its files were all in place.
  const auto& p = config::percorsi();
  // The part after "_ripristino_file-" is the identifier that the setting written below repeats.
  // That match tells the start that the database already belongs to this restore and the files
  // must follow it.
  const fs::path attesa = in_backup("_ripristino_file-20250105-7-1");
  test::scrivi_file(attesa / "allegati" / "inq_1_x.pdf", "nuovo");
  test::scrivi_file(attesa / "export" / "ricevute" / "RIC-2025-0001.pdf", "ricevuta");
  // An older receipt with the same name is already in place and must be overwritten by the waiting
  // one.
  test::scrivi_file(p.RICEVUTE_DIR / "RIC-2025-0001.pdf", "vecchia");
  test::scrivi_file(attesa / "logo.png", "logo");
  database::scrivi_impostazione(*database::connect(), "_ripristino_file", "20250105-7-1");
  backup::rimuovi_parziali();
  EXPECT_EQ(test::leggi_file(p.ALLEGATI_DIR / "inq_1_x.pdf"), "nuovo");
  EXPECT_EQ(test::leggi_file(p.RICEVUTE_DIR / "RIC-2025-0001.pdf"), "ricevuta");
  EXPECT_EQ(test::leggi_file(p.DATA_DIR / "logo.png"), "logo");
  EXPECT_FALSE(fs::exists(attesa));
  // The setting must go together with the folder, so that a later start does not find a restore
  // still to be completed.
  EXPECT_FALSE(database::leggi_impostazione(*database::connect(), "_ripristino_file"));
}

TEST_F(BackupTest, RipristinoDiUnArchivioRiportaIFileENonEsceDallaCartella) {
  const auto& p = config::percorsi();
  aggiungi_immobile();
  test::scrivi_file(p.ALLEGATI_DIR / "inq_1_doc.pdf", "documento");
  test::scrivi_file(p.DATA_DIR / "firma.png", "firma");
  const fs::path copia = backup::copia_di_sicurezza("pre_azzera_");
  EXPECT_EQ(copia.filename(), "pre_azzera_20250105_093000.zip");
  // The clock has not moved, so the second copy asks for the same name and gets "_2", leaving the
  // first one available for the restore at the end.
  EXPECT_EQ(backup::copia_di_sicurezza("pre_azzera_").filename(), "pre_azzera_20250105_093000_2.zip");

  // An archive of that shape with names that would leave their folders.
  fs::path ostile = tmp.percorso() / "ostile.zip";
  {
    fs::path db = tmp.percorso() / "ostile.db";
    fs::path fuori = tmp.percorso() / "fuori.txt";
    backup::backup_manuale(db);
    test::scrivi_file(fuori, "fuori");
    // Only the database and allegati/inq_1_doc.pdf are acceptable. The others climb out with "..",
    // use an absolute path, or name a folder that is not part of a backup.
    std::vector<backup::VoceArchivio> voci{{"database.db", db},          {"allegati/../../fuori.txt", fuori},
                                           {"../fuori.txt", fuori},       {"/tmp/fuori.txt", fuori},
                                           {"allegati/inq_1_doc.pdf", fuori}, {"altro/x.txt", fuori}};
    backup::scrivi_zip(ostile, voci, true);
  }
  backup::ripristina(ostile);
  // The good entry replaces the "documento" written earlier, which shows that unacceptable names
  // are skipped without making the whole restore fail.
  EXPECT_EQ(test::leggi_file(p.ALLEGATI_DIR / "inq_1_doc.pdf"), "fuori");
  EXPECT_FALSE(fs::exists(p.DATA_DIR / "fuori.txt"));
  EXPECT_FALSE(fs::exists(p.DATA_DIR / "altro"));

  // Everything is gone; the safety copy brings it back.
  fs::remove(p.ALLEGATI_DIR / "inq_1_doc.pdf");
  fs::remove(p.DATA_DIR / "firma.png");
  database::connect()->esegui("DELETE FROM immobili");
  backup::ripristina(copia);
  EXPECT_EQ(immobili(p.DB_PATH), 1);
  EXPECT_EQ(test::leggi_file(p.ALLEGATI_DIR / "inq_1_doc.pdf"), "documento");
  EXPECT_EQ(test::leggi_file(p.DATA_DIR / "firma.png"), "firma");
  EXPECT_FALSE(database::leggi_impostazione(*database::connect(), "_ripristino_file"));
  // The working files of a restore start with an underscore, so no such name may remain once it
  // has finished.
  for (const auto& n : nomi_in_backup()) EXPECT_NE(n[0], '_') << n;
}

TEST_F(BackupTest, LeRicevuteDellaQuesturaViaggianoConLeCopieEConIlRipristino) {
  const auto& p = config::percorsi();
  aggiungi_immobile();
  const fs::path ricevuta = p.RICEVUTE_ALLOGGIATI_DIR / "ricevuta_alloggiati_2025-01-04.pdf";
  test::scrivi_file(ricevuta, "%PDF-1.4 ricevuta");
  // An archive made before the receipts were kept: it restores, and leaves them where they are.
  const fs::path vecchio = tmp.percorso() / "vecchio.zip";
  {
    const fs::path db = tmp.percorso() / "vecchio.db";
    backup::backup_manuale(db);
    // The archive holds nothing but the database, so it says nothing about the receipts.
    backup::scrivi_zip(vecchio, {{"database.db", db}}, true);
  }
  const fs::path copia = backup::copia_di_sicurezza("pre_azzera_");
  backup::ripristina(vecchio);
  // A file that the archive does not mention is kept: restoring adds and replaces, but does not
  // take this absence as a deletion.
  EXPECT_EQ(test::leggi_file(ricevuta), "%PDF-1.4 ricevuta");

  // Lost from the folder, it comes back with the safety copy that holds it.
  fs::remove(ricevuta);
  backup::ripristina(copia);
  EXPECT_EQ(test::leggi_file(ricevuta), "%PDF-1.4 ricevuta");
}

TEST_F(BackupTest, MessaggiDiErroreInItaliano) {
  struct Caso {
    backup::Operazione operazione;
    std::function<void()> lancia;
    const char* messaggio;
  };
  // Different failures must lead to the same advice: an SQLite code, a file system error and a
  // plain runtime_error all become the disk message, and ENOSPC and SQLITE_FULL both become the
  // full disk one. SQLITE_IOERR_WRITE is an extended code (778, whose low byte 10 is
  // SQLITE_IOERR), so comparing with the basic code alone would miss it.
  const Caso casi[] = {
      {backup::Operazione::RIPRISTINO, [] { throw ErroreDatabase("disk I/O error", SQLITE_IOERR_WRITE); },
       "Ripristino fallito: c'è stato un errore di lettura o scrittura sul disco. I dati attuali non sono stati "
       "cambiati. Controlla il disco, riavvia Velmora e riprova."},
      {backup::Operazione::RIPRISTINO,
       [] {
         throw fs::filesystem_error("cannot copy file", fs::path("/x/.caricamenti/a"),
                                    std::error_code(EIO, std::generic_category()));
       },
       "Ripristino fallito: c'è stato un errore di lettura o scrittura sul disco. I dati attuali non sono stati "
       "cambiati. Controlla il disco, riavvia Velmora e riprova."},
      {backup::Operazione::RIPRISTINO, [] { throw std::runtime_error("File non trovato: /x/data/schema.sql"); },
       "Ripristino fallito: c'è stato un errore di lettura o scrittura sul disco. I dati attuali non sono stati "
       "cambiati. Controlla il disco, riavvia Velmora e riprova."},
      {backup::Operazione::RIPRISTINO, [] { throw std::system_error(EMFILE, std::generic_category(), "open"); },
       "Ripristino fallito: il sistema non ha più file disponibili per Velmora. I dati attuali non sono stati "
       "cambiati. Chiudi qualche programma, riavvia Velmora e riprova."},
      {backup::Operazione::ESPORTAZIONE, [] { throw std::system_error(ENOSPC, std::generic_category(), "zip"); },
       "Esportazione non riuscita. Spazio su disco esaurito: libera spazio sul disco dei dati di Velmora e riprova."},
      {backup::Operazione::AZZERAMENTO, [] { throw ErroreDatabase("database is locked", SQLITE_BUSY); },
       "Azzeramento non riuscito, nessun dato è stato eliminato: il database è occupato da un'altra operazione. "
       "Attendi qualche secondo e riprova."},
      {backup::Operazione::BACKUP, [] { throw ErroreDatabase("database or disk is full", SQLITE_FULL); },
       "Backup non riuscito. Spazio su disco esaurito: libera spazio sul disco dei dati di Velmora e riprova."},
  };
  for (const auto& c : casi) {
    try {
      c.lancia();
    } catch (const std::exception& e) {
      // The exception arrives as a reference to its base, which keeps its real type available for
      // choosing the message. Comparing the whole text also ensures that raw details, such as the
      // /x/ paths, do not reach the user.
      EXPECT_EQ(backup::messaggio_errore(c.operazione, e), c.messaggio) << e.what();
    }
  }
}
