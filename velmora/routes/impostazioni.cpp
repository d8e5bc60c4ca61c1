// The settings page: owner data, outgoing e-mail with the test message, logo
// and signature, the update check; the other sections register their own
// endpoints in the same group.
#include "velmora/routes/impostazioni.h"

#include "velmora/database.h"
#include "velmora/routes/questura.h"
#include "velmora/routes/routes.h"
#include "velmora/services/aggiornamenti.h"
#include "velmora/services/impostazioni.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;
namespace imp = velmora::impostazioni;

namespace {

void mostra(Richiesta& req, const imp::Avviso& a) { req.flash(a.categoria, a.testo); }

// The stored image for the page: the address that shows it ("" when there is
// none the browser may decode), the warning for one that cannot be used, and
// whether there is a file to forget.
Json immagine_pagina(Connessione& db, const imp::Immagine& immagine) {
  // Only the presence of a usable file matters here; the `immagine` route looks it up again when
  // the browser asks. A file that is stored but unusable gives an empty `url` with `salvata` true,
  // so the page can still offer to remove it.
  const bool utilizzabile = imp::immagine_utilizzabile(db, immagine).has_value();
  return {{"url", utilizzabile ? server::url_for("impostazioni.immagine", {{"nome", std::string(immagine.base)}}) : ""},
          {"avviso", imp::avviso_immagine(db, immagine).value_or("")},
          {"salvata", imp::immagine_attuale(db, immagine).has_value()}};
}

// The four official lookup tables and whether each is loaded.
Json tabelle_ufficiali(const Json& v) {
  // Each label is paired with the key under which the page values hold the table's row count. The
  // same key goes out as `campo`, so the template can tell the tables apart without relying on the
  // label.
  const std::pair<const char*, const char*> tabelle[] = {{"Comuni (Alloggiati Web)", "n_comuni"},
                                                         {"Stati esteri", "n_stati"},
                                                         {"Tipi di documento", "n_documenti"},
                                                         {"Comuni con codice catastale", "n_belfiore"}};
  Json out = Json::array();
  for (const auto& [nome, chiave] : tabelle) {
    // A missing count is read as 0 and the table is then shown as not loaded; a single row is
    // enough for `caricata` to be true.
    long long n = v.value(chiave, 0LL);
    out.push_back({{"nome", nome}, {"campo", chiave}, {"numero", n}, {"caricata", n > 0}});
  }
  return out;
}

// Starts from the values the service prepares and adds to the same object what belongs to the
// page: ticked boxes, options, images and addresses.
Risposta index(Richiesta& req) {
  auto& db = database::get_db();
  Json v = imp::valori_pagina(db);
  const Json& valori = v["imp"];
  // Reads one stored setting as text, with the default only when the key is missing: a setting
  // stored as empty stays empty. It looks into `v`, so it must not be called once `v` has been
  // moved into the page.
  auto valore = [&valori](const char* chiave, const char* predefinito = "") {
    return valori.value(chiave, std::string(predefinito));
  };
  v["titolo"] = "Impostazioni";
  // The switches are stored as text and only "1" counts as on, so a missing or different value
  // leaves the box unticked.
  v["backup_automatico_spuntato"] = valore("backup_automatico") == "1";
  v["email_allega_ricevuta_spuntato"] = valore("email_allega_ricevuta") == "1";
  static const std::vector<std::pair<std::string_view, std::string_view>> SICUREZZE = {
      {"tls", "STARTTLS (porta 587)"}, {"ssl", "SSL/TLS (porta 465)"}, {"nessuna", "Nessuna"}};
  // When no choice was ever stored, "tls" is preselected.
  v["sicurezze"] = server::opzioni(SICUREZZE, valore("smtp_sicurezza", "tls"));
  v["tabelle_ufficiali"] = tabelle_ufficiali(v);
  v["logo"] = immagine_pagina(db, imp::LOGO);
  v["firma"] = immagine_pagina(db, imp::FIRMA);
  v["alloggiati_ws"] = contesto_account_questura(db);
  v["url"] = {{"proprietario", server::url_for("impostazioni.salva_proprietario")},
              {"email", server::url_for("impostazioni.salva_email")},
              {"solleciti_interessi", server::url_for("impostazioni_inquilini.index")},
              {"email_prova", server::url_for("impostazioni.email_prova")},
              {"logo", server::url_for("impostazioni.carica_logo")},
              {"rimuovi_logo", server::url_for("impostazioni.rimuovi_logo")},
              {"firma", server::url_for("impostazioni.carica_firma")},
              {"rimuovi_firma", server::url_for("impostazioni.rimuovi_firma")},
              {"aggiornamenti", server::url_for("impostazioni.controlla_aggiornamenti")}};
  v["url_css_pagina"] = server::url_for("static", {{"filename", "css/impostazioni.css"}});
  v["url_script_pagina"] = server::url_for("static", {{"filename", "js/impostazioni.js"}});
  return server::render(req, "impostazioni/index.html", std::move(v));
}

// The service returns its outcome as a list of notices, good or bad, and each becomes a flash
// message. The redirect follows in both cases, so a failure is told by the category of the notice
// and not by the answer.
Risposta salva_proprietario(Richiesta& req) {
  for (const auto& a : imp::salva_proprietario(database::get_db(), req.form)) mostra(req, a);
  return alla_pagina();
}

Risposta salva_email(Richiesta& req) {
  for (const auto& a : imp::salva_email(database::get_db(), req.form)) mostra(req, a);
  return alla_pagina("email");
}

// The posted form is handed over together with the database, and a single notice tells how the
// attempt went; the page reopens at the e-mail section, where the message was asked for.
Risposta email_prova(Richiesta& req) {
  mostra(req, imp::email_prova(database::get_db(), req.form));
  return alla_pagina("email");
}

// Shared by logo and signature: the upload field of the form must be named like the image's
// `base`. With no file, an empty name and an empty path go to the service, whose notice then tells
// the outcome.
Risposta carica(Richiesta& req, const imp::Immagine& immagine) {
  const server::FileCaricato* file = req.file(immagine.base);
  std::string nome = file ? file->nome_file : "";
  mostra(req, imp::carica_immagine(database::get_db(), immagine, nome, file ? file->percorso : std::filesystem::path()));
  return alla_pagina("ricevute");
}

Risposta rimuovi(Richiesta& req, const imp::Immagine& immagine) {
  mostra(req, imp::rimuovi_immagine(database::get_db(), immagine));
  return alla_pagina("ricevute");
}

Risposta immagine(Richiesta& req) {
  const std::string& nome = req.parametri.at("nome");
  // The name in the address is only compared with the two known ones and then replaced by a
  // constant, so it does not become part of a file path. Any other name is answered as not found.
  const imp::Immagine* scelta = nome == imp::LOGO.base ? &imp::LOGO : nome == imp::FIRMA.base ? &imp::FIRMA : nullptr;
  if (!scelta) return server::not_found(req);
  // The same test decides in `immagine_pagina` whether the address is shown at all, so this
  // refusal is met when the file changed after the page was drawn or the address was typed by
  // hand.
  auto file = imp::immagine_utilizzabile(database::get_db(), *scelta);
  if (!file) return server::not_found(req);
  return server::send_file(*file, file->filename().string(), true, imp::tipo_immagine(*file));
}

Risposta controlla_aggiornamenti(Richiesta&) { return server::json(aggiornamenti::controlla()); }

}  // namespace

