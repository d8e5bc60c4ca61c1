// Pages of the immobili group: list with state filter and search, new and
// edit form, property page with its contracts, stays and IMU estimate, save,
// archive/reactivate and the cadastral-municipality lookup.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "velmora/database.h"
#include "velmora/data/seed.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/fiscale.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

const char* const NON_TROVATO = "Immobile non trovato.";
// Rate stored when the form leaves it empty or unreadable: 1.06 %.
constexpr double ALIQUOTA_IMU_PREDEFINITA = 0.0106;
constexpr std::size_t MAX_COMUNI_LOOKUP = 40;

// The property id of the path, absent on the creation form's save.
std::optional<long long> id_immobile(const Richiesta& req) {
  if (!req.parametri.count("immobile_id")) return std::nullopt;
  return req.id("immobile_id");
}

std::optional<Riga> carica(long long id) {
  return database::get_db().query_one("SELECT * FROM immobili WHERE id = ?", {id});
}

Risposta non_trovato(Richiesta& req) {
  req.flash("error", NON_TROVATO);
  return server::redirect(server::url_for("immobili.lista"));
}

std::string numero_per_form(std::optional<double> valore) {
  if (!valore) return "";
  std::string t = testo_numero(*valore);
  for (char& c : t) if (c == '.') c = ',';
  return t;
}

// The stored rate fraction as the per-cent figure typed in the form (0.0106 -> 1,06).
std::optional<double> percentuale(std::optional<double> frazione) {
  if (!frazione) return std::nullopt;
  return arrotonda(*frazione * 100.0, 10);
}

std::string etichetta_tipo(std::string_view chiave) {
  for (const auto& [k, etichetta] : seed::TIPI_IMMOBILE) if (k == chiave) return std::string(etichetta);
  return std::string(chiave);
}

// Choices of a select with the stored value kept even when it is not one of
// the list's values, so that saving the form again does not lose it.
Json scelte(const std::vector<std::pair<std::string, std::string>>& coppie, const std::string& attuale) {
  Json out = server::opzioni(coppie, attuale);
  bool presente = attuale.empty();
  for (const auto& [valore, _] : coppie) presente = presente || valore == attuale;
  if (!presente) out.push_back({{"valore", attuale}, {"etichetta", attuale}, {"selezionato", true}});
  return out;
}

Json contesto_form(Json immobile, const std::optional<Riga>& riga) {
  auto valore = [&](const char* colonna, const char* predefinito = "") {
    return riga ? riga->testo(colonna) : std::string(predefinito);
  };
  std::vector<std::pair<std::string, std::string>> province, tipi, categorie;
  for (const auto& [sigla, nome] : seed::PROVINCE) {
    province.emplace_back(sigla, std::string(sigla) + " – " + std::string(nome));
  }
  // Codes of the official municipality list that the fixed list lacks, so that
  // choosing such a municipality in the lookup can fill the province too.
  for (const auto& r : database::get_db().query(
           "SELECT DISTINCT provincia FROM comuni_belfiore WHERE provincia IS NOT NULL AND provincia != '' "
           "ORDER BY provincia")) {
    std::string sigla = r.testo("provincia");
    bool nota = false;
    for (const auto& [s, _] : seed::PROVINCE) nota = nota || s == sigla;
    if (!nota) province.emplace_back(sigla, sigla);
  }
  for (const auto& [chiave, etichetta] : seed::TIPI_IMMOBILE) tipi.emplace_back(chiave, etichetta);
  for (auto c : seed::CATEGORIE_CATASTALI) categorie.emplace_back(c, c);

  Json ctx;
  ctx["province"] = scelte(province, valore("provincia"));
  ctx["tipi"] = scelte(tipi, valore("tipo_immobile", "appartamento"));
  ctx["categorie"] = scelte(categorie, valore("categoria_catastale"));
  if (riga) {
    immobile["rendita_form"] = numero_per_form(riga->reale_opt("rendita_catastale"));
    immobile["aliquota_form"] = numero_per_form(percentuale(riga->reale_opt("aliquota_imu")));
  }
  ctx["immobile"] = std::move(immobile);
  ctx["url_lookup"] = server::url_for("immobili.lookup_belfiore");
  ctx["url_lista"] = server::url_for("immobili.lista");
  return ctx;
}

