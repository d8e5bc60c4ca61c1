// Choice lists for the forms, shown by the partial _opzioni.html.
#include "velmora/server.h"

namespace velmora::server {

namespace {
// Written once from the row template _opzione.html: a list of a hundred
// provinces or states is then one text for the page, not a section per option.
template <typename Lista>
Json costruisci(const Lista& coppie, std::string_view scelto) {
  RigheHtml h("_opzione.html");
  bool trovato = scelto.empty();
  for (const auto& [valore, etichetta] : coppie) {
    bool questo = valore == scelto;
    trovato = trovato || questo;
    h.testo("valore", valore).se("selezionato", questo).testo("etichetta", etichetta).riga();
  }
  // A stored value the list does not know is offered as it is, so saving the
  // form again keeps it.
  if (!trovato) h.testo("valore", scelto).se("selezionato", true).testo("etichetta", scelto).riga();
  return {{"html_opzioni", h.prendi()}};
}
}  // namespace

Json opzioni(const std::vector<std::pair<std::string_view, std::string_view>>& coppie, std::string_view scelto) {
  return costruisci(coppie, scelto);
}

Json opzioni(const std::vector<std::pair<std::string, std::string>>& coppie, std::string_view scelto) {
  return costruisci(coppie, scelto);
}

}  // namespace velmora::server
