// Display filters for money, dates and competence months, and the values of
// number inputs: the page side of the formats in velmora/formato.h.
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/server.h"

namespace velmora::server {

std::string filtro_euro_testo(std::string_view testo) { return formato::euro_testo(testo); }

std::string filtro_euro(const Json& valore) {
  if (valore.is_number()) return formato::euro(valore.get<double>());
  if (valore.is_string()) return formato::euro_testo(valore.get<std::string>());
  return formato::euro(0.0);
}

std::string filtro_data_it(std::string_view testo) { return formato::data_it(testo); }

std::string filtro_mese_it(std::string_view testo) { return formato::mese_it(testo); }

std::string importo_modulo(const Json& valore) {
  return valore.is_number() ? formato::importo_modulo(valore.get<double>()) : "";
}

std::string filtro_importo_modulo_testo(std::string_view testo) {
  auto v = leggi_decimale(testo);
  return v ? formato::importo_modulo(*v) : "";
}

std::string numero_modulo(const Json& valore) {
  return valore.is_number() ? formato::numero_modulo(valore.get<double>()) : "";
}

}  // namespace velmora::server
