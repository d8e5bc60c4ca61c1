// Pages and actions of the sending to the police service: check and send a
// stay's records, settle a record without answer, the receipts archive; and
// the account in the settings.
#include "velmora/routes/questura.h"

#include <algorithm>

#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/orologio.h"
#include "velmora/routes/impostazioni.h"
#include "velmora/services/alloggiati_copie.h"
#include "velmora/services/alloggiati_pec.h"
#include "velmora/services/questura.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

// The last argument is the page fragment: after an action the browser reopens the stay at its
// "questura" section instead of at the top. Checking, sending and settling a record all return
// through here.
std::string url_stay(long long id) {
  return server::url_for("alloggiati.dettaglio", {{"soggiorno_id", id}}, {}, "questura");
}

// There are two levels of failure. Without a value in esito the action gave no result, and each of
// its errors becomes a message of its own. With a value the action ran, but tutto_bene may still
// be false: then its single messaggio is shown as an error, not as a success.
Risposta al_soggiorno(Richiesta& req, long long id, const Esito<questura::Risultato>& esito) {
  if (!esito) {
    for (const auto& m : esito.errori()) req.flash("error", m);
  } else {
    req.flash(esito->tutto_bene ? "success" : "error", esito->messaggio);
  }
  // Both outcomes end in a redirect, so reloading the page afterwards does not repeat the POST.
  return server::redirect(url_stay(id));
}

// The caller chooses the destination beforehand and gets it back unchanged whether esito failed or
// not; only the messages differ. On success the text held by esito is the message itself.
Risposta con_messaggio(Richiesta& req, const Esito<std::string>& esito, Risposta risposta) {
  if (!esito) {
    for (const auto& m : esito.errori()) req.flash("error", m);
  } else {
    req.flash("success", *esito);
  }
  return risposta;
}

Risposta verifica(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  return al_soggiorno(req, id, questura::verifica_soggiorno(database::get_db(), id));
}

Risposta invia(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  return al_soggiorno(req, id, questura::invia_soggiorno(database::get_db(), id));
}

Risposta risolvi(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  // Only the exact value "1" says that the record was registered. A missing field or any other
  // text is passed on as false.
  auto esito = questura::risolvi(database::get_db(), id, req.id("invio_id"), req.form.testo("registrata") == "1");
  return con_messaggio(req, esito, server::redirect(url_stay(id)));
}

// The rows keep the order of elenco. Each link is built from the day alone, because the day is the
// key the download route looks a receipt up by.
Json righe_ricevute(const std::vector<questura::RicevutaGiorno>& elenco) {
  Json righe = Json::array();
  for (const auto& r : elenco) {
    righe.push_back({{"giorno", r.giorno},
                     {"scaricata_il", r.scaricata_il},
                     {"url", server::url_for("alloggiati.ricevuta_questura", {{"giorno", r.giorno}})}});
  }
  return righe;
}

Risposta archivio(Richiesta& req) {
  auto& db = database::get_db();
  // No result is taken from this call. The lists below show what is stored at the moment they are
  // read, so a receipt that arrives later appears at the next loading of the page.
  questura::scarica_ricevute_in_sfondo(db);
  auto mancanti = questura::giorni_senza_ricevuta(db, orologio::oggi());
  Json ctx = {{"titolo", "Ricevute Alloggiati Web"},
              {"ricevute", righe_ricevute(questura::ricevute(db))},
              {"in_attesa", Json(mancanti)},
              {"ci_sono_in_attesa", !mancanti.empty()},
              {"url_scarica", server::url_for("alloggiati.scarica_ricevute_questura")},
              {"url_lista", server::url_for("alloggiati.lista")}};
  // Read from the list already placed in ctx, so the flag and the rows cannot disagree.
  ctx["ci_sono"] = !ctx["ricevute"].empty();
  return server::render(req, "soggiorni/ricevute_questura.html", std::move(ctx));
}

// An error and a count can come together, since a download may stop halfway. With scaricate at 3
// and errore filled in, the user sees both messages; the neutral one appears only when there is no
// error and the count is 0.
Risposta scarica_ora(Richiesta& req) {
  auto s = questura::scarica_ricevute(database::get_db());
  if (!s.errore.empty()) req.flash("error", s.errore);
  if (s.scaricate > 0) req.flash("success", "Ricevute scaricate: " + std::to_string(s.scaricate) + ".");
  if (s.errore.empty() && s.scaricate == 0) req.flash("info", "Nessuna nuova ricevuta disponibile.");
  return server::redirect(server::url_for("alloggiati.ricevute_questura"));
}

