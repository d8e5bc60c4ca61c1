// A thin RAII layer over the SQLite C API: connections, prepared statements
// kept per connection, bound parameters, rows readable by column name or
// position, and scoped transactions.
//
// Threads: a Connessione, with the Istruzione, Riga and Transazione objects it
// made, belongs to one thread at a time (the engine's own mutex is off); it may
// move to another thread between uses, as the pool lends it. Connections to the
// same file work from different threads at once: the writers' queue each one
// finds for its file is shared and locked.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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
  Parametro(Valore x) : v(std::move(x)) {}
  template <typename T>
  Parametro(const std::optional<T>& o) {
    if (o) v = Parametro(*o).v;
  }
};
using Parametri = std::vector<Parametro>;

// An error of the engine. what() gives the engine's message followed by the
// statement that failed, so that a failure names its SQL wherever it surfaces.
class ErroreDatabase : public std::runtime_error {
 public:
  // `esteso` is the engine's extended result code (the primary one when 0),
  // `numero_sistema` the system's error number the engine met (0 when none).
  ErroreDatabase(const std::string& messaggio, int codice, std::string istruzione = {}, int esteso = 0,
                 int numero_sistema = 0);
  int codice() const { return codice_; }
  int codice_esteso() const { return esteso_; }
  int numero_sistema() const { return numero_sistema_; }
  // The write lock stayed with another writer past the wait (busy or locked).
  bool attesa_scaduta() const;
  // The engine's message alone, and the statement (empty when none was running).
  const std::string& messaggio() const { return messaggio_; }
  const std::string& istruzione() const { return istruzione_; }

 private:
  int codice_, esteso_, numero_sistema_;
  std::string messaggio_, istruzione_;
};

// A commit that failed on the disk (of a transaction, or of a statement that
// commits by itself): its changes may or may not be in the file, and only
// reading the file again tells. The connection it came from is closed when
// given back, with every other one to the same file (see PoolConnessioni).
class ScritturaIncerta : public ErroreDatabase {
 public:
  explicit ScritturaIncerta(const ErroreDatabase& causa) : ErroreDatabase(causa) {}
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

class Connessione;
struct Preparata;  // a compiled statement as the connection keeps it
class CodaScritture;  // the order in which the writers of one file take the lock

// A prepared statement lent by its connection for one use: bind, step, read
// the rows; at the end of its scope the statement is reset, its bindings are
// cleared and it goes back to the connection's cache for the next use of the
// same SQL text.
//
// A statement that writes outside a transaction (it commits by itself) takes
// its turn among the file's writers like a Transazione, from its first step
// to its end.
class Istruzione {
 public:
  Istruzione(Istruzione&& altra) noexcept;
  Istruzione& operator=(Istruzione&&) = delete;
  ~Istruzione();

  // Resets the statement and binds the parameters (their number must match).
  Istruzione& lega(const Parametri& parametri);
  // Runs to the next row: true when one is ready, false at the end.
  bool passo();
  // The current row (after passo() returned true).
  Riga riga();
  // One column of the current row read in place, for loops over thousands of
  // rows: the text is valid until the next step ("" for null), the number 0
  // for null.
  std::string_view testo(int colonna);
  double reale(int colonna);
  std::int64_t intero(int colonna);
  // Binds, runs to the end and resets; returns the id of the last inserted row.
  std::int64_t esegui(const Parametri& parametri = {});
  const std::string& sql() const;

 private:
  friend class Connessione;
  Istruzione(Connessione& db, Preparata* p, std::unique_ptr<Preparata> propria);
  [[noreturn]] void errore();
  Connessione* db_;
  Preparata* p_;
  std::unique_ptr<Preparata> propria_;  // when the cached one was busy
  CodaScritture* turno_ = nullptr;      // held while a self-committing write runs
};

class Connessione {
 public:
  // Opens (creating if absent) the database file. With `chiavi_esterne` the
  // foreign keys are enforced; every connection waits 5 s on a locked database.
  explicit Connessione(const std::filesystem::path& percorso, bool chiavi_esterne = true);
  ~Connessione();
  Connessione(const Connessione&) = delete;
  Connessione& operator=(const Connessione&) = delete;

