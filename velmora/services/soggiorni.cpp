#include "velmora/services/soggiorni.h"

#include <chrono>

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/controlli.h"
#include "velmora/services/righe.h"
#include "velmora/testo.h"

namespace velmora::soggiorni {

namespace {

constexpr long long MAX_PROPOSTI = 40;

constexpr controlli::Limite LIMITI[] = {{"codice_prenotazione", "Codice prenotazione", controlli::CODICE_MAX},
                                        {"note", "Note", controlli::NOTE_MAX}};

// "HH:MM" on a 24-hour clock.
bool ora_valida(std::string_view t) {
  auto cifra = [](char c) { return c >= '0' && c <= '9'; };
  if (t.size() != 5 || t[2] != ':' || !cifra(t[0]) || !cifra(t[1]) || !cifra(t[3]) || !cifra(t[4])) return false;
  return (t[0] - '0') * 10 + (t[1] - '0') < 24 && t[3] < '6';
}

// The dates: both there (with the property, one message), each a real date,
// the departure after the arrival.
void controlla_date(const Soggiorno& s, bool immobile, std::vector<Motivo>& errori) {
  if (!immobile || s.data_arrivo.empty() || s.data_partenza.empty()) {
    errori.emplace_back(OBBLIGATORI);
    if (s.data_arrivo.empty() || s.data_partenza.empty()) return;
  }
  bool arrivo = date::leggi_iso(s.data_arrivo).has_value();
  bool partenza = date::leggi_iso(s.data_partenza).has_value();
  if (!arrivo) errori.emplace_back("data_arrivo", ARRIVO_NON_VALIDO);
  if (!partenza) errori.emplace_back("data_partenza", PARTENZA_NON_VALIDA);
  if (arrivo && partenza && s.numero_notti <= 0) errori.emplace_back("data_partenza", PARTENZA_NON_SUCCESSIVA);
}

righe::Valori colonne(const Soggiorno& s) {
  return {{"immobile_id", s.immobile_id},
          {"data_arrivo", s.data_arrivo},
          {"ora_arrivo", s.ora_arrivo},
          {"data_partenza", s.data_partenza},
          {"numero_notti", s.numero_notti},
          {"canone_totale", s.canone_totale},
          {"regime_fiscale", s.regime_fiscale},
          {"fonte_prenotazione", s.fonte_prenotazione},
          {"codice_prenotazione", s.codice_prenotazione},
          {"stato", s.stato},
          {"note", s.note}};
}

// The columns of the guests as the police file and the page read them.
constexpr const char* OSPITI_DEL_SOGGIORNO =
    "SELECT o.*, so.tipo_ospite FROM soggiorni_ospiti so JOIN ospiti o ON o.id = so.ospite_id "
    "WHERE so.soggiorno_id = ? "
    "ORDER BY CASE WHEN so.tipo_ospite IN ('singolo', 'capo_famiglia', 'capo_gruppo') THEN 0 ELSE 1 END, "
    "o.cognome, o.nome, o.id";

}  // namespace

long long _calcola_notti(std::string_view arrivo, std::string_view partenza) {
  auto a = date::leggi_iso(arrivo);
  auto p = date::leggi_iso(partenza);
  if (!a || !p) return 0;
  long long giorni = (std::chrono::sys_days{*p} - std::chrono::sys_days{*a}).count();
  return giorni > 0 ? giorni : 0;
}

Esito<Soggiorno> leggi(const Modulo& m) {
  Soggiorno s;
  std::vector<Motivo> errori;
  auto immobile = leggi_intero(m.testo("immobile_id"));
  bool con_immobile = immobile && *immobile > 0;
  if (con_immobile) s.immobile_id = *immobile;
  s.data_arrivo = m.testo("data_arrivo");
  s.data_partenza = m.testo("data_partenza");
  s.numero_notti = _calcola_notti(s.data_arrivo, s.data_partenza);
  controlla_date(s, con_immobile, errori);

  if (auto ora = m.testo_o_null("ora_arrivo")) {
    if (ora_valida(*ora)) s.ora_arrivo = *ora;
    else errori.emplace_back("ora_arrivo", ORA_NON_VALIDA);
  }
  controlli::Verifica v(m);
  // A price that cannot be read is refused, never stored as nothing.
  s.canone_totale = v.importo("canone_totale", "Prezzo totale").value_or(0.0);
  if (auto r = m.testo_o_null("regime_fiscale")) s.regime_fiscale = *r;
  // Source and state are kept as sent: the form offers its lists, and a value
  // stored before them (an older booking source) must survive a save.
  s.fonte_prenotazione = m.testo_o_null("fonte_prenotazione");
  s.codice_prenotazione = m.testo_o_null("codice_prenotazione");
  if (auto st = m.testo_o_null("stato")) s.stato = *st;
  s.note = m.testo_o_null("note");
  v.lunghezze(LIMITI);
  errori.insert(errori.end(), v.messaggi().begin(), v.messaggi().end());
  if (!errori.empty()) return Errori{std::move(errori)};
  return s;
}

std::optional<Esito<long long>> salva(Connessione& db, const Soggiorno& s, std::optional<long long> id) {
  Transazione t(db);
  if (id && !righe::esiste(db, "soggiorni_brevi", *id)) return std::nullopt;
  if (!righe::esiste(db, "immobili", s.immobile_id)) return Esito<long long>(Errori{{IMMOBILE_MANCANTE}});
  auto salvato = righe::salva(db, "soggiorni_brevi", id, colonne(s),
                              {{"numero_ospiti", 0}, {"data_inserimento", orologio::oggi()}, {"alloggiati_inviato", 0}});
  if (!salvato) return std::nullopt;
  t.commit();
  return Esito<long long>(*salvato);
}

const elenchi::Elenco ELENCO{.colonne = "s.*, i.nome AS immobile",
                             .tabella = "soggiorni_brevi s",
                             .unioni = "LEFT JOIN immobili i ON i.id = s.immobile_id",
                             .cercate = {"(SELECT nome FROM immobili WHERE id = s.immobile_id)",
                                         "s.codice_prenotazione"},
                             .ordine = "s.data_arrivo DESC, s.id DESC"};

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM soggiorni_brevi WHERE id = ?", {id});
}