Risposta ricevuta(Richiesta& req) {
  const std::string& giorno = req.parametri.at("giorno");
  // The route accepts any text as the day, so the date check must come first: text that is not an
  // ISO date never reaches file_ricevuta, and ends in the same branch as a day without a receipt.
  auto file = date::leggi_iso(giorno) ? questura::file_ricevuta(database::get_db(), giorno) : std::nullopt;
  if (!file) {
    // A link of a receipt not (or no longer) in the data folder: the archive says what there is.
    req.flash("error", "La ricevuta di quel giorno non è nell'archivio.");
    return server::redirect(server::url_for("alloggiati.ricevute_questura"));
  }
  // From here on giorno is a date that passed the check, so it can become part of the file name:
  // 2024-03-05 gives ricevuta_alloggiati_2024-03-05.pdf.
  return server::send_file(*file, "ricevuta_alloggiati_" + giorno + ".pdf", true, "application/pdf");
}

// The certified e-mail as a message file for the landlord's PEC client.
Risposta pec_eml(Richiesta& req) {
  long long id = req.id("soggiorno_id");
  auto file = alloggiati::prepara_eml(database::get_db(), id);
  if (!file) {
    // A failure leads back to the stay's PEC page, not to the "questura" section used by the other
    // actions on a stay. The failure is handed over whole, with no messages flashed here.
    return server::fallito_verso(req, file.fallimento(),
                                 server::url_for("alloggiati.pec", {{"soggiorno_id", id}}));
  }
  return server::send_file(file->percorso, file->nome, false, "message/rfc822");
}

Risposta salva_account(Richiesta& req) {
  // The outcome and the destination are arguments of the same call, and C++ does not fix which of
  // them is evaluated first. The destination must therefore not depend on what the service did.
  // The same holds for the other account actions written this way.
  return con_messaggio(req, questura::salva_account(database::get_db(), req.form), alla_pagina("alloggiati-web"));
}

Risposta verifica_credenziali(Richiesta& req) {
  return con_messaggio(req, questura::verifica_credenziali(database::get_db()), alla_pagina("alloggiati-web"));
}

Risposta aggiorna_appartamenti(Richiesta& req) {
  return con_messaggio(req, questura::aggiorna_appartamenti(database::get_db()), alla_pagina("alloggiati-web"));
}

Risposta salva_appartamenti(Richiesta& req) {
  // This service call returns a plain message and not an Esito, so there is no failure branch and
  // con_messaggio is not needed.
  req.flash("success", questura::salva_appartamenti(database::get_db(), req.form));
  return alla_pagina("alloggiati-web");
}

Risposta salva_conservazione(Richiesta& req) {
  // The period is passed as the text of the form, without a check here; a refusal comes back as
  // the errors of the outcome, which con_messaggio shows.
  return con_messaggio(req, alloggiati::salva_conservazione(database::get_db(), req.form.testo("conservazione_copie")),
                       alla_pagina("alloggiati-web"));
}

Risposta aggiorna_tabelle(Richiesta& req) {
  return con_messaggio(req, questura::aggiorna_tabelle(database::get_db()), alla_pagina("alloggiati-web"));
}

}  // namespace

