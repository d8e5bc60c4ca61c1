// Velmora's entry: makes sure it is the only one on its data folder, builds the
// application, then serves it in the native window (desktop mode) or on its
// own for a browser (--web, --porta N).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "velmora/config.h"
#include "velmora/disco.h"
#include "velmora/server/porta.h"
#include "velmora/services/allegati.h"
#include "velmora/desktop/finestra.h"
#include "app/crea_app.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* HOST = "127.0.0.1";
constexpr int PORT = 51789;

struct Opzioni {
  bool web = false;
  int porta = PORT;  // web mode
};

bool ha_opzione(int argc, char** argv, const char* opzione) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], opzione) == 0) return true;
  }
  return false;
}

// `--porta N` or `--porta=N`, N from 0 (any free port) to 65535.
std::optional<int> leggi_porta(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string valore;
    if (a == "--porta") {
      if (i + 1 >= argc) return std::nullopt;
      valore = argv[i + 1];
    } else if (a.rfind("--porta=", 0) == 0) {
      valore = a.substr(8);
    } else {
      continue;
    }
    if (valore.empty() || valore.size() > 5 || valore.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(valore) > 65535) {
      return std::nullopt;
    }
    return std::stoi(valore);
  }
  return PORT;
}

// Files and folders the program makes are the owner's alone.
void file_privati() { ::umask(077); }

// Idle connections each hold a descriptor: allow as many as the system lets.
void alza_limite_descrittori() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Holds a lock on a file of the data folder for the whole run; false when
// another Velmora holds it. The descriptor is never closed nor passed on to
// programs started later, so the lock ends with this process.
bool blocca_cartella_dati(const fs::path& cartella) {
  fs::create_directories(cartella);
  int fd = ::open((cartella / "velmora.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;  // a folder that cannot be written fails clearly when the database opens
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Uploads and documents of an earlier run that ended in the middle of a
// request: never whole, and named by no row.
void togli_caricamenti_rimasti() {
  const auto& p = velmora::config::percorsi();
  std::error_code ec;
  fs::remove_all(p.CARICAMENTI_DIR, ec);
  velmora::allegati::togli_caricamenti_interrotti();
  velmora::disco::togli_provvisori(p.EXPORT_DIR, true);
  velmora::disco::togli_provvisori(p.DATA_DIR, false);  // logo and signature
}

int gia_aperto(const fs::path& cartella, bool desktop, int* argc, char*** argv) {
  std::string testo = "Velmora è già aperto sulla cartella dei dati " + cartella.string() +
                      ": usa la finestra o l'indirizzo di quello già avviato.";
  std::fprintf(stderr, "%s\n", testo.c_str());
  if (desktop && velmora::finestra::display_disponibile(argc, argv)) velmora::finestra::avviso(testo);
  return 1;
}

// Served under a host name of this run alone, so that the key cookie the
// browser keeps is never offered to another program on this machine.
int modalita_web(velmora::server::App& app, int porta) {
  velmora::server::ServerHttp server(app, velmora::server::chiave_di_accesso(), velmora::server::nome_host_casuale());
  if (!server.bind(porta)) {
    std::fprintf(stderr, "Velmora: la porta %d su %s non è disponibile (forse Velmora è già aperto).\n", porta, HOST);
    return 1;
  }
  std::printf("Velmora è in ascolto su %s (Ctrl+C per uscire)\n", server.indirizzo_con_chiave().c_str());
  std::fflush(stdout);
  server.ascolta();
  return 0;
}

[[noreturn]] void modalita_finestra(velmora::server::App& app) {
  std::unique_ptr<velmora::server::ServerHttp> server;
  try {
    server = velmora::server::_crea_server_porta_libera(app, velmora::server::chiave_di_accesso(), PORT, 15).first;
    std::thread([s = server.get()] { s->ascolta(); }).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Velmora non può avviarsi: %s\n", e.what());
    _exit(1);
  }
  // The window opens its first page with the ticket, which becomes the key
  // cookie. It keeps 127.0.0.1: its cookies live in its own view, which shows
  // nothing but this program.
  velmora::finestra::esegui(server->indirizzo_con_chiave());
  // Closing the window ends the program at once, whatever is still running.
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  file_privati();
  alza_limite_descrittori();
  Opzioni opzioni;
  opzioni.web = ha_opzione(argc, argv, "--web");
  if (auto porta = leggi_porta(argc, argv)) {
    opzioni.porta = *porta;
  } else {
    std::fprintf(stderr, "Velmora: --porta vuole un numero da 0 (una porta libera qualsiasi) a 65535.\n");
    return 1;
  }

  std::unique_ptr<velmora::server::App> app;
  try {
    const fs::path& dati = velmora::config::percorsi().DATA_DIR;
    if (!blocca_cartella_dati(dati)) return gia_aperto(dati, !opzioni.web, &argc, &argv);
    velmora::config::rendi_privata_cartella_dati();
    togli_caricamenti_rimasti();
    app = velmora::server::crea_app();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Velmora non può avviarsi: %s\n", e.what());
    return 1;
  }
  if (!opzioni.web && !velmora::finestra::display_disponibile(&argc, &argv)) {
    std::fprintf(stderr,
                 "Velmora: nessuna finestra disponibile (manca lo schermo o il suo modulo), avvio in modalità web.\n");
    opzioni.web = true;
  }
  if (opzioni.web) return modalita_web(*app, opzioni.porta);
  modalita_finestra(*app);
}
