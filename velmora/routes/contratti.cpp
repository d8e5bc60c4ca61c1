// Pages of the contratti group: the contract list, the form with its party
// picker, the detail page, save, and the lifecycle actions.
#include <algorithm>
#include <array>

#include "velmora/database.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/inquilini_conto.h"
#include "velmora/routes/routes.h"
#include "velmora/routes/allegati.h"
#include "velmora/routes/contratti_rli.h"
#include "velmora/services/contratti.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/ricevute.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

using Coppie = std::vector<std::pair<std::string_view, std::string_view>>;

// "tutti" is a filter choice and not a state, so it is missing from STATI, which feeds the form's
// menu.
const Coppie STATI_FILTRO = {{"tutti", "Tutti i contratti"}, {"attivo", "Attivi"}, {"scaduto", "Scaduti"},
                             {"rescisso", "Rescissi"}};
const Coppie STATI = {{"attivo", "Attivo"}, {"scaduto", "Scaduto"}, {"rescisso", "Rescisso"}};
const Coppie BOLLO = {{"compreso", "Compreso nel canone"}, {"aggiunto", "Aggiunto al canone"}};
// Kinds of party the form offers; only "conduttore" counts as the contract's tenants.
const Coppie TIPI_SOGGETTO = {{"conduttore", "Conduttore"}, {"garante", "Garante"}, {"occupante", "Occupante"}};
// The badge text of each visual state.
const Coppie ETICHETTE_STATO = {{"verde", "In corso"}, {"giallo", "In scadenza"}, {"rosso", "Scaduto"},
                                {"grigio", "Rescisso"}};

// The returned view points into the table or, for an unlisted key, at the key itself. The caller's
// key text must therefore outlive the use of the result. An unknown code shows as it is instead of
// as a blank.
std::string_view etichetta(const Coppie& coppie, std::string_view chiave) {
  for (const auto& [k, v] : coppie) if (k == chiave) return v;
  return chiave;
}

Risposta non_trovato(Richiesta& req) { return mancante(req, contratti::NON_TROVATO, "contratti.lista"); }

std::string url_contratto(const char* endpoint, long long id) {
  return server::url_for(endpoint, {{"contratto_id", id}});
}

Json opzioni_voci(const std::vector<database::Voce3>& voci, const std::string& scelto) {
  std::vector<std::pair<std::string, std::string>> coppie;
  for (const auto& v : voci) coppie.emplace_back(v.codice, v.nome);
  return server::opzioni(coppie, scelto);
}

// The yes/no columns as booleans for the templates (a stored 0 is a text there).
void segna_scelte(Json& c) {
  for (const char* colonna : {"aggiornamento_istat", "bollo_virtuale", "imposta_registro"}) {
    auto it = c.find(colonna);
    // A missing, null, textual or zero value gives false, so the key is written in any case. A
    // stored 1 in bollo_virtuale gives bollo_virtuale_spuntato true; a new contract, which has
    // none of the three columns, starts with all three false.
    c[std::string(colonna) + "_spuntato"] = it != c.end() && it->is_number() && it->get<double>() != 0;
  }
}

Json riga_parte(const std::string& riferimento, const std::string& nome, const std::string& tipo) {
  return {{"riferimento", riferimento}, {"etichetta", nome}, {"tipi", server::opzioni(TIPI_SOGGETTO, tipo)}};
}

Risposta lista(Richiesta& req) {
  std::string filtro = req.query.get("stato").value_or("tutti");
  std::string cerca = req.query.testo("q");
  std::string oggi = orologio::oggi();
  server::UrlPerId dettaglio("contratti.dettaglio", "contratto_id");
  // A two-argument lambda selects the pagina_elenco overload that starts from all columns, so the
  // body just adds the labels and the link.
  auto pagina = pagina_elenco(req, database::get_db(), contratti::ELENCO, contratti::ricerca(filtro, cerca),
                              [&](Json& c, const Riga& r) {
                                // The visual state is worked out from the stored state, the end
                                // date and today, so it can change from one day to the next
                                // without a write to the contract.
                                std::string stato = contratti::_stato_visuale(r.testo("stato"), r.testo("data_fine"), oggi);
                                // Looks up the label before the next line moves `stato` away;
                                // swapped, the lookup would read a moved-from string.
                                c["etichetta_stato"] = etichetta(ETICHETTE_STATO, stato);
                                c["stato_visuale"] = std::move(stato);
                                c["url_dettaglio"] = dettaglio(r.intero("id"));
                              });
  // ci_sono has to be read while pagina.righe still holds the rows, as they are moved into ctx
  // further down. It speaks of the page being shown, not of the total found.
  Json ctx = {{"titolo", "Contratti"},
              {"ci_sono", !pagina.righe.empty()},
              {"filtro", filtro},
              {"stati", server::opzioni(STATI_FILTRO, filtro)},
              {"cerca", cerca},
              {"url_lista", server::url_for("contratti.lista")},
              {"url_nuovo", server::url_for("contratti.nuovo")}};
  ctx["contratti"] = std::move(pagina.righe);
  ctx["paginazione"] = std::move(pagina.paginazione);
  return server::render(req, "contratti/lista.html", std::move(ctx));
}

