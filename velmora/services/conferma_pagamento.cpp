/*
 * Gathers what the payment e-mail is written from, words it and hands it to the mail service.
 * raccogli reads the instalment and the rows around it into a Dati, which oggetto and corpo turn
 * into text without touching the database. invia does not take a Dati: it works from the posted
 * fields, which may have been edited, and reads the instalment again for its receipt. No state is
 * kept between preparing the message and sending it.
 */
#include "velmora/services/conferma_pagamento.h"

#include <system_error>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/ricevute.h"
#include "velmora/testo.h"

namespace velmora::conferma_pagamento {

namespace fs = std::filesystem;

std::optional<Dati> raccogli(Connessione& db, long long pagamento_id) {
  auto rata = db.query_one("SELECT * FROM pagamenti WHERE id = ?", {pagamento_id});
  if (!rata) return std::nullopt;
  Dati d(*rata);
  const long long contratto_id = rata->intero("contratto_id");

  // In the order the contract lists them.
  std::string nomi;
  for (const Riga& c : db.query("SELECT q.cognome, q.nome, q.email FROM contratti_inquilini ci "
                                "JOIN inquilini q ON q.id = ci.inquilino_id "
                                "WHERE ci.contratto_id = ? AND ci.tipo_soggetto = 'conduttore' ORDER BY ci.rowid",
                                {contratto_id})) {
    if (!nomi.empty()) nomi += ", ";
    nomi += c.testo("cognome") + " " + c.testo("nome");
    // Once an address is set, later lessees no longer change it, so the first one that is not
    // blank wins; their names are still collected.
    if (d.destinatario.empty() && !trim(c.testo("email")).empty()) d.destinatario = c.testo("email");
  }
  // corpo compares nomi with this same constant to choose its greeting, so both places must keep
  // using it.
  d.nomi = nomi.empty() ? SENZA_CONDUTTORI : nomi;

  d.proprietario = database::leggi_impostazione(db, "nome_proprietario").value_or("");
  // The contract is joined to its property with a LEFT JOIN: a contract without a property still
  // gives a row, with the address columns null.
  if (auto i = db.query_one("SELECT i.indirizzo, i.civico, i.cap, i.citta, i.provincia FROM contratti c "
                            "LEFT JOIN immobili i ON i.id = c.immobile_id WHERE c.id = ?",
                            {contratto_id})) {
    d.indirizzo = formato::indirizzo(*i);
  }
  const double pagato = rata->reale("importo_pagato");
  // A partial payment counts as received: with 300 paid out of 500 due the message says 300; with
  // 0 paid it says 500.
  d.importo = pagato != 0 ? pagato : rata->reale("importo_dovuto");

  d.ha_ricevuta = !rata->nullo("ricevuta_id");
  // ha_ricevuta follows the link alone, while the number needs the receipt's row: if that row is
  // gone, ricevuta stays empty and corpo leaves out the line about the attachment.
  if (d.ha_ricevuta) {
    if (auto r = db.query_one("SELECT numero_ricevuta FROM ricevute WHERE id = ?", {rata->intero("ricevuta_id")})) {
      d.ricevuta = r->testo("numero_ricevuta");
    }
  }
  d.smtp_ok = email::configurato(db);
  return d;
}

namespace {

// "Marzo 2025" of a competence month "2025-03"; the text itself when it is not one.
std::string nome_mese(const std::string& mese_competenza) {
  // "2025-03" gives the month's name and then the first four characters, the year, taken from the
  // text itself.
  auto mese = date::leggi_mese(mese_competenza);
  if (!mese) return mese_competenza;
  return std::string(date::nome_mese(mese->mese)) + " " + mese_competenza.substr(0, 4);
}

std::string euro(double importo) { return formato::euro(importo); }

// "25/03/2025" of an ISO date; other texts as they are.
std::string data_it(const std::string& iso) {
  // Only the length and the two dashes are checked, which is enough for the three substr calls
  // below to stay within the text.
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return iso;
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

}  // namespace

std::string oggetto(const Dati& d) {
  return "Conferma pagamento canone di " + nome_mese(d.p.testo("mese_competenza"));
}

std::string corpo(const Dati& d) {
  const std::string mese = nome_mese(d.p.testo("mese_competenza"));
  const std::string immobile = d.indirizzo.empty() ? "" : " dell'immobile in " + d.indirizzo;
  // Without lessees nomi already holds a whole greeting, so it is not put after "Gentile", which
  // would repeat the word.
  std::string testo = d.nomi == SENZA_CONDUTTORI ? "Gentile cliente,\n\n" : "Gentile " + d.nomi + ",\n\n";
  const std::string pagato_il = d.p.testo("data_pagamento");
  // The payment date, not the amount, decides the wording: with a date the text confirms a
  // receipt, without one it is a reminder that names the due date.
  if (!pagato_il.empty()) {
    testo += "confermo di aver ricevuto in data " + data_it(pagato_il) + " il pagamento di " + euro(d.importo) +
             " per il canone di " + mese + immobile + ".\n";
  } else {
    testo += "le ricordo il pagamento di " + euro(d.importo) + " per il canone di " + mese + immobile +
             ", con scadenza il " + data_it(d.p.testo("data_scadenza")) + ".\n";
  }
  if (!d.ricevuta.empty()) testo += "In allegato la ricevuta n. " + d.ricevuta + ".\n";
  testo += "\nCordiali saluti";
  if (!d.proprietario.empty()) testo += ",\n" + d.proprietario;
  testo += "\n";
  return testo;
}

fs::path _pdf_da_allegare(Connessione& db, long long ricevuta_id) {
  // With stamp duty the e-mail carries a copy: the stamp is on the original,
  // which the copy names (D.P.R. 642/1972).
  if (auto r = db.query_one("SELECT con_bollo FROM ricevute WHERE id = ?", {ricevuta_id}); r && r->intero("con_bollo") == 1) {
    // This check comes before the stored file is looked up, otherwise the original would go out
    // instead of the copy. When the copy cannot be made there is no falling back to the original:
    // the empty path means no attachment.
    try {
      return ricevute::pdf_copia_email(db, ricevuta_id);
    } catch (const std::exception&) {
      return {};
    }
  }
  // A stored path outside the receipts folder (a database brought from
  // elsewhere), or a file another receipt names too, is never sent: the
  // receipt is written again instead.
  if (auto salvato = ricevute::pdf_salvato(db, ricevuta_id)) return *salvato;
  try {
    return ricevute::rigenera_pdf(db, ricevuta_id);
  } catch (const std::exception&) {
    // The message still goes, without the receipt.
    return {};
  }
}

Esito<void> invia(Connessione& db, long long pagamento_id, const Modulo& campi) {
  auto rata = db.query_one("SELECT ricevuta_id FROM pagamenti WHERE id = ?", {pagamento_id});
  if (!rata) return Fallimento::non_trovato(NON_TROVATO);
  fs::path allegato;
  // The receipt is found through the instalment and not through a posted id, so the form can only
  // ask for this instalment's own receipt. Any value of allega other than "1" leaves the path
  // empty.
  if (campi.get("allega") == "1" && !rata->nullo("ricevuta_id")) {
    allegato = _pdf_da_allegare(db, rata->intero("ricevuta_id"));
  }
  return email::invia_email(db, campi.testo("destinatario"), campi.get("oggetto").value_or(""),
                            campi.get("corpo").value_or(""), allegato);
}

}  // namespace velmora::conferma_pagamento
