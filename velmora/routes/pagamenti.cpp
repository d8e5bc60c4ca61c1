// Pages of the pagamenti group: the month calendar with the overdue list, the
// payment form, recording, cancelling and deleting an instalment.
#include <algorithm>
#include <cstdint>

#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/pagamenti_email.h"
#include "velmora/routes/routes.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/righe.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

namespace p = velmora::pagamenti;

// Shows the payments calendar and handles an instalment from its form to recording, cancelling and
// deletion. The calendar page reads today's date once, gets the month from p::calendario and has
// RigheCalendario write the lists and the day marks through row templates, each instalment's state
// being worked out against that same date. The POST handlers leave the change to the pagamenti
// service, queue a message and redirect. Recording and deleting lead to the contract when ritorno
// is "contratto", otherwise to the calendar at the instalment's competence month.
const char* const ETICHETTE_STATO[][2] = {{"pagato", "Pagato"},          {"in_parte", "Pagata in parte"},
                                          {"scaduto", "Scaduto"},
                                          {"da_pagare", "Da pagare"},    {"breve", "Arrivo"},
                                          {"breve_pagato", "Arrivo pagato"}};

std::string etichetta_stato(std::string_view stato) {
  // The argument is a string_view, so the comparison is on the text and not on the pointers of the
  // table. A state without an entry is shown by its own code.
  for (const auto& [k, v] : ETICHETTE_STATO) if (stato == k) return v;
  return std::string(stato);
}

std::string url_mese(date::Mese m) {
  return server::url_for("pagamenti.scadenzario", {{"anno", m.anno}, {"mese", m.mese}});
}

// The calendar at an instalment's competence month, or the current month when
// the stored month is not one.
std::string url_calendario(std::string_view mese_competenza) {
  auto mese = date::leggi_mese(mese_competenza);
  // Without anno and mese the calendar page falls back on today's month.
  if (!mese) return server::url_for("pagamenti.scadenzario");
  return url_mese(*mese);
}

std::string url_contratto(long long contratto_id, long long rata_id) {
  // The fragment points at the instalment's own row: for id 12 the address ends in #rata-12.
  return server::url_for("contratti.dettaglio", {{"contratto_id", contratto_id}}, {}, "rata-" + std::to_string(rata_id));
}

Risposta non_trovato(Richiesta& req) { return mancante(req, p::NON_TROVATO, "pagamenti.scadenzario"); }

// The calendar shows several hundred rows and events: they are written from
// their row templates, each with only what it shows, already formatted.
struct RigheCalendario {
  // A view that owns nothing: the string it was built from must outlive this object, as the local
  // in scadenzario does.
  std::string_view oggi;
  // Each builder is prepared once with its route and parameter name, then called with just an id
  // for each of the many rows.
  server::UrlPerId registra{"pagamenti.registra_form", "pagamento_id"};
  server::UrlPerId ricevuta{"ricevute.pdf", "ricevuta_id"};
  server::UrlPerId apri{"ricevute.pdf_json", "ricevuta_id"};
  server::UrlPerId email{"pagamenti.email_cliente", "pagamento_id"};
  server::UrlPerId soggiorno{"alloggiati.dettaglio", "soggiorno_id"};

  // The month's instalments (pagamenti/_rata.html) or the overdue ones (pagamenti/_scaduta.html).
  // From the da-th row, at most `quante`.
  std::string rate(const std::vector<Riga>& righe, const std::string& modello, size_t da = 0,
                   size_t quante = SIZE_MAX) const {
    server::RigheHtml h(modello);
    // Both bounds are clamped to the list, so a start past the end gives no rows. The minimum is
    // taken on the rows that remain rather than on da + quante, which could overflow with the
    // default SIZE_MAX. With 250 rows, da 200 and quante 100 the loop runs from 200 to 250.
    const size_t inizio = std::min(da, righe.size());
    const size_t fine = inizio + std::min(quante, righe.size() - inizio);
    for (size_t i = inizio; i < fine; ++i) {
      const Riga& r = righe[i];
      // The state is worked out from the row and today's date, and the code, the label and the
      // optional fields below all follow from this one value.
      const p::StatoRata stato = p::stato_rata(r, oggi);
      // Something was received: all of it, or a part with the rest still owed.
      const bool pagato = stato == p::StatoRata::pagato || stato == p::StatoRata::in_parte;
      const long long id = r.intero("id");
      // In the template's order, which the writer finds fastest.
      h.numero("id", id)
          .testo("stato", p::codice(stato))
          .testo("scadenza", server::filtro_data_it(r.testo("data_scadenza")))
          .testo("immobile", r.ha("immobile") ? r.testo("immobile") : std::string())
          .testo("competenza", server::filtro_mese_it(r.testo("mese_competenza")))
          .testo("dovuto", server::filtro_euro(r.reale("importo_dovuto")))
          .testo("etichetta_stato", etichetta_stato(p::codice(stato)))
          .se("pagato", pagato);
      // The date and amount received are set only when something was received; on other rows the
      // template gets no value for them.
      if (pagato) {
        h.testo("pagato_il", server::filtro_data_it(r.testo("data_pagamento")))
            .testo("importo_pagato", server::filtro_euro(r.reale("importo_pagato")));
      }
      if (stato == p::StatoRata::in_parte) h.testo("resta", server::filtro_euro(p::residuo(r)));
      h.testo("url_registra", registra(id));
      // The receipt links depend on the row having a receipt, not on its state, unlike the e-mail
      // link below, which needs money received.
      if (!r.nullo("ricevuta_id")) {
        const long long ricevuta_id = r.intero("ricevuta_id");
        h.testo("url_ricevuta", ricevuta(ricevuta_id)).testo("url_apri_ricevuta", apri(ricevuta_id));
      }
      if (pagato) h.testo("url_email", email(id));
      h.riga();
    }
    return h.prendi();
  }

