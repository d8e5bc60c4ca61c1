/*
 * Creates the rent instalments of a contract in pagamenti and changes the amount of those still
 * unpaid. genera_pagamenti reads the contract and branches: a "breve" contract gets one
 * instalment, any other type one for each calendar month it touches. Both branches look at what is
 * already stored, so generating again adds no duplicates. The two public writes run through
 * in_transazione, so a date that fails to parse leaves nothing half written.
 */
#include "velmora/services/scadenze.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "velmora/date.h"
#include "velmora/orologio.h"

namespace velmora::scadenze {

namespace {

using namespace std::chrono;

// March 2025 gives "2025-03". The monthly branch compares this text with stored rows, so the
// format must not change.
std::string competenza(int anno, unsigned mese) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", anno, mese);
  return buf;
}

std::string data_iso(int anno, unsigned mese, unsigned giorno) {
  return date::iso(year_month_day{year{anno}, month{mese}, day{giorno}});
}

// A Transazione inside the caller's becomes a savepoint: one commit either way.
template <typename F>
int in_transazione(Connessione& db, F&& lavoro) {
  Transazione t(db);
  int n = lavoro();
  t.commit();
  return n;
}

int genera_breve(Connessione& db, long long id, const Riga& contratto) {
  // One existing instalment, whatever its month or amount, is enough to stop here.
  if (db.query_one("SELECT 1 AS c FROM pagamenti WHERE contratto_id = ? LIMIT 1", {id})) return 0;
  std::string inizio = contratto.testo("data_inizio");
  auto d = _parse(inizio);
  db.esegui(
      "INSERT INTO pagamenti (contratto_id, data_scadenza, importo_dovuto, mese_competenza, data_inserimento) "
      "VALUES (?, ?, ?, ?, ?)",
      {id, inizio, contratto.reale("canone_mensile"),
       competenza(static_cast<int>(d.year()), static_cast<unsigned>(d.month())), orologio::oggi()});
  return 1;
}

int genera_mensili(Connessione& db, long long id, const Riga& contratto) {
  auto inizio = _parse(contratto.testo("data_inizio"));
  auto fine = _parse(contratto.testo("data_fine"));
  // Capped at 31 before the narrowing cast; _giorno_valido then fits it to each month.
  long long giorno_scelto = contratto.intero("giorno_scadenza_canone", 0);
  // Stored values outside any month (0, empty, negative) fall on the 1st.
  unsigned giorno = giorno_scelto >= 1 ? static_cast<unsigned>(std::min(giorno_scelto, 31LL)) : 1u;
  double importo = contratto.reale("canone_mensile");
  std::string oggi = orologio::oggi();

  // Months already present are skipped and their rows left untouched, so extending a contract's
  // end date adds only the new months.
  std::set<std::string> presenti;
  for (const auto& r : db.query("SELECT mese_competenza FROM pagamenti WHERE contratto_id = ?", {id})) {
    presenti.insert(r.testo("mese_competenza"));
  }
  int inseriti = 0;
  for (const auto& [anno, mese] : _mesi_tra(inizio, fine)) {
    std::string mese_competenza = competenza(anno, mese);
    if (presenti.count(mese_competenza)) continue;
    db.esegui(
        "INSERT INTO pagamenti (contratto_id, data_scadenza, importo_dovuto, mese_competenza, data_inserimento) "
        "VALUES (?, ?, ?, ?, ?)",
        {id, data_iso(anno, mese, _giorno_valido(anno, mese, giorno)), importo, mese_competenza, oggi});
    ++inseriti;
  }
  return inseriti;
}

}  // namespace

year_month_day _parse(std::string_view testo) {
  auto d = date::leggi_iso(testo);
  if (!d) throw std::invalid_argument("Data non valida: «" + std::string(testo) + "»");
  return *d;
}

// Day 31 becomes 30 in April and 29 in February 2024.
unsigned _giorno_valido(int anno, unsigned mese, unsigned giorno) {
  unsigned ultimo = static_cast<unsigned>(year_month_day_last{year{anno} / month{mese} / last}.day());
  return std::min(giorno, ultimo);
}

// Both end months are included and days are ignored: 2024-11-15 to 2025-02-10 gives November to
// February, four months. An end in an earlier month than the start gives an empty list.
std::vector<std::pair<int, unsigned>> _mesi_tra(const year_month_day& inizio, const year_month_day& fine) {
  std::vector<std::pair<int, unsigned>> mesi;
  int anno = static_cast<int>(inizio.year());
  unsigned mese = static_cast<unsigned>(inizio.month());
  const int anno_fine = static_cast<int>(fine.year());
  const unsigned mese_fine = static_cast<unsigned>(fine.month());
  while (anno < anno_fine || (anno == anno_fine && mese <= mese_fine)) {
    mesi.emplace_back(anno, mese);
    if (++mese == 13) {
      mese = 1;
      ++anno;
    }
  }
  return mesi;
}

int genera_pagamenti(Connessione& db, long long contratto_id) {
  return in_transazione(db, [&] {
    auto contratto = db.query_one(
        "SELECT tipo_contratto, data_inizio, data_fine, giorno_scadenza_canone, canone_mensile "
        "FROM contratti WHERE id = ?",
        {contratto_id});
    if (!contratto) return 0;
    if (contratto->testo("tipo_contratto") == "breve") return genera_breve(db, contratto_id, *contratto);
    return genera_mensili(db, contratto_id, *contratto);
  });
}

int aggiorna_importo_rate_future(Connessione& db, long long contratto_id, double nuovo_importo) {
  // Instalments due today are included; overdue unpaid ones keep their old amount. The dates are
  // compared as text, which works because ISO dates sort chronologically.
  return in_transazione(db, [&] {
    db.esegui(
        "UPDATE pagamenti SET importo_dovuto = ? "
        "WHERE contratto_id = ? AND (data_pagamento IS NULL OR data_pagamento = '') AND data_scadenza >= ?",
        {nuovo_importo, contratto_id, orologio::oggi()});
    return db.modifiche();
  });
}

}  // namespace velmora::scadenze
