// Pages of the ospiti group: the guest register with its list, form, save and
// deletion, and the municipality lookup of the form.
#include <array>
#include <map>
#include <stdexcept>

#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/allegati.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

constexpr size_t MAX_COMUNI = 40;

// Required fields with the label the message uses, in the message's order.
constexpr std::array<std::pair<const char*, const char*>, 7> OBBLIGATORI = {{
    {"cognome", "Cognome"},
    {"nome", "Nome"},
    {"sesso", "Sesso"},
    {"data_nascita", "Data di nascita"},
    {"cittadinanza_cod", "Cittadinanza"},
    {"tipo_documento", "Tipo documento"},
    {"numero_documento", "Numero documento"},
}};

// The columns the save writes, in this order.
constexpr std::array<const char*, 16> COLONNE = {
    "cognome",          "nome",           "sesso",           "data_nascita",      "comune_nascita_cod",
    "comune_nascita_nome", "provincia_nascita", "stato_nascita_cod", "cittadinanza_cod", "tipo_documento",
    "numero_documento", "luogo_rilascio_cod", "data_rilascio_doc", "telefono",       "email",
    "note"};
const std::vector<const char*> COLONNE_VEC(COLONNE.begin(), COLONNE.end());

// JSON for a <script type="application/json"> block: no character of the
// text can close the element or start markup.
std::string json_per_script(const Json& valore) {
  std::string testo = valore.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(testo.size());
  for (char c : testo) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

Risposta lista(Richiesta& req) {
  std::string cerca = req.query.testo("q");
  auto& db = database::get_db();
  // LIKE keeps % and _ as wildcards of the search text.
  std::string filtro = "%" + cerca + "%";
  const std::string dove =
      cerca.empty() ? "" : "WHERE o.cognome LIKE ?1 OR o.nome LIKE ?1 OR o.numero_documento LIKE ?1 ";
  Parametri p = cerca.empty() ? Parametri{} : Parametri{filtro};
  auto pagina = server::paginazione(req, db.query_one("SELECT COUNT(*) AS n FROM ospiti o " + dove, p)->intero("n"));
  p.emplace_back(pagina.righe);
  p.emplace_back(pagina.salta);
  std::vector<Riga> righe = db.query(
      "SELECT o.*, s.nome_stato AS stato_nascita_nome FROM ospiti o "
      "LEFT JOIN codici_stati_alloggiati s ON s.codice = o.stato_nascita_cod " +
          dove + "ORDER BY o.cognome, o.nome, o.id LIMIT ? OFFSET ?",
      p);
  Json ospiti = righe_json(righe);
  for (auto& o : ospiti) {
    Json id = o["id"];
    std::string luogo = testo_di(o, "comune_nascita_nome");
    std::string provincia = testo_di(o, "provincia_nascita");
    std::string stato = testo_di(o, "stato_nascita_nome");
    if (provincia == "EE") {
      if (!stato.empty()) luogo += (luogo.empty() ? "" : ", ") + stato;
    } else if (!provincia.empty()) {
      luogo += (luogo.empty() ? "" : " ") + ("(" + provincia + ")");
    }
    o["luogo_nascita"] = luogo;
    o["url_modifica"] = server::url_for("ospiti.modifica", {{"ospite_id", id}});
    o["url_elimina"] = server::url_for("ospiti.elimina", {{"ospite_id", id}});
  }
  Json ctx = {{"titolo", "Ospiti"},
              {"ospiti", ospiti},
              {"ha_ospiti", !ospiti.empty()},
              {"cerca", cerca},
              {"paginazione", pagina.valori},
              {"url_lista", server::url_for("ospiti.lista")},
              {"url_nuovo", server::url_for("ospiti.nuovo")}};
  return server::render(req, "ospiti/lista.html", std::move(ctx));
}

Json contesto_form(Connessione& db, const Json& ospite, std::string ritorno, std::string soggiorno_id, Json allegati) {
  bool modifica = ospite.is_object();
  auto valore = [&](const char* c) { return testo_di(ospite, c); };
  const std::string cod_italia(seed::CODICE_ITALIA_ALLOGGIATI);

  Json stati = Json::array();
  std::map<std::string, std::string> nomi_stati;
  for (const auto& r : db.query("SELECT codice, nome_stato FROM codici_stati_alloggiati ORDER BY nome_stato")) {
    stati.push_back({{"codice", r.testo("codice")}, {"nome_stato", r.testo("nome_stato")}});
    nomi_stati[r.testo("codice")] = r.testo("nome_stato");
  }
  // The name shown for a stored state code; an unknown code is shown as it is.
  auto nome_stato = [&](const std::string& codice) {
    auto it = nomi_stati.find(codice);
    return it == nomi_stati.end() ? codice : it->second;
  };

  std::string stato_nascita = valore("stato_nascita_cod");
  bool nato_italia = !modifica || (valore("provincia_nascita") != "EE" &&
                                   (stato_nascita.empty() || stato_nascita == cod_italia));

  // The place of issue is a state code (document issued abroad) or a municipality code.
  std::string rilascio = valore("luogo_rilascio_cod");
  bool rilascio_estero = !rilascio.empty() && nomi_stati.count(rilascio) && rilascio != cod_italia;
  std::string rilascio_comune, rilascio_stato;
  if (rilascio_estero) {
    rilascio_stato = nome_stato(rilascio);
  } else if (!rilascio.empty()) {
    auto c = db.query_one("SELECT nome, provincia FROM comuni WHERE codice = ?", {rilascio});
    rilascio_comune = c ? c->testo("nome") + (c->nullo("provincia") ? "" : " (" + c->testo("provincia") + ")")
                        : rilascio;
  }

  std::string sesso = valore("sesso");
  std::vector<std::pair<std::string, std::string>> province;
  for (const auto& [codice, nome] : seed::PROVINCE) {
    province.emplace_back(std::string(codice), std::string(codice) + " – " + std::string(nome));
  }
  std::string provincia = nato_italia ? valore("provincia_nascita") : "";

  Json ctx = {
      {"titolo", modifica ? "Modifica ospite" : "Nuovo ospite"},
      {"ospite", ospite},
      {"modifica", modifica},
      {"province", opzioni_con_valore(server::opzioni(province, provincia), provincia)},
      {"tipi_doc", opzioni_con_valore(server::opzioni(database::tipi_documento(), valore("tipo_documento")),
                                      valore("tipo_documento"))},
      {"stati", stati},
      {"stati_json", json_per_script(stati)},
      {"cod_italia", cod_italia},
      {"ritorno", std::move(ritorno)},
      {"soggiorno_id", std::move(soggiorno_id)},
      {"allegati", std::move(allegati)},
      {"sesso_m", sesso == "M"},
      {"sesso_f", sesso == "F"},
      {"nato_italia", nato_italia},
      {"stato_nascita_nome", stato_nascita.empty() ? "" : nome_stato(stato_nascita)},
      {"cittadinanza_nome", valore("cittadinanza_cod").empty() ? "" : nome_stato(valore("cittadinanza_cod"))},
      {"rilascio_estero", rilascio_estero},
      {"rilascio_comune", rilascio_comune},
      {"rilascio_stato", rilascio_stato},
      {"tipi_data",
       {{"data_nascita", tipo_input_data(ospite, "data_nascita")},
        {"data_rilascio_doc", tipo_input_data(ospite, "data_rilascio_doc")}}},
      {"url_lookup_comuni", server::url_for("ospiti.lookup_comuni")},
      {"url_lista", server::url_for("ospiti.lista")},
      {"url_script_pagina", server::url_for("static", {{"filename", "js/ospiti.js"}})}};
  if (modifica) {
    Json id = ospite.at("id");
    ctx["url_salva"] = server::url_for("ospiti.salva", {{"ospite_id", id}});
    ctx["url_elimina"] = server::url_for("ospiti.elimina", {{"ospite_id", id}});
  } else {
    ctx["url_salva"] = server::url_for("ospiti.salva");
  }
  return ctx;
}

Risposta nuovo(Richiesta& req) {
  return server::render(req, "ospiti/form.html",
                        contesto_form(database::get_db(), nullptr, req.query.get("ritorno").value_or(""),
                                      req.query.get("soggiorno_id").value_or(""), Json::array()));
}

Risposta modifica(Richiesta& req) {
  long long id = req.id("ospite_id");
  auto& db = database::get_db();
  auto riga = db.query_one("SELECT * FROM ospiti WHERE id = ?", {id});
  if (!riga) {
    req.flash("error", "Ospite non trovato.");
    return server::redirect(server::url_for("ospiti.lista"));
  }
  Json allegati = righe_json(
      db.query("SELECT * FROM ospite_allegati WHERE ospite_id = ? ORDER BY data_inserimento DESC, id DESC", {id}));
  return server::render(req, "ospiti/form.html", contesto_form(db, riga->json(), "", "", allegati));
}

// Where a new guest goes when its form was opened from a stay page.
std::string dopo_creazione(const std::string& ritorno, const std::string& soggiorno_id, long long nuovo_id) {
  // Until the stay pages exist, the list serves.
  if (ritorno == "soggiorno" && !soggiorno_id.empty() && server::esiste_endpoint("alloggiati.aggiungi_ospite_esistente")) {
    return server::url_for("alloggiati.aggiungi_ospite_esistente",
                           {{"soggiorno_id", soggiorno_id}, {"ospite_id", nuovo_id}});
  }
  return server::url_for("ospiti.lista");
}

Risposta salva(Richiesta& req) {
  const auto& f = req.form;
  std::optional<long long> id;
  if (req.parametri.count("ospite_id")) id = req.id("ospite_id");

  std::map<std::string, std::string> testo;
  for (const auto& [campo, etichetta] : OBBLIGATORI) testo[campo] = f.testo(campo);
  testo["sesso"] = maiuscolo_ascii(testo["sesso"]);

  std::string mancanti;
  for (const auto& [campo, etichetta] : OBBLIGATORI) {
    if (testo[campo].empty()) mancanti += (mancanti.empty() ? "" : ", ") + std::string(etichetta);
  }
  if (!mancanti.empty()) {
    req.flash("error", "Campi obbligatori mancanti: " + mancanti);
    // Without a referring page a rejected form goes back to the form it came from.
    std::string indietro;
    if (id) {
      indietro = server::url_for("ospiti.modifica", {{"ospite_id", *id}});
    } else {
      std::vector<std::pair<std::string, std::string>> q;
      for (const char* c : {"ritorno", "soggiorno_id"}) {
        if (!f.testo(c).empty()) q.emplace_back(c, f.testo(c));
      }
      indietro = server::url_for("ospiti.nuovo", Json::object(), q);
    }
    return server::redirect_back(req, indietro);
  }

  // Born in Italy: municipality and province; born abroad: the state, with "EE" as province.
  bool nato_italia = f.testo("nato_italia") == "1";
  std::optional<std::string> comune_cod, provincia, stato_cod;
  if (nato_italia) {
    comune_cod = f.testo_o_null("comune_nascita_cod");
    provincia = f.testo_o_null("provincia_nascita");
  } else {
    provincia = "EE";
    stato_cod = f.testo_o_null("stato_nascita_cod");
  }

  Parametri valori = {testo["cognome"],
                      testo["nome"],
                      testo["sesso"],
                      testo["data_nascita"],
                      comune_cod,
                      f.testo_o_null("comune_nascita_nome"),
                      provincia,
                      stato_cod,
                      testo["cittadinanza_cod"],
                      testo["tipo_documento"],
                      testo["numero_documento"],
                      f.testo_o_null("luogo_rilascio_cod"),
                      f.testo_o_null("data_rilascio_doc"),
                      f.testo_o_null("telefono"),
                      f.testo_o_null("email"),
                      f.testo_o_null("note")};

  auto& db = database::get_db();
  if (id) {
    aggiorna(db, "ospiti", COLONNE_VEC, std::move(valori), *id);
    db.commit();
    req.flash("success", "Ospite aggiornato.");
    return server::redirect(server::url_for("ospiti.lista"));
  }
  long long nuovo_id = inserisci(db, "ospiti", COLONNE_VEC, std::move(valori));
  db.commit();
  req.flash("success", "Ospite «" + testo["cognome"] + " " + testo["nome"] + "» creato.");
  return server::redirect(dopo_creazione(f.testo("ritorno"), f.testo("soggiorno_id"), nuovo_id));
}

Risposta elimina(Richiesta& req) {
  long long id = req.id("ospite_id");
  auto& db = database::get_db();
  std::vector<std::string> file;
  for (const auto& r : db.query("SELECT percorso FROM ospite_allegati WHERE ospite_id = ?", {id})) {
    file.push_back(r.testo("percorso"));
  }
  db.esegui("DELETE FROM ospite_allegati WHERE ospite_id = ?", {id});
  db.esegui("DELETE FROM soggiorni_ospiti WHERE ospite_id = ?", {id});
  db.esegui("DELETE FROM ospiti WHERE id = ?", {id});
  db.esegui(
      "UPDATE soggiorni_brevi SET numero_ospiti = "
      "(SELECT COUNT(*) FROM soggiorni_ospiti so WHERE so.soggiorno_id = soggiorni_brevi.id)");
  db.commit();
  // The files go once their rows are gone for good.
  for (const auto& p : file) allegati::elimina_file(p);
  req.flash("success", "Ospite eliminato definitivamente.");
  return server::redirect(server::url_for("ospiti.lista"));
}

Risposta lookup_comuni(Richiesta& req) {
  std::string q = req.query.testo("q");
  if (caratteri_utf8(q) < 2) return server::json(Json::array());
  Json lista = Json::array();
  for (const auto& r : database::get_db().query(
           "SELECT codice, nome, provincia, valido FROM comuni WHERE nome LIKE ? ESCAPE '\\' "
           "ORDER BY valido DESC, nome LIMIT ?",
           {prefisso_like(q), static_cast<long long>(MAX_COMUNI)})) {
    lista.push_back(r.json());
  }
  return server::json(lista);
}

}  // namespace

void registra_ospiti(server::App& app) {
  app.gruppo("ospiti", "/ospiti")
      .get("lista", "/", lista)
      .get("nuovo", "/nuovo", nuovo)
      .get("modifica", "/<int:ospite_id>/modifica", modifica)
      .post("salva", "/salva", salva)
      .post("salva", "/<int:ospite_id>/salva", salva)
      .post("elimina", "/<int:ospite_id>/elimina", elimina)
      .get("lookup_comuni", "/lookup/comuni", lookup_comuni);
}

}  // namespace velmora::routes
