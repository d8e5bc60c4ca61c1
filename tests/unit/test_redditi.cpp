// The rent income of a tax year over small stores: the golden cases of the
// short lets' rates, the withholding, accrual across the new year and the
// business presumption, each with the rule it checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/supporto.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/redditi.h"
#include "velmora/services/report.h"

using namespace velmora;

namespace {

class Redditi : public ::testing::Test {
 protected:
  void SetUp() override {
    orologio::imposta_per_test(test::istante_locale(2027, 1, 10));
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta, rendita_catastale, cin) VALUES "
        "(1, 'Alfa', 'Via A', 'Roma', 500, 'IT058091C2ABCDE'), (2, 'Beta', 'Via B', 'Roma', 600, NULL), "
        "(3, 'Gamma', 'Via C', 'Roma', 700, NULL), (4, 'Delta', 'Via D', 'Roma', 800, NULL);");
  }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  void soggiorno(long long immobile, const char* arrivo, const char* partenza, double canone,
                 const char* fonte = "diretto", double ritenuta = 0) {
    db->esegui(
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, canone_totale, regime_fiscale, "
        "fonte_prenotazione, ritenuta, stato) VALUES (?, ?, ?, ?, 'cedolare_21', ?, ?, 'confermato')",
        {immobile, arrivo, partenza, canone, fonte, ritenuta});
  }

  const redditi::RigaReddito* riga(const redditi::AnnoFiscale& a, long long immobile, const std::string& uso) {
    for (const auto& r : a.righe) {
      if (r.immobile_id == immobile && r.uso == uso) return &r;
    }
    return nullptr;
  }

  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

// L. 213/2023 art. 1 c. 63: 21% on the short lets of one dwelling, 26% on the
// others; the proposal is the dwelling with the highest short-let rent, and the
// landlord's choice for the year replaces it.
TEST_F(Redditi, TreUnitaBreviUnaSolaAl21) {
  soggiorno(1, "2025-03-01", "2025-03-11", 3000);
  soggiorno(2, "2025-04-01", "2025-04-11", 4000);
  soggiorno(3, "2025-05-01", "2025-05-11", 5500);
  auto a = redditi::calcola(*db, 2025);
  ASSERT_EQ(a.righe.size(), 3u);
  EXPECT_EQ(a.immobile_21, 3);
  EXPECT_FALSE(a.immobile_21_scelto);
  struct Caso {
    long long immobile;
    double aliquota, cedolare;
    int colonna;
  };
  for (const auto& c : std::vector<Caso>{{1, 26, 780, 3}, {2, 26, 1040, 3}, {3, 21, 1155, 2}}) {
    auto r = riga(a, c.immobile, redditi::USO_BREVE);
    ASSERT_TRUE(r) << c.immobile;
    EXPECT_DOUBLE_EQ(r->aliquota, c.aliquota) << c.immobile;
    EXPECT_DOUBLE_EQ(r->cedolare, c.cedolare) << c.immobile;
    EXPECT_EQ(r->colonna_cedolare, c.colonna) << c.immobile;
  }
  EXPECT_DOUBLE_EQ(a.cedolare_lorda, 2975.0);
  EXPECT_FALSE(a.impresa_presunta);  // three dwellings in 2025: the limit is four

  ASSERT_TRUE(redditi::scegli_immobile_21(*db, 2025, 1));
  auto scelto = redditi::calcola(*db, 2025);
  EXPECT_TRUE(scelto.immobile_21_scelto);
  EXPECT_DOUBLE_EQ(riga(scelto, 1, redditi::USO_BREVE)->aliquota, 21.0);
  EXPECT_DOUBLE_EQ(riga(scelto, 3, redditi::USO_BREVE)->aliquota, 26.0);
  // 630 + 1,040 + 1,430: the choice is the landlord's even when it costs more.
  EXPECT_DOUBLE_EQ(scelto.cedolare_lorda, 3100.0);
  // The choice is of that year only; before 2024 every short let was at 21%.
  EXPECT_FALSE(redditi::calcola(*db, 2026).immobile_21_scelto);
  soggiorno(2, "2023-04-01", "2023-04-11", 4000);
  EXPECT_DOUBLE_EQ(riga(redditi::calcola(*db, 2023), 2, redditi::USO_BREVE)->aliquota, 21.0);
  EXPECT_EQ(redditi::scegli_immobile_21(*db, 2025, 99).errori(),
            (std::vector<std::string>{redditi::IMMOBILE_NON_VALIDO}));
}

