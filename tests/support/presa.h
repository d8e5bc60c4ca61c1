// A raw TCP connection to a local server, for tests that must control every
// byte sent and see exactly what comes back and when the server closes.
#pragma once
#include <string>
#include <string_view>

namespace velmora::test {

class Presa {
 public:
  explicit Presa(int porta);
  ~Presa();
  Presa(const Presa&) = delete;
  Presa& operator=(const Presa&) = delete;
  bool aperta() const { return fd_ >= 0; }
  // False when the server no longer takes data.
  bool invia(std::string_view dati);
  // What arrives until the server closes, or until `ms` pass without data.
  std::string ricevi(int ms);
  // True when the server has closed the connection (waits up to `ms`).
  bool chiusa_entro(int ms);

 private:
  int fd_ = -1;
};

}  // namespace velmora::test
