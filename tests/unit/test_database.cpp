#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/ricevute.h"
#include "support/testo_pdf.h"

using namespace velmora;

namespace {

// The tables a store of this version holds (one place to change when a step adds some).
constexpr std::size_t TABELLE = 50;

// Gives each test its own data folder and a resource folder without the official lists. The
// database file does not exist yet: a test creates it with init_db, or calls ensure_dirs and
// writes an older store at DB_PATH.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::usa_cartelle(tmp.percorso() / "dati", test::risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
  }
  test::CartellaTemporanea tmp;
};

// Lists the tables in name order, so that both the count against TABELLE and the snapshot below
// are stable. A schema step that adds a table has to raise that constant as well.
std::vector<std::string> tabelle(Connessione& db) {
  std::vector<std::string> nomi;
  for (const auto& r : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    nomi.push_back(r.testo("name"));
  }
  return nomi;
}

// Dumps every row of every table as text, each line prefixed with its table. Two equal snapshots
// mean that no row was added, removed or changed between them, in any table.
std::string istantanea(Connessione& db) {
  std::string s;
  for (const auto& t : tabelle(db)) {
    for (const auto& r : db.query("SELECT * FROM " + t)) s += t + ":" + r.json().dump() + "\n";
  }
  return s;
}

}  // namespace

// A first start has to leave a usable store by itself: all tables, the default settings, the
// contract types and tax regimes, and the current schema version. The municipality table stays
// empty because the resource folder has no lists, yet the lists' version is saved, which explains
// the twenty-first setting.
TEST_F(DatabaseTest, PrimoAvvioCreaTabelleImpostazioniESeed) {
  database::init_db();
  auto db = database::connect();
  EXPECT_EQ(tabelle(*db).size(), TABELLE);
  // 20 seeded keys plus the data version of the official lists
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM impostazioni")->intero("n"), 21);
  EXPECT_EQ(database::leggi_impostazione(*db, "dati_ufficiali_versione"), "2026.06.11");
  auto tipi = db->query("SELECT codice, ordine, sistema FROM tipi_contratto ORDER BY ordine");
  ASSERT_EQ(tipi.size(), 5u);
  EXPECT_EQ(tipi[0].testo("codice"), "4+4");
  EXPECT_EQ(tipi[4].intero("ordine"), 4);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM regimi_fiscali")->intero("n"), 4);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM comuni_belfiore")->intero("n"), 0);
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
}

TEST_F(DatabaseTest, SecondoAvvioNonCambiaNullaEConservaLeModifiche) {
  database::init_db();
  {
    auto db = database::connect();
    // A changed setting and a renamed contract type stand for the user's own edits. Seeding runs
    // again at the next start, and would undo them if it overwrote rows instead of adding only
    // those not there.
    database::scrivi_impostazione(*db, "smtp_port", "465");
    db->esegui("UPDATE tipi_contratto SET nome = 'Mio 4+4' WHERE codice = '4+4'");
  }
  // Taken after the block above has closed its connection, and before the second init_db, so any
  // write made by the restart shows as a difference.
  std::string prima = istantanea(*database::connect());
  database::init_db();
  EXPECT_EQ(istantanea(*database::connect()), prima);
  auto db = database::connect();
  EXPECT_EQ(database::leggi_impostazione(*db, "smtp_port"), "465");
}

