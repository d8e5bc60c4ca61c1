// The connection loop with small limits: the oldest waiting connection gives
// way past the ceiling (those that never carried the key first), idle ones
// close, no more requests than the limit are served at once while the others
// wait their turn, and a body read by a worker has a time of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/presa.h"
#include "velmora/server/connessioni.h"

using namespace velmora::server;
using velmora::test::Presa;

namespace {

const char* RICHIESTA = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// Reads one request off the stream: the head, then a body of the declared length.
bool leggi_richiesta(httplib::Stream& s, std::string& testa) {
  char c;
  while (testa.find("\r\n\r\n") == std::string::npos) {
    if (s.read(&c, 1) != 1) return false;
    testa += c;
  }
  size_t lunghezza = testa.find("Content-Length: ");
  size_t corpo = lunghezza == std::string::npos ? 0 : std::stoul(testa.substr(lunghezza + 16));
  for (char blocco[256]; corpo > 0;) {
    ssize_t n = s.read(blocco, std::min(corpo, sizeof blocco));
    if (n <= 0) return false;
    corpo -= static_cast<size_t>(n);
  }
  return true;
}

class ConnessioniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LimitiConnessioni limiti;
    limiti.in_servizio = 2;
    limiti.in_attesa = 4;
    limiti.attesa_inattiva_s = 1;
    limiti.attesa_intestazioni_s = 1;
    limiti.corpo_nel_ciclo = 16;
    limiti.corpi_in_flusso = 1;
    limiti.corpo_s = 1;
    server = std::make_unique<Connessioni>(
        [this](httplib::Stream& s, bool, bool&) {
          std::string testa;
          if (!leggi_richiesta(s, testa)) return false;
          if (testa.rfind("GET /chiave ", 0) == 0) Connessioni::connessione_fidata();
          {
            std::lock_guard<std::mutex> lock(mutex);
            serviti.push_back(testa.substr(4, testa.find(' ', 4) - 4));
          }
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
  std::mutex mutex;
  std::vector<std::string> serviti;  // the paths, in the order their service began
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

TEST_F(ConnessioniTest, LaConnessioneDelProprietarioCedePerUltima) {
  Presa proprietario(porta);
  ASSERT_TRUE(proprietario.invia("GET /chiave HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(proprietario.ricevi(500).rfind("HTTP/1.1 200", 0), 0u);
  // Idle now, and the oldest: half-open connections past the ceiling make it
  // no less welcome.
  std::vector<std::unique_ptr<Presa>> estranee;
  for (int i = 0; i < 6; ++i) {
    estranee.push_back(std::make_unique<Presa>(porta));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(estranee[i]->chiusa_entro(300)) << i;
  EXPECT_FALSE(estranee[3]->chiusa_entro(50));
  EXPECT_FALSE(proprietario.chiusa_entro(50));
  ASSERT_TRUE(proprietario.invia(RICHIESTA));
  EXPECT_EQ(proprietario.ricevi(500).rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ConnessioniTest, LaRichiestaDelProprietarioPassaAvantiAlleAltreInCoda) {
  Presa proprietario(porta);
  ASSERT_TRUE(proprietario.invia("GET /chiave HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(proprietario.ricevi(500).rfind("HTTP/1.1 200", 0), 0u);
  // Two requests take both workers, two more wait; then the owner asks.
  std::vector<std::unique_ptr<Presa>> altre;
  for (int i = 1; i <= 4; ++i) {
    altre.push_back(std::make_unique<Presa>(porta));
    ASSERT_TRUE(altre.back()->invia("GET /altra" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(proprietario.invia("GET /ancora HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(proprietario.ricevi(1000).rfind("HTTP/1.1 200", 0), 0u);
  for (auto& p : altre) EXPECT_EQ(p->ricevi(1500).rfind("HTTP/1.1 200", 0), 0u);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(serviti.size(), 6u);
  EXPECT_EQ(serviti[3], "/ancora");
}

TEST_F(ConnessioniTest, UnCorpoLentoHaUnTempoENonPrendeTuttiILavoratori) {
  // Bodies longer than the loop keeps: read by a worker, one at a time here.
  std::vector<std::unique_ptr<Presa>> lenti;
  for (int i = 0; i < 2; ++i) {
    lenti.push_back(std::make_unique<Presa>(porta));
    ASSERT_TRUE(lenti.back()->invia("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Presa pagina(porta);
  ASSERT_TRUE(pagina.invia(RICHIESTA));
  EXPECT_EQ(pagina.ricevi(500).rfind("HTTP/1.1 200", 0), 0u);
  // A byte now and then, each well within the wait for the next: the body's
  // own time ends it.
  auto inizio = std::chrono::steady_clock::now();
  bool chiusa = false;
  while (!chiusa && std::chrono::steady_clock::now() - inizio < std::chrono::seconds(4)) {
    lenti[0]->invia("a");
    chiusa = lenti[0]->chiusa_entro(250);
  }
  EXPECT_TRUE(chiusa);
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::milliseconds(1800));
}

}  // namespace
