// The web application frame: page groups and endpoints, request fields, flash
// messages, responses, templates with the display filters, error pages and the
// checks at the door.
//
// Threads: the routes of an App are registered on one thread before it serves;
// then its handlers run on the server's workers, several at once, each with its
// own Richiesta. A handler touches only its request, the services (each takes a
// connection of its own from the pool) and what says it is safe across threads.
// ServerHttp: bind(), ascolta() and the destructor on the thread that owns the
// server, the destructor only after ascolta() has returned; stop() from any
// thread, even before ascolta() starts.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/testo.h"

namespace velmora::server {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Form or query fields in the order received (the core type the services read).
using Campi = velmora::Modulo;

// An uploaded file. Its bytes were written to a private temporary file as they
// arrived; the file is removed when the request ends, unless the handler moved it.
struct FileCaricato {
  std::string campo;
  std::string nome_file;
  std::string content_type;
  fs::path percorso;
  std::uintmax_t dimensione = 0;
  // The whole content (for small files).
  std::string leggi() const;
};

struct Messaggio {
  std::string categoria;  // success, error, info
  std::string testo;
  std::string campo = {};  // the form field an error belongs to (the page shows it there), or ""
  // The section of the page the message belongs to (the id of an element),
  // or "": the page shows the message there, where the landlord acted,
  // rather than at the top. A message queued by a handler that answers with
  // a redirect to an address with an anchor ("…/impostazioni/#email") takes
  // that anchor, unless it names a section of its own.
  std::string sezione = {};
};

class Richiesta {
 public:
  std::string metodo;
  std::string percorso;                      // decoded path
  std::string endpoint;                      // "<group>.<handler>"
  Campi query;                               // URL query fields
  Campi form;                                // body fields (URL-encoded or multipart text parts)
  std::vector<FileCaricato> files;           // multipart file parts
  std::map<std::string, std::string> parametri;  // path parameters by name
  std::map<std::string, std::string> intestazioni;  // lower-case header names

  std::string intestazione(std::string_view nome) const;
  // Whole-number path parameter (the route matched digits only); -1, which no
  // row has, for a number too large to be an id.
  long long id(const std::string& nome) const;
  const FileCaricato* file(std::string_view campo) const;

  // Queues a flash message for the next rendered page (see Messaggio::sezione).
  void flash(std::string categoria, std::string testo, std::string campo = {}, std::string sezione = {}) {
    nuovi_messaggi.push_back({std::move(categoria), std::move(testo), std::move(campo), std::move(sezione)});
  }

  std::vector<Messaggio> messaggi_in_attesa;  // read from the session cookie
  std::vector<Messaggio> nuovi_messaggi;      // queued during this request
  bool messaggi_consumati = false;
};

struct Risposta {
  int status = 200;
  std::string corpo;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> intestazioni;
  // A file sent from disk (downloads); read when the response is written.
  std::optional<fs::path> file;
};

using Handler = std::function<Risposta(Richiesta&)>;

// Forms that create a record carry a one-time token (the hidden field
// CAMPO_TOKEN_MODULO, filled from the page value "token_modulo" that every
// page receives). A handler wrapped by una_volta creates its record once per
// token: the same form sent again (Back, then Salva) goes to the record it
// created, with GIA_SALVATO. A request without a token (an edit form, a
// script) is handled as it is.
inline constexpr const char* CAMPO_TOKEN_MODULO = "token_modulo";
inline constexpr const char* GIA_SALVATO = "Questo modulo è già stato salvato: ecco il record creato.";
inline constexpr const char* SALVATAGGIO_IN_CORSO =
    "Questo modulo è già stato inviato e si sta salvando: attendere qualche istante.";
// A new token: 32 hexadecimal digits.
std::string nuovo_token_modulo();
// The handler, remembering the record page its first successful answer went
// to (a redirect with no error message queued); a refusal frees the token.
Handler una_volta(Handler handler);

// Builds the path of an endpoint of the application in scope (the one serving
// the request, or an AmbitoApp). Path parameters are taken from `parametri`,
// the others become query fields; `query` fields are appended in order;
// `ancora` becomes the fragment. An endpoint that is not registered, a missing
// path parameter or no application in scope is a programming error: it throws
// std::logic_error, which no handler catches. Links to pages that may not exist
// yet ask esiste_endpoint first.
std::string url_for(std::string_view endpoint, const Json& parametri = Json::object(),
                    const std::vector<std::pair<std::string, std::string>>& query = {},
                    std::string_view ancora = "");

// Whether the application in scope has the endpoint (false outside any scope).
bool esiste_endpoint(std::string_view endpoint);

// The address of an endpoint whose one path parameter is a record's id,
// resolved once through url_for and then filled in for each row of a list
// (a hundred rows cost a hundred concatenations, not a hundred route lookups).
class UrlPerId {
 public:
  UrlPerId(std::string_view endpoint, std::string_view parametro);
  std::string operator()(long long id) const;
  // The same address with an anchor, as url_for writes it ("#" and the anchor).
  std::string operator()(long long id, std::string_view ancora) const;

