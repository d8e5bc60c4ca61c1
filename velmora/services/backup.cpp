#include "velmora/services/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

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

// The setting a restored store carries while its files wait in the folder
// "_ripristino_file-<mark>": the mark of that folder.
constexpr const char* CHIAVE_FILE_RIPRISTINO = "_ripristino_file";
constexpr const char* PREFISSO_FILE_RIPRISTINO = "_ripristino_file-";

constexpr const char* NON_TROVATO =
    "il file caricato non è più disponibile. Scegli di nuovo il file e riprova.";
constexpr const char* NON_DATABASE =
    "il file scelto non è un backup di Velmora. Scegli un file .db o un archivio .zip creato da Velmora.";
constexpr const char* DANNEGGIATO = "il file scelto è danneggiato. Scegli un altro backup.";
constexpr const char* NON_CORRISPONDE =
    "il file non è un archivio di Velmora (le sue tabelle non sono quelle di Velmora). Scegli un altro backup.";
constexpr const char* PIU_RECENTE =
    "il file è stato creato da una versione più recente di Velmora. Aggiorna Velmora e poi ripristina il file.";
constexpr const char* OGGETTI_ESTRANEI =
    "il file contiene trigger o viste che Velmora non crea: può essere stato modificato da un altro programma. "
    "Scegli un backup creato da Velmora.";

orologio::Istante istante_file(fs::file_time_type t) {
  return std::chrono::time_point_cast<orologio::Istante::duration>(std::chrono::file_clock::to_sys(t));
}

// A mark no other run or call has used: the time, the process, a counter.
std::string segno_unico() {
  static std::atomic<unsigned> contatore{0};
  return orologio::formatta(orologio::adesso(), "%Y%m%d%H%M%S") + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(++contatore);
}

