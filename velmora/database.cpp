#include "velmora/database.h"

#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "velmora/config.h"
#include "velmora/data/data_loader.h"
#include "velmora/data/seed.h"

namespace velmora::database {

namespace {
// Innermost open scope of this thread, null outside a request; the scopes form a stack through
// precedente_.
thread_local AmbitoRichiesta* ambito_corrente = nullptr;

constexpr std::string_view CHIAVE_VERSIONE_DATI = "dati_ufficiali_versione";

// Idle connections kept for requests. Never destroyed: server threads may
// still give one back while the program exits.
PoolConnessioni& pool() {
  static auto* p = new PoolConnessioni(8);
  return *p;
}

std::string leggi_file(const std::filesystem::path& p) {
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  // The system's number says why (no descriptor left is not a missing file).
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "Impossibile leggere " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::set<std::string> colonne_di(Connessione& db, const char* tabella) {
  std::set<std::string> nomi;
  // The table name is one of the program's own constants.
  for (const auto& r : db.query(std::string("PRAGMA table_info(") + tabella + ")")) nomi.insert(r.testo("name"));
  return nomi;
}

// The script's own statements that make the named tables and their indexes:
// a step that adds tables to an older file runs them, so that a table has one
// definition, the script's. Statements end with ";" at the end of a line;
// comment lines before a statement are not part of it.
void crea_dallo_schema(Connessione& db, std::string_view schema, std::initializer_list<std::string_view> tabelle) {
  auto crea = [&](std::string_view istruzione) {
    while (!istruzione.empty()) {
      const size_t fine_riga = istruzione.find('\n');
      std::string_view riga = istruzione.substr(0, fine_riga);
      const size_t inizio = riga.find_first_not_of(" \t\r");
      if (inizio != std::string_view::npos && riga.substr(inizio, 2) != "--") break;
      istruzione.remove_prefix(fine_riga == std::string_view::npos ? istruzione.size() : fine_riga + 1);
    }
    for (std::string_view nome : tabelle) {
      const std::string tabella = "CREATE TABLE IF NOT EXISTS " + std::string(nome) + " (";
      const std::string su = " ON " + std::string(nome) + "(";
      const bool indice = istruzione.starts_with("CREATE INDEX IF NOT EXISTS ") ||
                          istruzione.starts_with("CREATE UNIQUE INDEX IF NOT EXISTS ");
      const size_t a_capo = istruzione.find('\n');
      if (istruzione.starts_with(tabella) ||
          (indice && istruzione.substr(0, a_capo).find(su) != std::string_view::npos)) {
        db.esegui_script(std::string(istruzione) + ";");
        return;
      }
    }
  };
  size_t da = 0;
  for (size_t fine; (fine = schema.find(";\n", da)) != std::string_view::npos; da = fine + 2) {
    crea(schema.substr(da, fine - da));
  }
}
}  // namespace

// A nested scope starts without a loan and borrows a connection of its own, so it does not see the
// uncommitted changes of the outer one.
AmbitoRichiesta::AmbitoRichiesta() : precedente_(ambito_corrente) { ambito_corrente = this; }

// Scopes must end in reverse order on the thread that opened them, or ambito_corrente would be
// left pointing at a destroyed object.
AmbitoRichiesta::~AmbitoRichiesta() {
  connessione_.reset();
  ambito_corrente = precedente_;
}

Connessione& get_db() {
  if (!ambito_corrente) throw std::logic_error("get_db() fuori da una richiesta");
  auto& c = ambito_corrente->connessione_;
  // Later calls in the same scope return this same connection, so a transaction opened by one
  // function is still open for the next.
  if (!c) c.emplace(pool().prendi(config::percorsi().DB_PATH));
  return **c;
}

void close_db() {
  if (ambito_corrente) ambito_corrente->connessione_.reset();
}

void rinnova_connessioni() { pool().rinnova(); }

std::unique_ptr<Connessione> connect() { return std::make_unique<Connessione>(config::percorsi().DB_PATH, true); }

std::optional<Riga> query_one(std::string_view sql, const Parametri& parametri) {
  return get_db().query_one(sql, parametri);
}

std::optional<std::string> leggi_impostazione(Connessione& db, std::string_view chiave) {
  auto r = db.query_one("SELECT valore FROM impostazioni WHERE chiave = ?", {chiave});
  if (!r) return std::nullopt;
  return r->testo("valore");
}

void scrivi_impostazione(Connessione& db, std::string_view chiave, std::string_view valore) {
  constexpr std::string_view UPSERT =
      "INSERT INTO impostazioni (chiave, valore) VALUES (?, ?) "
      "ON CONFLICT(chiave) DO UPDATE SET valore = excluded.valore";
  // carica_dati_ufficiali relies on this branch: the version row commits or rolls back together
  // with the lists.
  if (db.in_transazione()) {
    db.esegui(UPSERT, {chiave, valore});  // lands with the caller's other changes
    return;
  }
  Transazione t(db);
  db.esegui(UPSERT, {chiave, valore});
  t.commit();
}

std::string get_impostazione(std::string_view chiave, std::string_view predefinito) {
  // The default replaces only an absent key; a setting stored as empty text comes back empty.
  return leggi_impostazione(get_db(), chiave).value_or(std::string(predefinito));
}

void set_impostazione(std::string_view chiave, std::string_view valore) {
  scrivi_impostazione(get_db(), chiave, valore);
}

void _migra_schema(Connessione& db) {
  Transazione t(db);
  auto soggiorni = colonne_di(db, "soggiorni_brevi");
  const std::pair<const char*, const char*> aggiunte[] = {
      {"data_pagamento", "ALTER TABLE soggiorni_brevi ADD COLUMN data_pagamento TEXT"},
      {"importo_pagato", "ALTER TABLE soggiorni_brevi ADD COLUMN importo_pagato REAL DEFAULT 0"},
      {"metodo_pagamento", "ALTER TABLE soggiorni_brevi ADD COLUMN metodo_pagamento TEXT"},
      {"riferimento", "ALTER TABLE soggiorni_brevi ADD COLUMN riferimento TEXT"},
  };
  for (const auto& [colonna, sql] : aggiunte) {
    if (!soggiorni.contains(colonna)) db.esegui(sql);
  }
  if (!colonne_di(db, "contratti").contains("bollo_modalita")) {
    db.esegui("ALTER TABLE contratti ADD COLUMN bollo_modalita TEXT DEFAULT 'compreso'");
  }
  t.commit();
}

void _aggiungi_metodo_ricevute(Connessione& db) {
  // A file made by step 1 of this version's script already has them.
  auto colonne = colonne_di(db, "ricevute");
  if (!colonne.contains("metodo_pagamento")) db.esegui("ALTER TABLE ricevute ADD COLUMN metodo_pagamento TEXT");
  if (!colonne.contains("riferimento")) db.esegui("ALTER TABLE ricevute ADD COLUMN riferimento TEXT");
  db.esegui("CREATE INDEX IF NOT EXISTS idx_ricevute_emissione ON ricevute(data_emissione, id)");
}

void _aggiungi_dati_registrazione(Connessione& db) {
  // A file made by step 1 of this version's script already has them; a table
  // the file lacks (no columns) is left to the schema script.
  auto immobili = colonne_di(db, "immobili");
  if (!immobili.empty() && !immobili.contains("alta_tensione_abitativa")) {
    db.esegui("ALTER TABLE immobili ADD COLUMN alta_tensione_abitativa INTEGER NOT NULL DEFAULT 0");
  }
  auto contratti = colonne_di(db, "contratti");
  if (!contratti.empty() && !contratti.contains("data_fine_registrata")) {
    db.esegui("ALTER TABLE contratti ADD COLUMN data_fine_registrata TEXT");
  }
}

void _aggiungi_identificazione_e_cin(Connessione& db) {
  db.esegui(
      "CREATE TABLE IF NOT EXISTS identificazioni_ospiti ("
      "soggiorno_id INTEGER NOT NULL REFERENCES soggiorni_brevi(id), "
      "ospite_id INTEGER NOT NULL REFERENCES ospiti(id), "
      "modo TEXT NOT NULL, verificato_da TEXT NOT NULL, verificato_il TEXT NOT NULL, "
      "PRIMARY KEY (soggiorno_id, ospite_id))");
  // A file made by step 1 of this version's script already has them; a table
  // the file lacks is left to the script.
  auto immobili = colonne_di(db, "immobili");
  for (const char* colonna : {"cin", "codice_regionale"}) {
    if (!immobili.empty() && !immobili.contains(colonna)) {
      db.esegui(std::string("ALTER TABLE immobili ADD COLUMN ") + colonna + " TEXT");
    }
  }
}

void _aggiungi_invii_alloggiati(Connessione& db) {
  // As in the schema script: the records sent to the police service, the
  // receipts of the days they were sent, each property's apartment id.
  db.esegui_script(R"(
CREATE TABLE IF NOT EXISTS alloggiati_invii (
    id INTEGER PRIMARY KEY,
    soggiorno_id INTEGER NOT NULL,
    ospite_id INTEGER NOT NULL,
    posizione INTEGER NOT NULL,
    record TEXT NOT NULL,
    stato TEXT NOT NULL CHECK (stato IN ('test', 'ok', 'rifiutato', 'sconosciuto')),
    esito_codice TEXT,
    esito_descrizione TEXT,
    esito_dettaglio TEXT,
    momento TEXT NOT NULL,
    giorno TEXT NOT NULL,
    id_appartamento TEXT
);
CREATE TABLE IF NOT EXISTS alloggiati_ricevute (
    giorno TEXT PRIMARY KEY,
    percorso TEXT NOT NULL,
    scaricata_il TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS alloggiati_appartamenti (
    immobile_id INTEGER PRIMARY KEY,
    id_appartamento TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_alloggiati_invii_soggiorno ON alloggiati_invii(soggiorno_id, ospite_id, id);
CREATE INDEX IF NOT EXISTS idx_alloggiati_invii_giorno ON alloggiati_invii(giorno);
)");
}

void _aggiungi_variazione_log_istat(Connessione& db) {
  // Which variation each update applied and from which anniversary, so that
  // neither is applied twice; older rows keep them empty.
  auto colonne = colonne_di(db, "log_istat");
  if (colonne.empty()) return;  // no log yet: the schema script makes it whole
  if (!colonne.contains("anno_variazione")) db.esegui("ALTER TABLE log_istat ADD COLUMN anno_variazione INTEGER");
  if (!colonne.contains("mese_variazione")) db.esegui("ALTER TABLE log_istat ADD COLUMN mese_variazione INTEGER");
  if (!colonne.contains("decorrenza")) db.esegui("ALTER TABLE log_istat ADD COLUMN decorrenza TEXT");
}

void _aggiungi_moduli_salvati(Connessione& db) {
  // As in the schema script.
  db.esegui_script(R"SQL(
CREATE TABLE IF NOT EXISTS moduli_salvati (
    token TEXT PRIMARY KEY,
    url TEXT,
    creato TEXT NOT NULL
);
)SQL");
}

void _crea_banca(Connessione& db, std::string_view schema) {
  crea_dallo_schema(db, schema,
                    {"banca_importazioni", "banca_movimenti", "banca_abbinamenti", "banca_mappature",
                     "banca_iban_contratti", "banca_caricamenti"});
}

void _crea_imposta_soggiorno(Connessione& db) {
  // The same tables as the schema script's; a file made by step 1 of this
  // version's script already has them.
  db.esegui_script(R"SQL(
CREATE TABLE IF NOT EXISTS imposta_comuni (
    id INTEGER PRIMARY KEY,
    nome TEXT NOT NULL UNIQUE COLLATE NOCASE,
    periodicita TEXT NOT NULL DEFAULT 'trimestrale',
    note TEXT
);
CREATE TABLE IF NOT EXISTS imposta_regole (
    id INTEGER PRIMARY KEY,
    comune_id INTEGER NOT NULL REFERENCES imposta_comuni(id) ON DELETE CASCADE,
    dal TEXT NOT NULL,
    al TEXT,
    categoria TEXT NOT NULL DEFAULT '',
    tariffa_cent INTEGER NOT NULL,
    max_notti INTEGER NOT NULL DEFAULT 0,
    esenti_sotto INTEGER NOT NULL DEFAULT 0,
    esenti_da INTEGER NOT NULL DEFAULT 0,
    residenti_esenti INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS imposta_piattaforme (
    id INTEGER PRIMARY KEY,
    comune_id INTEGER NOT NULL REFERENCES imposta_comuni(id) ON DELETE CASCADE,
    canale TEXT NOT NULL,
    dal TEXT NOT NULL,
    UNIQUE (comune_id, canale)
);
CREATE TABLE IF NOT EXISTS imposta_motivi (
    id INTEGER PRIMARY KEY,
    comune_id INTEGER NOT NULL REFERENCES imposta_comuni(id) ON DELETE CASCADE,
    motivo TEXT NOT NULL,
    UNIQUE (comune_id, motivo)
);
CREATE TABLE IF NOT EXISTS imposta_versamenti (
    id INTEGER PRIMARY KEY,
    comune_id INTEGER NOT NULL REFERENCES imposta_comuni(id) ON DELETE CASCADE,
    data TEXT NOT NULL,
    importo_cent INTEGER NOT NULL,
    riferimento TEXT,
    periodo TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS imposta_esenzioni (
    soggiorno_id INTEGER NOT NULL,
    ospite_id INTEGER NOT NULL,
    motivo TEXT NOT NULL,
    PRIMARY KEY (soggiorno_id, ospite_id)
);
CREATE TABLE IF NOT EXISTS imposta_strutture (
    immobile_id INTEGER PRIMARY KEY,
    categoria TEXT NOT NULL DEFAULT ''
);
)SQL");
}

void _aggiungi_dati_fiscali(Connessione& db) {
  // Columns a file made by step 1 of this version's script already has.
  const std::pair<const char*, const char*> aggiunte[] = {
      {"pagamenti", "morosita_documento TEXT"},
      {"pagamenti", "morosita_data TEXT"},
      {"soggiorni_brevi", "commissione REAL"},
      {"soggiorni_brevi", "ritenuta REAL"},
  };
  for (const auto& [tabella, colonna] : aggiunte) {
    const std::string nome(colonna, std::string_view(colonna).find(' '));
    const auto presenti = colonne_di(db, tabella);
    // A table the file lacks is made whole by the schema script at start.
    if (!presenti.empty() && !presenti.contains(nome)) db.esegui(std::string("ALTER TABLE ") + tabella + " ADD COLUMN " + colonna);
  }
  db.esegui(
      "CREATE TABLE IF NOT EXISTS scelte_fiscali (anno INTEGER PRIMARY KEY, "
      "immobile_brevi_21_id INTEGER REFERENCES immobili(id) ON DELETE SET NULL)");
  db.esegui(
      "CREATE TABLE IF NOT EXISTS certificazioni_uniche (id INTEGER PRIMARY KEY, anno INTEGER NOT NULL, "
      "piattaforma TEXT NOT NULL, lordo REAL NOT NULL DEFAULT 0, ritenuta REAL NOT NULL DEFAULT 0, "
      "data_inserimento TEXT, UNIQUE (anno, piattaforma))");
  if (!colonne_di(db, "pagamenti").empty()) {
    db.esegui("CREATE INDEX IF NOT EXISTS idx_pagamenti_competenza ON pagamenti(mese_competenza)");
    db.esegui(
        "CREATE INDEX IF NOT EXISTS idx_pagamenti_morosita ON pagamenti(mese_competenza) "
        "WHERE morosita_documento IS NOT NULL");
  }
}

void _versamenti_e_ricevute_emesse(Connessione& db) {
  // A file made by step 1 of this version's script already has them.
  auto colonne = colonne_di(db, "ricevute");
  for (const char* c : {"causale", "annullata_il", "contrassegno", "stampa"}) {
    // A table the file lacks (a partial file) is left to the schema script.
    if (!colonne.empty() && !colonne.contains(c)) db.esegui(std::string("ALTER TABLE ricevute ADD COLUMN ") + c + " TEXT");
  }
  const bool nuova = colonne_di(db, "versamenti").empty();
  const bool con_rate = !colonne_di(db, "pagamenti").empty();
  db.esegui(
      "CREATE TABLE IF NOT EXISTS versamenti (id INTEGER PRIMARY KEY, "
      "pagamento_id INTEGER NOT NULL REFERENCES pagamenti(id) ON DELETE CASCADE, data TEXT NOT NULL, "
      "importo REAL NOT NULL, metodo_pagamento TEXT, riferimento TEXT, note TEXT, "
      "ricevuta_id INTEGER REFERENCES ricevute(id) ON DELETE SET NULL, data_inserimento TEXT)");
  db.esegui("CREATE INDEX IF NOT EXISTS idx_versamenti_pagamento ON versamenti(pagamento_id)");
  // Each instalment recorded so far had one payment, as stored on it.
  if (con_rate && (nuova || !db.query_one("SELECT 1 FROM versamenti LIMIT 1"))) {
    db.esegui(
        "INSERT INTO versamenti (pagamento_id, data, importo, metodo_pagamento, riferimento, note, ricevuta_id, "
        "data_inserimento) SELECT p.id, p.data_pagamento, COALESCE(p.importo_pagato, 0), p.metodo_pagamento, "
        "p.riferimento, p.note, (SELECT r.id FROM ricevute r WHERE r.id = p.ricevuta_id), p.data_inserimento "
        "FROM pagamenti p WHERE p.data_pagamento IS NOT NULL AND p.data_pagamento <> ''");
  }
  // What is owed is no longer "nothing paid" alone: the index follows the new condition.
  db.esegui("DROP INDEX IF EXISTS idx_pagamenti_aperti");
  if (con_rate) db.esegui(
      "CREATE INDEX IF NOT EXISTS idx_pagamenti_da_saldare ON pagamenti(data_scadenza) "
      "WHERE data_pagamento IS NULL OR ROUND(COALESCE(importo_pagato, 0) * 100) < ROUND(importo_dovuto * 100)");
}

void _aggiungi_solleciti_e_tassi_legali(Connessione& db, std::string_view schema) {
  crea_dallo_schema(db, schema, {"solleciti", "tassi_legali"});
  // The legal rate known when the table was made; the landlord enters the
  // others. A file without the table (no script given) is left to the script.
  if (colonne_di(db, "tassi_legali").empty()) return;
  db.esegui("INSERT OR IGNORE INTO tassi_legali (anno, tasso, riferimento) VALUES (2026, 1.6, ?)",
            {std::string(TASSO_LEGALE_2026_RIFERIMENTO)});
}

void _aggiungi_spese_e_comproprietari(Connessione& db, std::string_view schema) {
  crea_dallo_schema(db, schema, {"spese", "spesa_allegati", "comproprietari", "oneri_contratti", "oneri_acconti"});
}

void _invii_e_copie_documenti(Connessione& db, std::string_view schema) {
  crea_dallo_schema(db, schema, {"copie_documenti_eliminate"});
  // A file without the tables is left to the schema script.
  if (colonne_di(db, "alloggiati_invii").empty() || colonne_di(db, "ospiti").empty()) return;
  // A sending no longer follows a guest number: the column takes NULL, the
  // deletion of a guest sets it so. Rebuilt while the column refuses NULL.
  bool da_rifare = false;
  for (const auto& r : db.query("PRAGMA table_info(alloggiati_invii)")) {
    if (r.testo("name") == "ospite_id" && r.intero("notnull") != 0) da_rifare = true;
  }
  if (da_rifare) {
    // The trigger names the table: it is made again below.
    db.esegui_script(R"SQL(
DROP TRIGGER IF EXISTS invii_senza_ospite_eliminato;
CREATE TABLE alloggiati_invii_nuova (
    id INTEGER PRIMARY KEY,
    soggiorno_id INTEGER NOT NULL,
    ospite_id INTEGER,
    posizione INTEGER NOT NULL,
    record TEXT NOT NULL,
    stato TEXT NOT NULL CHECK (stato IN ('test', 'ok', 'rifiutato', 'sconosciuto')),
    esito_codice TEXT,
    esito_descrizione TEXT,
    esito_dettaglio TEXT,
    momento TEXT NOT NULL,
    giorno TEXT NOT NULL,
    id_appartamento TEXT
);
INSERT INTO alloggiati_invii_nuova (id, soggiorno_id, ospite_id, posizione, record, stato, esito_codice,
    esito_descrizione, esito_dettaglio, momento, giorno, id_appartamento)
  SELECT id, soggiorno_id, ospite_id, posizione, record, stato, esito_codice, esito_descrizione, esito_dettaglio,
    momento, giorno, id_appartamento FROM alloggiati_invii;
DROP TABLE alloggiati_invii;
ALTER TABLE alloggiati_invii_nuova RENAME TO alloggiati_invii;
CREATE INDEX IF NOT EXISTS idx_alloggiati_invii_soggiorno ON alloggiati_invii(soggiorno_id, ospite_id, id);
CREATE INDEX IF NOT EXISTS idx_alloggiati_invii_giorno ON alloggiati_invii(giorno);
)SQL");
  }
  // Sendings of guests deleted before, and those a later guest took over with
  // the number (a guest entered after the day of the sending cannot be its
  // own), are kept without a guest.
  db.esegui(
      "UPDATE alloggiati_invii SET ospite_id = NULL WHERE ospite_id IS NOT NULL AND ("
      "NOT EXISTS (SELECT 1 FROM ospiti o WHERE o.id = alloggiati_invii.ospite_id) OR "
      "EXISTS (SELECT 1 FROM ospiti o WHERE o.id = alloggiati_invii.ospite_id AND "
      "substr(COALESCE(o.data_inserimento, ''), 1, 10) > alloggiati_invii.giorno))");
  db.esegui_script(R"SQL(
CREATE TRIGGER IF NOT EXISTS invii_senza_ospite_eliminato AFTER DELETE ON ospiti BEGIN
    UPDATE alloggiati_invii SET ospite_id = NULL WHERE ospite_id = OLD.id;
    UPDATE copie_documenti_eliminate SET ospite_id = NULL WHERE ospite_id = OLD.id;
END;
)SQL");
}

namespace {

// Double-quoted for SQL: a column name read from the table's description.
std::string nome_sql(const std::string& nome) {
  std::string q = "\"";
  for (char c : nome) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

void _ricevute_dei_soggiorni(Connessione& db) {
  auto vecchie = colonne_di(db, "ricevute");
  // A file made by step 1 of this version's script has the new table already;
  // a partial file without receipts is left to the schema script.
  if (!vecchie.empty() && !vecchie.contains("soggiorno_id")) {
    // The old table is dropped below: with foreign keys on, that would clear
    // the payments' links to their receipts or refuse to go on.
    if (db.query_one("PRAGMA foreign_keys")->intero("foreign_keys") != 0) {
      throw std::logic_error("ricevute: ricostruzione con le chiavi esterne attive");
    }
    // The contract becomes optional, since a receipt may be for a stay
    // instead: SQLite changes a column's NOT NULL only by making the table
    // again. Same ids, same columns, the same indexes afterwards.
    std::vector<std::string> indici;
    for (const Riga& r : db.query("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ricevute' "
                                  "AND sql IS NOT NULL")) {
      indici.push_back(r.testo("sql"));
    }
    db.esegui_script(R"SQL(
CREATE TABLE ricevute_nuove (
    id INTEGER PRIMARY KEY,
    numero_ricevuta TEXT NOT NULL,
    data_emissione TEXT NOT NULL,
    contratto_id INTEGER REFERENCES contratti(id),
    pagamento_id INTEGER REFERENCES pagamenti(id) ON DELETE SET NULL,
    importo REAL NOT NULL,
    periodo_da TEXT,
    periodo_a TEXT,
    testo_custom TEXT,
    con_bollo INTEGER DEFAULT 0,
    importo_bollo REAL,
    pdf_path TEXT,
    data_inserimento TEXT,
    metodo_pagamento TEXT,
    riferimento TEXT,
    causale TEXT,
    annullata_il TEXT,
    contrassegno TEXT,
    stampa TEXT,
    soggiorno_id INTEGER REFERENCES soggiorni_brevi(id),
    -- a receipt is for a contract's sum or for a short stay's takings
    CHECK ((contratto_id IS NULL) <> (soggiorno_id IS NULL))
);
)SQL");
    // A column the table had beyond these (none known) comes along too.
    auto nuove = colonne_di(db, "ricevute_nuove");
    std::string elenco;
    for (const auto& c : vecchie) {
      if (!nuove.contains(c)) db.esegui("ALTER TABLE ricevute_nuove ADD COLUMN " + nome_sql(c));
      elenco += (elenco.empty() ? "" : ", ") + nome_sql(c);
    }
    db.esegui("INSERT INTO ricevute_nuove (" + elenco + ") SELECT " + elenco + " FROM ricevute");
    db.esegui("DROP TABLE ricevute");
    db.esegui("ALTER TABLE ricevute_nuove RENAME TO ricevute");
    for (const auto& sql : indici) db.esegui(sql);
  }
  if (!colonne_di(db, "ricevute").empty()) {
    db.esegui(
        "CREATE INDEX IF NOT EXISTS idx_ricevute_soggiorno ON ricevute(soggiorno_id) WHERE soggiorno_id IS NOT NULL");
  }
}

void aggiorna_schema(Connessione& db, std::string_view schema) {
  long long versione = db.query_one("PRAGMA user_version")->intero("user_version");
  if (versione >= VERSIONE_SCHEMA) return;  // a newer file is left as it is
  // A step that makes a table again drops the old one, which with foreign
  // keys on would clear or refuse every link to it. They are off while the
  // steps run (they cannot change inside a transaction) and back on after.
  const bool chiavi = db.query_one("PRAGMA foreign_keys")->intero("foreign_keys") != 0;
  if (chiavi) db.esegui_script("PRAGMA foreign_keys = OFF");
  struct Riaccendi {
    Connessione& db;
    bool chiavi;
    ~Riaccendi() {
      try {
        if (chiavi) db.esegui_script("PRAGMA foreign_keys = ON");
      } catch (const ErroreDatabase&) {
        // The steps stand; a connection that refuses a pragma fails its next statement too.
      }
    }
  } riaccendi{db, chiavi};
  Transazione t(db);
  if (versione < 1) {
    db.esegui_script(schema);
    _migra_schema(db);
  }
  if (versione < 2) _aggiungi_metodo_ricevute(db);
  if (versione < 3) _aggiungi_dati_registrazione(db);
  if (versione < 4) _aggiungi_identificazione_e_cin(db);
  if (versione < 5) _aggiungi_invii_alloggiati(db);
  if (versione < 6) _aggiungi_variazione_log_istat(db);
  if (versione < 7) _crea_imposta_soggiorno(db);
  if (versione < 8) _aggiungi_dati_fiscali(db);
  if (versione < 9) _versamenti_e_ricevute_emesse(db);
  if (versione < 10) _aggiungi_moduli_salvati(db);
  if (versione < 12) _crea_banca(db, schema);
  if (versione < 13) _aggiungi_spese_e_comproprietari(db, schema);
  if (versione < 14) _aggiungi_solleciti_e_tassi_legali(db, schema);
  if (versione < 15) _invii_e_copie_documenti(db, schema);
  if (versione < 16) _ricevute_dei_soggiorni(db);
  // Later steps go here, each under `if (versione < N)`.
  db.esegui("PRAGMA user_version = " + std::to_string(VERSIONE_SCHEMA));
  t.commit();
}

bool carica_dati_ufficiali(Connessione& db, bool forza) {
  // An absent version is nullopt, which equals no text, so the first start always loads.
  if (!forza && leggi_impostazione(db, CHIAVE_VERSIONE_DATI) == data_loader::DATI_UFFICIALI_VERSIONE) return false;
  // The files are read before the write lock is taken; a damaged one stops
  // here with every table and the stored version as they were.
  auto liste = data_loader::leggi_liste(config::percorsi().PACKAGE_DIR / "data");
  Transazione t(db);
  data_loader::scrivi_liste(db, liste);
  scrivi_impostazione(db, CHIAVE_VERSIONE_DATI, data_loader::DATI_UFFICIALI_VERSIONE);
  t.commit();
  return true;
}

std::string testo_schema() { return leggi_file(config::percorsi().PACKAGE_DIR / "data" / "schema.sql"); }

// Indexes that only speed reads up: made at every start when missing, so a
// store of any version gets them without a schema step.
static void indici_di_lettura(Connessione& db) {
  db.esegui_script(
      "CREATE INDEX IF NOT EXISTS idx_soggiorni_non_inviati ON soggiorni_brevi(stato) WHERE alloggiati_inviato = 0;"
      "CREATE INDEX IF NOT EXISTS idx_soggiorni_durata ON soggiorni_brevi(julianday(data_partenza) - "
      "julianday(data_arrivo));"
      // A year's rent by competence (tax figures, home page estimate) read from the index alone.
      "CREATE INDEX IF NOT EXISTS idx_pagamenti_competenza_importi ON pagamenti(mese_competenza, contratto_id, "
      "importo_dovuto, morosita_documento, data_pagamento, importo_pagato);"
      // Stays still to come or under way (the CIN list, the tax year's stays).
      "CREATE INDEX IF NOT EXISTS idx_soggiorni_partenza ON soggiorni_brevi(data_partenza);"
      // Stays' takings by payment date, as the instalments' idx_pagamenti_incassi.
      "CREATE INDEX IF NOT EXISTS idx_soggiorni_incassi ON soggiorni_brevi(data_pagamento, importo_pagato, stato) "
      "WHERE data_pagamento IS NOT NULL;"
      // The tax year's stays read from the index alone: those with nights in the
      // year by arrival, those paid in it by payment date.
      "CREATE INDEX IF NOT EXISTS idx_soggiorni_periodo ON soggiorni_brevi(data_arrivo, data_partenza, stato, "
      "immobile_id, regime_fiscale, canone_totale, ritenuta, importo_pagato, data_pagamento);"
      "CREATE INDEX IF NOT EXISTS idx_soggiorni_pagati_periodo ON soggiorni_brevi(data_pagamento, data_arrivo, "
      "data_partenza, stato) WHERE data_pagamento IS NOT NULL;"
      // Receipts by number and by PDF file (a new receipt's file name, a hand-typed
      // number already used), and the year's highest sequence for the next number
      // (ricevute::prossimo_numero writes the same expressions).
      // Instalments still owed with what the arrears sum (the lessees to remind,
      // the home page's lists and counts), read without the table.
      "CREATE INDEX IF NOT EXISTS idx_pagamenti_aperte ON pagamenti(data_scadenza, contratto_id, importo_dovuto, "
      "importo_pagato, data_pagamento) WHERE data_pagamento IS NULL OR "
      "ROUND(COALESCE(importo_pagato, 0) * 100) < ROUND(importo_dovuto * 100);"
      // Contracts in force by their end (the home page's leases let today, those
      // ending within the notice days, and their counts).
      "CREATE INDEX IF NOT EXISTS idx_contratti_stato_fine ON contratti(stato, data_fine, data_inizio, immobile_id);"
      "CREATE INDEX IF NOT EXISTS idx_ricevute_numero ON ricevute(numero_ricevuta);"
      "CREATE INDEX IF NOT EXISTS idx_ricevute_pdf ON ricevute(pdf_path) WHERE pdf_path IS NOT NULL;"
      "CREATE INDEX IF NOT EXISTS idx_ricevute_sequenza ON ricevute(substr(numero_ricevuta, 1, 9), "
      "CAST(substr(numero_ricevuta, 10) AS INTEGER), numero_ricevuta);");
}

void aggiorna_archivio(Connessione& db) {
  aggiorna_schema(db, testo_schema());
  indici_di_lettura(db);
  seed::seed_reference_data(db);
  carica_dati_ufficiali(db);
}

void modo_wal(Connessione& db) { db.esegui_script("PRAGMA journal_mode = WAL"); }

void init_db() {
  const auto& p = config::percorsi();
  try {
    config::ensure_dirs();
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::runtime_error("Impossibile creare la cartella dei dati " + e.path1().string() + ": " +
                             e.code().message());
  }
  std::string schema = testo_schema();
  std::unique_ptr<Connessione> db;
  try {
    db = std::make_unique<Connessione>(p.DB_PATH, false);
    modo_wal(*db);
    aggiorna_schema(*db, schema);
    indici_di_lettura(*db);
  } catch (const ErroreDatabase& e) {
    throw std::runtime_error("Impossibile usare il database " + p.DB_PATH.string() + ": " + e.what());
  }
  seed::seed_reference_data(*db);
  carica_dati_ufficiali(*db);
}

}  // namespace velmora::database

namespace velmora::database {

std::vector<std::pair<std::string, std::string>> tipi_documento() {
  // The rank order is built from the fixed priority list, passed as parameters.
  std::string rank = "CASE codice";
  Parametri p;
  for (size_t i = 0; i < seed::_DOC_PRIORITARI.size(); ++i) {
    rank += " WHEN ? THEN " + std::to_string(i);
    p.emplace_back(seed::_DOC_PRIORITARI[i]);
  }
  rank += " ELSE 999 END";
  std::vector<std::pair<std::string, std::string>> out;
  // Read in place: every guest and tenant form lists them all.
  auto st = get_db().prepara("SELECT codice, descrizione FROM tipi_documento ORDER BY " + rank +
                             ", descrizione COLLATE BINARY");
  st.lega(p);
  while (st.passo()) out.emplace_back(st.testo(0), st.testo(1));
  return out;
}

std::vector<Voce3> tipi_contratto() {
  std::vector<Voce3> out;
  for (const auto& r : get_db().query("SELECT codice, nome, riferimento FROM tipi_contratto ORDER BY ordine, nome")) {
    // The third field is passed on as a Valore, so a null reference stays distinct from empty
    // text.
    out.push_back({r.testo("codice"), r.testo("nome"), r["riferimento"]});
  }
  return out;
}

std::vector<Voce3> regimi_fiscali() {
  std::vector<Voce3> out;
  for (const auto& r : get_db().query("SELECT codice, nome, aliquota FROM regimi_fiscali ORDER BY ordine, nome")) {
    out.push_back({r.testo("codice"), r.testo("nome"), r["aliquota"]});
  }
  return out;
}

// The query has no ORDER BY, so callers must look rates up by code and not by position.
std::vector<std::pair<std::string, double>> aliquote_cedolare() {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& r : get_db().query("SELECT codice, aliquota FROM regimi_fiscali")) {
    out.emplace_back(r.testo("codice"), r.reale("aliquota"));
  }
  return out;
}

int rinnovo_anni(std::string_view codice_tipo) {
  auto r = get_db().query_one("SELECT rinnovo_anni FROM tipi_contratto WHERE codice = ?", {codice_tipo});
  // A type stored with 0 years gives the same result as an unknown one.
  return r ? static_cast<int>(r->intero("rinnovo_anni")) : 0;
}

}  // namespace velmora::database
