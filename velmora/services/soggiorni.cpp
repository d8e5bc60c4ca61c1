/*
 * Keeps short stays and what hangs on them: guests, the reporting deadline, takings with their
 * receipts, identity checks and the counts of the lists. A form is first read without the database
 * by a leggi function, which gathers its messages, and the result then goes to the function that
 * checks it against the stored rows and writes it. Work on several tables shares one transaction,
 * and receipt PDFs are written only after its commit. Dates are kept as ISO text, so comparing
 * them as text gives day order. The filters in FILTRI supply the conditions for the counts and for
 * the urgency list, which keeps the two in agreement.
 */
#include "velmora/services/soggiorni.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>

#include "velmora/data/seed.h"
#include "velmora/date.h"
#include "velmora/disco.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/allegati.h"
#include "velmora/services/alloggiati_copie.h"
#include "velmora/services/controlli.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/ricevute.h"
#include "velmora/services/righe.h"
#include "velmora/testo.h"

namespace velmora::soggiorni {

namespace {

// The most guests cerca_disponibili offers for one search.
constexpr long long MAX_PROPOSTI = 40;

// A payment method as the receipt prints it: its label, or the text as kept.
std::string_view etichetta_metodo(std::string_view codice) {
  for (const auto& [k, v] : seed::METODI_PAGAMENTO) {
    if (k == codice) return v;
  }
  // This view points into the caller's text and must not outlive it; registra_incasso copies it
  // into a string at once.
  return codice;
}

constexpr controlli::Limite LIMITI[] = {{"codice_prenotazione", "Codice prenotazione", controlli::CODICE_MAX},
                                        {"note", "Note", controlli::NOTE_MAX}};

// "HH:MM" on a 24-hour clock.
bool ora_valida(std::string_view t) {
  // The length is tested before any character is read, so a short text is never indexed past its
  // end. "23:59" passes; "24:00" fails because 24 is not below 24, and "9:30" because it has four
  // characters.
  auto cifra = [](char c) { return c >= '0' && c <= '9'; };
  if (t.size() != 5 || t[2] != ':' || !cifra(t[0]) || !cifra(t[1]) || !cifra(t[3]) || !cifra(t[4])) return false;
  return (t[0] - '0') * 10 + (t[1] - '0') < 24 && t[3] < '6';
}

// The dates: both there (with the property, one message), each a real date,
// the departure after the arrival.
void controlla_date(const Soggiorno& s, bool immobile, std::vector<Motivo>& errori) {
  if (!immobile || s.data_arrivo.empty() || s.data_partenza.empty()) {
    errori.emplace_back(OBBLIGATORI);
    // With a date missing there is nothing more to compare. When only the property is missing the
    // dates are still checked, so both problems are reported together.
    if (s.data_arrivo.empty() || s.data_partenza.empty()) return;
  }
  // Both dates must be readable before they are compared as text below; equal dates pass.
  bool arrivo = date::leggi_iso(s.data_arrivo).has_value();
  bool partenza = date::leggi_iso(s.data_partenza).has_value();
  if (!arrivo) errori.emplace_back("data_arrivo", ARRIVO_NON_VALIDO);
  if (!partenza) errori.emplace_back("data_partenza", PARTENZA_NON_VALIDA);
  // Leaving on the day of arrival is a stay of hours, reported like any other.
  if (arrivo && partenza && s.data_partenza < s.data_arrivo)
    errori.emplace_back("data_partenza", PARTENZA_NON_SUCCESSIVA);
}

// The columns that come from the form. The guest count, the sent flag and the payment date and
// amount are left out because other functions here maintain them, and an edit would overwrite
// them. commissione and ritenuta are included, so an edit writes whatever the form gave for them.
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
          {"note", s.note},
          {"commissione", s.commissione},
          {"ritenuta", s.ritenuta}};
}

// The columns of the guests as the police file and the page read them.
constexpr const char* OSPITI_DEL_SOGGIORNO =
    "SELECT o.*, so.tipo_ospite FROM soggiorni_ospiti so JOIN ospiti o ON o.id = so.ospite_id "
    "WHERE so.soggiorno_id = ? "
    "ORDER BY CASE WHEN so.tipo_ospite IN ('singolo', 'capo_famiglia', 'capo_gruppo') THEN 0 ELSE 1 END, "
    "o.cognome, o.nome, o.id";

}  // namespace

// Counts calendar days, not hours, so a change to summer time has no effect: from 2024-02-28 to
// 2024-03-01 is 2 nights, as 2024 has a 29 February. A stay within one day, reversed dates or an
// unreadable date give 0.
long long _calcola_notti(std::string_view arrivo, std::string_view partenza) {
  auto a = date::leggi_iso(arrivo);
  auto p = date::leggi_iso(partenza);
  if (!a || !p) return 0;
  long long giorni = (std::chrono::sys_days{*p} - std::chrono::sys_days{*a}).count();
  return giorni > 0 ? giorni : 0;
}

