#include "velmora/services/desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

namespace velmora::desktop {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* FILE_NON_TROVATO = "File non trovato.";

bool esiste(const std::string& percorso) {
  if (percorso.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::path(percorso), ec);
}

json errore(const std::string& testo) { return {{"ok", false}, {"errore", testo}}; }

// Absolute, so that a name starting with "-" never reaches xdg-open as an option.
std::string assoluto(const std::string& percorso) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(percorso), ec);
  return ec ? percorso : p.lexically_normal().string();
}

std::string cartella_che_contiene(const std::string& percorso) {
  fs::path p(assoluto(percorso));
  if (p.filename().empty()) p = p.parent_path();  // "…/cartella/" names the folder itself
  return p.has_parent_path() ? p.parent_path().string() : p.string();
}

std::string messaggio_di_sistema(int codice) { return std::system_category().message(codice); }

// Owns the spawn attributes for the length of one call.
struct AzioniAvvio {
  posix_spawn_file_actions_t azioni;
  posix_spawnattr_t attributi;
  AzioniAvvio() {
    posix_spawn_file_actions_init(&azioni);
    posix_spawnattr_init(&attributi);
  }
  ~AzioniAvvio() {
    posix_spawn_file_actions_destroy(&azioni);
    posix_spawnattr_destroy(&attributi);
  }
  AzioniAvvio(const AzioniAvvio&) = delete;
  AzioniAvvio& operator=(const AzioniAvvio&) = delete;
};

// The child must not inherit the server's sockets or the database file, nor
// write into our terminal, and must survive the program's immediate exit:
// standard streams on /dev/null, every other descriptor closed, own session.
int prepara(AzioniAvvio& a) {
  for (int fd = 0; fd <= 2; ++fd) {
    int r = posix_spawn_file_actions_addopen(&a.azioni, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (r != 0) return r;
  }
  if (int r = posix_spawn_file_actions_addclosefrom_np(&a.azioni, 3); r != 0) return r;
  return posix_spawnattr_setflags(&a.attributi, POSIX_SPAWN_SETSID);
}

// Collects the child's exit status whenever it comes, so no zombie is left;
// the caller has already returned.
void raccogli_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int stato = 0;
      while (waitpid(pid, &stato, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is already running, which is what the
    // caller asked for; at worst it stays a zombie until the program ends.
  }
}

// Read at every call, so that a test can switch it while the program runs.
bool headless() {
  const char* valore = std::getenv("VELMORA_HEADLESS");
  return valore != nullptr && std::string_view(valore) == "1";
}

// Starts `xdg-open argomento` and does not wait for it. Returns the text of
// the system error, or an empty text on success.
std::string avvia_xdg_open(const std::string& argomento) {
  try {
    AzioniAvvio a;
    if (int r = prepara(a); r != 0) return messaggio_di_sistema(r);
    std::string programma = "xdg-open";
    std::string arg = argomento;
    char* argv[] = {programma.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (int r = posix_spawnp(&pid, argv[0], &a.azioni, &a.attributi, argv, environ); r != 0) {
      return messaggio_di_sistema(r);
    }
    raccogli_in_background(pid);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

json avviato(const std::string& errore_di_avvio) {
  return errore_di_avvio.empty() ? json{{"ok", true}} : errore(errore_di_avvio);
}

}  // namespace

json apri_file(const std::string& percorso) {
  if (!esiste(percorso)) return errore(FILE_NON_TROVATO);
  if (headless()) return {{"ok", true}, {"headless", true}};
  return _apri_file_sempre(percorso);
}

json rivela_in_cartella(const std::string& percorso) {
  if (!esiste(percorso)) return errore(FILE_NON_TROVATO);
  if (headless()) return {{"ok", true}, {"path", percorso}, {"headless", true}};
  json esito = avviato(avvia_xdg_open(cartella_che_contiene(percorso)));
  if (esito["ok"] == true) esito["path"] = percorso;
  return esito;
}

json apri_url(const std::string& url) {
  if (url.empty()) return errore("URL mancante.");
  if (headless()) return {{"ok", true}, {"headless", true}};
  return _apri_url_sempre(url);
}

json _apri_file_sempre(const std::string& percorso) {
  if (!esiste(percorso)) return errore(FILE_NON_TROVATO);
  return avviato(avvia_xdg_open(assoluto(percorso)));
}

json _apri_url_sempre(const std::string& url) {
  if (url.empty()) return errore("URL mancante.");
  return avviato(avvia_xdg_open(url));
}

bool url_consentito(std::string_view url) {
  for (std::string_view prefisso : {"http://", "https://", "mailto:"}) {
    if (url.starts_with(prefisso)) return true;
  }
  return false;
}

}  // namespace velmora::desktop
