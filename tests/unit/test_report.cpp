// The six reports' records over a small store, with today fixed on
// 15 January 2025, and the argument parsing and text helpers they share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/supporto.h"
#include "velmora/formato.h"
#include "velmora/services/report.h"

using namespace velmora;
namespace r = velmora::report;

namespace {

using Righe = std::vector<std::vector<std::string>>;
using Testi = std::vector<std::string>;

// The texts the preview and the PDF print (a single row: report::testi).
Righe testi(const std::vector<r::RigaReport>& righe) {
  Righe t;
  for (const auto& riga : righe) t.push_back(r::testi(riga));
  return t;
}

// Two properties; on "Casa Roma" a flat-rate lease (Rossi tenant, Verdi
// guarantor) and an ordinary one (Verdi tenant); on "Attico" a 10% lease
// without tenants. The December 2024 rent was paid on 2 January 2025.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    orologio::imposta_per_test(test::istante_locale(2025, 1, 15));
    // The rows are chosen for their edges: one rent due today and one next month, an unpaid rent
    // from 2024 on each of the other two contracts, a 2024 receipt without stamp duty and a
    // stamped one from 2023 that must stay out of the 2024 count.
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa Roma', 'Via Roma', 'Roma'), "
        "(2, 'Attico', 'Via Po', 'Torino');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Verdi', 'Luca');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 'cedolare_21', 650, '2024-01-01', '2031-12-31'), "
        "(2, 1, 'transitorio', 'irpef', 400, '2024-03-01', '2025-02-28'), "
        "(3, 2, '3+2', 'cedolare_10', 300, '2024-06-01', '2029-05-31');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'garante'), (2, 2, 'conduttore');"
        "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato) VALUES "
        "(1, '2024-01', '2024-01-05', 650, '2024-01-05', 650), (1, '2024-12', '2024-12-05', 650, '2025-01-02', 650), "
        "(1, '2025-01', '2025-01-15', 650, NULL, 0), (1, '2025-02', '2025-02-05', 650, NULL, 0), "
        "(2, '2024-03', '2024-03-05', 400, '2024-03-10', 400), (2, '2024-11', '2024-11-05', 400, NULL, 0), "
        "(3, '2024-06', '2024-06-05', 300, '2024-06-07', 300), (3, '2024-07', '2024-07-05', 300, NULL, 0);"
        "INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, importo, con_bollo, importo_bollo) VALUES "
        "('RIC-2024-0001', '2024-01-05', 1, 650, 1, 2.0), ('RIC-2024-0002', '2024-03-10', 2, 400, 1, 2.0), "
        "('RIC-2024-0003', '2024-06-07', 3, 300, 0, NULL), ('RIC-2023-0001', '2023-12-01', 1, 650, 1, 2.0);");
  }
  // Later tests in this process must not find the clock still fixed on 15 January.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  test::CartellaTemporanea tmp;
  // Declared after tmp, so that the connection is closed before the folder is removed.
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

TEST(ReportTesti, ImportoEGiorniDiRitardo) {
  const std::vector<std::pair<std::optional<double>, std::string>> importi = {
      {std::nullopt, "€ 0,00"}, {0.0, "€ 0,00"},          {-0.0, "€ 0,00"},      {1234.56, "€ 1.234,56"},
      {-1234.56, "€ -1.234,56"}, {1000000, "€ 1.000.000,00"}, {2.675, "€ 2,67"}, {0.125, "€ 0,12"},
  };
  for (const auto& [v, atteso] : importi) EXPECT_EQ(formato::euro(v), atteso);

  orologio::imposta_per_test(test::istante_locale(2025, 1, 15));
  const std::vector<std::pair<std::string, long long>> ritardi = {
      {"2025-01-10", 5}, {"2025-01-15", 0}, {"2025-01-20", 0}, {"2024-01-15", 366}, {"abc", 0}, {"2025-02-30", 0}, {"", 0}};
  for (const auto& [data, atteso] : ritardi) EXPECT_EQ(r::_giorni_ritardo(data), atteso) << data;
  orologio::imposta_per_test(std::nullopt);
}

