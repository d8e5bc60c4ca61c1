// Pages of the pagamenti group: the month calendar with the overdue list, the
// payment form, recording, cancelling and deleting an instalment.
#include <algorithm>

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
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

namespace p = velmora::pagamenti;

const char* const ETICHETTE_STATO[][2] = {{"pagato", "Pagato"},          {"scaduto", "Scaduto"},
                                          {"da_pagare", "Da pagare"},    {"breve", "Arrivo"},
                                          {"breve_pagato", "Arrivo pagato"}};

std::string etichetta_stato(std::string_view stato) {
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
  if (!mese) return server::url_for("pagamenti.scadenzario");
  return url_mese(*mese);
}

std::string url_contratto(long long contratto_id, long long rata_id) {
  return server::url_for("contratti.dettaglio", {{"contratto_id", contratto_id}}, {}, "rata-" + std::to_string(rata_id));
}

Risposta non_trovato(Richiesta& req) { return mancante(req, p::NON_TROVATO, "pagamenti.scadenzario"); }

// An instalment's state on a given day: paid, overdue or still due.
std::string stato_rata(const Riga& r, std::string_view oggi) {
  if (!r.testo("data_pagamento").empty()) return "pagato";
  return r.testo("data_scadenza") < oggi ? "scaduto" : "da_pagare";
}

// The calendar shows several hundred rows and events: each one's page values
// are only what it shows, already written out, rather than every column and a
// filter call per cell.
struct RigheCalendario {
  std::string_view oggi;
  server::UrlPerId registra{"pagamenti.registra_form", "pagamento_id"};
  server::UrlPerId ricevuta{"ricevute.pdf", "ricevuta_id"};
  server::UrlPerId apri{"ricevute.pdf_json", "ricevuta_id"};
  server::UrlPerId email{"pagamenti.email_cliente", "pagamento_id"};

  // The rows of the month's instalments and of the overdue ones are hundreds:
  // they are written here in one pass, every value escaped, because through the
  // template engine they cost several times the page's own queries.
  void rata_html(std::string& h, const Riga& r, bool del_mese) const {
    const std::string stato = stato_rata(r, oggi);
    const bool pagato = stato == "pagato";
    const long long id = r.intero("id");
    h.append("<tr data-id=\"").append(std::to_string(id));
    h.append(del_mese ? "\" data-stato=\"" + stato + "\">" : std::string("\" class=\"in-ritardo\">"));
    auto valore = [&h](std::string_view prima, std::string_view testo) { aggiungi_escaped(h.append(prima), testo); };
    valore("<td>", server::filtro_data_it(r.testo("data_scadenza")));
    valore("</td><td>", r.testo("immobile"));
    valore("</td><td>", server::filtro_mese_it(r.testo("mese_competenza")));
    valore("</td><td class=\"numero\">", server::filtro_euro(r.reale("importo_dovuto")));
    if (del_mese) {
      h.append("</td><td><span class=\"evento ").append(stato).append("\">").append(etichetta_stato(stato)).append("</span>");
      if (pagato) valore(" il ", server::filtro_data_it(r.testo("data_pagamento")));
      h.append("</td><td class=\"numero\">");
      if (pagato) valore("", server::filtro_euro(r.reale("importo_pagato")));
    }
    h.append("</td><td class=\"azioni-riga\">");
    azioni_html(h, r, id, pagato);
    h.append("</td></tr>\n");
  }

  // The buttons of an instalment row: its payment page, its receipt when it
  // has one, and the confirmation e-mail once it is paid.
  void azioni_html(std::string& h, const Riga& r, long long id, bool pagato) const {
    h.append("<a class=\"pulsante piccolo\" href=\"").append(escape_html(registra(id))).append("\">");
    h.append(pagato ? "Dettagli" : "Registra pagamento").append("</a>");
    if (!r.nullo("ricevuta_id")) {
      const long long ricevuta_id = r.intero("ricevuta_id");
      h.append(" <a class=\"pulsante secondario piccolo\" href=\"").append(escape_html(ricevuta(ricevuta_id)));
      h.append("\" target=\"_blank\" rel=\"noopener\">Ricevuta</a> <button type=\"button\" class=\"pulsante secondario "
               "piccolo\" data-apri=\"");
      h.append(escape_html(apri(ricevuta_id))).append("\" data-esito=\"esito-apri\" hidden>Apri ricevuta</button>");
    }
    if (pagato) {
      h.append(" <a class=\"pulsante secondario piccolo\" href=\"").append(escape_html(email(id))).append("\">E-mail</a>");
    }
  }

