/*
 * Works out a year's result per property and in total: rent payments and short stays collected,
 * less commissions and the expenses not marked repeatable. Grouped queries fill a map keyed by
 * property id, a property entering it at its first figure. The lines of redditi::calcola then add
 * the taxable base and flat-rate tax, which stand beside the cash result and don't change it. A
 * last pass sorts, rounds and totals each property before moving it into the answer.
 */
#include "velmora/services/redditivita.h"

#include <algorithm>
#include <map>

#include "velmora/numeri.h"
#include "velmora/services/redditi.h"
#include "velmora/services/spese.h"

namespace velmora::redditivita {

Anno calcola(Connessione& db, int anno, std::optional<long long> immobile_id) {
  const std::string y = std::to_string(anno), inizio = y + "-01-01", fine = y + "-12-31";
  std::map<long long, Immobile> per_id;
  auto di = [&](const Riga& r) -> Immobile& {
    auto& im = per_id[r.intero("immobile_id")];
    im.id = r.intero("immobile_id");
    im.nome = r.testo("immobile");
    return im;
  };
  // Seeds the requested property, so it appears with zeros even in a year without movements; an id
  // that doesn't exist leaves the list empty.
  if (immobile_id) {
    for (const auto& r : db.query("SELECT id AS immobile_id, nome AS immobile FROM immobili WHERE id = ?", {*immobile_id})) {
      di(r);
    }
  }

  // Rent of the year's months, and the payments received in the year (each
  // payment by its own date, so that an instalment paid in two years counts in both).
  for (const auto& r : db.query(
           "SELECT i.id AS immobile_id, i.nome AS immobile, TOTAL(p.importo_dovuto) AS n FROM pagamenti p "
           "JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
           "WHERE p.mese_competenza >= ?1 AND p.mese_competenza < ?2 AND (?3 IS NULL OR i.id = ?3) GROUP BY i.id",
           {y + "-", y + ".", immobile_id})) {
    // The month bounds compare as text: '.' follows '-' in ASCII, so from "2024-" up to "2024."
    // takes in "2024-01" to "2024-12".
    di(r).canoni_competenza = r.reale("n");
  }
  for (const auto& r : db.query(
           "SELECT i.id AS immobile_id, i.nome AS immobile, TOTAL(v.importo) AS n FROM versamenti v "
           "JOIN pagamenti p ON p.id = v.pagamento_id JOIN contratti c ON c.id = p.contratto_id "
           "JOIN immobili i ON i.id = c.immobile_id WHERE v.data >= ?1 AND v.data <= ?2 AND (?3 IS NULL OR i.id = ?3) "
           "GROUP BY i.id",
           {inizio, fine, immobile_id})) {
    di(r).canoni_incassati = r.reale("n");
  }
  // Short stays paid in the year: their gross and what the platform kept.
  for (const auto& r : db.query(
           "SELECT i.id AS immobile_id, i.nome AS immobile, TOTAL(s.canone_totale) AS lordo, "
           "TOTAL(s.commissione) AS commissioni FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
           "WHERE s.stato != 'cancellato' AND s.data_pagamento >= ?1 AND s.data_pagamento <= ?2 "
           "AND (?3 IS NULL OR i.id = ?3) GROUP BY i.id",
           {inizio, fine, immobile_id})) {
    auto& im = di(r);
    // The whole gross counts in the year of payment, while the taxable base splits a stay by its
    // nights.
    im.brevi_incassati = r.reale("lordo");
    im.commissioni = r.reale("commissioni");
  }
  for (const auto& r : db.query(
           "SELECT i.id AS immobile_id, i.nome AS immobile, s.categoria, s.ripetibile, TOTAL(s.importo) AS n "
           "FROM spese s JOIN immobili i ON i.id = s.immobile_id WHERE s.data >= ?1 AND s.data <= ?2 "
           "AND (?3 IS NULL OR i.id = ?3) GROUP BY i.id, s.categoria, s.ripetibile",
           {inizio, fine, immobile_id})) {
    auto& im = di(r);
    if (r.intero("ripetibile") != 0) {
      // Adds up because the query gives a row per category; these charges stay out of spese_totale
      // and so out of the result.
      im.oneri_ripetibili += r.reale("n");
    } else {
      im.spese.push_back({r.testo("categoria"), r.reale("n")});
    }
  }
  // The taxable base as the tax figures compute it: the rent by competence
  // under the year's rules, never the cash result.
  const auto fiscale = redditi::calcola(db, anno);
  // The tax figures cover all properties even when one is asked for, since the short-let rate
  // depends on how many dwellings are let.
  for (const auto& l : fiscale.righe) {
    auto it = per_id.find(l.immobile_id);
    if (it == per_id.end()) {
      if (immobile_id || (l.competenza == 0 && l.cedolare == 0)) continue;
      it = per_id.emplace(l.immobile_id, Immobile{}).first;
      it->second.id = l.immobile_id;
      it->second.nome = l.immobile;
    }
    // A property can have several lines, such as a lease and short lets.
    it->second.base_imponibile += l.competenza;
    it->second.cedolare += l.cedolare;
  }

  Anno a;
  a.anno = anno;
  for (auto& [id, im] : per_id) {
    // In the order of the category list.
    std::stable_sort(im.spese.begin(), im.spese.end(), [](const VoceSpesa& x, const VoceSpesa& z) {
      auto pos = [](const std::string& c) {
        for (size_t i = 0; i < spese::CATEGORIE.size(); ++i) {
          if (spese::CATEGORIE[i].codice == c) return i;
        }
        // An unlisted category sorts after the listed ones.
        return spese::CATEGORIE.size();
      };
      return pos(x.categoria) < pos(z.categoria);
    });
    for (auto& v : im.spese) {
      // Rounded before adding, so the total matches the items: 10.004 twice gives 20.00, not
      // 20.01.
      v.importo = arrotonda(v.importo, 2);
      im.spese_totale += v.importo;
    }
    im.canoni_competenza = arrotonda(im.canoni_competenza, 2);
    im.canoni_incassati = arrotonda(im.canoni_incassati, 2);
    im.brevi_incassati = arrotonda(im.brevi_incassati, 2);
    im.commissioni = arrotonda(im.commissioni, 2);
    im.spese_totale = arrotonda(im.spese_totale, 2);
    im.oneri_ripetibili = arrotonda(im.oneri_ripetibili, 2);
    im.base_imponibile = arrotonda(im.base_imponibile, 2);
    im.cedolare = arrotonda(im.cedolare, 2);
    // For example, 6000 + 2000 - 300 - 1200 = 6500.
    im.risultato = arrotonda(im.canoni_incassati + im.brevi_incassati - im.commissioni - im.spese_totale, 2);
    im.con_comproprietari = !comproprietari::di(db, id).empty();
    // The weights are only attached; the amounts stay those of the whole property.
    im.pesi = comproprietari::pesi_immobile(db, id, anno);
    a.risultato += im.risultato;
    a.base_imponibile += im.base_imponibile;
    a.immobili.push_back(std::move(im));
  }
  // The map runs by id, so properties sharing a name stay in id order.
  std::stable_sort(a.immobili.begin(), a.immobili.end(),
                   [](const Immobile& x, const Immobile& z) { return x.nome < z.nome; });
  a.risultato = arrotonda(a.risultato, 2);
  a.base_imponibile = arrotonda(a.base_imponibile, 2);
  return a;
}

}  // namespace velmora::redditivita
