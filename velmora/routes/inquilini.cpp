// Pages of the inquilini group: the tenant register with its list, form, save,
// quick creation from the contract form and deletion.
#include "velmora/database.h"
#include "velmora/numeri.h"
#include "velmora/routes/allegati.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/inquilini_conto.h"
#include "velmora/routes/routes.h"
#include "velmora/services/inquilini.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

Risposta non_trovato(Richiesta& req) { return mancante(req, inquilini::NON_TROVATO, "inquilini.lista"); }

// The tenant that shares a fiscal code with the one just saved, as a link
// under the message that says so.
Json stesso_codice(Connessione& db, const Richiesta& req) {
  // salva puts the other tenant's id in stesso_cf. When no number can be read from it, or no
  // tenant is loaded for that number, the answer is null and the list opens without the link.
  auto id = leggi_intero(req.query.testo("stesso_cf"));
  auto riga = id ? inquilini::carica(db, *id) : std::nullopt;
  if (!riga) return nullptr;
  return {{"nominativo", nominativo(*riga)}, {"url", server::url_for("inquilini.modifica", {{"inquilino_id", *id}})}};
}

Risposta lista(Richiesta& req) {
  std::string cerca = req.query.testo("q");
  // One address builder per route, made before the loop and called with each row's id.
  server::UrlPerId modifica("inquilini.modifica", "inquilino_id"), elimina("inquilini.elimina", "inquilino_id"),
      estratto("estratti.inquilino", "inquilino_id");
  auto& db = database::get_db();
  auto pagina = pagina_righe(req, db, inquilini::ELENCO, {.testo = cerca});
  // The confirmation texts for the page's rows are asked for in one call before the loop, which
  // then picks them by tenant id.
  auto avvisi = conferme_della_pagina(db, conferme::Persona::inquilino, pagina.righe);
  server::RigheHtml righe("inquilini/_riga.html");
  for (const auto& r : pagina.righe) {
    const long long id = r.intero("id");
    righe.numero("id", id)
        .testo("nominativo", nominativo(r))
        .testo("codice_fiscale", r.testo("codice_fiscale"))
        .testo("telefono", r.testo("telefono"))
        .testo("email", r.testo("email"))
        .testo("numero_documento", r.testo("numero_documento"))
        .testo("url_modifica", modifica(id))
        .testo("url_estratto", estratto(id))
        .testo("url_elimina", elimina(id))
        .testo("conferma_elimina", avvisi[id])
        .riga();
  }
  // ha_inquilini speaks of the rows on this page under the current search, so it is false also
  // when a search matches nobody.
  Json ctx = {{"titolo", "Inquilini"},
              {"ha_inquilini", !pagina.righe.empty()},
              {"cerca", cerca},
              {"url_lista", server::url_for("inquilini.lista")},
              {"url_nuovo", server::url_for("inquilini.nuovo")},
              {"stesso_codice", stesso_codice(db, req)}};
  ctx["righe"] = righe.prendi();
  // Moved last, because nothing reads pagina after this.
  ctx["paginazione"] = std::move(pagina.paginazione);
  return server::render(req, "inquilini/lista.html", std::move(ctx));
}

// Serves both the empty form and the edit form. A null inquilino means a new tenant; an object
// means an existing one and must hold an "id", since at() throws without it.
Json contesto_form(Json inquilino, std::string ritorno, Json allegati) {
  bool modifica = inquilino.is_object();
  auto valore = [&](const char* c) { return testo_di(inquilino, c); };
  Json ctx = {{"titolo", modifica ? "Modifica inquilino" : "Nuovo inquilino"},
              {"modifica", modifica},
              {"province", opzioni_province(valore("provincia_nascita"))},
              {"tipi_doc", opzioni_tipi_documento(valore("tipo_documento"))},
              {"ritorno", std::move(ritorno)},
              {"tipi_data",
               {{"data_nascita", tipo_input_data(inquilino, "data_nascita")},
                {"data_rilascio_doc", tipo_input_data(inquilino, "data_rilascio_doc")}}},
              {"url_lista", server::url_for("inquilini.lista")}};
  if (modifica) {
    Json id = inquilino.at("id");
    // Two routes share the name inquilini.salva, and the id decides which address comes out:
    // tenant 7 posts to /inquilini/7/salva, a new one to /inquilini/salva.
    ctx["url_salva"] = server::url_for("inquilini.salva", {{"inquilino_id", id}});
    ctx["url_elimina"] = server::url_for("inquilini.elimina", {{"inquilino_id", id}});
  } else {
    ctx["url_salva"] = server::url_for("inquilini.salva");
  }
  // This move has to stay below the reads above: valore refers to inquilino itself, and the id and
  // the date input types are taken from it too.
  ctx["inquilino"] = std::move(inquilino);
  ctx["allegati"] = std::move(allegati);
  return ctx;
}

Risposta nuovo(Richiesta& req) {
  // ritorno is handed to the template as it came in the query; salva reads a form field of the
  // same name to choose the next page.
  return server::render(req, "inquilini/form.html",
                        contesto_form(nullptr, req.query.get("ritorno").value_or(""), Json::array()));
}

