/*
 * Works out where the program keeps its data and finds its resources, and holds the one set of
 * paths in use. The data folder comes from the environment and the resource folder from the
 * executable's location; both go through percorsi_da, which derives the rest. The result sits in a
 * shared pointer behind a mutex, filled on the first call of percorsi() or replaced by
 * imposta_percorsi. The folder functions below read that set, so a replacement has to come before
 * them to affect what they create or restrict.
 */
#include "velmora/config.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#ifndef VELMORA_VERSIONE
#error "VELMORA_VERSIONE comes from the build (the project version in CMakeLists.txt)"
#endif
#ifndef VELMORA_PAGINA_PRODOTTO
#define VELMORA_PAGINA_PRODOTTO "https://velmora.it/"
#endif
#ifndef VELMORA_UPDATE_URL
#define VELMORA_UPDATE_URL "https://velmora.it/aggiornamenti/versione.json"
#endif
#ifndef VELMORA_EMAIL_SUPPORTO
#define VELMORA_EMAIL_SUPPORTO "supporto@velmora.it"
#endif
#ifndef VELMORA_RISORSE_BUILD
#define VELMORA_RISORSE_BUILD ""
#endif

namespace velmora::config {

const char* const VERSIONE = VELMORA_VERSIONE;
const char* const UPDATE_URL = VELMORA_UPDATE_URL;
const char* const PAGINA_PRODOTTO = VELMORA_PAGINA_PRODOTTO;
const char* const EMAIL_SUPPORTO = VELMORA_EMAIL_SUPPORTO;

namespace {
std::mutex mutex_percorsi;
std::shared_ptr<const Percorsi> percorsi_attuali;
}  // namespace

// An empty variable counts as unset. With neither APPDATA nor HOME, the folder goes under the
// working folder. The result can be relative; percorsi_da resolves it.
fs::path data_dir_da_ambiente() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata && *appdata) return fs::path(appdata) / APP_NAME;
  const char* home = std::getenv("HOME");
  fs::path base = (home && *home) ? fs::path(home) : fs::current_path();
  return base / ".velmora";
}

fs::path trova_package_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Beside the binary (build tree) or in the install prefix's share folder.
    fs::path dir = exe.parent_path();
    // For /opt/v/bin/velmora this tries /opt/v/bin/share/velmora, then /opt/v/share/velmora. A
    // candidate without a templates entry is passed over.
    for (const fs::path& candidato : {dir / "share" / "velmora", dir.parent_path() / "share" / "velmora"}) {
      if (fs::exists(candidato / "templates", ec)) return candidato;
    }
  }
  return fs::path(VELMORA_RISORSE_BUILD);
}

Percorsi percorsi_da(const fs::path& cartella_dati, const fs::path& package_dir) {
  // A relative folder (APPDATA=dati) is made absolute here, once: every path
  // stored in the database must still name its file after a start from
  // another working folder.
  fs::path data_dir = cartella_dati;
  // With APPDATA=dati and working folder /home/u, dati/Velmora becomes /home/u/dati/Velmora.
  if (data_dir.is_relative()) {
    std::error_code ec;
    fs::path assoluta = fs::absolute(data_dir, ec);
    if (!ec) data_dir = assoluta.lexically_normal();
  }
  Percorsi p;
  p.DATA_DIR = data_dir;
  p.DB_PATH = data_dir / "database.db";
  p.BACKUP_DIR = data_dir / "backup";
  p.EXPORT_DIR = data_dir / "export";
  p.ALLOGGIATI_DIR = p.EXPORT_DIR / "alloggiati";
  p.RICEVUTE_DIR = p.EXPORT_DIR / "ricevute";
  p.RICEVUTE_ALLOGGIATI_DIR = data_dir / "ricevute_alloggiati";
  p.ALLEGATI_DIR = data_dir / "allegati";
  p.CARICAMENTI_DIR = data_dir / ".caricamenti";
  p.PACKAGE_DIR = package_dir;
  return p;
}

// The lock covers the lazy creation, so two threads making the first call share one set. The
// reference outlives the lock, which is why imposta_percorsi must not free the old set.
const Percorsi& percorsi() {
  std::lock_guard<std::mutex> lock(mutex_percorsi);
  if (!percorsi_attuali) {
    percorsi_attuali = std::make_shared<const Percorsi>(percorsi_da(data_dir_da_ambiente(), trova_package_dir()));
  }
  return *percorsi_attuali;
}

void imposta_percorsi(const Percorsi& p) {
  std::lock_guard<std::mutex> lock(mutex_percorsi);
  // The previous set stays alive: a reference handed out earlier never dangles.
  static std::vector<std::shared_ptr<const Percorsi>> precedenti;
  if (percorsi_attuali) precedenti.push_back(percorsi_attuali);
  percorsi_attuali = std::make_shared<const Percorsi>(p);
}

namespace {

// Drops the group and other bits of one path, without following a link.
void togli_diritti_altrui(const fs::path& p, fs::file_status stato) {
  constexpr auto altrui = fs::perms::group_all | fs::perms::others_all;
  // Skips the system call when nothing has to change. Otherwise only the group and other bits go:
  // 0755 becomes 0700 and 0644 becomes 0600.
  if ((stato.permissions() & altrui) == fs::perms::none) return;
  std::error_code ec;
  fs::permissions(p, altrui, fs::perm_options::remove | fs::perm_options::nofollow, ec);
}

}  // namespace

void ensure_dirs() {
  const Percorsi& p = percorsi();
  for (const fs::path* d : {&p.DATA_DIR, &p.BACKUP_DIR, &p.EXPORT_DIR, &p.ALLOGGIATI_DIR, &p.RICEVUTE_DIR,
                            &p.ALLEGATI_DIR}) {
    // This overload throws when a folder cannot be created, while a failure to read or tighten its
    // rights is ignored.
    fs::create_directories(*d);
    std::error_code ec;
    auto stato = fs::symlink_status(*d, ec);
    // The status is that of the entry itself, so a link to a folder is left as it is.
    if (!ec && fs::is_directory(stato)) togli_diritti_altrui(*d, stato);
  }
}

void rendi_privata_cartella_dati() {
  const fs::path& radice = percorsi().DATA_DIR;
  std::error_code ec;
  auto stato = fs::symlink_status(radice, ec);
  if (ec || !fs::is_directory(stato)) return;
  // The root is restricted before the walk, which may take a while on a large folder.
  togli_diritti_altrui(radice, stato);
  for (fs::recursive_directory_iterator it(radice, fs::directory_options::skip_permission_denied, ec), fine;
       !ec && it != fine; it.increment(ec)) {
    auto s = it->symlink_status(ec);
    if (ec || fs::is_symlink(s)) {
      ec.clear();
      continue;
    }
    togli_diritti_altrui(it->path(), s);
  }
}

bool dentro_cartella(const fs::path& cartella, const fs::path& percorso) {
  if (percorso.empty()) return false;
  std::error_code ec;
  // Resolves links in the part that exists and normalises the rest, so a file not yet created can
  // be checked too.
  fs::path base = fs::weakly_canonical(cartella, ec);
  if (ec) return false;
  fs::path file = fs::weakly_canonical(percorso, ec);
  if (ec) return false;
  // Compares whole components, not text: against /d/allegati, the path /d/allegati2/x gives
  // ../allegati2/x and is refused, though its text starts the same.
  fs::path relativo = file.lexically_relative(base);
  return !relativo.empty() && relativo != "." && *relativo.begin() != "..";
}

}  // namespace velmora::config
