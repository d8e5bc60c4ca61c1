/*
 * Reads the contract form, stores contracts with their parties and instalments, words the messages
 * that follow, and runs the queries behind the contract pages. A save goes through two steps:
 * leggi turns the form into a Contratto or a list of errors without using the database, then salva
 * checks the property, resolves each party to a tenant and writes everything in one transaction.
 * Parties travel as text references, "i" and a tenant's id or "o" and a guest's; cerca_persone and
 * inquilino produce them and _risolvi_conduttore reads them back. The instalments are left to
 * scadenze, whose counts feed the messages.
 */
#include "velmora/services/contratti.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <utility>

#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/controlli.h"
#include "velmora/services/righe.h"
#include "velmora/services/scadenze.h"
#include "velmora/testo.h"

namespace velmora::contratti {

namespace {

// The cap on the results of cerca_persone, tenants and guests together.
constexpr long long MAX_PERSONE = 40;

// A number typed in the form: `vuoto` when left empty; otherwise `valore` is
// absent when the text is not an amount (the shared reader: "1.234,50",
// "1234,50", "1234.50") from 0 up to `massimo`.
struct Numero {
  // Blank and unreadable are kept apart because the callers treat them differently: leggi takes a
  // blank deposit as 0 but refuses one that is not an amount.
  bool vuoto = true;
  std::optional<double> valore{};
};

Numero numero(const Modulo& m, std::string_view campo, double massimo = controlli::IMPORTO_MASSIMO) {
  std::string testo = m.testo(campo);
  if (testo.empty()) return {};
  auto v = leggi_importo(testo);
  // Both ends are accepted. With a maximum of 100, "100" passes, while "100,01" and "-1" come back
  // as typed but without a value.
  if (v && (*v < 0 || *v > massimo)) v.reset();
  return {false, v};
}

constexpr controlli::Limite LIMITI[] = {{"numero_registrazione", "Numero di registrazione", controlli::CODICE_MAX},
                                        {"note_contratto", "Note", controlli::NOTE_MAX}};

// A browser sends nothing for a box left unticked, so the presence of text is the answer; its
// content is not looked at, and "0" would count as ticked.
bool spuntato(const Modulo& m, std::string_view campo) { return !m.testo(campo).empty(); }

// The party rows: the i-th kind goes with the i-th reference; rows without a
// reference are dropped with their kind.
std::vector<Parte> leggi_parti(const Modulo& m) {
  // Rows are paired by their position in the form, before blank ones are dropped. With references
  // "i3", "", "o5" and kinds A, B, C the result is i3 with A and o5 with C; dropping the blanks
  // first would give o5 the kind B. A kind that is missing or blank becomes CONDUTTORE.
  auto riferimenti = m.tutti("conduttore_id");
  auto tipi = m.tutti("tipo_soggetto");
  std::vector<Parte> parti;
  for (size_t i = 0; i < riferimenti.size(); ++i) {
    std::string riferimento = trim(riferimenti[i]);
    if (riferimento.empty()) continue;
    std::string tipo = i < tipi.size() ? trim(tipi[i]) : "";
    parti.push_back({std::move(riferimento), tipo.empty() ? CONDUTTORE : std::move(tipo)});
  }
  return parti;
}

// The date checks: both required, each a real ISO date, the end after the start.
void controlla_date(const Contratto& c, std::vector<Motivo>& errori) {
  // A missing date gives one message for the pair and ends the checks, so the same gap is not
  // reported again as an invalid date.
  if (c.data_inizio.empty() || c.data_fine.empty()) {
    errori.emplace_back(DATE_OBBLIGATORIE);
    return;
  }
  auto inizio = date::leggi_iso(c.data_inizio);
  auto fine = date::leggi_iso(c.data_fine);
  if (!inizio) errori.emplace_back("data_inizio", INIZIO_NON_VALIDO);
  if (!fine) errori.emplace_back("data_fine", FINE_NON_VALIDA);
  // The order is compared only when both dates could be read. An end equal to the start is refused
  // too.
  if (inizio && fine && *fine <= *inizio) errori.emplace_back("data_fine", FINE_PRIMA_DI_INIZIO);
}

// The columns written both for a new contract and for an edit. data_inserimento is kept out of
// them: salva passes it to righe::salva separately.
righe::Valori colonne(const Contratto& c) {
  return {{"immobile_id", c.immobile_id},
          {"canone_mensile", c.canone_mensile},
          {"data_inizio", c.data_inizio},
          {"data_fine", c.data_fine},
          {"giorno_scadenza_canone", c.giorno_scadenza_canone},
          {"tipo_contratto", c.tipo_contratto},
          {"regime_fiscale", c.regime_fiscale},
          {"deposito_cauzionale", c.deposito_cauzionale},
          {"aggiornamento_istat", c.aggiornamento_istat},
          {"percentuale_istat", c.percentuale_istat},
          {"bollo_virtuale", c.bollo_virtuale},
          {"imposta_registro", c.imposta_registro},
          {"bollo_modalita", c.bollo_modalita},
          {"note_contratto", c.note_contratto},
          {"numero_registrazione", c.numero_registrazione},
          {"data_registrazione", c.data_registrazione},
          {"stato", c.stato}};
}

// "i12" -> 12 for the prefix "i"; nothing when the rest is not all digits.
std::optional<long long> id_dopo(std::string_view riferimento, size_t da) {
  // `da` must not exceed the length of the text, or substr throws; _risolvi_conduttore ensures
  // this by refusing an empty reference first. "i" alone leaves no digits and gives nothing, and
  // so does "i-3", as a sign is not a digit.
  std::string_view cifre = riferimento.substr(da);
  if (cifre.empty()) return std::nullopt;
  for (char c : cifre) if (c < '0' || c > '9') return std::nullopt;
  return leggi_intero(cifre);
}

std::optional<long long> tenant_esistente(Connessione& db, std::optional<long long> id) {
  if (!id || !db.query_one("SELECT 1 AS c FROM inquilini WHERE id = ?", {*id})) return std::nullopt;
  return id;
}

// The guest's namesake tenant, or a new tenant made from the guest.
std::optional<long long> inquilino_da_ospite(Connessione& db, long long ospite_id) {
  auto o = db.query_one("SELECT cognome, nome, data_nascita, telefono, email FROM ospiti WHERE id = ?", {ospite_id});
  if (!o) return std::nullopt;
  // The match is on the exact surname and name, the lowest id winning, and the tenant found is not
  // updated from the guest. A guest turned into a tenant once is therefore found again at the next
  // save instead of being added twice.
  if (auto omonimo = db.query_one("SELECT id FROM inquilini WHERE cognome = ? AND nome = ? ORDER BY id LIMIT 1",
                                  {o->testo("cognome"), o->testo("nome")})) {
    return omonimo->intero("id");
  }
  // This writes to the tenants, so it must run inside the transaction of salva: if the save then
  // stops, the new tenant goes with it.
  return righe::inserisci(db, "inquilini",
                          {{"cognome", o->testo("cognome")},
                           {"nome", o->testo("nome")},
                           {"data_nascita", o->testo_opt("data_nascita")},
                           {"telefono", o->testo_opt("telefono")},
                           {"email", o->testo_opt("email")},
                           {"nazionalita", "IT"},
                           {"data_inserimento", orologio::oggi()}});
}

std::string data_italiana(std::string_view iso) {
  // The date is parsed first, so the fixed positions below are cut only from a real ISO date;
  // other text is returned unchanged.
  if (!date::leggi_iso(iso)) return std::string(iso);
  return std::string(iso.substr(8, 2)) + "/" + std::string(iso.substr(5, 2)) + "/" + std::string(iso.substr(0, 4));
}

}  // namespace

// Every check adds to errori and reading goes on, so the user sees all the problems at once. The
// half-filled Contratto is returned only when the list is empty. Whether the property and the
// people exist is left to salva, which has the database.
Esito<Contratto> leggi(const Modulo& m) {
  Contratto c;
  std::vector<Motivo> errori;

  auto immobile = leggi_intero(m.testo("immobile_id"));
  if (!immobile || *immobile <= 0) errori.emplace_back("immobile_id", SELEZIONARE_IMMOBILE);
  else c.immobile_id = *immobile;

  auto canone = numero(m, "canone_mensile");
  // Blank, unreadable and 0 all end in the same message here, so vuoto need not be looked at.
  if (!canone.valore || *canone.valore <= 0) errori.emplace_back("canone_mensile", CANONE_NON_POSITIVO);
  else c.canone_mensile = *canone.valore;

  c.data_inizio = m.testo("data_inizio");
  c.data_fine = m.testo("data_fine");
  controlla_date(c, errori);

  c.parti = leggi_parti(m);
  bool conduttore = false;
  for (const auto& p : c.parti) conduttore = conduttore || p.tipo_soggetto == CONDUTTORE;
  if (!conduttore) errori.emplace_back(SENZA_CONDUTTORE);

  auto giorno = leggi_intero(m.testo("giorno_scadenza_canone"));
  // Blank, unreadable and 0 become day 1, while other numbers outside the range are refused: "abc"
  // gives 1, but "-3" and "31" give an error. 28 is the last day that every month has.
  c.giorno_scadenza_canone = giorno && *giorno != 0 ? *giorno : 1;
  if (c.giorno_scadenza_canone < 1 || c.giorno_scadenza_canone > 28) errori.emplace_back("giorno_scadenza_canone", GIORNO_FUORI_INTERVALLO);

  // Amounts that were typed but cannot be read are refused, never replaced.
  auto deposito = numero(m, "deposito_cauzionale");
  if (!deposito.vuoto && !deposito.valore) errori.emplace_back("deposito_cauzionale", DEPOSITO_NON_VALIDO);
  else c.deposito_cauzionale = deposito.valore.value_or(0.0);

  auto percentuale = numero(m, "percentuale_istat", 100);
  // Blank and 0 both leave the percentage that Contratto starts with; only another value from the
  // form replaces it.
  if (!percentuale.vuoto && !percentuale.valore) errori.emplace_back("percentuale_istat", PERCENTUALE_NON_VALIDA);
  else if (percentuale.valore && *percentuale.valore != 0) c.percentuale_istat = *percentuale.valore;

  // A choice that was not sent keeps the default of Contratto instead of being overwritten with
  // blank text.
  if (auto t = m.testo_o_null("tipo_contratto")) c.tipo_contratto = *t;
  if (auto t = m.testo_o_null("regime_fiscale")) c.regime_fiscale = *t;
  if (auto t = m.testo_o_null("bollo_modalita")) c.bollo_modalita = *t;
  if (auto t = m.testo_o_null("stato")) c.stato = *t;
  c.aggiornamento_istat = spuntato(m, "aggiornamento_istat");
  c.bollo_virtuale = spuntato(m, "bollo_virtuale");
  c.imposta_registro = spuntato(m, "imposta_registro");
  c.note_contratto = m.testo_o_null("note_contratto");
  c.numero_registrazione = m.testo_o_null("numero_registrazione");
  controlli::Verifica v(m);
  // Verifica collects its own messages, so they are copied into errori after its last check; a
  // check added below the copy would go unreported.
  c.data_registrazione = v.data("data_registrazione", "Data di registrazione");
  v.lunghezze(LIMITI);
  errori.insert(errori.end(), v.messaggi().begin(), v.messaggi().end());

  if (!errori.empty()) return Errori{std::move(errori)};
  return c;
}

// Reads the three forms of a reference: "o7" is guest 7, "i12" is tenant 12 and a bare "12" is
// tenant 12 as well. For a guest this may insert a tenant, so it is not a plain lookup.
std::optional<long long> _risolvi_conduttore(Connessione& db, std::string_view riferimento) {
  if (riferimento.empty()) return std::nullopt;
  if (riferimento[0] == 'o') {
    auto ospite = id_dopo(riferimento, 1);
    return ospite ? inquilino_da_ospite(db, *ospite) : std::nullopt;
  }
  // A tenant deleted since the form was opened yields no party, as a deleted guest does.
  return tenant_esistente(db, id_dopo(riferimento, riferimento[0] == 'i' ? 1 : 0));
}

// The order matters: the property is checked before anything is written, the contract must have
// its id before its parties can point to it, and scadenze gets only that id, so the contract must
// be stored before the instalments are worked out. Each early return leaves before the commit.
Esito<Salvato> salva(Connessione& db, const Contratto& contratto, std::optional<long long> id) {
  // The contract, its parties, the tenants made from guests and the new
  // instalments are stored together or not at all.
  Transazione t(db);
  if (!righe::esiste(db, "immobili", contratto.immobile_id)) {
    // When both the contract and the property are gone, the missing contract is reported, since
    // choosing another property would not help.
    if (id && !righe::esiste(db, "contratti", *id)) return Fallimento::non_trovato(NON_TROVATO);
    return Esito<Salvato>(Errori{{SELEZIONARE_IMMOBILE}});
  }
  std::vector<std::pair<long long, std::string>> risolte;
  for (const auto& p : contratto.parti) {
    // A reference that leads to no tenant is skipped and the rest of the contract is still saved.
    if (auto inquilino = _risolvi_conduttore(db, p.riferimento)) risolte.emplace_back(*inquilino, p.tipo_soggetto);
  }
  auto salvato = righe::salva(db, "contratti", id, colonne(contratto), {{"data_inserimento", orologio::oggi()}});
  if (!salvato) return Fallimento::non_trovato(NON_TROVATO);
  // The parties are deleted and written again rather than compared, so their rowids follow the
  // form's order, which parti sorts by. With OR IGNORE below, a tenant listed twice keeps the kind
  // of the first listing.
  db.esegui("DELETE FROM contratti_inquilini WHERE contratto_id = ?", {*salvato});
  for (const auto& [inquilino, tipo] : risolte) {
    // One row per tenant: a second listing of the same tenant is ignored.
    db.esegui("INSERT OR IGNORE INTO contratti_inquilini (contratto_id, inquilino_id, tipo_soggetto) VALUES (?, ?, ?)",
              {*salvato, inquilino, tipo});
  }
  Salvato esito{.id = *salvato};
  // An edit changes what is still open; a new contract only gets its schedule.
  if (id) esito.rate = scadenze::allinea(db, *salvato);
  else esito.rate_create = scadenze::genera_pagamenti(db, *salvato);
  // This is not an error and does not stop the save: it only tells the caller that a yearly ISTAT
  // update was asked for under a flat-rate regime.
  esito.istat_con_cedolare = contratto.aggiornamento_istat && _in_cedolare(db, contratto.regime_fiscale);
  t.commit();
  return Esito<Salvato>(std::move(esito));
}

std::string messaggio_creato(int rate_create) {
  return "Contratto creato. Generate " + std::to_string(rate_create) + " rate di pagamento.";
}

namespace {

// "1 rata" / "3 rate", with the participle agreeing ("aggiornata"/"aggiornate").
std::string rate(int n, std::string_view participio) {
  std::string p(participio);
  // Only the last letter is replaced, so the participle must not be empty and must end in the
  // vowel that changes: "eliminate" with 1 gives "eliminata 1 rata", with 3 "eliminate 3 rate".
  p.back() = n == 1 ? 'a' : 'e';
  return p + " " + std::to_string(n) + (n == 1 ? " rata" : " rate");
}

}  // namespace

std::string mese_minuscolo(std::string_view mese_competenza) {
  std::string m = formato::mese_it(mese_competenza);
  // Only a capital from A to Z is changed, which is all an Italian month name needs; other text
  // passes through untouched.
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return m;
}

// Only the counts above zero get a part. With 3 updated and 1 removed past the end, AGGIORNATO is
// followed by "Aggiornate 3 rate, eliminata 1 rata non pagata oltre la nuova fine."; with all
// counts at zero it stands alone.
std::string messaggio_aggiornato(const scadenze::Allineamento& a) {
  std::vector<std::string> parti;
  if (a.aggiornate) parti.push_back(rate(a.aggiornate, "aggiornate"));
  auto non_pagate = [](int n) { return n == 1 ? " non pagata" : " non pagate"; };
  if (a.eliminate_dopo) {
    parti.push_back(rate(a.eliminate_dopo, "eliminate") + non_pagate(a.eliminate_dopo) + " oltre la nuova fine");
  }
  if (a.eliminate_prima) {
    parti.push_back(rate(a.eliminate_prima, "eliminate") + non_pagate(a.eliminate_prima) + " prima del nuovo inizio");
  }
  if (a.create) parti.push_back(rate(a.create, "create") + " per i mesi aggiunti");
  std::string m = AGGIORNATO;
  for (size_t i = 0; i < parti.size(); ++i) {
    std::string parte = parti[i];
    // The subtraction works because each part begins with a lower-case participle built above; a
    // part starting with a digit or a capital would come out garbled.
    if (i == 0) parte[0] = static_cast<char>(parte[0] - 'a' + 'A');
    m += (i == 0 ? " " : ", ") + parte;
  }
  if (!parti.empty()) m += ".";
  return m;
}

namespace {

// "settembre 2025", "settembre 2025 e ottobre 2025", "…, … e altre 3".
std::string elenco_mesi(const std::vector<std::string>& mesi) {
  // A message is one short line: the first few months by name, then how many more.
  constexpr size_t NOMINATI = 4;
  const size_t nominati = std::min(mesi.size(), NOMINATI);
  std::string elenco;
  for (size_t i = 0; i < nominati; ++i) {
    // " e " goes before the last month only when every month is named. Four months read "a, b, c e
    // d"; five read "a, b, c, d e altre 1", where the closing count takes the " e ".
    if (i) elenco += i + 1 == nominati && mesi.size() <= NOMINATI ? " e " : ", ";
    elenco += mese_minuscolo(mesi[i]);
  }
  if (mesi.size() > NOMINATI) elenco += " e altre " + std::to_string(mesi.size() - NOMINATI);
  return elenco;
}

}  // namespace

// Nothing is returned when no paid instalment fell outside the new period, so the caller can tell
// that there is no warning to show.
std::optional<std::string> avviso_fuori_periodo(const scadenze::Allineamento& a) {
  const auto& mesi = a.fuori_periodo;
  if (mesi.empty()) return std::nullopt;
  const std::string elenco = elenco_mesi(mesi);
  if (mesi.size() == 1) {
    return "La rata di " + elenco + " ha un pagamento registrato ed è fuori dal nuovo periodo: non è stata eliminata.";
  }
  return "Le rate di " + elenco + " hanno un pagamento registrato e sono fuori dal nuovo periodo: non sono state eliminate.";
}

std::optional<std::string> avviso_rescissione(const Rescissione& r) {
  if (r.trattenute.empty()) return std::nullopt;
  const std::string elenco = elenco_mesi(r.trattenute);
  if (r.trattenute.size() == 1) {
    return "La rata di " + elenco +
           " scade dopo la rescissione ma ha un pagamento o una ricevuta registrati: "
           "non è stata eliminata.";
  }
  return "Le rate di " + elenco +
         " scadono dopo la rescissione ma hanno pagamenti o ricevute registrati: "
         "non sono state eliminate.";
}

bool _in_cedolare(Connessione& db, std::string_view regime_fiscale) {
  // Flat-rate regimes are the ones with a rate of their own, as the
  // registration summary and the tax report count them.
  auto r = db.query_one("SELECT aliquota FROM regimi_fiscali WHERE codice = ?", {regime_fiscale});
  // The table decides when it knows the code, even if the code starts with "cedolare" and its rate
  // is 0. The prefix is used only for a code the table does not list.
  if (r) return r->reale("aliquota") > 0;
  return regime_fiscale.starts_with("cedolare");
}

// Termination comes before the dates, so a terminated contract is grey even with its end still
// ahead. Apart from that the dates alone decide: an end that is today is 0 days away and gives
// yellow, yesterday's gives red, and so does a date that cannot be read.
std::string _stato_visuale(std::string_view stato, std::string_view data_fine, std::string_view oggi) {
  if (stato == "rescisso") return "grigio";
  auto fine = date::leggi_iso(data_fine);
  auto adesso = date::leggi_iso(oggi);
  if (!fine || !adesso || *fine < *adesso) return "rosso";
  auto giorni = (std::chrono::sys_days{*fine} - std::chrono::sys_days{*adesso}).count();
  return giorni <= GIORNI_IN_SCADENZA ? "giallo" : "verde";
}

// The surname is repeated after the name in the searched text, so "Rossi Mario" and "Mario Rossi"
// both match "Rossi Mario Rossi". The search covers every party, while the conduttori column shows
// lessees only, so a row can match on a name it does not display. The id closes the sort so that
// contracts starting on the same day keep a fixed order.
const elenchi::Elenco ELENCO{
    // What the list shows, not the whole contract: every column would become a page value.
    .colonne = "c.id, c.tipo_contratto, c.canone_mensile, c.data_inizio, c.data_fine, c.stato, i.nome AS immobile, "
               "COALESCE((SELECT group_concat(q.cognome || ' ' || q.nome, ', ') FROM contratti_inquilini ci "
               "JOIN inquilini q ON q.id = ci.inquilino_id "
               "WHERE ci.contratto_id = c.id AND ci.tipo_soggetto = 'conduttore'), '') AS conduttori",
    .tabella = "contratti c",
    .unioni = "LEFT JOIN immobili i ON i.id = c.immobile_id",
    .cercate = {"(SELECT nome FROM immobili WHERE id = c.immobile_id)",
                "(SELECT group_concat(q.cognome || ' ' || q.nome || ' ' || q.cognome, ' ') FROM contratti_inquilini ci "
                "JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = c.id)"},
    .ordine = "c.data_inizio DESC, c.id DESC"};

elenchi::Ricerca ricerca(std::string_view stato, std::string testo) {
  elenchi::Ricerca r{.testo = std::move(testo)};
  // A state outside these three adds no condition, so the list then shows the contracts of every
  // state.
  if (stato == "attivo" || stato == "scaduto" || stato == "rescisso") {
    r.condizioni.push_back({"c.stato = ?", {stato}});
  }
  return r;
}

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM contratti WHERE id = ?", {id});
}

