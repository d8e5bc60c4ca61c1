// Lease contracts: reading and checking the contract form, the parties and the
// guests turned into tenants, saving with the instalment schedule, the list
// with its coloured state, the detail page's data, and the lifecycle (renewal,
// rescission, ISTAT update, deletion).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/elenchi.h"
#include "velmora/services/scadenze.h"
#include "velmora/sqlite.h"

namespace velmora::contratti {

inline constexpr const char* NON_TROVATO = "Contratto non trovato.";
inline constexpr const char* SELEZIONARE_IMMOBILE = "Selezionare un immobile.";
inline constexpr const char* CANONE_NON_POSITIVO = "Il canone mensile deve essere positivo.";
inline constexpr const char* DATE_OBBLIGATORIE = "Le date di inizio e fine sono obbligatorie.";
inline constexpr const char* INIZIO_NON_VALIDO = "La data di inizio non è una data valida (formato AAAA-MM-GG).";
inline constexpr const char* FINE_NON_VALIDA = "La data di fine non è una data valida (formato AAAA-MM-GG).";
inline constexpr const char* FINE_PRIMA_DI_INIZIO = "La data di fine deve essere successiva alla data di inizio.";
inline constexpr const char* SENZA_CONDUTTORE = "Aggiungere almeno un conduttore.";
inline constexpr const char* GIORNO_FUORI_INTERVALLO = "Il giorno di scadenza del canone deve essere tra 1 e 28.";
inline constexpr const char* DEPOSITO_NON_VALIDO =
    "Il deposito cauzionale non è un importo valido: indicare un numero non negativo, ad esempio 1500,00.";
inline constexpr const char* PERCENTUALE_NON_VALIDA =
    "La percentuale ISTAT non è un numero valido: indicare un numero non negativo, ad esempio 75.";
inline constexpr const char* AGGIORNATO = "Contratto aggiornato.";
inline constexpr const char* SENZA_RINNOVO =
    "Questo tipo di contratto non prevede un rinnovo automatico. Modifica manualmente la data di fine.";
inline constexpr const char* FINE_ATTUALE_NON_VALIDA =
    "La data di fine del contratto non è una data valida: correggila nel modulo del contratto prima del rinnovo.";
inline constexpr const char* INIZIO_ATTUALE_NON_VALIDO =
    "La data di inizio del contratto non è una data valida: correggila nel modulo del contratto.";
inline constexpr const char* RESCISSIONE_NON_VALIDA =
    "La data di rescissione non è una data valida (formato AAAA-MM-GG).";
inline constexpr const char* RESCISSO = "Contratto rescisso.";
inline constexpr const char* SENZA_VARIAZIONI = "Nessuna variazione ISTAT inserita. Aggiungila in Impostazioni > ISTAT.";
inline constexpr const char* ISTAT_NON_PREVISTO =
    "Il contratto non prevede l'aggiornamento ISTAT del canone: se lo prevede, attivalo nel modulo del contratto.";
inline constexpr const char* ISTAT_CEDOLARE =
    "Con la cedolare secca il canone non si aggiorna, neppure per la variazione ISTAT, per tutta la durata "
    "dell'opzione (art. 3, comma 11, D.Lgs. 23/2011).";
// The first term of the types whose law fixes it (L. 431/98 art. 2: 4 years
// for the free lease, 3 for the agreed rent), from which the form proposes
// the end date; the other types leave it to the landlord.
struct PrimaDurata {
  const char* tipo;
  int anni;
};
inline constexpr PrimaDurata PRIME_DURATE[] = {{"4+4", 4}, {"3+2", 3}};

inline constexpr const char* AVVISO_ISTAT_CEDOLARE =
    "Con la cedolare secca il canone non si aggiorna, ISTAT compreso, per tutta la durata dell'opzione (art. 3, "
    "comma 11, D.Lgs. 23/2011): l'aggiornamento ISTAT non sarà applicato.";
inline constexpr const char* ELIMINATO = "Contratto eliminato definitivamente.";

// The kind of party that signs as lessee; the only one that counts as the
// contract's tenants.
inline constexpr const char* CONDUTTORE = "conduttore";
// Days before the end within which a contract shows as expiring.
inline constexpr int GIORNI_IN_SCADENZA = 90;

// One party row of the form: the person's reference ("i12" a tenant, "o5" a
// guest, "12" a tenant) and the kind.
struct Parte {
  std::string riferimento;
  std::string tipo_soggetto;
};

// The contract form as it is stored.
struct Contratto {
  long long immobile_id = 0;
  double canone_mensile = 0.0;
  std::string data_inizio{}, data_fine{};
  std::vector<Parte> parti{};  // non-empty references, in the form's order
  long long giorno_scadenza_canone = 1;
  std::string tipo_contratto = "4+4";
  std::string regime_fiscale = "cedolare_21";
  double deposito_cauzionale = 0.0;
  bool aggiornamento_istat = false;
  double percentuale_istat = 75.0;
  bool bollo_virtuale = false;
  bool imposta_registro = false;
  std::string bollo_modalita = "compreso";
  std::optional<std::string> note_contratto{}, numero_registrazione{}, data_registrazione{};
  std::string stato = "attivo";
};

// The submitted form as a contract, or every reason why not, in the order the
// form shows them.
Esito<Contratto> leggi(const Modulo& modulo);

// The tenant a party reference names, turning a guest into a tenant (or
// finding the namesake tenant) on the way; nothing for a reference that names
// nobody.
std::optional<long long> _risolvi_conduttore(Connessione& db, std::string_view riferimento);

struct Salvato {
  long long id = 0;
  int rate_create = 0;
  scadenze::Allineamento rate{};  // for an update: what happened to the instalments
  bool istat_con_cedolare = false;
};
// Stores the contract with its parties (written again as a whole, the first
// kind of a tenant listed twice wins) and brings its instalments in line (see
// scadenze::allinea), all in one transaction. Without an id a new contract (created today);
// with an id that names no contract, nothing is stored and the result is
// absent. A property deleted since the form was opened is refused.
Esito<Salvato> salva(Connessione& db, const Contratto& contratto, std::optional<long long> id);
std::string messaggio_creato(int rate_create);
// "Contratto aggiornato.", then what changed in the instalments.
std::string messaggio_aggiornato(const scadenze::Allineamento& a);
// The instalments with a payment that fall outside the new period and were
// kept, named; nothing when there are none.
std::optional<std::string> avviso_fuori_periodo(const scadenze::Allineamento& a);
// "marzo 2029" for "2029-03", as a sentence names a month.
std::string mese_minuscolo(std::string_view mese_competenza);

// "grigio" (rescinded), "rosso" (ended before today), "giallo" (ends within
// 90 days, today included) or "verde"; an end date that is not an ISO date
// shows "rosso", since it needs looking at.
std::string _stato_visuale(std::string_view stato, std::string_view data_fine, std::string_view oggi);

// The list: each contract with its property's name (immobile) and its
// lessees' names (conduttori), newest start first. The state "attivo",
// "scaduto" or "rescisso" keeps those contracts, any other all of them; the
// text is looked for in the property's name and the parties' names.
extern const elenchi::Elenco ELENCO;
elenchi::Ricerca ricerca(std::string_view stato, std::string testo);

std::optional<Riga> carica(Connessione& db, long long id);
// The contract with its property's name and address (immobile, indirizzo,
// civico, cap, citta, prov).
std::optional<Riga> carica_con_immobile(Connessione& db, long long id);
// The parties: every tenant column plus tipo_soggetto.
std::vector<Riga> parti(Connessione& db, long long id);
std::vector<Riga> pagamenti(Connessione& db, long long id);
std::vector<Riga> log_istat(Connessione& db, long long id);

// Active properties by name, plus the contract's own property when it is
// archived: {id, nome, attivo}.
std::vector<Riga> immobili_proponibili(Connessione& db, std::optional<long long> immobile_del_contratto);

// A person offered by the party picker: tenants first, then guests.
struct Persona {
  std::string riferimento;  // "i12", "o5"
  std::string etichetta;    // "Rossi Mario"
  std::string dettaglio;    // "inquilino", "ospite, nato il 01/02/1980"
};
// Up to 40 tenants and guests whose "surname name" or "name surname" holds the
// text; none for fewer than two characters.
std::vector<Persona> cerca_persone(Connessione& db, std::string_view testo);
// The label of a tenant id, for a pre-selected party.
std::optional<Persona> inquilino(Connessione& db, long long id);

// What the next ISTAT update would do, from the latest variation.
struct AnteprimaIstat {
  double variazione_pct = 0.0;
  long long anno = 0, mese = 0;
  double percentuale = 0.0;
  double canone_attuale = 0.0;
  double nuovo_canone = 0.0;
  double incremento = 0.0;
  std::string decorrenza{};     // the anniversary the new rent runs from, "YYYY-MM-DD"
  std::string prima_rata{};     // competence month of the first instalment it changes, "" for none
  std::string prima_scadenza{}; // that instalment's due date
  int rate_da_aggiornare = 0;   // open instalments due on or after the anniversary
};
// Whether the contract's fiscal regime is a flat-rate (cedolare secca) one.
bool _in_cedolare(Connessione& db, std::string_view regime_fiscale);
// For a contract with the ISTAT clause: the update it may have now, or why it
// may not (flat-rate tax, no variation, variation already applied, less than
// a year since the start or since the last update). Absent for a contract
// without the clause: nothing is offered.
std::optional<Esito<AnteprimaIstat>> anteprima_istat(Connessione& db, const Riga& contratto);

// --- lifecycle. An absent result means the contract does not exist.

struct Rinnovo {
  std::string fine_attuale{};
  std::string nuova_fine;
  int rate_create = 0;
};
// What a renewal would do, changing nothing: the end moved forward by the
// contract type's renewal years (29 February becomes the 28th) and the
// instalments that would be added.
Esito<Rinnovo> anteprima_rinnovo(Connessione& db, long long id);
// Renews as anteprima_rinnovo describes, marks the contract active and adds
// the new instalments.
Esito<Rinnovo> rinnova(Connessione& db, long long id);
std::string messaggio_rinnovo(const Rinnovo& r);

// What a rescission did to the instalments due after it.
struct Rescissione {
  int rimosse = 0;                      // open ones (scadenze::LIBERA), removed
  std::vector<std::string> trattenute;  // "YYYY-MM" of those with a payment or a receipt, kept
};
// Rescinds at the date ("YYYY-MM-DD", today when empty): the contract ends
// then, and its instalments due after it that nothing was recorded on are
// removed; one paid, partly paid or with a receipt stays as it is, and is
// named (avviso_rescissione). For an id that names no contract nothing
// changes and it succeeds.
Esito<Rescissione> rescindi(Connessione& db, long long id, std::string_view data);
// The instalments kept after a rescission, named; nothing when there are none.
std::optional<std::string> avviso_rescissione(const Rescissione& r);

struct AggiornamentoIstat {
  double canone_vecchio = 0.0, canone_nuovo = 0.0;
  std::string decorrenza{}, prima_rata{};
  int rate_aggiornate = 0;
};
// Applies the latest ISTAT variation to the rent when anteprima_istat allows
// it, logs it with the variation and the anniversary, and reprices the open
// instalments due from that anniversary on; otherwise the reason.
Esito<AggiornamentoIstat> applica_istat(Connessione& db, long long id);
std::string messaggio_istat(const AggiornamentoIstat& a);

// Deletes the contract with its instalments, receipts (and their PDF files),
// parties, attachments (and their files) and ISTAT log. False when no contract
// has that id (nothing changes).
bool elimina(Connessione& db, long long id);

}  // namespace velmora::contratti
