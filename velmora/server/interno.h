// Internals of the frame shared by its source files (not for page handlers).
#pragma once
#include <map>
#include <memory>
#include <mutex>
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

// The page templates, read when the application is built and parsed once, at
// their first use: each page is the shared layout with the page's text in place
// of its content and the partials written in. A missing partial or a section
// left open stops the build; any other fault of the engine's parse shows at
// the page's first rendering.
class Modelli {
 public:
  explicit Modelli(const fs::path& cartella);
  ~Modelli();
  bool esiste(const std::string& nome) const { return modelli_.contains(nome); }
  // Renders page `nome`: `valori` holds the layout's values and, under
  // "contenuto", the page's own. Safe to call from several threads at once.
  std::string render(const std::string& nome, const Json& valori) const;
  // The partial `nome` as a row template; throws when it is missing or is not one.
  const ModelloRiga& riga(const std::string& nome) const;

 private:
  class Modello;
  std::map<std::string, std::unique_ptr<Modello>> modelli_;
  // Every partial that reads as a row template, and why the others do not.
  std::map<std::string, ModelloRiga> righe_;
  std::map<std::string, std::string> non_righe_;
};

// An entry of the navigation bar.
struct VoceNavigazione {
  std::string titolo;
  std::string gruppo;
  std::string url;
  std::string badge;  // name of the global value shown beside it, or empty
};

struct App::Impl {
  Impl(const fs::path& t, fs::path s, std::string k) : cartella_static(std::move(s)), chiave(std::move(k)), modelli(t) {}
  fs::path cartella_static;
  std::string chiave;
  std::vector<Rotta> rotte;
  Modelli modelli;
  std::vector<std::pair<std::string, ValoreGlobale>> valori_globali;
  std::vector<VoceNavigazione> navigazione;
  // The layout's values that never change once the groups are registered,
  // resolved at the first page.
  std::once_flag fissi_pronti;
  Json fissi;

  // The route of an endpoint that the parameters can fill (the one using most
  // of them), or null.
  const Rotta* rotta_per(std::string_view endpoint, const Json& parametri) const;
  std::string url_for(std::string_view endpoint, const Json& parametri,
                      const std::vector<std::pair<std::string, std::string>>& query, std::string_view ancora) const;

  // Whether a GET (or HEAD) of this decoded path reaches a desktop action.
  bool azione_desktop(std::string_view metodo, std::string_view percorso) const;
  // Runs the request through the routes, the handler and the error pages.
  Risposta gestisci(Richiesta& req);
  Risposta servi_static(Richiesta& req, const std::string& relativo);
};

// The application in scope on this thread, or null.
App::Impl* app_corrente();

std::vector<Segmento> compila_regola(const std::string& regola, bool& barra_finale);
bool corrisponde(const Rotta& r, const std::vector<std::string>& parti, bool barra_finale,
                 std::map<std::string, std::string>& parametri);
std::vector<std::string> parti_percorso(std::string_view percorso, bool& barra_finale);

std::string decodifica_url(std::string_view testo, bool piu_come_spazio);
Campi leggi_urlencoded(std::string_view corpo);

// Values every page receives: the frame's own and those the groups registered.
Json valori_globali(Richiesta& req);
Risposta pagina_errore(Richiesta& req, int codice, const std::string& messaggio);

// The name under which the session cookie travels.
inline constexpr const char* NOME_COOKIE = "velmora_sessione";
// The Set-Cookie header for the messages that must reach the next page.
std::string intestazione_cookie(const std::vector<Messaggio>& messaggi, const std::string& chiave);
// The anchor of a redirect's address ("email" of "/impostazioni/#email"), the
// section its messages belong to; "" for any other answer.
std::string ancora_del_rinvio(const Risposta& r);

}  // namespace velmora::server
