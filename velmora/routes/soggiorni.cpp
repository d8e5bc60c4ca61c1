// Pages of the short stays (group alloggiati): the list, the form, the stay
// page with its guests and payment, the occupancy calendar, and the police
// file and guest data sheet.
#include <algorithm>
#include <map>

#include "velmora/config.h"
#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/imposta_soggiorno.h"
#include "velmora/routes/questura.h"
#include "velmora/routes/routes.h"
#include "velmora/services/alloggiati_file.h"
#include "velmora/services/alloggiati_pec.h"
#include "velmora/services/calendario_soggiorni.h"
#include "velmora/services/contratti.h"
#include "velmora/services/desktop.h"
#include "velmora/services/imposta_soggiorno.h"
#include "velmora/services/questura.h"
#include "velmora/services/ricevute.h"
#include "velmora/services/scheda_ospiti.h"
#include "velmora/services/soggiorni.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;
namespace fs = std::filesystem;

namespace {

constexpr const char* TXT_NON_SCRITTO = "Impossibile scrivere il file per Alloggiati Web.";
constexpr const char* SCHEDA_NON_SCRITTA = "Impossibile generare la scheda dati degli ospiti.";

namespace cal = calendario_soggiorni;

std::string url_soggiorno(const char* endpoint, long long id) {
  return server::url_for(endpoint, {{"soggiorno_id", id}});
}

Risposta non_trovato(Richiesta& req) { return mancante(req, soggiorni::NON_TROVATO, "alloggiati.lista"); }

// After an action on a stay: its message, back to its page.
Risposta al_soggiorno(Richiesta& req, long long id, const char* categoria, std::string messaggio) {
  // An empty message sets nothing: some actions come back to the page silently.
  if (!messaggio.empty()) req.flash(categoria, std::move(messaggio));
  return server::redirect(url_soggiorno("alloggiati.dettaglio", id));
}

// An unknown key is returned as it is, so a code without a label still shows. The result is a view
// into the pairs or into the key passed, and the key is often a temporary: callers copy it into a
// string within the same expression.
std::string_view etichetta(const std::vector<seed::Coppia>& coppie, std::string_view chiave) {
  for (const auto& [k, v] : coppie) if (k == chiave) return v;
  return chiave;
}

// The list's filters with their counts, the one shown marked; each link keeps
// the search text.
Json filtri_elenco(Connessione& db, std::string_view oggi, const soggiorni::Filtro* scelto, const std::string& cerca) {
  const auto conteggi = soggiorni::conta_per_filtro(db, oggi);
  // The empty key stands for the whole list: it adds no "filtro" to the link and is reported as
  // "tutti". The page number isn't carried along, so changing filter starts again from the first
  // page.
  auto voce = [&](const char* chiave, const char* etichetta, long long quanti, bool attivo) {
    std::vector<std::pair<std::string, std::string>> query;
    if (*chiave) query.emplace_back("filtro", chiave);
    if (!cerca.empty()) query.emplace_back("q", cerca);
    return Json{{"chiave", *chiave ? chiave : "tutti"},
                {"etichetta", etichetta},
                {"quanti", quanti},
                {"attivo", attivo},
                {"url", server::url_for("alloggiati.lista", Json::object(), query)}};
  };
  Json out = Json::array();
  out.push_back(voce("", "Tutti", conteggi.tutti, scelto == nullptr));
  // The counts in per_filtro follow the order of FILTRI, index by index. The chosen filter is
  // recognised by its address and not by its key, so `scelto` has to point into FILTRI itself; a
  // copy of the filter would never be marked.
  for (size_t i = 0; i < std::size(soggiorni::FILTRI); ++i) {
    const auto& f = soggiorni::FILTRI[i];
    out.push_back(voce(f.chiave, f.etichetta, conteggi.per_filtro[i], scelto == &f));
  }
  return out;
}

// The stay's receipts for its page, cancelled ones marked.
Json ricevute_del_soggiorno(Connessione& db, long long id) {
  Json out = Json::array();
  for (const auto& r : ricevute::del_soggiorno(db, id)) {
    const long long rid = r.intero("id");
    out.push_back({{"numero", r.testo("numero_ricevuta")},
                   {"data_emissione", r.testo("data_emissione")},
                   {"importo", r.reale("importo")},
                   {"annullata_il", r.testo("annullata_il")},
                   {"url", server::url_for("ricevute.dettaglio", {{"ricevuta_id", rid}})},
                   {"url_pdf", server::url_for("ricevute.pdf", {{"ricevuta_id", rid}})}});
  }
  return out;
}

// The list page in three parts: the rows, filtered and searched a page at a time; the filters with
// their counts; and, on the plain first page only, the stays whose report is due.
Risposta lista(Richiesta& req) {
  std::string cerca = req.query.testo("q");
  // The clock is read once, and both the date and the deadlines below come from that reading, so
  // one page can't mix two days when it is drawn around midnight.
  const auto adesso = orologio::adesso();
  std::string oggi = orologio::formatta(adesso, "%Y-%m-%d");
  // The receipts of past sending days fetched without making the page wait;
  // document copies past their retention deleted.
  questura::apertura_soggiorni(database::get_db());
  server::UrlPerId dettaglio("alloggiati.dettaglio", "soggiorno_id");
  // Null when the query names no known filter; the whole list is then shown and "Tutti" is the
  // entry marked.
  const soggiorni::Filtro* filtro = soggiorni::filtro(req.query.testo("filtro"));
  elenchi::Ricerca ricerca{.testo = cerca};
  if (filtro) ricerca.condizioni.push_back(soggiorni::condizione(*filtro, oggi));
  auto pagina = pagina_elenco(req, database::get_db(), soggiorni::ELENCO, ricerca,
                              [&](const Riga& r) {
                                Json c = Json::object();
                                long long id = r.intero("id");
                                // Dates are compared as text, which works because year, month and
                                // day come in that order with fixed widths. A stay leaving today
                                // already counts as "passato", one arriving today as "in_corso".
                                std::string arrivo = r.testo("data_arrivo"), partenza = r.testo("data_partenza");
                                c["id"] = id;
                                c["url"] = dettaglio(id);
                                c["immobile"] = r.testo("immobile");
                                c["data_arrivo"] = arrivo;
                                c["data_partenza"] = partenza;
                                c["numero_notti"] = r.intero("numero_notti");
                                c["numero_ospiti"] = r.intero("numero_ospiti");
                                c["canone_totale"] = r.reale("canone_totale");
                                c["fonte"] = std::string(etichetta(seed::FONTI_PRENOTAZIONE,
                                                                   r.testo("fonte_prenotazione")));
                                c["cancellato"] = r.testo("stato") == soggiorni::CANCELLATO;
                                c["inviato"] = r.intero("alloggiati_inviato") != 0;
                                // Paid means that a payment date is recorded; the amount isn't
                                // looked at.
                                c["pagato"] = !r.testo("data_pagamento").empty();
                                c["imposta"] = imposta_in_elenco(database::get_db(), id);
                                // Past, current or future, as seen today.
                                c["quando"] = partenza <= oggi ? "passato" : arrivo <= oggi ? "in_corso" : "futuro";
                                // What is due, for an arrival already here and not yet reported.
                                if (!c["inviato"].get<bool>() && !c["cancellato"].get<bool>() && arrivo <= oggi) {
                                  // The keys "termine" and "scaduta" exist only on rows that get
                                  // here, so the template has to test for them. Cancelled stays,
                                  // reported ones and future arrivals don't have them.
                                  auto sc = soggiorni::scadenza(r, adesso);
                                  c["termine"] = soggiorni::descrivi_scadenza(sc);
                                  c["scaduta"] = sc.scaduta;
                                }
                                return c;
                              });
  Json ctx = {{"titolo", "Soggiorni"},
              {"ci_sono", !pagina.righe.empty()},
              {"cerca", cerca},
              {"oggi", oggi},
              {"url_lista", server::url_for("alloggiati.lista")},
              {"url_nuovo", server::url_for("alloggiati.nuovo")},
              {"url_calendario", server::url_for("alloggiati.calendario")}};
  ctx["filtri"] = filtri_elenco(database::get_db(), oggi, filtro, cerca);
  ctx["filtro"] = filtro ? filtro->chiave : "";
  // Above the first page of the whole list, what is due, the nearest deadline first.
  Json urgenti = Json::array();
  const std::string numero_pagina = req.query.testo("pagina");
  // A missing page number and "1" both mean the first page. A search or a filter leaves the due
  // stays out, since they are taken from all the stays and not from the ones listed.
  if (cerca.empty() && !filtro && (numero_pagina.empty() || numero_pagina == "1")) {
    for (const auto& d : soggiorni::per_urgenza(database::get_db(), adesso)) {
      long long id = d.soggiorno.intero("id");
      urgenti.push_back({{"id", id},
                         {"url", dettaglio(id)},
                         {"immobile", d.soggiorno.testo("immobile")},
                         {"data_arrivo", d.soggiorno.testo("data_arrivo")},
                         {"termine", soggiorni::descrivi_scadenza(d.scadenza)},
                         {"scaduta", d.scadenza.scaduta},
                         {"via_pec", d.scadenza.via_pec}});
    }
  }
  // Read before the array is moved into the context on the next line, after which it can no longer
  // be asked.
  ctx["ci_sono_urgenti"] = !urgenti.empty();
  ctx["urgenti"] = std::move(urgenti);
  ctx["soggiorni"] = std::move(pagina.righe);
  ctx["paginazione"] = std::move(pagina.paginazione);
  return server::render(req, "soggiorni/lista.html", std::move(ctx));
}

// The same list of regimes from which dettaglio takes the name to show for a stored code.
Json opzioni_regimi(const std::string& scelto) {
  std::vector<std::pair<std::string, std::string>> coppie;
  for (const auto& v : database::regimi_fiscali()) coppie.emplace_back(v.codice, v.nome);
  return server::opzioni(coppie, scelto);
}

// The form's values: a stored stay or the defaults of a new one.
Json contesto_form(Connessione& db, const std::optional<Riga>& riga) {
  // A new stay starts with just these two values. The other fields are absent, so the readings
  // below have to cope with a missing key.
  Json s = riga ? riga->json() : Json{{"regime_fiscale", "cedolare_21"}, {"stato", "confermato"}};
  std::optional<long long> immobile;
  if (riga) immobile = riga->intero("immobile_id");
  std::vector<std::pair<std::string, std::string>> immobili;
  // The stay's present property is passed along when editing, and an entry that is no longer
  // active is labelled as archived, so the landlord can tell why it appears in the menu.
  for (const auto& r : contratti::immobili_proponibili(db, immobile)) {
    immobili.emplace_back(r.testo("id"), r.testo("nome") + (r.intero("attivo") ? "" : " (archiviato)"));
  }
  // The amounts are written for the form's fields under names of their own, beside the stored
  // values. A key that is missing, as in a new stay, is passed on as a null value.
  s["canone_modulo"] = server::importo_modulo(s.value("canone_totale", Json()));
  s["commissione_modulo"] = server::importo_modulo(s.value("commissione", Json()));
  s["ritenuta_modulo"] = server::importo_modulo(s.value("ritenuta", Json()));
  static const std::vector<seed::Coppia> stati = {{soggiorni::CONFERMATO, "Confermato"},
                                                  {soggiorni::CANCELLATO, "Cancellato"}};
  // The empty choice goes in front of a copy, so the shared seed list stays without it.
  std::vector<seed::Coppia> fonti = {{"", "— Nessuna —"}};
  fonti.insert(fonti.end(), seed::FONTI_PRENOTAZIONE.begin(), seed::FONTI_PRENOTAZIONE.end());
  Json ctx = {{"titolo", riga ? "Modifica soggiorno" : "Nuovo soggiorno"},
              {"modifica", riga.has_value()},
              {"immobili", server::opzioni(immobili, immobile ? std::to_string(*immobile) : "")},
              {"fonti", server::opzioni(fonti, testo_di(s, "fonte_prenotazione"))},
              {"regimi", opzioni_regimi(testo_di(s, "regime_fiscale"))},
              {"stati", server::opzioni(stati, testo_di(s, "stato"))},
              {"tipi_data",
               {{"data_arrivo", tipo_input_data(s, "data_arrivo")},
                {"data_partenza", tipo_input_data(s, "data_partenza")}}}};
  // The endpoint "alloggiati.salva" is registered twice, with and without an id. With the id the
  // form changes this stay and its cancel link returns to it; without, it creates one and
  // cancelling returns to the list.
  if (riga) {
    long long id = riga->intero("id");
    ctx["url_salva"] = url_soggiorno("alloggiati.salva", id);
    ctx["url_annulla"] = url_soggiorno("alloggiati.dettaglio", id);
  } else {
    ctx["url_salva"] = server::url_for("alloggiati.salva");
    ctx["url_annulla"] = server::url_for("alloggiati.lista");
  }
  // Moved only now, because the menus and the date fields above still read from `s`.
  ctx["soggiorno"] = std::move(s);
  ctx["conferma_camere"] = soggiorni::CONFERMA_CAMERE;
  return ctx;
}

Risposta nuovo(Richiesta& req) {
  return server::render(req, "soggiorni/form.html", contesto_form(database::get_db(), std::nullopt));
}

Risposta modifica(Richiesta& req) {
  auto& db = database::get_db();
  auto riga = soggiorni::carica(db, req.id("soggiorno_id"));
  if (!riga) return non_trovato(req);
  return server::render(req, "soggiorni/form.html", contesto_form(db, riga));
}

// Serves both creating and changing: the id is present only when the address carries it, and it
// decides the form to return to and the message. The form is read in full before anything is
// saved.
Risposta salva(Richiesta& req) {
  auto da_aggiornare = id_facoltativo(req, "soggiorno_id");
  std::string indietro = da_aggiornare ? url_soggiorno("alloggiati.modifica", *da_aggiornare)
                                       : server::url_for("alloggiati.nuovo");
  auto letto = soggiorni::leggi(req.form);
  if (!letto) return server::rifiuta(req, letto.fallimento(), indietro);
  auto salvato = soggiorni::salva(database::get_db(), *letto, da_aggiornare);
  // A failure while saving also gets the address of the list, besides that of the form, unlike a
  // failure while reading the form.
  if (!salvato) return server::fallito_modulo(req, salvato.fallimento(), indietro, server::url_for("alloggiati.lista"));
  auto contratto = soggiorni::avviso_contratto(database::get_db(), *letto);
  auto risposta = al_soggiorno(req, *salvato, "success", da_aggiornare ? soggiorni::AGGIORNATO : soggiorni::CREATO);
  // Added after al_soggiorno has set its own message, so the notice about the contract follows the
  // confirmation. That is why the answer is built first and returned last.
  if (contratto) req.flash("info", *contratto);
  return risposta;
}

// Gathers in one page what the stay involves: guests with their role and missing data,
// identifications, the state of the report, payment, tourist tax and receipts. It only reads; the
// actions are addresses in the context, each served by a handler of its own.
Risposta dettaglio(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("soggiorno_id");
  auto riga = soggiorni::carica_con_immobile(db, id);
  if (!riga) return non_trovato(req);
  auto ospiti = soggiorni::ospiti_con_tipo(db, id);
  // Identifications are indexed by guest so that each row below finds its own. Should a guest come
  // twice, the first one read is kept, since emplace doesn't replace. Reading the id next to the
  // move is fine: the row is moved only inside emplace, once the id has been taken.
  std::map<long long, Riga> identificati;
  for (auto& r : soggiorni::identificazioni(db, id)) identificati.emplace(r.intero("ospite_id"), std::move(r));
  const std::string oggi = orologio::oggi();

  Json righe = Json::array();
  long long senza_identificazione = 0;
  for (const auto& [o, tipo] : ospiti) {
    long long oid = o.intero("id");
    Json g = Json::object();
    g["id"] = oid;
    g["cognome"] = o.testo("cognome");
    g["nome"] = o.testo("nome");
    g["data_nascita"] = o.testo("data_nascita");
    g["tipo_ospite"] = tipo;
    g["etichetta_tipo"] = std::string(etichetta(seed::TIPO_ALLOGGIATO, tipo));
    g["ruoli"] = server::opzioni(seed::TIPO_ALLOGGIATO, tipo);
    // The check takes the role along with the guest's data, so what is missing is counted for the
    // role held in this stay. The page shows the count, and zero means complete.
    size_t mancanti = alloggiati::valida_ospite(o, tipo).size();
    g["mancanti"] = mancanti;
    g["completo"] = mancanti == 0;
    g["url_ospite"] = server::url_for("ospiti.modifica", {{"ospite_id", oid}});
    g["url_tipo"] = server::url_for("alloggiati.cambia_tipo_ospite", {{"soggiorno_id", id}, {"ospite_id", oid}});
    g["url_rimuovi"] = server::url_for("alloggiati.rimuovi_ospite", {{"soggiorno_id", id}, {"ospite_id", oid}});
    // The name exactly as the record carries it.
    auto cognome = alloggiati::testo_per_record(o.testo("cognome"));
    auto nome = alloggiati::testo_per_record(o.testo("nome"));
    // Left empty when either part can't be written in the record. The trim removes the joining
    // space when the surname or the name is empty.
    g["nome_record"] = cognome && nome ? trim(*cognome + " " + *nome) : "";
    g["url_identificazione"] =
        server::url_for("alloggiati.identificazione", {{"soggiorno_id", id}, {"ospite_id", oid}});
    auto ident = identificati.find(oid);
    g["identificato"] = ident != identificati.end();
    // Without an identification the mode is empty, so the menu is built with no stored mode to
    // mark.
    std::string modo = ident != identificati.end() ? ident->second.testo("modo") : "";
    g["modi"] = server::opzioni(soggiorni::MODI_IDENTIFICAZIONE, modo);
    if (ident != identificati.end()) {
      g["identificazione"] = {{"modo", std::string(etichetta(soggiorni::MODI_IDENTIFICAZIONE, modo))},
                              {"verificato_da", ident->second.testo("verificato_da")},
                              {"verificato_il", ident->second.testo("verificato_il")}};
    } else {
      // The count feeds the warning on the page. The row still gets a date, today's, as the value
      // proposed for the identification to record.
      ++senza_identificazione;
      g["identificazione"] = {{"verificato_il", oggi}};
    }
    righe.push_back(std::move(g));
  }
  // A lone guest is reported as a single guest whatever role the stay gives them.
  if (righe.size() == 1) righe[0]["da_solo"] = true;
  auto errori = alloggiati::prepara_contenuto(db, id).second;
  // With no guests the page says so through "ci_sono_ospiti", and the errors would only repeat it.
  // Clearing them doesn't make the file look ready, because "file_pronto" asks for guests as well.
  if (ospiti.empty()) errori.clear();
  const auto scadenza = soggiorni::scadenza(*riga, orologio::adesso());

  Json s = riga->json();
  // The template gets plain flags beside the stored columns, so it doesn't have to know the
  // state's text or how an empty date is to be read.
  s["cancellato"] = riga->testo("stato") == soggiorni::CANCELLATO;
  s["inviato"] = riga->intero("alloggiati_inviato") != 0;
  // Guests are reported from their arrival: not before.
  s["arrivato"] = riga->testo("data_arrivo") <= oggi;
  s["pagato"] = !riga->testo("data_pagamento").empty();
  s["fonte"] = std::string(etichetta(seed::FONTI_PRENOTAZIONE, riga->testo("fonte_prenotazione")));
  s["metodo"] = std::string(etichetta(seed::METODI_PAGAMENTO, riga->testo("metodo_pagamento")));
  std::string regime = riga->testo("regime_fiscale");
  // The code is set first and replaced when the list has a name for it: a code no longer listed is
  // shown as it is.
  s["nome_regime"] = regime;
  for (const auto& r : database::regimi_fiscali()) if (r.codice == regime) s["nome_regime"] = r.nome;
  s["url_immobile"] = server::url_for("immobili.dettaglio", {{"immobile_id", riga->intero("immobile_id")}});
  // The payment form proposes the stay's price the first time, then what was recorded.
  s["importo_modulo"] = server::importo_modulo(s["pagato"].get<bool>() ? s.value("importo_pagato", Json())
                                                                          : s.value("canone_totale", Json()));

  // Says that the report hasn't been marked as sent and the stay isn't cancelled; it doesn't look
  // at the arrival, which the page gets apart in s["arrivato"]. It also gates "via_pec", so the
  // certified mail is proposed only while there is still something to report.
  const bool da_comunicare = !s["inviato"].get<bool>() && !s["cancellato"].get<bool>();
  // Two addresses lead to the guest sheet: the plain one opens it on the desktop, the one with
  // scarica=1 makes pdf_dati send the file. The address for a new guest carries the stay's id and
  // a "ritorno" value, so that page is told which stay it was opened from.
  Json ctx = {{"titolo", "Soggiorno " + riga->testo("immobile")},
              {"oggi", oggi},
              {"da_comunicare", da_comunicare},
              {"termine", soggiorni::descrivi_scadenza(scadenza)},
              {"scaduta", scadenza.scaduta},
              {"ora_nota", scadenza.ora_nota},
              {"via_pec", da_comunicare && scadenza.via_pec},
              {"url_pec", url_soggiorno("alloggiati.pec", id)},
              {"senza_cin", trim(riga->testo("cin")).empty()},
              {"senza_identificazione", senza_identificazione},
              {"documenti", static_cast<long long>(soggiorni::documenti_ospiti(db, id).size())},
              {"url_elimina_documenti", url_soggiorno("alloggiati.elimina_documenti", id)},
              {"mancano_identificazioni", senza_identificazione > 0},
              {"ci_sono_ospiti", !ospiti.empty()},
              {"file_pronto", !ospiti.empty() && errori.empty()},
              {"portale_url", soggiorni::PORTALE_URL},
              {"scadenza_ore", soggiorni::scadenza_ore(riga->intero("numero_notti"))},
              {"metodi", server::opzioni(seed::METODI_PAGAMENTO, riga->testo("metodo_pagamento"))},
              {"url_modifica", url_soggiorno("alloggiati.modifica", id)},
              {"url_lista", server::url_for("alloggiati.lista")},
              {"url_aggiungi", url_soggiorno("alloggiati.aggiungi_ospite", id)},
              {"url_cerca_ospiti", url_soggiorno("alloggiati.cerca_ospiti", id)},
              {"url_nuovo_ospite", server::url_for("ospiti.nuovo", Json::object(),
                                                   {{"ritorno", "soggiorno"}, {"soggiorno_id", std::to_string(id)}})},
              {"url_cancella", url_soggiorno("alloggiati.cancella", id)},
              {"url_riattiva", url_soggiorno("alloggiati.riattiva", id)},
              {"url_registra_incasso", url_soggiorno("alloggiati.registra_incasso", id)},
              {"url_annulla_incasso", url_soggiorno("alloggiati.annulla_incasso", id)},
              {"url_segna_inviato", url_soggiorno("alloggiati.segna_inviato", id)},
              {"url_annulla_inviato", url_soggiorno("alloggiati.annulla_inviato", id)},
              {"url_genera_txt", url_soggiorno("alloggiati.genera_txt", id)},
              {"url_genera_txt_json", url_soggiorno("alloggiati.genera_txt_json", id)},
              {"url_pdf_dati", url_soggiorno("alloggiati.pdf_dati", id)},
              {"url_pdf_dati_scarica", server::url_for("alloggiati.pdf_dati", {{"soggiorno_id", id}}, {{"scarica", "1"}})},
              {"url_script_pagina", server::url_for("static", {{"filename", "js/soggiorni.js"}})}};
  // Deleting the document copies is proposed only once the stay is marked as reported and while
  // copies remain. elimina_documenti has a refusal of its own for a request made before that.
  ctx["documenti_da_eliminare"] = s["inviato"].get<bool>() && ctx["documenti"].get<long long>() > 0;
  ctx["questura"] = contesto_questura(db, id);
  ctx["ci_sono_errori"] = !errori.empty();
  ctx["errori"] = errori;
  ctx["ospiti"] = std::move(righe);
  // Moved after the last reading of `s`, which is the test on the documents above.
  ctx["s"] = std::move(s);
  ctx["imposta"] = sezione_imposta(db, id);
  ctx["ricevute"] = ricevute_del_soggiorno(db, id);
  ctx["ci_sono_ricevute"] = !ctx["ricevute"].empty();
  // Differs from "ci_sono_ricevute", which counts cancelled receipts too: a stay whose receipts
  // were all cancelled has receipts to list but no valid one.
  ctx["ha_ricevuta_valida"] = !ricevute::valide_del_soggiorno(db, id).empty();
  ctx["soglia_bollo"] = formato::importo_modulo(config::SOGLIA_BOLLO);
  // The key is present only when the stay has a tax line for the receipt; its amount is in cents
  // and is formatted here.
  if (auto riga_imposta = imposta_soggiorno::riga_ricevuta(db, id)) {
    ctx["imposta_ricevuta"] = imposta_soggiorno::euro_cent(riga_imposta->importo_cent);
  }
  return server::render(req, "soggiorni/dettaglio.html", std::move(ctx));
}

// The form is checked before the guest is looked for. An unreadable form returns to the guests'
// part of the page, while a guest that can't be found is reported with a message of its own.
Risposta identificazione(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  auto letta = soggiorni::leggi_identificazione(req.form);
  if (!letta) return server::rifiuta(req, letta.fallimento(), url_soggiorno("alloggiati.dettaglio", id) + "#ospiti");
  if (!soggiorni::registra_identificazione(database::get_db(), id, req.id("ospite_id"), *letta)) {
    return al_soggiorno(req, id, "error", soggiorni::OSPITE_NON_TROVATO);
  }
  return al_soggiorno(req, id, "success", soggiorni::IDENTIFICAZIONE_REGISTRATA);
}

// No mail at all means that the stay doesn't exist. Problems with its data don't stop the page:
// they are listed beside the text prepared so far.
Risposta pec(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("soggiorno_id");
  auto email = alloggiati::prepara_pec(db, id);
  if (!email) return non_trovato(req);
  Json ctx = {{"titolo", "Comunicazione alla Questura per PEC"},
              {"oggetto", email->oggetto},
              {"testo", email->testo},
              {"indirizzo", email->indirizzo},
              {"mailto", email->mailto},
              {"ci_sono_errori", !email->messaggi.empty()},
              {"errori", email->messaggi},
              {"url_genera_txt", url_soggiorno("alloggiati.genera_txt", id)},
              {"url_eml", url_soggiorno("alloggiati.pec_eml", id)},
              {"url_soggiorno", url_soggiorno("alloggiati.dettaglio", id)},
              {"url_salva_pec", url_soggiorno("alloggiati.salva_pec_questura", id)}};
  return server::render(req, "soggiorni/pec.html", std::move(ctx));
}

Risposta elimina_documenti(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  auto eliminati = soggiorni::elimina_documenti_ospiti(database::get_db(), id);
  // No value means that nothing was deleted, because the stay isn't reported yet; the copies are
  // still needed until then. This differs from a count of zero, which is a success.
  if (!eliminati) return al_soggiorno(req, id, "error", soggiorni::DOCUMENTI_PRIMA_DEL_INVIO);
  std::string messaggio = soggiorni::DOCUMENTI_ELIMINATI;
  // The two characters "%n" give way to the count: with 3 copies deleted, "%n" becomes "3". The
  // message has to keep that marker, since replace throws when find doesn't meet it.
  messaggio.replace(messaggio.find("%n"), 2, std::to_string(*eliminati));
  return al_soggiorno(req, id, "success", std::move(messaggio));
}

// The Questura's certified address, kept in the settings for the next late report.
Risposta salva_pec_questura(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  std::string indirizzo = trim(req.form.testo("pec_questura"));
  // A check of the shape only: at most 254 bytes, an @ somewhere, and no blanks, line breaks,
  // angle brackets, commas or semicolons. So one bare address passes, while "Name <address>" or
  // two addresses separated by a comma are refused. Blanks at the ends don't matter, because they
  // are trimmed first.
  const bool valido = indirizzo.size() <= 254 && indirizzo.find('@') != std::string::npos &&
                      indirizzo.find_first_of(" \r\n\t<>,;") == std::string::npos;
  if (!valido) {
    req.flash("error", "Indirizzo PEC della Questura non valido: scriverlo per intero, ad esempio "
                       "nome@pec.poliziadistato.it.");
  } else {
    // Saved under one key for the whole program and not with the stay: the id in the address only
    // serves to return to the same mail page.
    database::scrivi_impostazione(database::get_db(), alloggiati::CHIAVE_PEC_QUESTURA, indirizzo);
    req.flash("success", "Indirizzo PEC della Questura salvato.");
  }
  return server::redirect(url_soggiorno("alloggiati.pec", id));
}

// Answers with the label and the detail already written, so the script has only to show them. The
// birth date tells apart guests of the same name; without one the detail is empty.
Risposta cerca_ospiti(Richiesta& req) {
  Json lista = Json::array();
  for (const auto& r : soggiorni::cerca_disponibili(database::get_db(), req.id("soggiorno_id"), req.query.testo("q"))) {
    std::string nascita = r.testo("data_nascita");
    lista.push_back({{"id", r.intero("id")},
                     {"etichetta", r.testo("cognome") + " " + r.testo("nome")},
                     {"dettaglio", nascita.empty() ? "" : "nato il " + server::filtro_data_it(nascita)}});
  }
  return server::json(lista);
}

// Writes nothing itself: it takes the guest chosen in the form and redirects to the address that
// does the linking. An empty, unreadable or zero choice stops here with a request to select
// someone.
Risposta aggiungi_ospite(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  auto ospite = leggi_intero(req.form.testo("ospite_id"));
  if (!ospite || *ospite == 0) return al_soggiorno(req, id, "error", soggiorni::SELEZIONARE_OSPITE);
  return server::redirect(
      server::url_for("alloggiati.aggiungi_ospite_esistente", {{"soggiorno_id", id}, {"ospite_id", *ospite}}));
}

Risposta aggiungi_ospite_esistente(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  // The outcome decides where to go: a missing stay has no page to return to and goes through
  // non_trovato, while a missing guest is reported on the stay's page.
  switch (soggiorni::aggiungi_ospite(database::get_db(), id, req.id("ospite_id"))) {
    case soggiorni::Collegamento::soggiorno_mancante:
      return non_trovato(req);
    case soggiorni::Collegamento::ospite_mancante:
      return al_soggiorno(req, id, "error", soggiorni::OSPITE_NON_TROVATO);
    case soggiorni::Collegamento::aggiunto:
      break;
  }
  return al_soggiorno(req, id, "success", soggiorni::OSPITE_AGGIUNTO);
}

Risposta cambia_tipo_ospite(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  // The role arrives as the form sends it and is passed on unchanged. The empty message on the
  // next line makes the return silent, so the page simply shows the role now stored.
  soggiorni::cambia_tipo_ospite(database::get_db(), id, req.id("ospite_id"), req.form.testo("tipo_ospite"));
  return al_soggiorno(req, id, "success", "");
}

Risposta rimuovi_ospite(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  soggiorni::rimuovi_ospite(database::get_db(), id, req.id("ospite_id"));
  return al_soggiorno(req, id, "success", soggiorni::OSPITE_RIMOSSO);
}

Risposta da_contratto(Richiesta& req) {
  auto esito = soggiorni::da_contratto(database::get_db(), req.id("contratto_id"));
  if (!esito) return mancante(req, soggiorni::CONTRATTO_NON_TROVATO, "contratti.lista");
  // The stay is opened in either case. The message appears only when this request created it; when
  // the contract already had one, its page opens without a message.
  return al_soggiorno(req, esito->id, "success", esito->creata ? soggiorni::CREATO_DA_CONTRATTO : "");
}

Risposta cancella(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  // Cancelling changes the state through the same call that riattiva uses with CONFERMATO. The
  // stay's page is opened again afterwards, now showing it as cancelled.
  soggiorni::imposta_stato(database::get_db(), id, soggiorni::CANCELLATO);
  return al_soggiorno(req, id, "success", soggiorni::DISDETTO);
}

Risposta riattiva(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  soggiorni::imposta_stato(database::get_db(), id, soggiorni::CONFERMATO);
  return al_soggiorno(req, id, "success", soggiorni::RIATTIVATO);
}

// Reads the payment from the form, with today's date at hand, and records it. The receipt is a
// further step with an outcome of its own, which doesn't undo the payment.
Risposta registra_incasso(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  auto incasso = soggiorni::leggi_incasso(req.form, orologio::oggi());
  if (!incasso) return server::rifiuta(req, incasso.fallimento(), url_soggiorno("alloggiati.dettaglio", id));
  auto esito = soggiorni::registra_incasso(database::get_db(), id, *incasso);
  if (!esito.registrato) return non_trovato(req);
  // The payment stands even when its receipt couldn't be issued: both messages are then shown, the
  // error first and the confirmation after it.
  if (esito.errore_ricevuta) req.flash("error", "Ricevuta non emessa: " + *esito.errore_ricevuta);
  return al_soggiorno(req, id, "success", std::move(esito.messaggio));
}

Risposta annulla_incasso(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  // The service returns the message to show, since what it has to say depends on what it found.
  return al_soggiorno(req, id, "success", soggiorni::annulla_incasso(database::get_db(), id));
}

// Asked first on a page of its own, so that the question works without
// scripts; the page's form sends the confirmation.
Risposta segna_inviato(Richiesta& req) {
  // One address serves both steps. The first request comes without conferma=1 and gets the
  // question, with the number of guests; the page's form sends the same address again with
  // conferma=1, and only then is the stay marked. The checks run both times, since the stay may
  // change between the two.
  auto& db = database::get_db();
  long long id = req.id("soggiorno_id");
  auto riga = soggiorni::carica_con_immobile(db, id);
  if (!riga) return non_trovato(req);
  // Arrivals after today are refused before the question is even asked; an arrival today is
  // accepted.
  if (riga->testo("data_arrivo") > orologio::oggi()) return al_soggiorno(req, id, "error", soggiorni::NON_ANCORA_ARRIVATO);
  if (req.form.testo("conferma") != "1") {
    Json ctx = {{"titolo", "Segna come comunicato"},
                {"domanda", soggiorni::domanda_segna_inviato(*riga, soggiorni::ospiti(db, id).size())},
                {"url_segna_inviato", url_soggiorno("alloggiati.segna_inviato", id)},
                {"url_soggiorno", url_soggiorno("alloggiati.dettaglio", id)}};
    return server::render(req, "soggiorni/conferma_inviato.html", std::move(ctx));
  }
  soggiorni::segna_inviato(db, id, orologio::oggi());
  return al_soggiorno(req, id, "success", soggiorni::SEGNATO_INVIATO);
}

Risposta annulla_inviato(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  // A false result is taken as a stay that doesn't exist.
  if (!soggiorni::annulla_inviato(database::get_db(), id)) return non_trovato(req);
  return al_soggiorno(req, id, "success", soggiorni::INVIO_ANNULLATO);
}

// The calendar's rows: a hundred properties and more, each a row of day
// cells for each lane, most of them free, and a free day looks the same on
// every row: the free days are written once, in `libere`, and a run of them is
// one slice of it. A period is one cell across its days, a link to its stay
// or lease. The rows are written one after the other into one text.
struct RigheCalendario {
  server::RigheHtml immobile{"soggiorni/_immobile.html"};
  server::RigheHtml corsia{"soggiorni/_corsia.html"};
  server::RigheHtml periodo{"soggiorni/_periodo.html"};
  // The number of days in the month shown; days are counted from 1, as on the calendar.
  unsigned giorni;
  std::string libere;             // the free cells of the whole month
  std::vector<size_t> inizio;     // where day g's free cell starts in `libere`, and its end at giorni + 1
  std::string celle, testo, descrizione;  // reused from row to row
  server::UrlPerId soggiorno{"alloggiati.dettaglio", "soggiorno_id"};
  server::UrlPerId contratto{"contratti.dettaglio", "contratto_id"};