  std::string soggiorni(const std::vector<Riga>& righe) const {
    server::RigheHtml h("pagamenti/_soggiorno.html");
    for (const auto& s : righe) {
      // An empty payment date stands for a stay not yet paid: pagato_il is then left unset rather
      // than sent as empty text.
      const std::string pagato_il = s.testo("data_pagamento");
      h.numero("id", s.intero("id"))
          .testo("url_soggiorno", soggiorno(s.intero("id")))
          .testo("arrivo", server::filtro_data_it(s.testo("data_arrivo")))
          .testo("partenza", server::filtro_data_it(s.testo("data_partenza")))
          .testo("immobile", s.testo("immobile"))
          .testo("numero_ospiti", s.testo("numero_ospiti"))
          .testo("totale", server::filtro_euro(s.reale("canone_totale")));
      if (!pagato_il.empty()) h.testo("pagato_il", server::filtro_data_it(pagato_il));
      h.riga();
    }
    return h.prendi();
  }

  // The overdue list, one group per contract (pagamenti/_scaduti_contratto.html)
  // with its total and its oldest rows; a group of more than a few rows is
  // folded, and the rows beyond those shown are on the contract's page.
  std::string scaduti(const p::Calendario::Scaduti& s) const {
    server::RigheHtml h("pagamenti/_scaduti_contratto.html");
    for (const auto& k : s.contratti) {
      // The group counts all its overdue instalments in rate, but carries only some of them in
      // prime. With rate 8 and 5 rows carried, altre is 3; when all are carried it is 0 and the
      // template gets an empty text. Folding goes by the full count as well, so a group of 3 is
      // open and one of 4 is folded.
      const long long altre = k.rate - static_cast<long long>(k.prime.size());
      h.numero("contratto_id", k.contratto_id)
          .se("aperto", k.rate <= RATE_APERTE)
          .testo("immobile", k.immobile)
          .testo("inquilini", k.inquilini)
          .testo("quante", k.rate == 1 ? "1 rata" : std::to_string(k.rate) + " rate")
          .testo("totale", server::filtro_euro(k.totale))
          .testo("righe", rate(k.prime, "pagamenti/_scaduta.html"))
          .testo("altre", altre > 0 ? std::to_string(altre) : std::string())
          .testo("url_contratto", server::url_for("contratti.dettaglio", {{"contratto_id", k.contratto_id}}))
          .riga();
    }
    return h.prendi();
  }

  // Groups shown unfolded up to this many rows.
  static constexpr long long RATE_APERTE = 3;

  // Adds one mark to the caller's writer. The id belongs to an instalment or to a stay according
  // to e.rata, so the flag chooses the link: the payment form for the first, the stay's page for
  // the second.
  void evento(server::RigheHtml& h, const p::Evento& e) const {
    h.testo("stato", e.stato)
        .testo("immobile", e.immobile)
        .testo("importo", server::filtro_euro(e.importo))
        .testo("url", e.rata ? registra(e.id) : soggiorno(e.id))
        .riga();
  }
};

// Rows of the month's instalment list shown at a time.
constexpr long long RATE_MESE_PER_PAGINA = 100;

// Marks shown in one day of the grid.
constexpr size_t EVENTI_PER_GIORNO = 3;

