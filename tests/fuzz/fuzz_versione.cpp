// The update check's reading of the maker's document and the comparison of
// its version with ours.
#include <algorithm>

#include "supporto_fuzz.h"
#include "velmora/config.h"
#include "velmora/services/aggiornamenti.h"
#include "velmora/testo.h"

using namespace velmora;
using Json = nlohmann::json;

namespace {

// A version as the digits of each dot-separated piece, without leading zeros;
// nothing when a piece is too long for a 64-bit number.
std::optional<std::vector<std::string>> pezzi(std::string_view v) {
  std::vector<std::string> out;
  for (auto pezzo : fuzz::campi(v, '.')) {
    std::string cifre;
    for (char c : pezzo) if (c >= '0' && c <= '9') cifre += c;
    cifre.erase(0, std::min(cifre.find_first_not_of('0'), cifre.size()));
    if (cifre.size() > 19) return std::nullopt;
    out.push_back(cifre);
  }
  return out;
}

// Newer: the first piece that differs is larger; with equal pieces, more of them.
std::optional<bool> piu_recente(std::string_view a, std::string_view b) {
  auto pa = pezzi(a), pb = pezzi(b);
  if (!pa || !pb) return std::nullopt;
  auto minore = [](const std::string& x, const std::string& y) {
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  };
  return std::lexicographical_compare(pb->begin(), pb->end(), pa->begin(), pa->end(), minore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  std::string_view testo = fuzz::testo(dati, n);

  // Two versions, one per line.
  auto righe = fuzz::campi(testo, '\n', 2);
  auto ta = aggiornamenti::_ver_tuple(righe[0]), tb = aggiornamenti::_ver_tuple(righe[1]);
  VERIFICA(ta.size() == static_cast<size_t>(std::count(righe[0].begin(), righe[0].end(), '.')) + 1, righe[0]);
  if (auto atteso = piu_recente(righe[0], righe[1])) VERIFICA((ta > tb) == *atteso, testo);

  // The whole input as the document the check downloads (which must be UTF-8 JSON).
  if (!utf8_valido(testo)) return 0;
  Json documento = Json::parse(testo, nullptr, false);
  if (documento.is_discarded()) return 0;
  Json r = aggiornamenti::_leggi_documento(documento);
  VERIFICA(r.is_object() && r["ok"].is_boolean() && r["aggiornamento_disponibile"].is_boolean(), testo);
  VERIFICA(r["ok"] == documento.is_object(), testo);
  VERIFICA(r.dump().size() > 0, testo);  // the page receives it whole
  // Only a web address is ever offered to open.
  std::string url = r["url"].get<std::string>();
  VERIFICA(url == config::PAGINA_PRODOTTO || inizia_con(minuscolo_ascii(url), "https://") ||
               inizia_con(minuscolo_ascii(url), "http://"),
           url);
  if (r.contains("versione_remota")) {
    std::string remota = r["versione_remota"].get<std::string>();
    VERIFICA(!remota.empty() && remota == trim(remota), remota);
    if (auto atteso = piu_recente(remota, config::VERSIONE)) VERIFICA(r["aggiornamento_disponibile"] == *atteso, remota);
  } else {
    VERIFICA(r["aggiornamento_disponibile"] == false, testo);
  }
  return 0;
}
