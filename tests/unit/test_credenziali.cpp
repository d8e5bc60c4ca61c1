/*
 * Checks how secrets are saved, read, removed and reported as present, both with a working keyring
 * and with none reachable. An environment variable decides which tests run: two need the keyring
 * session, the third skips itself there. The SMTP password may also sit in the settings table, and
 * the tests follow when it leaves that table for the store and when it stays.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/supporto.h"
#include "velmora/database.h"
#include "velmora/services/credenziali.h"

using namespace velmora;

namespace {

bool con_portachiavi() {
  const char* v = std::getenv("VELMORA_PORTACHIAVI");
  // An unset variable gives a null pointer, which must be ruled out before the string is built.
  return v && std::string(v) == "presente";
}

}  // namespace

// Run by tests/support/con_portachiavi.sh inside a private session.
TEST(Credenziali, PasswordNelPortachiaviESpostataDalleImpostazioni) {
  if (!con_portachiavi()) GTEST_SKIP() << "solo dentro una sessione con il portachiavi di prova";
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());

  ASSERT_TRUE(credenziali::salva_password_smtp(" pässwörd "));
  auto letta = credenziali::cerca_password_smtp();
  EXPECT_TRUE(letta.disponibile);
  EXPECT_EQ(letta.password, " pässwörd ");  // exactly as typed
  EXPECT_EQ(credenziali::password_smtp(*db), " pässwörd ");

  // A password of an earlier version in the settings table moves into the store.
  ASSERT_TRUE(credenziali::rimuovi_password_smtp());
  EXPECT_EQ(credenziali::cerca_password_smtp().password, std::nullopt);
  database::scrivi_impostazione(*db, "smtp_password", "vecchia");
  // This read also does the move: finding nothing in the store, it returns the setting, saves it
  // in the store and empties the setting. The two checks below depend on it having run.
  EXPECT_EQ(credenziali::password_smtp(*db), "vecchia");
  EXPECT_EQ(database::leggi_impostazione(*db, "smtp_password"), "");
  EXPECT_EQ(credenziali::cerca_password_smtp().password, "vecchia");
  EXPECT_TRUE(credenziali::rimuovi_password_smtp());
}

// What is kept of the store's answers follows what the program saves and removes.
TEST(Credenziali, PresenzeSeguonoSalvataggiERimozioni) {
  if (!con_portachiavi()) GTEST_SKIP() << "solo dentro una sessione con il portachiavi di prova";
  credenziali::dimentica_presenze();
  auto prima = credenziali::presenze({"prova_presenza", "prova_assente"});
  EXPECT_TRUE(prima.disponibile);
  EXPECT_EQ(prima.salvate, (std::vector<bool>{false, false}));

  ASSERT_TRUE(credenziali::salva_segreto("prova_presenza", "x", "Velmora: prova"));
  // The same names were asked before the save, so an answer kept from then would still say false
  // for the first.
  auto dopo = credenziali::presenze({"prova_presenza", "prova_assente"});
  EXPECT_TRUE(dopo.disponibile);
  EXPECT_EQ(dopo.salvate, (std::vector<bool>{true, false}));

  ASSERT_TRUE(credenziali::rimuovi_segreto("prova_presenza"));
  EXPECT_EQ(credenziali::presenze({"prova_presenza"}).salvate, std::vector<bool>{false});
  // Asked again after forgetting, the store gives the same answer.
  credenziali::dimentica_presenze();
  EXPECT_EQ(credenziali::presenze({"prova_presenza"}).salvate, std::vector<bool>{false});
}

TEST(Credenziali, SenzaPortachiaviNienteInChiaroENessunaAttesaLunga) {
  if (con_portachiavi()) GTEST_SKIP() << "qui il portachiavi c'è";
  // Points the session bus at a socket that does not exist, so it must precede the first call that
  // looks for the store.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-velmora-test", 1);
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  auto inizio = std::chrono::steady_clock::now();
  EXPECT_FALSE(credenziali::salva_password_smtp("segreta"));
  EXPECT_FALSE(credenziali::cerca_password_smtp().disponibile);
  EXPECT_FALSE(credenziali::rimuovi_password_smtp());
  credenziali::dimentica_presenze();
  auto presenze = credenziali::presenze({"smtp_password", "altra"});
  EXPECT_FALSE(presenze.disponibile);
  // Each name still gets an entry, but false here does not mean "not saved": disponibile has to be
  // read first.
  EXPECT_EQ(presenze.salvate, (std::vector<bool>{false, false}));
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(15));
  // The old value is still used, and stays where it was.
  database::scrivi_impostazione(*db, "smtp_password", "vecchia");
  // With no store to receive it, the password must not be cleared from the settings, or its only
  // copy would be lost.
  EXPECT_EQ(credenziali::password_smtp(*db), "vecchia");
  EXPECT_EQ(database::leggi_impostazione(*db, "smtp_password"), "vecchia");
}