// The weeks of the grid, each with its seven day cells (pagamenti/_giorno.html).
Json settimane_json(const p::Calendario& c, const RigheCalendario& righe) {
  Json settimane = Json::array();
  // The two writers serve the whole grid. The code relies on prendi handing over what has been
  // written and leaving the writer ready for more: eventi is emptied into each day that has
  // events, giorni into each week.
  server::RigheHtml giorni("pagamenti/_giorno.html");
  server::RigheHtml eventi("pagamenti/_evento.html");
  for (const auto& settimana : c.settimane) {
    for (unsigned g : settimana) {
      // A zero marks a cell of the week that is outside the month. It still has to be written, or
      // the following days would move to the wrong column.
      if (g == 0) {
        giorni.se("vuoto", true).riga();
        continue;
      }
      giorni.numero("giorno", g).se("oggi", g == c.oggi_giorno);
      // Searched with find, since c is const and many days have no entry; those days get neither
      // marks nor a count.
      if (auto it = c.eventi_giorno.find(g); it != c.eventi_giorno.end()) {
        // A day cell has room for a few marks; the lists below the grid hold them all.
        const auto& tutti = it->second;
        for (size_t i = 0; i < tutti.size() && i < EVENTI_PER_GIORNO; ++i) righe.evento(eventi, tutti[i]);
        giorni.testo("eventi", eventi.prendi());
        // With 5 events the cell shows 3 marks and a count of 2. The test also keeps the unsigned
        // subtraction from going below zero.
        if (tutti.size() > EVENTI_PER_GIORNO) {
          giorni.numero("altri", static_cast<long long>(tutti.size() - EVENTI_PER_GIORNO));
        }
      }
      giorni.riga();
    }
    settimane.push_back({{"celle", giorni.prendi()}});
  }
  return settimane;
}

Risposta scadenzario(Richiesta& req) {
  auto& db = database::get_db();
  // Read once and kept in a local: the same date picks the default month, feeds the service and
  // decides the states, so the page agrees with itself even around midnight. RigheCalendario only
  // holds a view of it.
  const std::string oggi = orologio::oggi();
  // The month comes from the query, with today's as the fallback.
  auto mese = date::mese_richiesto(req.query.get("anno"), req.query.get("mese"), *date::mese_di(oggi));
  auto c = p::calendario(db, mese, oggi);
  // Only the date is given; the URL builders take the initializers written in the struct.
  const RigheCalendario righe{oggi};

  Json nomi = Json::array();
  for (unsigned m = 1; m <= 12; ++m) {
    nomi.push_back({{"numero", m}, {"nome", date::nome_mese(m)}, {"selezionato", m == mese.mese}});
  }

  // The year links move by 12 months, so they stay on the same month. The overdue totals cover all
  // contracts, while c.scaduti.contratti may hold fewer: with 45 in total and 20 carried,
  // altri_contratti_scaduti is "25", and it is empty when none are left out.
  Json ctx = {{"titolo", "Pagamenti"},
              {"anno", mese.anno},
              {"mese", mese.mese},
              {"nome_mese", date::nome_mese(mese.mese)},
              {"oggi", oggi},
              {"oggi_giorno", c.oggi_giorno},
              {"mese_prec", {{"anno", c.precedente.anno}, {"mese", c.precedente.mese}, {"url", url_mese(c.precedente)}}},
              {"mese_succ", {{"anno", c.successivo.anno}, {"mese", c.successivo.mese}, {"url", url_mese(c.successivo)}}},
              {"url_anno_prec", url_mese(date::spostato(mese, -12))},
              {"url_anno_succ", url_mese(date::spostato(mese, 12))},
              {"url_oggi", server::url_for("pagamenti.scadenzario")},
              {"url_calendario", server::url_for("pagamenti.scadenzario")},
              {"ci_sono_rate", !c.pagamenti_mese.empty()},
              {"ci_sono_soggiorni", !c.soggiorni_mese.empty()},
              {"ci_sono_scaduti", c.scaduti.rate_totali > 0},
              {"numero_scaduti", raggruppa_migliaia(std::to_string(c.scaduti.rate_totali))},
              {"totale_scaduti", formato::euro(c.scaduti.totale)},
              {"contratti_scaduti", raggruppa_migliaia(std::to_string(c.scaduti.contratti_totali))},
              {"altri_contratti_scaduti",
               c.scaduti.contratti_totali > static_cast<long long>(c.scaduti.contratti.size())
                   ? raggruppa_migliaia(std::to_string(c.scaduti.contratti_totali -
                                                       static_cast<long long>(c.scaduti.contratti.size())))
                   : std::string()},
              {"url_morosita", server::url_for("report.genera", {{"tipo", "morosita"}})},
              {"url_css_pagina", server::url_for("static", {{"filename", "css/pagamenti.css"}})}};
  ctx["nomi_mesi"] = std::move(nomi);
  // Built from the whole of c, so the grid does not change with the page of the list below it.
  ctx["settimane"] = settimane_json(c, righe);
  // A month of a large store holds a thousand instalments: the grid marks them
  // all, the list below it shows them a page at a time.
  auto pagina = server::paginazione(req, static_cast<long long>(c.pagamenti_mese.size()), RATE_MESE_PER_PAGINA);
  // The page is cut from the rows already loaded: with salta 100 and righe 100 the list shows the
  // 101st to the 200th instalment. The rate function clamps a start beyond the end.
  ctx["righe_mese"] = righe.rate(c.pagamenti_mese, "pagamenti/_rata.html", static_cast<size_t>(pagina.salta),
                                 static_cast<size_t>(pagina.righe));
  ctx["paginazione"] = std::move(pagina.valori);
  ctx["righe_soggiorni"] = righe.soggiorni(c.soggiorni_mese);
  ctx["gruppi_scaduti"] = righe.scaduti(c.scaduti);
  return server::render(req, "pagamenti/scadenzario.html", std::move(ctx));
}

