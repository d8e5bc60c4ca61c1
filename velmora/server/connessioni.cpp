// The connection loop of the loopback server: accept, wait for a complete
// request head without a thread, hand it to a bounded pool of workers, keep
// the connection for the next request or close it.
#include "velmora/server/connessioni.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::server {

namespace {

using Orologio = std::chrono::steady_clock;

thread_local bool chiudere_dopo = false;

struct Connessione {
  explicit Connessione(int f) : fd(f) {}
  ~Connessione() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  std::string dati;  // bytes received and not yet consumed from `pos` on
  size_t pos = 0;
  Orologio::time_point scadenza;
  // Answered and closing: our side is shut and what the client still sends is
  // read and dropped for a moment, so that closing does not reset the
  // connection before the client has read the answer.
  bool in_chiusura = false;

  size_t in_sospeso() const { return dati.size() - pos; }
  // The request head (up to the empty line) is all here.
  bool testa_completa() const {
    std::string_view v(dati);
    v.remove_prefix(pos);
    return v.find("\r\n\r\n") != std::string_view::npos || v.find("\n\n") != std::string_view::npos;
  }
  void compatta() {
    dati.erase(0, pos);
    pos = 0;
  }
};

using PtrConnessione = std::unique_ptr<Connessione>;

int attendi(int fd, short evento, int secondi) {
  pollfd p{fd, evento, 0};
  for (;;) {
    int r = ::poll(&p, 1, secondi * 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return (p.revents & (evento | POLLHUP | POLLERR)) ? 1 : 0;
  }
}

void indirizzo_di(const sockaddr_storage& a, std::string& ip, int& porta) {
  char testo[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, testo, sizeof testo);
    porta = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, testo, sizeof testo);
    porta = ntohs(v6->sin6_port);
  }
  ip = testo;
}

// The library's view of a connection: what the event loop already received
// comes first, then the socket, each wait bounded.
class Flusso : public httplib::Stream {
 public:
  Flusso(Connessione& c, const LimitiConnessioni& l) : c_(c), l_(l) {}

  bool is_readable() const override { return c_.in_sospeso() > 0 || attendi(c_.fd, POLLIN, l_.lettura_s) > 0; }
  bool is_writable() const override { return attendi(c_.fd, POLLOUT, l_.scrittura_s) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.in_sospeso() == 0) {
      c_.dati.clear();
      c_.pos = 0;
      char blocco[16 * 1024];
      ssize_t n = ricevi(blocco, sizeof blocco);
      if (n <= 0) return n;
      c_.dati.assign(blocco, static_cast<size_t>(n));
    }
    size_t n = std::min(size, c_.in_sospeso());
    std::memcpy(ptr, c_.dati.data() + c_.pos, n);
    c_.pos += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (attendi(c_.fd, POLLOUT, l_.scrittura_s) <= 0) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& porta) const override {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) indirizzo_di(a, ip, porta);
  }
  void get_local_ip_and_port(std::string& ip, int& porta) const override {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) indirizzo_di(a, ip, porta);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  ssize_t ricevi(char* ptr, size_t size) {
    for (;;) {
      ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (attendi(c_.fd, POLLIN, l_.lettura_s) <= 0) return -1;
    }
  }

  Connessione& c_;
  const LimitiConnessioni& l_;
};

}  // namespace