// The form's values: a stored contract, or the defaults of a new one.
Json contesto_form(Connessione& db, const std::optional<Riga>& riga, Json conduttori, Json preselezionato) {
  // A new contract starts with just these keys. Columns left out, such as canone_mensile, are read
  // through defaults: value() supplies a null and testo_di an empty text, so both cases share the
  // code below.
  Json c = riga ? riga->json()
                : Json{{"tipo_contratto", "4+4"},   {"regime_fiscale", "cedolare_21"}, {"giorno_scadenza_canone", 1},
                       {"percentuale_istat", 75.0}, {"bollo_modalita", "compreso"},    {"stato", "attivo"}};
  // Holds c by reference, so c may be moved into ctx only after the last call of this lambda.
  auto valore = [&](const char* col) { return testo_di(c, col); };
  std::optional<long long> immobile;
  if (riga) immobile = riga->intero("immobile_id");
  std::vector<std::pair<std::string, std::string>> immobili;
  for (const auto& r : contratti::immobili_proponibili(db, immobile)) {
    // Ids become texts because menu codes are texts; the chosen one below is the std::to_string of
    // the contract's property. Property 7, named "Casa" and with attivo 0, gives the pair "7" and
    // "Casa (archiviato)".
    immobili.emplace_back(r.testo("id"), r.testo("nome") + (r.intero("attivo") ? "" : " (archiviato)"));
  }
  c["canone_modulo"] = server::importo_modulo(c.value("canone_mensile", Json()));
  c["deposito_modulo"] = server::importo_modulo(c.value("deposito_cauzionale", Json()));
  c["percentuale_modulo"] = server::numero_modulo(c.value("percentuale_istat", Json()));
  // Must run before istat_con_cedolare is computed, which reads the aggiornamento_istat_spuntato
  // flag set here. In the other order value() would fall back to false and the warning flag would
  // never be raised.
  segna_scelte(c);
  // The codes of the flat-rate regimes, for the form's warning about ISTAT.
  std::string cedolari;
  for (const auto& r : database::regimi_fiscali()) {
    // The separator goes in once the text has content, so codes A and B give "A B" with no leading
    // space.
    if (contratti::_in_cedolare(db, r.codice)) cedolari += (cedolari.empty() ? "" : " ") + r.codice;
  }
  // Both must hold: the ISTAT box ticked and a flat-rate regime. A new contract defaults to
  // cedolare_21, but its box is unticked, so the result starts out false.
  bool istat_con_cedolare = c.value("aggiornamento_istat_spuntato", false) &&
                            contratti::_in_cedolare(db, valore("regime_fiscale"));

  Json durate = Json::object();
  for (const auto& d : contratti::PRIME_DURATE) durate[d.tipo] = d.anni;

  Json ctx = {{"titolo", riga ? "Modifica contratto" : "Nuovo contratto"},
              {"prime_durate", durate.dump()},
              {"regimi_cedolare", cedolari},
              {"istat_con_cedolare", istat_con_cedolare},
              {"avviso_istat_cedolare", contratti::AVVISO_ISTAT_CEDOLARE},
              {"modifica", riga.has_value()},
              {"immobili", server::opzioni(immobili, riga ? std::to_string(*immobile) : "")},
              {"tipi", opzioni_voci(database::tipi_contratto(), valore("tipo_contratto"))},
              {"regimi", opzioni_voci(database::regimi_fiscali(), valore("regime_fiscale"))},
              {"stati", server::opzioni(STATI, valore("stato"))},
              {"modalita_bollo", server::opzioni(BOLLO, valore("bollo_modalita"))},
              {"tipi_data",
               {{"data_inizio", tipo_input_data(c, "data_inizio")},
                {"data_fine", tipo_input_data(c, "data_fine")},
                {"data_registrazione", tipo_input_data(c, "data_registrazione")}}},
              {"riga_vuota", riga_parte("", "", contratti::CONDUTTORE)},
              {"url_cerca_persone", server::url_for("contratti.cerca_persone")},
              {"url_quick_inquilino", server::url_for("inquilini.quick")},
              {"url_nuovo_inquilino", server::url_for("inquilini.nuovo", Json::object(), {{"ritorno", "contratto"}})},
              {"url_lista", server::url_for("contratti.lista")},
              {"url_script_pagina", server::url_for("static", {{"filename", "js/contratti.js"}})}};
  // One endpoint name serves both saves: with contratto_id the form updates that contract, without
  // it a new one is created. Cancel goes to the contract's page or, when there is none yet, to the
  // list.
  if (riga) {
    long long id = riga->intero("id");
    ctx["url_salva"] = url_contratto("contratti.salva", id);
    ctx["url_annulla"] = url_contratto("contratti.dettaglio", id);
  } else {
    ctx["url_salva"] = server::url_for("contratti.salva");
    ctx["url_annulla"] = server::url_for("contratti.lista");
  }
  ctx["contratto"] = std::move(c);
  ctx["conduttori"] = std::move(conduttori);
  ctx["preselezionato"] = std::move(preselezionato);
  return ctx;
}