bool solo_cifre(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool data_iso(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && solo_cifre(s.substr(0, 4)) && solo_cifre(s.substr(5, 2)) &&
         solo_cifre(s.substr(8, 2));
}

// What a name of the backup folder is: a daily backup, a manual one (the
// n-th of its day) or another "backup_*.db" file.
enum class Tipo { GIORNALIERO = 0, MANUALE = 1, ALTRO = 2 };
struct Classe {
  Tipo tipo;
  std::string data;
  long long numero;
  std::string nome;
  // Daily before manual, each kind by day and number: the order of the set.
  bool operator<(const Classe& o) const {
    return std::tie(tipo, data, numero, nome) < std::tie(o.tipo, o.data, o.numero, o.nome);
  }
};

Classe classifica(const std::string& nome) {
  std::string_view s(nome);
  if (inizia_con(s, "backup_manuale_") && finisce_con(s, ".db")) {
    std::string_view resto = s.substr(15, s.size() - 15 - 3);
    if (data_iso(resto.substr(0, std::min<size_t>(resto.size(), 10)))) {
      std::string_view coda = resto.substr(10);
      if (coda.empty()) return {Tipo::MANUALE, std::string(resto.substr(0, 10)), 1, nome};
      if (coda[0] == '_' && solo_cifre(coda.substr(1)) && coda.size() < 12) {
        return {Tipo::MANUALE, std::string(resto.substr(0, 10)), std::stoll(std::string(coda.substr(1))), nome};
      }
    }
  } else if (inizia_con(s, "backup_") && s.size() == 20 && finisce_con(s, ".db") && data_iso(s.substr(7, 10))) {
    return {Tipo::GIORNALIERO, std::string(s.substr(7, 10)), 0, nome};
  }
  return {Tipo::ALTRO, "", 0, nome};
}

// The backup set: regular files directly in the backup folder named
// "backup_*.db", daily ones first, then manual ones, each in date order.
std::vector<std::pair<Classe, fs::path>> insieme_backup() {
  std::vector<std::pair<Classe, fs::path>> file;
  std::error_code ec;
  const fs::path& cartella = config::percorsi().BACKUP_DIR;
  if (!fs::is_directory(cartella, ec)) return file;
  for (const auto& voce : fs::directory_iterator(cartella, ec)) {
    std::string nome = voce.path().filename().string();
    if (inizia_con(nome, "backup_") && finisce_con(nome, ".db") && voce.is_regular_file(ec)) {
      file.emplace_back(classifica(nome), voce.path());
    }
  }
  std::sort(file.begin(), file.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return file;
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

// An engine failure on the chosen file in the landlord's words when it is the
// file's fault; a failure of the system (I/O, descriptors) goes on as it is.
[[noreturn]] void rifiuta_file(const ErroreDatabase& e) {
  switch (e.codice() & 0xff) {
    case SQLITE_NOTADB:
      throw ErroreBackup(NON_DATABASE);
    case SQLITE_CORRUPT:
    case SQLITE_RANGE:
    case SQLITE_FORMAT:
      throw ErroreBackup(DANNEGGIATO);
    default:
      throw e;
  }
}

// The triggers and views of this version's own schema, as "type name".
std::set<std::string> oggetti_del_programma() {
  Connessione riferimento(":memory:", false);
  database::aggiorna_schema(riferimento, database::testo_schema());
  std::set<std::string> out;
  for (const auto& r : riferimento.query("SELECT type || ' ' || name AS o FROM sqlite_master "
                                         "WHERE type IN ('trigger', 'view')")) {
    out.insert(r.testo("o"));
  }
  return out;
}

// A database that opens is not yet a store of this program: an empty file
// opens as an empty database, which would replace every record with nothing;
// a damaged one would bring its damage along; one of a newer version or with
// code of its own (a trigger that deletes on every payment) would run here
// as it was never meant to.
void verifica_archivio(sqlite3* h) {
  auto versione = valori(h, "PRAGMA user_version");
  if (!versione.empty() && std::stoll(versione.front()) > database::VERSIONE_SCHEMA) throw ErroreBackup(PIU_RECENTE);
  auto tabelle = valori(h, "SELECT name FROM sqlite_master WHERE type = 'table'");
  for (const char* necessaria : {"immobili", "inquilini", "contratti", "pagamenti", "ricevute", "impostazioni"}) {
    if (std::find(tabelle.begin(), tabelle.end(), necessaria) == tabelle.end()) {
      throw ErroreBackup("il file non è un archivio di Velmora (manca la tabella " + std::string(necessaria) + ").");
    }
  }
  auto esito = valori(h, "PRAGMA integrity_check(1)");
  if (esito.empty() || esito.front() != "ok") throw ErroreBackup(DANNEGGIATO);
  auto propri = oggetti_del_programma();
  for (const auto& o : valori(h, "SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('trigger', 'view')")) {
    if (!propri.contains(o)) throw ErroreBackup(OGGETTI_ESTRANEI);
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
    throw ErroreBackup(NON_CORRISPONDE);
  }
  Connessione riferimento(":memory:", false);
  database::aggiorna_schema(riferimento, database::testo_schema());
  auto presenti = colonne_per_tabella(copia);
  for (const auto& [tabella, colonne] : colonne_per_tabella(riferimento)) {
    auto it = presenti.find(tabella);
    if (it == presenti.end()) {
      throw ErroreBackup("il file non è un archivio di Velmora (manca la tabella " + tabella + ").");
    }
    for (const auto& colonna : colonne) {
      if (!it->second.contains(colonna)) {
        throw ErroreBackup("il file non è un archivio di Velmora (manca la colonna " + tabella + "." + colonna + ").");
      }
    }
  }
}

void rimuovi_database(const fs::path& file) {
  std::error_code ec;
  for (const char* coda : {"", "-journal", "-wal", "-shm"}) fs::remove(file.string() + coda, ec);
}

// Restores run one at a time: each prepares its copy under the same names.
std::mutex& mutex_ripristino() {
  static std::mutex m;
  return m;
}

// The files of a restored archive go to their places; the mark in the store
// goes with the last of them, so that a run cut short in between is finished
// by the next start.
void completa_file_ripristino(Connessione& db, const fs::path& cartella) {
  sposta_al_loro_posto(cartella);
  db.esegui("DELETE FROM impostazioni WHERE chiave = ?", {CHIAVE_FILE_RIPRISTINO});
}

// What libzip writes an archive under before renaming it into place:
// "<name>.XXXXXX", here always beside a temporary name "….tmp-<pid>-<n>".
bool provvisorio_di_libzip(const std::string& nome) {
  const size_t punto = nome.rfind('.');
  if (punto == std::string::npos || nome.size() - punto != 7) return false;
  const std::string prima = nome.substr(0, punto);
  const size_t tmp = prima.rfind(".tmp-");
  if (tmp == std::string::npos) return false;
  const std::string numeri = prima.substr(tmp + 5);
  const size_t trattino = numeri.find('-');
  return trattino != std::string::npos && solo_cifre(numeri.substr(0, trattino)) &&
         solo_cifre(numeri.substr(trattino + 1));
}

// Entries of the backup folder that only a run cut short leaves behind.
bool lasciato_da_interruzione(const std::string& nome) {
  if (provvisorio_di_libzip(nome)) return true;
  for (const char* coda : {"", "-journal", "-wal", "-shm"}) {
    if (finisce_con(nome, std::string(SUFFISSO_PARZIALE) + coda)) return true;
  }
  for (const char* inizio : {"_upload_ripristino", "_ripristino", "_export_db", "_sicurezza"}) {
    if (inizia_con(nome, inizio)) return true;
  }
  return false;
}

}  // namespace

void _backup_sqlite(const fs::path& destinazione) {
  // Written under a name outside the backup set and renamed only once whole:
  // a copy cut short (the program killed during the daily backup) is never
  // taken for a backup, and an older copy of the same name stays until then.
  // The name is this call's own: two copies at once never share it.
  fs::path parziale = destinazione;
  parziale += "-" + segno_unico() + SUFFISSO_PARZIALE;
  std::error_code ec;
  try {
    Connessione origine(config::percorsi().DB_PATH, false);
    Connessione copia(parziale, false);
    trasferisci(origine.handle(), copia.handle());
    // The copy takes the live database's write-ahead mode with its pages; a
    // backup must be one self-contained file. The switch also syncs it.
    copia.esegui_script("PRAGMA journal_mode = DELETE");
  } catch (...) {
    rimuovi_database(parziale);
    throw;
  }
  fs::rename(parziale, destinazione);
  disco::sincronizza_cartella(destinazione.has_parent_path() ? destinazione.parent_path() : fs::path("."));
}

fs::path backup_manuale(const fs::path& destinazione) {
  if (destinazione.has_parent_path()) fs::create_directories(destinazione.parent_path());
  _backup_sqlite(destinazione);
  return destinazione;
}

fs::path pubblica_con_nome_nuovo(const fs::path& provvisorio, const fs::path& cartella, const std::string& base,
                                 const std::string& estensione) {
  static std::mutex senza_renameat2;
  for (long long n = 1;; ++n) {
    fs::path finale = cartella / (base + (n > 1 ? "_" + std::to_string(n) : "") + estensione);
    if (::renameat2(AT_FDCWD, provvisorio.c_str(), AT_FDCWD, finale.c_str(), RENAME_NOREPLACE) == 0) return finale;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) throw fs::filesystem_error("rename", provvisorio, finale, {errno, std::generic_category()});
    // A file system without the exclusive rename: this process's own copies
    // still never share a name.
    std::lock_guard<std::mutex> turno(senza_renameat2);
    std::error_code ec;
    if (fs::exists(finale, ec)) continue;
    fs::rename(provvisorio, finale);
    return finale;
  }
}

fs::path nuovo_backup_manuale() {
  config::ensure_dirs();
  const fs::path& cartella = config::percorsi().BACKUP_DIR;
  const std::string base = "backup_manuale_" + orologio::oggi();
  fs::path provvisorio = cartella / ("_nuovo_manuale-" + segno_unico() + ".db");
  provvisorio += SUFFISSO_PARZIALE;
  try {
    _backup_sqlite(provvisorio);
    auto finale = pubblica_con_nome_nuovo(provvisorio, cartella, base, ".db");
    disco::sincronizza_cartella(cartella);
    return finale;
  } catch (...) {
    rimuovi_database(provvisorio);
    throw;
  }
}

bool elimina_backup_manuale(std::string_view nome) {
  std::string n(nome);
  if (classifica(n).tipo != Tipo::MANUALE) return false;
  fs::path file = config::percorsi().BACKUP_DIR / n;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  return fs::remove(file, ec);
}

std::optional<fs::path> backup_automatico_se_necessario() {
  config::ensure_dirs();
  fs::path obiettivo = config::percorsi().BACKUP_DIR / ("backup_" + orologio::oggi() + ".db");
  if (fs::exists(obiettivo)) return std::nullopt;
  auto insieme = insieme_backup();
  // The latest manual backup if any, else the latest automatic one; a file of
  // another name in the set tells nothing.
  auto ultimo = std::find_if(insieme.rbegin(), insieme.rend(), [](const auto& v) { return v.first.tipo != Tipo::ALTRO; });
  if (ultimo != insieme.rend()) {
    std::error_code ec;
    auto modificato = fs::last_write_time(ultimo->second, ec);
    if (!ec && orologio::adesso() - istante_file(modificato) < UN_GIORNO) return std::nullopt;
  }
  _backup_sqlite(obiettivo);
  _pulisci_vecchi_backup();
  return obiettivo;
}

void _pulisci_vecchi_backup() {
  std::vector<fs::path> giornalieri;
  for (const auto& [classe, file] : insieme_backup()) {
    if (classe.tipo == Tipo::GIORNALIERO) giornalieri.push_back(file);
  }
  if (giornalieri.size() <= static_cast<size_t>(MAX_BACKUP_AUTOMATICI)) return;
  size_t da_togliere = giornalieri.size() - MAX_BACKUP_AUTOMATICI;
  for (size_t i = 0; i < da_togliere; ++i) {
    std::error_code ec;
    fs::remove(giornalieri[i], ec);  // one that cannot go stays; the next rotation tries again
  }
}

std::vector<VoceBackup> lista_backup() {
  auto insieme = insieme_backup();
  // Manual ones first: the set's order with the kinds swapped, each newest first.
  std::stable_sort(insieme.begin(), insieme.end(), [](const auto& a, const auto& b) {
    auto rango = [](Tipo t) { return t == Tipo::MANUALE ? 0 : t == Tipo::GIORNALIERO ? 1 : 2; };
    if (rango(a.first.tipo) != rango(b.first.tipo)) return rango(a.first.tipo) < rango(b.first.tipo);
    return b.first < a.first;
  });
  std::vector<VoceBackup> voci;
  for (const auto& [classe, file] : insieme) {
    std::error_code ec1, ec2;
    auto byte = fs::file_size(file, ec1);
    auto modificato = fs::last_write_time(file, ec2);
    if (ec1 || ec2) continue;  // removed while we were listing
    voci.push_back({classe.nome, file.string(), arrotonda(static_cast<double>(byte) / 1024.0, 1),
                    orologio::formatta(istante_file(modificato), "%d/%m/%Y %H:%M"), classe.tipo == Tipo::MANUALE});
  }
  return voci;
}

std::string occasione_copia(std::string_view nome) {
  if (!finisce_con(nome, ".zip")) return "";
  if (inizia_con(nome, "pre_ripristino_")) return "prima di un ripristino";
  if (inizia_con(nome, "pre_azzera_")) return "prima di un azzeramento";
  return "";
}

std::vector<VoceBackup> lista_copie_sicurezza() {
  std::vector<std::pair<orologio::Istante, VoceBackup>> trovate;
  std::error_code ec;
  const fs::path& cartella = config::percorsi().BACKUP_DIR;
  if (!fs::is_directory(cartella, ec)) return {};
  for (const auto& voce : fs::directory_iterator(cartella, ec)) {
    std::string nome = voce.path().filename().string();
    std::error_code ec1, ec2, ec3;
    if (occasione_copia(nome).empty() || !voce.is_regular_file(ec1)) continue;
    auto byte = fs::file_size(voce.path(), ec2);
    auto modificato = fs::last_write_time(voce.path(), ec3);
    if (ec1 || ec2 || ec3) continue;  // removed while we were listing
    const auto quando = istante_file(modificato);
    trovate.push_back({quando, {nome, voce.path().string(), arrotonda(static_cast<double>(byte) / 1024.0, 1),
                                orologio::formatta(quando, "%d/%m/%Y %H:%M"), false}});
  }
  // Newest first; two of the same second by name, whose counter comes later.
  std::sort(trovate.begin(), trovate.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second.nome > b.second.nome;
  });
  std::vector<VoceBackup> out;
  for (auto& [quando, v] : trovate) out.push_back(std::move(v));
  return out;
}

