// The life of a saved contract: renewal, rescission, deletion.
#include <filesystem>

#include "velmora/config.h"
#include "velmora/date.h"
#include "velmora/orologio.h"
#include "velmora/services/allegati.h"
#include "velmora/services/contratti.h"
#include "velmora/services/ricevute.h"
#include "velmora/services/scadenze.h"
#include "velmora/testo.h"

namespace velmora::contratti {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The renewed end: the same day `anni` years later, the 28th when that day
// does not exist (29 February into a common year).
year_month_day fine_rinnovata(const year_month_day& fine, long long anni) {
  // Adding years keeps month and day as they are, so the result may be a date that does not exist.
  // An end on 2024-02-29 moved by 3 years gives 2027-02-29, which ok() rejects, and becomes
  // 2027-02-28.
  year_month_day nuova{fine.year() + years{anni}, fine.month(), fine.day()};
  if (!nuova.ok()) nuova = year_month_day{nuova.year(), nuova.month(), day{28}};
  return nuova;
}

}  // namespace

Esito<Rinnovo> anteprima_rinnovo(Connessione& db, long long id) {
  auto c = db.query_one(
      "SELECT c.data_fine, COALESCE(t.rinnovo_anni, 0) AS anni FROM contratti c "
      "LEFT JOIN tipi_contratto t ON t.codice = c.tipo_contratto WHERE c.id = ?",
      {id});
  if (!c) return Fallimento::non_trovato(NON_TROVATO);
  long long anni = c->intero("anni");
  if (anni <= 0) return Esito<Rinnovo>(Errori{{SENZA_RINNOVO}});
  auto fine = date::leggi_iso(c->testo("data_fine"));
  if (!fine) return Esito<Rinnovo>(Errori{{FINE_ATTUALE_NON_VALIDA}});
  Rinnovo r{.fine_attuale = c->testo("data_fine"), .nuova_fine = date::iso(fine_rinnovata(*fine, anni))};
  r.rate_create = scadenze::rate_da_creare(db, id, r.nuova_fine);
  return Esito<Rinnovo>(std::move(r));
}

Esito<Rinnovo> rinnova(Connessione& db, long long id) {
  // Read and written in one transaction, so that two confirmations renew once each.
  Transazione t(db);
  auto esito = anteprima_rinnovo(db, id);
  if (!esito) return esito;
  Rinnovo r = *esito;
  // The first change of the end keeps the registered one for the registration summary.
  db.esegui("UPDATE contratti SET data_fine_registrata = COALESCE(data_fine_registrata, data_fine), data_fine = ?, "
            "data_rinnovo = ?, stato = 'attivo' WHERE id = ?",
            {r.nuova_fine, orologio::oggi(), id});
  r.rate_create = scadenze::genera_pagamenti(db, id);
  t.commit();
  return Esito<Rinnovo>(std::move(r));
}

std::string messaggio_rinnovo(const Rinnovo& r) {
  // Expects the ISO text that rinnova produces; substr would throw on an empty or much shorter
  // string.
  const std::string& d = r.nuova_fine;
  return "Contratto rinnovato fino al " + d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4) +
         ". Generate " + std::to_string(r.rate_create) + " nuove rate.";
}

Esito<Rescissione> rescindi(Connessione& db, long long id, std::string_view data) {
  std::string quando = trim(data);
  if (quando.empty()) quando = orologio::oggi();
  if (!date::leggi_iso(quando)) return Errori{{RESCISSIONE_NON_VALIDA}};
  Transazione t(db);
  db.esegui("UPDATE contratti SET data_fine_registrata = COALESCE(data_fine_registrata, data_fine), "
            "stato = 'rescisso', data_fine = ? WHERE id = ?",
            {quando, id});
  // Only what nothing was recorded on goes, as when the end of a contract is
  // edited: money received and receipts issued stay with their instalment.
  Rescissione r;
  db.esegui(std::string("DELETE FROM pagamenti WHERE contratto_id = ? AND data_scadenza > ? AND ") + scadenze::LIBERA,
            {id, quando});
  r.rimosse = db.modifiche();
  for (const auto& p : db.query("SELECT mese_competenza FROM pagamenti WHERE contratto_id = ? AND data_scadenza > ? "
                                "ORDER BY mese_competenza, id",
                                {id, quando})) {
    r.trattenute.push_back(p.testo("mese_competenza"));
  }
  t.commit();
  return r;
}

// Rows go first, inside the transaction, and files afterwards: a failed deletion then leaves the
// receipts with their PDFs.
bool elimina(Connessione& db, long long id) {
  std::vector<std::string> pdf;
  bool eliminato = false;
  {
    Transazione t(db);
    // The paths have to be collected now, as the rows that hold them are about to be deleted.
    for (const auto& r : db.query("SELECT pdf_path FROM ricevute WHERE contratto_id = ?", {id})) {
      pdf.push_back(r.testo("pdf_path"));
    }
    // Instalments point at receipts: the links go first, so that the receipts can.
    db.esegui(
        "UPDATE pagamenti SET ricevuta_id = NULL WHERE contratto_id = ? "
        "OR ricevuta_id IN (SELECT id FROM ricevute WHERE contratto_id = ?)",
        {id, id});
    // Receipts come before instalments in this list, which works because the links were cleared
    // just above, including those held by instalments of other contracts.
    eliminato = allegati::elimina_proprietario(db, allegati::CONTRATTO, id,
                                               {{"ricevute", "contratto_id"},
                                                {"pagamenti", "contratto_id"},
                                                {"contratti_inquilini", "contratto_id"},
                                                {"log_istat", "contratto_id"}});
    t.commit();
  }
  // The files go once their rows are gone for good.
  for (const auto& p : pdf) ricevute::elimina_pdf(p);
  return eliminato;
}

}  // namespace velmora::contratti