// --- handlers

Risposta lista(Richiesta& req) {
  std::string filtro = req.query.get("stato").value_or("attivi");
  std::string cerca = req.query.testo("q");

  // One row per property; when it has several active contracts, the figures
  // of the most recent one (max() makes SQLite take the other columns from it).
  std::string sql =
      "SELECT i.*, MAX(c.id) AS contratto_id, c.tipo_contratto AS tipo_contratto, "
      "c.canone_mensile AS canone_mensile, c.stato AS stato_contratto "
      "FROM immobili i LEFT JOIN contratti c ON c.immobile_id = i.id AND c.stato = 'attivo' WHERE 1 = 1";
  Parametri parametri;
  if (filtro == "attivi") sql += " AND i.attivo = 1";
  else if (filtro == "archiviati") sql += " AND i.attivo = 0";
  if (!cerca.empty()) {
    // LIKE: case-insensitive for unaccented letters; the user's % and _ are wildcards.
    std::string modello = "%" + cerca + "%";
    sql += " AND (i.nome LIKE ? OR i.indirizzo LIKE ? OR i.citta LIKE ?)";
    parametri = {modello, modello, modello};
  }
  sql += " GROUP BY i.id ORDER BY i.attivo DESC, i.nome";

  Json immobili = Json::array();
  for (const auto& r : database::get_db().query(sql, parametri)) {
    Json riga = r.json();
    long long id = r.intero("id");
    riga["attivo"] = r.intero("attivo", 1) != 0;
    riga["tipo_etichetta"] = etichetta_tipo(r.testo("tipo_immobile"));
    riga["url_dettaglio"] = server::url_for("immobili.dettaglio", {{"immobile_id", id}});
    riga["url_modifica"] = server::url_for("immobili.modifica", {{"immobile_id", id}});
    riga["url_archivia"] = server::url_for("immobili.archivia", {{"immobile_id", id}});
    immobili.push_back(std::move(riga));
  }

  std::string scelto = filtro == "attivi" || filtro == "archiviati" ? filtro : "tutti";
  Json ctx;
  ctx["titolo"] = "Immobili";
  ctx["immobili"] = immobili;
  ctx["ci_sono"] = !immobili.empty();
  ctx["conteggio"] = immobili.size() == 1 ? std::string("1 immobile") : std::to_string(immobili.size()) + " immobili";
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
  Json ctx = contesto_form(Json::object(), std::nullopt);
  ctx["titolo"] = "Nuovo immobile";
  ctx["url_salva"] = server::url_for("immobili.salva");
  ctx["url_annulla"] = server::url_for("immobili.lista");
  return server::render(req, "immobili/form.html", std::move(ctx));
}

Risposta modifica(Richiesta& req) {
  auto id = id_immobile(req);
  auto riga = id ? carica(*id) : std::nullopt;
  if (!riga) return non_trovato(req);
  Json ctx = contesto_form(riga->json(), riga);
  ctx["titolo"] = "Modifica immobile";
  ctx["url_salva"] = server::url_for("immobili.salva", {{"immobile_id", *id}});
  ctx["url_annulla"] = server::url_for("immobili.dettaglio", {{"immobile_id", *id}});
  return server::render(req, "immobili/form.html", std::move(ctx));
}

