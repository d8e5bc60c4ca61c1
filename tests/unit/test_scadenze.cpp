/*
 * Checks how the rent instalments of a contract are created, repriced and brought back into line
 * after an edit, by reading the pagamenti rows that result. A test inserts a contract through the
 * fixture, passes its id to a function of scadenze, and reads back due dates, months and amounts.
 * The contract row is the real input: tests change it with a committed update and call the
 * function again to see which instalments follow and which stay as they were. The clock is fixed
 * because allinea treats instalments already due differently from those still to come.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/supporto.h"
#include "velmora/orologio.h"
#include "velmora/services/scadenze.h"
#include "velmora/sqlite.h"

using namespace velmora;

namespace {

// Takes the date as people write it and converts it to what std::tm expects, years from 1900 and
// months from 0: (2025, 6, 10) becomes 125, 5, 10.
void fissa_oggi(int anno, int mese, int giorno) {
  std::tm tm{};
  tm.tm_year = anno - 1900;
  tm.tm_mon = mese - 1;
  tm.tm_mday = giorno;
  // Noon keeps the local date well away from midnight, so an hour's shift cannot change the day.
  tm.tm_hour = 12;
  // A negative value makes mktime work out for itself whether daylight saving time applies on that
  // date.
  tm.tm_isdst = -1;
  orologio::imposta_per_test(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

// A scratch store with the program's schema, one property, and a clock fixed
// on 10 June 2025.
class ScadenzeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_unique<Connessione>(tmp.percorso() / "prova.db");
    db->esegui_script(test::leggi_file(test::risorse_build() / "data" / "schema.sql"));
    db->esegui_script("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma 1', 'Roma')");
    fissa_oggi(2025, 6, 10);
  }
  // The fixed clock is not part of the fixture, so it has to be released or later tests would
  // still see this day.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // Inserts a contract on property 1 and returns the new row's id. The due day is a Parametro so
  // that a test can also store NULL. No instalments are created here; a test has to ask for them.
  long long contratto(const std::string& inizio, const std::string& fine, Parametro giorno, double canone = 650.0,
                      const std::string& tipo = "4+4") {
    Transazione t(*db);
    long long id = db->esegui(
        "INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, "
        "giorno_scadenza_canone) VALUES (1, ?, ?, ?, ?, ?)",
        {tipo, canone, inizio, fine, std::move(giorno)});
    t.commit();
    return id;
  }

  // Commits on its own, so that no transaction is open when the function under test is called
  // next.
  void esegui(const std::string& sql, const Parametri& p = {}) {
    Transazione t(*db);
    db->esegui(sql, p);
    t.commit();
  }

  // Sorted by month of competence, whose year-month text sorts in time order, so front() and
  // back() are the first and last monthly periods.
  std::vector<std::string> scadenze(long long id) {
    std::vector<std::string> out;
    for (const auto& r : db->query("SELECT data_scadenza FROM pagamenti WHERE contratto_id = ? ORDER BY mese_competenza",
                                   {id})) {
      out.push_back(r.testo("data_scadenza"));
    }
    return out;
  }

  std::vector<std::string> competenze(long long id) {
    std::vector<std::string> out;
    for (const auto& r : db->query(
             "SELECT mese_competenza FROM pagamenti WHERE contratto_id = ? ORDER BY mese_competenza", {id})) {
      out.push_back(r.testo("mese_competenza"));
    }
    return out;
  }

  // Declared before db so that the connection is closed before the folder object is destroyed.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db;
};

}  // namespace

TEST_F(ScadenzeTest, MesiDaGenerareSecondoIlPeriodoEIlGiorno) {
  struct Caso {
    const char* inizio;
    const char* fine;
    // Zero and NULL are both accepted, and both put the due date on the 1st.
    Parametro giorno;
    size_t quante;
    const char* prima;
    const char* ultima;
  };
  // The end limits when a period may begin, not when it falls due: from 2026-01-01 to 2026-06-01
  // with day 10 there are six instalments, since the sixth period begins on the last day, and it
  // is due on 2026-06-10, after the end. An end before the start gives no instalments and no
  // error, even within the same month.
  const Caso casi[] = {
      {"2024-01-01", "2027-12-31", 5, 48, "2024-01-05", "2027-12-05"},
      // One instalment per monthly period from the start: the end's month has
      // none when its period would begin after the end.
      {"2024-01-15", "2028-01-14", 5, 48, "2024-01-15", "2027-12-05"},
      // The start month's due day has passed: the first falls due on the start.
      {"2024-03-20", "2025-03-19", 5, 12, "2024-03-20", "2025-02-05"},
      {"2024-01-31", "2028-01-30", 1, 48, "2024-01-31", "2027-12-01"},
      {"2024-02-29", "2025-02-28", 1, 12, "2024-02-29", "2025-01-01"},
      {"2024-02-29", "2028-02-28", 5, 48, "2024-02-29", "2028-01-05"},
      // A start before the due day keeps the due day.
      {"2025-03-01", "2029-02-28", 5, 48, "2025-03-05", "2029-02-05"},
      {"2026-01-01", "2026-06-01", 10, 6, "2026-01-10", "2026-06-10"},
      {"2025-01-01", "2025-03-31", 0, 3, "2025-01-01", "2025-03-01"},
      {"2025-01-01", "2025-03-31", nullptr, 3, "2025-01-01", "2025-03-01"},
      {"2025-01-01", "2025-01-01", 5, 1, "2025-01-05", "2025-01-05"},
      {"2025-01-20", "2025-01-05", 3, 0, nullptr, nullptr},
      {"2025-02-01", "2025-01-31", 3, 0, nullptr, nullptr},
  };
  for (const auto& c : casi) {
    long long id = contratto(c.inizio, c.fine, c.giorno);
    EXPECT_EQ(scadenze::genera_pagamenti(*db, id), static_cast<int>(c.quante)) << c.inizio << " " << c.fine;
    auto date = scadenze(id);
    // This has to stop the test on a mismatch, because front() and back() below need a vector that
    // is not empty.
    ASSERT_EQ(date.size(), c.quante) << c.inizio;
    if (c.quante) {
      EXPECT_EQ(date.front(), c.prima);
      EXPECT_EQ(date.back(), c.ultima);
    }
    EXPECT_EQ(scadenze::genera_pagamenti(*db, id), 0) << "a second call adds nothing";
  }
}

TEST_F(ScadenzeTest, GiornoOltreLaFineDelMeseCadeSullUltimoGiorno) {
  // January 2024 to February 2025 makes 14 instalments and takes in both a leap and a common
  // February.
  long long id = contratto("2024-01-01", "2025-02-28", 31);
  scadenze::genera_pagamenti(*db, id);
  auto date = scadenze(id);
  ASSERT_EQ(date.size(), 14u);
  // March returns to the 31st after February's 29th: each date is worked out from the contract's
  // day, not from the instalment before it, so a short month does not pull the later ones back.
  EXPECT_EQ(std::vector<std::string>(date.begin(), date.begin() + 4),
            (std::vector<std::string>{"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"}));
  EXPECT_EQ(date.back(), "2025-02-28");

  // Day 28 exists in every month, so no date may move.
  long long ventotto = contratto("2024-01-01", "2024-12-31", 28);
  scadenze::genera_pagamenti(*db, ventotto);
  for (const auto& d : scadenze(ventotto)) EXPECT_EQ(d.substr(8), "28");
}

TEST_F(ScadenzeTest, RigenerareRiempieSoloIVuoti) {
  long long id = contratto("2024-01-01", "2027-12-31", 5);
  ASSERT_EQ(scadenze::genera_pagamenti(*db, id), 48);
  // A renewal moves the end forward, the due day and the rent change: only the
  // twelve new months are added, at the new day and rent.
  esegui("UPDATE contratti SET data_fine = '2028-12-31', giorno_scadenza_canone = 20, canone_mensile = 700 "
         "WHERE id = ?", {id});
  EXPECT_EQ(scadenze::genera_pagamenti(*db, id), 12);
  // The month alone finds the row because this test has a single contract.
  auto vecchia = db->query_one("SELECT data_scadenza, importo_dovuto FROM pagamenti WHERE mese_competenza = '2027-12'");
  EXPECT_EQ(vecchia->testo("data_scadenza"), "2027-12-05");
  EXPECT_EQ(vecchia->reale("importo_dovuto"), 650.0);
  auto nuova = db->query_one("SELECT data_scadenza, importo_dovuto FROM pagamenti WHERE mese_competenza = '2028-01'");
  EXPECT_EQ(nuova->testo("data_scadenza"), "2028-01-20");
  EXPECT_EQ(nuova->reale("importo_dovuto"), 700.0);

  // A month deleted by hand comes back; a paid one is never touched.
  esegui("DELETE FROM pagamenti WHERE contratto_id = ? AND mese_competenza = '2025-03'", {id});
  esegui("UPDATE pagamenti SET data_pagamento = '2025-02-05', importo_pagato = 650 WHERE mese_competenza = '2025-02'");
  EXPECT_EQ(scadenze::genera_pagamenti(*db, id), 1);
  // 48 + 12 = 60: the deleted month is back and none is doubled.
  EXPECT_EQ(competenze(id).size(), 60u);
  EXPECT_EQ(db->query_one("SELECT data_pagamento FROM pagamenti WHERE mese_competenza = '2025-02'")->testo(
                "data_pagamento"),
            "2025-02-05");
}

// A short stay has one instalment for the whole rent, due on the day it starts.
TEST_F(ScadenzeTest, SoggiornoBreveHaUnaSolaRata) {
  long long id = contratto("2025-08-10", "2025-08-17", 5, 700.0, "breve");
  EXPECT_EQ(scadenze::genera_pagamenti(*db, id), 1);
  auto r = db->query_one("SELECT * FROM pagamenti WHERE contratto_id = ?", {id});
  EXPECT_EQ(r->testo("data_scadenza"), "2025-08-10");
  EXPECT_EQ(r->testo("mese_competenza"), "2025-08");
  EXPECT_EQ(r->reale("importo_dovuto"), 700.0);
  // The one instalment already exists, so neither the higher rent nor an end in another month adds
  // or changes a row.
  esegui("UPDATE contratti SET canone_mensile = 900, data_fine = '2025-09-30' WHERE id = ?", {id});
  EXPECT_EQ(scadenze::genera_pagamenti(*db, id), 0);

  // From short stay to a monthly type: every month but the one already held.
  esegui("UPDATE contratti SET tipo_contratto = '4+4', data_fine = '2025-12-31' WHERE id = ?", {id});
  // August to December is five months, and August is held by the short stay's instalment, which
  // leaves four.
  EXPECT_EQ(scadenze::genera_pagamenti(*db, id), 4);
  EXPECT_EQ(competenze(id), (std::vector<std::string>{"2025-08", "2025-09", "2025-10", "2025-11", "2025-12"}));

  // From monthly to short stay: nothing more.
  long long mensile = contratto("2025-01-01", "2025-03-31", 1);
  scadenze::genera_pagamenti(*db, mensile);
  esegui("UPDATE contratti SET tipo_contratto = 'breve', data_fine = '2025-06-30' WHERE id = ?", {mensile});
  // The three monthly rows count as the stay's instalment, so the longer period adds none.
  EXPECT_EQ(scadenze::genera_pagamenti(*db, mensile), 0);
}

// A missing contract is an ordinary zero, whereas a date that cannot be read throws. "2025-02-30"
// has the right form but is no real day, so checking the form alone would not be enough.
TEST_F(ScadenzeTest, ContrattoAssenteODateIllegibili) {
  EXPECT_EQ(scadenze::genera_pagamenti(*db, 999), 0);
  for (const char* fine : {"31/12/2025", "2025-02-30", ""}) {
    long long id = contratto("2025-01-01", fine, 1);
    EXPECT_THROW(scadenze::genera_pagamenti(*db, id), std::invalid_argument) << fine;
    EXPECT_TRUE(scadenze(id).empty()) << fine;
    // The exception must not leave a transaction open, or the insert of the next round would run
    // inside it.
    EXPECT_FALSE(db->in_transazione());
  }
}

TEST_F(ScadenzeTest, NellaTransazioneDelChiamanteSiAnnullaConLei) {
  long long id = contratto("2025-01-01", "2025-12-31", 1);
  {
    // genera_pagamenti must join a transaction that is already open and leave the commit to the
    // caller. Leaving the block without commit() rolls everything back, the twelve new instalments
    // included.
    Transazione t(*db);
    EXPECT_EQ(scadenze::genera_pagamenti(*db, id), 12);
  }  // not committed
  EXPECT_TRUE(scadenze(id).empty());
}

TEST_F(ScadenzeTest, RiprezzaSoloLeRateSenzaPagamentiDallaData) {
  // From 2025-06-10: due dates 2025-06-09 (the day before), 06-10, 07-10...
  long long id = contratto("2025-01-01", "2025-12-31", 10);
  scadenze::genera_pagamenti(*db, id);
  esegui("UPDATE pagamenti SET data_pagamento = '2025-06-01', importo_pagato = 100 WHERE mese_competenza = '2025-08'");
  // Moved to the day before the limit to test the boundary: 2025-06-09 keeps 650, while June's
  // instalment, due exactly on 2025-06-10, is repriced.
  esegui("UPDATE pagamenti SET data_scadenza = '2025-06-09' WHERE mese_competenza = '2025-05'");
  // Partly paid (an amount without a date yet) and with a receipt only: untouched too.
  esegui("UPDATE pagamenti SET importo_pagato = 200 WHERE mese_competenza = '2025-10'");
  esegui("INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo) "
         "SELECT 'RIC-2025-0001', '2025-06-01', contratto_id, id, 650 FROM pagamenti WHERE mese_competenza = '2025-11'");
  // Seven instalments, June to December, fall due from the limit on; the three with a payment or a
  // receipt are left out, so four change.
  EXPECT_EQ(scadenze::aggiorna_importo_rate_da(*db, id, 659.75, "2025-06-10"), 4);  // June, July, Sept, Dec
  std::vector<std::pair<std::string, double>> attesi = {
      {"2025-05", 650.0},    {"2025-06", 659.75}, {"2025-07", 659.75}, {"2025-08", 650.0},
      {"2025-09", 659.75},   {"2025-10", 650.0},  {"2025-11", 650.0},  {"2025-12", 659.75}};
  for (const auto& [mese, importo] : attesi) {
    EXPECT_EQ(db->query_one("SELECT importo_dovuto FROM pagamenti WHERE mese_competenza = ?", {mese})
                  ->reale("importo_dovuto"),
              importo)
        << mese;
  }
}

TEST_F(ScadenzeTest, LaModificaDelContrattoAllineaLeRateAperte) {
  // 8 years at 950 due on the 1st; today is 2025-06-10.
  long long id = contratto("2025-01-01", "2032-12-31", 1, 950.0);
  // Eight years of twelve months.
  ASSERT_EQ(scadenze::genera_pagamenti(*db, id), 96);
  // The assignment is pasted into the SQL as text, so it must be a literal from this test; only
  // the id and the month are bound.
  auto segna = [&](const char* mese, const char* come) {
    esegui(std::string("UPDATE pagamenti SET ") + come + " WHERE contratto_id = ? AND mese_competenza = ?", {id, mese});
  };
  segna("2025-03", "data_pagamento = '2025-03-01', importo_pagato = 950");
  segna("2025-07", "importo_pagato = 300");  // partly paid
  segna("2029-03", "data_pagamento = '2025-06-01', importo_pagato = 950");  // paid in advance
  esegui("INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo) "
         "SELECT 'RIC-2025-0001', '2025-06-01', contratto_id, id, 950 FROM pagamenti WHERE mese_competenza = '2025-08'");
  // Joins due date and amount into one string so that a case can state both at once. SQLite writes
  // a REAL with its decimal point, hence "950.0" in the expected values.
  auto rata = [&](const char* mese) {
    auto r = db->query_one("SELECT data_scadenza || ' ' || importo_dovuto AS v FROM pagamenti "
                           "WHERE contratto_id = ? AND mese_competenza = ?",
                           {id, mese});
    return r ? r->testo("v") : std::string("assente");
  };

  struct Caso {
    const char* descrizione;
    const char* sql;  // the contract's edit
    // In order: repriced or moved, deleted before the new start, deleted after the new end, and
    // newly created.
    int aggiornate, eliminate_prima, eliminate_dopo, create;
    // Months outside the new period that stay because they carry a payment.
    std::vector<std::string> fuori;
    std::vector<std::pair<const char*, const char*>> rate;  // month -> "due amount", or "assente"
  };
  // The cases build on each other, as the contract is not reset between them. First: 42 months
  // from July 2025 to December 2028 less two protected ones is 40, and 48 months after 2028 less
  // the paid March 2029 is 47. Second: January and February 2025 go although already due, and
  // January to June 2029 needs five new rows because March is still there, now inside the period
  // again.
  const Caso casi[] = {
      {"rent 900, day 10, end 2028",
       "canone_mensile = 900, giorno_scadenza_canone = 10, data_fine = '2028-12-31'",
       // July 2025 .. December 2028 but the partly paid July and August with its receipt.
       40, 0, 47, 0, {"2029-03"},
       {{"2025-03", "2025-03-01 950.0"},   // paid
        {"2025-05", "2025-05-01 950.0"},   // unpaid, already due: as it was
        {"2025-06", "2025-06-01 950.0"},   // due on the 1st, before today
        {"2025-07", "2025-07-01 950.0"},   // partly paid
        {"2025-08", "2025-08-01 950.0"},   // receipt issued
        {"2025-09", "2025-09-10 900.0"},
        {"2028-12", "2028-12-10 900.0"},
        {"2029-01", "assente"},
        {"2029-03", "2029-03-01 950.0"}}},
      {"start April, end mid-2029, day 31",
       "data_inizio = '2025-04-01', data_fine = '2029-06-30', giorno_scadenza_canone = 31",
       40, 2, 0, 5, {"2025-03"},
       {{"2025-01", "assente"},
        {"2025-03", "2025-03-01 950.0"},
        {"2025-04", "2025-04-01 950.0"},
        {"2026-02", "2026-02-28 900.0"},
        {"2026-04", "2026-04-30 900.0"},
        {"2029-02", "2029-02-28 900.0"},
        {"2029-03", "2029-03-01 950.0"},
        {"2029-06", "2029-06-30 900.0"}}},
      {"nothing changed", "note_contratto = 'rivisto'", 0, 0, 0, 0, {"2025-03"}, {}},
  };
  for (const auto& c : casi) {
    esegui(std::string("UPDATE contratti SET ") + c.sql + " WHERE id = ?", {id});
    // Runs after the edit is committed and compares the stored instalments with the contract as it
    // now stands; a change to the notes alone must give zeros throughout.
    auto a = scadenze::allinea(*db, id);
    EXPECT_EQ(a.aggiornate, c.aggiornate) << c.descrizione;
    EXPECT_EQ(a.eliminate_prima, c.eliminate_prima) << c.descrizione;
    EXPECT_EQ(a.eliminate_dopo, c.eliminate_dopo) << c.descrizione;
    EXPECT_EQ(a.create, c.create) << c.descrizione;
    EXPECT_EQ(a.fuori_periodo, c.fuori) << c.descrizione;
    for (const auto& [mese, atteso] : c.rate) EXPECT_EQ(rata(mese), atteso) << c.descrizione << " " << mese;
    EXPECT_FALSE(db->in_transazione());
  }
  // The receipt and the payments are as they were.
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM ricevute WHERE pagamento_id IS NOT NULL")->intero("n"), 1);
  // 950 + 300 + 950 = 2200: no row holding money was deleted or altered.
  EXPECT_EQ(db->query_one("SELECT SUM(importo_pagato) AS n FROM pagamenti")->intero("n"), 2200);
}
