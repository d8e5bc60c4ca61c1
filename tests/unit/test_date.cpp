// Months and dates: the month a page asks for, stepping across years, the
// month texts and names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmora/date.h"

using namespace velmora;
using date::Mese;

// Year and month fall back separately: a field that is absent, unreadable or out of range takes
// its value from corrente, while the other is kept. So "2023" with "0" gives June 2023, and "0"
// with "3" gives March 2025. Surrounding spaces and a leading plus sign are accepted.
TEST(Date, MeseRichiestoDaiCampiDellaRicerca) {
  struct Caso {
    std::optional<std::string> anno, mese;
    Mese atteso;
  };
  const Mese corrente{2025, 6};
  const std::vector<Caso> casi = {
      {std::nullopt, std::nullopt, {2025, 6}}, {"2025", "13", {2025, 6}}, {"2023", "0", {2023, 6}},
      {"2023", "2", {2023, 2}},                {"0", "3", {2025, 3}},     {"100000", "3", {2025, 3}},
      {"2024", "13", {2024, 6}},               {"anno", "2", {2025, 2}},  {std::nullopt, "0", {2025, 6}},
      {"10000", "12", {2025, 12}},             {" 2024 ", "+7", {2024, 7}},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(date::mese_richiesto(c.anno, c.mese, corrente), c.atteso)
        << c.anno.value_or("(assente)") << " " << c.mese.value_or("(assente)");
  }
}

TEST(Date, MesiVicini) {
  EXPECT_EQ(date::spostato({2025, 12}, 1), (Mese{2026, 1}));
  EXPECT_EQ(date::spostato({2026, 1}, -1), (Mese{2025, 12}));
  // Three months back from March 2025 is December 2024, and the other 24 lead to December 2022, so
  // a negative shift must borrow years and still land on 12, not 0.
  EXPECT_EQ(date::spostato({2025, 3}, -27), (Mese{2022, 12}));
  EXPECT_EQ(date::spostato({2025, 3}, 12), (Mese{2026, 3}));
  EXPECT_EQ(date::mese_spostato(2025, 1, -11), "2024-02");
  EXPECT_EQ(date::successivo({2025, 12}), (Mese{2026, 1}));
  EXPECT_EQ(date::precedente({2025, 1}), (Mese{2024, 12}));
  // Years run from 1 to 9999, and a step past either end yields no month.
  EXPECT_FALSE(date::successivo({9999, 12}));
  EXPECT_FALSE(date::precedente({1, 1}));
}

TEST(Date, TestiENomiDeiMesi) {
  struct Caso {
    const char* testo;
    std::optional<Mese> letto;
  };
  const std::vector<Caso> casi = {
      {"2025-03", Mese{2025, 3}}, {"0999-12", Mese{999, 12}}, {"2025-13", std::nullopt}, {"2025-00", std::nullopt},
      {"2025-3", std::nullopt},   {"2025-03-01", std::nullopt}, {"25-03", std::nullopt}, {"2025/03", std::nullopt},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(date::leggi_mese(c.testo), c.letto) << c.testo;
    if (c.letto) {
      // The round trip holds only for accepted texts; year 999 must come back padded as "0999-12".
      EXPECT_EQ(date::testo(*c.letto), c.testo);
    }
  }
  EXPECT_STREQ(date::nome_mese(1), "Gennaio");
  EXPECT_STREQ(date::nome_mese(12), "Dicembre");
  EXPECT_STREQ(date::nome_mese(0), "");
  EXPECT_STREQ(date::nome_mese(13), "");
  EXPECT_STREQ(date::nome_mese_breve(8), "Ago");
  EXPECT_EQ(date::giorni_del_mese({2024, 2}), 29u);
  // 1900 divides by 100 but not by 400, so it is not a leap year.
  EXPECT_EQ(date::giorni_del_mese({1900, 2}), 28u);
  EXPECT_EQ(date::giorno_iso({987, 4}, 30), "0987-04-30");
  EXPECT_EQ(date::mese_di("2025-06-10"), (Mese{2025, 6}));
  // The whole date is checked, not just its month part: June has 30 days, so there is no result.
  EXPECT_EQ(date::mese_di("2025-06-31"), std::nullopt);
  EXPECT_THROW(date::leggi_iso_valida("2025-02-30"), std::invalid_argument);
}
