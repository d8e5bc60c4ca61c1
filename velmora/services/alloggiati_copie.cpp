/*
 * Deletes the stored copies of guests' documents and logs each deletion. The period is a text
 * setting: salva_conservazione writes it, giorni_conservazione reads it as days or as nothing, and
 * without days elimina_copie_scadute stops at once. That sweep picks rows of ospite_allegati by
 * age and by the state of the guest's stays and hands them one by one to elimina_copia, which
 * swaps the row for a log row in one transaction and then removes the file. copie_eliminate reads
 * the log back.
 */
#include "velmora/services/alloggiati_copie.h"

#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/allegati.h"
#include "velmora/testo.h"

namespace velmora::alloggiati {

// The values are the exact texts stored in the setting. A new period must stay within the 0 to
// 3650 days giorni_conservazione accepts, or it would be saved and then ignored.
const std::vector<std::pair<std::string, std::string>>& periodi_conservazione() {
  static const std::vector<std::pair<std::string, std::string>> periodi = {
      {"", "Finché non le elimino io"},
      {"0", "Eliminale appena il soggiorno è comunicato"},
      {"7", "7 giorni"},
      {"30", "30 giorni"},
      {"90", "90 giorni"},
      {"365", "1 anno"}};
  return periodi;
}

// A setting that is not a number, is negative or exceeds 3650 counts as no period, so a damaged
// value stops the automatic deletion instead of triggering it.
std::optional<int> giorni_conservazione(Connessione& db) {
  auto v = leggi_intero(trim(database::leggi_impostazione(db, CHIAVE_CONSERVAZIONE_COPIE).value_or("")));
  if (!v || *v < 0 || *v > 3650) return std::nullopt;
  return static_cast<int>(*v);
}

Esito<std::string> salva_conservazione(Connessione& db, std::string_view valore) {
  const std::string scelto = trim(valore);
  for (const auto& [v, etichetta] : periodi_conservazione()) {
    if (v != scelto) continue;
    database::scrivi_impostazione(db, CHIAVE_CONSERVAZIONE_COPIE, v);
    return std::string(v.empty() ? "Le copie dei documenti restano finché non le elimini."
                                 : "Conservazione delle copie dei documenti salvata: " + etichetta + ".");
  }
  return Errori{{Motivo{"conservazione_copie",
                        "Scegli per quanto tempo conservare le copie dei documenti tra i periodi proposti."}}};
}

bool elimina_copia(Connessione& db, const Riga& allegato, std::optional<long long> soggiorno_id,
                   std::string_view motivo) {
  const long long id = allegato.intero("id"), ospite_id = allegato.intero("ospite_id");
  {
    Transazione t(db);
    auto ospite = db.query_one("SELECT cognome, nome FROM ospiti WHERE id = ?", {ospite_id});
    db.esegui("DELETE FROM ospite_allegati WHERE id = ?", {id});
    // Nothing was deleted, so someone else removed the row first: leaving before the commit writes
    // no second log row and does not touch the file.
    if (db.modifiche() == 0) return false;
    // The record names the guest as written then: the guest may be deleted later.
    db.esegui("INSERT INTO copie_documenti_eliminate (soggiorno_id, ospite_id, ospite, nome_file, descrizione, "
              "caricata_il, eliminata_il, motivo) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {soggiorno_id, ospite_id,
               ospite ? trim(ospite->testo("cognome") + " " + ospite->testo("nome")) : std::string(),
               allegato.testo("nome_file"), allegato.testo("descrizione"), allegato.testo("data_inserimento"),
               orologio::formatta(orologio::adesso(), "%Y-%m-%d %H:%M"), std::string(motivo)});
    t.commit();
  }
  // The file goes only once its row is gone for good.
  allegati::elimina_file(allegato.testo("percorso"), allegati::OSPITE, ospite_id);
  return true;
}

int elimina_copie_scadute(Connessione& db, std::string_view oggi) {
  auto giorni = giorni_conservazione(db);
  if (!giorni) return 0;
  // With 30 days and `oggi` 2024-03-31 the limit is 2024-03-01, and a copy loaded on that day is
  // already due. With 0 days the limit is `oggi` itself. ISO dates sort as text, so the query can
  // compare them as strings.
  const std::string limite = date::piu_giorni(oggi, -*giorni);
  // Each with the last reported stay of its guest, which the record names.
  auto scadute = db.query(
      "SELECT a.*, (SELECT s.id FROM soggiorni_ospiti so JOIN soggiorni_brevi s ON s.id = so.soggiorno_id "
      "WHERE so.ospite_id = a.ospite_id AND s.alloggiati_inviato = 1 ORDER BY s.data_arrivo DESC, s.id DESC "
      "LIMIT 1) AS soggiorno FROM ospite_allegati a "
      "WHERE substr(COALESCE(a.data_inserimento, ''), 1, 10) <= ? "
      "AND EXISTS (SELECT 1 FROM soggiorni_ospiti so JOIN soggiorni_brevi s ON s.id = so.soggiorno_id "
      "WHERE so.ospite_id = a.ospite_id AND s.stato != 'cancellato' AND s.alloggiati_inviato = 1) "
      "AND NOT EXISTS (SELECT 1 FROM soggiorni_ospiti so JOIN soggiorni_brevi s ON s.id = so.soggiorno_id "
      "WHERE so.ospite_id = a.ospite_id AND s.stato != 'cancellato' AND s.alloggiati_inviato = 0) "
      "ORDER BY a.id",
      {limite});
  int eliminate = 0;
  for (const auto& a : scadute) {
    // A copy without a date of its own is never taken for an old one.
    if (a.testo("data_inserimento").empty()) continue;
    // A copy that was gone by the time its turn came returns false and is not counted.
    eliminate += elimina_copia(db, a, a.nullo("soggiorno") ? std::nullopt : std::optional(a.intero("soggiorno")),
                               MOTIVO_CONSERVAZIONE)
                     ? 1
                     : 0;
  }
  return eliminate;
}

// A row matches by the stay it was logged under or by a guest now in the stay, so a guest's copies
// logged under another stay show up here too. The time is kept to the minute, and the id settles
// ties.
std::vector<Riga> copie_eliminate(Connessione& db, long long soggiorno_id) {
  return db.query(
      "SELECT * FROM copie_documenti_eliminate WHERE soggiorno_id = ?1 OR ospite_id IN "
      "(SELECT ospite_id FROM soggiorni_ospiti WHERE soggiorno_id = ?1) ORDER BY eliminata_il DESC, id DESC",
      {soggiorno_id});
}

}  // namespace velmora::alloggiati
