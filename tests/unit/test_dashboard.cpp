// The home page's figures without HTTP: the flat-rate tax estimate, the
// twelve months' chart, and the figures and lists read from a small store.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/database.h"
#include "velmora/services/dashboard.h"

using namespace velmora;

namespace {

TEST(Dashboard, CedolareStimataPerRegime) {
  const std::vector<std::pair<std::string, double>> aliquote = {
      {"cedolare_21", 21.0}, {"cedolare_10", 10.0}, {"irpef", 0.0}};
  struct Caso {
    const char* nome;
    std::vector<std::pair<std::string, double>> incassi;
    double attesa;
  };
  const Caso casi[] = {
      {"nessun incasso", {}, 0.0},
      {"un regime", {{"cedolare_21", 1000.0}}, 210.0},
      {"regimi insieme", {{"cedolare_21", 1000.0}, {"cedolare_10", 650.0}, {"irpef", 5000.0}}, 275.0},
      {"regime senza aliquota", {{"sconosciuto", 1000.0}}, 0.0},
      // Rounded once on the total: 0.0149 + 0.0149 is 0.03, not 0.01 + 0.01.
      {"arrotondata sul totale", {{"cedolare_21", 0.071}, {"cedolare_10", 0.149}}, 0.03},
      {"al centesimo", {{"cedolare_21", 333.33}}, 70.0},
  };
  for (const auto& c : casi) EXPECT_DOUBLE_EQ(dashboard::cedolare_stimata(c.incassi, aliquote), c.attesa) << c.nome;
}

TEST(Dashboard, GraficoDeiDodiciMesiAttraversoLAnno) {
  // February 2024 is the thirteenth month back: left out, or it would be the tallest.
  auto g = dashboard::grafico(2025, 2,
                              {{"2024-03", 400.0}, {"2025-02", 800.0}, {"2025-01", 200.004}, {"2024-02", 9e9}});
  ASSERT_EQ(g.barre.size(), 12u);
  EXPECT_EQ(g.barre.front().mese, "2024-03");
  EXPECT_EQ(g.barre.back().mese, "2025-02");
  EXPECT_EQ(g.barre[9].mese, "2024-12");
  EXPECT_DOUBLE_EQ(g.massimo, 800.0);
  EXPECT_DOUBLE_EQ(g.barre.front().altezza, 50.0);
  EXPECT_DOUBLE_EQ(g.barre[10].valore, 200.0);
  EXPECT_DOUBLE_EQ(g.barre[10].altezza, 25.0);
  EXPECT_DOUBLE_EQ(g.barre.back().altezza, 100.0);
  EXPECT_DOUBLE_EQ(g.barre[5].valore, 0.0);

  // With nothing taken every bar is flat and the scale stays 1.
  auto vuoto = dashboard::grafico(2025, 2, {});
  EXPECT_DOUBLE_EQ(vuoto.massimo, 1.0);
  for (const auto& b : vuoto.barre) EXPECT_DOUBLE_EQ(b.altezza, 0.0);
}

TEST(Dashboard, CifreEdElenchiDelGiorno) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  EXPECT_TRUE(dashboard::calcola(*db, test::istante_locale(2025, 6, 10)).primo_avvio);

  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Attico', 'Via Po', 'Torino'), "
      "(2, 'Baita', 'Via Monte', 'Aosta'), (3, 'Cantina', 'Via Re', 'Asti');"
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Bianchi', 'Luca');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato, "
      "regime_fiscale) VALUES (1, 1, '4+4', 650, '2024-01-01', '2025-08-31', 'attivo', 'cedolare_21'), "
      "(2, 2, '3+2', 500, '2024-01-01', '2027-12-31', 'attivo', 'irpef'), "
      "(3, 1, '4+4', 400, '2020-01-01', '2023-12-31', 'scaduto', 'cedolare_10');"
      "INSERT INTO contratti_inquilini (contratto_id, inquilino_id, tipo_soggetto) VALUES (1, 1, 'conduttore'), "
      "(1, 2, 'conduttore'), (2, 2, 'garante');"
      "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
      "importo_pagato) VALUES "
      "(1, 1, '2025-06', '2025-06-05', 650, '2025-06-04', 650), "
      "(2, 2, '2025-06', '2025-06-05', 500, '2025-06-06', 500), "
      "(3, 1, '2025-01', '2025-01-05', 650, '2025-01-05', 600), "
      "(4, 3, '2024-12', '2024-12-05', 400, '2024-12-20', 400), "
      "(5, 1, '2025-05', '2025-05-05', 650, NULL, NULL), "
      "(6, 1, '2025-07', '2025-06-17', 650, NULL, NULL), "
      "(7, 2, '2025-07', '2025-06-18', 500, NULL, NULL);"
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, stato, "
      "alloggiati_inviato) VALUES (1, 3, '2025-06-10', '2025-06-13', 200, 'confermato', 0), "
      "(2, 3, '2025-06-12', '2025-06-14', 200, 'confermato', 0), "
      "(3, 3, '2025-06-09', '2025-06-10', 200, 'cancellato', 0), "
      "(4, 3, '2025-06-01', '2025-06-03', 200, 'confermato', 1);");

  database::scrivi_impostazione(*db, "giorni_alert_scadenza", "90");
  auto c = dashboard::calcola(*db, test::istante_locale(2025, 6, 10));
  EXPECT_FALSE(c.primo_avvio);
  EXPECT_EQ(c.immobili_attivi, 2);
  EXPECT_DOUBLE_EQ(c.incasso_mese, 1150.0);
  EXPECT_DOUBLE_EQ(c.incasso_anno, 1750.0);
  // The year's tax by competence (art. 26 TUIR): the four 2025 instalments of
  // the 21% lease, 2,600, paid or not, and the stays of the one short-let
  // dwelling at 21% (L. 213/2023 art. 1 c. 63), 600; the IRPEF lease adds nothing.
  EXPECT_DOUBLE_EQ(c.cedolare_stimata, 672.0);
  // A paid stay is money received in its month and year, and in the chart.
  db->esegui("UPDATE soggiorni_brevi SET data_pagamento = '2025-06-02', importo_pagato = 200 WHERE id = 4");
  auto con_soggiorno = dashboard::calcola(*db, test::istante_locale(2025, 6, 10));
  EXPECT_DOUBLE_EQ(con_soggiorno.incasso_mese, 1350.0);
  EXPECT_DOUBLE_EQ(con_soggiorno.incasso_anno, 1950.0);
  EXPECT_DOUBLE_EQ(con_soggiorno.grafico.barre.back().valore, 1350.0);

  auto ids = [](const std::vector<Riga>& righe) {
    std::vector<long long> out;
    for (const auto& r : righe) out.push_back(r.intero("id"));
    return out;
  };
  EXPECT_EQ(ids(c.pagamenti_prossimi), (std::vector<long long>{6}));  // the 18th is more than a week away
  // January's 650 was paid 600: the 50 left is owed and overdue.
  EXPECT_EQ(ids(c.pagamenti_scaduti), (std::vector<long long>{3, 5}));
  EXPECT_DOUBLE_EQ(c.pagamenti_scaduti[0].reale("residuo"), 50.0);
  EXPECT_DOUBLE_EQ(c.pagamenti_scaduti[1].reale("residuo"), 650.0);
  EXPECT_EQ(c.pagamenti_scaduti[1].testo("immobile"), "Attico");
  EXPECT_EQ(c.pagamenti_scaduti[1].testo("conduttori"), "Rossi Anna, Bianchi Luca");
  EXPECT_EQ(ids(c.contratti_scadenza), (std::vector<long long>{1}));
  ASSERT_EQ(c.alloggiati_urgenti.size(), 1u);  // arrived today, not reported; tomorrow's arrival is not due yet
  EXPECT_EQ(c.alloggiati_urgenti[0].soggiorno.intero("id"), 1);

  ASSERT_EQ(c.grafico.barre.size(), 12u);
  EXPECT_EQ(c.grafico.barre.front().mese, "2024-07");
  EXPECT_DOUBLE_EQ(c.grafico.barre[5].valore, 400.0);   // December 2024
  EXPECT_DOUBLE_EQ(c.grafico.barre.back().valore, 1150.0);
}

