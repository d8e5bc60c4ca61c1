/*
 * Talks SOAP to the Alloggiati Web service: it builds the envelope, posts it with libcurl and
 * reads the answer with libxml2 into outcomes, token, CSV and PDF. con_token is the way in for
 * operations that need a session: it takes a token from token(), passes it to chiama, and asks for
 * a new one once if the service objects to the first. chiama separates requests that never left
 * from those whose answer was lost, because a lost answer may hide a sending already recorded.
 * Cached tokens and idle handles are shared between threads, each store behind its own mutex.
 */
#include "velmora/services/alloggiati_ws.h"

#include "velmora/librerie/xml.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "velmora/config.h"
#include "velmora/rete.h"
#include "velmora/testo.h"

namespace velmora::alloggiati_ws {

namespace {

// Requests are written in SOAP 1.1, but answers are read in either version; the envelope's
// namespace decides how a Fault is read.
constexpr std::string_view SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view SOAP12 = "http://www.w3.org/2003/05/soap-envelope";
// A receipt of a busy day is a few hundred kilobytes; far more is not an answer.
constexpr size_t MASSIMO_BYTE = 32u << 20;
// A token is not used in its last minutes: a long send must not outlive it.
constexpr auto MARGINE_TOKEN = std::chrono::minutes(5);

constexpr const char* NON_RAGGIUNTO =
    "Il servizio Alloggiati Web non è raggiungibile: controlla la connessione a Internet e riprova.";
constexpr const char* CERTIFICATO =
    "Il certificato del servizio Alloggiati Web non è valido: la connessione è stata interrotta prima di inviare dati.";
constexpr const char* RISPOSTA_PERSA =
    "La risposta del servizio Alloggiati Web non è arrivata (tempo scaduto o connessione interrotta).";
// chiama compares an error with this text to decide whether to show the HTTP status instead, so no
// other error should use the same wording.
constexpr const char* NON_LEGGIBILE = "La risposta del servizio Alloggiati Web non è leggibile.";

// The view points into the parsed document, as does the one from spazio, and is valid only while
// that document lives.
std::string_view nome(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

std::string_view spazio(const xmlNode* n) {
  return n->ns && n->ns->href ? std::string_view(reinterpret_cast<const char*>(n->ns->href)) : std::string_view();
}

// The type is checked first because libxml2 gives text nodes a name too ("text").
bool elemento(const xmlNode* n, std::string_view locale) {
  return n && n->type == XML_ELEMENT_NODE && nome(n) == locale;
}

// The operation's own elements: in its namespace, or in none (some servers
// leave child elements unqualified).
bool del_servizio(const xmlNode* n, std::string_view locale) {
  if (!elemento(n, locale)) return false;
  std::string_view ns = spazio(n);
  return ns.empty() || ns == NAMESPACE_SERVIZIO || ns == "AlloggiatiService/";
}

// Looks at direct children only. A null parent gives null, so lookups can be chained without a
// check between them.
const xmlNode* figlio(const xmlNode* padre, std::string_view locale) {
  for (const xmlNode* c = padre ? padre->children : nullptr; c; c = c->next) {
    if (del_servizio(c, locale)) return c;
  }
  return nullptr;
}

// Unlike figlio, it demands the exact namespace: an unqualified Body or Fault is not accepted as
// part of the envelope.
const xmlNode* figlio_soap(const xmlNode* padre, std::string_view locale, std::string_view ns) {
  for (const xmlNode* c = padre ? padre->children : nullptr; c; c = c->next) {
    if (elemento(c, locale) && spazio(c) == ns) return c;
  }
  return nullptr;
}

// The first element of that name below `radice`, in document order.
const xmlNode* discendente(const xmlNode* radice, std::string_view locale) {
  for (const xmlNode* c = radice ? radice->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (del_servizio(c, locale)) return c;
    if (const xmlNode* d = discendente(c, locale)) return d;
  }
  return nullptr;
}

// A match is not searched further, so an element of the same name nested inside it is not
// collected.
void tutti(const xmlNode* radice, std::string_view locale, std::vector<const xmlNode*>& trovati) {
  for (const xmlNode* c = radice ? radice->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (del_servizio(c, locale)) {
      trovati.push_back(c);
      continue;
    }
    tutti(c, locale, trovati);
  }
}

std::string testo_di(const xmlNode* n) {
  if (!n) return "";
  // xmlNodeGetContent allocates a new string, which has to be released after it is copied; it
  // joins the text of nested elements as well.
  xmlChar* t = lib::xml().xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  lib::xml().libera(t);
  return trim(s);
}

EsitoServizio esito_di(const xmlNode* n) {
  EsitoServizio e;
  std::string v = minuscolo_ascii(testo_di(figlio(n, "esito")));
  // XML Schema writes a boolean as true or 1. A missing esito reads as empty text and so counts as
  // a refusal.
  e.esito = v == "true" || v == "1";
  e.codice = testo_di(figlio(n, "ErroreCod"));
  e.descrizione = testo_di(figlio(n, "ErroreDes"));
  e.dettaglio = testo_di(figlio(n, "ErroreDettaglio"));
  return e;
}

// The first element of that name below `radice` that carries an outcome.
const xmlNode* con_esito(const xmlNode* radice, std::string_view locale) {
  // All candidates are collected because the first element of the name may hold data and no esito,
  // with the outcome in a later one.
  std::vector<const xmlNode*> candidati;
  tutti(radice, locale, candidati);
  for (const xmlNode* c : candidati) if (figlio(c, "esito")) return c;
  return nullptr;
}

// SOAP 1.2 keeps the reason in its own namespace, under Reason and Text; SOAP 1.1 uses a plain
// faultstring, so there the namespace is not compared. `fault` must not be null.
std::string testo_fault(const xmlNode* fault, bool soap12) {
  std::string motivo;
  if (soap12) {
    const xmlNode* reason = figlio_soap(fault, "Reason", SOAP12);
    motivo = testo_di(reason ? figlio_soap(reason, "Text", SOAP12) : nullptr);
  } else {
    for (const xmlNode* c = fault->children; c; c = c->next) {
      if (elemento(c, "faultstring")) motivo = testo_di(c);
    }
  }
  std::string testo = "Il servizio Alloggiati Web ha rifiutato la richiesta";
  return testo + (motivo.empty() ? "." : ": " + abbrevia(motivo, 200));
}

// Capitals give 0 to 25, small letters 26 to 51, digits 52 to 61. Anything else gives -1, "="
// included, which is why da_base64 deals with padding before calling.
int valore_base64(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

size_t raccogli(char* dati, size_t dimensione, size_t quanti, void* destinazione) {
  auto* corpo = static_cast<std::string*>(destinazione);
  size_t n = dimensione * quanti;
  // Returning fewer bytes than were delivered makes libcurl end the transfer with an error, so an
  // oversized answer is reported by chiama as risposta_persa.
  if (corpo->size() + n > MASSIMO_BYTE) return 0;
  corpo->append(dati, n);
  return n;
}

// Handles kept between calls with their open connections: the check and the
// sending of a stay, moments apart, share one connection (over https, one
// handshake). A connection the service has closed is not reused.
constexpr size_t MANIGLIE_TENUTE = 4;

std::mutex& mutex_maniglie() {
  static std::mutex m;
  return m;
}

std::vector<rete::Curl>& maniglie_libere() {
  // Never destroyed: a call may still be under way on another thread when the process ends.
  static auto* libere = new std::vector<rete::Curl>();
  return *libere;
}

rete::Curl prendi_maniglia() {
  {
    std::lock_guard<std::mutex> l(mutex_maniglie());
    if (!maniglie_libere().empty()) {
      rete::Curl c = std::move(maniglie_libere().back());
      maniglie_libere().pop_back();
      // rendi_maniglia cleared every option when the handle came back, so the common ones are set
      // again before reuse.
      rete::imposta(c.get());
      return c;
    }
  }
  return rete::nuova();
}

void rendi_maniglia(rete::Curl c) {
  // A handle that could not be created is not put among the free ones.
  if (!c) return;
  // Its options name the call's buffers and lists: cleared, the open connections kept.
  lib::curl().curl_easy_reset(c.get());
  std::lock_guard<std::mutex> l(mutex_maniglie());
  // With four already kept, this one is not stored and goes away on return.
  if (maniglie_libere().size() < MANIGLIE_TENUTE) maniglie_libere().push_back(std::move(c));
}

// The body of a request that records (Send) is handed to libcurl through a
// callback that cannot rewind: libcurl retries a request on its own when a
// reused connection turns out closed, and a sending must never go twice.
struct CorpoUnaVolta {
  // Not owned: the request text must outlive the transfer.
  const std::string* corpo;
  // Bytes handed over so far. Still zero after a failed transfer, it tells chiama that the body
  // never left.
  size_t dato = 0;
};

size_t consegna(char* buffer, size_t dimensione, size_t quanti, void* dati) {
  auto* c = static_cast<CorpoUnaVolta*>(dati);
  // Never more than what is left, and 0 at the end, which libcurl takes as the end of the body.
  // With a 16384-byte buffer, 20000 bytes go as 16384, 3616, then 0.
  const size_t n = std::min(dimensione * quanti, c->corpo->size() - c->dato);
  std::copy_n(c->corpo->data() + c->dato, n, buffer);
  c->dato += n;
  return n;
}

// Decides by the name's ending alone. A recording operation named otherwise would be posted from
// memory, where libcurl may repeat it by itself.
bool registra(std::string_view operazione) { return operazione.ends_with("Send"); }

// The comparison is exact, so the host must already be in lower case.
bool locale_macchina(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

struct TokenTenuto {
  std::string valore;
  std::chrono::system_clock::time_point scadenza;
};

std::mutex& mutex_token() {
  static std::mutex m;
  return m;
}

// Touch only while holding mutex_token.
std::map<std::string, TokenTenuto>& token_tenuti() {
  static std::map<std::string, TokenTenuto> t;
  return t;
}

// The line break keeps pairs apart that would otherwise join into the same key, such as "x" with
// "yz" and "xy" with "z". The password is not part of the key.
std::string chiave_token(const Account& a) { return a.indirizzo + '\n' + a.utente; }

}  // namespace

std::string EsitoServizio::testo() const {
  if (esito) return "Accettato dal servizio.";
  std::string t = descrizione.empty() ? codice : descrizione;
  if (t.empty()) t = "Rifiutato dal servizio";
  if (!dettaglio.empty()) t += ": " + dettaglio;
  // back() needs a non-empty text, which the default above provides. "Dato errato" with detail
  // "riga 2" reads "Dato errato: riga 2."
  if (t.back() != '.') t += '.';
  return t;
}

std::string testo_xml(std::string_view testo) {
  std::string out;
  out.reserve(testo.size() + 16);
  // As unsigned values, the bytes of accented UTF-8 letters are above 0x20 and pass through
  // unchanged; as negative chars they would be taken for control characters.
  for (unsigned char c : testo) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab and line ends are not XML.
        out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? ' ' : static_cast<char>(c);
    }
  }
  return out;
}

// The elements go out in the order campi, schedine, dopo. A null schedine leaves ElencoSchedine
// out, while an empty list writes it empty. Values are escaped, but the operation and field names
// are not, so these must be valid XML names.
std::string busta(std::string_view operazione, const Campi& campi, const std::vector<std::string>* schedine,
                  const Campi& dopo) {
  std::string x;
  x.reserve(512 + (schedine ? schedine->size() * 200 : 0));
  x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<soap:Envelope xmlns:soap=\"";
  x += SOAP11;
  x += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
       "<soap:Body><";
  x += operazione;
  x += " xmlns=\"";
  x += NAMESPACE_SERVIZIO;
  x += "\">";
  for (const auto& [nome_campo, valore] : campi) {
    x += '<' + nome_campo + '>' + testo_xml(valore) + "</" + nome_campo + '>';
  }
  if (schedine) {
    x += "<ElencoSchedine>";
    for (const auto& s : *schedine) x += "<string>" + testo_xml(s) + "</string>";
    x += "</ElencoSchedine>";
  }
  for (const auto& [nome_campo, valore] : dopo) {
    x += '<' + nome_campo + '>' + testo_xml(valore) + "</" + nome_campo + '>';
  }
  x += "</";
  x += operazione;
  x += "></soap:Body></soap:Envelope>";
  return x;
}

std::optional<std::string> da_base64(std::string_view testo) {
  std::string out;
  out.reserve(testo.size() * 3 / 4);
  unsigned accumulo = 0;
  int bit = 0, uguali = 0;
  size_t cifre = 0;
  for (unsigned char c : testo) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++uguali;
      ++cifre;
      continue;
    }
    int v = valore_base64(c);
    if (v < 0 || uguali) return std::nullopt;  // a foreign character, or data after the padding
    // Only the lowest bits are ever read, so older ones may overflow. For "TWE=", T and W (19, 22)
    // make 1238 with 12 bits; shifted right by 4 that is 77, "M". E (4) brings it to 10 bits and
    // gives 97, "a".
    accumulo = (accumulo << 6) | static_cast<unsigned>(v);
    bit += 6;
    ++cifre;
    if (bit >= 8) {
      bit -= 8;
      out += static_cast<char>((accumulo >> bit) & 0xFF);
    }
  }
  // Padding counts as digits: "TWE=" has four and passes, "TWE" is refused. Empty text decodes to
  // an empty string, not to a failure.
  if (cifre % 4 != 0 || uguali > 2) return std::nullopt;
  return out;
}

