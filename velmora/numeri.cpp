/*
 * Converts between doubles and decimal text in both directions, for display and for typed input.
 * The two decimal readers trim a copy, check its shape character by character, and only then call
 * strtod, whose own grammar is wider than what they accept. leggi_importo first rebuilds Italian
 * or English typing as plain dot notation, while raggruppa_migliaia does the reverse for text such
 * as decimali_fissi produces. The functions share no state, and the readers report refused text as
 * an absent value rather than by an exception.
 */
#include "velmora/numeri.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "velmora/testo.h"

namespace velmora {

std::string decimali_fissi(double valore, int decimali) {
  // Fixed notation at a precision converts the exact binary value and rounds
  // ties to even, as printf does, which is exactly the rule we need; to_chars
  // does it several times faster than printf.
  char buf[512];
  auto [fine, errore] = std::to_chars(buf, buf + sizeof buf, valore, std::chars_format::fixed, decimali);
  // The largest double has 309 digits before the point, so 512 bytes leave room for the sign, the
  // point and about 200 decimals. Beyond that to_chars reports an error and the result is an empty
  // string.
  std::string s(buf, errore == std::errc() ? fine : buf);
  if (s == "-0" || s.rfind("-0.", 0) == 0) {
    // -0.001 rounds to "-0.00": a negative zero is shown as zero
    bool zero = s.find_first_not_of("-0.") == std::string::npos;
    if (zero) s.erase(0, 1);
  }
  return s;
}

double arrotonda(double valore, int decimali) {
  if (!std::isfinite(valore)) return valore;
  // Going through decimal text rounds only once. Scaling would round twice: 2.675 is held as
  // slightly less, yet 2.675 * 100 gives exactly 267.5, which would then go up.
  std::string s = decimali_fissi(valore, decimali);
  return std::strtod(s.c_str(), nullptr);
}

std::string testo_numero(double valore) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, valore);
  return std::string(buf, r.ptr);
}

std::optional<double> leggi_decimale(std::string_view testo) {
  std::string t = trim(testo);
  if (t.empty()) return std::nullopt;
  const char* p = t.c_str();
  size_t i = 0;
  if (p[i] == '+' || p[i] == '-') ++i;
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and "+" do
  // not.
  bool cifre = false;
  while (std::isdigit(static_cast<unsigned char>(p[i]))) { ++i; cifre = true; }
  if (p[i] == '.') {
    ++i;
    while (std::isdigit(static_cast<unsigned char>(p[i]))) { ++i; cifre = true; }
  }
  if (!cifre) return std::nullopt;
  if (p[i] == 'e' || p[i] == 'E') {
    ++i;
    if (p[i] == '+' || p[i] == '-') ++i;
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return std::nullopt;
    while (std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
  }
  // The whole text, also when a NUL byte (a form's "%00") sits inside it.
  if (i != t.size()) return std::nullopt;
  double v = std::strtod(p, nullptr);
  // A well-formed text can still be out of range: "1e999" reads as infinity.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

namespace {

bool cifra(char c) { return c >= '0' && c <= '9'; }

// True for an empty text, which leggi_importo needs: ",5" has no integer digits and "12," no
// decimals.
bool solo_cifre(std::string_view s) {
  for (char c : s) if (!cifra(c)) return false;
  return true;
}

// The integer part without its thousands marks ("1.234.567" -> "1234567"), or
// nothing when the marks are not every three digits.
std::optional<std::string> senza_migliaia(std::string_view intera, char segno) {
  if (intera.find(segno) == std::string_view::npos) {
    if (!solo_cifre(intera)) return std::nullopt;
    return std::string(intera);
  }
  std::string out;
  size_t inizio = 0;
  for (bool primo = true;; primo = false) {
    size_t fine = std::min(intera.find(segno, inizio), intera.size());
    std::string_view gruppo = intera.substr(inizio, fine - inizio);
    if (!solo_cifre(gruppo)) return std::nullopt;
    // "1.234.567" gives the groups 1, 234 and 567. "0.125" fails on its first group, "12.3456" on
    // its second, and "1.234." on the empty group after the last point.
    if (primo ? (gruppo.empty() || gruppo.size() > 3 || gruppo[0] == '0') : gruppo.size() != 3) return std::nullopt;
    out += gruppo;
    if (fine == intera.size()) return out;
    inizio = fine + 1;
  }
}

}  // namespace

std::optional<double> leggi_importo(std::string_view testo) {
  std::string t = trim(testo);
  std::string_view s = t;
  const bool negativo = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  for (char c : s) if (!cifra(c) && c != '.' && c != ',') return std::nullopt;

  // The decimal mark, and the mark that may group the thousands before it.
  const size_t punto = s.rfind('.'), virgola = s.rfind(',');
  size_t decimale = std::string_view::npos;
  char migliaia = '.';
  // "1,234.50" has two digits after its last point, so the point is the decimal mark. "1.234" has
  // three, so it falls through and its point groups thousands.
  if (punto != std::string_view::npos && (virgola == std::string_view::npos || punto > virgola) &&
      s.size() - punto - 1 <= 2) {
    decimale = punto;
    migliaia = ',';
  } else if (virgola != std::string_view::npos) {
    if (s.find(',') != virgola) return std::nullopt;  // two decimal commas
    decimale = virgola;
  }
  std::string_view intera = s.substr(0, std::min(decimale, s.size()));
  std::string_view frazione = decimale == std::string_view::npos ? std::string_view{} : s.substr(decimale + 1);
  // This also refuses "1,234.567": the comma was taken as the decimal mark, which leaves a point
  // inside the fraction.
  if (!solo_cifre(frazione)) return std::nullopt;
  auto cifre = senza_migliaia(intera, migliaia);
  if (!cifre || (cifre->empty() && frazione.empty())) return std::nullopt;

  // strtod gets plain notation: "-1.234,50" becomes "-1234.50" and "-,5" becomes "-0.5".
  std::string numero = (negativo ? "-" : "") + (cifre->empty() ? "0" : *cifre);
  if (!frazione.empty()) numero.append(".").append(frazione);
  double v = std::strtod(numero.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> leggi_intero(std::string_view testo) {
  std::string t = trim(testo);
  // from_chars reads a leading minus but not a plus.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  long long v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Leftover characters ("12a") and values outside long long are both refused.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string raggruppa_migliaia(std::string_view numero) {
  size_t inizio = !numero.empty() && numero[0] == '-' ? 1 : 0;
  size_t punto = std::min(numero.find('.'), numero.size());
  std::string_view intera = numero.substr(inizio, punto - inizio);
  std::string out(numero.substr(0, inizio));
  for (size_t i = 0; i < intera.size(); ++i) {
    // A point goes in where the digits left are a multiple of three: in "1234567" before the 2
    // (six left) and the 5 (three left). The test on i keeps "123" from starting with one.
    if (i > 0 && (intera.size() - i) % 3 == 0) out += '.';
    out += intera[i];
  }
  if (punto < numero.size()) {
    out += ',';
    out += numero.substr(punto + 1);
  }
  return out;
}

}  // namespace velmora