double dimensione_manuali_kb() {
  std::uintmax_t totale = 0;
  for (const auto& [classe, file] : insieme_backup()) {
    std::error_code ec;
    auto byte = fs::file_size(file, ec);
    if (classe.tipo == Tipo::MANUALE && !ec) totale += byte;
  }
  return arrotonda(static_cast<double>(totale) / 1024.0, 1);
}

fs::path copia_di_sicurezza(const std::string& prefisso) {
  config::ensure_dirs();
  const fs::path& cartella = config::percorsi().BACKUP_DIR;
  const fs::path db = cartella / ("_sicurezza-" + segno_unico() + ".db");
  const fs::path zip = disco::percorso_provvisorio(cartella / (prefisso + ".zip"));
  std::error_code ec;
  try {
    _backup_sqlite(db);
    std::vector<VoceArchivio> voci{{VOCE_DATABASE, db}};
    for (auto& v : file_utente()) voci.push_back(std::move(v));
    // Stored as they are: most of the files are compressed already, and the
    // copy holds up the reset or restore that waits for it.
    scrivi_zip(zip, voci, false);
    auto finale = pubblica_con_nome_nuovo(
        zip, cartella, prefisso + orologio::formatta(orologio::adesso(), "%Y%m%d_%H%M%S"), ".zip");
    disco::sincronizza_cartella(cartella);
    rimuovi_database(db);
    return finale;
  } catch (...) {
    rimuovi_database(db);
    fs::remove(zip, ec);
    throw;
  }
}