  // With 30 days `inizio` has 32 places: place 0 is unused, 1 to 30 hold where each day's cell
  // starts, and 31 holds the end of the text, so day 30 has an end like the others. When today
  // isn't in the month shown, oggi_giorno is 0 and no day is marked. `giorni` is declared before
  // `inizio` and set first.
  RigheCalendario(unsigned n, unsigned oggi_giorno) : giorni(n), inizio(n + 2, 0) {
    server::RigheHtml h{"soggiorni/_giorno.html"};
    for (unsigned g = 1; g <= giorni; ++g) {
      inizio[g] = libere.size();
      // riga(libere) adds the cell to the end of the text, so the length taken just before it is
      // where this day begins.
      h.numero("giorno", g).se("oggi", g == oggi_giorno).riga(libere);
    }
    inizio[giorni + 1] = libere.size();
  }

  // The free cells of days da to a - 1.
  void libere_da(unsigned da, unsigned a) {
    // The last day is excluded: from 5 to 8 copies the cells of days 5, 6 and 7 in a single
    // append. When two periods touch, da equals a and nothing is added.
    if (da < a) celle.append(libere, inizio[da], inizio[a] - inizio[da]);
  }

  // What the landlord reads on the link: the whole label where the days give
  // it room (about three letters a day), else its initial; the description
  // (the link's title, and its name when only the initial shows) says it all.
  void testo_breve(const cal::Periodo& p) {
    // Both ends count: from day 5 to day 8 makes 4 days.
    const unsigned giorni_periodo = p.ultimo - p.primo + 1;
    const size_t etichetta = caratteri(p.etichetta);
    testo = p.etichetta;
    // The 3 added to the lengths is the separator " · ". Over 4 days there is room for 12
    // characters: a label of 6 and a name of 3 make exactly 12 and are written together, while a
    // name of 4 is left out and only the label remains. Lengths are counted in characters, not
    // bytes, so accented letters weigh the same as others.
    if (!p.chi.empty() && etichetta + caratteri(p.chi) + 3 <= giorni_periodo * 3) testo.append(" · ").append(p.chi);
    // The final test is a little wider, three and a half characters a day, kept in whole numbers
    // by doubling: 2 days allow 7 characters. A label of 8 gives 16 against 14 and is cut to its
    // initial.
    if (caratteri(testo) * 2 <= giorni_periodo * 7) return;
    // The initial: the first character whole, whatever its bytes.
    size_t fine = 1;
    while (fine < p.etichetta.size() && (static_cast<unsigned char>(p.etichetta[fine]) & 0xC0) == 0x80) ++fine;
    // In UTF-8 the bytes after a character's first have 10 as their top two bits, which is what
    // the loop skips. For a label starting with "È", two bytes long, `fine` ends at 2 and both are
    // copied; copying one would leave broken text in the page.
    testo.assign(p.etichetta, 0, fine);
  }

