// Euro amounts in Italian words, for any double: "<words>/<cents>", the words
// read back to the euros, the cents the amount's own rounded to two places.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "supporto_fuzz.h"
#include "velmora/numeri.h"
#include "velmora/services/numero_lettere.h"

using namespace velmora;

namespace {

// --- reading Italian number words back, written independently of the program

struct Parola {
  std::string_view testo;
  // GRUPPO is a scale that needs a multiplier of two or more before it, as in "duemila";
  // UNO_GRUPPO already stands for one of its scale and takes none. The elided kinds carry the
  // value of the full word and are kept apart so that the spelling can be checked.
  enum Tipo { UNITA, DECINA, DECINA_ELISA, CENTO, CENTO_ELISO, GRUPPO, UNO_GRUPPO } tipo;
  unsigned long long valore;
};

// Words share beginnings, as "tre", "tredici" and "trent" do; leggi_parole tries each entry that
// fits, so the order here decides only which cut comes first.
constexpr Parola PAROLE[] = {
    {"uno", Parola::UNITA, 1},          {"due", Parola::UNITA, 2},           {"tre", Parola::UNITA, 3},
    {"quattro", Parola::UNITA, 4},      {"cinque", Parola::UNITA, 5},        {"sei", Parola::UNITA, 6},
    {"sette", Parola::UNITA, 7},        {"otto", Parola::UNITA, 8},          {"nove", Parola::UNITA, 9},
    {"dieci", Parola::UNITA, 10},       {"undici", Parola::UNITA, 11},       {"dodici", Parola::UNITA, 12},
    {"tredici", Parola::UNITA, 13},     {"quattordici", Parola::UNITA, 14},  {"quindici", Parola::UNITA, 15},
    {"sedici", Parola::UNITA, 16},      {"diciassette", Parola::UNITA, 17},  {"diciotto", Parola::UNITA, 18},
    {"diciannove", Parola::UNITA, 19},  {"venti", Parola::DECINA, 20},       {"vent", Parola::DECINA_ELISA, 20},
    {"trenta", Parola::DECINA, 30},     {"trent", Parola::DECINA_ELISA, 30}, {"quaranta", Parola::DECINA, 40},
    {"quarant", Parola::DECINA_ELISA, 40}, {"cinquanta", Parola::DECINA, 50}, {"cinquant", Parola::DECINA_ELISA, 50},
    {"sessanta", Parola::DECINA, 60},   {"sessant", Parola::DECINA_ELISA, 60}, {"settanta", Parola::DECINA, 70},
    {"settant", Parola::DECINA_ELISA, 70}, {"ottanta", Parola::DECINA, 80}, {"ottant", Parola::DECINA_ELISA, 80},
    {"novanta", Parola::DECINA, 90},    {"novant", Parola::DECINA_ELISA, 90}, {"cento", Parola::CENTO, 100},
    {"cent", Parola::CENTO_ELISO, 100}, {"mila", Parola::GRUPPO, 1000},   {"mille", Parola::UNO_GRUPPO, 1000},
    {"milioni", Parola::GRUPPO, 1000000}, {"unmilione", Parola::UNO_GRUPPO, 1000000},
    {"miliardi", Parola::GRUPPO, 1000000000}, {"unmiliardo", Parola::UNO_GRUPPO, 1000000000},
};

bool vocale(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// A group below a thousand: [unit 2-9] cento, tens, unit; the final vowel of
// "venti"... and "cento" dropped exactly before a word that begins with a vowel.
std::optional<unsigned long long> sotto_mille(const std::vector<const Parola*>& p, size_t a, size_t b) {
  unsigned long long v = 0;
  size_t i = a;
  // A word at b or later is outside the group and has no say in the elision, so a "cento" that
  // ends its group must be whole.
  auto segue = [&](size_t k) { return k + 1 < b ? p[k + 1] : nullptr; };
  auto elisione_giusta = [&](size_t k, bool elisa) {
    const Parola* dopo = segue(k);
    bool davanti_a_vocale = dopo && vocale(dopo->testo.front());
    return elisa == davanti_a_vocale;
  };
  // The multiplier of a hundred runs from two to nine. In "unocento" the "uno" is taken as the
  // unit further down, and the "cento" left over refuses the group.
  if (i + 1 < b && p[i]->tipo == Parola::UNITA && p[i]->valore >= 2 && p[i]->valore <= 9 &&
      (p[i + 1]->tipo == Parola::CENTO || p[i + 1]->tipo == Parola::CENTO_ELISO)) {
    v = p[i]->valore * 100;
    ++i;
    if (!elisione_giusta(i, p[i]->tipo == Parola::CENTO_ELISO)) return std::nullopt;
    ++i;
  } else if (i < b && (p[i]->tipo == Parola::CENTO || p[i]->tipo == Parola::CENTO_ELISO)) {
    v = 100;
    if (!elisione_giusta(i, p[i]->tipo == Parola::CENTO_ELISO)) return std::nullopt;
    ++i;
  }
  bool decina = false;
  if (i < b && (p[i]->tipo == Parola::DECINA || p[i]->tipo == Parola::DECINA_ELISA)) {
    const Parola* dopo = segue(i);
    bool elisa = p[i]->tipo == Parola::DECINA_ELISA;
    // Tens lose their vowel before "uno" and "otto" alone: "vent" + "uno" and "venti" + "due"
    // pass, "venti" + "uno" and "vent" + "due" do not.
    if (elisa != (dopo && (dopo->valore == 1 || dopo->valore == 8) && dopo->tipo == Parola::UNITA)) return std::nullopt;
    v += p[i]->valore;
    decina = true;
    ++i;
  }
  // Ten to nineteen are UNITA too, so after a tens word the limit of nine keeps "venti" + "dodici"
  // from reading as 32.
  if (i < b && p[i]->tipo == Parola::UNITA && (!decina || p[i]->valore <= 9)) v += p[i++]->valore;
  // A word left over refuses the group, and so does an empty range, which is how "mila" with
  // nothing before it fails.
  if (i != b || v == 0) return std::nullopt;
  return v;
}

// Cuts the words at each scale and adds up the groups: "due", "mila", "tre", "cento" give 2 *
// 1000, then 300, so 2300.
std::optional<unsigned long long> valuta(const std::vector<const Parola*>& p) {
  if (p.empty()) return std::nullopt;
  unsigned long long totale = 0, scala_precedente = 0;
  size_t inizio = 0;
  // One step past the last word, so that the closing group, which has no scale after it, is added
  // as well.
  for (size_t i = 0; i <= p.size(); ++i) {
    bool fine = i == p.size();
    if (!fine && p[i]->tipo != Parola::GRUPPO && p[i]->tipo != Parola::UNO_GRUPPO) continue;
    if (!fine) {
      unsigned long long scala = p[i]->valore;
      // Scales must fall strictly from left to right, so neither "millemille" nor "millemilioni"
      // is a number. Zero means no scale seen yet.
      if (scala_precedente && scala >= scala_precedente) return std::nullopt;
      scala_precedente = scala;
      if (p[i]->tipo == Parola::UNO_GRUPPO) {
        if (i != inizio) return std::nullopt;
        totale += scala;
      } else {
        auto g = sotto_mille(p, inizio, i);
        // One of a scale has its own word, so "unomila" is refused while "ventunomila" passes with
        // 21.
        if (!g || *g < 2) return std::nullopt;
        totale += *g * scala;
      }
    } else if (inizio < p.size()) {
      auto g = sotto_mille(p, inizio, i);
      if (!g) return std::nullopt;
      totale += *g;
    }
    inizio = i + 1;
  }
  return totale;
}

// Every way of cutting the text into words, until one reads as a number.
std::optional<unsigned long long> leggi_parole(std::string_view t, std::vector<const Parola*>& prese) {
  if (t.empty()) return valuta(prese);
  for (const auto& parola : PAROLE) {
    if (!t.starts_with(parola.testo)) continue;
    // The vector works as a stack, and each failed cut takes its word off again. For "centotto",
    // "cento" leaves "tto", which no entry fits; then "cent" leaves "otto", and valuta reads 108.
    prese.push_back(&parola);
    auto v = leggi_parole(t.substr(parola.testo.size()), prese);
    prese.pop_back();
    if (v) return v;
  }
  return std::nullopt;
}

void controlla(double importo) {
  std::string testo = numero_lettere::importo_in_lettere(importo);
  if (!std::isfinite(importo)) {
    VERIFICA(testo == "zero/00", testo);
    return;
  }
  size_t barra = testo.find('/');
  // Exactly two characters follow the slash, which makes the reads of cent[0] and cent[1] below
  // stay in range.
  VERIFICA(barra != std::string::npos && barra + 3 == testo.size(), testo);
  std::string_view parole = std::string_view(testo).substr(0, barra), cent = std::string_view(testo).substr(barra + 1);
  VERIFICA(cent[0] >= '0' && cent[0] <= '9' && cent[1] >= '0' && cent[1] <= '9', testo);
  unsigned centesimi = static_cast<unsigned>((cent[0] - '0') * 10 + (cent[1] - '0'));
  bool meno = parole.starts_with("meno");
  if (meno) parole.remove_prefix(4);
  double assoluto = std::fabs(importo);

  // An empty text also lands here and is refused by the check that follows. The words reach
  // 999999999999, one less than 1e12, so figures are accepted from there up.
  if (parole.find_first_not_of("0123456789") == std::string_view::npos) {
    // Euros beyond the billions, in figures: the whole part of the amount.
    VERIFICA(assoluto >= 1e12 - 1 && !parole.empty() && parole[0] != '0', testo);
    double in_cifre = std::strtod(std::string(parole).c_str(), nullptr);
    // The cents are not compared here, hence a whole euro of tolerance; above 1e15 the relative
    // part is the larger one.
    VERIFICA(std::fabs(in_cifre - assoluto) <= std::max(1.0, assoluto * 1e-15), testo);
    VERIFICA(meno == (importo < 0), testo);
  } else {
    std::vector<const Parola*> prese;
    auto euro = parole == "zero" ? std::optional<unsigned long long>(0) : leggi_parole(parole, prese);
    VERIFICA(euro.has_value(), testo);
    // To the cent: the words and the cents are the amount, rounded.
    double scritto = static_cast<double>(*euro) + centesimi / 100.0;
    // Half a cent is the most that rounding may move the amount; the small term that grows with it
    // allows for floating-point error.
    VERIFICA(std::fabs(scritto - assoluto) <= 0.005 + 1e-9 * std::max(1.0, assoluto), testo + " per " + testo_numero(importo));
    // The sign follows the rounded amount: -0.001 is written as zero euros and zero cents, so it
    // must not carry "meno".
    VERIFICA(meno == (importo < 0 && (*euro != 0 || centesimi != 0)), testo);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  // Eight bytes are any double, NaN, infinities and subnormals included; a
  // text is the amount a form would give.
  if (n == sizeof(double)) {
    double d;
    // The input bytes need not be aligned for a double, so they are copied.
    std::memcpy(&d, dati, sizeof d);
    controlla(d);
  }
  // Eight bytes are tried as text too, so "1234.567" is checked under both readings.
  if (auto v = leggi_decimale(fuzz::testo(dati, n))) controlla(*v);
  return 0;
}
