#include "velmora/disco.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmora::disco {

void sincronizza_cartella(const std::filesystem::path& cartella) {
  int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace velmora::disco
