/*
 * Checks how files, folders and URLs are handed to xdg-open, and which JSON answer the caller gets
 * back. The fixture changes PATH and VELMORA_HEADLESS, which belong to the whole process, so both
 * are set before each test and reset after it. A launched program leaves its arguments in the
 * record file, which tests poll because the launch is detached. Tests that expect no launch wait a
 * while and then check that the record does not exist.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/supporto.h"
#include "velmora/services/desktop.h"

using namespace velmora;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Puts a fake xdg-open first on PATH: it writes each argument on a line of
// `registro`, so a test sees what the real one would have been asked to open.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cartella_bin = tmp.percorso() / "bin";
    registro = tmp.percorso() / "registro.txt";
    documento = tmp.percorso() / "documenti" / "ricevuta.pdf";
    test::scrivi_file(cartella_bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + registro.string() + "'\n");
    // Without the execute bit the PATH search could not run the script.
    fs::permissions(cartella_bin / "xdg-open", fs::perms::owner_all);
    test::scrivi_file(documento, "%PDF-1.4");
    const char* path = std::getenv("PATH");
    // getenv returns null when PATH is unset, and a std::string must not be built from null. The
    // copy is also needed because the setenv below may invalidate the pointer.
    path_originale = path ? path : "";
    setenv("PATH", (cartella_bin.string() + ":" + path_originale).c_str(), 1);
    // Each test starts in the mode that really launches, whatever the surrounding environment
    // says.
    unsetenv("VELMORA_HEADLESS");
  }
  void TearDown() override {
    setenv("PATH", path_originale.c_str(), 1);
    unsetenv("VELMORA_HEADLESS");
  }

  // The action does not wait for xdg-open, so the record may come a little later.
  std::string attendi_registro() {
    // Waits at most 100 times 50 ms, about five seconds, and stops as soon as the record exists.
    for (int i = 0; i < 100 && !fs::exists(registro); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The shell creates the file when it opens the redirection, before printf writes to it, so
    // this pause lets the text arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(registro) ? test::leggi_file(registro) : std::string();
  }

  // Gives a detached start time to happen before concluding it did not.
  bool registro_vuoto_dopo_attesa() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return !fs::exists(registro);
  }

  test::CartellaTemporanea tmp;
  fs::path cartella_bin, registro, documento;
  std::string path_originale;
};

// Children of this process left as zombies (exited but never reaped).
int figli_zombie() {
  int n = 0;
  for (const auto& voce : fs::directory_iterator("/proc")) {
    std::ifstream f(voce.path() / "stat");
    std::string riga;
    // Entries of /proc that are not processes have no readable stat line and are skipped here.
    if (!std::getline(f, riga)) continue;
    // The process name sits in parentheses and may itself hold spaces or parentheses, so only the
    // last one marks its end. From "812 (sh) Z 790" the text after it gives state Z and parent
    // 790.
    auto fine_nome = riga.rfind(')');
    if (fine_nome == std::string::npos) continue;
    std::istringstream resto(riga.substr(fine_nome + 2));
    char stato = 0;
    int ppid = 0;
    resto >> stato >> ppid;
    if (ppid == getpid() && stato == 'Z') ++n;
  }
  return n;
}

}  // namespace

TEST_F(DesktopTest, HeadlessSaltaLAzioneMaControllaLEsistenza) {
  setenv("VELMORA_HEADLESS", "1", 1);
  EXPECT_EQ(desktop::apri_file(documento.string()), (json{{"ok", true}, {"headless", true}}));
  EXPECT_EQ(desktop::rivela_in_cartella(documento.string()),
            (json{{"ok", true}, {"path", documento.string()}, {"headless", true}}));
  EXPECT_EQ(desktop::apri_url("https://example.org"), (json{{"ok", true}, {"headless", true}}));
  EXPECT_TRUE(registro_vuoto_dopo_attesa());
}

TEST_F(DesktopTest, PercorsoMancanteOVuotoInOgniModo) {
  const json non_trovato = {{"ok", false}, {"errore", "File non trovato."}};
  const json url_mancante = {{"ok", false}, {"errore", "URL mancante."}};
  // The existence check comes before the mode matters: both modes give the same error, with no
  // "headless" key, since the JSON objects are compared whole.
  for (const char* headless : {"1", "0"}) {
    SCOPED_TRACE(headless);
    setenv("VELMORA_HEADLESS", headless, 1);
    for (const std::string& percorso : {std::string(), (tmp.percorso() / "non-esiste.pdf").string()}) {
      EXPECT_EQ(desktop::apri_file(percorso), non_trovato);
      EXPECT_EQ(desktop::rivela_in_cartella(percorso), non_trovato);
    }
    EXPECT_EQ(desktop::apri_url(""), url_mancante);
  }
  EXPECT_TRUE(registro_vuoto_dopo_attesa());
}

TEST_F(DesktopTest, HeadlessDiversoDaUnoApreDavvero) {
  // Only the exact value "1" was seen to suppress the launch; "true" still opens the document.
  setenv("VELMORA_HEADLESS", "true", 1);
  EXPECT_EQ(desktop::apri_file(documento.string()), (json{{"ok", true}}));
  EXPECT_EQ(attendi_registro(), documento.string() + "\n");
}

TEST_F(DesktopTest, PassaPercorsiAssolutiCosiUnTrattinoNonEUnOpzione) {
  test::scrivi_file(tmp.percorso() / "-h", "x");
  const fs::path prima = fs::current_path();
  fs::current_path(tmp.percorso());
  json r = desktop::apri_file("-h");
  // The working directory is shared by the process, so it is put back before any check. The
  // relative "-h" must therefore be made absolute during the call.
  fs::current_path(prima);
  EXPECT_EQ(r, (json{{"ok", true}}));
  // The temporary folder may be reached through a symbolic link, while the current directory is
  // reported with links resolved, hence canonical.
  EXPECT_EQ(attendi_registro(), (fs::canonical(tmp.percorso()) / "-h").string() + "\n");
}

TEST_F(DesktopTest, RivelaApreLaCartellaCheContieneFileOCartella) {
  const fs::path cartella = documento.parent_path();
  EXPECT_EQ(desktop::rivela_in_cartella(documento.string()), (json{{"ok", true}, {"path", documento.string()}}));
  EXPECT_EQ(attendi_registro(), cartella.string() + "\n");
  // The script appends, and attendi_registro returns as soon as the file exists, so the old record
  // would be mistaken for the second call's.
  fs::remove(registro);
  // Existence, not file type, is what counts: a folder is shown in its parent.
  EXPECT_EQ(desktop::rivela_in_cartella(cartella.string() + "/"),
            (json{{"ok", true}, {"path", cartella.string() + "/"}}));
  // parent_path of a path ending in a slash gives the folder itself, so the slash must be dropped
  // before taking the parent. The answer still echoes the path as it was passed.
  EXPECT_EQ(attendi_registro(), tmp.percorso().string() + "\n");
}

TEST_F(DesktopTest, ApriUrlPassaLIndirizzoTaleQualeSenzaZombie) {
  EXPECT_EQ(desktop::apri_url("mailto:proprietario@example.org"), (json{{"ok", true}}));
  EXPECT_EQ(attendi_registro(), "mailto:proprietario@example.org\n");
  int zombie = figli_zombie();
  // A finished child is briefly a zombie until it is reaped, so the count gets up to 2.5 seconds
  // to reach zero.
  for (int i = 0; i < 50 && zombie > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    zombie = figli_zombie();
  }
  EXPECT_EQ(zombie, 0);
}

TEST_F(DesktopTest, ProgrammaAssenteDaErroreDiSistema) {
  // With no xdg-open to be found on PATH, the failure must be known before the call returns, even
  // though a successful launch is not waited for.
  setenv("PATH", (tmp.percorso() / "vuota").c_str(), 1);
  for (const json& r : {desktop::apri_file(documento.string()), desktop::apri_url("https://example.org")}) {
    EXPECT_EQ(r["ok"], false);
    EXPECT_FALSE(r.value("errore", "").empty()) << r.dump();
    EXPECT_FALSE(r.contains("headless"));
  }
}

// The match is case-sensitive and starts at the first character, so a leading space or a single
// slash after "https:" is enough to refuse a URL.
TEST(UrlConsentito, SoloHttpHttpsEMailtoInMinuscolo) {
  const std::pair<const char*, bool> casi[] = {
      {"http://127.0.0.1:51789/", true},
      {"https://alloggiatiweb.poliziadistato.it/", true},
      {"mailto:inquilino@example.org", true},
      {"HTTPS://example.org", false},
      {"Http://example.org", false},
      {"file:///etc/passwd", false},
      {"ftp://example.org/file", false},
      {"javascript:alert(1)", false},
      {" https://example.org", false},
      {"https:/example.org", false},
      {"", false},
  };
  for (const auto& [url, atteso] : casi) EXPECT_EQ(desktop::url_consentito(url), atteso) << url;
}
