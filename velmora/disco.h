// What makes a file's arrival in a folder survive a power cut, and how a
// write refused for lack of space reaches the user.
#pragma once
#include <exception>
#include <filesystem>
#include <string>

#include "velmora/guasti.h"

namespace velmora::disco {

// Syncs the folder's entries (a rename or a new name inside it), after the
// file's own bytes are on disk. A folder that cannot be opened is left as it is.
void sincronizza_cartella(const std::filesystem::path& cartella);

// Puts a written file's bytes on disk before it is renamed into place, so that
// a power cut leaves the earlier file or the whole new one, never an empty
// one under the final name. The system's error number, 0 when done.
int sincronizza_file(const std::filesystem::path& file);

// A name beside `destinazione`, unique in this process and among processes,
// where a file is written before being renamed into place whole.
std::filesystem::path percorso_provvisorio(const std::filesystem::path& destinazione);

// What the user reads wherever a write found the disk full (the classifier's sentence).
inline constexpr const char* SPAZIO_ESAURITO = guasti::SPAZIO_ESAURITO;

// Whether a system error number says the disk is full or a quota reached.
bool numero_disco_pieno(int numero);
// Whether an error comes from a full disk or a quota reached: the engine's
// SQLITE_FULL, or ENOSPC / EDQUOT from the system (file system errors too).
bool spazio_esaurito(const std::exception& e);
// The text of an error for the user: the sentence of its class (guasti.h) for
// a failure of the disk or of the store, the engine's words without the
// statement for another database error (a trigger's reason, a damaged file),
// else what().
std::string testo_errore(const std::exception& e);
// Throws a failed write with its text, as a system error carrying the
// system's error number when there is one (so that the class of the failure
// reaches the user: guasti.h), else as a plain runtime error.
[[noreturn]] void scrittura_fallita(const std::string& testo, int numero_errore);

// Removes from `cartella` (and the folders below it, with `sottocartelle`) the
// files named by percorso_provvisorio: what a write cut short by the end of
// the process left behind. Only at start, with the data folder locked, when
// no write of this run can be under way.
void togli_provvisori(const std::filesystem::path& cartella, bool sottocartelle);

}  // namespace velmora::disco
