// The connection loop of the loopback server: accept, wait for a complete
// request head without a thread, check it, wait for a short body too, hand the
// request to a bounded pool of workers, keep the connection for the next
// request or close it.
#include "velmora/server/connessioni.h"

#include <cassert>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmora/server/testa_richiesta.h"

namespace velmora::server {

namespace {

using Orologio = std::chrono::steady_clock;

thread_local bool chiudere_dopo = false;
thread_local bool con_chiave = false;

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
  // A request on it carried the access key.
  bool fidata = false;
  // The head of the request at `pos`, once complete; bytes from `pos` already
  // searched for its end, before it was.
  std::optional<EsameTesta> esame;
  size_t cercati = 0;
  // The request handed to a worker leaves its body on the socket.
  bool corpo_in_flusso = false;

  size_t in_sospeso() const { return dati.size() - pos; }
  // The request head (up to the empty line) is all here. Each byte is looked
  // at about once, however the head is split.
  bool testa_completa() {
    if (esame) return true;
    std::string_view v(dati);
    v.remove_prefix(pos);
    size_t da = cercati > 3 ? cercati - 3 : 0;
    bool trovata = v.find("\r\n\r\n", da) != std::string_view::npos || v.find("\n\n", da) != std::string_view::npos;
    cercati = v.size();
    return trovata;
  }
  // The request at `pos` was served: what follows is the next one.
  void nuova_richiesta() {
    esame.reset();
    cercati = 0;
    corpo_in_flusso = false;
  }
  // Empty lines before a request line are allowed and skipped.
  void salta_righe_vuote() {
    while (!esame && in_sospeso() >= 2 && dati[pos] == '\r' && dati[pos + 1] == '\n') {
      pos += 2;
      cercati = 0;
    }
  }
  void compatta() {
    dati.erase(0, pos);
    pos = 0;
  }
};

using PtrConnessione = std::unique_ptr<Connessione>;

int attendi(int fd, short evento, int millisecondi) {
  pollfd p{fd, evento, 0};
  for (;;) {
    int r = ::poll(&p, 1, millisecondi);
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
// comes first, then the socket, each wait bounded, and all that is read from
// the socket within the body's time.
class Flusso : public httplib::Stream {
 public:
  Flusso(Connessione& c, const LimitiConnessioni& l) : c_(c), l_(l), inizio_(Orologio::now()) {}

  bool is_readable() const override { return c_.in_sospeso() > 0 || attendi(c_.fd, POLLIN, attesa_lettura()) > 0; }
  bool is_writable() const override { return attendi(c_.fd, POLLOUT, l_.scrittura_s * 1000) > 0; }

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
      if (attendi(c_.fd, POLLOUT, l_.scrittura_s * 1000) <= 0) return -1;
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
      if (attesa_lettura() <= 0) return -1;
      ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n > 0) letti_ += static_cast<size_t>(n);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (attendi(c_.fd, POLLIN, attesa_lettura()) <= 0) return -1;
    }
  }

  // How long the next wait for bytes may last: the wait's own bound, within
  // what is left of the body's time (nothing left: 0).
  int attesa_lettura() const {
    auto concesso = std::chrono::seconds(l_.corpo_s) +
                    std::chrono::milliseconds(letti_ * 1000 / std::max<size_t>(l_.corpo_byte_al_secondo, 1));
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(inizio_ + concesso - Orologio::now()).count();
    return static_cast<int>(std::clamp<long long>(resta, 0, l_.lettura_s * 1000LL));
  }

  Connessione& c_;
  const LimitiConnessioni& l_;
  const Orologio::time_point inizio_;
  size_t letti_ = 0;
};

}  // namespace

