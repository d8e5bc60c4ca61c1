// The checks at the door, from the headers only.
#include "velmora/server/porta.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <stdexcept>

#include "velmora/server/interno.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace {

// The 403 default serves the plain refusals; esamina passes other codes for a wrong method, a
// malformed length or a body that is too large.
VerdettoPorta verdetto(VerdettoPorta::Tipo tipo, int status = 403) {
  VerdettoPorta v;
  v.tipo = tipo;
  v.status = status;
  return v;
}

VerdettoPorta rifiuto(const char* spiegazione) {
  VerdettoPorta v = verdetto(VerdettoPorta::SENZA_CHIAVE);
  v.spiegazione = spiegazione;
  return v;
}

const char* const SPIEGA_SENZA_CHIAVE =
    "Apri Velmora dalla sua finestra, oppure nel browser dall'indirizzo completo (con ?token=…) che il programma "
    "mostra quando si avvia. Quell'indirizzo apre il programma una volta sola: se il browser non entra più, chiudi "
    "Velmora e riavvialo per averne uno nuovo.";
const char* const SPIEGA_BIGLIETTO_USATO =
    "Questo indirizzo apre Velmora una volta sola ed è già stato usato. Torna alla scheda del browser in cui hai "
    "aperto Velmora; se non entra più (per esempio dopo aver chiuso il browser), chiudi Velmora (Ctrl+C) e "
    "riavvialo: mostrerà un nuovo indirizzo completo da aprire.";
const char* const SPIEGA_NOME_LOOPBACK =
    "Nel browser Velmora non si apre da 127.0.0.1 né da localhost: apri l'indirizzo completo "
    "(http://v-….localhost:…/?token=…) che il programma mostra quando si avvia.";

bool metodo_senza_corpo(const std::string& metodo) { return metodo == "GET" || metodo == "HEAD"; }

// Equal texts, compared in a time that does not depend on where they differ.
bool uguali(std::string_view data, const std::string& attesa) {
  // An empty expected text matches nothing, so an unset key cannot be met by an empty cookie. The
  // sizes must agree first, because CRYPTO_memcmp reads the same number of bytes from both sides.
  return !attesa.empty() && data.size() == attesa.size() &&
         CRYPTO_memcmp(data.data(), attesa.data(), attesa.size()) == 0;
}

bool file_statico(const httplib::Request& req) {
  return metodo_senza_corpo(req.method) && inizia_con(req.path, "/static/");
}

// The address line without any `token` field, for the redirect after the
// ticket was exchanged for the cookie. A path that a browser could read as another host ("//x",
// "/\x") becomes the root.
std::string senza_biglietto(const std::string& target) {
  // With no question mark q is npos, and substr(0, npos) takes the whole target as the path.
  size_t q = target.find('?');
  std::string_view richiesto = std::string_view(target).substr(0, q);
  bool sicuro = !richiesto.empty() && richiesto[0] == '/' &&
                (richiesto.size() == 1 || (richiesto[1] != '/' && richiesto[1] != '\\'));
  // Spaces, control characters and bytes outside ASCII send the path back to the root, since the
  // result ends up in a redirect address.
  for (unsigned char c : richiesto) sicuro = sicuro && c > 0x20 && c < 0x7F;
  std::string percorso(sicuro ? richiesto : std::string_view("/"));
  std::string query;
  if (q != std::string::npos) {
    for (const auto& coppia : dividi(std::string_view(target).substr(q + 1), '&')) {
      // The field name is decoded before comparing, so a percent-encoded spelling of it is dropped
      // too. For example "/a?token=12&p=2" becomes "/a?p=2", and "/a?token=12" becomes "/a" with
      // no question mark left.
      if (coppia.empty() || decodifica_url(coppia.substr(0, coppia.find('=')), true) == PARAMETRO_CHIAVE) continue;
      bool pulita = true;
      for (unsigned char c : coppia) pulita = pulita && c > 0x20 && c < 0x7F;
      if (!pulita) continue;
      query += query.empty() ? '?' : '&';
      query += coppia;
    }
  }
  return percorso + query;
}

}  // namespace