Risposta registra_form(Richiesta& req) {
  auto& db = database::get_db();
  auto rata = p::carica(db, req.id("pagamento_id"));
  if (!rata) return non_trovato(req);
  const std::string oggi = orologio::oggi();
  const p::StatoRata stato = p::stato_rata(*rata, oggi);
  // Here pagato means settled in full. The two flags are kept apart because a part payment still
  // has an amount to propose in the form.
  const bool pagato = stato == p::StatoRata::pagato;
  const bool in_parte = stato == p::StatoRata::in_parte;
  // Only the one known value passes; anything else in the query becomes empty and means the
  // calendar.
  const std::string ritorno = req.query.testo("ritorno") == "contratto" ? "contratto" : "";
  long long id = rata->intero("id");

  // The method is stored as its label, which is what the receipt prints.
  std::vector<std::pair<std::string, std::string>> metodi;
  // The label serves as the option's value too, so the stored metodo_pagamento finds its option
  // and is preselected.
  for (const auto& [codice, etichetta] : seed::METODI_PAGAMENTO) metodi.emplace_back(etichetta, etichetta);
  Json pj = rata->json();
  // For the page, pagato is true for a part payment as well, with in_parte to tell the two apart.
  // It is therefore wider than the local of the same name, which decides the proposed amount
  // below.
  pj["pagato"] = pagato || in_parte;
  pj["in_parte"] = in_parte;
  pj["residuo"] = p::residuo(*rata);
  pj["eccedenza"] = p::eccedenza(*rata);
  // A further payment on an instalment paid in part has a receipt of its own.
  pj["ricevuta_emessa_si"] = rata->intero("ricevuta_emessa") != 0 && !in_parte;
  Json versamenti = Json::array();
  // Each payment received on the instalment is listed with a link to its own receipt, when it has
  // one.
  for (const Riga& v : p::versamenti(db, id)) {
    Json j = v.json();
    if (!v.nullo("ricevuta_id")) j["url_ricevuta"] = server::url_for("ricevute.pdf", {{"ricevuta_id", v.intero("ricevuta_id")}});
    versamenti.push_back(std::move(j));
  }
  // Has to come before the next line, which moves the list away and would leave nothing to test.
  pj["ha_versamenti"] = !versamenti.empty();
  pj["versamenti"] = std::move(versamenti);
  if (!rata->nullo("ricevuta_id")) pj["url_ricevuta"] = server::url_for("ricevute.pdf", {{"ricevuta_id", rata->intero("ricevuta_id")}});

  // The way out of the form leads back to where it was opened: the instalment's row on the
  // contract page, or the calendar at its competence month.
  Json ctx = {{"titolo", "Registra pagamento"},
              {"oggi", oggi},
              {"data_modulo", oggi},
              // What is still owed; nothing for an instalment already settled.
              {"importo_modulo", pagato ? std::string() : formato::importo_modulo(p::residuo(*rata))},
              {"metodi", server::opzioni(metodi, rata->testo("metodo_pagamento"))},
              {"ritorno", ritorno},
              {"url_registra", server::url_for("pagamenti.registra", {{"pagamento_id", id}})},
              {"url_annulla_pagamento", server::url_for("pagamenti.annulla", {{"pagamento_id", id}})},
              {"url_elimina", server::url_for("pagamenti.elimina", {{"pagamento_id", id}})},
              {"url_annulla",
               ritorno == "contratto" ? url_contratto(rata->intero("contratto_id"), id)
                                      : url_calendario(rata->testo("mese_competenza"))},
              {"url_script_pagina", server::url_for("static", {{"filename", "js/pagamenti.js"}})}};
  ctx["p"] = std::move(pj);
  return server::render(req, "pagamenti/registra.html", std::move(ctx));
}

