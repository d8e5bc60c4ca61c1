// The HTTP server on the loopback address: the door, the reading of bodies
// within their limits, and the translation between HTTP and the frame.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/disco.h"
#include "velmora/server/connessioni.h"
#include "velmora/server/corpo.h"
#include "velmora/server/interno.h"
#include "velmora/server/porta.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr const char* HTML = "text/html; charset=utf-8";

// The library parses requests and writes answers; the connection loop owns the sockets.
// This leans on the protected part of httplib::Server as cpp-httplib 0.11.4
// declares it (CMakeLists.txt requires that version exactly): process_request(
// Stream&, bool close_connection, bool& connection_closed, setup_request), which
// serves one request from a stream of ours, and svr_sock_, the listener's socket,
// which must hold a valid descriptor for the library to write a streamed body.
// Another version must be checked against both before it is allowed.
class Server : public httplib::Server {
 public:
  // The library writes a streamed body only while it believes its own
  // listener runs; here the connection loop owns the sockets, so the
  // listener's slot holds a descriptor of its own that the library never uses.
  Server() : segnaposto_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) { svr_sock_ = segnaposto_; }
  ~Server() override {
    svr_sock_ = INVALID_SOCKET;
    if (segnaposto_ >= 0) ::close(segnaposto_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Answers are never compressed: over loopback compressing only adds time
  // (brotli at its top quality takes longer than everything else a page costs).
  // Range is ignored, as a server may: every answer is whole. The library would
  // otherwise answer thousands of overlapping ranges of a file, each a copy in
  // one multipart answer held in memory, to anyone (static files need no key).
  bool servi(httplib::Stream& flusso, bool ultima, bool& chiusa) {
    return process_request(flusso, ultima, chiusa, [](httplib::Request& req) {
      req.headers.erase("Accept-Encoding");
      req.ranges.clear();
    });
  }

 private:
  int segnaposto_;
};

// A file answer is sent block by block as it is read, never held whole in
// memory (a full export can weigh gigabytes). False when it cannot be read.
bool invia_a_blocchi(httplib::Response& res, const fs::path& percorso, const std::string& tipo) {
  auto file = std::make_shared<std::ifstream>(percorso, std::ios::binary);
  std::error_code ec;
  const auto dimensione = fs::file_size(percorso, ec);
  if (!*file || ec) return false;
  res.set_content_provider(static_cast<size_t>(dimensione), tipo,
                           [file](size_t inizio, size_t quanti, httplib::DataSink& uscita) {
                             constexpr size_t BLOCCO = 64 * 1024;
                             char buffer[BLOCCO];
                             file->clear();
                             file->seekg(static_cast<std::streamoff>(inizio));
                             const size_t n = std::min(quanti, BLOCCO);
                             file->read(buffer, static_cast<std::streamsize>(n));
                             const auto letti = static_cast<size_t>(file->gcount());
                             // A file cut short while being sent ends the answer.
                             return letti > 0 && uscita.write(buffer, letti);
                           });
  return true;
}

// On every answer, replacing any earlier value. The pages load their scripts
// and style sheet from /static/; a few templates set a style attribute.
const char* const INTESTAZIONI_FISSE[][2] = {
    {"Cache-Control", "no-store, no-cache, must-revalidate, max-age=0"},
    {"Pragma", "no-cache"},
    {"Expires", "0"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
     "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
};

const char* testo_stato(int codice) {
  switch (codice) {
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Bad Request";
  }
}

// The answer to a request whose head the connection loop refused: the same
// short text and fixed headers as the library's own errors, and the end of
// the connection.
std::string rifiuto_testa(int codice) {
  const std::string corpo = std::to_string(codice) + " Richiesta non valida";
  std::string r = "HTTP/1.1 " + std::to_string(codice) + " " + testo_stato(codice) +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(corpo.size()) +
                  "\r\nConnection: close\r\n";
  for (const auto& [k, v] : INTESTAZIONI_FISSE) r += std::string(k) + ": " + v + "\r\n";
  return r + "\r\n" + corpo;
}

std::string leggi_tutto(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("File non trovato: " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> cookie(const std::string& intestazione, std::string_view nome) {
  for (const auto& parte : dividi(intestazione, ';')) {
    std::string p = trim(parte);
    size_t uguale = p.find('=');
    if (uguale != std::string::npos && p.substr(0, uguale) == nome) return p.substr(uguale + 1);
  }
  return std::nullopt;
}

// Every field name and value, query value, file name and the path are UTF-8.
bool testo_valido(const Richiesta& r) {
  if (!utf8_valido(r.percorso)) return false;
  for (const Campi* campi : {&r.query, &r.form}) {
    for (const auto& [k, v] : campi->voci()) {
      if (!utf8_valido(k) || !utf8_valido(v)) return false;
    }
  }
  for (const auto& f : r.files) {
    if (!utf8_valido(f.campo) || !utf8_valido(f.nome_file)) return false;
  }
  return true;
}

const char* const MESSAGGIO_MODULO_GRANDE = "Il modulo inviato è troppo grande (più di 2 MB): nulla è stato salvato.";
const char* const MESSAGGIO_FILE_GRANDE = "Il file inviato è troppo grande (più di 100 MB): nulla è stato salvato.";
const char* const MESSAGGIO_TESTO_NON_VALIDO =
    "Il testo inviato contiene caratteri non validi (non UTF-8): nulla è stato salvato.";

}  // namespace

std::string FileCaricato::leggi() const { return leggi_tutto(percorso); }

struct ServerHttp::Impl {
  Impl(App& a, std::string chiave, const std::string& nome_host)
      : app(a.impl()), porta(std::move(chiave), nome_host),
        connessioni([this](httplib::Stream& s, bool ultima, bool& chiusa) { return svr.servi(s, ultima, chiusa); },
                    LimitiConnessioni{}, rifiuto_testa) {
    if (porta.chiave().empty()) throw std::invalid_argument("chiave di accesso vuota");
  }
  App::Impl& app;
  Porta porta;
  Server svr;
  // Last, so destroyed first: its destructor waits for the loop and every
  // request in progress, which use the members above.
  Connessioni connessioni;
  std::string url_css;

  Richiesta base(const httplib::Request& req) const {
    Richiesta r;
    r.metodo = req.method;
    r.percorso = req.path;
    for (const auto& [k, v] : req.headers) {
      r.intestazioni.emplace(minuscolo_ascii(k), v);
    }
    // The query keeps the order of the address line.
    size_t q = req.target.find('?');
    if (q != std::string::npos) r.query = leggi_urlencoded(std::string_view(req.target).substr(q + 1));
    for (const auto& valore : valori_cookie(req, NOME_COOKIE)) {
      if (auto m = leggi_messaggi(valore, app.chiave)) {
        r.messaggi_in_attesa = std::move(*m);
        break;
      }
    }
    return r;
  }

  // The error page of the application, for a request that passed the door.
  Risposta errore(Richiesta& r, int codice, const std::string& messaggio) {
    AmbitoApp ambito(&app);
    database::AmbitoRichiesta ambito_db;
    return pagina_errore(r, codice, messaggio);
  }

  void rispondi(Richiesta& r, httplib::Response& res) {
    Risposta risposta = testo_valido(r) ? app.gestisci(r) : errore(r, 400, MESSAGGIO_TESTO_NON_VALIDO);
    scrivi(r, risposta, res);
  }

  void scrivi(const Richiesta& r, Risposta& risposta, httplib::Response& res) {
    res.status = risposta.status;
    for (const auto& [k, v] : risposta.intestazioni) res.set_header(k, v);
    if (risposta.file) {
      if (!invia_a_blocchi(res, *risposta.file, risposta.content_type)) {
        res.status = 404;
        res.headers.erase("Content-Disposition");
        res.set_content("404 Pagina non trovata", "text/plain; charset=utf-8");
      }
    } else {
      // The header through the library, the page moved in rather than copied.
      res.set_content("", 0, risposta.content_type);
      res.body = std::move(risposta.corpo);
    }
    // Pending messages: consumed by a page, or carried on to the next one;
    // those of this request go with the section a redirect returns to.
    std::vector<Messaggio> pendenti = r.messaggi_in_attesa;
    const std::string sezione = ancora_del_rinvio(risposta);
    for (Messaggio m : r.nuovi_messaggi) {
      if (m.sezione.empty()) m.sezione = sezione;
      pendenti.push_back(std::move(m));
    }
    bool aveva_cookie = r.intestazioni.contains("cookie") && cookie(r.intestazione("Cookie"), NOME_COOKIE);
    if (!pendenti.empty() || (aveva_cookie && r.messaggi_consumati)) {
      res.set_header("Set-Cookie", intestazione_cookie(pendenti, app.chiave));
    }
  }

  // The door's answer, when it has one. A refused request whose body was not
  // read ends its connection.
  bool alla_porta(const httplib::Request& req, httplib::Response& res) {
    auto verdetto = porta.esamina(req, [&] { return app.azione_desktop(req.method, req.path); });
    if (!verdetto) {
      // Past the door with anything but a static file: the request carried the key.
      if (!inizia_con(req.path, "/static/")) Connessioni::connessione_fidata();
      return false;
    }
    res.status = verdetto->status;
    switch (verdetto->tipo) {
      case VerdettoPorta::CHIAVE_IN_COOKIE:
        res.set_header("Location", verdetto->indirizzo);
        if (verdetto->con_cookie) res.set_header("Set-Cookie", porta.intestazione_cookie());
        res.set_content("<!doctype html><title>Velmora</title><a href=\"" + escape_html(verdetto->indirizzo) +
                            "\">Continua</a>",
                        HTML);
        return true;
      case VerdettoPorta::SENZA_CHIAVE:
        res.set_content(pagina_porta(403, "Accesso non consentito", verdetto->spiegazione, url_css), HTML);
        break;
      case VerdettoPorta::VIETATO:
        res.set_content(pagina_porta(res.status, res.status == 405 ? "Metodo non consentito" : "Richiesta non consentita",
                                     "", url_css),
                        HTML);
        break;
      case VerdettoPorta::TROPPO_GRANDE: {
        Richiesta r = base(req);
        Risposta risposta = errore(r, 413, verdetto->caricamento ? MESSAGGIO_FILE_GRANDE : MESSAGGIO_MODULO_GRANDE);
        scrivi(r, risposta, res);
        break;
      }
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Connection", "close");
      Connessioni::chiudi_dopo_la_risposta();
    }
    return true;
  }

  void ricevi_post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    Richiesta r = base(req);
    FileTemporanei temporanei;
    Corpo corpo = leggi_corpo(req, reader, r, temporanei);
    if (corpo == Corpo::LETTO) return rispondi(r, res);
    // Nothing reaches the handler; what is left of the body is not read.
    Connessioni::chiudi_dopo_la_risposta();
    res.set_header("Connection", "close");
    Risposta risposta = corpo == Corpo::TROPPO_GRANDE
                            ? errore(r, 413, req.is_multipart_form_data() ? MESSAGGIO_FILE_GRANDE : MESSAGGIO_MODULO_GRANDE)
                        : corpo == Corpo::NON_VALIDO ? errore(r, 400, "Richiesta non valida")
                                                     : errore(r, 500, messaggio_errore_disco());
    scrivi(r, risposta, res);
  }

  void configura() {
    // What the answers announce of the connection loop's keep-alive.
    svr.set_keep_alive_timeout(LimitiConnessioni{}.attesa_inattiva_s);
    svr.set_keep_alive_max_count(1000);
    {
      AmbitoApp ambito(&app);
      url_css = url_for("static", {{"filename", "css/velmora.css"}});
    }
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return alla_porta(req, res) ? httplib::Server::HandlerResponse::Handled
                                  : httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that waits before sending its body hears the door's answer first.
    svr.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      return alla_porta(req, res) ? res.status : 100;
    });
    svr.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Richiesta r = base(req);
      rispondi(r, res);
    });
    svr.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      ricevi_post(req, res, reader);
    });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
      res.status = 500;
      res.set_content("500 Si è verificato un errore interno", "text/plain; charset=utf-8");
    });
    // An empty body is an error of the library's own (a Range it cannot read,
    // a body it could not read): what is left of the request is not read, the
    // connection ends.
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) {
        res.set_content(std::to_string(res.status) + " Richiesta non valida", "text/plain; charset=utf-8");
        res.set_header("Connection", "close");
        Connessioni::chiudi_dopo_la_risposta();
      }
    });
    svr.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      for (const auto& [k, v] : INTESTAZIONI_FISSE) {
        res.headers.erase(k);
        res.set_header(k, v);
      }
      // "close" said by a handler and again by the library: once.
      if (res.headers.count("Connection") > 1) {
        res.headers.erase("Connection");
        res.set_header("Connection", "close");
      }
    });
  }
};