TEST_F(DatabaseTest, MigrazioneAggiungeLeColonneMancanti) {
  config::ensure_dirs();
  {
    Connessione vecchio(config::percorsi().DB_PATH, false);
    // The store sets no user_version, so SQLite reports 0 and every step has to run. These three
    // tables exist without columns added later, while the others are still to be created. Each
    // table has a row, because a column added to a filled table needs a default or must accept
    // NULL.
    vecchio.esegui_script(
        "CREATE TABLE immobili (id INTEGER PRIMARY KEY, nome TEXT NOT NULL, indirizzo TEXT NOT NULL, civico TEXT,"
        " cap TEXT, citta TEXT NOT NULL, provincia TEXT, codice_comune TEXT, tipo_immobile TEXT, foglio TEXT,"
        " particella TEXT, subalterno TEXT, categoria_catastale TEXT, rendita_catastale REAL, valore_imu REAL,"
        " aliquota_imu REAL, note TEXT, attivo INTEGER DEFAULT 1, data_inserimento TEXT);"
        "CREATE TABLE soggiorni_brevi (id INTEGER PRIMARY KEY, immobile_id INTEGER NOT NULL, data_arrivo TEXT NOT"
        " NULL, ora_arrivo TEXT, data_partenza TEXT NOT NULL, numero_notti INTEGER, numero_ospiti INTEGER DEFAULT"
        " 0, canone_totale REAL, regime_fiscale TEXT, fonte_prenotazione TEXT, codice_prenotazione TEXT, stato TEXT"
        " NOT NULL DEFAULT 'confermato', note TEXT, alloggiati_inviato INTEGER NOT NULL DEFAULT 0, alloggiati_data"
        " TEXT, data_inserimento TEXT);"
        "CREATE TABLE contratti (id INTEGER PRIMARY KEY, immobile_id INTEGER NOT NULL, tipo_contratto TEXT NOT NULL,"
        " regime_fiscale TEXT, canone_mensile REAL NOT NULL, deposito_cauzionale REAL, data_inizio TEXT NOT NULL,"
        " data_fine TEXT NOT NULL, giorno_scadenza_canone INTEGER, aggiornamento_istat INTEGER DEFAULT 0,"
        " percentuale_istat REAL, bollo_virtuale INTEGER DEFAULT 0, imposta_registro INTEGER DEFAULT 0,"
        " note_contratto TEXT, numero_registrazione TEXT, data_registrazione TEXT, stato TEXT NOT NULL DEFAULT"
        " 'attivo', data_rinnovo TEXT, ultimo_aggiornamento_istat TEXT, data_inserimento TEXT);"
        "INSERT INTO immobili (id, nome, indirizzo, cap, citta) VALUES (1, 'Casa', 'Via Roma', '00100', 'Roma');"
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza) VALUES (1, '2025-01-01', "
        "'2025-01-03');"
        "INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) VALUES (1, "
        "'4+4', 500, '2025-01-01', '2029-01-01');");
  }
  database::init_db();
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  EXPECT_EQ(db->query("SELECT name FROM sqlite_master WHERE type = 'table'").size(), TABELLE);
  auto s = db->query_one("SELECT * FROM soggiorni_brevi");
  ASSERT_TRUE(s);
  // ha() checks that the column exists and nullo() that it holds nothing. The old stay gets an
  // empty payment date but an amount of 0, so sums over stays need no special case for it.
  EXPECT_TRUE(s->ha("metodo_pagamento"));
  EXPECT_TRUE(s->ha("riferimento"));
  EXPECT_TRUE(s->nullo("data_pagamento"));
  EXPECT_EQ(s->reale("importo_pagato", -1), 0.0);
  // A contract from before the stamp duty choice existed gets the value "compreso", not an empty
  // one. The postcode on the next line must stay text, or 00100 would lose its leading zeros.
  EXPECT_EQ(db->query_one("SELECT bollo_modalita FROM contratti")->testo("bollo_modalita"), "compreso");
  EXPECT_EQ(db->query_one("SELECT cap FROM immobili")->testo("cap"), "00100");
}

TEST_F(DatabaseTest, ChiaviEsterneERigheUnichePerContratto) {
  database::init_db();
  auto db = database::connect();
  // No property 99 exists, so the insert succeeds only if foreign keys are not enforced. SQLite
  // leaves them off by default for each connection, so connect() has to provide for it.
  EXPECT_THROW(db->esegui("INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, "
                          "data_fine) VALUES (99, '4+4', 1, '2025-01-01', '2026-01-01')"),
               ErroreDatabase);
  db->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('A', 'B', 'C')");
  db->esegui("INSERT INTO inquilini (cognome, nome) VALUES ('Rossi', 'Mario')");
  db->esegui("INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
             "VALUES (1, '4+4', 1, '2025-01-01', '2026-01-01')");
  // A tenant can appear only once per contract, whatever the role. The second insert is ignored
  // because of that key, so the first role, conduttore, is the one that stays.
  for (const char* ruolo : {"conduttore", "garante"}) {
    db->esegui("INSERT OR IGNORE INTO contratti_inquilini VALUES (1, 1, ?)", {ruolo});
  }
  auto righe = db->query("SELECT tipo_soggetto FROM contratti_inquilini");
  ASSERT_EQ(righe.size(), 1u);
  EXPECT_EQ(righe[0].testo("tipo_soggetto"), "conduttore");
  // defaults the demo data and stays rely on
  EXPECT_EQ(db->query_one("SELECT attivo FROM immobili")->intero("attivo"), 1);
}

