#include "velmora/services/fiscale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "velmora/numeri.h"
#include "velmora/testo.h"

namespace velmora::fiscale {

// The size 36 is repeated in the header declaration, so a new row means changing both. With fewer
// rows than 36 the array would be padded with entries of empty name and coefficient 0, which a
// category made only of blanks would then match.
const std::array<std::pair<std::string_view, int>, 36> _COEFFICIENTI_IMU = {{
    {"A/1", 160}, {"A/2", 160}, {"A/3", 160}, {"A/4", 160}, {"A/5", 160}, {"A/6", 160},
    {"A/7", 160}, {"A/8", 160}, {"A/9", 160}, {"A/10", 80}, {"A/11", 160},
    {"B/1", 140}, {"B/2", 140}, {"B/3", 140}, {"B/4", 140}, {"B/5", 140}, {"B/6", 140},
    {"B/7", 140}, {"B/8", 140},
    {"C/1", 55},  {"C/2", 160}, {"C/3", 140}, {"C/4", 140}, {"C/5", 140}, {"C/6", 160},
    {"C/7", 160},
    {"D/1", 65},  {"D/2", 65},  {"D/3", 65},  {"D/4", 65},  {"D/5", 80},  {"D/6", 65},
    {"D/7", 65},  {"D/8", 65},  {"D/9", 65},  {"D/10", 65},
}};

// ---------------------------------------------------------------- IMU

std::optional<int> coefficiente_imu(std::optional<std::string_view> categoria) {
  if (!categoria || categoria->empty()) return std::nullopt;
  // The table holds upper-case names and the comparison is exact, so the input is normalised
  // first: " a/3 " becomes "A/3" and gives 160.
  const std::string chiave = maiuscolo_ascii(trim(*categoria));
  for (const auto& [nome, coefficiente] : _COEFFICIENTI_IMU) {
    if (nome == chiave) return coefficiente;
  }
  return std::nullopt;
}

std::optional<StimaImu> calcola_imu(std::optional<double> rendita_catastale,
                                    std::optional<std::string_view> categoria,
                                    std::optional<double> aliquota, bool concordato) {
  const auto coefficiente = coefficiente_imu(categoria);
  if (!rendita_catastale || *rendita_catastale == 0.0) return std::nullopt;
  if (!coefficiente || !aliquota || *aliquota == 0.0) return std::nullopt;
  // The cadastral income is revalued by 5% before the multiplier.
  const double base = arrotonda((*rendita_catastale * 1.05) * *coefficiente, 2);
  StimaImu s{base, arrotonda(base * *aliquota, 2), *coefficiente};
  s.imu_piena = s.imu_annua;
  if (concordato) {
    // L. 160/2019 art. 1 c. 760: the tax at the comune's rate, reduced to 75%.
    s.ridotta_concordato = true;
    s.imu_annua = arrotonda(s.imu_piena * QUOTA_IMU_CANONE_CONCORDATO, 2);
  }
  return s;
}

bool canone_concordato(std::string_view tipo_contratto) { return trim(tipo_contratto) == TIPO_CANONE_CONCORDATO; }

// ---------------------------------------------------------------- F24

namespace {

// Takes day and month as "30/06" and appends the year, so 2025 gives "30/06/2025".
std::string data_scadenza(const char* giorno_mese, int anno) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s/%04d", giorno_mese, anno);
  return buf;
}

std::string descrizione_acconto(int anno, std::string_view dettaglio) {
  return "Cedolare secca — Acconto " + std::to_string(anno) + " (" + std::string(dettaglio) + ")";
}

}  // namespace

std::vector<RigaF24> acconti_cedolare(double cedolare_anno_precedente, int anno) {
  std::vector<RigaF24> righe;
  const double imposta = arrotonda(cedolare_anno_precedente, 2);
  // Not due up to the threshold included.
  if (imposta <= SOGLIA_ACCONTO_DOVUTO) return righe;
  const double acconto = arrotonda(imposta * ACCONTO_PERCENTUALE / 100.0, 2);
  if (acconto < SOGLIA_DUE_RATE) {
    righe.push_back({data_scadenza("30/11", anno), std::string(CODICE_F24_ACCONTO_SECONDA),
                     descrizione_acconto(anno, "unica soluzione"), anno, acconto});
    return righe;
  }
  // The rounding cent goes on the second instalment so the two add up.
  const double prima = arrotonda(acconto * ACCONTO_PRIMA_RATA_PERCENTUALE / 100.0, 2);
  const double seconda = arrotonda(acconto - prima, 2);
  righe.push_back({data_scadenza("30/06", anno), std::string(CODICE_F24_ACCONTO_PRIMA),
                   descrizione_acconto(anno, "1ª rata, 40%"), anno, prima});
  righe.push_back({data_scadenza("30/11", anno), std::string(CODICE_F24_ACCONTO_SECONDA),
                   descrizione_acconto(anno, "2ª rata, 60%"), anno, seconda});
  return righe;
}