ServerHttp::ServerHttp(App& app, std::string chiave_accesso, const std::string& nome_host)
    : impl_(std::make_unique<Impl>(app, std::move(chiave_accesso), nome_host)) {
  impl_->configura();
}

// Waits, through the connection loop's destructor, for ascolta() on any
// thread to return.
ServerHttp::~ServerHttp() { stop(); }

bool ServerHttp::bind(int porta) {
  int legata = impl_->connessioni.bind(HOST, porta);
  if (legata == 0) return false;
  porta_ = legata;
  impl_->porta.imposta_porta(legata);
  return true;
}

void ServerHttp::ascolta() { impl_->connessioni.ascolta(); }

void ServerHttp::stop() { impl_->connessioni.ferma(); }

std::string ServerHttp::indirizzo_con_chiave() const {
  return "http://" + impl_->porta.host() + ":" + std::to_string(porta_) + "/?" + PARAMETRO_CHIAVE + "=" +
         impl_->porta.biglietto();
}

std::pair<std::unique_ptr<ServerHttp>, int> _crea_server_porta_libera(App& app, const std::string& chiave_accesso,
                                                                      int start, int tentativi) {
  for (int porta = start; porta < start + tentativi; ++porta) {
    auto server = std::make_unique<ServerHttp>(app, chiave_accesso);
    if (server->bind(porta)) return {std::move(server), porta};
  }
  throw std::runtime_error("Nessuna porta libera tra " + std::to_string(start) + " e " +
                           std::to_string(start + tentativi - 1) + " su 127.0.0.1");
}

}  // namespace velmora::server
