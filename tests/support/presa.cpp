/*
 * Opens a TCP socket to a local port, sends bytes unaltered and reads until data stops, keeping -1
 * as the descriptor when the connection failed.
 */
#include "support/presa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

Presa::Presa(int porta) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Presa::~Presa() {
  if (fd_ >= 0) ::close(fd_);
}

bool Presa::invia(std::string_view dati) {
  while (!dati.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error, where SIGPIPE would end the test program. A
    // partial send continues with the rest.
    ssize_t n = ::send(fd_, dati.data(), dati.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    dati.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string Presa::ricevi(int ms) {
  std::string out;
  char blocco[16384];
  pollfd p{fd_, POLLIN, 0};
  // The wait restarts after each block, so ms limits the silence, not the total time.
  while (::poll(&p, 1, ms) > 0) {
    ssize_t n = ::recv(fd_, blocco, sizeof blocco, 0);
    if (n <= 0) break;
    out.append(blocco, static_cast<size_t>(n));
  }
  return out;
}

bool Presa::chiusa_entro(int ms) {
  pollfd p{fd_, POLLIN, 0};
  char blocco[4096];
  for (;;) {
    if (::poll(&p, 1, ms) <= 0) return false;
    // Pending data is discarded until the close shows.
    ssize_t n = ::recv(fd_, blocco, sizeof blocco, MSG_DONTWAIT);
    if (n <= 0) return true;  // closed, or reset
  }
}

}  // namespace velmora::test
