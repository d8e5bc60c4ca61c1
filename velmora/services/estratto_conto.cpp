/*
 * Builds the statement of account of one tenant or one contract, from the instalment query to the
 * PDF sent by e-mail. calcola checks the day, finds the holder and folds the query rows into an
 * Estratto; the report, the subject and the message text are then derived from that record without
 * the database. frase_saldo words the balance for both the document and the message, so the two
 * agree. invia takes a statement already computed, has scrivi_pdf write it and passes the file to
 * the mail service.
 */
#include "velmora/services/estratto_conto.h"

#include <cmath>

#include "velmora/config.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/controlli.h"
#include "velmora/services/email.h"
#include "velmora/services/report_pdf.h"
#include "velmora/testo.h"

namespace velmora::estratto_conto {

namespace {

constexpr const char* TRATTINO = "\u2014";

// The instalments of the contracts named by ?1 up to the due date ?2, each
// with what is still owed by the one condition of an open instalment, and its
// receipts that were not cancelled (a cancelled receipt leaves the payment as
// it was).
std::string sql_rate(const std::string& contratti) {
  // `contratti` is pasted into the SQL text, so it must be a fixed fragment like the two below;
  // the id itself is bound as ?1. Due dates are compared as ISO text, and the id settles the order
  // of instalments due on the same day.
  return "SELECT p.id, p.contratto_id, i.nome AS immobile, p.mese_competenza, p.data_scadenza, p.data_pagamento, "
         "p.importo_dovuto, p.importo_pagato, "
         "CASE WHEN " + pagamenti::sql_aperta("p") + " THEN ROUND(" + pagamenti::sql_residuo("p") +
         ", 2) ELSE 0 END AS residuo, "
         "(SELECT group_concat(r.numero_ricevuta, ', ') FROM ricevute r WHERE r.pagamento_id = p.id "
         "AND r.annullata_il IS NULL) AS ricevute "
         "FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
         "WHERE p.contratto_id IN (" + contratti + ") AND p.data_scadenza <= ?2 ORDER BY p.data_scadenza, p.id";
}

// IN keeps each instalment once even if the tenant is listed twice on a contract, where a join
// would repeat the row and double its amounts.
const std::string SQL_DI_INQUILINO =
    sql_rate("SELECT contratto_id FROM contratti_inquilini WHERE inquilino_id = ?1");
const std::string SQL_DI_CONTRATTO = sql_rate("?1");

// Rounds to the nearest cent instead of truncating: 0.29 * 100 is 28.999999999999996 as a double,
// which a plain cast would turn into 28.
long long centesimi(double importo) { return std::llround(arrotonda(importo, 2) * 100); }
double euro_di(long long cent) { return static_cast<double>(cent) / 100.0; }

// The payment date is tested first, so an instalment without one reads "Da pagare" whatever its
// residue. With a date, 500 received on 650 leaves a residue of 150 and reads as paid in part.
std::string stato_testo(const Rata& r) {
  if (r.data_pagamento.empty()) return "Da pagare";
  if (r.residuo > 0) return "Pagato in parte: restano " + formato::euro(r.residuo);
  if (r.eccedenza > 0) return "Pagato, " + formato::euro(r.eccedenza) + " in più";
  return "Pagato";
}

}  // namespace

std::string frase_saldo(const Estratto& e) {
  const std::string al = formato::data_it(e.al);
  // The wording carries the sign, so the amount is shown positive: a balance of -20 reads as a
  // credit of 20. Zero takes the other sentence.
  if (e.saldo < 0) return "Credito dell'inquilino al " + al + ": " + formato::euro(-e.saldo);
  return "Saldo dovuto al " + al + ": " + formato::euro(e.saldo);
}

Esito<Estratto> calcola(Connessione& db, Di di, long long id, std::string_view al) {
  // Read once, so that the default day, the refusal of past days, each instalment's state and the
  // late count share one day even if midnight passes meanwhile.
  const std::string oggi = orologio::oggi();
  Estratto e;
  e.di = di;
  e.id = id;
  e.al = al.empty() ? oggi : std::string(al);
  if (!date::leggi_iso(e.al)) return Errori{{{"al", DATA_NON_VALIDA}}};
  // Both are ISO texts, whose alphabetical order is the order of the days.
  if (e.al < oggi) return Errori{{{"al", DATA_PASSATA}}};

  if (di == Di::inquilino) {
    auto q = db.query_one("SELECT cognome, nome, email FROM inquilini WHERE id = ?", {id});
    if (!q) return Fallimento::non_trovato(INQUILINO_NON_TROVATO);
    e.intestatario = q->testo("cognome") + " " + q->testo("nome");
    e.email = q->testo("email");
  } else {
    auto c = db.query_one("SELECT i.nome AS immobile, c.data_inizio FROM contratti c "
                          "JOIN immobili i ON i.id = c.immobile_id WHERE c.id = ?",
                          {id});
    if (!c) return Fallimento::non_trovato(CONTRATTO_NON_TROVATO);
    e.intestatario = "contratto " + c->testo("immobile") + " dal " + formato::data_it(c->testo("data_inizio"));
    // The first lessee with an address, in the order the contract lists them.
    for (const auto& q : db.query("SELECT q.email FROM contratti_inquilini ci JOIN inquilini q ON q.id = ci.inquilino_id "
                                  "WHERE ci.contratto_id = ? AND ci.tipo_soggetto = 'conduttore' ORDER BY ci.rowid",
                                  {id})) {
      // An address made only of spaces counts as missing and the search goes on to the next
      // lessee; if none has one, the field stays empty.
      if (!trim(q.testo("email")).empty()) {
        e.email = trim(q.testo("email"));
        break;
      }
    }
  }

  // Summed in whole cents, so that the total is the sum of the rows as printed.
  long long dovuto = 0, pagato = 0, da_pagare = 0, in_piu = 0;
  // The id binds to ?1 and the last day to ?2, the same order in both queries.
  for (const auto& r : db.query(di == Di::inquilino ? SQL_DI_INQUILINO : SQL_DI_CONTRATTO, {id, e.al})) {
    Rata x;
    x.id = r.intero("id");
    x.contratto_id = r.intero("contratto_id");
    x.immobile = r.testo("immobile");
    x.mese_competenza = r.testo("mese_competenza");
    x.data_scadenza = r.testo("data_scadenza");
    x.data_pagamento = r.testo("data_pagamento");
    x.ricevute = r.testo("ricevute");
    x.dovuto = r.reale("importo_dovuto");
    // An amount counts as received only with a payment date; the report shows a dash for the same
    // rows.
    x.pagato = x.data_pagamento.empty() ? 0.0 : r.reale("importo_pagato");
    x.residuo = r.reale("residuo");
    // This and the state are worked out from the row itself, so the columns they read must stay in
    // the SELECT of sql_rate.
    x.eccedenza = pagamenti::eccedenza(r);
    x.stato = pagamenti::stato_rata(r, oggi);
    dovuto += centesimi(x.dovuto);
    pagato += centesimi(x.pagato);
    da_pagare += centesimi(x.residuo);
    in_piu += centesimi(x.eccedenza);
    // An instalment due today is not late. Those due between today and a later closing day add to
    // what is owed but not to this count.
    if (x.residuo > 0 && x.data_scadenza < oggi) ++e.in_ritardo;
    e.rate.push_back(std::move(x));
  }
  e.dovuto = euro_di(dovuto);
  e.pagato = euro_di(pagato);
  e.da_pagare = euro_di(da_pagare);
  e.pagato_in_piu = euro_di(in_piu);
  // Subtracted while still whole cents: 650.00 owed on one instalment and 20.00 overpaid on
  // another give 65000 - 2000, a balance of 630.00.
  e.saldo = euro_di(da_pagare - in_piu);
  return e;
}

report::DatiReport come_report(const Estratto& e) {
  using report::cella_data;
  using report::cella_euro;
  using report::Cella;
  report::DatiReport d;
  d.titolo = "Estratto conto \u2014 " + (e.intestatario.empty() ? std::string(TRATTINO) : e.intestatario);
  d.sottotitolo = frase_saldo(e) + " (rate con scadenza fino al " + formato::data_it(e.al) + ")";
  d.intestazioni = {"Immobile", "Competenza", "Scadenza", "Pagato il", "Dovuto",
                    "Pagato",   "Ancora dovuto", "Stato", "Ricevute"};
  d.landscape = true;
  d.righe.reserve(e.rate.size());
  for (const auto& r : e.rate) {
    const bool p = !r.data_pagamento.empty();
    // The cells follow the order of the nine headings above, and the totals row has nine as well;
    // a new column must be added in all three places.
    d.righe.push_back({r.immobile, report::cella_mese(r.mese_competenza), cella_data(r.data_scadenza),
                       p ? cella_data(r.data_pagamento) : Cella(TRATTINO), cella_euro(r.dovuto),
                       p ? cella_euro(r.pagato) : Cella(TRATTINO), cella_euro(r.residuo), stato_testo(r),
                       r.ricevute.empty() ? Cella(TRATTINO) : Cella(r.ricevute)});
  }
  d.totali = {"TOTALE", "", "", "", cella_euro(e.dovuto), cella_euro(e.pagato), cella_euro(e.da_pagare), "", ""};
  std::string n = frase_saldo(e) + ".";
  if (e.pagato_in_piu > 0) {
    n += " Sulle rate pagate più del dovuto risultano " + formato::euro(e.pagato_in_piu) +
         " in più, scalati dal saldo.";
  }
  n += "\nSono comprese le rate con scadenza fino al " + formato::data_it(e.al) +
       " e i pagamenti registrati fino a oggi; le ricevute annullate non sono elencate.";
  d.note = std::move(n);
  return d;
}

std::string oggetto_email(const Estratto& e) { return "Estratto conto al " + formato::data_it(e.al); }

std::string corpo_email(const Estratto& e, std::string_view proprietario) {
  // For a contract the holder is a description of property and start date, not a person, so the
  // greeting falls back to a generic word.
  std::string t = "Gentile " + (e.di == Di::inquilino ? e.intestatario : std::string("cliente")) + ",\n\n";
  t += "le invio in allegato l'estratto conto delle rate del canone con scadenza fino al " + formato::data_it(e.al) +
       ".\n" + frase_saldo(e) + ".\n\nCordiali saluti";
  if (!proprietario.empty()) t += ",\n" + std::string(proprietario);
  return t + "\n";
}

Esito<void> invia(Connessione& db, const Estratto& e, std::string_view destinatario, std::string_view oggetto,
                  std::string_view corpo) {
  // Refused before the document is written.
  if (trim(destinatario).empty()) return Errori{{{"destinatario", std::string(email::SENZA_DESTINATARIO)}}};
  if (!controlli::email_valida(trim(destinatario))) {
    return Errori{{{"destinatario", "L'indirizzo del destinatario non è un indirizzo e-mail valido."}}};
  }
  // Carries no field name, unlike the two refusals above, because no input of the form can correct
  // it.
  if (!email::configurato(db)) return Errori{{std::string(email::NON_CONFIGURATO)}};
  std::filesystem::path pdf;
  try {
    // A failed write throws; it is turned into a failure result here, so no message goes out
    // without its attachment.
    pdf = scrivi_pdf(e);
  } catch (const std::exception& ex) {
    return Fallimento::da_eccezione(ex, PDF_NON_SCRITTO);
  }
  return email::invia_email(db, trim(destinatario), oggetto, corpo, pdf);
}

std::filesystem::path scrivi_pdf(const Estratto& e) {
  std::string nome = e.di == Di::inquilino ? "estratto_conto_inquilino_" : "estratto_conto_contratto_";
  // The kind in the name keeps tenant 7 and contract 7 apart, as in
  // estratto_conto_inquilino_7_2027-01-04.pdf.
  nome.append(std::to_string(e.id)).append("_").append(e.al).append(".pdf");
  return report_pdf::genera_report_pdf(config::percorsi().EXPORT_DIR / nome, come_report(e));
}

}  // namespace velmora::estratto_conto
