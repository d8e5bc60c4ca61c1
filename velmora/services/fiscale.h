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

// F24 tax codes of the flat-rate tax: texts, not numbers.
inline constexpr std::string_view CODICE_F24_ACCONTO_PRIMA = "1840";
inline constexpr std::string_view CODICE_F24_ACCONTO_SECONDA = "1841";  // also the advance in one go
inline constexpr std::string_view CODICE_F24_SALDO = "1842";

// An advance is due only when the year's tax is strictly above this.
inline constexpr double SOGLIA_ACCONTO_DOVUTO = 51.65;
// An advance strictly below this is paid in one go, otherwise in two instalments.
inline constexpr double SOGLIA_DUE_RATE = 257.52;
// The advance as a per cent of the year's tax.
inline constexpr double ACCONTO_PERCENTUALE = 100.0;

// Registration tax of a residential lease: per cent of the annual rent, and
// the minimum amount in euros.
inline constexpr double ALIQUOTA_REGISTRO_ABITATIVO = 2.0;
inline constexpr double IMPOSTA_REGISTRO_MINIMA = 67.0;

// Cadastral category ("A/3") to IMU multiplier. Groups E and F have no entry.
extern const std::array<std::pair<std::string_view, int>, 36> _COEFFICIENTI_IMU;

struct StimaImu {
  double base_imponibile = 0.0;
  double imu_annua = 0.0;
  int coefficiente = 0;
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
  double imposta_calcolata = 0.0;  // rent × rate, before the minimum
  bool minimo_applicato = false;
  double aliquota = 0.0;  // per cent actually used, 0 when not due
  nlohmann::json to_json() const;
};

// Case and surrounding blanks are ignored; unknown or empty gives no coefficient.
std::optional<int> coefficiente_imu(std::optional<std::string_view> categoria);

// `aliquota` is a fraction (0.0106 for 1.06%). Absent when the income or the
// rate is missing or zero, or the category has no coefficient.
std::optional<StimaImu> calcola_imu(std::optional<double> rendita_catastale,
                                    std::optional<std::string_view> categoria,
                                    std::optional<double> aliquota);

// Plan for tax year `anno`: the year's balance and the advances for the next
// year, all due in the next year. Absent amounts count as zero.
PianoF24 piano_f24_cedolare(std::optional<double> cedolare_dovuta, int anno,
                            std::optional<double> acconti_versati = 0.0);

// Annual registration tax; nothing is due when the lease opts for the flat-rate tax.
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
