// Pages of the immobili group: list with state filter and search, new and
// edit form, property page with its contracts, stays and IMU estimate, save,
// archive/reactivate and the cadastral-municipality lookup.
#include <optional>
#include <string>
#include <vector>

#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/routes/spese.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/immobili.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

// "Via Roma 12": the street with its number.
std::string via(const Riga& r) {
  std::string testo = r.testo("indirizzo");
  // A missing street number adds nothing, so the result has no trailing space.
  if (std::string civico = r.testo("civico"); !civico.empty()) testo.append(" ").append(civico);
  return testo;
}

// "00184 Roma (RM)": postcode, town and province, each when known.
std::string luogo(const Riga& r) {
  std::string testo = r.testo("cap");
  // The space depends on the postcode: without one the text starts at the town, as in "Roma (RM)".
  // The brackets likewise appear only when a province is known.
  if (!testo.empty()) testo += ' ';
  testo += r.testo("citta");
  if (std::string provincia = r.testo("provincia"); !provincia.empty()) testo.append(" (").append(provincia).append(")");
  return testo;
}

Risposta non_trovato(Richiesta& req) { return mancante(req, immobili::NON_TROVATO, "immobili.lista"); }

// A number as the form shows it, with a decimal comma.
std::string numero_per_form(std::optional<double> valore) { return valore ? formato::numero_modulo(*valore) : ""; }

// Shared by the new and edit forms: an empty riga means a new property, a filled one means
// editing. The callers add the title and the save and cancel links, which differ between the two.
Json contesto_form(const std::optional<Riga>& riga) {
  // The default applies only when there is no row. An existing property with an empty column keeps
  // it empty, so editing does not quietly suggest a value that was never stored.
  auto valore = [&](const char* colonna, const char* predefinito = "") {
    return riga ? riga->testo(colonna) : std::string(predefinito);
  };
  std::vector<std::pair<std::string_view, std::string_view>> tipi(seed::TIPI_IMMOBILE.begin(),
                                                                  seed::TIPI_IMMOBILE.end());
  std::vector<std::pair<std::string_view, std::string_view>> categorie;
  // A category code serves as both the option's value and its label.
  for (auto c : seed::CATEGORIE_CATASTALI) categorie.emplace_back(c, c);

  Json immobile = riga ? riga->json() : Json::object();
  // These extra fields exist only for a stored property; a new one passes an empty object, so the
  // template has to cope with their absence.
  if (riga) {
    immobile["comune_non_riconosciuto"] = immobili::comune_non_riconosciuto(*riga);
    immobile["rendita_form"] = numero_per_form(riga->reale_opt("rendita_catastale"));
    // The rate goes through percentuale before it is formatted, so the field shows the percentage
    // and not the raw column. A null column gives an empty field, not a zero.
    immobile["aliquota_form"] = numero_per_form(immobili::percentuale(riga->reale_opt("aliquota_imu")));
    immobile["alta_tensione_spuntata"] = riga->intero("alta_tensione_abitativa", 0) != 0;
  }
  Json ctx;
  // The provinces found by province_aggiuntive in the database are offered along with the usual
  // ones.
  ctx["province"] = opzioni_province(valore("provincia"), immobili::province_aggiuntive(database::get_db()));
  ctx["tipi"] = server::opzioni(tipi, valore("tipo_immobile", "appartamento"));
  ctx["categorie"] = server::opzioni(categorie, valore("categoria_catastale"));
  ctx["immobile"] = std::move(immobile);
  ctx["url_lookup"] = server::url_for("immobili.lookup_belfiore");
  ctx["url_lista"] = server::url_for("immobili.lista");
  return ctx;
}

// --- handlers