PianoF24 piano_f24_cedolare(std::optional<double> cedolare_dovuta, int anno,
                            std::optional<double> acconti_versati) {
  const double imposta = arrotonda(cedolare_dovuta.value_or(0.0), 2);
  const double saldo = arrotonda(imposta - acconti_versati.value_or(0.0), 2);
  const int prossimo = anno + 1;

  PianoF24 piano;
  piano.anno = anno;
  // Advances above the tax leave a zero balance: the plan shows no credit.
  piano.righe.push_back({data_scadenza("30/06", prossimo), std::string(CODICE_F24_SALDO),
                         "Cedolare secca — Saldo " + std::to_string(anno), anno,
                         std::max(saldo, 0.0)});
  // The advance follows the year's tax, not the balance: what was already
  // paid for this year says nothing about next year.
  for (auto& riga : acconti_cedolare(imposta, prossimo)) piano.righe.push_back(std::move(riga));

  double somma = 0.0;
  for (const auto& riga : piano.righe) somma += riga.importo;
  piano.totale = arrotonda(somma, 2);
  return piano;
}

// ---------------------------------------------------------------- short lets

double aliquota_brevi(int anno, bool immobile_scelto) {
  if (anno < ANNO_BREVI_UNA_SOLA_AL_21 || immobile_scelto) return ALIQUOTA_BREVI;
  return ALIQUOTA_BREVI_MAGGIORATA;
}

double ritenuta_intermediario(double lordo) {
  return arrotonda(lordo * RITENUTA_BREVI_PERCENTUALE / 100.0, 2);
}

double netto_intermediario(double lordo, double commissione, double ritenuta) {
  return arrotonda(lordo - commissione - ritenuta, 2);
}

std::optional<int> massimo_immobili_brevi(int anno) {
  if (anno >= 2026) return 2;  // L. 199/2025 art. 1 c. 17
  if (anno >= 2021) return 4;  // art. 1 c. 595 L. 178/2020
  return std::nullopt;
}

// ---------------------------------------------------------------- registration tax

ImpostaRegistro imposta_registro(const Locazione& l) {
  // art. 3 c. 2 D.Lgs. 23/2011: with the flat-rate tax no registration tax is due.
  if (l.cedolare) return ImpostaRegistro{};
  ImpostaRegistro r;
  r.dovuta = true;
  r.base_ridotta = l.concordato_alta_tensione;
  // art. 8 c. 1 L. 431/1998: 70% of the annual rent for an agreed rent in a high-tension comune.
  const double canone = l.canone_annuo.value_or(0.0);
  r.base_imponibile = r.base_ridotta ? arrotonda(canone * QUOTA_CANONE_CONCORDATO, 2) : canone;
  r.imposta_calcolata = arrotonda(r.base_imponibile * l.aliquota_pct / 100.0, 2);
  r.imposta_annua = std::max(r.imposta_calcolata, IMPOSTA_REGISTRO_MINIMA);
  r.minimo_applicato = r.imposta_calcolata < IMPOSTA_REGISTRO_MINIMA;
  r.aliquota = l.aliquota_pct;
  // art. 8 L. 392/1978: half each, counted in cents so that an odd cent
  // always falls on the tenant's half.
  const long long centesimi = std::llround(r.imposta_annua * 100.0);
  const auto del_locatore = static_cast<long long>(static_cast<double>(centesimi) * QUOTA_LOCATORE_REGISTRO);
  r.quota_locatore = static_cast<double>(del_locatore) / 100.0;
  r.quota_conduttore = static_cast<double>(centesimi - del_locatore) / 100.0;
  return r;
}

ImpostaRegistro imposta_registro(std::optional<double> canone_annuo, bool cedolare, double aliquota_pct) {
  return imposta_registro(Locazione{canone_annuo, cedolare, false, aliquota_pct});
}

// ---------------------------------------------------------------- ISTAT

double calcola_nuovo_canone(double canone_attuale, double variazione_foi_pct,
                            double percentuale_applicata) {
  // Both factors are percentages, hence the two divisions by 100. A variation of 2 applied at 75
  // gives 1.5%, so a rent of 500 becomes 507.50. A negative variation lowers the rent.
  const double applicata_pct = variazione_foi_pct * percentuale_applicata / 100.0;
  return arrotonda(canone_attuale * (1.0 + applicata_pct / 100.0), 2);
}

double incremento_istat(double canone_attuale, double variazione_foi_pct,
                        double percentuale_applicata) {
  // From the rounded new rent, so that old rent + increase is the new rent.
  const double nuovo = calcola_nuovo_canone(canone_attuale, variazione_foi_pct, percentuale_applicata);
  return arrotonda(nuovo - canone_attuale, 2);
}

