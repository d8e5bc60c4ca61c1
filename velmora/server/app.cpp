// Routes, endpoint names and dispatch of a request to its handler.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "velmora/database.h"
#include "velmora/guasti.h"
#include "velmora/server/interno.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace {

constexpr const char* ERRORE_INTERNO = "Si è verificato un errore interno";

// A failure a handler let through, answered as the request wants it: a JSON
// answer for the page's scripts, the error page otherwise. Failures of the
// disk or of the store say what happened and what to do (guasti.h); any other
// is a fault of the program.
Risposta risposta_guasto(Richiesta& req, const std::exception& e) {
  // Both forms of the answer are built from this one Fallimento. The Accept test is a plain
  // substring search, so a header that lists application/json next to text/html also gets the
  // JSON.
  const Fallimento f = Fallimento::da_eccezione(e, ERRORE_INTERNO);
  if (req.intestazione("Accept").find("application/json") != std::string::npos) {
    Json valore = valore_fallimento(f);
    // Set after valore_fallimento, so this text replaces whatever that call may have stored under
    // the same key.
    valore["messaggio"] = f.testo();
    return json(valore, f.stato_http());
  }
  return pagina_fallimento(req, f);
}

// The application serving this thread's request (or set by an AmbitoApp).
thread_local App::Impl* corrente = nullptr;

// Digits only, with no sign or space, and an empty string does not count: "12" passes, "-1" and ""
// do not.
bool solo_cifre(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) if (c < '0' || c > '9') return false;
  return true;
}

// Text for a JSON value placed in a URL. A string is taken bare because dump() would wrap it in
// quotes; values such as true go through dump() and come out as true.
std::string valore_parametro(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  return v.dump();
}