TEST(ReportTesti, ArgomentiEPredefiniti) {
  orologio::imposta_per_test(test::istante_locale(2025, 1, 15));
  // Nothing here is an error: an unreadable year becomes the current one, ids that are zero or not
  // numbers and a blank type mean no filter, and missing months become 6.
  auto a = r::leggi_argomenti({{"anno", "abc"}, {"immobile_id", "0"}, {"inquilino_id", "x"}, {"tipo_contratto", "  "}});
  EXPECT_EQ(a.anno, 2025);
  EXPECT_FALSE(a.immobile_id);
  EXPECT_FALSE(a.inquilino_id);
  EXPECT_FALSE(a.tipo_contratto);
  EXPECT_EQ(a.mesi, 6);
  EXPECT_EQ(a.export_, "");

  a = r::leggi_argomenti({{"anno", " 2023 "}, {"immobile_id", "4"}, {"inquilino_id", "7"}, {"mesi", "0"},
                          {"tipo_contratto", " 4+4 "}, {"export", "pdf"}});
  EXPECT_EQ(a.anno, 2023);
  EXPECT_EQ(a.immobile_id, 4);
  EXPECT_EQ(a.inquilino_id, 7);
  // A zero that was sent is kept and does not turn into the default of 6, since zero months is a
  // valid request.
  EXPECT_EQ(a.mesi, 0);
  EXPECT_EQ(a.tipo_contratto, "4+4");
  EXPECT_EQ(a.export_, "pdf");
  // A year the dates could not hold counts as not given.
  EXPECT_EQ(r::leggi_argomenti({{"anno", "99999999999"}}).anno, 2025);
  orologio::imposta_per_test(std::nullopt);

  EXPECT_EQ(r::nome_foglio("morosita"), "Morosita");
  EXPECT_EQ(r::nome_foglio("f24"), "F24");
}

TEST_F(Report, AnnualePerCompetenza) {
  auto d = r::annuale(*db, 2024, std::nullopt, std::nullopt);
  EXPECT_EQ(d.titolo, "Riepilogo annuale 2024");
  EXPECT_EQ(d.sottotitolo, "Incassi per immobile e mese, soggiorni brevi compresi");
  EXPECT_EQ(d.intestazioni, (Testi{"Immobile", "Mese", "Dovuto", "Incassato"}));
  // December's rent paid in January still belongs to 2024; an unpaid one adds
  // to the amount due only.
  EXPECT_EQ(testi(d.righe), (Righe{{"Attico", "Giu 2024", "€ 300,00", "€ 300,00"},
                            {"Attico", "Lug 2024", "€ 300,00", "€ 0,00"},
                            {"Casa Roma", "Gen 2024", "€ 650,00", "€ 650,00"},
                            {"Casa Roma", "Mar 2024", "€ 400,00", "€ 400,00"},
                            {"Casa Roma", "Nov 2024", "€ 400,00", "€ 0,00"},
                            {"Casa Roma", "Dic 2024", "€ 650,00", "€ 650,00"}}));
  EXPECT_EQ(testi(d.totali), (Testi{"TOTALE", "", "€ 2.700,00", "€ 2.000,00"}));
  EXPECT_EQ(d.note, "");
  EXPECT_FALSE(d.landscape);

  EXPECT_EQ(r::annuale(*db, 2024, 2, std::nullopt).righe.size(), 2u);
  auto transitori = r::annuale(*db, 2024, std::nullopt, std::string("transitorio"));
  EXPECT_EQ(transitori.righe.size(), 2u);
  EXPECT_EQ(transitori.totali[2].testo, "€ 800,00");
  EXPECT_EQ(r::annuale(*db, 2025, std::nullopt, std::nullopt).righe.size(), 2u);
}

