#include "velmora/disco.h"

#include <fcntl.h>
#include <atomic>
#include <string>
#include <unistd.h>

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

}  // namespace velmora::disco
