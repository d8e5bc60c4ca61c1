/*
 * Checks the tax and rent calculations with tables of inputs and expected results: property tax,
 * the flat-rate tax payment plan, registration tax, index-linked rent and the fiscal code's check.
 * The calculations are called with plain values and share no state, so the tests can run in any
 * order. Absent inputs are part of the tables, because some functions answer them with no result
 * and others count them as zero. The payment rows are first reduced to date, code and amount,
 * while descriptions, reference years and the JSON field names are checked separately.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velmora/services/fiscale.h"

using namespace velmora::fiscale;

// Amounts are compared with ==: every result is rounded to the double nearest
// to a cent value, which is exactly what the literals below denote.

// ---------------------------------------------------------------- IMU

TEST(FiscaleImu, CoefficientePerCategoria) {
  // Outer blanks and letter case do not matter. Some numbers depart from their group: A/10 has 80
  // where A/3 has 160, and D/5 has 80 where D/10 has 65.
  struct Caso {
    std::optional<std::string_view> categoria;
    // Empty means no coefficient: groups E and F, a number outside the group such as A/12, a
    // missing slash or blanks around it.
    std::optional<int> atteso;
  };
  const Caso casi[] = {
      {"A/3", 160},  {"  a/3 \t", 160}, {"A/10", 80},  {"A/11", 160},   {"B/8", 140},
      {"C/1", 55},   {"C/4", 140},      {"C/7", 160},  {"D/5", 80},     {"D/10", 65},
      {"E/1", {}},   {"F/2", {}},       {"A/12", {}},  {"A3", {}},      {"A / 3", {}},
      {"", {}},      {"   ", {}},       {std::nullopt, {}},
  };
  for (const auto& c : casi) {
    // An absent category must not be dereferenced, so the message prints a placeholder for it.
    EXPECT_EQ(coefficiente_imu(c.categoria), c.atteso) << (c.categoria ? *c.categoria : "<assente>");
  }
}

// The income is raised by 5%, multiplied by the coefficient and rounded, then multiplied by the
// rate and rounded again. For 520.50 in A/3: 546.525 × 160 is 87444.00, and 1.06% of that is
// 926.9064, so 926.91.
TEST(FiscaleImu, StimaConDatiCompleti) {
  struct Caso {
    double rendita;
    std::string_view categoria;
    // A fraction, 0.0106 for 1.06%, unlike the registration tax below, whose rate is in percentage
    // points.
    double aliquota;
    double base, imu;
    int coefficiente;
  };
  const Caso casi[] = {
      {520.50, "A/3", 0.0106, 87444.00, 926.91, 160},
      {100.01, "c/1", 0.0076, 5775.58, 43.89, 55},
      // the base (6981.975) is rounded before the rate: 60.04 otherwise
      {102.30, "D/1", 0.0086, 6981.98, 60.05, 65},
      {1234.57, " A/10 ", 0.0086, 103703.88, 891.85, 80},
  };
  for (const auto& c : casi) {
    auto stima = calcola_imu(c.rendita, c.categoria, c.aliquota);
    // Stops the test here when there is no estimate, since the next lines dereference it.
    ASSERT_TRUE(stima.has_value()) << c.categoria;
    EXPECT_EQ(stima->base_imponibile, c.base) << c.categoria;
    EXPECT_EQ(stima->imu_annua, c.imu) << c.categoria;
    EXPECT_EQ(stima->coefficiente, c.coefficiente) << c.categoria;
  }
}

// A missing or zero income or rate, or a category without a coefficient, gives an empty result and
// not an estimate of zero, so a caller has to test it before reading.
TEST(FiscaleImu, NessunaStimaConDatiMancanti) {
  EXPECT_FALSE(calcola_imu(0.0, "A/3", 0.0106));
  EXPECT_FALSE(calcola_imu(std::nullopt, "A/3", 0.0106));
  EXPECT_FALSE(calcola_imu(520.50, "A/3", 0.0));
  EXPECT_FALSE(calcola_imu(520.50, "A/3", std::nullopt));
  EXPECT_FALSE(calcola_imu(520.50, "E/1", 0.0106));
  EXPECT_FALSE(calcola_imu(520.50, "", 0.0106));
  EXPECT_FALSE(calcola_imu(520.50, std::nullopt, 0.0106));
}

TEST(FiscaleImu, RiduzioneDelCanoneConcordato) {
  // L. 160/2019 art. 1 c. 760: 75% of the tax at the comune's rate.
  // Income 700.00, A/2, 1.06%: base 117600.00, full IMU 1246.56, reduced 934.92.
  auto piena = calcola_imu(700.00, "A/2", 0.0106);
  // The last argument asks for the reduction. It acts on the tax and not on the base, which stays
  // 117600.00: 1246.56 × 0.75 is 934.92.
  auto ridotta = calcola_imu(700.00, "A/2", 0.0106, true);
  ASSERT_TRUE(piena && ridotta);
  EXPECT_EQ(piena->imu_annua, 1246.56);
  EXPECT_FALSE(piena->ridotta_concordato);
  EXPECT_EQ(ridotta->base_imponibile, 117600.00);
  // The full tax stays available beside the reduced one, so both can be shown.
  EXPECT_EQ(ridotta->imu_piena, 1246.56);
  EXPECT_EQ(ridotta->imu_annua, 934.92);
  EXPECT_TRUE(ridotta->ridotta_concordato);
  // The reduction does not make up for missing data: with no income there is still no estimate.
  EXPECT_FALSE(calcola_imu(0.0, "A/2", 0.0106, true));
}

// ---------------------------------------------------------------- F24

namespace {

// The part of a payment row that the threshold tables compare; description and reference year have
// their own test.
struct RigaAttesa {
  std::string scadenza;
  std::string codice;
  double importo;
};

// Keeps the plan's order, so comparing the result also checks that the balance comes first, then
// the June advance, then the November one.
std::vector<RigaAttesa> riassunto(const PianoF24& piano) {
  std::vector<RigaAttesa> v;
  for (const auto& r : piano.righe) v.push_back({r.scadenza, r.codice, r.importo});
  return v;
}

// Needed by EXPECT_EQ to compare the vectors. Amounts must match exactly, with no tolerance.
bool operator==(const RigaAttesa& a, const RigaAttesa& b) {
  return a.scadenza == b.scadenza && a.codice == b.codice && a.importo == b.importo;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RigaAttesa; without it a failure would print the raw bytes of the row.
void PrintTo(const RigaAttesa& r, std::ostream* os) {
  *os << r.scadenza << " " << r.codice << " " << r.importo;
}

}  // namespace

// The advance of the flat-rate tax (art. 3 c. 4 D.Lgs. 23/2011, paid like the
// IRPEF one): 100% of the year's net tax, not due up to 51,65 € included, in
// one November payment (1841) below 257,52 €, else 40% in June (1840) and 60%
// in November (1841); the balance is 1842.
TEST(FiscaleF24, RigheETotalePerSoglia) {
  struct Caso {
    // An absent tax counts as zero and still gives one balance row of 0.00, never an empty plan.
    std::optional<double> imposta;
    std::optional<double> versati;
    std::vector<RigaAttesa> righe;
    // Balance and advances together: with 100.00 of tax and 40.00 already paid, 60.00 + 100.00 is
    // 160.00. For 257.52 the split is 103.01 + 154.51, which adds up to the tax again.
    double totale;
  };
  const Caso casi[] = {
      {100.00, 0.0, {{"30/06/2025", "1842", 100.00}, {"30/11/2025", "1841", 100.00}}, 200.00},
      {300.00,
       0.0,
       {{"30/06/2025", "1842", 300.00}, {"30/06/2025", "1840", 120.00}, {"30/11/2025", "1841", 180.00}},
       600.00},
      // at the threshold no advance is due
      {51.65, 0.0, {{"30/06/2025", "1842", 51.65}}, 51.65},
      {51.66, 0.0, {{"30/06/2025", "1842", 51.66}, {"30/11/2025", "1841", 51.66}}, 103.32},
      {257.51, 0.0, {{"30/06/2025", "1842", 257.51}, {"30/11/2025", "1841", 257.51}}, 515.02},
      {257.52,
       0.0,
       {{"30/06/2025", "1842", 257.52}, {"30/06/2025", "1840", 103.01}, {"30/11/2025", "1841", 154.51}},
       515.04},
      // the rounding cent of the split lands on the second instalment
      {300.01,
       0.0,
       {{"30/06/2025", "1842", 300.01}, {"30/06/2025", "1840", 120.00}, {"30/11/2025", "1841", 180.01}},
       600.02},
      {0.0, 0.0, {{"30/06/2025", "1842", 0.0}}, 0.0},
      {std::nullopt, std::nullopt, {{"30/06/2025", "1842", 0.0}}, 0.0},
      // advances paid lower only the balance; above the tax there is no credit
      {100.00, 40.00, {{"30/06/2025", "1842", 60.00}, {"30/11/2025", "1841", 100.00}}, 160.00},
      {300.00,
       350.00,
       {{"30/06/2025", "1842", 0.0}, {"30/06/2025", "1840", 120.00}, {"30/11/2025", "1841", 180.00}},
       300.00},
      // the tax is rounded to cents first, exact halves to the even cent
      {0.125, 0.0, {{"30/06/2025", "1842", 0.12}}, 0.12},
      {0.375, 0.0, {{"30/06/2025", "1842", 0.38}}, 0.38},
      {2.675, 0.0, {{"30/06/2025", "1842", 2.67}}, 2.67},
  };
  for (const auto& c : casi) {
    // -1 marks an absent amount in the message; no case uses a negative one.
    SCOPED_TRACE(testing::Message() << "imposta " << c.imposta.value_or(-1) << " versati "
                                    << c.versati.value_or(-1));
    // The year passed is the one the tax belongs to; the payments fall in the next, so 2024 gives
    // due dates in 2025.
    auto piano = piano_f24_cedolare(c.imposta, 2024, c.versati);
    EXPECT_EQ(riassunto(piano), c.righe);
    EXPECT_EQ(piano.totale, c.totale);
    EXPECT_EQ(piano.anno, 2024);
  }
}

// The balance refers to the tax year and the advances to the year after, although the June rows
// share a due date.
TEST(FiscaleF24, DescrizioniEAnniDiRiferimento) {
  auto due_rate = piano_f24_cedolare(300.00, 2024);
  // The rows are indexed below, so a wrong count must end the test first.
  ASSERT_EQ(due_rate.righe.size(), 3u);
  EXPECT_EQ(due_rate.righe[0].descrizione, "Cedolare secca \u2014 Saldo 2024");
  EXPECT_EQ(due_rate.righe[1].descrizione, "Cedolare secca \u2014 Acconto 2025 (1\u00aa rata, 40%)");
  EXPECT_EQ(due_rate.righe[2].descrizione, "Cedolare secca \u2014 Acconto 2025 (2\u00aa rata, 60%)");
  EXPECT_EQ(due_rate.righe[0].anno_riferimento, 2024);
  EXPECT_EQ(due_rate.righe[1].anno_riferimento, 2025);
  EXPECT_EQ(due_rate.righe[2].anno_riferimento, 2025);

  // A second year shows that dates and texts follow the argument. 100.00 is below the split
  // threshold, so a single advance is described as one payment.
  auto unica = piano_f24_cedolare(100.00, 2019);
  ASSERT_EQ(unica.righe.size(), 2u);
  EXPECT_EQ(unica.righe[0].descrizione, "Cedolare secca \u2014 Saldo 2019");
  EXPECT_EQ(unica.righe[0].scadenza, "30/06/2020");
  EXPECT_EQ(unica.righe[1].descrizione, "Cedolare secca \u2014 Acconto 2020 (unica soluzione)");
  EXPECT_EQ(unica.righe[1].anno_riferimento, 2020);
}

// ---------------------------------------------------------------- registration tax

TEST(FiscaleRegistro, ImpostaAnnuaEMinimo) {
  struct Caso {
    std::optional<double> canone;
    bool cedolare;
    // In percentage points: 2.0 on a rent of 7800.00 gives 156.00.
    double aliquota_pct;
    // The literals fill the first five fields by position: due, yearly tax, computed tax, minimum
    // applied, rate. A field inserted among these would shift them. The remaining fields are not
    // given, which is why the checks below go field by field.
    ImpostaRegistro atteso;
  };
  const Caso casi[] = {
      {7800.00, true, 2.0, {false, 0.0, 0.0, false, 0.0}},
      {7800.00, true, 1.0, {false, 0.0, 0.0, false, 0.0}},
      {7800.00, false, 2.0, {true, 156.00, 156.00, false, 2.0}},
      {3000.00, false, 2.0, {true, 67.00, 60.00, true, 2.0}},
      {3350.00, false, 2.0, {true, 67.00, 67.00, false, 2.0}},
      {std::nullopt, false, 2.0, {true, 67.00, 0.0, true, 2.0}},
      {10000.00, false, 1.0, {true, 100.00, 100.00, false, 1.0}},
      {4444.44, false, 2.0, {true, 88.89, 88.89, false, 2.0}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(testing::Message() << "canone " << c.canone.value_or(-1) << " cedolare " << c.cedolare
                                    << " aliquota " << c.aliquota_pct);
    // The computed tax keeps its value when the minimum replaces it: 2% of 3000.00 is 60.00,
    // raised to 67.00. At 3350.00 the tax is exactly 67.00 and the minimum does not count as
    // applied. An absent rent computes 0.00 and still owes 67.00.
    auto r = imposta_registro(c.canone, c.cedolare, c.aliquota_pct);
    EXPECT_EQ(r.dovuta, c.atteso.dovuta);
    EXPECT_EQ(r.imposta_annua, c.atteso.imposta_annua);
    EXPECT_EQ(r.imposta_calcolata, c.atteso.imposta_calcolata);
    EXPECT_EQ(r.minimo_applicato, c.atteso.minimo_applicato);
    EXPECT_EQ(r.aliquota, c.atteso.aliquota);
  }
  // Without a rate, 2% is used.
  EXPECT_EQ(imposta_registro(7800.00, false).imposta_annua, 156.00);
}

TEST(FiscaleRegistro, CanoneConcordatoInComuneAdAltaTensione) {
  struct Caso {
    // Given in order as yearly rent, flat-rate tax chosen, and agreed rent in a high-tension
    // comune.
    Locazione locazione;
    bool dovuta;
    // The halves are taken after the minimum: 56.00 becomes 67.00, so 33.50 each. Half of 88.89 is
    // 44.445, split into 44.44 and 44.45 so that the two still add up to the tax.
    double base, annua, locatore, conduttore;
  };
  const Caso casi[] = {
      // art. 8 c. 1 L. 431/1998: 2% on 70% of € 8.400 is € 117,60; halves by art. 8 L. 392/1978
      {{8400.00, false, true}, true, 5880.00, 117.60, 58.80, 58.80},
      // the same rent outside a high-tension comune: the whole rent
      {{8400.00, false, false}, true, 8400.00, 168.00, 84.00, 84.00},
      // 70% of € 4.000 gives € 56,00: the minimum still applies
      {{4000.00, false, true}, true, 2800.00, 67.00, 33.50, 33.50},
      // an odd cent falls on the tenant's half
      {{4444.44, false, false}, true, 4444.44, 88.89, 44.44, 44.45},
      // art. 3 c. 2 D.Lgs. 23/2011: nothing under the flat-rate tax
      {{8400.00, true, true}, false, 0.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(testing::Message() << c.locazione.canone_annuo.value_or(-1) << " cedolare " << c.locazione.cedolare
                                    << " concordato " << c.locazione.concordato_alta_tensione);
    auto r = imposta_registro(c.locazione);
    EXPECT_EQ(r.dovuta, c.dovuta);
    // The last case has an agreed rent but owes nothing, so its base must not be reported as
    // reduced.
    EXPECT_EQ(r.base_ridotta, c.dovuta && c.locazione.concordato_alta_tensione);
    EXPECT_EQ(r.base_imponibile, c.base);
    EXPECT_EQ(r.imposta_annua, c.annua);
    EXPECT_EQ(r.quota_locatore, c.locatore);
    EXPECT_EQ(r.quota_conduttore, c.conduttore);
  }
  EXPECT_TRUE(canone_concordato("3+2"));
  EXPECT_FALSE(canone_concordato("4+4"));
}

// ---------------------------------------------------------------- ISTAT

TEST(FiscaleIstat, NuovoCanoneEIncremento) {
  // The rent grows by the given share of the index change: for 650.00, 75% of 1.1% is 0.825%, or
  // 5.3625, giving 655.36 and an increase of 5.36. A negative change lowers the rent, as 800.00 to
  // 788.00 shows.
  struct Caso {
    // The change and the share are both percentages; a share of 0 leaves the rent as it is.
    double canone, variazione, quota;
    double nuovo, incremento;
  };
  const Caso casi[] = {
      // 1000 × 1.015 is 1014.9999999999999 in binary: rounding brings it back
      {1000.00, 2.0, 75.0, 1015.00, 15.00},
      {1000.00, 2.0, 0.0, 1000.00, 0.00},
      {800.00, -1.5, 100.0, 788.00, -12.00},
      {650.00, 1.1, 75.0, 655.36, 5.36},
      {333.33, 1.7, 75.0, 337.58, 4.25},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(testing::Message() << c.canone << " " << c.variazione << " " << c.quota);
    EXPECT_EQ(calcola_nuovo_canone(c.canone, c.variazione, c.quota), c.nuovo);
    // In each case the increase equals the rounded new rent less the old one, so the two figures
    // agree when shown together.
    EXPECT_EQ(incremento_istat(c.canone, c.variazione, c.quota), c.incremento);
  }
}

// ---------------------------------------------------------------- fiscal code

TEST(FiscaleCodiceFiscale, FormaECarattereDiControllo) {
  // A code may have digits replaced by set letters, but the check character must then be computed
  // again: with M for the final 1 the code ends in I, and keeping the old Q is refused. An empty
  // or absent code passes, while one made of blanks does not.
  struct Caso {
    std::optional<std::string_view> codice;
    bool valido;
    // Names the case when it fails; several codes differ by one character and would be hard to
    // tell apart.
    const char* perche;
  };
  // Each invalid code below, except the wrong check characters, carries the
  // check character its first 15 characters would give, so only the named
  // fault can reject it.
  const Caso casi[] = {
      {"RSSMRA85M01H501Q", true, "uomo"},
      {"BNCLRA90A41F205I", true, "donna, giorno + 40"},
      {"VRDGPP80T62L219K", true, "donna nata a dicembre"},
      {"RSSMRA85M01H50MI", true, "omocodia nell'ultima cifra"},
      {"RSSMRAURMLMHRLMA", true, "omocodia in tutte le cifre"},
      {"  rssmra85m01h501q\t", true, "minuscolo con spazi intorno"},
      {"", true, "vuoto"},
      {std::nullopt, true, "assente"},
      {"RSSMRA85M01H501Z", false, "codice dimostrativo"},
      {"RSSMRA85M01H501R", false, "carattere di controllo errato"},
      {"RSSMRA85M01H50MQ", false, "controllo non ricalcolato dopo la sostituzione"},
      {"RSSMRA85F01H501L", false, "mese F"},
      {"RSSMRA8AM01H501L", false, "lettera A in posizione numerica"},
      {"RSSMRA85M01150MC", false, "cifra al posto della lettera del comune"},
      {"RSSMRA85M01H501", false, "15 caratteri"},
      {"RSSMRA85M01H501QA", false, "17 caratteri"},
      {"RSSMRA85M01 H501Q", false, "spazio interno"},
      {"   ", false, "solo spazi"},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(valida_codice_fiscale(c.codice), c.valido) << c.perche;
  }
}

// ---------------------------------------------------------------- JSON for the pages

TEST(FiscaleJson, NomiDeiCampi) {
  // Whole objects are compared, so a renamed, missing or extra field fails. Without the reduction
  // the full tax equals the yearly one.
  EXPECT_EQ(calcola_imu(520.50, "A/3", 0.0106)->to_json(),
            (nlohmann::json{{"base_imponibile", 87444.00},
                            {"imu_annua", 926.91},
                            {"coefficiente", 160},
                            {"ridotta_concordato", false},
                            {"imu_piena", 926.91}}));

  auto piano = piano_f24_cedolare(100.00, 2024).to_json();
  EXPECT_EQ(piano["anno"], 2024);
  EXPECT_EQ(piano["totale"], 200.00);
  ASSERT_EQ(piano["righe"].size(), 2u);
  // The second row is the advance, which carries the following year as its reference.
  EXPECT_EQ(piano["righe"][1], (nlohmann::json{{"scadenza", "30/11/2025"},
                                                {"codice", "1841"},
                                                {"descrizione", "Cedolare secca \u2014 Acconto 2025 (unica soluzione)"},
                                                {"anno_riferimento", 2025},
                                                {"importo", 100.00}}));

  // A case where the minimum applies, so the yearly and computed tax differ and swapping the two
  // fields would show.
  EXPECT_EQ(imposta_registro(3000.00, false).to_json(),
            (nlohmann::json{{"dovuta", true},
                            {"imposta_annua", 67.00},
                            {"imposta_calcolata", 60.00},
                            {"minimo_applicato", true},
                            {"aliquota", 2.0},
                            {"base_imponibile", 3000.00},
                            {"base_ridotta", false},
                            {"quota_locatore", 33.50},
                            {"quota_conduttore", 33.50}}));
}

// The year's own advances, from the previous year's net tax: the rows the
// F24 plan's total row names as already due.
TEST(FiscaleF24, AccontiDellAnnoDallAnnoPrecedente) {
  // Here the year passed is the one the advances are paid in: 2026 gives dates in 2026, whereas
  // the plan above takes the year before its payments. Up to 51.65 the list is empty, with no zero
  // row.
  struct Caso {
    double precedente;
    std::vector<RigaAttesa> righe;
  };
  const Caso casi[] = {
      {51.65, {}},
      {51.66, {{"30/11/2026", "1841", 51.66}}},
      {257.51, {{"30/11/2026", "1841", 257.51}}},
      {257.52, {{"30/06/2026", "1840", 103.01}, {"30/11/2026", "1841", 154.51}}},
  };
  for (const auto& c : casi) {
    // The plan is just a holder for the rows, so that riassunto can be used on them; its other
    // fields are not read.
    PianoF24 piano;
    piano.righe = acconti_cedolare(c.precedente, 2026);
    EXPECT_EQ(riassunto(piano), c.righe) << c.precedente;
  }
}
