// The frame seen over HTTP: not-found pages, headers, flash messages,
// redirects, JSON, errors, concurrency and the checks at the door.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <regex>

#include "http/cliente.h"
#include "velmora/database.h"
#include "velmora/guasti.h"
#include "velmora/testo.h"

using namespace velmora;
using namespace velmora::test;
using server::Richiesta;

namespace {

// Adds small routes under /prova to the real app, each driving one part of the frame, so that the
// tests need not rely on a real page to fail, wait or redirect. The server is a member, hence a
// new one for each test.
class FrameTest : public ::testing::Test {
 protected:
  // The routes are registered before the server starts. The handlers may name prova.pagina ahead
  // of its registration, because url_for runs when a request arrives and not here.
  void SetUp() override {
    auto g = srv.app().gruppo("prova", "/prova");
    g.post("salva", "/salva", [](Richiesta& req) {
      // The name is flashed as typed. Escaping is left to the page, and the flash test checks that
      // it happens exactly once.
      req.flash("success", "Salvato «" + req.form.testo("nome") + "».");
      req.flash("info", "Seconda riga");
      return server::redirect(server::url_for("prova.pagina"));
    });
    g.post("rifiuta", "/rifiuta", [](Richiesta& req) {
      req.flash("error", "Dati mancanti.");
      // The fallback carries a query of its own, so a test can tell from the address whether the
      // Referer or the fallback was followed.
      return server::redirect_back(req, server::url_for("prova.pagina", {{"da", "fallback"}}));
    });
    // Back to a section of the page: the messages go with its anchor, unless
    // one names a section of its own.
    g.post("sezione", "/sezione", [](Richiesta& req) {
      req.flash("success", "Inviata.");
      req.flash("error", "Altrove.", "", "altra");
      const std::string ancora = req.form.testo("ancora");
      if (ancora == "rinvio") {
        return server::redirect(server::url_for("prova.rinvio"));
      }
      // An empty ancora must give an address without a trailing '#'.
      return server::redirect(server::url_for("prova.pagina", server::Json::object(), {}, ancora));
    });
    // A redirect in between keeps the section the messages came with.
    g.get("rinvio", "/rinvio", [](Richiesta&) {
      return server::redirect(server::url_for("prova.pagina", server::Json::object(), {}, "terza"));
    });
    g.get("pagina", "/pagina", [](Richiesta& req) {
      return server::render(req, "in_preparazione.html", {{"titolo", "Prova"}});
    });
    g.get("json", "/json", [](Richiesta&) { return server::json({{"testo", "€ è «ù»"}}); });
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which is no answer for a route.
    g.get("guasto", "/guasto", [](Richiesta&) -> server::Risposta { throw std::runtime_error("guasto"); });
    // A failure of the disk or of the store, by its kind.
    g.get("disco", "/disco", [](Richiesta& req) -> server::Risposta {
      const std::string tipo = req.query.testo("tipo");
      // The store's error is wrapped in ScritturaIncerta: a failed commit leaves open whether the
      // data was written, so it has a sentence of its own, unlike the busy store on the next line.
      if (tipo == "commit") throw ScritturaIncerta(ErroreDatabase("disk I/O error", SQLITE_IOERR, "COMMIT", SQLITE_IOERR_FSYNC, EIO));
      if (tipo == "occupato") throw ErroreDatabase("database is locked", SQLITE_BUSY, "BEGIN IMMEDIATE");
      if (tipo == "permesso") throw std::filesystem::filesystem_error("cannot copy file", "/dati/.caricamenti/x", std::error_code(EACCES, std::generic_category()));
      // Reached for every tipo not named above, "descrittori" among them: the error of a process
      // with too many open files.
      throw std::system_error(EMFILE, std::generic_category(), "open /dati/x");
    });
    // A failure of each kind, answered in the shape asked: the frame's one
    // function per shape.
    g.post("fallimento", "/fallimento", [](Richiesta& req) -> server::Risposta {
      // The refusal carries two errors, one tied to a field and one general, so that the shapes
      // can be told apart on both. A tipo that is neither "rifiuto" nor "mancante" gives the busy
      // store.
      const std::string tipo = req.form.testo("tipo");
      const Fallimento f = tipo == "rifiuto" ? Fallimento(Errori{{{"data_fine", "Data di fine non valida."},
                                                                   {"Controlla il modulo."}}})
                           : tipo == "mancante" ? Fallimento::non_trovato("Contratto non trovato.")
                                                : Fallimento::guasto(guasti::Guasto::ARCHIVIO_OCCUPATO);
      const std::string forma = req.form.testo("forma");
      if (forma == "pagina") return server::pagina_fallimento(req, f);
      if (forma == "json") return server::json_fallimento(f);
      // Any other forma, such as "flash", ends here: messages queued and a redirect back, with
      // prova.pagina for when there is no page to return to.
      return server::rifiuta(req, f, server::url_for("prova.pagina"));
    });
    g.get("lento", "/lento", [](Richiesta&) {
      // Must stay well above the 1000 ms that the concurrency test allows a quick request, or that
      // test would pass even on a server that answers one request at a time.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return server::json({{"ok", true}});
    });
    g.get("dettaglio", "/<int:voce_id>/scheda", [](Richiesta& req) {
      return server::json({{"id", req.id("voce_id")}});
    });
    srv.avvia();
  }
  ServerDiProva srv;
  std::string origine() const { return srv.origine(); }
};

TEST_F(FrameTest, PercorsiNonTrovatiDannoLaPagina404) {
  auto c = srv.cliente();
  // The int part of a route takes digits only, so "abc", "12a" and "-1" match no route and get the
  // same page as an unknown address.
  for (const char* p : {"/contratti/abc", "/prova/12a/scheda", "/prova/-1/scheda", "/non-esiste"}) {
    auto r = c.get(p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_TRUE(r.contiene("Pagina non trovata")) << p;
  }
  // Leading zeros are accepted and read in base ten: 0042 is 42.
  EXPECT_EQ(c.get("/prova/0042/scheda").corpo, R"({"id":42})");
  // A number too large for the id type still matches the route. The handler then gets -1 instead
  // of a wrapped value that could be some other row's id.
  EXPECT_EQ(c.get("/prova/99999999999999999999999/scheda").corpo, R"({"id":-1})");
}

TEST_F(FrameTest, OgniRispostaHaLeTreIntestazioniNoCache) {
  auto c = srv.cliente();
  // One address for each kind of answer: static file, page, 404, JSON and a handler that throws.
  // The headers must not depend on which path produced the answer.
  for (const char* p : {"/static/css/velmora.css", "/", "/contratti/abc", "/prova/json", "/prova/guasto"}) {
    auto r = c.get(p);
    EXPECT_EQ(r.intestazione("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0") << p;
    EXPECT_EQ(r.intestazione("Pragma"), "no-cache") << p;
    EXPECT_EQ(r.intestazione("Expires"), "0") << p;
  }
  EXPECT_EQ(c.get("/static/css/velmora.css").intestazione("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(c.get("/static/../data/schema.sql").status, 404);
}

TEST_F(FrameTest, MessaggiFlashArrivanoUnaVoltaSolaNellOrdine) {
  auto c = srv.cliente();
  // The same client follows the redirect, so the message comes back with its cookie. The
  // characters < > & show that the page escapes the text.
  auto r = c.post("/prova/salva", {{"nome", "Casa <Mare> & Co"}});
  EXPECT_EQ(r.percorso, "/prova/pagina");
  auto m = r.messaggi();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (std::pair<std::string, std::string>{"success", "Salvato «Casa &lt;Mare&gt; &amp; Co»."}));
  EXPECT_EQ(m[1].first, "info");
  // Showing the messages uses them up: a second visit by the same client finds none.
  EXPECT_TRUE(c.get("/prova/pagina").messaggi().empty());
}

TEST_F(FrameTest, MessaggiConLaSezioneDelRinvio) {
  struct Caso {
    const char* ancora;
    const char* percorso;
    const char* prima;  // the data-sezione of the first message, "" for none
  };
  const Caso casi[] = {
      {"email", "/prova/pagina#email", "email"},
      {"", "/prova/pagina", ""},
      {"rinvio", "/prova/pagina#terza", ""},  // queued before the anchor was known: none
  };
  // A new client for each case, so that no message left by one case can show up in the next.
  for (const auto& k : casi) {
    auto c = srv.cliente();
    auto p = c.post("/prova/sezione", {{"ancora", k.ancora}});
    EXPECT_EQ(p.percorso, k.percorso) << k.ancora;
    EXPECT_EQ(p.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"success", "Inviata."}, {"error", "Altrove."}}))
        << k.ancora;
    // The check relies on the order of the attributes: without a section the text follows
    // role="status" directly, with one data-sezione is the last attribute before it.
    const std::string attributo = std::string(k.prima).empty() ? "role=\"status\">Inviata."
                                                               : std::string("data-sezione=\"") + k.prima + "\">Inviata.";
    EXPECT_TRUE(p.contiene(attributo)) << k.ancora << "\n" << p.corpo;
    EXPECT_TRUE(p.contiene("data-sezione=\"altra\">Altrove.")) << k.ancora;
  }
}

TEST_F(FrameTest, CookieDiSessioneFirmatoEProtetto) {
  auto c = srv.cliente();
  // The final false stops the client from following the redirect, which keeps the 302 and its
  // Set-Cookie header in hand.
  auto r = c.post("/prova/salva", {{"nome", "x"}}, {}, false);
  EXPECT_EQ(r.status, 302);
  std::string cookie = r.intestazione("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // A forged or altered cookie carries no message.
  std::string valore = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
  // One character in the value is swapped, with the choice between A and B making sure that it
  // really changes whatever was there.
  std::string alterato = valore;
  alterato[2] = alterato[2] == 'A' ? 'B' : 'A';
  auto altro = srv.cliente();
  EXPECT_TRUE(altro.get("/prova/pagina", {{"Cookie", "velmora_sessione=" + alterato}}).messaggi().empty());
  // The untouched value, sent by the same second client, still brings both messages, so the empty
  // result above is due to the alteration and not to the change of client.
  EXPECT_EQ(altro.get("/prova/pagina", {{"Cookie", "velmora_sessione=" + valore}}).messaggi().size(), 2u);
}

TEST_F(FrameTest, ChiaveDiSessioneCasualeConservataTraAvvii) {
  auto db = srv.db();
  std::string chiave = database::leggi_impostazione(*db, "chiave_sessione").value_or("");
  EXPECT_TRUE(std::regex_match(chiave, std::regex("[0-9a-f]{64}")));
  // Building a second app on the same store stands for a restart: it must find the key already
  // saved and leave it alone. The object itself is not used.
  auto seconda = server::crea_app();
  EXPECT_EQ(database::leggi_impostazione(*db, "chiave_sessione"), chiave);
}

TEST_F(FrameTest, RedirectIndietroAlReferenteOAlFallback) {
  auto c = srv.cliente();
  // Only the path and query of the Referer go into Location, not its scheme and host.
  auto r = c.post("/prova/rifiuta", {}, {{"Referer", origine() + "/risorse?x=1"}}, false);
  EXPECT_EQ(r.intestazione("Location"), "/risorse?x=1");
  r = c.post("/prova/rifiuta", {}, {}, false);
  EXPECT_EQ(r.intestazione("Location"), "/prova/pagina?da=fallback");
  auto pagina = c.get("/prova/pagina");
  // Neither post was followed, so no page has shown their messages yet: one from each is still
  // waiting.
  ASSERT_EQ(pagina.messaggi().size(), 2u);
  EXPECT_EQ(pagina.messaggi()[0].first, "error");
}

TEST_F(FrameTest, JsonInUtf8EErroreInterno) {
  auto c = srv.cliente();
  EXPECT_EQ(c.get("/prova/json").corpo, "{\"testo\":\"€ è «ù»\"}");
  auto r = c.get("/prova/guasto");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.contiene("Si è verificato un errore interno"));
  EXPECT_FALSE(r.contiene("guasto\n"));
}

TEST_F(FrameTest, UnGuastoDelDiscoDiceCosaFareSullaPaginaEInJson) {
  // The same sentence on the error page and in the JSON answer a script asked
  // for; never the engine's words, the statement or a path.
  struct Caso {
    const char* tipo;
    int stato;
    guasti::Guasto classe;
  };
  auto c = srv.cliente();
  // A busy store answers 503, as a passing state in which a retry can succeed; the other three are
  // 500. "descrittori" matches no branch of /prova/disco and so reaches its last throw.
  for (const Caso& caso : {Caso{"commit", 500, guasti::Guasto::SCRITTURA_INCERTA},
                           Caso{"occupato", 503, guasti::Guasto::ARCHIVIO_OCCUPATO},
                           Caso{"permesso", 500, guasti::Guasto::PERMESSO_NEGATO},
                           Caso{"descrittori", 500, guasti::Guasto::TROPPI_FILE}}) {
    const std::string frase = guasti::messaggio(caso.classe);
    const std::string percorso = std::string("/prova/disco?tipo=") + caso.tipo;
    auto pagina = c.get(percorso);
    EXPECT_EQ(pagina.status, caso.stato) << caso.tipo;
    EXPECT_TRUE(pagina.contiene(escape_html(frase))) << caso.tipo << ": " << pagina.corpo.substr(0, 300);
    // The address is the same as above; the Accept header alone turns the error page into JSON.
    auto risposta = c.get(percorso, {{"Accept", "application/json"}});
    EXPECT_EQ(risposta.status, caso.stato) << caso.tipo;
    const auto j = nlohmann::json::parse(risposta.corpo);
    EXPECT_EQ(j["ok"], false) << caso.tipo;
    // In JSON the sentence is compared as it is, while on the page it is escaped for HTML.
    EXPECT_EQ(j["errore"], frase) << caso.tipo;
    for (const auto& r : {pagina, risposta}) {
      // Pieces of the texts, statements and paths that the /prova/disco route puts in its
      // exceptions. They are looked for in both shapes of the answer.
      for (const char* mai : {"disk I/O", "locked", "COMMIT", "BEGIN", "/dati", "cannot"}) {
        EXPECT_FALSE(r.contiene(mai)) << caso.tipo << ": " << mai;
      }
    }
  }
}

TEST_F(FrameTest, OgniGenereDiFallimentoHaLaStessaFormaOvunque) {
  struct Caso {
    const char* tipo;
    int stato;
    std::vector<std::pair<std::string, std::string>> messaggi;  // field, text
  };
  const std::string occupato = guasti::messaggio(guasti::Guasto::ARCHIVIO_OCCUPATO);
  const Caso casi[] = {
      {"rifiuto", 400, {{"data_fine", "Data di fine non valida."}, {"", "Controlla il modulo."}}},
      {"mancante", 404, {{"", "Contratto non trovato."}}},
      {"occupato", 503, {{"", occupato}}},
  };
  auto c = srv.cliente();
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.tipo);
    const std::string primo = caso.messaggi.front().second;
    auto pagina = c.post("/prova/fallimento", {{"tipo", caso.tipo}, {"forma", "pagina"}});
    EXPECT_EQ(pagina.status, caso.stato);
    EXPECT_TRUE(pagina.contiene(escape_html(primo))) << pagina.corpo.substr(0, 300);