void verifica_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw ErroreBackup(NON_TROVATO);
  try {
    auto guardia = apri_in_lettura(file);
    verifica_archivio(guardia.get());
  } catch (const ErroreDatabase& e) {
    rifiuta_file(e);
  }
}

void ripristina(const fs::path& file) {
  std::lock_guard<std::mutex> turno(mutex_ripristino());
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw ErroreBackup(NON_TROVATO);
  const auto& p = config::percorsi();
  config::ensure_dirs();
  // What replaces the database is a copy of the file brought to this version
  // (schema steps, missing defaults): the pages served before the restart
  // read the columns they expect, and a file that cannot be brought up to
  // date is refused while the database is still untouched. Every name is a
  // partial copy's, so a run cut short leaves nothing the next start keeps.
  const std::string segno = segno_unico();
  const fs::path pronto = p.BACKUP_DIR / (std::string("_ripristino.db") + SUFFISSO_PARZIALE);
  const fs::path estratto = p.BACKUP_DIR / (std::string("_ripristino_zip.db") + SUFFISSO_PARZIALE);
  const fs::path cartella_file = p.BACKUP_DIR / (PREFISSO_FILE_RIPRISTINO + segno);
  bool con_file = false;
  try {
    fs::path scelto = file;
    if (e_archivio_zip(file)) {
      rimuovi_database(estratto);
      estrai_zip(file, estratto, cartella_file);
      scelto = estratto;
      con_file = true;
    }
    verifica_file(scelto);
    rimuovi_database(pronto);
    {
      auto origine = apri_in_lettura(scelto);
      Connessione copia(pronto, false);
      try {
        trasferisci(origine.get(), copia.handle());
      } catch (const ErroreDatabase& e) {
        rifiuta_file(e);
      }
      aggiorna_copia(copia);
      // The restored store names the folder its files wait in until they are in place.
      if (con_file) database::scrivi_impostazione(copia, CHIAVE_FILE_RIPRISTINO, segno);
    }
    rimuovi_database(estratto);
    // The safety copy keeps the current store with its files.
    if (fs::exists(p.DB_PATH)) copia_di_sicurezza("pre_ripristino_");
    // Last step, and one transaction of the live database: a failure leaves the
    // old content whole, and open connections see the new one at their next
    // read (a file copied over a database with a log would mix the two).
    auto origine = apri_in_lettura(pronto, false);
    Connessione destinazione(p.DB_PATH, false);
    trasferisci(origine.get(), destinazione.handle());
  } catch (...) {
    rimuovi_database(pronto);
    rimuovi_database(estratto);
    fs::remove_all(cartella_file, ec);
    throw;
  }
  rimuovi_database(pronto);
  // Idle connections kept for requests start afresh.
  database::rinnova_connessioni();
  if (con_file) {
    try {
      Connessione db(p.DB_PATH, false);
      completa_file_ripristino(db, cartella_file);
    } catch (...) {
      // The store is restored; the files still waiting reach their places at
      // the restart the landlord is asked for.
    }
  }
}

