// Display filters and the rounding they rely on.
#include <gtest/gtest.h>

#include "velmora/numeri.h"
#include "velmora/server.h"
#include "velmora/testo.h"

using namespace velmora;
using server::Json;

// Text goes through the number reader first: outer blanks and an exponent are accepted, a decimal
// comma is not, so "12,5" shows zero, as do null, empty and unreadable values. 2.675 gives 2,67
// because its double lies just below the half; 0.125 is an exact half and goes to the even cent,
// 0,12.
TEST(Filtri, Euro) {
  const std::vector<std::pair<Json, std::string>> casi = {
      {1234.5, "€ 1.234,50"},       {-1234.5, "€ -1.234,50"},      {1000000, "€ 1.000.000,00"},
      {2.675, "€ 2,67"},            {0.125, "€ 0,12"},             {0.375, "€ 0,38"},
      {0, "€ 0,00"},                {999.995, "€ 1.000,00"},       {-0.001, "€ 0,00"},
      {"12,5", "€ 0,00"},           {" 12.5 ", "€ 12,50"},         {"1e3", "€ 1.000,00"},
      {"-7", "€ -7,00"},            {"abc", "€ 0,00"},             {nullptr, "€ 0,00"},
      {"", "€ 0,00"},               {123456789.125, "€ 123.456.789,12"},
  };
  for (const auto& [valore, atteso] : casi) EXPECT_EQ(server::filtro_euro(valore), atteso) << valore.dump();
}

// A real day with a four-digit year is rewritten, padding short months and days: "2025-1-5" gives
// "05/01/2025". Whatever fails to parse comes back unchanged, so an impossible 30 February stays
// visible instead of vanishing.
TEST(Filtri, DataIt) {
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"2025-01-05", "05/01/2025"}, {"2025-1-5", "05/01/2025"}, {"2024-02-29", "29/02/2024"},
      {"2025-02-30", "2025-02-30"}, {"", ""},                    {"05/01/2025", "05/01/2025"},
      {"2025-01-05x", "2025-01-05x"}, {"25-01-05", "25-01-05"},  {"2025-001-05", "2025-001-05"},
  };
  for (const auto& [valore, atteso] : casi) EXPECT_EQ(server::filtro_data_it(valore), atteso) << valore;
}

// A full date is not cut down to its month: "2025-01-05" is returned as it stands, like month 00
// or 13.
TEST(Filtri, MeseIt) {
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"2025-01", "Gennaio 2025"}, {"2025-1", "Gennaio 2025"},   {"2025-12", "Dicembre 2025"},
      {"2025-13", "2025-13"},      {"2025-00", "2025-00"},       {"2025", "2025"},
      {"2025-01-05", "2025-01-05"}, {"2025-ab", "2025-ab"},      {"", ""},
  };
  for (const auto& [valore, atteso] : casi) EXPECT_EQ(server::filtro_mese_it(valore), atteso) << valore;
}

// EXPECT_EQ on doubles is exact, so the result must be the very double of the literal: 0.1 + 0.2,
// slightly above 0.3, has to come back as 0.3.
TEST(Filtri, ArrotondaAlCentesimoPariSulleMetaEsatte) {
  const std::vector<std::pair<double, double>> casi = {
      {0.125, 0.12}, {0.375, 0.38}, {2.675, 2.67}, {1.005, 1.0}, {-0.125, -0.12}, {210.0, 210.0}, {0.1 + 0.2, 0.3},
  };
  for (const auto& [valore, atteso] : casi) EXPECT_EQ(arrotonda(valore, 2), atteso) << valore;
  // The same tie rule at one decimal: 0.25 is exact in binary and goes to the even tenth.
  EXPECT_EQ(arrotonda(0.25, 1), 0.2);
  // The text form: the exact value's digits, a negative zero shown as zero.
  EXPECT_EQ(decimali_fissi(2.675, 2), "2.67");
  EXPECT_EQ(decimali_fissi(-0.001, 2), "0.00");
  EXPECT_EQ(decimali_fissi(-1234.5, 2), "-1234.50");
  // 1e21 is beyond a 64-bit integer, so the digits cannot come from a count of cents held in one.
  EXPECT_EQ(decimali_fissi(1e21, 2), "1000000000000000000000.00");
  // With no decimals the point goes too, and the half falls to the even 0.
  EXPECT_EQ(decimali_fissi(0.5, 0), "0");
}