struct Connessioni::Impl {
  Impl(ServiRichiesta s, LimitiConnessioni l) : servi(std::move(s)), limiti(l) {
    if (::pipe2(sveglia, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Impl() {
    if (ascolto >= 0) ::close(ascolto);
    ::close(sveglia[0]);
    ::close(sveglia[1]);
  }

  ServiRichiesta servi;
  LimitiConnessioni limiti;
  int ascolto = -1;
  int sveglia[2] = {-1, -1};
  std::atomic<bool> in_esecuzione{false};

  // Shared with the workers.
  std::mutex mutex;
  std::condition_variable lavoro;    // a request is ready, or the server stops
  std::condition_variable fine;      // a worker ended
  std::deque<PtrConnessione> pronte;     // complete heads waiting for a worker
  std::vector<PtrConnessione> ritornate;  // kept alive by a worker, back to the loop
  size_t lavoratori = 0;
  size_t liberi = 0;
  bool fermo = false;

  // Only the loop's thread.
  std::list<PtrConnessione> in_attesa;  // oldest first
  Orologio::time_point accetta_da{};

  void sveglia_ciclo() {
    char c = 1;
    [[maybe_unused]] auto n = ::write(sveglia[1], &c, 1);
  }

  // After a request the connection waits for the next, closes gently (our
  // side shut, the rest of what the client sends dropped), or closes at once
  // because the server stops.
  enum class Dopo { RESTA, CHIUDI, CHIUSA };

  // One request on the connection, and what becomes of the connection then.
  Dopo servi_una(Connessione& c, bool ultima) {
    chiudere_dopo = false;
    Flusso flusso(c, limiti);
    bool chiusa = false;
    bool ok = false;
    try {
      ok = servi(flusso, ultima, chiusa);
    } catch (...) {
      ok = false;
    }
    if (ultima) return Dopo::CHIUSA;
    return ok && !chiusa && !chiudere_dopo ? Dopo::RESTA : Dopo::CHIUDI;
  }

  void lavoratore() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++liberi;
      lavoro.wait(lock, [this] { return fermo || !pronte.empty(); });
      --liberi;
      if (pronte.empty()) break;  // stopping
      PtrConnessione c = std::move(pronte.front());
      pronte.pop_front();
      bool ultima = fermo;
      lock.unlock();
      Dopo dopo = servi_una(*c, ultima);
      lock.lock();
      if (dopo != Dopo::CHIUSA && !fermo) {
        c->in_chiusura = dopo == Dopo::CHIUDI;
        ritornate.push_back(std::move(c));
        sveglia_ciclo();
      } else {
        c.reset();
      }
    }
    --lavoratori;
    fine.notify_all();
  }

  // A complete head: to a free worker, to a new one, or queued. When no
  // thread can be started at all, the loop's own thread serves it.
  void consegna(PtrConnessione c) {
    std::unique_lock<std::mutex> lock(mutex);
    pronte.push_back(std::move(c));
    if (liberi > 0 || lavoratori >= limiti.in_servizio) {
      lavoro.notify_one();
      return;
    }
    ++lavoratori;
    try {
      std::thread([this] { lavoratore(); }).detach();
      return;
    } catch (...) {
      --lavoratori;  // no thread now (task or memory limit): the existing workers carry on
    }
    if (lavoratori > 0) return;
    PtrConnessione mia = std::move(pronte.back());
    pronte.pop_back();
    lock.unlock();
    Dopo dopo = servi_una(*mia, false);
    if (dopo == Dopo::CHIUSA) return;
    mia->in_chiusura = dopo == Dopo::CHIUDI;
    rimetti_in_attesa(std::move(mia));
  }

  void rimetti_in_attesa(PtrConnessione c) {
    if (c->in_chiusura) {
      ::shutdown(c->fd, SHUT_WR);
      c->scadenza = Orologio::now() + std::chrono::seconds(2);
      in_attesa.push_back(std::move(c));
      return;
    }
    c->compatta();
    if (c->testa_completa()) {
      consegna(std::move(c));
      return;
    }
    c->scadenza = Orologio::now() + std::chrono::seconds(c->in_sospeso() ? limiti.attesa_intestazioni_s
                                                                          : limiti.attesa_inattiva_s);
    in_attesa.push_back(std::move(c));
  }

  void rispetta_tetto() {
    while (in_attesa.size() > limiti.in_attesa) in_attesa.pop_front();
  }

  void accetta() {
    for (;;) {
      int fd = ::accept4(ascolto, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors or memory: make room, or pause accepting a moment.
          if (!in_attesa.empty()) {
            in_attesa.pop_front();
            continue;
          }
          accetta_da = Orologio::now() + std::chrono::milliseconds(100);
          return;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == ENETDOWN || errno == ENONET ||
            errno == EHOSTDOWN || errno == EHOSTUNREACH || errno == ENETUNREACH || errno == ENOPROTOOPT) {
          continue;  // that one connection failed: the next may be fine
        }
        accetta_da = Orologio::now() + std::chrono::milliseconds(100);  // anything else: try again shortly
        return;
      }
      if (fd >= FD_SETSIZE) {
        // The library refuses such descriptors; free a low one for the next.
        ::close(fd);
        if (!in_attesa.empty()) in_attesa.pop_front();
        continue;
      }
      int uno = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
      auto c = std::make_unique<Connessione>(fd);
      c->scadenza = Orologio::now() + std::chrono::seconds(limiti.attesa_inattiva_s);
      in_attesa.push_back(std::move(c));
      rispetta_tetto();
    }
  }

