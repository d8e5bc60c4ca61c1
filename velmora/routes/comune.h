// Helpers shared by the page groups: rows as page values, choice lists, a
// page of a searchable list, refusals and missing records.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/server.h"
#include "velmora/services/conferme.h"
#include "velmora/services/elenchi.h"
#include "velmora/sqlite.h"

namespace velmora::routes {

using server::Json;

Json righe_json(const std::vector<Riga>& righe);

// A text column of a row, "" when null or absent.
std::string testo_di(const Json& riga, const char* colonna);

// The path id named `nome`, absent on a route without it (a creation form's save).
std::optional<long long> id_facoltativo(const server::Richiesta& req, const std::string& nome);

// The province menu ("RM – Roma") with `aggiunte` codes after the fixed list
// and the stored value kept.
Json opzioni_province(const std::string& scelta, const std::vector<std::string>& aggiunte = {});

// The document-type menu in its usual order with the stored value kept.
Json opzioni_tipi_documento(const std::string& scelto);

// "date" for the date input, or "text" when the stored value is not an ISO
// date the date input could show.
std::string tipo_input_data(const Json& riga, const char* colonna);

// Link to a page of another group, or empty while that page does not exist yet.
std::string url_se_esiste(std::string_view endpoint, const Json& parametri);

// One page of a searchable list as read: its rows, the count of every row
// found and the shared paging bar (_paginazione.html).
struct PaginaRighe {
  std::vector<Riga> righe;
  long long totale = 0;
  Json paginazione;
};
PaginaRighe pagina_righe(const server::Richiesta& req, Connessione& db, const elenchi::Elenco& elenco,
                         const elenchi::Ricerca& ricerca);

// One page of a searchable list as page values: the rows, each given to
// `decora` with the row it was read from (for its links and labels), and the
// shared paging bar (_paginazione.html).
struct PaginaElenco {
  Json righe;
  long long totale = 0;
  Json paginazione;
};
PaginaElenco pagina_elenco(const server::Richiesta& req, Connessione& db, const elenchi::Elenco& elenco,
                           const elenchi::Ricerca& ricerca, const std::function<void(Json& valori, const Riga& riga)>& decora);
// The same, each row's page values made whole by `valori` from the row read:
// only what the row shows, which costs less on a long list than every column
// plus the additions. Fill the object key by key: a braced list builds every
// pair as a small array first, which a hundred rows feel.
PaginaElenco pagina_elenco(const server::Richiesta& req, Connessione& db, const elenchi::Elenco& elenco,
                           const elenchi::Ricerca& ricerca, const std::function<Json(const Riga& riga)>& valori);

// "Cognome Nome" of a person's row, as the lists show it.
std::string nominativo(const Riga& persona);

// A refused form from texts alone, none tied to a field; a service's Esito
// goes to server::rifiuta with its Fallimento, which keeps the fields.
server::Risposta rifiuta(server::Richiesta& req, const std::vector<std::string>& errori, const std::string& fallback);
// A record that is not there: the message as an error, then the group's list.
server::Risposta mancante(server::Richiesta& req, const char* messaggio, std::string_view lista);

// The delete confirmations of a list page's people, by id (see conferme::eliminazione).
std::map<long long, std::string> conferme_della_pagina(Connessione& db, conferme::Persona tipo,
                                                       const std::vector<Riga>& persone);

}  // namespace velmora::routes