// The figures say what is true today: leases in force, money received by
// today (as the chart's bars), contracts ending within the days the setting gives.
TEST(Dashboard, CifreDiOggiEFinestraDellImpostazione) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'A', 'Via 1', 'Asti'), (2, 'B', 'Via 2', 'Asti'), "
      "(3, 'C', 'Via 3', 'Asti'), (4, 'D', 'Via 4', 'Asti');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES "
      "(1, 1, '4+4', 500, '2021-03-01', '2025-02-28', 'attivo'), "   // ended, still stored as active
      "(2, 2, '4+4', 500, '2025-07-01', '2029-06-30', 'attivo'), "   // not begun yet
      "(3, 3, '4+4', 500, '2024-01-01', '2025-07-20', 'attivo'), "   // in force, ends in 40 days
      "(4, 4, '4+4', 500, '2024-01-01', '2025-12-31', 'rescisso');"
      "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
      "importo_pagato) VALUES (3, '2025-06', '2025-06-05', 500, '2025-06-05', 500), "
      "(3, '2025-07', '2025-07-05', 500, '2025-06-25', 500);");  // dated after today by an earlier version

  struct Caso {
    const char* giorni;
    size_t in_scadenza;
  };
  for (const Caso& k : {Caso{"30", 0}, Caso{"40", 1}, Caso{"90", 1}, Caso{"4x", 0} /* the default, 30 */}) {
    database::scrivi_impostazione(*db, "giorni_alert_scadenza", k.giorni);
    auto c = dashboard::calcola(*db, test::istante_locale(2025, 6, 10));
    EXPECT_EQ(c.contratti_scadenza.size(), k.in_scadenza) << k.giorni;
    EXPECT_EQ(c.immobili_attivi, 1);
    EXPECT_DOUBLE_EQ(c.incasso_mese, 500.0);
    EXPECT_DOUBLE_EQ(c.incasso_anno, 500.0);
    EXPECT_DOUBLE_EQ(c.grafico.barre.back().valore, c.incasso_mese);
  }
}

}  // namespace

