#include "velmora/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "velmora/numeri.h"
#include "velmora/piega.h"
#include "velmora/testo.h"

namespace velmora {

struct Preparata {
  sqlite3_stmt* st = nullptr;
  std::string sql;
  // Shared with the rows read; replaced, never changed, when the names change.
  std::shared_ptr<const std::vector<std::string>> colonne;
  bool in_uso = false;
  bool colonne_verificate = false;  // in the current run
  ~Preparata() { sqlite3_finalize(st); }
};

namespace {

// The engine's last error on `db`, with its extended code and the system's
// error number behind it.
ErroreDatabase errore_di(sqlite3* db, std::string istruzione) {
  return ErroreDatabase(sqlite3_errmsg(db), sqlite3_errcode(db), std::move(istruzione), sqlite3_extended_errcode(db),
                        sqlite3_system_errno(db));
}

// Errors after which the engine's view of the file may differ from the disk.
// Not a full disk: the write that found no room is undone, and the open
// connections keep the shared files a new one could not make without space.
bool guasto_del_file(int codice) {
  switch (codice & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL: return true;
    default: return false;
  }
}

bool solo_spazi(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
  }
  return true;
}

// Compiles one statement; text after it is refused unless it is blank or a
// comment, so that a second statement is never silently dropped.
std::unique_ptr<Preparata> compila(sqlite3* db, std::string_view sql, bool a_lungo) {
  auto p = std::make_unique<Preparata>();
  p->sql = std::string(sql);
  const char* coda = nullptr;
  int rc = sqlite3_prepare_v3(db, p->sql.data(), static_cast<int>(p->sql.size()),
                              a_lungo ? SQLITE_PREPARE_PERSISTENT : 0, &p->st, &coda);
  if (rc != SQLITE_OK) throw errore_di(db, p->sql);
  if (!p->st) throw ErroreDatabase("istruzione vuota", SQLITE_MISUSE, p->sql);
  std::string_view resto(coda, static_cast<size_t>(p->sql.data() + p->sql.size() - coda));
  if (!solo_spazi(resto)) {
    sqlite3_stmt* altra = nullptr;
    sqlite3_prepare_v2(db, resto.data(), static_cast<int>(resto.size()), &altra, nullptr);
    bool vuota = altra == nullptr;
    sqlite3_finalize(altra);
    if (!vuota) throw ErroreDatabase("più di un'istruzione nel testo", SQLITE_MISUSE, p->sql);
  }
  return p;
}

std::shared_ptr<const std::vector<std::string>> nomi_colonne(sqlite3_stmt* st) {
  int n = sqlite3_column_count(st);
  auto nomi = std::make_shared<std::vector<std::string>>();
  nomi->reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) nomi->emplace_back(sqlite3_column_name(st, i));
  return nomi;
}

// After a schema change the engine compiles the statement again on its next
// step, and a "SELECT *" may then bring other columns.
bool stesse_colonne(const std::vector<std::string>& nomi, sqlite3_stmt* st) {
  int n = sqlite3_column_count(st);
  if (static_cast<size_t>(n) != nomi.size()) return false;
  for (int i = 0; i < n; ++i) {
    if (std::strcmp(nomi[static_cast<size_t>(i)].c_str(), sqlite3_column_name(st, i)) != 0) return false;
  }
  return true;
}

