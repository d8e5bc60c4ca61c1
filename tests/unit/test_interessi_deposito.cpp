// The legal interest on the security deposit: simple interest by the days of
// the lease in each calendar year at that year's rate; a year without a rate
// is named as missing, never counted as nothing.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/database.h"
#include "velmora/services/interessi_deposito.h"

using namespace velmora;
namespace id = velmora::interessi_deposito;

TEST(InteressiDeposito, GiorniDellAnnoETasso) {
  struct Caso {
    const char* inizio;
    const char* fine;
    int anno;
    std::optional<double> tasso;
    long long giorni, giorni_anno;
    std::optional<double> interesse;
  };
  const Caso casi[] = {
      // 1.950 from 15 March: 292 days of 365 at 1,6% = 24,96.
      {"2026-03-15", "2030-03-14", 2026, 1.6, 292, 365, 24.96},
      // A whole leap year at 2,5%: the year's full interest.
      {"2027-01-01", "2031-12-31", 2028, 2.5, 366, 366, 48.75},
      // Ending on 14 March: 73 days (both ends counted).
      {"2026-03-15", "2030-03-14", 2030, 1.6, 73, 365, 6.24},
      // One day alone.
      {"2026-12-31", "2030-12-30", 2026, 1.6, 1, 365, 0.09},
      // No rate: the days are known, the interest is not.
      {"2026-03-15", "2030-03-14", 2027, std::nullopt, 365, 365, std::nullopt},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(std::string(c.inizio) + " " + std::to_string(c.anno));
    auto a = id::anno_di(1950, c.inizio, c.fine, c.anno, c.tasso);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->giorni, c.giorni);
    EXPECT_EQ(a->giorni_anno, c.giorni_anno);
    EXPECT_EQ(a->interesse, c.interesse);
  }
  // No day of the lease in the year, or dates that are not dates.
  EXPECT_FALSE(id::anno_di(1950, "2026-03-15", "2030-03-14", 2025, 1.6));
  EXPECT_FALSE(id::anno_di(1950, "2026-03-15", "2030-03-14", 2031, 1.6));
  EXPECT_FALSE(id::anno_di(1950, "15/03/2026", "2030-03-14", 2026, 1.6));
}

namespace {

class InteressiContratto : public ::testing::Test {
 protected:
  void SetUp() override {
    orologio::imposta_per_test(test::istante_locale(2027, 1, 4));
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Attico', 'Via Po', 'Torino');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, deposito_cauzionale, data_inizio, "
        "data_fine) VALUES (1, 1, '4+4', 650, 1950, '2025-07-01', '2029-06-30'), "
        "(2, 1, '4+4', 650, NULL, '2025-07-01', '2029-06-30');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');");
  }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

}  // namespace

// A new store knows the rate of 2026 only: 2025 is named as missing until
// the landlord enters it, and then counted.
TEST_F(InteressiContratto, AnnoSenzaTassoPoiInserito) {
  auto tassi = id::tassi(*db);
  ASSERT_EQ(tassi.size(), 1u);
  EXPECT_EQ(tassi[0].anno, 2026);
  EXPECT_EQ(tassi[0].tasso, 1.6);
  EXPECT_EQ(tassi[0].riferimento, database::TASSO_LEGALE_2026_RIFERIMENTO);

  auto r = id::di_contratto(*db, 1);
  ASSERT_TRUE(r);
  // 2025 from 1 July (184 days), 2026 whole; 2027 is not asked for until it comes.
  ASSERT_EQ(r->anni.size(), 3u);
  EXPECT_EQ(r->anni[0].giorni, 184);
  EXPECT_FALSE(r->anni[0].interesse);
  EXPECT_EQ(r->anni[1].interesse, 31.2);
  EXPECT_FALSE(r->anni[2].interesse);
  EXPECT_EQ(r->senza_tasso, (std::vector<int>{2025, 2027}));
  EXPECT_EQ(r->totale, 31.2);
  EXPECT_EQ(id::frase_senza_tasso(r->senza_tasso),
            "Manca il tasso di interesse legale del 2025 e del 2027: inseriscilo nelle Impostazioni per calcolare "
            "gli interessi di quell'anno.");
  auto report = id::report_anno(*db, 2025);
  ASSERT_EQ(report.righe.size(), 1u);
  EXPECT_EQ(report.righe[0][6].testo, "tasso mancante");
  EXPECT_NE(report.note.find("art. 11 L. 392/1978"), std::string::npos);

  ASSERT_TRUE(id::salva_tasso(*db, {{"anno", "2025"}, {"tasso", "2,0"}, {"riferimento", "D.M. di prova"}}));
  r = id::di_contratto(*db, 1);
  // 1.950 × 2% × 184 / 365 = 19,66.
  EXPECT_EQ(r->anni[0].interesse, 19.66);
  EXPECT_EQ(r->totale, 50.86);
  EXPECT_EQ(r->senza_tasso, (std::vector<int>{2027}));
  report = id::report_anno(*db, 2025);
  EXPECT_EQ(report::testi(report.righe[0]),
            (std::vector<std::string>{"Attico", "Rossi Mario", "dal 01/07/2025 al 30/06/2029", "€ 1.950,00", "184",
                                      "2%", "€ 19,66"}));
  // A contract without a deposit has no interest, and is not in the list.
  EXPECT_TRUE(id::di_contratto(*db, 2)->anni.empty());
  EXPECT_EQ(id::di_contratto(*db, 9).fallimento().tipo(), Fallimento::Tipo::NON_TROVATO);
}

TEST_F(InteressiContratto, TassoRifiutato) {
  const std::vector<std::pair<Modulo, std::string>> casi = {
      {{{"anno", "1899"}, {"tasso", "1"}}, "anno"},
      {{{"anno", "duemila"}, {"tasso", "1"}}, "anno"},
      {{{"anno", "2025"}, {"tasso", ""}}, "tasso"},
      {{{"anno", "2025"}, {"tasso", "101"}}, "tasso"},
      {{{"anno", "2025"}, {"tasso", "1,2,3"}}, "tasso"},
  };
  for (const auto& [modulo, campo] : casi) {
    auto e = id::salva_tasso(*db, modulo);
    ASSERT_FALSE(e) << campo;
    EXPECT_EQ(e.fallimento().motivi().front().campo, campo);
  }
  EXPECT_EQ(id::tassi(*db).size(), 1u);
  // The same year again replaces its rate.
  ASSERT_TRUE(id::salva_tasso(*db, {{"anno", "2026"}, {"tasso", "1,5"}}));
  EXPECT_EQ(id::tassi(*db).at(0).tasso, 1.5);
}
