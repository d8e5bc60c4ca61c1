// Flash messages travel in a session cookie signed with HMAC-SHA256.
#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "velmora/server.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace {

std::string hex(const unsigned char* dati, size_t n) {
  static const char* cifre = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += cifre[dati[i] >> 4];
    s += cifre[dati[i] & 15];
  }
  return s;
}

// Signs the encoded text, not the JSON, so it can be verified before anything is decoded. The 32
// bytes of SHA-256 become 64 hex digits.
std::string firma(std::string_view dati, const std::string& chiave) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), chiave.data(), static_cast<int>(chiave.size()), reinterpret_cast<const unsigned char*>(dati.data()),
       dati.size(), mac, &n);
  return hex(mac, n);
}

std::string base64url(const std::string& dati) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock() adds.
  // Four bytes need 9: 8 characters are kept, and dropping the two '=' leaves 6.
  std::string out(4 * ((dati.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(dati.data()), static_cast<int>(dati.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> da_base64url(std::string_view testo) {
  std::string s(testo);
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  // Restores the dropped padding: 6 characters need two '=', 8 need none. A remainder of 1 would
  // need three, which no base64 text has.
  size_t pad = (4 - s.size() % 4) % 4;
  if (pad == 3) return std::nullopt;
  s.append(pad, '=');
  std::string out(s.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock() counts padding as zero bytes: 6 characters padded to 8 decode to 6 bytes, of
  // which the last 2 are cut.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// A message is one line: longer texts are cut.
constexpr size_t MASSIMO_CARATTERI = 200;
// Browsers drop a cookie past about 4 KB, and every request carries it back:
// the signed value stays within 3 KB together with the cookie's name.
constexpr size_t MASSIMO_VALORE = 3 * 1024 - 32;

// Entries are read back by position, so a section, which comes fourth, needs the field before it
// even when that is empty. Without a section, an empty field is left out.
std::string firma_lista(const std::vector<Messaggio>& messaggi, const std::string& chiave) {
  Json lista = Json::array();
  for (const auto& m : messaggi) {
    if (!m.sezione.empty()) lista.push_back(Json{m.categoria, m.testo, m.campo, m.sezione});
    else lista.push_back(m.campo.empty() ? Json{m.categoria, m.testo} : Json{m.categoria, m.testo, m.campo});
  }
  // Text that is not UTF-8 is replaced rather than thrown at: this runs after
  // a handler has already saved.
  std::string dati = base64url(lista.dump(-1, ' ', false, Json::error_handler_t::replace));
  return dati + "." + firma(dati, chiave);
}

}  // namespace

std::string firma_messaggi(const std::vector<Messaggio>& messaggi, const std::string& chiave) {
  std::vector<Messaggio> brevi;
  for (const auto& m : messaggi)
    brevi.push_back({abbrevia(m.categoria, 16), abbrevia(m.testo, MASSIMO_CARATTERI), abbrevia(m.campo, 64),
                     abbrevia(m.sezione, 64)});
  std::string valore = firma_lista(brevi, chiave);
  // Past the limit the last messages give way to a note that they were left out.
  for (size_t tolti = 1; valore.size() > MASSIMO_VALORE && brevi.size() > 1; ++tolti) {
    brevi.pop_back();
    // The note goes into a fresh copy, so brevi holds only real messages and notes do not pile up.
    // With five messages and two removed, three remain, followed by the note "Altri 2". The last
    // remaining message is never removed.
    std::vector<Messaggio> con_nota = brevi;
    con_nota.push_back({"info", tolti == 1 ? "Un altro messaggio non è mostrato."
                                           : "Altri " + std::to_string(tolti) + " messaggi non sono mostrati."});
    valore = firma_lista(con_nota, chiave);
  }
  return valore;
}

// nullopt means that the value as a whole is refused; a signed empty list gives an empty vector
// instead.
std::optional<std::vector<Messaggio>> leggi_messaggi(std::string_view cookie, const std::string& chiave) {
  size_t punto = cookie.rfind('.');
  if (punto == std::string_view::npos) return std::nullopt;
  std::string_view dati = cookie.substr(0, punto);
  std::string atteso = firma(dati, chiave);
  std::string_view ricevuto = cookie.substr(punto + 1);
  // Sizes first, since CRYPTO_memcmp() reads atteso.size() bytes from both; its time does not
  // depend on where they differ.
  if (ricevuto.size() != atteso.size() || CRYPTO_memcmp(ricevuto.data(), atteso.data(), atteso.size()) != 0) {
    return std::nullopt;
  }
  auto testo = da_base64url(dati);
  if (!testo) return std::nullopt;
  // With exceptions off, text that is not JSON gives a discarded value, which fails the array test
  // below.
  Json lista = Json::parse(*testo, nullptr, false);
  if (!lista.is_array()) return std::nullopt;
  std::vector<Messaggio> out;
  for (const auto& m : lista) {
    // An entry of the wrong shape is skipped and the others are kept.
    if (!m.is_array() || m.size() < 2 || m.size() > 4) continue;
    if (!std::all_of(m.begin(), m.end(), [](const Json& parte) { return parte.is_string(); })) continue;
    out.push_back({m[0].get<std::string>(), m[1].get<std::string>(), m.size() >= 3 ? m[2].get<std::string>() : "",
                   m.size() == 4 ? m[3].get<std::string>() : ""});
  }
  return out;
}

}  // namespace velmora::server