TEST_F(Report, DichiarazionePerCompetenza) {
  auto d = r::dichiarazione(*db, 2024);
  EXPECT_EQ(d.titolo, "Riepilogo per dichiarazione redditi 2024");
  EXPECT_EQ(d.intestazioni, (Testi{"Immobile", "Uso", "Regime", "Canone di competenza", "Incassato nell'anno (cassa)",
                                   "Aliquota", "Cedolare", "Ritenute"}));
  // Rent by accrual (art. 26 TUIR): July's unpaid 300 and December's 650 paid
  // on 2 January are 2024's; the cash column keeps what came in during 2024.
  EXPECT_EQ(testi(d.righe),
            (Righe{{"Attico", "Locazione", "Cedolare secca 10% (concordato)", "€ 600,00", "€ 300,00", "10%", "€ 60,00", "—"},
                   {"Casa Roma", "Locazione", "Cedolare secca 21%", "€ 1.300,00", "€ 650,00", "21%", "€ 273,00", "—"},
                   {"Casa Roma", "Locazione", "Tassazione IRPEF ordinaria", "€ 800,00", "€ 400,00", "IRPEF", "—",
                    "—"}}));
  EXPECT_EQ(r::testi(d.totali), (Testi{"TOTALE", "", "", "€ 2.700,00", "€ 1.350,00", "", "€ 333,00", "€ 0,00"}));
  EXPECT_EQ(d.note.rfind("Cedolare secca dovuta al netto delle ritenute: € 333,00", 0), 0u) << d.note;
  EXPECT_NE(d.note.find("Marche da bollo applicate nell'anno: 2 per un totale di € 4,00.\nImporti da riportare nel "
                        "Mod. 730 / Mod. Redditi PF."),
            std::string::npos);

  auto dopo = r::dichiarazione(*db, 2025);
  EXPECT_EQ(testi(dopo.righe),
            (Righe{{"Casa Roma", "Locazione", "Cedolare secca 21%", "€ 1.300,00", "€ 650,00", "21%", "€ 273,00", "—"}}));
  EXPECT_NE(dopo.note.find("Marche da bollo applicate nell'anno: 0 per un totale di € 0,00.\n"), std::string::npos);

  // An unpaid instalment covered by an eviction notice leaves the year's
  // rent (art. 26 c. 1 TUIR, art. 3-quinquies DL 34/2019) and is listed.
  db->esegui(
      "UPDATE pagamenti SET morosita_documento = 'sfratto', morosita_data = '2024-12-10' "
      "WHERE contratto_id = 2 AND mese_competenza = '2024-11'");
  d = r::dichiarazione(*db, 2024);
  EXPECT_EQ(d.righe[2][3].testo, "€ 400,00");
  EXPECT_NE(d.note.find("Casa Roma Nov 2024 € 400,00 (intimazione di sfratto per morosità del 10/12/2024)"),
            std::string::npos)
      << d.note;

  // A regime code missing from the list shows the code and counts as ordinary;
  // a rate of 10.5 prints rounded to even.
  db->esegui_script(
      "UPDATE contratti SET regime_fiscale = 'vecchio' WHERE id = 2;"
      "UPDATE regimi_fiscali SET aliquota = 10.5 WHERE codice = 'cedolare_10';");
  d = r::dichiarazione(*db, 2024);
  EXPECT_EQ(d.righe[0][5].testo, "10%");
  EXPECT_EQ(d.righe[0][6].testo, "€ 63,00");
  EXPECT_EQ(r::testi(d.righe[2]), (Testi{"Casa Roma", "Locazione", "vecchio", "€ 400,00", "€ 400,00", "IRPEF", "—", "—"}));
}

TEST_F(Report, BolliDelleRicevuteAnnullateEsclusi) {
  // January's receipt cancelled and issued again: its stamp is paid once.
  db->esegui_script(
      "UPDATE ricevute SET annullata_il = '2024-01-08' WHERE numero_ricevuta = 'RIC-2024-0001';"
      "INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, importo, con_bollo, importo_bollo) "
      "VALUES ('RIC-2024-0004', '2024-01-08', 1, 650, 1, 2.0);");
  const auto d = r::dichiarazione(*db, 2024);
  EXPECT_NE(d.note.find("Marche da bollo applicate nell'anno: 2 per un totale di € 4,00.\n"), std::string::npos)
      << d.note;
}