Risposta nuovo(Richiesta& req) {
  auto& db = database::get_db();
  Json conduttori = Json::array();
  Json preselezionato = "";
  // A tenant just made from the full tenant form comes back as the first party.
  if (auto id = leggi_intero(req.query.testo("aggiungi"))) {
    // Set even when the lookup below finds nobody: the page then gets the id but no party row. A
    // missing or unreadable `aggiungi` leaves an empty text and no parties.
    preselezionato = *id;
    if (auto p = contratti::inquilino(db, *id)) {
      conduttori.push_back(riga_parte(p->riferimento, p->etichetta, contratti::CONDUTTORE));
    }
  }
  return server::render(req, "contratti/form.html",
                        contesto_form(db, std::nullopt, std::move(conduttori), std::move(preselezionato)));
}

Risposta modifica(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("contratto_id");
  auto riga = contratti::carica(db, id);
  if (!riga) return non_trovato(req);
  Json conduttori = Json::array();
  for (const auto& p : contratti::parti(db, id)) {
    // A party's reference is "i" followed by its id, so 12 gives "i12". The stored kind is passed
    // on so that the row's menu opens on it.
    conduttori.push_back(
        riga_parte("i" + p.testo("id"), p.testo("cognome") + " " + p.testo("nome"), p.testo("tipo_soggetto")));
  }
  return server::render(req, "contratti/form.html", contesto_form(db, riga, std::move(conduttori), ""));
}

Json contesto_istat(const contratti::AnteprimaIstat& a) {
  Json j = {{"variazione_pct", a.variazione_pct}, {"anno", a.anno},
            {"mese", a.mese},                     {"percentuale", a.percentuale},
            {"nuovo_canone", a.nuovo_canone},     {"incremento", a.incremento},
            {"decorrenza", a.decorrenza},         {"rate_da_aggiornare", a.rate_da_aggiornare},
            {"una_rata", a.rate_da_aggiornare == 1}};
  // With no first instalment the two keys are left out altogether, so the template needs to test
  // for them before use.
  if (!a.prima_rata.empty()) {
    j["prima_rata"] = contratti::mese_minuscolo(a.prima_rata);
    j["prima_scadenza"] = a.prima_scadenza;
  }
  return j;
}