std::optional<std::chrono::system_clock::time_point> leggi_istante(std::string_view t) {
  // The length is tested first, since every fixed position read below lies within these 19
  // characters.
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  auto numero = [&](size_t da, size_t n) -> int {
    int v = 0;
    for (size_t i = da; i < da + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  std::tm tm{};
  tm.tm_year = numero(0, 4) - 1900;
  tm.tm_mon = numero(5, 2) - 1;
  tm.tm_mday = numero(8, 2);
  tm.tm_hour = numero(11, 2);
  tm.tm_min = numero(14, 2);
  tm.tm_sec = numero(17, 2);
  // A non-digit makes numero return -1, which leaves a negative field or a day below 1. Years
  // before 1900 and month 00 are refused the same way.
  if (tm.tm_year < 0 || tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0) {
    return std::nullopt;
  }
  // Fractions of a second are skipped; the result is in whole seconds.
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  std::string_view zona = t.substr(i);
  std::time_t secondi;
  if (zona.empty()) {
    // Without a zone the time is taken as this machine's local time, and -1 lets mktime work out
    // whether summer time applies.
    tm.tm_isdst = -1;
    secondi = std::mktime(&tm);
  } else {
    secondi = timegm(&tm);
    if (zona != "Z") {
      if (zona.size() != 6 || (zona[0] != '+' && zona[0] != '-') || zona[3] != ':') return std::nullopt;
      // numero indexes `t`, not `zona`, hence the offset i.
      int ore = numero(i + 1, 2), minuti = numero(i + 4, 2);
      if (ore < 0 || minuti < 0) return std::nullopt;
      long scarto = (ore * 60L + minuti) * 60L;
      // Local time ahead of UTC has to be brought back: 12:00:00+02:00 has scarto 7200 and becomes
      // 10:00 UTC, while -01:30 adds 5400 seconds.
      secondi -= zona[0] == '+' ? scarto : -scarto;
    }
  }
  return std::chrono::system_clock::from_time_t(secondi);
}

// Goes down from Envelope to Body to the operation's Response, and a missing level ends in an
// error. Nodes belong to `doc`, freed on return, so whatever is kept is copied into Risposta as
// strings.
Lettura leggi_risposta(std::string_view xml, std::string_view operazione) {
  // No network, no entity expansion: the answer is data, nothing more.
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      lib::xml().xmlReadMemory(xml.data(), static_cast<int>(std::min<size_t>(xml.size(), MASSIMO_BYTE)), "risposta.xml",
                               nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      lib::xml().xmlFreeDoc);
  if (!doc) return {std::nullopt, NON_LEGGIBILE};
  const xmlNode* busta_soap = lib::xml().xmlDocGetRootElement(doc.get());
  if (!elemento(busta_soap, "Envelope") || (spazio(busta_soap) != SOAP11 && spazio(busta_soap) != SOAP12)) {
    return {std::nullopt, NON_LEGGIBILE};
  }
  const std::string_view ns = spazio(busta_soap);
  const xmlNode* corpo = figlio_soap(busta_soap, "Body", ns);
  if (!corpo) return {std::nullopt, NON_LEGGIBILE};
  if (const xmlNode* fault = figlio_soap(corpo, "Fault", ns)) return {std::nullopt, testo_fault(fault, ns == SOAP12)};
  const xmlNode* risposta = figlio(corpo, std::string(operazione) + "Response");
  if (!risposta) return {std::nullopt, NON_LEGGIBILE};

  Risposta r;
  // The operation's Result may hold data instead of an outcome; then an element called "result" is
  // tried. With neither, the answer counts as unreadable, since its success cannot be told.
  const xmlNode* complessivo = con_esito(risposta, std::string(operazione) + "Result");
  if (!complessivo) complessivo = con_esito(risposta, "result");
  if (!complessivo) return {std::nullopt, NON_LEGGIBILE};
  r.risultato = esito_di(complessivo);
  std::vector<const xmlNode*> voci;
  tutti(risposta, "EsitoOperazioneServizio", voci);
  for (const xmlNode* v : voci) r.dettaglio.push_back(esito_di(v));
  r.token = testo_di(discendente(risposta, "token"));
  r.emesso = testo_di(discendente(risposta, "issued"));
  r.scadenza = testo_di(discendente(risposta, "expires"));
  r.csv = testo_di(discendente(risposta, "CSV"));
  // A receipt that does not decode turns the whole answer into an error, even when its outcome was
  // read.
  if (const xmlNode* pdf = discendente(risposta, "PDF")) {
    auto byte = da_base64(testo_di(pdf));
    if (!byte) return {std::nullopt, "La ricevuta inviata dal servizio Alloggiati Web è danneggiata."};
    r.pdf = std::move(*byte);
  }
  return {std::move(r), ""};
}

// Returns the reason for refusing the address, or nothing when it can be used.
std::optional<std::string> indirizzo_non_ammesso(std::string_view indirizzo) {
  std::string minuscolo = minuscolo_ascii(indirizzo);
  if (inizia_con(minuscolo, "https://")) return std::nullopt;
  if (inizia_con(minuscolo, "http://")) {
    std::string_view resto = std::string_view(minuscolo).substr(7);
    std::string_view host = resto.substr(0, resto.find_first_of(":/"));
    if (inizia_con(resto, "[::1]")) host = "[::1]";
    if (locale_macchina(host)) return std::nullopt;
  }
  return std::string("L'indirizzo del servizio Alloggiati Web deve essere https: le credenziali non viaggiano in chiaro.");
}

Chiamata chiama(const Account& account, std::string_view operazione, const Campi& campi,
                const std::vector<std::string>* schedine, const Campi& dopo) {
  Chiamata esito;
  if (auto no = indirizzo_non_ammesso(account.indirizzo)) {
    esito.errore = *no;
    return esito;
  }
  // The deleter hands the handle back on every way out, early returns included.
  std::unique_ptr<rete::Curl, void (*)(rete::Curl*)> curl(new rete::Curl(prendi_maniglia()), [](rete::Curl* h) {
    rendi_maniglia(std::move(*h));
    delete h;
  });
  if (!*curl) {
    esito.errore = NON_RAGGIUNTO;
    return esito;
  }
  CURL* c = curl->get();
  const std::string corpo_richiesta = busta(operazione, campi, schedine, dopo);
  const std::string azione = "SOAPAction: \"" + std::string(NAMESPACE_SERVIZIO) + "/" + std::string(operazione) + "\"";
  const std::string agente = std::string("Velmora/") + config::VERSIONE;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> intestazioni(nullptr, lib::curl().curl_slist_free_all);
  curl_slist* lista = lib::curl().curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
  lista = lib::curl().curl_slist_append(lista, azione.c_str());
  // An empty Expect stops libcurl from adding "Expect: 100-continue" to larger bodies and waiting
  // for the server's go-ahead.
  lista = lib::curl().curl_slist_append(lista, "Expect:");
  intestazioni.reset(lista);
  std::string corpo;
  char dettaglio[CURL_ERROR_SIZE] = "";
  const bool chiaro = !inizia_con(minuscolo_ascii(account.indirizzo), "https://");
  lib::curl().curl_easy_setopt(c, CURLOPT_URL, account.indirizzo.c_str());
  // The handle may use only the scheme that has just been accepted.
  lib::curl().curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, chiaro ? "http" : "https");
  lib::curl().curl_easy_setopt(c, CURLOPT_USERAGENT, agente.c_str());
  lib::curl().curl_easy_setopt(c, CURLOPT_HTTPHEADER, intestazioni.get());
  CorpoUnaVolta una_volta{&corpo_richiesta};
  if (registra(operazione)) {
    lib::curl().curl_easy_setopt(c, CURLOPT_POST, 1L);
    lib::curl().curl_easy_setopt(c, CURLOPT_READFUNCTION, consegna);
    lib::curl().curl_easy_setopt(c, CURLOPT_READDATA, &una_volta);
  } else {
    // libcurl does not copy this text, so corpo_richiesta has to live until the transfer is over.
    lib::curl().curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo_richiesta.c_str());
  }
  // Needed in both cases: with the read callback libcurl has no other way to know the length.
  lib::curl().curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo_richiesta.size()));
  // Connecting gets at most 6 seconds, and less when the whole wait is shorter: 30000 gives 6000,
  // 3000 stays 3000.
  lib::curl().curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(6000L, account.attesa_ms));
  lib::curl().curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, account.attesa_ms);
  lib::curl().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, raccogli);
  lib::curl().curl_easy_setopt(c, CURLOPT_WRITEDATA, &corpo);
  lib::curl().curl_easy_setopt(c, CURLOPT_ERRORBUFFER, dettaglio);
  CURLcode rc = lib::curl().curl_easy_perform(c);
  if (rc != CURLE_OK) {
    long inviati = 0;
    lib::curl().curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &inviati);
    const bool prima_di_inviare = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                                  rc == CURLE_COULDNT_CONNECT || rc == CURLE_SSL_CONNECT_ERROR ||
                                  rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
                                  rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT;
    // A sending whose body libcurl never asked for did not leave.
    const bool corpo_non_letto = registra(operazione) && una_volta.dato == 0;
    // Only a request that certainly did not go out counts as non_raggiunto. A timeout after bytes
    // were sent becomes risposta_persa, as the service may have acted on it.
    if (prima_di_inviare || inviati == 0 || corpo_non_letto) {
      esito.esito = Esito::non_raggiunto;
      esito.errore = rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR ? CERTIFICATO : NON_RAGGIUNTO;
    } else {
      esito.esito = Esito::risposta_persa;
      esito.errore = RISPOSTA_PERSA;
    }
    return esito;
  }
  // Means that the exchange was completed, not that it succeeded: risposta may still be empty,
  // with the reason in errore.
  esito.esito = Esito::risposta;
  long stato = 0;
  lib::curl().curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &stato);
  auto lettura = leggi_risposta(corpo, operazione);
  if (lettura.risposta) {
    esito.risposta = std::move(lettura.risposta);
  } else if (stato != 200 && stato != 500 && lettura.errore == NON_LEGGIBILE) {
    esito.errore = "Il servizio Alloggiati Web ha risposto con un errore (HTTP " + std::to_string(stato) + ").";
  } else {
    esito.errore = lettura.errore;
  }
  return esito;
}

