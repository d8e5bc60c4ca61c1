// What went wrong when a write (or a read) failed, in the few classes the user
// can act on, and the one Italian sentence each class shows wherever it
// surfaces: the error page, a flash message, a JSON answer.
//
// The classes come from the engine's result codes (with the system's error
// number it saw) and from system errors (std::system_error, and so
// std::filesystem::filesystem_error), never from the text of an error.
#pragma once
#include <exception>
#include <string>

namespace velmora::guasti {

// What the user reads wherever a write found the disk full.
inline constexpr const char* SPAZIO_ESAURITO =
    "Spazio su disco esaurito: libera spazio sul disco dei dati di Velmora e riprova.";

enum class Guasto {
  NESSUNO,            // not a failure of the disk or of the store: a fault of the program
  DISCO_PIENO,        // no space left, or a quota reached
  ERRORE_DISCO,       // the disk failed to read or write (I/O error and the like)
  TROPPI_FILE,        // no file descriptor left, for the process or the system
  PERMESSO_NEGATO,    // the file or folder may not be written (permissions, read-only disk)
  ARCHIVIO_OCCUPATO,  // another writer kept the store past the wait
  ARCHIVIO_DANNEGGIATO,  // the store's file is not a database or is damaged
  SCRITTURA_INCERTA,  // a commit failed: what reached the disk is not known
};

// The class of a system error number (errno); NESSUNO for one that says
// nothing about files.
Guasto da_numero(int numero);

// The class of an exception: ErroreDatabase by its codes, std::system_error by
// its number; anything else is NESSUNO.
Guasto classifica(const std::exception& e);

// The sentence the user reads for a class: what happened and what to do.
// Empty for NESSUNO.
std::string messaggio(Guasto g);

// For an exception: its class's sentence, or `altrimenti` when it has none.
// A failed commit also names its cause when that is one the user can mend
// (a full disk, a permission).
std::string messaggio(const std::exception& e, const std::string& altrimenti);

// The HTTP status that goes with a class: 503 for a busy store (trying again
// is the remedy), 500 otherwise.
int stato_http(Guasto g);

}  // namespace velmora::guasti
