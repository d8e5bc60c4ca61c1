// Choice lists for the forms, rendered by the partial _opzioni.html.
#include "velmora/server.h"

namespace velmora::server {

namespace {
template <typename Lista>
Json costruisci(const Lista& coppie, std::string_view scelto) {
  Json lista = Json::array();
  bool trovato = scelto.empty();
  for (const auto& [valore, etichetta] : coppie) {
    bool questo = valore == scelto;
    trovato = trovato || questo;
    lista.push_back({{"valore", valore}, {"etichetta", etichetta}, {"selezionato", questo}});
  }
  // A stored value the list does not know is offered as it is, so saving the
  // form again keeps it.
  if (!trovato) lista.push_back({{"valore", scelto}, {"etichetta", scelto}, {"selezionato", true}});
  return {{"opzioni", std::move(lista)}};
}
}  // namespace

Json opzioni(const std::vector<std::pair<std::string_view, std::string_view>>& coppie, std::string_view scelto) {
  return costruisci(coppie, scelto);
}

Json opzioni(const std::vector<std::pair<std::string, std::string>>& coppie, std::string_view scelto) {
  return costruisci(coppie, scelto);
}

}  // namespace velmora::server
