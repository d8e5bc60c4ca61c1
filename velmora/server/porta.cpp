// The checks at the door, from the headers only.
#include "velmora/server/porta.h"

#include <openssl/crypto.h>

#include "velmora/server/interno.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace {

// Decides from the request line and headers whether a request may go on, and builds the small page
// shown when it may not. The checks run in a fixed order: host, static files, key in the address,
// key in the cookie, sending page, method, declared length. The first that fails gives the
// verdict, and an empty result lets the request pass. Host and origin checks compare against the
// port held by the object, so the port must be set before requests are examined.
VerdettoPorta verdetto(VerdettoPorta::Tipo tipo, int status = 403) {
  VerdettoPorta v;
  v.tipo = tipo;
  v.status = status;
  return v;
}

bool metodo_senza_corpo(const std::string& metodo) { return metodo == "GET" || metodo == "HEAD"; }

bool file_statico(const httplib::Request& req) {
  return metodo_senza_corpo(req.method) && inizia_con(req.path, "/static/");
}

// The address line without any `token` field, for the redirect after the key
// became a cookie. A path that a browser could read as another host ("//x",
// "/\x") becomes the root.
std::string senza_chiave(const std::string& target) {
  // With no '?', q is npos and substr takes the whole target. "/elenco?token=abc&pagina=2" comes
  // out as "/elenco?pagina=2".
  size_t q = target.find('?');
  std::string_view richiesto = std::string_view(target).substr(0, q);
  bool sicuro = !richiesto.empty() && richiesto[0] == '/' &&
                (richiesto.size() == 1 || (richiesto[1] != '/' && richiesto[1] != '\\'));
  for (unsigned char c : richiesto) sicuro = sicuro && c > 0x20 && c < 0x7F;
  std::string percorso(sicuro ? richiesto : std::string_view("/"));
  std::string query;
  if (q != std::string::npos) {
    for (const auto& coppia : dividi(std::string_view(target).substr(q + 1), '&')) {
      // The name is decoded before the comparison, so "%74oken=abc" is dropped as well.
      if (coppia.empty() || decodifica_url(coppia.substr(0, coppia.find('=')), true) == PARAMETRO_CHIAVE) continue;
      bool pulita = true;
      for (unsigned char c : coppia) pulita = pulita && c > 0x20 && c < 0x7F;
      if (!pulita) continue;
      // The first pair kept gets the '?', so dropping the leading one still leaves a well-formed
      // query.
      query += query.empty() ? '?' : '&';
      query += coppia;
    }
  }
  return percorso + query;
}

}  // namespace

std::vector<std::string> valori_cookie(const httplib::Request& req, std::string_view nome) {
  std::vector<std::string> valori;
  auto [da, a] = req.headers.equal_range("Cookie");
  for (auto it = da; it != a; ++it) {
    for (const auto& parte : dividi(it->second, ';')) {
      std::string p = trim(parte);
      size_t uguale = p.find('=');
      // Compares the whole text before the first '=', so a longer cookie name sharing the prefix
      // does not match. The value may itself contain '='.
      if (uguale != std::string::npos && p.compare(0, uguale, nome) == 0) valori.push_back(p.substr(uguale + 1));
    }
  }
  return valori;
}

std::vector<std::string> Porta::origini() const {
  return {"http://127.0.0.1:" + std::to_string(porta_), "http://localhost:" + std::to_string(porta_)};
}

bool Porta::host_ammesso(const httplib::Request& req) const {
  std::string host = minuscolo_ascii(req.get_header_value("Host"));
  for (const auto& o : origini()) {
    if (host == o.substr(7)) return true;
  }
  return false;
}

// A request with a body must come from one of our own pages (or from no
// browser page at all: no Origin and no Referer).
bool Porta::origine_ammessa(const httplib::Request& req) const {
  if (req.has_header("Origin")) {
    std::string origine = minuscolo_ascii(req.get_header_value("Origin"));
    for (const auto& o : origini()) {
      // Exact match, so an Origin of "null" is refused, and the Referer is not consulted once an
      // Origin is present.
      if (origine == o) return true;
    }
    return false;
  }
  if (!req.has_header("Referer")) return true;
  std::string referer = minuscolo_ascii(req.get_header_value("Referer"));
  for (const auto& o : origini()) {
    // The '/' or '?' after the origin marks where the port ends: without it, port 500 would also
    // accept a page from port 5000.
    if (referer == o || inizia_con(referer, o + "/") || inizia_con(referer, o + "?")) return true;
  }
  return false;
}

