/*
 * Checks the CSV code on fixed texts: whole-text parsing, Windows-1252 decoding, detection of an
 * encoding, piecewise parsing and the search for control characters. The expected text is written
 * once in UTF-8, and the helpers in the unnamed namespace turn it into UTF-16 bytes. One of them
 * then runs detection and conversion in that order over a single stream, so each encoding is
 * compared with the same UTF-8 result. Malformed input has to end in std::runtime_error.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "velmora/data/csv.h"

using namespace velmora;

TEST(Csv, LeggeCampiVirgoletteEFineRiga) {
  using R = std::vector<csv::RecordCsv>;
  struct Caso {
    std::string testo;
    char delim;
    R atteso;
  };
  // The mark's literal is split before "Codice" because C is a hex digit and would be absorbed
  // into the \xBF escape. A blank line counts as a record without fields, while an empty text
  // gives no records at all.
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
  // The three ways a quote can be wrong: left open until the end of the text, followed by a
  // character after it closes, and opened inside a field that began without one.
  for (const char* rotto : {"a,\"b\r\n", "a,\"b\"x\r\n", "a,b\"c\r\n"}) {
    EXPECT_THROW(csv::leggi_csv(rotto, ','), std::runtime_error) << rotto;
  }
}

TEST(Csv, DecodificaWindows1252) {
  EXPECT_EQ(csv::cp1252_a_utf8("Forl\xEC Agli\xE8 \x80 \x92 \x9F \xA0 \xFF"),
            "Forlì Agliè € ’ Ÿ \u00A0 ÿ");
  // The five byte values to which Windows-1252 assigns no character. The "ok" in front shows that
  // one bad byte rejects the whole text, not just its own position.
  for (const char* b : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) {
    EXPECT_THROW(csv::cp1252_a_utf8(std::string("ok") + b), std::runtime_error);
  }
}

namespace {

// UTF-8 to UTF-16 code units, for the fixtures.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone decides the length, and nothing is validated: s must be well-formed
    // UTF-8, or the loop below would take the wrong bytes as continuations.
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // Code points beyond 16 bits need a surrogate pair: 𝄞 is U+1D11E, less 0x10000 is 0xD11E,
    // whose upper bits 0x34 give 0xD834 and whose lower ten bits 0x11E give 0xDD1E.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string byte_utf16(std::u16string_view unita, bool le, bool bom) {
  std::string out;
  if (bom) out += le ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : unita) {
    // For the letter A, 0x0041, the low byte is 41 and the high byte 00, written 41 00 when le is
    // set and 00 41 otherwise.
    const char basso = static_cast<char>(u & 0xFF), alto = static_cast<char>(u >> 8);
    out += le ? basso : alto;
    out += le ? alto : basso;
  }
  return out;
}

std::string nome(csv::Codifica c) {
  switch (c) {
    case csv::Codifica::UTF8: return "UTF8";
    case csv::Codifica::UTF16LE: return "UTF16LE";
    case csv::Codifica::UTF16BE: return "UTF16BE";
    case csv::Codifica::CP1252: return "CP1252";
    case csv::Codifica::LATIN1: return "LATIN1";
  }
  return "?";
}

// The text of `byte` as UTF-8, read in pieces as an upload is.
std::pair<csv::Codifica, std::string> decodifica(const std::string& byte) {
  std::istringstream in(byte);
  // Detection and reading share one stream, so a text that comes back whole also shows that the
  // bytes examined for detection are read again.
  const csv::Codifica c = csv::rileva_codifica(in);
  std::string testo;
  csv::leggi_utf8(in, c, [&](std::string_view pezzo) { testo.append(pezzo); });
  return {c, testo};
}

}  // namespace

TEST(Csv, OgniCodificaRiconosciutaELettaAPezzi) {
  // A text longer than several pieces, so that characters of every length
  // (a surrogate pair in UTF-16, four bytes in UTF-8) fall across the ends of pieces.
  std::string testo = "Codice;Descrizione\r\n";
  // The i % 7 padding varies the length of the lines, so the multi-byte characters do not keep
  // falling at the same offsets within a piece.
  for (int i = 0; testo.size() < 300 * 1024; ++i) {
    testo += "A" + std::to_string(i) + ";FORLÌ Agliè ’€ 𝄞 " + std::string(static_cast<size_t>(i % 7), 'x') + "\r\n";
  }
  const std::u16string unita = utf16(testo);
  struct Caso {
    const char* descrizione;
    std::string byte;
    csv::Codifica attesa;
    std::string testo;
  };
  const Caso casi[] = {
      {"UTF-8", testo, csv::Codifica::UTF8, testo},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + testo, csv::Codifica::UTF8, testo},
      {"UTF-16 LE with its mark", byte_utf16(unita, true, true), csv::Codifica::UTF16LE, testo},
      {"UTF-16 BE with its mark", byte_utf16(unita, false, true), csv::Codifica::UTF16BE, testo},
      {"UTF-16 LE without", byte_utf16(unita, true, false), csv::Codifica::UTF16LE, testo},
      {"UTF-16 BE without", byte_utf16(unita, false, false), csv::Codifica::UTF16BE, testo},
      {"Windows-1252", "H501;FORL\xCC \x80\r\n", csv::Codifica::CP1252, "H501;FORLÌ €\r\n"},
      {"Latin-1 (a byte Windows-1252 leaves out)", "H501;FORL\xCC \x81\r\n", csv::Codifica::LATIN1,
       "H501;FORLÌ \u0081\r\n"},
      // Valid UTF-8 up to the very end, where a character is cut (its bytes
      // include some Windows-1252 leaves out).
      {"UTF-8 cut at the end", testo + "\xC3", csv::Codifica::LATIN1, ""},
  };
  for (const auto& c : casi) {
    auto [codifica, letto] = decodifica(c.byte);
    EXPECT_EQ(nome(codifica), nome(c.attesa)) << c.descrizione;
    // An empty expected text means that only the detected encoding is checked.
    if (!c.testo.empty()) {
      // A plain comparison, because EXPECT_EQ would print both texts of about 300 KB on a
      // mismatch.
      EXPECT_TRUE(letto == c.testo) << c.descrizione << ": " << letto.substr(0, 80);
    }
  }
  // A high surrogate followed by an ordinary character, a low surrogate on its own, and an odd
  // number of bytes. Each begins with a mark, so it is recognised as UTF-16 and fails in the
  // reading.
  for (const std::string& rotto : {byte_utf16(u"a\xD800;b", true, true), byte_utf16(u"a\xDC00", false, true),
                                   byte_utf16(u"abc", true, true) + "x"}) {
    EXPECT_THROW(decodifica(rotto), std::runtime_error);
  }
}

TEST(Csv, IlLettoreAPezziLeggeComeQuelloIntero) {
  // Every way of cutting a text in two gives the records read whole, with
  // the line each starts on.
  const std::string testo = "a;\"b\r\nc\";d\r\n\r\n\"x\"\"y\";\rz;\n;\"\"";
  const std::vector<csv::RecordCsv> attesi = {{"a", "b\r\nc", "d"}, {}, {"x\"y", ""}, {"z", ""}, {"", ""}};
  const std::vector<size_t> righe_attese = {1, 3, 4, 5, 6};
  // The cuts include both ends, where one piece is empty, and the points between \r and \n or
  // between two doubled quotes, where the reader must remember its state from one piece to the
  // next.
  for (size_t taglio = 0; taglio <= testo.size(); ++taglio) {
    std::vector<csv::RecordCsv> record;
    std::vector<size_t> righe;
    csv::LettoreCsv lettore(';', [&](csv::RecordCsv&& r, size_t riga) {
      record.push_back(std::move(r));
      righe.push_back(riga);
    });
    lettore.aggiungi(std::string_view(testo).substr(0, taglio));
    lettore.aggiungi(std::string_view(testo).substr(taglio));
    // The last record has no line end after it, so it is delivered only here.
    lettore.fine();
    EXPECT_EQ(record, attesi) << taglio;
    EXPECT_EQ(righe, righe_attese) << taglio;
  }
  EXPECT_EQ(csv::leggi_csv(testo, ';'), attesi);
}

TEST(Csv, CaratteriDiControllo) {
  // The length is passed for "A\0B" because a plain literal would stop at the zero byte. U+0085
  // counts as a control character, while its near neighbour U+00A0 does not.
  const std::pair<std::string, std::optional<char32_t>> casi[] = {
      {"FORLÌ Agliè ’€ 𝄞", std::nullopt}, {std::string("A\0B", 3), 0},  {"a\tb", 9}, {"a\nb", 10},
      {"a\x7F", 0x7F},                    {"a\xC2\x85", 0x85},             {"\xC2\xA0", std::nullopt},
  };
  for (const auto& [testo, atteso] : casi) EXPECT_EQ(csv::carattere_di_controllo(testo), atteso) << testo;
}
