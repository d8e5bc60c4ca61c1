// URL-encoded bodies and query strings, as the server turns them into fields.
#include <algorithm>

#include "supporto_fuzz.h"
#include "velmora/server/interno.h"
#include "velmora/testo.h"

using namespace velmora;
using namespace velmora::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  std::string_view corpo = fuzz::testo(dati, n);
  Campi campi = leggi_urlencoded(corpo);

  // One field per non-empty piece between "&", in order; decoding never grows a text.
  size_t pezzi = 0;
  for (auto pezzo : fuzz::campi(corpo, '&')) pezzi += !pezzo.empty();
  VERIFICA(campi.voci().size() == pezzi, corpo);
  for (const auto& [nome, valore] : campi.voci()) VERIFICA(nome.size() + valore.size() <= n, corpo);

  // Written back with the program's own encoder, the fields read back the same.
  std::string riscritto;
  for (const auto& [nome, valore] : campi.voci()) {
    if (!riscritto.empty()) riscritto += '&';
    riscritto += codifica_url(nome, true) + "=" + codifica_url(valore, true);
  }
  for (const auto& [nome, valore] : campi.voci()) {
    std::string codificato = codifica_url(valore, true);
    VERIFICA(codificato.find_first_of("&=+ #?") == std::string::npos, codificato);
  }
  VERIFICA(leggi_urlencoded(riscritto).voci() == campi.voci(), riscritto);

  // What the forms read: the first value, trimmed or not, and every value of a name.
  for (const auto& [nome, valore] : campi.voci()) {
    auto primo = campi.get(nome);
    VERIFICA(primo.has_value() && campi.ha(nome), nome);
    VERIFICA(campi.testo(nome) == trim(*primo), nome);
    VERIFICA(campi.testo_o_null(nome).has_value() == !trim(*primo).empty(), nome);
    auto tutti = campi.tutti(nome);
    VERIFICA(!tutti.empty() && tutti.front() == *primo, nome);
    VERIFICA(std::find(tutti.begin(), tutti.end(), valore) != tutti.end(), nome);
  }

  // A path is decoded without turning "+" into a blank.
  std::string percorso = decodifica_url(corpo, false);
  VERIFICA(percorso.size() <= n, corpo);
  VERIFICA(decodifica_url(codifica_url(corpo, false), false) == corpo, corpo);
  return 0;
}
