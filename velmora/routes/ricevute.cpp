// Pages of the ricevute group: the receipt list by year, the receipt made by
// hand, the PDF shown or opened with the desktop, cancellation.
#include <filesystem>

#include "velmora/config.h"
#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/routes/scelte.h"
#include "velmora/services/desktop.h"
#include "velmora/services/ricevute.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

namespace r = velmora::ricevute;
namespace fs = std::filesystem;

Risposta lista(Richiesta& req) {
  auto& db = database::get_db();
  auto anno = r::anno_filtro(req.query.testo("anno"));
  const std::string anno_sel = anno ? std::to_string(*anno) : "";
  const server::UrlPerId pdf("ricevute.pdf", "ricevuta_id");
  const server::UrlPerId apri("ricevute.pdf_json", "ricevuta_id");
  const server::UrlPerId annulla("ricevute.annulla", "ricevuta_id");
  // Each row from its template, with only what it shows, already formatted.
  server::RigheHtml h("ricevute/_riga.html");
  auto pagina = pagina_righe(req, db, r::ELENCO, r::ricerca(anno));
  for (const auto& riga : pagina.righe) {
    const long long id = riga.intero("id");
    h.numero("id", id)
        .testo("numero_ricevuta", riga.testo("numero_ricevuta"))
        .se("manuale", riga.nullo("pagamento_id"))
        .testo("emissione", server::filtro_data_it(riga.testo("data_emissione")))
        .testo("immobile", riga.testo("immobile"))
        .testo("conduttori", riga.testo("conduttori"))
        .testo("periodo", server::filtro_data_it(riga.testo("periodo_da")) + " – " +
                              server::filtro_data_it(riga.testo("periodo_a")))
        .testo("importo", server::filtro_euro(riga.reale("importo")))
        .testo("url_pdf", pdf(id))
        .testo("url_apri", apri(id));
    // A cancelled receipt stays in the list, marked, with its PDF.
    if (riga.nullo("annullata_il")) {
      h.testo("url_annulla", annulla(id));
    } else {
      h.testo("annullata_il", server::filtro_data_it(riga.testo("annullata_il")));
    }
    if (riga.intero("con_bollo") == 1) {
      h.testo("bollo", server::filtro_euro(riga.reale("importo_bollo", config::IMPORTO_BOLLO)));
    }
    h.riga();
  }
  Json anni = Json::array();
  std::vector<std::pair<std::string, std::string>> scelte = {{"", "Tutti gli anni"}};
  for (const auto& a : r::anni(db)) {
    anni.push_back(a);
    scelte.emplace_back(a, a);
  }
  Json ctx = {{"titolo", "Ricevute"},
              {"ci_sono", !pagina.righe.empty()},
              {"anno_sel", anno_sel},
              {"scelte_anno", server::opzioni(scelte, anno_sel)},
              {"url_lista", server::url_for("ricevute.lista")},
              {"url_nuova", server::url_for("ricevute.nuova")}};
  ctx["anni"] = std::move(anni);
  ctx["righe"] = h.prendi();
  ctx["paginazione"] = std::move(pagina.paginazione);
  return server::render(req, "ricevute/lista.html", std::move(ctx));
}

Risposta nuova(Richiesta& req) {
  // The contracts as the shared picker offers them: property, tenants, dates
  // and rent, a few dozen at a time with a search.
  Json contratti = routes::scelta(req, database::get_db(),
                                  {scelte::Tipo::contratti_attivi, "contratto_id", "contratto_id", "Contratto",
                                   "— Scegli un contratto —", "", true, "modulo-ricevuta"});
  std::vector<std::pair<std::string, std::string>> metodi;
  for (const auto& [codice, etichetta] : seed::METODI_PAGAMENTO) metodi.emplace_back(etichetta, etichetta);
  Json ctx = {{"titolo", "Nuova ricevuta"},
              {"oggi", orologio::oggi()},
              {"ci_sono_contratti", !contratti["voci"].empty() || contratti["con_ricerca"].get<bool>()},
              {"metodi", server::opzioni(metodi, "")},
              {"url_crea", server::url_for("ricevute.crea")},
              {"url_lista", server::url_for("ricevute.lista")},
              {"url_script_pagina", server::url_for("static", {{"filename", "js/pagamenti.js"}})}};
  ctx["scelta_contratto"] = std::move(contratti);
  return server::render(req, "ricevute/form.html", std::move(ctx));
}

Risposta crea(Richiesta& req) {
  const std::string al_modulo = server::url_for("ricevute.nuova");
  auto letto = r::leggi(req.form);
  if (!letto) return server::rifiuta(req, letto.fallimento(), al_modulo);
  auto creata = r::crea_ricevuta(database::get_db(), *letto);
  if (!creata) return server::rifiuta(req, creata.fallimento(), al_modulo);
  req.flash("success", r::CREATA);
  if (letto->importo > config::SOGLIA_BOLLO) req.flash("info", r::avviso_bollo());
  return server::redirect(server::url_for("ricevute.lista"));
}

// The receipt's PDF written again from today's data; when that fails, the one
// written before, if it is still in the receipts folder. Throws the failure
// when there is neither.
fs::path pdf_attuale(Connessione& db, const Riga& ricevuta) {
  try {
    return r::rigenera_pdf(db, ricevuta.intero("id"));
  } catch (const std::exception&) {
    if (auto salvato = r::pdf_salvato(db, ricevuta.intero("id"))) return *salvato;
    throw;
  }
}

Risposta pdf(Richiesta& req) {
  auto& db = database::get_db();
  auto ricevuta = r::carica(db, req.id("ricevuta_id"));
  if (!ricevuta) return server::not_found(req);
  fs::path file;
  try {
    file = pdf_attuale(db, *ricevuta);
  } catch (const std::exception&) {
    req.flash("error", r::PDF_NON_GENERATO);
    return server::redirect(server::url_for("ricevute.lista"));
  }
  return server::send_file(file, r::nome_file(ricevuta->testo("numero_ricevuta")) + ".pdf", true, "application/pdf");
}

Risposta pdf_json(Richiesta& req) {
  const long long id = req.id("ricevuta_id");
  return server::documento_json(
      [id]() -> Esito<fs::path> {
        auto& db = database::get_db();
        if (!r::carica(db, id)) return Fallimento::non_trovato(r::NON_TROVATA);
        return r::rigenera_pdf(db, id);
      },
      desktop::apri_file, r::PDF_NON_GENERATO);
}

Risposta annulla(Richiesta& req) {
  auto esito = r::annulla(database::get_db(), req.id("ricevuta_id"));
  if (esito) {
    req.flash("success", *esito);
  } else {
    req.flash("error", esito.errori().front());
  }
  return server::redirect_back(req, server::url_for("ricevute.lista"));
}

}  // namespace

void registra_ricevute(server::App& app) {
  // Showing a PDF writes it again: like opening it with the desktop, a request
  // the browser marks as coming from another site is refused.
  app.gruppo("ricevute", "/ricevute")
      .get("lista", "/", lista)
      .get("nuova", "/nuova", nuova)
      .post("crea", "/crea", server::una_volta(crea))
      .azione_desktop("pdf", "/<int:ricevuta_id>/pdf", pdf)
      .azione_desktop("pdf_json", "/<int:ricevuta_id>/pdf-json", pdf_json)
      .post("annulla", "/<int:ricevuta_id>/annulla", annulla);
}

}  // namespace velmora::routes