Risposta dettaglio(Richiesta& req) {
  auto id = id_immobile(req);
  auto riga = id ? carica(*id) : std::nullopt;
  if (!riga) return non_trovato(req);
  auto& db = database::get_db();

  Json immobile = riga->json();
  immobile["attivo"] = riga->intero("attivo", 1) != 0;
  immobile["tipo_etichetta"] = etichetta_tipo(riga->testo("tipo_immobile"));
  immobile["aliquota_percentuale"] = numero_per_form(percentuale(riga->reale_opt("aliquota_imu")));

  Json contratti = Json::array();
  for (const auto& r : db.query(
           "SELECT c.*, (SELECT group_concat(t.cognome || ' ' || t.nome, ', ') FROM contratti_inquilini ci "
           "JOIN inquilini t ON t.id = ci.inquilino_id "
           "WHERE ci.contratto_id = c.id AND ci.tipo_soggetto = 'conduttore') AS conduttori "
           "FROM contratti c WHERE c.immobile_id = ? ORDER BY c.data_inizio DESC, c.id DESC",
           {*id})) {
    Json c = r.json();
    c["url"] = url_se_esiste("contratti.dettaglio", {{"contratto_id", r.intero("id")}});
    contratti.push_back(std::move(c));
  }

  Json soggiorni = Json::array();
  for (const auto& r : db.query(
           "SELECT * FROM soggiorni_brevi WHERE immobile_id = ? ORDER BY data_arrivo DESC, id DESC", {*id})) {
    Json s = r.json();
    s["cancellato"] = r.testo("stato") == "cancellato";
    s["inviato"] = r.intero("alloggiati_inviato") != 0;
    s["url"] = url_se_esiste("alloggiati.dettaglio", {{"soggiorno_id", r.intero("id")}});
    soggiorni.push_back(std::move(s));
  }

  auto stima = fiscale::calcola_imu(riga->reale_opt("rendita_catastale"), riga->testo_opt("categoria_catastale"),
                                    riga->reale_opt("aliquota_imu"));

  Json ctx;
  ctx["titolo"] = riga->testo("nome");
  ctx["immobile"] = immobile;
  ctx["ci_sono_contratti"] = !contratti.empty();
  ctx["ci_sono_soggiorni"] = !soggiorni.empty();
  ctx["contratti"] = contratti;
  ctx["soggiorni"] = soggiorni;
  ctx["imu"] = stima ? stima->to_json() : Json(nullptr);
  ctx["url_modifica"] = server::url_for("immobili.modifica", {{"immobile_id", *id}});
  ctx["url_archivia"] = server::url_for("immobili.archivia", {{"immobile_id", *id}});
  ctx["url_lista"] = server::url_for("immobili.lista");
  return server::render(req, "immobili/dettaglio.html", std::move(ctx));
}

