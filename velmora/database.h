// The program's database: the request's connection, settings and start-up
// initialisation.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora::database {

// The current request's connection, opened on first use (foreign keys on,
// 5 s busy wait). Outside a request scope it throws.
Connessione& get_db();
// Closes the request's connection if one was opened; uncommitted changes are discarded.
void close_db();

// Marks the lifetime of one request on the current thread: get_db() works
// inside it and the connection is closed when it ends, whatever the outcome.
class AmbitoRichiesta {
 public:
  AmbitoRichiesta();
  ~AmbitoRichiesta();
  AmbitoRichiesta(const AmbitoRichiesta&) = delete;
  AmbitoRichiesta& operator=(const AmbitoRichiesta&) = delete;

 private:
  std::unique_ptr<Connessione> connessione_;
  AmbitoRichiesta* precedente_;
  friend Connessione& get_db();
  friend void close_db();
};

// A direct connection for work outside a request (start-up, services).
std::unique_ptr<Connessione> connect();

// On the request's connection.
std::optional<Riga> query_one(std::string_view sql, const Parametri& parametri = {});
// Runs one statement and commits at once; returns the inserted row's id.
std::int64_t execute(std::string_view sql, const Parametri& parametri = {});
std::string get_impostazione(std::string_view chiave, std::string_view predefinito = "");
void set_impostazione(std::string_view chiave, std::string_view valore);

// Settings read and upsert on a given connection (start-up, services).
std::optional<std::string> leggi_impostazione(Connessione& db, std::string_view chiave);
void scrivi_impostazione(Connessione& db, std::string_view chiave, std::string_view valore);

// Start-up initialisation: folders, schema, migration, seeding, official tables.
void init_db();
// The additive migration for databases of earlier versions (no commit of its own
// beyond the one at its end).
void _migra_schema(Connessione& db);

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