 private:
  std::string prima_, dopo_;
};

// --- long tables
// The rows of a long table (hundreds of rows, thousands of cells) written from
// their own template, a partial of the templates folder, several times faster
// than a section of the page, which builds page values for every row. The
// template knows {{name}} (the value escaped), {{{name}}} (the value as it is:
// rows written by another RigheHtml), {{#name}}...{{/name}} and
// {{^name}}...{{/name}} (shown when the value is not empty, or empty), and
// {{! comments}}; every value is a text of the row, empty until set. The page
// shows the rows with {{{...}}}. A row template is read once with the pages and
// never changes, so every request's writers share it; a RigheHtml belongs to
// the one request that writes with it.
class ModelloRiga {
 public:
  // Throws std::runtime_error for a section left open or closed twice, or a
  // tag the rows do not know (lists, filters and partials are the page's).
  explicit ModelloRiga(std::string_view testo);
  // The position of a name among the row's values, or -1 when the template does not use it.
  int indice(std::string_view nome) const;
  size_t quanti_nomi() const { return nomi_.size(); }
  const std::string& nome(size_t i) const { return nomi_[i]; }
  void scrivi(std::string& out, const std::vector<std::string>& valori) const;

 private:
  struct Passo {
    enum Tipo { TESTO, VALORE, GREZZO, SE, SE_NON, FINE } tipo;
    std::string testo;  // the literal text of TESTO
    int nome = -1;      // the value of VALORE, GREZZO, SE, SE_NON
    size_t salto = 0;   // for SE and SE_NON: the step after the section's FINE
  };
  std::vector<Passo> passi_;
  std::vector<std::string> nomi_;
};

class RigheHtml {
 public:
  // The partial `nome` ("pagamenti/_rata.html") of the application in scope;
  // a partial that is missing or no row template throws std::runtime_error.
  explicit RigheHtml(const std::string& nome);
  explicit RigheHtml(const ModelloRiga& modello);

  // A value of the row being written; a name the template does not use is
  // ignored. A value shown with {{{...}}} goes out as it is: only rows that
  // another RigheHtml wrote, never a text the landlord typed.
  RigheHtml& testo(std::string_view nome, std::string_view valore);
  RigheHtml& testo(std::string_view nome, std::string&& valore);  // taken over, not copied
  RigheHtml& testo(std::string_view nome, const char* valore) { return testo(nome, std::string_view(valore)); }
  RigheHtml& numero(std::string_view nome, long long valore);
  RigheHtml& se(std::string_view nome, bool vero);
  // Writes the row with the values set, then empties them for the next row.
  void riga();
  // The same, at the end of `dove` rather than with the rows written so far.
  void riga(std::string& dove);
  bool vuote() const { return html_.empty(); }
  // The rows written so far; the writer starts again empty.
  std::string prendi();

 private:
  // The value named `nome`, or null. Rows set their values in the same order
  // each time, so the name after the last one found is tried first.
  std::string* valore(std::string_view nome);