    // Flashed one by one, each with its field, then back to the sending page.
    auto flash = c.post("/prova/fallimento", {{"tipo", caso.tipo}, {"forma", "flash"}},
                        {{"Referer", origine() + "/prova/pagina?da=modulo"}});
    // The return keeps the query of the sending page, so the user lands on the same view.
    EXPECT_EQ(flash.percorso, "/prova/pagina?da=modulo");
    std::vector<std::pair<std::string, std::string>> attesi;
    for (const auto& [campo, testo] : caso.messaggi) {
      attesi.emplace_back("error", escape_html(testo));
      // A general message has no data-campo, and its text follows the end of the tag; a message
      // with a field carries the field's name as the last attribute.
      const std::string segno = campo.empty() ? ">" + escape_html(testo) + "<"
                                              : "data-campo=\"" + campo + "\">" + escape_html(testo) + "<";
      EXPECT_TRUE(flash.contiene(segno)) << segno;
    }
    EXPECT_EQ(flash.messaggi(), attesi);

    auto json = c.post("/prova/fallimento", {{"tipo", caso.tipo}, {"forma", "json"}});
    EXPECT_EQ(json.status, caso.stato);
    // "errore" holds the first message. "errori" is added only when there are several, as in
    // "rifiuto": two entries, the general one with an empty campo. A single failure must come
    // without that key, because the whole object is compared.
    nlohmann::json atteso = {{"ok", false}, {"errore", primo}};
    if (caso.messaggi.size() > 1) {
      atteso["errori"] = nlohmann::json::array();
      for (const auto& [campo, testo] : caso.messaggi) atteso["errori"].push_back({{"campo", campo}, {"testo", testo}});
    }
    EXPECT_EQ(nlohmann::json::parse(json.corpo), atteso);
  }
}