Risposta lista(Richiesta& req) {
  // Without a stato parameter the page opens on active properties; showing archived ones takes an
  // explicit choice.
  std::string filtro = req.query.get("stato").value_or("attivi");
  std::string cerca = req.query.testo("q");
  // The three link builders are made once before the loop, and each row supplies only its id.
  const server::UrlPerId dettaglio("immobili.dettaglio", "immobile_id"), modifica("immobili.modifica", "immobile_id"),
      archivia("immobili.archivia", "immobile_id");
  server::RigheHtml h("immobili/_riga.html");
  auto pagina = pagina_righe(req, database::get_db(), immobili::ELENCO, immobili::ricerca(filtro, cerca));
  for (const auto& r : pagina.righe) {
    const long long id = r.intero("id");
    // Values are set on the row being built, and h.riga() at the end of the loop closes it, so
    // anything new for a row has to be set before that call.
    h.numero("id", id)
        .testo("nome", r.testo("nome"))
        .se("attivo", r.intero("attivo", 1) != 0)
        .testo("via", via(r))
        .testo("luogo", luogo(r))
        .testo("tipo_etichetta", immobili::etichetta_tipo(r.testo("tipo_immobile")))
        .testo("categoria_catastale", r.testo("categoria_catastale"))
        .testo("url_dettaglio", dettaglio(id))
        .testo("url_modifica", modifica(id))
        .testo("url_archivia", archivia(id));
    // A property without a linked contract gets no contract text at all, so the rent is read only
    // when there is a contract to go with it.
    if (!r.nullo("contratto_id")) {
      h.testo("contratto",
              r.testo("tipo_contratto") + " · " + server::filtro_euro(Json(r.reale("canone_mensile"))) + "/mese");
    }
    // An unknown cadastral income is left out, which keeps it distinct from a stored zero.
    if (!r.nullo("rendita_catastale")) {
      h.testo("rendita", server::filtro_euro(Json(r.reale("rendita_catastale"))));
    }
    h.riga();
  }

  // Any value other than the two known filters selects "tutti" in the menu, so an address with
  // stato=xyz still shows a valid choice. The raw value is what goes to the search and to
  // ctx["filtro"].
  std::string scelto = filtro == "attivi" || filtro == "archiviati" ? filtro : "tutti";
  Json ctx;
  ctx["titolo"] = "Immobili";
  ctx["ci_sono"] = !pagina.righe.empty();
  // The count is the total over all pages of results, while ci_sono looks at the rows of this page
  // only.
  ctx["conteggio"] = pagina.totale == 1 ? std::string("1 immobile") : std::to_string(pagina.totale) + " immobili";
  ctx["righe"] = h.prendi();
  ctx["paginazione"] = std::move(pagina.paginazione);
  ctx["filtro"] = filtro;
  ctx["cerca"] = cerca;
  ctx["stati"] = server::opzioni(
      std::vector<std::pair<std::string_view, std::string_view>>{
          {"attivi", "Attivi"}, {"archiviati", "Archiviati"}, {"tutti", "Tutti"}},
      scelto);
  ctx["url_lista"] = server::url_for("immobili.lista");
  ctx["url_nuovo"] = server::url_for("immobili.nuovo");
  return server::render(req, "immobili/lista.html", std::move(ctx));
}

Risposta nuovo(Richiesta& req) {
  Json ctx = contesto_form(std::nullopt);
  ctx["titolo"] = "Nuovo immobile";
  // No id is given here, so the form posts to the creation route; modifica passes one and reaches
  // the update route under the same name.
  ctx["url_salva"] = server::url_for("immobili.salva");
  ctx["url_annulla"] = server::url_for("immobili.lista");
  return server::render(req, "immobili/form.html", std::move(ctx));
}

Risposta modifica(Richiesta& req) {
  long long id = req.id("immobile_id");
  auto riga = immobili::carica(database::get_db(), id);
  if (!riga) return non_trovato(req);
  Json ctx = contesto_form(riga);
  ctx["titolo"] = "Modifica immobile";
  ctx["url_salva"] = server::url_for("immobili.salva", {{"immobile_id", id}});
  // Cancelling an edit goes back to the property's page, whereas a new property has no page yet
  // and goes back to the list.
  ctx["url_annulla"] = server::url_for("immobili.dettaglio", {{"immobile_id", id}});
  return server::render(req, "immobili/form.html", std::move(ctx));
}

