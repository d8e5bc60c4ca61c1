// The home page's figures, lists and chart on a small store with a fixed date.
#include <gtest/gtest.h>

#include <regex>

#include "http/cliente.h"

using namespace velmora::test;

namespace {

// Reads the chart back from the HTML as (month, value) text pairs in page order, so the tests can
// take the front as the oldest month and the back as the current one. A bar counts only where
// data-valore follows data-mese after a single space; one written otherwise is left out, so the
// size is asserted before anything is indexed.
std::vector<std::pair<std::string, std::string>> grafico(const Pagina& p) {
  std::vector<std::pair<std::string, std::string>> out;
  // The pattern holds a quote right after a closing parenthesis, which would end a plain raw
  // string; the re delimiter keeps it whole.
  std::regex re(R"re(data-mese="([0-9-]+)" data-valore="([^"]*)")re");
  for (auto it = std::sregex_iterator(p.corpo.begin(), p.corpo.end(), re); it != std::sregex_iterator(); ++it) {
    out.emplace_back((*it)[1], (*it)[2]);
  }
  return out;
}

// The rows sit on either side of the limits seen from 15 January 2026: due dates of the 14th,
// 15th, 22nd and 23rd, lease ends of 15 and 16 April, arrivals of the 15th and 17th. Moving one
// date, or the day the tests fix, changes which ids the lists must show.
const char* FIXTURE = R"sql(
INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES
  (1, 'Casa Mare', 'Via Lido 1', 'Rimini', 1), (2, 'Bilocale', 'Via Po 2', 'Torino', 0),
  (3, 'Studio', 'Via Dante 3', 'Milano', 1);
INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine, stato)
VALUES
  (1, 1, '4+4', 'cedolare_21', 1000, '2022-04-16', '2026-04-15', 'attivo'),
  (2, 1, '4+4', 'irpef', 500, '2022-04-17', '2026-04-16', 'attivo'),
  (3, 3, '4+4', 'cedolare_21', 800, '2022-01-20', '2026-01-20', 'scaduto'),
  (4, 2, '4+4', 'sconosciuto', 300, '2024-01-01', '2027-12-31', 'attivo'),
  (5, 3, '3+2', 'cedolare_10', 600, '2023-01-15', '2026-01-15', 'attivo');
INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, importo_pagato)
VALUES
  (1, 1, '2026-01', '2026-01-05', 1000, '2026-01-03', 1000),
  (2, 2, '2026-01', '2026-01-05', 500, '2026-01-10', 500),
  (3, 4, '2026-01', '2026-01-05', 300, '2026-01-02', 300),
  (4, 1, '2025-12', '2025-12-05', 1000, '2025-12-20', 700.25),
  (5, 1, '2025-02', '2025-02-05', 1000, '2025-02-01', 400),
  (6, 1, '2025-01', '2025-01-05', 1000, '2025-01-31', 999),
  (7, 1, '2026-02', '2026-02-05', 1000, '2026-02-01', 50),
  (10, 1, '2026-03', '2026-01-15', 1000, NULL, 0),
  (11, 1, '2026-04', '2026-01-22', 1000, NULL, 0),
  (12, 1, '2026-05', '2026-01-23', 1000, NULL, 0),
  (13, 1, '2025-11', '2026-01-14', 1000, NULL, 0),
  (14, 2, '2025-10', '2025-11-05', 500, NULL, 0);
INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, stato, alloggiati_inviato) VALUES
  (1, 3, '2026-01-15', '2026-01-18', 'confermato', 0),
  (2, 3, '2026-01-17', '2026-01-19', 'confermato', 0),
  (3, 3, '2025-12-01', '2025-12-03', 'confermato', 0),
  (4, 3, '2026-01-10', '2026-01-12', 'cancellato', 0),
  (5, 3, '2026-01-12', '2026-01-13', 'confermato', 1);
)sql";