  // Every statement runs as written: outside a Transazione each one commits
  // by itself (the engine's autocommit).
  std::vector<Riga> query(std::string_view sql, const Parametri& parametri = {});
  std::optional<Riga> query_one(std::string_view sql, const Parametri& parametri = {});
  // Runs one statement; returns the id of the last inserted row.
  std::int64_t esegui(std::string_view sql, const Parametri& parametri = {});
  // Runs a script of several statements in order, without parameters. A
  // failure names the statement of the script that failed.
  void esegui_script(std::string_view sql);
  // The statement for `sql`, from the cache when it was prepared before.
  Istruzione prepara(std::string_view sql);

  int modifiche() const;
  bool in_transazione() const;
  // Discards the open transaction, if any (the owner of the connection does
  // this before lending it again; code inside a request uses Transazione).
  void rollback();

  // Statements currently kept prepared.
  size_t istruzioni_in_cache() const { return cache_.size(); }
  // Most statements kept prepared; past it the idle ones are finalized.
  static constexpr size_t LIMITE_CACHE = 64;

  // A failure of the disk or of the file was met (an I/O error, a full disk,
  // a failed commit...): the engine's view of the file may no longer be what
  // is on disk, and the connection should not be used again.
  bool guasta() const { return guasta_; }

  // For the engine's own APIs that take a connection (online backup).
  sqlite3* handle() { return db_; }
  const std::filesystem::path& percorso() const { return percorso_; }

 private:
  friend class Transazione;
  friend class Istruzione;
  struct HashTesto {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  bool esegui_senza_errori(const char* sql) noexcept;
  // Throws the engine's last error on this connection for `istruzione`,
  // marking the connection broken when the error says so.
  [[noreturn]] void fallisci(std::string istruzione);
  // Marks the connection broken when `e` says so.
  void annota(const ErroreDatabase& e);
  // Compiles `sql` (see prepara), noting the failure as annota does.
  std::unique_ptr<Preparata> compila_qui(std::string_view sql, bool a_lungo);
  // Waits for the writers of this file that came before; the queue whose turn
  // is now held, or nothing (an in-memory database, a turn this thread holds).
  CodaScritture* prendi_il_turno();

  sqlite3* db_ = nullptr;
  std::filesystem::path percorso_;
  CodaScritture* coda_ = nullptr;  // the writers' queue of this file
  std::unordered_map<std::string, std::unique_ptr<Preparata>, HashTesto, std::equal_to<>> cache_;
  int transazioni_aperte_ = 0;  // Transazione objects alive on this connection
  bool guasta_ = false;
};

// A write transaction for the scope: BEGIN IMMEDIATE at construction (the
// write lock is taken at once, so two writers never deadlock half-way),
// rolled back at the end of the scope unless commit() was called.
//
// The program's own writers of one file take the lock in the order they
// came (CodaScritture): the engine's wait polls, and under load a writer
// could lose every turn to newer ones until its time ran out.
//
// Inside another Transazione on the same connection it becomes a savepoint:
// its commit() keeps its changes for the enclosing transaction to commit,
// its end without commit() undoes only its own changes. Only the innermost
// open one may commit.
class Transazione {
 public:
  explicit Transazione(Connessione& db);
  ~Transazione();
  Transazione(const Transazione&) = delete;
  Transazione& operator=(const Transazione&) = delete;
  void commit();

 private:
  Connessione& db_;
  int livello_;       // 1 for the outermost on the connection
  bool punto_;        // a savepoint inside a transaction already open
  bool conclusa_ = false;
  CodaScritture* turno_ = nullptr;  // the queue whose turn this transaction holds
};

// Turns a value into JSON (null, integer, real, text).
nlohmann::json valore_json(const Valore& v);

}  // namespace velmora
