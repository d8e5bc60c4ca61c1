// The connections of the loopback server, kept on a short leash: one thread
// watches every open connection and the listening socket; a request goes to a
// small pool of workers only once its whole head (request line and headers)
// has arrived and was found well formed, and, for a short body, once the body
// has arrived too. Idle or slow connections therefore cost a descriptor, never
// a thread; the number of connections kept open has a ceiling, and past it the
// connections that never carried the access key give way first.
//
// Thread safety: bind() before ascolta(); ascolta() on one thread; ferma() from
// any thread; chiudi_dopo_la_risposta() and connessione_fidata() only from
// inside a ServiRichiesta call.
#pragma once
#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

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
  // A body up to this size (every typed form) is received by the loop with its
  // head, within the head's time: a client that sends it slowly holds no worker.
  size_t corpo_nel_ciclo = 64 * 1024;
  // Longer bodies (uploads, restores, imports) are read by a worker as they
  // arrive; at most this many at once, so that slow ones leave workers to the
  // pages. Below in_servizio.
  size_t corpi_in_flusso = 8;
  // Such a body must arrive within corpo_s seconds plus one second for every
  // corpo_byte_al_secondo bytes received: a 100 MB upload may take two minutes,
  // a client that sends a byte now and then is cut off after corpo_s.
  int corpo_s = 30;
  size_t corpo_byte_al_secondo = 1024 * 1024;
};

class Connessioni {
 public:
  // Serves one request read from the stream; false when the connection must
  // end. `ultima` asks the answer to close the connection; `chiusa` is set
  // when the client asked for that.
  using ServiRichiesta = std::function<bool(httplib::Stream& stream, bool ultima, bool& chiusa)>;
  // The whole answer (status line, headers, body) to a request whose head is
  // refused before it is served: 400, 414, 431, 501 or 505. It must announce
  // that the connection closes.
  using Rifiuto = std::function<std::string(int status)>;

  Connessioni(ServiRichiesta servi, LimitiConnessioni limiti = {}, Rifiuto rifiuto = {});
  // Stops serving and, when another thread is inside ascolta(), waits until it
  // has returned (every request in progress ended). ascolta() must not be
  // called once destruction has begun.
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
  // Called while a request is served: the request carried the access key, so
  // its connection, while idle, gives way only after every connection that did not.
  static void connessione_fidata();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::server
