// Pages of the inquilini group: the tenant register with its list, form, save,
// quick creation from the contract form and deletion.
#include <array>
#include <stdexcept>

#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/allegati.h"
#include "velmora/services/fiscale.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

// The columns the tenant form edits, in the order they are written.
constexpr std::array<const char*, 15> _CAMPI = {
    "cognome",          "nome",          "codice_fiscale",     "data_nascita",      "luogo_nascita",
    "provincia_nascita", "nazionalita",  "tipo_documento",     "numero_documento",  "luogo_rilascio_doc",
    "data_rilascio_doc", "telefono",     "email",              "indirizzo_residenza", "note"};
const std::vector<const char*> CAMPI_VEC(_CAMPI.begin(), _CAMPI.end());

Risposta lista(Richiesta& req) {
  std::string cerca = req.query.testo("q");
  auto& db = database::get_db();
  // LIKE keeps % and _ as wildcards of the search text.
  std::string filtro = "%" + cerca + "%";
  const std::string dove =
      cerca.empty() ? "" : "WHERE cognome LIKE ?1 OR nome LIKE ?1 OR codice_fiscale LIKE ?1 ";
  Parametri p = cerca.empty() ? Parametri{} : Parametri{filtro};
  auto pagina = server::paginazione(req, db.query_one("SELECT COUNT(*) AS n FROM inquilini " + dove, p)->intero("n"));
  p.emplace_back(pagina.righe);
  p.emplace_back(pagina.salta);
  std::vector<Riga> righe = db.query(
      "SELECT * FROM inquilini " + dove + "ORDER BY cognome, nome, id LIMIT ? OFFSET ?", p);
  Json inquilini = righe_json(righe);
  for (auto& i : inquilini) {
    Json id = i["id"];
    i["url_modifica"] = server::url_for("inquilini.modifica", {{"inquilino_id", id}});
    i["url_elimina"] = server::url_for("inquilini.elimina", {{"inquilino_id", id}});
  }
  Json ctx = {{"titolo", "Inquilini"},
              {"inquilini", inquilini},
              {"ha_inquilini", !inquilini.empty()},
              {"cerca", cerca},
              {"paginazione", pagina.valori},
              {"url_lista", server::url_for("inquilini.lista")},
              {"url_nuovo", server::url_for("inquilini.nuovo")}};
  return server::render(req, "inquilini/lista.html", std::move(ctx));
}

Json contesto_form(const Json& inquilino, std::string ritorno, Json allegati) {
  bool modifica = inquilino.is_object();
  auto valore = [&](const char* c) { return testo_di(inquilino, c); };
  Json ctx = {{"titolo", modifica ? "Modifica inquilino" : "Nuovo inquilino"},
              {"inquilino", inquilino},
              {"modifica", modifica},
              {"province", opzioni_province(valore("provincia_nascita"))},
              {"tipi_doc", opzioni_tipi_documento(valore("tipo_documento"))},
              {"ritorno", std::move(ritorno)},
              {"allegati", std::move(allegati)},
              {"tipi_data",
               {{"data_nascita", tipo_input_data(inquilino, "data_nascita")},
                {"data_rilascio_doc", tipo_input_data(inquilino, "data_rilascio_doc")}}},
              {"url_lista", server::url_for("inquilini.lista")}};
  if (modifica) {
    Json id = inquilino.at("id");
    ctx["url_salva"] = server::url_for("inquilini.salva", {{"inquilino_id", id}});
    ctx["url_elimina"] = server::url_for("inquilini.elimina", {{"inquilino_id", id}});
  } else {
    ctx["url_salva"] = server::url_for("inquilini.salva");
  }
  return ctx;
}

Risposta nuovo(Richiesta& req) {
  return server::render(req, "inquilini/form.html",
                        contesto_form(nullptr, req.query.get("ritorno").value_or(""), Json::array()));
}

Risposta modifica(Richiesta& req) {
  long long id = req.id("inquilino_id");
  auto& db = database::get_db();
  auto riga = db.query_one("SELECT * FROM inquilini WHERE id = ?", {id});
  if (!riga) {
    req.flash("error", "Inquilino non trovato.");
    return server::redirect(server::url_for("inquilini.lista"));
  }
  Json allegati = righe_json(db.query(
      "SELECT * FROM inquilino_allegati WHERE inquilino_id = ? ORDER BY data_inserimento DESC, id DESC", {id}));
  return server::render(req, "inquilini/form.html", contesto_form(riga->json(), "", allegati));
}

// Where a new tenant goes when its form was opened from the contract form.
std::string dopo_creazione(const std::string& ritorno, long long nuovo_id) {
  // Until the contract form exists, the list serves.
  if (ritorno == "contratto" && server::esiste_endpoint("contratti.nuovo")) {
    return server::url_for("contratti.nuovo", {{"aggiungi", nuovo_id}});
  }
  return server::url_for("inquilini.lista");
}

