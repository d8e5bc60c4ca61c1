// Connections kept between requests: what comes back is clean, belongs to the
// file asked for, and is never in two hands at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/pool_connessioni.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : a(tmp.percorso() / "a.db"), b(tmp.percorso() / "b.db") {
    for (const auto& p : {a, b}) Connessione(p).esegui("CREATE TABLE t (x)");
  }
  static long long righe(Connessione& c) { return c.query_one("SELECT COUNT(*) AS n FROM t")->intero("n"); }
  test::CartellaTemporanea tmp;
  fs::path a, b;
};

}  // namespace

TEST_F(PoolTest, RestituitaSenzaTransazioneAperta) {
  PoolConnessioni pool(4);
  Connessione* prima;
  {
    auto c = pool.prendi(a);
    prima = &*c;
    Transazione t(*c);
    c->esegui("INSERT INTO t VALUES (1)");
    t.commit();
    c->esegui("BEGIN");  // left open by a failed request
    c->esegui("INSERT INTO t VALUES (2)");
  }
  EXPECT_EQ(pool.libere(), 1u);
  auto c = pool.prendi(a);
  EXPECT_EQ(&*c, prima);  // the same connection, reused
  EXPECT_FALSE(c->in_transazione());
  EXPECT_EQ(righe(*c), 1);
  EXPECT_EQ(c->query_one("PRAGMA foreign_keys")->intero("foreign_keys"), 1);
}

TEST_F(PoolTest, SoloConnessioniDelFileChiesto) {
  PoolConnessioni pool(4);
  Connessione(a).esegui("INSERT INTO t VALUES (1)");
  { auto c = pool.prendi(a); }
  {
    auto c = pool.prendi(b);
    EXPECT_EQ(c->percorso(), b);
    EXPECT_EQ(righe(*c), 0);
    EXPECT_EQ(pool.libere(), 0u);  // the idle one of the other file was closed
  }
  {
    // A connection of the old file given back late is closed, not kept.
    auto vecchia = pool.prendi(a);
    auto nuova = pool.prendi(b);
    EXPECT_EQ(nuova->percorso(), b);
  }
  EXPECT_EQ(pool.libere(), 1u);

  // The same name made again after a delete is another file.
  fs::remove(b);
  Connessione(b).esegui_script("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)");
  auto c = pool.prendi(b);
  EXPECT_EQ(righe(*c), 2);
}

TEST_F(PoolTest, RinnovaEChiudeLePrestateAlRitorno) {
  PoolConnessioni pool(4);
  { auto c = pool.prendi(a); }
  auto prestata = pool.prendi(a);
  pool.prendi(a);  // a second one, given back at once
  EXPECT_EQ(pool.libere(), 1u);
  pool.rinnova();
  EXPECT_EQ(pool.libere(), 0u);
  { auto scambio = std::move(prestata); }
  EXPECT_EQ(pool.libere(), 0u);
  { auto c = pool.prendi(a); }
  EXPECT_EQ(pool.libere(), 1u);
}

TEST_F(PoolTest, LimiteDelleLibere) {
  PoolConnessioni pool(2);
  {
    auto c1 = pool.prendi(a);
    auto c2 = pool.prendi(a);
    auto c3 = pool.prendi(a);
  }
  EXPECT_EQ(pool.libere(), 2u);
}

TEST_F(PoolTest, MaiLaStessaConnessioneADueThread) {
  PoolConnessioni pool(3);
  std::mutex m;
  std::set<Connessione*> in_uso;
  std::atomic<bool> condivisa{false};
  std::vector<std::thread> thread;
  for (int i = 0; i < 6; ++i) {
    thread.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        auto c = pool.prendi(a);
        {
          std::lock_guard<std::mutex> l(m);
          if (!in_uso.insert(&*c).second) condivisa = true;
        }
        Transazione t(*c);
        c->esegui("INSERT INTO t VALUES (?)", {j});
        t.commit();
        std::lock_guard<std::mutex> l(m);
        in_uso.erase(&*c);
      }
    });
  }
  for (auto& t : thread) t.join();
  EXPECT_FALSE(condivisa);
  Connessione c(a);
  EXPECT_EQ(righe(c), 120);
}

TEST(PoolRichiesta, SegueLaCartellaDeiDati) {
  for (int i = 0; i < 2; ++i) {
    test::CartellaTemporanea tmp;
    test::usa_cartelle(tmp.percorso() / "dati", test::risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
    database::init_db();
    database::AmbitoRichiesta richiesta;
    EXPECT_EQ(database::get_db().percorso(), config::percorsi().DB_PATH);
    database::set_impostazione("prova", std::to_string(i));
    database::close_db();  // given back; the next get_db() takes one again
    EXPECT_EQ(database::get_impostazione("prova"), std::to_string(i));
  }
  EXPECT_THROW(database::get_db(), std::logic_error);
}