  std::string righe_html(const std::vector<Riga>& righe, bool del_mese) const {
    std::string h;
    h.reserve(righe.size() * 480);
    for (const auto& r : righe) rata_html(h, r, del_mese);
    return h;
  }

  void soggiorno_html(std::string& h, const Riga& s) const {
    auto valore = [&h](std::string_view prima, std::string_view testo) { aggiungi_escaped(h.append(prima), testo); };
    const std::string id = s.testo("id");
    // Stays have their page in the short-stay group, by plain path.
    h.append("<tr data-id=\"").append(id).append("\"><td><a href=\"/soggiorni/").append(id).append("\">");
    valore("", server::filtro_data_it(s.testo("data_arrivo")));
    valore("</a></td><td>", server::filtro_data_it(s.testo("data_partenza")));
    valore("</td><td>", s.testo("immobile"));
    valore("</td><td class=\"numero\">", s.testo("numero_ospiti"));
    valore("</td><td class=\"numero\">", server::filtro_euro(s.reale("canone_totale")));
    const std::string pagato_il = s.testo("data_pagamento");
    if (pagato_il.empty()) {
      h.append("</td><td><span class=\"nessuno\">Da incassare</span></td></tr>\n");
    } else {
      valore("</td><td>Pagato il ", server::filtro_data_it(pagato_il));
      h.append("</td></tr>\n");
    }
  }

  std::string soggiorni_html(const std::vector<Riga>& soggiorni) const {
    std::string h;
    h.reserve(soggiorni.size() * 300);
    for (const auto& s : soggiorni) soggiorno_html(h, s);
    return h;
  }

  void evento_html(std::string& h, const p::Evento& e) const {
    const std::string url = e.rata ? registra(e.id) : "/soggiorni/" + std::to_string(e.id);
    h.append("<a class=\"evento ").append(e.stato).append("\" href=\"");
    aggiungi_escaped(h, url);
    h.append("\" data-stato=\"").append(e.stato).append("\"><span class=\"evento-immobile\">");
    aggiungi_escaped(h, e.immobile);
    h.append("</span><span class=\"evento-importo\">");
    aggiungi_escaped(h, server::filtro_euro(e.importo));
    h.append("</span></a>");
  }
};

// Marks shown in one day of the grid.
constexpr size_t EVENTI_PER_GIORNO = 3;

// The weeks of the grid, each with its seven day cells already written.
Json settimane_json(const p::Calendario& c, const RigheCalendario& righe) {
  Json settimane = Json::array();
  for (const auto& settimana : c.settimane) {
    std::string h;
    for (unsigned g : settimana) {
      if (g == 0) {
        h.append("<td class=\"fuori-mese\"></td>");
        continue;
      }
      const bool oggi = g == c.oggi_giorno;
      const std::string giorno = std::to_string(g);
      h.append(oggi ? "<td class=\"giorno oggi\" data-giorno=\"" : "<td class=\"giorno\" data-giorno=\"").append(giorno);
      h.append(oggi ? "\" aria-current=\"date\">" : "\">");
      h.append("<span class=\"numero-giorno\">").append(giorno).append("</span>");
      if (auto it = c.eventi_giorno.find(g); it != c.eventi_giorno.end()) {
        // A day cell has room for a few marks; the lists below the grid hold them all.
        const auto& tutti = it->second;
        for (size_t i = 0; i < tutti.size() && i < EVENTI_PER_GIORNO; ++i) righe.evento_html(h, tutti[i]);
        if (tutti.size() > EVENTI_PER_GIORNO) {
          h.append("<a class=\"altri-eventi\" href=\"#rate-mese\">+")
              .append(std::to_string(tutti.size() - EVENTI_PER_GIORNO))
              .append(" altri</a>");
        }
      }
      h.append("</td>");
    }
    settimane.push_back({{"celle", std::move(h)}});
  }
  return settimane;
}

Risposta scadenzario(Richiesta& req) {
  auto& db = database::get_db();
  const std::string oggi = orologio::oggi();
  auto mese = date::mese_richiesto(req.query.get("anno"), req.query.get("mese"), *date::mese_di(oggi));
  auto c = p::calendario(db, mese, oggi);
  const RigheCalendario righe{oggi};

  Json nomi = Json::array();
  for (unsigned m = 1; m <= 12; ++m) {
    nomi.push_back({{"numero", m}, {"nome", date::nome_mese(m)}, {"selezionato", m == mese.mese}});
  }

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
              {"ci_sono_scaduti", !c.scaduti.empty()},
              {"numero_scaduti", c.scaduti.size()},
              {"url_css_pagina", server::url_for("static", {{"filename", "css/pagamenti.css"}})}};
  ctx["nomi_mesi"] = std::move(nomi);
  ctx["settimane"] = settimane_json(c, righe);
  ctx["righe_mese"] = righe.righe_html(c.pagamenti_mese, true);
  ctx["righe_soggiorni"] = righe.soggiorni_html(c.soggiorni_mese);
  ctx["righe_scaduti"] = righe.righe_html(c.scaduti, false);
  return server::render(req, "pagamenti/scadenzario.html", std::move(ctx));
}

