// The SQLite layer on its own: rows, binding, errors, transactions and the
// statement cache, on a scratch database file.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <nlohmann/json.hpp>

#include "support/supporto.h"
#include "velmora/sqlite.h"

using namespace velmora;

namespace {

class SqliteTest : public ::testing::Test {
 protected:
  // db is opened inside tmp, which works because members are built in the order of declaration:
  // tmp must stay above db.
  SqliteTest() : db(tmp.percorso() / "prova.db") {
    // figli exists to provoke foreign key failures. SQLite normally enforces these only where the
    // connection asks for it, so the tests below also rely on Connessione turning them on.
    db.esegui_script("CREATE TABLE t (id INTEGER PRIMARY KEY, testo TEXT, valore REAL);"
                     "CREATE TABLE figli (t_id INTEGER NOT NULL REFERENCES t(id))");
  }
  // Takes the connection to count through, so a test can look at the table from a connection other
  // than the one that wrote.
  long long conta(Connessione& c, const char* tabella = "t") {
    return c.query_one(std::string("SELECT COUNT(*) AS n FROM ") + tabella)->intero("n");
  }
  test::CartellaTemporanea tmp;
  Connessione db;
};

}  // namespace

TEST_F(SqliteTest, OgniValoreLegatoTornaUgualeEConvertito) {
  // A value bound, stored and read back, then read through every accessor.
  struct Caso {
    Parametro valore;
    const char* tipo;  // as the engine stores it
    std::string testo;
    // Expected from intero with -1 as fallback: -1 stands for a null or for text that is not a
    // whole number.
    long long intero;
    double reale;
    nlohmann::json json;
  };
  // 9007199254740993 is 2^53 + 1, which no double can hold, so read as a real it becomes ...992
  // while the integer and the text stay exact. A real loses its fraction as an integer (-1234.5
  // gives -1234), but the text "12.50" gives the fallback, not 12. The last value holds a zero
  // byte: its length must travel with it, or it would end at "a".
  const Caso casi[] = {
      {nullptr, "null", "", -1, -1.0, nullptr},
      {std::int64_t{9007199254740993}, "integer", "9007199254740993", 9007199254740993, 9007199254740992.0,
       9007199254740993},
      {0.1, "real", "0.1", 0, 0.1, 0.1},
      {-1234.5, "real", "-1234.5", -1234, -1234.5, -1234.5},
      {"00100", "text", "00100", 100, 100.0, "00100"},
      {"12.50", "text", "12.50", -1, 12.5, "12.50"},
      {"àè €", "text", "àè €", -1, -1.0, "àè €"},
      {std::string("a\0b", 3), "text", std::string("a\0b", 3), -1, -1.0, std::string("a\0b", 3)},
  };
  for (const auto& c : casi) {
    std::string descrizione = valore_json(c.valore.v).dump();
    // a column without a type keeps each value as it was bound
    db.esegui_script("DROP TABLE IF EXISTS libera; CREATE TABLE libera (v)");
    db.esegui("INSERT INTO libera (v) VALUES (?)", {c.valore});
    auto r = db.query_one("SELECT v, typeof(v) AS tipo FROM libera");
    ASSERT_TRUE(r) << descrizione;
    EXPECT_EQ(r->testo("tipo"), c.tipo) << descrizione;
    EXPECT_EQ(r->nullo("v"), std::string(c.tipo) == "null") << descrizione;
    EXPECT_EQ(r->testo("v"), c.testo) << descrizione;
    // testo gives "" for a null as well; nullo and testo_opt are what tell a null from an empty
    // text.
    EXPECT_EQ(r->testo_opt("v").has_value(), std::string(c.tipo) != "null") << descrizione;
    EXPECT_EQ(r->intero("v", -1), c.intero) << descrizione;
    EXPECT_EQ(r->reale("v", -1.0), c.reale) << descrizione;
    EXPECT_EQ(r->json()["v"], c.json) << descrizione;
  }
}

