// The shared searchable picker: a menu of at most scelte::LIMITE records, with
// a search field when there are more. Without JavaScript the search field's
// "Cerca" button asks the same page again with the text (query
// "cerca_<field name>") and the menu lists the matches; with JavaScript the
// menu follows the typing through the bounded JSON endpoint /scelte/<elenco>.
#pragma once
#include <optional>
#include <string>

#include "velmora/server.h"
#include "velmora/services/scelte.h"

namespace velmora::routes {

struct CampoScelta {
  scelte::Tipo tipo;
  std::string id;         // the <select>'s id
  std::string nome;       // the field the form sends
  std::string etichetta;  // its label
  std::string vuota;      // the text of a first "none" entry, if the field has one
  std::string valore_vuoto;
  bool obbligatorio = false;
  std::string ancora;     // where the page returns after a search without JavaScript
};

// The values of the partial _scelta.html for one field: the matches for the
// text the page was asked with, and the chosen record kept in the menu.
server::Json scelta(server::Richiesta& req, Connessione& db, const CampoScelta& campo,
                    std::optional<long long> scelto = std::nullopt);

// The JSON endpoint of the pickers.
void registra_scelte(server::App& app);

}  // namespace velmora::routes