Risposta salva(Richiesta& req) {
  const auto& f = req.form;
  std::optional<long long> id;
  if (req.parametri.count("inquilino_id")) id = req.id("inquilino_id");
  // Without a referring page a rejected form goes back to the form it came from.
  std::string indietro = id ? server::url_for("inquilini.modifica", {{"inquilino_id", *id}})
                            : server::url_for("inquilini.nuovo");

  std::string cognome = f.testo("cognome");
  std::string nome = f.testo("nome");
  if (cognome.empty() || nome.empty()) {
    req.flash("error", "Cognome e nome sono obbligatori.");
    return server::redirect_back(req, indietro);
  }
  std::string codice_fiscale = maiuscolo_ascii(f.testo("codice_fiscale"));
  if (!codice_fiscale.empty() && !fiscale::valida_codice_fiscale(codice_fiscale)) {
    req.flash("error", "Il codice fiscale inserito non è valido.");
    return server::redirect_back(req, indietro);
  }

  Parametri valori;
  for (const char* campo : _CAMPI) {
    std::string_view c = campo;
    if (c == "codice_fiscale") {
      valori.emplace_back(codice_fiscale.empty() ? std::optional<std::string>() : codice_fiscale);
    } else if (c == "nazionalita") {
      valori.emplace_back(f.testo_o_null(c).value_or("IT"));
    } else {
      valori.emplace_back(f.testo_o_null(c));
    }
  }

  auto& db = database::get_db();
  if (id) {
    aggiorna(db, "inquilini", CAMPI_VEC, std::move(valori), *id);
    db.commit();
    req.flash("success", "Inquilino aggiornato.");
    return server::redirect(server::url_for("inquilini.lista"));
  }
  long long nuovo_id = inserisci(db, "inquilini", CAMPI_VEC, std::move(valori));
  db.commit();
  req.flash("success", "Inquilino «" + cognome + " " + nome + "» creato.");
  return server::redirect(dopo_creazione(f.testo("ritorno"), nuovo_id));
}

Risposta quick(Richiesta& req) {
  std::string cognome = req.form.testo("cognome");
  std::string nome = req.form.testo("nome");
  std::string codice_fiscale = maiuscolo_ascii(req.form.testo("codice_fiscale"));
  if (cognome.empty() || nome.empty()) {
    return server::json({{"ok", false}, {"errore", "Cognome e nome obbligatori."}}, 400);
  }
  if (!codice_fiscale.empty() && !fiscale::valida_codice_fiscale(codice_fiscale)) {
    return server::json({{"ok", false}, {"errore", "Codice fiscale non valido."}}, 400);
  }
  auto& db = database::get_db();
  long long id = db.esegui(
      "INSERT INTO inquilini (cognome, nome, codice_fiscale, nazionalita, data_inserimento) VALUES (?, ?, ?, 'IT', ?)",
      {cognome, nome, codice_fiscale.empty() ? std::optional<std::string>() : codice_fiscale, orologio::oggi()});
  db.commit();
  return server::json({{"ok", true}, {"id", id}, {"etichetta", cognome + " " + nome}});
}

Risposta elimina(Richiesta& req) {
  long long id = req.id("inquilino_id");
  auto& db = database::get_db();
  std::vector<std::string> file;
  for (const auto& r : db.query("SELECT percorso FROM inquilino_allegati WHERE inquilino_id = ?", {id})) {
    file.push_back(r.testo("percorso"));
  }
  db.esegui("DELETE FROM inquilino_allegati WHERE inquilino_id = ?", {id});
  db.esegui("DELETE FROM contratti_inquilini WHERE inquilino_id = ?", {id});
  db.esegui("DELETE FROM inquilini WHERE id = ?", {id});
  db.commit();
  // The files go once their rows are gone for good.
  for (const auto& p : file) allegati::elimina_file(p);
  req.flash("success", "Inquilino eliminato definitivamente.");
  return server::redirect(server::url_for("inquilini.lista"));
}

}  // namespace

void registra_inquilini(server::App& app) {
  app.gruppo("inquilini", "/inquilini")
      .get("lista", "/", lista)
      .get("nuovo", "/nuovo", nuovo)
      .get("modifica", "/<int:inquilino_id>/modifica", modifica)
      .post("salva", "/salva", salva)
      .post("salva", "/<int:inquilino_id>/salva", salva)
      .post("quick", "/quick", quick)
      .post("elimina", "/<int:inquilino_id>/elimina", elimina);
}

}  // namespace velmora::routes
