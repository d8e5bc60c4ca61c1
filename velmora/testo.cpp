/*
 * Works on UTF-8 text byte by byte: trimming, ASCII case, splitting, HTML and URL escaping,
 * validation, cutting by characters and recasing of place names. The functions share no mutable
 * state, so they can be called in any order and from several threads. Those that count or cut
 * characters recognise continuation bytes by their top bits and do not validate, so their results
 * are meaningful only on text that utf8_valido accepts. The place-name conversion builds on the
 * ASCII lowering and on the small word and vowel helpers beside it.
 */
#include "velmora/testo.h"

#include <array>
#include <cctype>

namespace velmora {

namespace {
bool spazio(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && spazio(s[a])) ++a;
  while (b > a && spazio(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Bytes of multi-byte UTF-8 characters are all 0x80 or above, so they fall outside A-Z and
// accented letters pass through unchanged.
std::string minuscolo_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string maiuscolo_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool inizia_con(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool finisce_con(std::string_view s, std::string_view suffisso) {
  // The size test must come first: with a longer suffix the subtraction would wrap and substr
  // would throw.
  return s.size() >= suffisso.size() && s.substr(s.size() - suffisso.size()) == suffisso;
}

std::vector<std::string> dividi(std::string_view s, char sep) {
  std::vector<std::string> parti;
  size_t inizio = 0;
  // Running i up to s.size() inclusive closes the last part at the end of the text. "a,,b" gives
  // "a", "" and "b", and an empty text gives one empty part.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parti.emplace_back(s.substr(inizio, i - inizio));
      inizio = i + 1;
    }
  }
  return parti;
}

// Copies the stretches between special characters whole; `da` marks where the pending one starts.
// For "a<b" it appends "a", then "&lt;", then the tail "b". `s` must not point into `out`, whose
// buffer may move as it grows.
std::string& aggiungi_escaped(std::string& out, std::string_view s) {
  // Every value printed into a page passes here, so the scan is one table
  // lookup per byte.
  static constexpr auto speciale = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("&<>\"'")) t[c] = true;
    return t;
  }();
  size_t da = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (!speciale[static_cast<unsigned char>(c)]) continue;
    out.append(s, da, i - da);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += "&apos;"; break;
    }
    da = i + 1;
  }
  return out.append(s, da);
}

std::string escape_html(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  aggiungi_escaped(out, s);
  return out;
}

bool utf8_valido(std::string_view s) {
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned c = p[i];
    size_t n = 0;
    // Smallest code point that needs this length; a lower result is an overlong form. C0 80
    // decodes to 0 against a minimum of 0x80 and is refused.
    unsigned minimo = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; minimo = 0x80; c &= 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; minimo = 0x800; c &= 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; minimo = 0x10000; c &= 0x07; }
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Surrogates (D800 to DFFF) and values past 10FFFF fit the bit pattern but are not valid in
    // UTF-8.
    if (c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string abbrevia(std::string_view testo, size_t massimo) {
  if (massimo == 0) return "";
  size_t caratteri = 0, taglio = testo.size();
  for (size_t i = 0; i < testo.size(); ++i) {
    if ((static_cast<unsigned char>(testo[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Remembers where the last allowed character starts, since the ellipsis takes its place if
    // more follow. With massimo 3, "abcde" becomes "ab…" while "abc" is returned whole.
    if (caratteri == massimo - 1) taglio = i;
    if (++caratteri > massimo) return std::string(testo.substr(0, taglio)) + "…";
  }
  return std::string(testo);
}

size_t caratteri(std::string_view testo) {
  size_t n = 0;
  for (unsigned char c : testo) n += (c & 0xC0) != 0x80;  // continuation bytes do not count
  return n;
}

namespace {

// Short words written in lower case inside a place name.
bool particella(std::string_view parola) {
  // Elided forms stand without their apostrophe ("dell", "nell") because the caller ends a word at
  // the first non-letter.
  static constexpr std::string_view PARTICELLE[] = {
      "a",    "ai",   "al",    "alla", "alle", "allo", "all", "agli", "con",   "d",     "da",    "dal",
      "dalla", "de",  "degli", "dei",  "del",  "della", "delle", "dell", "dello", "di", "e",  "ed",
      "fra",  "in",   "l",     "li",   "ne",   "nei",  "negli", "nel", "nella", "nell", "per", "su",
      "sui",  "sul",  "sulla", "sull", "sullo", "tra"};
  for (auto p : PARTICELLE) {
    if (p == parola) return true;
  }
  return false;
}

// The vowel with the grave accent the lists write as "vowel + apostrophe".
std::string_view accentata(char vocale) {
  switch (vocale) {
    case 'a': return "à";
    case 'e': return "è";
    case 'i': return "ì";
    case 'o': return "ò";
    // Only 'u' reaches this case, as the caller checks vocale() first.
    default: return "ù";
  }
}

bool vocale(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

}  // namespace

std::string nome_luogo(std::string_view maiuscolo) {
  for (char c : maiuscolo) {
    if (!(c >= 'A' && c <= 'Z') && c != ' ' && c != '-' && c != '\'') return std::string(maiuscolo);
  }
  std::string out;
  size_t i = 0;
  bool prima = true;
  while (i < maiuscolo.size()) {
    char c = maiuscolo[i];
    if (c < 'A' || c > 'Z') {
      out += c;
      ++i;
      continue;
    }
    size_t fine = i;
    while (fine < maiuscolo.size() && maiuscolo[fine] >= 'A' && maiuscolo[fine] <= 'Z') ++fine;
    std::string parola = minuscolo_ascii(maiuscolo.substr(i, fine - i));
    // An apostrophe closing the word (end of name or a blank after it) is
    // an accent, except after the elided "de'" and "ne'".
    bool apostrofo_finale = fine < maiuscolo.size() && maiuscolo[fine] == '\'' &&
                            (fine + 1 == maiuscolo.size() || maiuscolo[fine + 1] == ' ' || maiuscolo[fine + 1] == '-');
    // The first word is capitalised even when it is in the list: "L'AQUILA" gives "L'Aquila".
    bool minuscola = !prima && particella(parola);
    if (!minuscola) parola[0] = static_cast<char>(parola[0] - 'a' + 'A');
    // In "CANTU'" the word is "Cantu" and its apostrophe ends the name, so the final u becomes
    // "ù". In "NELL'EMILIA" a letter follows the apostrophe, which is then copied as a separator
    // on the next pass.
    if (apostrofo_finale && !(minuscola && (parola == "de" || parola == "ne")) && vocale(parola.back())) {
      char v = parola.back();
      parola.pop_back();
      parola += accentata(v);
      ++fine;  // the apostrophe became the accent
    }
    out += parola;
    prima = false;
    i = fine;
  }
  return out;
}

std::string codifica_url(std::string_view testo, bool query) {
  static const char* cifre = "0123456789ABCDEF";
  std::string out;
  // Encodes byte by byte, so "è" becomes %C3%A8 and a blank %20. The unsigned type keeps the shift
  // below within the 16 digits. A slash stays as it is unless `query` is set.
  for (unsigned char c : testo) {
    bool libero = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (!query && c == '/');
    if (libero) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += cifre[c >> 4];
      out += cifre[c & 15];
    }
  }
  return out;
}

}  // namespace velmora
