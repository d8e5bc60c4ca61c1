// The written forms of figures for form fields and of the address line, and
// that what a form shows reads back as the same value.
#include <gtest/gtest.h>

#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/server.h"

using namespace velmora;

TEST(Formato, ValoriDeiCampiDelModuloSiRileggonoUguali) {
  const std::vector<std::pair<double, std::string>> importi = {
      {650, "650,00"},         {2.675, "2,67"},     {0.125, "0,12"},    {-12.5, "-12,50"},
      {1234567.891, "1234567,89"}, {-0.001, "0,00"}, {77.47, "77,47"},
  };
  for (const auto& [valore, atteso] : importi) {
    EXPECT_EQ(formato::importo_modulo(valore), atteso) << valore;
    EXPECT_EQ(leggi_importo(atteso), arrotonda(valore, 2)) << atteso;
  }
  const std::vector<std::pair<double, std::string>> numeri = {
      {75, "75"},         {1.06, "1,06"},  {0.0076, "0,0076"}, {1234.5, "1234,5"}, {-0.3, "-0,3"},
      {100000, "100000"}, {1e-7, "0,0000001"}, {1e15, "1000000000000000"},
  };
  for (const auto& [valore, atteso] : numeri) {
    EXPECT_EQ(formato::numero_modulo(valore), atteso) << valore;
    EXPECT_EQ(leggi_importo(atteso), valore) << atteso;
  }
  // Stored values as the templates' filter and the handlers see them.
  EXPECT_EQ(server::importo_modulo(server::Json(650.5)), "650,50");
  EXPECT_EQ(server::importo_modulo(server::Json("650.5")), "");
  EXPECT_EQ(server::filtro_importo_modulo_testo("0.125"), "0,12");
  EXPECT_EQ(server::filtro_importo_modulo_testo("12,5"), "");
  EXPECT_EQ(server::numero_modulo(server::Json(nullptr)), "");
}

TEST(Formato, RigaDellIndirizzo) {
  // Only the parts stored are printed: no empty brackets, no doubled or
  // trailing separators; with every part the line stays as receipts printed it.
  const struct {
    formato::Indirizzo parti;
    const char* atteso;
  } casi[] = {
      {{"Via Roma", "12", "00184", "Roma", "RM"}, "Via Roma 12, 00184 Roma (RM)"},
      {{"Via Fillungo", "3", "", "Lucca", "LU"}, "Via Fillungo 3, Lucca (LU)"},
      {{"Via Fillungo", "3", "55100", "Lucca", ""}, "Via Fillungo 3, 55100 Lucca"},
      {{"Via Fillungo", "3", "", "Lucca", ""}, "Via Fillungo 3, Lucca"},
      {{"Piazza Napoleone", "", "55100", "Lucca", "LU"}, "Piazza Napoleone, 55100 Lucca (LU)"},
      {{"", "", "", "Lucca", ""}, "Lucca"},
      {{"", "", "55100", "Lucca", "LU"}, "55100 Lucca (LU)"},
      {{"Via Fillungo", "3", "", "", ""}, "Via Fillungo 3"},
      {{" Via Fillungo ", " ", " ", "Lucca ", " "}, "Via Fillungo, Lucca"},
      {{"", "", "", "", ""}, ""},
  };
  for (const auto& c : casi) EXPECT_EQ(formato::indirizzo(c.parti), c.atteso) << c.atteso;
}
