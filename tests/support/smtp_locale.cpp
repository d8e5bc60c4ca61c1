/*
 * Starts a local mail server that leaves each message as numbered files in a folder, and reads
 * them back for the tests.
 */
#include "support/smtp_locale.h"

#include <unistd.h>

#include <cstdio>

#include "support/supporto.h"

namespace velmora::test {

namespace fs = std::filesystem;

// The folder is made before its path is used. Each member reads the one before it, so their
// declaration order matters.
ServerSmtp::ServerSmtp(const char* modo, const Certificato& c, const fs::path& cartella)
    : posta_((fs::create_directories(cartella / "posta"), cartella / "posta")),
      server_("smtp_prova.py", std::string(modo) + " '" + c.cert.string() + "' '" + c.chiave.string() + "' '" +
                                   posta_.string() + "' utente segreta"),
      porta(server_.porta) {}

std::vector<std::pair<std::string, nlohmann::json>> ServerSmtp::ricevuti() const {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  // Numbers start at 1 and the first gap ends the list; every .eml needs its .json.
  for (int n = 1; fs::exists(posta_ / (std::to_string(n) + ".eml")); ++n) {
    out.emplace_back(leggi_file(posta_ / (std::to_string(n) + ".eml")),
                     nlohmann::json::parse(leggi_file(posta_ / (std::to_string(n) + ".json"))));
  }
  return out;
}

std::string parte_decodificata(const std::string& messaggio, const std::string& content_type) {
  std::string comando = "/usr/bin/python3 -c \"import sys,email; m=email.message_from_bytes(sys.stdin.buffer.read()); "
                        "p=[x for x in m.walk() if x.get_content_type()=='" + content_type + "'][0]; "
                        "sys.stdout.buffer.write(p.get_payload(decode=True))\"";
  // The message goes through a file because popen works in one direction only. The process id
  // keeps parallel test programs apart.
  fs::path in = fs::temp_directory_path() / ("velmora-mail-" + std::to_string(getpid()));
  scrivi_file(in, messaggio);
  FILE* f = popen((comando + " < '" + in.string() + "'").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  fs::remove(in);
  return out;
}

}  // namespace velmora::test
