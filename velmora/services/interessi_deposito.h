// The legal interest that the security deposit bears and that the landlord
// owes the tenant at the end of each year of the lease (art. 11 L. 392/1978):
// the legal rate of each year as the landlord keeps it, the interest of each
// contract by year, and the list of a year's interest.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/report.h"
#include "velmora/sqlite.h"

namespace velmora::interessi_deposito {

inline constexpr const char* ANNO_NON_VALIDO = "Indica l'anno del tasso, da 1900 a 2999.";
inline constexpr const char* TASSO_MANCANTE = "Indica il tasso di interesse legale dell'anno.";
inline constexpr const char* TASSO_SALVATO = "Tasso di interesse legale salvato.";
inline constexpr const char* CONTRATTO_NON_TROVATO = "Contratto non trovato.";

struct Tasso {
  int anno = 0;
  double tasso = 0;  // per cent
  std::string riferimento;
};
// "1,6%": a rate with the Italian comma and no more decimals than it has.
std::string percento(double tasso);

// Every rate stored, by year.
std::vector<Tasso> tassi(Connessione& db);
// Adds a year's rate or replaces it: anno (whole), tasso (per cent, 0 to 100,
// read as typed in Italy), riferimento (optional).
Esito<Tasso> salva_tasso(Connessione& db, const Modulo& modulo);

// One calendar year of a lease.
struct Anno {
  int anno = 0;
  long long giorni = 0;                // days of the lease in the year, both ends counted
  long long giorni_anno = 365;         // 366 in a leap year
  std::optional<double> tasso;         // absent when the year has no rate stored
  std::optional<double> interesse;     // to the cent; absent without a rate, never 0 for it
};
// Simple interest on the deposit for the days of the lease from `inizio` to
// `fine` (ISO, both included) that fall in `anno`, at the rate given: deposit
// × rate / 100 × days / days of the year, rounded to the cent. Nothing when
// the lease has no day in the year.
std::optional<Anno> anno_di(double deposito, std::string_view inizio, std::string_view fine, int anno,
                            std::optional<double> tasso);

struct Interessi {
  long long contratto_id = 0;
  double deposito = 0;
  std::vector<Anno> anni;           // from the lease's first year up to `fino_a` or its end
  double totale = 0;                // of the years with a rate
  std::vector<int> senza_tasso;     // the years whose rate is missing
};
// The contract's interest by year, up to the year `fino_a` (the current one
// when 0). No years when it has no deposit. Not found: the contract.
Esito<Interessi> di_contratto(Connessione& db, long long contratto_id, int fino_a = 0);

// "Manca il tasso legale del 2025 e del 2027: inseriscilo nelle Impostazioni."; "" when none is missing.
std::string frase_senza_tasso(const std::vector<int>& anni);

// The year's interest of every contract with a deposit and a day of lease in
// it, as a report record (preview and PDF).
report::DatiReport report_anno(Connessione& db, int anno);

}  // namespace velmora::interessi_deposito
