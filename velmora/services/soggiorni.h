// Short stays: the stay form read into a record, save, the guests linked with
// their roles, the stay made from a short contract, cancel and reinstate, the
// payment, the report to the police portal, and the list and page data.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/modulo.h"
#include "velmora/services/alloggiati.h"
#include "velmora/services/elenchi.h"
#include "velmora/services/esito.h"
#include "velmora/sqlite.h"

namespace velmora::soggiorni {

inline constexpr const char* NON_TROVATO = "Soggiorno non trovato.";
inline constexpr const char* OBBLIGATORI = "Immobile, data di arrivo e partenza sono obbligatori.";
inline constexpr const char* PARTENZA_NON_SUCCESSIVA = "La data di partenza deve essere successiva all'arrivo.";
inline constexpr const char* ARRIVO_NON_VALIDO = "Data di arrivo: non è una data valida (formato AAAA-MM-GG).";
inline constexpr const char* PARTENZA_NON_VALIDA = "Data di partenza: non è una data valida (formato AAAA-MM-GG).";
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
inline constexpr const char* SEGNATO_INVIATO = "Soggiorno segnato come comunicato alla Questura.";

inline constexpr const char* CONFERMATO = "confermato";
inline constexpr const char* CANCELLATO = "cancellato";
// The official portal where the guests' file is uploaded.
inline constexpr const char* PORTALE_URL = "https://alloggiatiweb.poliziadistato.it/";

// The stay form as it is stored.
struct Soggiorno {
  long long immobile_id = 0;
  std::string data_arrivo{}, data_partenza{};
  std::string ora_arrivo = "14:00";
  long long numero_notti = 0;
  double canone_totale = 0.0;
  std::string regime_fiscale = "cedolare_21";
  std::optional<std::string> fonte_prenotazione{}, codice_prenotazione{}, note{};
  std::string stato = CONFERMATO;
  // Kept by the platform that collected the price: its commission and the
  // 21% withheld on the gross (art. 4 c. 5 DL 50/2017). Absent when none.
  std::optional<double> commissione{}, ritenuta{};
};

// Nights from arrival to departure; 0 when either date is not an ISO date or
// the departure comes first.
long long _calcola_notti(std::string_view arrivo, std::string_view partenza);

// The submitted form as a stay, or every reason why not.
Esito<Soggiorno> leggi(const Modulo& modulo);

// Stores the stay: without an id a new one (no guests, created today, not yet
// reported), with an id the form's columns of that stay. Absent when the id
// names no stay; refused when the property is gone.
std::optional<Esito<long long>> salva(Connessione& db, const Soggiorno& s, std::optional<long long> id);

// The list: every stay with its property's name (immobile), newest arrival
// first, cancelled ones included; the text is looked for in the property's
// name and the booking code.
extern const elenchi::Elenco ELENCO;

std::optional<Riga> carica(Connessione& db, long long id);
// The stay with its property's nome (as immobile), indirizzo, civico, citta.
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

// Hours within which the guests must be reported: 24, or 6 for a stay of no nights.
int scadenza_ore(long long numero_notti);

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

struct Incasso {
  std::string data_pagamento;
  double importo_pagato = 0.0;
  std::optional<std::string> metodo_pagamento{}, riferimento{};
};
// The payment form; `oggi` when the date is empty.
Esito<Incasso> leggi_incasso(const Modulo& modulo, std::string_view oggi);
void registra_incasso(Connessione& db, long long id, const Incasso& incasso);
// Back to unpaid; method and reference stay for the next recording.
void annulla_incasso(Connessione& db, long long id);
void segna_inviato(Connessione& db, long long id, std::string_view oggi);

// Stays not yet reported to the police portal and not cancelled, for the
// navigation's badge (a stay without a state is not counted).
long long da_comunicare(Connessione& db);

}  // namespace velmora::soggiorni
