// The connection loop with small limits: the oldest waiting connection gives
// way past the ceiling, idle ones close, and no more requests than the limit
// are served at once while the others wait their turn.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/presa.h"
#include "velmora/server/connessioni.h"

using namespace velmora::server;
using velmora::test::Presa;

namespace {

const char* RICHIESTA = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

class ConnessioniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LimitiConnessioni limiti;
    limiti.in_servizio = 2;
    limiti.in_attesa = 4;
    limiti.attesa_inattiva_s = 1;
    limiti.attesa_intestazioni_s = 1;
    server = std::make_unique<Connessioni>(
        [this](httplib::Stream& s, bool, bool&) {
          char testa[256];
          s.read(testa, sizeof testa);
          int ora = ++in_corso;
          int visto = massimo.load();
          while (ora > visto && !massimo.compare_exchange_weak(visto, ora)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          --in_corso;
          const std::string risposta = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          return s.write(risposta.data(), risposta.size()) > 0;
        },
        limiti);
    porta = server->bind("127.0.0.1", 0);
    ASSERT_GT(porta, 0);
    thread = std::thread([this] { server->ascolta(); });
  }
  void TearDown() override {
    server->ferma();
    thread.join();
  }

  std::unique_ptr<Connessioni> server;
  std::thread thread;
  int porta = 0;
  std::atomic<int> in_corso{0}, massimo{0};
};

TEST_F(ConnessioniTest, OltreIlTettoCedeLaPiuVecchiaELeInattiveSiChiudono) {
  std::vector<std::unique_ptr<Presa>> prese;
  for (int i = 0; i < 6; ++i) {
    prese.push_back(std::make_unique<Presa>(porta));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(prese[0]->chiusa_entro(500));
  EXPECT_TRUE(prese[1]->chiusa_entro(500));
  EXPECT_FALSE(prese[2]->chiusa_entro(200));
  // A request on a kept connection is answered, then every idle one closes.
  ASSERT_TRUE(prese[5]->invia(RICHIESTA));
  EXPECT_EQ(prese[5]->ricevi(1500).rfind("HTTP/1.1 200", 0), 0u);
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(prese[i]->chiusa_entro(2500)) << i;
}

TEST_F(ConnessioniTest, UnaTestaIncompletaNonOccupaUnLavoratore) {
  Presa lenta(porta);
  lenta.invia("GET / HTTP/1.1\r\nHo");
  std::vector<std::unique_ptr<Presa>> prese;
  for (int i = 0; i < 3; ++i) {
    prese.push_back(std::make_unique<Presa>(porta));
    ASSERT_TRUE(prese.back()->invia(RICHIESTA));
  }
  for (auto& p : prese) EXPECT_EQ(p->ricevi(1500).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(massimo.load(), 2);
  // The unfinished head is given up after its time.
  EXPECT_TRUE(lenta.chiusa_entro(2500));
}

}  // namespace