  // A nonzero contratto_id is what makes a period a lease, here and in the cells below. A lease
  // reads "Locato a ... dal ... al ... (contratto n. 12)", a stay starts with its label instead.
  // The dates come from p.dal and p.al, while the cell is placed by the days primo and ultimo.
  void scrivi_descrizione(const cal::Periodo& p) {
    descrizione = p.contratto_id ? "Locato" : p.etichetta;
    if (p.contratto_id && !p.chi.empty()) descrizione.append(" a ").append(p.chi);
    descrizione.append(" dal ").append(formato::data_it(p.dal)).append(" al ").append(formato::data_it(p.al));
    descrizione.append(p.contratto_id ? " (contratto n. " : " (soggiorno n. ")
        .append(std::to_string(p.contratto_id ? p.contratto_id : p.soggiorno_id))
        .append(")");
  }

  // The cells of one lane into `celle`.
  void celle_corsia(const std::vector<cal::Periodo>& lane) {
    // `celle` may just have been moved from by corpo, so it is cleared before being used again.
    // The periods of a lane have to come in order of day and without overlapping, since `g`, the
    // first day not yet written, only moves forward. In a month of 30 days with one period from 5
    // to 9, the lane gets free cells 1 to 4, one wide cell, then free cells 10 to 30.
    celle.clear();
    unsigned g = 1;
    for (const auto& p : lane) {
      libere_da(g, p.primo);
      // These two calls fill the shared `testo` and `descrizione`, which the cell below reads, so
      // they must come first for each period. The text is shorter than the label only when it was
      // cut to the initial; that comparison is how "iniziale" is decided.
      testo_breve(p);
      scrivi_descrizione(p);
      // In the order the template first names them, which the writer finds fastest.
      periodo.numero("giorni", p.ultimo - p.primo + 1)
          .numero("giorno", p.primo)
          .testo("tipo", p.contratto_id ? "contratto" : "soggiorno")
          .numero("record", p.contratto_id ? p.contratto_id : p.soggiorno_id)
          .testo("classe", p.classe)
          .testo("url", p.contratto_id ? contratto(p.contratto_id) : soggiorno(p.soggiorno_id))
          .testo("descrizione", descrizione)
          .se("iniziale", testo.size() < p.etichetta.size())
          .testo("testo", testo)
          .riga(celle);
      g = p.ultimo + 1;
    }
    // The end is one past the last day, so the last day is included; a lane without periods is
    // written here entirely, as one slice of the whole month.
    libere_da(g, giorni + 1);
  }

