// Home page, resources page and the open-link endpoint.

#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/dashboard.h"
#include "velmora/services/desktop.h"
#include "velmora/services/soggiorni.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

// The home page's values from its figures; the chart's months get their short names.
Json valori_home(const dashboard::Cruscotto& c) {
  Json v;
  // The order of the steps below matters: the altri lambda reads v["tutti"] and the rows of a
  // list, so both must be filled in before it is called for that list.
  v["primo_avvio"] = c.primo_avvio;
  v["kpi"] = Json::object();
  v["kpi"]["immobili_attivi"] = c.immobili_attivi;
  v["kpi"]["incasso_mese"] = c.incasso_mese;
  v["kpi"]["incasso_anno"] = c.incasso_anno;
  v["kpi"]["cedolare_stimata"] = c.cedolare_stimata;
  v["pagamenti_prossimi"] = righe_json(c.pagamenti_prossimi);
  v["pagamenti_scaduti"] = righe_json(c.pagamenti_scaduti);
  v["contratti_scadenza"] = righe_json(c.contratti_scadenza);
  // A list longer than its rows shown ends with a link to the page that shows it whole.
  v["tutti"] = {{"pagamenti_prossimi", c.tutti_prossimi},
                {"pagamenti_scaduti", c.tutti_scaduti},
                {"contratti_scadenza", c.tutti_in_scadenza}};
  v["altri"] = Json::object();
  // The remainder is the list's full total minus the rows shown: with 14 in total and 10 shown the
  // text is "… e altri 4". When nothing is left over no entry is made, so a key present in
  // v["altri"] means the list was cut.
  auto altri = [&](const char* elenco, std::string url) {
    const long long resto = v["tutti"][elenco].get<long long>() - static_cast<long long>(v[elenco].size());
    if (resto > 0) v["altri"][elenco] = {{"testo", "… e altri " + std::to_string(resto)}, {"url", std::move(url)}};
  };
  altri("pagamenti_prossimi", server::url_for("pagamenti.scadenzario"));
  altri("pagamenti_scaduti", server::url_for("pagamenti.scadenzario"));
  // The link carries the filter stato=attivo, so the contracts page opens on active contracts.
  altri("contratti_scadenza", server::url_for("contratti.lista", Json::object(), {{"stato", "attivo"}}));
  v["giorni_avviso"] = c.giorni_avviso;
  // Who is due a reminder, and the rule that says so.
  v["da_sollecitare"] = Json::array();
  for (const auto& m : c.da_sollecitare) {
    // Checked before each push, so the list stops at exactly RIGHE_ELENCO rows; equality is enough
    // because the size grows by one from zero.
    if (static_cast<long long>(v["da_sollecitare"].size()) == dashboard::RIGHE_ELENCO) break;
    v["da_sollecitare"].push_back({{"id", m.inquilino_id},
                                   {"nominativo", m.nominativo},
                                   {"rate", m.rate},
                                   {"una", m.rate == 1},
                                   {"totale", m.totale},
                                   {"ultimo_sollecito", m.ultimo_sollecito},
                                   {"url", server::url_for("solleciti.prepara", {{"inquilino_id", m.inquilino_id}})}});
  }
  // Counts everyone due a reminder, including those beyond the rows copied above, so it can be
  // larger than the array's size.
  v["quanti_da_sollecitare"] = static_cast<long long>(c.da_sollecitare.size());
  v["ci_sono_da_sollecitare"] = !c.da_sollecitare.empty();
  v["altri_da_sollecitare"] = static_cast<long long>(c.da_sollecitare.size()) > dashboard::RIGHE_ELENCO;
  v["regola_solleciti"] = solleciti::REGOLA;
  v["url_solleciti"] = server::url_for("solleciti.index");
  // Arrivals to report, the nearest deadline first, each with its deadline.
  v["alloggiati_urgenti"] = Json::array();
  // The total is taken from the whole list before the loop cuts it, because altri and the section
  // title both need the uncut number.
  v["tutti"]["alloggiati_urgenti"] = static_cast<long long>(c.alloggiati_urgenti.size());
  for (const auto& d : c.alloggiati_urgenti) {
    if (static_cast<long long>(v["alloggiati_urgenti"].size()) == dashboard::RIGHE_ELENCO) break;
    // The row starts as the stay's own columns, then gains its deadline as text plus two flags,
    // one for overdue and one for the PEC channel.
    Json r = d.soggiorno.json();
    r["termine"] = soggiorni::descrivi_scadenza(d.scadenza);
    r["scaduta"] = d.scadenza.scaduta;
    r["via_pec"] = d.scadenza.via_pec;
    v["alloggiati_urgenti"].push_back(std::move(r));
  }
  // Copies the leading rows in the order given, up to RIGHE_ELENCO. An empty list gives an empty
  // array and not a null, so its size can still be read by altri.
  auto primi = [](const std::vector<Riga>& righe) {
    Json a = Json::array();
    for (const auto& r : righe) {
      if (static_cast<long long>(a.size()) == dashboard::RIGHE_ELENCO) break;
      a.push_back(r.json());
    }
    return a;
  };
  v["alloggiati_senza_identificazione"] = primi(c.alloggiati_senza_identificazione.righe);
  v["alloggiati_senza_cin"] = primi(c.alloggiati_senza_cin.righe);
  // These two totals come with the figures instead of being counted here, since righe may hold
  // fewer rows than exist.
  v["tutti"]["alloggiati_senza_identificazione"] = c.alloggiati_senza_identificazione.totale;
  v["tutti"]["alloggiati_senza_cin"] = c.alloggiati_senza_cin.totale;
  // Runs only now because the three lists and their totals have just been completed. All three
  // lead to the same page of stays.
  for (const char* elenco : {"alloggiati_urgenti", "alloggiati_senza_identificazione", "alloggiati_senza_cin"}) {
    altri(elenco, server::url_for("alloggiati.lista"));
  }
  // With almeno set the total is only a lower bound, so subtracting the shown rows would give a
  // false exact remainder. The text is replaced by "più di" and the total, and only where altri
  // has already made an entry, so the link it set stays in place.
  if (c.alloggiati_senza_identificazione.almeno && v["altri"].contains("alloggiati_senza_identificazione")) {
    v["altri"]["alloggiati_senza_identificazione"]["testo"] =
        "… e altri, più di " + raggruppa_migliaia(std::to_string(c.alloggiati_senza_identificazione.totale)) +
        " in tutto";
  }
  v["ci_sono_senza_identificazione"] = !c.alloggiati_senza_identificazione.righe.empty();
  v["ci_sono_senza_cin"] = !c.alloggiati_senza_cin.righe.empty();
  Json barre = Json::array();
  for (const auto& b : c.grafico.barre) {
    // The month is text such as "2025-03": characters 5 and 6 give month 3 for the short name, and
    // characters 2 and 3 give "25" for the label. A value whose month part is not numeric would
    // make stoi throw.
    unsigned n = static_cast<unsigned>(std::stoi(b.mese.substr(5, 2)));
    barre.push_back({{"label", std::string(date::nome_mese_breve(n)) + " " + b.mese.substr(2, 2)},
                     {"valore", b.valore},
                     {"mese", b.mese},
                     {"altezza", b.altezza}});
  }
  v["grafico"] = std::move(barre);
  v["grafico_max"] = c.grafico.massimo;
  return v;
}