// The connection is destroyed at the end of the block with its BEGIN still open. SQLite rolls such
// a transaction back, so the property must not be there for the next connection.
TEST_F(DatabaseTest, ModificheNonConfermateSiPerdonoAllaChiusura) {
  database::init_db();
  {
    auto db = database::connect();
    db->esegui("BEGIN");
    db->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('A', 'B', 'C')");
  }
  EXPECT_EQ(database::connect()->query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"), 0);
}

TEST_F(DatabaseTest, UnFileDiVersionePiuRecenteNonVieneToccato) {
  config::ensure_dirs();
  {
    Connessione futuro(config::percorsi().DB_PATH, false);
    // A version one above the current one, as a store written by a later release would have. The
    // table has only two columns, so any step or schema statement applied to it would be visible.
    futuro.esegui_script("PRAGMA user_version = " + std::to_string(database::VERSIONE_SCHEMA + 1) +
                         "; CREATE TABLE immobili (id INTEGER PRIMARY KEY, nome TEXT)");
  }
  database::aggiorna_schema(*database::connect(), test::leggi_file(config::percorsi().PACKAGE_DIR / "data" / "schema.sql"));
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA + 1);
  // Counts every object in the file, indexes included. Only the table made above may exist,
  // although the full schema text was passed in: with a higher version the update has to return
  // before running anything.
  EXPECT_EQ(db->query("SELECT name FROM sqlite_master").size(), 1u);
}

TEST_F(DatabaseTest, ImpostazioneScrittaSubitoOConLaTransazioneDelChiamante) {
  database::init_db();
  database::AmbitoRichiesta richiesta;
  // Reads through a new connection, which sees only what has been committed. This separates a
  // setting written at once from one that is still waiting in the caller's transaction.
  auto da_fuori = [] { return database::leggi_impostazione(*database::connect(), "nome_proprietario"); };
  database::set_impostazione("nome_proprietario", "Anna");
  EXPECT_EQ(da_fuori(), "Anna");
  {
    // The transaction ends with the block and is not confirmed, so it rolls back. Inside it the
    // request's own connection already reads "Bruno", afterwards it reads "Anna" again:
    // set_impostazione must join a transaction that is open and not commit it on its own.
    Transazione t(database::get_db());
    database::set_impostazione("nome_proprietario", "Bruno");
    EXPECT_EQ(database::get_impostazione("nome_proprietario"), "Bruno");
  }
  EXPECT_EQ(database::get_impostazione("nome_proprietario", "x"), "Anna");
  database::set_impostazione("nome_proprietario", "");
  EXPECT_EQ(database::get_impostazione("nome_proprietario", "x"), "");
  EXPECT_EQ(database::get_impostazione("assente", "x"), "x");
}

TEST_F(DatabaseTest, FileDellaVersione1OttieneMetodoERiferimentoDelleRicevute) {
  config::ensure_dirs();
  {
    Connessione v1(config::percorsi().DB_PATH, false);
    // Only the receipts table exists, with a single row. The update goes through all the steps
    // from 1 onwards, so each later step has to cope with tables that this store does not have.
    v1.esegui_script(
        "PRAGMA user_version = 1;"
        "CREATE TABLE ricevute (id INTEGER PRIMARY KEY, numero_ricevuta TEXT NOT NULL, data_emissione TEXT NOT NULL,"
        " contratto_id INTEGER NOT NULL, pagamento_id INTEGER, importo REAL NOT NULL, periodo_da TEXT, periodo_a TEXT,"
        " testo_custom TEXT, con_bollo INTEGER DEFAULT 0, importo_bollo REAL, pdf_path TEXT, data_inserimento TEXT);"
        "INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, importo) "
        "VALUES ('RIC-2025-0001', '2025-01-10', 1, 650);");
  }
  database::aggiorna_schema(*database::connect(), "");
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  auto r = db->query_one("SELECT * FROM ricevute");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->testo("numero_ricevuta"), "RIC-2025-0001");
  // Asking for both conditions matters: the column must have been added, and the old receipt must
  // hold NULL in it and not an invented payment method.
  EXPECT_TRUE(r->ha("metodo_pagamento") && r->nullo("metodo_pagamento"));
  EXPECT_TRUE(r->ha("riferimento") && r->nullo("riferimento"));
  EXPECT_TRUE(db->query_one("SELECT 1 AS n FROM sqlite_master WHERE name = 'idx_ricevute_emissione'"));
}

