// The readers of typed values in forms and files: decimal numbers, whole
// numbers, amounts written the Italian way, ISO dates, fiscal codes.
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "supporto_fuzz.h"
#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/services/fiscale.h"
#include "velmora/testo.h"

using namespace velmora;

namespace {

bool bisestile(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

// The decimal reading of a whole text, done another way: the library's exact
// conversion, which takes no blanks, no "+" and no hexadecimal form.
void confronta_decimale(std::string_view grezzo) {
  auto letto = leggi_decimale(grezzo);
  std::string t = trim(grezzo);
  std::string_view s = t;
  if (s.starts_with('+')) s.remove_prefix(1);
  // One sign at most.
  bool ammesso = !s.empty() && !(t.starts_with('+') && (s.starts_with('+') || s.starts_with('-')));
  for (char c : s) ammesso &= (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  double v = 0;
  auto [fine, errore] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (errore == std::errc::result_out_of_range) return;  // tiny or huge: either reading may stand
  bool atteso = ammesso && errore == std::errc() && fine == s.data() + s.size() && std::isfinite(v);
  VERIFICA(letto.has_value() == atteso, grezzo);
  if (letto) {
    VERIFICA(*letto == v, grezzo);
    VERIFICA(leggi_decimale(testo_numero(*letto)) == letto, grezzo);
  }
}

void confronta_intero(std::string_view grezzo) {
  auto letto = leggi_intero(grezzo);
  if (!letto) return;
  // The digits read, and nothing else: the same number written plainly.
  std::string t = trim(grezzo);
  if (t.starts_with('+')) t.erase(0, 1);
  bool negativo = t.starts_with('-');
  std::string cifre = t.substr(negativo ? 1 : 0);
  VERIFICA(!cifre.empty() && cifre.find_first_not_of("0123456789") == std::string::npos, grezzo);
  cifre.erase(0, std::min(cifre.find_first_not_of('0'), cifre.size() - 1));
  std::string atteso = (negativo && cifre != "0" ? "-" : "") + cifre;
  VERIFICA(std::to_string(*letto) == atteso, grezzo);
}

void confronta_importo(std::string_view grezzo) {
  auto letto = leggi_importo(grezzo);
  if (!letto) return;
  VERIFICA(std::isfinite(*letto), grezzo);
  std::string t = trim(grezzo);
  VERIFICA(t.find_first_not_of("0123456789.,+-") == std::string::npos, grezzo);
  // An amount shown the Italian way reads back as the same amount in cents.
  std::string mostrato = raggruppa_migliaia(decimali_fissi(*letto, 2));
  auto riletto = leggi_importo(mostrato);
  VERIFICA(riletto && *riletto == arrotonda(*letto, 2), grezzo);
  // A plain decimal text with at most two decimals is the same number for both
  // readers (three digits after a lone point are thousands for an amount).
  const size_t punto = t.find('.');
  if (t.find(',') == std::string::npos && std::count(t.begin(), t.end(), '.') <= 1 &&
      (punto == std::string::npos || t.size() - punto <= 3)) {
    auto decimale = leggi_decimale(t);
    VERIFICA(decimale && *decimale == *letto, grezzo);
  }
}

void confronta_data(std::string_view t) {
  auto letta = date::leggi_iso(t);
  bool forma = t.size() == 10 && t[4] == '-' && t[7] == '-';
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) forma &= i < t.size() && t[i] >= '0' && t[i] <= '9';
  bool atteso = false;
  if (forma) {
    int a = std::stoi(std::string(t.substr(0, 4))), m = std::stoi(std::string(t.substr(5, 2))),
        g = std::stoi(std::string(t.substr(8, 2)));
    const int giorni[] = {31, bisestile(a) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    atteso = m >= 1 && m <= 12 && g >= 1 && g <= giorni[m - 1];
  }
  VERIFICA(letta.has_value() == atteso, t);
  if (letta) VERIFICA(date::iso(*letta) == t, t);
}

void confronta_codice_fiscale(std::string_view t) {
  if (!fiscale::valida_codice_fiscale(t)) return;
  std::string pulito = maiuscolo_ascii(trim(t));
  if (pulito.empty()) return;
  VERIFICA(pulito.size() == 16, t);
  // One check character only makes a valid code.
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (c == pulito[15]) continue;
    std::string altro = pulito;
    altro[15] = c;
    VERIFICA(!fiscale::valida_codice_fiscale(altro), altro);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  std::string_view t = fuzz::testo(dati, n);
  confronta_decimale(t);
  confronta_intero(t);
  confronta_importo(t);
  confronta_data(t);
  confronta_codice_fiscale(t);
  return 0;
}