void rimuovi_parziali() {
  const auto& p = config::percorsi();
  std::error_code ec;
  if (!fs::is_directory(p.BACKUP_DIR, ec)) return;
  // A restore of an archive cut short: its files go in when its store
  // replaced the database, else they are dropped with the rest.
  std::optional<std::string> in_attesa;
  try {
    Connessione db(p.DB_PATH, false);
    in_attesa = database::leggi_impostazione(db, CHIAVE_FILE_RIPRISTINO);
    if (in_attesa) {
      fs::path cartella = p.BACKUP_DIR / (PREFISSO_FILE_RIPRISTINO + *in_attesa);
      if (fs::is_directory(cartella, ec)) {
        completa_file_ripristino(db, cartella);
      } else {
        db.esegui("DELETE FROM impostazioni WHERE chiave = ?", {CHIAVE_FILE_RIPRISTINO});
      }
    }
  } catch (...) {
    // Left for the next start: the folder stays while the store names it.
    if (in_attesa) return;
  }
  std::vector<fs::path> via;
  for (const auto& voce : fs::directory_iterator(p.BACKUP_DIR, ec)) {
    if (lasciato_da_interruzione(voce.path().filename().string())) via.push_back(voce.path());
  }
  // The archives of the full export are written by libzip too.
  for (const auto& voce : fs::directory_iterator(p.EXPORT_DIR, ec)) {
    if (provvisorio_di_libzip(voce.path().filename().string()) && voce.is_regular_file(ec)) via.push_back(voce.path());
  }
  for (const auto& f : via) fs::remove_all(f, ec);
  disco::togli_provvisori(p.BACKUP_DIR, false);
}

