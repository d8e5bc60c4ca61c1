/*
 * Turns rows read from the database into the values page templates use, and builds answers the
 * page groups have in common. A list request goes through pagina_righe, which counts and reads one
 * page; pagina_elenco then passes those rows to the caller's callback, which either builds the
 * values itself or adds to all the columns. The menu helpers pair codes with labels and leave the
 * chosen one to server::opzioni. No request data is kept here: the caller hands in request,
 * connection and search.
 */
#include "velmora/routes/comune.h"

#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/testo.h"

namespace velmora::routes {

Json righe_json(const std::vector<Riga>& righe) {
  Json lista = Json::array();
  for (const auto& r : righe) lista.push_back(r.json());
  return lista;
}

// A value of another JSON type, such as the number 5, gives "" as well: it is not converted to
// text.
std::string testo_di(const Json& riga, const char* colonna) {
  if (!riga.is_object()) return "";
  auto it = riga.find(colonna);
  return it != riga.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<long long> id_facoltativo(const server::Richiesta& req, const std::string& nome) {
  if (!req.parametri.contains(nome)) return std::nullopt;
  return req.id(nome);
}

// Former Sardinian provinces still named by older municipality codes: the menu
// shows their name like the current ones.
const std::map<std::string, std::string, std::less<>> PROVINCE_SOPPRESSE = {
    {"CI", "Carbonia-Iglesias (soppressa)"},
    {"OG", "Ogliastra (soppressa)"},
    {"OT", "Olbia-Tempio (soppressa)"},
    {"VS", "Medio Campidano (soppressa)"},
};

// "OG" among the added codes shows as "OG – Ogliastra (soppressa)", while a code found in neither
// table shows as itself. Added codes are not compared with the fixed list, so one present in both
// goes into the pairs twice.
Json opzioni_province(const std::string& scelta, const std::vector<std::string>& aggiunte) {
  std::vector<std::pair<std::string, std::string>> coppie;
  coppie.reserve(seed::PROVINCE.size() + aggiunte.size());
  for (const auto& [codice, nome] : seed::PROVINCE) {
    coppie.emplace_back(std::string(codice), std::string(codice) + " – " + std::string(nome));
  }
  for (const auto& codice : aggiunte) {
    auto nome = PROVINCE_SOPPRESSE.find(codice);
    coppie.emplace_back(codice, nome == PROVINCE_SOPPRESSE.end() ? codice : codice + " – " + nome->second);
  }
  return server::opzioni(coppie, scelta);
}

Json opzioni_tipi_documento(const std::string& scelto) { return server::opzioni(database::tipi_documento(), scelto); }

// An empty value keeps the date input, so a new record gets the date picker; a stored "circa
// marzo" switches to text and stays visible.
std::string tipo_input_data(const Json& riga, const char* colonna) {
  std::string valore = testo_di(riga, colonna);
  return valore.empty() || date::leggi_iso(valore) ? "date" : "text";
}

std::string url_se_esiste(std::string_view endpoint, const Json& parametri) {
  return server::esiste_endpoint(endpoint) ? server::url_for(endpoint, parametri) : "";
}

PaginaRighe pagina_righe(const server::Richiesta& req, Connessione& db, const elenchi::Elenco& elenco,
                         const elenchi::Ricerca& ricerca) {
  PaginaRighe pagina;
  // The count has to come first: paginazione needs the total to work out which rows to skip and
  // read.
  pagina.totale = elenchi::conta(db, elenco, ricerca);
  auto parte = server::paginazione(req, pagina.totale);
  pagina.righe = elenchi::righe(db, elenco, ricerca, parte.salta, parte.righe);
  pagina.paginazione = std::move(parte.valori);
  return pagina;
}

PaginaElenco pagina_elenco(const server::Richiesta& req, Connessione& db, const elenchi::Elenco& elenco,
                           const elenchi::Ricerca& ricerca, const std::function<Json(const Riga& riga)>& valori) {
  auto letta = pagina_righe(req, db, elenco, ricerca);
  PaginaElenco pagina;
  pagina.totale = letta.totale;
  pagina.righe = Json::array();
  for (const auto& r : letta.righe) pagina.righe.push_back(valori(r));
  pagina.paginazione = std::move(letta.paginazione);
  return pagina;
}

PaginaElenco pagina_elenco(const server::Richiesta& req, Connessione& db, const elenchi::Elenco& elenco,
                           const elenchi::Ricerca& ricerca, const std::function<void(Json& valori, const Riga& riga)>& decora) {
  // Capturing decora by reference holds because the other overload runs this lambda before it
  // returns. decora receives all columns already in place and may change or extend them.
  return pagina_elenco(req, db, elenco, ricerca, [&decora](const Riga& r) {
    Json valori = r.json();
    decora(valori, r);
    return valori;
  });
}

std::string nominativo(const Riga& persona) {
  std::string testo = persona.testo("cognome");
  testo += ' ';
  testo += persona.testo("nome");
  return testo;
}

server::Risposta rifiuta(server::Richiesta& req, const std::vector<std::string>& errori, const std::string& fallback) {
  return server::rifiuta(req, Fallimento(Errori{{errori.begin(), errori.end()}}), fallback);
}

server::Risposta mancante(server::Richiesta& req, const char* messaggio, std::string_view lista) {
  req.flash("error", messaggio);
  return server::redirect(server::url_for(lista));
}

std::map<long long, std::string> conferme_della_pagina(Connessione& db, conferme::Persona tipo,
                                                       const std::vector<Riga>& persone) {
  std::vector<std::pair<long long, std::string>> nomi;
  for (const auto& r : persone) nomi.emplace_back(r.intero("id"), nominativo(r));
  return conferme::eliminazione(db, tipo, nomi);
}

}  // namespace velmora::routes
