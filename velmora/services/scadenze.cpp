/*
 * Plans the rent instalments of a contract and keeps its rows in `pagamenti` in step with that
 * plan. `piano` turns the contract into months with due dates and `mancanti` takes away the months
 * already stored; `genera_pagamenti` adds what is left, `rate_da_creare` just counts it, and
 * `allinea` also corrects or deletes rows. Rows are matched to the plan by month, not by due date.
 * Updates and deletions are limited to rows that satisfy LIBERA, and each writing function commits
 * its work as one unit.
 */
#include "velmora/services/scadenze.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "velmora/date.h"
#include "velmora/orologio.h"

namespace velmora::scadenze {

// True for an instalment with no trace of a payment or receipt; a part payment is enough to make
// it false. Receipts are looked up from both sides, the row's own columns and `ricevute`. The
// outer brackets let it follow an AND or be selected as a column, and it needs `pagamenti` under
// its own name, without an alias.
const char* const LIBERA =
    "((data_pagamento IS NULL OR data_pagamento = '') AND COALESCE(importo_pagato, 0) = 0 "
    "AND ricevuta_id IS NULL AND COALESCE(ricevuta_emessa, 0) = 0 "
    "AND NOT EXISTS (SELECT 1 FROM ricevute WHERE ricevute.pagamento_id = pagamenti.id))";

namespace {

using namespace std::chrono;

// A Transazione inside the caller's becomes a savepoint: one commit either way.
template <typename F>
auto in_transazione(Connessione& db, F&& lavoro) {
  // An early return inside `lavoro` still reaches the commit; an exception skips it.
  Transazione t(db);
  auto n = lavoro();
  t.commit();
  return n;
}

constexpr const char* COLONNE_CONTRATTO =
    "SELECT tipo_contratto, data_inizio, data_fine, giorno_scadenza_canone, canone_mensile "
    "FROM contratti WHERE id = ?";

bool breve(const Riga& contratto) { return contratto.testo("tipo_contratto") == "breve"; }

// The contract's plan, with the end replaced when one is given. A short stay
// has one instalment for the whole stay, due on its first day.
std::vector<Rata> piano(const Riga& contratto, std::optional<std::string_view> altra_fine = std::nullopt) {
  std::string inizio = contratto.testo("data_inizio");
  auto d = date::leggi_iso_valida(inizio);
  // A short stay ignores the end date, the replacement end and the chosen day, so extending it
  // adds no instalment.
  if (breve(contratto)) return {{date::mese_di(d), inizio}};
  auto fine = date::leggi_iso_valida(altra_fine ? std::string(*altra_fine) : contratto.testo("data_fine"));
  return piano_mensile(d, fine, contratto.intero("giorno_scadenza_canone", 0));
}

// The month is stored through date::testo, the same text `mancanti` looks for; another format
// would make every month seem missing.
void inserisci(Connessione& db, long long id, const Rata& r, double importo, const std::string& oggi) {
  db.esegui(
      "INSERT INTO pagamenti (contratto_id, data_scadenza, importo_dovuto, mese_competenza, data_inserimento) "
      "VALUES (?, ?, ?, ?, ?)",
      {id, r.scadenza, importo, date::testo(r.mese), oggi});
}

std::set<std::string> mesi_presenti(Connessione& db, long long id) {
  std::set<std::string> presenti;
  for (const auto& r : db.query("SELECT mese_competenza FROM pagamenti WHERE contratto_id = ?", {id})) {
    presenti.insert(r.testo("mese_competenza"));
  }
  return presenti;
}

// The instalments of the plan whose month is not among those present; a
// short stay that has any instalment lacks none.
std::vector<Rata> mancanti(const std::vector<Rata>& previste, const std::set<std::string>& presenti, bool breve) {
  std::vector<Rata> out;
  if (breve && !presenti.empty()) return out;
  for (const auto& r : previste) if (!presenti.contains(date::testo(r.mese))) out.push_back(r);
  return out;
}

}  // namespace

unsigned _giorno_valido(int anno, unsigned mese, unsigned giorno) {
  // A chosen day of 31 becomes 28 in February 2025 and 30 in April.
  return std::min(giorno, date::giorni_del_mese({anno, mese}));
}

std::vector<Rata> piano_mensile(const date::Data& inizio, const date::Data& fine, long long giorno_scelto) {
  std::vector<Rata> rate;
  // Stored values outside any month (0, empty, negative) fall on the 1st.
  const unsigned giorno = giorno_scelto >= 1 ? static_cast<unsigned>(std::min(giorno_scelto, 31LL)) : 1u;
  const date::Mese primo = date::mese_di(inizio);
  const sys_days fine_giorni{fine};
  const auto giorno_inizio = static_cast<unsigned>(inizio.day()) - 1;
  // The loop ends when a period would open after the end date; if the end comes before the start,
  // that happens at once and the plan is empty.
  for (int k = 0;; ++k) {
    const date::Mese m = date::spostato(primo, k);
    // The period's first day: the start's day in this month, rolled into the
    // next month's first days when the month is shorter (31 January ->
    // 2 March), so that 29/02/2024-28/02/2025 is twelve periods, not thirteen.
    const sys_days apertura = sys_days{year{m.anno} / month{m.mese} / day{1}} + days{giorno_inizio};
    // A period opening on the last day still counts: 15/01-15/03 gives three instalments.
    if (apertura > fine_giorni) break;
    std::string scadenza = date::giorno_iso(m, _giorno_valido(m.anno, m.mese, giorno));
    // The first instalment is not due before the lease begins: with a start on 15 January and day
    // 5, it moves from the 5th to the 15th. ISO texts sort as dates, so max picks the later one.
    if (k == 0) scadenza = std::max(scadenza, date::iso(inizio));
    rate.push_back({m, std::move(scadenza)});
  }
  return rate;
}

int genera_pagamenti(Connessione& db, long long contratto_id) {
  return in_transazione(db, [&] {
    auto contratto = db.query_one(COLONNE_CONTRATTO, {contratto_id});
    if (!contratto) return 0;
    // Months already stored are skipped, so a second run adds nothing, and existing rows keep
    // their amount even if the rent has changed.
    auto nuove = mancanti(piano(*contratto), mesi_presenti(db, contratto_id), breve(*contratto));
    const std::string oggi = orologio::oggi();
    for (const auto& r : nuove) inserisci(db, contratto_id, r, contratto->reale("canone_mensile"), oggi);
    return static_cast<int>(nuove.size());
  });
}

Allineamento allinea(Connessione& db, long long contratto_id) {
  return in_transazione(db, [&] {
    Allineamento a;
    auto contratto = db.query_one(COLONNE_CONTRATTO, {contratto_id});
    if (!contratto) return a;
    const auto previste = piano(*contratto);
    std::map<std::string, std::string> scadenza_del_mese;
    for (const auto& r : previste) scadenza_del_mese.emplace(date::testo(r.mese), r.scadenza);
    const std::string primo_mese = previste.empty() ? "" : date::testo(previste.front().mese);
    const double canone = contratto->reale("canone_mensile");
    const std::string oggi = orologio::oggi();

    std::set<std::string> presenti;
    bool con_pagamenti = false;
    for (const auto& r : db.query(std::string("SELECT id, mese_competenza, data_scadenza, importo_dovuto, ") + LIBERA +
                                      " AS libera FROM pagamenti WHERE contratto_id = ? ORDER BY mese_competenza, id",
                                  {contratto_id})) {
      const std::string mese = r.testo("mese_competenza");
      auto prevista = scadenza_del_mese.find(mese);
      // Paid or receipted rows are left as they are. Outside the plan they are just reported, and
      // their month counts as present so that no second instalment is created for it.
      if (!r.intero("libera")) {
        con_pagamenti = true;
        presenti.insert(mese);
        if (prevista == scadenza_del_mese.end()) a.fuori_periodo.push_back(mese);
        continue;
      }
      // This comes before the due date check, so a free row outside the plan is deleted even when
      // it is already overdue.
      if (prevista == scadenza_del_mese.end()) {
        db.esegui("DELETE FROM pagamenti WHERE id = ?", {r.intero("id")});
        ++(mese < primo_mese ? a.eliminate_prima : a.eliminate_dopo);
        continue;
      }
      presenti.insert(mese);
      // Instalments already due keep what they were due with.
      if (r.testo("data_scadenza") < oggi) continue;
      // Rows that already match are skipped, so `aggiornate` counts real changes. An instalment
      // due today is not yet past and still takes the new rent.
      if (r.testo("data_scadenza") == prevista->second && r.reale("importo_dovuto") == canone) continue;
      db.esegui("UPDATE pagamenti SET data_scadenza = ?, importo_dovuto = ? WHERE id = ?",
                {prevista->second, canone, r.intero("id")});
      ++a.aggiornate;
    }
    // A short stay paid under another month needs no second instalment.
    if (breve(*contratto) && con_pagamenti) return a;
    // Short stays with a payment have already returned. An unpaid one moved to another month lost
    // its old row in the loop and gets the new one here.
    for (const auto& r : mancanti(previste, presenti, false)) {
      inserisci(db, contratto_id, r, canone, oggi);
      ++a.create;
    }
    return a;
  });
}

// Writes nothing, so it can show the effect of a new end date beforehand. It counts additions
// alone, not the rows a shorter period would remove.
int rate_da_creare(Connessione& db, long long contratto_id, std::string_view data_fine) {
  auto contratto = db.query_one(COLONNE_CONTRATTO, {contratto_id});
  if (!contratto) return 0;
  return static_cast<int>(
      mancanti(piano(*contratto, data_fine), mesi_presenti(db, contratto_id), breve(*contratto)).size());
}

int aggiorna_importo_rate_da(Connessione& db, long long contratto_id, double nuovo_importo, std::string_view da) {
  return in_transazione(db, [&] {
    // Instalments due on `da` itself are included; paid or receipted ones keep their amount.
    db.esegui(std::string("UPDATE pagamenti SET importo_dovuto = ? WHERE contratto_id = ? AND data_scadenza >= ? AND ") +
                  LIBERA,
              {nuovo_importo, contratto_id, da});
    // Has to be read right after the UPDATE, before another statement on this connection changes
    // the count.
    return db.modifiche();
  });
}

}  // namespace velmora::scadenze
