// The program's database: connections for requests, settings and start-up
// initialisation.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/pool_connessioni.h"
#include "velmora/sqlite.h"

namespace velmora::database {

// The current request's connection, borrowed from the pool on first use
// (foreign keys on, 5 s busy wait). Outside a request scope it throws.
Connessione& get_db();
// Gives the request's connection back to the pool if one was taken; changes
// not committed by then are discarded. A later get_db() takes one again.
void close_db();

// Marks the lifetime of one request on the current thread: get_db() works
// inside it and the connection goes back to the pool when it ends, whatever
// the outcome.
class AmbitoRichiesta {
 public:
  AmbitoRichiesta();
  ~AmbitoRichiesta();
  AmbitoRichiesta(const AmbitoRichiesta&) = delete;
  AmbitoRichiesta& operator=(const AmbitoRichiesta&) = delete;

 private:
  std::optional<PoolConnessioni::Prestito> connessione_;
  AmbitoRichiesta* precedente_;
  friend Connessione& get_db();
  friend void close_db();
};

// The database file was replaced in place (restore): no connection opened on
// the old content is lent again.
void rinnova_connessioni();

// A direct connection for work outside a request (start-up, services); the
// caller owns it.
std::unique_ptr<Connessione> connect();

// On the request's connection.
std::optional<Riga> query_one(std::string_view sql, const Parametri& parametri = {});
std::string get_impostazione(std::string_view chiave, std::string_view predefinito = "");
// Stores the value at once, or with the caller's transaction when one is open.
void set_impostazione(std::string_view chiave, std::string_view valore);

// Settings read and upsert on a given connection (start-up, services); the
// upsert has a transaction of its own when the caller has none open.
std::optional<std::string> leggi_impostazione(Connessione& db, std::string_view chiave);
void scrivi_impostazione(Connessione& db, std::string_view chiave, std::string_view valore);

// The schema steps, numbered in the file's user_version. Step 1 is the schema
// script with the additive migration of the files made before steps were
// numbered; step 2 gives receipts their own payment method and reference and
// an index on the issue date; step 3 adds the property's high-tension-comune
// mark and the contract's end date as registered; step 4 records how each
// guest of a stay was identified and gives properties their national and
// regional identification codes; step 5 adds the records sent to the police
// service and the receipts of their days; step 6 records in the ISTAT log the
// variation and the anniversary of each update; step 7 makes the tourist-tax
// tables; step 8 adds the tax data (an instalment's arrears document, a stay's
// commission and withholding, the year's choices and the platforms' certificates); step 9 keeps every payment of an
// instalment (versamenti, one per instalment recorded before it), and gives
// receipts their purpose, cancellation date, stamp number and what they
// printed at issue; step 10 remembers the one-time tokens of the forms
// already saved; step 12 makes the bank tables (statements imported, their
// movements, how each was settled, the column mappings, the payers' IBANs);
// step 13 makes the expenses, their receipts, the co-owners' dated shares and
// the charges' settlement data; step 14 records the reminders sent to tenants and keeps the legal interest
// rate of each year; step 15 keeps a police sending when its guest is deleted
// (without the guest's number, which a new guest may take) and records the
// guests' document copies deleted after the report; step 16 makes the
// receipts' contract optional and lets a receipt be for a short stay instead
// (the table made again, ids kept).
inline constexpr int VERSIONE_SCHEMA = 16;
// What the legal rate of 2026 rests on, stored beside it (the yearly decree
// fixes the rate of art. 1284 of the civil code).
inline constexpr const char* TASSO_LEGALE_2026_RIFERIMENTO =
    "Saggio degli interessi legali dal 1° gennaio 2026 (art. 1284 c.c.)";

// Start-up initialisation: folders, write-ahead mode, schema steps, seeding,
// official tables.
void init_db();
// Puts the file in write-ahead mode (kept in the file): one sync per commit
// instead of several, and readers never wait for a writer. A file system that
// cannot hold the mode keeps the rollback journal.
void modo_wal(Connessione& db);
// Brings the file to VERSIONE_SCHEMA, running the steps it lacks in one
// transaction; `schema` is the text of the schema script.
void aggiorna_schema(Connessione& db, std::string_view schema);
// The additive migration for databases of earlier versions.
void _migra_schema(Connessione& db);
void _aggiungi_metodo_ricevute(Connessione& db);
void _aggiungi_dati_registrazione(Connessione& db);
void _aggiungi_identificazione_e_cin(Connessione& db);
void _aggiungi_invii_alloggiati(Connessione& db);
void _aggiungi_variazione_log_istat(Connessione& db);
void _crea_imposta_soggiorno(Connessione& db);
void _aggiungi_dati_fiscali(Connessione& db);
void _versamenti_e_ricevute_emesse(Connessione& db);
void _aggiungi_moduli_salvati(Connessione& db);
void _aggiungi_solleciti_e_tassi_legali(Connessione& db, std::string_view schema);
void _aggiungi_spese_e_comproprietari(Connessione& db, std::string_view schema);
void _invii_e_copie_documenti(Connessione& db, std::string_view schema);
void _ricevute_dei_soggiorni(Connessione& db);
// What every start does to the file after its journal mode: the schema steps,
// the seeding of what is missing, the official tables when their version
// changed. Also run on a restored file before it replaces the database.
void aggiorna_archivio(Connessione& db);
// The text of the schema script of the resource folder.
std::string testo_schema();
// Loads the official lookup tables when the stored data version differs from
// the shipped one (or `forza`), storing the version with them in the same
// transaction. Returns true when it loaded.
bool carica_dati_ufficiali(Connessione& db, bool forza = false);

}  // namespace velmora::database

namespace velmora::database {

// Lookup accessors on the request's connection.
struct Voce3 {
  std::string codice, nome;
  Valore terzo;  // riferimento (text or null) or aliquota (real)
};
// (codice, descrizione) of the document types: the priority codes first, then by description.
std::vector<std::pair<std::string, std::string>> tipi_documento();
// (codice, nome, riferimento) of the contract types by ordine, nome.
std::vector<Voce3> tipi_contratto();
// (codice, nome, aliquota) of the fiscal regimes by ordine, nome.
std::vector<Voce3> regimi_fiscali();
// Regime code -> rate in per cent.
std::vector<std::pair<std::string, double>> aliquote_cedolare();
// Years a renewal adds for a contract type; 0 when the type does not exist.
int rinnovo_anni(std::string_view codice_tipo);

}  // namespace velmora::database
