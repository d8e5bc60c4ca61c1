#include "velmora/services/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/disco.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/sqlite.h"
#include "velmora/testo.h"

namespace velmora::backup {

namespace {

constexpr auto UN_GIORNO = std::chrono::seconds(86400);

orologio::Istante istante_file(fs::file_time_type t) {
  return std::chrono::time_point_cast<orologio::Istante::duration>(std::chrono::file_clock::to_sys(t));
}

// The backup set: regular files directly in the backup folder named
// "backup_*.db", sorted by name. Automatic backups ("backup_<date>") sort
// before manual ones ("backup_manuale_<date>"), each kind in date order.
std::vector<fs::path> insieme_backup() {
  std::vector<fs::path> file;
  std::error_code ec;
  const fs::path& cartella = config::percorsi().BACKUP_DIR;
  if (!fs::is_directory(cartella, ec)) return file;
  for (const auto& voce : fs::directory_iterator(cartella)) {
    std::string nome = voce.path().filename().string();
    if (inizia_con(nome, "backup_") && finisce_con(nome, ".db") && voce.is_regular_file(ec)) {
      file.push_back(voce.path());
    }
  }
  std::sort(file.begin(), file.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return file;
}

// When the database's content was last written: the log beside it holds the
// latest commits until they are folded into the main file.
fs::file_time_type ultima_scrittura(const fs::path& db) {
  auto t = fs::last_write_time(db);
  std::error_code ec;
  fs::path wal = db;
  wal += "-wal";
  auto t_wal = fs::last_write_time(wal, ec);
  return (!ec && t_wal > t) ? t_wal : t;
}

// Page-by-page copy between two open databases, in the destination's own
// write transaction: the destination holds either all of it or what it had.
void trasferisci(sqlite3* origine, sqlite3* destinazione) {
  sqlite3_backup* b = sqlite3_backup_init(destinazione, "main", origine, "main");
  if (!b) throw ErroreDatabase(sqlite3_errmsg(destinazione), sqlite3_errcode(destinazione));
  int rc;
  do {
    rc = sqlite3_backup_step(b, 50);
    // Another connection holds a lock: give it a moment and carry on.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw ErroreDatabase(sqlite3_errmsg(destinazione), rc);
}

using Lettura = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// The file as an engine address that opens it unchanging: nothing is locked or
// written beside it. A plain read-only open of a file in write-ahead mode (a
// copy of the live database) would leave a "-wal" and a "-shm" next to it.
std::string indirizzo_immutabile(const fs::path& file) {
  return (file.is_absolute() ? "file://" : "file:") + codifica_url(file.string()) + "?immutable=1";
}

// The chosen file opens unchanging; the copy this program prepared opens as
// usual, so that a log it may still have is read too.
Lettura apri_in_lettura(const fs::path& file, bool scelto = true) {
  sqlite3* h = nullptr;
  int rc = scelto ? sqlite3_open_v2(indirizzo_immutabile(file).c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                  : sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  Lettura guardia(h, sqlite3_close_v2);
  if (rc != SQLITE_OK) throw ErroreDatabase(h ? sqlite3_errmsg(h) : "impossibile aprire il database", rc);
  return guardia;
}

// Opens the file without creating it and reads one name from its schema: a
// file that is not a database fails here with the engine's message.
void verifica_database(const fs::path& file) {
  auto guardia = apri_in_lettura(file);
  sqlite3* h = guardia.get();
  int rc;
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master LIMIT 1", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  }
  throw ErroreDatabase(sqlite3_errmsg(h), sqlite3_errcode(h));
}

// The first column of each row of a statement on a read-only handle.
std::vector<std::string> valori(sqlite3* h, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
    throw ErroreDatabase(sqlite3_errmsg(h), sqlite3_errcode(h));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guardia(st, sqlite3_finalize);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    auto t = sqlite3_column_text(st, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  if (rc != SQLITE_DONE) throw ErroreDatabase(sqlite3_errmsg(h), rc);
  return out;
}

// A database that opens is not yet a store of this program: an empty file
// opens as an empty database, which would replace every record with nothing;
// a damaged one would bring its damage along.
void verifica_archivio(const fs::path& file) {
  auto guardia = apri_in_lettura(file);
  auto tabelle = valori(guardia.get(), "SELECT name FROM sqlite_master WHERE type = 'table'");
  for (const char* necessaria : {"immobili", "inquilini", "contratti", "pagamenti", "ricevute", "impostazioni"}) {
    if (std::find(tabelle.begin(), tabelle.end(), necessaria) == tabelle.end()) {
      throw std::runtime_error("il file non è un archivio di Velmora (manca la tabella " + std::string(necessaria) +
                               ").");
    }
  }
  auto esito = valori(guardia.get(), "PRAGMA integrity_check(1)");
  if (esito.empty() || esito.front() != "ok") {
    throw std::runtime_error("il file è danneggiato (" + (esito.empty() ? std::string("controllo non riuscito") : esito.front()) +
                             ").");
  }
}

// Table -> columns of a store, the engine's own tables aside.
std::map<std::string, std::set<std::string>> colonne_per_tabella(Connessione& db) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& r : db.query("SELECT m.name AS tabella, c.name AS colonna FROM sqlite_master m, "
                                "pragma_table_info(m.name) c WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%'")) {
    out[r.testo("tabella")].insert(r.testo("colonna"));
  }
  return out;
}

// Brings a copy of the chosen file to this version, as a start would, and
// checks that it then holds every table and column of this version: a file
// whose tables only bear our names is another program's.
void aggiorna_copia(Connessione& copia) {
  try {
    database::aggiorna_archivio(copia);
  } catch (const ErroreDatabase& e) {
    // A statement of the steps that does not fit the file's tables.
    if (e.codice() != SQLITE_ERROR) throw;
    throw std::runtime_error("il file non è un archivio di Velmora (" + e.messaggio() + ").");
  }
  Connessione riferimento(":memory:", false);
  database::aggiorna_schema(riferimento, database::testo_schema());
  auto presenti = colonne_per_tabella(copia);
  for (const auto& [tabella, colonne] : colonne_per_tabella(riferimento)) {
    auto it = presenti.find(tabella);
    if (it == presenti.end()) {
      throw std::runtime_error("il file non è un archivio di Velmora (manca la tabella " + tabella + ").");
    }
    for (const auto& colonna : colonne) {
      if (!it->second.count(colonna)) {
        throw std::runtime_error("il file non è un archivio di Velmora (manca la colonna " + tabella + "." + colonna +
                                 ").");
      }
    }
  }
}

void rimuovi_database(const fs::path& file) {
  std::error_code ec;
  for (const char* coda : {"", "-journal", "-wal", "-shm"}) fs::remove(file.string() + coda, ec);
}

// The safety copy of the current database, then the file's content over it.
void sostituisci_database(const fs::path& file) {
  const auto& p = config::percorsi();
  if (fs::exists(p.DB_PATH)) {
    auto copia = p.BACKUP_DIR / ("pre_ripristino_" + orologio::formatta(orologio::adesso(), "%Y%m%d_%H%M%S") + ".db");
    // The database runs with a write-ahead log, so its main file alone may
    // lack the latest commits: the safety copy is a full online copy, dated
    // like the content it holds.
    auto scritto = ultima_scrittura(p.DB_PATH);
    _backup_sqlite(copia);
    fs::last_write_time(copia, scritto);
  }
  // Last step, and one transaction of the live database: a failure leaves the
  // old content whole, and open connections see the new one at their next
  // read (a file copied over a database with a log would mix the two).
  {
    auto origine = apri_in_lettura(file, false);
    Connessione destinazione(p.DB_PATH, false);
    trasferisci(origine.get(), destinazione.handle());
  }
}

}  // namespace

void _backup_sqlite(const fs::path& destinazione) {
  // Written under a name outside the backup set and renamed only once whole:
  // a copy cut short (the program killed during the daily backup) is never
  // taken for a backup, and an older copy of the same name stays until then.
  fs::path parziale = destinazione;
  parziale += SUFFISSO_PARZIALE;
  std::error_code ec;
  fs::remove(parziale, ec);
  try {
    Connessione origine(config::percorsi().DB_PATH, false);
    Connessione copia(parziale, false);
    trasferisci(origine.handle(), copia.handle());
    // The copy takes the live database's write-ahead mode with its pages; a
    // backup must be one self-contained file. The switch also syncs it.
    copia.esegui_script("PRAGMA journal_mode = DELETE");
  } catch (...) {
    fs::remove(parziale, ec);
    throw;
  }
  fs::rename(parziale, destinazione);
  disco::sincronizza_cartella(destinazione.has_parent_path() ? destinazione.parent_path() : fs::path("."));
}

void rimuovi_parziali() {
  std::error_code ec;
  for (const auto& voce : fs::directory_iterator(config::percorsi().BACKUP_DIR, ec)) {
    if (finisce_con(voce.path().filename().string(), SUFFISSO_PARZIALE)) fs::remove(voce.path(), ec);
  }
}

fs::path backup_manuale(const fs::path& destinazione) {
  if (destinazione.has_parent_path()) fs::create_directories(destinazione.parent_path());
  _backup_sqlite(destinazione);
  return destinazione;
}

std::optional<fs::path> backup_automatico_se_necessario() {
  config::ensure_dirs();
  fs::path obiettivo = config::percorsi().BACKUP_DIR / ("backup_" + orologio::oggi() + ".db");
  if (fs::exists(obiettivo)) return std::nullopt;
  auto insieme = insieme_backup();
  if (!insieme.empty()) {
    // The newest by name: the latest manual backup if any, else the latest automatic one.
    std::error_code ec;
    auto modificato = fs::last_write_time(insieme.back(), ec);
    if (!ec && orologio::adesso() - istante_file(modificato) < UN_GIORNO) return std::nullopt;
  }
  _backup_sqlite(obiettivo);
  _pulisci_vecchi_backup();
  return obiettivo;
}

void _pulisci_vecchi_backup() {
  auto insieme = insieme_backup();
  if (insieme.size() <= static_cast<size_t>(MAX_BACKUP_AUTOMATICI)) return;
  size_t da_togliere = insieme.size() - MAX_BACKUP_AUTOMATICI;
  for (size_t i = 0; i < da_togliere; ++i) {
    std::error_code ec;
    fs::remove(insieme[i], ec);  // one that cannot go stays; the next rotation tries again
  }
}

std::vector<VoceBackup> lista_backup() {
  auto insieme = insieme_backup();
  std::vector<VoceBackup> voci;
  for (auto it = insieme.rbegin(); it != insieme.rend(); ++it) {
    std::error_code ec1, ec2;
    auto byte = fs::file_size(*it, ec1);
    auto modificato = fs::last_write_time(*it, ec2);
    if (ec1 || ec2) continue;  // removed while we were listing
    voci.push_back({it->filename().string(), it->string(), arrotonda(static_cast<double>(byte) / 1024.0, 1),
                    orologio::formatta(istante_file(modificato), "%d/%m/%Y %H:%M")});
  }
  return voci;
}

void verifica_file(const fs::path& file) {
  if (!fs::exists(file)) throw std::runtime_error("File non trovato: " + file.string());
  verifica_database(file);
  verifica_archivio(file);
}

void ripristina(const fs::path& file) {
  verifica_file(file);
  const auto& p = config::percorsi();
  config::ensure_dirs();
  // What replaces the database is a copy of the file brought to this version
  // (schema steps, missing defaults): the pages served before the restart
  // read the columns they expect, and a file that cannot be brought up to
  // date is refused while the database is still untouched. The name is a
  // partial copy's, so a run cut short leaves nothing the next start keeps.
  const fs::path pronto = p.BACKUP_DIR / (std::string("_ripristino.db") + SUFFISSO_PARZIALE);
  rimuovi_database(pronto);
  try {
    {
      auto origine = apri_in_lettura(file);
      Connessione copia(pronto, false);
      trasferisci(origine.get(), copia.handle());
      aggiorna_copia(copia);
    }
    sostituisci_database(pronto);
  } catch (...) {
    rimuovi_database(pronto);
    throw;
  }
  rimuovi_database(pronto);
  // Idle connections kept for requests start afresh.
  database::rinnova_connessioni();
}

}  // namespace velmora::backup