TEST_F(FrameTest, UnaRichiestaLentaNonBloccaLeAltre) {
  // Idle keep-alive connections beyond any pool size, then a slow request.
  std::vector<std::unique_ptr<httplib::Client>> inattivi;
  // Each client stays alive in the vector and keeps its connection open after the answer. A server
  // that ties a worker to each connection would have ten of them taken before the real test
  // begins.
  for (int i = 0; i < 10; ++i) {
    inattivi.push_back(std::make_unique<httplib::Client>("127.0.0.1", srv.porta()));
    inattivi.back()->set_keep_alive(true);
    ASSERT_TRUE(inattivi.back()->Get("/static/css/velmora.css"));
  }
  std::thread lento([&] { srv.cliente().get("/prova/lento"); });
  // Gives the slow request time to reach its handler; without the wait the quick one could arrive
  // first and prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto inizio = std::chrono::steady_clock::now();
  EXPECT_EQ(srv.cliente().get("/prova/json").status, 200);
  // If requests were queued, the quick one would wait for the rest of the slow one, about 1500 -
  // 100 = 1400 ms, and go over the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::milliseconds(1000));
  // The thread must be joined on every path, because destroying a std::thread that is still
  // joinable ends the process. That is why the checks above are EXPECT and not ASSERT, which would
  // return early.
  lento.join();
}

