/*
 * Supplies the pieces of a file replacement: a temporary name beside the target, a sync of the
 * written file and, after the caller's rename, a sync of the folder. Failures leave as exceptions
 * that keep the system's error number, which guasti::classifica can sort and testo_errore turns
 * into a sentence. The cleanup recognises leftovers by name alone, so percorso_provvisorio and
 * provvisorio must change together.
 */
#include "velmora/disco.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "velmora/guasti.h"
#include "velmora/sqlite.h"

namespace velmora::disco {

void sincronizza_cartella(const std::filesystem::path& cartella) {
  int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int sincronizza_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is copied before close, which may overwrite it.
  const int esito = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return esito;
}

std::filesystem::path percorso_provvisorio(const std::filesystem::path& destinazione) {
  static std::atomic<unsigned> contatore{0};
  // For "a.db" in process 412 the first name is "a.db.tmp-412-1"; the atomic counter keeps threads
  // apart, the pid processes.
  return destinazione.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++contatore);
}

bool numero_disco_pieno(int numero) { return numero == ENOSPC || numero == EDQUOT; }

bool spazio_esaurito(const std::exception& e) { return guasti::classifica(e) == guasti::Guasto::DISCO_PIENO; }

std::string testo_errore(const std::exception& e) {
  const guasti::Guasto g = guasti::classifica(e);
  // A damaged file may be another than the store (a backup being restored):
  // the caller names it, with the engine's reason.
  if (g != guasti::Guasto::NESSUNO && g != guasti::Guasto::ARCHIVIO_DANNEGGIATO) return guasti::messaggio(e, "");
  if (auto db = dynamic_cast<const ErroreDatabase*>(&e)) return db->messaggio();
  return e.what();
}

void scrittura_fallita(const std::string& testo, int numero_errore) {
  if (numero_errore) throw std::system_error(numero_errore, std::generic_category(), testo);
  throw std::runtime_error(testo);
}

namespace {

constexpr std::string_view SUFFISSO = ".tmp-";

bool solo_cifre(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // isdigit is undefined for negative values, which a plain char holds for non-ASCII bytes.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "<name>.tmp-<pid>-<n>", as percorso_provvisorio makes it.
bool provvisorio(std::string_view nome) {
  // The last marker counts, since the target's own name may contain one: "a.db.tmp-412-3" leaves
  // "412-3", while "a.db.tmp-412" has no second number and is kept.
  const size_t da = nome.rfind(SUFFISSO);
  if (da == std::string_view::npos || da == 0) return false;
  const std::string_view resto = nome.substr(da + SUFFISSO.size());
  const size_t trattino = resto.find('-');
  return trattino != std::string_view::npos && solo_cifre(resto.substr(0, trattino)) &&
         solo_cifre(resto.substr(trattino + 1));
}

template <typename Iteratore>
void togli_in(Iteratore voci) {
  std::error_code ec;
  // A folder that cannot be opened yields the end iterator, so nothing runs. A failed remove does
  // not stop the loop: increment resets ec before it is tested.
  for (auto it = voci; it != Iteratore(); it.increment(ec)) {
    if (ec) break;
    if (provvisorio(it->path().filename().string()) && it->is_regular_file(ec)) {
      std::filesystem::remove(it->path(), ec);
    }
  }
}

}  // namespace

void togli_provvisori(const std::filesystem::path& cartella, bool sottocartelle) {
  std::error_code ec;
  if (sottocartelle) {
    togli_in(std::filesystem::recursive_directory_iterator(cartella, ec));
  } else {
    togli_in(std::filesystem::directory_iterator(cartella, ec));
  }
}

}  // namespace velmora::disco
