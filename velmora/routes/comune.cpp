/*
 * Turns database rows and request data into the page values, menus, redirects and confirmation
 * texts that page groups build their responses from. A list page counts its matches first, because
 * paging needs the total to work out which slice to read, and then passes each row of the slice
 * through a callback. The delete confirmations run one query for a whole set of people, group its
 * rows by person id and then write one text per person. No state is kept between calls: the
 * connection and the request come from the caller, and the tables here are constants.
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

std::string testo_di(const Json& riga, const char* colonna) {
  if (!riga.is_object()) return "";
  auto it = riga.find(colonna);
  // Only string values count as text, so a column holding the number 5 reads as "" here.
  return it != riga.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<long long> id_facoltativo(const server::Richiesta& req, const std::string& nome) {
  // One handler can serve two routes: contratti's salva is registered with and without
  // contratto_id, and the empty result tells it that there is no stored contract to update.
  if (!req.parametri.count(nome)) return std::nullopt;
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

Json opzioni_province(const std::string& scelta, const std::vector<std::string>& aggiunte) {
  std::vector<std::pair<std::string, std::string>> coppie;
  coppie.reserve(seed::PROVINCE.size() + aggiunte.size());
  for (const auto& [codice, nome] : seed::PROVINCE) {
    coppie.emplace_back(std::string(codice), std::string(codice) + " – " + std::string(nome));
  }
  for (const auto& codice : aggiunte) {
    auto nome = PROVINCE_SOPPRESSE.find(codice);
    // "OG" becomes "OG – Ogliastra (soppressa)", while a code missing from the table serves as its
    // own label. Codes are appended without a check against the fixed list, so one already there
    // would appear twice.
    coppie.emplace_back(codice, nome == PROVINCE_SOPPRESSE.end() ? codice : codice + " – " + nome->second);
  }
  return server::opzioni(coppie, scelta);
}

Json opzioni_tipi_documento(const std::string& scelto) { return server::opzioni(database::tipi_documento(), scelto); }

std::string tipo_input_data(const Json& riga, const char* colonna) {
  std::string valore = testo_di(riga, colonna);
  // An empty or absent value gives "date", so a new form gets the date input. A stored
  // "31/12/2024" is not ISO and gives "text", because a browser's date input would show it blank.
  return valore.empty() || date::leggi_iso(valore) ? "date" : "text";
}

std::string url_se_esiste(std::string_view endpoint, const Json& parametri) {
  return server::esiste_endpoint(endpoint) ? server::url_for(endpoint, parametri) : "";
}

PaginaElenco pagina_elenco(const server::Richiesta& req, Connessione& db, const elenchi::Elenco& elenco,
                           const elenchi::Ricerca& ricerca, const std::function<Json(const Riga& riga)>& valori) {
  PaginaElenco pagina;
  // The count uses the same elenco and ricerca as the row query below, so the paging bar and the
  // rows describe the same matches.
  pagina.totale = elenchi::conta(db, elenco, ricerca);
  auto parte = server::paginazione(req, pagina.totale);
  pagina.righe = Json::array();
  // Only the rows of the requested slice are read and passed to valori, in query order.
  for (const auto& r : elenchi::righe(db, elenco, ricerca, parte.salta, parte.righe)) pagina.righe.push_back(valori(r));
  pagina.paginazione = std::move(parte.valori);
  return pagina;
}

PaginaElenco pagina_elenco(const server::Richiesta& req, Connessione& db, const elenchi::Elenco& elenco,
                           const elenchi::Ricerca& ricerca, const std::function<void(Json& valori, const Riga& riga)>& decora) {
  // Adapts decora to the other overload by starting from all the row's columns. Holding decora by
  // reference is enough, because the inner call has finished with the lambda when it returns.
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

// Each message becomes its own flash, in the order given. With an empty list the user is sent back
// without any explanation, so callers pass at least one error.
server::Risposta rifiuta(server::Richiesta& req, const std::vector<std::string>& errori, std::string fallback) {
  for (const auto& e : errori) req.flash("error", e);
  return server::redirect_back(req, std::move(fallback));
}

server::Risposta mancante(server::Richiesta& req, const char* messaggio, std::string_view lista) {
  req.flash("error", messaggio);
  return server::redirect(server::url_for(lista));
}

namespace {

// One line per contract or stay: the property and its period.
const char* SQL_CONTRATTI_DI =
    "SELECT ci.inquilino_id AS persona, i.nome AS immobile, strftime('%d/%m/%Y', c.data_inizio) AS dal, "
    "strftime('%d/%m/%Y', c.data_fine) AS al, (SELECT COUNT(*) FROM contratti_inquilini x "
    "WHERE x.contratto_id = c.id AND x.tipo_soggetto = 'conduttore' AND x.inquilino_id != ci.inquilino_id) AS altri, "
    "ci.tipo_soggetto = 'conduttore' AS conduttore "
    "FROM contratti_inquilini ci JOIN contratti c ON c.id = ci.contratto_id JOIN immobili i ON i.id = c.immobile_id "
    "WHERE ci.inquilino_id IN (SELECT value FROM json_each(?)) ORDER BY c.data_inizio, c.id";
// As in the query above, the ids are bound as one JSON array that json_each unpacks, so the SQL
// stays the same for any number of people. The shared column names persona, immobile, dal and al
// let one loop read both results.
const char* SQL_SOGGIORNI_DI =
    "SELECT so.ospite_id AS persona, i.nome AS immobile, strftime('%d/%m/%Y', s.data_arrivo) AS dal, "
    "strftime('%d/%m/%Y', s.data_partenza) AS al "
    "FROM soggiorni_ospiti so JOIN soggiorni_brevi s ON s.id = so.soggiorno_id JOIN immobili i ON i.id = s.immobile_id "
    "WHERE so.ospite_id IN (SELECT value FROM json_each(?)) ORDER BY s.data_arrivo, s.id";

// What one person is linked to: voci has a line per contract or stay in query order,
// senza_conduttore just the contracts in which the person is the sole conduttore. It stays empty
// for guests.
struct Legami {
  std::vector<std::string> voci;
  std::vector<std::string> senza_conduttore;
};

std::string elenca(const std::vector<std::string>& voci) {
  std::string testo;
  for (size_t i = 0; i < voci.size(); ++i) testo += (i ? "; " : "") + voci[i];
  return testo;
}

std::string periodo(const Riga& r) {
  return "«" + abbrevia(r.testo("immobile"), 60) + "» dal " + r.testo("dal") + " al " + r.testo("al");
}

}  // namespace

std::map<long long, std::string> conferme_eliminazione(Connessione& db, Persona tipo,
                                                       const std::vector<std::pair<long long, std::string>>& persone) {
  Json ids = Json::array();
  for (const auto& p : persone) ids.push_back(p.first);
  const bool inquilino = tipo == Persona::inquilino;
  std::map<long long, Legami> legami;
  for (const auto& r : db.query(inquilino ? SQL_CONTRATTI_DI : SQL_SOGGIORNI_DI, {ids.dump()})) {
    // The entry is created by the person's first row, so an id still absent after the loop has no
    // contract or stay.
    auto& l = legami[r.intero("persona")];
    l.voci.push_back(periodo(r));
    // The inquilino test must come first, since the stays query has no conduttore or altri column.
    // Two conduttori on a contract each see altri = 1 and neither is listed; one conduttore with a
    // garante sees altri = 0 and is listed.
    if (inquilino && r.intero("conduttore") == 1 && r.intero("altri") == 0) {
      l.senza_conduttore.push_back("«" + abbrevia(r.testo("immobile"), 60) + "» dal " + r.testo("dal"));
    }
  }
  std::map<long long, std::string> conferme;
  // Runs over the people given, not over legami, so those without links get a text too.
  for (const auto& [id, nome] : persone) {
    std::string testo = std::string("Eliminare definitivamente ") + (inquilino ? "l'inquilino " : "l'ospite ") +
                        abbrevia(nome, 60) + "?";
    auto it = legami.find(id);
    if (it == legami.end()) {
      testo += inquilino ? " Non fa parte di alcun contratto." : " Non fa parte di alcun soggiorno.";
    } else if (inquilino) {
      const auto& l = it->second;
      bool uno = l.voci.size() == 1;
      testo += std::string(uno ? " Fa parte del contratto " : " Fa parte dei contratti ") + elenca(l.voci) + ". " +
               (uno ? "Sarà tolto dal contratto, che resta registrato con le sue rate."
                    : "Sarà tolto dai contratti, che restano registrati con le loro rate.");
      // Singular or plural is chosen again from this shorter list: someone in three contracts may
      // be the sole conduttore of just one.
      if (!l.senza_conduttore.empty()) {
        testo += std::string(l.senza_conduttore.size() == 1 ? " Il contratto " : " I contratti ") +
                 elenca(l.senza_conduttore) +
                 (l.senza_conduttore.size() == 1 ? " resterà senza conduttore." : " resteranno senza conduttore.");
      }
    } else {
      const auto& l = it->second;
      bool uno = l.voci.size() == 1;
      testo += std::string(uno ? " Fa parte del soggiorno " : " Fa parte dei soggiorni ") + elenca(l.voci) + ". " +
               (uno ? "Sarà tolto dal soggiorno, che resta registrato con un ospite in meno."
                    : "Sarà tolto dai soggiorni, che restano registrati con un ospite in meno.");
    }
    testo += " Saranno eliminati anche i documenti allegati.";
    conferme[id] = std::move(testo);
  }
  return conferme;
}

void aggiungi_conferme(Connessione& db, Persona tipo, Json& righe) {
  std::vector<std::pair<long long, std::string>> persone;
  // Rows need a numeric "id" and a string "nominativo"; the typed reads throw on another type.
  for (const auto& r : righe) persone.emplace_back(r["id"].get<long long>(), r["nominativo"].get<std::string>());
  auto conferme = conferme_eliminazione(db, tipo, persone);
  // The text is moved out of the map, so an id must occur only once among the rows.
  for (auto& r : righe) r["conferma_elimina"] = std::move(conferme[r["id"].get<long long>()]);
}

}  // namespace velmora::routes
