// The HTTP server on the loopback address: one thread per connection, the
// checks at the door, and the translation between HTTP and the frame.
#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "velmora/database.h"
#include "velmora/server/interno.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace {

inline constexpr const char* HOST = "127.0.0.1";

// Every connection gets a thread of its own, so an idle keep-alive connection
// or a slow request never holds up another; shutdown waits for all of them.
class ThreadPerConnessione : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++attivi_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> lock(mutex_);
      --attivi_;
      fine_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock<std::mutex> lock(mutex_);
    fine_.wait(lock, [this] { return attivi_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable fine_;
  int attivi_ = 0;
};

class Server : public httplib::Server {
 public:
  // Binds the port (0: any free port) and returns it, or 0 on failure.
  int bind_con_coda(int porta) {
    if (porta == 0) {
      porta = bind_to_any_port(HOST);
      if (porta <= 0) return 0;
    } else if (!bind_to_port(HOST, porta)) {
      return 0;
    }
    // The library listens with a backlog of 5; a browser opening several
    // connections at once needs more.
    ::listen(svr_sock_, 128);
    return porta;
  }
};

const char* const INTESTAZIONI_NO_CACHE[][2] = {
    {"Cache-Control", "no-store, no-cache, must-revalidate, max-age=0"},
    {"Pragma", "no-cache"},
    {"Expires", "0"},
};

std::string leggi_file(const fs::path& p) {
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

}  // namespace

struct ServerHttp::Impl {
  explicit Impl(App& a) : app(a.impl()) {}
  App::Impl& app;
  Server svr;
  int porta = 0;

  std::vector<std::string> origini() const {
    return {"http://127.0.0.1:" + std::to_string(porta), "http://localhost:" + std::to_string(porta)};
  }

  bool host_ammesso(const Richiesta& r) const {
    std::string host = minuscolo_ascii(r.intestazione("Host"));
    for (const auto& o : origini()) {
      if (host == o.substr(7)) return true;
    }
    return false;
  }

  // A POST must come from one of our own pages (or from no browser page at all).
  bool origine_ammessa(const Richiesta& r) const {
    std::string origine = r.intestazione("Origin");
    if (r.intestazioni.count("origin")) {
      for (const auto& o : origini()) if (minuscolo_ascii(origine) == o) return true;
      return false;
    }
    if (!r.intestazioni.count("referer")) return true;
    std::string referer = minuscolo_ascii(r.intestazione("Referer"));
    for (const auto& o : origini()) {
      if (referer == o || inizia_con(referer, o + "/") || inizia_con(referer, o + "?")) return true;
    }
    return false;
  }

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
    if (auto c = cookie(r.intestazione("Cookie"), NOME_COOKIE)) {
      if (auto m = leggi_messaggi(*c, app.chiave)) r.messaggi_in_attesa = std::move(*m);
    }
    return r;
  }

  void rispondi(Richiesta& r, httplib::Response& res) {
    Risposta risposta;
    if (!host_ammesso(r) || (r.metodo == "POST" && !origine_ammessa(r))) {
      AmbitoApp ambito(&app);
      database::AmbitoRichiesta ambito_db;
      risposta = pagina_errore(r, 403, "Richiesta non consentita");
    } else {
      risposta = app.gestisci(r);
    }
    scrivi(r, risposta, res);
  }

  void scrivi(const Richiesta& r, Risposta& risposta, httplib::Response& res) {
    res.status = risposta.status;
    for (const auto& [k, v] : risposta.intestazioni) res.set_header(k, v);
    if (risposta.file) {
      try {
        res.set_content(leggi_file(*risposta.file), risposta.content_type);
      } catch (const std::exception&) {
        res.status = 404;
        res.headers.erase("Content-Disposition");
        res.set_content("404 Pagina non trovata", "text/plain; charset=utf-8");
      }
    } else {
      res.set_content(risposta.corpo, risposta.content_type);
    }
    // Pending messages: consumed by a page, or carried on to the next one.
    std::vector<Messaggio> pendenti = r.messaggi_in_attesa;
    pendenti.insert(pendenti.end(), r.nuovi_messaggi.begin(), r.nuovi_messaggi.end());
    bool aveva_cookie = r.intestazioni.count("cookie") && cookie(r.intestazione("Cookie"), NOME_COOKIE);
    if (!pendenti.empty() || (aveva_cookie && r.messaggi_consumati)) {
      res.set_header("Set-Cookie", intestazione_cookie(pendenti, app.chiave));
    }
  }

  void configura() {
    svr.new_task_queue = [] { return new ThreadPerConnessione(); };
    svr.set_keep_alive_timeout(2);
    // A page and its resources reuse one connection instead of reconnecting every few requests.
    svr.set_keep_alive_max_count(1000);
    // Headers and body go out in separate writes: without this the body waits
    // for the client's delayed acknowledgement (about 40 ms a response).
    svr.set_tcp_nodelay(true);
    svr.set_payload_max_length(512ull * 1024 * 1024);
    svr.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Richiesta r = base(req);
      rispondi(r, res);
    });
    svr.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      Richiesta r = base(req);
      leggi_corpo(req, reader, r);
      rispondi(r, res);
    });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content("500 Si è verificato un errore interno", "text/plain; charset=utf-8");
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) {
        res.set_content(std::to_string(res.status) + " Richiesta non valida", "text/plain; charset=utf-8");
      }
    });
    svr.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      for (const auto& [k, v] : INTESTAZIONI_NO_CACHE) {
        res.headers.erase(k);
        res.set_header(k, v);
      }
    });
  }

  static void leggi_corpo(const httplib::Request& req, const httplib::ContentReader& reader, Richiesta& r) {
    if (req.is_multipart_form_data()) {
      std::vector<httplib::MultipartFormData> parti;
      reader(
          [&](const httplib::MultipartFormData& parte) {
            parti.push_back(parte);
            return true;
          },
          [&](const char* dati, size_t n) {
            parti.back().content.append(dati, n);
            return true;
          });
      for (auto& p : parti) {
        // A file part carries a content type (even when no file was chosen).
        if (p.filename.empty() && p.content_type.empty()) {
          r.form.aggiungi(p.name, std::move(p.content));
        } else {
          r.files.push_back({p.name, p.filename, p.content_type, std::move(p.content)});
        }
      }
      return;
    }
    std::string corpo;
    reader([&](const char* dati, size_t n) {
      corpo.append(dati, n);
      return true;
    });
    if (inizia_con(minuscolo_ascii(req.get_header_value("Content-Type")), "application/x-www-form-urlencoded")) {
      r.form = leggi_urlencoded(corpo);
    }
  }
};

ServerHttp::ServerHttp(App& app) : impl_(std::make_unique<Impl>(app)) { impl_->configura(); }
ServerHttp::~ServerHttp() { stop(); }

bool ServerHttp::bind(int porta) {
  int legata = impl_->svr.bind_con_coda(porta);
  if (legata == 0) return false;
  porta_ = impl_->porta = legata;
  return true;
}

void ServerHttp::ascolta() { impl_->svr.listen_after_bind(); }

void ServerHttp::stop() {
  if (impl_->svr.is_running()) impl_->svr.stop();
}

std::pair<std::unique_ptr<ServerHttp>, int> _crea_server_porta_libera(App& app, int start, int tentativi) {
  for (int porta = start; porta < start + tentativi; ++porta) {
    auto server = std::make_unique<ServerHttp>(app);
    if (server->bind(porta)) return {std::move(server), porta};
  }
  throw std::runtime_error("Nessuna porta libera tra " + std::to_string(start) + " e " +
                           std::to_string(start + tentativi - 1) + " su 127.0.0.1");
}

}  // namespace velmora::server
