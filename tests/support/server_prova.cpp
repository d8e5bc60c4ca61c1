/*
 * Runs the helper processes of the tests: openssl for a throwaway certificate, and a Python server
 * that lives as long as its object.
 */
#include "support/server_prova.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

namespace velmora::test {

Certificato::Certificato(const std::filesystem::path& cartella, const std::string& nome)
    : cert(cartella / (nome + ".pem")), chiave(cartella / (nome + ".key")) {
  std::string comando =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-keyout '" + chiave.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(comando.c_str()), 0) << "openssl";
}

ServerProva::ServerProva(const std::string& script, const std::string& argomenti) {
  // With exec the server replaces the shell, so pclose waits for the server itself.
  std::string comando =
      std::string("exec /usr/bin/python3 '") + VELMORA_SORGENTI + "/tests/support/" + script + "' " + argomenti;
  uscita_ = popen(comando.c_str(), "r");
  if (!uscita_ || std::fscanf(uscita_, "%d %d", &porta, &pid_) != 2) ADD_FAILURE() << script << " non partito";
}

ServerProva::~ServerProva() {
  // The signal must come first, or pclose would wait for a server still running.
  if (pid_ > 0) kill(pid_, SIGTERM);
  if (uscita_) pclose(uscita_);
}

}  // namespace velmora::test
