/*
 * Runs the real application on a loopback port and turns its HTTP answers into pages a test can
 * question. Each get or post sends the headers built by con_cookie and hands the result to
 * concludi, which stores new cookies, then either follows a redirect with another get or fills a
 * Pagina. The readers of Pagina search the HTML as text, without parsing it, so they depend on the
 * exact order of attributes in the markup. A server has to be started with avvia before a client
 * is made from it, because the port is known only after the bind.
 */
#include "http/cliente.h"

#include <openssl/rand.h>

#include <strings.h>

#include <regex>

#include "velmora/config.h"
#include "velmora/database.h"

namespace velmora::test {

namespace {

// Returns capture group 1 of each match in text order, so a pattern passed here needs a group
// around the value wanted.
std::vector<std::string> tutti(const std::string& testo, const std::regex& re) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(testo.begin(), testo.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

bool e_cookie(const std::string& nome) { return nome.size() == 6 && strcasecmp(nome.c_str(), "cookie") == 0; }

std::string chiave_casuale() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  std::string out;
  // Each byte gives two hex digits, high half first: 0x3f becomes "3f", so 16 bytes make a key of
  // 32 characters.
  for (unsigned char c : b) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}

}  // namespace

// The list is taken by value, so the caller's form stays as it was and can serve for the next
// variation. {a=1, b=2} with {b=3, c=4} gives a=1, b=3, c=4.
Campi con(Campi campi, const Campi& cambi) {
  for (const auto& [k, v] : cambi) {
    bool trovato = false;
    for (auto& [nome, valore] : campi) {
      // The loop goes on after a match: a field name that occurs more than once gets the new value
      // in each place.
      if (nome == k) valore = v, trovato = true;
    }
    if (!trovato) campi.emplace_back(k, v);
  }
  return campi;
}

std::string Pagina::intestazione(const std::string& nome) const {
  // httplib::Headers compares names without regard to case. A missing header and an empty one both
  // come back as "".
  auto it = intestazioni.find(nome);
  return it == intestazioni.end() ? std::string() : it->second;
}

std::vector<std::pair<std::string, std::string>> Pagina::messaggi() const {
  // The text group stops at the first '<' and must be followed by the closing tag, so a message
  // with markup inside it is not matched.
  static const std::regex re(R"re(<div class="messaggio messaggio-(\w+)"[^>]*>([^<]*)</div>)re");
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(corpo.begin(), corpo.end(), re); it != std::sregex_iterator(); ++it) {
    out.emplace_back((*it)[1], (*it)[2]);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Pagina::messaggi_in_chiaro() const {
  auto m = messaggi();
  for (auto& [categoria, testo] : m) {
    // The search resumes at the apostrophe just written, so each entity is replaced once; 6 is the
    // length of "&apos;".
    for (size_t i = testo.find("&apos;"); i != std::string::npos; i = testo.find("&apos;", i)) testo.replace(i, 6, "'");
  }
  return m;
}

// The length is given because the bytes contain zeros: built from the literal alone, the string
// would end after the first 8 bytes.
const std::string PNG_1X1(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00"
    "\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80"
    "\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

std::vector<std::string> Pagina::righe() const {
  // The leading blank keeps out attributes whose name merely ends in data-id, and only values made
  // of digits match.
  static const std::regex re(R"re(\sdata-id="(\d+)")re");
  return tutti(corpo, re);
}

// Headers are not copied, so the download readers find nothing on a part. With no such id the body
// stays empty: contiene is then false for a non-empty text and righe returns an empty list.
Pagina Pagina::sezione(const std::string& id) const {
  Pagina parte;
  parte.status = status;
  parte.percorso = percorso;
  size_t inizio = corpo.find("id=\"" + id + "\"");
  // The part starts at the id attribute itself, so anything earlier in that tag is left out.
  // Without a closing section tag the count exceeds what remains and substr takes the rest.
  if (inizio != std::string::npos) parte.corpo = corpo.substr(inizio, corpo.find("</section>", inizio) - inizio);
  return parte;
}

std::string Pagina::dato(const std::string& attributo, const std::string& nome) const {
  size_t segno = corpo.find("data-" + attributo + "=\"" + nome + "\"");
  if (segno == std::string::npos) return "?";
  // Steps back from the attribute to the start of its tag to learn which closing tag to look for.
  // In <td class="n" data-voce="saldo">12</td> the tag is "td" and the result "12". An inner
  // element of the same tag would end the text early.
  size_t apre = corpo.rfind('<', segno);
  size_t fine_nome = corpo.find_first_of(" \t\n>", apre);
  std::string tag = corpo.substr(apre + 1, fine_nome - apre - 1);
  size_t dentro = corpo.find('>', segno) + 1;
  size_t chiude = corpo.find("</" + tag + ">", dentro);
  return chiude == std::string::npos ? "?" : corpo.substr(dentro, chiude - dentro);
}

std::vector<std::string> Pagina::opzioni(const std::string& id) const {
  // The id has to be the first attribute of the select, and value the first of each option, or
  // they are not found.
  size_t inizio = corpo.find("<select id=\"" + id + "\"");
  if (inizio == std::string::npos) return {};
  size_t fine = corpo.find("</select>", inizio);
  return tutti(corpo.substr(inizio, fine - inizio), std::regex(R"re(<option value="([^"]*)")re"));
}

std::string Pagina::nome_download() const {
  std::string d = intestazione("Content-Disposition");
  std::smatch m;
  // The HTTP library hands header values over percent-decoded: the extended
  // name, the last parameter, arrives as the name itself.
  if (std::regex_search(d, m, std::regex(R"re(filename\*=UTF-8''(.*)$)re"))) return m[1];
  if (std::regex_search(d, m, std::regex(R"re(filename="([^"]*)")re"))) return m[1];
  return "";
}

// With position 0, rfind tests only the start of the value; a missing header reads as "" and gives
// false.
bool Pagina::allegato() const { return intestazione("Content-Disposition").rfind("attachment", 0) == 0; }

Cliente::Cliente(int porta, const std::string& chiave) : porta_(porta), http_("127.0.0.1", porta) {
  // Each request has its own connection. A read that gets nothing for 20 seconds fails, and
  // concludi turns that into an exception.
  http_.set_keep_alive(false);
  http_.set_read_timeout(20, 0);
  // An empty key leaves the cookie store empty, which is how estraneo gets a client without
  // access.
  if (!chiave.empty()) cookie_["velmora_token"] = httplib::detail::encode_query_param(chiave);
}

std::string Cliente::cookie(const std::string& nome) const {
  auto it = cookie_.find(nome);
  return it == cookie_.end() ? std::string() : it->second;
}

void Cliente::ricorda_cookie(const httplib::Headers& h) {
  auto [da, a] = h.equal_range("Set-Cookie");
  for (auto it = da; it != a; ++it) {
    const std::string& v = it->second;
    // Only the pair before the first ';' is kept: "a=1; Path=/" is stored as a → 1, and the path
    // plays no part in what is sent later.
    std::string coppia = v.substr(0, v.find(';'));
    size_t uguale = coppia.find('=');
    std::string nome = coppia.substr(0, uguale);
    if (v.find("Max-Age=0") != std::string::npos) cookie_.erase(nome);
    else cookie_[nome] = coppia.substr(uguale + 1);
  }
}

// One Cookie header, as a browser sends: the test's own first, then the held ones.
httplib::Headers Cliente::con_cookie(const httplib::Headers& extra) const {
  httplib::Headers h;
  std::string valore;
  for (const auto& [k, v] : extra) {
    if (!e_cookie(k)) h.emplace(k, v);
    else if (valore.empty()) valore = v;
  }
  for (const auto& [nome, v] : cookie_) {
    // A held cookie gives way to one of the same name passed by the test, so a test can send a
    // wrong key without emptying the store.
    if (valore.find(nome + "=") == std::string::npos) valore += (valore.empty() ? "" : "; ") + nome + "=" + v;
  }
  if (!valore.empty()) h.emplace("Cookie", valore);
  return h;
}

Pagina Cliente::concludi(httplib::Result r, const std::string& percorso, bool segui) {
  // Only a request with no answer throws; a 404 or 403 comes back as a page with its status.
  if (!r) throw std::runtime_error("richiesta fallita: " + percorso + " (" + httplib::to_string(r.error()) + ")");
  // Cookies are stored before the redirect is followed, so the next request already carries them.
  ricorda_cookie(r->headers);
  if (segui && (r->status == 302 || r->status == 301 || r->status == 303 || r->status == 308)) {
    std::string dove = r->get_header_value("Location");
    // The next request is a GET whatever the first method was. The final page's percorso is
    // therefore the last Location as sent, fragment included, which tests compare with addresses
    // such as "/inquilini/1/modifica#allegati".
    return get(dove, {{"Referer", "http://127.0.0.1:" + std::to_string(porta_) + percorso}});
  }
  Pagina p;
  p.status = r->status;
  p.corpo = r->body;
  p.percorso = percorso;
  p.intestazioni = r->headers;
  return p;
}

Pagina Cliente::get(const std::string& percorso, const httplib::Headers& extra, bool segui) {
  return concludi(http_.Get(percorso, con_cookie(extra)), percorso, segui);
}

Pagina Cliente::post(const std::string& percorso, const Campi& campi, const httplib::Headers& extra, bool segui) {
  std::string corpo;
  for (const auto& [k, v] : campi) {
    if (!corpo.empty()) corpo += '&';
    corpo += httplib::detail::encode_query_param(k) + "=" + httplib::detail::encode_query_param(v);
  }
  return concludi(http_.Post(percorso, con_cookie(extra), corpo, "application/x-www-form-urlencoded"), percorso, segui);
}

Pagina Cliente::post_multipart(const std::string& percorso, const Campi& campi, const std::vector<FileDaInviare>& files,
                               const httplib::Headers& extra, bool segui) {
  httplib::MultipartFormDataItems parti;
  // An empty file name and content type mark the part as a plain text field.
  for (const auto& [k, v] : campi) parti.push_back({k, v, "", ""});
  for (const auto& f : files) parti.push_back({f.campo, f.contenuto, f.nome_file, f.content_type});
  return concludi(http_.Post(percorso, con_cookie(extra), parti), percorso, segui);
}

ServerDiProva::ServerDiProva(const std::function<void(const fs::path&)>& prepara) : chiave_(chiave_casuale()) {
  fs::path risorse = risorse_senza_dati_ufficiali(tmp_.percorso() / "risorse");
  // The folders are set before anything that may read them: prepara, the application and the
  // database connection.
  usa_cartelle(tmp_.percorso() / "dati", risorse);
  if (prepara) prepara(risorse);
  setenv("VELMORA_HEADLESS", "1", 1);
  app_ = server::crea_app();
  // A landlord with the settings a receipt needs.
  proprietario_di_prova(*database::connect());
}

void ServerDiProva::avvia(const std::string& nome_host) {
  server_ = std::make_unique<server::ServerHttp>(*app_, chiave_, nome_host);
  // Port 0 lets the system choose a free port, so the real number is read back only after the
  // bind.
  if (!server_->bind(0)) throw std::runtime_error("bind fallito");
  porta_ = server_->porta();
  thread_ = std::thread([this] { server_->ascolta(); });
  // Wait until the listening loop runs.
  httplib::Client c("127.0.0.1", porta_);
  // Any answer ends the wait, whatever its status; the pauses add up to at most 2 seconds (200 ×
  // 10 ms).
  for (int i = 0; i < 200; ++i) {
    if (auto r = c.Get("/static/css/velmora.css")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServerDiProva::~ServerDiProva() {
  // The stop comes first because the thread is inside ascolta and the join waits for it to return.
  // Without the join, destroying a running std::thread would end the program. Both tests cover a
  // server that was never started.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Connessione> ServerDiProva::db() { return database::connect(); }

OrologioFisso::OrologioFisso(int anno, int mese, int giorno, int ora, int minuto) {
  // The fixed time is global and the destructor clears it rather than restoring an earlier one, so
  // two of these should not be nested.
  orologio::imposta_per_test(istante_locale(anno, mese, giorno, ora, minuto));
}

}  // namespace velmora::test