TEST_F(Report, EstrattoContoDiOgniRuolo) {
  auto d = *r::estratto(*db, 2);
  EXPECT_EQ(d.titolo, "Estratto conto — Verdi Luca");
  // The balance owed, stopping at today (15 January): February is not in it.
  EXPECT_EQ(d.sottotitolo, "Saldo dovuto al 15/01/2025: € 1.050,00 (rate con scadenza fino al 15/01/2025)");
  EXPECT_TRUE(d.landscape);
  // Guarantor on one contract and tenant on the other: both, by due date.
  ASSERT_EQ(d.righe.size(), 5u);
  EXPECT_EQ(testi(d.righe[0]), (Testi{"Casa Roma", "Gennaio 2024", "05/01/2024", "05/01/2024", "€ 650,00", "€ 650,00",
                                      "€ 0,00", "Pagato", "—"}));
  EXPECT_EQ(testi(d.righe[2]), (Testi{"Casa Roma", "Novembre 2024", "05/11/2024", "—", "€ 400,00", "—", "€ 400,00",
                                      "Da pagare", "—"}));
  EXPECT_EQ(testi(d.totali), (Testi{"TOTALE", "", "", "", "€ 2.750,00", "€ 1.700,00", "€ 1.050,00", "", ""}));
  // Asked up to a later day, February comes in.
  EXPECT_EQ(r::estratto(*db, 2, "2025-02-28")->righe.size(), 6u);

  auto ignoto = *r::estratto(*db, 99);
  EXPECT_EQ(ignoto.titolo, "Estratto conto — —");
  EXPECT_TRUE(ignoto.righe.empty());
  EXPECT_EQ(ignoto.totali[5].testo, "€ 0,00");
}

TEST_F(Report, MorositaEScadenzario) {
  auto m = r::morosita(*db);
  EXPECT_EQ(m.titolo, "Report morosità");
  EXPECT_TRUE(m.landscape);
  // Today's instalment is not in arrears; a contract without tenants shows "—".
  EXPECT_EQ(testi(m.righe), (Righe{{"Attico", "—", "Luglio 2024", "05/07/2024", "€ 300,00", "194"},
                            {"Casa Roma", "Verdi Luca", "Novembre 2024", "05/11/2024", "€ 400,00", "71"}}));
  EXPECT_EQ(testi(m.totali), (Testi{"TOTALE", "", "", "", "€ 700,00", ""}));

  db->esegui("INSERT INTO contratti_inquilini VALUES (2, 1, 'conduttore')");
  auto nomi = r::morosita(*db).righe[1][1].testo;
  EXPECT_TRUE(nomi == "Verdi Luca, Rossi Anna" || nomi == "Rossi Anna, Verdi Luca") << nomi;

  auto s = r::scadenzario(*db, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->titolo, "Scadenzario futuro (prossimi 1 mesi)");
  EXPECT_EQ(testi(s->righe), (Righe{{"Casa Roma", "Gennaio 2025", "15/01/2025", "€ 650,00"},
                             {"Casa Roma", "Febbraio 2025", "05/02/2025", "€ 650,00"}}));
  EXPECT_EQ(testi(s->totali), (Testi{"TOTALE", "", "", "€ 1.300,00"}));
  // No months: only what is due today.
  auto zero = r::scadenzario(*db, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->righe.size(), 1u);
  EXPECT_EQ(zero->titolo, "Scadenzario futuro (prossimi 0 mesi)");
  EXPECT_TRUE(r::scadenzario(*db, -3)->righe.empty());
  // Today plus 31 days a month past the last date is refused, also for counts
  // whose days would overflow.
  EXPECT_TRUE(r::scadenzario(*db, 90000));
  for (long long mesi : {100000LL, 9223372036854775807LL}) {
    auto troppi = r::scadenzario(*db, mesi);
    ASSERT_FALSE(troppi);
    EXPECT_EQ(troppi.errori(), (Testi{r::MESI_TROPPI}));
  }
  EXPECT_TRUE(r::scadenzario(*db, -9223372036854775807LL));

  // Row by row, as an export reads it: the same rows in the same order, none
  // kept in the record; a refusal as the whole report's.
  r::Argomenti a;
  a.mesi = 1;
  Righe date;
  auto senza =
      r::_costruisci_a_righe(*db, "scadenzario", a, [&](r::RigaReport&& riga) { date.push_back(r::testi(riga)); });
  ASSERT_TRUE(senza);
  EXPECT_TRUE(senza->righe.empty());
  EXPECT_EQ(date, testi(s->righe));
  EXPECT_EQ(testi(senza->totali), testi(s->totali));
  a.mesi = 100000;
  EXPECT_EQ(r::_costruisci_a_righe(*db, "scadenzario", a, [](r::RigaReport&&) {}).errori(), (Testi{r::MESI_TROPPI}));
  date.clear();
  ASSERT_TRUE(
      r::_costruisci_a_righe(*db, "morosita", a, [&](r::RigaReport&& riga) { date.push_back(r::testi(riga)); }));
  EXPECT_EQ(date, testi(r::morosita(*db).righe));
}