TEST_F(DatabaseTest, FileDellaVersione2OttieneAltaTensioneEScadenzaRegistrata) {
  config::ensure_dirs();
  {
    Connessione v2(config::percorsi().DB_PATH, false);
    // Both tables are reduced to the columns the test reads. Steps that touch immobili or
    // contratti therefore cannot rely on other columns being there.
    v2.esegui_script(
        "PRAGMA user_version = 2;"
        "CREATE TABLE immobili (id INTEGER PRIMARY KEY, nome TEXT NOT NULL, attivo INTEGER DEFAULT 1);"
        "CREATE TABLE contratti (id INTEGER PRIMARY KEY, immobile_id INTEGER NOT NULL, data_fine TEXT NOT NULL);"
        "INSERT INTO immobili (id, nome) VALUES (1, 'Casa');"
        "INSERT INTO contratti (immobile_id, data_fine) VALUES (1, '2029-12-31');");
  }
  database::aggiorna_schema(*database::connect(), "");
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  // The flag starts at 0, so no property is treated as lying in such an area until the user says
  // so. The registered end date stays NULL instead of being copied from data_fine, which must
  // itself be unchanged.
  EXPECT_EQ(db->query_one("SELECT alta_tensione_abitativa FROM immobili")->intero("alta_tensione_abitativa"), 0);
  auto c = db->query_one("SELECT * FROM contratti");
  EXPECT_TRUE(c->ha("data_fine_registrata") && c->nullo("data_fine_registrata"));
  EXPECT_EQ(c->testo("data_fine"), "2029-12-31");
}

// A store of version 2 keeps its properties and stays, gains the properties'
// CIN and regional code (empty) and the table of the guests' identifications.
TEST_F(DatabaseTest, FileDellaVersione2OttieneCinEIdentificazioni) {
  config::ensure_dirs();
  {
    Connessione v2(config::percorsi().DB_PATH, false);
    v2.esegui_script(
        "PRAGMA user_version = 2;"
        "CREATE TABLE immobili (id INTEGER PRIMARY KEY, nome TEXT NOT NULL, indirizzo TEXT NOT NULL,"
        " citta TEXT NOT NULL);"
        "INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma');");
  }
  database::aggiorna_schema(*database::connect(), "");
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  auto r = db->query_one("SELECT * FROM immobili");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->testo("nome"), "Casa");
  // Both codes are added empty and the name is kept, so the step extends the table without
  // rewriting what the user entered.
  EXPECT_TRUE(r->ha("cin") && r->nullo("cin"));
  EXPECT_TRUE(r->ha("codice_regionale") && r->nullo("codice_regionale"));
  EXPECT_TRUE(db->query_one("SELECT 1 AS n FROM sqlite_master WHERE name = 'identificazioni_ospiti'"));
}

TEST_F(DatabaseTest, FileDellaVersione3TieneIlRegistroIstatESaQualeVariazione) {
  config::ensure_dirs();
  {
    Connessione v3(config::percorsi().DB_PATH, false);
    // The logged adjustment from 650 to 659.75 does not say which ISTAT variation it came from.
    // After the update the three new columns must be there but NULL, since the year, month and
    // start cannot be worked out from the old row.
    v3.esegui_script(
        "PRAGMA user_version = 3;"
        "CREATE TABLE log_istat (id INTEGER PRIMARY KEY, contratto_id INTEGER NOT NULL, data_applicazione TEXT, "
        "canone_vecchio REAL, canone_nuovo REAL, variazione_pct REAL, percentuale_applicata REAL);"
        "INSERT INTO log_istat (contratto_id, data_applicazione, canone_vecchio, canone_nuovo) "
        "VALUES (4, '2025-06-10', 650, 659.75);");
  }
  database::aggiorna_schema(*database::connect(), "");
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  auto r = db->query_one("SELECT * FROM log_istat");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reale("canone_nuovo"), 659.75);
  for (const char* colonna : {"anno_variazione", "mese_variazione", "decorrenza"}) {
    EXPECT_TRUE(r->ha(colonna) && r->nullo(colonna)) << colonna;
  }
}

