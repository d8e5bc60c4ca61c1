/*
 * Checks how an amount is written out for receipts: the euros as one unbroken Italian word, then a
 * slash and the cents as two digits. The first test covers the spelling, the second the rounding
 * of the cents, the third values no receipt would hold. The function keeps no state, so the cases
 * are independent.
 */
#include <gtest/gtest.h>

#include <limits>

#include "velmora/services/numero_lettere.h"

using velmora::numero_lettere::importo_in_lettere;

TEST(NumeroLettere, ImportiComeSulleRicevute) {
  const std::pair<double, const char*> casi[] = {
      {800.00, "ottocento/00"},
      {1250.50, "milleduecentocinquanta/50"},
      {2016.00, "duemilasedici/00"},
      {0, "zero/00"},
      {0.5, "zero/50"},
      {77.47, "settantasette/47"},
      {650, "seicentocinquanta/00"},
      {21, "ventuno/00"},
      {28, "ventotto/00"},
      {23, "ventitre/00"},
      {90, "novanta/00"},
      {99, "novantanove/00"},
      // "cento" loses its "o" before every vowel; "mille" never does.
      {101, "centuno/00"},
      {108, "centotto/00"},
      {111, "centundici/00"},
      {180, "centottanta/00"},
      {188, "centottantotto/00"},
      {280, "duecentottanta/00"},
      {120, "centoventi/00"},
      {1001, "milleuno/00"},
      {1080, "milleottanta/00"},
      {2001, "duemilauno/00"},
      {21000, "ventunomila/00"},
      {100000, "centomila/00"},
      {101000, "centunomila/00"},
      {1000000, "unmilione/00"},
      {1200000, "unmilioneduecentomila/00"},
      {2500000, "duemilionicinquecentomila/00"},
      {1000000000, "unmiliardo/00"},
      {3001002003, "tremiliardiunmilioneduemilatre/00"},
      {999999999999.0, "novecentonovantanovemiliardinovecentonovantanovemilioninovecentonovantanovemila"
                       "novecentonovantanove/00"},
  };
  for (const auto& [importo, atteso] : casi) EXPECT_EQ(importo_in_lettere(importo), atteso) << importo;
}

// Halves round up on the shortest decimal text that stands for the double, not on its exact binary
// value. So 0.1 + 0.2, whose text is 0.30000000000000004, still gives 30 cents.
TEST(NumeroLettere, CentesimiDalDecimalePiuCorto) {
  const std::pair<double, const char*> casi[] = {
      {2.675, "due/68"},  // the double is 2.67499999…, its shortest text 2.675
      {1.005, "uno/01"},
      {0.1 + 0.2, "zero/30"},
      {0.005, "zero/01"},
      {0.004, "zero/00"},
      {9.995, "dieci/00"},  // the carry reaches the euros
      {999.999, "mille/00"},
  };
  for (const auto& [importo, atteso] : casi) EXPECT_EQ(importo_in_lettere(importo), atteso) << importo;
}

TEST(NumeroLettere, ValoriFuoriDallUsoNonRompono) {
  EXPECT_EQ(importo_in_lettere(-12.5), "menododici/50");
  // The amount rounds to zero, and the minus word is dropped with it.
  EXPECT_EQ(importo_in_lettere(-0.001), "zero/00");
  EXPECT_EQ(importo_in_lettere(std::numeric_limits<double>::quiet_NaN()), "zero/00");
  EXPECT_EQ(importo_in_lettere(std::numeric_limits<double>::infinity()), "zero/00");
  // From 1e12 on the euros are written in digits; 999999999999 above is the largest whole amount
  // spelled in words.
  EXPECT_EQ(importo_in_lettere(1e12), "1000000000000/00");
  // Only the leading digits of this 309-digit number are compared.
  EXPECT_EQ(importo_in_lettere(std::numeric_limits<double>::max()).substr(0, 6), "179769");
  EXPECT_EQ(importo_in_lettere(std::numeric_limits<double>::denorm_min()), "zero/00");
}
