/*
 * Works out simple interest on security deposits from a table holding one legal rate per year.
 * anno_di does the calculation for one lease and one calendar year without touching the database;
 * di_contratto calls it for each year of a contract, and report_anno calls it for each contract of
 * a year. A missing rate is carried as an absent value, never as 0, so the results can show what
 * could not be calculated. Both callers add up amounts already rounded to the cent, in whole
 * cents, so a total matches the rows above it.
 */
#include "velmora/services/interessi_deposito.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/controlli.h"

namespace velmora::interessi_deposito {

namespace {

using namespace std::chrono;

// The range also guarantees that the year fits the int it is cast to at the end of salva_tasso.
constexpr long long ANNO_MIN = 1900, ANNO_MAX = 2999;

// An empty result means that no rate is stored for the year, which differs from a stored rate of
// 0.
std::optional<double> tasso_di(const std::vector<Tasso>& tutti, int anno) {
  for (const auto& t : tutti) {
    if (t.anno == anno) return t.tasso;
  }
  return std::nullopt;
}

}  // namespace

std::string percento(double tasso) {
  std::string s = testo_numero(tasso);
  std::replace(s.begin(), s.end(), '.', ',');
  return s + "%";
}

std::vector<Tasso> tassi(Connessione& db) {
  std::vector<Tasso> out;
  for (const auto& r : db.query("SELECT anno, tasso, riferimento FROM tassi_legali ORDER BY anno")) {
    out.push_back({static_cast<int>(r.intero("anno")), r.reale("tasso"), r.testo("riferimento")});
  }
  return out;
}

Esito<Tasso> salva_tasso(Connessione& db, const Modulo& modulo) {
  controlli::Verifica v(modulo);
  auto anno = leggi_intero(modulo.testo("anno"));
  if (!anno || *anno < ANNO_MIN || *anno > ANNO_MAX) v.aggiungi("anno", ANNO_NON_VALIDO);
  auto tasso = v.percentuale("tasso", "Tasso di interesse legale");
  // Asked only while nothing else has been refused, so a rate that was typed but rejected does not
  // also get the "missing" message. Once the final ok() test passes, both anno and tasso hold a
  // value and can be dereferenced.
  if (v.ok() && !tasso) v.aggiungi("tasso", TASSO_MANCANTE);
  std::string riferimento = modulo.testo("riferimento");
  if (riferimento.size() > 300) v.aggiungi("riferimento", "Il riferimento può avere al massimo 300 caratteri.");
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  // The conflict clause needs anno to be unique in the table. An empty reference is stored as
  // NULL.
  db.esegui(
      "INSERT INTO tassi_legali (anno, tasso, riferimento) VALUES (?, ?, ?) "
      "ON CONFLICT (anno) DO UPDATE SET tasso = excluded.tasso, riferimento = excluded.riferimento",
      {*anno, *tasso, riferimento.empty() ? std::optional<std::string>() : std::optional<std::string>(riferimento)});
  return Tasso{static_cast<int>(*anno), *tasso, riferimento};
}

std::optional<Anno> anno_di(double deposito, std::string_view inizio, std::string_view fine, int anno,
                            std::optional<double> tasso) {
  auto da = date::leggi_iso(inizio);
  auto a = date::leggi_iso(fine);
  if (!da || !a) return std::nullopt;
  const sys_days primo{year{anno} / January / 1}, ultimo{year{anno} / December / 31};
  // Clips the lease to the calendar year. A lease from 2023-07-01 to 2024-06-30 gives, for 2024, 1
  // January to 30 June: 182 days of 366. On a deposit of 1000 at 2.5 per cent that is 25 × 182 /
  // 366, or 12.43.
  const sys_days dal = std::max(sys_days(*da), primo), al = std::min(sys_days(*a), ultimo);
  // True when the lease ends before the year, starts after it, or has its end before its start.
  if (al < dal) return std::nullopt;
  Anno x;
  x.anno = anno;
  // Subtracting dates leaves out one end, hence the added day; a lease of a single day counts 1.
  x.giorni = (al - dal).count() + 1;
  x.giorni_anno = (ultimo - primo).count() + 1;
  x.tasso = tasso;
  // Simple interest, day by day, at the year's rate (art. 11 L. 392/1978).
  if (tasso) {
    x.interesse = arrotonda(deposito * *tasso / 100.0 * static_cast<double>(x.giorni) /
                            static_cast<double>(x.giorni_anno));
  }
  return x;
}

Esito<Interessi> di_contratto(Connessione& db, long long contratto_id, int fino_a) {
  auto c = db.query_one("SELECT deposito_cauzionale, data_inizio, data_fine FROM contratti WHERE id = ?",
                        {contratto_id});
  if (!c) return Fallimento::non_trovato(CONTRATTO_NON_TROVATO);
  Interessi out;
  out.contratto_id = contratto_id;
  out.deposito = c->reale("deposito_cauzionale");
  // A contract without a deposit, or with dates that cannot be read, is still a success, with no
  // years and a total of 0. The date check must stay ahead of the stoi calls below, which take the
  // year from the first four characters.
  if (out.deposito <= 0) return out;
  const std::string inizio = c->testo("data_inizio"), fine = c->testo("data_fine");
  if (!date::leggi_iso(inizio) || !date::leggi_iso(fine)) return out;
  if (fino_a == 0) fino_a = std::stoi(orologio::oggi().substr(0, 4));
  // Stops at the year the lease ends. Within the last year nothing is cut at today's date, so the
  // current year is counted up to 31 December or the end of the lease.
  const int ultimo = std::min(fino_a, std::stoi(fine.substr(0, 4)));
  const auto tutti = tassi(db);
  long long cent = 0;
  for (int y = std::stoi(inizio.substr(0, 4)); y <= ultimo; ++y) {
    auto a = anno_di(out.deposito, inizio, fine, y, tasso_di(tutti, y));
    if (!a) continue;
    if (a->interesse) {
      // llround is needed because an amount times 100 may fall just beside the whole number, and a
      // plain cast would then lose a cent.
      cent += std::llround(*a->interesse * 100);
    } else {
      // The year is still added to anni below, with its days but no interest, and adds nothing to
      // the total.
      out.senza_tasso.push_back(y);
    }
    out.anni.push_back(*a);
  }
  out.totale = static_cast<double>(cent) / 100.0;
  return out;
}

std::string frase_senza_tasso(const std::vector<int>& anni) {
  if (anni.empty()) return "";
  std::string elenco;
  for (size_t i = 0; i < anni.size(); ++i) {
    // The first year takes no separator, the last takes " e del ": 2022, 2024 and 2025 give "2022,
    // del 2024 e del 2025".
    elenco += (i == 0 ? "" : i + 1 == anni.size() ? " e del " : ", del ") + std::to_string(anni[i]);
  }
  return "Manca il tasso di interesse legale del " + elenco +
         ": inseriscilo nelle Impostazioni per calcolare gli interessi di quell'anno.";
}

report::DatiReport report_anno(Connessione& db, int anno) {
  const std::string y = std::to_string(anno);
  // Read once, since every row of the report is for the same year: either all rows have interest
  // or none has.
  const auto tasso = tasso_di(tassi(db), anno);
  report::DatiReport d;
  d.titolo = "Interessi legali sui depositi cauzionali " + y;
  d.sottotitolo = tasso ? "Tasso di interesse legale " + y + ": " + percento(*tasso)
                        : "Tasso di interesse legale " + y + " mancante";
  d.intestazioni = {"Immobile", "Conduttori", "Contratto", "Deposito", "Giorni", "Tasso", "Interessi"};
  d.landscape = true;
  long long cent = 0;
  // Selects leases that overlap the year: begun by 31 December and not ended before 1 January. The
  // bounds are compared as ISO text. The tenants are joined in a subquery, so a contract with
  // several of them stays one row and its deposit is counted once.
  for (const auto& r : db.query(
           "SELECT c.id, c.deposito_cauzionale, c.data_inizio, c.data_fine, i.nome AS immobile, "
           "(SELECT group_concat(q.cognome || ' ' || q.nome, ', ') FROM contratti_inquilini ci "
           " JOIN inquilini q ON q.id = ci.inquilino_id "
           " WHERE ci.contratto_id = c.id AND ci.tipo_soggetto = 'conduttore') AS conduttori "
           "FROM contratti c JOIN immobili i ON i.id = c.immobile_id "
           "WHERE c.deposito_cauzionale > 0 AND c.data_inizio <= ? AND c.data_fine >= ? ORDER BY i.nome, c.id",
           {y + "-12-31", y + "-01-01"})) {
    auto a = anno_di(r.reale("deposito_cauzionale"), r.testo("data_inizio"), r.testo("data_fine"), anno, tasso);
    if (!a) continue;
    if (a->interesse) cent += std::llround(*a->interesse * 100);
    const std::string conduttori = r.testo("conduttori");
    d.righe.push_back({r.testo("immobile"), conduttori.empty() ? "\u2014" : conduttori,
                       "dal " + formato::data_it(r.testo("data_inizio")) + " al " + formato::data_it(r.testo("data_fine")),
                       report::cella_euro(r.reale("deposito_cauzionale")), report::cella_intero(a->giorni),
                       tasso ? report::Cella(percento(*tasso)) : report::Cella("manca"),
                       a->interesse ? report::cella_euro(*a->interesse) : report::Cella("tasso mancante")});
  }
  // Seven cells, one for each heading. Without a rate the total says so instead of showing a
  // misleading zero.
  d.totali = {"TOTALE", "", "", "", "", "", tasso ? report::cella_euro(static_cast<double>(cent) / 100.0)
                                                     : report::Cella("tasso mancante")};
  d.note = "Il deposito cauzionale produce interessi legali, che il locatore corrisponde al conduttore alla fine "
           "di ogni anno di locazione (art. 11 L. 392/1978). Interesse semplice sul deposito per i giorni di "
           "locazione dell'anno, al tasso legale di quell'anno.";
  if (!tasso) d.note += "\n" + frase_senza_tasso({anno});
  return d;
}

}  // namespace velmora::interessi_deposito