bool errore_token(std::string_view codice) { return maiuscolo_ascii(codice).find("TOKEN") != std::string::npos; }

Token token(const Account& account, bool nuovo) {
  const std::string chiave = chiave_token(account);
  const auto adesso = std::chrono::system_clock::now();
  {
    std::lock_guard<std::mutex> l(mutex_token());
    auto it = token_tenuti().find(chiave);
    if (it != token_tenuti().end()) {
      // With expiry at 10:30 the token is reused at 10:24 but no longer at 10:25. One that is too
      // old, or rejected (`nuovo`), is removed before a new one is requested.
      if (!nuovo && adesso + MARGINE_TOKEN < it->second.scadenza) return {it->second.valore, Esito::risposta, ""};
      token_tenuti().erase(it);
    }
  }
  Token t;
  // Missing secrets are requested on a local copy, so the caller's account is left as it was.
  Account con_segreti = account;
  if ((con_segreti.password.empty() || con_segreti.chiave.empty()) && con_segreti.segreti) {
    if (auto no = con_segreti.segreti(con_segreti)) {
      t.errore = *no;
      return t;
    }
  }
  auto c = chiama(con_segreti, "GenerateToken",
                  {{"Utente", account.utente}, {"Password", con_segreti.password}, {"WsKey", con_segreti.chiave}});
  t.esito = c.esito;
  if (!c.risposta) {
    t.errore = c.errore;
    return t;
  }
  const Risposta& r = *c.risposta;
  if (!r.risultato.esito || r.token.empty()) {
    t.errore = "Credenziali non accettate dal servizio Alloggiati Web: " + r.risultato.testo() +
               " Controlla utente, password e chiave del Web Service.";
    return t;
  }
  // Without a readable expiry the token is kept for a quarter of an hour.
  auto scadenza = leggi_istante(r.scadenza).value_or(adesso + std::chrono::minutes(20));
  {
    std::lock_guard<std::mutex> l(mutex_token());
    // The full expiry is stored and the margin taken off on reading: the assumed 20 minutes less 5
    // make the quarter of an hour. The lock is not held during the call, so two threads may both
    // ask; the later answer stays.
    token_tenuti()[chiave] = {r.token, scadenza};
  }
  t.valore = r.token;
  return t;
}

