// Velmora's entry: builds the application, then serves it in the native
// window (desktop mode) or on its own for a browser (--web).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "velmora/desktop/finestra.h"
#include "app/crea_app.h"

namespace {

constexpr const char* HOST = "127.0.0.1";
constexpr int PORT = 51789;

bool ha_opzione(int argc, char** argv, const char* opzione) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], opzione) == 0) return true;
  }
  return false;
}

int modalita_web(velmora::server::App& app) {
  velmora::server::ServerHttp server(app);
  if (!server.bind(PORT)) {
    std::fprintf(stderr, "Velmora: la porta %d su %s non è disponibile (forse Velmora è già aperto).\n", PORT, HOST);
    return 1;
  }
  std::printf("Velmora è in ascolto su http://%s:%d/ (Ctrl+C per uscire)\n", HOST, PORT);
  std::fflush(stdout);
  server.ascolta();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool web = ha_opzione(argc, argv, "--web");
  std::unique_ptr<velmora::server::App> app;
  try {
    app = velmora::server::crea_app();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Velmora non può avviarsi: %s\n", e.what());
    return 1;
  }
  if (!web && !velmora::finestra::display_disponibile(&argc, &argv)) {
    std::fprintf(stderr, "Velmora: nessuno schermo disponibile, avvio in modalità web.\n");
    web = true;
  }
  if (web) return modalita_web(*app);

  std::unique_ptr<velmora::server::ServerHttp> server;
  int porta = 0;
  try {
    std::tie(server, porta) = velmora::server::_crea_server_porta_libera(*app, PORT, 15);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Velmora non può avviarsi: %s\n", e.what());
    return 1;
  }
  std::thread([s = server.get()] { s->ascolta(); }).detach();
  velmora::finestra::esegui("http://" + std::string(HOST) + ":" + std::to_string(porta) + "/");
  // Closing the window ends the program at once, whatever is still running.
  _exit(0);
}