TEST_F(SqliteTest, UnRealeFuoriMisuraDiventaIlLimiteDegliInteri) {
  // Stored reals beyond what a long long holds are read as its ends, like the
  // engine's CAST; those inside lose their fraction only.
  constexpr long long MASSIMO = std::numeric_limits<long long>::max(), MINIMO = std::numeric_limits<long long>::min();
  // Converting a double outside the range of long long is undefined in C++, so the limits have to
  // be tested before the cast. Doubles just below 2^63 are 1024 apart, which makes
  // 9223372036854774784 the last one that converts as it is.
  const std::pair<double, long long> casi[] = {
      {1e300, MASSIMO},
      {-1e300, MINIMO},
      {9223372036854775808.0, MASSIMO},  // 2^63, one past the largest
      {-9223372036854775808.0, MINIMO},  // -2^63, the smallest itself
      {std::numeric_limits<double>::infinity(), MASSIMO},
      {-std::numeric_limits<double>::infinity(), MINIMO},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {-2.9, -2},
  };
  for (const auto& [reale, atteso] : casi) {
    // The same real is bound twice: one copy is converted by intero, the other by the engine, and
    // the two results must agree.
    auto r = db.query_one("SELECT ? AS v, CAST(? AS INTEGER) AS motore", {reale, reale});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->intero("v"), atteso) << reale;
    EXPECT_EQ(r->intero("v"), r->intero("motore")) << reale;
  }
}

