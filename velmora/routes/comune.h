// Helpers shared by the page groups: rows as page values, choice lists that
// keep unknown stored values, search patterns and the save statements.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "velmora/server.h"
#include "velmora/sqlite.h"

namespace velmora::routes {

using server::Json;

Json righe_json(const std::vector<Riga>& righe);

// A text column of a row, "" when null or absent.
std::string testo_di(const Json& riga, const char* colonna);

// Select options; a stored value the list does not know is offered as it is,
// so that saving the form again keeps it.
Json opzioni_con_valore(Json opzioni, const std::string& scelto);

// The province menu ("RM – Roma") with the stored value kept.
Json opzioni_province(const std::string& scelta);

// The document-type menu in its usual order with the stored value kept.
Json opzioni_tipi_documento(const std::string& scelto);

// "date" for the date input, or "text" when the stored value is not an ISO
// date the date input could show.
std::string tipo_input_data(const Json& riga, const char* colonna);

// Characters (not bytes) of a UTF-8 text.
size_t caratteri_utf8(std::string_view s);

// A LIKE pattern (with ESCAPE '\') matching the text literally at the start.
std::string prefisso_like(std::string_view testo);

// Link to a page of another group, or empty while that page does not exist yet.
std::string url_se_esiste(std::string_view endpoint, const Json& parametri);

// INSERT of the listed columns plus data_inserimento (today); returns the new id.
long long inserisci(Connessione& db, std::string_view tabella, const std::vector<const char*>& colonne,
                    Parametri valori);
// UPDATE of the listed columns of one row.
void aggiorna(Connessione& db, std::string_view tabella, const std::vector<const char*>& colonne, Parametri valori,
              long long id);

}  // namespace velmora::routes