bool Porta::chiave_uguale(std::string_view data) const {
  // The sizes are compared first because CRYPTO_memcmp reads the same length from both buffers;
  // its time does not depend on where they differ. An empty key matches nothing.
  return !chiave_.empty() && data.size() == chiave_.size() &&
         CRYPTO_memcmp(data.data(), chiave_.data(), chiave_.size()) == 0;
}

std::string Porta::intestazione_cookie() const {
  return std::string(NOME_COOKIE_CHIAVE) + "=" + codifica_url(chiave_, true) + "; Path=/; HttpOnly; SameSite=Strict";
}

size_t Porta::limite_corpo(const httplib::Request& req) {
  return req.is_multipart_form_data() ? LIMITE_CARICAMENTO : LIMITE_MODULO;
}

std::optional<VerdettoPorta> Porta::esamina(const httplib::Request& req,
                                            const std::function<bool()>& azione_desktop) const {
  if (!host_ammesso(req)) return verdetto(VerdettoPorta::VIETATO);
  // Static files pass without a key, so the page that refuses a request can still load its style
  // sheet.
  if (file_statico(req)) return std::nullopt;

  size_t q = req.target.find('?');
  if (q != std::string::npos && metodo_senza_corpo(req.method)) {
    Campi query = leggi_urlencoded(std::string_view(req.target).substr(q + 1));
    // A wrong key here is not refused at once: the request goes on to the cookie check, and a
    // valid cookie still admits it.
    if (auto data = query.get(PARAMETRO_CHIAVE); data && chiave_uguale(*data)) {
      VerdettoPorta v = verdetto(VerdettoPorta::CHIAVE_IN_COOKIE, 302);
      v.indirizzo = senza_chiave(req.target);
      return v;
    }
  }
  bool con_chiave = false;
  // Several cookies may share the name, and one matching value is enough. Values are decoded
  // because intestazione_cookie writes the key URL-encoded.
  for (const auto& v : valori_cookie(req, NOME_COOKIE_CHIAVE)) con_chiave = con_chiave || chiave_uguale(decodifica_url(v, false));
  if (!con_chiave) return verdetto(VerdettoPorta::SENZA_CHIAVE);

  // The cookie travels with requests from any page of the same site (another
  // port of this machine too): only our own pages, or the user, may ask.
  std::string sito = minuscolo_ascii(trim(req.get_header_value("Sec-Fetch-Site")));
  if (sito == "cross-site" || sito == "same-site") return verdetto(VerdettoPorta::VIETATO);
  if (metodo_senza_corpo(req.method)) {
    if (!origine_ammessa(req) && azione_desktop && azione_desktop()) return verdetto(VerdettoPorta::VIETATO);
    return std::nullopt;
  }
  if (req.method != "POST") return verdetto(VerdettoPorta::VIETATO, 405);
  if (!origine_ammessa(req)) return verdetto(VerdettoPorta::VIETATO);

  if (req.has_header("Content-Length")) {
    const std::string testo = req.get_header_value("Content-Length");
    unsigned long long lunghezza = 0;
    // At most 19 digits: the largest such number, just under 10^19, fits in 64 unsigned bits, so
    // the sum below cannot overflow.
    bool numero = !testo.empty() && testo.size() <= 19;
    for (char c : testo) {
      numero = numero && c >= '0' && c <= '9';
      if (numero) lunghezza = lunghezza * 10 + static_cast<unsigned>(c - '0');
    }
    if (!numero) return verdetto(VerdettoPorta::VIETATO, 400);
    // A length equal to the limit passes. Without a Content-Length header this check is skipped,
    // and the size has to be bounded while the body is read.
    if (lunghezza > limite_corpo(req)) {
      VerdettoPorta v = verdetto(VerdettoPorta::TROPPO_GRANDE, 413);
      v.caricamento = req.is_multipart_form_data();
      return v;
    }
  }
  return std::nullopt;
}

std::string pagina_porta(int codice, std::string_view titolo, std::string_view spiegazione, std::string_view url_css) {
  std::string testo;
  if (!spiegazione.empty()) testo = "  <p>" + escape_html(spiegazione) + "</p>\n";
  return "<!doctype html>\n<html lang=\"it\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape_html(titolo) +
         " · Velmora</title>\n<link rel=\"stylesheet\" href=\"" + escape_html(url_css) +
         "\">\n</head>\n<body>\n<main class=\"contenuto\">\n<section class=\"scheda errore\">\n"
         "  <p class=\"codice-errore\">" + std::to_string(codice) + "</p>\n  <p class=\"messaggio-errore\">" +
         escape_html(titolo) + "</p>\n" + testo + "</section>\n</main>\n</body>\n</html>\n";
}

}  // namespace velmora::server
