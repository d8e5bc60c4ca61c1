// Files attached to tenants, guests and contracts: the safe and stored names
// of an upload, saving it into the attachments folder, finding the file a row
// stands for, and deleting one attachment or an owner with all of its.
#pragma once
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/orologio.h"
#include "velmora/services/righe.h"
#include "velmora/sqlite.h"

namespace velmora::allegati {

// A kind of owner: its table, the table of its attachments with the column
// that names the owner, how its stored files are named and what the landlord
// is told.
struct Proprietario {
  righe::Nome tabella;
  righe::Nome tabella_allegati;
  righe::Nome colonna;
  std::string_view prefisso;  // first part of a stored file's name
  std::string_view ripiego;   // file name when nothing of the uploaded one is usable
  const char* caricato;
  const char* eliminato;
  const char* non_trovato;
};
inline constexpr Proprietario INQUILINO{"inquilini",           "inquilino_allegati",   "inquilino_id",
                                        "inq",                 "documento",            "Documento caricato.",
                                        "Documento eliminato.", "Documento non trovato."};
inline constexpr Proprietario OSPITE{"ospiti",              "ospite_allegati",      "ospite_id",
                                     "osp",                 "documento",            "Documento caricato.",
                                     "Documento eliminato.", "Documento non trovato."};
inline constexpr Proprietario CONTRATTO{"contratti",          "contratto_allegati",  "contratto_id",
                                        "c",                  "allegato",            "Allegato caricato.",
                                        "Allegato eliminato.", "Allegato non trovato."};
inline constexpr Proprietario SPESA{"spese",              "spesa_allegati",       "spesa_id",
                                    "sp",                 "ricevuta",             "Ricevuta allegata.",
                                    "Allegato eliminato.", "Allegato non trovato."};

inline constexpr const char* SENZA_FILE = "Seleziona un file da allegare.";

// Another table whose rows name the owner and go with it.
struct Legame {
  righe::Nome tabella;
  righe::Nome colonna;
};

// The uploaded name reduced to what is safe in a file name on any system:
// accents dropped to their base letter and anything else outside ASCII
// removed, folder separators and runs of blanks made one "_", only letters,
// digits, "_", "." and "-" kept, no dot or "_" at either end, and a leading
// "_" before a device name that Windows reserves. `ripiego` when nothing is left.
std::string nome_sicuro(std::string_view nome, std::string_view ripiego);

// The stored file name: prefix, owner id, "_", the local time as
// YYYYMMDDHHMMSS, "_", the safe name (shortened, keeping its extension, when
// it would make the name too long for a file system). `copia` 2, 3, ... adds
// "_<copia>" before the extension, for a name already taken.
std::string nome_archiviato(const Proprietario& p, long long proprietario_id, orologio::Istante quando,
                            std::string_view sicuro, int copia = 1);

// True when the path, once "..", relative parts and links are resolved, lies
// inside the attachments folder (the folder itself does not count).
bool dentro_cartella(const std::filesystem::path& percorso);

// The file an attachment row of that owner stands for today: its stored path
// when that lies inside the attachments folder; else, for a path left by a
// data folder that has moved (a restore on another computer), the file of the
// same stored name in today's folder, when there is one. Nothing for any
// other path: such a file is never served, opened or deleted.
std::optional<std::filesystem::path> file_attuale(std::string_view percorso, const Proprietario& p,
                                                  long long proprietario_id);

// Deletes the file an attachment row stands for (see file_attuale), only a
// regular file; a failure is ignored.
void elimina_file(std::string_view percorso, const Proprietario& p, long long proprietario_id);

// The owner's attachment rows, newest first.
std::vector<Riga> di(Connessione& db, const Proprietario& proprietario, long long id);

// One attachment row by its own id.
std::optional<Riga> trova(Connessione& db, const Proprietario& proprietario, long long allegato_id);

// The owner id of an attachment row.
long long proprietario_di(const Riga& allegato, const Proprietario& proprietario);

// An upload to keep.
struct Caricamento {
  std::string nome_file;                // as the browser sent it
  std::filesystem::path contenuto;      // where its bytes are now; the file is moved away
  std::string descrizione;
};

enum class EsitoCaricamento { CARICATO, PROPRIETARIO_MANCANTE, NESSUN_FILE };

// Keeps an upload for the owner: the file is completed under a temporary name
// in the attachments folder and only then given its stored name, never
// replacing another file; then the row is inserted. If the row cannot be
// inserted the file is removed and the error propagates. `id`, when given,
// receives the new row's id.
EsitoCaricamento carica(Connessione& db, const Proprietario& p, long long proprietario_id, const Caricamento& file,
                        long long* id = nullptr);

// Deletes one attachment by its own id: the row (committed), then its file.
// False when there is no such row.
bool elimina(Connessione& db, const Proprietario& p, long long allegato_id);

// Deletes the owner: in one transaction its attachment rows, the rows of
// `legami` (in that order), the owner's row, then whatever `poi` does on the
// same transaction; once that is committed, the attachment files (see
// file_attuale). False, with nothing deleted, when no owner has that id.
bool elimina_proprietario(Connessione& db, const Proprietario& proprietario, long long id,
                          std::initializer_list<Legame> legami = {},
                          const std::function<void(Connessione&)>& poi = {});

// Removes the uploads that a request cut short by the end of the process left
// in the attachments folder under their temporary name (no row names them).
// Only at start, with the data folder locked.
void togli_caricamenti_interrotti();

// The Content-Type of a download, from the name's extension.
std::string tipo_contenuto(std::string_view nome_file);

}  // namespace velmora::allegati