// Gathers the messages of all the checks before refusing, so the form can show them at once.
// Whether the property exists and whether the nights are free is left to salva, which has the
// database.
Esito<Soggiorno> leggi(const Modulo& m) {
  Soggiorno s;
  std::vector<Motivo> errori;
  auto immobile = leggi_intero(m.testo("immobile_id"));
  // An id that cannot be read, zero or a negative one counts as no property chosen.
  bool con_immobile = immobile && *immobile > 0;
  if (con_immobile) s.immobile_id = *immobile;
  s.data_arrivo = m.testo("data_arrivo");
  s.data_partenza = m.testo("data_partenza");
  // Worked out from the dates, not taken from the form. Bad dates give 0 here and are refused by
  // the next step.
  s.numero_notti = _calcola_notti(s.data_arrivo, s.data_partenza);
  controlla_date(s, con_immobile, errori);

  // Asked, never assumed: the reporting deadline runs from this time.
  if (auto ora = m.testo_o_null("ora_arrivo")) {
    if (ora_valida(*ora)) s.ora_arrivo = *ora;
    else
      errori.emplace_back("ora_arrivo", ORA_NON_VALIDA);
  } else {
    errori.emplace_back("ora_arrivo", ORA_MANCANTE);
  }
  controlli::Verifica v(m);
  // A price that cannot be read is refused, never stored as nothing.
  s.canone_totale = v.importo("canone_totale", "Prezzo totale").value_or(0.0);
  // These two stay optional, so a value that was not given remains distinct from an amount of
  // zero.
  s.commissione = v.importo("commissione", "Commissione della piattaforma");
  s.ritenuta = v.importo("ritenuta", "Ritenuta della piattaforma");
  if (auto r = m.testo_o_null("regime_fiscale")) s.regime_fiscale = *r;
  // Source and state are kept as sent: the form offers its lists, and a value
  // stored before them (an older booking source) must survive a save.
  s.fonte_prenotazione = m.testo_o_null("fonte_prenotazione");
  s.codice_prenotazione = m.testo_o_null("codice_prenotazione");
  if (auto st = m.testo_o_null("stato")) s.stato = *st;
  s.note = m.testo_o_null("note");
  // Any text in the field counts as ticked. colonne does not write this flag, so the confirmation
  // holds for one save and has to be sent again with the next.
  s.camere_separate = !m.testo("camere_separate").empty();
  v.lunghezze(LIMITI);
  // The verifier keeps its own list, so its messages are taken over only after its last check has
  // run.
  errori.insert(errori.end(), v.messaggi().begin(), v.messaggi().end());
  if (!errori.empty()) return Errori{std::move(errori)};
  return s;
}

// Refuses in order: a stay that is gone, a property that is gone, nights already taken. The
// transaction opens before these checks, so the overlap test and the write belong together.
Esito<long long> salva(Connessione& db, const Soggiorno& s, std::optional<long long> id) {
  Transazione t(db);
  if (id && !righe::esiste(db, "soggiorni_brevi", *id)) return Fallimento::non_trovato(NON_TROVATO);
  if (!righe::esiste(db, "immobili", s.immobile_id)) return Esito<long long>(Errori{{IMMOBILE_MANCANTE}});
  // A cancelled stay occupies no nights, and rooms let separately may share them. An edited stay
  // is kept from clashing with itself by its id; a new one passes 0. Against a stay from 10 to 13
  // May, one from 12 to 14 overlaps (10 < 14 and 12 < 13), while one from 13 to 15 does not, since
  // 13 < 13 is false.
  if (s.stato != CANCELLATO && !s.camere_separate) {
    // Nights shared: each arrives before the other leaves (a departure and an
    // arrival on the same day share none).
    auto altro = db.query_one(
        "SELECT id, data_arrivo, data_partenza FROM soggiorni_brevi WHERE immobile_id = ? AND id != ? AND stato != ? "
        "AND data_arrivo < ? AND ? < data_partenza ORDER BY data_arrivo, id LIMIT 1",
        {s.immobile_id, id.value_or(0), CANCELLATO, s.data_partenza, s.data_arrivo});
    if (altro) return Esito<long long>(Errori{{messaggio_sovrapposto(*altro)}});
  }
  // The values for numero_ospiti, data_inserimento and alloggiati_inviato are handed over apart
  // from the form's columns.
  auto salvato = righe::salva(db, "soggiorni_brevi", id, colonne(s),
                              {{"numero_ospiti", 0}, {"data_inserimento", orologio::oggi()}, {"alloggiati_inviato", 0}});
  if (!salvato) return Fallimento::non_trovato(NON_TROVATO);
  t.commit();
  return *salvato;
}

// The row must carry id, data_arrivo and data_partenza, as the overlap query in salva selects
// them.
std::string messaggio_sovrapposto(const Riga& altro) {
  return "Date sovrapposte al soggiorno n. " + std::to_string(altro.intero("id")) + " (dal " +
         formato::data_it(altro.testo("data_arrivo")) + " al " + formato::data_it(altro.testo("data_partenza")) +
         ") dello stesso immobile. Camere affittate separatamente? Spunta la conferma e salva.";
}

