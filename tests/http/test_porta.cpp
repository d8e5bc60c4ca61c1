// The door over HTTP: the access key, the checks made from the headers before
// any body is read, body limits and uploads, text that is not UTF-8, short
// flash messages, the headers of every answer, no compression, and many idle
// or slow connections that leave the owner's pages answering.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <regex>
#include <thread>

#include "http/cliente.h"
#include "support/presa.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/server.h"
#include "velmora/server/porta.h"

using namespace velmora;
using namespace velmora::test;
using server::Json;
using server::Richiesta;

namespace {

// Fragment of the refusal page, matched against the body as it is; a change of wording in the
// program must be repeated here.
const char* SENZA_CHIAVE = "Accesso non consentito";
const char* NON_UTF8 = "caratteri non validi";
const char* TROPPO_GRANDE = "troppo grande";

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose two top bits are 10.
// "è" is C3 A8: C3 counts, A8 does not, so two bytes give one. It does not validate, so it is
// meant for text already known to be UTF-8.
size_t caratteri(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Gives each test its own running server with four extra routes under /prova. They let a test see
// what a handler received, and produce flash messages on demand, without going through the
// program's own pages.
class PortaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test routes are added before the server starts. The upload handler captures the fixture,
    // so what it notes down can be read by the test once the answer is back.
    auto g = srv.app().gruppo("prova", "/prova");
    // Describes what reached the handler, files included, while they exist.
    g.post("carica", "/carica", [this](Richiesta& req) {
      Json files = Json::array();
      for (const auto& f : req.files) {
        auto permessi = fs::status(f.percorso).permissions();
        // The path is kept so that a test can look for the file after the request. An empty list
        // at the end of a test also shows that no file reached this handler.
        caricati.push_back(f.percorso);
        // The content is compared here, so the binary bytes never have to pass through JSON.
        // "privato" is true when neither the group nor others hold any permission bit: mode 0600
        // passes, 0640 does not.
        files.push_back({{"campo", f.campo},
                         {"nome", f.nome_file},
                         {"tipo", f.content_type},
                         {"dimensione", f.dimensione},
                         {"uguale", f.leggi() == contenuto_file},
                         {"privato", (permessi & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none}});
      }
      // Fields are listed as pairs in an array and not as a JSON object, so that a name sent twice
      // stays twice and in order.
      Json campi = Json::array();
      for (const auto& [k, v] : req.form.voci()) campi.push_back({k, v});
      return server::json({{"campi", campi}, {"files", files}});
    });
    // Leaves one message built from "nome" plus as many 150-character ones as "altri" says: 30
    // gives 31 messages. std::stoi throws on a missing or non-numeric value, so the tests send
    // "altri" each time, "0" included.
    g.post("messaggi", "/messaggi", [](Richiesta& req) {
      req.flash("success", "Salvato «" + req.form.testo("nome") + "».");
      for (int i = 0; i < std::stoi(req.form.testo("altri")); ++i) req.flash("info", std::string(150, 'x'));
      return server::redirect(server::url_for("prova.pagina"));
    });
    // A message made of bytes that are not text (read from a damaged file, say).
    g.post("binario", "/binario", [](Richiesta& req) {
      // The bytes FF and FE cannot occur anywhere in valid UTF-8. The full stop after them also
      // ends the hex escape in the literal.
      req.flash("success", "Salvato \xFF\xFE.");
      return server::redirect(server::url_for("prova.pagina"));
    });
    // Where both redirects above land. url_for finds it as "prova.pagina", the group's name and
    // the route's, and the page it renders shows the pending flash messages.
    g.get("pagina", "/pagina", [](Richiesta& req) { return server::render(req, "in_preparazione.html"); });
    srv.avvia();
  }

  // Shows whether a request wrote anything. COUNT(*) gives a row even for an empty table, so the
  // result is dereferenced without a check.
  long long immobili() { return srv.db()->query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"); }
  // Value of the Host header for the requests written by hand on a raw socket; the port is part of
  // what the door compares.
  std::string host() const { return "127.0.0.1:" + std::to_string(srv.porta()); }
  std::string cookie_chiave() const { return "velmora_token=" + srv.chiave(); }

  ServerDiProva srv;
  std::string contenuto_file;
  std::vector<fs::path> caricati;
};

// Tries the ways of presenting a key, right and wrong, from a client that holds no cookie of its
// own. Only the case's own headers and address can let it in.
TEST_F(PortaTest, SoloChiHaLaChiaveEntra) {
  {
    auto db = srv.db();
    // A recognizable name in the stored data: the admitted case must show it and the refused ones
    // must not.
    database::scrivi_impostazione(*db, "nome_proprietario", "Gianna Segreta");
  }
  std::string k = srv.chiave();
  // As long as the real key, so that its refusal cannot come from the length alone; the shortened
  // key below covers the length.
  std::string altra = std::string(k.size(), 'f');
  struct Caso {
    const char* nome;
    std::string percorso;
    httplib::Headers intestazioni;
    int atteso;
    const char* testo;
  };
  // The address accepts the ticket and never the key itself, which is why the right key after
  // ?token= is refused as well. The static file is served without a key. An empty text marks a
  // case where the status is what matters.
  std::vector<Caso> casi = {
      {"nessuna chiave", "/", {}, 403, SENZA_CHIAVE},
      {"cookie con un'altra chiave", "/", {{"Cookie", "velmora_token=" + altra}}, 403, SENZA_CHIAVE},
      {"cookie con la chiave accorciata", "/", {{"Cookie", "velmora_token=" + k.substr(1)}}, 403, SENZA_CHIAVE},
      {"un'altra chiave nell'indirizzo", "/?token=" + altra, {}, 403, SENZA_CHIAVE},
      {"la chiave del cookie nell'indirizzo", "/?token=" + k, {}, 403, SENZA_CHIAVE},
      {"chiave in un altro campo", "/?chiave=" + k, {}, 403, SENZA_CHIAVE},
      {"cookie giusto", "/", {{"Cookie", "a=1; velmora_token=" + k}}, 200, "Gianna Segreta"},
      {"file statico senza chiave", "/static/css/velmora.css", {}, 200, ""},
      {"endpoint JSON senza chiave", "/sys/apri-url?url=https://x.it", {}, 403, SENZA_CHIAVE},
  };
  for (const auto& caso : casi) {
    // The last argument keeps the client from following redirects, so the status is that of the
    // first answer.
    auto r = srv.estraneo().get(caso.percorso, caso.intestazioni, false);
    EXPECT_EQ(r.status, caso.atteso) << caso.nome;
    EXPECT_TRUE(r.contiene(caso.testo)) << caso.nome;
    // A refused request learns nothing of the stored data.
    if (caso.atteso == 403) {
      EXPECT_FALSE(r.contiene("Gianna")) << caso.nome;
    }
  }
  // These three fields are enough to save a property when the key is present, as PortaWeb shows,
  // so the refusal here is due to the missing key and not to the form.
  auto r = srv.estraneo().post("/immobili/salva", {{"nome", "Casa"}, {"indirizzo", "Via A"}, {"citta", "Roma"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(immobili(), 0);
}

// The printed address carries a ticket: its first use gets the key cookie,
// host-only; a later use is refused unless the browser already holds the key.
TEST_F(PortaTest, LIndirizzoStampatoApreIlProgrammaUnaVoltaSola) {
  std::string stampato = srv.indirizzo();
  std::string prefisso = "http://127.0.0.1:" + std::to_string(srv.porta()) + "/?token=";
  // An assertion and not an expectation, because the ticket is cut out below by the length of this
  // prefix.
  ASSERT_EQ(stampato.rfind(prefisso, 0), 0u) << stampato;
  std::string biglietto = stampato.substr(prefisso.size());
  EXPECT_NE(biglietto, srv.chiave());

  // Asked by several clients at once, the ticket opens the program for one of them.
  std::vector<Cliente> clienti;
  // Answers and clients are all in place before any thread starts. Each thread then writes its own
  // element, so no lock is needed and no vector grows under a running thread.
  std::vector<Pagina> risposte(8);
  for (size_t i = 0; i < risposte.size(); ++i) clienti.push_back(srv.estraneo());
  {
    std::vector<std::thread> insieme;
    for (size_t i = 0; i < risposte.size(); ++i) {
      // The index is captured by value since the loop goes on changing it; the rest is captured by
      // reference, which holds because the threads are joined before the block ends.
      insieme.emplace_back([&, i] { risposte[i] = clienti[i].get("/?token=" + biglietto, {}, false); });
    }
    for (auto& t : insieme) t.join();
  }
  // The size of the vector stands for "nobody yet". With 8 answers, a 302 at index 3 sets it to 3;
  // another at index 5 would then find 3 instead of 8 and fail.
  size_t entrato = risposte.size();
  for (size_t i = 0; i < risposte.size(); ++i) {
    if (risposte[i].status == 302) {
      EXPECT_EQ(entrato, risposte.size()) << "due clienti entrati con lo stesso indirizzo";
      entrato = i;
    } else {
      EXPECT_EQ(risposte[i].status, 403);
    }
  }
  // With no winner the index would be 8, past the end of both vectors.
  ASSERT_LT(entrato, risposte.size());
  Cliente& c = clienti[entrato];
  const Pagina& r = risposte[entrato];
  EXPECT_EQ(r.intestazione("Location"), "/");
  std::string cookie = r.intestazione("Set-Cookie");
  EXPECT_EQ(cookie.rfind("velmora_token=" + srv.chiave() + ";", 0), 0u) << cookie;
  // HttpOnly hides the cookie from page scripts, SameSite=Strict keeps the browser from sending it
  // with requests started by other sites, and Path=/ makes it cover all the pages.
  for (const char* attributo : {"; HttpOnly", "; SameSite=Strict", "; Path=/"}) {
    EXPECT_NE(cookie.find(attributo), std::string::npos) << attributo;
  }
  // A cookie without a Domain attribute goes back to the exact host that set it and not to its
  // subdomains.
  EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;
  // The winner now holds the cookie, so the plain address works without any ticket.
  EXPECT_EQ(c.get("/").status, 200);

  // A new client with no cookie: the spent ticket gives it an explanation and no key.
  auto di_nuovo = srv.estraneo().get("/?token=" + biglietto, {}, false);
  EXPECT_EQ(di_nuovo.status, 403);
  EXPECT_TRUE(di_nuovo.contiene("già stato usato")) << di_nuovo.corpo;
  EXPECT_TRUE(di_nuovo.contiene("riavvialo")) << di_nuovo.corpo;
  EXPECT_EQ(di_nuovo.intestazione("Set-Cookie"), "");

  // The browser that holds the key is sent on to the same address without the ticket.
  struct Caso {
    std::string chiesto, atteso;
  };
  // The token is removed wherever it stands in the query, and the other fields keep their order. A
  // path that begins with two slashes would be read by a browser as another host's address, so
  // that case goes to "/" instead.
  std::vector<Caso> casi = {
      {"/?token=" + biglietto, "/"},
      {"/inquilini/?q=rossi&token=" + biglietto + "&pagina=2", "/inquilini/?q=rossi&pagina=2"},
      {"//evil.example/?token=" + biglietto, "/"},
  };
  for (const auto& caso : casi) {
    auto ancora = c.get(caso.chiesto, {}, false);
    EXPECT_EQ(ancora.status, 302) << caso.chiesto;
    EXPECT_EQ(ancora.intestazione("Location"), caso.atteso) << caso.chiesto;
    // The browser already has the key, so no new cookie is issued.
    EXPECT_EQ(ancora.intestazione("Set-Cookie"), "") << caso.chiesto;
  }
}

// Web mode: the pages and the key cookie live under the run's own host name
// alone; the loopback names, which every program on this machine shares,
// serve the static files and a page that says where the program is.
TEST(PortaWeb, LaChiaveValeSoloSottoIlNomeDiQuestaEsecuzione) {
  // The server is made here and not by the fixture, because it must be started with a host name
  // and PortaTest starts it without one.
  ServerDiProva srv;
  std::string nome = server::nome_host_casuale();
  // regex_match must cover the whole string: "v-", 32 lowercase hex digits, which make 128 bits,
  // then ".localhost". The next line checks that a second call gives a different name.
  EXPECT_TRUE(std::regex_match(nome, std::regex("v-[0-9a-f]{32}\\.localhost"))) << nome;
  EXPECT_NE(nome, server::nome_host_casuale());
  srv.avvia(nome);
  std::string porta = ":" + std::to_string(srv.porta());
  std::string stampato = srv.indirizzo();
  EXPECT_EQ(stampato.rfind("http://" + nome + porta + "/?token=", 0), 0u) << stampato;
  // Six is the length of "token=".
  std::string biglietto = stampato.substr(stampato.find("token=") + 6);

  // The run's name reaches the server as the Host header, port included, and it is by this header
  // that the cases below differ.
  httplib::Headers nostro = {{"Host", nome + porta}};
  auto c = srv.estraneo();
  auto entra = c.get("/?token=" + biglietto, nostro, false);
  EXPECT_EQ(entra.status, 302);
  EXPECT_EQ(c.cookie("velmora_token"), srv.chiave());

  std::string cookie = "velmora_token=" + srv.chiave();
  std::string maiuscolo = nome;
  // toupper is defined for values of unsigned char, hence the inner cast. Host names do not depend
  // on case, so the result must be accepted like the original.
  for (auto& ch : maiuscolo) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Caso {
    const char* nome;
    std::string metodo, percorso;
    httplib::Headers intestazioni;
    int atteso;
    const char* testo;
  };
  // The key is right in each case that carries a cookie, so the Host and Origin decide. The port
  // counts too: the right name with port 1 is refused. A form must come from a page of this same
  // name and port, so the loopback origin is refused although it is the same machine.
  std::vector<Caso> casi = {
      {"nome di questa esecuzione", "GET", "/", {{"Host", nome + porta}, {"Cookie", cookie}}, 200, "Dashboard"},
      {"nome in maiuscolo", "GET", "/", {{"Host", maiuscolo + porta}, {"Cookie", cookie}}, 200, "Dashboard"},
      {"127.0.0.1 con la chiave", "GET", "/", {{"Host", "127.0.0.1" + porta}, {"Cookie", cookie}}, 403, "localhost"},
      {"localhost con la chiave", "GET", "/", {{"Host", "localhost" + porta}, {"Cookie", cookie}}, 403, "localhost"},
      {"127.0.0.1 con il biglietto", "GET", "/?token=" + biglietto, {{"Host", "127.0.0.1" + porta}}, 403, "localhost"},
      {"un altro nome .localhost", "GET", "/", {{"Host", "v-0.localhost" + porta}, {"Cookie", cookie}}, 403, ""},
      {"il nome su un'altra porta", "GET", "/", {{"Host", nome + ":1"}, {"Cookie", cookie}}, 403, ""},
      {"file statico da 127.0.0.1", "GET", "/static/css/velmora.css", {{"Host", "127.0.0.1" + porta}}, 200, ""},
      {"modulo da una pagina di 127.0.0.1", "POST", "/immobili/salva",
       {{"Host", nome + porta}, {"Cookie", cookie}, {"Origin", "http://127.0.0.1" + porta}}, 403, ""},
      {"modulo da una pagina nostra", "POST", "/immobili/salva",
       {{"Host", nome + porta}, {"Cookie", cookie}, {"Origin", "http://" + nome + porta}}, 302, ""},
  };
  for (const auto& caso : casi) {
    auto e = srv.estraneo();
    // The form fields matter only to the POST cases. Redirects are not followed, so that a
    // successful save is seen as its 302.
    auto r = caso.metodo == "GET" ? e.get(caso.percorso, caso.intestazioni, false)
                                  : e.post(caso.percorso, {{"nome", "Casa"}, {"indirizzo", "Via A"}, {"citta", "Roma"}},
                                           caso.intestazioni, false);
    EXPECT_EQ(r.status, caso.atteso) << caso.nome;
    EXPECT_TRUE(r.contiene(caso.testo)) << caso.nome << ": " << r.corpo.substr(0, 300);
  }
  // Two cases post the form and one property exists: the refused one wrote nothing.
  EXPECT_EQ(srv.db()->query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"), 1);
}

TEST_F(PortaTest, SitiOriginiEMetodiEstraneiRifiutati) {
  struct Caso {
    const char* nome;
    std::string metodo;
    httplib::Headers intestazioni;
    int atteso;
  };
  // Header values are compared without regard to case. "same-site" is refused because browsers
  // ignore the port when they decide it, so a page from another local port would qualify; "none"
  // is what they send for an address typed by the user. An Origin must match the port as well, so
  // port 1 is refused.
  std::vector<Caso> casi = {
      {"Sec-Fetch-Site maiuscolo", "GET", {{"Sec-Fetch-Site", "Cross-Site"}}, 403},
      {"Sec-Fetch-Site stesso sito", "GET", {{"Sec-Fetch-Site", "SAME-SITE"}}, 403},
      {"Sec-Fetch-Site stessa origine", "GET", {{"Sec-Fetch-Site", "Same-Origin"}}, 200},
      {"aperto dall'utente", "GET", {{"Sec-Fetch-Site", "none"}}, 200},
      {"Origin di un'altra porta", "POST", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"Origin maiuscola", "POST", {{"Origin", "HTTP://127.0.0.1:" + std::to_string(srv.porta())}}, 302},
      {"Host maiuscolo", "GET", {{"Host", "LOCALHOST:" + std::to_string(srv.porta())}}, 200},
  };
  for (const auto& caso : casi) {
    // A new client with the key for each case, so that a 403 can only come from the header under
    // test.
    auto c = srv.cliente();
    auto r = caso.metodo == "GET" ? c.get("/risorse", caso.intestazioni, false)
                                  : c.post("/prova/messaggi", {{"nome", "x"}, {"altri", "0"}}, caso.intestazioni, false);
    EXPECT_EQ(r.status, caso.atteso) << caso.nome;
  }
  httplib::Client http("127.0.0.1", srv.porta());
  // The key is given by hand so that the request passes the door and is refused for its method:
  // 405 and not 403.
  auto r = http.Put("/immobili/salva", {{"Cookie", cookie_chiave()}}, "nome=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
}

// The answer comes from the headers alone: the body is never sent here, and a
// server that waited for it would not answer at all.
TEST_F(PortaTest, LaPortaRispondePrimaDiLeggereIlCorpo) {
  std::string forma = "Content-Type: application/x-www-form-urlencoded\r\n";
  // 20 MB, ten times what a form may hold. The cases that expect 403 would be over the limit too,
  // so they also show that host, key and origin are judged before the size.
  std::string venti_mb = "Content-Length: 20971520\r\n";
  struct Caso {
    const char* nome;
    std::string testa;
    const char* atteso;
  };
  // The two sizes are one byte over their limits: 2 * 1024 * 1024 + 1 and 100 * 1024 * 1024 + 1.
  // The content type decides which limit applies. In the last case the first line received must be
  // the final 403, not an interim "100 Continue".
  std::vector<Caso> casi = {
      {"host estraneo", "Host: evil.example:" + std::to_string(srv.porta()) + "\r\n" + forma + venti_mb,
       "HTTP/1.1 403"},
      {"senza chiave", "Host: " + host() + "\r\n" + forma + venti_mb, "HTTP/1.1 403"},
      {"origine estranea", "Host: " + host() + "\r\nCookie: " + cookie_chiave() + "\r\nOrigin: http://evil.example\r\n" +
                               forma + venti_mb,
       "HTTP/1.1 403"},
      {"modulo oltre 2 MB", "Host: " + host() + "\r\nCookie: " + cookie_chiave() + "\r\n" + forma +
                                "Content-Length: 2097153\r\n",
       "HTTP/1.1 413"},
      {"caricamento oltre 100 MB", "Host: " + host() + "\r\nCookie: " + cookie_chiave() +
                                       "\r\nContent-Type: multipart/form-data; boundary=xyz\r\n"
                                       "Content-Length: 104857601\r\n",
       "HTTP/1.1 413"},
      {"in attesa di 100-continue", "Host: evil.example\r\nExpect: 100-continue\r\n" + forma + venti_mb,
       "HTTP/1.1 403"},
  };
  for (const auto& caso : casi) {
    Presa presa(srv.porta());
    // The empty line ends the headers; the announced body never follows.
    ASSERT_TRUE(presa.invia("POST /immobili/salva HTTP/1.1\r\n" + caso.testa + "\r\n"));
    std::string risposta = presa.ricevi(3000);
    EXPECT_EQ(risposta.rfind(caso.atteso, 0), 0u) << caso.nome << ": " << risposta.substr(0, 80);
    // The connection has to be closed after such an answer: if it stayed open, body bytes arriving
    // later would be taken for the start of another request.
    EXPECT_NE(risposta.find("Connection: close"), std::string::npos) << caso.nome;
    EXPECT_TRUE(presa.chiusa_entro(3000)) << caso.nome;
  }
  // After all the refusals the server still answers its owner, and no form was saved.
  auto pagina = srv.cliente().get("/");
  EXPECT_EQ(pagina.status, 200);
  EXPECT_EQ(immobili(), 0);
}

TEST_F(PortaTest, CorpiOltreIlLimiteLettiSoloFinoAlLimite) {
  // Ten bytes over 2 MB in one value, so the field alone exceeds the limit for forms.
  std::string grande(2 * 1024 * 1024 + 10, 'a');
  auto c = srv.cliente();
  auto dichiarato = c.post("/immobili/salva", {{"nome", grande}, {"indirizzo", "Via A"}, {"citta", "Roma"}});
  EXPECT_EQ(dichiarato.status, 413);
  EXPECT_TRUE(dichiarato.contiene(TROPPO_GRANDE));
  // Text fields of an upload form count like a typed form.
  auto multipart = c.post_multipart("/prova/carica", {{"note", grande}}, {});
  EXPECT_EQ(multipart.status, 413);
  EXPECT_TRUE(multipart.contiene(TROPPO_GRANDE));

  // Without a declared length (chunked) the bytes are counted as they come.
  httplib::Client http("127.0.0.1", srv.porta());
  http.set_read_timeout(20, 0);
  // Posts a body of unknown length: the head, then "byte" letters in blocks of 64 KB, then the
  // tail. Given no length, httplib sends it chunked and calls the provider again until done() is
  // called. 3 MB take 48 blocks.
  auto a_pezzi = [&](const std::string& percorso, const std::string& tipo, std::string testa, size_t byte,
                     std::string coda) {
    size_t inviati = 0;
    return http.Post(
        percorso, {{"Cookie", cookie_chiave()}},
        [&, testa, coda, byte](size_t, httplib::DataSink& sink) mutable {
          static const std::string blocco(64 * 1024, 'a');
          // The head goes out on the first call and is then emptied so that it is not repeated.
          // This change to a captured copy is why the lambda is mutable.
          if (!testa.empty()) sink.write(testa.data(), testa.size()), testa.clear();
          if (inviati < byte) {
            size_t n = std::min(blocco.size(), byte - inviati);
            inviati += n;
            // A failed write returns false, which stops the sending.
            return sink.write(blocco.data(), n);
          }
          sink.write(coda.data(), coda.size());
          sink.done();
          return true;
        },
        tipo);
  };
  auto r = a_pezzi("/immobili/salva", "application/x-www-form-urlencoded", "nome=", 3 * 1024 * 1024, "");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 413);
  r = a_pezzi("/prova/carica", "multipart/form-data; boundary=xyz",
              "--xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"grande.bin\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n",
              server::LIMITE_CARICAMENTO + 1, "\r\n--xyz--\r\n");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 413);
  EXPECT_NE(r->body.find("100 MB"), std::string::npos);
  EXPECT_TRUE(caricati.empty());
  EXPECT_EQ(immobili(), 0);
  // Nothing of the refused upload stays on disk.
  const fs::path& temporanei = config::percorsi().CARICAMENTI_DIR;
  // is_empty throws on a missing directory, so existence is tested first; a directory that was
  // never created is fine.
  EXPECT_TRUE(!fs::exists(temporanei) || fs::is_empty(temporanei));
}

TEST_F(PortaTest, FileCaricatiSuDiscoPrivatoFinoAllaFineDellaRichiesta) {
  // The length is given because the literal contains a zero byte, which would otherwise end the
  // string after "%PDF". 4 + 1 + 7 + 1 bytes make 13, and with the filling the file has 307213.
  contenuto_file = std::string("%PDF\0binario\xFF", 13) + std::string(300 * 1024, 'z');
  auto r = srv.cliente().post_multipart(
      "/prova/carica", {{"descrizione", "Contratto «firmato»"}, {"descrizione", "seconda"}},
      {{"documento", "contratto è.pdf", contenuto_file, "application/pdf"}, {"vuoto", "", "", "application/octet-stream"}});
  ASSERT_EQ(r.status, 200) << r.corpo.substr(0, 300);
  Json j = Json::parse(r.corpo);
  EXPECT_EQ(j["campi"], Json::parse(R"([["descrizione","Contratto «firmato»"],["descrizione","seconda"]])"));
  ASSERT_EQ(j["files"].size(), 2u);
  EXPECT_EQ(j["files"][0], Json({{"campo", "documento"},
                                 {"nome", "contratto è.pdf"},
                                 {"tipo", "application/pdf"},
                                 {"dimensione", contenuto_file.size()},
                                 {"uguale", true},
                                 {"privato", true}}));
  // A file field left empty still arrives as an entry, of size zero.
  EXPECT_EQ(j["files"][1]["dimensione"], 0);
  // Looked at as soon as the answer is in, so the files must be gone by then.
  for (const auto& p : caricati) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(PortaTest, TestoNonUtf8RifiutatoPrimaDelGestore) {
  auto c = srv.cliente();
  // A form that would be accepted as it is, so that the bad bytes are the one reason for refusal.
  Campi immobile = {{"nome", "Casa"}, {"indirizzo", "Via A"}, {"citta", "Roma"}};
  std::vector<std::pair<const char*, Pagina>> casi;
  // C3 opens a two-byte sequence, but 28 is an ordinary "(" and not a continuation byte. Further
  // down, E2 82 is a three-byte sequence that lacks its last byte.
  casi.emplace_back("valore di un campo", c.post("/immobili/salva", con(immobile, {{"nome", "Casa \xC3\x28"}})));
  casi.emplace_back("nome di un campo", c.post("/immobili/salva", con(immobile, {{"note\xFF", "x"}})));
  casi.emplace_back("campo di un modulo multipart", c.post_multipart("/prova/carica", {{"nome", "\xE2\x82"}}, {}));
  casi.emplace_back("nome di un file", c.post_multipart("/prova/carica", {}, {{"f", "a\xFF.pdf", "x"}}));
  casi.emplace_back("campo dell'indirizzo", c.get("/immobili/?q=%FF%FE"));
  // C0 AF is "/" written in two bytes instead of one. UTF-8 forbids such longer forms, though a
  // lenient decoder would accept it.
  casi.emplace_back("sequenza troppo lunga", c.get("/immobili/?q=%C0%AF"));
  for (const auto& [nome, r] : casi) {
    EXPECT_EQ(r.status, 400) << nome;
    EXPECT_TRUE(r.contiene(NON_UTF8)) << nome;
  }
  EXPECT_EQ(immobili(), 0);
  // The file named with the byte FF would have left its path here if its request had reached the
  // handler.
  EXPECT_TRUE(caricati.empty());
}

TEST_F(PortaTest, MessaggiBreviECookieEntroTreKB) {
  std::string nome;
  // Two bytes each, so 100000 bytes: far more than a cookie can carry, yet below the limit for
  // forms.
  for (int i = 0; i < 50000; ++i) nome += "è";
  auto c = srv.cliente();
  auto r = c.post("/prova/messaggi", {{"nome", nome}, {"altri", "30"}}, {}, false);
  ASSERT_EQ(r.status, 302);
  std::string cookie = r.intestazione("Set-Cookie");
  // The position of the first semicolon is the length of name and value together. Were there none,
  // npos would fail the comparison.
  EXPECT_LE(cookie.find(';'), 3072u);
  auto pagina = c.get(r.intestazione("Location"));
  ASSERT_EQ(pagina.status, 200);
  auto m = pagina.messaggi();
  ASSERT_GE(m.size(), 3u);
  // The cut counts characters and includes the ellipsis: 9 for "Salvato «", 190 times "è" and 1
  // for "…" make 200.
  EXPECT_EQ(caratteri(m[0].second), 200u);
  EXPECT_EQ(m[0].second.rfind("Salvato «èèè", 0), 0u);
  // The ellipsis takes three bytes in UTF-8.
  EXPECT_EQ(m[0].second.substr(m[0].second.size() - 3), "…");
  // The last entry stands for what did not fit. Of 31 messages, a list of 10 entries shows 9 and
  // must announce the other 22.
  EXPECT_EQ(m.back(), (std::pair<std::string, std::string>{
                          "info", "Altri " + std::to_string(31 - (m.size() - 1)) + " messaggi non sono mostrati."}));
  EXPECT_EQ(c.get("/").status, 200);

  // Bytes that are not text in a message: the answer is still the redirect.
  auto binario = c.post("/prova/binario", {}, {}, false);
  EXPECT_EQ(binario.status, 302);
  // One message and no more: those of the earlier post were used up when their page was shown.
  EXPECT_EQ(c.get("/prova/pagina").messaggi().size(), 1u);
}

TEST_F(PortaTest, IntestazioniDiSicurezzaSuOgniRispostaESenzaCompressione) {
  // The client offers compression; without the offer, an answer sent plain would prove nothing.
  httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}};
  auto c = srv.cliente();
  auto estraneo = srv.estraneo();
  std::vector<std::pair<const char*, Pagina>> risposte;
  risposte.emplace_back("pagina", c.get("/", browser));
  risposte.emplace_back("foglio di stile", c.get("/static/css/velmora.css", browser));
  risposte.emplace_back("non trovata", c.get("/non-esiste", browser));
  risposte.emplace_back("redirect", c.post("/prova/messaggi", {{"nome", "x"}, {"altri", "0"}}, browser, false));
  risposte.emplace_back("senza chiave", estraneo.get("/", browser));
  // Cutting the origin off the printed address leaves its path and ticket. The client holds no
  // cookie, so this is the answer that hands over the key.
  risposte.emplace_back("indirizzo stampato", estraneo.get(srv.indirizzo().substr(srv.origine().size()), browser, false));
  for (const auto& [nome, r] : risposte) {
    EXPECT_EQ(r.intestazione("X-Frame-Options"), "DENY") << nome;
    // Searched for and not compared whole, since the policy may hold other directives.
    EXPECT_NE(r.intestazione("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << nome;
    EXPECT_EQ(r.intestazione("X-Content-Type-Options"), "nosniff") << nome;
    EXPECT_EQ(r.intestazione("Referrer-Policy"), "same-origin") << nome;
    EXPECT_EQ(r.intestazione("Content-Encoding"), "") << nome;
  }
}

TEST_F(PortaTest, ConnessioniInattiveOLenteNonFermanoIlProprietario) {
  // Both ends live in this process: stay well within its descriptors.
  std::vector<std::unique_ptr<Presa>> inattive, lente;
  // With the 40 below they make 340 connections, that is 680 descriptors counting both ends.
  for (int i = 0; i < 300; ++i) inattive.push_back(std::make_unique<Presa>(srv.porta()));
  for (int i = 0; i < 40; ++i) {
    lente.push_back(std::make_unique<Presa>(srv.porta()));
    // The headers stop in the middle of a line, so the server cannot tell yet whether the key is
    // right and has to wait for more.
    lente.back()->invia("GET / HTTP/1.1\r\nHost: " + host() + "\r\nCookie: ");
  }
  auto inizio = std::chrono::steady_clock::now();
  EXPECT_EQ(srv.cliente().get("/").status, 200);
  // Measured while the other connections are still open. The steady clock is not affected by
  // changes of the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(1));
  // An idle connection is closed after a few seconds.
  EXPECT_TRUE(inattive.front()->chiusa_entro(7000));
  EXPECT_TRUE(inattive.back()->chiusa_entro(3000));
}

}  // namespace
