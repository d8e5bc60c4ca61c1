// Local servers of the tests (tests/support/*_prova.py), with a certificate
// authority made for the run.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

namespace velmora::test {

// A self-signed certificate for 127.0.0.1, made with openssl; trusting it
// means pointing SSL_CERT_FILE at `cert`.
struct Certificato {
  std::filesystem::path cert, chiave;
  Certificato(const std::filesystem::path& cartella, const std::string& nome);
};

// A Python server started with its arguments; it prints "port pid" first and
// is ended with SIGTERM when this object goes.
class ServerProva {
 public:
  ServerProva(const std::string& script, const std::string& argomenti);
  ~ServerProva();
  ServerProva(const ServerProva&) = delete;
  ServerProva& operator=(const ServerProva&) = delete;
  int porta = 0;

 private:
  FILE* uscita_ = nullptr;
  int pid_ = 0;
};

}  // namespace velmora::test
