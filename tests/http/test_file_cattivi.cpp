// Restoring files that are not a whole store of this program: each refused
// with the database's content and the data folder as they were and the upload
// gone. A store of the first version is accepted, brought up to date, and the
// pages work on it without a restart.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "http/cliente.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/testo.h"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;
using Messaggi = std::vector<std::pair<std::string, std::string>>;

namespace {

// Every row of every table with the schema version: equal fingerprints, equal content.
std::string impronta(Connessione& db) {
  std::string out = "versione " + db.query_one("PRAGMA user_version")->testo("user_version");
  for (const auto& t : db.query("SELECT name, sql FROM sqlite_master ORDER BY type, name")) {
    out += "\n" + t.testo("name") + ": " + t.testo("sql");
    if (!inizia_con(t.testo("sql"), "CREATE TABLE")) continue;
    // The names come from the file's own catalogue.
    for (const auto& r : db.query("SELECT * FROM \"" + t.testo("name") + "\"")) out += "\n" + r.json().dump();
  }
  return out;
}

// The files of the data folder with their content, the database's own files
// aside (a checkpoint may move pages between them without changing content).
std::map<std::string, std::string> cartella_dati() {
  const fs::path& dati = config::percorsi().DATA_DIR;
  std::map<std::string, std::string> file;
  for (const auto& e : fs::recursive_directory_iterator(dati)) {
    if (!e.is_regular_file() || inizia_con(e.path().filename().string(), "database.db")) continue;
    file[fs::relative(e.path(), dati).string()] = leggi_file(e.path());
  }
  return file;
}

std::string casuali(size_t quanti, unsigned seme) {
  std::mt19937 gen(seme);
  std::string out(quanti, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

class FileCattivi : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa Roma', 'Via Roma', 'Roma');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 650, '2024-01-01', '2027-12-31');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');");
  }
  Pagina ripristina(const std::string& nome, const std::string& contenuto) {
    return c.post_multipart("/impostazioni/ripristina", {}, {{"file_db", nome, contenuto}});
  }
  std::string contenuto() { return impronta(*srv.db()); }
  // A file made with SQL on a database of its own; its bytes.
  std::string database_da(const std::string& sql) {
    const fs::path f = srv.cartella() / "fatto.db";
    fs::remove(f);
    Connessione(f, false).esegui_script(sql);
    return leggi_file(f);
  }

  OrologioFisso oggi{2025, 6, 15, 10, 0};
  ServerDiProva srv;
  Cliente c = (srv.avvia(), srv.cliente());
  const config::Percorsi& p = config::percorsi();
};

}  // namespace