// "1 rata scaduta", "3 rate scadute": a count with its noun in agreement.
std::string quanti(long long n, std::string_view uno, std::string_view molti) {
  // Only exactly 1 takes the singular, so zero reads as plural: "0 ospiti".
  return std::to_string(n) + " " + std::string(n == 1 ? uno : molti);
}

// Each list of the home page: its title with the count, and where each row leads.
// Instalments open at their row of the contract page; stays on their own page.
void collega_righe(Json& v) {
  // Built once and called for each row, with only the id changing. This function edits the rows in
  // place and relies on valori_home having filled v first.
  const server::UrlPerId contratto("contratti.dettaglio", "contratto_id");
  for (const char* elenco : {"pagamenti_prossimi", "pagamenti_scaduti"}) {
    for (auto& r : v[elenco]) {
      // Instalment 7 of contract 3 leads to contract 3 with "rata-7" as the position in the page;
      // the contract page must use the same marker for its rows.
      r["url"] = contratto(r["contratto_id"].get<long long>(), "rata-" + std::to_string(r["id"].get<long long>()));
    }
  }
  // Here the row is itself a contract, so its own id is used, unlike the instalments above, which
  // carry contratto_id.
  for (auto& r : v["contratti_scadenza"]) r["url"] = contratto(r["id"].get<long long>());
  const server::UrlPerId soggiorno("alloggiati.dettaglio", "soggiorno_id");
  for (const char* elenco : {"alloggiati_senza_identificazione", "alloggiati_senza_cin"}) {
    for (auto& r : v[elenco]) r["url"] = soggiorno(r["id"].get<long long>());
  }
  for (auto& r : v["alloggiati_urgenti"]) {
    r["url"] = soggiorno(r["id"].get<long long>());
    // A guest count that is missing or null is shown as 0 instead of failing on the conversion to
    // a number.
    long long ospiti = r["numero_ospiti"].is_number() ? r["numero_ospiti"].get<long long>() : 0;
    r["ospiti"] = quanti(ospiti, "ospite", "ospiti");
  }
  // Uses the full total where v["tutti"] has one and falls back to the rows present. With 12
  // overdue instalments of which 10 are shown, the title says "12 rate scadute da saldare"; with
  // none it uses the neutral heading in vuoto.
  auto titolo = [&](const char* elenco, const std::string& vuoto, std::string_view uno, std::string_view molti) {
    auto n = v["tutti"].contains(elenco) ? v["tutti"][elenco].get<long long>() : static_cast<long long>(v[elenco].size());
    v["titoli"][elenco] = n == 0 ? std::string(vuoto) : quanti(n, uno, molti);
  };
  titolo("pagamenti_prossimi", "Rate in scadenza nei prossimi 7 giorni", "rata in scadenza nei prossimi 7 giorni",
         "rate in scadenza nei prossimi 7 giorni");
  titolo("pagamenti_scaduti", "Rate scadute da saldare", "rata scaduta da saldare", "rate scadute da saldare");
  // The notice period comes from the figures, so the contract title follows the same number of
  // days that valori_home passes to the page.
  const std::string giorni = std::to_string(v["giorni_avviso"].get<long long>());
  titolo("contratti_scadenza", "Contratti in scadenza (" + giorni + " giorni)",
         "contratto in scadenza nei prossimi " + giorni + " giorni", "contratti in scadenza nei prossimi " + giorni + " giorni");
  titolo("alloggiati_urgenti", "Soggiorni da comunicare ad Alloggiati Web", "soggiorno da comunicare ad Alloggiati Web",
         "soggiorni da comunicare ad Alloggiati Web");
}

