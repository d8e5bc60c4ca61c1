// Start-up: database, automatic backup, and failures that must end with one
// clear message or be shrugged off.
#include <gtest/gtest.h>

#include <cstdlib>

#include "http/cliente.h"
#include "velmora/config.h"
#include "velmora/database.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// /proc refuses new files even to root: a folder no one can write into.
const fs::path NON_SCRIVIBILE = "/proc/self";

// The name follows the clock at the moment of the call, so a test keeps its OrologioFisso alive
// from start-up to this check.
bool esiste_backup_di_oggi(const fs::path& cartella) {
  return fs::exists(cartella / ("backup_" + orologio::oggi() + ".db"));
}

TEST(Avvio, PrimaInstallazioneCreaDatabaseBackupEChiave) {
  OrologioFisso oggi(2026, 12, 15, 9, 0);
  ServerDiProva srv;
  const auto& p = config::percorsi();
  EXPECT_TRUE(fs::exists(p.DB_PATH));
  EXPECT_TRUE(esiste_backup_di_oggi(p.BACKUP_DIR));
  for (const auto* d : {&p.EXPORT_DIR, &p.ALLOGGIATI_DIR, &p.RICEVUTE_DIR, &p.ALLEGATI_DIR}) {
    EXPECT_TRUE(fs::is_directory(*d)) << *d;
  }
}

TEST(Avvio, SenzaBackupAutomaticoNessunaCopia) {
  OrologioFisso oggi(2026, 12, 15, 9, 0);
  ServerDiProva srv([](const fs::path&) {
    // The database has to exist before the setting can be written, and the setting must be there
    // before start-up decides on the copy.
    database::init_db();
    auto db = database::connect();
    database::scrivi_impostazione(*db, "backup_automatico", "0");
  });
  EXPECT_FALSE(esiste_backup_di_oggi(config::percorsi().BACKUP_DIR));
}

TEST(Avvio, CartellaBackupNonScrivibileNonFermaIlProgramma) {
  ServerDiProva srv([](const fs::path&) {
    const auto& p = config::percorsi();
    // The parent folder comes first: creating a symlink does not create the folders above it.
    fs::create_directories(p.DATA_DIR);
    fs::create_directory_symlink(NON_SCRIVIBILE, p.BACKUP_DIR);
  });
  srv.avvia();
  EXPECT_EQ(srv.cliente().get("/").status, 200);
}

TEST(Avvio, CartellaDatiNonScrivibileDaUnMessaggioColPercorso) {
  CartellaTemporanea tmp;
  fs::path dati = tmp.percorso() / "Velmora";
  fs::create_directory_symlink(NON_SCRIVIBILE, dati);
  usa_cartelle(dati, risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
  try {
    server::crea_app();
    // FAIL() records the failure and returns, so the catch below handles just what crea_app()
    // throws.
    FAIL() << "l'avvio doveva fallire";
  } catch (const std::exception& e) {
    // The message must name the folder as configured, not the link's target.
    EXPECT_NE(std::string(e.what()).find(dati.string()), std::string::npos) << e.what();
  }
}

TEST(Avvio, CartellaDatiDaAppdata) {
  const char* vecchio = std::getenv("APPDATA");
  // Copied because setenv may invalidate the pointer from getenv; the pointer itself then serves
  // to tell an unset variable from an empty one.
  std::string salvato = vecchio ? vecchio : "";
  // An empty value counts as unset and falls back to the home folder.
  setenv("APPDATA", "", 1);
  EXPECT_EQ(config::data_dir_da_ambiente(), fs::path(std::getenv("HOME")) / ".velmora");
  setenv("APPDATA", "/tmp/x", 1);
  EXPECT_EQ(config::data_dir_da_ambiente(), fs::path("/tmp/x/Velmora"));
  // The environment belongs to the whole process, so later tests would otherwise see the changed
  // value.
  if (vecchio) setenv("APPDATA", salvato.c_str(), 1);
  else unsetenv("APPDATA");
}

}  // namespace
