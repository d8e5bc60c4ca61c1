// Internals of the frame shared by its source files (not for page handlers).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "velmora/server.h"

namespace velmora::server {

// One segment of a route rule: a literal, or a parameter (whole number or text).
struct Segmento {
  enum Tipo { LETTERALE, INTERO, TESTO, PERCORSO } tipo;
  std::string testo;  // literal text or parameter name
};

struct Rotta {
  std::string endpoint;
  std::string metodo;
  std::string regola;
  std::vector<Segmento> segmenti;
  bool barra_finale = false;
  Handler handler;
  bool azione_desktop = false;
};

// The page templates, read once from their folder; rendered with the filters
// and the shared layout.
class Modelli {
 public:
  explicit Modelli(const fs::path& cartella);
  bool esiste(const std::string& nome) const { return testi_.count(nome) > 0; }
  // Renders one template with its context (partials from the same folder).
  std::string render(const std::string& nome, const Json& contesto) const;

 private:
  std::map<std::string, std::string> testi_;
};

struct App::Impl {
  Impl(const fs::path& t, fs::path s, std::string k) : cartella_static(std::move(s)), chiave(std::move(k)), modelli(t) {}
  fs::path cartella_static;
  std::string chiave;
  std::vector<Rotta> rotte;
  Modelli modelli;

  // Runs the request through the routes, the handler and the error pages.
  Risposta gestisci(Richiesta& req);
  Risposta servi_static(Richiesta& req, const std::string& relativo);
};

// The application serving the current thread's request.
App::Impl* app_corrente();
class AmbitoApp {
 public:
  explicit AmbitoApp(App::Impl* app);
  ~AmbitoApp();

 private:
  App::Impl* precedente_;
};

std::vector<Segmento> compila_regola(const std::string& regola, bool& barra_finale);
bool corrisponde(const Rotta& r, const std::vector<std::string>& parti, bool barra_finale,
                 std::map<std::string, std::string>& parametri);
std::vector<std::string> parti_percorso(std::string_view percorso, bool& barra_finale);

std::string decodifica_url(std::string_view testo, bool piu_come_spazio);
Campi leggi_urlencoded(std::string_view corpo);

// Values every page receives.
Json valori_globali(Richiesta& req);
Risposta pagina_errore(Richiesta& req, int codice, const std::string& messaggio);

// The name under which the session cookie travels.
inline constexpr const char* NOME_COOKIE = "velmora_sessione";
// The Set-Cookie header for the messages that must reach the next page.
std::string intestazione_cookie(const std::vector<Messaggio>& messaggi, const std::string& chiave);

}  // namespace velmora::server
