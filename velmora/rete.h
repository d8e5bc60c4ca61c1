// What every outgoing connection of the program shares (libcurl).
#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>

namespace velmora::rete {

using Curl = std::unique_ptr<CURL, void (*)(CURL*)>;

// A transfer handle, libcurl set up once per process. Certificates are
// checked against the system's authorities, or against the file named by
// SSL_CERT_FILE when that is set (how tests trust an authority of their own).
// Null when libcurl cannot make one.
Curl nuova();

// The failure's text as libcurl reports it: the detail when there is one.
std::string testo_errore(CURLcode rc, const char* dettaglio);

}  // namespace velmora::rete
