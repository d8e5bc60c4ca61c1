// Tools that act on the data store as a whole: statistics, integrity check,
// full export, demo data, reset, municipality import.
#pragma once
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/esito.h"
#include "velmora/sqlite.h"

namespace velmora::manutenzione {

namespace fs = std::filesystem;

// A few figures about the store, shown on the settings page and with the
// integrity check.
struct StatisticheDb {
  // Rows of each main table, in the order the page lists them.
  std::vector<std::pair<std::string, long long>> conteggi;
  double dimensione_kb = 0.0;                // the database file, 0 when unreadable
  std::optional<std::string> ultimo_backup;  // date of the first listed backup
  bool vuoto = true;                         // no properties and no contracts

  nlohmann::json json() const;
};

// On a connection of its own; a count that fails is 0.
StatisticheDb statistiche_db();
// The same on a connection the caller has: the settings page counts on the
// request's own, whose cache is warm, instead of opening one at every view.
StatisticheDb statistiche_db(Connessione& db);

// --- integrity check

struct EsitoIntegrita {
  bool ok = true;
  std::vector<std::string> problemi;
  std::string messaggio;
  // When the check ran, "dd/mm/yyyy hh:mm" local time.
  std::string quando;

  nlohmann::json json() const;
};

// The engine's own checks (pages and indexes, then references between
// tables) on a read-only connection of its own to `file` (the database in
// use when empty). A file that cannot be read gives one problem.
EsitoIntegrita controlla_integrita(const fs::path& file = {});

// The check on the database in use, on request: its result is kept for
// ultimo_controllo(), so that showing it never reads the whole file again
// (on a large store the check takes a tenth of a second and more).
EsitoIntegrita controlla_integrita_ora();
// The result of the last check of the database in use since start, if any.
std::optional<EsitoIntegrita> ultimo_controllo();

// --- full export

// Writes "Velmora_completo_<today>.zip" into the export folder: the database
// copy, logo and signature, attachments, receipts and police files, each
// compressed straight from its file. The archive is written under a
// temporary name, made the owner's alone and renamed into place when whole.
// Throws on failure (the temporary copy of the database is removed anyway).
fs::path esporta_tutto();

// --- demo data

inline constexpr const char* DEMO_ARCHIVIO_NON_VUOTO =
    "Ci sono già dei dati: i dati demo si caricano solo su un archivio vuoto. Usa prima «Azzera dati» se vuoi "
    "ripartire.";

// Two properties, two tenants, two contracts with their instalments (the ones
// already due paid on their due date), and the marker `demo_caricati`; all in
// one transaction of the caller's connection. Refused when a property exists.
Esito<std::string> carica_dati_demo(Connessione& db);

// The check letter that makes the first 15 characters of a fiscal code a
// valid code, by the program's own check; nothing when no letter does.
std::optional<char> lettera_controllo(std::string_view primi_quindici);

// --- reset

inline constexpr const char* PAROLA_AZZERA = "AZZERA";
inline constexpr const char* AZZERAMENTO_ANNULLATO = "Azzeramento annullato: digita AZZERA per confermare.";

// The confirmation typed in the reset form: trimmed and upper-cased, it must
// read AZZERA.
bool conferma_azzera(std::string_view digitato);

struct EsitoAzzera {
  fs::path backup;         // the safety copy made first
  long long eliminati = 0; // rows deleted from the user tables
};

// Deletes every user record (and, `anche_impostazioni`, the personal
// settings: logo and signature files, the settings table, the SMTP password)
// after a safety copy "pre_azzera_<time>.zip" with the database and the
// user's files; when that copy fails nothing is deleted and the error
// propagates. The rows go in one transaction, which a failing statement
// undoes whole before the error propagates; the files they name are deleted
// once it is committed, so a failed reset never leaves rows that point at
// deleted files. A run killed between the two leaves attachments that no row
// names, which the next start moves aside (sposta_allegati_orfani).
EsitoAzzera azzera_dati(Connessione& db, bool anche_impostazioni);

// The flash message of a reset.
std::string messaggio_azzera(const EsitoAzzera& esito, bool anche_impostazioni);

// --- attachments no row names, clean-up at start

// The folder, inside the data folder, where attachments that no row names are
// moved: never deleted, listed on the settings page.
inline constexpr const char* CARTELLA_ORFANI = "allegati_orfani";

struct FileOrfano {
  std::string nome;  // relative to the folder, "/" between folders
  double dimensione_kb;
};

// Moves every file of the attachments folder that no attachment row stands
// for (allegati::file_attuale) into CARTELLA_ORFANI, under the same relative
// name ("_2", … when taken); nothing moves when the rows cannot be read.
// Only at start, when no upload is under way. Returns how many moved.
int sposta_allegati_orfani(Connessione& db);
// The files in CARTELLA_ORFANI, by name.
std::vector<FileOrfano> allegati_orfani();
std::string percorso_orfani();

// What every start does before serving, whatever fails: the backup folder's
// leftovers (backup::rimuovi_parziali), then the attachments no row names.
void pulizia_avvio();

// --- municipality import

inline constexpr const char* SELEZIONA_CSV = "Seleziona un file CSV.";

// ";" when the first line has at least as many semicolons as commas, else ",".
char _rileva_delim(std::string_view testo);

// Text of an uploaded file as UTF-8, its encoding recognised as
// csv::rileva_codifica does (UTF-16 with or without a byte-order mark, UTF-8,
// Windows-1252 or Latin-1). Invalid UTF-16 throws std::runtime_error.
std::string _decodifica(std::string_view byte);

// Inserts or updates the municipalities of a CSV file (code, name, province,
// end of validity; a header line skipped) in one transaction; gives how many
// records were written, or why the file cannot be read (an unreadable
// encoding, a stray quote, a control character in a field: the line is
// named and nothing is written). The file is read in pieces, a record at a
// time, however large it is.
Esito<long long> import_comuni(Connessione& db, std::istream& in);
Esito<long long> import_comuni_file(Connessione& db, const std::filesystem::path& file);
Esito<long long> import_comuni(Connessione& db, std::string_view byte);

std::string messaggio_import(long long importati);

// --- backups named in an address

// The file `nome` directly inside the backup folder: a plain name (not empty,
// no "/" or "\", not "." or "..") of an existing regular file.
std::optional<fs::path> backup_per_nome(std::string_view nome);

}  // namespace velmora::manutenzione