// Holds plain pointers and owns no text, so both must point to storage that outlives the table, as
// the string literals in RISORSE do.
struct Collegamento {
  const char* titolo;
  const char* url;
};
struct Sezione {
  const char* titolo;
  std::vector<Collegamento> link;
};

// The order here is the order handed to the page, for sections and for links within them. Long
// addresses are split into adjacent literals, which the language joins without a separator, so the
// slash at the break has to be kept.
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
  // The current time is passed in as an argument, so all figures of one page view are worked out
  // from a single moment. collega_righe must come second, as it adds links and titles to these
  // values.
  Json v = valori_home(dashboard::calcola(database::get_db(), orologio::adesso()));
  collega_righe(v);
  // This is the page's own title; the headings of the lists are under the separate key "titoli".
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
  // The check comes before any desktop call, so a refused address is never handed on; the caller
  // gets ok false with a message in the same JSON form.
  if (!desktop::url_consentito(url)) return server::json({{"ok", false}, {"errore", "URL non consentito."}});
  return server::json(desktop::apri_url(url));
}

}  // namespace

void registra_dashboard(server::App& app) {
  // The prefix is empty, so the paths below are full paths and the home page answers at "/".
  app.gruppo("dashboard", "")
      .get("index", "/", index)
      .get("risorse", "/risorse", risorse)
      .azione_desktop("apri_url", "/sys/apri-url", apri_url);
}

}  // namespace velmora::routes