// Gathers the page in stages: contract, parties, instalments, labels, then attachments, ISTAT
// preview and account. The check for a missing contract comes ahead of these because later steps
// dereference riga.
Risposta dettaglio(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("contratto_id");
  auto riga = contratti::carica_con_immobile(db, id);
  if (!riga) return non_trovato(req);
  // Taken once so that the instalments, the visual state and the page judge by the same day, even
  // if midnight passes during the request.
  std::string oggi = orologio::oggi();

  Json conduttori = Json::array();
  for (const auto& p : contratti::parti(db, id)) {
    Json j = p.json();
    j["etichetta_tipo"] = etichetta(TIPI_SOGGETTO, p.testo("tipo_soggetto"));
    j["url_inquilino"] = server::url_for("inquilini.modifica", {{"inquilino_id", p.intero("id")}});
    conduttori.push_back(std::move(j));
  }
  // A contract of decades holds hundreds of instalments: written from their
  // row template, each with only what it shows, already formatted.
  server::RigheHtml rata("contratti/_rata.html");
  const server::UrlPerId registra("pagamenti.registra_form", "pagamento_id");
  const server::UrlPerId ricevuta("ricevute.pdf", "ricevuta_id");
  const server::UrlPerId apri_ricevuta("ricevute.pdf_json", "ricevuta_id");
  const auto righe_rate = contratti::pagamenti(db, id);
  for (const auto& p : righe_rate) {
    const auto stato = pagamenti::stato_rata(p, oggi);
    // Paid in part: what came is shown, the rest can still be recorded.
    const bool pagato = stato == pagamenti::StatoRata::pagato || stato == pagamenti::StatoRata::in_parte;
    const long long rata_id = p.intero("id");
    // Late means overdue, or paid in part with the due date past. The dates are compared as texts,
    // which follows date order for ISO dates; the comparison is strict, so a part-paid instalment
    // due today is not late yet.
    rata.numero("id", rata_id)
        .se("in_ritardo", stato == pagamenti::StatoRata::scaduto ||
                              (stato == pagamenti::StatoRata::in_parte && p.testo("data_scadenza") < oggi))
        .testo("competenza", server::filtro_mese_it(p.testo("mese_competenza")))
        .testo("scadenza", server::filtro_data_it(p.testo("data_scadenza")))
        .testo("dovuto", server::filtro_euro(p.reale("importo_dovuto")))
        .se("pagato", pagato);
    // Payment details go to paid and part-paid rows, the outstanding amount to part-paid ones
    // alone.
    if (pagato) {
      rata.testo("pagato_il", server::filtro_data_it(p.testo("data_pagamento")))
          .testo("metodo_pagamento", p.testo("metodo_pagamento"));
      if (stato == pagamenti::StatoRata::in_parte) rata.testo("residuo", server::filtro_euro(pagamenti::residuo(p)));
      rata.testo("importo_pagato", server::filtro_euro(p.reale("importo_pagato")));
    }
    // A part-paid instalment therefore sets both pagato and da_registrare: it shows the money
    // received and can still be recorded. A fully paid one sets just pagato, and an unpaid one
    // just da_registrare.
    rata.se("da_registrare", stato != pagamenti::StatoRata::pagato);
    // Recording from here comes back to this page, at the instalment's row.
    rata.testo("url_registra", registra(rata_id) + "?ritorno=contratto");
    // An instalment without a receipt gets neither link, since there is no id to build them from.
    if (!p.nullo("ricevuta_id")) {
      rata.testo("url_ricevuta", ricevuta(p.intero("ricevuta_id")))
          .testo("url_apri_ricevuta", apri_ricevuta(p.intero("ricevuta_id")));
    }
    // Comes after the last value of an instalment, because it ends that row; prendi() collects the
    // finished rows once the loop is over.
    rata.riga();
  }
  std::string tipo = riga->testo("tipo_contratto");
  // Starts from the raw code, so a type that is not in the table still shows something. The regime
  // below works the same way.
  std::string nome_tipo = tipo;
  for (const auto& t : database::tipi_contratto()) if (t.codice == tipo) nome_tipo = t.nome;
  std::string regime = riga->testo("regime_fiscale");
  std::string nome_regime = regime;
  for (const auto& r : database::regimi_fiscali()) if (r.codice == regime) nome_regime = r.nome;

  std::string stato_visuale = contratti::_stato_visuale(riga->testo("stato"), riga->testo("data_fine"), oggi);
  Json c = riga->json();
  c["nome_tipo"] = nome_tipo;
  c["nome_regime"] = nome_regime;
  c["etichetta_stato"] = etichetta(ETICHETTE_STATO, stato_visuale);
  segna_scelte(c);
  c["url_immobile"] = server::url_for("immobili.dettaglio", {{"immobile_id", riga->intero("immobile_id")}});
  // A short let is reported to the police portal as a stay.
  if (tipo == "breve") c["url_crea_soggiorno"] = server::url_for("alloggiati.da_contratto", {{"contratto_id", id}});

  Json ctx = {{"titolo", "Contratto " + riga->testo("immobile")},
              {"stato_visuale", stato_visuale},
              {"oggi", oggi},
              {"ci_sono_pagamenti", !righe_rate.empty()},
              {"url_modifica", url_contratto("contratti.modifica", id)},
              {"url_rinnova", url_contratto("contratti.rinnovo", id)},
              {"url_rli", url_contratto("contratti.rli", id)},
              {"url_rli_apri", url_contratto("contratti.rli_apri", id)},
              {"url_rescindi", url_contratto("contratti.rescindi", id)},
              {"url_applica_istat", url_contratto("contratti.applica_istat", id)},
              {"url_elimina", url_contratto("contratti.elimina", id)},
              {"url_lista", server::url_for("contratti.lista")}};
  ctx["log_istat"] = righe_json(contratti::log_istat(db, id));
  valori_allegati(ctx, db, ALLEGATI_CONTRATTI, id);
  // Three outcomes: no value leaves out both keys, a success fills istat_preview, and a refusal
  // puts its first message in istat_motivo. The outer test asks whether there is a result at all,
  // the inner one whether the preview succeeded.
  if (auto a = contratti::anteprima_istat(db, *riga)) {
    if (*a) ctx["istat_preview"] = contesto_istat(**a);
    else ctx["istat_motivo"] = a->errori().front();
  }
  valori_conto_contratto(ctx, db, id);
  ctx["c"] = std::move(c);
  ctx["conduttori"] = std::move(conduttori);
  ctx["righe_pagamenti"] = rata.prendi();
  return server::render(req, "contratti/dettaglio.html", std::move(ctx));
}