Risposta salva(Richiesta& req) {
  const auto& f = req.form;
  std::string fallback = server::url_for("immobili.nuovo");
  std::string nome = f.testo("nome"), indirizzo = f.testo("indirizzo"), citta = f.testo("citta");
  if (nome.empty() || indirizzo.empty() || citta.empty()) {
    req.flash("error", "Nome, indirizzo e città sono obbligatori.");
    return server::redirect_back(req, fallback);
  }
  std::string cap = f.testo("cap");
  bool cap_valido = cap.empty() || (cap.size() == 5 && cap.find_first_not_of("0123456789") == std::string::npos);
  if (!cap_valido) {
    req.flash("error", "Il CAP deve essere composto da 5 cifre.");
    return server::redirect_back(req, fallback);
  }

  // Unreadable numbers are dropped without a message: income null, rate default.
  std::optional<double> rendita = leggi_numero_form(f.testo("rendita_catastale"));
  std::optional<double> aliquota_letta = leggi_numero_form(f.testo("aliquota_imu"));
  // The per-cent figure as a fraction; rounding keeps the decimal typed (1,14 -> 0.0114,
  // where a bare division would leave 0.011399999999999999).
  if (aliquota_letta) aliquota_letta = arrotonda(*aliquota_letta / 100.0, 12);
  std::optional<std::string> categoria = f.testo_o_null("categoria_catastale");
  std::optional<double> valore_imu;
  if (auto stima = fiscale::calcola_imu(rendita, categoria, aliquota_letta)) valore_imu = stima->imu_annua;
  std::string tipo = f.testo("tipo_immobile");
  if (tipo.empty()) tipo = "appartamento";

  Parametri valori = {nome,
                      indirizzo,
                      f.testo("civico"),
                      cap,
                      citta,
                      f.testo("provincia"),
                      f.testo_o_null("codice_comune"),
                      tipo,
                      f.testo_o_null("foglio"),
                      f.testo_o_null("particella"),
                      f.testo_o_null("subalterno"),
                      categoria,
                      rendita,
                      valore_imu,
                      aliquota_letta.value_or(ALIQUOTA_IMU_PREDEFINITA),
                      f.testo_o_null("note")};
  auto& db = database::get_db();

  if (!req.parametri.count("immobile_id")) {
    valori.emplace_back(orologio::oggi());
    long long nuovo_id = db.esegui(
        "INSERT INTO immobili (nome, indirizzo, civico, cap, citta, provincia, codice_comune, tipo_immobile, "
        "foglio, particella, subalterno, categoria_catastale, rendita_catastale, valore_imu, aliquota_imu, note, "
        "data_inserimento, attivo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
        valori);
    db.commit();
    req.flash("success", "Immobile «" + nome + "» creato.");
    return server::redirect(server::url_for("immobili.dettaglio", {{"immobile_id", nuovo_id}}));
  }

  auto id = id_immobile(req);
  bool aggiornato = false;
  if (id) {
    valori.emplace_back(*id);
    db.esegui(
        "UPDATE immobili SET nome = ?, indirizzo = ?, civico = ?, cap = ?, citta = ?, provincia = ?, "
        "codice_comune = ?, tipo_immobile = ?, foglio = ?, particella = ?, subalterno = ?, "
        "categoria_catastale = ?, rendita_catastale = ?, valore_imu = ?, aliquota_imu = ?, note = ? WHERE id = ?",
        valori);
    aggiornato = db.modifiche() > 0;
    db.commit();
  }
  // No success message when no row had that id: the property page reports it missing.
  if (aggiornato) req.flash("success", "Immobile aggiornato.");
  return server::redirect(server::url_for("immobili.dettaglio", {{"immobile_id", req.parametri.at("immobile_id")}}));
}

Risposta archivia(Richiesta& req) {
  auto id = id_immobile(req);
  auto& db = database::get_db();
  auto riga = id ? db.query_one("SELECT attivo FROM immobili WHERE id = ?", {*id}) : std::nullopt;
  if (!riga) return non_trovato(req);
  int nuovo = riga->intero("attivo", 0) != 0 ? 0 : 1;
  db.esegui("UPDATE immobili SET attivo = ? WHERE id = ?", {nuovo, *id});
  db.commit();
  req.flash("success", nuovo == 0 ? "Immobile archiviato." : "Immobile riattivato.");
  return server::redirect(server::url_for("immobili.lista"));
}

Risposta lookup_belfiore(Richiesta& req) {
  std::string q = req.query.testo("q");
  Json out = Json::array();
  if (caratteri_utf8(q) < 2) return server::json(out);
  // A plain prefix: the user's % and _ stand for themselves here.
  std::string prefisso = prefisso_like(q);
  for (const auto& r : database::get_db().query(
           "SELECT belfiore AS codice, nome, provincia FROM comuni_belfiore WHERE nome LIKE ? ESCAPE '\\' "
           "ORDER BY nome, provincia, belfiore LIMIT ?",
           {prefisso, static_cast<long long>(MAX_COMUNI_LOOKUP)})) {
    out.push_back(r.json());
  }
  return server::json(out);
}

}  // namespace

void registra_immobili(server::App& app) {
  app.gruppo("immobili", "/immobili")
      .get("lista", "/", lista)
      .get("nuovo", "/nuovo", nuovo)
      .get("lookup_belfiore", "/lookup/belfiore", lookup_belfiore)
      .get("dettaglio", "/<int:immobile_id>", dettaglio)
      .get("modifica", "/<int:immobile_id>/modifica", modifica)
      .post("salva", "/salva", salva)
      .post("salva", "/<int:immobile_id>/salva", salva)
      .post("archivia", "/<int:immobile_id>/archivia", archivia);
}

}  // namespace velmora::routes