namespace {

// What the operation is called at the start of its message.
const char* titolo(Operazione operazione) {
  switch (operazione) {
    case Operazione::BACKUP:
      return "Backup non riuscito";
    case Operazione::RIPRISTINO:
      return "Ripristino fallito";
    case Operazione::AZZERAMENTO:
      return "Azzeramento non riuscito, nessun dato è stato eliminato";
    case Operazione::ESPORTAZIONE:
      return "Esportazione non riuscita";
  }
  return "Operazione non riuscita";
}

// The system's error number behind an exception, 0 when it has none.
int numero_di(const std::exception& e) {
  if (auto s = dynamic_cast<const std::system_error*>(&e)) {
    const auto& c = s->code().category();
    if (c == std::generic_category() || c == std::system_category()) return s->code().value();
  }
  return 0;
}

}  // namespace

std::string messaggio_errore(Operazione operazione, const std::exception& e) {
  const std::string inizio = titolo(operazione);
  if (auto b = dynamic_cast<const ErroreBackup*>(&e)) return inizio + ": " + b->what();
  if (disco::spazio_esaurito(e)) return inizio + ". " + disco::SPAZIO_ESAURITO;
  const std::string invariati = operazione == Operazione::RIPRISTINO ? " I dati attuali non sono stati cambiati." : "";
  if (auto db = dynamic_cast<const ErroreDatabase*>(&e)) {
    int codice = db->codice() & 0xff;
    if (codice == SQLITE_BUSY || codice == SQLITE_LOCKED) {
      return inizio + ": il database è occupato da un'altra operazione." + invariati +
             " Attendi qualche secondo e riprova.";
    }
    if (codice == SQLITE_READONLY || codice == SQLITE_PERM || codice == SQLITE_AUTH) {
      return inizio + ": Velmora non può scrivere nella cartella dei dati." + invariati +
             " Controlla i permessi della cartella e riprova.";
    }
    if (codice != SQLITE_IOERR && codice != SQLITE_CANTOPEN && codice != SQLITE_NOMEM) {
      return inizio + ": il database ha rifiutato l'operazione." + invariati +
             " Riavvia Velmora e riprova; se si ripete, usa «Controlla il database» qui sotto.";
    }
  }
  switch (numero_di(e)) {
    case EACCES:
    case EPERM:
    case EROFS:
      return inizio + ": Velmora non può scrivere nella cartella dei dati." + invariati +
             " Controlla i permessi della cartella e riprova.";
    case EMFILE:
    case ENFILE:
      return inizio + ": il sistema non ha più file disponibili per Velmora." + invariati +
             " Chiudi qualche programma, riavvia Velmora e riprova.";
    default:
      break;
  }
  return inizio + ": c'è stato un errore di lettura o scrittura sul disco." + invariati +
         " Controlla il disco, riavvia Velmora e riprova.";
}

}  // namespace velmora::backup