TEST_F(FileCattivi, RifiutatiConTuttoComePrima) {
  const std::string backup = c.get("/impostazioni/backup").corpo;  // a real store with this store's rows
  ASSERT_GT(backup.size(), 8192u);
  const size_t pagina = (static_cast<unsigned char>(backup[16]) << 8) | static_cast<unsigned char>(backup[17]);
  ASSERT_EQ(backup.size() % pagina, 0u);

  struct Caso {
    const char* nome;
    std::string file;
    const char* messaggio;  // the text after "Ripristino fallito: "; null: the engine's or the check's words
  };
  const Caso casi[] = {
      {"byte casuali", casuali(65536, 14),
       "il file scelto non è un backup di Velmora. Scegli un file .db o un archivio .zip creato da Velmora."},
      {"intestazione di SQLite e poi byte casuali", std::string("SQLite format 3\0", 16) + casuali(65520, 15),
       nullptr},
      {"backup tagliato a metà", backup.substr(0, backup.size() / 2), nullptr},
      {"backup senza l'ultima pagina", backup.substr(0, backup.size() - pagina), nullptr},
      {"backup senza le pagine oltre la prima", backup.substr(0, pagina), nullptr},
      {"database di un altro programma",
       database_da("CREATE TABLE clienti (id INTEGER PRIMARY KEY, nome TEXT);"
                   "CREATE TABLE fatture (id INTEGER PRIMARY KEY, cliente_id INTEGER, totale REAL);"
                   "INSERT INTO clienti VALUES (1, 'Ditta'); INSERT INTO fatture VALUES (1, 1, 99.5);"),
       "il file non è un archivio di Velmora (manca la tabella immobili)."},
      // Tables named as ours with other columns: a file from some other program, or ours hand-edited.
      {"altro programma con tabelle dai nostri nomi",
       database_da("CREATE TABLE immobili (codice TEXT PRIMARY KEY, superficie REAL);"
                   "CREATE TABLE inquilini (codice TEXT); CREATE TABLE contratti (codice TEXT);"
                   "CREATE TABLE pagamenti (codice TEXT); CREATE TABLE ricevute (codice TEXT);"
                   "CREATE TABLE impostazioni (chiave TEXT PRIMARY KEY, valore TEXT);"
                   "INSERT INTO immobili VALUES ('A1', 80);"),
       nullptr},
      {"altro programma con tabelle dai nostri nomi e versione attuale",
       database_da("CREATE TABLE immobili (codice TEXT PRIMARY KEY, superficie REAL);"
                   "CREATE TABLE inquilini (codice TEXT); CREATE TABLE contratti (codice TEXT);"
                   "CREATE TABLE pagamenti (codice TEXT); CREATE TABLE ricevute (codice TEXT);"
                   "CREATE TABLE impostazioni (chiave TEXT PRIMARY KEY, valore TEXT);"
                   "PRAGMA user_version = " +
                   std::to_string(database::VERSIONE_SCHEMA)),
       nullptr},
  };

  const std::string prima = contenuto();
  const auto cartella_prima = cartella_dati();
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.nome);
    auto m = ripristina("backup.db", caso.file).messaggi_in_chiaro();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].first, "error");
    EXPECT_TRUE(inizia_con(m[0].second, "Ripristino fallito: ")) << m[0].second;
    if (caso.messaggio) {
      EXPECT_EQ(m[0].second, std::string("Ripristino fallito: ") + caso.messaggio);
    }
    // No SQL statement reaches the message.
    EXPECT_EQ(m[0].second.find("CREATE"), std::string::npos) << m[0].second;
    EXPECT_EQ(contenuto(), prima);
    EXPECT_EQ(cartella_dati(), cartella_prima);  // no safety copy, no upload, no half-made copy left
    // The store works on: a page reads it, a save writes it.
    EXPECT_EQ(c.get("/immobili/1").status, 200);
  }
  auto salvato = c.post("/immobili/salva", {{"nome", "Casa Milano"}, {"indirizzo", "Via Po"}, {"citta", "Milano"}});
  EXPECT_EQ(salvato.messaggi_in_chiaro().at(0).first, "success");
  EXPECT_EQ(srv.db()->query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"), 2);
}

