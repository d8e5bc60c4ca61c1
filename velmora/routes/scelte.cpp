/*
 * Feeds the searchable menus in two ways from the same search: scelta() builds the values a page
 * needs to draw the field, and cerca() answers with JSON the matches for a typed text. Both pass
 * their entries through voce_json, so an entry has the same shape in either. Only scelta() marks a
 * chosen record.
 */
#include "velmora/routes/scelte.h"

#include <algorithm>

#include "velmora/database.h"
#include "velmora/numeri.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

// The name ends up in the address /scelte/<elenco>, where cerca() turns it back with tipo_da_nome:
// a name that function doesn't know would answer not found.
const char* nome_tipo(scelte::Tipo tipo) {
  switch (tipo) {
    case scelte::Tipo::immobili: return "immobili";
    case scelte::Tipo::inquilini: return "inquilini";
    case scelte::Tipo::contratti_attivi: return "contratti";
    case scelte::Tipo::contratti_tutti: return "tutti_i_contratti";
  }
  return "immobili";
}

// The amount and the property are left out when empty or 0, so a reader must expect the keys to be
// absent.
Json voce_json(const scelte::Voce& v, std::optional<long long> scelto) {
  Json j = {{"valore", v.id}, {"testo", v.testo}, {"scelto", scelto && *scelto == v.id}};
  if (!v.importo.empty()) j["importo"] = v.importo;
  if (v.immobile_id != 0) j["immobile"] = v.immobile_id;
  return j;
}

// GET /scelte/<elenco>?q=...: {voci: [{valore, testo, importo?}], altre}.
Risposta cerca(Richiesta& req) {
  auto tipo = scelte::tipo_da_nome(req.parametri["elenco"]);
  if (!tipo) return server::not_found(req);
  auto trovate = scelte::cerca(database::get_db(), *tipo, req.query.testo("q"));
  Json voci = Json::array();
  for (const auto& v : trovate.voci) voci.push_back(voce_json(v, std::nullopt));
  return server::json({{"voci", std::move(voci)}, {"altre", trovate.altre}});
}

}  // namespace

Json scelta(Richiesta& req, Connessione& db, const CampoScelta& campo, std::optional<long long> scelto) {
  const std::string nome_cerca = "cerca_" + campo.nome;
  const std::string testo = req.query.testo(nome_cerca);
  if (!scelto) {
    // A page can be opened with a record already chosen, by its field name in the query:
    // contratto_id=12 chooses 12. Zero, negative numbers and plain text are ignored, and a choice
    // passed by the caller wins.
    if (auto dato = leggi_intero(req.query.testo(campo.nome)); dato && *dato > 0) scelto = *dato;
  }
  auto trovate = scelte::cerca(db, campo.tipo, testo);
  // The chosen record stays in the menu even when the first entries leave it
  // out; a search lists only its matches, the first one chosen, so that the
  // form sends what was looked for.
  if (scelto && testo.empty() && std::none_of(trovate.voci.begin(), trovate.voci.end(),
                             [&](const scelte::Voce& v) { return v.id == *scelto; })) {
    if (auto v = scelte::voce(db, campo.tipo, *scelto)) trovate.voci.insert(trovate.voci.begin(), *v);
  }
  Json voci = Json::array();
  for (const auto& v : trovate.voci) voci.push_back(voce_json(v, scelto));
  // The search field stays after a search even when few records match, so that the text can still
  // be changed or cleared.
  const bool con_ricerca = trovate.altre || !testo.empty();
  Json j = {{"id", campo.id},
            {"nome", campo.nome},
            {"etichetta", campo.etichetta},
            {"obbligatorio", campo.obbligatorio},
            {"vuota", campo.vuota},
            {"valore_vuoto", campo.valore_vuoto},
            {"con_ricerca", con_ricerca},
            {"nome_cerca", nome_cerca},
            {"cerca", testo},
            {"altre", trovate.altre},
            {"limite", scelte::LIMITE},
            {"nessuna", !testo.empty() && trovate.voci.empty()},
            {"url_cerca", server::url_for("scelte.cerca", {{"elenco", nome_tipo(campo.tipo)}})},
            {"url_pagina", server::url_for(req.endpoint, Json(req.parametri)) + (campo.ancora.empty() ? "" : "#" + campo.ancora)}};
  j["voci"] = std::move(voci);
  return j;
}

void registra_scelte(server::App& app) { app.gruppo("scelte", "/scelte").get("cerca", "/<elenco>", cerca); }

}  // namespace velmora::routes
