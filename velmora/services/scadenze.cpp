#include "velmora/services/scadenze.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "velmora/date.h"
#include "velmora/orologio.h"

namespace velmora::scadenze {

namespace {

using namespace std::chrono;

// A Transazione inside the caller's becomes a savepoint: one commit either way.
template <typename F>
int in_transazione(Connessione& db, F&& lavoro) {
  Transazione t(db);
  int n = lavoro();
  t.commit();
  return n;
}

int genera_breve(Connessione& db, long long id, const Riga& contratto) {
  if (db.query_one("SELECT 1 AS c FROM pagamenti WHERE contratto_id = ? LIMIT 1", {id})) return 0;
  std::string inizio = contratto.testo("data_inizio");
  auto d = date::leggi_iso_valida(inizio);
  db.esegui(
      "INSERT INTO pagamenti (contratto_id, data_scadenza, importo_dovuto, mese_competenza, data_inserimento) "
      "VALUES (?, ?, ?, ?, ?)",
      {id, inizio, contratto.reale("canone_mensile"),
       date::testo(date::mese_di(d)), orologio::oggi()});
  return 1;
}

int genera_mensili(Connessione& db, long long id, const Riga& contratto) {
  auto inizio = date::leggi_iso_valida(contratto.testo("data_inizio"));
  auto fine = date::leggi_iso_valida(contratto.testo("data_fine"));
  long long giorno_scelto = contratto.intero("giorno_scadenza_canone", 0);
  // Stored values outside any month (0, empty, negative) fall on the 1st.
  unsigned giorno = giorno_scelto >= 1 ? static_cast<unsigned>(std::min(giorno_scelto, 31LL)) : 1u;
  double importo = contratto.reale("canone_mensile");
  std::string oggi = orologio::oggi();

  std::set<std::string> presenti;
  for (const auto& r : db.query("SELECT mese_competenza FROM pagamenti WHERE contratto_id = ?", {id})) {
    presenti.insert(r.testo("mese_competenza"));
  }
  int inseriti = 0;
  for (const date::Mese& mese : _mesi_tra(inizio, fine)) {
    std::string mese_competenza = date::testo(mese);
    if (presenti.count(mese_competenza)) continue;
    db.esegui(
        "INSERT INTO pagamenti (contratto_id, data_scadenza, importo_dovuto, mese_competenza, data_inserimento) "
        "VALUES (?, ?, ?, ?, ?)",
        {id, date::giorno_iso(mese, _giorno_valido(mese.anno, mese.mese, giorno)), importo, mese_competenza, oggi});
    ++inseriti;
  }
  return inseriti;
}

}  // namespace

unsigned _giorno_valido(int anno, unsigned mese, unsigned giorno) {
  return std::min(giorno, date::giorni_del_mese({anno, mese}));
}

std::vector<date::Mese> _mesi_tra(const year_month_day& inizio, const year_month_day& fine) {
  std::vector<date::Mese> mesi;
  const date::Mese ultimo = date::mese_di(fine);
  for (date::Mese m = date::mese_di(inizio); m.anno < ultimo.anno || (m.anno == ultimo.anno && m.mese <= ultimo.mese);
       m = date::spostato(m, 1)) {
    mesi.push_back(m);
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
  return in_transazione(db, [&] {
    db.esegui(
        "UPDATE pagamenti SET importo_dovuto = ? "
        "WHERE contratto_id = ? AND (data_pagamento IS NULL OR data_pagamento = '') AND data_scadenza >= ?",
        {nuovo_importo, contratto_id, orologio::oggi()});
    return db.modifiche();
  });
}

}  // namespace velmora::scadenze
