// How the server reads a request off the socket, seen over raw connections: a
// head that HTTP/1.1 does not allow is answered once and the connection ends,
// Range never multiplies an answer, slow bodies do not take the workers, and
// the server may be destroyed while it serves.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "http/cliente.h"
#include "support/presa.h"
#include "velmora/config.h"
#include "velmora/server.h"

using namespace velmora;
using namespace velmora::test;
using server::Richiesta;

namespace {

using Orologio = std::chrono::steady_clock;

class LetturaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both routes are added before the server starts. They exist only for these tests and are
    // reached with the cookie that carries the key.
    auto g = srv.app().gruppo("prova", "/prova");
    // Sends back the form field as the server read it, so a test can tell whether the body was put
    // together correctly.
    g.post("eco", "/eco", [](Richiesta& req) { return server::json({{"testo", req.form.testo("testo")}}); });
    // Holds its request for 800 ms. The timing helper subtracts the same number and the shutdown
    // test relies on it, so change them together.
    g.get("lento", "/lento", [](Richiesta&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      return server::json({{"ok", true}});
    });
    srv.avvia();
  }

  // The port is known only once the server has started. The line ending is left to the caller,
  // while cookie() brings its own.
  std::string host() const { return "127.0.0.1:" + std::to_string(srv.porta()); }
  std::string cookie() const { return "Cookie: velmora_token=" + srv.chiave() + "\r\n"; }

  // The owner's GET of a page on a connection of its own, in milliseconds.
  long long pagina_del_proprietario_ms() {
    // The clock starts before connecting, so time spent waiting for a free worker is counted as
    // well.
    auto inizio = Orologio::now();
    Presa presa(srv.porta());
    presa.invia("GET /prova/lento HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie() + "Connection: close\r\n\r\n");
    std::string r = presa.ricevi(20000);
    // rfind with position 0 looks only at the start of the string, so this means "begins with".
    // The other tests check the status line the same way.
    EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r.substr(0, 60);
    // Takes off the 800 ms the route sleeps, leaving what the server added: an answer after 950 ms
    // gives 150.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Orologio::now() - inizio).count() - 800;
  }

  ServerDiProva srv;
};

// Counts how often a text occurs; the tests use it on the status line to count the answers in what
// was received.
size_t conta(const std::string& testo, const std::string& cosa) {
  size_t n = 0;
  for (size_t i = testo.find(cosa); i != std::string::npos; i = testo.find(cosa, i + 1)) ++n;
  return n;
}