// Turns the state of a stay into plain values and flags, so that the template compares no state
// constants. The url_ entries must match endpoint names given in registra_questura.
Json contesto_questura(Connessione& db, long long soggiorno_id) {
  auto st = questura::stato_soggiorno(db, soggiorno_id);
  Json ospiti = Json::array();
  // These pointers look into the two vectors of st, so st must stay alive and unchanged until the
  // loop over righe has finished.
  std::vector<const questura::OspiteInvio*> righe;
  for (const auto& o : st.ospiti) righe.push_back(&o);
  // Records of guests no longer in the stay follow the current ones and get the same flags, so a
  // pending or refused record of theirs remains visible.
  for (const auto& o : st.fuori_dal_soggiorno) righe.push_back(&o);
  for (const auto* riga : righe) {
    const auto& o = *riga;
    const bool sconosciuto = o.stato == questura::SCONOSCIUTO;
    // The flags combine the state with the answer. VERIFICATO with a positive esito gives
    // verificato, with a negative one respinto; RIFIUTATO with a negative esito also gives
    // respinto. ACCETTATO and SCONOSCIUTO do not look at the answer, and an empty state means
    // da_verificare.
    Json g = {{"ospite_id", o.ospite_id},
              {"nome", o.nome},
              {"record", o.record},
              {"momento", o.momento},
              {"verificato", o.stato == questura::VERIFICATO && o.esito.esito},
              {"respinto", (o.stato == questura::VERIFICATO || o.stato == questura::RIFIUTATO) && !o.esito.esito},
              {"accettato", o.stato == questura::ACCETTATO},
              {"sconosciuto", sconosciuto},
              {"da_verificare", o.stato.empty()},
              {"esito", o.esito.testo()}};
    // The key exists only for records in the unknown state, so the template must test sconosciuto
    // before using it. The link carries both the stay and the invio_id, which risolvi reads back.
    if (sconosciuto) {
      g["url_risolvi"] = server::url_for("alloggiati.risolvi_questura",
                                         {{"soggiorno_id", soggiorno_id}, {"invio_id", o.invio_id}});
    }
    ospiti.push_back(std::move(g));
  }
  Json giorni = Json::array();
  for (const auto& g : st.giorni) {
    auto file = questura::file_ricevuta(db, g);
    // The address is given even when there is no file. The page can tell from scaricata, and
    // following the link without a receipt leads to the archive with an error message.
    giorni.push_back({{"giorno", g},
                      {"scaricata", file.has_value()},
                      {"url", server::url_for("alloggiati.ricevuta_questura", {{"giorno", g}})}});
  }
  Json eliminate = Json::array();
  for (const auto& r : alloggiati::copie_eliminate(db, soggiorno_id)) {
    eliminate.push_back({{"ospite", r.testo("ospite")},
                         {"nome_file", r.testo("nome_file")},
                         {"quando", r.testo("eliminata_il")},
                         {"per_conservazione", r.testo("motivo") == alloggiati::MOTIVO_CONSERVAZIONE}});
  }
  // Must be taken before the return below: there the list is moved away ahead of the flag, and a
  // moved list can no longer say whether it had entries.
  const bool ci_sono_eliminate = !eliminate.empty();
  // puo_verificare needs four things: no errors, nothing pending, not everything accepted, and at
  // least one guest in st.ospiti. A stay that has only records from fuori_dal_soggiorno therefore
  // has ci_sono_ospiti true and puo_verificare false.
  return {{"ospiti", std::move(ospiti)},
          {"copie_eliminate", std::move(eliminate)},
          {"ci_sono_copie_eliminate", ci_sono_eliminate},
          {"ci_sono_ospiti", !righe.empty()},
          {"in_sospeso", st.in_sospeso},
          {"tutti_accettati", st.tutti_accettati},
          {"pronto_invio", st.pronto_invio},
          {"puo_verificare", st.errori.empty() && !st.in_sospeso && !st.tutti_accettati && !st.ospiti.empty()},
          {"giorni", std::move(giorni)},
          {"ci_sono_giorni", !st.giorni.empty()},
          {"url_verifica", server::url_for("alloggiati.verifica_questura", {{"soggiorno_id", soggiorno_id}})},
          {"url_invia", server::url_for("alloggiati.invia_questura", {{"soggiorno_id", soggiorno_id}})},
          {"url_archivio", server::url_for("alloggiati.ricevute_questura")}};
}

