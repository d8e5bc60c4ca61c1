// The connections of the loopback server, kept on a short leash: one thread
// watches every open connection and the listening socket; a request goes to a
// small pool of workers only once its whole head (request line and headers)
// has arrived. Idle or slow connections therefore cost a descriptor, never a
// thread, and the number of connections kept open has a ceiling.
#pragma once
#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace velmora::server {

struct LimitiConnessioni {
  // Requests served at once. One person uses the program: a browser opens at
  // most six connections to a host, the window about as many; sixteen leave
  // room for a few slow requests (an e-mail, a large report) while pages keep
  // answering, and every worker may hold a database connection and a stack.
  size_t in_servizio = 16;
  // Connections kept open while they wait for a request. Past this the oldest
  // waiting one is closed: a browser opens it again when it needs it. It also
  // keeps every descriptor of a connection below FD_SETSIZE, which the HTTP
  // library still checks.
  size_t in_attesa = 512;
  int attesa_inattiva_s = 5;      // an idle keep-alive connection is closed after this
  int attesa_intestazioni_s = 10;  // a request head must be complete within this
  int lettura_s = 5;               // each wait for body bytes
  int scrittura_s = 5;             // each wait to send answer bytes
  size_t massimo_intestazioni = 64 * 1024;
};

class Connessioni {
 public:
  // Serves one request read from the stream; false when the connection must
  // end. `ultima` asks the answer to close the connection; `chiusa` is set
  // when the client asked for that.
  using ServiRichiesta = std::function<bool(httplib::Stream& stream, bool ultima, bool& chiusa)>;

  Connessioni(ServiRichiesta servi, LimitiConnessioni limiti = {});
  ~Connessioni();
  Connessioni(const Connessioni&) = delete;
  Connessioni& operator=(const Connessioni&) = delete;

  // Binds host:porta (0: any free port) without sharing the port with any
  // other socket; returns the bound port, or 0 (errno set).
  int bind(const char* host, int porta);
  // Serves until ferma(); returns then, after the requests in progress ended.
  void ascolta();
  // Stops serving; callable from any thread, also before ascolta().
  void ferma();
  bool in_esecuzione() const;

  // Called while a request is served: close its connection after the answer
  // (a refused request whose body was never read).
  static void chiudi_dopo_la_risposta();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::server
