/*
 * Turns an amount into Italian words by working on its decimal text, not on floating-point
 * arithmetic. importo_in_lettere() prints the number, rounds the digits to cents, and hands the
 * whole euros to _intero_in_lettere(). That splits them into groups of three digits, which
 * _sotto_mille() and _sotto_cento() spell out. The functions share no state apart from constant
 * word tables.
 */
#include "velmora/services/numero_lettere.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace velmora::numero_lettere {

namespace {

constexpr std::array<std::string_view, 20> UNITA = {
    "",      "uno",     "due",      "tre",         "quattro",  "cinque",     "sei",
    "sette", "otto",    "nove",     "dieci",       "undici",   "dodici",     "tredici",
    "quattordici", "quindici", "sedici", "diciassette", "diciotto", "diciannove"};
constexpr std::array<std::string_view, 10> DECINE = {"",         "",          "venti",    "trenta",  "quaranta",
                                                     "cinquanta", "sessanta", "settanta", "ottanta", "novanta"};

// The largest number that fits the four three-digit groups of _intero_in_lettere(); anything above
// would lose its leading digits there.
constexpr unsigned long long MASSIMO_IN_LETTERE = 999'999'999'999ULL;

bool vocale(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// A group of thousands with its name: 1 has its own word, others the plural.
std::string gruppo(unsigned n, std::string_view uno, std::string_view plurale) {
  if (n == 0) return "";
  if (n == 1) return std::string(uno);
  return _sotto_mille(n) + std::string(plurale);
}

// Adds one to a text of decimal digits.
void incrementa(std::string& cifre) {
  // The carry runs leftwards through the nines: "199" becomes "200", and "999" grows to "1000".
  for (size_t i = cifre.size(); i-- > 0;) {
    if (cifre[i] != '9') {
      ++cifre[i];
      return;
    }
    cifre[i] = '0';
  }
  cifre.insert(cifre.begin(), '1');
}

}  // namespace

std::string _sotto_cento(unsigned n) {
  if (n < 20) return std::string(UNITA[n]);
  std::string decina(DECINE[n / 10]);
  unsigned unita = n % 10;
  if (unita == 0) return decina;
  // The tens lose their last vowel before "uno" and "otto": 28 gives "ventotto", but 25 gives
  // "venticinque".
  if (unita == 1 || unita == 8) decina.pop_back();
  return decina + std::string(UNITA[unita]);
}

std::string _sotto_mille(unsigned n) {
  if (n == 0) return "";
  std::string centinaia;
  if (n >= 100) centinaia = (n / 100 == 1 ? "" : std::string(UNITA[n / 100])) + "cento";
  unsigned resto = n % 100;
  if (resto == 0) return centinaia;
  std::string parola = _sotto_cento(resto);
  // "cento" loses its "o" before a vowel: 280 gives "duecentottanta".
  if (!centinaia.empty() && vocale(parola.front())) centinaia.pop_back();
  return centinaia + parola;
}

std::string _intero_in_lettere(unsigned long long n) {
  if (n == 0) return "zero";
  return gruppo(static_cast<unsigned>(n / 1'000'000'000ULL % 1000), "unmiliardo", "miliardi") +
         gruppo(static_cast<unsigned>(n / 1'000'000ULL % 1000), "unmilione", "milioni") +
         gruppo(static_cast<unsigned>(n / 1000 % 1000), "mille", "mila") + _sotto_mille(static_cast<unsigned>(n % 1000));
}

std::string importo_in_lettere(double importo) {
  if (!std::isfinite(importo)) return "zero/00";
  std::string segno;
  // signbit() is also true for -0.0; the sign is dropped further down if nothing but zeros
  // remains.
  if (std::signbit(importo)) {
    importo = -importo;
    segno = "meno";
  }
  // Shortest fixed-point text that reads back as the same double.
  char buf[400];
  auto [fine, ec] = std::to_chars(buf, buf + sizeof buf, importo, std::chars_format::fixed);
  if (ec != std::errc()) return "zero/00";
  std::string_view testo(buf, static_cast<size_t>(fine - buf));
  size_t punto = testo.find('.');
  std::string intera(testo.substr(0, punto));
  std::string decimali = punto == std::string_view::npos ? "" : std::string(testo.substr(punto + 1));
  // Padding guarantees three decimals to read, even for 800, which prints without a point.
  decimali.append(3, '0');
  // Cents, the third decimal deciding: any text from ...5 up is at least half.
  std::string centesimi_e_intera = intera + decimali.substr(0, 2);
  // For 2.675 the digits "267" become "268", so 2.68. For 9.999 the carry crosses into the euros:
  // "999" becomes "1000", read as 10 and 00.
  if (decimali[2] >= '5') incrementa(centesimi_e_intera);
  std::string euro = centesimi_e_intera.substr(0, centesimi_e_intera.size() - 2);
  std::string centesimi = centesimi_e_intera.substr(centesimi_e_intera.size() - 2);
  // -0.004 rounds to zero and is written without "meno".
  if (!segno.empty() && euro == "0" && centesimi == "00") segno.clear();

  std::string parole;
  // The length is tested first, so stoull() never sees a number too long for it.
  if (euro.size() <= 12 && std::stoull(euro) <= MASSIMO_IN_LETTERE) parole = _intero_in_lettere(std::stoull(euro));
  else parole = euro;
  return segno + parole + "/" + centesimi;
}

}  // namespace velmora::numero_lettere