// Reads the form first and goes to the database only if that succeeded, so a form refused by leggi
// changes nothing. The optional id decides between update and creation, and with it the return
// address and the success message.
Risposta salva(Richiesta& req) {
  auto da_aggiornare = id_facoltativo(req, "contratto_id");
  // Without a referring page a refused form goes back to the form it came from.
  std::string indietro =
      da_aggiornare ? url_contratto("contratti.modifica", *da_aggiornare) : server::url_for("contratti.nuovo");
  auto letto = contratti::leggi(req.form);
  if (!letto) return server::rifiuta(req, letto.fallimento(), indietro);
  auto salvato = contratti::salva(database::get_db(), *letto, da_aggiornare);
  if (!salvato) return server::fallito_modulo(req, salvato.fallimento(), indietro, server::url_for("contratti.lista"));
  const auto& s = *salvato;
  req.flash("success", da_aggiornare ? contratti::messaggio_aggiornato(s.rate) : contratti::messaggio_creato(s.rate_create));
  // Both notices come after the success message: the contract is already saved by now, so neither
  // condition holds it back.
  if (auto fuori = contratti::avviso_fuori_periodo(s.rate)) req.flash("info", *fuori);
  if (s.istat_con_cedolare) req.flash("info", contratti::AVVISO_ISTAT_CEDOLARE);
  // Uses s.id and not da_aggiornare, which is empty after a creation.
  return server::redirect(url_contratto("contratti.dettaglio", s.id));
}

// After an action on the contract: its message, back to its page.
Risposta al_dettaglio(Richiesta& req, long long id, const char* categoria, std::string messaggio) {
  req.flash(categoria, std::move(messaggio));
  return server::redirect(url_contratto("contratti.dettaglio", id));
}

// An action that did not happen: its messages on the contract's page, or the
// list when the contract is not there.
Risposta fallito(Richiesta& req, long long id, const Fallimento& f) {
  // A missing contract has no page to return to, so it is sorted out before the general case
  // builds that link.
  if (f.tipo() == Fallimento::Tipo::NON_TROVATO) return non_trovato(req);
  return server::fallito_verso(req, f, url_contratto("contratti.dettaglio", id));
}

// T is whatever the service returns on success. `messaggio` turns it into the text shown and is
// called only then, because a failed esito holds no value to read. rinnova and applica_istat share
// this path.
template <typename T, typename Messaggio>
Risposta esito_azione(Richiesta& req, long long id, const Esito<T>& esito, Messaggio messaggio) {
  if (!esito) return fallito(req, id, esito.fallimento());
  return al_dettaglio(req, id, "success", messaggio(*esito));
}

// The renewal asks first: the page says until when and how many instalments
// it adds, and its form confirms.
Risposta rinnovo(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("contratto_id");
  auto riga = contratti::carica_con_immobile(db, id);
  if (!riga) return non_trovato(req);
  // A refused preview goes back to the contract's page with its messages, so the confirmation form
  // appears only for a renewal the service could work out.
  auto anteprima = contratti::anteprima_rinnovo(db, id);
  if (!anteprima) return fallito(req, id, anteprima.fallimento());
  const auto& r = *anteprima;
  Json ctx = {{"titolo", "Rinnovo del contratto " + riga->testo("immobile")},
              {"fine_attuale", r.fine_attuale},
              {"nuova_fine", r.nuova_fine},
              {"rate_create", r.rate_create},
              {"una_rata", r.rate_create == 1},
              {"url_rinnova", url_contratto("contratti.rinnova", id)},
              {"url_annulla", url_contratto("contratti.dettaglio", id)}};
  return server::render(req, "contratti/rinnovo.html", std::move(ctx));
}