// The LEFT JOIN returns the contract even when its property is missing, with the property's
// columns null. The province is returned under the name prov.
std::optional<Riga> carica_con_immobile(Connessione& db, long long id) {
  return db.query_one(
      "SELECT c.*, i.nome AS immobile, i.indirizzo AS indirizzo, i.civico AS civico, i.cap AS cap, "
      "i.citta AS citta, i.provincia AS prov FROM contratti c LEFT JOIN immobili i ON i.id = c.immobile_id "
      "WHERE c.id = ?",
      {id});
}

// The id in each row is the tenant's, as it comes from q.*; the contract's id is not among the
// columns taken from the link table.
std::vector<Riga> parti(Connessione& db, long long id) {
  // In the order they were written, which is the form's order.
  return db.query(
      "SELECT q.*, ci.tipo_soggetto FROM contratti_inquilini ci JOIN inquilini q ON q.id = ci.inquilino_id "
      "WHERE ci.contratto_id = ? ORDER BY ci.rowid",
      {id});
}

std::vector<Riga> pagamenti(Connessione& db, long long id) {
  return db.query("SELECT * FROM pagamenti WHERE contratto_id = ? ORDER BY data_scadenza, id", {id});
}

std::vector<Riga> log_istat(Connessione& db, long long id) {
  return db.query("SELECT * FROM log_istat WHERE contratto_id = ? ORDER BY data_applicazione DESC, id DESC", {id});
}