TEST_F(Report, PianoF24DelleCedolari) {
  auto d = r::f24(*db, 2024);
  EXPECT_EQ(d.titolo, "Piano versamenti F24 — Cedolare secca 2024");
  EXPECT_EQ(d.intestazioni, (Testi{"Scadenza", "Cod. tributo", "Anno rif.", "Descrizione", "Importo a debito"}));
  // 21% of 1,300 plus 10% of 600 by competence; the ordinary lease is left
  // out. 333 is at least 257,52: 40% in June, 60% in November.
  EXPECT_EQ(testi(d.righe), (Righe{{"30/06/2025", "1842", "2024", "Cedolare secca — Saldo 2024", "€ 333,00"},
                            {"30/06/2025", "1840", "2025", "Cedolare secca — Acconto 2025 (1ª rata, 40%)", "€ 133,20"},
                            {"30/11/2025", "1841", "2025", "Cedolare secca — Acconto 2025 (2ª rata, 60%)",
                             "€ 199,80"}}));
  EXPECT_EQ(r::testi(d.totali), (Testi{"TOTALE (nessun acconto 2024 era dovuto nel 2024)", "", "", "", "€ 666,00"}));
  EXPECT_NE(d.note.find("non è dovuto se è pari o inferiore a 51,65 €"), std::string::npos) << d.note;
  EXPECT_EQ(d.note.find("inferiore a 51,65 €."), std::string::npos);

  // 2025's own advances come from 2024's tax and are named, not added.
  EXPECT_EQ(r::f24(*db, 2025).totali[0].testo,
            "TOTALE (non compresi gli acconti 2025 già dovuti: € 133,20 entro il 30/06/2025 cod. 1840, € 199,80 "
            "entro il 30/11/2025 cod. 1841)");
}

TEST_F(Report, CelleConNumeriPerIlFoglio) {
  using F = esporta::Formato;
  auto celle = [](const r::Cella& c) { return std::make_tuple(c.testo, c.numero, c.formato); };
  auto m = r::morosita(*db);
  // 5 July 2024 is the spreadsheet's day 45478; the delay a count.
  EXPECT_EQ(celle(m.righe[0][3]), std::make_tuple(std::string("05/07/2024"), 45478.0, F::data));
  EXPECT_EQ(celle(m.righe[0][4]), std::make_tuple(std::string("€ 300,00"), 300.0, F::euro));
  EXPECT_EQ(celle(m.righe[0][5]), std::make_tuple(std::string("194"), 194.0, F::intero));
  EXPECT_EQ(celle(m.totali[4]), std::make_tuple(std::string("€ 700,00"), 700.0, F::euro));
  EXPECT_EQ(m.righe[0][2].formato, F::generale);  // a competence month stays text

  auto e = *r::estratto(*db, 2);
  EXPECT_EQ(e.righe[2][3].formato, F::generale);  // "—" for an unpaid one
  EXPECT_EQ(e.righe[2][5].formato, F::generale);
  auto d = r::dichiarazione(*db, 2024);
  EXPECT_EQ(celle(d.righe[0][5]), std::make_tuple(std::string("10%"), 0.10, F::percentuale));
  EXPECT_EQ(d.righe[2][5].formato, F::generale);  // "IRPEF"
  EXPECT_EQ(celle(d.righe[0][3]), std::make_tuple(std::string("€ 600,00"), 600.0, F::euro));
  auto f = r::f24(*db, 2024);
  EXPECT_EQ(celle(f.righe[0][0]), std::make_tuple(std::string("30/06/2025"), 45838.0, F::data));
  EXPECT_EQ(celle(f.righe[0][2]), std::make_tuple(std::string("2024"), 2024.0, F::intero));
  EXPECT_EQ(f.righe[0][1].formato, F::generale);  // tax codes are codes
}

