// Home page, resources page and the open-link endpoint.
#include <map>

#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/desktop.h"
#include "velmora/services/soggiorni.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

double somma(Connessione& db, std::string_view sql, const Parametri& p) {
  auto r = db.query_one(sql, p);
  return r ? r->reale("totale") : 0.0;
}

// Flat-rate tax on this year's takings, regime by regime.
double cedolare_stimata(Connessione& db, const std::string& inizio_anno) {
  std::map<std::string, double> aliquote;
  for (const auto& [codice, aliquota] : database::aliquote_cedolare()) aliquote[codice] = aliquota;
  double totale = 0.0;
  for (const auto& r : db.query(
           "SELECT c.regime_fiscale AS regime, SUM(p.importo_pagato) AS totale FROM pagamenti p "
           "JOIN contratti c ON c.id = p.contratto_id "
           "WHERE p.data_pagamento IS NOT NULL AND p.data_pagamento >= ? GROUP BY c.regime_fiscale",
           {inizio_anno})) {
    auto it = aliquote.find(r.testo("regime"));
    double aliquota = it == aliquote.end() ? 0.0 : it->second;
    totale += r.reale("totale") * aliquota / 100.0;
  }
  return arrotonda(totale, 2);
}

Json grafico(Connessione& db, int anno, unsigned mese, double& massimo) {
  std::vector<std::string> mesi;
  for (int i = 11; i >= 0; --i) mesi.push_back(date::mese_spostato(anno, mese, -i));
  std::map<std::string, double> somme;
  for (const auto& r : db.query(
           "SELECT substr(data_pagamento, 1, 7) AS mese, SUM(importo_pagato) AS totale FROM pagamenti "
           "WHERE data_pagamento IS NOT NULL AND data_pagamento >= ? GROUP BY substr(data_pagamento, 1, 7)",
           {mesi.front() + "-01"})) {
    somme[r.testo("mese")] = r.reale("totale");
  }
  Json barre = Json::array();
  massimo = 0.0;
  for (const auto& m : mesi) {
    double valore = arrotonda(somme.count(m) ? somme[m] : 0.0, 2);
    unsigned n = static_cast<unsigned>(std::stoi(m.substr(5, 2)));
    barre.push_back(
        {{"label", std::string(date::nome_mese_breve(n)) + " " + m.substr(2, 2)}, {"valore", valore}, {"mese", m}});
    massimo = std::max(massimo, valore);
  }
  if (massimo == 0.0) massimo = 1.0;
  for (auto& b : barre) b["altezza"] = arrotonda(b["valore"].get<double>() / massimo * 100.0, 1);
  return barre;
}