// Art. 4 c. 5 DL 50/2017: the intermediary withholds 21% of the gross; what
// it pays out is the gross less its commission and the withholding. At 26%
// the landlord still owes the difference.
TEST_F(Redditi, RitenutaDellIntermediario) {
  EXPECT_DOUBLE_EQ(fiscale::ritenuta_intermediario(1000.0), 210.0);
  EXPECT_DOUBLE_EQ(fiscale::netto_intermediario(1000.0, 38.80, 210.0), 751.20);

  soggiorno(1, "2025-03-01", "2025-03-05", 1000, "airbnb", 210);
  soggiorno(2, "2025-03-01", "2025-03-05", 2000, "airbnb", 420);
  auto a = redditi::calcola(*db, 2025);
  EXPECT_EQ(a.immobile_21, 2);
  EXPECT_DOUBLE_EQ(a.cedolare_lorda, 680.0);  // 1,000 at 26% + 2,000 at 21%
  EXPECT_DOUBLE_EQ(a.ritenute_cedolare, 630.0);
  EXPECT_DOUBLE_EQ(a.cedolare_netta, 50.0);  // the 5% left on the 26% dwelling

  // The platform's certificate against the stays it covers.
  ASSERT_TRUE(redditi::salva_certificazione(*db, 2025, "airbnb", 3100, 651));
  a = redditi::calcola(*db, 2025);
  ASSERT_EQ(a.certificazioni.size(), 1u);
  EXPECT_DOUBLE_EQ(a.certificazioni[0].lordo_soggiorni, 3000.0);
  EXPECT_DOUBLE_EQ(a.certificazioni[0].ritenuta_soggiorni, 630.0);
  auto d = report::dichiarazione(*db, 2025);
  EXPECT_NE(d.note.find("Certificazione Unica airbnb: lordo € 3.100,00, ritenute € 651,00; dai soggiorni registrati "
                        "€ 3.000,00 e € 630,00 (differenza € 100,00 e € 21,00)."),
            std::string::npos)
      << d.note;
  // The F24 plan's advance is on the net tax: 50 is not above 51,65.
  auto f = report::f24(*db, 2025);
  ASSERT_EQ(f.righe.size(), 1u);
  EXPECT_EQ(f.righe[0][4].testo, "€ 50,00");
}