// To be called when password or key change: chiave_token ignores both, so a token obtained with
// the old ones would otherwise stay in use until near its expiry.
void dimentica_token() {
  std::lock_guard<std::mutex> l(mutex_token());
  token_tenuti().clear();
}

Chiamata con_token(const Account& account, std::string_view operazione, Campi campi,
                   const std::vector<std::string>* schedine, const Campi& dopo) {
  for (int tentativo = 0; tentativo < 2; ++tentativo) {
    // The second round forces a new token, dropping the one the service has just rejected.
    Token t = token(account, tentativo > 0);
    if (!t.valore) {
      Chiamata c;
      // Asking for a token records nothing: whatever happened, nothing was sent.
      c.esito = Esito::non_raggiunto;
      c.errore = t.errore;
      return c;
    }
    Campi con = {{"Utente", account.utente}, {"token", *t.valore}};
    con.insert(con.end(), campi.begin(), campi.end());
    Chiamata c = chiama(account, operazione, con, schedine, dopo);
    // Repeats only after an answer that refuses the operation over its token. A lost answer is
    // returned at once, so a sending that may have been recorded is not sent again; a second
    // refusal goes to the caller.
    if (c.risposta && !c.risposta->risultato.esito && errore_token(c.risposta->risultato.codice) && tentativo == 0) {
      continue;
    }
    return c;
  }
  return {};  // not reached
}

}  // namespace velmora::alloggiati_ws
