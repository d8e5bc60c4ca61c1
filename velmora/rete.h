// What every outgoing connection of the program shares (libcurl).
#pragma once
#include "velmora/librerie/curl.h"

#include <memory>
#include <string>
#include <string_view>

namespace velmora::rete {

using Curl = std::unique_ptr<CURL, void (*)(CURL*)>;

// A transfer handle, libcurl set up once per process. Certificates are
// checked against the system's authorities, or against the file named by
// SSL_CERT_FILE when that is set (how tests trust an authority of their own).
// Null when libcurl cannot make one.
Curl nuova();
// The settings nuova() gives a handle, again on a handle reset for another use.
void imposta(CURL* c);

// What the landlord reads when a transfer failed, in Italian and without
// libcurl's words: what went wrong, by the class of the code, and what to do.
// `server` names the other end after "server" ("degli aggiornamenti",
// "della posta"). libcurl's own detail goes to the log only.
std::string testo_errore(CURLcode rc, const char* dettaglio, std::string_view server);

}  // namespace velmora::rete