// Art. 26 TUIR: a lease's rent belongs to the year of its period, so the
// December 2026 rent paid on 2 January 2027 is 2026's; short stays count in
// the year of their nights, a stay across the new year split by nights.
TEST_F(Redditi, CompetenzaACavalloDellAnno) {
  db->esegui_script(
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
      "VALUES (1, 4, '4+4', 'cedolare_21', 700, '2026-01-01', '2029-12-31');");
  for (int m = 1; m <= 12; ++m) {
    const std::string mese = std::string("2026-") + (m < 10 ? "0" : "") + std::to_string(m);
    const std::string scadenza = mese + "-05";
    const std::string pagato = m == 12 ? "2027-01-02" : scadenza;
    db->esegui(
        "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato) VALUES (1, ?, ?, 700, ?, 700)",
        {mese, scadenza, pagato});
  }
  // Four nights: two in 2026 and two in 2027; the withholding is split the same way.
  soggiorno(1, "2026-12-30", "2027-01-03", 333.33, "booking", 70);

  auto a = redditi::calcola(*db, 2026);
  auto locazione = riga(a, 4, redditi::USO_LOCAZIONE);
  ASSERT_TRUE(locazione);
  EXPECT_DOUBLE_EQ(locazione->competenza, 8400.0);
  EXPECT_DOUBLE_EQ(locazione->incassato, 7700.0);
  EXPECT_EQ(locazione->giorni, 365);
  auto breve = riga(a, 1, redditi::USO_BREVE);
  ASSERT_TRUE(breve);
  EXPECT_DOUBLE_EQ(breve->competenza, 166.66);
  EXPECT_EQ(breve->giorni, 2);
  EXPECT_DOUBLE_EQ(breve->ritenute, 35.0);
  auto dopo = redditi::calcola(*db, 2027);
  // The two years' shares add up to the stay's whole price.
  EXPECT_DOUBLE_EQ(riga(dopo, 1, redditi::USO_BREVE)->competenza, 166.67);
  EXPECT_DOUBLE_EQ(riga(dopo, 4, redditi::USO_LOCAZIONE)->incassato, 700.0);
  EXPECT_DOUBLE_EQ(riga(dopo, 4, redditi::USO_LOCAZIONE)->competenza, 0.0);
}

// L. 199/2025 art. 1 c. 17, amending art. 1 c. 595 L. 178/2020: from tax year
// 2026 short lets of more than two dwellings are presumed a business. The
// flat-rate tax of the short lets is not computed; the lease keeps its own.
TEST_F(Redditi, TerzoImmobileBreveNel2026) {
  db->esegui_script(
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
      "VALUES (1, 4, '4+4', 'cedolare_21', 1000, '2026-01-01', '2029-12-31');"
      "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
      "VALUES (1, '2026-01', '2026-01-05', 1000);");
  soggiorno(1, "2026-03-01", "2026-03-05", 1000);
  soggiorno(1, "2026-04-01", "2026-04-05", 1000);  // a second stay in the same dwelling counts once
  soggiorno(2, "2026-03-01", "2026-03-05", 1000);
  auto due = redditi::calcola(*db, 2026);
  EXPECT_EQ(due.immobili_brevi, 2);
  EXPECT_FALSE(due.impresa_presunta);

  // The third is let through a contract of the short-let type.
  db->esegui_script(
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
      "VALUES (2, 3, 'breve', 'cedolare_21', 1000, '2026-05-01', '2026-05-20');"
      "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
      "VALUES (2, '2026-05', '2026-05-01', 1000);");
  auto tre = redditi::calcola(*db, 2026);
  EXPECT_EQ(tre.immobili_brevi, 3);
  EXPECT_TRUE(tre.impresa_presunta);
  EXPECT_EQ(riga(tre, 3, redditi::USO_BREVE)->giorni, 20);
  for (long long id : {1, 2, 3}) {
    auto r = riga(tre, id, redditi::USO_BREVE);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->impresa);
    EXPECT_DOUBLE_EQ(r->cedolare, 0.0);
    EXPECT_EQ(r->colonna_cedolare, 0);
  }
  EXPECT_DOUBLE_EQ(tre.cedolare_lorda, 210.0);  // the lease only
  auto d = report::dichiarazione(*db, 2026);
  EXPECT_NE(d.note.find("la legge presume un'attività d'impresa"), std::string::npos) << d.note;
  // The same three dwellings in 2025 were within the limit of four.
  soggiorno(1, "2025-03-01", "2025-03-05", 1000);
  soggiorno(2, "2025-03-01", "2025-03-05", 1000);
  soggiorno(3, "2025-03-01", "2025-03-05", 1000);
  EXPECT_FALSE(redditi::calcola(*db, 2025).impresa_presunta);
}

