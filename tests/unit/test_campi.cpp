// Form and query fields: URL decoding, repeated names and the shared readers.
#include <gtest/gtest.h>

#include "velmora/server/interno.h"

using namespace velmora::server;

TEST(Campi, DecodificaUrl) {
  struct Caso {
    std::string testo;
    // True for form fields, where a plus stands for a space.
    bool piu_come_spazio;
    std::string atteso;
  };
  // In "%%41" the first percent sign is not followed by two hex digits and stays, then %41 gives
  // A. The string with a NUL states its length, since a plain literal would end there.
  const Caso casi[] = {
      {"a%20b", false, "a b"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},  // a path keeps its plus signs
      {"%C3%A8%e2%82%ac", true, "è€"},
      {"%2B%26%3D%25", true, "+&=%"},
      // A malformed escape is kept as written, never half-read.
      {"100%", true, "100%"},
      {"%4", true, "%4"},
      {"%zz%4g", true, "%zz%4g"},
      {"%%41", true, "%A"},
      {"%00x", true, std::string("\0x", 2)},
      {"", true, ""},
  };
  for (const auto& c : casi) EXPECT_EQ(decodifica_url(c.testo, c.piu_come_spazio), c.atteso) << c.testo;
}

TEST(Campi, UrlencodedTieneOrdineENomiRipetuti) {
  // The empty piece between the two ampersands is skipped, while "solo", without an equals sign,
  // becomes a field with empty text.
  Campi f = leggi_urlencoded("nome=Anna+Maria&conduttore_id=3&&tipo=x&conduttore_id=7&vuoto=&solo&%C3%A8=%E2%82%AC");
  std::vector<std::pair<std::string, std::string>> attese = {
      {"nome", "Anna Maria"}, {"conduttore_id", "3"}, {"tipo", "x"}, {"conduttore_id", "7"},
      {"vuoto", ""},          {"solo", ""},          {"è", "€"},
  };
  EXPECT_EQ(f.voci(), attese);
  EXPECT_EQ(f.tutti("conduttore_id"), (std::vector<std::string>{"3", "7"}));
  // For a repeated name, get returns the first value; tutti is needed for the rest.
  EXPECT_EQ(f.get("conduttore_id"), "3");
  EXPECT_TRUE(f.ha("vuoto"));
  EXPECT_FALSE(f.ha("assente"));
  // A missing field has no value, unlike one sent empty.
  EXPECT_EQ(f.get("assente"), std::nullopt);
  // "a=b=c": the value runs to the end.
  EXPECT_EQ(leggi_urlencoded("a=b=c").get("a"), "b=c");
  EXPECT_TRUE(leggi_urlencoded("").voci().empty());
}

TEST(Campi, TestoRipulitoEVuotoComeNull) {
  Campi f;
  f.aggiungi("nome", "  Rossi \t\r\n");
  f.aggiungi("note", "   ");
  f.aggiungi("note", "seconda");
  EXPECT_EQ(f.testo("nome"), "Rossi");
  EXPECT_EQ(f.testo_o_null("nome"), "Rossi");
  // The first value counts, even when blank.
  EXPECT_EQ(f.testo("note"), "");
  EXPECT_EQ(f.testo_o_null("note"), std::nullopt);
  EXPECT_EQ(f.testo("assente"), "");
  EXPECT_EQ(f.testo_o_null("assente"), std::nullopt);
  EXPECT_EQ(f.get("nome"), "  Rossi \t\r\n");  // as received
}

TEST(Campi, CodificaEDecodificaSonoInverse) {
  // The last string is not valid UTF-8: the coding works on bytes and must return them unchanged.
  const std::string testi[] = {"a b&c=d", "Città/è €", "100%+1", "~._-", std::string("\x01\xff", 2)};
  for (const auto& t : testi) {
    EXPECT_EQ(decodifica_url(codifica_url(t, true), true), t) << t;
    EXPECT_EQ(decodifica_url(codifica_url(t, false), false), t) << t;
  }
  // The flag decides whether the slash is escaped. A space becomes %20 either way, so the result
  // can be decoded under both readings of the plus sign.
  EXPECT_EQ(codifica_url("a/b c", false), "a/b%20c");
  EXPECT_EQ(codifica_url("a/b c", true), "a%2Fb%20c");
}
