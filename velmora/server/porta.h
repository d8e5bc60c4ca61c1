// The door of the server: what it decides from the request line and the
// headers alone, before any body is read. Only the program's own address is
// served, only to whoever holds this run's access key, only for requests that
// come from the program's own pages, and only bodies of a bounded size.
#pragma once
#include <httplib.h>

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

struct VerdettoPorta {
  enum Tipo {
    CHIAVE_IN_COOKIE,  // the key came in the address: cookie, and the same address without it
    VIETATO,           // another host, origin or site, or another method: 403/405
    SENZA_CHIAVE,      // no valid key: 403 with how to open the program
    TROPPO_GRANDE,     // a declared body past its limit: 413
  } tipo = VIETATO;
  int status = 403;
  std::string indirizzo;  // CHIAVE_IN_COOKIE: where to go
  bool caricamento = false;  // TROPPO_GRANDE: an upload rather than a typed form
};

class Porta {
 public:
  // The access key and the port the server listens on.
  Porta(std::string chiave, int porta = 0) : chiave_(std::move(chiave)), porta_(porta) {}
  void imposta_porta(int porta) { porta_ = porta; }
  const std::string& chiave() const { return chiave_; }

  // Nothing when the request may go on to its handler. A GET of a desktop
  // action (it writes a file or opens an application) must come from one of
  // our own pages, or from none, like a request with a body: `azione_desktop`
  // says whether it is one, asked only for a GET from another origin.
  std::optional<VerdettoPorta> esamina(const httplib::Request& req,
                                       const std::function<bool()>& azione_desktop = {}) const;

  // The body a request of this kind may carry.
  static size_t limite_corpo(const httplib::Request& req);
  // The Set-Cookie header that carries the key.
  std::string intestazione_cookie() const;

 private:
  bool host_ammesso(const httplib::Request& req) const;
  bool origine_ammessa(const httplib::Request& req) const;
  bool chiave_uguale(std::string_view data) const;
  std::vector<std::string> origini() const;

  std::string chiave_;
  int porta_;
};

// Every value of the named cookie across the request's Cookie headers.
std::vector<std::string> valori_cookie(const httplib::Request& req, std::string_view nome);

// A page of its own for answers given before the application is reached:
// nothing of the stored data is in it.
std::string pagina_porta(int codice, std::string_view titolo, std::string_view spiegazione, std::string_view url_css);

}  // namespace velmora::server
