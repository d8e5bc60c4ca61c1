// Short stays: the stay form read into a record, save, the guests linked with
// their roles, the stay made from a short contract, cancel and reinstate, the
// payment, the report to the police portal with its deadline, how each guest
// was identified, the guests' document copies, and the list and page data.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/orologio.h"
#include "velmora/services/alloggiati.h"
#include "velmora/services/elenchi.h"
#include "velmora/sqlite.h"

namespace velmora::soggiorni {

inline constexpr const char* NON_TROVATO = "Soggiorno non trovato.";
inline constexpr const char* OBBLIGATORI = "Immobile, data di arrivo e partenza sono obbligatori.";
inline constexpr const char* PARTENZA_NON_SUCCESSIVA = "La data di partenza non può precedere l'arrivo.";
inline constexpr const char* ARRIVO_NON_VALIDO = "Data di arrivo: non è una data valida (formato AAAA-MM-GG).";
inline constexpr const char* PARTENZA_NON_VALIDA = "Data di partenza: non è una data valida (formato AAAA-MM-GG).";
inline constexpr const char* ORA_MANCANTE =
    "Ora di arrivo: è obbligatoria, perché da essa decorre il termine per comunicare gli ospiti alla Questura.";
inline constexpr const char* ORA_NON_VALIDA = "Ora di arrivo: scrivere ore e minuti, ad esempio 14:00.";
inline constexpr const char* IMMOBILE_MANCANTE = "L'immobile scelto non esiste più: sceglierne un altro.";
inline constexpr const char* CREATO = "Soggiorno creato. Aggiungi ora gli ospiti.";
inline constexpr const char* AGGIORNATO = "Soggiorno aggiornato.";
inline constexpr const char* SELEZIONARE_OSPITE = "Selezionare un ospite.";
inline constexpr const char* OSPITE_NON_TROVATO = "Ospite non trovato.";
inline constexpr const char* OSPITE_AGGIUNTO = "Ospite aggiunto al soggiorno.";
inline constexpr const char* OSPITE_RIMOSSO = "Ospite rimosso dal soggiorno.";
inline constexpr const char* CONTRATTO_NON_TROVATO = "Contratto breve non trovato.";
inline constexpr const char* CREATO_DA_CONTRATTO =
    "Soggiorno creato dal contratto. Aggiungi ora gli ospiti per Alloggiati Web.";
inline constexpr const char* DISDETTO = "Soggiorno disdetto. Le date sono ora libere nel calendario.";
inline constexpr const char* RIATTIVATO = "Soggiorno riattivato.";
inline constexpr const char* INCASSO_REGISTRATO = "Incasso registrato.";
inline constexpr const char* INCASSO_ANNULLATO = "Incasso annullato.";
inline constexpr const char* SEGNATO_INVIATO =
    "Soggiorno segnato come comunicato alla Questura. Se non è così, annulla la segnatura dalla pagina.";
inline constexpr const char* INVIO_ANNULLATO = "Segnatura annullata: il soggiorno risulta di nuovo da comunicare.";
inline constexpr const char* NON_ANCORA_ARRIVATO =
    "Il soggiorno non è ancora iniziato: gli ospiti si comunicano alla Questura dal giorno dell'arrivo.";

inline constexpr const char* CONFERMA_CAMERE = "Confermo: camere affittate separatamente";
inline constexpr const char* CONFERMATO = "confermato";
inline constexpr const char* CANCELLATO = "cancellato";
// The official portal where the guests' file is uploaded.
inline constexpr const char* PORTALE_URL = "https://alloggiatiweb.poliziadistato.it/";

// The stay form as it is stored.
struct Soggiorno {
  long long immobile_id = 0;
  std::string data_arrivo{}, data_partenza{};
  std::string ora_arrivo{};  // "HH:MM", always given
  long long numero_notti = 0;
  double canone_totale = 0.0;
  std::string regime_fiscale = "cedolare_21";
  std::optional<std::string> fonte_prenotazione{}, codice_prenotazione{}, note{};
  std::string stato = CONFERMATO;
  // The landlord confirmed that rooms of the property are let separately, so
  // another stay on the same nights is no double booking (not stored).
  bool camere_separate = false;
  // Kept by the platform that collected the price: its commission and the
  // 21% withheld on the gross (art. 4 c. 5 DL 50/2017). Absent when none.
  std::optional<double> commissione{}, ritenuta{};
};

// Another stay of the same property that shares a night with this one.
std::string messaggio_sovrapposto(const Riga& altro);
// A long lease in force on the property during the stay: a warning.
std::optional<std::string> avviso_contratto(Connessione& db, const Soggiorno& s);

// Nights from arrival to departure; 0 when either date is not an ISO date or
// the departure comes first.
long long _calcola_notti(std::string_view arrivo, std::string_view partenza);

// The submitted form as a stay, or every reason why not.
Esito<Soggiorno> leggi(const Modulo& modulo);

// Stores the stay: without an id a new one (no guests, created today, not yet
// reported), with an id the form's columns of that stay. Absent when the id
// names no stay; refused when the property is gone, or when another stay of
// the property (not cancelled) shares a night with it and the landlord did
// not confirm rooms let separately.
Esito<long long> salva(Connessione& db, const Soggiorno& s, std::optional<long long> id);

// The list: every stay with its property's name (immobile), newest arrival
// first, cancelled ones included; the text is looked for in the property's
// name and the booking code.
extern const elenchi::Elenco ELENCO;

std::optional<Riga> carica(Connessione& db, long long id);
// The stay with its property's nome (as immobile), indirizzo, civico, citta,
// cin and codice_regionale.
std::optional<Riga> carica_con_immobile(Connessione& db, long long id);

// The linked guests with their tipo_ospite: heads (singolo, capo_famiglia,
// capo_gruppo) first, then the others, each group by surname and name. The
// police file and the data sheet list them in the same order, so that a head
// comes before the members of the group.
std::vector<Riga> ospiti(Connessione& db, long long id);
std::vector<alloggiati::OspiteConTipo> ospiti_con_tipo(Connessione& db, long long id);
// What every guest still lacks for the police file, in the guests' order.
std::vector<std::string> errori(const std::vector<alloggiati::OspiteConTipo>& ospiti);

// Up to 40 guests not linked to the stay whose "surname name" or "name
// surname" holds the text (two characters at least): {id, cognome, nome,
// data_nascita}.
std::vector<Riga> cerca_disponibili(Connessione& db, long long soggiorno_id, std::string_view testo);

// Hours within which the guests must be reported from the arrival: 24, or 6
// for a stay of 24 hours or less. Departure times are not recorded, so a stay
// of one night counts as one of 24 hours or less (a guest leaving the next
// day later than they arrived is the rare case, and the earlier deadline is
// the safe one).
int scadenza_ore(long long numero_notti);

// The reporting deadline of a stay, as seen at `adesso`.
struct Scadenza {
  std::string termine{};  // local "YYYY-MM-DD HH:MM"
  int ore = 24;
  // No arrival time stored (an older stay, one made from a contract): the
  // deadline runs from the start of the arrival day, the earliest it can be.
  bool ora_nota = true;
  bool scaduta = false;
  long long minuti_rimasti = 0;  // negative once late
  // The arrival is older than yesterday: the web service refuses it, the
  // report goes by certified e-mail to the Questura.
  bool via_pec = false;
};
// From the stay's data_arrivo, ora_arrivo and numero_notti.
Scadenza scadenza(const Riga& soggiorno, orologio::Istante adesso);
// "entro le 05:00 di martedì 5 gennaio", "scaduto da 3 ore": the deadline in words.
std::string descrivi_scadenza(const Scadenza& s);

// A stay on the home page's list of what to report, with the property's name.
struct DaComunicare {
  Riga soggiorno;
  Scadenza scadenza;
};
// The stays to report (the filter "da_comunicare" as seen at `adesso`), the
// most urgent deadline first.
std::vector<DaComunicare> per_urgenza(Connessione& db, orologio::Istante adesso);

enum class Collegamento { aggiunto, soggiorno_mancante, ospite_mancante };
// Links the guest: "capo_famiglia" when the stay has no guest yet, else
// "familiare"; a guest already linked keeps the role. Recounts the guests.
Collegamento aggiungi_ospite(Connessione& db, long long soggiorno_id, long long ospite_id);
// Writes the role ("familiare" when empty) on the link; any text is kept, an
// unknown one counts as a single guest in the police file.
void cambia_tipo_ospite(Connessione& db, long long soggiorno_id, long long ospite_id, std::string_view tipo);
void rimuovi_ospite(Connessione& db, long long soggiorno_id, long long ospite_id);
// numero_ospiti = the stay's links; the caller commits.
void _aggiorna_numero_ospiti(Connessione& db, long long soggiorno_id);

// The stay of a short contract: the existing one for the same property and
// dates (creata false), else a new one. Absent when no "breve" contract has the id.
struct DaContratto {
  long long id = 0;
  bool creata = false;
};
std::optional<DaContratto> da_contratto(Connessione& db, long long contratto_id);

// Cancel ("cancellato") or reinstate ("confermato"); an id without a stay changes nothing.
void imposta_stato(Connessione& db, long long id, std::string_view stato);

// The stay's takings: its rent, the tourist tax the host collects apart (the
// receipt prints that on a line of its own).
struct Incasso {
  std::string data_pagamento;
  double importo_pagato = 0.0;
  std::optional<std::string> metodo_pagamento{}, riferimento{};
  // The platform's commission and withholding, when the payment says them
  // (a payout matched in the bank statements); absent ones leave the stay's.
  std::optional<double> commissione{}, ritenuta{};
  // A numbered receipt for the takings, dated on the payment; not asked unless said.
  bool genera_ricevuta = false;
  std::string contrassegno{};  // the receipt's stamp number, checked when the receipt is issued
};
// The payment form; `oggi` when the date is empty. Refused: an unreadable
// amount or date, a date after today (receipts are numbered in the order the
// money arrived), a reference too long.
Esito<Incasso> leggi_incasso(const Modulo& modulo, std::string_view oggi);

inline constexpr const char* INCASSO_RICEVUTA_ANNULLATA =
    " La ricevuta %n non corrisponde più all'incasso: è annullata.";
struct IncassoRegistrato {
  bool registrato = false;                       // false: no stay has the id, nothing written
  std::string messaggio{};                       // "Incasso registrato.", and what became of the receipts
  std::optional<long long> ricevuta_id{};        // the receipt issued now
  std::optional<std::string> errore_ricevuta{};  // asked for but refused: why (the takings stay recorded)
};
// Records the takings, replacing an earlier recording. A receipt of the stay
// that the new recording no longer matches (another amount) is cancelled;
// when asked, and the stay has no valid receipt, one is issued
// for the amount, the stay's nights and the payment date, made out to the
// head guest, with the tourist tax the host collected on a line of its own
// (outside the stamp-duty base). One write transaction; a receipt that fails
// leaves the takings recorded; the PDFs are written after the commit.
IncassoRegistrato registra_incasso(Connessione& db, long long id, const Incasso& incasso);
// Back to unpaid; method and reference stay for the next recording. The
// stay's valid receipts are cancelled (number kept, "ANNULLATA il ..."). The
// message for the landlord.
std::string annulla_incasso(Connessione& db, long long id);
void segna_inviato(Connessione& db, long long id, std::string_view oggi);
// Back to not reported; false when no stay has that id.
bool annulla_inviato(Connessione& db, long long id);
// The question asked before marking the stay (with its property) as reported.
std::string domanda_segna_inviato(const Riga& soggiorno, size_t ospiti);

// How a guest's identity was checked against the document: in person or by a
// live video call, by whom, when ("YYYY-MM-DD").
inline constexpr const char* IDENTIFICAZIONE_REGISTRATA = "Identificazione registrata.";
struct Identificazione {
  std::string modo{}, verificato_da{}, verificato_il{};
};
// The modes offered, {code, label}.
extern const std::vector<std::pair<std::string_view, std::string_view>> MODI_IDENTIFICAZIONE;
Esito<Identificazione> leggi_identificazione(const Modulo& modulo);
// Stored for a guest linked to the stay; false when the guest is not linked.
bool registra_identificazione(Connessione& db, long long soggiorno_id, long long ospite_id, const Identificazione& i);
// The stay's identifications by guest id {ospite_id, modo, verificato_da, verificato_il}.
std::vector<Riga> identificazioni(Connessione& db, long long soggiorno_id);
// The first rows of a list and how many it holds (at least that many when `almeno`).
struct Elenco {
  std::vector<Riga> righe;
  long long totale = 0;
  bool almeno = false;
};
// Stays already reported with some guest whose identification is not on
// record {id, immobile, data_arrivo, mancanti}, by arrival: the first `righe`,
// counted up to `conta_fino_a`.
Elenco inviati_senza_identificazione(Connessione& db, long long righe, long long conta_fino_a);
// Confirmed short stays of properties without their CIN whose departure is
// today or later {id, immobile, immobile_id, data_arrivo}, by arrival: the first `righe`, all counted.
Elenco senza_cin(Connessione& db, std::string_view oggi, long long righe);

// The document copies attached to the stay's guests (rows of ospite_allegati).
std::vector<Riga> documenti_ospiti(Connessione& db, long long soggiorno_id);
// Once the stay is reported the copies are no longer needed: every
// attachment of its guests deleted, rows and files. The number deleted, or
// nothing (and nothing deleted) while the stay is not reported yet.
inline constexpr const char* DOCUMENTI_ELIMINATI = "Copie dei documenti degli ospiti eliminate: %n.";
inline constexpr const char* DOCUMENTI_PRIMA_DEL_INVIO =
    "Le copie dei documenti si eliminano dopo aver comunicato gli ospiti alla Questura.";
std::optional<long long> elimina_documenti_ospiti(Connessione& db, long long soggiorno_id);

// The views of the stays list, each a condition on the stays (alias s) whose
// every "?" stands for today. "Da comunicare" is the one definition of a stay
// still to report: not cancelled, not marked reported, its arrival come. The
// navigation's badge, the home page and the list's filter all use it.
struct Filtro {
  const char* chiave;     // the value of the list's query field "filtro"
  const char* etichetta;  // the filter's name on the page
  elenchi::Sql condizione;
};
inline constexpr Filtro FILTRI[] = {
    {"da_comunicare", "Da comunicare", "s.alloggiati_inviato = 0 AND s.stato != 'cancellato' AND s.data_arrivo <= ?"},
    {"in_arrivo", "In arrivo", "s.stato != 'cancellato' AND s.data_arrivo > ?"},
    // Bounded below by the longest stay (its index), so that the arrivals
    // read are the recent ones, not the whole history.
    {"in_corso", "In corso",
     "s.stato != 'cancellato' AND s.data_arrivo <= ? AND s.data_partenza > ? AND s.data_arrivo >= date(?, '-' || "
     "(SELECT CAST(MAX(0, IFNULL(MAX(julianday(data_partenza) - julianday(data_arrivo)), 0)) + 1 AS INTEGER) "
     "FROM soggiorni_brevi) || ' days')"},
    {"passati", "Passati", "s.stato != 'cancellato' AND s.data_partenza <= ?"},
    {"cancellati", "Cancellati", "s.stato = 'cancellato'"},
};
// The filter of that key, or null (the whole list).
const Filtro* filtro(std::string_view chiave);
// The filter as a condition of the list, as seen on `oggi`.
elenchi::Condizione condizione(const Filtro& f, std::string_view oggi);
// How many stays each filter keeps (in the order of FILTRI), and all of them,
// each counted through an index but the cancelled ones; the past ones are
// what is left (a stay departs on or after its arrival).
struct Conteggi {
  long long tutti = 0;
  std::vector<long long> per_filtro;
};
Conteggi conta_per_filtro(Connessione& db, std::string_view oggi);

// Stays to report as seen on `oggi` (the filter "da_comunicare"), for the
// navigation's badge.
long long da_comunicare(Connessione& db, std::string_view oggi);

// An SQL expression no later than the arrival of any stay that departs after
// the day `giorno` (an SQL expression, e.g. "?1"): that day less the longest
// stay, found in its index. Beside "data_arrivo >= …" it bounds a search of
// the arrivals index to the stays near a period instead of its whole history.
std::string sql_arrivo_minimo(std::string_view giorno);

}  // namespace velmora::soggiorni