struct Connessioni::Impl {
  Impl(ServiRichiesta s, LimitiConnessioni l, Rifiuto r) : servi(std::move(s)), limiti(l), rifiuto(std::move(r)) {
    if (::pipe2(sveglia, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Impl() {
    if (ascolto >= 0) ::close(ascolto);
    ::close(sveglia[0]);
    ::close(sveglia[1]);
  }

  ServiRichiesta servi;
  LimitiConnessioni limiti;
  Rifiuto rifiuto;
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
  size_t in_flusso = 0;  // workers reading a body from the socket
  bool fermo = false;
  // A thread is inside ascolta(); `uscito` tells when it has left.
  bool ascoltando = false;
  std::condition_variable uscito;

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
    con_chiave = false;
    Flusso flusso(c, limiti);
    bool chiusa = false;
    bool ok = false;
    try {
      ok = servi(flusso, ultima, chiusa);
    } catch (...) {
      ok = false;
    }
    c.nuova_richiesta();
    c.fidata = c.fidata || con_chiave;
    if (ultima) return Dopo::CHIUSA;
    return ok && !chiusa && !chiudere_dopo ? Dopo::RESTA : Dopo::CHIUDI;
  }

  // The queued request a worker takes now: the owner's before any other, then
  // the oldest. One whose body is on the socket waits while enough workers read
  // bodies (when stopping, nothing waits).
  std::deque<PtrConnessione>::iterator servibile() {
    const bool corpi_ammessi = fermo || in_flusso < limiti.corpi_in_flusso;
    auto prima = pronte.end();
    for (auto it = pronte.begin(); it != pronte.end(); ++it) {
      if (!corpi_ammessi && (*it)->corpo_in_flusso) continue;
      if ((*it)->fidata) return it;
      if (prima == pronte.end()) prima = it;
    }
    return prima;
  }

  // Invariants of the workers, checked in the test builds (under `mutex`):
  //  (1) the free workers are some of the workers, and the workers never exceed their limit;
  //  (2) a worker wakes with a request it may take, or because the loop is stopping;
  //  (3) a queued connection holds a whole head and is not being closed;
  //  (4) once stopped, no worker and no queued request is left.
  void lavoratore() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++liberi;
      assert(liberi <= lavoratori && lavoratori <= limiti.in_servizio);  // (1)
      lavoro.wait(lock, [this] { return fermo || servibile() != pronte.end(); });
      --liberi;
      auto scelta = servibile();
      assert(scelta != pronte.end() || fermo);  // (2)
      if (scelta == pronte.end()) break;  // stopping
      PtrConnessione c = std::move(*scelta);
      pronte.erase(scelta);
      const bool flusso = c->corpo_in_flusso;
      if (flusso) ++in_flusso;
      bool ultima = fermo;
      lock.unlock();
      Dopo dopo = servi_una(*c, ultima);
      lock.lock();
      if (flusso) {
        --in_flusso;
        lavoro.notify_one();  // a body that waited for its turn may go now
      }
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
    assert(c && !c->in_chiusura);  // (3)
    pronte.push_back(std::move(c));
    lavoro.notify_one();
    // A new worker while requests outnumber the free ones: several heads that
    // complete in one round of the loop each get a worker.
    if (pronte.size() <= liberi || lavoratori >= limiti.in_servizio) return;
    ++lavoratori;
    assert(lavoratori <= limiti.in_servizio);  // (1)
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

  // Our side shut; what the client still sends is dropped for a moment.
  void chiudi_con_garbo(Connessione& c) {
    c.in_chiusura = true;
    ::shutdown(c.fd, SHUT_WR);
    c.scadenza = Orologio::now() + std::chrono::seconds(2);
  }

  // A head refused before any worker saw it: one answer, then the connection
  // closes, so nothing after the head is read as another request.
  void rifiuta(Connessione& c) {
    const int codice = c.esame->rifiuto;
    std::string risposta = rifiuto ? rifiuto(codice)
                                   : "HTTP/1.1 " + std::to_string(codice) +
                                         " Rifiutata\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // A few hundred bytes on a connection with nothing else to send: the
    // socket takes them at once, or the client is gone.
    [[maybe_unused]] auto n = ::send(c.fd, risposta.data(), risposta.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    c.dati.clear();
    c.pos = 0;
    chiudi_con_garbo(c);
  }

  enum class Stato { ATTESA, PRONTA, RIFIUTATA };

  // Whether the request at `pos` can go to a worker: its head complete and
  // well formed and, for a short body, the body here too.
  Stato stato(Connessione& c) {
    if (c.in_chiusura || !c.testa_completa()) return Stato::ATTESA;
    if (!c.esame) {
      std::string_view v(c.dati);
      c.esame = esamina_testa(v.substr(c.pos));
    }
    const EsameTesta& e = *c.esame;
    if (e.rifiuto) return Stato::RIFIUTATA;
    const size_t corpo = e.lunghezza_corpo.value_or(0);
    c.corpo_in_flusso = e.a_pezzi || e.attende_continua || corpo > limiti.corpo_nel_ciclo;
    if (!c.corpo_in_flusso && c.in_sospeso() < e.lunghezza + corpo) return Stato::ATTESA;
    return Stato::PRONTA;
  }

  void rimetti_in_attesa(PtrConnessione c) {
    if (c->in_chiusura) {
      chiudi_con_garbo(*c);
      in_attesa.push_back(std::move(c));
      return;
    }
    c->compatta();
    c->salta_righe_vuote();
    switch (stato(*c)) {
      case Stato::PRONTA:
        consegna(std::move(c));
        return;
      case Stato::RIFIUTATA:
        rifiuta(*c);
        in_attesa.push_back(std::move(c));
        return;
      case Stato::ATTESA:
        break;
    }
    c->scadenza = Orologio::now() + std::chrono::seconds(c->in_sospeso() ? limiti.attesa_intestazioni_s
                                                                          : limiti.attesa_inattiva_s);
    in_attesa.push_back(std::move(c));
  }

  // Makes room: the oldest connection that never carried the key (or that is
  // closing anyway) goes first; the owner's idle ones only when none is left.
  void cedi_una() {
    auto it = std::find_if(in_attesa.begin(), in_attesa.end(),
                           [](const PtrConnessione& c) { return !c->fidata || c->in_chiusura; });
    in_attesa.erase(it != in_attesa.end() ? it : in_attesa.begin());
  }

  void rispetta_tetto() {
    while (in_attesa.size() > limiti.in_attesa) cedi_una();
  }

  void accetta() {
    for (;;) {
      int fd = ::accept4(ascolto, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors or memory: make room, or pause accepting a moment.
          if (!in_attesa.empty()) {
            cedi_una();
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
        if (!in_attesa.empty()) cedi_una();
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
        c.salta_righe_vuote();
        // A long body is the worker's to read; what follows a short one waits here.
        if (stato(c) != Stato::ATTESA) return true;
        if (c.in_sospeso() > limiti.massimo_intestazioni + (c.esame ? limiti.corpo_nel_ciclo : 0)) return false;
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
          } else if (Stato s = stato(c); s == Stato::PRONTA) {
            PtrConnessione pronta = std::move(*it);
            it = in_attesa.erase(it);
            consegna(std::move(pronta));
            continue;
          } else if (s == Stato::RIFIUTATA) {
            rifiuta(c);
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
    assert(liberi == 0);  // (4)
    pronte.clear();
    ritornate.clear();
  }
};

Connessioni::Connessioni(ServiRichiesta servi, LimitiConnessioni limiti, Rifiuto rifiuto)
    : impl_(std::make_unique<Impl>(std::move(servi), limiti, std::move(rifiuto))) {}

Connessioni::~Connessioni() {
  ferma();
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->uscito.wait(lock, [this] { return !impl_->ascoltando; });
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
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->ascoltando = true;
  }
  impl_->in_esecuzione = true;
  impl_->ciclo();
  impl_->chiudi_tutto();
  ::close(impl_->ascolto);
  impl_->ascolto = -1;
  impl_->in_esecuzione = false;
  // The last touch of this object: a destructor waiting on another thread may
  // free it as soon as the lock is released.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ascoltando = false;
  impl_->uscito.notify_all();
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

void Connessioni::connessione_fidata() { con_chiave = true; }

}  // namespace velmora::server