std::optional<Riga> carica_con_immobile(Connessione& db, long long id) {
  return db.query_one(
      "SELECT s.*, i.nome AS immobile, i.indirizzo, i.civico, i.citta FROM soggiorni_brevi s "
      "JOIN immobili i ON i.id = s.immobile_id WHERE s.id = ?",
      {id});
}

std::vector<Riga> ospiti(Connessione& db, long long id) { return db.query(OSPITI_DEL_SOGGIORNO, {id}); }

std::vector<alloggiati::OspiteConTipo> ospiti_con_tipo(Connessione& db, long long id) {
  std::vector<alloggiati::OspiteConTipo> out;
  for (auto& r : ospiti(db, id)) {
    std::string tipo = r.testo("tipo_ospite");
    out.emplace_back(std::move(r), std::move(tipo));
  }
  return out;
}

std::vector<std::string> errori(const std::vector<alloggiati::OspiteConTipo>& ospiti) {
  std::vector<std::string> out;
  for (const auto& [ospite, tipo] : ospiti) {
    for (auto& m : alloggiati::valida_ospite(ospite, tipo)) out.push_back(std::move(m));
  }
  return out;
}

std::vector<Riga> cerca_disponibili(Connessione& db, long long soggiorno_id, std::string_view testo) {
  std::string t = trim(testo);
  if (!elenchi::cercabile(t)) return {};
  std::string modello = "%" + elenchi::prefisso_like(t);
  return db.query(
      "SELECT o.id, o.cognome, o.nome, o.data_nascita FROM ospiti o "
      "WHERE (o.cognome || ' ' || o.nome LIKE ?1 ESCAPE '\\' OR o.nome || ' ' || o.cognome LIKE ?1 ESCAPE '\\') "
      "AND NOT EXISTS (SELECT 1 FROM soggiorni_ospiti so WHERE so.soggiorno_id = ?2 AND so.ospite_id = o.id) "
      "ORDER BY o.cognome, o.nome, o.id LIMIT ?3",
      {modello, soggiorno_id, MAX_PROPOSTI});
}

int scadenza_ore(long long numero_notti) { return numero_notti >= 1 ? 24 : 6; }

void _aggiorna_numero_ospiti(Connessione& db, long long soggiorno_id) {
  db.esegui(
      "UPDATE soggiorni_brevi SET numero_ospiti = (SELECT COUNT(*) FROM soggiorni_ospiti WHERE soggiorno_id = ?1) "
      "WHERE id = ?1",
      {soggiorno_id});
}

Collegamento aggiungi_ospite(Connessione& db, long long soggiorno_id, long long ospite_id) {
  Transazione t(db);
  if (!righe::esiste(db, "soggiorni_brevi", soggiorno_id)) return Collegamento::soggiorno_mancante;
  if (!righe::esiste(db, "ospiti", ospite_id)) return Collegamento::ospite_mancante;
  auto n = db.query_one("SELECT COUNT(*) AS n FROM soggiorni_ospiti WHERE soggiorno_id = ?", {soggiorno_id});
  const char* ruolo = n->intero("n") == 0 ? "capo_famiglia" : "familiare";
  db.esegui("INSERT OR IGNORE INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (?, ?, ?)",
            {soggiorno_id, ospite_id, ruolo});
  _aggiorna_numero_ospiti(db, soggiorno_id);
  t.commit();
  return Collegamento::aggiunto;
}

