// The readers of the bank's files on any bytes: a CSV export through the
// columns it proposes, a camt.053 statement, a workbook. Each either refuses
// with a message for the file field or gives movements that are whole: a real
// booking date and an amount in whole cents.
#include <cmath>

#include "supporto_fuzz.h"
#include "velmora/date.h"
#include "velmora/services/banca_lettori.h"
#include "velmora/services/banca_mappatura.h"

using namespace velmora;
namespace b = velmora::banca;

namespace {

void controlla(const Esito<b::Estratto>& e) {
  if (!e) {
    VERIFICA(!e.fallimento().testo().empty(), "rifiuto senza messaggio");
    VERIFICA(e.fallimento().motivi().front().campo == b::CAMPO_FILE || e.fallimento().motivi().front().campo.starts_with("col_"),
             e.fallimento().testo());
    return;
  }
  for (const auto& m : e->movimenti) {
    VERIFICA(date::leggi_iso(m.data).has_value(), m.data);
    VERIFICA(m.data_valuta.empty() || date::leggi_iso(m.data_valuta).has_value(), m.data_valuta);
    VERIFICA(std::isfinite(m.importo), "importo non finito");
    VERIFICA(std::fabs(m.importo * 100 - std::round(m.importo * 100)) < 1e-6, "importo non in centesimi");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  const std::string_view t = fuzz::testo(dati, n);
  auto tabella = b::leggi_csv(t);
  if (tabella) {
    controlla(b::applica(*tabella, b::proponi(*tabella), "csv"));
    // The table survives its trip through the store as it was read.
    const auto di_nuovo = b::tabella_da_json(b::in_json(*tabella));
    VERIFICA(di_nuovo.righe == tabella->righe && di_nuovo.numeri == tabella->numeri, "tabella cambiata");
  }
  controlla(b::leggi_camt053(t));
  auto foglio = b::leggi_xlsx(t);
  if (foglio) controlla(b::applica(*foglio, b::proponi(*foglio), "xlsx"));
  b::leggi_data(t, n % 2 == 0);
  return 0;
}