// piega(text): the text folded for comparison with LIKE (see piega.h); NULL
// stays NULL, so a missing column matches no search, as with a plain LIKE.
void funzione_piega(sqlite3_context* ctx, int, sqlite3_value** argomenti) {
  if (sqlite3_value_type(argomenti[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const unsigned char* t = sqlite3_value_text(argomenti[0]);
  int n = sqlite3_value_bytes(argomenti[0]);
  // ASCII text is handed back as it is: LIKE already ignores ASCII case, and
  // most names are ASCII, so a search scans them without copying.
  bool ascii = true;
  for (int i = 0; i < n && ascii; ++i) ascii = t[i] < 0x80;
  if (ascii) {
    sqlite3_result_value(ctx, argomenti[0]);
    return;
  }
  std::string piegato = piega(std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(n)));
  sqlite3_result_text(ctx, piegato.data(), static_cast<int>(piegato.size()), SQLITE_TRANSIENT);
}

// With VELMORA_TRACCIA_SQL naming a file, every statement a connection runs is
// appended to it with its parameters written in, one JSON text a line: the page
// benchmark replays them to time the bare SQL of a page.
void traccia_se_richiesto(sqlite3* db) {
  static const char* const file = std::getenv("VELMORA_TRACCIA_SQL");
  if (!file || !*file) return;
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void*, void* stmt, void* testo) -> int {
        // Statements inside triggers come as "-- comment" lines: the outer one is enough.
        if (static_cast<const char*>(testo)[0] == '-') return 0;
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        if (!sql) return 0;
        static std::mutex m;
        std::lock_guard<std::mutex> lock(m);
        if (FILE* f = std::fopen(file, "a")) {
          std::fputs((nlohmann::json(sql).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(), f);
          std::fclose(f);
        }
        sqlite3_free(sql);
        return 0;
      },
      nullptr);
}

}  // namespace

ErroreDatabase::ErroreDatabase(const std::string& messaggio, int codice, std::string istruzione, int esteso,
                               int numero_sistema)
    : std::runtime_error(istruzione.empty() ? messaggio : messaggio + " (istruzione: " + istruzione + ")"),
      codice_(codice),
      esteso_(esteso ? esteso : codice),
      numero_sistema_(numero_sistema),
      messaggio_(messaggio),
      istruzione_(std::move(istruzione)) {}

// The writers of one database file in this process (transactions and
// statements that commit by themselves), served in order of arrival. A
// thread that already holds the turn (a second connection to the same file)
// and a writer that waited past ATTESA_CODA go on without it and meet the
// engine's own wait, as before: nobody waits for itself for ever.
class CodaScritture {
 public:
  static constexpr auto ATTESA_CODA = std::chrono::seconds(30);

  std::mutex m;
  std::condition_variable cv;
  std::deque<std::uint64_t> in_attesa;
  std::uint64_t prossimo = 0;
  bool occupata = false;
  std::thread::id titolare;

  static CodaScritture* di(const std::filesystem::path& file) {
    // Each in-memory database is a database of its own.
    if (file.empty() || file == ":memory:") return nullptr;
    static std::mutex m_code;
    static std::unordered_map<std::string, std::unique_ptr<CodaScritture>> code;
    std::lock_guard l(m_code);
    auto& c = code[file.string()];
    if (!c) c = std::make_unique<CodaScritture>();
    return c.get();
  }

  // Invariants of the queue, checked in the test builds:
  //  (1) tickets are taken in increasing order, so the queue is in arrival order;
  //  (2) a waiting ticket is in the queue until its wait ends, and only then leaves it;
  //  (3) the turn is given to one writer at a time;
  //  (4) only the thread that holds the turn gives it back.
  bool entra() {
    std::unique_lock l(m);
    if (occupata && titolare == std::this_thread::get_id()) return false;
    const std::uint64_t mio = prossimo++;
    assert(in_attesa.empty() || in_attesa.back() < mio);  // (1)
    in_attesa.push_back(mio);
    const bool turno =
        cv.wait_for(l, ATTESA_CODA, [&] { return !occupata && in_attesa.front() == mio; });
    auto posto = std::find(in_attesa.begin(), in_attesa.end(), mio);
    assert(posto != in_attesa.end());  // (2)
    in_attesa.erase(posto);
    if (turno) {
      assert(!occupata);  // (3)
      occupata = true;
      titolare = std::this_thread::get_id();
    } else {
      cv.notify_all();  // whoever came next may now be first
    }
    return turno;
  }

  void esci() {
    {
      std::lock_guard l(m);
      assert(occupata && titolare == std::this_thread::get_id());  // (4)
      occupata = false;
      titolare = {};
    }
    cv.notify_all();
  }

  // Gives back the turn `turno` holds, if any.
  static void lascia(CodaScritture*& turno) {
    if (turno) turno->esci();
    turno = nullptr;
  }
};