Risposta modifica(Richiesta& req) {
  long long id = req.id("inquilino_id");
  auto& db = database::get_db();
  auto riga = inquilini::carica(db, id);
  // Must come before riga is used: an id with no tenant behind it ends here with the not-found
  // answer.
  if (!riga) return non_trovato(req);
  Json ctx = contesto_form(riga->json(), "", Json::array());
  // Asked for with a list of one tenant, then picked from the result by the same id.
  ctx["conferma_elimina"] = conferme::eliminazione(db, conferme::Persona::inquilino, {{id, nominativo(*riga)}})[id];
  // Works on the finished context, so it has to follow contesto_form, which was given an empty
  // attachment list.
  valori_allegati(ctx, db, ALLEGATI_INQUILINI, id);
  return server::render(req, "inquilini/form.html", std::move(ctx));
}

// Where a new tenant goes: back to the contract form when it was opened from
// there (while that form is not part of the program, the list).
std::string dopo_creazione(const std::string& ritorno, long long nuovo_id) {
  // ritorno is compared with one fixed word and is not used as an address. With "contratto" and
  // new id 12 the contract form opens with aggiungi set to 12; an empty or different value leads
  // to the list.
  if (ritorno == "contratto" && server::esiste_endpoint("contratti.nuovo")) {
    return server::url_for("contratti.nuovo", {{"aggiungi", nuovo_id}});
  }
  return server::url_for("inquilini.lista");
}

// Creates when the route has no inquilino_id and updates when it has one; da_aggiornare carries
// that choice through the whole method.
Risposta salva(Richiesta& req) {
  auto& db = database::get_db();
  auto da_aggiornare = id_facoltativo(req, "inquilino_id");
  auto letto = inquilini::leggi(req.form);
  // The check against the database runs on a form that could be read, and its result replaces
  // letto, so the single test below covers both kinds of refusal.
  if (letto) letto = inquilini::verifica(db, std::move(*letto));
  if (!letto) {
    // Without a referring page a refused form goes back to the form it came from.
    return server::rifiuta(req, letto.fallimento(),
                           da_aggiornare ? server::url_for("inquilini.modifica", {{"inquilino_id", *da_aggiornare}})
                                         : server::url_for("inquilini.nuovo"));
  }
  // Looked up before the write, so that on a creation the new tenant cannot turn up as its own
  // twin. A match does not stop the save; it adds a sentence to the message.
  auto gemello = inquilini::stesso_codice_fiscale(db, *letto, da_aggiornare);
  auto id = inquilini::salva(db, *letto, da_aggiornare);
  // Has to precede the message and the use of *id: without an id nothing was saved under that
  // tenant, and no success is announced.
  if (!id) return non_trovato(req);
  std::string messaggio = da_aggiornare ? inquilini::AGGIORNATO : inquilini::messaggio_creato(*letto);
  if (gemello) messaggio += " " + inquilini::messaggio_stesso_codice(*gemello);
  req.flash("success", messaggio);
  std::string dopo = da_aggiornare ? server::url_for("inquilini.lista") : dopo_creazione(req.form.testo("ritorno"), *id);
  // The link to the twin is shown by the list, so stesso_cf is added just when the list comes
  // next. With twin 7 the address carries stesso_cf=7; on the way back to the contract form the
  // message alone mentions it.
  if (gemello && dopo == server::url_for("inquilini.lista")) {
    dopo = server::url_for("inquilini.lista", {}, {{"stesso_cf", std::to_string(gemello->intero("id"))}});
  }
  return server::redirect(dopo);
}

// Answers with JSON instead of a page: the first error with status 400, or the new id and its
// label. Neither verifica nor the twin lookup is called here, unlike in salva.
Risposta quick(Richiesta& req) {
  auto letto = inquilini::leggi_rapido(req.form);
  if (!letto) return server::json({{"ok", false}, {"errore", letto.errori().front()}}, 400);
  auto id = inquilini::salva(database::get_db(), *letto, std::nullopt);
  return server::json({{"ok", true}, {"id", *id}, {"etichetta", inquilini::etichetta(*letto)}});
}

Risposta elimina(Richiesta& req) {
  // A false result gives the not-found answer before any message is queued.
  if (!inquilini::elimina(database::get_db(), req.id("inquilino_id"))) return non_trovato(req);
  req.flash("success", inquilini::ELIMINATO);
  return server::redirect(server::url_for("inquilini.lista"));
}

}  // namespace

void registra_inquilini(server::App& app) {
  // Of the two save routes, the one without an id is wrapped in una_volta: repeating an update
  // writes to the same tenant again, while repeating a creation would save a further one.
  app.gruppo("inquilini", "/inquilini")
      .get("lista", "/", lista)
      .get("nuovo", "/nuovo", nuovo)
      .get("modifica", "/<int:inquilino_id>/modifica", modifica)
      .post("salva", "/salva", server::una_volta(salva))
      .post("salva", "/<int:inquilino_id>/salva", salva)
      .post("quick", "/quick", quick)
      .post("elimina", "/<int:inquilino_id>/elimina", elimina);
  // The same ALLEGATI_INQUILINI is given to valori_allegati in modifica, so the routes and the
  // edit page must keep using one definition.
  registra_allegati(app, ALLEGATI_INQUILINI);
  // Brings in the estratti group, whose address lista builds for each row.
  registra_inquilini_conto(app);
}

}  // namespace velmora::routes
