// Reporting a stay's guests to the police through the portal's web service:
// the account, the check (Test) and the sending (Send) of the stay's records,
// what the service answered for each guest, the daily receipts. A record
// whose sending had no answer is never sent again until the landlord settles
// it with the day's receipt.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/alloggiati_ws.h"
#include "velmora/sqlite.h"

namespace velmora::questura {

// Settings and credential-store keys of the account.
inline constexpr const char* IMP_UTENTE = "alloggiati_ws_utente";
inline constexpr const char* IMP_TIPO = "alloggiati_ws_tipo";  // TIPO_ALBERGO or TIPO_APPARTAMENTI
inline constexpr const char* IMP_APPARTAMENTI = "alloggiati_ws_appartamenti";  // the last list, as JSON
inline constexpr const char* SEGRETO_PASSWORD = "alloggiati_password";
inline constexpr const char* SEGRETO_CHIAVE = "alloggiati_wskey";
inline constexpr std::string_view TIPO_ALBERGO = "albergo";
inline constexpr std::string_view TIPO_APPARTAMENTI = "appartamenti";

// States of a stored record.
inline constexpr std::string_view VERIFICATO = "test";
inline constexpr std::string_view ACCETTATO = "ok";
inline constexpr std::string_view RIFIUTATO = "rifiutato";
inline constexpr std::string_view SCONOSCIUTO = "sconosciuto";

inline constexpr const char* ACCOUNT_MANCANTE =
    "Inserisci nelle impostazioni l'utente, la password e la chiave del Web Service di Alloggiati Web.";
inline constexpr const char* ARCHIVIO_NON_DISPONIBILE =
    "Archivio delle password del sistema non disponibile: le credenziali di Alloggiati Web non sono state salvate.";
inline constexpr const char* ESITO_IN_SOSPESO =
    "Un invio precedente ha esito sconosciuto: nessuna schedina viene inviata di nuovo finché non controlli la "
    "ricevuta del giorno e indichi se è stata registrata.";
inline constexpr const char* GIA_COMUNICATO = "Tutti gli ospiti di questo soggiorno sono già stati comunicati.";
inline constexpr const char* DA_VERIFICARE =
    "Verifica di nuovo le schedine prima dell'invio: i dati sono cambiati o la verifica non è stata superata.";
inline constexpr const char* INVIO_NON_TROVATO = "Invio non trovato.";
inline constexpr const char* SOGGIORNO_CANCELLATO = "Il soggiorno è cancellato: i suoi ospiti non vanno comunicati.";

// The service's address: VELMORA_ALLOGGIATI_URL when set, else the portal's.
std::string indirizzo_servizio();

// --- the account ---

struct Appartamento {
  std::string id, descrizione;
};
struct DatiAccount {
  std::string utente, tipo;
  bool password_salvata = false, chiave_salvata = false, archivio_disponibile = false;
  std::vector<Appartamento> appartamenti;  // as last listed by the service
};
DatiAccount dati_account(Connessione& db);
// Fields utente, password, chiave (empty: keep the stored one), tipo.
Esito<std::string> salva_account(Connessione& db, const Modulo& campi);
// The account ready for a call, or why not.
Esito<alloggiati_ws::Account> account(Connessione& db);
// The token step and its test: what is right or wrong, in Italian.
Esito<std::string> verifica_credenziali(Connessione& db);
// Lists the account's apartments from the service and keeps the list.
Esito<std::string> aggiorna_appartamenti(Connessione& db);
// Fields appartamento_<property id>: the apartment each property reports under.
std::string salva_appartamenti(Connessione& db, const Modulo& campi);
std::optional<std::string> appartamento_di(Connessione& db, long long immobile_id);

// The active properties, by name, each with the apartment id chosen for it
// (empty when none).
struct ImmobileDaCollegare {
  long long id;
  std::string nome, id_appartamento;
};
std::vector<ImmobileDaCollegare> immobili_da_collegare(Connessione& db);

// --- a stay ---

struct OspiteInvio {
  long long ospite_id = 0;
  std::string nome;
  std::string record;  // as it goes (or went) to the service
  std::string stato;   // "" (never checked), or one of the record states
  alloggiati_ws::EsitoServizio esito;
  std::string momento;
  long long invio_id = 0;
  bool verifica_valida = false;  // a passed check of exactly this record
};
struct StatoSoggiorno {
  std::vector<OspiteInvio> ospiti;  // in the file's order
  // Sendings with an unknown outcome of guests no longer in the stay (or
  // deleted): still to be settled before anything is sent again.
  std::vector<OspiteInvio> fuori_dal_soggiorno;
  std::vector<std::string> errori;  // what stops a record from being built
  bool in_sospeso = false;          // a record with an unknown outcome
  bool tutti_accettati = false;
  bool pronto_invio = false;        // every pending record passed its check
  std::vector<std::string> giorni;  // days of its sendings
};
StatoSoggiorno stato_soggiorno(Connessione& db, long long soggiorno_id);

// Why a stay arriving on `arrivo` (ISO) cannot go through the service today:
// it takes arrivals of today and yesterday only. Nothing when it can.
std::optional<std::string> fuori_dai_giorni_del_servizio(const std::string& arrivo);

struct Risultato {
  std::string messaggio;
  bool tutto_bene = false;
};
// Asks the service to check the records not yet accepted; stores each answer.
Esito<Risultato> verifica_soggiorno(Connessione& db, long long soggiorno_id);
// Sends the checked records; stores what was sent and each answer, and marks
// the stay reported once every guest has been accepted.
Esito<Risultato> invia_soggiorno(Connessione& db, long long soggiorno_id);
// The landlord's word on a record with an unknown outcome: registered (as
// the day's receipt shows) or not (it may be sent again).
Esito<std::string> risolvi(Connessione& db, long long soggiorno_id, long long invio_id, bool registrato);

// --- receipts ---

struct RicevutaGiorno {
  std::string giorno, percorso, scaricata_il;
};
// Past days within the service's reach with records sent and no receipt yet.
std::vector<std::string> giorni_senza_ricevuta(Connessione& db, std::string_view oggi);
struct Scaricamento {
  int scaricate = 0;
  std::string errore;
};
// Fetches the receipts of those days; a day the service has none for is
// tried again another time.
Scaricamento scarica_ricevute(Connessione& db);
// The same on a thread of its own when there is something to fetch; returns
// at once. At most one runs at a time.
void scarica_ricevute_in_sfondo(Connessione& db);
bool scaricamento_in_corso();
// What the start and each opening of the stays do, without a timer and without
// making the page wait: the receipts due fetched in the background, and the
// guests' document copies whose retention period is over deleted (alloggiati_copie.h).
void apertura_soggiorni(Connessione& db);
std::vector<RicevutaGiorno> ricevute(Connessione& db);
std::optional<std::filesystem::path> file_ricevuta(Connessione& db, std::string_view giorno);
std::filesystem::path cartella_ricevute();

// --- official tables ---

// Refreshes the places, document types and guest types from the service;
// nothing changes unless every table came back whole and passes the checks.
Esito<std::string> aggiorna_tabelle(Connessione& db);

}  // namespace velmora::questura
