// The store of the records sent to the police service: a file of the version
// before them gains their tables and keeps everything else; the days whose
// receipt is due.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/services/manutenzione.h"
#include "velmora/services/ospiti.h"
#include "velmora/services/questura.h"
#include "velmora/services/soggiorni.h"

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

TEST_F(QuesturaArchivio, UnFilePrecedenteTieneGliInviiMaNonLiLegaAUnNumeroDiOspiteRiusato) {
  database::init_db();
  {
    // The sendings as the version before kept them: bound to a guest number.
    auto db = database::connect();
    db->esegui_script(
        "DROP TRIGGER invii_senza_ospite_eliminato; DROP TABLE copie_documenti_eliminate; DROP TABLE alloggiati_invii;"
        "CREATE TABLE alloggiati_invii (id INTEGER PRIMARY KEY, soggiorno_id INTEGER NOT NULL, ospite_id INTEGER NOT "
        "NULL, posizione INTEGER NOT NULL, record TEXT NOT NULL, stato TEXT NOT NULL CHECK (stato IN ('test', 'ok', "
        "'rifiutato', 'sconosciuto')), esito_codice TEXT, esito_descrizione TEXT, esito_dettaglio TEXT, momento TEXT "
        "NOT NULL, giorno TEXT NOT NULL, id_appartamento TEXT);"
        "INSERT INTO ospiti (id, cognome, nome, data_inserimento) VALUES (1, 'ROSSI', 'ANNA', '2027-01-02'), "
        "(2, 'VERDI', 'LUCA', '2027-01-05');"
        // Rossi's own; Bianchi's, whose number 2 Verdi took the day after; a guest 3 deleted since.
        "INSERT INTO alloggiati_invii (id, soggiorno_id, ospite_id, posizione, record, stato, momento, giorno) VALUES "
        "(7, 1, 1, 0, 'ROSSI', 'ok', '2027-01-04 10:00:00', '2027-01-04'), "
        "(8, 1, 2, 1, 'BIANCHI', 'ok', '2027-01-04 10:00:00', '2027-01-04'), "
        "(9, 2, 3, 0, 'NERI', 'sconosciuto', '2027-01-04 11:00:00', '2027-01-04');"
        "PRAGMA user_version = 10;");
  }
  database::init_db();
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  auto invii = db->query("SELECT id, ospite_id, record, stato FROM alloggiati_invii ORDER BY id");
  ASSERT_EQ(invii.size(), 3u);
  EXPECT_EQ(invii[0].intero("ospite_id"), 1);
  EXPECT_TRUE(invii[1].nullo("ospite_id"));
  EXPECT_TRUE(invii[2].nullo("ospite_id"));
  EXPECT_EQ(invii[2].testo("stato"), "sconosciuto");
  // From now on a deleted guest leaves its sendings without a number.
  db->esegui("DELETE FROM ospiti WHERE id = 1");
  EXPECT_TRUE(db->query_one("SELECT ospite_id FROM alloggiati_invii WHERE id = 7")->nullo("ospite_id"));
  EXPECT_TRUE(db->query_one("SELECT 1 AS n FROM sqlite_master WHERE name = 'copie_documenti_eliminate'"));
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
namespace {

// A guest whose record can be built, checked against the small lists the test writes.
long long nuovo_ospite(Connessione& db, const std::string& cognome) {
  return db.esegui(
      "INSERT INTO ospiti (cognome, nome, sesso, data_nascita, comune_nascita_cod, provincia_nascita, "
      "cittadinanza_cod, tipo_documento, numero_documento, luogo_rilascio_cod, data_inserimento) VALUES "
      "(?, 'ANNA', 'F', '1980-05-01', '412058091', 'RM', '100000100', 'IDENT', 'CA1234567', '412058091', ?)",
      {cognome, orologio::oggi()});
}

}  // namespace

TEST_F(QuesturaArchivio, UnOspiteNuovoNonEreditaGliInviiDiQuelloEliminato) {
  database::init_db();
  auto db = database::connect();
  db->esegui_script(
      "INSERT INTO comuni VALUES ('412058091', 'ROMA', 'RM', 1);"
      "INSERT INTO codici_stati_alloggiati (codice, nome_stato) VALUES ('100000100', 'ITALIA');"
      "INSERT INTO tipi_documento VALUES ('IDENT', 'CARTA DI IDENTITA');"
      "INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma');");
  const std::string oggi = orologio::oggi();
  const long long s = db->esegui(
      "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, ora_arrivo, data_partenza, numero_notti) "
      "VALUES (1, ?, '15:00', date(?, '+2 day'), 2)",
      {oggi, oggi});
  const long long capo = nuovo_ospite(*db, "ROSSI"), ultimo = nuovo_ospite(*db, "BIANCHI");
  soggiorni::aggiungi_ospite(*db, s, capo);
  soggiorni::aggiungi_ospite(*db, s, ultimo);
  // Both sent and accepted: what the service was given, per guest.
  for (const auto& o : questura::stato_soggiorno(*db, s).ospiti) {
    db->esegui("INSERT INTO alloggiati_invii (soggiorno_id, ospite_id, posizione, record, stato, momento, giorno) "
               "VALUES (?, ?, 0, ?, 'ok', '', ?)",
               {s, o.ospite_id, o.record, oggi});
  }
  ASSERT_TRUE(questura::stato_soggiorno(*db, s).tutti_accettati);

  // The newest guest is deleted; the next one made takes the same number and joins the stay.
  ASSERT_TRUE(ospiti::elimina(*db, ultimo));
  const long long nuovo = nuovo_ospite(*db, "VERDI");
  ASSERT_EQ(nuovo, ultimo);
  soggiorni::aggiungi_ospite(*db, s, nuovo);

  auto st = questura::stato_soggiorno(*db, s);
  ASSERT_EQ(st.ospiti.size(), 2u);
  const auto& verdi = st.ospiti[1];
  EXPECT_EQ(verdi.ospite_id, nuovo);
  // Never reported: nothing of the deleted guest's sending is shown as his.
  EXPECT_EQ(verdi.stato, "");
  EXPECT_NE(verdi.record.find("VERDI"), std::string::npos) << verdi.record;
  EXPECT_FALSE(st.tutti_accettati);
  // The sending of the deleted guest is kept, as it went.
  auto tenuti = db->query("SELECT record FROM alloggiati_invii WHERE soggiorno_id = ? ORDER BY id", {s});
  ASSERT_EQ(tenuti.size(), 2u);
  EXPECT_NE(tenuti[1].testo("record").find("BIANCHI"), std::string::npos);

  // Had that sending no answer, the stay waits for it to be settled, and shows it.
  db->esegui("UPDATE alloggiati_invii SET stato = 'sconosciuto' WHERE ospite_id IS NULL");
  st = questura::stato_soggiorno(*db, s);
  EXPECT_TRUE(st.in_sospeso);
  EXPECT_FALSE(st.pronto_invio);
  ASSERT_EQ(st.fuori_dal_soggiorno.size(), 1u);
  EXPECT_EQ(st.fuori_dal_soggiorno[0].record, tenuti[1].testo("record"));
}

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