// A store of the version before payments were kept one by one and receipts
// kept what they print: its instalments, paid, partly paid and unpaid, and its
// receipt keep working once it is brought forward.
TEST_F(DatabaseTest, FileDellaVersionePrecedentePortatoAvantiConRateERicevute) {
  config::ensure_dirs();
  {
    Connessione v2(config::percorsi().DB_PATH, false);
    // The current schema is run first and then taken apart, which avoids keeping a copy of the old
    // one. When a later step adds something to these tables, consider whether it has to be removed
    // here too, or the store will not look like one of version 8.
    v2.esegui_script(database::testo_schema());
    v2.esegui_script(
        "DROP INDEX idx_versamenti_pagamento; DROP TABLE versamenti; DROP INDEX idx_pagamenti_da_saldare;"
        "CREATE INDEX idx_pagamenti_aperti ON pagamenti(data_scadenza) WHERE data_pagamento IS NULL;"
        "ALTER TABLE ricevute DROP COLUMN causale; ALTER TABLE ricevute DROP COLUMN annullata_il;"
        "ALTER TABLE ricevute DROP COLUMN contrassegno; ALTER TABLE ricevute DROP COLUMN stampa;"
        "INSERT INTO impostazioni (chiave, valore) VALUES ('nome_proprietario', 'Maria Bianchi'), "
        "('codice_fiscale_proprietario', 'BNCMRA70A01H501Y');"
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma', 'Roma');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario'), (2, 'Ferrari', 'Paola');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 1250, '2025-01-01', '2028-12-31');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato, metodo_pagamento, ricevuta_emessa, ricevuta_id) VALUES "
        "(1, 1, '2026-01', '2026-01-05', 1250, '2026-01-05', 1250, 'Bonifico', 1, 1), "
        "(2, 1, '2026-02', '2026-02-05', 1250, '2026-02-04', 600, 'Contanti', 0, NULL), "
        "(3, 1, '2026-03', '2026-03-05', 1250, NULL, 0, NULL, 0, NULL);"
        "INSERT INTO ricevute (id, numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo, periodo_da, "
        "periodo_a, con_bollo, importo_bollo) VALUES (1, 'RIC-2026-0001', '2026-02-04', 1, 1, 1250, '2026-01-01', "
        "'2026-01-31', 1, 2);"
        "PRAGMA user_version = 8");  // the step before the instalments' payments
  }
  // Fixes today's date, because init_db, the overdue count and the number and date of a new
  // receipt can depend on it. The override outlives this test, so the last line takes it off
  // again.
  orologio::imposta_per_test(test::istante_locale(2026, 3, 10));
  database::init_db();
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  // One payment each for what the instalments had received.
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM versamenti")->intero("n"), 2);
  EXPECT_EQ(pagamenti::versamenti(*db, 2).at(0).reale("importo"), 600);
  // The old index covered instalments without a payment date, which would leave out February: it
  // has a date but is not settled. The update must remove it.
  EXPECT_FALSE(db->query_one("SELECT 1 AS n FROM sqlite_master WHERE name = 'idx_pagamenti_aperti'"));
  // February's 600 of 1.250 is now what it was: paid in part, 650 still owed and overdue.
  EXPECT_EQ(pagamenti::stato_rata(*pagamenti::carica(*db, 2), "2026-03-10"), pagamenti::StatoRata::in_parte);
  // February still lacks 1250 - 600 = 650 and March was due on the 5th without any payment, so two
  // instalments are overdue on the 10th. January is paid in full.
  EXPECT_EQ(pagamenti::quante_in_ritardo(*db, "2026-03-10"), 2);

  // The receipt of before is drawn as then at its first opening, and keeps it.
  const std::string prima = test::testo_pdf(ricevute::rigenera_pdf(*db, 1));
  EXPECT_NE(prima.find("Rossi Mario, Ferrari Paola"), std::string::npos) << prima;
  // Removing one tenant from the contract changes what a newly drawn receipt would say. The text
  // must still be identical, which shows that the second opening uses the stored record and not
  // the contract.
  db->esegui("DELETE FROM contratti_inquilini WHERE inquilino_id = 1");
  EXPECT_EQ(test::testo_pdf(ricevute::rigenera_pdf(*db, 1)), prima);

  // The rest recorded with its own receipt.
  pagamenti::Registrazione resto;
  resto.data_pagamento = "2026-03-10";
  // The 650 still owed on February, added to the 600 already received, makes the full 1250, so the
  // instalment must turn from in_parte to pagato.
  resto.importo_pagato = 650;
  resto.genera_ricevuta = true;
  auto esito = pagamenti::registra(*db, 2, resto);
  ASSERT_TRUE(esito);
  // rfind with position 0 tests only the beginning of the message, so whatever follows this
  // sentence may change without breaking the test.
  EXPECT_EQ(esito->messaggio.rfind("Pagamento registrato. Ricevuta generata.", 0), 0u) << esito->messaggio;
  EXPECT_EQ(pagamenti::stato_rata(*pagamenti::carica(*db, 2), "2026-03-10"), pagamenti::StatoRata::pagato);
  // Numbering continues from the upgraded receipt: the store already holds 0001 for 2026, so the
  // new one takes 0002.
  EXPECT_EQ(db->query_one("SELECT numero_ricevuta FROM ricevute WHERE pagamento_id = 2")->testo("numero_ricevuta"),
            "RIC-2026-0002");
  orologio::imposta_per_test(std::nullopt);
}

