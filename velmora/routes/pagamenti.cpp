// Pages of the pagamenti group: the month calendar with the overdue list, the
// payment form, recording, cancelling and deleting an instalment.
#include <algorithm>

#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/righe.h"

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

std::string url_mese(p::Mese m) {
  return server::url_for("pagamenti.scadenzario", {{"anno", m.anno}, {"mese", m.mese}});
}

// The calendar at an instalment's competence month, or the current month when
// the stored month is not one.
std::string url_calendario(std::string_view mese_competenza) {
  auto anno = leggi_intero(mese_competenza.substr(0, 4));
  auto mese = mese_competenza.size() == 7 ? leggi_intero(mese_competenza.substr(5, 2)) : std::nullopt;
  if (!anno || !mese || *mese < 1 || *mese > 12) return server::url_for("pagamenti.scadenzario");
  return server::url_for("pagamenti.scadenzario", {{"anno", *anno}, {"mese", *mese}});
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

  Json rata(const Riga& r) const {
    const std::string stato = stato_rata(r, oggi);
    Json j = Json::object();
    j["id"] = r.intero("id");
    j["stato"] = stato;
    j["etichetta_stato"] = etichetta_stato(stato);
    j["scadenza"] = server::filtro_data_it(r.testo("data_scadenza"));
    j["immobile"] = r.testo("immobile");
    j["competenza"] = server::filtro_mese_it(r.testo("mese_competenza"));
    j["dovuto"] = server::filtro_euro(r.reale("importo_dovuto"));
    j["url_registra"] = registra(r.intero("id"));
    // Every key the row's template names is set: a missing one would be
    // looked for in the page's values, once per row.
    const bool pagato = stato == "pagato";
    j["pagato"] = pagato;
    j["pagato_il"] = pagato ? server::filtro_data_it(r.testo("data_pagamento")) : "";
    j["importo_pagato"] = pagato ? server::filtro_euro(r.reale("importo_pagato")) : "";
    if (r.nullo("ricevuta_id")) {
      j["url_ricevuta"] = false;
    } else {
      j["url_ricevuta"] = ricevuta(r.intero("ricevuta_id"));
      j["url_apri_ricevuta"] = apri(r.intero("ricevuta_id"));
    }
    return j;
  }

  Json soggiorno(const Riga& s) const {
    Json j = Json::object();
    j["id"] = s.intero("id");
    // Stays have their page in the short-stay group, by plain path.
    j["url_soggiorno"] = "/soggiorni/" + s.testo("id");
    j["arrivo"] = server::filtro_data_it(s.testo("data_arrivo"));
    j["partenza"] = server::filtro_data_it(s.testo("data_partenza"));
    j["immobile"] = s.testo("immobile");
    j["numero_ospiti"] = s.testo("numero_ospiti");
    j["totale"] = server::filtro_euro(s.reale("canone_totale"));
    j["pagato_il"] = s.testo("data_pagamento").empty() ? Json(false) : Json(server::filtro_data_it(s.testo("data_pagamento")));
    return j;
  }

  Json evento(const p::Evento& e) const {
    Json ev = Json::object();
    ev["stato"] = e.stato;
    ev["immobile"] = e.immobile;
    ev["importo"] = server::filtro_euro(e.importo);
    ev["url"] = e.rata ? registra(e.id) : "/soggiorni/" + std::to_string(e.id);
    return ev;
  }
};

// Marks shown in one day of the grid.
constexpr size_t EVENTI_PER_GIORNO = 3;

Json settimane_json(const p::Calendario& c, const RigheCalendario& righe) {
  Json settimane = Json::array();
  for (const auto& settimana : c.settimane) {
    Json giorni = Json::array();
    for (unsigned g : settimana) {
      Json giorno = Json::object();
      if (g == 0) {
        giorno["vuoto"] = true;
      } else {
        giorno["giorno"] = g;
        // Always set: a missing key would be looked up in the page's own "oggi".
        giorno["oggi_qui"] = g == c.oggi_giorno;
        giorno["eventi"] = false;
        giorno["altri"] = false;
        if (auto it = c.eventi_giorno.find(g); it != c.eventi_giorno.end()) {
          // A day cell has room for a few marks; the lists below the grid hold them all.
          const auto& tutti = it->second;
          Json eventi = Json::array();
          for (size_t i = 0; i < tutti.size() && i < EVENTI_PER_GIORNO; ++i) eventi.push_back(righe.evento(tutti[i]));
          giorno["eventi"] = std::move(eventi);
          if (tutti.size() > EVENTI_PER_GIORNO) giorno["altri"] = tutti.size() - EVENTI_PER_GIORNO;
        }
      }
      giorni.push_back(std::move(giorno));
    }
    Json settimana_json = Json::object();
    settimana_json["giorni"] = std::move(giorni);
    settimane.push_back(std::move(settimana_json));
  }
  return settimane;
}