// Goes through malformed heads one by one. Each must get its own error status, a single answer and
// a closed connection, because after such a head the server cannot know where the next request
// begins.
TEST_F(LetturaTest, UnaTestaNonAmmessaHaUnaRispostaSolaEChiudeLaConnessione) {
  const std::string h = "Host: " + host() + "\r\n";
  const std::string k = cookie();
  struct Caso {
    const char* nome;
    std::string richiesta;
    int atteso;
  };
  // Each request is followed by lines that would read as requests of their own.
  std::vector<Caso> casi = {
      {"riga di richiesta con un campo in più", "GET / HTTP/1.1 x\r\n" + h + k + "A: b\r\nC: d\r\n\r\n", 400},
      {"riga di richiesta senza versione", "GET /\r\n" + h + k + "A: b\r\n\r\n", 400},
      {"versione sconosciuta", "GET / HTTP/2.0\r\n" + h + k + "\r\n", 505},
      {"due lunghezze diverse", "POST /prova/eco HTTP/1.1\r\n" + h + k +
                                    "Content-Length: 7\r\nContent-Length: 10\r\n\r\ntesto=aGET / HTTP/1.1\r\n\r\n", 400},
      {"lunghezza in elenco", "POST /prova/eco HTTP/1.1\r\n" + h + k + "Content-Length: 7, 7\r\n\r\ntesto=a", 400},
      {"lunghezza non numerica", "POST /prova/eco HTTP/1.1\r\n" + h + k + "Content-Length: +7\r\n\r\ntesto=a", 400},
      {"codifica sconosciuta", "POST /prova/eco HTTP/1.1\r\n" + h + k + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n",
       501},
      {"codifica oltre chunked", "POST /prova/eco HTTP/1.1\r\n" + h + k + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       501},
      {"chunked due volte", "POST /prova/eco HTTP/1.1\r\n" + h + k + "Transfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"lunghezza e codifica insieme", "POST /prova/eco HTTP/1.1\r\n" + h + k +
                                           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"spazio dopo il nome", "GET / HTTP/1.1\r\nHost : " + host() + "\r\n" + k + "\r\n", 400},
      {"riga ripiegata", "GET / HTTP/1.1\r\n" + h + k + "X-A: b\r\n c\r\n\r\n", 400},
      {"riga senza due punti", "GET / HTTP/1.1\r\n" + h + k + "senza valore\r\n\r\n", 400},
      {"a capo senza ritorno", "GET / HTTP/1.1\n" + h + k + "\n", 400},
      {"ritorno senza a capo", "GET / HTTP/1.1\r\n" + h + "X-A: b\rc\r\n" + k + "\r\n", 400},
      {"carattere di controllo nel valore", "GET / HTTP/1.1\r\n" + h + k + "X-A: b\x01" "c\r\n\r\n", 400},
      {"due host", "GET / HTTP/1.1\r\n" + h + h + k + "\r\n", 400},
      {"senza host", "GET / HTTP/1.1\r\n" + k + "\r\n", 400},
      {"corpo con un GET", "GET /static/css/velmora.css HTTP/1.1\r\n" + h + "Content-Length: 4\r\n\r\nabcd", 400},
      {"indirizzo troppo lungo", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + h + "\r\n", 414},
      {"intestazione troppo lunga", "GET / HTTP/1.1\r\n" + h + "X-A: " + std::string(9000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& caso : casi) {
    // A new connection for each case, since the server closes the one before.
    Presa presa(srv.porta());
    ASSERT_TRUE(presa.invia(caso.richiesta)) << caso.nome;
    std::string r = presa.ricevi(3000);
    // The space after the number ends the status code, so only the exact code matches.
    EXPECT_EQ(r.rfind("HTTP/1.1 " + std::to_string(caso.atteso) + " ", 0), 0u) << caso.nome << ": " << r.substr(0, 60);
    // A second status line would mean the leftover bytes were read as another request. With the
    // two lengths 7 and 10, reading 7 would leave "GET / HTTP/1.1" as a request of its own, while
    // reading 10 would take "GET" into the body.
    EXPECT_EQ(conta(r, "HTTP/1.1 "), 1u) << caso.nome;
    // The end of the connection is announced in the head and then checked on the socket itself
    // further down.
    EXPECT_NE(r.find("\r\nConnection: close\r\n"), std::string::npos) << caso.nome;
    // Even an answer given before any route is reached carries this header.
    EXPECT_NE(r.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << caso.nome;
    EXPECT_TRUE(presa.chiusa_entro(3000)) << caso.nome;
  }
  // After all the refusals the server still answers an ordinary request.
  EXPECT_EQ(srv.cliente().get("/").status, 200);
}

// What HTTP/1.1 allows is still read, and the connection stays for the next request.
TEST_F(LetturaTest, LeFormeAmmesseRestanoLette) {
  const std::string h = "Host: " + host() + "\r\n";
  const std::string k = cookie();
  // The echo route reads a form field, so each body has to be declared as a form.
  const std::string modulo = "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Caso {
    const char* nome;
    std::string richiesta;
    std::string corpo_atteso;
  };
  // The forms differ but each carries seven bytes of body. In pieces, "tes" (3) and "to=c" (4)
  // join into "testo=c". Header names and the word "Chunked" are matched whatever their case.
  std::vector<Caso> casi = {
      {"righe vuote prima della richiesta", "\r\n\r\nPOST /prova/eco HTTP/1.1\r\n" + h + k + modulo +
                                                "Content-Length: 7\r\n\r\ntesto=a",
       R"({"testo":"a"})"},
      {"la stessa lunghezza due volte", "POST /prova/eco HTTP/1.1\r\n" + h + k + modulo +
                                            "Content-Length: 7\r\ncontent-length: 7\r\n\r\ntesto=b",
       R"({"testo":"b"})"},
      {"a pezzi", "POST /prova/eco HTTP/1.1\r\n" + h + k + modulo +
                      "Transfer-Encoding: Chunked\r\n\r\n3\r\ntes\r\n4\r\nto=c\r\n0\r\n\r\n",
       R"({"testo":"c"})"},
      {"spazi e tabulazioni intorno ai valori", "POST /prova/eco HTTP/1.1\r\nHost:" + host() + " \r\n" + k + modulo +
                                                    "Content-Length:\t7 \r\n\r\ntesto=d",
       R"({"testo":"d"})"},
  };
  for (const auto& caso : casi) {
    Presa presa(srv.porta());
    ASSERT_TRUE(presa.invia(caso.richiesta)) << caso.nome;
    // The connection stays open after the answer, so the wait is kept short rather than relying on
    // the server to close.
    std::string r = presa.ricevi(500);
    EXPECT_EQ(r.rfind("HTTP/1.1 200 ", 0), 0u) << caso.nome << ": " << r.substr(0, 60);
    EXPECT_NE(r.find(caso.corpo_atteso), std::string::npos) << caso.nome;
    EXPECT_FALSE(presa.chiusa_entro(100)) << caso.nome;
    // The second request uses the same connection. Had the first body been read a byte short or
    // long, this request line would be spoiled and the answer would not be 200. It carries no
    // cookie, as a static file needs none.
    ASSERT_TRUE(presa.invia("GET /static/css/velmora.css HTTP/1.1\r\n" + h + "\r\n")) << caso.nome;
    EXPECT_EQ(presa.ricevi(500).rfind("HTTP/1.1 200 ", 0), 0u) << caso.nome;
  }
}

// Anyone may ask for a static file: whatever ranges are asked, the answer is
// the file once, whole.
TEST_F(LetturaTest, UnIntervalloNonMoltiplicaLaRisposta) {
  // The file on disk is the yardstick for every answer below.
  const std::string css = leggi_file(config::percorsi().PACKAGE_DIR / "static" / "css" / "velmora.css");
  // 2001 ranges, each the whole file: honoured one by one they would send it 2001 times. The value
  // is about 6000 characters, below the 9000 that another test sees refused as too long, so the
  // request does reach the file.
  std::string molti = "bytes=0-";
  for (int i = 0; i < 2000; ++i) molti += ",0-";
  struct Caso {
    const char* nome;
    std::string range;
  };
  std::vector<Caso> casi = {
      {"migliaia di intervalli", molti},
      {"due intervalli", "bytes=0-9,20-29"},
      {"un intervallo", "bytes=0-9"},
      {"la coda", "bytes=-10"},
  };
  for (const auto& caso : casi) {
    Presa presa(srv.porta());
    presa.invia("GET /static/css/velmora.css HTTP/1.1\r\nHost: " + host() + "\r\nRange: " + caso.range +
                "\r\nConnection: close\r\n\r\n");
    std::string r = presa.ricevi(5000);
    // 200 and not 206: the range is ignored, even when it is single and well formed.
    EXPECT_EQ(r.rfind("HTTP/1.1 200 ", 0), 0u) << caso.nome << ": " << r.substr(0, 60);
    EXPECT_EQ(r.find("Content-Range"), std::string::npos) << caso.nome;
    EXPECT_EQ(r.find("multipart/byteranges"), std::string::npos) << caso.nome;
    // The head ends at the first empty line; the four characters skipped are its line endings.
    size_t fine_testa = r.find("\r\n\r\n");
    ASSERT_NE(fine_testa, std::string::npos) << caso.nome;
    const std::string corpo = r.substr(fine_testa + 4);
    EXPECT_EQ(corpo.size(), css.size()) << caso.nome;
    // Compared inside EXPECT_TRUE, so a difference does not print the whole stylesheet twice.
    EXPECT_TRUE(corpo == css) << caso.nome;
  }
  // A page too.
  Presa pagina(srv.porta());
  // The closing tag stands far beyond the first ten bytes, so finding it shows that the page came
  // whole.
  pagina.invia("GET / HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie() + "Range: bytes=0-9\r\nConnection: close\r\n\r\n");
  std::string r = pagina.ricevi(5000);
  EXPECT_EQ(r.rfind("HTTP/1.1 200 ", 0), 0u) << r.substr(0, 60);
  EXPECT_NE(r.find("</html>"), std::string::npos);
}

// Sixteen clients with the key send a body a byte at a time, as many as there
// are workers: the owner's pages still answer at once.
TEST_F(LetturaTest, CorpiLentiNonOccupanoILavoratori) {
  // The head is left open here: each case adds its own headers and the empty line that ends it.
  const std::string testa = "POST /prova/eco HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie();
  const std::string modulo = "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Caso {
    const char* nome;
    std::string testa;
  };
  // Each case promises more than it sends: 100 bytes, 10 million, or a chunk of hexadecimal 40,
  // that is 64. Three bytes arrive in all, so none of these requests completes while the pages are
  // timed.
  std::vector<Caso> casi = {
      {"modulo", testa + modulo + "Content-Length: 100\r\n\r\n"},
      {"caricamento", testa + "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: 10000000\r\n\r\n"},
      {"a pezzi", testa + modulo + "Transfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& caso : casi) {
    // The vector keeps the sixteen connections open through the three rounds and closes them at
    // the end of each case.
    std::vector<std::unique_ptr<Presa>> lente;
    for (int i = 0; i < 16; ++i) {
      lente.push_back(std::make_unique<Presa>(srv.porta()));
      // Only the chunked case needs a chunk size before its data. The name is turned into a
      // std::string because comparing two char pointers would compare addresses.
      ASSERT_TRUE(lente.back()->invia(caso.testa + (caso.nome == std::string("a pezzi") ? "40\r\n" : "")));
    }
    // Gives the server time to read the sixteen heads before the first measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int volta = 0; volta < 3; ++volta) {
      // One more byte on every connection each round, so the bodies are slow but not idle.
      for (auto& p : lente) p->invia("t");
      // If the slow bodies held the workers, this page would have to wait for one to be freed and
      // go past the limit.
      EXPECT_LT(pagina_del_proprietario_ms(), 500) << caso.nome;
    }
  }
}

// The connection loop and every request in progress end before the server is gone.
TEST_F(LetturaTest, IlServerDistruttoMentreServeAttendeLaFine) {
  // A second server over the same application and key, held by pointer so that the test can
  // destroy it midway while the fixture's own stays up.
  auto server = std::make_unique<server::ServerHttp>(srv.app(), srv.chiave());
  // Port 0 lets the system pick a free one, read back on the next line.
  ASSERT_TRUE(server->bind(0));
  const int porta = server->porta();
  // The thread gets a plain pointer because reset() changes the unique_ptr from this thread while
  // the other is still inside ascolta().
  server::ServerHttp* in_ascolto = server.get();
  std::thread ascolto([in_ascolto] { in_ascolto->ascolta(); });
  Presa presa(porta);
  presa.invia("GET /prova/lento HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n" + cookie() + "\r\n");
  // Lets the request reach the route before the server is destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // About 600 of the 800 ms are left at this point; the limit of 400 leaves room for uneven
  // scheduling.
  auto inizio = Orologio::now();
  server.reset();
  // The request in progress (800 ms) ended first: its answer is already here.
  EXPECT_GE(Orologio::now() - inizio, std::chrono::milliseconds(400));
  EXPECT_EQ(presa.ricevi(100).rfind("HTTP/1.1 200", 0), 0u);
  // Returns only once ascolta() has ended. A thread still joinable when its object is destroyed
  // would end the whole process.
  ascolto.join();
}

}  // namespace
