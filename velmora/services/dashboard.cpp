/*
 * Gathers the home page's figures into one Cruscotto. calcola turns `adesso` into a day once and
 * derives the date bounds of its own queries from it, so the totals, lists and chart agree on what
 * today is. It reads totals and capped lists from the database, asks other services for the tax,
 * the reminders and the guest reports, then sums the payments by month and hands them to grafico,
 * which does no database work. Dates are compared as "YYYY-MM-DD" text, whose order is that of the
 * calendar.
 */
#include "velmora/services/dashboard.h"

#include <algorithm>

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/services/redditi.h"
#include "velmora/services/impostazioni.h"
#include "velmora/services/pagamenti.h"

namespace velmora::dashboard {

namespace {

// Money received from a day up to today, the instalments' and the short
// stays' payments: a payment dated later is not money received (the figures
// and the chart's bars read the same days).
const char* SQL_INCASSATO_DAL =
    "SELECT (SELECT TOTAL(importo_pagato) FROM pagamenti WHERE data_pagamento IS NOT NULL AND data_pagamento >= ?1 "
    "AND data_pagamento <= ?2) "
    "+ (SELECT TOTAL(importo_pagato) FROM soggiorni_brevi WHERE data_pagamento IS NOT NULL AND data_pagamento >= ?1 "
    "AND data_pagamento <= ?2 AND stato != 'cancellato') AS totale";
// The payments of the chart's months, read from the two payment-date indexes
// alone and summed by month as they come: grouping them in the engine would
// sort a year of payments first.
const char* SQL_INCASSI_DEI_MESI =
    "SELECT data_pagamento, importo_pagato FROM pagamenti "
    "WHERE data_pagamento IS NOT NULL AND data_pagamento >= ?1 AND data_pagamento <= ?2 "
    "UNION ALL SELECT data_pagamento, importo_pagato FROM soggiorni_brevi "
    "WHERE data_pagamento IS NOT NULL AND data_pagamento >= ?1 AND data_pagamento <= ?2 AND stato != 'cancellato'";
// The tenants of the contract, named on instalment rows.
const std::string SQL_RATE_CON_CONDUTTORI =
    "SELECT p.*, ROUND(" + pagamenti::sql_residuo("p") + ", 2) AS residuo, i.nome AS immobile, (SELECT group_concat(t.cognome || ' ' || t.nome, ', ') "
    "FROM contratti_inquilini ci JOIN inquilini t ON t.id = ci.inquilino_id "
    "WHERE ci.contratto_id = p.contratto_id AND ci.tipo_soggetto = 'conduttore') AS conduttori "
    "FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id ";

// Both days are included. The query numbers its parameters, so two bound values serve both
// subqueries, and TOTAL gives 0.0 rather than null when no payment matches.
double incassato_dal(Connessione& db, const std::string& dal, const std::string& oggi) {
  auto r = db.query_one(SQL_INCASSATO_DAL, {dal, oggi});
  return r ? r->reale("totale") : 0.0;
}

}  // namespace

// Takings of 1000 at 21 and 500 at 10 give 210 + 50 = 260. If a regime appears twice among the
// rates the first one counts; if twice among the takings, both are added.
double cedolare_stimata(const std::vector<std::pair<std::string, double>>& incassi_per_regime,
                        const std::vector<std::pair<std::string, double>>& aliquote) {
  double totale = 0.0;
  for (const auto& [regime, incasso] : incassi_per_regime) {
    auto it = std::find_if(aliquote.begin(), aliquote.end(), [&regime = regime](const auto& a) { return a.first == regime; });
    if (it != aliquote.end()) totale += incasso * it->second / 100.0;
  }
  return arrotonda(totale, 2);
}

// For March 2024 the bars run from "2023-04" to "2024-03". The keys of `somme` must have the form
// mese_spostato returns, or the month shows as 0.
Grafico grafico(int anno, unsigned mese, const std::map<std::string, double>& somme) {
  Grafico g;
  g.massimo = 0.0;
  for (int i = 11; i >= 0; --i) {
    Barra b;
    b.mese = date::mese_spostato(anno, mese, -i);
    auto it = somme.find(b.mese);
    b.valore = arrotonda(it == somme.end() ? 0.0 : it->second, 2);
    g.massimo = std::max(g.massimo, b.valore);
    g.barre.push_back(std::move(b));
  }
  // With no takings at all the divisor below would be 0. The heights need a second pass because
  // the tallest month is known only after all twelve are read: 500 against 800 gives 62.5.
  if (g.massimo == 0.0) g.massimo = 1.0;
  for (auto& b : g.barre) b.altezza = arrotonda(b.valore / g.massimo * 100.0, 1);
  return g;
}

Cruscotto calcola(Connessione& db, orologio::Istante adesso) {
  const std::string oggi = orologio::formatta(adesso, "%Y-%m-%d");
  const int anno = std::stoi(oggi.substr(0, 4));
  const auto mese = static_cast<unsigned>(std::stoi(oggi.substr(5, 2)));
  // Cut by position from the day's text: "2024-03-15" gives "2024-03-01" here and "2024-01-01" for
  // the year.
  const std::string inizio_mese = oggi.substr(0, 8) + "01";
  const std::string inizio_anno = oggi.substr(0, 5) + "01-01";

  Cruscotto c;
  c.primo_avvio = db.query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n") == 0;
  // Let today: a contract in force, begun and not ended, whatever state an
  // ended lease was left in.
  c.immobili_attivi = db.query_one("SELECT COUNT(DISTINCT immobile_id) AS n FROM contratti WHERE stato = 'attivo' "
                                   "AND data_inizio <= ? AND data_fine >= ?",
                                   {oggi, oggi})
                          ->intero("n");
  c.incasso_mese = incassato_dal(db, inizio_mese, oggi);
  c.incasso_anno = incassato_dal(db, inizio_anno, oggi);
  // The year's flat-rate tax as the tax return will take it: rent by
  // competence, short stays at their dwelling's rate, net of withholdings.
  c.cedolare_stimata = redditi::calcola(db, anno).cedolare_netta;

  // The upcoming list starts at today and the overdue one stops before it, so no instalment is in
  // both. With today the 15th, due dates from the 15th to the 22nd are upcoming.
  const std::string entro_7 = date::piu_giorni(oggi, 7);
  const std::string limite = " LIMIT " + std::to_string(RIGHE_ELENCO);
  const std::string aperta = pagamenti::sql_aperta("p");
  c.pagamenti_prossimi = db.query(SQL_RATE_CON_CONDUTTORI + "WHERE " + aperta +
                                      " AND p.data_scadenza >= ? AND p.data_scadenza <= ? ORDER BY p.data_scadenza" +
                                      limite,
                                  {oggi, entro_7});
  // The list above is cut at RIGHE_ELENCO, so the full number needs its own count. Its conditions
  // must stay the same as the list's, and pagamenti must keep the alias p that the text in
  // `aperta` was built for.
  c.tutti_prossimi = db.query_one("SELECT COUNT(*) AS n FROM pagamenti p WHERE " + aperta +
                                      " AND p.data_scadenza >= ? AND p.data_scadenza <= ?",
                                  {oggi, entro_7})
                         ->intero("n");
  c.pagamenti_scaduti = db.query(SQL_RATE_CON_CONDUTTORI + "WHERE " + aperta +
                                     " AND p.data_scadenza < ? ORDER BY p.data_scadenza" + limite,
                                 {oggi});
  c.tutti_scaduti = pagamenti::quante_in_ritardo(db, oggi);
  c.giorni_avviso = impostazioni::giorni_avviso(db);
  const std::string entro_avviso = date::piu_giorni(oggi, static_cast<int>(c.giorni_avviso));
  // Ordering by id after the end date settles ties, so the same contracts survive the limit each
  // time.
  c.contratti_scadenza = db.query(
      "SELECT c.*, i.nome AS immobile FROM contratti c JOIN immobili i ON i.id = c.immobile_id "
      "WHERE c.stato = 'attivo' AND c.data_fine >= ? AND c.data_fine <= ? ORDER BY c.data_fine, c.id" + limite,
      {oggi, entro_avviso});
  c.tutti_in_scadenza = db.query_one("SELECT COUNT(*) AS n FROM contratti WHERE stato = 'attivo' AND data_fine >= ? "
                                     "AND data_fine <= ?",
                                     {oggi, entro_avviso})
                            ->intero("n");
  c.alloggiati_urgenti = soggiorni::per_urgenza(db, adesso);
  c.alloggiati_senza_identificazione = soggiorni::inviati_senza_identificazione(db, RIGHE_ELENCO, CONTA_FINO_A);
  c.alloggiati_senza_cin = soggiorni::senza_cin(db, oggi, RIGHE_ELENCO);
  c.da_sollecitare = solleciti::da_sollecitare(db, oggi);

  std::map<std::string, double> per_mese;
  // Eleven months back plus the current one make the chart's twelve: in March 2024 the reading
  // starts at "2023-04-01".
  const std::string primo_mese = date::mese_spostato(anno, mese, -11);
  auto incassi = db.prepara(SQL_INCASSI_DEI_MESI);
  incassi.lega({primo_mese + "-01", oggi});
  while (incassi.passo()) per_mese[std::string(incassi.testo(0).substr(0, 7))] += incassi.reale(1);
  // Only months with a payment have an entry in per_mese; grafico fills the others with 0.
  c.grafico = grafico(anno, mese, per_mese);
  return c;
}

}  // namespace velmora::dashboard
