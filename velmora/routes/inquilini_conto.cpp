/*
 * Serves the account pages around a tenant: the statement of a tenant or a contract, payment
 * reminders, yearly interest on deposits, and the settings for the reminder text and the legal
 * rates. Each handler reads its ids, day or year from the request, leaves the calculation to a
 * service and turns the outcome into a page, a PDF, JSON or a redirect. Tenant and contract
 * statements share their handlers, which tell the two apart by the route parameter. Posts that
 * send mail answer with JSON, while the settings forms set a message and redirect. Nothing is kept
 * here between requests.
 */
#include "velmora/routes/inquilini_conto.h"

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/services/desktop.h"
#include "velmora/services/email.h"
#include "velmora/services/estratto_conto.h"
#include "velmora/services/interessi_deposito.h"
#include "velmora/services/report_pdf.h"
#include "velmora/services/solleciti.h"

namespace velmora::routes {

namespace {

using server::Json;
using server::Richiesta;
using server::Risposta;
namespace ec = velmora::estratto_conto;
namespace fs = std::filesystem;

// Shared by the two PDF branches of interessi, so that both report a failure in the same words.
constexpr const char* PDF_INTERESSI_NON_SCRITTO = "Impossibile generare il PDF degli interessi sui depositi.";

// The page script that sends a message and shows the answer in the page.
std::string script_email() { return server::url_for("static", {{"filename", "js/pagamenti_email.js"}}); }

// Named once because the statement, the reminder pages and the interest page all link this
// stylesheet.
std::string css_conto() { return server::url_for("static", {{"filename", "css/conto.css"}}); }

// The statement's instalments, one row template each: a long statement
// costs its rows, not a JSON value per cell.
std::string righe_estratto(const ec::Estratto& e) {
  server::RigheHtml righe("inquilini/_rata_estratto.html");
  // Read once before the loop, so that all rows are measured against the same day even if midnight
  // passes meanwhile.
  const std::string oggi = orologio::oggi();
  for (const auto& r : e.rate) {
    // A row is late when something is left to pay and its due date lies strictly before today: on
    // 2024-05-10 an instalment due on 2024-05-09 is late, one due on 2024-05-10 is not. The dates
    // are compared as text, which needs both in year-first, zero-padded form. An empty payment
    // date is shown as a dash.
    righe.testo("stato", pagamenti::codice(r.stato))
        .se("in_ritardo", r.residuo > 0 && r.data_scadenza < oggi)
        .testo("immobile", r.immobile)
        .testo("competenza", formato::mese_it(r.mese_competenza))
        .testo("scadenza", formato::data_it(r.data_scadenza))
        .testo("pagato_il", r.data_pagamento.empty() ? std::string("—") : formato::data_it(r.data_pagamento))
        .se("pagato_in_parte", r.stato == pagamenti::StatoRata::in_parte)
        .testo("dovuto", formato::euro(r.dovuto))
        .testo("pagato", formato::euro(r.pagato))
        .testo("residuo", formato::euro(r.residuo))
        .testo("ricevute", r.ricevute)
        .riga();
  }
  return righe.prendi();
}

// A report's row as cells, each with its heading (which the phone layout
// shows beside it).
std::string celle_html(server::RigheHtml& cella, const report::RigaReport& r, const std::vector<std::string>& titoli) {
  // Each finished cell is written to this string, so the caller can use one cella for many rows
  // and for the totals.
  std::string out;
  for (size_t i = 0; i < r.size(); ++i) {
    // A row may have more cells than there are headings: with four headings the fifth cell gets an
    // empty label instead of a read past the end of titoli.
    cella.testo("etichetta", i < titoli.size() ? titoli[i] : std::string()).testo("testo", r[i].testo).riga(out);
  }
  return out;
}

ec::Di di_di(const Richiesta& req) {
  // The route decides: contratto_id among its parameters means a contract, and its absence is
  // taken as a tenant. A new route to the statement handlers must therefore use one of these two
  // parameter names.
  return req.parametri.contains("contratto_id") ? ec::Di::contratto : ec::Di::inquilino;
}
long long id_di(const Richiesta& req) {
  // Goes through di_di, so the kind and the id cannot come from different parameters.
  return req.id(di_di(req) == ec::Di::contratto ? "contratto_id" : "inquilino_id");
}
// The statement's own page, with the day asked.
std::string url_estratto(ec::Di di, long long id, const std::vector<std::pair<std::string, std::string>>& query = {}) {
  // With the default empty query this is the plain address of the statement, without a day or an
  // export.
  return di == ec::Di::contratto ? server::url_for("estratti.contratto", {{"contratto_id", id}}, query)
                                 : server::url_for("estratti.inquilino", {{"inquilino_id", id}}, query);
}

// Serves the page and both PDF exports from one address. The statement is calculated before the
// export value is looked at, so a refused day or an unknown id is handled alike for all three.
Risposta estratto(Richiesta& req) {
  auto& db = database::get_db();
  const ec::Di di = di_di(req);
  const long long id = id_di(req);
  const std::string al = req.query.testo("al");
  auto e = ec::calcola(db, di, id, al);
  if (!e) {
    // With no day in the request, going back to the plain statement would repeat the same
    // calculation and meet the same failure, so an error page ends it here. A missing tenant or
    // contract gets that page too, whatever day was asked.
    if (e.fallimento().tipo() == Fallimento::Tipo::NON_TROVATO || al.empty()) return server::pagina_fallimento(req, e.fallimento());
    // A day refused: the statement of today, with the reason beside the field.
    return server::fallito_verso(req, e.fallimento(), url_estratto(di, id));
  }
  const std::string modo = req.query.testo("export");
  if (modo == "pdf" || modo == "pdf-path") {
    auto scrivi = [&]() -> Esito<fs::path> { return ec::scrivi_pdf(*e); };
    // Here the answer is JSON: the writer and the function that opens the file are handed over
    // together, with the words to use on failure.
    if (modo == "pdf-path") return server::documento_json(scrivi, desktop::apri_file, ec::PDF_NON_SCRITTO);
    // The file is sent straight to the browser, so an exception while writing or sending it
    // becomes an error page rather than JSON.
    try {
      auto file = ec::scrivi_pdf(*e);
      return server::send_file(file, file.filename().string(), false, "application/pdf");
    } catch (const std::exception& ex) {
      return server::pagina_fallimento(req, Fallimento::da_eccezione(ex, ec::PDF_NON_SCRITTO));
    }
  }
  const std::string proprietario = database::leggi_impostazione(db, "nome_proprietario").value_or("");
  std::vector<std::pair<std::string, std::string>> q;
  // Filled when the request named a day, and then with the day held by the statement, not the raw
  // text. Without one, the links built from q stay free of a day.
  if (!al.empty()) q.emplace_back("al", e->al);
  // Works on a copy of q, so the export value does not slip into url_invia, which uses q later.
  // For al 2024-03-31, con("pdf") gives both al=2024-03-31 and export=pdf.
  auto con = [&](const char* export_) {
    auto v = q;
    v.emplace_back("export", export_);
    return url_estratto(di, id, v);
  };
  // A negative balance is money in the tenant's favour and is also given as a positive amount:
  // saldo -120 gives credito 120 and in_credito true, while saldo 35 gives credito 0 and
  // in_credito false. destinatario, oggetto and corpo are the first values for the message form.
  Json ctx = {{"titolo", "Estratto conto \u2014 " + e->intestatario},
              {"intestatario", e->intestatario},
              {"al", e->al},
              {"oggi", orologio::oggi()},
              {"dovuto", e->dovuto},
              {"pagato", e->pagato},
              {"da_pagare", e->da_pagare},
              {"pagato_in_piu", e->pagato_in_piu},
              {"saldo", e->saldo},
              {"credito", e->saldo < 0 ? -e->saldo : 0.0},
              {"in_credito", e->saldo < 0},
              {"frase_saldo", ec::frase_saldo(*e)},
              {"in_ritardo", e->in_ritardo},
              {"ci_sono_in_ritardo", e->in_ritardo > 0},
              {"uno_in_ritardo", e->in_ritardo == 1},
              {"ha_pagato_in_piu", e->pagato_in_piu > 0},
              {"ci_sono_rate", !e->rate.empty()},
              {"legenda_messaggio", "Messaggio"},
              {"testo_invia", "Invia l'estratto conto"},
              {"testo_senza_indirizzo", "Nessun indirizzo e-mail registrato: scrivilo qui o aggiungilo nella scheda dell'inquilino."},
              {"url_css_conto", css_conto()},
              {"destinatario", e->email},
              {"oggetto", ec::oggetto_email(*e)},
              {"corpo", ec::corpo_email(*e, proprietario)},
              {"smtp_ok", email::configurato(db)},
              {"url_estratto", url_estratto(di, id)},
              {"url_pdf", con("pdf")},
              {"url_pdf_apri", con("pdf-path")},
              {"url_invia", di == ec::Di::contratto
                                ? server::url_for("estratti.invia_contratto", {{"contratto_id", id}}, q)
                                : server::url_for("estratti.invia_inquilino", {{"inquilino_id", id}}, q)},
              {"url_impostazioni_email", server::url_for("impostazioni.index", Json::object(), {}, "email")},
              {"url_script_pagina", script_email()}};
  // The reminder address is set for tenants alone, because solleciti.prepara takes a tenant id;
  // for a contract url_sollecito is absent from the context.
  if (di == ec::Di::contratto) {
    ctx["url_indietro"] = server::url_for("contratti.dettaglio", {{"contratto_id", id}});
    ctx["testo_indietro"] = "Torna al contratto";
    ctx["url_scheda"] = ctx["url_indietro"];
  } else {
    ctx["url_indietro"] = server::url_for("inquilini.modifica", {{"inquilino_id", id}});
    ctx["testo_indietro"] = "Scheda dell'inquilino";
    ctx["url_scheda"] = ctx["url_indietro"];
    ctx["url_sollecito"] = server::url_for("solleciti.prepara", {{"inquilino_id", id}});
  }
  ctx["rate"] = righe_estratto(*e);
  return server::render(req, "inquilini/estratto.html", std::move(ctx));
}

// Sends the statement by e-mail and answers with JSON, for failures too, so that the page script
// can show the result in place.
Risposta invia_estratto(Richiesta& req) {
  auto& db = database::get_db();
  // Calculated again from the request rather than taken from the page. The day comes from the
  // query, which is why estratto puts q into url_invia: without it, a statement opened for a past
  // day would be calculated here without that day.
  auto e = ec::calcola(db, di_di(req), id_di(req), req.query.testo("al"));
  if (!e) return server::json_fallimento(e.fallimento());
  // Recipient, subject and body are those of the submitted form, not the proposals made by
  // estratto. A missing subject or body is passed on as empty text, and judging it is left to
  // ec::invia.
  auto esito = ec::invia(db, *e, req.form.testo("destinatario"), req.form.get("oggetto").value_or(""),
                         req.form.get("corpo").value_or(""));
  if (!esito) return server::json_fallimento(esito.fallimento());
  return server::json({{"ok", true}, {"messaggio", "Estratto conto inviato a " + req.form.testo("destinatario") + "."}});
}

// --- reminders

// Tenants in arrears on one page of the reminders' list.
constexpr long long MOROSI_PER_PAGINA = 50;

Risposta solleciti_index(Richiesta& req) {
  auto& db = database::get_db();
  // One value for the count and for the list, so that both speak of the same day.
  const std::string oggi = orologio::oggi();
  // The count has to come first, because the limit and offset for the query below are derived from
  // it. With 50 to a page, 120 tenants in arrears make three pages, the last with 20 rows.
  auto pagina = server::paginazione(req, solleciti::quanti_morosi(db, oggi), MOROSI_PER_PAGINA);
  Json righe = Json::array();
  for (const auto& m : solleciti::morosi(db, oggi, pagina.righe, pagina.salta)) {
    righe.push_back({{"id", m.inquilino_id},
                     {"nominativo", m.nominativo},
                     {"email", m.email},
                     {"rate", m.rate},
                     {"totale", m.totale},
                     {"prima_scadenza", m.prima_scadenza},
                     {"ultimo_sollecito", m.ultimo_sollecito},
                     {"da_sollecitare", m.da_sollecitare},
                     {"url_prepara", server::url_for("solleciti.prepara", {{"inquilino_id", m.inquilino_id}})},
                     {"url_estratto", url_estratto(ec::Di::inquilino, m.inquilino_id)}});
  }
  // ci_sono_morosi is read from righe here, so the move into the context has to stay below.
  Json ctx = {{"titolo", "Solleciti di pagamento"},
              {"regola", solleciti::REGOLA},
              {"ci_sono_morosi", !righe.empty()},
              {"url_css_conto", css_conto()},
              {"url_morosita", server::url_for("report.genera", {{"tipo", "morosita"}})},
              {"url_testo", server::url_for("impostazioni_inquilini.index", Json::object(), {}, "testo-sollecito")}};
  ctx["morosi"] = std::move(righe);
  ctx["paginazione"] = std::move(pagina.valori);
  return server::render(req, "inquilini/solleciti.html", std::move(ctx));
}

// Prepares a reminder and shows it; the sending is done by invia_sollecito, at the address given
// as url_invia.
Risposta sollecito(Richiesta& req) {
  auto& db = database::get_db();
  const long long id = req.id("inquilino_id");
  auto s = solleciti::prepara(db, id);
  if (!s) return server::pagina_fallimento(req, s.fallimento());
  Json scadute = Json::array();
  for (const auto& r : s->scadute) {
    scadute.push_back({{"mese_competenza", r.mese_competenza},
                       {"data_scadenza", r.data_scadenza},
                       {"immobile", r.immobile},
                       {"dovuto", r.dovuto},
                       {"residuo", r.residuo}});
  }
  // Read once, because it goes into the context twice: by itself and as part of pronto.
  const bool smtp_ok = email::configurato(db);
  // pronto needs three things together: mail set up, an address for the tenant and at least one
  // overdue instalment. With mail set up and two overdue instalments but an empty address it is
  // false. smtp_ok, destinatario and ci_sono_scadute are given separately as well, so the template
  // can tell which one is lacking.
  Json ctx = {{"titolo", "Sollecito a " + s->nominativo},
              {"nominativo", s->nominativo},
              {"destinatario", s->destinatario},
              {"totale", s->totale},
              {"ci_sono_scadute", !s->scadute.empty()},
              {"ultimo_sollecito", s->ultimo_sollecito},
              {"oggetto", s->oggetto},
              {"corpo", s->corpo},
              {"smtp_ok", smtp_ok},
              {"destinatario_fisso", true},
              {"legenda_messaggio", "Sollecito"},
              {"testo_invia", "Invia il sollecito"},
              {"testo_senza_indirizzo", solleciti::SENZA_EMAIL},
              {"url_css_conto", css_conto()},
              {"pronto", smtp_ok && !s->destinatario.empty() && !s->scadute.empty()},
              {"frase_saldo", ec::frase_saldo(s->estratto)},
              {"url_invia", server::url_for("solleciti.invia", {{"inquilino_id", id}})},
              {"url_estratto", url_estratto(ec::Di::inquilino, id)},
              {"url_pdf", url_estratto(ec::Di::inquilino, id, {{"export", "pdf"}})},
              {"url_scheda", server::url_for("inquilini.modifica", {{"inquilino_id", id}})},
              {"url_elenco", server::url_for("solleciti.index")},
              {"url_impostazioni_email", server::url_for("impostazioni.index", Json::object(), {}, "email")},
              {"url_testo", server::url_for("impostazioni_inquilini.index", Json::object(), {}, "testo-sollecito")},
              {"url_script_pagina", script_email()}};
  ctx["scadute"] = std::move(scadute);
  return server::render(req, "inquilini/sollecito.html", std::move(ctx));
}

Risposta invia_sollecito(Richiesta& req) {
  // Passes on the tenant id and the form, with nothing from the prepared page held in between; the
  // success text is the one the service returns.
  auto esito = solleciti::invia(database::get_db(), req.id("inquilino_id"), req.form);
  if (!esito) return server::json_fallimento(esito.fallimento());
  return server::json({{"ok", true}, {"messaggio", *esito}});
}

// --- deposit interest

int anno_chiesto(const Richiesta& req) {
  auto a = leggi_intero(req.query.testo("anno"));
  // Years from 1900 to 2999 are accepted, both ends included, which also keeps the cast to int
  // within range. 1899, 3000 or text that is no number falls through to the current year.
  if (a && *a >= 1900 && *a <= 2999) return static_cast<int>(*a);
  // Relies on the date starting with a four-digit year: "2024-05-10" gives 2024.
  return std::stoi(orologio::oggi().substr(0, 4));
}

Risposta interessi(Richiesta& req) {
  auto& db = database::get_db();
  const int anno = anno_chiesto(req);
  // Made before the export value is looked at, so the page and both PDF exports are filled from
  // the same report.
  const auto d = interessi_deposito::report_anno(db, anno);
  const std::string a = std::to_string(anno);
  const std::string modo = req.query.testo("export");
  auto scrivi = [&]() -> Esito<fs::path> {
    // The year is part of the file name, so 2024 is written to interessi_deposito_2024.pdf: a
    // second export of that year goes to the same path, and another year to a different one.
    return report_pdf::genera_report_pdf(config::percorsi().EXPORT_DIR / ("interessi_deposito_" + a + ".pdf"), d);
  };
  if (modo == "pdf-path") return server::documento_json(scrivi, desktop::apri_file, PDF_INTERESSI_NON_SCRITTO);
  if (modo == "pdf") {
    // As in estratto, a failure in this branch is shown as a page, while the branch above answers
    // with JSON.
    try {
      auto file = *scrivi();
      return server::send_file(file, file.filename().string(), false, "application/pdf");
    } catch (const std::exception& ex) {
      return server::pagina_fallimento(req, Fallimento::da_eccezione(ex, PDF_INTERESSI_NON_SCRITTO));
    }
  }
  // Two templates are nested: the cells of a row are put together first and then set into the row.
  // cella is used again for the totals below, which works because celle_html collects its output
  // in its own string.
  server::RigheHtml cella("inquilini/_cella.html"), riga("inquilini/_riga_celle.html");
  for (const auto& r : d.righe) riga.testo("celle", celle_html(cella, r, d.intestazioni)).riga();
  // The totals go through celle_html with the same headings as the rows, so their cells are
  // labelled alike. The links to the neighbouring years are worked out from anno: for 2024 they
  // lead to 2023 and 2025.
  Json ctx = {{"titolo", d.titolo},
              {"anno", anno},
              {"sottotitolo", d.sottotitolo},
              {"intestazioni", d.intestazioni},
              {"totali", celle_html(cella, d.totali, d.intestazioni)},
              {"note", d.note},
              {"ci_sono_righe", !d.righe.empty()},
              {"colonne", d.intestazioni.size()},
              {"url_anno_precedente", server::url_for("interessi.index", Json::object(), {{"anno", std::to_string(anno - 1)}})},
              {"url_anno_successivo", server::url_for("interessi.index", Json::object(), {{"anno", std::to_string(anno + 1)}})},
              {"anno_precedente", anno - 1},
              {"anno_successivo", anno + 1},
              {"url_pdf", server::url_for("interessi.index", Json::object(), {{"anno", a}, {"export", "pdf"}})},
              {"url_pdf_apri", server::url_for("interessi.index", Json::object(), {{"anno", a}, {"export", "pdf-path"}})},
              {"url_tassi", server::url_for("impostazioni_inquilini.index", Json::object(), {}, "tassi-legali")},
              {"url_css_conto", css_conto()}};
  ctx["righe"] = riga.prendi();
  return server::render(req, "inquilini/interessi.html", std::move(ctx));
}

// --- the settings of the reminders and the legal rates

Risposta impostazioni(Richiesta& req) {
  auto& db = database::get_db();
  Json tassi = Json::array();
  for (const auto& t : interessi_deposito::tassi(db)) {
    // The rate is turned into its percentage form here, with the same percento that
    // valori_conto_contratto uses, so both pages write rates alike.
    tassi.push_back({{"anno", t.anno}, {"tasso", interessi_deposito::percento(t.tasso)}, {"riferimento", t.riferimento}});
  }
  // The current year is proposed for a new rate, whether or not the list already holds one for it.
  const int anno = std::stoi(orologio::oggi().substr(0, 4));
  Json ctx = {{"titolo", "Solleciti e interessi legali"},
              {"oggetto", solleciti::oggetto_modello(db)},
              {"testo", solleciti::testo_modello(db)},
              {"segnaposti", solleciti::SEGNAPOSTI},
              {"anno_proposto", anno},
              {"ci_sono_tassi", !tassi.empty()},
              {"url_salva_testo", server::url_for("impostazioni_inquilini.salva_testo")},
              {"url_salva_tasso", server::url_for("impostazioni_inquilini.salva_tasso")},
              {"url_interessi", server::url_for("interessi.index")},
              {"url_impostazioni", server::url_for("impostazioni.index")}};
  // Moved after the context is built, because ci_sono_tassi still had to look at the list.
  ctx["tassi"] = std::move(tassi);
  return server::render(req, "impostazioni/solleciti_interessi.html", std::move(ctx));
}

Risposta salva_testo(Richiesta& req) {
  // Failure and success return to the same place, and the last argument names the section of the
  // settings page that holds the reminder text.
  const std::string qui = server::url_for("impostazioni_inquilini.index", Json::object(), {}, "testo-sollecito");
  auto esito = solleciti::salva_modello(database::get_db(), req.form);
  if (!esito) return server::fallito_verso(req, esito.fallimento(), qui);
  req.flash("success", solleciti::TESTO_SALVATO);
  // Redirecting after the save means that reloading the page does not post the form again.
  return server::redirect(qui);
}

Risposta salva_tasso(Richiesta& req) {
  // Same path as salva_testo, but back to the section of the legal rates.
  const std::string qui = server::url_for("impostazioni_inquilini.index", Json::object(), {}, "tassi-legali");
  auto esito = interessi_deposito::salva_tasso(database::get_db(), req.form);
  if (!esito) return server::fallito_verso(req, esito.fallimento(), qui);
  req.flash("success", interessi_deposito::TASSO_SALVATO);
  return server::redirect(qui);
}

}  // namespace

// Adds the account values to a context that the caller has already built. The statement address is
// set in any case; "interessi" appears when the deposit has at least one year to show, so the
// template must allow for its absence.
void valori_conto_contratto(Json& ctx, Connessione& db, long long contratto_id) {
  ctx["url_estratto_conto"] = url_estratto(ec::Di::contratto, contratto_id);
  auto r = interessi_deposito::di_contratto(db, contratto_id);
  if (!r || r->anni.empty()) return;
  Json anni = Json::array();
  for (const auto& a : r->anni) {
    // manca marks a year whose interest has no value. The tasso and interesse keys are then added
    // one by one where a value exists, so a missing amount cannot be mistaken for an interest of
    // 0: a year with neither has manca true and no such keys.
    Json j = {{"anno", a.anno}, {"giorni", a.giorni}, {"manca", !a.interesse.has_value()}};
    if (a.tasso) j["tasso"] = interessi_deposito::percento(*a.tasso);
    if (a.interesse) j["interesse"] = *a.interesse;
    anni.push_back(std::move(j));
  }
  // totale and the years come from the same result; the sentence about years without a rate goes
  // beside them, with the address where rates are entered.
  ctx["interessi"] = {{"deposito", r->deposito},
                      {"totale", r->totale},
                      {"senza_tasso", interessi_deposito::frase_senza_tasso(r->senza_tasso)},
                      {"url_tassi", server::url_for("impostazioni_inquilini.index", Json::object(), {}, "tassi-legali")},
                      {"url_elenco", server::url_for("interessi.index")},
                      {"anni", std::move(anni)}};
}

void registra_inquilini_conto(server::App& app) {
  // azione_desktop is used for the pages that also answer export=pdf-path, here and for the
  // interest report; the other pages use get. Both statement addresses lead to one handler, as do
  // both sending addresses, and the parameter names in them are what di_di and id_di look for.
  app.gruppo("estratti", "/estratto-conto")
      .azione_desktop("inquilino", "/inquilino/<int:inquilino_id>", estratto)
      .azione_desktop("contratto", "/contratto/<int:contratto_id>", estratto)
      .post("invia_inquilino", "/inquilino/<int:inquilino_id>/invia", invia_estratto)
      .post("invia_contratto", "/contratto/<int:contratto_id>/invia", invia_estratto);
  // Group and handler names together form the endpoint names given to url_for, such as
  // solleciti.prepara, so renaming one here means changing those calls as well.
  app.gruppo("solleciti", "/solleciti")
      .get("index", "/", solleciti_index)
      .get("prepara", "/<int:inquilino_id>", sollecito)
      .post("invia", "/<int:inquilino_id>/invia", invia_sollecito);
  app.gruppo("interessi", "/interessi-deposito").azione_desktop("index", "/", interessi);
  // The two save handlers redirect to this group's index, each to its own section.
  app.gruppo("impostazioni_inquilini", "/impostazioni/solleciti-e-interessi")
      .get("index", "/", impostazioni)
      .post("salva_testo", "/testo", salva_testo)
      .post("salva_tasso", "/tasso", salva_tasso);
}

}  // namespace velmora::routes