TEST_F(Redditi, QuadroEAnnoChiusoPerDifetto) {
  soggiorno(1, "2026-03-01", "2026-03-05", 1000, "airbnb", 210);
  soggiorno(2, "2026-03-01", "2026-03-03", 400);
  auto d = report::quadro(*db, 2026);
  EXPECT_EQ(d.intestazioni,
            (std::vector<std::string>{"Immobile", "Rendita catastale", "Giorni", "Possesso", "Uso",
                                      "Canone di competenza", "Regime", "Col. cedolare", "Ritenute", "CIN"}));
  ASSERT_EQ(d.righe.size(), 2u);
  EXPECT_EQ(report::testi(d.righe[0]),
            (std::vector<std::string>{"Alfa", "€ 500,00", "4", "—", "Locazione breve", "€ 1.000,00",
                                      "Cedolare secca 21%", "2", "€ 210,00", "IT058091C2ABCDE"}));
  EXPECT_EQ(d.righe[1][7].testo, "3");
  EXPECT_EQ(d.righe[1][9].testo, "DA INSERIRE");

  // In January 2027 the tax reports default to 2026, the others to 2027.
  report::Argomenti senza_anno = report::leggi_argomenti(Modulo{});
  EXPECT_EQ(report::_costruisci(*db, "quadro", senza_anno)->titolo, "Quadro B (730) / RB (Redditi PF) 2026");
  EXPECT_EQ(report::_costruisci(*db, "f24", senza_anno)->titolo, "Piano versamenti F24 — Cedolare secca 2026");
  EXPECT_EQ(report::_costruisci(*db, "dichiarazione", senza_anno)->titolo, "Riepilogo per dichiarazione redditi 2026");
  EXPECT_EQ(report::_costruisci(*db, "annuale", senza_anno)->titolo, "Riepilogo annuale 2027");
}

// Which stays a tax year reads: those with nights in it, however long before
// it they arrived, and those paid in it without nights in it, for the money
// received; each once, and never a cancelled one.
TEST_F(Redditi, SoggiorniDellAnnoPerNottiOIncasso) {
  db->esegui_script(
      "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, canone_totale, regime_fiscale, stato, "
      "data_pagamento, importo_pagato) VALUES "
      // 92 nights, 31 of them in 2026: the longest stay, arrived three months before the year.
      "(1, '2025-11-01', '2026-02-01', 920, 'cedolare_21', 'confermato', '2025-10-15', 920),"
      // Paid in 2026 for nights of 2027.
      "(1, '2027-03-01', '2027-03-05', 400, 'cedolare_21', 'confermato', '2026-12-20', 400),"
      // Nights and payment in 2026: counted once.
      "(1, '2026-07-01', '2026-07-08', 700, 'cedolare_21', 'confermato', '2026-07-01', 700),"
      "(1, '2026-06-10', '2026-06-12', 200, 'cedolare_21', 'cancellato', '2026-06-01', 200),"
      // Nights of 2025 paid in 2026: a line of its own, with the money only.
      "(2, '2025-12-01', '2025-12-05', 300, 'cedolare_21', 'confermato', '2026-01-10', 300);");
  auto a = redditi::calcola(*db, 2026);
  ASSERT_EQ(a.righe.size(), 2u);
  auto alfa = riga(a, 1, redditi::USO_BREVE);
  ASSERT_TRUE(alfa);
  EXPECT_DOUBLE_EQ(alfa->competenza, 1010.0);  // 310 of the long stay, 700 of July's
  EXPECT_DOUBLE_EQ(alfa->incassato, 1100.0);
  EXPECT_EQ(alfa->giorni, 38);
  auto beta = riga(a, 2, redditi::USO_BREVE);
  ASSERT_TRUE(beta);
  EXPECT_DOUBLE_EQ(beta->competenza, 0.0);
  EXPECT_DOUBLE_EQ(beta->incassato, 300.0);
  EXPECT_EQ(beta->giorni, 0);
}

}  // namespace
