// The local SMTP server of tests/support/smtp_prova.py for one test, and the
// reading of the messages it received.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server_prova.h"

namespace velmora::test {

class ServerSmtp {
 public:
  // `modo` is ssl, tls or plain; the account is utente / segreta (and
  // "vuoto" with the empty password). Messages are kept under `cartella`.
  ServerSmtp(const char* modo, const Certificato& c, const std::filesystem::path& cartella);
  // The raw message and its envelope ("da", "a", "autenticato"), in arrival order.
  std::vector<std::pair<std::string, nlohmann::json>> ricevuti() const;

 private:
  std::filesystem::path posta_;
  ServerProva server_;

 public:
  int porta;
};

// The decoded bytes of the first part of a message with that content type
// (Python's email package reads it: the test does not trust our own encoder).
std::string parte_decodificata(const std::string& messaggio, const std::string& content_type);

}  // namespace velmora::test
