/*
 * Checks how a version document is read and compared with the local version. The first tests hand
 * JSON values straight to the reader; the last one fetches documents from an HTTPS server that it
 * starts on a temporary folder. Success and failure come back in the same JSON shape, with "ok"
 * telling them apart, so the tests look at the fields and expect no exception.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/server_prova.h"
#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/services/aggiornamenti.h"

using namespace velmora;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(Aggiornamenti, VersioniConfrontateComeNumeri) {
  using V = std::vector<unsigned long long>;
  EXPECT_EQ(aggiornamenti::_ver_tuple("1.10.2"), (V{1, 10, 2}));
  EXPECT_EQ(aggiornamenti::_ver_tuple("1.6.1-beta"), (V{1, 6, 1}));
  EXPECT_EQ(aggiornamenti::_ver_tuple("release 2"), (V{2}));
  // Digits within one dotted part are joined once the rest is dropped, so "1-2" reads as 12.
  EXPECT_EQ(aggiornamenti::_ver_tuple("1.6.1-2"), (V{1, 6, 12}));
  // Text without digits gives a single zero, not an empty list.
  EXPECT_EQ(aggiornamenti::_ver_tuple(""), (V{0}));

  // The two lists below are relative to this version and must be revised when it changes.
  ASSERT_STREQ(config::VERSIONE, "1.6.1");
  for (const char* piu_nuova : {"1.6.2", "1.7", "2", "1.6.1.0", "1.6.10"}) {
    EXPECT_TRUE(aggiornamenti::_leggi_documento({{"versione", piu_nuova}})["aggiornamento_disponibile"]) << piu_nuova;
  }
  for (const char* non_nuova : {"1.6.1", "1.6", "1.6.1-beta", "1.5.9"}) {
    auto r = aggiornamenti::_leggi_documento({{"versione", non_nuova}});
    EXPECT_TRUE(r["ok"]) << non_nuova;
    EXPECT_FALSE(r["aggiornamento_disponibile"]) << non_nuova;
  }
}

TEST(Aggiornamenti, ChiaviAlternativeEIndirizzo) {
  // An empty "versione" and a null "note" count as absent, so the English keys are used, and the
  // blanks around 1.8 are trimmed.
  auto r = aggiornamenti::_leggi_documento(
      {{"versione", ""}, {"version", " 1.8 "}, {"note", nullptr}, {"notes", "Novità"}, {"url", "https://esempio.it/v"}});
  EXPECT_EQ(r, (json{{"ok", true}, {"aggiornamento_disponibile", true}, {"versione_locale", "1.6.1"},
                     {"versione_remota", "1.8"}, {"url", "https://esempio.it/v"}, {"note", "Novità"}}));
  // No version: read, nothing newer; no web address: the product page stays.
  r = aggiornamenti::_leggi_documento({{"url", "javascript:alert(1)"}, {"versione", 2}});
  EXPECT_EQ(r["versione_remota"], "2");
  EXPECT_EQ(r["url"], config::PAGINA_PRODOTTO);
  r = aggiornamenti::_leggi_documento(json::object());
  EXPECT_TRUE(r["ok"]);
  EXPECT_FALSE(r.contains("versione_remota"));
  EXPECT_FALSE(r["aggiornamento_disponibile"]);
}

TEST(Aggiornamenti, DocumentoDallaRete) {
  test::CartellaTemporanea tmp;
  test::Certificato ca(tmp.percorso(), "ca");
  fs::path sito = tmp.percorso() / "sito";
  fs::create_directories(sito);
  test::scrivi_file(sito / "buono.json", R"({"version": "1.7.0", "notes": "Più veloce", "url": "https://esempio.it"})");
  test::scrivi_file(sito / "lista.json", "[1, 2]");
  test::scrivi_file(sito / "testo.json", "non è json");
  // The byte E0 is à in Latin-1 but is not valid UTF-8 before a quote.
  test::scrivi_file(sito / "latin1.json", std::string("{\"note\": \"citt\xe0\"}"));
  test::ServerProva server("https_prova.py", "'" + ca.cert.string() + "' '" + ca.chiave.string() + "' '" +
                                                 sito.string() + "'");
  // OpenSSL reads its trusted authorities from this file, so the test's own certificate is
  // accepted until the variable is unset.
  setenv("SSL_CERT_FILE", ca.cert.c_str(), 1);
  auto indirizzo = [&](const char* nome) { return "https://127.0.0.1:" + std::to_string(server.porta) + "/" + nome; };

  auto r = aggiornamenti::controlla(6.0, indirizzo("buono.json"));
  EXPECT_TRUE(r["ok"]) << r.dump();
  EXPECT_TRUE(r["aggiornamento_disponibile"]);
  EXPECT_EQ(r["note"], "Più veloce");
  // The test does not write this file itself; it exists once the request has been served.
  EXPECT_EQ(test::leggi_file(sito / "agente"), "Velmora/1.6.1");

  // In turn: JSON that is not an object, text that is not JSON, bytes that are not UTF-8, and a
  // file that does not exist.
  for (const char* guasto : {"lista.json", "testo.json", "latin1.json", "manca.json"}) {
    r = aggiornamenti::controlla(6.0, indirizzo(guasto));
    EXPECT_FALSE(r["ok"]) << guasto;
    EXPECT_FALSE(r["aggiornamento_disponibile"]) << guasto;
    EXPECT_FALSE(r.value("errore", "").empty()) << guasto;
    EXPECT_EQ(r["url"], config::PAGINA_PRODOTTO) << guasto;
  }
  // Nobody listening, and plain HTTP, which is never used.
  r = aggiornamenti::controlla(2.0, "https://127.0.0.1:1/v.json");
  EXPECT_FALSE(r["ok"]);
  EXPECT_FALSE(r.contains("versione_remota"));
  EXPECT_FALSE(aggiornamenti::controlla(2.0, "http://127.0.0.1:1/v.json")["ok"]);
  // This must come before the last check, which would otherwise succeed like the first one.
  unsetenv("SSL_CERT_FILE");
  // The system's authorities do not know the test's own.
  EXPECT_FALSE(aggiornamenti::controlla(6.0, indirizzo("buono.json"))["ok"]);
}