// ---------------------------------------------------------------- fiscal code

namespace {

// Accepts unaccented capitals only, so callers must upper-case the text first, as
// valida_codice_fiscale does.
bool lettera(char c) { return c >= 'A' && c <= 'Z'; }

// Numeric places may carry a digit or its substitute letter (L=0 ... V=9),
// which is how the registry tells apart people who would share a code.
bool cifra_o_sostituto(char c) {
  return (c >= '0' && c <= '9') || std::string_view("LMNPQRSTUV").find(c) != std::string_view::npos;
}

bool lettera_mese(char c) {
  return std::string_view("ABCDEHLMPRST").find(c) != std::string_view::npos;
}

// L: letter, N: digit or substitute, M: month letter.
constexpr std::string_view FORMA_CODICE = "LLLLLLNNMNNLNNNL";

// Compares the code with the pattern place by place. The length test comes first because the loop
// indexes both strings with the same counter. A true result also guarantees that each character is
// a digit or a capital, which the check character tables rely on.
bool forma_valida(std::string_view codice) {
  if (codice.size() != FORMA_CODICE.size()) return false;
  for (size_t i = 0; i < codice.size(); ++i) {
    const char c = codice[i];
    const bool ok = FORMA_CODICE[i] == 'L'   ? lettera(c)
                    : FORMA_CODICE[i] == 'N' ? cifra_o_sostituto(c)
                                             : lettera_mese(c);
    if (!ok) return false;
  }
  return true;
}

// Values of the characters in odd places (1st, 3rd, ...), from the official table.
constexpr std::array<int, 10> DISPARI_CIFRE = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21};
// Indexed by the letter's distance from 'A', so the order of the entries carries the meaning and
// must not change.
constexpr std::array<int, 26> DISPARI_LETTERE = {1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18,
                                                 20, 11, 3,  6,  8,  12, 14, 16, 10, 22, 25, 24, 23};

// Digits sort before capitals in ASCII, so comparing with '9' is enough to choose the table. Any
// other character would index outside it. A substitute letter in a numeric place is weighed as the
// letter it is, not as the digit it replaces.
int valore_dispari(char c) {
  return c <= '9' ? DISPARI_CIFRE[c - '0'] : DISPARI_LETTERE[c - 'A'];
}

int valore_pari(char c) { return c <= '9' ? c - '0' : c - 'A'; }

// Needs a code that passed forma_valida, as it reads 15 characters unchecked. The remainder of the
// sum by 26 picks the letter: a sum of 98 leaves 20, which is 'U'.
char carattere_controllo(std::string_view codice) {
  int somma = 0;
  for (size_t i = 0; i < 15; ++i) {
    // i counts from 0, so even i is an odd place
    somma += i % 2 == 0 ? valore_dispari(codice[i]) : valore_pari(codice[i]);
  }
  return static_cast<char>('A' + somma % 26);
}

}  // namespace

bool valida_codice_fiscale(std::optional<std::string_view> codice) {
  if (!codice || codice->empty()) return true;
  const std::string pulito = maiuscolo_ascii(trim(*codice));
  // The order matters: the short circuit keeps the table lookups and the access to place 15 away
  // from text that is too short or has foreign characters. Text made only of blanks is not treated
  // as absent; it trims to nothing and fails the length test.
  return forma_valida(pulito) && carattere_controllo(pulito) == pulito[15];
}

// ---------------------------------------------------------------- JSON

nlohmann::json StimaImu::to_json() const {
  return {{"base_imponibile", base_imponibile},
          {"imu_annua", imu_annua},
          {"coefficiente", coefficiente},
          {"ridotta_concordato", ridotta_concordato},
          {"imu_piena", imu_piena}};
}

nlohmann::json RigaF24::to_json() const {
  return {{"scadenza", scadenza},
          {"codice", codice},
          {"descrizione", descrizione},
          {"anno_riferimento", anno_riferimento},
          {"importo", importo}};
}

nlohmann::json PianoF24::to_json() const {
  // Starting from an explicit array makes a plan without rows come out as [] and not as null. The
  // row order of the plan is kept.
  nlohmann::json lista = nlohmann::json::array();
  for (const auto& riga : righe) lista.push_back(riga.to_json());
  return {{"righe", std::move(lista)}, {"totale", totale}, {"anno", anno}};
}

nlohmann::json ImpostaRegistro::to_json() const {
  return {{"dovuta", dovuta},
          {"imposta_annua", imposta_annua},
          {"imposta_calcolata", imposta_calcolata},
          {"minimo_applicato", minimo_applicato},
          {"aliquota", aliquota},
          {"base_imponibile", base_imponibile},
          {"base_ridotta", base_ridotta},
          {"quota_locatore", quota_locatore},
          {"quota_conduttore", quota_conduttore}};
}

}  // namespace velmora::fiscale