// The text is twice as long as the byte count: 16 bytes give 32 digits. A failing generator
// throws, so no caller ever goes on with a predictable key or name.
std::string esadecimale_casuale(size_t byte) {
  std::string casuali(byte, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(casuali.data()), static_cast<int>(byte)) != 1) {
    throw std::runtime_error("Generatore casuale non disponibile");
  }
  static const char* cifre = "0123456789abcdef";
  std::string testo;
  for (unsigned char c : casuali) {
    testo += cifre[c >> 4];
    testo += cifre[c & 15];
  }
  return testo;
}

std::string nome_host_casuale() { return "v-" + esadecimale_casuale(16) + ".localhost"; }

// A non-empty environment variable wins; unset or empty both lead to a fresh random key of 64 hex
// digits.
std::string chiave_di_accesso() {
  const char* data = std::getenv("VELMORA_TOKEN");
  if (data && *data) return data;
  return esadecimale_casuale(32);
}

// The host name is lowercased here once because the request headers are lowercased before being
// compared with it. The ticket is drawn anew for each object and is distinct from the key that the
// cookie carries.
Porta::Porta(std::string chiave, const std::string& nome_host, int porta)
    : chiave_(std::move(chiave)), nome_host_(minuscolo_ascii(nome_host)), biglietto_(esadecimale_casuale(32)),
      porta_(porta) {}

std::string Porta::host() const { return nome_host_.empty() ? "127.0.0.1" : nome_host_; }

// Gathers every value under the name, from repeated Cookie headers too, because a browser may send
// several cookies with the same name. The caller can then accept whichever one matches.
std::vector<std::string> valori_cookie(const httplib::Request& req, std::string_view nome) {
  std::vector<std::string> valori;
  auto [da, a] = req.headers.equal_range("Cookie");
  for (auto it = da; it != a; ++it) {
    for (const auto& parte : dividi(it->second, ';')) {
      std::string p = trim(parte);
      size_t uguale = p.find('=');
      if (uguale != std::string::npos && p.compare(0, uguale, nome) == 0) valori.push_back(p.substr(uguale + 1));
    }
  }
  return valori;
}

// These are lowercase and end at the port with no slash. Both the Host check and the Origin and
// Referer checks build on that form.
std::vector<std::string> Porta::origini() const {
  std::string porta = ":" + std::to_string(porta_);
  if (!nome_host_.empty()) return {"http://" + nome_host_ + porta};
  return {"http://127.0.0.1" + porta, "http://localhost" + porta};
}

// In web mode the loopback names are known but serve nothing of the program:
// a cookie a browser holds for them is offered to every program on this machine.
Porta::Host Porta::host_della_richiesta(const httplib::Request& req) const {
  std::string host = minuscolo_ascii(req.get_header_value("Host"));
  for (const auto& o : origini()) {
    if (host == o.substr(7)) return Host::NOSTRO;
  }
  std::string porta = ":" + std::to_string(porta_);
  if (!nome_host_.empty() && (host == "127.0.0.1" + porta || host == "localhost" + porta)) return Host::LOOPBACK;
  return Host::ESTRANEO;
}

// A request with a body must come from one of our own pages (or from no
// browser page at all: no Origin and no Referer).
bool Porta::origine_ammessa(const httplib::Request& req) const {
  // When Origin is present it alone decides, and Referer is not consulted. An opaque origin, sent
  // as "null", is therefore refused.
  if (req.has_header("Origin")) {
    std::string origine = minuscolo_ascii(req.get_header_value("Origin"));
    for (const auto& o : origini()) {
      if (origine == o) return true;
    }
    return false;
  }
  if (!req.has_header("Referer")) return true;
  std::string referer = minuscolo_ascii(req.get_header_value("Referer"));
  for (const auto& o : origini()) {
    if (referer == o || inizia_con(referer, o + "/") || inizia_con(referer, o + "?")) return true;
  }
  return false;
}

// With no expiry given, the browser keeps this as a session cookie. The key is URL-encoded here
// and esamina decodes it before comparing, so the two must change together.
std::string Porta::intestazione_cookie() const {
  return std::string(NOME_COOKIE_CHIAVE) + "=" + codifica_url(chiave_, true) + "; Path=/; HttpOnly; SameSite=Strict";
}

size_t Porta::limite_corpo(const httplib::Request& req) {
  return req.is_multipart_form_data() ? LIMITE_CARICAMENTO : LIMITE_MODULO;
}