// Looks only at the last extension, lowercased: "A.PNG" gives image/png and "x.min.js" the type of
// ".js". An unknown or absent extension falls back to application/octet-stream.
const char* tipo_mime(const fs::path& p) {
  static const std::map<std::string, const char*> tipi = {
      {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".json", "application/json"}, {".html", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"}, {".pdf", "application/pdf"}};
  auto it = tipi.find(minuscolo_ascii(p.extension().string()));
  return it == tipi.end() ? "application/octet-stream" : it->second;
}

}  // namespace

// Null on a thread with no AmbitoApp alive, so callers outside a request must check it.
App::Impl* app_corrente() { return corrente; }
// Keeps the previous application so that scopes can nest. Since the variable is per thread, a
// scope must end on the thread that opened it, in reverse order of opening.
AmbitoApp::AmbitoApp(App::Impl* app) : precedente_(corrente) { corrente = app; }
AmbitoApp::~AmbitoApp() { corrente = precedente_; }

// Empty parts are dropped, so "/a//b/" gives {"a", "b"} with barra_finale true. The root "/"
// reports false, because a lone slash is not counted as a final one.
std::vector<std::string> parti_percorso(std::string_view percorso, bool& barra_finale) {
  barra_finale = percorso.size() > 1 && percorso.back() == '/';
  std::vector<std::string> parti;
  for (auto& p : dividi(percorso, '/')) {
    if (!p.empty()) parti.push_back(std::move(p));
  }
  return parti;
}

// Turns a rule into the segments that corrisponde compares. "<int:id>" becomes INTERO named "id",
// "<path:f>" PERCORSO, and "<nome>" or any other prefix TESTO. "<>" is too short to be a parameter
// and stays a literal.
std::vector<Segmento> compila_regola(const std::string& regola, bool& barra_finale) {
  std::vector<Segmento> segmenti;
  for (const auto& p : parti_percorso(regola, barra_finale)) {
    if (p.size() > 2 && p.front() == '<' && p.back() == '>') {
      std::string dentro = p.substr(1, p.size() - 2);
      size_t due_punti = dentro.find(':');
      std::string tipo = due_punti == std::string::npos ? "" : dentro.substr(0, due_punti);
      std::string nome = due_punti == std::string::npos ? dentro : dentro.substr(due_punti + 1);
      Segmento::Tipo t = tipo == "int" ? Segmento::INTERO : tipo == "path" ? Segmento::PERCORSO : Segmento::TESTO;
      segmenti.push_back({t, nome});
    } else {
      segmenti.push_back({Segmento::LETTERALE, p});
    }
  }
  return segmenti;
}

// Walks the rule and the request parts side by side. On a false result parametri may already hold
// values from the segments that did match, which is why callers pass a fresh map for each route.
bool corrisponde(const Rotta& r, const std::vector<std::string>& parti, bool barra_finale,
                 std::map<std::string, std::string>& parametri) {
  size_t i = 0;
  for (size_t s = 0; s < r.segmenti.size(); ++s) {
    const Segmento& seg = r.segmenti[s];
    // Takes all remaining parts, at least one, joined again with "/": for "/static/css/a.css" the
    // value is "css/a.css". It returns at once, so segments after it are not compared and neither
    // is the final slash; such a segment belongs last in a rule.
    if (seg.tipo == Segmento::PERCORSO) {
      if (i >= parti.size()) return false;
      std::string resto;
      for (size_t k = i; k < parti.size(); ++k) resto += (k > i ? "/" : "") + parti[k];
      parametri[seg.testo] = resto;
      return true;
    }
    if (i >= parti.size()) return false;
    const std::string& parte = parti[i++];
    if (seg.tipo == Segmento::LETTERALE && parte != seg.testo) return false;
    if (seg.tipo == Segmento::INTERO && !solo_cifre(parte)) return false;
    if (seg.tipo != Segmento::LETTERALE) parametri[seg.testo] = parte;
  }
  // Leftover parts mean no match, and the final slash must agree with the rule. The root is
  // exempt: "//" has no parts but sets barra_finale, and still matches "/".
  return i == parti.size() && (barra_finale == r.barra_finale || (parti.empty() && r.segmenti.empty()));
}

App::App(const fs::path& cartella_template, fs::path cartella_static, std::string chiave_sessione)
    : impl_(std::make_unique<Impl>(cartella_template, std::move(cartella_static), std::move(chiave_sessione))) {
  // Registered in the constructor, so it comes before every route added later. The handler reaches
  // the application through app_corrente(), which gestisci sets before calling it.
  aggiungi("static", "GET", "/static/<path:filename>", [](Richiesta& req) {
    return app_corrente()->servi_static(req, req.parametri.at("filename"));
  });
}

App::~App() = default;

// Routes are kept in the order they are added and gestisci runs the first that matches path and
// method, so a literal rule must be added before a parameter rule that would also accept its path.
void App::aggiungi(const std::string& endpoint, const std::string& metodo, const std::string& percorso, Handler h,
                   bool azione_desktop) {
  Rotta r;
  r.endpoint = endpoint;
  r.metodo = metodo;
  r.regola = percorso;
  r.segmenti = compila_regola(percorso, r.barra_finale);
  r.handler = std::move(h);
  r.azione_desktop = azione_desktop;
  impl_->rotte.push_back(std::move(r));
}

bool App::esiste_endpoint(std::string_view endpoint) const {
  return std::any_of(impl_->rotte.begin(), impl_->rotte.end(), [&](const Rotta& r) { return r.endpoint == endpoint; });
}

// Names in order of first registration, each once even when several routes share an endpoint, such
// as a GET and a POST.
std::vector<std::string> App::endpoint_registrati() const {
  std::vector<std::string> nomi;
  for (const auto& r : impl_->rotte) {
    if (std::find(nomi.begin(), nomi.end(), r.endpoint) == nomi.end()) nomi.push_back(r.endpoint);
  }
  return nomi;
}

bool esiste_endpoint(std::string_view endpoint) {
  App::Impl* app = app_corrente();
  return app && std::any_of(app->rotte.begin(), app->rotte.end(), [&](const Rotta& r) { return r.endpoint == endpoint; });
}

void App::valore_globale(std::string nome, ValoreGlobale calcolo) {
  impl_->valori_globali.emplace_back(std::move(nome), std::move(calcolo));
}

// The page's route must already be registered and must need no path parameter, since none is
// passed here and url_for throws when one is missing.
void App::voce_navigazione(std::string titolo, const std::string& endpoint, std::string badge) {
  // Resolved now: an entry for a page that is not registered stops the start.
  std::string url = impl_->url_for(endpoint, Json::object(), {}, "");
  // "ordini.lista" gives the group "ordini"; a name without a dot is used whole, because find then
  // returns npos.
  std::string gruppo = endpoint.substr(0, endpoint.find('.'));
  impl_->navigazione.push_back({std::move(titolo), std::move(gruppo), std::move(url), std::move(badge)});
}

Gruppo& Gruppo::get(const std::string& handler, const std::string& regola, Handler h) {
  app_.aggiungi(nome_ + "." + handler, "GET", prefisso_ + regola, std::move(h));
  return *this;
}

Gruppo& Gruppo::post(const std::string& handler, const std::string& regola, Handler h) {
  app_.aggiungi(nome_ + "." + handler, "POST", prefisso_ + regola, std::move(h));
  return *this;
}

// Registers a GET route like get(), but with the flag that App::Impl::azione_desktop reports.
Gruppo& Gruppo::azione_desktop(const std::string& handler, const std::string& regola, Handler h) {
  app_.aggiungi(nome_ + "." + handler, "GET", prefisso_ + regola, std::move(h), true);
  return *this;
}

// Among the routes of the endpoint whose path parameters are all given, picks the one that uses
// the most; on a tie the first registered wins. With "/x/" and "/x/<int:id>" under one endpoint,
// {id: 7} selects the second and {} the first. Null when no route can be filled.
const Rotta* App::Impl::rotta_per(std::string_view endpoint, const Json& parametri) const {
  const Rotta* scelta = nullptr;
  size_t usati = 0;
  for (const auto& r : rotte) {
    if (r.endpoint != endpoint) continue;
    size_t n = 0;
    bool completa = true;
    for (const auto& s : r.segmenti) {
      if (s.tipo == Segmento::LETTERALE) continue;
      if (parametri.is_object() && parametri.contains(s.testo)) ++n;
      else completa = false;
    }
    if (completa && (!scelta || n > usati)) {
      scelta = &r;
      usati = n;
    }
  }
  return scelta;
}

// Builds path, query and fragment in that order. Parameters the path does not use go to the query,
// ahead of the explicit pairs: rule "/ordini/<int:id>/" with {id: 7, pagina: 2} gives
// "/ordini/7/?pagina=2".
std::string App::Impl::url_for(std::string_view endpoint, const Json& parametri,
                               const std::vector<std::pair<std::string, std::string>>& query,
                               std::string_view ancora) const {
  const Rotta* scelta = rotta_per(endpoint, parametri);
  if (!scelta) {
    // Only chooses the message: a known endpoint lacks path parameters, an unknown one is probably
    // misspelt or not registered.
    bool noto = std::any_of(rotte.begin(), rotte.end(), [&](const Rotta& r) { return r.endpoint == endpoint; });
    throw std::logic_error(std::string(noto ? "url_for: parametri mancanti per " : "url_for: endpoint sconosciuto ") +
                           std::string(endpoint));
  }
  std::string url;
  std::vector<std::string_view> nomi_usati;
  for (const auto& s : scelta->segmenti) {
    url += '/';
    if (s.tipo == Segmento::LETTERALE) {
      url += s.testo;
    } else {
      // at() finds the key because rotta_per accepts only routes whose parameters are all present.
      url += codifica_url(valore_parametro(parametri.at(s.testo)), s.tipo != Segmento::PERCORSO);
      nomi_usati.push_back(s.testo);
    }
  }
  // The root rule has no segments, so without the first test its URL would be empty.
  if (url.empty() || scelta->barra_finale) url += '/';
  std::string q;
  auto aggiungi_q = [&q](const std::string& k, const std::string& v) {
    q += q.empty() ? '?' : '&';
    q += codifica_url(k, true);
    q += '=';
    q += codifica_url(v, true);
  };
  if (parametri.is_object()) {
    for (auto it = parametri.begin(); it != parametri.end(); ++it) {
      if (std::find(nomi_usati.begin(), nomi_usati.end(), it.key()) == nomi_usati.end()) {
        aggiungi_q(it.key(), valore_parametro(it.value()));
      }
    }
  }
  for (const auto& [k, v] : query) aggiungi_q(k, v);
  url += q;
  if (!ancora.empty()) {
    url += '#';
    url += ancora;
  }
  return url;
}

std::string App::url_for(std::string_view endpoint, const Json& parametri,
                         const std::vector<std::pair<std::string, std::string>>& query, std::string_view ancora) const {
  return impl_->url_for(endpoint, parametri, query, ancora);
}

// Uses the application of the current thread; code that runs outside a request must open an
// AmbitoApp first.
std::string url_for(std::string_view endpoint, const Json& parametri,
                    const std::vector<std::pair<std::string, std::string>>& query, std::string_view ancora) {
  App::Impl* app = app_corrente();
  if (!app) throw std::logic_error("url_for fuori da una richiesta e senza AmbitoApp: " + std::string(endpoint));
  return app->url_for(endpoint, parametri, query, ancora);
}

UrlPerId::UrlPerId(std::string_view endpoint, std::string_view parametro) {
  // A marker that path encoding leaves as it is and no route contains.
  constexpr std::string_view SEGNAPOSTO = "0velmora0id0";
  // Builds one real URL with the marker as the value and cuts it there. This works for an INTERO
  // segment too, since url_for does not check the value against the segment type.
  std::string url = url_for(endpoint, {{std::string(parametro), SEGNAPOSTO}});
  size_t da = url.find(SEGNAPOSTO);
  // Only a path parameter: one left for the query would not be an id of the path.
  if (da == std::string::npos || url.find('?') < da) throw std::logic_error("UrlPerId: " + std::string(parametro) + " non è nel percorso");
  prima_ = url.substr(0, da);
  dopo_ = url.substr(da + SEGNAPOSTO.size());
}

// Joins the stored halves without another route lookup: "/ordini/" and "/modifica" with 42 give
// "/ordini/42/modifica".
std::string UrlPerId::operator()(long long id) const {
  std::string url = prima_;
  url += std::to_string(id);
  url += dopo_;
  return url;
}

std::string UrlPerId::operator()(long long id, std::string_view ancora) const {
  std::string url = (*this)(id);
  if (!ancora.empty()) url.append("#").append(ancora);
  return url;
}

// Answers without running the handler. It must choose routes as gestisci does, HEAD counting as
// GET and the first match deciding, or the flag would describe a different route from the one
// served.
bool App::Impl::azione_desktop(std::string_view metodo, std::string_view percorso) const {
  if (metodo != "GET" && metodo != "HEAD") return false;
  bool barra = false;
  auto parti = parti_percorso(percorso, barra);
  for (const auto& r : rotte) {
    std::map<std::string, std::string> parametri;
    if (r.metodo == "GET" && corrisponde(r, parti, barra, parametri)) return r.azione_desktop;
  }
  return false;
}

Risposta App::Impl::gestisci(Richiesta& req) {
  // Declared before the database scope, so it is destroyed after it: the application is still
  // current while that scope ends.
  AmbitoApp ambito(this);
  database::AmbitoRichiesta ambito_db;
  bool barra = false;
  auto parti = parti_percorso(req.percorso, barra);
  bool altro_metodo = false;
  std::string metodo = req.metodo == "HEAD" ? "GET" : req.metodo;
  for (const auto& r : rotte) {
    std::map<std::string, std::string> parametri;
    if (!corrisponde(r, parti, barra, parametri)) continue;
    if (r.metodo != metodo) {
      // Not an answer yet, because a later route may have the same path with the right method. 405
      // is given only when none does.
      altro_metodo = true;
      continue;
    }
    req.endpoint = r.endpoint;
    // Moved in before the call, because handlers read their path values from req.parametri.
    req.parametri = std::move(parametri);
    try {
      return r.handler(req);
    } catch (const std::exception& e) {
      // Given back before the answer is made: a connection the disk failed
      // under is closed with the others, and the answer reads the file afresh.
      database::close_db();
      std::fprintf(stderr, "Velmora: errore su %s %s: %s\n", req.metodo.c_str(), req.percorso.c_str(), e.what());
      return risposta_guasto(req, e);
    }
  }
  if (altro_metodo) return pagina_errore(req, 405, "Metodo non consentito");
  // A list page asked without its final slash goes to the page with it.
  if (!barra && metodo == "GET") {
    for (const auto& r : rotte) {
      std::map<std::string, std::string> parametri;
      if (r.metodo == "GET" && r.barra_finale && corrisponde(r, parti, true, parametri)) {
        return redirect(req.percorso + "/");
      }
    }
  }
  return pagina_errore(req, 404, "Pagina non trovata");
}

Risposta App::Impl::servi_static(Richiesta& req, const std::string& relativo) {
  // A NUL ends the name for the system: the file opened would not be the one named.
  if (relativo.find('\0') != std::string::npos) return not_found(req);
  std::error_code ec;
  fs::path base = fs::weakly_canonical(cartella_static, ec);
  fs::path file = fs::weakly_canonical(cartella_static / relativo, ec);
  // Compares whole path components after ".." and links are resolved. With base "/srv/static", the
  // file "/srv/static2/a" differs at the last component of base, where a plain string prefix test
  // would have accepted it.
  auto [fine_base, _] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (ec || fine_base != base.end() || !fs::is_regular_file(file, ec)) return not_found(req);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  // Reads the whole file into memory. An empty file sets failbit on ss, yet str() still returns
  // the correct empty body.
  ss << in.rdbuf();
  Risposta r;
  r.corpo = ss.str();
  // Uses the resolved path, so a link gets the type of its target's extension.
  r.content_type = tipo_mime(file);
  return r;
}

}  // namespace velmora::server