// Gives a warning text and refuses nothing. The end of a contract is inclusive, unlike that of a
// stay: with a contract ending on 31 May, a stay arriving that day is warned about. A stay that
// departs on the day the contract starts is not. A contract with a null or empty end counts as
// still running.
std::optional<std::string> avviso_contratto(Connessione& db, const Soggiorno& s) {
  if (s.stato == CANCELLATO) return std::nullopt;
  auto c = db.query_one(
      "SELECT id, data_inizio, data_fine FROM contratti WHERE immobile_id = ? AND stato = 'attivo' "
      "AND data_inizio < ? AND (data_fine IS NULL OR data_fine = '' OR ? <= data_fine) ORDER BY data_inizio LIMIT 1",
      {s.immobile_id, s.data_partenza, s.data_arrivo});
  if (!c) return std::nullopt;
  std::string fine = c->testo("data_fine");
  return "Attenzione: nelle date del soggiorno l'immobile è locato con il contratto n. " +
         std::to_string(c->intero("id")) + " (dal " + formato::data_it(c->testo("data_inizio")) +
         (fine.empty() ? "" : " al " + formato::data_it(fine)) + "). Verifica che il soggiorno riguardi una parte libera.";
}

// The left join keeps a stay in the list even when its property row is missing. The searched
// expressions refer only to s, so they do not depend on the join. The id settles the order of
// stays arriving on the same day.
const elenchi::Elenco ELENCO{.colonne = "s.*, i.nome AS immobile",
                             .tabella = "soggiorni_brevi s",
                             .unioni = "LEFT JOIN immobili i ON i.id = s.immobile_id",
                             .cercate = {"(SELECT nome FROM immobili WHERE id = s.immobile_id)",
                                         "s.codice_prenotazione"},
                             .ordine = "s.data_arrivo DESC, s.id DESC"};

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM soggiorni_brevi WHERE id = ?", {id});
}

// Unlike carica, this finds nothing when the property row is missing, and it adds the property's
// name, address and codes to the stay's own columns.
std::optional<Riga> carica_con_immobile(Connessione& db, long long id) {
  return db.query_one(
      "SELECT s.*, i.nome AS immobile, i.indirizzo, i.civico, i.citta, i.cin, i.codice_regionale FROM soggiorni_brevi s "
      "JOIN immobili i ON i.id = s.immobile_id WHERE s.id = ?",
      {id});
}

// Guests who stand alone or head a family or group come first, the others after them, each part by
// surname and name.
std::vector<Riga> ospiti(Connessione& db, long long id) { return db.query(OSPITI_DEL_SOGGIORNO, {id}); }

std::vector<alloggiati::OspiteConTipo> ospiti_con_tipo(Connessione& db, long long id) {
  std::vector<alloggiati::OspiteConTipo> out;
  for (auto& r : ospiti(db, id)) {
    // Copied out before the row is moved into the list, because the row cannot be read after the
    // move.
    std::string tipo = r.testo("tipo_ospite");
    out.emplace_back(std::move(r), std::move(tipo));
  }
  return out;
}

// Messages follow the order of the guests. An empty result means no guest had a fault, which is
// also the case when the list has no guests.
std::vector<std::string> errori(const std::vector<alloggiati::OspiteConTipo>& ospiti) {
  std::vector<std::string> out;
  for (const auto& [ospite, tipo] : ospiti) {
    for (auto& m : alloggiati::valida_ospite(ospite, tipo)) out.push_back(std::move(m));
  }
  return out;
}

// Matches the name in either order, surname first or name first, and leaves out guests already
// linked to this stay. A text that elenchi::cercabile turns down gives no results and runs no
// query.
std::vector<Riga> cerca_disponibili(Connessione& db, long long soggiorno_id, std::string_view testo) {
  std::string t = trim(testo);
  if (!elenchi::cercabile(t)) return {};
  // The leading % lets the match begin anywhere in the name, not just at its start.
  std::string modello = "%" + elenchi::prefisso_like(t);
  return db.query(
      "SELECT o.id, o.cognome, o.nome, o.data_nascita FROM ospiti o "
      "WHERE (o.cognome || ' ' || o.nome LIKE ?1 ESCAPE '\\' OR o.nome || ' ' || o.cognome LIKE ?1 ESCAPE '\\') "
      "AND NOT EXISTS (SELECT 1 FROM soggiorni_ospiti so WHERE so.soggiorno_id = ?2 AND so.ospite_id = o.id) "
      "ORDER BY o.cognome, o.nome, o.id LIMIT ?3",
      {modello, soggiorno_id, MAX_PROPOSTI});
}

// One night or a stay within a day gets 6 hours, two nights or more get 24. A count of 0 therefore
// takes the shorter term.
int scadenza_ore(long long numero_notti) { return numero_notti >= 2 ? 24 : 6; }