// A store of the version before reminders and legal rates: it gets both
// tables, the rate of 2026 with what it rests on, and keeps a rate the
// landlord had already entered for that year through a restored copy.
TEST_F(DatabaseTest, FileDellaVersionePrecedenteOttieneSollecitiETassiLegali) {
  config::ensure_dirs();
  {
    Connessione vecchio(config::percorsi().DB_PATH, false);
    vecchio.esegui_script(database::testo_schema());
    // Takes the current schema back to version 13 by removing the reminders and the legal rates.
    // The tenant is there so that a reminder can be attached after the update.
    vecchio.esegui_script(
        "DROP INDEX idx_solleciti_inquilino; DROP TABLE solleciti; DROP TABLE tassi_legali;"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario');"
        "PRAGMA user_version = 13");
  }
  database::init_db();
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  // The rate is stored together with the reference it rests on, read from the same constant the
  // code uses. Only 2026 may be filled in, as the count of one row below confirms.
  auto tasso = db->query_one("SELECT tasso, riferimento FROM tassi_legali WHERE anno = 2026");
  ASSERT_TRUE(tasso);
  EXPECT_EQ(tasso->reale("tasso"), 1.6);
  EXPECT_EQ(tasso->testo("riferimento"), database::TASSO_LEGALE_2026_RIFERIMENTO);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM tassi_legali")->intero("n"), 1);
  db->esegui("INSERT INTO solleciti (inquilino_id, data, momento, destinatario, importo) "
             "VALUES (1, '2026-03-10', '2026-03-10 09:00:00', 'mario@esempio.it', 650)");
  // The reminders go with their tenant.
  db->esegui("DELETE FROM inquilini WHERE id = 1");
  // The reminder refers to its tenant with a cascading delete. Without that the deletion would be
  // refused, or a reminder would remain for a tenant who no longer exists.
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM solleciti")->intero("n"), 0);

  // Run again on a store whose 2026 rate was changed: the landlord's figure stays.
  db->esegui("UPDATE tassi_legali SET tasso = 1.5 WHERE anno = 2026");
  // Called directly, because init_db would skip a step that the stored version marks as done. The
  // step must accept that its tables exist and must not write 1.6 over the 1.5 already entered.
  database::_aggiungi_solleciti_e_tassi_legali(*db, database::testo_schema());
  EXPECT_EQ(db->query_one("SELECT tasso FROM tassi_legali WHERE anno = 2026")->reale("tasso"), 1.5);
}

// A store of the version before the bank statements gets their tables, and
// its data stay as they were.
TEST_F(DatabaseTest, FileDellaVersione10OttieneLeTabelleDellaBanca) {
  config::ensure_dirs();
  {
    Connessione v10(config::percorsi().DB_PATH, false);
    v10.esegui_script(database::testo_schema());
    // The movements go before the imports they refer to, so that no table is dropped while another
    // still points at it. A new bank table has to be added to this list, or the store would not
    // match version 10.
    for (const char* t : {"banca_caricamenti", "banca_iban_contratti", "banca_mappature", "banca_abbinamenti",
                          "banca_movimenti", "banca_importazioni"}) {
      v10.esegui(std::string("DROP TABLE ") + t);
    }
    v10.esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma', 'Roma');"
        "PRAGMA user_version = 10");
  }
  database::init_db();
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  EXPECT_EQ(tabelle(*db).size(), TABELLE);
  EXPECT_EQ(db->query_one("SELECT nome FROM immobili WHERE id = 1")->testo("nome"), "Casa");
  db->esegui("INSERT INTO banca_importazioni (id, formato, data_importazione) VALUES (1, 'csv', '2026-03-01')");
  db->esegui("INSERT INTO banca_movimenti (importazione_id, impronta, data, importo) VALUES (1, 'x', '2026-03-01', 5)");
  // The same movement of the same account is refused by the store itself.
  EXPECT_THROW(db->esegui("INSERT INTO banca_movimenti (importazione_id, impronta, data, importo) VALUES "
                          "(1, 'x', '2026-03-01', 5)"),
               ErroreDatabase);
}