Risposta registra(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("pagamento_id");
  // Checked before the form is read, so an unknown id gets the not-found answer and not a redirect
  // to a form that could not open.
  if (!righe::esiste(db, "pagamenti", id)) return non_trovato(req);
  const std::string ritorno = req.form.testo("ritorno");
  auto letto = p::leggi(req.form, orologio::oggi());
  if (!letto) {
    // Only the first error is shown. The redirect keeps ritorno, so a corrected attempt still ends
    // on the contract, but the form is built again from the stored instalment.
    req.flash("error", letto.errori().front());
    std::vector<std::pair<std::string, std::string>> query;
    if (ritorno == "contratto") query.emplace_back("ritorno", "contratto");
    return server::redirect(server::url_for("pagamenti.registra_form", {{"pagamento_id", id}}, query));
  }
  auto esito = p::registra(db, id, *letto);
  // The service can still report the instalment as missing, although its existence was tested
  // above.
  if (!esito) return non_trovato(req);
  req.flash("success", esito->messaggio);
  // A receipt that failed does not make the recording a failure: the success message stays and the
  // error is shown next to it.
  if (esito->errore_ricevuta) req.flash("error", "Ricevuta non generata: " + *esito->errore_ricevuta);
  // Any non-empty value asks for the e-mail page, which comes before the usual destinations;
  // ritorno is handed on to it.
  if (!req.form.get("prepara_email").value_or("").empty()) {
    return server::redirect(server::url_for("pagamenti.email_cliente", {{"pagamento_id", id}}, {{"ritorno", ritorno}}));
  }
  // The contract and the month come from the service's result, so the row need not be loaded again
  // here.
  if (ritorno == "contratto") return server::redirect(url_contratto(esito->contratto_id, id));
  return server::redirect(url_calendario(esito->mese_competenza));
}

Risposta annulla(Richiesta& req) {
  p::annulla(database::get_db(), req.id("pagamento_id"));
  req.flash("success", p::ANNULLATO);
  // Goes back to the page the request came from, with the calendar at the current month as the
  // fallback; it does not look at ritorno.
  return server::redirect_back(req, server::url_for("pagamenti.scadenzario"));
}

Risposta elimina(Richiesta& req) {
  long long id = req.id("pagamento_id");
  // The result carries the contract and the competence month, which can no longer be read from the
  // instalment once it is deleted.
  auto esito = p::elimina(database::get_db(), id);
  if (!esito) return non_trovato(req);
  req.flash("success", p::ELIMINATO);
  if (req.form.testo("ritorno") == "contratto") {
    // The fragment is the general "rate" and not url_contratto's "rata-" with the id, because the
    // deleted instalment has no row to point at.
    return server::redirect(server::url_for("contratti.dettaglio", {{"contratto_id", esito->contratto_id}}, {}, "rate"));
  }
  return server::redirect(url_calendario(esito->mese_competenza));
}

}  // namespace

void registra_pagamenti(server::App& app) {
  // The form and its recording share one path and differ by method. Recording is the one route
  // here wrapped in una_volta: an instalment can take several payments, so the same form sent
  // twice could count as two.
  app.gruppo("pagamenti", "/pagamenti")
      .get("scadenzario", "/", scadenzario)
      .get("registra_form", "/<int:pagamento_id>/registra", registra_form)
      .post("registra", "/<int:pagamento_id>/registra", server::una_volta(registra))
      .post("annulla", "/<int:pagamento_id>/annulla", annulla)
      .post("elimina", "/<int:pagamento_id>/elimina", elimina);
  // The e-mail routes are registered separately; the links above reach them by the name
  // pagamenti.email_cliente.
  registra_pagamenti_email(app);
  // Instalments past their due date and still unpaid.
  app.valore_globale("badge_ritardi", [](server::Richiesta&) -> server::Json {
    return p::quante_in_ritardo(database::get_db(), orologio::oggi());
  });
}

}  // namespace velmora::routes