// An empty result lets the request through; a verdict stops it. The order matters: host first,
// then static files, which need no key, then ticket and key, and only then the checks on origin,
// method and size.
std::optional<VerdettoPorta> Porta::esamina(const httplib::Request& req,
                                            const std::function<bool()>& azione_desktop) const {
  Host host = host_della_richiesta(req);
  if (host == Host::ESTRANEO) return verdetto(VerdettoPorta::VIETATO);
  if (file_statico(req)) return std::nullopt;
  if (host == Host::LOOPBACK) return rifiuto(SPIEGA_NOME_LOOPBACK);

  bool con_chiave = false;
  for (const auto& v : valori_cookie(req, NOME_COOKIE_CHIAVE)) {
    con_chiave = con_chiave || uguali(decodifica_url(v, false), chiave_);
  }
  // This comes before the key is demanded, because the first visit brings the ticket and has no
  // cookie yet.
  if (auto v = biglietto_nell_indirizzo(req, con_chiave)) return v;
  if (!con_chiave) return rifiuto(SPIEGA_SENZA_CHIAVE);

  // The cookie travels with requests from any page of the same site (any port
  // of the same host name): only our own pages, or the user, may ask.
  std::string sito = minuscolo_ascii(trim(req.get_header_value("Sec-Fetch-Site")));
  if (sito == "cross-site" || sito == "same-site") return verdetto(VerdettoPorta::VIETATO);
  if (metodo_senza_corpo(req.method)) {
    // Reading from a foreign page is refused only when the callback reports a desktop action. The
    // callback runs only after the origin has failed, and may be empty.
    if (!origine_ammessa(req) && azione_desktop && azione_desktop()) return verdetto(VerdettoPorta::VIETATO);
    return std::nullopt;
  }
  if (req.method != "POST") return verdetto(VerdettoPorta::VIETATO, 405);
  if (!origine_ammessa(req)) return verdetto(VerdettoPorta::VIETATO);

  if (req.has_header("Content-Length")) {
    const std::string testo = req.get_header_value("Content-Length");
    unsigned long long lunghezza = 0;
    // Nineteen digits at most keep the sum below from overflowing: 9999999999999999999 is still
    // under the 64-bit maximum of 18446744073709551615. Signs, spaces and an empty value make the
    // number invalid and give 400.
    bool numero = !testo.empty() && testo.size() <= 19;
    for (char c : testo) {
      numero = numero && c >= '0' && c <= '9';
      if (numero) lunghezza = lunghezza * 10 + static_cast<unsigned>(c - '0');
    }
    if (!numero) return verdetto(VerdettoPorta::VIETATO, 400);
    if (lunghezza > limite_corpo(req)) {
      VerdettoPorta v = verdetto(VerdettoPorta::TROPPO_GRANDE, 413);
      // Tells whoever builds the answer which of the two limits was exceeded, the upload one or
      // the form one.
      v.caricamento = req.is_multipart_form_data();
      return v;
    }
  }
  return std::nullopt;
}

// The first GET that brings the ticket spends it, and gets the key cookie
// unless it already holds the key; later ones are refused with a page that
// says what to do.
std::optional<VerdettoPorta> Porta::biglietto_nell_indirizzo(const httplib::Request& req, bool con_chiave) const {
  size_t q = req.target.find('?');
  if (q == std::string::npos || req.method != "GET") return std::nullopt;
  auto data = leggi_urlencoded(std::string_view(req.target).substr(q + 1)).get(PARAMETRO_CHIAVE);
  if (!data || !uguali(*data, biglietto_)) return std::nullopt;
  // The exchange is atomic, so of two simultaneous requests with the ticket just one sees it
  // unused. A browser already holding the key may reopen the address and is simply redirected.
  bool primo_uso = !biglietto_usato_.exchange(true);
  if (!primo_uso && !con_chiave) return rifiuto(SPIEGA_BIGLIETTO_USATO);
  VerdettoPorta v = verdetto(VerdettoPorta::CHIAVE_IN_COOKIE, 302);
  // The redirect goes to the same page without the ticket, so it does not stay in the address
  // line.
  v.indirizzo = senza_biglietto(req.target);
  v.con_cookie = !con_chiave;
  return v;
}

// The texts and the stylesheet address are escaped here, so callers pass them plain. An empty
// explanation leaves out its paragraph entirely.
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
