// A thin RAII layer over the SQLite C API: connections, bound parameters and
// rows readable by column name or position.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

using Valore = std::variant<std::monostate, std::int64_t, double, std::string>;

// A value bound to a statement parameter.
struct Parametro {
  Valore v;
  Parametro(std::nullptr_t) {}
  Parametro(std::nullopt_t) {}
  Parametro(int x) : v(static_cast<std::int64_t>(x)) {}
  Parametro(long x) : v(static_cast<std::int64_t>(x)) {}
  Parametro(long long x) : v(static_cast<std::int64_t>(x)) {}
  Parametro(unsigned x) : v(static_cast<std::int64_t>(x)) {}
  Parametro(bool x) : v(static_cast<std::int64_t>(x ? 1 : 0)) {}
  Parametro(double x) : v(x) {}
  Parametro(const char* s) : v(std::string(s)) {}
  Parametro(std::string s) : v(std::move(s)) {}
  Parametro(std::string_view s) : v(std::string(s)) {}
  template <typename T>
  Parametro(const std::optional<T>& o) {
    if (o) v = Parametro(*o).v;
  }
};
using Parametri = std::vector<Parametro>;

class ErroreDatabase : public std::runtime_error {
 public:
  ErroreDatabase(const std::string& msg, int codice) : std::runtime_error(msg), codice_(codice) {}
  int codice() const { return codice_; }

 private:
  int codice_;
};

class Riga {
 public:
  Riga(std::shared_ptr<const std::vector<std::string>> colonne, std::vector<Valore> valori)
      : colonne_(std::move(colonne)), valori_(std::move(valori)) {}

  const std::vector<std::string>& colonne() const { return *colonne_; }
  size_t size() const { return valori_.size(); }
  bool ha(std::string_view colonna) const;
  const Valore& operator[](std::string_view colonna) const;  // throws for an unknown column
  const Valore& operator[](size_t i) const { return valori_.at(i); }

  bool nullo(std::string_view c) const;
  // Text of the value: null gives "", numbers their shortest text.
  std::string testo(std::string_view c) const;
  std::optional<std::string> testo_opt(std::string_view c) const;
  long long intero(std::string_view c, long long se_nullo = 0) const;
  double reale(std::string_view c, double se_nullo = 0.0) const;
  std::optional<double> reale_opt(std::string_view c) const;

  // The row as a JSON object, column by column (null, integer, real or text).
  nlohmann::json json() const;

 private:
  std::shared_ptr<const std::vector<std::string>> colonne_;
  std::vector<Valore> valori_;
};

class Connessione {
 public:
  // Opens (creating if absent) the database file. With `chiavi_esterne` the
  // foreign keys are enforced; every connection waits 5 s on a locked database.
  explicit Connessione(const std::filesystem::path& percorso, bool chiavi_esterne = true);
  ~Connessione();
  Connessione(const Connessione&) = delete;
  Connessione& operator=(const Connessione&) = delete;

  std::vector<Riga> query(std::string_view sql, const Parametri& parametri = {});
  std::optional<Riga> query_one(std::string_view sql, const Parametri& parametri = {});
  // Runs one statement. A statement that changes data opens a transaction that
  // lasts until commit(); returns the id of the last inserted row.
  std::int64_t esegui(std::string_view sql, const Parametri& parametri = {});
  // Runs a script of several statements as written (no implicit transaction).
  void esegui_script(std::string_view sql);
  int modifiche() const;
  void commit();
  void rollback();
  bool in_transazione() const;

  sqlite3* handle() { return db_; }
  const std::filesystem::path& percorso() const { return percorso_; }

 private:
  struct Statement;
  std::unique_ptr<Statement> prepara(std::string_view sql, const Parametri& parametri);
  [[noreturn]] void errore(const std::string& contesto);
  sqlite3* db_ = nullptr;
  std::filesystem::path percorso_;
};

// A write transaction for the scope: BEGIN IMMEDIATE at construction (the
// write lock is taken at once, so two writers never deadlock half-way), rolled
// back at the end of the scope unless commit() was called.
class Transazione {
 public:
  explicit Transazione(Connessione& db);
  ~Transazione();
  Transazione(const Transazione&) = delete;
  Transazione& operator=(const Transazione&) = delete;
  void commit();

 private:
  Connessione& db_;
  bool conclusa_ = false;
};

// Turns a value into JSON (null, integer, real, text).
nlohmann::json valore_json(const Valore& v);

}  // namespace velmora
