#include "velmora/database.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/data/seed.h"
#include "velmora/services/data_loader.h"

namespace velmora::database {

namespace {
thread_local AmbitoRichiesta* ambito_corrente = nullptr;

std::string leggi_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("File non trovato: " + p.string());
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
}  // namespace

AmbitoRichiesta::AmbitoRichiesta() : precedente_(ambito_corrente) { ambito_corrente = this; }

AmbitoRichiesta::~AmbitoRichiesta() {
  connessione_.reset();
  ambito_corrente = precedente_;
}

Connessione& get_db() {
  if (!ambito_corrente) throw std::logic_error("get_db() fuori da una richiesta");
  if (!ambito_corrente->connessione_) ambito_corrente->connessione_ = connect();
  return *ambito_corrente->connessione_;
}

void close_db() {
  if (ambito_corrente) ambito_corrente->connessione_.reset();
}

std::unique_ptr<Connessione> connect() { return std::make_unique<Connessione>(config::percorsi().DB_PATH, true); }

std::optional<Riga> query_one(std::string_view sql, const Parametri& parametri) {
  return get_db().query_one(sql, parametri);
}

std::int64_t execute(std::string_view sql, const Parametri& parametri) {
  Connessione& db = get_db();
  std::int64_t id = db.esegui(sql, parametri);
  db.commit();
  return id;
}

std::optional<std::string> leggi_impostazione(Connessione& db, std::string_view chiave) {
  auto r = db.query_one("SELECT valore FROM impostazioni WHERE chiave = ?", {chiave});
  if (!r) return std::nullopt;
  return r->testo("valore");
}

void scrivi_impostazione(Connessione& db, std::string_view chiave, std::string_view valore) {
  db.esegui(
      "INSERT INTO impostazioni (chiave, valore) VALUES (?, ?) "
      "ON CONFLICT(chiave) DO UPDATE SET valore = excluded.valore",
      {chiave, valore});
}

std::string get_impostazione(std::string_view chiave, std::string_view predefinito) {
  return leggi_impostazione(get_db(), chiave).value_or(std::string(predefinito));
}

void set_impostazione(std::string_view chiave, std::string_view valore) {
  Connessione& db = get_db();
  scrivi_impostazione(db, chiave, valore);
  db.commit();
}

void _migra_schema(Connessione& db) {
  auto soggiorni = colonne_di(db, "soggiorni_brevi");
  const std::pair<const char*, const char*> aggiunte[] = {
      {"data_pagamento", "ALTER TABLE soggiorni_brevi ADD COLUMN data_pagamento TEXT"},
      {"importo_pagato", "ALTER TABLE soggiorni_brevi ADD COLUMN importo_pagato REAL DEFAULT 0"},
      {"metodo_pagamento", "ALTER TABLE soggiorni_brevi ADD COLUMN metodo_pagamento TEXT"},
      {"riferimento", "ALTER TABLE soggiorni_brevi ADD COLUMN riferimento TEXT"},
  };
  for (const auto& [colonna, sql] : aggiunte) {
    if (!soggiorni.count(colonna)) db.esegui_script(sql);
  }
  if (!colonne_di(db, "contratti").count("bollo_modalita")) {
    db.esegui_script("ALTER TABLE contratti ADD COLUMN bollo_modalita TEXT DEFAULT 'compreso'");
  }
  db.commit();
}

void init_db() {
  const auto& p = config::percorsi();
  try {
    config::ensure_dirs();
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::runtime_error("Impossibile creare la cartella dei dati " + e.path1().string() + ": " +
                             e.code().message());
  }
  std::string schema = leggi_file(p.PACKAGE_DIR / "data" / "schema.sql");
  std::unique_ptr<Connessione> db;
  try {
    db = std::make_unique<Connessione>(p.DB_PATH, false);
    // One transaction: a first start writes the whole schema with a single sync.
    db->esegui_script("BEGIN");
    db->esegui_script(schema);
    db->commit();
  } catch (const ErroreDatabase& e) {
    throw std::runtime_error("Impossibile usare il database " + p.DB_PATH.string() + ": " + e.what());
  }
  _migra_schema(*db);
  seed::seed_reference_data(*db);
  data_loader::carica_tutto(*db);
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
  for (const auto& r : get_db().query(
           "SELECT codice, descrizione FROM tipi_documento ORDER BY " + rank + ", descrizione COLLATE BINARY", p)) {
    out.emplace_back(r.testo("codice"), r.testo("descrizione"));
  }
  return out;
}

std::vector<Voce3> tipi_contratto() {
  std::vector<Voce3> out;
  for (const auto& r : get_db().query("SELECT codice, nome, riferimento FROM tipi_contratto ORDER BY ordine, nome")) {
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

std::vector<std::pair<std::string, double>> aliquote_cedolare() {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& r : get_db().query("SELECT codice, aliquota FROM regimi_fiscali")) {
    out.emplace_back(r.testo("codice"), r.reale("aliquota"));
  }
  return out;
}

int rinnovo_anni(std::string_view codice_tipo) {
  auto r = get_db().query_one("SELECT rinnovo_anni FROM tipi_contratto WHERE codice = ?", {codice_tipo});
  return r ? static_cast<int>(r->intero("rinnovo_anni")) : 0;
}

}  // namespace velmora::database
