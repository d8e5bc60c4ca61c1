/*
 * Lays out the yearly profit figures of each property as a report record with three columns:
 * property, item, amount. redditivita::calcola supplies the figures, and this code only picks,
 * orders and signs them. A property gives a block of rows, from rents through expenses to the cash
 * result and taxable base, then one pair of rows per co-owner where there are some. The total row
 * carries the cash result alone, while the total taxable base is in the note.
 */
#include "velmora/services/report_redditivita.h"

#include "velmora/formato.h"
#include "velmora/services/redditivita.h"
#include "velmora/services/spese.h"

namespace velmora::report {

namespace {

// Costs arrive as positive amounts and print as deductions: 120 becomes -120. Zero is handled
// apart because negating 0.0 gives -0.0, which can print with a minus sign.
Cella negativo(double v) { return cella_euro(v == 0 ? 0.0 : -v); }

}  // namespace

DatiReport redditivita(Connessione& db, int anno, std::optional<long long> immobile_id) {
  const auto a = redditivita::calcola(db, anno, immobile_id);
  DatiReport d;
  d.titolo = "Redditività per immobile " + std::to_string(anno);
  d.sottotitolo = "Entrate, spese e risultato di cassa; accanto, la base imponibile della cedolare secca";
  d.intestazioni = {"Immobile", "Voce", "Importo"};
  for (const auto& im : a.immobili) {
    // Rows print in the order of these calls. The property's name is repeated in each, so a row
    // can be read alone.
    auto riga = [&](std::string voce, Cella importo) { d.righe.push_back({im.nome, std::move(voce), std::move(importo)}); };
    riga("Canoni di competenza dell'anno (pagati o no)", cella_euro(im.canoni_competenza));
    riga("Canoni incassati nell'anno", cella_euro(im.canoni_incassati));
    // Either figure brings in both rows, so a commission never appears without the takings beside
    // it, even when these are zero.
    if (im.brevi_incassati != 0 || im.commissioni != 0) {
      riga("Soggiorni brevi incassati (lordo)", cella_euro(im.brevi_incassati));
      riga("Commissioni delle piattaforme", negativo(im.commissioni));
    }
    for (const auto& s : im.spese) riga("Spese: " + spese::nome_categoria(s.categoria), negativo(s.importo));
    riga("Risultato di cassa", cella_euro(im.risultato));
    riga("Base imponibile (canoni tassabili dell'anno)", cella_euro(im.base_imponibile));
    if (im.cedolare != 0) riga("Cedolare secca sulla base imponibile (prima delle ritenute)", cella_euro(im.cedolare));
    if (im.oneri_ripetibili != 0) {
      riga("Oneri accessori a carico dell'inquilino (fuori dal risultato)", cella_euro(im.oneri_ripetibili));
    }
    if (im.con_comproprietari) {
      // Each division is read by the index of im.pesi, so the results must keep the order of the
      // weights.
      const auto risultati = comproprietari::ripartisci_euro(im.risultato, im.pesi);
      const auto basi = comproprietari::ripartisci_euro(im.base_imponibile, im.pesi);
      for (size_t i = 0; i < im.pesi.size(); ++i) {
        const std::string chi = im.pesi[i].nome + " (" + comproprietari::descrizione_periodi(im.pesi[i], anno) + ")";
        riga("Risultato di cassa, quota di " + chi, cella_euro(risultati[i]));
        riga("Base imponibile, quota di " + chi, cella_euro(basi[i]));
      }
    }
  }
  // The empty middle cell keeps the amount under the third heading.
  d.totali = {"TOTALE RISULTATO DI CASSA", "", cella_euro(a.risultato)};
  d.note =
      "Base imponibile degli immobili del report: " + formato::euro(a.base_imponibile) + ".\n"
      "Il risultato di cassa è: canoni incassati nell'anno, più i soggiorni brevi incassati, meno le commissioni "
      "delle piattaforme e le spese del proprietario. Gli oneri accessori che l'inquilino rimborsa restano fuori "
      "dal risultato; le ritenute delle piattaforme sono un acconto d'imposta, non una spesa.\n"
      "Con la cedolare secca le spese non si deducono: l'imposta si calcola sulla base imponibile, cioè sui canoni "
      "di competenza dell'anno (esclusi quelli coperti da ingiunzione o sfratto per morosità), come nel riepilogo "
      "per la dichiarazione dei redditi.\n"
      "Con più proprietari, ogni importo è diviso secondo i giorni in cui ciascuna quota è stata posseduta "
      "nell'anno; l'arrotondamento al centesimo va al proprietario con la quota maggiore.";
  return d;
}

}  // namespace velmora::report
