// The payment confirmation e-mail of the pagamenti group: the page with the
// message ready to edit, and its sending, answered in JSON for the page.
#include "velmora/routes/pagamenti_email.h"

#include "velmora/database.h"
#include "velmora/numeri.h"
#include "velmora/routes/comune.h"
#include "velmora/services/conferma_pagamento.h"

namespace velmora::routes {

namespace {

using server::Json;
using server::Richiesta;
using server::Risposta;
namespace cp = velmora::conferma_pagamento;

// Where the page leads back: the contract's instalments, or the calendar at
// the instalment's month.
std::string url_ritorno(const Riga& p, const std::string& ritorno) {
  if (ritorno == "contratto") {
    return server::url_for("contratti.dettaglio", {{"contratto_id", p.intero("contratto_id")}}, {},
                           "rata-" + p.testo("id"));
  }
  const std::string mese = p.testo("mese_competenza");
  auto anno = leggi_intero(std::string_view(mese).substr(0, 4));
  auto numero = mese.size() == 7 ? leggi_intero(std::string_view(mese).substr(5, 2)) : std::nullopt;
  if (!anno || !numero) return server::url_for("pagamenti.scadenzario");
  return server::url_for("pagamenti.scadenzario", {{"anno", *anno}, {"mese", *numero}});
}

// A mail link that opens the user's own mail program with the message; line
// breaks in a mail link are CR LF.
std::string mailto(const std::string& destinatario, const std::string& oggetto, const std::string& corpo) {
  std::string righe;
  for (char c : corpo) {
    if (c == '\n') righe += '\r';
    if (c != '\r') righe += c;
  }
  return "mailto:" + server::codifica_url(destinatario, true) + "?subject=" + server::codifica_url(oggetto, true) +
         "&body=" + server::codifica_url(righe, true);
}

Risposta email_cliente(Richiesta& req) {
  auto& db = database::get_db();
  auto d = cp::raccogli(db, req.id("pagamento_id"));
  if (!d) return mancante(req, cp::NON_TROVATO, "pagamenti.scadenzario");
  const std::string ritorno = req.query.testo("ritorno");
  const std::string oggetto = cp::oggetto(*d);
  const std::string corpo = cp::corpo(*d);
  // The attach box starts as the settings page chose, when there is a receipt.
  const bool allega = d->ha_ricevuta && database::leggi_impostazione(db, "email_allega_ricevuta").value_or("") == "1";
  Json ctx = {{"titolo", "Conferma di pagamento"},
              {"destinatario", d->destinatario},
              {"nomi", d->nomi},
              {"proprietario", d->proprietario},
              {"indirizzo", d->indirizzo},
              {"importo", d->importo},
              {"ricevuta", d->ricevuta},
              {"ha_ricevuta", d->ha_ricevuta},
              {"smtp_ok", d->smtp_ok},
              {"ritorno", ritorno},
              {"oggetto", oggetto},
              {"corpo", corpo},
              {"allega", allega},
              {"url_invia", server::url_for("pagamenti.invia_email", {{"pagamento_id", d->p.intero("id")}})},
              {"url_ritorno", url_ritorno(d->p, ritorno)},
              {"url_impostazioni_email", server::url_for("impostazioni.index", Json::object(), {}, "email")},
              {"mailto", mailto(d->destinatario, oggetto, corpo)},
              {"url_script_pagina", server::url_for("static", {{"filename", "js/pagamenti_email.js"}})}};
  ctx["p"] = d->p.json();
  return server::render(req, "pagamenti/email.html", std::move(ctx));
}

Risposta invia_email(Richiesta& req) {
  auto esito = cp::invia(database::get_db(), req.id("pagamento_id"), req.form);
  if (!esito) return server::json_fallimento(esito.fallimento());
  return server::json({{"ok", true}});
}

}  // namespace

void registra_pagamenti_email(server::App& app) {
  app.gruppo("pagamenti", "/pagamenti")
      .get("email_cliente", "/<int:pagamento_id>/email", email_cliente)
      .post("invia_email", "/<int:pagamento_id>/invia-email", invia_email);
}

}  // namespace velmora::routes
