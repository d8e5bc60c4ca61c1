// When a contract's rent may follow ISTAT, and from which instalment: the
// clause, the flat-rate tax, the same variation twice, once a year from the
// anniversary.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/supporto.h"
#include "velmora/orologio.h"
#include "velmora/services/contratti.h"
#include "velmora/services/scadenze.h"
#include "velmora/sqlite.h"

using namespace velmora;
namespace c = velmora::contratti;

namespace {

// Drives the rent update against a temporary store with a pinned clock, comparing what the preview
// promises with what the application writes. The table test builds a fresh lease for each case,
// adds any earlier update to the log, moves the clock to the case's day, then previews, applies
// and reads the rent and instalments back. The order matters, because creating a lease moves the
// clock and applying changes the rent that the preview starts from. A separate test checks the
// landlord's message from a hand-filled result, without a store.
void fissa_oggi(const std::string& iso) {
  std::tm tm{};
  tm.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(iso.substr(8, 2));
  // Noon, with daylight saving left to mktime, keeps the calendar day unchanged even if the local
  // offset shifts by an hour.
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  orologio::imposta_per_test(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

// A store with the schema, the two kinds of regime and the latest variation
// (March 2025, +1.2 %).
class IstatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file lives in the test's own temporary folder, so each test starts from a new store and
    // the schema script finds no tables there.
    db = std::make_unique<Connessione>(tmp.percorso() / "prova.db");
    db->esegui_script(test::leggi_file(test::risorse_build() / "data" / "schema.sql"));
    // The older variation is much larger on purpose. With 75 % of 1.2 the rent becomes 1250 ×
    // 1.009 = 1261.25, while picking the December row would give about 1342.81 and fail the
    // amounts below.
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma 1', 'Roma');"
        "INSERT INTO regimi_fiscali (codice, nome, aliquota) VALUES ('cedolare_21', 'Cedolare secca 21%', 21),"
        "('irpef', 'IRPEF ordinaria', 0);"
        "INSERT INTO variazioni_istat (anno, mese, variazione_pct) VALUES (2024, 12, 9.9), (2025, 3, 1.2);");
  }
  // The pinned time is set through a free function and not held by the fixture, so it has to be
  // cleared here or later tests would still see the last case's day.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // A lease from 15/01/2024 to 14/01/2027 at 1,250 due on the 5th, its
  // schedule made on 10/01/2024, with February 2025 paid.
  long long contratto(const std::string& regime, int clausola) {
    // This leaves the clock in January 2024. A caller that needs another day must pin it after
    // this call, as the loop below does.
    fissa_oggi("2024-01-10");
    Transazione t(*db);
    long long id = db->esegui(
        "INSERT INTO contratti (immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine, "
        "giorno_scadenza_canone, aggiornamento_istat, percentuale_istat) "
        "VALUES (1, '4+4', ?, 1250, '2024-01-15', '2027-01-14', 5, ?, 75)",
        {regime, clausola});
    scadenze::genera_pagamenti(*db, id);
    // Paying February 2025 takes it out of the open instalments, which is why an update from
    // 15/01/2025 starts at March and not at February.
    db->esegui("UPDATE pagamenti SET data_pagamento = '2025-02-05', importo_pagato = 1250 "
               "WHERE contratto_id = ? AND mese_competenza = '2025-02'", {id});
    t.commit();
    return id;
  }

  // Declared before the connection, so it is destroyed after it: the store is closed before the
  // folder object goes.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db;
};

}  // namespace

