// Choice lists for the forms.
#include "velmora/server.h"

namespace velmora::server {

namespace {
template <typename Lista>
Json costruisci(const Lista& coppie, std::string_view scelto) {
  Json out = Json::array();
  for (const auto& [valore, etichetta] : coppie) {
    out.push_back({{"valore", valore}, {"etichetta", etichetta}, {"selezionato", valore == scelto}});
  }
  return out;
}
}  // namespace

Json opzioni(const std::vector<std::pair<std::string_view, std::string_view>>& coppie, std::string_view scelto) {
  return costruisci(coppie, scelto);
}

Json opzioni(const std::vector<std::pair<std::string, std::string>>& coppie, std::string_view scelto) {
  return costruisci(coppie, scelto);
}

}  // namespace velmora::server
