// Files left by writes that the end of the process cut short: only the names
// made for a file being written are removed, in the folder or below it.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/supporto.h"
#include "velmora/disco.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> file_in(const fs::path& cartella) {
  std::vector<std::string> nomi;
  for (const auto& e : fs::recursive_directory_iterator(cartella)) {
    if (e.is_regular_file()) nomi.push_back(fs::relative(e.path(), cartella).string());
  }
  std::sort(nomi.begin(), nomi.end());
  return nomi;
}

}  // namespace

TEST(Provvisori, SparisconoSoloINomiDeiFileInScrittura) {
  test::CartellaTemporanea tmp;
  const fs::path& base = tmp.percorso();
  const fs::path provvisorio = disco::percorso_provvisorio(base / "ricevute" / "RIC-2026-0001.pdf");
  const std::vector<std::string> restano = {
      "ricevute/RIC-2026-0001.pdf", "ricevute/a.tmp-12",   "ricevute/a.tmp-x-1",      "ricevute/a.tmp-1-2.pdf",
      "ricevute/.tmp-1-2",          "ricevute/a.tmp-1-",   "alloggiati/file.tmp.txt", "logo.png"};
  for (const auto& nome : restano) test::scrivi_file(base / nome, "x");
  for (const fs::path& p : {provvisorio, base / "alloggiati" / "a.txt.tmp-99-1", base / "logo.png.tmp-7-7"}) {
    test::scrivi_file(p, "mezzo");
  }
  fs::create_directories(base / "cartella.tmp-1-1");

  // Without the folders below, only the top one.
  disco::togli_provvisori(base, false);
  EXPECT_TRUE(fs::exists(provvisorio));
  EXPECT_FALSE(fs::exists(base / "logo.png.tmp-7-7"));

  disco::togli_provvisori(base, true);
  auto attesi = restano;
  std::sort(attesi.begin(), attesi.end());
  EXPECT_EQ(file_in(base), attesi);
  EXPECT_TRUE(fs::is_directory(base / "cartella.tmp-1-1"));
  // A folder that is not there is no error.
  disco::togli_provvisori(base / "assente", true);
}
