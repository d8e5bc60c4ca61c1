/*
 * Checks the CSV reader on separators, quotes and line ends, and the conversion of Windows-1252
 * bytes to UTF-8. Both throw on input they can't read instead of guessing.
 */
#include <gtest/gtest.h>

#include "velmora/data/csv.h"

using namespace velmora;

TEST(Csv, LeggeCampiVirgoletteEFineRiga) {
  using R = std::vector<csv::RecordCsv>;
  struct Caso {
    std::string testo;
    char delim;
    R atteso;
  };
  // A final line break adds no record, but a blank line in the middle gives an empty one.
  const Caso casi[] = {
      {"a,b\r\nc,d\r\n", ',', {{"a", "b"}, {"c", "d"}}},
      {"a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"\xEF\xBB\xBF" "Codice,X\r\n", ',', {{"Codice", "X"}}},
      {"a,,\r\n,b\r\n", ',', {{"a", "", ""}, {"", "b"}}},
      {"\"x,y\",\"detto \"\"ciao\"\"\",\"riga 1\nriga 2\r\nriga 3\"\r\nz\r\n", ',',
       {{"x,y", "detto \"ciao\"", "riga 1\nriga 2\r\nriga 3"}, {"z"}}},
      {"\"\",a\r\n", ',', {{"", "a"}}},
      {"a;b,c\r\n\r\nd\r\n", ';', {{"a", "b,c"}, {}, {"d"}}},
      {"", ',', {}},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(csv::leggi_csv(c.testo, c.delim), c.atteso) << c.testo;
  }
  // A quote may not open inside a field, nor may text follow a closing quote.
  for (const char* rotto : {"a,\"b\r\n", "a,\"b\"x\r\n", "a,b\"c\r\n"}) {
    EXPECT_THROW(csv::leggi_csv(rotto, ','), std::runtime_error) << rotto;
  }
}

TEST(Csv, DecodificaWindows1252) {
  EXPECT_EQ(csv::cp1252_a_utf8("Forl\xEC Agli\xE8 \x80 \x92 \x9F \xA0 \xFF"),
            "Forlì Agliè € ’ Ÿ \u00A0 ÿ");
  // Windows-1252 assigns no character to these five bytes.
  for (const char* b : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) {
    EXPECT_THROW(csv::cp1252_a_utf8(std::string("ok") + b), std::runtime_error);
  }
}