bool ErroreDatabase::attesa_scaduta() const { return codice_ == SQLITE_BUSY || codice_ == SQLITE_LOCKED; }

// --- Istruzione ---

Istruzione::Istruzione(Connessione& db, Preparata* p, std::unique_ptr<Preparata> propria)
    : db_(&db), p_(p), propria_(std::move(propria)) {
  p_->in_uso = true;
  p_->colonne_verificate = false;
}

Istruzione::Istruzione(Istruzione&& altra) noexcept
    : db_(altra.db_), p_(altra.p_), propria_(std::move(altra.propria_)), turno_(altra.turno_) {
  altra.p_ = nullptr;
  altra.turno_ = nullptr;
}

Istruzione::~Istruzione() {
  if (!p_) return;
  sqlite3_reset(p_->st);
  CodaScritture::lascia(turno_);
  sqlite3_clear_bindings(p_->st);
  p_->in_uso = false;
}


const std::string& Istruzione::sql() const { return p_->sql; }

void Istruzione::errore() { db_->fallisci(p_->sql); }

Istruzione& Istruzione::lega(const Parametri& parametri) {
  sqlite3_stmt* st = p_->st;
  sqlite3_reset(st);
  CodaScritture::lascia(turno_);
  p_->colonne_verificate = false;
  int attesi = sqlite3_bind_parameter_count(st);
  if (attesi != static_cast<int>(parametri.size())) {
    throw ErroreDatabase("numero di parametri errato: attesi " + std::to_string(attesi) + ", forniti " +
                             std::to_string(parametri.size()),
                         SQLITE_RANGE, p_->sql);
  }
  for (size_t i = 0; i < parametri.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    const Valore& v = parametri[i].v;
    int rc;
    if (auto n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(st, idx, *n);
    } else if (auto d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(st, idx, *d);
    } else if (auto t = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text(st, idx, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(st, idx);
    }
    if (rc != SQLITE_OK) errore();
  }
  return *this;
}

bool Istruzione::passo() {
  sqlite3_stmt* st = p_->st;
  // A write that commits by itself holds the lock from its first step to its
  // end: it waits for the writers that came before, as a transaction does.
  const bool da_sola = !sqlite3_stmt_readonly(st) && sqlite3_get_autocommit(db_->db_);
  if (!turno_ && !sqlite3_stmt_busy(st) && da_sola) turno_ = db_->prendi_il_turno();
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    if (!p_->colonne_verificate) {
      if (!p_->colonne || !stesse_colonne(*p_->colonne, p_->st)) p_->colonne = nomi_colonne(p_->st);
      p_->colonne_verificate = true;
    }
    return true;
  }
  CodaScritture::lascia(turno_);  // the statement has committed, or failed and undone its changes
  if (rc == SQLITE_DONE) return false;
  ErroreDatabase e = errore_di(db_->db_, p_->sql);
  db_->annota(e);
  // A write that commits by itself and fails on the disk may have reached it.
  if (da_sola && guasto_del_file(e.codice())) throw ScritturaIncerta(e);
  throw e;
}

Riga Istruzione::riga() {
  sqlite3_stmt* st = p_->st;
  int n = sqlite3_column_count(st);
  std::vector<Valore> valori;
  valori.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_INTEGER: valori.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, i))); break;
      case SQLITE_FLOAT: valori.emplace_back(sqlite3_column_double(st, i)); break;
      case SQLITE_NULL: valori.emplace_back(std::monostate{}); break;
      default: {  // text, and a blob as its bytes
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        int len = sqlite3_column_bytes(st, i);
        valori.emplace_back(std::string(t ? t : "", static_cast<size_t>(len)));
      }
    }
  }
  return Riga(p_->colonne, std::move(valori));
}

std::string_view Istruzione::testo(int colonna) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(p_->st, colonna));
  return t ? std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(p_->st, colonna))) : std::string_view();
}

double Istruzione::reale(int colonna) { return sqlite3_column_double(p_->st, colonna); }

std::int64_t Istruzione::intero(int colonna) { return sqlite3_column_int64(p_->st, colonna); }

