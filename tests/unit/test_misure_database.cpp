// Timings of the connection layer, printed and never asserted. Disabled in the
// suite; run with
//   build/tests/velmora_unit --gtest_also_run_disabled_tests --gtest_filter='MisureDatabase.*'
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"

using namespace velmora;

namespace {

// Microseconds per run of `azione`, the median of five rounds of `n` runs.
double microsecondi(int n, const std::function<void(int)>& azione) {
  std::vector<double> giri;
  for (int g = 0; g < 5; ++g) {
    auto inizio = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) azione(i);
    std::chrono::duration<double, std::micro> durata = std::chrono::steady_clock::now() - inizio;
    giri.push_back(durata.count() / n);
  }
  std::sort(giri.begin(), giri.end());
  return giri[2];
}

class MisureDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    test::usa_cartelle(tmp.percorso() / "dati", test::risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
    database::init_db();
  }
  test::CartellaTemporanea tmp;
};

constexpr const char* LETTURA = "SELECT valore FROM impostazioni WHERE chiave = ?";

}  // namespace

TEST_F(MisureDatabase, DISABLED_QueryOneConESenzaCache) {
  auto db = database::connect();
  const int n = 20000;
  double in_cache = microsecondi(n, [&](int) { db->query_one(LETTURA, {"smtp_port"}); });
  // A different text each time: prepared, run and finalized, as without a cache.
  double senza = microsecondi(n, [&](int i) {
    std::string sql = LETTURA;
    sql.append(" -- ").append(std::to_string(i));
    db->query_one(sql, {"smtp_port"});
  });
  // The floor: the C API alone, prepare, bind, one step, finalize.
  double c_nudo = microsecondi(n, [&](int) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db->handle(), LETTURA, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "smtp_port", -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_finalize(st);
  });
  // Cached again, inside one read transaction: the file's lock is taken once
  // instead of once per statement.
  db->esegui("BEGIN");
  double in_lettura = microsecondi(n, [&](int) { db->query_one(LETTURA, {"smtp_port"}); });
  db->esegui("COMMIT");
  std::printf(
      "query_one x %d: in cache %.2f us, senza cache %.2f us, API C prepare+finalize %.2f us, "
      "in cache dentro una transazione di lettura %.2f us\n",
      n, in_cache, senza, c_nudo, in_lettura);
}

TEST_F(MisureDatabase, DISABLED_RichiestaConPoolOApriEChiudi) {
  const int n = 2000;
  double pool = microsecondi(n, [](int) {
    database::AmbitoRichiesta richiesta;
    database::query_one(LETTURA, {"smtp_port"});
  });
  double apri_chiudi = microsecondi(n, [](int) {
    auto db = database::connect();
    db->query_one(LETTURA, {"smtp_port"});
  });
  std::printf("richiesta con una lettura x %d: pool %.2f us, apri e chiudi %.2f us\n", n, pool, apri_chiudi);
}