// A long list shows its first rows, the oldest due first, and counts them all.
TEST(Dashboard, ElenchiLunghiLimitatiEContatiTutti) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  std::string sql =
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Attico', 'Via Po', 'Torino');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato, "
      "regime_fiscale) VALUES (1, 1, '4+4', 650, '2023-01-01', '2025-08-31', 'attivo', 'cedolare_21');";
  const long long scadute = dashboard::RIGHE_ELENCO + 5;
  for (long long k = 0; k < scadute; ++k) {
    const long long mese = 2024 * 12 + k;  // from January 2024, one a month
    char scadenza[32];
    std::snprintf(scadenza, sizeof scadenza, "%04lld-%02lld-05", mese / 12, mese % 12 + 1);
    sql += "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES (" +
           std::to_string(100 - k) + ", 1, '" + std::string(scadenza, 7) + "', '" + scadenza + "', 650);";
  }
  db->esegui_script(sql);
  auto c = dashboard::calcola(*db, test::istante_locale(2027, 6, 10));
  EXPECT_EQ(c.tutti_scaduti, scadute);
  ASSERT_EQ(static_cast<long long>(c.pagamenti_scaduti.size()), dashboard::RIGHE_ELENCO);
  EXPECT_EQ(c.pagamenti_scaduti.front().testo("data_scadenza"), "2024-01-05");
  EXPECT_EQ(c.pagamenti_scaduti.back().intero("id"), 100 - dashboard::RIGHE_ELENCO + 1);
  EXPECT_EQ(c.tutti_in_scadenza, 0);
  EXPECT_TRUE(c.contratti_scadenza.empty());
}
