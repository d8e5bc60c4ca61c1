// The libraries opened at first use: every table finds every function it
// lists, and a missing library or function is refused with a sentence for the
// landlord, not the loader's words.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "velmora/librerie/archivi.h"
#include "velmora/librerie/curl.h"
#include "velmora/librerie/fogli.h"
#include "velmora/librerie/grafica.h"
#include "velmora/librerie/ofx.h"
#include "velmora/librerie/segreti.h"
#include "velmora/librerie/xml.h"

using namespace velmora;

#define VELMORA_PRESENTE(f) EXPECT_NE(tavola.f, nullptr) << #f;

TEST(Librerie, OgniTavolaTrovaOgniFunzione) {
  {
    const auto& tavola = lib::grafica();
    VELMORA_FUNZIONI_GRAFICA(VELMORA_PRESENTE)
  }
  {
    const auto& tavola = lib::curl();
    VELMORA_FUNZIONI_CURL(VELMORA_PRESENTE)
  }
  {
    const auto& tavola = lib::segreti();
    VELMORA_FUNZIONI_SEGRETI(VELMORA_PRESENTE)
  }
  {
    const auto& tavola = lib::fogli();
    VELMORA_FUNZIONI_FOGLI(VELMORA_PRESENTE)
  }
  {
    const auto& tavola = lib::archivi();
    VELMORA_FUNZIONI_ARCHIVI(VELMORA_PRESENTE)
  }
  {
    const auto& tavola = lib::xml();
    VELMORA_FUNZIONI_XML(VELMORA_PRESENTE)
    ASSERT_NE(tavola.funzione_libera, nullptr);
    // What the library allocates goes back through its own release.
    xmlDoc* doc = tavola.xmlReadMemory("<a>testo</a>", 12, nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlChar* contenuto = tavola.xmlNodeGetContent(tavola.xmlDocGetRootElement(doc));
    EXPECT_STREQ(reinterpret_cast<const char*>(contenuto), "testo");
    tavola.libera(contenuto);
    tavola.xmlFreeDoc(doc);
  }
  {
    const auto& tavola = lib::ofx();
    VELMORA_FUNZIONI_OFX(VELMORA_PRESENTE)
  }
  // Asked again, the same table: the libraries open once.
  EXPECT_EQ(&lib::curl(), &lib::curl());
}

TEST(Librerie, LibreriaOFunzioneMancanteSpiegataInItaliano) {
  auto messaggio = [](auto prova) -> std::string {
    try {
      prova();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  };
  const std::string libreria = messaggio([] { lib::Aperte({"libvelmora-inesistente.so.9"}); });
  EXPECT_EQ(libreria, lib::manca("libvelmora-inesistente.so.9"));
  EXPECT_NE(libreria.find("reinstallare Velmora"), std::string::npos);
  EXPECT_EQ(libreria.find("cannot open"), std::string::npos);
  const std::string funzione = messaggio([] { (void)lib::Aperte({"libz.so.1"}).simbolo("velmora_inesistente"); });
  EXPECT_EQ(funzione, lib::manca("libz.so.1"));
}