  // Every row of the table body, lane after lane of each property.
  std::string corpo(const std::vector<cal::Immobile>& immobili) {
    std::string out;
    // An estimate to avoid growing the text again and again: for each property a full row of free
    // cells and some room for the rest. Being exceeded costs only a reallocation.
    out.reserve(immobili.size() * (libere.size() + 256));
    for (const auto& imm : immobili) {
      // Each property needs at least one lane, even an empty one, because front() is called
      // without asking. The first lane is written together with the property's name and its number
      // of lanes.
      celle_corsia(imm.corsie.front());
      immobile.numero("id", imm.id)
          .numero("corsie", static_cast<long long>(imm.corsie.size()))
          .testo("nome", imm.nome)
          .testo("celle", std::move(celle))
          .riga(out);
      // The further lanes, from the second on, use a template that carries only the property's id
      // and the cells.
      for (size_t i = 1; i < imm.corsie.size(); ++i) {
        celle_corsia(imm.corsie[i]);
        corsia.numero("id", imm.id).testo("celle", std::move(celle)).riga(out);
      }
    }
    return out;
  }
};

// Works out the month and the page of properties, has cal::calcola lay out the periods, then
// writes the body of the table with RigheCalendario. Year and month come from the query, with the
// current month passed as the alternative.
Risposta calendario(Richiesta& req) {
  const std::string oggi = orologio::oggi();
  const date::Mese corrente = *date::mese_di(oggi);
  const date::Mese m = date::mese_richiesto(req.query.get("anno"), req.query.get("mese"), corrente);
  auto& db = database::get_db();
  // A page of properties at a time: a month of a thousand is more than a
  // browser lays out quickly, and more than anyone reads at once.
  auto pagina = server::paginazione(req, cal::quanti_immobili(db));
  const bool una_pagina = pagina.valori.value("pagine", 1LL) == 1;
  // When the properties fit on a single page no slice is asked for, and the default Parte is
  // passed instead.
  auto c = cal::calcola(db, m, una_pagina ? cal::Parte{} : cal::Parte{pagina.salta, pagina.righe});
  // The day is taken from the last two characters of today's date, so "07" gives 7. For any other
  // month it is 0, which matches no day because days start from 1.
  const unsigned oggi_giorno = m == corrente ? static_cast<unsigned>(std::stoi(oggi.substr(8, 2))) : 0;

  Json giorni = Json::array();
  for (unsigned g = 1; g <= c.giorni; ++g) giorni.push_back({{"giorno", g}, {"oggi", g == oggi_giorno}});
  // Another month keeps the page of properties shown.
  const auto numero_pagina = pagina.valori.value("pagina", 1LL);
  // A month without a neighbour gives a null value, so the template can leave the arrow out. The
  // page is added to the link only from the second on, which keeps the common address short.
  auto link = [numero_pagina](const std::optional<date::Mese>& x) -> Json {
    if (!x) return Json();
    std::vector<std::pair<std::string, std::string>> query = {{"anno", std::to_string(x->anno)},
                                                              {"mese", std::to_string(x->mese)}};
    if (numero_pagina > 1) query.emplace_back("pagina", std::to_string(numero_pagina));
    return {{"anno", x->anno}, {"mese", x->mese}, {"url", server::url_for("alloggiati.calendario", Json::object(), query)}};
  };
  Json ctx = {{"titolo", "Calendario occupazione"},
              {"anno", m.anno},
              {"mese", m.mese},
              {"nome_mese", date::nome_mese(m.mese)},
              {"giorni", std::move(giorni)},
              {"righe", RigheCalendario(c.giorni, oggi_giorno).corpo(c.immobili)},
              {"ci_sono_immobili", !c.immobili.empty()},
              {"paginazione", std::move(pagina.valori)},
              {"oggi_giorno", oggi_giorno},
              {"mese_prec", link(date::precedente(m))},
              {"mese_succ", link(date::successivo(m))},
              {"url_oggi", server::url_for("alloggiati.calendario")},
              {"url_lista", server::url_for("alloggiati.lista")},
              {"url_script_pagina", server::url_for("static", {{"filename", "js/calendario_soggiorni.js"}})}};
  return server::render(req, "soggiorni/calendario.html", std::move(ctx));
}

// The file is written anew and sent to the browser; when it can't be, the reasons are shown on the
// stay's page.
Risposta genera_txt(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  auto file = alloggiati::_genera_file_txt(database::get_db(), id);
  if (!file) return server::fallito_verso(req, file.fallimento(), url_soggiorno("alloggiati.dettaglio", id));
  return server::send_file(file->percorso, file->nome, false, "text/plain");
}

// The desktop's counterpart of genera_txt: the same file is written, but instead of being sent it
// is shown in its folder, from where it can be uploaded to the portal.
Risposta genera_txt_json(Richiesta& req) {
  const long long id = req.id("soggiorno_id");
  return server::documento_json(
      [id]() -> Esito<fs::path> {
        auto file = alloggiati::_genera_file_txt(database::get_db(), id);
        // The function returns just a path, while _genera_file_txt returns the path with a name:
        // the failure is therefore handed over explicitly and the path taken out on success.
        if (!file) return file.fallimento();
        return file->percorso;
      },
      desktop::rivela_in_cartella, TXT_NON_SCRITTO);
}

// The guest data sheet: opened with the system's viewer (the desktop window's
// button), or sent as a download with ?scarica=1 (the link a browser follows).
Risposta pdf_dati(Richiesta& req) {
  const long long id = req.id("soggiorno_id");
  // Only the exact value "1" asks for the download; anything else opens the sheet on this computer
  // and answers with JSON. The sheet is written anew in both cases.
  if (req.query.testo("scarica") != "1") {
    return server::documento_json([id] { return scheda_ospiti::scrivi(database::get_db(), id); }, desktop::apri_file,
                                  SCHEDA_NON_SCRITTA);
  }
  auto scheda = scheda_ospiti::scrivi(database::get_db(), id);
  if (!scheda) return server::fallito_verso(req, scheda.fallimento(), url_soggiorno("alloggiati.dettaglio", id));
  return server::send_file(*scheda, scheda->filename().string(), false, "application/pdf");
}

}  // namespace