// Nearly every action of the settings ends here after its flash messages. With the default empty
// anchor the page opens at the top.
Risposta alla_pagina(std::string_view ancora) {
  return server::redirect(server::url_for("impostazioni.index", Json::object(), {}, ancora));
}

Json prima_e_dopo(std::string_view endpoint, const std::string& parametro) {
  // A marker that path encoding leaves as it is and no route contains.
  constexpr std::string_view SEGNAPOSTO = "0velmora0voce0";
  // The address is built with the marker as the parameter and then cut around it. For a path like
  // "/backup/<nome>/elimina" the parts end in "/backup/" and begin with "/elimina"; when the
  // parameter comes last, `dopo` is empty. The endpoint must have `parametro` in its path, or
  // there is no marker to cut at.
  const std::string url = server::url_for(endpoint, {{parametro, std::string(SEGNAPOSTO)}});
  const size_t da = url.find(SEGNAPOSTO);
  return {{"prima", url.substr(0, da)}, {"dopo", url.substr(da + SEGNAPOSTO.size())}};
}

void registra_impostazioni(server::App& app) {
  app.gruppo("impostazioni", "/impostazioni")
      .get("index", "/", index)
      .post("salva_proprietario", "/proprietario", salva_proprietario)
      .post("salva_email", "/email", salva_email)
      .post("email_prova", "/email/prova", email_prova)
      .post("carica_logo", "/logo", [](Richiesta& req) { return carica(req, imp::LOGO); })
      .post("rimuovi_logo", "/logo/rimuovi", [](Richiesta& req) { return rimuovi(req, imp::LOGO); })
      .post("carica_firma", "/firma", [](Richiesta& req) { return carica(req, imp::FIRMA); })
      .post("rimuovi_firma", "/firma/rimuovi", [](Richiesta& req) { return rimuovi(req, imp::FIRMA); })
      .get("immagine", "/immagine/<nome>", immagine)
      .get("controlla_aggiornamenti", "/aggiornamenti", controlla_aggiornamenti);
  // The lists and the data tools are registered from here; the data tools open the same
  // "impostazioni" group again, so their endpoint names must not clash with the ones above.
  registra_impostazioni_liste(app);
  registra_impostazioni_dati(app);
  // The owner's name heads every page.
  app.valore_globale("nome_proprietario", [](server::Richiesta&) -> server::Json {
    return database::get_impostazione("nome_proprietario", "");
  });
}

}  // namespace velmora::routes