// With no payments the chart must still draw all twelve months, each at 0, rather than only the
// months that have data.
TEST(Dashboard, DatabaseVuotoPrimoAvvio) {
  ServerDiProva srv;
  srv.avvia();
  // A day in June puts the twelve-month window across two calendar years: from 2025-07 to 2026-06,
  // the current month included.
  OrologioFisso oggi(2026, 6, 10);
  auto p = srv.cliente().get("/");
  EXPECT_EQ(p.status, 200);
  EXPECT_TRUE(p.contiene("Benvenuto in Velmora"));
  EXPECT_EQ(p.dato("kpi", "immobili_attivi"), "0");
  EXPECT_EQ(p.dato("kpi", "incasso_anno"), "€ 0,00");
  auto g = grafico(p);
  ASSERT_EQ(g.size(), 12u);
  EXPECT_EQ(g.front().first, "2025-07");
  EXPECT_EQ(g.back().first, "2026-06");
  for (const auto& [mese, valore] : g) EXPECT_EQ(valore, "0") << mese;
  // Archived properties still count as a start already made.
  srv.db()->esegui_script("INSERT INTO immobili (nome, indirizzo, citta, attivo) VALUES ('A', 'B', 'C', 0)");
  EXPECT_FALSE(srv.cliente().get("/").contiene("Benvenuto in Velmora"));
}

TEST(Dashboard, CifreListeEGraficoDiGennaio) {
  ServerDiProva srv;
  srv.avvia();
  srv.db()->esegui_script(FIXTURE);
  // Ninety days from 15 January 2026 is 15 April, so lease 1 falls on the last day counted and
  // lease 2, ending on the 16th, just outside.
  srv.db()->esegui("UPDATE impostazioni SET valore = '90' WHERE chiave = 'giorni_alert_scadenza'");
  OrologioFisso oggi(2026, 1, 15);
  auto p = srv.cliente().get("/");
  ASSERT_EQ(p.status, 200);
  EXPECT_FALSE(p.contiene("Benvenuto in Velmora"));
  EXPECT_EQ(p.dato("kpi", "immobili_attivi"), "3");
  // 1000 + 500 + 300; the 50 dated next month is not money received yet
  EXPECT_EQ(p.dato("kpi", "incasso_mese"), "€ 1.800,00");
  // In January month and year give the same sum: the 700.25 received on 20 December belongs to the
  // old year, although it was paid less than a month before.
  EXPECT_EQ(p.dato("kpi", "incasso_anno"), "€ 1.800,00");
  // The year's tax by competence (art. 26 TUIR): 21% of the five 2026
  // instalments of the cedolare_21 lease, 5,000, paid or not; irpef and an
  // unknown regime add nothing
  EXPECT_EQ(p.dato("kpi", "cedolare_stimata"), "€ 1.050,00");

  // Seven days, both ends included: 10 is due today and 11 on the 22nd, while 12 on the 23rd is
  // out. The due date decides, not the competence month, which for these rows is March and April.
  EXPECT_EQ(p.sezione("pagamenti-prossimi").righe(), (std::vector<std::string>{"10", "11"}));
  // Paid in part and overdue, with what is still owed: 6 (1 cent short), 5, 4, beside the unpaid 14 and 13.
  EXPECT_EQ(p.sezione("pagamenti-scaduti").righe(), (std::vector<std::string>{"6", "5", "14", "4", "13"}));
  EXPECT_TRUE(p.sezione("pagamenti-scaduti").contiene("€ 299,75"));  // 1000 - 700,25
  // Lease 5 ends today and still counts. Lease 3 would end within the period but is already
  // 'scaduto'. The nearest end comes first.
  EXPECT_EQ(p.sezione("contratti-scadenza").righe(), (std::vector<std::string>{"5", "1"}));
  // Listed from the oldest arrival, today's included. Stay 2 arrives on the 17th, 4 is cancelled
  // and 5 has been sent already.
  EXPECT_EQ(p.sezione("alloggiati-urgenti").righe(), (std::vector<std::string>{"3", "1"}));

  auto g = grafico(p);
  ASSERT_EQ(g.size(), 12u);
  // Money is charted in the month it was received. The window opens in February 2025, so the 999
  // received on 31 January 2025 is left out.
  EXPECT_EQ(g.front(), (std::pair<std::string, std::string>{"2025-02", "400"}));
  EXPECT_EQ(g[10], (std::pair<std::string, std::string>{"2025-12", "700.25"}));
  // The last bar agrees with the month's figure above: 1000 + 500 + 300, without the 50 dated
  // February.
  EXPECT_EQ(g.back(), (std::pair<std::string, std::string>{"2026-01", "1800"}));
  EXPECT_TRUE(p.contiene("Feb 25"));
  EXPECT_TRUE(p.contiene("Gen 26"));
  EXPECT_TRUE(p.contiene("Casa Mare"));
}