Json contesto_account_questura(Connessione& db) {
  auto d = questura::dati_account(db);
  std::vector<std::pair<std::string, std::string>> tipi = {
      {std::string(questura::TIPO_ALBERGO), "Struttura ricettiva (un solo alloggio)"},
      {std::string(questura::TIPO_APPARTAMENTI), "Gestione Appartamenti"}};
  // The empty id stands for a property linked to no apartment, and comes first in each menu.
  std::vector<std::pair<std::string, std::string>> scelte = {{"", "— Nessuno —"}};
  // The label joins id and description: id 12 with "Casa Blu" reads "12 – Casa Blu", and without a
  // description just "12", with no dangling dash.
  for (const auto& a : d.appartamenti) scelte.emplace_back(a.id, a.id + (a.descrizione.empty() ? "" : " – " + a.descrizione));
  Json immobili = Json::array();
  // The property menus are built only for the apartments type of account. For the other type the
  // list stays empty and appartamenti_attivi is false.
  if (d.tipo == questura::TIPO_APPARTAMENTI) {
    for (const auto& immobile : questura::immobili_da_collegare(db)) {
      const std::string& scelto = immobile.id_appartamento;
      // A copy for each property: the option that may be added below belongs to this property's
      // menu and must not leak into the next ones.
      auto opzioni = scelte;
      // A saved id may be missing from the current list of apartments. It is then added with
      // itself as label: with 1 and 2 in the list and 7 saved, the menu also offers 7, selected.
      // Without this the saved choice could not be shown, and saving the form could drop the link.
      if (!scelto.empty() && std::none_of(opzioni.begin(), opzioni.end(), [&](const auto& o) { return o.first == scelto; })) {
        opzioni.emplace_back(scelto, scelto);
      }
      immobili.push_back({{"id", immobile.id}, {"nome", immobile.nome}, {"opzioni", server::opzioni(opzioni, scelto)}});
    }
  }
  const std::string conservazione = database::leggi_impostazione(db, alloggiati::CHIAVE_CONSERVAZIONE_COPIE).value_or("");
  // The password and the key are reported only as saved or not; their values are not put in the
  // context. The nested "url" names are the impostazioni endpoints registered at the end of the
  // file.
  return {{"utente", d.utente},
          {"tipi", server::opzioni(tipi, d.tipo)},
          {"conservazione", server::opzioni(alloggiati::periodi_conservazione(), conservazione)},
          {"appartamenti_attivi", d.tipo == questura::TIPO_APPARTAMENTI},
          {"immobili", std::move(immobili)},
          {"ci_sono_appartamenti", !d.appartamenti.empty()},
          {"password_salvata", d.password_salvata},
          {"chiave_salvata", d.chiave_salvata},
          {"archivio_non_disponibile", !d.archivio_disponibile},
          {"url",
           {{"salva", server::url_for("impostazioni.alloggiati_salva")},
            {"verifica", server::url_for("impostazioni.alloggiati_verifica")},
            {"appartamenti", server::url_for("impostazioni.alloggiati_appartamenti")},
            {"salva_appartamenti", server::url_for("impostazioni.alloggiati_salva_appartamenti")},
            {"tabelle", server::url_for("impostazioni.alloggiati_tabelle")},
            {"conservazione", server::url_for("impostazioni.alloggiati_conservazione")},
            {"archivio", server::url_for("alloggiati.ricevute_questura")}}}};
}

// The first argument of each route is the endpoint name that url_for uses after the group's name,
// such as "alloggiati.verifica_questura". Renaming one means changing its url_for calls too, as
// well as any template that uses it.
void registra_questura(server::App& app) {
  app.gruppo("alloggiati", "/soggiorni")
      .get("ricevute_questura", "/ricevute-alloggiati", archivio)
      .post("scarica_ricevute_questura", "/ricevute-alloggiati/scarica", scarica_ora)
      .get("ricevuta_questura", "/ricevute-alloggiati/<giorno>", ricevuta)
      .azione_desktop("pec_eml", "/<int:soggiorno_id>/pec-eml", pec_eml)
      .post("verifica_questura", "/<int:soggiorno_id>/questura/verifica", verifica)
      .post("invia_questura", "/<int:soggiorno_id>/questura/invia", invia)
      .post("risolvi_questura", "/<int:soggiorno_id>/questura/<int:invio_id>/risolvi", risolvi);
  // The account actions belong to the settings group because their forms sit on the settings page,
  // where each of them also returns.
  app.gruppo("impostazioni", "/impostazioni")
      .post("alloggiati_salva", "/alloggiati", salva_account)
      .post("alloggiati_verifica", "/alloggiati/verifica", verifica_credenziali)
      .post("alloggiati_appartamenti", "/alloggiati/appartamenti", aggiorna_appartamenti)
      .post("alloggiati_salva_appartamenti", "/alloggiati/appartamenti/salva", salva_appartamenti)
      .post("alloggiati_tabelle", "/alloggiati/tabelle", aggiorna_tabelle)
      .post("alloggiati_conservazione", "/alloggiati/conservazione", salva_conservazione);
}

}  // namespace velmora::routes
