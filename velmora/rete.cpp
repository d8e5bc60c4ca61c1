/*
 * Makes curl handles with the shared settings already applied and words their failures.
 */
#include "velmora/rete.h"

#include <cstdlib>
#include <mutex>

namespace velmora::rete {

Curl nuova() {
  static std::once_flag una_volta;
  // The global set-up must finish before any handle is made, and call_once makes concurrent first
  // callers wait for it.
  std::call_once(una_volta, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Curl c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return c;
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca);
  // Time-outs must not raise signals in a threaded server.
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  return c;
}

std::string testo_errore(CURLcode rc, const char* dettaglio) {
  // A null or empty detail falls back to curl's general text for the code.
  return dettaglio && *dettaglio ? std::string(dettaglio) : std::string(curl_easy_strerror(rc));
}

}  // namespace velmora::rete