  // Reads what arrived; false when the connection is to be dropped.
  bool ricevi(Connessione& c) {
    char blocco[16 * 1024];
    for (int letture = 0; letture < 64; ++letture) {
      ssize_t n = ::recv(c.fd, blocco, sizeof blocco, 0);
      if (n > 0 && c.in_chiusura) continue;
      if (n > 0) {
        if (c.in_sospeso() == 0) {
          c.compatta();
          c.scadenza = Orologio::now() + std::chrono::seconds(limiti.attesa_intestazioni_s);
        }
        c.dati.append(blocco, static_cast<size_t>(n));
        // The body, if any, is the worker's to read.
        if (c.testa_completa()) return true;
        if (c.in_sospeso() > limiti.massimo_intestazioni) return false;
        if (static_cast<size_t>(n) < sizeof blocco) return true;
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;  // more next round: one connection never holds the loop
  }

  void ciclo() {
    std::vector<pollfd> pfd;
    for (;;) {
      std::vector<PtrConnessione> tornate;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (fermo) break;
        tornate.swap(ritornate);
      }
      for (auto& c : tornate) rimetti_in_attesa(std::move(c));
      rispetta_tetto();

      auto adesso = Orologio::now();
      bool accetto = adesso >= accetta_da;
      pfd.clear();
      pfd.push_back({sveglia[0], POLLIN, 0});
      pfd.push_back({accetto ? ascolto : -1, POLLIN, 0});
      auto prossima = adesso + std::chrono::seconds(1);
      for (const auto& c : in_attesa) {
        pfd.push_back({c->fd, POLLIN, 0});
        prossima = std::min(prossima, c->scadenza);
      }
      if (!accetto) prossima = std::min(prossima, accetta_da);
      auto attesa = std::chrono::duration_cast<std::chrono::milliseconds>(prossima - adesso).count();
      if (::poll(pfd.data(), pfd.size(), static_cast<int>(std::max<long long>(attesa, 0) + 1)) < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }

      if (pfd[0].revents & POLLIN) {
        char scarto[64];
        while (::read(sveglia[0], scarto, sizeof scarto) > 0) {
        }
      }
      // The waiting connections first: a complete head leaves, an idle one past its time closes.
      adesso = Orologio::now();
      // Only the connections polled above: an inline answer may append more.
      auto it = in_attesa.begin();
      for (size_t i = 2; i < pfd.size(); ++i) {
        Connessione& c = **it;
        short ev = pfd[i].revents;
        bool via = false;
        if (ev & POLLIN) {
          if (!ricevi(c)) {
            via = true;
          } else if (!c.in_chiusura && c.testa_completa()) {
            PtrConnessione pronta = std::move(*it);
            it = in_attesa.erase(it);
            consegna(std::move(pronta));
            continue;
          }
        } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
          via = true;
        }
        if (via || adesso >= c.scadenza) {
          it = in_attesa.erase(it);
        } else {
          ++it;
        }
      }
      if (pfd[1].revents & POLLIN) accetta();
    }
  }

  void chiudi_tutto() {
    in_attesa.clear();
    std::unique_lock<std::mutex> lock(mutex);
    fermo = true;
    lavoro.notify_all();
    fine.wait(lock, [this] { return lavoratori == 0; });
    pronte.clear();
    ritornate.clear();
  }
};

Connessioni::Connessioni(ServiRichiesta servi, LimitiConnessioni limiti)
    : impl_(std::make_unique<Impl>(std::move(servi), limiti)) {}

Connessioni::~Connessioni() {
  ferma();
}

int Connessioni::bind(const char* host, int porta) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  // Reusing the address lets a restart bind while old connections linger in
  // TIME_WAIT; never SO_REUSEPORT, which would let a second program share the port.
  int uno = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  if (::inet_pton(AF_INET, host, &a.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 128) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return 0;
  }
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  if (impl_->ascolto >= 0) ::close(impl_->ascolto);
  impl_->ascolto = fd;
  return ntohs(a.sin_port);
}

void Connessioni::ascolta() {
  if (impl_->ascolto < 0) return;
  impl_->in_esecuzione = true;
  impl_->ciclo();
  impl_->chiudi_tutto();
  ::close(impl_->ascolto);
  impl_->ascolto = -1;
  impl_->in_esecuzione = false;
}

void Connessioni::ferma() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fermo = true;
    impl_->lavoro.notify_all();
  }
  impl_->sveglia_ciclo();
}

bool Connessioni::in_esecuzione() const { return impl_->in_esecuzione; }

void Connessioni::chiudi_dopo_la_risposta() { chiudere_dopo = true; }

}  // namespace velmora::server