TEST_F(FrameTest, RichiesteDaAltreOriginiRifiutate) {
  struct Caso {
    const char* nome;
    std::string metodo, percorso;
    httplib::Headers intestazioni;
    int atteso;
  };
  std::string mia = origine();
  // The Host must name this server with its own port. A post is judged by Origin or Referer and
  // passes when it has neither. The "referer simile" case begins with the server's whole origin,
  // so comparing prefixes would let it in. For the action reached by GET, Sec-Fetch-Site decides,
  // and even same-site is refused.
  std::vector<Caso> casi = {
      {"host estraneo", "GET", "/", {{"Host", "evil.example:" + std::to_string(srv.porta())}}, 403},
      {"host porta diversa", "GET", "/", {{"Host", "127.0.0.1:1"}}, 403},
      {"host localhost", "GET", "/", {{"Host", "localhost:" + std::to_string(srv.porta())}}, 200},
      {"post origine estranea", "POST", "/prova/salva", {{"Origin", "http://evil.example"}}, 403},
      {"post origine null", "POST", "/prova/salva", {{"Origin", "null"}}, 403},
      {"post referer estraneo", "POST", "/prova/salva", {{"Referer", "http://evil.example/x"}}, 403},
      {"post referer simile", "POST", "/prova/salva", {{"Referer", mia + ".evil.example/"}}, 403},
      {"post stessa origine", "POST", "/prova/salva", {{"Origin", mia}}, 302},
      {"post senza origine", "POST", "/prova/salva", {}, 302},
      {"azione cross-site", "GET", "/sys/apri-url?url=https://x.it", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"azione same-site", "GET", "/sys/apri-url?url=https://x.it", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"azione same-origin", "GET", "/sys/apri-url?url=https://x.it", {{"Sec-Fetch-Site", "same-origin"}}, 200},
  };
  for (const auto& caso : casi) {
    auto c = srv.cliente();
    // Redirects are not followed, so an accepted post shows as 302 rather than as the 200 of the
    // page behind it.
    Pagina r = caso.metodo == "GET" ? c.get(caso.percorso, caso.intestazioni, false)
                                    : c.post(caso.percorso, {{"nome", "x"}}, caso.intestazioni, false);
    EXPECT_EQ(r.status, caso.atteso) << caso.nome;
    if (caso.atteso == 403) {
      EXPECT_TRUE(r.contiene("Richiesta non consentita")) << caso.nome;
    }
  }
}