Risposta registra_form(Richiesta& req) {
  auto& db = database::get_db();
  auto rata = p::carica(db, req.id("pagamento_id"));
  if (!rata) return non_trovato(req);
  const std::string oggi = orologio::oggi();
  const bool pagato = !rata->testo("data_pagamento").empty();
  const std::string ritorno = req.query.testo("ritorno") == "contratto" ? "contratto" : "";
  long long id = rata->intero("id");

  // The method is stored as its label, which is what the receipt prints.
  std::vector<std::pair<std::string, std::string>> metodi;
  for (const auto& [codice, etichetta] : seed::METODI_PAGAMENTO) metodi.emplace_back(etichetta, etichetta);
  Json pj = rata->json();
  pj["pagato"] = pagato;
  pj["ricevuta_emessa_si"] = rata->intero("ricevuta_emessa") != 0;
  if (!rata->nullo("ricevuta_id")) pj["url_ricevuta"] = server::url_for("ricevute.pdf", {{"ricevuta_id", rata->intero("ricevuta_id")}});

  Json ctx = {{"titolo", "Registra pagamento"},
              {"oggi", oggi},
              {"data_modulo", pagato ? rata->testo("data_pagamento") : oggi},
              {"importo_modulo",
               formato::importo_modulo(pagato ? rata->reale("importo_pagato") : rata->reale("importo_dovuto"))},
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
  if (!righe::esiste(db, "pagamenti", id)) return non_trovato(req);
  const std::string ritorno = req.form.testo("ritorno");
  auto letto = p::leggi(req.form, orologio::oggi());
  if (!letto) {
    req.flash("error", letto.errori().front());
    std::vector<std::pair<std::string, std::string>> query;
    if (ritorno == "contratto") query.emplace_back("ritorno", "contratto");
    return server::redirect(server::url_for("pagamenti.registra_form", {{"pagamento_id", id}}, query));
  }
  auto esito = p::registra(db, id, *letto);
  if (!esito) return non_trovato(req);
  req.flash("success", esito->messaggio);
  if (esito->errore_ricevuta) req.flash("error", "Ricevuta non generata: " + *esito->errore_ricevuta);
  if (!req.form.get("prepara_email").value_or("").empty()) {
    return server::redirect(server::url_for("pagamenti.email_cliente", {{"pagamento_id", id}}, {{"ritorno", ritorno}}));
  }
  if (ritorno == "contratto") return server::redirect(url_contratto(esito->contratto_id, id));
  return server::redirect(url_calendario(esito->mese_competenza));
}

Risposta annulla(Richiesta& req) {
  p::annulla(database::get_db(), req.id("pagamento_id"));
  req.flash("success", p::ANNULLATO);
  return server::redirect_back(req, server::url_for("pagamenti.scadenzario"));
}

Risposta elimina(Richiesta& req) {
  long long id = req.id("pagamento_id");
  auto esito = p::elimina(database::get_db(), id);
  if (!esito) return non_trovato(req);
  req.flash("success", p::ELIMINATO);
  if (req.form.testo("ritorno") == "contratto") {
    return server::redirect(server::url_for("contratti.dettaglio", {{"contratto_id", esito->contratto_id}}, {}, "rate"));
  }
  return server::redirect(url_calendario(esito->mese_competenza));
}

long long conta(std::string_view sql, const Parametri& parametri) {
  auto r = database::get_db().query_one(sql, parametri);
  return r ? r->intero("n") : 0;
}

}  // namespace

void registra_pagamenti(server::App& app) {
  app.gruppo("pagamenti", "/pagamenti")
      .get("scadenzario", "/", scadenzario)
      .get("registra_form", "/<int:pagamento_id>/registra", registra_form)
      .post("registra", "/<int:pagamento_id>/registra", registra)
      .post("annulla", "/<int:pagamento_id>/annulla", annulla)
      .post("elimina", "/<int:pagamento_id>/elimina", elimina);
  registra_pagamenti_email(app);
  // Instalments past their due date and still unpaid.
  app.valore_globale("badge_ritardi", [](server::Richiesta&) -> server::Json {
    return conta("SELECT COUNT(*) AS n FROM pagamenti WHERE data_pagamento IS NULL AND data_scadenza < ?",
                 {orologio::oggi()});
  });
}

}  // namespace velmora::routes
