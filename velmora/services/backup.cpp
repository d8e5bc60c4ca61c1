#include "velmora/services/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/database.h"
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

// A plain copy that keeps the modification time, so the copy still tells
// when its content was written.
void copia_con_data(const fs::path& da, const fs::path& a) {
  fs::copy_file(da, a, fs::copy_options::overwrite_existing);
  fs::last_write_time(a, fs::last_write_time(da));
}

// Opens the file without creating it and reads one name from its schema: a
// file that is not a database fails here with the engine's message.
void verifica_database(const fs::path& file) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guardia(h, sqlite3_close_v2);
  if (rc != SQLITE_OK) throw ErroreDatabase(h ? sqlite3_errmsg(h) : "impossibile aprire il database", rc);
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master LIMIT 1", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  }
  throw ErroreDatabase(sqlite3_errmsg(h), sqlite3_errcode(h));
}

}  // namespace

void _backup_sqlite(const fs::path& destinazione) {
  Connessione origine(config::percorsi().DB_PATH, false);
  Connessione copia(destinazione, false);
  sqlite3_backup* b = sqlite3_backup_init(copia.handle(), "main", origine.handle(), "main");
  if (!b) throw ErroreDatabase(sqlite3_errmsg(copia.handle()), sqlite3_errcode(copia.handle()));
  int rc;
  do {
    rc = sqlite3_backup_step(b, 50);
    // Another connection holds a lock: give it a moment and carry on.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw ErroreDatabase(sqlite3_errmsg(copia.handle()), rc);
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

void ripristina(const fs::path& file) {
  if (!fs::exists(file)) throw std::runtime_error("File non trovato: " + file.string());
  verifica_database(file);
  const auto& p = config::percorsi();
  if (fs::exists(p.DB_PATH)) {
    config::ensure_dirs();
    auto copia = p.BACKUP_DIR / ("pre_ripristino_" + orologio::formatta(orologio::adesso(), "%Y%m%d_%H%M%S") + ".db");
    copia_con_data(p.DB_PATH, copia);
  }
  // Last step: if anything above failed, the database is still the old one.
  copia_con_data(file, p.DB_PATH);
  // Connections kept open for requests hold pages of the old content.
  database::rinnova_connessioni();
}

}  // namespace velmora::backup