// A store of the version before expenses and co-owners: the step adds their
// tables, the property and its contract are kept, and an expense tied to the
// contract outlives the contract's deletion.
TEST_F(DatabaseTest, FileDellaVersionePrimaDelleSpeseOttieneSpeseEComproprietari) {
  config::ensure_dirs();
  {
    Connessione prima(config::percorsi().DB_PATH, false);
    prima.esegui_script(database::testo_schema());
    // The tables that depend on others are dropped first: the attachments before the expenses they
    // belong to. The property and its contract are inserted to check that the update keeps them
    // and that new rows can refer to them.
    prima.esegui_script(
        "DROP TABLE oneri_acconti; DROP TABLE oneri_contratti; DROP TABLE comproprietari; DROP TABLE spesa_allegati; "
        "DROP TABLE spese;"
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma', 'Roma');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 800, '2026-01-01', '2029-12-31');"
        "PRAGMA user_version = 12");
  }
  database::init_db();
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  EXPECT_EQ(tabelle(*db).size(), TABELLE);
  EXPECT_EQ(db->query_one("SELECT nome FROM immobili WHERE id = 1")->testo("nome"), "Casa");
  // The expense refers to both the property and the contract, and the advance only to the
  // contract. Deleting the contract below must treat the two differently.
  db->esegui(
      "INSERT INTO spese (id, immobile_id, contratto_id, data, categoria, importo, ripetibile) "
      "VALUES (1, 1, 1, '2026-03-01', 'condominio', 120, 1)");
  db->esegui("INSERT INTO oneri_acconti (contratto_id, anno, importo) VALUES (1, 2026, 300)");
  db->esegui("INSERT INTO comproprietari (immobile_id, nome, codice_fiscale, quota_centesimi) "
             "VALUES (1, 'Maria Bianchi', 'BNCMRA70A01H501Y', 10000)");
  db->esegui("DELETE FROM contratti WHERE id = 1");
  // The expense keeps its row and only loses the link, since the money was spent on the property
  // whatever happens to the lease. The advances for charges have no meaning without the contract
  // and are deleted with it.
  EXPECT_TRUE(db->query_one("SELECT contratto_id FROM spese WHERE id = 1")->nullo("contratto_id"));
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM oneri_acconti")->intero("n"), 0);
  EXPECT_TRUE(db->query_one("SELECT 1 AS n FROM sqlite_master WHERE name = 'idx_spese_immobile'"));
}