// The contract's own property is offered even if it is no longer active, so that editing the
// contract does not lose it. With no id the parameter is NULL, and a comparison with NULL matches
// no row in SQL, which leaves the active ones.
std::vector<Riga> immobili_proponibili(Connessione& db, std::optional<long long> immobile_del_contratto) {
  return db.query("SELECT id, nome, attivo FROM immobili WHERE attivo = 1 OR id = ? ORDER BY nome, id",
                  {immobile_del_contratto});
}

// Looks among the tenants first, then among the guests. Someone present in both appears twice,
// with different references and labels.
std::vector<Persona> cerca_persone(Connessione& db, std::string_view testo) {
  std::vector<Persona> trovate;
  std::string t = trim(testo);
  if (!elenchi::cercabile(t)) return trovate;
  // Anywhere in "surname name" or "name surname"; the user's % and _ stand for themselves.
  std::string modello = "%" + elenchi::prefisso_like(t);
  for (const auto& r : db.query(
           "SELECT id, cognome, nome FROM inquilini WHERE cognome || ' ' || nome LIKE ?1 ESCAPE '\\' "
           "OR nome || ' ' || cognome LIKE ?1 ESCAPE '\\' ORDER BY cognome, nome, id LIMIT ?2",
           {modello, MAX_PERSONE})) {
    trovate.push_back({"i" + r.testo("id"), r.testo("cognome") + " " + r.testo("nome"), "inquilino"});
  }
  // Guests get only the places the tenants left: 35 tenants leave room for 5 guests, and 40 leave
  // none, so the second query is skipped.
  long long restanti = MAX_PERSONE - static_cast<long long>(trovate.size());
  if (restanti <= 0) return trovate;
  for (const auto& r : db.query(
           "SELECT id, cognome, nome, data_nascita FROM ospiti WHERE cognome || ' ' || nome LIKE ?1 ESCAPE '\\' "
           "OR nome || ' ' || cognome LIKE ?1 ESCAPE '\\' ORDER BY cognome, nome, id LIMIT ?2",
           {modello, restanti})) {
    std::string nascita = r.testo("data_nascita");
    // The birth date in the label helps to tell apart guests who share a name.
    trovate.push_back({"o" + r.testo("id"), r.testo("cognome") + " " + r.testo("nome"),
                       nascita.empty() ? "ospite" : "ospite, nascita " + data_italiana(nascita)});
  }
  return trovate;
}

// Gives a known tenant the same reference and label as cerca_persone, so a form filled in
// beforehand posts back what _risolvi_conduttore can read.
std::optional<Persona> inquilino(Connessione& db, long long id) {
  auto r = db.query_one("SELECT cognome, nome FROM inquilini WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return Persona{"i" + std::to_string(id), r->testo("cognome") + " " + r->testo("nome"), "inquilino"};
}

}  // namespace velmora::contratti