TEST_F(FrameTest, ApriUrlConsenteSoloWebEMail) {
  struct Caso {
    std::string url;
    std::string atteso;
  };
  std::vector<Caso> casi = {
      {"https://www.normattiva.it/", R"({"headless":true,"ok":true})"},
      {"  http://x.it  ", R"({"headless":true,"ok":true})"},
      {"mailto:a@b.it", R"({"headless":true,"ok":true})"},
      {"HTTPS://x.it", R"({"errore":"URL non consentito.","ok":false})"},
      {"file:///etc/passwd", R"({"errore":"URL non consentito.","ok":false})"},
      {"ftp://x.it", R"({"errore":"URL non consentito.","ok":false})"},
      {"", R"({"errore":"URL non consentito.","ok":false})"},
  };
  auto c = srv.cliente();
  for (const auto& caso : casi) {
    // The address is encoded so that its spaces and punctuation arrive as one query value.
    EXPECT_EQ(c.get("/sys/apri-url?url=" + httplib::detail::encode_query_param(caso.url)).corpo, caso.atteso)
        << caso.url;
  }
}

TEST_F(FrameTest, BadgeContanoRitardiESoggiorniDaComunicare) {
  {
    OrologioFisso oggi(2026, 3, 10);
    auto db = srv.db();
    // Seen from 10 March, three instalments are late: January's, the one due on the 9th, and
    // November's, paid 499.99 out of 500. The one due today is not late yet. Of the four stays
    // only that of 1 March counts; the others are still to come, cancelled or already sent.
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma 1', 'Roma');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine)"
        "  VALUES (1, 1, '4+4', 500, '2025-01-01', '2029-01-01');"
        "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato) VALUES"
        "  (1, '2026-01', '2026-01-05', 500, NULL, 0), (1, '2026-02', '2026-03-09', 500, NULL, 0),"
        "  (1, '2026-03', '2026-03-10', 500, NULL, 0), (1, '2025-12', '2025-12-05', 500, '2025-12-05', 500),"
        "  (1, '2025-11', '2025-11-05', 500, '2025-11-05', 499.99);"
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, stato) VALUES"
        "  (1, '2026-03-01', '2026-03-03', 'confermato'), (1, '2026-04-01', '2026-04-03', 'confermato'),"
        "  (1, '2026-03-05', '2026-03-06', 'cancellato');"
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, alloggiati_inviato) VALUES"
        "  (1, '2026-02-01', '2026-02-03', 1);");
    auto pagina = srv.cliente().get("/risorse");
    std::smatch m;
    // The dot does not match a line break, so the badge must stand on the same line as its
    // data-gruppo. The lazy match takes the first badge after it. The ASSERT matters, since m
    // holds no number when the search fails.
    ASSERT_TRUE(std::regex_search(pagina.corpo, m, std::regex(R"(data-gruppo="pagamenti"[^>]*>.*?class="badge"[^>]*>(\d+)<)")));
    EXPECT_EQ(m[1], "3");  // November's cent still owed counts
    ASSERT_TRUE(std::regex_search(pagina.corpo, m, std::regex(R"(data-gruppo="alloggiati"[^>]*>.*?class="badge"[^>]*>(\d+)<)")));
    EXPECT_EQ(m[1], "1");  // April's arrival is not due yet
  }
}

}  // namespace