namespace {

// Local date and "HH:MM" as an instant; the local rules decide summer time.
std::optional<orologio::Istante> istante_locale(std::string_view data, std::string_view ora) {
  auto giorno = date::leggi_iso(data);
  if (!giorno) return std::nullopt;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4.
  tm.tm_year = static_cast<int>(giorno->year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(giorno->month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(giorno->day()));
  // Without a valid time the hour stays at midnight, the start of the arrival day, which gives the
  // earliest deadline that day could have.
  if (ora_valida(ora)) {
    tm.tm_hour = (ora[0] - '0') * 10 + (ora[1] - '0');
    tm.tm_min = (ora[3] - '0') * 10 + (ora[4] - '0');
  }
  // A negative value makes mktime work out for itself whether summer time applies on that date; 0
  // would force standard time.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime reports failure as -1.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

// Works on rows from different queries: the night count and the arrival time may be absent. For an
// arrival on 2024-05-10 at 15:00 with one night, the term is 6 hours and termine becomes
// "2024-05-10 21:00".
Scadenza scadenza(const Riga& soggiorno, orologio::Istante adesso) {
  Scadenza s;
  s.ore = scadenza_ore(soggiorno.ha("numero_notti") ? soggiorno.intero("numero_notti") : 0);
  const std::string data = soggiorno.testo("data_arrivo");
  const std::string ora = soggiorno.ha("ora_arrivo") ? soggiorno.testo("ora_arrivo") : "";
  // Tells the caller whether the deadline rests on a stored time or on midnight.
  s.ora_nota = ora_valida(ora);
  const std::string oggi = orologio::formatta(adesso, "%Y-%m-%d");
  // True from the second day after arrival: on 2024-05-10 an arrival on the 8th gives true and one
  // on the 9th gives false, as yesterday is not before yesterday.
  s.via_pec = data < date::piu_giorni(oggi, -1);
  auto arrivo = istante_locale(data, ora);
  // An unreadable arrival leaves termine empty, which descrivi_scadenza takes as its sign of an
  // invalid date.
  if (!arrivo) return s;
  // The hours are added to the instant, not to the clock reading, so 24 hours remain 24 real hours
  // across a change to or from summer time.
  const orologio::Istante termine = *arrivo + std::chrono::hours(s.ore);
  s.termine = orologio::formatta(termine, "%Y-%m-%d %H:%M");
  // Whole minutes, cut towards zero, and negative once the deadline has passed.
  s.minuti_rimasti = std::chrono::duration_cast<std::chrono::minutes>(termine - adesso).count();
  s.scaduta = termine <= adesso;
  return s;
}

std::string descrivi_scadenza(const Scadenza& s) {
  if (s.termine.empty()) return "data di arrivo non valida";
  // termine is "YYYY-MM-DD HH:MM": the date fills the first 10 characters and the time starts at
  // position 11.
  const std::string quando = formato::data_it(s.termine.substr(0, 10)) + " alle " + s.termine.substr(11, 5);
  if (!s.scaduta) return "entro il " + quando;
  // Whole hours since the deadline: 150 minutes late gives 2, and 59 minutes gives 0, in which
  // case no lateness is written.
  long long ore = -s.minuti_rimasti / 60;
  if (ore < 1) return "scaduto il " + quando;
  // Up to 47 hours the delay is given in hours. From 48 it is given in whole days, so 71 hours
  // reads as 2 days.
  if (ore >= 48) return "scaduto il " + quando + " (da " + std::to_string(ore / 24) + " giorni)";
  return "scaduto il " + quando + " (da " + std::to_string(ore) + (ore == 1 ? " ora)" : " ore)");
}

// The same instant supplies the date for the filter and the clock for the deadlines, so the two
// cannot fall on different days around midnight.
std::vector<DaComunicare> per_urgenza(Connessione& db, orologio::Istante adesso) {
  std::vector<DaComunicare> out;
  const auto da_fare = condizione(*filtro("da_comunicare"), orologio::formatta(adesso, "%Y-%m-%d"));
  for (auto& r : db.query(
           std::string("SELECT s.*, i.nome AS immobile FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
                       "WHERE ")
               .append(da_fare.sql.testo()),
           da_fare.parametri)) {
    // Worked out while the row is still whole, since the next line moves it.
    Scadenza sc = scadenza(r, adesso);
    out.push_back({std::move(r), std::move(sc)});
  }
  // The fixed format of termine makes text order the same as time order. An empty one, from an
  // unreadable arrival date, sorts first.
  std::stable_sort(out.begin(), out.end(), [](const DaComunicare& a, const DaComunicare& b) {
    return a.scadenza.termine < b.scadenza.termine;
  });
  return out;
}

// Recounts the links instead of adding or subtracting one, so the number is right even when the
// change before it had no effect. It belongs in the same transaction as that change.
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
  // The first guest linked becomes the head of the family and later ones family members;
  // cambia_tipo_ospite can change this afterwards.
  const char* ruolo = n->intero("n") == 0 ? "capo_famiglia" : "familiare";
  // A row that would break a uniqueness rule of the table is skipped, leaving the stored role
  // alone, and the answer is still aggiunto.
  db.esegui("INSERT OR IGNORE INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (?, ?, ?)",
            {soggiorno_id, ospite_id, ruolo});
  _aggiorna_numero_ospiti(db, soggiorno_id);
  t.commit();
  return Collegamento::aggiunto;
}

// An empty role falls back to "familiare"; other text is stored as sent, only trimmed. The role
// also decides the place of the guest in the list that ospiti returns. A guest not linked to the
// stay changes nothing.
void cambia_tipo_ospite(Connessione& db, long long soggiorno_id, long long ospite_id, std::string_view tipo) {
  std::string ruolo = trim(tipo);
  db.esegui("UPDATE soggiorni_ospiti SET tipo_ospite = ? WHERE soggiorno_id = ? AND ospite_id = ?",
            {ruolo.empty() ? std::string("familiare") : ruolo, soggiorno_id, ospite_id});
}

void rimuovi_ospite(Connessione& db, long long soggiorno_id, long long ospite_id) {
  Transazione t(db);
  // An identity check belongs to the pair of stay and guest. If it were left behind, linking the
  // guest again would make them count as already identified. The guest's own record is kept.
  db.esegui("DELETE FROM identificazioni_ospiti WHERE soggiorno_id = ? AND ospite_id = ?", {soggiorno_id, ospite_id});
  db.esegui("DELETE FROM soggiorni_ospiti WHERE soggiorno_id = ? AND ospite_id = ?", {soggiorno_id, ospite_id});
  _aggiorna_numero_ospiti(db, soggiorno_id);
  t.commit();
}

// Makes a stay out of a "breve" contract, or gives nothing for a missing contract or one of
// another kind. The flag in the result tells a new stay from one that was already there.
std::optional<DaContratto> da_contratto(Connessione& db, long long contratto_id) {
  Transazione t(db);
  auto c = db.query_one("SELECT * FROM contratti WHERE id = ? AND tipo_contratto = 'breve'", {contratto_id});
  if (!c) return std::nullopt;
  // The same property with the same two dates counts as the same stay, whatever its state, so
  // asking twice does not create a second one. When several match, the lowest id is taken.
  if (auto esistente = db.query_one(
          "SELECT id FROM soggiorni_brevi WHERE immobile_id = ? AND data_arrivo = ? AND data_partenza = ? "
          "ORDER BY id LIMIT 1",
          {c->intero("immobile_id"), c->testo("data_inizio"), c->testo("data_fine")})) {
    return DaContratto{esistente->intero("id"), false};
  }
  // The contract's canone_mensile becomes the price of the whole stay. No arrival time is written,
  // because the contract does not supply one here.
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

// Reads the payment form without touching the database. commissione and ritenuta are not read
// here; registra_incasso keeps the stored values where these are null.
Esito<Incasso> leggi_incasso(const Modulo& m, std::string_view oggi) {
  Incasso i;
  controlli::Verifica v(m);
  auto data = v.data("data_pagamento", "Data del pagamento");
  // With no date given, the payment counts as received today.
  i.data_pagamento = data.value_or(std::string(oggi));
  i.importo_pagato = v.importo("importo_pagato", "Importo incassato").value_or(0.0);
  i.metodo_pagamento = m.testo_o_null("metodo_pagamento");
  i.riferimento = m.testo_o_null("riferimento");
  i.genera_ricevuta = !m.testo("genera_ricevuta").empty();
  i.contrassegno = m.testo("contrassegno");
  static constexpr controlli::Limite limiti[] = {{"riferimento", "Riferimento", controlli::NOME_MAX}};
  v.lunghezze(limiti);
  // Stopping here means that the date compared below is either today's or one the verifier
  // accepted.
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  // Money not yet received is neither counted nor receipted.
  if (i.data_pagamento > oggi) return Errori{{Motivo("data_pagamento", pagamenti::DATA_FUTURA)}};
  return i;
}

namespace {

// Rounds to whole cents so that two amounts can be compared exactly: 0.1 + 0.2 and 0.3 differ
// slightly as doubles, but both give 30.
long long in_centesimi(double importo) { return std::llround(importo * 100); }

// Cancels the stay's valid receipts inside the caller's transaction; their
// numbers joined by ", ", and their ids for the PDFs written after the commit.
std::string annulla_ricevute(Connessione& db, long long id, std::vector<long long>& da_riscrivere) {
  std::string numeri;
  for (const auto& r : ricevute::valide_del_soggiorno(db, id)) {
    // A receipt that could not be marked is neither named in the message nor queued for a new PDF.
    if (!ricevute::segna_annullata(db, r.intero("id"))) continue;
    da_riscrivere.push_back(r.intero("id"));
    numeri += (numeri.empty() ? "" : ", ") + r.testo("numero_ricevuta");
  }
  return numeri;
}

void riscrivi_pdf(Connessione& db, const std::vector<long long>& ricevute_id) {
  // As for any receipt, it is valid without its PDF: opening it writes the PDF again.
  for (long long r : ricevute_id) {
    // Caught for one receipt at a time, so a failure does not keep the following ones from being
    // written.
    try {
      ricevute::rigenera_pdf(db, r);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

// Writes the takings, cancels receipts that no longer match and issues a new one when asked, all
// in one transaction. The inner block ends that transaction before the PDFs are written. A stay
// that does not exist returns with registrato still at its starting value and nothing changed.
IncassoRegistrato registra_incasso(Connessione& db, long long id, const Incasso& i) {
  IncassoRegistrato esito;
  std::vector<long long> da_riscrivere;
  {
    Transazione t(db);
    // Read before the update, because the old date and amount decide below whether the existing
    // receipts still hold.
    auto prima = db.query_one(
        "SELECT data_arrivo, data_partenza, data_pagamento, importo_pagato FROM soggiorni_brevi "
        "WHERE id = ?",
        {id});
    if (!prima) return esito;
    esito.registrato = true;
    esito.messaggio = INCASSO_REGISTRATO;
    // A null commission or withholding keeps the stored one; the other four columns are always
    // replaced.
    db.esegui(
        "UPDATE soggiorni_brevi SET data_pagamento = ?, importo_pagato = ?, metodo_pagamento = ?, riferimento = ?, "
        "commissione = COALESCE(?, commissione), ritenuta = COALESCE(?, ritenuta) WHERE id = ?",
        {i.data_pagamento, i.importo_pagato, i.metodo_pagamento, i.riferimento, i.commissione, i.ritenuta, id});
    // A receipt acknowledges an amount: the same amount recorded again (on the
    // day the bank credited it, say) keeps it, another one cancels it.
    const bool stesso = !prima->testo("data_pagamento").empty() &&
                        in_centesimi(prima->reale("importo_pagato")) == in_centesimi(i.importo_pagato);
    // A stay without a payment date had no takings on record, so even an equal amount counts as
    // new. With a date, 100 recorded again as 100 keeps the receipt, while 120 cancels it.
    if (!stesso) {
      const std::string numeri = annulla_ricevute(db, id, da_riscrivere);
      if (!numeri.empty()) {
        std::string avviso = INCASSO_RICEVUTA_ANNULLATA;
        // The message text must contain "%n": without it find returns npos and replace throws
        // std::out_of_range, which would leave this function before the commit.
        avviso.replace(avviso.find("%n"), 2, numeri);
        esito.messaggio += avviso;
      }
    }
    // Tested after the cancellation above, so a changed amount can get its new receipt, while an
    // unchanged one keeps the valid receipt and gets no second.
    if (i.genera_ricevuta && ricevute::valide_del_soggiorno(db, id).empty()) {
      ricevute::NuovaRicevuta n;
      n.soggiorno_id = id;
      n.importo = i.importo_pagato;
      n.periodo_da = prima->testo("data_arrivo");
      n.periodo_a = prima->testo("data_partenza");
      // The receipt bears the date of the payment, which may be earlier than the day it is
      // recorded.
      n.data_emissione = i.data_pagamento;
      n.causale = ricevute::CAUSALE_SOGGIORNO;
      if (i.metodo_pagamento) n.metodo_pagamento = std::string(etichetta_metodo(*i.metodo_pagamento));
      n.riferimento = i.riferimento.value_or("");
      n.contrassegno = i.contrassegno;
      // The PDF is written after the commit, out of the write lock.
      n.genera_pdf = false;
      // A savepoint inside this transaction: when it fails, the takings are still written.
      try {
        auto ricevuta = ricevute::crea_ricevuta(db, n);
        if (ricevuta) {
          esito.ricevuta_id = *ricevuta;
          // Queued with the cancelled ones, so the first PDF of the new receipt is also written
          // after the commit.
          da_riscrivere.push_back(*ricevuta);
          esito.messaggio += " Ricevuta " + ricevute::carica(db, *ricevuta)->testo("numero_ricevuta") + " emessa.";
          if (ricevute::con_bollo(i.importo_pagato)) esito.messaggio += " (" + ricevute::avviso_bollo() + ")";
        } else {
          // A refused receipt is reported beside the recorded takings and does not undo them.
          esito.errore_ricevuta = ricevuta.errori().front();
        }
      } catch (const std::exception& e) {
        esito.errore_ricevuta = disco::testo_errore(e);  // the reason, not the statement
      }
    }
    t.commit();
  }
  riscrivi_pdf(db, da_riscrivere);
  return esito;
}

std::string annulla_incasso(Connessione& db, long long id) {
  std::vector<long long> da_riscrivere;
  std::string messaggio = INCASSO_ANNULLATO;
  {
    Transazione t(db);
    // Clears only the date and the amount; the method, the reference, the commission and the
    // withholding remain on the stay.
    db.esegui("UPDATE soggiorni_brevi SET data_pagamento = NULL, importo_pagato = 0 WHERE id = ?", {id});
    const std::string numeri = annulla_ricevute(db, id, da_riscrivere);
    if (!numeri.empty()) {
      // The list holds one id for each receipt cancelled, so its size chooses between the singular
      // and the plural wording.
      messaggio += (da_riscrivere.size() == 1 ? " Ricevuta " : " Ricevute ") + numeri +
                   (da_riscrivere.size() == 1 ? " annullata" : " annullate") + ": resta nell'elenco con il suo numero.";
    }
    t.commit();
  }
  riscrivi_pdf(db, da_riscrivere);
  return messaggio;
}

void segna_inviato(Connessione& db, long long id, std::string_view oggi) {
  db.esegui("UPDATE soggiorni_brevi SET alloggiati_inviato = 1, alloggiati_data = ? WHERE id = ?", {oggi, id});
}

// SQLite counts a matched row as changed even when it already held these values, so false means
// that no stay has this id.
bool annulla_inviato(Connessione& db, long long id) {
  db.esegui("UPDATE soggiorni_brevi SET alloggiati_inviato = 0, alloggiati_data = NULL WHERE id = ?", {id});
  return db.modifiche() > 0;
}

// The row needs the property's name under immobile, which carica_con_immobile supplies and carica
// does not.
std::string domanda_segna_inviato(const Riga& s, size_t ospiti) {
  std::string chi = ospiti == 1 ? "l'ospite" : "i " + std::to_string(ospiti) + " ospiti";
  return "Confermi di aver comunicato alla Questura " + chi + " del soggiorno n. " + std::to_string(s.intero("id")) +
         " (" + s.testo("immobile") + ", dal " + formato::data_it(s.testo("data_arrivo")) + " al " +
         formato::data_it(s.testo("data_partenza")) + ")? Il soggiorno non comparirà più tra quelli da comunicare.";
}

// leggi_identificazione accepts exactly the codes listed here, so a new way of checking a document
// has to be added to this table first.
const std::vector<std::pair<std::string_view, std::string_view>> MODI_IDENTIFICAZIONE = {
    {"di_persona", "Di persona, con il documento in mano"},
    {"videochiamata", "In videochiamata dal vivo, con il documento mostrato"}};

Esito<Identificazione> leggi_identificazione(const Modulo& m) {
  Identificazione i;
  std::vector<Motivo> errori;
  i.modo = m.testo("modo");
  bool noto = false;
  for (const auto& [codice, _] : MODI_IDENTIFICAZIONE) noto = noto || codice == i.modo;
  if (!noto) errori.emplace_back("modo", "Identificazione: scegliere se è avvenuta di persona o in videochiamata.");
  // Trimmed first, so a name made only of blanks is refused as empty. The limit below is on
  // size(), which counts bytes: an accented letter in UTF-8 takes more than one.
  i.verificato_da = trim(m.testo("verificato_da"));
  if (i.verificato_da.empty())
    errori.emplace_back("verificato_da", "Identificazione: indicare chi ha controllato il documento.");
  else if (i.verificato_da.size() > controlli::NOME_MAX) {
    errori.emplace_back("verificato_da", "Identificazione: il nome di chi ha controllato è troppo lungo.");
  }
  i.verificato_il = m.testo("verificato_il");
  // Readability comes first, because the comparison with today below works on text and needs an
  // ISO date. A check made today is accepted.
  if (!date::leggi_iso(i.verificato_il)) {
    errori.emplace_back("verificato_il", "Identificazione: la data del controllo non è valida (formato AAAA-MM-GG).");
  } else if (i.verificato_il > orologio::oggi()) {
    errori.emplace_back("verificato_il", "Identificazione: la data del controllo non può essere nel futuro.");
  }
  if (!errori.empty()) return Errori{std::move(errori)};
  return i;
}

bool registra_identificazione(Connessione& db, long long soggiorno_id, long long ospite_id, const Identificazione& i) {
  Transazione t(db);
  // Only a guest linked to this stay can be recorded; otherwise the answer is false and nothing is
  // written.
  if (!db.query_one("SELECT 1 AS c FROM soggiorni_ospiti WHERE soggiorno_id = ? AND ospite_id = ?",
                    {soggiorno_id, ospite_id})) {
    return false;
  }
  // Keeps one record for each pair of stay and guest: recording again replaces the way, the person
  // and the date. The conflict clause needs a unique index on those two columns.
  db.esegui(
      "INSERT INTO identificazioni_ospiti (soggiorno_id, ospite_id, modo, verificato_da, verificato_il) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT (soggiorno_id, ospite_id) DO UPDATE SET modo = excluded.modo, "
      "verificato_da = excluded.verificato_da, verificato_il = excluded.verificato_il",
      {soggiorno_id, ospite_id, i.modo, i.verificato_da, i.verificato_il});
  t.commit();
  return true;
}

std::vector<Riga> identificazioni(Connessione& db, long long soggiorno_id) {
  return db.query("SELECT * FROM identificazioni_ospiti WHERE soggiorno_id = ?", {soggiorno_id});
}

namespace {
// Guests of stay s with no identification on record.
constexpr const char* DA_IDENTIFICARE =
    "(SELECT COUNT(*) FROM soggiorni_ospiti so WHERE so.soggiorno_id = s.id AND NOT EXISTS "
    "(SELECT 1 FROM identificazioni_ospiti io WHERE io.soggiorno_id = so.soggiorno_id AND io.ospite_id = so.ospite_id))";
// Starts at FROM so that senza_cin can put either the columns or the count in front, and both use
// the same condition. A stay departing today is still included, and a CIN made only of spaces
// counts as missing.
constexpr const char* SENZA_CIN =
    " FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
    "WHERE s.stato != 'cancellato' AND s.data_partenza >= ? AND TRIM(COALESCE(i.cin, '')) = ''";
}  // namespace

Elenco inviati_senza_identificazione(Connessione& db, long long righe, long long conta_fino_a) {
  // Taken in arrival order through its index, stopping at the rows shown;
  // the count stops at its cap, so a long history costs no full pass.
  const std::string dove = std::string(" FROM soggiorni_brevi s WHERE s.alloggiati_inviato = 1 AND "
                                       "s.stato != 'cancellato' AND ") + DA_IDENTIFICARE + " > 0";
  Elenco e;
  // SQLite allows the alias mancanti in WHERE, so the count of guests is written only once in this
  // statement.
  e.righe = db.query(std::string("SELECT s.id, i.nome AS immobile, s.data_arrivo, ") + DA_IDENTIFICARE +
                         " AS mancanti FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
                         "WHERE s.alloggiati_inviato = 1 AND s.stato != 'cancellato' AND mancanti > 0 "
                         "ORDER BY s.data_arrivo, s.id LIMIT ?",
                     {righe});
  e.totale = db.query_one("SELECT COUNT(*) AS n FROM (SELECT 1" + dove + " LIMIT ?)", {conta_fino_a})->intero("n");
  // The inner LIMIT stops the count at the cap, so reaching it means "at least this many". With a
  // cap of 100, both 100 and 250 matches give a total of 100 with almeno set.
  e.almeno = e.totale >= conta_fino_a;
  return e;
}

Elenco senza_cin(Connessione& db, std::string_view oggi, long long righe) {
  Elenco e;
  // "+s.data_arrivo": sorted after the departure index has found the few
  // stays not yet over, instead of walking every past stay in arrival order.
  e.righe = db.query(std::string("SELECT s.id, i.nome AS immobile, s.immobile_id, s.data_arrivo") + SENZA_CIN +
                         " ORDER BY +s.data_arrivo, s.id LIMIT ?",
                     {std::string(oggi), righe});
  // Counted without a limit, so the total can be larger than the number of rows returned.
  e.totale = db.query_one(std::string("SELECT COUNT(*) AS n") + SENZA_CIN, {std::string(oggi)})->intero("n");
  return e;
}

// Attachments belong to the guest and not to the stay, so the same ones are listed for each stay
// the guest is linked to.
std::vector<Riga> documenti_ospiti(Connessione& db, long long soggiorno_id) {
  return db.query(
      "SELECT a.* FROM ospite_allegati a JOIN soggiorni_ospiti so ON so.ospite_id = a.ospite_id "
      "WHERE so.soggiorno_id = ? ORDER BY a.id",
      {soggiorno_id});
}

std::optional<long long> elimina_documenti_ospiti(Connessione& db, long long soggiorno_id) {
  auto s = carica(db, soggiorno_id);
  // Nothing is deleted until the stay is marked as sent. No value means it was not allowed or the
  // stay is missing, whereas 0 means that no copy was deleted.
  if (!s || s->intero("alloggiati_inviato") == 0) return std::nullopt;
  long long eliminati = 0;
  // The whole list is read before the first deletion, so removing rows does not disturb the loop.
  for (const auto& a : documenti_ospiti(db, soggiorno_id)) {
    eliminati += alloggiati::elimina_copia(db, a, soggiorno_id, alloggiati::MOTIVO_MANUALE) ? 1 : 0;
  }
  return eliminati;
}

// Gives a pointer into FILTRI, or null for an unknown key. The calls in this code that use the
// result unchecked rely on "da_comunicare" being in that table.
const Filtro* filtro(std::string_view chiave) {
  for (const auto& f : FILTRI)
    if (chiave == f.chiave) return &f;
  return nullptr;
}

elenchi::Condizione condizione(const Filtro& f, std::string_view oggi) {
  const auto testo = f.condizione.testo();
  // Binds today's date once for each question mark in the condition: two marks give two copies. A
  // filter can therefore use no other parameter and no question mark inside a quoted text.
  Parametri parametri(static_cast<size_t>(std::count(testo.begin(), testo.end(), '?')), Parametro(std::string(oggi)));
  return {f.condizione, std::move(parametri)};
}

namespace {

// The table is named s and nothing is joined, so a filter's condition may refer directly only to
// columns of the stay.
long long conta_dove(Connessione& db, const elenchi::Condizione& c) {
  std::string sql = "SELECT COUNT(*) AS n FROM soggiorni_brevi s WHERE ";
  sql.append(c.sql.testo());
  return db.query_one(sql, c.parametri)->intero("n");
}

}  // namespace

Conteggi conta_per_filtro(Connessione& db, std::string_view oggi) {
  Conteggi out;
  out.tutti = db.query_one("SELECT COUNT(*) AS n FROM soggiorni_brevi")->intero("n");
  std::map<std::string_view, long long> per_chiave;
  for (const auto& f : FILTRI) {
    // Past stays are not counted by a query but worked out below from the other figures.
    if (std::string_view(f.chiave) != "passati") per_chiave[f.chiave] = conta_dove(db, condizione(f, oggi));
  }
  // Every stay is cancelled, yet to depart (to arrive, or here now), or past.
  per_chiave["passati"] = out.tutti - per_chiave["cancellati"] - per_chiave["in_arrivo"] - per_chiave["in_corso"];
  // The figures come out in the order of FILTRI, so a caller can pair them by position.
  for (const auto& f : FILTRI) out.per_filtro.push_back(per_chiave[f.chiave]);
  return out;
}

long long da_comunicare(Connessione& db, std::string_view oggi) {
  return conta_dove(db, condizione(*filtro("da_comunicare"), oggi));
}

// Builds an SQL expression for the earliest arrival worth looking at for a given day. giorno is
// inserted as it stands, so it must already be SQL, such as a parameter mark or a quoted date: a
// bare 2024-05-10 would be read as a subtraction.
std::string sql_arrivo_minimo(std::string_view giorno) {
  // A day more than the longest stay, whole: a stay of N nights arrived N days before it departed.
  return "date(" + std::string(giorno) +
         ", '-' || CAST(MAX(0, IFNULL((SELECT MAX(julianday(data_partenza) - julianday(data_arrivo)) "
         "FROM soggiorni_brevi), 0)) + 1 AS INTEGER) || ' days')";
}

}  // namespace velmora::soggiorni
