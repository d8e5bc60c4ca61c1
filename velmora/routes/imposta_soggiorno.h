// The tourist tax's values for the pages of the stays: the section of the
// stay page and the figure of the stays list.
#pragma once
#include "velmora/server.h"
#include "velmora/sqlite.h"

namespace velmora::routes {

// The page values of soggiorni/_imposta.html for the stay.
server::Json sezione_imposta(Connessione& db, long long soggiorno_id);
// The short text of the stays list: the amount due, "regole mancanti", or "".
std::string imposta_in_elenco(Connessione& db, long long soggiorno_id);

}  // namespace velmora::routes