Json valori_home(Connessione& db) {
  std::string oggi = orologio::oggi();
  auto tm = orologio::locale(orologio::adesso());
  int anno = tm.tm_year + 1900;
  unsigned mese = static_cast<unsigned>(tm.tm_mon + 1);
  std::string inizio_mese = oggi.substr(0, 8) + "01";
  std::string inizio_anno = oggi.substr(0, 5) + "01-01";
  const char* somma_pagati =
      "SELECT COALESCE(SUM(importo_pagato), 0) AS totale FROM pagamenti "
      "WHERE data_pagamento IS NOT NULL AND data_pagamento >= ?";

  Json v;
  v["primo_avvio"] = db.query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n") == 0;
  v["kpi"] = {
      {"immobili_attivi",
       db.query_one("SELECT COUNT(DISTINCT immobile_id) AS n FROM contratti WHERE stato = 'attivo'")->intero("n")},
      {"incasso_mese", somma(db, somma_pagati, {inizio_mese})},
      {"incasso_anno", somma(db, somma_pagati, {inizio_anno})},
      {"cedolare_stimata", cedolare_stimata(db, inizio_anno)},
  };
  // The tenants of the contract, named on instalment rows.
  const char* rate_con_conduttori =
      "SELECT p.*, i.nome AS immobile, (SELECT group_concat(t.cognome || ' ' || t.nome, ', ') "
      "FROM contratti_inquilini ci JOIN inquilini t ON t.id = ci.inquilino_id "
      "WHERE ci.contratto_id = p.contratto_id AND ci.tipo_soggetto = 'conduttore') AS conduttori "
      "FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id ";
  v["pagamenti_prossimi"] = righe_json(db.query(
      std::string(rate_con_conduttori) +
          "WHERE p.data_pagamento IS NULL AND p.data_scadenza >= ? AND p.data_scadenza <= ? ORDER BY p.data_scadenza",
      {oggi, date::piu_giorni(oggi, 7)}));
  v["pagamenti_scaduti"] = righe_json(db.query(
      std::string(rate_con_conduttori) +
          "WHERE p.data_pagamento IS NULL AND p.data_scadenza < ? ORDER BY p.data_scadenza",
      {oggi}));
  v["contratti_scadenza"] = righe_json(db.query(
      "SELECT c.*, i.nome AS immobile FROM contratti c JOIN immobili i ON i.id = c.immobile_id "
      "WHERE c.stato = 'attivo' AND c.data_fine >= ? AND c.data_fine <= ? ORDER BY c.data_fine",
      {oggi, date::piu_giorni(oggi, 90)}));
  // Arrivals to report, the nearest deadline first.
  v["alloggiati_urgenti"] = Json::array();
  for (const auto& d : soggiorni::per_urgenza(db, orologio::adesso())) {
    Json r = d.soggiorno.json();
    r["termine"] = soggiorni::descrivi_scadenza(d.scadenza);
    r["scaduta"] = d.scadenza.scaduta;
    r["via_pec"] = d.scadenza.via_pec;
    v["alloggiati_urgenti"].push_back(std::move(r));
  }
  v["alloggiati_senza_identificazione"] = righe_json(soggiorni::inviati_senza_identificazione(db));
  v["alloggiati_senza_cin"] = righe_json(soggiorni::senza_cin(db, oggi));
  v["ci_sono_senza_identificazione"] = !v["alloggiati_senza_identificazione"].empty();
  v["ci_sono_senza_cin"] = !v["alloggiati_senza_cin"].empty();
  double massimo = 1.0;
  v["grafico"] = grafico(db, anno, mese, massimo);
  v["grafico_max"] = massimo;
  return v;
}

// "1 rata scaduta", "3 rate scadute": a count with its noun in agreement.
std::string quanti(long long n, std::string_view uno, std::string_view molti) {
  return std::to_string(n) + " " + std::string(n == 1 ? uno : molti);
}

// Each list of the home page: its title with the count, and where each row leads.
// Instalments open at their row of the contract page; stays on their own page.
void collega_righe(Json& v) {
  const server::UrlPerId contratto("contratti.dettaglio", "contratto_id");
  for (const char* elenco : {"pagamenti_prossimi", "pagamenti_scaduti"}) {
    for (auto& r : v[elenco]) {
      r["url"] = contratto(r["contratto_id"].get<long long>()) + "#rata-" + std::to_string(r["id"].get<long long>());
    }
  }
  for (auto& r : v["contratti_scadenza"]) r["url"] = contratto(r["id"].get<long long>());
  const server::UrlPerId soggiorno("alloggiati.dettaglio", "soggiorno_id");
  for (const char* elenco : {"alloggiati_senza_identificazione", "alloggiati_senza_cin"}) {
    for (auto& r : v[elenco]) r["url"] = soggiorno(r["id"].get<long long>());
  }
  for (auto& r : v["alloggiati_urgenti"]) {
    r["url"] = soggiorno(r["id"].get<long long>());
    long long ospiti = r["numero_ospiti"].is_number() ? r["numero_ospiti"].get<long long>() : 0;
    r["ospiti"] = quanti(ospiti, "ospite", "ospiti");
  }
  auto titolo = [&](const char* elenco, const char* vuoto, std::string_view uno, std::string_view molti) {
    auto n = static_cast<long long>(v[elenco].size());
    v["titoli"][elenco] = n == 0 ? std::string(vuoto) : quanti(n, uno, molti);
  };
  titolo("pagamenti_prossimi", "Rate in scadenza nei prossimi 7 giorni", "rata in scadenza nei prossimi 7 giorni",
         "rate in scadenza nei prossimi 7 giorni");
  titolo("pagamenti_scaduti", "Rate scadute non pagate", "rata scaduta non pagata", "rate scadute non pagate");
  titolo("contratti_scadenza", "Contratti in scadenza (90 giorni)", "contratto in scadenza nei prossimi 90 giorni",
         "contratti in scadenza nei prossimi 90 giorni");
  titolo("alloggiati_urgenti", "Soggiorni da comunicare ad Alloggiati Web", "soggiorno da comunicare ad Alloggiati Web",
         "soggiorni da comunicare ad Alloggiati Web");
}

