#include "velmora/services/aggiornamenti.h"

#include <cmath>
#include <algorithm>

#include "velmora/config.h"
#include "velmora/rete.h"
#include "velmora/testo.h"

namespace velmora::aggiornamenti {

namespace {

using Json = nlohmann::json;

// The document is a few hundred bytes; anything far larger is not it.
constexpr size_t MASSIMO_BYTE = 1 << 20;

Json iniziale() {
  return {{"ok", false},
          {"aggiornamento_disponibile", false},
          {"versione_locale", config::VERSIONE},
          {"url", config::PAGINA_PRODOTTO},
          {"note", ""}};
}

// A key's text, or the alternative key's when the first is absent, null or empty.
std::string testo_chiave(const Json& doc, const char* chiave, const char* alternativa = nullptr) {
  auto leggi = [&](const char* k) -> std::string {
    auto it = doc.find(k);
    if (it == doc.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    return it->dump();  // a number in its text form
  };
  std::string v = leggi(chiave);
  if (v.empty() && alternativa) v = leggi(alternativa);
  return v;
}

bool indirizzo_web(std::string_view url) {
  std::string minuscolo = minuscolo_ascii(url.substr(0, 8));
  return inizia_con(minuscolo, "https://") || inizia_con(minuscolo, "http://");
}

size_t raccogli(char* dati, size_t dimensione, size_t quanti, void* destinazione) {
  auto* corpo = static_cast<std::string*>(destinazione);
  size_t n = dimensione * quanti;
  if (corpo->size() + n > MASSIMO_BYTE) return 0;  // ends the transfer with an error
  corpo->append(dati, n);
  return n;
}

}  // namespace

std::vector<unsigned long long> _ver_tuple(std::string_view versione) {
  std::vector<unsigned long long> numeri;
  for (const auto& pezzo : dividi(versione, '.')) {
    unsigned long long n = 0;
    for (char c : pezzo) {
      if (c >= '0' && c <= '9') n = n * 10 + static_cast<unsigned long long>(c - '0');
    }
    numeri.push_back(n);
  }
  if (numeri.empty()) numeri.push_back(0);
  return numeri;
}

Json _leggi_documento(const Json& documento) {
  Json r = iniziale();
  if (!documento.is_object()) {
    r["errore"] = "Risposta non valida: il documento degli aggiornamenti non è un oggetto JSON.";
    return r;
  }
  std::string remota = trim(testo_chiave(documento, "versione", "version"));
  r["ok"] = true;
  if (!remota.empty()) r["versione_remota"] = remota;
  // Only a web address is offered to the page to open.
  std::string url = testo_chiave(documento, "url");
  if (!url.empty() && indirizzo_web(url)) r["url"] = url;
  r["note"] = testo_chiave(documento, "note", "notes");
  // Lexicographic order on the tuples: the shorter one is smaller when it is
  // the beginning of the other.
  r["aggiornamento_disponibile"] = !remota.empty() && _ver_tuple(remota) > _ver_tuple(config::VERSIONE);
  return r;
}

Json controlla(double limite_secondi, std::string_view indirizzo) {
  Json r = iniziale();
  auto curl = rete::nuova();
  if (!curl) {
    r["errore"] = "Impossibile preparare la richiesta.";
    return r;
  }
  CURL* c = curl.get();
  std::string url(indirizzo.empty() ? std::string_view(config::UPDATE_URL) : indirizzo);
  std::string agente = std::string("Velmora/") + config::VERSIONE;
  const long secondi = std::max(1L, std::lround(limite_secondi));
  std::string corpo;
  char dettaglio[CURL_ERROR_SIZE] = "";
  lib::curl().curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  lib::curl().curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  lib::curl().curl_easy_setopt(c, CURLOPT_USERAGENT, agente.c_str());
  lib::curl().curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, secondi);
  // "Each wait on the answer": a stall of that long ends the transfer; the
  // whole is capped too.
  lib::curl().curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib::curl().curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secondi);
  lib::curl().curl_easy_setopt(c, CURLOPT_TIMEOUT, 5 * secondi);
  lib::curl().curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  lib::curl().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, raccogli);
  lib::curl().curl_easy_setopt(c, CURLOPT_WRITEDATA, &corpo);
  lib::curl().curl_easy_setopt(c, CURLOPT_ERRORBUFFER, dettaglio);
  CURLcode rc = lib::curl().curl_easy_perform(c);
  if (rc != CURLE_OK) {
    r["errore"] = rete::testo_errore(rc, dettaglio, "degli aggiornamenti");
    return r;
  }
  if (!utf8_valido(corpo)) {
    r["errore"] = "Risposta non valida: il testo non è in UTF-8.";
    return r;
  }
  Json documento = Json::parse(corpo, nullptr, false);
  if (documento.is_discarded()) {
    r["errore"] = "Risposta non valida: il documento degli aggiornamenti non è JSON.";
    return r;
  }
  return _leggi_documento(documento);
}

}  // namespace velmora::aggiornamenti