void cambia_tipo_ospite(Connessione& db, long long soggiorno_id, long long ospite_id, std::string_view tipo) {
  std::string ruolo = trim(tipo);
  db.esegui("UPDATE soggiorni_ospiti SET tipo_ospite = ? WHERE soggiorno_id = ? AND ospite_id = ?",
            {ruolo.empty() ? std::string("familiare") : ruolo, soggiorno_id, ospite_id});
}

void rimuovi_ospite(Connessione& db, long long soggiorno_id, long long ospite_id) {
  Transazione t(db);
  db.esegui("DELETE FROM soggiorni_ospiti WHERE soggiorno_id = ? AND ospite_id = ?", {soggiorno_id, ospite_id});
  _aggiorna_numero_ospiti(db, soggiorno_id);
  t.commit();
}

std::optional<DaContratto> da_contratto(Connessione& db, long long contratto_id) {
  Transazione t(db);
  auto c = db.query_one("SELECT * FROM contratti WHERE id = ? AND tipo_contratto = 'breve'", {contratto_id});
  if (!c) return std::nullopt;
  if (auto esistente = db.query_one(
          "SELECT id FROM soggiorni_brevi WHERE immobile_id = ? AND data_arrivo = ? AND data_partenza = ? "
          "ORDER BY id LIMIT 1",
          {c->intero("immobile_id"), c->testo("data_inizio"), c->testo("data_fine")})) {
    return DaContratto{esistente->intero("id"), false};
  }
  long long id = righe::inserisci(
      db, "soggiorni_brevi",
      {{"immobile_id", c->intero("immobile_id")},
       {"data_arrivo", c->testo("data_inizio")},
       {"data_partenza", c->testo("data_fine")},
       {"numero_notti", _calcola_notti(c->testo("data_inizio"), c->testo("data_fine"))},
       {"numero_ospiti", 0},
       {"canone_totale", c->reale("canone_mensile")},
       {"regime_fiscale", c->testo_opt("regime_fiscale")},
       {"stato", CONFERMATO},
       {"alloggiati_inviato", 0},
       {"data_inserimento", orologio::oggi()}});
  t.commit();
  return DaContratto{id, true};
}

void imposta_stato(Connessione& db, long long id, std::string_view stato) {
  db.esegui("UPDATE soggiorni_brevi SET stato = ? WHERE id = ?", {stato, id});
}

Esito<Incasso> leggi_incasso(const Modulo& m, std::string_view oggi) {
  Incasso i;
  controlli::Verifica v(m);
  auto data = v.data("data_pagamento", "Data del pagamento");
  i.data_pagamento = data.value_or(std::string(oggi));
  i.importo_pagato = v.importo("importo_pagato", "Importo incassato").value_or(0.0);
  i.metodo_pagamento = m.testo_o_null("metodo_pagamento");
  i.riferimento = m.testo_o_null("riferimento");
  static constexpr controlli::Limite limiti[] = {{"riferimento", "Riferimento", controlli::NOME_MAX}};
  v.lunghezze(limiti);
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  return i;
}

void registra_incasso(Connessione& db, long long id, const Incasso& i) {
  db.esegui(
      "UPDATE soggiorni_brevi SET data_pagamento = ?, importo_pagato = ?, metodo_pagamento = ?, riferimento = ? "
      "WHERE id = ?",
      {i.data_pagamento, i.importo_pagato, i.metodo_pagamento, i.riferimento, id});
}

void annulla_incasso(Connessione& db, long long id) {
  db.esegui("UPDATE soggiorni_brevi SET data_pagamento = NULL, importo_pagato = 0 WHERE id = ?", {id});
}

void segna_inviato(Connessione& db, long long id, std::string_view oggi) {
  db.esegui("UPDATE soggiorni_brevi SET alloggiati_inviato = 1, alloggiati_data = ? WHERE id = ?", {oggi, id});
}

long long da_comunicare(Connessione& db) {
  auto r = db.query_one(
      "SELECT COUNT(*) AS n FROM soggiorni_brevi WHERE alloggiati_inviato = 0 AND stato != 'cancellato'");
  return r ? r->intero("n") : 0;
}

}  // namespace velmora::soggiorni