TEST_F(IstatTest, QuandoSiAggiornaEDaQualeRata) {
  // A null motivo marks an accepted case, and only then are the last three fields read. Otherwise
  // motivo is the exact sentence expected, or "-" when the preview has nothing to offer.
  struct Caso {
    const char* descrizione;
    const char* regime;
    int clausola;
    const char* log;  // earlier updates: (data_applicazione, anno, mese, decorrenza) rows, or ""
    const char* oggi;
    const char* motivo;      // refused: the reason; "-" nothing offered
    const char* decorrenza;  // accepted: the anniversary and the first instalment changed
    const char* prima_rata;
    int rate;
  };
  // From March 2025 to December 2026 there are 10 + 12 = 22 open instalments; from February 2026
  // there are 11. In the "same variation" row the log also falls in the contract year still
  // running on 10/01/2027, so it fixes which of the two refusals is given: the one about the
  // variation.
  const Caso casi[] = {
      {"the year's anniversary", "irpef", 1, "", "2025-06-10", nullptr, "2025-01-15", "2025-03", 22},
      // On the anniversary itself; January was due before it, February is paid in advance.
      {"on the anniversary", "irpef", 1, "", "2025-01-15", nullptr, "2025-01-15", "2025-03", 22},
      {"no clause", "irpef", 0, "", "2025-06-10", "-", nullptr, nullptr, 0},
      {"flat-rate tax", "cedolare_21", 1, "", "2025-06-10", c::ISTAT_CEDOLARE, nullptr, nullptr, 0},
      {"first year", "irpef", 1, "", "2025-01-14",
       "Il canone si aggiorna una volta l'anno, dall'anniversario del contratto: il primo aggiornamento è possibile "
       "dal 15/01/2025.",
       nullptr, nullptr, 0},
      {"same variation", "irpef", 1, "('2026-02-01', 2025, 3, '2026-01-15')", "2027-01-10",
       "La variazione ISTAT di marzo 2025 è già stata applicata a questo contratto il 01/02/2026.", nullptr,
       nullptr, 0},
      {"another variation, same contract year", "irpef", 1, "('2025-02-01', 2024, 12, '2025-01-15')", "2025-06-10",
       "Il canone è già stato aggiornato dall'anniversario del 15/01/2025 e si aggiorna una sola volta l'anno: il "
       "prossimo aggiornamento è possibile dall'anniversario del 15/01/2026.",
       nullptr, nullptr, 0},
      // Logged before anniversaries were: the year it was applied in counts.
      {"older update this year", "irpef", 1, "('2025-03-01', NULL, NULL, NULL)", "2025-06-10",
       "Il canone è già stato aggiornato dall'anniversario del 15/01/2025 e si aggiorna una sola volta l'anno: il "
       "prossimo aggiornamento è possibile dall'anniversario del 15/01/2026.",
       nullptr, nullptr, 0},
      {"older update last year", "irpef", 1, "('2024-06-10', NULL, NULL, NULL)", "2025-06-10", nullptr, "2025-01-15",
       "2025-03", 22},
      {"next year", "irpef", 1, "('2025-02-01', 2024, 12, '2025-01-15')", "2026-01-20", nullptr, "2026-01-15",
       "2026-02", 11},
  };
  for (const auto& k : casi) {
    // Leases of earlier cases stay in the store, so every query below filters by this id.
    long long id = contratto(k.regime, k.clausola);
    if (*k.log) {
      // The row is spliced in as SQL text and not bound, so that a case can write NULL for the
      // columns an older update lacks. The contract id is put in front as the first of the five
      // columns.
      db->esegui_script(
          std::string("INSERT INTO log_istat (contratto_id, data_applicazione, anno_variazione, mese_variazione, "
                      "decorrenza) SELECT ") +
          std::to_string(id) + ", * FROM (VALUES " + k.log + ");");
    }
    fissa_oggi(k.oggi);
    auto riga = c::carica(*db, id);
    // Taken before applying, since a successful application changes the rent and would make the
    // preview a refusal.
    auto anteprima = c::anteprima_istat(*db, *riga);
    auto applicato = c::applica_istat(*db, id);
    // The contract is there: applied, or refused with its reason.
    ASSERT_TRUE(applicato || applicato.fallimento().rifiuto()) << k.descrizione;
    double canone = db->query_one("SELECT canone_mensile FROM contratti WHERE id = ?", {id})->reale("canone_mensile");
    if (k.motivo) {
      // Without the clause the preview is empty, not a refusal, yet a direct application still
      // answers with a reason.
      if (std::string(k.motivo) == "-") {
        EXPECT_FALSE(anteprima) << k.descrizione;
        EXPECT_EQ(applicato.errori(), std::vector<std::string>{c::ISTAT_NON_PREVISTO}) << k.descrizione;
      } else {
        ASSERT_TRUE(anteprima) << k.descrizione;
        EXPECT_EQ(anteprima->errori(), std::vector<std::string>{k.motivo}) << k.descrizione;
        EXPECT_EQ(applicato.errori(), std::vector<std::string>{k.motivo}) << k.descrizione;
      }
      // A refusal of either kind must leave the stored rent alone.
      EXPECT_EQ(canone, 1250.0) << k.descrizione;
      continue;
    }
    // Two levels are tested: the outer one says whether an update is offered at all, the inner one
    // whether it is allowed. Both must hold before the fields are read.
    ASSERT_TRUE(anteprima && *anteprima) << k.descrizione;
    EXPECT_EQ((*anteprima)->decorrenza, k.decorrenza) << k.descrizione;
    EXPECT_EQ((*anteprima)->prima_rata, k.prima_rata) << k.descrizione;
    EXPECT_EQ((*anteprima)->rate_da_aggiornare, k.rate) << k.descrizione;
    // 1261.25 has an exact binary form, so plain equality is enough here and in the SQL
    // comparisons below.
    EXPECT_EQ((*anteprima)->nuovo_canone, 1261.25) << k.descrizione;
    ASSERT_TRUE(applicato) << k.descrizione << ": " << applicato.errori().front();
    EXPECT_EQ(applicato->rate_aggiornate, k.rate) << k.descrizione;
    EXPECT_EQ(canone, 1261.25) << k.descrizione;
    // The repriced ones are exactly the open instalments due from the anniversary.
    EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM pagamenti WHERE contratto_id = ? AND importo_dovuto = 1261.25",
                            {id})->intero("n"),
              k.rate);
    // ISO dates sort as text, so MIN gives the earliest due date, and its first seven characters
    // are the month to compare with "2025-03".
    EXPECT_EQ(db->query_one("SELECT MIN(data_scadenza) AS d FROM pagamenti WHERE contratto_id = ? AND "
                            "importo_dovuto = 1261.25", {id})->testo("d").substr(0, 7),
              k.prima_rata);
    // A second click the same day changes nothing.
    auto ancora = c::applica_istat(*db, id);
    ASSERT_TRUE(!ancora && ancora.fallimento().rifiuto()) << k.descrizione;
    // A second application of the same variation would have given about 1272.60, so the unchanged
    // rent shows that the refusal wrote nothing.
    EXPECT_EQ(db->query_one("SELECT canone_mensile FROM contratti WHERE id = ?", {id})->reale("canone_mensile"),
              1261.25);
  }
}

TEST(IstatMessaggio, ImportiComeNelRestoDelProgramma) {
  c::AggiornamentoIstat a{.canone_vecchio = 1250, .canone_nuovo = 1261.25, .decorrenza = "2025-01-15",
                          .prima_rata = "2025-03", .rate_aggiornate = 22};
  EXPECT_EQ(c::messaggio_istat(a),
            "Canone aggiornato da € 1.250,00 a € 1.261,25 dall'anniversario del 15/01/2025. Aggiornate 22 rate non "
            "pagate, dalla rata di marzo 2025.");
  // With no instalments touched the second sentence changes and the month is left out, even though
  // prima_rata is still filled in.
  a.rate_aggiornate = 0;
  EXPECT_EQ(c::messaggio_istat(a),
            "Canone aggiornato da € 1.250,00 a € 1.261,25 dall'anniversario del 15/01/2025. Nessuna rata non pagata da "
            "aggiornare.");
}
