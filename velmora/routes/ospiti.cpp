// Pages of the ospiti group: the guest register with its list, form, save and
// deletion, and the municipality lookup of the form.
#include <algorithm>

#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/numeri.h"
#include "velmora/routes/allegati.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/ospiti.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

// Serves the guest register: the list, the form, saving, deletion and a JSON lookup of
// municipalities. Each handler takes the database from get_db, leaves reading, checking and
// storing to the ospiti service, and answers with a rendered page, a flash message and a redirect,
// or the not-found answer. The new and the edit page share contesto_form, which works from an
// optional row. A stay that opened the form is carried along as ritorno and soggiorno_id, so that
// saving a new guest, or refusing it, keeps the way back.
Risposta non_trovato(Richiesta& req) { return mancante(req, ospiti::NON_TROVATO, "ospiti.lista"); }

// JSON for a <script type="application/json"> block: no character of the
// text can close the element or start markup.
std::string json_per_script(const Json& valore) {
  // The replace handler puts a substitute character where the text is not valid UTF-8; the default
  // handler would throw and the page would fail on one bad stored name.
  std::string testo = valore.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(testo.size());
  for (char c : testo) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

Risposta lista(Richiesta& req) {
  std::string cerca = req.query.testo("q");
  // The URL builders are prepared once for the page and then called with each row's id.
  server::UrlPerId modifica("ospiti.modifica", "ospite_id"), elimina("ospiti.elimina", "ospite_id");
  auto& db = database::get_db();
  auto pagina = pagina_righe(req, db, ospiti::ELENCO, {.testo = cerca});
  // The deletion warnings are asked for the whole page in one call; the loop below then picks each
  // by guest id instead of asking row by row.
  auto avvisi = conferme_della_pagina(db, conferme::Persona::ospite, pagina.righe);
  server::RigheHtml righe("ospiti/_riga.html");
  for (const auto& r : pagina.righe) {
    const long long id = r.intero("id");
    righe.numero("id", id)
        .testo("nominativo", nominativo(r))
        .testo("sesso", r.testo("sesso"))
        .testo("data_nascita_it", server::filtro_data_it(r.testo("data_nascita")))
        .testo("luogo_nascita", ospiti::luogo_nascita(r))
        .testo("numero_documento", r.testo("numero_documento"))
        .testo("url_modifica", modifica(id))
        .testo("url_elimina", elimina(id))
        .testo("conferma_elimina", avvisi[id])
        .riga();
  }
  Json ctx = {{"titolo", "Ospiti"},
              {"ha_ospiti", !pagina.righe.empty()},
              {"cerca", cerca},
              {"url_lista", server::url_for("ospiti.lista")},
              {"url_nuovo", server::url_for("ospiti.nuovo")}};
  ctx["righe"] = righe.prendi();
  ctx["paginazione"] = std::move(pagina.paginazione);
  return server::render(req, "ospiti/lista.html", std::move(ctx));
}

// Builds the values of the form for both uses. Without a row it is a new guest: the stored values
// read as empty strings, "ospite" is JSON null and the save URL has no id. With a row the fields
// come from it, and the URLs for saving and deleting carry its id.
Json contesto_form(Connessione& db, const std::optional<Riga>& riga, std::string ritorno, std::string soggiorno_id,
                   Json allegati) {
  auto valore = [&](const char* c) { return riga ? riga->testo(c) : std::string(); };
  const std::string cod_italia(seed::CODICE_ITALIA_ALLOGGIATI);

  // Kept in a local for the whole function: the lambdas below hold it by reference, and
  // cerca_stato returns iterators into it that are compared with its end.
  const auto elenco_stati = ospiti::stati(db);
  Json stati = Json::array();
  for (const auto& stato : elenco_stati) {
    Json voce = {{"codice", stato.codice}, {"nome_stato", stato.nome_stato}};
    // The common names the picker also answers to ("Russia", "USA").
    if (auto alias = ospiti::alias_stato(stato.nome_stato); !alias.empty()) voce["alias"] = std::move(alias);
    stati.push_back(std::move(voce));
  }
  // A stored state code: its entry, if the list has it.
  auto cerca_stato = [&](const std::string& codice) {
    return std::find_if(elenco_stati.begin(), elenco_stati.end(), [&](const auto& s) { return s.codice == codice; });
  };
  // The name shown for a stored state code; an unknown code is shown as it is.
  auto nome_stato = [&](const std::string& codice) {
    // Returning the code itself keeps a stored value visible in the form even when the list of
    // states no longer has it.
    auto it = cerca_stato(codice);
    return it == elenco_stati.end() ? codice : it->nome_stato;
  };

  // A new guest starts as born in Italy, so the form opens on the municipality fields.
  bool nato_italia = !riga || ospiti::nato_in_italia(*riga);
  // The place of issue is a state code (document issued abroad) or a municipality code.
  std::string rilascio = valore("luogo_rilascio_cod");
  // Italy's own code is in the same list of states but does not count as abroad. A code missing
  // from the list is taken for a municipality as well, and is looked up below.
  bool rilascio_estero = !rilascio.empty() && cerca_stato(rilascio) != elenco_stati.end() && rilascio != cod_italia;
  std::string rilascio_comune, rilascio_stato;
  if (rilascio_estero) {
    rilascio_stato = nome_stato(rilascio);
  } else if (!rilascio.empty()) {
    // The province is appended when there is one: a municipality of province RM ends in " (RM)". A
    // code that finds no municipality is shown as stored.
    auto c = ospiti::comune(db, rilascio);
    rilascio_comune = c ? nome_luogo(c->testo("nome")) + (c->nullo("provincia") ? "" : " (" + c->testo("provincia") + ")")
                        : rilascio;
  }

  Json ospite = riga ? riga->json() : Json(nullptr);
  // Replaces the stored name with its display form, in the JSON copy alone; the row stays as it
  // was loaded. For a guest born abroad the field is left untouched.
  if (riga && nato_italia) ospite["comune_nascita_nome"] = nome_luogo(valore("comune_nascita_nome"));
  std::string sesso = valore("sesso");
  std::string stato_nascita = valore("stato_nascita_cod");
  std::string cittadinanza = valore("cittadinanza_cod");
  // The province of birth is preselected only for a birth in Italy. The two date fields get their
  // input type from the stored value through tipo_input_data, which for a new guest receives the
  // null "ospite"; that is why "ospite" is moved into ctx only after this.
  Json ctx = {
      {"titolo", riga ? "Modifica ospite" : "Nuovo ospite"},
      {"modifica", riga.has_value()},
      {"province", opzioni_province(nato_italia ? valore("provincia_nascita") : "")},
      {"tipi_doc", opzioni_tipi_documento(valore("tipo_documento"))},
      {"stati_json", json_per_script(stati)},
      {"cod_italia", cod_italia},
      {"ritorno", std::move(ritorno)},
      {"soggiorno_id", std::move(soggiorno_id)},
      {"sesso_m", sesso == "M"},
      {"sesso_f", sesso == "F"},
      {"nato_italia", nato_italia},
      {"comune_non_riconosciuto", riga && ospiti::comune_non_riconosciuto(*riga)},
      {"stato_nascita_nome", stato_nascita.empty() ? "" : nome_stato(stato_nascita)},
      {"cittadinanza_nome", cittadinanza.empty() ? "" : nome_stato(cittadinanza)},
      {"rilascio_estero", rilascio_estero},
      {"rilascio_comune", rilascio_comune},
      {"rilascio_stato", rilascio_stato},
      {"tipi_data",
       {{"data_nascita", tipo_input_data(ospite, "data_nascita")},
        {"data_rilascio_doc", tipo_input_data(ospite, "data_rilascio_doc")}}},
      {"url_lookup_comuni", server::url_for("ospiti.lookup_comuni")},
      {"url_lista", server::url_for("ospiti.lista")},
      {"url_script_pagina", server::url_for("static", {{"filename", "js/ospiti.js"}})}};
  if (riga) {
    Json id = riga->intero("id");
    // The same route name serves both cases: with ospite_id the address is that of an update,
    // without it that of a creation, and salva tells them apart by that id.
    ctx["url_salva"] = server::url_for("ospiti.salva", {{"ospite_id", id}});
    ctx["url_elimina"] = server::url_for("ospiti.elimina", {{"ospite_id", id}});
  } else {
    ctx["url_salva"] = server::url_for("ospiti.salva");
  }
  ctx["ospite"] = std::move(ospite);
  ctx["allegati"] = std::move(allegati);
  return ctx;
}

Risposta nuovo(Richiesta& req) {
  // The query's ritorno and soggiorno_id go into the page because salva reads them back from the
  // posted form, to decide where to go afterwards.
  return server::render(req, "ospiti/form.html",
                        contesto_form(database::get_db(), std::nullopt, req.query.get("ritorno").value_or(""),
                                      req.query.get("soggiorno_id").value_or(""), Json::array()));
}

Risposta modifica(Richiesta& req) {
  long long id = req.id("ospite_id");
  auto& db = database::get_db();
  auto riga = ospiti::carica(db, id);
  if (!riga) return non_trovato(req);
  Json ctx = contesto_form(db, riga, "", "", Json::array());
  // The helper takes a list of guests, as the list page needs; here it gets one pair and the text
  // is picked by the same id.
  ctx["conferma_elimina"] = conferme::eliminazione(db, conferme::Persona::ospite, {{id, nominativo(*riga)}})[id];
  valori_allegati(ctx, db, ALLEGATI_OSPITI, id);
  return server::render(req, "ospiti/form.html", std::move(ctx));
}

// Where a new guest goes: to the stay its form was opened from, which adds it
// there; otherwise the list.
std::string dopo_creazione(const std::string& ritorno, const std::string& soggiorno_id, long long nuovo_id) {
  // All three tests must hold: a number, above zero, written in digits alone. "12" leads to stay
  // 12, while "0", "+12" and "12a" lead to the list. The id comes from the form, so it may hold
  // anything.
  auto soggiorno = leggi_intero(soggiorno_id);
  if (ritorno == "soggiorno" && soggiorno && *soggiorno > 0 &&
      soggiorno_id.find_first_not_of("0123456789") == std::string::npos) {
    return server::url_for("alloggiati.aggiungi_ospite_esistente",
                           {{"soggiorno_id", *soggiorno}, {"ospite_id", nuovo_id}});
  }
  return server::url_for("ospiti.lista");
}

// Without a referring page a refused form goes back to the form it came from.
std::string indietro(const Richiesta& req, std::optional<long long> id) {
  if (id) return server::url_for("ospiti.modifica", {{"ospite_id", *id}});
  std::vector<std::pair<std::string, std::string>> query;
  for (const char* campo : {"ritorno", "soggiorno_id"}) {
    // Empty fields are left out of the address; the filled ones keep the link to the stay across a
    // refused attempt.
    if (!req.form.testo(campo).empty()) query.emplace_back(campo, req.form.testo(campo));
  }
  return server::url_for("ospiti.nuovo", Json::object(), query);
}

Risposta salva(Richiesta& req) {
  auto& db = database::get_db();
  auto da_aggiornare = id_facoltativo(req, "ospite_id");
  // The places are completed first, because leggi works on the completed form. The checks against
  // the database run only on a form that could be read, and their result replaces it, so one test
  // below covers a failure of either step and nothing has been written by then.
  auto letto = ospiti::leggi(ospiti::completa_luoghi(db, req.form));
  if (letto) letto = ospiti::verifica(db, std::move(*letto));
  if (!letto) return server::rifiuta(req, letto.fallimento(), indietro(req, da_aggiornare));
  auto id = ospiti::salva(db, *letto, da_aggiornare);
  // No id means that the guest to update was not found; it is answered before a success message is
  // queued.
  if (!id) return non_trovato(req);
  // An update returns to the list. Only a creation looks at ritorno, since the new id is what the
  // stay has to receive.
  if (da_aggiornare) {
    req.flash("success", ospiti::AGGIORNATO);
    return server::redirect(server::url_for("ospiti.lista"));
  }
  req.flash("success", ospiti::messaggio_creato(*letto));
  return server::redirect(dopo_creazione(req.form.testo("ritorno"), req.form.testo("soggiorno_id"), *id));
}

Risposta elimina(Richiesta& req) {
  // The service's false is answered as not found, with no success message.
  if (!ospiti::elimina(database::get_db(), req.id("ospite_id"))) return non_trovato(req);
  req.flash("success", ospiti::ELIMINATO);
  return server::redirect(server::url_for("ospiti.lista"));
}

Risposta lookup_comuni(Richiesta& req) {
  Json comuni = righe_json(ospiti::comuni(database::get_db(), req.query.testo("q")));
  // The names are rewritten to the same display form that the edit page uses, so a picked
  // municipality reads like a stored one.
  for (auto& c : comuni) c["nome"] = nome_luogo(testo_di(c, "nome"));
  return server::json(comuni);
}

}  // namespace

void registra_ospiti(server::App& app) {
  // Two POST routes share the name "salva" and the handler. Only the one without an id goes
  // through una_volta: a repeated creation would ask for a second guest, while a repeated update
  // names the same one.
  app.gruppo("ospiti", "/ospiti")
      .get("lista", "/", lista)
      .get("nuovo", "/nuovo", nuovo)
      .get("modifica", "/<int:ospite_id>/modifica", modifica)
      .post("salva", "/salva", server::una_volta(salva))
      .post("salva", "/<int:ospite_id>/salva", salva)
      .post("elimina", "/<int:ospite_id>/elimina", elimina)
      .get("lookup_comuni", "/lookup/comuni", lookup_comuni);
  registra_allegati(app, ALLEGATI_OSPITI);
}

}  // namespace velmora::routes
