// The head of a request (request line and header fields) checked strictly
// before the HTTP library reads it: the library is lenient where leniency lets
// a request be read two ways (two lengths, an unknown transfer coding, a name
// followed by a space), and after a bad request line it reads every following
// header line as a request of its own. A head refused here is answered once and
// the connection is closed. Pure functions, safe from any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::server {

// The longest request line and the longest header line, line end included;
// the library gives up on longer ones.
inline constexpr size_t MASSIMO_RIGA_RICHIESTA = 8192;
inline constexpr size_t MASSIMO_RIGA_INTESTAZIONE = 8192;

struct EsameTesta {
  // 0 when the head is well formed, else the status of the refusal: 400 bad
  // syntax or framing (a body on a GET or HEAD too), 414 request line too long, 431 header line too long,
  // 501 a transfer coding other than chunked, 505 an HTTP version other than 1.x.
  int rifiuto = 0;
  size_t lunghezza = 0;               // bytes of the head, the empty line included
  std::optional<size_t> lunghezza_corpo;  // Content-Length, when given
  bool a_pezzi = false;               // Transfer-Encoding: chunked
  bool attende_continua = false;      // Expect: 100-continue
};

// Checks the head at the start of `dati`, which holds at least one empty line
// (CRLF CRLF, or a bare LF LF, which is refused) after the request line.
EsameTesta esamina_testa(std::string_view dati);

}  // namespace velmora::server