Risposta dettaglio(Richiesta& req) {
  long long id = req.id("immobile_id");
  auto& db = database::get_db();
  auto riga = immobili::carica(db, id);
  if (!riga) return non_trovato(req);

  Json immobile = riga->json();
  // Replaces the stored number with a true or false value, and a null column counts as active, as
  // it does in the list.
  immobile["attivo"] = riga->intero("attivo", 1) != 0;
  immobile["tipo_etichetta"] = immobili::etichetta_tipo(riga->testo("tipo_immobile"));
  immobile["comune_non_riconosciuto"] = immobili::comune_non_riconosciuto(*riga);
  immobile["aliquota_percentuale"] = numero_per_form(immobili::percentuale(riga->reale_opt("aliquota_imu")));
  immobile["alta_tensione"] = riga->intero("alta_tensione_abitativa", 0) != 0;

  Json contratti = Json::array();
  for (const auto& r : immobili::contratti(db, id)) {
    Json c = r.json();
    // The link is built through url_se_esiste, unlike the plain url_for used for this group's own
    // pages.
    c["url"] = url_se_esiste("contratti.dettaglio", {{"contratto_id", r.intero("id")}});
    contratti.push_back(std::move(c));
  }
  Json soggiorni = Json::array();
  for (const auto& r : immobili::soggiorni(db, id)) {
    Json s = r.json();
    // The row's state and its sent marker are turned into flags here, so the template need not
    // compare stored values.
    s["cancellato"] = r.testo("stato") == "cancellato";
    s["inviato"] = r.intero("alloggiati_inviato") != 0;
    s["url"] = url_se_esiste("alloggiati.dettaglio", {{"soggiorno_id", r.intero("id")}});
    soggiorni.push_back(std::move(s));
  }
  // Computed now from the stored columns, whatever the stored estimate says.
  auto imu = immobili::stima_imu(db, *riga);
  // A reference into imu, which must therefore stay alive while stima is in use.
  const auto& stima = imu.stima;

  Json ctx;
  ctx["titolo"] = riga->testo("nome");
  ctx["immobile"] = std::move(immobile);
  // Both flags are taken before the arrays are moved into ctx below; after the move their contents
  // can no longer be relied on.
  ctx["ci_sono_contratti"] = !contratti.empty();
  ctx["ci_sono_soggiorni"] = !soggiorni.empty();
  ctx["contratti"] = std::move(contratti);
  ctx["soggiorni"] = std::move(soggiorni);
  // A null tells the page that no estimate could be made. In that case imu_mancante carries the
  // explanation, worked out from the income, category and rate, any of which may be absent.
  ctx["imu"] = stima ? stima->to_json() : Json(nullptr);
  ctx["imu_riduzione"] = imu.nota;
  if (!stima) {
    ctx["imu_mancante"] = immobili::imu_non_disponibile(
        riga->reale_opt("rendita_catastale"), riga->testo_opt("categoria_catastale"), riga->reale_opt("aliquota_imu"));
  }
  valori_comproprietari(ctx, db, id);
  ctx["url_modifica"] = server::url_for("immobili.modifica", {{"immobile_id", id}});
  ctx["url_archivia"] = server::url_for("immobili.archivia", {{"immobile_id", id}});
  ctx["url_lista"] = server::url_for("immobili.lista");
  return server::render(req, "immobili/dettaglio.html", std::move(ctx));
}

// Handles both creation and update: the form is read, then checked against the database, and only
// then written. A failure at either of the first two steps ends in the same refusal, before
// anything is saved.
Risposta salva(Richiesta& req) {
  auto& db = database::get_db();
  auto letto = immobili::leggi(req.form);
  // Runs only if reading succeeded, and its result replaces letto, so the test that follows covers
  // both steps.
  if (letto) letto = immobili::verifica(db, std::move(*letto));
  if (!letto) return server::rifiuta(req, letto.fallimento(), server::url_for("immobili.nuovo"));
  // Empty on the creation route, which has no id in its path, and filled on the update route; this
  // decides between a new row and a change to an existing one.
  auto da_aggiornare = id_facoltativo(req, "immobile_id");
  auto id = immobili::salva(db, *letto, da_aggiornare);
  // No id back means that there was nothing to save to, and it is answered as a missing property.
  if (!id) return non_trovato(req);
  req.flash("success", da_aggiornare ? immobili::AGGIORNATO : immobili::messaggio_creato(*letto));
  // Uses the id returned by the save, since a new property had none before. Redirecting after the
  // post also means that reloading the page does not send the form again.
  return server::redirect(server::url_for("immobili.dettaglio", {{"immobile_id", *id}}));
}

Risposta archivia(Richiesta& req) {
  // One action works both ways: the result is the state after the change, so true means
  // reactivated and false archived, while an empty result means the property was not found.
  auto attivo = immobili::archivia(database::get_db(), req.id("immobile_id"));
  if (!attivo) return non_trovato(req);
  req.flash("success", *attivo ? immobili::RIATTIVATO : immobili::ARCHIVIATO);
  return server::redirect(server::url_for("immobili.lista"));
}

Risposta lookup_belfiore(Richiesta& req) {
  // Answers the form's lookup with a JSON array of the municipalities matching the text in q.
  return server::json(righe_json(immobili::comuni_catastali(database::get_db(), req.query.testo("q"))));
}

}  // namespace

// The names registered here are the ones url_for uses, as in "immobili.dettaglio", so renaming one
// breaks its links. The int pattern keeps words such as "nuovo" from being taken for an id. Only
// creation is wrapped in una_volta: repeating an update writes to the same row, while repeating a
// creation would add another property.
void registra_immobili(server::App& app) {
  app.gruppo("immobili", "/immobili")
      .get("lista", "/", lista)
      .get("nuovo", "/nuovo", nuovo)
      .get("lookup_belfiore", "/lookup/belfiore", lookup_belfiore)
      .get("dettaglio", "/<int:immobile_id>", dettaglio)
      .get("modifica", "/<int:immobile_id>/modifica", modifica)
      .post("salva", "/salva", server::una_volta(salva))
      .post("salva", "/<int:immobile_id>/salva", salva)
      .post("archivia", "/<int:immobile_id>/archivia", archivia);
}

}  // namespace velmora::routes