void registra_alloggiati(server::App& app) {
  // The group's name and its path differ: endpoints start with "alloggiati.", addresses with
  // /soggiorni. The name "salva" appears twice, and url_for tells the two apart by whether a stay
  // id is given. Only the one without an id, which creates a stay, is wrapped in una_volta.
  app.gruppo("alloggiati", "/soggiorni")
      .get("lista", "/", lista)
      .get("nuovo", "/nuovo", nuovo)
      .get("calendario", "/calendario", calendario)
      .post("salva", "/salva", server::una_volta(salva))
      .post("da_contratto", "/da-contratto/<int:contratto_id>", da_contratto)
      .get("dettaglio", "/<int:soggiorno_id>", dettaglio)
      .get("modifica", "/<int:soggiorno_id>/modifica", modifica)
      .post("salva", "/<int:soggiorno_id>/salva", salva)
      .get("cerca_ospiti", "/<int:soggiorno_id>/cerca-ospiti", cerca_ospiti)
      .post("aggiungi_ospite", "/<int:soggiorno_id>/aggiungi-ospite", aggiungi_ospite)
      // A GET that writes: reached by a redirect from this program's own pages,
      // refused when the browser says another site asked for it.
      .azione_desktop("aggiungi_ospite_esistente", "/<int:soggiorno_id>/aggiungi/<int:ospite_id>",
                      aggiungi_ospite_esistente)
      .post("cambia_tipo_ospite", "/<int:soggiorno_id>/ospite/<int:ospite_id>/tipo", cambia_tipo_ospite)
      .post("rimuovi_ospite", "/<int:soggiorno_id>/rimuovi/<int:ospite_id>", rimuovi_ospite)
      .post("identificazione", "/<int:soggiorno_id>/ospite/<int:ospite_id>/identificazione", identificazione)
      .get("pec", "/<int:soggiorno_id>/pec", pec)
      .post("salva_pec_questura", "/<int:soggiorno_id>/pec-questura", salva_pec_questura)
      .post("elimina_documenti", "/<int:soggiorno_id>/elimina-documenti", elimina_documenti)
      .post("cancella", "/<int:soggiorno_id>/cancella", cancella)
      .post("riattiva", "/<int:soggiorno_id>/riattiva", riattiva)
      .post("registra_incasso", "/<int:soggiorno_id>/registra-incasso", registra_incasso)
      .post("annulla_incasso", "/<int:soggiorno_id>/annulla-incasso", annulla_incasso)
      .post("segna_inviato", "/<int:soggiorno_id>/segna-inviato", segna_inviato)
      .post("annulla_inviato", "/<int:soggiorno_id>/annulla-inviato", annulla_inviato)
      .azione_desktop("genera_txt", "/<int:soggiorno_id>/genera-txt", genera_txt)
      .azione_desktop("genera_txt_json", "/<int:soggiorno_id>/genera-txt-json", genera_txt_json)
      .azione_desktop("pdf_dati", "/<int:soggiorno_id>/pdf-dati", pdf_dati);
  registra_questura(app);
  // Registered as a function and not as a number, so the count is taken with the date of the day
  // it is asked for and not with that of the program's start.
  app.valore_globale("badge_alloggiati",
                     [](server::Richiesta&) -> server::Json { return soggiorni::da_comunicare(database::get_db(), orologio::oggi()); });
}

}  // namespace velmora::routes
