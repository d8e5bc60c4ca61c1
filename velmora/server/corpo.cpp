// Request bodies read within their limits.
#include "velmora/server/corpo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "velmora/config.h"
#include "velmora/disco.h"
#include "velmora/guasti.h"
#include "velmora/server/interno.h"
#include "velmora/server/porta.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace {

// write() may take only part of the data, so the loop goes on from where it stopped and repeats a
// call interrupted by a signal. After a failed write errno still holds the cause, which
// errore_disco() reads.
bool scrivi_tutto(int fd, const char* dati, size_t n) {
  while (n > 0) {
    ssize_t scritti = ::write(fd, dati, n);
    if (scritti < 0 && errno == EINTR) continue;
    if (scritti <= 0) return false;
    dati += scritti;
    n -= static_cast<size_t>(scritti);
  }
  return true;
}

// One per thread, so uploads failing on different workers keep their own numbers. A success does
// not reset it: messaggio_errore_disco() has meaning only after a disk error, on the same thread.
thread_local int numero_errore_disco = 0;

// An upload that could not be written: the disk full, or another failure
// (its number kept for the message).
Corpo errore_disco() {
  numero_errore_disco = errno;
  return disco::numero_disco_pieno(errno) ? Corpo::DISCO_PIENO : Corpo::ERRORE_DISCO;
}

}  // namespace

std::string messaggio_errore_disco() {
  const std::string testo = guasti::messaggio(guasti::da_numero(numero_errore_disco));
  return testo.empty() ? "Si è verificato un errore interno" : testo;
}

FileTemporanei::~FileTemporanei() {
  std::error_code ec;
  for (const auto& p : percorsi_) fs::remove(p, ec);
}

int FileTemporanei::nuovo(fs::path& percorso) {
  std::error_code ec;
  const fs::path& cartella = config::percorsi().CARICAMENTI_DIR;
  fs::create_directories(cartella, ec);
  std::string modello = (cartella / "caricamento-XXXXXX").string();
  // mkostemp() writes the real name over the X's in modello, so the path is recorded only
  // afterwards, and only for a file that was created.
  int fd = ::mkostemp(modello.data(), O_CLOEXEC);
  if (fd >= 0) percorsi_.push_back(percorso = modello);
  return fd;
}

// The fields of a multipart form, with each file part written to disk as it arrives.
Corpo leggi_multipart(const httplib::ContentReader& reader, Richiesta& r, FileTemporanei& temporanei) {
  struct Parte {
    std::string nome, nome_file, tipo;
    bool file = false;
    std::string valore;
    fs::path percorso;
    std::uintmax_t dimensione = 0;
  };
  std::vector<Parte> parti;
  // Totals over the whole form, not per part: two files that each fit LIMITE_CARICAMENTO are
  // refused when their sum passes it.
  size_t testo = 0, byte_file = 0;
  int fd = -1;
  Corpo esito = Corpo::LETTO;
  // Setting fd back to -1 lets this run before each part and again at the end without closing a
  // descriptor twice.
  auto chiudi = [&fd] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  bool letto = reader(
      [&](const httplib::MultipartFormData& testa) {
        chiudi();
        Parte p;
        p.nome = testa.name;
        p.nome_file = testa.filename;
        p.tipo = testa.content_type;
        // A file input sends a content type even when no file was chosen.
        p.file = !(testa.filename.empty() && testa.content_type.empty());
        if (p.file && (fd = temporanei.nuovo(p.percorso)) < 0) {
          esito = errore_disco();
          return false;
        }
        parti.push_back(std::move(p));
        return true;
      },
      [&](const char* dati, size_t n) {
        Parte& p = parti.back();
        size_t& usati = p.file ? byte_file : testo;
        usati += n;
        if (usati > (p.file ? LIMITE_CARICAMENTO : LIMITE_MODULO)) {
          esito = Corpo::TROPPO_GRANDE;
          return false;
        }
        if (!p.file) {
          p.valore.append(dati, n);
        } else if (scrivi_tutto(fd, dati, n)) {
          p.dimensione += n;
        } else {
          esito = errore_disco();
          return false;
        }
        return true;
      });
  chiudi();
  // Checked before letto: a callback that stops the reader makes letto false too, and the real
  // reason would be reported as NON_VALIDO.
  if (esito != Corpo::LETTO) return esito;
  if (!letto) return Corpo::NON_VALIDO;
  for (auto& p : parti) {
    if (p.file) {
      // The request gets the path, but temporanei keeps its own copy and still removes the file,
      // so it must outlive the use of r.files.
      r.files.push_back({std::move(p.nome), std::move(p.nome_file), std::move(p.tipo), std::move(p.percorso), p.dimensione});
    } else {
      r.form.aggiungi(std::move(p.nome), std::move(p.valore));
    }
  }
  return Corpo::LETTO;
}

Corpo leggi_corpo(const httplib::Request& req, const httplib::ContentReader& reader, Richiesta& r,
                  FileTemporanei& temporanei) {
  if (req.is_multipart_form_data()) return leggi_multipart(reader, r, temporanei);
  std::string corpo;
  bool troppo = false;
  bool letto = reader([&](const char* dati, size_t n) {
    // Sets the flag and returns false in one step, which stops the reader before the excess is
    // stored.
    if (corpo.size() + n > LIMITE_MODULO) return !(troppo = true);
    corpo.append(dati, n);
    return true;
  });
  if (troppo) return Corpo::TROPPO_GRANDE;
  if (!letto) return Corpo::NON_VALIDO;
  // The prefix test accepts parameters such as "; charset=UTF-8". A body of another type is read
  // within the limit and dropped, still giving LETTO.
  if (inizia_con(minuscolo_ascii(req.get_header_value("Content-Type")), "application/x-www-form-urlencoded")) {
    r.form = leggi_urlencoded(corpo);
  }
  return Corpo::LETTO;
}

}  // namespace velmora::server
