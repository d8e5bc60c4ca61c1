// The attachment endpoints of a page group (upload, download, open, delete),
// one implementation for every kind of owner, and the values of the shared
// attachment list (_allegati.html) on an owner's page.
#pragma once
#include "velmora/server.h"
#include "velmora/services/allegati.h"
#include "velmora/sqlite.h"

namespace velmora::routes {

// A kind of owner as its page group serves it.
struct TipoAllegati {
  const char* gruppo;     // page group, "inquilini"
  const char* prefisso;   // the group's URL prefix, "/inquilini"
  const char* parametro;  // the owner's id in paths, "inquilino_id"
  const char* pagina;     // endpoint of the owner's page, returned to after an upload or a delete
  const allegati::Proprietario& proprietario;
};

inline constexpr TipoAllegati ALLEGATI_INQUILINI{"inquilini", "/inquilini", "inquilino_id", "inquilini.modifica",
                                                 allegati::INQUILINO};
inline constexpr TipoAllegati ALLEGATI_OSPITI{"ospiti", "/ospiti", "ospite_id", "ospiti.modifica", allegati::OSPITE};
inline constexpr TipoAllegati ALLEGATI_CONTRATTI{"contratti", "/contratti", "contratto_id", "contratti.dettaglio",
                                                 allegati::CONTRATTO};

// Registers <gruppo>.carica_allegato, .scarica_allegato, .apri_allegato_json
// and .elimina_allegato.
void registra_allegati(server::App& app, const TipoAllegati& tipo);

// Puts into an owner's page values what _allegati.html shows: `allegati`, the
// owner's rows newest first, each with its links, and `url_carica_allegato`.
void valori_allegati(server::Json& ctx, Connessione& db, const TipoAllegati& tipo, long long id);

}  // namespace velmora::routes