TEST_F(Report, PianoF24ConLImpostaDiRegistroAnnuale) {
  // An ordinary agreed-rent lease in a high-tension comune: 2% on 70% of € 8.400
  // (art. 8 L. 431/1998), € 117,60 a year, the landlord's half € 58,80.
  db->esegui_script(
      "UPDATE immobili SET alta_tensione_abitativa = 1 WHERE id = 2;"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
      "VALUES (4, 2, '3+2', 'irpef', 700, '2024-01-01', '2026-12-31');");
  auto d = r::f24(*db, 2024);
  // Saldo and the two advances of the flat-rate tax, then the registration tax.
  ASSERT_EQ(d.righe.size(), 4u);
  EXPECT_EQ(r::testi(d.righe[3]),
            (Testi{"31/01/2025", "1501", "2025",
                   "Imposta di registro — Attico, 2ª annualità dal 01/01/2025 (quota del locatore € 58,80)",
                   "€ 117,60"}));
  EXPECT_EQ(d.righe[3][0].formato, esporta::Formato::data);
  EXPECT_EQ(d.totali[4].testo, "€ 783,60");  // 333 + 133,20 + 199,80 + 117,60
  EXPECT_NE(d.note.find("codici 1500 (prima registrazione), 1501 (annualità successive), 1503 (risoluzione), 1504 "
                        "(proroga)"),
            std::string::npos);
  EXPECT_NE(d.note.find("in parti uguali (art. 8 L. 392/1978)"), std::string::npos);
  // The last year starts on 01/01/2026: in the plan of 2025; none after the lease.
  EXPECT_EQ(r::f24(*db, 2025).righe.back()[0].testo, "31/01/2026");
  EXPECT_EQ(r::f24(*db, 2026).righe.back()[1].testo, "1842");
}

TEST_F(Report, SenzaPagamentiTuttoAZero) {
  db->esegui_script("DELETE FROM ricevute; DELETE FROM pagamenti;");
  for (auto tipo : r::TIPI) {
    r::Argomenti a;
    a.anno = 2024;
    a.inquilino_id = 1;
    auto d = r::_costruisci(*db, tipo, a);
    ASSERT_TRUE(d) << tipo;
    EXPECT_EQ(d->totali.size(), d->intestazioni.size()) << tipo;
    if (tipo == "f24") {
      ASSERT_EQ(d->righe.size(), 1u);
      EXPECT_EQ(d->righe[0][4].testo, "€ 0,00");
    } else {
      EXPECT_TRUE(d->righe.empty()) << tipo;
    }
    for (const auto& t : testi(d->totali)) EXPECT_TRUE(t.empty() || t == "€ 0,00" || t.rfind("TOTALE", 0) == 0) << tipo << t;
  }
  r::Argomenti senza;
  EXPECT_EQ(r::_costruisci(*db, "estratto", senza).errori(), (Testi{r::PARAMETRI_MANCANTI}));
  EXPECT_EQ(r::_costruisci(*db, "altro", senza).errori(), (Testi{r::NON_VALIDO}));
}

}  // namespace