Risposta rinnova(Richiesta& req) {
  long long id = req.id("contratto_id");
  // Only the confirmation page's form renews; anything else is shown that page.
  if (req.form.testo("conferma") != "1") return server::redirect(url_contratto("contratti.rinnovo", id));
  // Only the contract id is passed on: the new end date comes from the service, not from anything
  // the confirmation form sends.
  return esito_azione(req, id, contratti::rinnova(database::get_db(), id), contratti::messaggio_rinnovo);
}

Risposta applica_istat(Richiesta& req) {
  long long id = req.id("contratto_id");
  return esito_azione(req, id, contratti::applica_istat(database::get_db(), id), contratti::messaggio_istat);
}

Risposta rescindi(Richiesta& req) {
  long long id = req.id("contratto_id");
  // The date is passed on as the form's text and the service judges it. esito_azione is not used
  // here because a success can carry a second message; on failure just the first error is shown.
  auto esito = contratti::rescindi(database::get_db(), id, req.form.testo("data_rescissione"));
  if (!esito) return al_dettaglio(req, id, "error", esito.errori().front());
  req.flash("success", contratti::RESCISSO);
  if (auto trattenute = contratti::avviso_rescissione(*esito)) req.flash("info", *trattenute);
  return server::redirect(url_contratto("contratti.dettaglio", id));
}

Risposta elimina(Richiesta& req) {
  // An id that names no contract changes nothing, and the list is where the user wanted to go.
  const long long id = req.id("contratto_id");
  // Issued receipts stay with their numbers: the contract is rescinded, or its receipts cancelled first.
  if (ricevute::ha_ricevute_valide(database::get_db(), id)) {
    return al_dettaglio(req, id, "error", ricevute::CONTRATTO_CON_RICEVUTE);
  }
  // Reached only when no valid receipt was found. The contract's own page no longer exists after
  // this, hence the list as destination.
  contratti::elimina(database::get_db(), id);
  req.flash("success", contratti::ELIMINATO);
  return server::redirect(server::url_for("contratti.lista"));
}

Risposta cerca_persone(Richiesta& req) {
  Json lista = Json::array();
  for (const auto& p : contratti::cerca_persone(database::get_db(), req.query.testo("q"))) {
    // Carries the reference and label that riga_parte also takes, plus a detail text, so a person
    // found here has what a party row needs. No match gives an empty array, not an error.
    lista.push_back({{"riferimento", p.riferimento}, {"etichetta", p.etichetta}, {"dettaglio", p.dettaglio}});
  }
  return server::json(lista);
}

}  // namespace

void registra_contratti(server::App& app) {
  // Only creation is wrapped in una_volta: a repeated creation has no id to land on, while a
  // repeated update names the same contract. The actions that change a contract are POST routes,
  // so opening a link does not run them. url_for finds these routes by group and name, as in
  // "contratti.salva", so a renamed route needs its callers changed too.
  app.gruppo("contratti", "/contratti")
      .get("lista", "/", lista)
      .get("nuovo", "/nuovo", nuovo)
      .get("dettaglio", "/<int:contratto_id>", dettaglio)
      .get("modifica", "/<int:contratto_id>/modifica", modifica)
      .post("salva", "/salva", server::una_volta(salva))
      .post("salva", "/<int:contratto_id>/salva", salva)
      .get("rinnovo", "/<int:contratto_id>/rinnova", rinnovo)
      .post("rinnova", "/<int:contratto_id>/rinnova", rinnova)
      .post("rescindi", "/<int:contratto_id>/rescindi", rescindi)
      .post("applica_istat", "/<int:contratto_id>/applica-istat", applica_istat)
      .post("elimina", "/<int:contratto_id>/elimina", elimina)
      .get("cerca_persone", "/lookup/persone", cerca_persone);
  // The detail page also links to contratti.rli and contratti.rli_apri, which the chain above does
  // not register, so it depends on the calls that follow it.
  registra_allegati(app, ALLEGATI_CONTRATTI);
  registra_contratti_rli(app);
}

}  // namespace velmora::routes