struct Collegamento {
  const char* titolo;
  const char* url;
};
struct Sezione {
  const char* titolo;
  std::vector<Collegamento> link;
};

const std::vector<Sezione> RISORSE = {
    {"Fisco e contratti",
     {{"Agenzia delle Entrate — Locazioni e cedolare secca",
       "https://www.agenziaentrate.gov.it/portale/web/guest/schede/fabbricatiterreni/cedolare-secca"},
      {"Registrazione contratti (RLI) — Agenzia Entrate",
       "https://www.agenziaentrate.gov.it/portale/web/guest/schede/fabbricatiterreni/"
       "registrazione-contratti-di-locazione-e-affitto"},
      {"Modello F24 — pagamenti", "https://www.agenziaentrate.gov.it/portale/web/guest/schede/pagamenti/f24"}}},
    {"Rivalutazione canoni (ISTAT)",
     {{"ISTAT — Rivalutazioni e indici FOI", "https://rivaluta.istat.it/"},
      {"ISTAT — Indici prezzi al consumo (FOI)", "https://www.istat.it/tag/foi/"}}},
    {"Affitti brevi / Ospiti",
     {{"Alloggiati Web — Polizia di Stato", "https://alloggiatiweb.poliziadistato.it/"},
      {"Codice Identificativo Nazionale (CIN) — Ministero Turismo", "https://bdsr.ministeroturismo.gov.it/"}}},
    {"Normativa",
     {{"Normattiva — testi di legge vigenti", "https://www.normattiva.it/"},
      {"Gazzetta Ufficiale", "https://www.gazzettaufficiale.it/"}}},
};

Risposta index(Richiesta& req) {
  Json v = valori_home(database::get_db());
  collega_righe(v);
  v["titolo"] = "Dashboard";
  v["url"] = {{"proprietario", server::url_for("impostazioni.index", Json::object(), {}, "proprietario")}, {"immobili", server::url_for("immobili.lista")},
              {"inquilini", server::url_for("inquilini.lista")}, {"contratti", server::url_for("contratti.lista")},
              {"soggiorni", server::url_for("alloggiati.lista")}};
  return server::render(req, "dashboard.html", std::move(v));
}

Risposta risorse(Richiesta& req) {
  Json sezioni = Json::array();
  for (const auto& s : RISORSE) {
    Json link = Json::array();
    for (const auto& l : s.link) link.push_back({{"titolo", l.titolo}, {"url", l.url}});
    sezioni.push_back({{"titolo", s.titolo}, {"link", link}});
  }
  return server::render(req, "risorse.html", {{"sezioni", std::move(sezioni)}, {"titolo", "Risorse utili"}});
}

Risposta apri_url(Richiesta& req) {
  std::string url = req.query.testo("url");
  if (!desktop::url_consentito(url)) return server::json({{"ok", false}, {"errore", "URL non consentito."}});
  return server::json(desktop::apri_url(url));
}

}  // namespace

void registra_dashboard(server::App& app) {
  app.gruppo("dashboard", "")
      .get("index", "/", index)
      .get("risorse", "/risorse", risorse)
      .azione_desktop("apri_url", "/sys/apri-url", apri_url);
}

}  // namespace velmora::routes
