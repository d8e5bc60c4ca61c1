/*
 * Reads expenses from a form, checks them, and stores, lists, totals and deletes them. The form is
 * first checked on its own by leggi and leggi_serie, then verifica checks the references against
 * the database before crea or aggiorna writes. Rows of a series share a serie_id, which is the id
 * of the first one made; a single expense has none. The list and the totals build their conditions
 * with the same function, so they cover the same choice.
 */
#include "velmora/services/spese.h"

#include <algorithm>

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/allegati.h"
#include "velmora/services/banca.h"
#include "velmora/services/controlli.h"

namespace velmora::spese {

namespace {

constexpr controlli::Limite LIMITI[] = {{"fornitore", "Fornitore", 200}, {"descrizione", "Note", 5000}};

bool categoria_valida(std::string_view codice) {
  return std::any_of(CATEGORIE.begin(), CATEGORIE.end(), [&](const Categoria& c) { return c.codice == codice; });
}

// A whole-number field: nothing when empty, a message when it is not one.
std::optional<long long> intero(controlli::Verifica& v, const Modulo& m, std::string_view campo,
                                const std::string& messaggio) {
  const std::string testo = m.testo(campo);
  // "0" means nothing chosen, like an empty field, and adds no message. The caller gets the same
  // empty result for a bad value such as "-3", and only the message tells the two apart.
  if (testo.empty() || testo == "0") return std::nullopt;
  auto n = leggi_intero(testo);
  if (!n || *n <= 0) {
    v.aggiungi(campo, messaggio);
    return std::nullopt;
  }
  return n;
}

// Empty text is stored as NULL, not as an empty string.
std::optional<std::string> o_null(const std::string& testo) {
  if (testo.empty()) return std::nullopt;
  return testo;
}

// The order must match the column lists of both the INSERT in crea and the UPDATE in aggiorna,
// which append their own further values after these nine.
Parametri valori(const Spesa& s) {
  return {s.immobile_id,        s.contratto_id,         s.data,       s.categoria,   s.importo,
          o_null(s.fornitore), o_null(s.descrizione), s.ripetibile, s.movimento_id};
}

}  // namespace

std::string nome_categoria(std::string_view codice) {
  for (const auto& c : CATEGORIE) {
    if (c.codice == codice) return std::string(c.nome);
  }
  return std::string(codice);
}

Esito<Spesa> leggi(const Modulo& m) {
  controlli::Verifica v(m);
  Spesa s;
  s.immobile_id = intero(v, m, "immobile_id", "Scegli un immobile valido.").value_or(0);
  // A zero may also come from a value already refused, so v.ok() prevents a second message on the
  // same field. This works only while the property is the first field checked.
  if (s.immobile_id == 0 && v.ok()) v.aggiungi("immobile_id", "Scegli l'immobile della spesa.");
  s.contratto_id = intero(v, m, "contratto_id", "Il contratto scelto non è valido.");
  s.movimento_id = intero(v, m, "movimento_id", "Il movimento bancario indicato non è valido.");
  // Only an empty date gets its message here; one that was typed but could not be read is left to
  // v.data. The amount below follows the same pattern.
  if (auto d = v.data("data", "Data")) {
    s.data = *d;
  } else if (m.testo("data").empty()) {
    v.aggiungi("data", "Indica la data della spesa.");
  }
  s.categoria = m.testo("categoria");
  if (!categoria_valida(s.categoria)) v.aggiungi("categoria", "Scegli la categoria della spesa.");
  if (auto i = v.importo("importo", "Importo")) {
    // Rounded before the test, so 0.004 becomes 0 and is refused.
    s.importo = arrotonda(*i, 2);
    if (s.importo <= 0) v.aggiungi("importo", "L'importo della spesa deve essere maggiore di zero.");
  } else if (m.testo("importo").empty()) {
    v.aggiungi("importo", "Indica l'importo della spesa.");
  }
  v.lunghezze(LIMITI);
  s.fornitore = m.testo("fornitore");
  s.descrizione = m.testo("descrizione");
  s.ripetibile = !m.testo("ripetibile").empty();
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  return s;
}

Esito<Serie> leggi_serie(const Modulo& m) {
  // Without the tick, frequency and number are not even read, and the default Serie of one expense
  // is returned.
  if (m.testo("ripeti").empty()) return Serie{};
  Serie s;
  auto mesi = leggi_intero(m.testo("frequenza"));
  if (!mesi || std::none_of(FREQUENZE.begin(), FREQUENZE.end(), [&](const auto& f) { return f.first == *mesi; })) {
    return Errori{{{"frequenza", "Scegli ogni quanto si ripete la spesa."}}};
  }
  auto rate = leggi_intero(m.testo("rate"));
  // At least 2, because a series of one is just an expense. The bounds also ensure the value fits
  // the int it is cast to below.
  if (!rate || *rate < 2 || *rate > RATE_MASSIME) {
    return Errori{{{"rate", "Il numero di rate deve essere tra 2 e " + std::to_string(RATE_MASSIME) + "."}}};
  }
  s.mesi = static_cast<int>(*mesi);
  s.rate = static_cast<int>(*rate);
  return s;
}

Esito<void> verifica(Connessione& db, const Spesa& spesa) {
  if (!db.query_one("SELECT 1 AS x FROM immobili WHERE id = ?", {spesa.immobile_id})) {
    return Errori{{{"immobile_id", "L'immobile scelto non esiste."}}};
  }
  // Matching id and property in one query refuses both a contract that does not exist and one of
  // another property.
  if (spesa.contratto_id && !db.query_one("SELECT 1 AS x FROM contratti WHERE id = ? AND immobile_id = ?",
                                          {*spesa.contratto_id, spesa.immobile_id})) {
    return Errori{{{"contratto_id", "Il contratto scelto non è dell'immobile della spesa."}}};
  }
  return {};
}

// Expects a valid ISO date, which leggi ensures for the form.
std::vector<std::string> date_serie(const std::string& prima, const Serie& serie) {
  const auto d = date::leggi_iso_valida(prima);
  const unsigned giorno = static_cast<unsigned>(d.day());
  const date::Mese primo = date::mese_di(d);
  std::vector<std::string> out;
  for (int i = 0; i < serie.rate; ++i) {
    // Counted from the first month, not from the previous date, so a short month does not shift
    // the later ones: monthly from 2026-01-31 gives 02-28, 03-31, 04-30.
    const date::Mese m = date::spostato(primo, i * serie.mesi);
    // A year of five digits would break the ordering of dates as text, so the series stops and may
    // hold fewer dates than asked.
    if (m.anno > 9999) break;
    out.push_back(date::giorno_iso(m, std::min(giorno, date::giorni_del_mese(m))));
  }
  return out;
}

// The transaction spans all the inserts and the bank link: a return before commit saves no
// expense. The copies of a series differ only in their date.
Esito<long long> crea(Connessione& db, const Spesa& spesa, const Serie& serie) {
  if (auto ok = verifica(db, spesa); !ok) return ok.inoltra<long long>();
  Transazione t(db);
  const auto date = date_serie(spesa.data, serie);
  long long primo = 0;
  for (const auto& giorno : date) {
    Spesa s = spesa;
    s.data = giorno;
    Parametri p = valori(s);
    std::optional<long long> della_serie;
    // Looks at the dates really made, not at serie.rate, since date_serie may stop early. The
    // first row goes in without a serie_id because its id is not known yet; the UPDATE below then
    // points it at itself.
    if (date.size() > 1 && primo != 0) della_serie = primo;
    p.emplace_back(della_serie);
    p.emplace_back(orologio::oggi());
    const long long id = db.esegui(
        "INSERT INTO spese (immobile_id, contratto_id, data, categoria, importo, fornitore, descrizione, ripetibile, "
        "movimento_id, serie_id, data_inserimento) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        p);
    if (primo == 0) {
      primo = id;
      if (date.size() > 1) db.esegui("UPDATE spese SET serie_id = id WHERE id = ?", {id});
    }
  }
  // An expense recorded from a bank movement settles it, or nothing is saved
  // (the movement was matched or ignored meanwhile).
  if (spesa.movimento_id) {
    if (auto ok = banca::segna_spesa(db, *spesa.movimento_id, primo); !ok) return ok.inoltra<long long>();
  }
  t.commit();
  return primo;
}

// serie_id and data_inserimento are left out of the UPDATE, so an expense stays in its series even
// when its date moves.
Esito<void> aggiorna(Connessione& db, long long id, const Spesa& spesa) {
  if (!db.query_one("SELECT 1 AS x FROM spese WHERE id = ?", {id})) return Fallimento::non_trovato(NON_TROVATA);
  if (auto ok = verifica(db, spesa); !ok) return ok;
  Parametri p = valori(spesa);
  p.emplace_back(id);
  db.esegui("UPDATE spese SET immobile_id = ?, contratto_id = ?, data = ?, categoria = ?, importo = ?, fornitore = ?, "
            "descrizione = ?, ripetibile = ?, movimento_id = ? WHERE id = ?",
            p);
  return {};
}

std::optional<Riga> carica(Connessione& db, long long id) {
  // Both counts are 0 for a single expense, since comparing with a NULL serie_id matches nothing.
  // Later rows are ranked by date and then id, as in elimina_da_qui, which therefore covers
  // rate_successive plus this one.
  return db.query_one(
      "SELECT s.*, i.nome AS immobile, (SELECT COUNT(*) FROM spese x WHERE x.serie_id = s.serie_id) AS rate_serie, "
      "(SELECT COUNT(*) FROM spese x WHERE x.serie_id = s.serie_id AND (x.data > s.data OR (x.data = s.data AND "
      "x.id > s.id))) AS rate_successive FROM spese s JOIN immobili i ON i.id = s.immobile_id WHERE s.id = ?",
      {id});
}

bool elimina(Connessione& db, long long id) { return allegati::elimina_proprietario(db, allegati::SPESA, id); }

// Goes by the dates as they are now, not by the order of creation: a later instalment moved before
// this one is kept. In an unedited series of five, starting from the third deletes three.
int elimina_da_qui(Connessione& db, long long id) {
  auto s = db.query_one("SELECT serie_id, data FROM spese WHERE id = ?", {id});
  if (!s) return 0;
  if (s->nullo("serie_id")) return elimina(db, id) ? 1 : 0;
  int n = 0;
  // The ids are collected in full before the first deletion, and on equal dates the id decides
  // which is later.
  for (const auto& r : db.query("SELECT id FROM spese WHERE serie_id = ? AND (data > ? OR (data = ? AND id >= ?))",
                                {s->intero("serie_id"), s->testo("data"), s->testo("data"), id})) {
    n += elimina(db, r.intero("id")) ? 1 : 0;
  }
  return n;
}

namespace {

// The conditions of the filter, only those given, so that the index on the
// property and date, or on the date, serves the list.
struct Condizione {
  // A condition that is true for every row, so each filter can simply add its AND and an empty
  // filter chooses everything.
  std::string sql = "1";
  Parametri parametri;
};
Condizione del_filtro(const Filtro& f) {
  Condizione c;
  if (f.immobile_id) {
    c.sql += " AND s.immobile_id = ?";
    c.parametri.emplace_back(*f.immobile_id);
  }
  if (f.anno) {
    // Two bounds on the plain column, both included, let an index on the date be used, which a
    // function applied to the column would prevent. Year 2026 runs from 2026-01-01 to 2026-12-31.
    c.sql += " AND s.data >= ? AND s.data <= ?";
    c.parametri.emplace_back(std::to_string(*f.anno) + "-01-01");
    c.parametri.emplace_back(std::to_string(*f.anno) + "-12-31");
  }
  if (f.categoria) {
    c.sql += " AND s.categoria = ?";
    c.parametri.emplace_back(*f.categoria);
  }
  return c;
}

}  // namespace

std::vector<Riga> elenco(Connessione& db, const Filtro& f, long long salta, long long righe) {
  auto c = del_filtro(f);
  // LIMIT comes before OFFSET in the query, so righe is appended first, after the filter's values.
  // In SQLite a negative limit means no limit.
  c.parametri.emplace_back(righe);
  c.parametri.emplace_back(salta);
  return db.query("SELECT s.id, s.data, s.categoria, s.importo, s.fornitore, s.descrizione, s.ripetibile, s.serie_id, "
                  "s.contratto_id, s.movimento_id, i.nome AS immobile, "
                  "(SELECT COUNT(*) FROM spesa_allegati a WHERE a.spesa_id = s.id) AS allegati "
                  "FROM spese s JOIN immobili i ON i.id = s.immobile_id WHERE " +
                      c.sql + " ORDER BY s.data DESC, s.id DESC LIMIT ? OFFSET ?",
                  c.parametri);
}

Totali totali(Connessione& db, const Filtro& f) {
  const auto c = del_filtro(f);
  // TOTAL gives 0 when no row matches, where SUM would give NULL. The CASE has no ELSE, so
  // expenses that are not refundable become NULL and are skipped.
  auto r = db.query_one("SELECT COUNT(*) AS n, TOTAL(s.importo) AS totale, "
                        "TOTAL(CASE WHEN s.ripetibile != 0 THEN s.importo END) AS ripetibili FROM spese s WHERE " +
                            c.sql,
                        c.parametri);
  // The values follow the order of the fields in Totali.
  return {r->intero("n"), arrotonda(r->reale("totale"), 2), arrotonda(r->reale("ripetibili"), 2)};
}

std::vector<Riga> contratti_da_scegliere(Connessione& db) {
  // The label reads like "Bilocale · type dal 01/03/2026 · lessees", with the day, month and year
  // cut out of the ISO date. Joining text with NULL gives NULL, so for a contract without lessees
  // COALESCE drops the last separator too instead of losing the whole label.
  return db.query(
      "SELECT c.id, c.immobile_id, i.nome || ' · ' || c.tipo_contratto || ' dal ' || "
      "substr(c.data_inizio, 9, 2) || '/' || substr(c.data_inizio, 6, 2) || '/' || substr(c.data_inizio, 1, 4) || "
      "COALESCE(' · ' || (SELECT group_concat(q.cognome || ' ' || q.nome, ', ') FROM contratti_inquilini ci "
      "JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = c.id AND ci.tipo_soggetto = 'conduttore'), "
      "'') AS etichetta FROM contratti c JOIN immobili i ON i.id = c.immobile_id ORDER BY i.nome, c.data_inizio DESC");
}

}  // namespace velmora::spese
