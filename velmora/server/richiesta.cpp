// Request fields and URL text encoding.
#include <charconv>

#include "velmora/server/interno.h"
#include "velmora/testo.h"

namespace velmora::server {

// Gives handlers access to request fields and decodes URL text. Header lookups lower the name
// first, matching keys stored in lower case when the request is built. Query strings and form
// bodies are split into pairs first and decoded afterwards, through the same decoder that other
// code uses for single values.
std::string Richiesta::intestazione(std::string_view nome) const {
  auto it = intestazioni.find(minuscolo_ascii(nome));
  return it == intestazioni.end() ? std::string() : it->second;
}

long long Richiesta::id(const std::string& nome) const {
  auto it = parametri.find(nome);
  if (it == parametri.end()) throw std::out_of_range("parametro assente: " + nome);
  long long valore = 0;
  const std::string& t = it->second;
  // The whole text must be a number: "12" gives 12, while "12a" stops early and gives -1.
  auto [fine, errore] = std::from_chars(t.data(), t.data() + t.size(), valore);
  // A number too long for any row id names no row: -1 is never an id.
  return errore == std::errc() && fine == t.data() + t.size() ? valore : -1;
}

const FileCaricato* Richiesta::file(std::string_view campo) const {
  for (const auto& f : files) if (f.campo == campo) return &f;
  return nullptr;
}

// A '%' without two hex digits after it is kept as it is: with piu_come_spazio, "a%20b+c%4"
// becomes "a b c%4".
std::string decodifica_url(std::string_view testo, bool piu_come_spazio) {
  std::string out;
  out.reserve(testo.size());
  for (size_t i = 0; i < testo.size(); ++i) {
    char c = testo[i];
    if (c == '+' && piu_come_spazio) {
      out += ' ';
    } else if (c == '%' && i + 2 < testo.size() && std::isxdigit(static_cast<unsigned char>(testo[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(testo[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(testo.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Campi leggi_urlencoded(std::string_view corpo) {
  Campi campi;
  for (const auto& coppia : dividi(corpo, '&')) {
    if (coppia.empty()) continue;
    size_t uguale = coppia.find('=');
    std::string nome = coppia.substr(0, uguale);
    std::string valore = uguale == std::string::npos ? std::string() : coppia.substr(uguale + 1);
    // Decoding comes after the splitting, so an encoded separator stays data: "a=1%262" gives a
    // the value "1&2".
    campi.aggiungi(decodifica_url(nome, true), decodifica_url(valore, true));
  }
  return campi;
}

}  // namespace velmora::server