TEST_F(FileCattivi, ArchivioDellaPrimaVersioneAggiornatoEUsabile) {
  // The first version's store, as the schema steps know it: without the
  // columns added since, with its user_version 0.
  std::string vecchio = database_da(
      database::testo_schema() +
      "ALTER TABLE ricevute DROP COLUMN metodo_pagamento; ALTER TABLE ricevute DROP COLUMN riferimento;"
      "DROP INDEX idx_ricevute_emissione;"
      "ALTER TABLE soggiorni_brevi DROP COLUMN data_pagamento; ALTER TABLE soggiorni_brevi DROP COLUMN importo_pagato;"
      "ALTER TABLE soggiorni_brevi DROP COLUMN metodo_pagamento; ALTER TABLE soggiorni_brevi DROP COLUMN riferimento;"
      "ALTER TABLE contratti DROP COLUMN bollo_modalita;"
      "ALTER TABLE log_istat DROP COLUMN anno_variazione; ALTER TABLE log_istat DROP COLUMN mese_variazione;"
      "ALTER TABLE log_istat DROP COLUMN decorrenza;"
      "INSERT INTO impostazioni (chiave, valore) VALUES ('nome_proprietario', 'Maria Bianchi'), "
      "('codice_fiscale_proprietario', 'BNCMRA70A01H501Y');"
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (7, 'Villa Vecchia', 'Via Antica', 'Lucca');"
      "INSERT INTO inquilini (id, cognome, nome) VALUES (3, 'Verdi', 'Luca');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
      "VALUES (4, 7, '4+4', 800, '2025-01-01', '2028-12-31');"
      "INSERT INTO contratti_inquilini VALUES (4, 3, 'conduttore');"
      "INSERT INTO log_istat (contratto_id, data_applicazione, canone_vecchio, canone_nuovo, variazione_pct, "
      "percentuale_applicata) VALUES (4, '2025-03-01', 790, 800, 1.7, 75);"
      "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
      "importo_pagato) VALUES (1, 4, '2025-05', '2025-05-05', 800, '2025-05-05', 800),"
      "(2, 4, '2025-06', '2025-06-05', 800, NULL, 0);"
      "INSERT INTO ricevute (id, numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo, con_bollo) "
      "VALUES (1, 'RIC-2025-0001', '2025-05-05', 4, 1, 800, 1);"
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_notti, canone_totale) "
      "VALUES (2, 7, '2025-07-01', '2025-07-04', 3, 300);"
      "PRAGMA user_version = 0;");

  auto r = ripristina("backup_2024-12-01.db", vecchio);
  ASSERT_EQ(r.messaggi_in_chiaro(),
            (Messaggi{{"success", "Database ripristinato. Riavvia l'applicazione per applicare le modifiche."}}));
  auto db = srv.db();
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  EXPECT_EQ(db->query_one("SELECT bollo_modalita FROM contratti WHERE id = 4")->testo("bollo_modalita"), "compreso");
  EXPECT_EQ(db->query_one("SELECT nome FROM immobili")->testo("nome"), "Villa Vecchia");
  EXPECT_EQ(db->query_one("PRAGMA integrity_check")->testo("integrity_check"), "ok");

  // Without a restart: the pages read the store, a payment with its receipt is written.
  for (const char* pagina : {"/", "/immobili/7", "/contratti/4", "/pagamenti/?anno=2025&mese=6", "/ricevute/",
                             "/soggiorni/2", "/report/", "/impostazioni/"}) {
    EXPECT_EQ(c.get(pagina).status, 200) << pagina;
  }
  auto registrato = c.post("/pagamenti/2/registra", {{"importo_pagato", "800"}, {"metodo_pagamento", "Contanti"},
                                                      {"genera_ricevuta", "1"}});
  ASSERT_FALSE(registrato.messaggi_in_chiaro().empty());
  EXPECT_TRUE(inizia_con(registrato.messaggi_in_chiaro()[0].second, "Pagamento registrato. Ricevuta generata."))
      << registrato.messaggi_in_chiaro()[0].second;
  auto ricevuta = db->query_one("SELECT numero_ricevuta, metodo_pagamento, pdf_path FROM ricevute WHERE pagamento_id = 2");
  ASSERT_TRUE(ricevuta);
  EXPECT_EQ(ricevuta->testo("numero_ricevuta"), "RIC-2025-0002");
  EXPECT_EQ(ricevuta->testo("metodo_pagamento"), "Contanti");
  EXPECT_TRUE(fs::exists(ricevuta->testo("pdf_path")));
  EXPECT_EQ(c.get("/ricevute/2/pdf").status, 200);

  // Its contract follows today's rules: the old ISTAT log is read, an edit brings the schedule in line.
  db->esegui("UPDATE contratti SET aggiornamento_istat = 1, regime_fiscale = 'irpef' WHERE id = 4");
  db->esegui("INSERT INTO variazioni_istat (anno, mese, variazione_pct) VALUES (2025, 4, 1.5)");
  auto contratto = c.get("/contratti/4");
  EXPECT_EQ(contratto.sezione("storico-istat").righe().size(), 1u);
  EXPECT_TRUE(contratto.contiene("il primo aggiornamento è possibile dal 01/01/2026"));
  auto modificato = c.post("/contratti/4/salva", {{"immobile_id", "7"}, {"canone_mensile", "800"},
                                                  {"data_inizio", "2025-01-01"}, {"data_fine", "2025-12-31"},
                                                  {"conduttore_id", "i3"}, {"tipo_soggetto", "conduttore"}});
  EXPECT_EQ(modificato.messaggi_in_chiaro(),
            (Messaggi{{"success", "Contratto aggiornato. Create 10 rate per i mesi aggiunti."}}));
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM pagamenti WHERE contratto_id = 4")->intero("n"), 12);
}
