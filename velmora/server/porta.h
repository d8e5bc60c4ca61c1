// The door of the server: what it decides from the request line and the
// headers alone, before any body is read. Only the program's own address is
// served, only to whoever holds this run's access key, only for requests that
// come from the program's own pages, and only bodies of a bounded size.
//
// A browser sends a cookie to every port of the host it was set for. In web
// mode the pages are therefore served under a name of this run alone
// ("v-<random>.localhost", which browsers take to the loopback address without
// asking any resolver), and the key cookie is set and accepted only there: the
// owner's browser never offers it to another program listening on 127.0.0.1.
// The window keeps 127.0.0.1: no browser but its own view holds its cookie.
//
// The printed address carries a ticket, not the key: the first GET with it
// gets the key cookie, and the ticket is spent.
#pragma once
#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::server {

inline constexpr const char* NOME_COOKIE_CHIAVE = "velmora_token";
inline constexpr const char* PARAMETRO_CHIAVE = "token";
// Body limits: a typed form, and a form that uploads files.
inline constexpr size_t LIMITE_MODULO = 2 * 1024 * 1024;
inline constexpr size_t LIMITE_CARICAMENTO = 100 * 1024 * 1024;

// `byte` random bytes in lower-case hexadecimal; throws when the system has no
// random source.
std::string esadecimale_casuale(size_t byte);

// A host name of its own for one run in web mode: "v-<32 hex digits>.localhost".
std::string nome_host_casuale();

struct VerdettoPorta {
  enum Tipo {
    CHIAVE_IN_COOKIE,  // the ticket came in the address: cookie, and the same address without it
    VIETATO,           // another host, origin or site, or another method: 403/405
    SENZA_CHIAVE,      // no valid key: 403 with how to open the program (`spiegazione`)
    TROPPO_GRANDE,     // a declared body past its limit: 413
  } tipo = VIETATO;
  int status = 403;
  std::string indirizzo;  // CHIAVE_IN_COOKIE: where to go
  bool con_cookie = true;  // CHIAVE_IN_COOKIE: false when the request already holds the key
  bool caricamento = false;  // TROPPO_GRANDE: an upload rather than a typed form
  std::string spiegazione;   // SENZA_CHIAVE: what to do, in a sentence or two
};

class Porta {
 public:
  // The access key (the cookie's value) and the host name of web mode; with an
  // empty name the pages are served as 127.0.0.1 and localhost (the window).
  // Each door makes a ticket of its own.
  explicit Porta(std::string chiave, const std::string& nome_host = {}, int porta = 0);
  void imposta_porta(int porta) { porta_ = porta; }
  const std::string& chiave() const { return chiave_; }
  const std::string& biglietto() const { return biglietto_; }
  // The host of the address that opens the program: the name of web mode, or 127.0.0.1.
  std::string host() const;

  // Nothing when the request may go on to its handler. A GET of a desktop
  // action (it writes a file or opens an application) must come from one of
  // our own pages, or from none, like a request with a body: `azione_desktop`
  // says whether it is one, asked only for a GET from another origin.
  std::optional<VerdettoPorta> esamina(const httplib::Request& req,
                                       const std::function<bool()>& azione_desktop = {}) const;

  // The body a request of this kind may carry.
  static size_t limite_corpo(const httplib::Request& req);
  // The Set-Cookie header that carries the key: host-only (no Domain), so that
  // it goes back to this host name alone.
  std::string intestazione_cookie() const;

 private:
  enum class Host { NOSTRO, LOOPBACK, ESTRANEO };
  Host host_della_richiesta(const httplib::Request& req) const;
  bool origine_ammessa(const httplib::Request& req) const;
  std::optional<VerdettoPorta> biglietto_nell_indirizzo(const httplib::Request& req, bool con_chiave) const;
  std::vector<std::string> origini() const;

  std::string chiave_;
  std::string nome_host_;  // lower case; empty for the window
  std::string biglietto_;
  mutable std::atomic<bool> biglietto_usato_{false};
  int porta_;
};

// Every value of the named cookie across the request's Cookie headers.
std::vector<std::string> valori_cookie(const httplib::Request& req, std::string_view nome);

// A page of its own for answers given before the application is reached:
// nothing of the stored data is in it.
std::string pagina_porta(int codice, std::string_view titolo, std::string_view spiegazione, std::string_view url_css);

}  // namespace velmora::server
