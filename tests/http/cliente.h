// HTTP test harness: the real application and server in-process on a free
// port with a temporary data folder, and a client that keeps the session
// cookie, follows redirects and reads flash messages.
#pragma once
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/supporto.h"
#include "velmora/orologio.h"
#include "app/crea_app.h"
#include "velmora/sqlite.h"

namespace velmora::test {

struct Pagina {
  int status = 0;
  std::string corpo;
  std::string percorso;  // final path after redirects
  httplib::Headers intestazioni;
  std::string intestazione(const std::string& nome) const;
  // Flash messages shown in the page: (category, text).
  std::vector<std::pair<std::string, std::string>> messaggi() const;
  bool contiene(const std::string& testo) const { return corpo.find(testo) != std::string::npos; }
};

using Campi = std::vector<std::pair<std::string, std::string>>;

class Cliente {
 public:
  explicit Cliente(int porta);
  Pagina get(const std::string& percorso, const httplib::Headers& extra = {}, bool segui = true);
  Pagina post(const std::string& percorso, const Campi& campi, const httplib::Headers& extra = {}, bool segui = true);
  const std::string& cookie() const { return cookie_; }

 private:
  Pagina concludi(httplib::Result r, const std::string& percorso, bool segui);
  void ricorda_cookie(const httplib::Headers& h);
  int porta_;
  httplib::Client http_;
  std::string cookie_;
};

// An application on a temporary data folder, served on a free port.
class ServerDiProva {
 public:
  // `prepara` runs after the folders are set and before the application is built.
  explicit ServerDiProva(const std::function<void(const fs::path& risorse)>& prepara = {});
  ~ServerDiProva();
  int porta() const { return porta_; }
  // The origin a page of this server has ("http://127.0.0.1:<port>").
  std::string origine() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  server::App& app() { return *app_; }
  Cliente cliente() { return Cliente(porta_); }
  std::unique_ptr<Connessione> db();
  const fs::path& cartella() const { return tmp_.percorso(); }
  // Starts serving (after any extra test routes were added).
  void avvia();

 private:
  CartellaTemporanea tmp_;
  std::unique_ptr<server::App> app_;
  std::unique_ptr<server::ServerHttp> server_;
  std::thread thread_;
  int porta_ = 0;
};

// Fixes the program's clock at a local date and time for the scope.
class OrologioFisso {
 public:
  OrologioFisso(int anno, int mese, int giorno, int ora = 12, int minuto = 0);
  ~OrologioFisso() { orologio::imposta_per_test(std::nullopt); }
};

}  // namespace velmora::test
