/*
 * Words the question asked before a tenant or a guest is deleted. eliminazione fetches the links
 * of all the given people with one query, groups the rows by person, then builds one text per
 * person from its group. The two queries share the column names persona, immobile, dal and al, so
 * the same loop reads either; the contract query adds what is needed to tell whether a contract
 * loses its last lessee. Nothing is deleted or changed here.
 */
#include "velmora/services/conferme.h"

#include "velmora/testo.h"

namespace velmora::conferme {

namespace {

// One line per contract or stay: the property and its period.
const char* SQL_CONTRATTI_DI =
    "SELECT ci.inquilino_id AS persona, i.nome AS immobile, strftime('%d/%m/%Y', c.data_inizio) AS dal, "
    "strftime('%d/%m/%Y', c.data_fine) AS al, (SELECT COUNT(*) FROM contratti_inquilini x "
    "WHERE x.contratto_id = c.id AND x.tipo_soggetto = 'conduttore' AND x.inquilino_id != ci.inquilino_id) AS altri, "
    "ci.tipo_soggetto = 'conduttore' AS conduttore "
    "FROM contratti_inquilini ci JOIN contratti c ON c.id = ci.contratto_id JOIN immobili i ON i.id = c.immobile_id "
    "WHERE ci.inquilino_id IN (SELECT value FROM json_each(?)) ORDER BY c.data_inizio, c.id";
// The ids arrive as one JSON array in a single parameter, so the statement stays the same however
// many people are asked about. The dates are already formatted here, but the order uses the stored
// columns, since dd/mm/yyyy text would not sort by time.
const char* SQL_SOGGIORNI_DI =
    "SELECT so.ospite_id AS persona, i.nome AS immobile, strftime('%d/%m/%Y', s.data_arrivo) AS dal, "
    "strftime('%d/%m/%Y', s.data_partenza) AS al "
    "FROM soggiorni_ospiti so JOIN soggiorni_brevi s ON s.id = so.soggiorno_id JOIN immobili i ON i.id = s.immobile_id "
    "WHERE so.ospite_id IN (SELECT value FROM json_each(?)) ORDER BY s.data_arrivo, s.id";

// What one person is tied to: voci holds each contract or stay, senza_conduttore the contracts
// among them that would lose their only lessee.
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

std::map<long long, std::string> eliminazione(Connessione& db, Persona tipo,
                                              const std::vector<std::pair<long long, std::string>>& persone) {
  std::string ids = "[";
  // A length above 1 means that something already follows the bracket, so a comma is due: ids 3
  // and 7 give "[3,7]". No people give "[]", which matches no row.
  for (const auto& p : persone) ids.append(ids.size() > 1 ? "," : "").append(std::to_string(p.first));
  ids += ']';
  const bool inquilino = tipo == Persona::inquilino;
  std::map<long long, Legami> legami;
  for (const auto& r : db.query(inquilino ? SQL_CONTRATTI_DI : SQL_SOGGIORNI_DI, {ids})) {
    auto& l = legami[r.intero("persona")];
    l.voci.push_back(periodo(r));
    // The test on inquilino must come first, because the stays query has no conduttore or altri
    // column. altri counts the other lessees whether or not they are in persone too, so two
    // lessees of one contract are each told that the other remains.
    if (inquilino && r.intero("conduttore") == 1 && r.intero("altri") == 0) {
      l.senza_conduttore.push_back("«" + abbrevia(r.testo("immobile"), 60) + "» dal " + r.testo("dal"));
    }
  }
  std::map<long long, std::string> conferme;
  for (const auto& [id, nome] : persone) {
    std::string testo = std::string("Eliminare definitivamente ") + (inquilino ? "l'inquilino " : "l'ospite ") +
                        abbrevia(nome, 60) + "?";
    auto it = legami.find(id);
    // Only people with at least one row got an entry in legami, so a missing key means no contract
    // or stay at all.
    if (it == legami.end()) {
      testo += inquilino ? " Non fa parte di alcun contratto." : " Non fa parte di alcun soggiorno.";
    } else if (inquilino) {
      const auto& l = it->second;
      bool uno = l.voci.size() == 1;
      testo += std::string(uno ? " Fa parte del contratto " : " Fa parte dei contratti ") + elenca(l.voci) + ". " +
               (uno ? "Sarà tolto dal contratto, che resta registrato con le sue rate."
                    : "Sarà tolto dai contratti, che restano registrati con le loro rate.");
      // Singular and plural are chosen again from this list's own size: someone in three contracts
      // may be the only lessee of just one.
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

}  // namespace velmora::conferme