// A store of the version whose receipts all belonged to a contract: the
// receipts table is made again so that a receipt can belong to a stay. Every
// receipt keeps its id, number and columns, the links of the instalments and
// of their payments still hold (the update runs with foreign keys on, which
// would clear them if the old table were dropped under them), and a stay's
// receipt can be stored afterwards.
TEST_F(DatabaseTest, FileDellaVersione10RifaLeRicevuteSenzaPerdereNulla) {
  config::ensure_dirs();
  {
    Connessione v10(config::percorsi().DB_PATH, false);
    v10.esegui_script(database::testo_schema());
    // Replaces the receipts table with its earlier form, in which contratto_id is required. SQLite
    // cannot drop a NOT NULL constraint in place, so the step has to build a new table, copy the
    // rows and swap the two. Ids 7, 9, 12 and 13 show whether the copy keeps them: renumbered from
    // 1, the links of instalments and payments would point at the wrong receipts. Receipt 13 has
    // no instalment, and 9 is cancelled.
    v10.esegui_script(
        "DROP TABLE ricevute;"
        "CREATE TABLE ricevute (id INTEGER PRIMARY KEY, numero_ricevuta TEXT NOT NULL, data_emissione TEXT NOT NULL,"
        " contratto_id INTEGER NOT NULL REFERENCES contratti(id),"
        " pagamento_id INTEGER REFERENCES pagamenti(id) ON DELETE SET NULL, importo REAL NOT NULL, periodo_da TEXT,"
        " periodo_a TEXT, testo_custom TEXT, con_bollo INTEGER DEFAULT 0, importo_bollo REAL, pdf_path TEXT,"
        " data_inserimento TEXT, metodo_pagamento TEXT, riferimento TEXT, causale TEXT, annullata_il TEXT,"
        " contrassegno TEXT, stampa TEXT);"
        "CREATE INDEX idx_ricevute_contratto ON ricevute(contratto_id);"
        "CREATE INDEX idx_ricevute_pagamento ON ricevute(pagamento_id);"
        "CREATE INDEX idx_ricevute_emissione ON ricevute(data_emissione, id);"
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma', 'Roma');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 1250, '2025-01-01', '2028-12-31');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato, ricevuta_emessa, ricevuta_id) VALUES "
        "(1, 1, '2026-01', '2026-01-05', 1250, '2026-01-05', 1250, 1, 7), "
        "(2, 1, '2026-02', '2026-02-05', 1250, '2026-02-04', 1250, 1, 12);"
        "INSERT INTO versamenti (pagamento_id, data, importo, ricevuta_id) VALUES "
        "(1, '2026-01-05', 1250, 7), (2, '2026-02-04', 1250, 9), (2, '2026-02-04', 1250, 12);"
        // Ids with holes, a cancelled receipt, one made by hand, one with its stamp number and print record.
        "INSERT INTO ricevute VALUES "
        "(7, 'RIC-2026-0001', '2026-01-05', 1, 1, 1250, '2026-01-01', '2026-01-31', NULL, 1, 2, '/r/1.pdf', "
        "'2026-01-05', 'Bonifico', 'CRO 1', NULL, NULL, '01234567890123', '{\"importo\":1250}'), "
        "(9, 'RIC-2026-0002', '2026-02-04', 1, 2, 1250, '2026-02-01', '2026-02-28', NULL, 1, 2, NULL, "
        "'2026-02-04', NULL, NULL, NULL, '2026-02-06', NULL, NULL), "
        "(12, 'RIC-2026-0003', '2026-02-06', 1, 2, 1250, '2026-02-01', '2026-02-28', 'testo', 1, 2, NULL, "
        "'2026-02-06', NULL, NULL, NULL, NULL, NULL, NULL), "
        "(13, '15/2026', '2026-02-10', 1, NULL, 300, NULL, NULL, NULL, 1, 2, NULL, '2026-02-10', 'Contanti', NULL, "
        "'Deposito cauzionale', NULL, NULL, NULL);"
        "PRAGMA user_version = 10");
  }
  // Gives the rows as one text, so that the whole result can be compared before and after the
  // update in a single check.
  auto leggi = [](Connessione& db, const char* sql) {
    std::string s;
    for (const auto& r : db.query(sql)) s += r.json().dump() + "\n";
    return s;
  };
  // The columns are named one by one because the new table also has soggiorno_id; with SELECT *
  // the two texts would differ even if every old value were kept.
  const char* ricevute_sql =
      "SELECT id, numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo, periodo_da, periodo_a, "
      "testo_custom, con_bollo, importo_bollo, pdf_path, data_inserimento, metodo_pagamento, riferimento, causale, "
      "annullata_il, contrassegno, stampa FROM ricevute ORDER BY id";
  // Reads the receipt links of instalments and of their payments together, marked p and v because
  // both tables have an id 1. Had the old table been dropped with the links active, these values
  // could have become NULL.
  const char* legami_sql =
      "SELECT 'p', id, ricevuta_id FROM pagamenti UNION ALL SELECT 'v', id, ricevuta_id FROM versamenti ORDER BY 1, 2";
  std::string prima, legami_prima;
  {
    // Reads the state before the update on its own connection, closed at the end of the block, so
    // that no reader is left holding the file while the table is rebuilt.
    Connessione v10(config::percorsi().DB_PATH, false);
    prima = leggi(v10, ricevute_sql);
    legami_prima = leggi(v10, legami_sql);
  }

  database::aggiorna_schema(*database::connect(), "");
  auto db = database::connect();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  EXPECT_EQ(db->query_one("PRAGMA foreign_keys")->intero("foreign_keys"), 1);  // back on for the connection
  EXPECT_EQ(leggi(*db, ricevute_sql), prima);
  EXPECT_EQ(leggi(*db, legami_sql), legami_prima);
  EXPECT_TRUE(db->query("PRAGMA foreign_key_check").empty());
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM ricevute WHERE soggiorno_id IS NULL")->intero("n"), 4);
  // Dropping a table also drops its indexes, so the step has to create them again. Checking
  // tbl_name as well makes sure each one belongs to the final ricevute and not to a table used
  // during the copy.
  for (const char* indice :
       {"idx_ricevute_contratto", "idx_ricevute_pagamento", "idx_ricevute_emissione", "idx_ricevute_soggiorno"}) {
    EXPECT_TRUE(
        db->query_one("SELECT 1 AS n FROM sqlite_master WHERE type = 'index' AND name = ? "
                      "AND tbl_name = 'ricevute'",
                      {indice}))
        << indice;
  }
  // A stay's receipt has no contract; a receipt belongs to one or the other.
  db->esegui(
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza) "
      "VALUES (1, 1, '2026-03-01', '2026-03-04')");
  // Leaves contratto_id empty, which the old table would have refused. It is accepted now because
  // the receipt belongs to a stay.
  db->esegui(
      "INSERT INTO ricevute (numero_ricevuta, data_emissione, soggiorno_id, importo) "
      "VALUES ('RIC-2026-0004', '2026-03-01', 1, 300)");
  // Neither a contract nor a stay is given. Since contratto_id may now be NULL, a separate rule of
  // the table has to refuse a receipt that belongs to nothing.
  EXPECT_THROW(db->esegui("INSERT INTO ricevute (numero_ricevuta, data_emissione, importo) "
                          "VALUES ('RIC-2026-0005', '2026-03-01', 300)"),
               ErroreDatabase);
  // Stay 99 does not exist, so the new column must be a real foreign key and not just a number.
  EXPECT_THROW(db->esegui("INSERT INTO ricevute (numero_ricevuta, data_emissione, soggiorno_id, importo) "
                          "VALUES ('RIC-2026-0005', '2026-03-01', 99, 300)"),
               ErroreDatabase);
  // The instalments still point at receipts that exist.
  EXPECT_THROW(db->esegui("DELETE FROM ricevute WHERE id = 7"), ErroreDatabase);
}
