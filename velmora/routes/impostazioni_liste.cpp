// Contract types, fiscal regimes and ISTAT variations: their six endpoints,
// each ending with a message and the settings page, and the addresses the
// page's list section posts to.
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/routes/impostazioni.h"
#include "velmora/services/liste.h"

namespace velmora::routes {

namespace {

using server::Json;
using server::Richiesta;
using server::Risposta;

// Types and regimes go back to their own section; ISTAT variations to the top.
Risposta con_esito(Richiesta& req, const Esito<std::string>& esito, bool alla_sezione) {
  if (esito) {
    req.flash("success", *esito);
  } else {
    req.flash("error", esito.errori().front());
  }
  return alla_pagina(alla_sezione ? "contratti" : "");
}

}  // namespace

void registra_impostazioni_liste(server::App& app) {
  app.gruppo("impostazioni", "/impostazioni")
      .post("salva_tipo_contratto", "/tipo-contratto",
            [](Richiesta& req) {
              return con_esito(req, liste::salva_tipo_contratto(database::get_db(), req.form), true);
            })
      .post("elimina_tipo_contratto", "/tipo-contratto/<codice>/elimina",
            [](Richiesta& req) {
              return con_esito(req, liste::elimina_tipo_contratto(database::get_db(), req.parametri.at("codice")), true);
            })
      .post("salva_regime", "/regime",
            [](Richiesta& req) { return con_esito(req, liste::salva_regime(database::get_db(), req.form), true); })
      .post("elimina_regime", "/regime/<codice>/elimina",
            [](Richiesta& req) {
              return con_esito(req, liste::elimina_regime(database::get_db(), req.parametri.at("codice")), true);
            })
      .post("aggiungi_istat", "/istat",
            [](Richiesta& req) {
              return con_esito(req, liste::aggiungi_istat(database::get_db(), req.form, orologio::oggi()), false);
            })
      .post("elimina_istat", "/istat/<int:istat_id>/elimina", [](Richiesta& req) {
        return con_esito(req, liste::elimina_istat(database::get_db(), req.id("istat_id")), false);
      });

  // The settings page shows the lists as stored rows; the addresses their
  // forms post to come from here, on that page only. A delete address is
  // given as the parts around the row's code or id.
  app.valore_globale("url_liste", [](Richiesta& req) -> Json {
    if (req.endpoint != "impostazioni.index") return nullptr;
    return {{"salva_tipo", server::url_for("impostazioni.salva_tipo_contratto")},
            {"salva_regime", server::url_for("impostazioni.salva_regime")},
            {"aggiungi_istat", server::url_for("impostazioni.aggiungi_istat")},
            {"elimina_tipo", prima_e_dopo("impostazioni.elimina_tipo_contratto", "codice")},
            {"elimina_regime", prima_e_dopo("impostazioni.elimina_regime", "codice")},
            {"elimina_istat", prima_e_dopo("impostazioni.elimina_istat", "istat_id")},
            {"css", server::url_for("static", {{"filename", "css/liste.css"}})},
            {"script", server::url_for("static", {{"filename", "js/liste.js"}})}};
  });
}

}  // namespace velmora::routes