Risposta scadenzario(Richiesta& req) {
  auto& db = database::get_db();
  const std::string oggi = orologio::oggi();
  auto mese = p::mese_richiesto(leggi_intero(req.query.testo("anno")), leggi_intero(req.query.testo("mese")), oggi);
  auto c = p::calendario(db, mese, oggi);
  const RigheCalendario righe{oggi};

  Json rate = Json::array();
  for (const auto& r : c.pagamenti_mese) rate.push_back(righe.rata(r));
  Json soggiorni = Json::array();
  for (const auto& s : c.soggiorni_mese) soggiorni.push_back(righe.soggiorno(s));
  Json scaduti = Json::array();
  for (const auto& r : c.scaduti) scaduti.push_back(righe.rata(r));
  Json nomi = Json::array();
  for (unsigned m = 1; m <= 12; ++m) {
    nomi.push_back({{"numero", m}, {"nome", p::NOMI_MESI[m]}, {"selezionato", m == mese.mese}});
  }
  Json eventi_giorno = Json::object();
  for (const auto& [giorno, eventi] : c.eventi_giorno) eventi_giorno[std::to_string(giorno)] = eventi.size();

  Json ctx = {{"titolo", "Pagamenti"},
              {"anno", mese.anno},
              {"mese", mese.mese},
              {"nome_mese", p::NOMI_MESI[mese.mese]},
              {"oggi", oggi},
              {"oggi_giorno", c.oggi_giorno},
              {"mese_prec", {{"anno", c.precedente.anno}, {"mese", c.precedente.mese}, {"url", url_mese(c.precedente)}}},
              {"mese_succ", {{"anno", c.successivo.anno}, {"mese", c.successivo.mese}, {"url", url_mese(c.successivo)}}},
              {"url_anno_prec", url_mese(p::mese_vicino(mese, -12))},
              {"url_anno_succ", url_mese(p::mese_vicino(mese, 12))},
              {"url_oggi", server::url_for("pagamenti.scadenzario")},
              {"url_calendario", server::url_for("pagamenti.scadenzario")},
              {"ci_sono_rate", !rate.empty()},
              {"ci_sono_soggiorni", !soggiorni.empty()},
              {"ci_sono_scaduti", !scaduti.empty()},
              {"numero_scaduti", scaduti.size()},
              {"url_css_pagina", server::url_for("static", {{"filename", "css/pagamenti.css"}})}};
  ctx["nomi_mesi"] = std::move(nomi);
  ctx["settimane"] = settimane_json(c, righe);
  ctx["eventi_giorno"] = std::move(eventi_giorno);
  ctx["pagamenti_mese"] = std::move(rate);
  ctx["soggiorni_mese"] = std::move(soggiorni);
  ctx["scaduti"] = std::move(scaduti);
  return server::render(req, "pagamenti/scadenzario.html", std::move(ctx));
}

// An amount for a text input, the Italian way ("650,00").
std::string importo_modulo(double valore) {
  std::string testo = decimali_fissi(valore, 2);
  std::replace(testo.begin(), testo.end(), '.', ',');
  return testo;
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
              {"importo_modulo", importo_modulo(pagato ? rata->reale("importo_pagato") : rata->reale("importo_dovuto"))},
              {"metodi", server::opzioni(metodi, rata->testo("metodo_pagamento"))},
              {"ritorno", ritorno},
              {"soglia_bollo", "77,47"},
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
  // A ticked "prepara_email" would continue to the confirmation e-mail page;
  // until that page exists the payment returns where it would without it.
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
  // Instalments past their due date and still unpaid.
  app.valore_globale("badge_ritardi", [](server::Richiesta&) -> server::Json {
    return conta("SELECT COUNT(*) AS n FROM pagamenti WHERE data_pagamento IS NULL AND data_scadenza < ?",
                 {orologio::oggi()});
  });
}

}  // namespace velmora::routes
