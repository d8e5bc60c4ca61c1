// A request head read the way HTTP/1.1 prescribes, and nothing looser.
#include "velmora/server/testa_richiesta.h"

#include <string>

namespace velmora::server {

namespace {

// The characters of a method or a field name.
bool carattere_token(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!carattere_token(c)) return false;
  }
  return true;
}

bool uguale_senza_maiuscole(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view senza_spazi(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The request line: method SP target SP HTTP/1.x, single spaces, visible ASCII.
int esamina_riga_richiesta(std::string_view riga, bool& http_10, bool& senza_corpo) {
  if (riga.size() + 2 > MASSIMO_RIGA_RICHIESTA) return 414;
  size_t primo = riga.find(' ');
  size_t ultimo = riga.rfind(' ');
  if (primo == std::string_view::npos || primo == ultimo) return 400;
  std::string_view metodo = riga.substr(0, primo);
  std::string_view target = riga.substr(primo + 1, ultimo - primo - 1);
  std::string_view versione = riga.substr(ultimo + 1);
  if (!token(metodo) || target.empty()) return 400;
  senza_corpo = metodo == "GET" || metodo == "HEAD";
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F) return 400;
  }
  if (versione.size() != 8 || versione.substr(0, 5) != "HTTP/" || versione[6] != '.' || versione[5] < '0' ||
      versione[5] > '9' || versione[7] < '0' || versione[7] > '9') {
    return 400;
  }
  if (versione[5] != '1') return 505;
  http_10 = versione[7] == '0';
  return 0;
}

// A header value: visible characters, spaces, tabs and bytes of UTF-8 text.
bool valore_valido(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// What the framing headers said, gathered across the head.
struct Inquadratura {
  std::optional<size_t> lunghezza;
  bool lunghezza_valida = true;
  int host = 0;
  bool codifica = false;
  std::string codifiche;
};

void aggiungi_lunghezza(Inquadratura& q, std::string_view valore) {
  bool cifre = !valore.empty() && valore.size() <= 18;
  size_t n = 0;
  for (char c : valore) {
    cifre = cifre && c >= '0' && c <= '9';
    if (cifre) n = n * 10 + static_cast<size_t>(c - '0');
  }
  // A list or a repeated field is refused unless every value is the same number.
  if (!cifre || (q.lunghezza && *q.lunghezza != n)) q.lunghezza_valida = false;
  q.lunghezza = n;
}

// Only "chunked", once and last, is a coding the library can read.
int esamina_codifiche(std::string_view elenco) {
  int a_pezzi = 0;
  bool ignota = false;
  while (!elenco.empty()) {
    size_t virgola = elenco.find(',');
    std::string_view voce = senza_spazi(elenco.substr(0, virgola));
    elenco.remove_prefix(virgola == std::string_view::npos ? elenco.size() : virgola + 1);
    if (voce.empty()) continue;
    if (uguale_senza_maiuscole(voce, "chunked")) {
      ++a_pezzi;
    } else {
      ignota = true;
    }
  }
  if (ignota) return 501;
  return a_pezzi == 1 ? 0 : 400;
}

}  // namespace

EsameTesta esamina_testa(std::string_view dati) {
  EsameTesta e;
  auto rifiuta = [&e](int codice) {
    e.rifiuto = codice;
    return e;
  };
  bool http_10 = false;
  bool senza_corpo = false;
  Inquadratura q;
  size_t pos = 0;
  for (bool prima = true;; prima = false) {
    size_t a_capo = dati.find('\n', pos);
    if (a_capo == std::string_view::npos) return rifiuta(400);
    size_t lunga = a_capo + 1 - pos;
    if (a_capo == pos || dati[a_capo - 1] != '\r') return rifiuta(400);  // a bare LF
    std::string_view riga = dati.substr(pos, a_capo - 1 - pos);
    pos = a_capo + 1;
    if (riga.find('\r') != std::string_view::npos) return rifiuta(400);  // a bare CR
    if (prima) {
      if (int r = esamina_riga_richiesta(riga, http_10, senza_corpo)) return rifiuta(r);
      continue;
    }
    if (riga.empty()) break;
    if (lunga > MASSIMO_RIGA_INTESTAZIONE) return rifiuta(431);
    // No space before the colon, no line folded onto the one before.
    size_t due_punti = riga.find(':');
    if (due_punti == std::string_view::npos || !token(riga.substr(0, due_punti))) return rifiuta(400);
    std::string_view nome = riga.substr(0, due_punti);
    std::string_view valore = senza_spazi(riga.substr(due_punti + 1));
    if (!valore_valido(valore)) return rifiuta(400);
    if (uguale_senza_maiuscole(nome, "content-length")) {
      aggiungi_lunghezza(q, valore);
    } else if (uguale_senza_maiuscole(nome, "transfer-encoding")) {
      q.codifica = true;
      q.codifiche += ',';
      q.codifiche += valore;
    } else if (uguale_senza_maiuscole(nome, "host")) {
      ++q.host;
    } else if (uguale_senza_maiuscole(nome, "expect")) {
      e.attende_continua = uguale_senza_maiuscole(valore, "100-continue");
    }
  }
  e.lunghezza = pos;
  if (!q.lunghezza_valida) return rifiuta(400);
  if (q.host > 1 || (q.host == 0 && !http_10)) return rifiuta(400);
  if (q.codifica) {
    // A length beside a coding could be read either way by whoever is in between.
    if (int r = esamina_codifiche(q.codifiche)) return rifiuta(r);
    if (q.lunghezza || http_10) return rifiuta(400);
    e.a_pezzi = true;
  }
  // The library would read a body sent with a GET into memory, whole, before
  // any handler could refuse it; nothing here expects one.
  if (senza_corpo && (e.a_pezzi || q.lunghezza.value_or(0) > 0)) return rifiuta(400);
  e.lunghezza_corpo = q.lunghezza;
  return e;
}

}  // namespace velmora::server
