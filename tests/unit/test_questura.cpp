// The store of the records sent to the police service: a file of the version
// before them gains their tables and keeps everything else; the days whose
// receipt is due.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/services/manutenzione.h"
#include "velmora/services/questura.h"

using namespace velmora;

namespace {

class QuesturaArchivio : public ::testing::Test {
 protected:
  void SetUp() override {
    test::usa_cartelle(tmp.percorso() / "dati", test::risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
  }
  test::CartellaTemporanea tmp;
};

}  // namespace

TEST_F(QuesturaArchivio, UnFileDellaVersionePrecedenteRiceveLeTabelleDegliInvii) {
  database::init_db();
  {
    // The file as the previous version left it: no tables of the sendings.
    auto db = database::connect();
    db->esegui_script(
        "DROP TABLE alloggiati_invii; DROP TABLE alloggiati_ricevute; DROP TABLE alloggiati_appartamenti;"
        "INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma');"
        "PRAGMA user_version = 2;");
  }
  database::init_db();
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"), 1);
  db->esegui("INSERT INTO alloggiati_invii (soggiorno_id, ospite_id, posizione, record, stato, momento, giorno) "
             "VALUES (1, 1, 0, 'x', 'ok', '2027-01-04 10:00:00', '2027-01-04')");
  // Only the known states are stored.
  EXPECT_THROW(db->esegui("INSERT INTO alloggiati_invii (soggiorno_id, ospite_id, posizione, record, stato, momento, "
                          "giorno) VALUES (1, 1, 0, 'x', 'forse', '', '')"),
               ErroreDatabase);
}

TEST_F(QuesturaArchivio, RicevuteDovuteSoloPerGiorniPassatiConInviiEEntroUnMese) {
  database::init_db();
  auto db = database::connect();
  const std::pair<const char*, const char*> invii[] = {
      {"2027-01-04", "ok"},          {"2027-01-03", "sconosciuto"}, {"2027-01-02", "rifiutato"},
      {"2027-01-01", "test"},        {"2026-12-20", "ok"},          {"2026-12-04", "ok"},
      {"2026-12-05", "ok"},          {"2026-12-20", "ok"}};
  for (const auto& [giorno, stato] : invii) {
    db->esegui("INSERT INTO alloggiati_invii (soggiorno_id, ospite_id, posizione, record, stato, momento, giorno) "
               "VALUES (1, 1, 0, 'x', ?, '', ?)",
               {std::string(stato), std::string(giorno)});
  }
  db->esegui("INSERT INTO alloggiati_ricevute (giorno, percorso, scaricata_il) VALUES ('2026-12-20', 'r.pdf', '')");
  // Today is not over; refused records and checks are not sendings; a stored
  // receipt is not fetched again; older than thirty days is out of reach.
  EXPECT_EQ(questura::giorni_senza_ricevuta(*db, "2027-01-04"), (std::vector<std::string>{"2026-12-05", "2027-01-03"}));
}

TEST_F(QuesturaArchivio, AzzerareIDatiTogliePureGliInviiMaNonLeRicevute) {
  database::init_db();
  auto db = database::connect();
  db->esegui("INSERT INTO alloggiati_invii (soggiorno_id, ospite_id, posizione, record, stato, momento, giorno) "
             "VALUES (1, 1, 0, 'x', 'ok', '', '2027-01-04')");
  db->esegui("INSERT INTO alloggiati_appartamenti (immobile_id, id_appartamento) VALUES (1, '101')");
  db->esegui("INSERT INTO alloggiati_ricevute (giorno, percorso, scaricata_il) VALUES ('2027-01-04', 'r.pdf', '')");
  manutenzione::azzera_dati(*db, false);
  // A new stay 1 with a new guest 1 starts with nothing sent.
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM alloggiati_invii")->intero("n"), 0);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM alloggiati_appartamenti")->intero("n"), 0);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM alloggiati_ricevute")->intero("n"), 1);
}

// The service records arrivals of today and yesterday only: older ones are
// sent to the Questura by certified e-mail, later ones on their day.
TEST(QuesturaGiorni, SoloArriviDiOggiEDiIeri) {
  orologio::imposta_per_test(test::istante_locale(2027, 1, 1, 0, 30));
  struct Caso {
    const char* arrivo;
    const char* parola;  // in the refusal; empty: accepted
  };
  const Caso casi[] = {
      {"2027-01-01", ""}, {"2026-12-31", ""}, {"2026-12-30", "PEC"}, {"2025-06-01", "PEC"}, {"2027-01-02", "ancora"},
  };
  for (const auto& c : casi) {
    auto fuori = questura::fuori_dai_giorni_del_servizio(c.arrivo);
    if (*c.parola == '\0') {
      EXPECT_FALSE(fuori) << c.arrivo;
    } else {
      ASSERT_TRUE(fuori) << c.arrivo;
      EXPECT_NE(fuori->find(c.parola), std::string::npos) << *fuori;
    }
  }
  orologio::imposta_per_test(std::nullopt);
}
