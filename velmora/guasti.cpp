/*
 * Sorts failures into classes and gives each class its sentence and HTTP status. An exception is
 * classed by the engine's codes or by the system's error number, and both routes share one table
 * of numbers. A failed commit keeps a class of its own, and its cause is worked out separately
 * only to lengthen the sentence. Nothing here keeps state between calls.
 */
#include "velmora/guasti.h"

#include <sqlite3.h>

#include <cerrno>
#include <system_error>

#include "velmora/sqlite.h"

namespace velmora::guasti {

namespace {

// The class of the engine's codes, the system's number first when it says more.
Guasto da_codici(const ErroreDatabase& e) {
  // An extended code holds the primary one in its low byte: SQLITE_IOERR_NOMEM is 3082, and 3082 &
  // 0xFF gives 10, SQLITE_IOERR.
  const int primario = e.codice() & 0xFF;
  if (primario == SQLITE_BUSY || primario == SQLITE_LOCKED) return Guasto::ARCHIVIO_OCCUPATO;
  if (primario == SQLITE_FULL) return Guasto::DISCO_PIENO;
  if (primario == SQLITE_CORRUPT || primario == SQLITE_NOTADB) return Guasto::ARCHIVIO_DANNEGGIATO;
  const bool del_file = primario == SQLITE_IOERR || primario == SQLITE_CANTOPEN || primario == SQLITE_READONLY ||
                        primario == SQLITE_PERM || primario == SQLITE_PROTOCOL;
  // Leaves before the system's number is read, so a number left from an earlier call cannot give a
  // disk class to, say, a constraint violation.
  if (!del_file) return Guasto::NESSUNO;
  // An open refused for lack of descriptors or for permission, a write that
  // found no space: the engine's code says "I/O" or "cannot open", the
  // system's number says why.
  if (Guasto g = da_numero(e.numero_sistema()); g != Guasto::NESSUNO) return g;
  switch (e.codice_esteso()) {
    // Memory ran out inside an I/O call, which says nothing about the disk.
    case SQLITE_IOERR_NOMEM: return Guasto::NESSUNO;
    // The database file was moved or replaced while open; without this case the test below would
    // answer with the sentence about permissions.
    case SQLITE_READONLY_DBMOVED: return Guasto::ERRORE_DISCO;
    default: break;
  }
  if (primario == SQLITE_READONLY || primario == SQLITE_PERM) return Guasto::PERMESSO_NEGATO;
  return Guasto::ERRORE_DISCO;
}

}  // namespace

Guasto da_numero(int numero) {
  switch (numero) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Guasto::DISCO_PIENO;
    case EIO:
    case EXDEV:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case EUCLEAN: return Guasto::ERRORE_DISCO;
    case EMFILE:
    case ENFILE: return Guasto::TROPPI_FILE;
    case EACCES:
    case EPERM:
    case EROFS: return Guasto::PERMESSO_NEGATO;
    default: return Guasto::NESSUNO;
  }
}

Guasto classifica(const std::exception& e) {
  // Must come before the ErroreDatabase test: messaggio() casts a ScritturaIncerta to
  // ErroreDatabase, so that test would match it too and the doubt about the commit would be lost.
  if (dynamic_cast<const ScritturaIncerta*>(&e)) return Guasto::SCRITTURA_INCERTA;
  if (auto db = dynamic_cast<const ErroreDatabase*>(&e)) return da_codici(*db);
  if (auto sistema = dynamic_cast<const std::system_error*>(&e)) {
    const auto& categoria = sistema->code().category();
    // Numbers of other categories are not errno values and could hit an unrelated case:
    // std::io_errc::stream is 1, which is EPERM on Linux.
    if (categoria == std::generic_category() || categoria == std::system_category()) {
      return da_numero(sistema->code().value());
    }
  }
  return Guasto::NESSUNO;
}

std::string messaggio(Guasto g) {
  switch (g) {
    case Guasto::NESSUNO: return {};
    case Guasto::DISCO_PIENO: return SPAZIO_ESAURITO;
    case Guasto::ERRORE_DISCO:
      return "Errore del disco durante la lettura o la scrittura dei dati: l'operazione non è stata completata. "
             "Riprova; se l'errore si ripete, controlla il disco e fai subito un backup su un altro disco.";
    case Guasto::TROPPI_FILE:
      return "Troppi file aperti sul computer: l'operazione non è stata completata. "
             "Chiudi qualche programma e riprova; se l'errore si ripete, riavvia Velmora.";
    case Guasto::PERMESSO_NEGATO:
      return "Permesso negato sulla cartella dei dati di Velmora: l'operazione non è stata completata. "
             "Controlla che la cartella e i suoi file siano scrivibili dal tuo utente e che il disco non sia in "
             "sola lettura, poi riprova.";
    case Guasto::ARCHIVIO_OCCUPATO:
      return "Archivio occupato da un'altra scrittura: torna indietro e riprova tra qualche istante.";
    case Guasto::ARCHIVIO_DANNEGGIATO:
      return "L'archivio dei dati risulta danneggiato: l'operazione non è stata completata. "
             "Esegui il controllo di integrità dalle impostazioni e, se necessario, ripristina un backup.";
    case Guasto::SCRITTURA_INCERTA:
      return "La scrittura potrebbe non essere stata salvata: controlla la pagina e, se manca, ripeti l'operazione.";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new class is added without a sentence.
  return {};
}

std::string messaggio(const std::exception& e, const std::string& altrimenti) {
  const Guasto g = classifica(e);
  if (g == Guasto::NESSUNO) return altrimenti;
  std::string testo = messaggio(g);
  if (g == Guasto::SCRITTURA_INCERTA) {
    // The cause, when the user can remove it before trying again.
    const Guasto causa = da_codici(static_cast<const ErroreDatabase&>(e));
    // Any other cause leaves the sentence as it is: a commit that failed on a busy store shows
    // only the advice to check the page and repeat.
    if (causa == Guasto::DISCO_PIENO || causa == Guasto::PERMESSO_NEGATO || causa == Guasto::TROPPI_FILE) {
      testo += " " + messaggio(causa);
    }
  }
  return testo;
}

int stato_http(Guasto g) { return g == Guasto::ARCHIVIO_OCCUPATO ? 503 : 500; }

}  // namespace velmora::guasti