std::int64_t Istruzione::esegui(const Parametri& parametri) {
  lega(parametri);
  while (passo()) {
  }
  sqlite3_reset(p_->st);
  return sqlite3_last_insert_rowid(db_->db_);
}

// --- Connessione ---

namespace {

// How long a statement waits for another connection's write to end.
constexpr auto ATTESA_MASSIMA = std::chrono::milliseconds(5000);

// The engine's own timeout lengthens its pauses up to 100 ms: a writer that has
// waited long tries seldom, and writers that just came take the lock before it
// again and again, past the limit, while others still write. With one short
// pause for all, every waiting writer has the same chance each time the lock
// is free.
int attendi_il_turno(void*, int tentativi) {
  thread_local std::chrono::steady_clock::time_point inizio;
  const auto adesso = std::chrono::steady_clock::now();
  if (tentativi == 0) inizio = adesso;
  if (adesso - inizio >= ATTESA_MASSIMA) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

}  // namespace

Connessione::Connessione(const std::filesystem::path& percorso, bool chiavi_esterne)
    : percorso_(percorso), coda_(CodaScritture::di(percorso)) {
  int rc = sqlite3_open_v2(percorso.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "impossibile aprire il database";
    const int esteso = db_ ? sqlite3_extended_errcode(db_) : rc;
    const int numero = db_ ? sqlite3_system_errno(db_) : 0;
    sqlite3_close(db_);
    db_ = nullptr;
    throw ErroreDatabase(msg + ": " + percorso.string(), rc, {}, esteso, numero);
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_handler(db_, attendi_il_turno, nullptr);
  traccia_se_richiesto(db_);
  sqlite3_create_function_v2(db_, "piega", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             funzione_piega, nullptr, nullptr, nullptr);
  // Every acknowledged commit is on disk, also in write-ahead mode. A page cache
  // of up to 64 MB (against the 2 MB default) keeps a large store's pages read
  // once in memory; it grows only as pages are read.
  esegui_script(chiavi_esterne ? "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536"
                               : "PRAGMA synchronous = FULL; PRAGMA cache_size = -65536");
}

Connessione::~Connessione() {
  if (!db_) return;
  cache_.clear();  // finalized before the close, which would otherwise linger
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

Istruzione Connessione::prepara(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    if (!it->second->in_uso) return Istruzione(*this, it->second.get(), nullptr);
    // The same text already running (a query inside the loop over its own
    // rows): a statement of its own for this use.
    auto propria = compila_qui(sql, false);
    Preparata* p = propria.get();
    return Istruzione(*this, p, std::move(propria));
  }
  if (cache_.size() >= LIMITE_CACHE) {
    std::erase_if(cache_, [](const auto& voce) { return !voce.second->in_uso; });
  }
  auto nuova = compila_qui(sql, true);
  Preparata* p = nuova.get();
  cache_.emplace(p->sql, std::move(nuova));
  return Istruzione(*this, p, nullptr);
}

std::vector<Riga> Connessione::query(std::string_view sql, const Parametri& parametri) {
  auto ist = prepara(sql);
  ist.lega(parametri);
  std::vector<Riga> righe;
  while (ist.passo()) righe.push_back(ist.riga());
  return righe;
}

std::optional<Riga> Connessione::query_one(std::string_view sql, const Parametri& parametri) {
  auto ist = prepara(sql);
  ist.lega(parametri);
  if (!ist.passo()) return std::nullopt;
  return ist.riga();
}

std::int64_t Connessione::esegui(std::string_view sql, const Parametri& parametri) {
  return prepara(sql).esegui(parametri);
}

void Connessione::esegui_script(std::string_view sql) {
  std::string testo(sql);
  const char* corrente = testo.c_str();
  const char* fine = testo.c_str() + testo.size();
  while (corrente < fine) {
    sqlite3_stmt* st = nullptr;
    const char* coda = nullptr;
    int rc = sqlite3_prepare_v2(db_, corrente, static_cast<int>(fine - corrente), &st, &coda);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guardia(st, sqlite3_finalize);
    auto istruzione = [&] {
      std::string_view pezzo(corrente, static_cast<size_t>((coda && coda > corrente ? coda : fine) - corrente));
      return trim(pezzo);
    };
    if (rc != SQLITE_OK) fallisci(istruzione());
    if (st) {
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) fallisci(istruzione());
    }
    corrente = coda;
  }
}

int Connessione::modifiche() const { return sqlite3_changes(db_); }

bool Connessione::in_transazione() const { return !sqlite3_get_autocommit(db_); }

void Connessione::rollback() {
  if (in_transazione()) esegui("ROLLBACK");
}

CodaScritture* Connessione::prendi_il_turno() { return coda_ && coda_->entra() ? coda_ : nullptr; }

void Connessione::fallisci(std::string istruzione) {
  ErroreDatabase e = errore_di(db_, std::move(istruzione));
  annota(e);
  throw e;
}

std::unique_ptr<Preparata> Connessione::compila_qui(std::string_view sql, bool a_lungo) {
  try {
    return compila(db_, sql, a_lungo);
  } catch (const ErroreDatabase& e) {
    annota(e);  // compiling reads the schema, and may meet a failing disk
    throw;
  }
}

void Connessione::annota(const ErroreDatabase& e) {
  if (guasto_del_file(e.codice())) guasta_ = true;
}

bool Connessione::esegui_senza_errori(const char* sql) noexcept {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// --- Transazione ---

namespace {
std::string punto(int livello) { return "velmora_" + std::to_string(livello); }
}  // namespace

Transazione::Transazione(Connessione& db)
    : db_(db), livello_(db.transazioni_aperte_ + 1), punto_(db.in_transazione()) {
  if (punto_) {
    db_.esegui("SAVEPOINT " + punto(livello_));
  } else {
    // The write lock is taken now, after the writers that came before.
    turno_ = db_.prendi_il_turno();
    try {
      db_.esegui("BEGIN IMMEDIATE");
    } catch (...) {
      CodaScritture::lascia(turno_);
      throw;
    }
  }
  db_.transazioni_aperte_ = livello_;
}


Transazione::~Transazione() {
  // Errors are ignored here: the engine may already have ended the
  // transaction itself (a full disk, an interrupted statement).
  if (!conclusa_ && db_.in_transazione()) {
    if (punto_) {
      std::string p = punto(livello_);
      db_.esegui_senza_errori(("ROLLBACK TO " + p).c_str());
      db_.esegui_senza_errori(("RELEASE " + p).c_str());
    } else {
      db_.esegui_senza_errori("ROLLBACK");
    }
  }
  db_.transazioni_aperte_ = livello_ - 1;
  CodaScritture::lascia(turno_);
}

void Transazione::commit() {
  if (conclusa_) throw std::logic_error("transazione già confermata");
  if (db_.transazioni_aperte_ != livello_) throw std::logic_error("una transazione interna è ancora aperta");
  if (punto_) {
    db_.esegui("RELEASE " + punto(livello_));
  } else {
    try {
      db_.esegui("COMMIT");
    } catch (const ErroreDatabase& e) {
      // A commit refused while readers finish leaves the transaction open and
      // nothing written, one that found the disk full is undone; any other
      // failure may have left it half on the disk.
      if (e.attesa_scaduta() || e.codice() == SQLITE_FULL) throw;
      db_.guasta_ = true;
      throw ScritturaIncerta(e);
    }
  }
  conclusa_ = true;
  CodaScritture::lascia(turno_);
}

// --- Riga ---

namespace {
// A real beyond the range of long long is cut to its end, as the engine's own
// CAST does: converting it as it is would be undefined. (The engine stores
// no NaN; it reads as null.)
long long intero_da_reale(double d) {
  constexpr double LIMITE = 9223372036854775808.0;  // 2^63, exact as a double
  if (d >= LIMITE) return std::numeric_limits<long long>::max();
  if (d < -LIMITE) return std::numeric_limits<long long>::min();
  if (std::isnan(d)) return 0;
  return static_cast<long long>(d);
}
}  // namespace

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
  if (auto d = std::get_if<double>(&v)) return intero_da_reale(*d);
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
