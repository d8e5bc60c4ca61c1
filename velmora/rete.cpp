/*
 * Gives outgoing transfers their libcurl handle and turns a failed transfer into a message for the
 * user. A caller takes a handle from nuova(), calls imposta() again if it resets that handle, and
 * passes the result code to testo_errore() when the transfer fails.
 */
#include "velmora/rete.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmora::rete {

Curl nuova() {
  static std::once_flag una_volta;
  // call_once makes threads that arrive together wait until the global set-up has finished, so no
  // handle is created here before it.
  std::call_once(una_volta, [] { lib::curl().curl_global_init(CURL_GLOBAL_DEFAULT); });
  Curl c(lib::curl().curl_easy_init(), lib::curl().curl_easy_cleanup);
  if (c) imposta(c.get());
  return c;
}

void imposta(CURL* c) {
  // A variable that is set but empty counts as unset.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) lib::curl().curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  // Time-outs must not raise signals in a threaded server.
  lib::curl().curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
}

std::string testo_errore(CURLcode rc, const char* dettaglio, std::string_view server) {
  // The server name is a string_view, which need not end in a NUL, so its length is passed along.
  // Without a detail text, libcurl's description of the code is logged.
  std::fprintf(stderr, "Velmora: connessione al server %.*s non riuscita: %s\n", static_cast<int>(server.size()),
               server.data(), dettaglio && *dettaglio ? dettaglio : lib::curl().curl_easy_strerror(rc));
  const std::string chi = "server " + std::string(server);
  // Codes that call for the same action share a message, and a code not listed here gets the
  // general one.
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Impossibile trovare il " + chi + ": controlla l'indirizzo del server e la connessione, poi riprova.";
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      return "Impossibile contattare il " + chi + ": controlla la connessione e riprova.";
    case CURLE_LOGIN_DENIED:
      return "Il " + chi + " ha rifiutato nome utente o password: controllali in Impostazioni.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
      return "La connessione sicura con il " + chi +
             " non è riuscita: controlla porta e sicurezza in Impostazioni e riprova.";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "La connessione con il " + chi + " si è interrotta: riprova tra poco.";
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
      return "Il " + chi + " ha risposto con un errore: riprova più tardi.";
    case CURLE_FILESIZE_EXCEEDED:
      return "La risposta del " + chi + " è troppo grande: riprova più tardi.";
    default:
      return "Comunicazione con il " + chi + " non riuscita: controlla la connessione e riprova.";
  }
}

}  // namespace velmora::rete
