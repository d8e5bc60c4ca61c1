// Pages of the ricevute group: the receipt list by year, the receipt's page
// (with its stamp number recorded after issue), the receipt made by hand, the
// PDF shown or opened with the desktop, cancellation.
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

// Writes each row straight to HTML through one RigheHtml, with the URL builders made once before
// the loop and called with each row's id. The finished text goes into the page at the end, so the
// template gets rows already written.
Risposta lista(Richiesta& req) {
  auto& db = database::get_db();
  auto anno = r::anno_filtro(req.query.testo("anno"));
  // With no year chosen this is empty, the same value as the "Tutti gli anni" entry below, so that
  // entry is the one matched when no filter is set.
  const std::string anno_sel = anno ? std::to_string(*anno) : "";
  const server::UrlPerId pdf("ricevute.pdf", "ricevuta_id");
  const server::UrlPerId apri("ricevute.pdf_json", "ricevuta_id");
  const server::UrlPerId annulla("ricevute.annulla", "ricevuta_id");
  const server::UrlPerId pagina_ricevuta("ricevute.dettaglio", "ricevuta_id");
  const server::UrlPerId soggiorno("alloggiati.dettaglio", "soggiorno_id");
  // Each row from its template, with only what it shows, already formatted.
  server::RigheHtml h("ricevute/_riga.html");
  auto pagina = pagina_righe(req, db, r::ELENCO, r::ricerca(anno));
  for (const auto& riga : pagina.righe) {
    const long long id = riga.intero("id");
    // A receipt counts as made by hand when it has neither a payment nor a stay; being tied to a
    // contract doesn't change that.
    h.numero("id", id)
        .testo("numero_ricevuta", riga.testo("numero_ricevuta"))
        .testo("url", pagina_ricevuta(id))
        .se("manuale", riga.nullo("pagamento_id") && riga.nullo("soggiorno_id"))
        .testo("emissione", server::filtro_data_it(riga.testo("data_emissione")))
        .testo("immobile", riga.testo("immobile"))
        .testo("conduttori", riga.testo("conduttori"))
        .testo("periodo", server::filtro_data_it(riga.testo("periodo_da")) + " – " +
                              server::filtro_data_it(riga.testo("periodo_a")))
        .testo("importo", server::filtro_euro(riga.reale("importo")))
        .testo("url_pdf", pdf(id))
        .testo("url_apri", apri(id));
    if (!riga.nullo("soggiorno_id")) h.testo("url_soggiorno", soggiorno(riga.intero("soggiorno_id")));
    // A cancelled receipt stays in the list, marked, with its PDF.
    if (riga.nullo("annullata_il")) {
      // The cancel link and the cancellation date exclude each other: a row gets one or the other,
      // never both.
      h.testo("url_annulla", annulla(id));
    } else {
      h.testo("annullata_il", server::filtro_data_it(riga.testo("annullata_il")));
    }
    if (riga.intero("con_bollo") == 1) {
      // IMPORTO_BOLLO is the fallback for a row that carries the stamp without an amount of its
      // own.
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

// What the receipt prints, as it was issued, with its state and stamp number.
Risposta dettaglio(Richiesta& req) {
  // Two readings of the same receipt: carica gives the row, used for its existence, its
  // cancellation and its links, while _dati gives the values the receipt prints. The check on the
  // row comes first, so _dati is asked only for a receipt that was found.
  auto& db = database::get_db();
  const long long id = req.id("ricevuta_id");
  auto ricevuta = r::carica(db, id);
  if (!ricevuta) return mancante(req, r::NON_TROVATA, "ricevute.lista");
  const auto d = r::_dati(db, id);
  const bool annullata = !ricevuta->testo("annullata_il").empty();
  // The stamp number can be edited only while the receipt carries a stamp and isn't cancelled. An
  // empty causale is shown as CAUSALE_CANONE.
  Json ctx = {{"titolo", "Ricevuta " + d.numero_ricevuta},
              {"numero", d.numero_ricevuta},
              {"data_emissione", d.data_emissione},
              {"annullata_il", ricevuta->testo("annullata_il")},
              {"intestatari", r::intestatari(d)},
              {"immobile", d.immobile_indirizzo},
              {"causale", d.causale.empty() ? std::string(ricevuta_pdf::CAUSALE_CANONE) : d.causale},
              {"periodo_da", d.periodo_da},
              {"periodo_a", d.periodo_a},
              {"importo", d.importo},
              {"totale", ricevuta_pdf::totale(d)},
              {"con_bollo", d.con_bollo},
              {"importo_bollo", d.importo_bollo},
              {"metodo_pagamento", d.metodo_pagamento},
              {"riferimento", d.riferimento},
              {"contrassegno", d.contrassegno},
              {"modifica_contrassegno", d.con_bollo && !annullata},
              {"url_contrassegno", server::url_for("ricevute.contrassegno", {{"ricevuta_id", id}})},
              {"url_pdf", server::url_for("ricevute.pdf", {{"ricevuta_id", id}})},
              {"url_apri", server::url_for("ricevute.pdf_json", {{"ricevuta_id", id}})},
              {"url_lista", server::url_for("ricevute.lista")}};
  if (!annullata) ctx["url_annulla"] = server::url_for("ricevute.annulla", {{"ricevuta_id", id}});
  // The tax is held in whole cents and turned into euros here: 1250 becomes 12.5. At zero the key
  // is left out of the context altogether.
  if (d.imposta_soggiorno_cent != 0) {
    ctx["imposta_soggiorno"] = {{"descrizione", d.imposta_soggiorno_descrizione},
                                {"importo", static_cast<double>(d.imposta_soggiorno_cent) / 100.0}};
  }
  // At most one link back to the origin: the stay wins when the receipt has both a stay and a
  // contract, and a receipt with neither gets no link.
  if (!ricevuta->nullo("soggiorno_id")) {
    ctx["url_soggiorno"] =
        server::url_for("alloggiati.dettaglio", {{"soggiorno_id", ricevuta->intero("soggiorno_id")}});
  } else if (!ricevuta->nullo("contratto_id")) {
    ctx["url_contratto"] = server::url_for("contratti.dettaglio", {{"contratto_id", ricevuta->intero("contratto_id")}});
  }
  return server::render(req, "ricevute/dettaglio.html", std::move(ctx));
}

// Both outcomes lead back to the receipt's page. On success the value held by esito is itself the
// message to show.
Risposta contrassegno(Richiesta& req) {
  const long long id = req.id("ricevuta_id");
  const std::string alla_pagina = server::url_for("ricevute.dettaglio", {{"ricevuta_id", id}});
  auto esito = r::cambia_contrassegno(database::get_db(), id, req.form.testo("contrassegno"));
  if (!esito) return server::rifiuta(req, esito.fallimento(), alla_pagina);
  req.flash("success", *esito);
  return server::redirect(alla_pagina);
}

Risposta nuova(Richiesta& req) {
  // The contracts as the shared picker offers them: property, tenants, dates
  // and rent, a few dozen at a time with a search.
  Json contratti = routes::scelta(req, database::get_db(),
                                  {scelte::Tipo::contratti_attivi, "contratto_id", "contratto_id", "Contratto",
                                   "— Scegli un contratto —", "", true, "modulo-ricevuta"});
  std::vector<std::pair<std::string, std::string>> metodi;
  // The label is used both as the value and as the text, so the form sends the label and not the
  // code.
  for (const auto& [codice, etichetta] : seed::METODI_PAGAMENTO) metodi.emplace_back(etichetta, etichetta);
  // An empty menu alone doesn't mean there are no contracts: a search without matches leaves it
  // empty too. The picker sets con_ricerca whenever a search text is present, so the form stays
  // usable in that case. Both values are read here, before contratti is moved away below.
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

// Reading the form and creating the receipt are separate steps; a failure in either goes back to
// the form, and nothing is created from a form that couldn't be read.
Risposta crea(Richiesta& req) {
  const std::string al_modulo = server::url_for("ricevute.nuova");
  auto letto = r::leggi(req.form);
  if (!letto) return server::rifiuta(req, letto.fallimento(), al_modulo);
  auto creata = r::crea_ricevuta(database::get_db(), *letto);
  if (!creata) return server::rifiuta(req, creata.fallimento(), al_modulo);
  req.flash("success", r::CREATA);
  // The comparison is strict: an amount exactly equal to SOGLIA_BOLLO gets no notice.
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
    // With no saved copy, the bare throw passes on the original failure, which pdf() catches to
    // show its message.
    if (auto salvato = r::pdf_salvato(db, ricevuta.intero("id"))) return *salvato;
    throw;
  }
}

// An unknown receipt answers not found, while a PDF that can be neither written nor recovered
// sends back to the list with an error message.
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
  // The name given to the browser is built from the receipt number through nome_file, whatever the
  // name of the file on disk.
  return server::send_file(file, r::nome_file(ricevuta->testo("numero_ricevuta")) + ".pdf", true, "application/pdf");
}

// Unlike pdf(), this doesn't fall back on the PDF written before: it opens the newly written one
// or reports the failure. The work is passed as a function holding its own copy of the id.
Risposta pdf_json(Richiesta& req) {
  const long long id = req.id("ricevuta_id");
  return server::documento_json(
      [id]() -> Esito<fs::path> {
        auto& db = database::get_db();
        // Checked before writing, so that an unknown receipt is reported as not found and not as a
        // PDF that failed.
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
    // Only the first error is shown; front() relies on a failed outcome holding at least one.
    req.flash("error", esito.errori().front());
  }
  // Both the list and the receipt's page offer the cancel link, so the answer goes back to where
  // the request came from, with the list as the address to fall back on.
  return server::redirect_back(req, server::url_for("ricevute.lista"));
}

}  // namespace

// The group's name and the first argument of each route form the endpoint, such as
// "ricevute.pdf_json". Pages of other groups use these names with url_for too, so renaming one
// means changing its callers.
void registra_ricevute(server::App& app) {
  // Showing a PDF writes it again: like opening it with the desktop, a request
  // the browser marks as coming from another site is refused.
  app.gruppo("ricevute", "/ricevute")
      .get("lista", "/", lista)
      .get("nuova", "/nuova", nuova)
      .get("dettaglio", "/<int:ricevuta_id>", dettaglio)
      .post("contrassegno", "/<int:ricevuta_id>/contrassegno", contrassegno)
      .post("crea", "/crea", server::una_volta(crea))
      .azione_desktop("pdf", "/<int:ricevuta_id>/pdf", pdf)
      .azione_desktop("pdf_json", "/<int:ricevuta_id>/pdf-json", pdf_json)
      .post("annulla", "/<int:ricevuta_id>/annulla", annulla);
}

}  // namespace velmora::routes
