#include "velmora/sqlite.h"

#include <sqlite3.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "velmora/numeri.h"

namespace velmora {

namespace {

// Statements that change data begin a transaction the caller commits.
bool modifica_dati(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string parola;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    parola += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
    ++i;
  }
  return parola == "INSERT" || parola == "UPDATE" || parola == "DELETE" || parola == "REPLACE";
}

}  // namespace

struct Connessione::Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

Connessione::Connessione(const std::filesystem::path& percorso, bool chiavi_esterne) : percorso_(percorso) {
  int rc = sqlite3_open_v2(percorso.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "impossibile aprire il database";
    sqlite3_close(db_);
    db_ = nullptr;
    throw ErroreDatabase(msg + ": " + percorso.string(), rc);
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, 5000);
  if (chiavi_esterne) esegui_script("PRAGMA foreign_keys = ON");
}

Connessione::~Connessione() {
  if (db_) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
}

void Connessione::errore(const std::string& contesto) {
  int codice = sqlite3_errcode(db_);
  std::string msg = sqlite3_errmsg(db_);
  (void)contesto;
  throw ErroreDatabase(msg, codice);
}

std::unique_ptr<Connessione::Statement> Connessione::prepara(std::string_view sql, const Parametri& parametri) {
  auto s = std::make_unique<Statement>();
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s->st, nullptr) != SQLITE_OK) {
    errore(std::string(sql));
  }
  if (!s->st) throw ErroreDatabase("istruzione vuota", SQLITE_MISUSE);
  int attesi = sqlite3_bind_parameter_count(s->st);
  if (attesi != static_cast<int>(parametri.size())) {
    throw ErroreDatabase("numero di parametri errato: attesi " + std::to_string(attesi) + ", forniti " +
                             std::to_string(parametri.size()),
                         SQLITE_RANGE);
  }
  for (size_t i = 0; i < parametri.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    const Valore& v = parametri[i].v;
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) rc = sqlite3_bind_null(s->st, idx);
    else if (auto p = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(s->st, idx, *p);
    else if (auto d = std::get_if<double>(&v)) rc = sqlite3_bind_double(s->st, idx, *d);
    else {
      const std::string& t = std::get<std::string>(v);
      rc = sqlite3_bind_text(s->st, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) errore("bind");
  }
  return s;
}

std::vector<Riga> Connessione::query(std::string_view sql, const Parametri& parametri) {
  if (modifica_dati(sql) && sqlite3_get_autocommit(db_)) esegui_script("BEGIN");
  auto s = prepara(sql, parametri);
  int n = sqlite3_column_count(s->st);
  auto colonne = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < n; ++i) colonne->emplace_back(sqlite3_column_name(s->st, i));
  std::vector<Riga> righe;
  for (;;) {
    int rc = sqlite3_step(s->st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) errore("step");
    std::vector<Valore> valori;
    valori.reserve(n);
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(s->st, i)) {
        case SQLITE_INTEGER: valori.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(s->st, i))); break;
        case SQLITE_FLOAT: valori.emplace_back(sqlite3_column_double(s->st, i)); break;
        case SQLITE_NULL: valori.emplace_back(std::monostate{}); break;
        default: {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s->st, i));
          int len = sqlite3_column_bytes(s->st, i);
          valori.emplace_back(std::string(t ? t : "", static_cast<size_t>(len)));
        }
      }
    }
    righe.emplace_back(colonne, std::move(valori));
  }
  return righe;
}

std::optional<Riga> Connessione::query_one(std::string_view sql, const Parametri& parametri) {
  auto righe = query(sql, parametri);
  if (righe.empty()) return std::nullopt;
  return std::move(righe.front());
}

std::int64_t Connessione::esegui(std::string_view sql, const Parametri& parametri) {
  query(sql, parametri);
  return sqlite3_last_insert_rowid(db_);
}

void Connessione::esegui_script(std::string_view sql) {
  std::string testo(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, testo.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw ErroreDatabase(msg, sqlite3_errcode(db_));
  }
}

int Connessione::modifiche() const { return sqlite3_changes(db_); }

void Connessione::commit() {
  if (!sqlite3_get_autocommit(db_)) esegui_script("COMMIT");
}

void Connessione::rollback() {
  if (!sqlite3_get_autocommit(db_)) esegui_script("ROLLBACK");
}

bool Connessione::in_transazione() const { return !sqlite3_get_autocommit(db_); }

// --- Transazione ---

Transazione::Transazione(Connessione& db) : db_(db) { db_.esegui_script("BEGIN IMMEDIATE"); }

Transazione::~Transazione() {
  if (!conclusa_ && db_.in_transazione()) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transazione::commit() {
  db_.esegui_script("COMMIT");
  conclusa_ = true;
}

// --- Riga ---

bool Riga::ha(std::string_view c) const {
  for (const auto& n : *colonne_) if (n == c) return true;
  return false;
}

const Valore& Riga::operator[](std::string_view c) const {
  for (size_t i = 0; i < colonne_->size(); ++i) {
    if ((*colonne_)[i] == c) return valori_[i];
  }
  throw std::out_of_range("colonna sconosciuta: " + std::string(c));
}

bool Riga::nullo(std::string_view c) const { return std::holds_alternative<std::monostate>((*this)[c]); }

std::string Riga::testo(std::string_view c) const { return testo_opt(c).value_or(""); }

std::optional<std::string> Riga::testo_opt(std::string_view c) const {
  const Valore& v = (*this)[c];
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (auto p = std::get_if<std::int64_t>(&v)) return std::to_string(*p);
  if (auto d = std::get_if<double>(&v)) return testo_numero(*d);
  return std::get<std::string>(v);
}

long long Riga::intero(std::string_view c, long long se_nullo) const {
  const Valore& v = (*this)[c];
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto d = std::get_if<double>(&v)) return static_cast<long long>(*d);
  if (auto s = std::get_if<std::string>(&v)) return leggi_intero(*s).value_or(se_nullo);
  return se_nullo;
}

double Riga::reale(std::string_view c, double se_nullo) const { return reale_opt(c).value_or(se_nullo); }

std::optional<double> Riga::reale_opt(std::string_view c) const {
  const Valore& v = (*this)[c];
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v)) return leggi_decimale(*s);
  return std::nullopt;
}

nlohmann::json valore_json(const Valore& v) {
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}

nlohmann::json Riga::json() const {
  nlohmann::json o = nlohmann::json::object();
  for (size_t i = 0; i < colonne_->size(); ++i) o[(*colonne_)[i]] = valore_json(valori_[i]);
  return o;
}

}  // namespace velmora
