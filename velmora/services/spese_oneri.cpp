/*
 * Computes, stores and prints the yearly settlement of a lease's refundable charges. calcola reads
 * the contract, its saved split and the year's advances, sums the matching expenses and derives
 * the tenant's part and the balance. salva writes the split and advances that the next calcola
 * picks up. documento does no database work and computes no amounts: it lays out a filled
 * Conguaglio as table rows, a totals row and a closing note.
 */
#include "velmora/services/spese_oneri.h"

#include <algorithm>
#include <chrono>

#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/services/spese.h"

namespace velmora::oneri {

namespace {

// Counts days with both ends included, so 2024-01-01 to 2024-12-31 gives 366. The text comparison
// orders dates correctly because they are ISO; a reversed span gives 0 before any parsing.
long long giorni_tra(const std::string& da, const std::string& a) {
  using std::chrono::sys_days;
  if (a < da) return 0;
  return (sys_days(date::leggi_iso_valida(a)) - sys_days(date::leggi_iso_valida(da))).count() + 1;
}

std::string percentuale(double p) { return formato::numero_modulo(p) + "%"; }

}  // namespace

Esito<Conguaglio> calcola(Connessione& db, long long contratto_id, int anno) {
  // The split is LEFT JOINed and the advances come from a subquery, so a contract with neither
  // saved still returns a row, with nulls in those columns.
  auto c = db.query_one(
      "SELECT c.id, c.immobile_id, c.data_inizio, c.data_fine, i.nome AS immobile, "
      "(SELECT group_concat(q.cognome || ' ' || q.nome, ', ') FROM contratti_inquilini ci "
      " JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = c.id AND ci.tipo_soggetto = 'conduttore') "
      "AS conduttori, o.percentuale, o.per_giorni, "
      "(SELECT importo FROM oneri_acconti a WHERE a.contratto_id = c.id AND a.anno = ?2) AS acconti "
      "FROM contratti c JOIN immobili i ON i.id = c.immobile_id LEFT JOIN oneri_contratti o ON o.contratto_id = c.id "
      "WHERE c.id = ?1",
      {contratto_id, anno});
  if (!c) return Fallimento::non_trovato(CONTRATTO_NON_TROVATO);
  const std::string y = std::to_string(anno), inizio = y + "-01-01", fine = y + "-12-31";
  Conguaglio g;
  g.contratto_id = contratto_id;
  g.anno = anno;
  g.immobile = c->testo("immobile");
  g.conduttori = c->testo("conduttori");
  g.data_inizio = c->testo("data_inizio");
  g.data_fine = c->testo("data_fine");
  // Nulls from a contract never saved fall back here: the whole charge to the tenant, no cut by
  // days, no advances.
  g.ripartizione.percentuale = c->reale("percentuale", 100);
  g.ripartizione.per_giorni = c->intero("per_giorni", 0) != 0;
  g.acconti = c->reale("acconti", 0);
  // The property's refundable charges of the year, but not those tied to another of its contracts.
  g.spese = db.query(
      "SELECT id, data, categoria, fornitore, descrizione, importo FROM spese WHERE immobile_id = ? AND ripetibile = 1 "
      "AND data >= ? AND data <= ? AND (contratto_id IS NULL OR contratto_id = ?) ORDER BY data, id",
      {c->intero("immobile_id"), inizio, fine, contratto_id});
  for (const auto& s : g.spese) g.totale += s.reale("importo");
  g.totale = arrotonda(g.totale, 2);
  g.giorni_anno = giorni_tra(inizio, fine);
  // Clips the lease to the year: one from 2023-07-01 to 2027-06-30 gives 184 days for 2023. A
  // lease wholly outside the year reverses the span and gives 0.
  g.giorni_contratto = giorni_tra(std::max(inizio, g.data_inizio), std::min(fine, g.data_fine));
  // The tenant's part of the charges (art. 9 L. 392/1978), rounded once at the end: the per cent and
  // the days' fraction are applied to the exact total.
  double quota = g.totale * g.ripartizione.percentuale / 100;
  if (g.ripartizione.per_giorni) {
    // With a total of 1200, 50% and 184 days of 365, 600 becomes 302.47 after rounding. The
    // divisor is a full year's days, so it is never zero.
    quota = quota * static_cast<double>(g.giorni_contratto) / static_cast<double>(g.giorni_anno);
  }
  g.quota_inquilino = arrotonda(quota, 2);
  // Rounding again removes any binary residue of the subtraction, since documento tests the sign
  // of the balance to choose its wording.
  g.saldo = arrotonda(g.quota_inquilino - g.acconti, 2);
  return g;
}

Esito<void> salva(Connessione& db, long long contratto_id, int anno, const Ripartizione& r, double acconti) {
  if (!db.query_one("SELECT 1 AS x FROM contratti WHERE id = ?", {contratto_id})) {
    return Fallimento::non_trovato(CONTRATTO_NON_TROVATO);
  }
  if (r.percentuale <= 0 || r.percentuale > 100) {
    return Errori{{{"percentuale", "La quota dell'inquilino deve essere maggiore di 0 e non oltre il 100%."}}};
  }
  // Opened after the checks, so a refusal takes no write lock. If either write throws, the
  // destructor rolls both back.
  Transazione t(db);
  // The split has no year in its key: changing it also changes what calcola returns for other
  // years. Reusing ?2 and ?3 in the update keeps the bound values at three.
  db.esegui("INSERT INTO oneri_contratti (contratto_id, percentuale, per_giorni) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (contratto_id) DO UPDATE SET percentuale = ?2, per_giorni = ?3",
            {contratto_id, r.percentuale, r.per_giorni});
  // Advances are kept per contract and year, so saving one year again replaces only that year's
  // amount.
  db.esegui("INSERT INTO oneri_acconti (contratto_id, anno, importo) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (contratto_id, anno) DO UPDATE SET importo = ?3",
            {contratto_id, anno, arrotonda(acconti, 2)});
  t.commit();
  return {};
}

report::DatiReport documento(const Conguaglio& g) {
  report::DatiReport d;
  d.titolo = "Rendiconto degli oneri accessori " + std::to_string(g.anno);
  d.sottotitolo = g.immobile + (g.conduttori.empty() ? "" : " \u2014 conduttore: " + g.conduttori) + " \u2014 contratto dal " +
                  formato::data_it(g.data_inizio) + " al " + formato::data_it(g.data_fine);
  d.intestazioni = {"Data", "Voce", "Fornitore", "Descrizione", "Importo"};
  for (const auto& s : g.spese) {
    // The date as the landlord reads it, still a date in a workbook.
    report::Cella data = report::cella_data(s.testo("data"));
    // Only the displayed text is replaced; the rest of the cell stays as cella_data built it.
    data.testo = formato::data_it(data.testo);
    d.righe.push_back({std::move(data), spese::nome_categoria(s.testo("categoria")),
                       s.testo("fornitore"), s.testo("descrizione"), report::cella_euro(s.reale("importo"))});
  }
  // The blanks keep the total under the fifth column, Importo.
  d.totali = {"TOTALE ONERI", "", "", "", report::cella_euro(g.totale)};
  std::string quota = "Quota del conduttore: " + percentuale(g.ripartizione.percentuale);
  if (g.ripartizione.per_giorni) {
    quota += " per " + std::to_string(g.giorni_contratto) + " giorni di locazione su " + std::to_string(g.giorni_anno);
  }
  quota += " = " + formato::euro(g.quota_inquilino) + ".\n";
  quota += "Acconti versati dal conduttore nell'anno: " + formato::euro(g.acconti) + ".\n";
  if (g.saldo > 0) {
    quota += "Conguaglio a carico del conduttore: " + formato::euro(g.saldo) + ".\n";
  } else if (g.saldo < 0) {
    // The sign is flipped because the wording already says who is owed: -47.53 is shown as a
    // positive amount.
    quota += "Conguaglio a favore del conduttore (da restituire): " + formato::euro(-g.saldo) + ".\n";
  } else {
    quota += "Nessun conguaglio: gli acconti coprono la quota.\n";
  }
  // art. 9 L. 392/1978: the tenant pays the charges within two months of the
  // request, and before paying may ask for the detail of the expenses with the
  // criteria of the split and see their receipts.
  quota += "Oneri accessori a carico del conduttore ai sensi dell'art. 9 L. 392/1978. Il pagamento va effettuato "
           "entro due mesi dalla richiesta; prima di pagare il conduttore può chiedere l'indicazione specifica delle "
           "spese e dei criteri di ripartizione e prendere visione dei documenti giustificativi.";
  d.note = std::move(quota);
  return d;
}

}  // namespace velmora::oneri
