// The ISTAT update of a contract's rent: when the law and the contract allow
// it, from which instalment it runs, and applying it.
#include <chrono>

#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/orologio.h"
#include "velmora/services/contratti.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/scadenze.h"

namespace velmora::contratti {

namespace {

using namespace std::chrono;

// The day and month of the start in the given year (29 February is the 28th
// in a common year).
date::Data anniversario(const date::Data& inizio, year anno) {
  date::Data a{anno, inizio.month(), inizio.day()};
  return a.ok() ? a : date::Data{anno, inizio.month(), day{28}};
}

// The latest anniversary on or before today, when at least one has passed.
std::optional<date::Data> anniversario_corrente(const date::Data& inizio, const date::Data& oggi) {
  date::Data a = anniversario(inizio, oggi.year());
  if (a > oggi) a = anniversario(inizio, oggi.year() - years{1});
  if (a.year() <= inizio.year()) return std::nullopt;
  return a;
}

std::string data_it(const date::Data& d) { return formato::data_it(date::iso(d)); }

// The anniversary the last update of the contract ran from: the one it was
// logged with, or, for updates logged before anniversaries were (and the
// contract's own mark when nothing is logged), the anniversary on or before
// the day it was applied. Each contract year has at most one update.
std::optional<date::Data> ultima_decorrenza(Connessione& db, const Riga& contratto, const date::Data& inizio) {
  auto r = db.query_one(
      "SELECT MAX(decorrenza) AS decorrenza, MAX(data_applicazione) AS applicata FROM log_istat "
      "WHERE contratto_id = ?",
      {contratto.intero("id")});
  std::optional<date::Data> ultima = r ? date::leggi_iso(r->testo("decorrenza")) : std::nullopt;
  std::string applicata = r ? r->testo("applicata") : "";
  if (applicata.empty()) applicata = contratto.testo("ultimo_aggiornamento_istat");
  if (auto d = date::leggi_iso(applicata)) {
    date::Data a = anniversario(inizio, d->year());
    if (a > *d) a = anniversario(inizio, d->year() - years{1});
    if (!ultima || a > *ultima) ultima = a;
  }
  return ultima;
}

Errori rifiuto(std::string motivo) { return Errori{{std::move(motivo)}}; }

}  // namespace

std::optional<Esito<AnteprimaIstat>> anteprima_istat(Connessione& db, const Riga& contratto) {
  if (!contratto.intero("aggiornamento_istat")) return std::nullopt;
  // Opting for the flat-rate tax gives up every rent update, ISTAT included,
  // for as long as the option lasts (art. 3, comma 11, D.Lgs. 23/2011).
  if (_in_cedolare(db, contratto.testo("regime_fiscale"))) return Esito<AnteprimaIstat>(rifiuto(ISTAT_CEDOLARE));
  auto v = db.query_one("SELECT anno, mese, variazione_pct FROM variazioni_istat ORDER BY anno DESC, mese DESC LIMIT 1");
  if (!v) return Esito<AnteprimaIstat>(rifiuto(SENZA_VARIAZIONI));
  const long long id = contratto.intero("id");
  AnteprimaIstat a{.variazione_pct = v->reale("variazione_pct"),
                   .anno = v->intero("anno"),
                   .mese = v->intero("mese"),
                   .percentuale = contratto.reale("percentuale_istat", 75.0),
                   .canone_attuale = contratto.reale("canone_mensile")};
  if (auto gia = db.query_one(
          "SELECT data_applicazione FROM log_istat WHERE contratto_id = ? AND anno_variazione = ? AND mese_variazione = ? "
          "ORDER BY id LIMIT 1",
          {id, a.anno, a.mese})) {
    return Esito<AnteprimaIstat>(rifiuto(
        "La variazione ISTAT di " + mese_minuscolo(date::testo({static_cast<int>(a.anno), static_cast<unsigned>(a.mese)})) +
        " è già stata applicata a questo contratto il " + formato::data_it(gia->testo("data_applicazione")) + "."));
  }

  // The rent is updated once a year, from the contract's anniversary (art. 32
  // L. 392/1978): never in the first year, once in each contract year, so
  // never twice within twelve months.
  auto inizio = date::leggi_iso(contratto.testo("data_inizio"));
  auto oggi = date::leggi_iso_valida(orologio::oggi());
  if (!inizio) return Esito<AnteprimaIstat>(rifiuto(INIZIO_ATTUALE_NON_VALIDO));
  auto corrente = anniversario_corrente(*inizio, oggi);
  if (!corrente) {
    return Esito<AnteprimaIstat>(rifiuto(
        "Il canone si aggiorna una volta l'anno, dall'anniversario del contratto: il primo aggiornamento è possibile "
        "dal " + data_it(anniversario(*inizio, inizio->year() + years{1})) + "."));
  }
  if (auto ultima = ultima_decorrenza(db, contratto, *inizio); ultima && *ultima >= *corrente) {
    return Esito<AnteprimaIstat>(rifiuto(
        "Il canone è già stato aggiornato dall'anniversario del " + data_it(*ultima) +
        " e si aggiorna una sola volta l'anno: il prossimo aggiornamento è possibile dall'anniversario del " +
        data_it(anniversario(*inizio, ultima->year() + years{1})) + "."));
  }

  a.decorrenza = date::iso(*corrente);
  a.nuovo_canone = fiscale::calcola_nuovo_canone(a.canone_attuale, a.variazione_pct, a.percentuale);
  a.incremento = fiscale::incremento_istat(a.canone_attuale, a.variazione_pct, a.percentuale);
  auto rate = db.query(std::string("SELECT mese_competenza, data_scadenza FROM pagamenti WHERE contratto_id = ? "
                                   "AND data_scadenza >= ? AND ") +
                           scadenze::LIBERA + " ORDER BY data_scadenza, id",
                       {id, a.decorrenza});
  a.rate_da_aggiornare = static_cast<int>(rate.size());
  if (!rate.empty()) {
    a.prima_rata = rate.front().testo("mese_competenza");
    a.prima_scadenza = rate.front().testo("data_scadenza");
  }
  return Esito<AnteprimaIstat>(std::move(a));
}

Esito<AggiornamentoIstat> applica_istat(Connessione& db, long long id) {
  // Checked and written in one transaction: a second click finds the first one's log.
  Transazione t(db);
  auto c = carica(db, id);
  if (!c) return Fallimento::non_trovato(NON_TROVATO);
  auto anteprima = anteprima_istat(db, *c);
  if (!anteprima) return Esito<AggiornamentoIstat>(rifiuto(ISTAT_NON_PREVISTO));
  if (!*anteprima) return anteprima->fallimento();
  const AnteprimaIstat& p = **anteprima;
  AggiornamentoIstat a{.canone_vecchio = p.canone_attuale,
                       .canone_nuovo = p.nuovo_canone,
                       .decorrenza = p.decorrenza,
                       .prima_rata = p.prima_rata};
  const std::string oggi = orologio::oggi();
  db.esegui("UPDATE contratti SET canone_mensile = ?, ultimo_aggiornamento_istat = ? WHERE id = ?",
            {a.canone_nuovo, oggi, id});
  db.esegui(
      "INSERT INTO log_istat (contratto_id, data_applicazione, canone_vecchio, canone_nuovo, variazione_pct, "
      "percentuale_applicata, anno_variazione, mese_variazione, decorrenza) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, oggi, a.canone_vecchio, a.canone_nuovo, p.variazione_pct, p.percentuale, p.anno, p.mese, p.decorrenza});
  a.rate_aggiornate = scadenze::aggiorna_importo_rate_da(db, id, a.canone_nuovo, p.decorrenza);
  t.commit();
  return Esito<AggiornamentoIstat>(std::move(a));
}

std::string messaggio_istat(const AggiornamentoIstat& a) {
  std::string m = "Canone aggiornato da " + formato::euro(a.canone_vecchio) + " a " + formato::euro(a.canone_nuovo) +
                  " dall'anniversario del " + formato::data_it(a.decorrenza) + ".";
  if (a.rate_aggiornate == 0) return m + " Nessuna rata non pagata da aggiornare.";
  return m + (a.rate_aggiornate == 1 ? " Aggiornata 1 rata non pagata" : " Aggiornate " + std::to_string(a.rate_aggiornate) + " rate non pagate") +
         ", dalla rata di " + mese_minuscolo(a.prima_rata) + ".";
}

}  // namespace velmora::contratti