  const ModelloRiga* modello_;
  std::vector<std::string> valori_;
  size_t prossimo_ = 0;
  std::string html_;
};

// --- responses
// The page's values are moved into the rendering, never copied: pass a
// temporary or std::move the context.
Risposta render(Richiesta& req, const std::string& nome_template, Json&& contesto = Json::object(), int status = 200);
Risposta redirect(const std::string& url);
// To the page that sent the request (Referer), else to the fallback.
Risposta redirect_back(const Richiesta& req, const std::string& fallback);
Risposta json(const Json& valore, int status = 200);
// A file as download (attachment) or shown inline, with its name in
// Content-Disposition for any characters.
Risposta send_file(const fs::path& percorso, std::string_view nome_download, bool inline_ = false,
                   std::string_view tipo = "");
// The 404 page.
Risposta not_found(Richiesta& req);

// --- failures (velmora/esito.h): each shape is made here, the same for every
// kind wherever the failure comes from.
// The error page, with the kind's status (Fallimento::stato_http).
Risposta pagina_fallimento(Richiesta& req, const Fallimento& f);
// Each message as an error for the next page, with its field.
void flash_fallimento(Richiesta& req, const Fallimento& f);
// The messages flashed, then back to the page that sent the form (Referer),
// else to `fallback`.
Risposta rifiuta(Richiesta& req, const Fallimento& f, const std::string& fallback);
// The messages flashed, then to `url`.
Risposta fallito_verso(Richiesta& req, const Fallimento& f, const std::string& url);
// A form that was sent: refused, back to the form (rifiuta); a record that is
// not there, or a failure of the disk or the store, to `altrove` (the group's
// list), with the messages flashed.
Risposta fallito_modulo(Richiesta& req, const Fallimento& f, const std::string& indietro,
                        const std::string& altrove);
// The JSON answer of a failure: {"ok": false, "errore": first message}, and
// "errori": [{"campo", "testo"}, ...] when there is more to say than one line
// (several messages, or messages tied to their fields); the kind's status.
Json valore_fallimento(const Fallimento& f);
Risposta json_fallimento(const Fallimento& f);
// The page values of a form shown again after a refusal: the messages as
// [{"campo", "testo"}], for a template's message slot.
Json errori_modulo(const Fallimento& f);

// The endpoints that write a document and then hand it to the system (the
// JSON twins of the downloads): `scrivi` writes it, `apri` opens or shows the
// file it wrote (desktop::apri_file, desktop::rivela_in_cartella) and its
// record is the answer. A failure `scrivi` returns, or throws, is answered by
// json_fallimento: a thrown one keeps its class (guasti::classifica) and is
// told by `spiega`, by default the sentence of its class or `altrimenti`, never
// the exception's own words.
using Spiegazione = std::function<std::string(const std::exception&)>;
Risposta documento_json(const std::function<Esito<fs::path>()>& scrivi,
                        const std::function<Json(const std::string&)>& apri, const std::string& altrimenti);
Risposta documento_json(const std::function<Esito<fs::path>()>& scrivi,
                        const std::function<Json(const std::string&)>& apri, const Spiegazione& spiega);

// A page group: its prefix and its endpoints.
class Gruppo {
 public:
  Gruppo(class App& app, std::string nome, std::string prefisso) : app_(app), nome_(std::move(nome)), prefisso_(std::move(prefisso)) {}
  // `regola` may hold <int:nome> (digits only) and <nome> (one path segment).
  Gruppo& get(const std::string& handler, const std::string& regola, Handler h);
  Gruppo& post(const std::string& handler, const std::string& regola, Handler h);
  // A GET endpoint that ends in a desktop action (refused when cross-site).
  Gruppo& azione_desktop(const std::string& handler, const std::string& regola, Handler h);

 private:
  App& app_;
  std::string nome_;
  std::string prefisso_;
};

struct Rotta;

// A value a page group adds to every page: computed afresh for each rendered
// page, on the request's connection.
using ValoreGlobale = std::function<Json(Richiesta&)>;

// The application: routes, templates (parsed once, when it is built), session
// key, the values every page receives and the navigation bar.
class App {
 public:
  App(const fs::path& cartella_template, fs::path cartella_static, std::string chiave_sessione);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  Gruppo gruppo(std::string nome, std::string prefisso) { return Gruppo(*this, std::move(nome), std::move(prefisso)); }
  void aggiungi(const std::string& endpoint, const std::string& metodo, const std::string& percorso, Handler h,
                bool azione_desktop = false);
  // Whether a page group registered this endpoint (links to pages that may not exist yet).
  bool esiste_endpoint(std::string_view endpoint) const;
  // Every registered endpoint name, in registration order, each once.
  std::vector<std::string> endpoint_registrati() const;
  // url_for on this application, whatever is in scope.
  std::string url_for(std::string_view endpoint, const Json& parametri = Json::object(),
                      const std::vector<std::pair<std::string, std::string>>& query = {},
                      std::string_view ancora = "") const;

