// Italian tax rules that concern a private landlord: IMU estimate, F24 plan of
// the flat-rate rent tax (cedolare secca), registration tax, ISTAT rent update
// and the formal check of a person's fiscal code. Pure functions: no database,
// files or clock, safe to call from any thread.
#pragma once
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::fiscale {

// ---------------------------------------------------------------- rules of law
// Every rate, threshold and code the tax figures use, with where it comes
// from. A rule the law changes from a given tax year carries that year.

// F24 tax codes of the flat-rate tax: texts, not numbers (Ris. AdE 59/E/2011).
inline constexpr std::string_view CODICE_F24_ACCONTO_PRIMA = "1840";    // first advance, June
inline constexpr std::string_view CODICE_F24_ACCONTO_SECONDA = "1841";  // second advance, or the one in November
inline constexpr std::string_view CODICE_F24_SALDO = "1842";
// Tax code of the withholding made by short-let intermediaries (Ris. AdE 88/E/2017).
inline constexpr std::string_view CODICE_F24_RITENUTA_BREVI = "1919";

// Advance of the flat-rate tax, paid like the IRPEF one (art. 3 c. 4 D.Lgs.
// 23/2011; the Agenzia's instructions to the cedolare secca): 100% of the previous
// year's net tax; not due when that is 51,65 € or less; one payment by 30
// November when it is below 257,52 €, otherwise 40% by 30 June and 60% by 30
// November.
inline constexpr double SOGLIA_ACCONTO_DOVUTO = 51.65;  // due only strictly above
inline constexpr double SOGLIA_DUE_RATE = 257.52;       // one payment strictly below
inline constexpr double ACCONTO_PERCENTUALE = 100.0;
inline constexpr double ACCONTO_PRIMA_RATA_PERCENTUALE = 40.0;

// Short lets (art. 4 DL 50/2017): flat-rate tax at 21%; from tax year 2024
// at 26% except for the short lets of one dwelling the landlord chooses for
// the year (L. 213/2023 art. 1 c. 63).
inline constexpr double ALIQUOTA_BREVI = 21.0;
inline constexpr double ALIQUOTA_BREVI_MAGGIORATA = 26.0;
inline constexpr int ANNO_BREVI_UNA_SOLA_AL_21 = 2024;
// The rate of a dwelling's short lets in a tax year.
double aliquota_brevi(int anno, bool immobile_scelto);

// An intermediary who collects the rent withholds 21% of the gross amount
// as an advance of the landlord's tax (art. 4 c. 5 DL 50/2017, as amended by
// L. 213/2023 art. 1 c. 64).
inline constexpr double RITENUTA_BREVI_PERCENTUALE = 21.0;
double ritenuta_intermediario(double lordo);
// What the intermediary pays out: gross less its commission and the withholding.
double netto_intermediario(double lordo, double commissione, double ritenuta);

// Short lets of more than this many dwellings in a tax year are presumed a
// business (art. 1 c. 595 L. 178/2020: more than four from tax year 2021;
// more than two from tax year 2026, L. 199/2025 art. 1 c. 17). Absent before 2021.
std::optional<int> massimo_immobili_brevi(int anno);

// Code of the "cedolare secca" column of the tax return's rent lines, as
// the program writes it: 1 ordinary lease, 2 short let at 21%, 3 short let at 26%.
inline constexpr int COLONNA_CEDOLARE_LOCAZIONE = 1;
inline constexpr int COLONNA_CEDOLARE_BREVI_21 = 2;
inline constexpr int COLONNA_CEDOLARE_BREVI_26 = 3;

// Registration tax of a residential lease: per cent of the annual rent, and
// the minimum amount in euros.
inline constexpr double ALIQUOTA_REGISTRO_ABITATIVO = 2.0;
inline constexpr double IMPOSTA_REGISTRO_MINIMA = 67.0;
// A lease at an agreed rent (canone concordato) in a comune ad alta tensione
// abitativa is taxed on 70% of its annual rent (art. 8 c. 1 L. 431/1998).
inline constexpr double QUOTA_CANONE_CONCORDATO = 0.70;
// Landlord and tenant bear the registration tax in equal parts (art. 8 L. 392/1978).
inline constexpr double QUOTA_LOCATORE_REGISTRO = 0.5;

// F24 ELIDE codes of the registration tax of a lease: texts, not numbers.
inline constexpr std::string_view CODICE_ELIDE_PRIMA_REGISTRAZIONE = "1500";
inline constexpr std::string_view CODICE_ELIDE_ANNUALITA_SUCCESSIVE = "1501";
inline constexpr std::string_view CODICE_ELIDE_RISOLUZIONE = "1503";
inline constexpr std::string_view CODICE_ELIDE_PROROGA = "1504";
// A later year's tax is paid within this many days of each anniversary of the lease.
inline constexpr int GIORNI_VERSAMENTO_ANNUALITA = 30;

// The contract type let at an agreed rent (art. 2 c. 3 L. 431/1998).
inline constexpr std::string_view TIPO_CANONE_CONCORDATO = "3+2";
bool canone_concordato(std::string_view tipo_contratto);

// The IMU of a dwelling let at an agreed rent is cut to 75% (L. 160/2019 art. 1 c. 760).
inline constexpr double QUOTA_IMU_CANONE_CONCORDATO = 0.75;

// Cadastral category ("A/3") to IMU multiplier. Groups E and F have no entry.
extern const std::array<std::pair<std::string_view, int>, 36> _COEFFICIENTI_IMU;

struct StimaImu {
  double base_imponibile = 0.0;
  double imu_annua = 0.0;  // what is due, reduction included
  int coefficiente = 0;
  bool ridotta_concordato = false;  // let at an agreed rent: 75% of the full tax
  double imu_piena = 0.0;           // before the reduction
  nlohmann::json to_json() const;
};

struct RigaF24 {
  std::string scadenza;  // "30/06/2025"
  std::string codice;
  std::string descrizione;
  int anno_riferimento = 0;
  double importo = 0.0;
  nlohmann::json to_json() const;
};

struct PianoF24 {
  std::vector<RigaF24> righe;  // balance first, then the advance rows
  double totale = 0.0;
  int anno = 0;
  nlohmann::json to_json() const;
};

struct ImpostaRegistro {
  bool dovuta = false;
  double imposta_annua = 0.0;      // what is paid, minimum included
  double imposta_calcolata = 0.0;  // taxed rent × rate, before the minimum
  bool minimo_applicato = false;
  double aliquota = 0.0;  // per cent actually used, 0 when not due
  double base_imponibile = 0.0;    // the part of the annual rent the rate applies to
  bool base_ridotta = false;       // 70% of the rent: agreed rent in a high-tension comune
  double quota_locatore = 0.0;     // the landlord's half of the annual tax
  double quota_conduttore = 0.0;   // the tenant's half
  nlohmann::json to_json() const;
};

// What the registration tax of a lease depends on.
struct Locazione {
  std::optional<double> canone_annuo;
  bool cedolare = false;                  // the lease opts for the flat-rate tax
  bool concordato_alta_tensione = false;  // agreed rent, comune ad alta tensione abitativa
  double aliquota_pct = ALIQUOTA_REGISTRO_ABITATIVO;
};

// Case and surrounding blanks are ignored; unknown or empty gives no coefficient.
std::optional<int> coefficiente_imu(std::optional<std::string_view> categoria);

// `aliquota` is a fraction (0.0106 for 1.06%). Absent when the income or the
// rate is missing or zero, or the category has no coefficient. A dwelling let
// at an agreed rent pays 75% of the tax.
std::optional<StimaImu> calcola_imu(std::optional<double> rendita_catastale,
                                    std::optional<std::string_view> categoria,
                                    std::optional<double> aliquota, bool concordato = false);

// Plan for tax year `anno`: the year's balance and the advances for the next
// year, all due in the next year. `cedolare_dovuta` is the year's tax net of
// the intermediaries' withholdings. Absent amounts count as zero.
PianoF24 piano_f24_cedolare(std::optional<double> cedolare_dovuta, int anno,
                            std::optional<double> acconti_versati = 0.0);

// The advances of tax year `anno` computed from the previous year's net tax
// (June and November rows; none when not due).
std::vector<RigaF24> acconti_cedolare(double cedolare_anno_precedente, int anno);

// Annual registration tax; nothing is due when the lease opts for the
// flat-rate tax (art. 3 c. 2 D.Lgs. 23/2011).
ImpostaRegistro imposta_registro(const Locazione& locazione);
ImpostaRegistro imposta_registro(std::optional<double> canone_annuo, bool cedolare,
                                 double aliquota_pct = ALIQUOTA_REGISTRO_ABITATIVO);

// `percentuale_applicata` is the share of the ISTAT variation applied, in per
// cent (75 applies three quarters of it). No floor and no cap.
double calcola_nuovo_canone(double canone_attuale, double variazione_foi_pct,
                            double percentuale_applicata);
double incremento_istat(double canone_attuale, double variazione_foi_pct,
                        double percentuale_applicata);

// Shape and check character of a natural person's 16-character code. An empty
// or absent code is valid, since the field is optional.
bool valida_codice_fiscale(std::optional<std::string_view> codice);

}  // namespace velmora::fiscale
