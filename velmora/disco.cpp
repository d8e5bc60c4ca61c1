#include "velmora/disco.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "velmora/sqlite.h"

namespace velmora::disco {

void sincronizza_cartella(const std::filesystem::path& cartella) {
  int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::filesystem::path percorso_provvisorio(const std::filesystem::path& destinazione) {
  static std::atomic<unsigned> contatore{0};
  return destinazione.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++contatore);
}

namespace {
bool numero_disco_pieno(int numero) { return numero == ENOSPC || numero == EDQUOT; }
}  // namespace

bool spazio_esaurito(const std::exception& e) {
  if (auto db = dynamic_cast<const ErroreDatabase*>(&e)) return db->codice() == SQLITE_FULL;
  if (auto sistema = dynamic_cast<const std::system_error*>(&e)) {
    const auto& categoria = sistema->code().category();
    return (categoria == std::generic_category() || categoria == std::system_category()) &&
           numero_disco_pieno(sistema->code().value());
  }
  return false;
}

std::string testo_errore(const std::exception& e) {
  if (spazio_esaurito(e)) return SPAZIO_ESAURITO;
  if (auto db = dynamic_cast<const ErroreDatabase*>(&e)) return db->messaggio();
  return e.what();
}

void scrittura_fallita(const std::string& testo, int numero_errore) {
  if (numero_disco_pieno(numero_errore)) throw std::system_error(numero_errore, std::generic_category(), testo);
  throw std::runtime_error(testo);
}

}  // namespace velmora::disco