// Decimal figures typed in forms are read by leggi_importo (the table of
// tests/support/importi.json, run in Controlli.LetturaImporti).
TEST(Filtri, LetturaNumeriDaiModuli) {
  EXPECT_EQ(leggi_intero(" 42 "), 42);
  // A fraction is refused, not truncated to 4.
  EXPECT_EQ(leggi_intero("4.2"), std::nullopt);
  // A NUL byte inside a field ("%00" in a form) ends nothing: the text is refused.
  EXPECT_EQ(leggi_decimale(std::string_view("2.5\0", 4)), std::nullopt);
}

// Takes a point as decimal mark and writes a comma. The sign is not counted as a digit, or
// "-999.99" would gain a separator, and decimals are copied without padding: "1234567.8" keeps
// one.
TEST(Numeri, RaggruppaMigliaia) {
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"0", "0"},           {"999", "999"},           {"1000", "1.000"},         {"205000", "205.000"},
      {"-1234.50", "-1.234,50"}, {"-999.99", "-999,99"}, {"1234567.8", "1.234.567,8"},
  };
  for (const auto& [numero, atteso] : casi) EXPECT_EQ(raggruppa_migliaia(numero), atteso) << numero;
}

// The limit includes the ellipsis: 81 letters with a limit of 80 become 79 plus "…". Five accented
// letters take ten bytes in UTF-8 and still fit a limit of 5.
TEST(Testo, AbbreviaContaICaratteriNonIByte) {
  struct Caso {
    std::string testo;
    size_t massimo;
    std::string atteso;
  };
  const Caso casi[] = {
      {"Rossi", 80, "Rossi"},
      {std::string(80, 'a'), 80, std::string(80, 'a')},
      {std::string(81, 'a'), 80, std::string(79, 'a') + "…"},
      {"àèìòù", 5, "àèìòù"},
      {"àèìòùé", 5, "àèìò…"},
      {"Анна Мюллер", 4, "Анн…"},
  };
  for (const auto& c : casi) EXPECT_EQ(velmora::abbrevia(c.testo, c.massimo), c.atteso) << c.testo;
}

// A final apostrophe becomes an accent in CANTU' and ALI' but stays in DE', which is a shortened
// word. The article is capital at the start (L'Aquila) and small inside a name (l'Abate).
TEST(Testo, NomiDiLuogoDalleListeUfficiali) {
  const std::pair<const char*, const char*> casi[] = {
      {"ROMA", "Roma"},
      {"REGGIO NELL'EMILIA", "Reggio nell'Emilia"},
      {"CANTU'", "Cantù"},
      {"ALI' TERME", "Alì Terme"},
      {"SANT'ANTONIO DI GALLURA", "Sant'Antonio di Gallura"},
      {"L'AQUILA", "L'Aquila"},
      {"FRAGNETO L'ABATE", "Fragneto l'Abate"},
      {"CAVA DE' TIRRENI", "Cava de' Tirreni"},
      {"SAN DORLIGO DELLA VALLE-DOLINA", "San Dorligo della Valle-Dolina"},
      {"CASTELNUOVO DI SOTTO", "Castelnuovo di Sotto"},
      {"BAGNO A RIPOLI", "Bagno a Ripoli"},
      // already written by hand, or not from the lists: kept
      {"Roma", "Roma"},
      {"MÜNCHEN", "MÜNCHEN"},
      {"", ""},
  };
  for (const auto& [maiuscolo, atteso] : casi) EXPECT_EQ(nome_luogo(maiuscolo), atteso) << maiuscolo;
  // Ampersands brought in by the replacements must not be escaped a second time.
  EXPECT_EQ(escape_html("a&b <c> \"d\" 'e'"), "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
}