TEST_F(SqliteTest, RigaPerNomeEPosizione) {
  db.esegui("INSERT INTO t (testo, valore) VALUES ('a', 1.5)");
  auto r = db.query_one("SELECT id, testo, valore, NULL AS vuoto FROM t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->colonne(), (std::vector<std::string>{"id", "testo", "valore", "vuoto"}));
  EXPECT_EQ(std::get<std::string>((*r)[1]), "a");
  // ha asks whether the column exists, not whether it has a value: vuoto is NULL and still there.
  EXPECT_TRUE(r->ha("vuoto"));
  EXPECT_FALSE(r->ha("altro"));
  // A misspelt column name throws instead of passing for a null.
  EXPECT_THROW((*r)["altro"], std::out_of_range);
  EXPECT_EQ(r->reale_opt("vuoto"), std::nullopt);
  EXPECT_EQ(r->json().dump(), R"({"id":1,"testo":"a","valore":1.5,"vuoto":null})");
  EXPECT_EQ(db.query_one("SELECT * FROM t WHERE id = ?", {99}), std::nullopt);
}

TEST_F(SqliteTest, GliErroriNominanoLIstruzione) {
  struct Caso {
    const char* descrizione;
    std::function<void()> azione;
    std::string istruzione;
    std::string messaggio;
  };
  const std::string sconosciuta = "SELECT * FROM inesistente WHERE id = ?";
  const std::string figlio = "INSERT INTO figli (t_id) VALUES (?)";
  const std::string parametri = "SELECT ? + ?";
  const std::string due = "SELECT 1; SELECT 2";
  // The failures come at different moments: the missing table when the statement is prepared, the
  // foreign key when it runs, the parameter count before any row is read. SQLite prepares only the
  // first statement of a text, so a second one has to be noticed and refused or it would be
  // dropped in silence. For a script the error names just the failing statement, without the blank
  // before it.
  const Caso casi[] = {
      {"tabella inesistente", [&] { db.query(sconosciuta, {1}); }, sconosciuta, "no such table: inesistente"},
      {"vincolo al passo", [&] { db.esegui(figlio, {7}); }, figlio, "FOREIGN KEY constraint failed"},
      {"parametri contati male", [&] { db.query_one(parametri, {1}); }, parametri,
       "numero di parametri errato: attesi 2, forniti 1"},
      {"due istruzioni in un testo", [&] { db.esegui(due); }, due, "più di un'istruzione nel testo"},
      {"istruzione di uno script", [&] { db.esegui_script("CREATE TABLE a (x); INSERT INTO b VALUES (1); "); },
       "INSERT INTO b VALUES (1);", "no such table: b"},
  };
  for (const auto& c : casi) {
    try {
      c.azione();
      // Reached only when the action did not throw.
      ADD_FAILURE() << c.descrizione;
    } catch (const ErroreDatabase& e) {
      EXPECT_EQ(e.messaggio(), c.messaggio) << c.descrizione;
      EXPECT_EQ(e.istruzione(), c.istruzione) << c.descrizione;
      EXPECT_EQ(std::string(e.what()), c.messaggio + " (istruzione: " + c.istruzione + ")") << c.descrizione;
    }
  }
  // the failed statements left nothing running: the table can still be dropped
  EXPECT_NO_THROW(db.esegui_script("DROP TABLE a; DROP TABLE figli"));
}

TEST_F(SqliteTest, TransazioneConfermaOAnnulla) {
  struct Caso {
    const char* descrizione;
    std::function<void(Connessione&)> azione;
    long long righe;
  };
  auto inserisci = [](Connessione& c) { c.esegui("INSERT INTO t (testo) VALUES ('x')"); };
  const Caso casi[] = {
      {"confermata", [&](Connessione& c) { Transazione t(c); inserisci(c); t.commit(); }, 1},
      {"fine dello scope senza conferma", [&](Connessione& c) { Transazione t(c); inserisci(c); }, 0},
      {"eccezione a metà",
       [&](Connessione& c) {
         // The try encloses the transaction, so t is destroyed, and rolled back, before the
         // handler is entered.
         try {
           Transazione t(c);
           inserisci(c);
           // The engine undoes only the refused statement by itself; the row inserted before it
           // goes away because t ends without a commit.
           c.esegui("INSERT INTO figli (t_id) VALUES (99)");  // refused by the foreign key
           t.commit();
         } catch (const ErroreDatabase&) {
         }
       },
       0},
      {"interna annullata, esterna confermata",
       [&](Connessione& c) {
         Transazione esterna(c);
         inserisci(c);
         {
           // Ends without a commit and takes back its own row only; the outer one's row stays,
           // hence 1.
           Transazione interna(c);
           inserisci(c);
         }
         esterna.commit();
       },
       1},
      {"interna confermata, esterna annullata",
       [&](Connessione& c) {
         Transazione esterna(c);
         Transazione interna(c);
         inserisci(c);
         // An inner commit makes nothing permanent: the outer transaction ends unconfirmed and its
         // rollback takes this row too.
         interna.commit();
       },
       0},
      {"interne in sequenza confermate",
       [&](Connessione& c) {
         Transazione esterna(c);
         for (int i = 0; i < 2; ++i) {
           Transazione interna(c);
           inserisci(c);
           interna.commit();
         }
         esterna.commit();
       },
       2},
  };
  for (const auto& c : casi) {
    // A new connection for each case, so a transaction left open by one cannot distort the next.
    Connessione con_chiavi(tmp.percorso() / "prova.db");
    con_chiavi.esegui("DELETE FROM t");
    c.azione(con_chiavi);
    EXPECT_FALSE(con_chiavi.in_transazione()) << c.descrizione;
    EXPECT_EQ(conta(db), c.righe) << c.descrizione;  // seen from another connection
  }
}

TEST_F(SqliteTest, TransazioneUsataMaleERifiutata) {
  Transazione esterna(db);
  {
    Transazione interna(db);
    // The refusal must leave both transactions usable, since each is committed normally
    // afterwards.
    EXPECT_THROW(esterna.commit(), std::logic_error);  // the inner one is still open
    interna.commit();
    EXPECT_THROW(interna.commit(), std::logic_error);
  }
  esterna.commit();
  EXPECT_FALSE(db.in_transazione());
}

TEST_F(SqliteTest, TransazioneTieneIlBloccoDiScrittura) {
  Connessione altra(tmp.percorso() / "prova.db");
  // With no wait the second writer fails at once instead of after the engine's timeout.
  altra.esegui("PRAGMA busy_timeout = 0");
  Transazione t(db);
  try {
    // Neither side has written anything yet: the exception comes from the constructor, so a
    // transaction takes the write lock when it begins, not at its first INSERT.
    Transazione seconda(altra);
    ADD_FAILURE() << "due scrittori insieme";
  } catch (const ErroreDatabase& e) {
    EXPECT_EQ(e.messaggio(), "database is locked");
  }
  EXPECT_EQ(conta(altra), 0);  // readers still read
}

// The engine alone gives up after 5 s; a writer of this program waits for
// the writers that came before it, however long they take: a transaction and
// a statement that commits by itself alike.
TEST_F(SqliteTest, LoScrittoreAspettaIlSuoTurnoOltreLAttesaDelMotore) {
  Transazione prima(db);
  db.esegui("INSERT INTO t (testo) VALUES ('primo')");
  // One slot for each thread, read only after both joins, so no lock is needed.
  std::string errori[2];
  // Every exception is caught here because one leaving a thread's function would end the whole
  // test program.
  auto scrittore = [&](int i) {
    try {
      Connessione altra(tmp.percorso() / "prova.db");
      if (i == 0) {
        Transazione t(altra);
        altra.esegui("INSERT INTO t (testo) VALUES ('secondo')");
        t.commit();
      } else {
        altra.esegui("INSERT INTO t (testo) VALUES ('terzo')");
      }
    } catch (const std::exception& e) {
      errori[i] = e.what();
    }
  };
  std::thread in_transazione(scrittore, 0), da_solo(scrittore, 1);
  // Longer than the engine's 5 s, so a writer relying on that timeout alone would already have
  // failed with a locked database.
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  prima.commit();
  in_transazione.join();
  da_solo.join();
  EXPECT_EQ(errori[0], "");
  EXPECT_EQ(errori[1], "");
  // primo, secondo and terzo. Only the number is checked, as either thread may get its turn first.
  EXPECT_EQ(conta(db), 3);
}

TEST_F(SqliteTest, CacheRiusaLIstruzioneERiparteDaCapo) {
  for (int i = 1; i <= 3; ++i) db.esegui("INSERT INTO t (testo) VALUES (?)", {"r" + std::to_string(i)});
  size_t prima = db.istruzioni_in_cache();
  for (int i = 1; i <= 3; ++i) {
    // The one cached statement serves three values: without a reset and a new binding each time,
    // the second round could not return r2.
    EXPECT_EQ(db.query_one("SELECT testo FROM t WHERE id = ?", {i})->testo("testo"), "r" + std::to_string(i));
  }
  EXPECT_EQ(db.query("SELECT testo FROM t WHERE id >= ? ORDER BY id", {2}).size(), 2u);
  // Four queries but two texts: the one by id counts once for its three runs, the list once.
  EXPECT_EQ(db.istruzioni_in_cache(), prima + 2);

  // query_one stops at the first row: the statement is reset all the same, so
  // nothing holds the table and it can be dropped.
  EXPECT_EQ(db.query_one("SELECT testo FROM t ORDER BY id")->testo("testo"), "r1");
  EXPECT_NO_THROW(db.esegui("DROP TABLE figli"));

  // The same text used again while its rows are still being read.
  std::vector<std::string> coppie;
  auto esterna = db.prepara("SELECT testo FROM t WHERE id <= ? ORDER BY id");
  esterna.lega({2});
  while (esterna.passo()) {
    auto r = esterna.riga();
    // This text is the same as the outer statement's, which is still in use. Were the cache to
    // hand out that same statement, binding 1 here would restart the outer loop; with one of its
    // own, the outer rows r1 and r2 are each paired with r1.
    for (const auto& s : db.query("SELECT testo FROM t WHERE id <= ? ORDER BY id", {1})) {
      coppie.push_back(r.testo("testo") + s.testo("testo"));
    }
  }
  EXPECT_EQ(coppie, (std::vector<std::string>{"r1r1", "r2r1"}));
}

TEST_F(SqliteTest, CacheSeguiLoSchemaCheCambia) {
  db.esegui("INSERT INTO t (testo, valore) VALUES ('a', 1)");
  const char* tutto = "SELECT * FROM t";
  EXPECT_EQ(db.query_one(tutto)->colonne().size(), 3u);
  db.esegui("ALTER TABLE t ADD COLUMN nota TEXT DEFAULT 'n'");
  // The cached SELECT * was compiled for three columns. The engine recompiles it after the ALTER,
  // so names and count must be those of the new form, or nota would not be found.
  EXPECT_EQ(db.query_one(tutto)->testo("nota"), "n");
  // Now the row shrinks: the table has the same name but a single column, and the cached text must
  // not bring back the old ones.
  db.esegui_script("DROP TABLE figli; DROP TABLE t; CREATE TABLE t (codice TEXT); INSERT INTO t VALUES ('c')");
  auto r = db.query_one(tutto);
  EXPECT_EQ(r->colonne(), (std::vector<std::string>{"codice"}));
  EXPECT_EQ(r->testo("codice"), "c");
  db.esegui("DROP TABLE t");
  // A statement still in the cache must fail like a new one once its table is gone.
  EXPECT_THROW(db.query_one(tutto), ErroreDatabase);
}

TEST_F(SqliteTest, CacheLimitata) {
  // Each number makes a different text, three times as many as the cache may hold, so old
  // statements have to leave. The limit is checked at every round, not just at the end, and the
  // value read shows that making room does not disturb the statement in use.
  for (size_t i = 0; i < 3 * Connessione::LIMITE_CACHE; ++i) {
    EXPECT_EQ(db.query_one("SELECT " + std::to_string(i) + " AS n")->intero("n"), static_cast<long long>(i));
    EXPECT_LE(db.istruzioni_in_cache(), Connessione::LIMITE_CACHE);
  }
}