  // A value every page receives under `nome`; a page's own value of the same
  // name wins inside the page.
  void valore_globale(std::string nome, ValoreGlobale calcolo);
  // An entry of the navigation bar, after the entries registered before it,
  // for a page already registered (else std::logic_error). `badge` names a
  // global value shown beside the entry when it is not 0.
  void voce_navigazione(std::string titolo, const std::string& endpoint, std::string badge = "");

  class Server;
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The application url_for and esiste_endpoint answer for, on this thread, for
// the scope: set by the frame around each request, and by start-up code or tests
// that build links outside a request.
class AmbitoApp {
 public:
  explicit AmbitoApp(App& app) : AmbitoApp(&app.impl()) {}
  explicit AmbitoApp(App::Impl* app);
  ~AmbitoApp();
  AmbitoApp(const AmbitoApp&) = delete;
  AmbitoApp& operator=(const AmbitoApp&) = delete;

 private:
  App::Impl* precedente_;
};

// The access key of this run, the value of the key cookie: the environment
// variable VELMORA_TOKEN when set and not empty (for scripts), else 32 random
// bytes in hexadecimal.
std::string chiave_di_accesso();

// An HTTP server for an application bound on the loopback address. Only a
// request that carries the access key in its cookie reaches the application;
// the address that opens the program carries a ticket, exchanged once for the
// cookie. With a host name (web mode, see nome_host_casuale in
// server/porta.h) the pages are served and the cookie is accepted only under
// that name; without one, as 127.0.0.1 and localhost (the window).
//
// Thread safety: bind() first; ascolta() on one thread; stop() and the
// accessors from any thread. The destructor stops the server and waits until
// ascolta() has returned on whatever thread runs it, so it may be called while
// requests are served; ascolta() must not be entered once it has begun.
class ServerHttp {
 public:
  ServerHttp(App& app, std::string chiave_accesso, const std::string& nome_host = {});
  ~ServerHttp();
  // Binds 127.0.0.1:porta (0: any free port); false when it cannot be bound.
  bool bind(int porta);
  // Serves until stop(); returns when stopped.
  void ascolta();
  void stop();
  int porta() const { return porta_; }
  // The address that opens the program once: http://<host>:<port>/?token=<ticket>,
  // the host being the name of web mode or 127.0.0.1.
  std::string indirizzo_con_chiave() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int porta_ = 0;
};

// Tries ports start .. start+tentativi-1 and returns the first bound server.
// Throws when none can be bound.
std::pair<std::unique_ptr<ServerHttp>, int> _crea_server_porta_libera(App& app, const std::string& chiave_accesso,
                                                                      int start = 51789, int tentativi = 15);

// Choices of a <select> for the partial _opzioni.html
// ({{#province}}{{> _opzioni.html}}{{/province}}): {html_opzioni}, the options
// written from the row template _opzione.html with the current value marked,
// so templates need no logic; a current value the list lacks is offered as it
// is, so a save keeps it. Called while a page is being answered.
Json opzioni(const std::vector<std::pair<std::string_view, std::string_view>>& coppie, std::string_view scelto);
Json opzioni(const std::vector<std::pair<std::string, std::string>>& coppie, std::string_view scelto);


// One page of a long list. Reads the query field "pagina" (1 when absent or
// unreadable, the last page when beyond it) and gives the rows to skip and the
// values of the shared paging bar (template _paginazione.html), whose links keep
// the other query fields of the request.
struct Paginazione {
  long long salta = 0;
  long long righe = 0;
  Json valori;
};
Paginazione paginazione(const Richiesta& req, long long totale, long long per_pagina = 100);

// --- display filters: the formats of velmora/formato.h for template values
std::string filtro_euro(const Json& valore);
std::string filtro_euro_testo(std::string_view testo);
std::string filtro_data_it(std::string_view testo);
std::string filtro_mese_it(std::string_view testo);
// A stored number as the value of a text input (formato::importo_modulo,
// formato::numero_modulo); "" when the value is not a number.
std::string importo_modulo(const Json& valore);
std::string numero_modulo(const Json& valore);
// The template filter importo_modulo on a stored text in plain dot notation.
std::string filtro_importo_modulo_testo(std::string_view testo);

// Signed session cookie carrying the pending flash messages.
std::string firma_messaggi(const std::vector<Messaggio>& messaggi, const std::string& chiave);
std::optional<std::vector<Messaggio>> leggi_messaggi(std::string_view cookie, const std::string& chiave);

using velmora::codifica_url;

}  // namespace velmora::server