// Each list names its count in agreement, each row leads to its record, and
// instalment rows name the contract's tenants.
TEST(Dashboard, TitoliConIlNumeroERigheChePortanoAlDettaglio) {
  ServerDiProva srv;
  srv.avvia();
  srv.db()->esegui_script(FIXTURE);
  // Settling 4, 5, 6 and 13 leaves instalment 14 alone overdue, which brings out the singular
  // title. Stay 3 gets one guest for the singular "ospite"; stay 1 keeps the fixture's row and
  // must read "0 ospiti".
  srv.db()->esegui_script(
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario'), (2, 'Neri', 'Ada');"
      "INSERT INTO contratti_inquilini VALUES (2, 1, 'conduttore'), (2, 2, 'garante');"
      "UPDATE soggiorni_brevi SET numero_ospiti = 1 WHERE id = 3;"
      "UPDATE pagamenti SET data_pagamento = '2026-01-15', importo_pagato = 1000 WHERE id = 13;"
      "UPDATE pagamenti SET importo_pagato = importo_dovuto WHERE id IN (4, 5, 6);"
      "UPDATE impostazioni SET valore = '90' WHERE chiave = 'giorni_alert_scadenza';");
  OrologioFisso oggi(2026, 1, 15);
  auto p = srv.cliente().get("/");
  const std::vector<std::pair<std::string, std::vector<std::string>>> attesi = {
      {"pagamenti-prossimi", {"<h2>2 rate in scadenza nei prossimi 7 giorni</h2>", "href=\"/contratti/1#rata-10\""}},
      {"pagamenti-scaduti",
       {"<h2>1 rata scaduta da saldare</h2>", "href=\"/contratti/2#rata-14\"", "· Rossi Mario</span>"}},
      {"contratti-scadenza", {"<h2>2 contratti in scadenza nei prossimi 90 giorni</h2>", "href=\"/contratti/5\""}},
      {"alloggiati-urgenti",
       {"<h2>2 soggiorni da comunicare ad Alloggiati Web</h2>", "href=\"/soggiorni/3\"", "href=\"/soggiorni/1\"", "<span>1 ospite</span>",
        "<span>0 ospiti</span>"}},
  };
  // Each text is looked for inside its own section, so the same link or title elsewhere on the
  // page cannot satisfy the check.
  for (const auto& [sezione, testi] : attesi) {
    auto parte = p.sezione(sezione);
    for (const auto& t : testi) EXPECT_TRUE(parte.contiene(t)) << sezione << ": " << t;
  }
  // A guarantor is not the tenant the row names.
  EXPECT_FALSE(p.sezione("pagamenti-scaduti").contiene("Neri"));
}

// Only after January can the two figures differ: on 10 February the month holds the 50 alone, the
// year 1,800 + 50.
TEST(Dashboard, IncassoMeseEAnnoSiDistinguonoDopoGennaio) {
  ServerDiProva srv;
  srv.avvia();
  srv.db()->esegui_script(FIXTURE);
  OrologioFisso oggi(2026, 2, 10);
  auto p = srv.cliente().get("/");
  EXPECT_EQ(p.dato("kpi", "incasso_mese"), "€ 50,00");
  EXPECT_EQ(p.dato("kpi", "incasso_anno"), "€ 1.850,00");
}

TEST(Dashboard, PaginaRisorse) {
  ServerDiProva srv;
  srv.avvia();
  auto p = srv.cliente().get("/risorse");
  EXPECT_EQ(p.status, 200);
  std::regex re(R"re(<a href="(https://[^"]+)" data-esterno)re");
  // Counts only https links with data-esterno straight after the address; adding or removing one
  // on the page means changing the 9 below.
  auto n = std::distance(std::sregex_iterator(p.corpo.begin(), p.corpo.end(), re), std::sregex_iterator());
  EXPECT_EQ(n, 9);
  for (const char* t : {"Fisco e contratti", "Rivalutazione canoni (ISTAT)", "Affitti brevi / Ospiti", "Normativa",
                        "Agenzia delle Entrate — Locazioni e cedolare secca", "Gazzetta Ufficiale"}) {
    EXPECT_TRUE(p.contiene(t)) << t;
  }
}

}  // namespace
