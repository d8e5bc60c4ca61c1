// The report pages over HTTP: the chooser, the previews, the four exports and
// their files, the refusals; the registry workbook and the contract's
// registration summary.
#include <gtest/gtest.h>

#include <regex>

#include "http/cliente.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Googletest builds a new fixture object per test, so a test starts from the rows below and may
// change them without affecting the next one. Setup happens in member initialisers rather than in
// SetUp, which makes the declaration order of the members part of the logic.
class ReportHttp : public ::testing::Test {
 protected:
  // Returns a bool just so that it can initialise a member. The server has to be started before
  // the script runs on its database.
  bool avvia() {
    srv.avvia();
    // Contract 7 has one instalment paid in 2024, one overdue since 5 February 2025 and one due on
    // the fixed today. Dwelling 2 has no contract, and the angle brackets in the first name are
    // there to test HTML escaping.
    srv.db()->esegui_script(R"sql(
      INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa <Roma>', 'Via Po 1', 'Torino'),
        (2, 'Attico', 'Via Po 2', 'Torino');
      INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna');
      INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine)
        VALUES (7, 1, '4+4', 'cedolare_21', 500, '2024-01-01', '2029-01-01');
      INSERT INTO contratti_inquilini VALUES (7, 1, 'conduttore');
      INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, importo_pagato)
        VALUES (7, '2024-03', '2024-03-05', 500, '2024-03-05', 500), (7, '2025-02', '2025-02-05', 500, NULL, 0),
        (7, '2025-03', '2025-03-02', 500, NULL, 0);
    )sql");
    return true;
  }
  // Declared ahead of the server so that the date is already fixed when it starts. Expected file
  // names, overdue days and default years in the tests are worked out from this day.
  OrologioFisso oggi{2025, 3, 2, 9, 30};
  ServerDiProva srv;
  // Members are initialised in declaration order: this one runs avvia() once srv exists and before
  // the client and the export folder are obtained. Moving it below them would use a server that
  // has not started.
  bool avviato = avvia();
  Cliente c = srv.cliente();
  const fs::path cartella = config::percorsi().EXPORT_DIR;
};

TEST_F(ReportHttp, SceltaEAnteprime) {
  auto p = c.get("/report/");
  ASSERT_EQ(p.status, 200);
  for (const char* tipo : {"annuale", "dichiarazione", "estratto", "morosita", "scadenzario", "f24"}) {
    EXPECT_TRUE(p.contiene("action=\"/report/" + std::string(tipo) + "\"")) << tipo;
  }
  // The list runs back from the current year and does not depend on the data: 2020 is offered
  // although the oldest instalment is of 2024.
  EXPECT_EQ(p.opzioni("anno-annuale"), (std::vector<std::string>{"2025", "2024", "2023", "2022", "2021", "2020"}));
  // Option 0 comes first, then the dwellings by name rather than by id: Attico (2) before Casa
  // (1).
  EXPECT_EQ(p.opzioni("immobile-annuale"), (std::vector<std::string>{"0", "2", "1"}));
  EXPECT_EQ(p.opzioni("inquilino-estratto"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(p.opzioni("tipo-annuale").at(1), "4+4");

  struct Caso {
    std::string percorso, titolo, cella;
  };
  // The F24 amount is 21% of the 500 paid in 2024: 105,00. With mesi=0 the schedule still holds
  // the instalment due today.
  const std::vector<Caso> casi = {
      {"/report/annuale?anno=2024", "Riepilogo annuale 2024", "Mar 2024"},
      {"/report/dichiarazione?anno=2024", "Riepilogo per dichiarazione redditi 2024", "Cedolare secca 21%"},
      {"/report/estratto?inquilino_id=1", "Estratto conto — Rossi Anna", "Da pagare"},
      {"/report/morosita", "Report morosità", "Rossi Anna"},
      {"/report/scadenzario?mesi=0", "Scadenzario futuro (prossimi 0 mesi)", "02/03/2025"},
      {"/report/f24?anno=2024", "Piano versamenti F24 — Cedolare secca 2024", "€ 105,00"},
  };
  for (const auto& caso : casi) {
    auto a = c.get(caso.percorso);
    ASSERT_EQ(a.status, 200) << caso.percorso;
    EXPECT_TRUE(a.contiene(caso.titolo)) << caso.percorso;
    // Searching for the cell with its tags keeps a match in the title or in a filter from passing
    // for a table row.
    EXPECT_TRUE(a.contiene("<td>" + caso.cella + "</td>")) << caso.percorso << a.corpo;
    // The F24 case is left out because its table is not expected to have a cell with the
    // dwelling's name.
    if (caso.percorso.find("f24") == std::string::npos) {
      EXPECT_TRUE(a.contiene("<td>Casa &lt;Roma&gt;</td>")) << caso.percorso;
    }
  }
  // The exports keep the arguments of the preview.
  auto a = c.get("/report/annuale?anno=2024&immobile_id=1");
  // The ampersands are escaped because the address stands inside an HTML attribute. The download
  // link and the button that opens the file differ in their export value: pdf here, excel-path on
  // the next line.
  EXPECT_TRUE(a.contiene("href=\"/report/annuale?anno=2024&amp;immobile_id=1&amp;export=pdf\"")) << a.corpo;
  EXPECT_TRUE(a.contiene("data-apri=\"/report/annuale?anno=2024&amp;immobile_id=1&amp;export=excel-path\""));
  // The schedule of today is not the arrears list.
  EXPECT_FALSE(c.get("/report/morosita").contiene("<td>2025-03-02</td>"));
}

TEST_F(ReportHttp, SceltePerAnnoEQuadro) {
  // Two stays on the same days in different dwellings, both stored as cedolare_21: 3000 for
  // dwelling 1 and 1000 for dwelling 2. The amounts differ so that the proposal has a clear
  // winner.
  srv.db()->esegui_script(
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, regime_fiscale, stato) "
      "VALUES (1, 1, '2024-05-01', '2024-05-04', 3000, 'cedolare_21', 'confermato'), "
      "(2, 2, '2024-05-01', '2024-05-04', 1000, 'cedolare_21', 'confermato');");
  // The tax reports default to the last closed year.
  auto chooser = c.get("/report/");
  EXPECT_TRUE(chooser.contiene("<option value=\"2024\" selected>2024</option>")) << chooser.corpo;
  auto pagina = c.get("/report/scelte-fiscali?anno=2024");
  ASSERT_EQ(pagina.status, 200);
  // With no choice saved yet, dwelling 1 is proposed, since 3000 is more than 1000.
  EXPECT_TRUE(pagina.contiene("proposto: il maggior canone breve")) << pagina.corpo;
  // Choosing the other dwelling moves the 21% there for 2024 only.
  auto scelta = c.post("/report/scelte-fiscali/immobile?anno=2024", {{"immobile_id", "2"}});
  EXPECT_EQ(scelta.status, 200);
  EXPECT_TRUE(scelta.contiene("<strong>Attico</strong> (scelto da te)")) << scelta.corpo;
  auto riepilogo = c.get("/report/dichiarazione?anno=2024");
  EXPECT_TRUE(riepilogo.contiene("href=\"/report/quadro?anno=2024\"")) << riepilogo.corpo;
  EXPECT_TRUE(riepilogo.contiene("href=\"/report/scelte-fiscali?anno=2024\""));
  auto quadro = c.get("/report/quadro?anno=2024");
  ASSERT_EQ(quadro.status, 200);
  // A 26% row appears although both stays are stored with the 21% regime: the rate shown comes
  // from the choice for the year, not from the stay's own column.
  EXPECT_TRUE(quadro.contiene("<td>Cedolare secca 26% (affitti brevi)</td>")) << quadro.corpo;
  // The gross amount is well formed and the withholding is not, so this checks that one bad field
  // stops the whole certificate.
  auto cu = c.post("/report/scelte-fiscali/certificazione?anno=2024",
                   {{"piattaforma", "airbnb"}, {"lordo", "1.000,00"}, {"ritenuta", "abc"}});
  EXPECT_TRUE(cu.contiene("Ritenuta certificata")) << cu.corpo;
  // The count is the real proof of the refusal: the valid gross amount must not be saved on its
  // own.
  EXPECT_EQ(srv.db()->query_one("SELECT COUNT(*) AS n FROM certificazioni_uniche")->intero("n"), 0);
}

TEST_F(ReportHttp, RichiesteRifiutate) {
  struct Caso {
    std::string percorso, messaggio;
  };
  // A missing tenant and tenant 0 get the same message. The huge month count is tried as preview,
  // download and desktop opening, because the limit has to hold on the three routes.
  const std::vector<Caso> casi = {
      {"/report/altro", "Report non valido."},
      {"/report/estratto", "Parametri mancanti per il report selezionato."},
      {"/report/estratto?inquilino_id=0&export=pdf", "Parametri mancanti per il report selezionato."},
      {"/report/scadenzario?mesi=999999999", "Numero di mesi troppo grande per lo scadenzario."},
      {"/report/scadenzario?mesi=999999999&export=pdf", "Numero di mesi troppo grande per lo scadenzario."},
      {"/report/scadenzario?mesi=999999999&export=pdf-path", "Numero di mesi troppo grande per lo scadenzario."},
  };
  for (const auto& caso : casi) {
    auto p = c.get(caso.percorso);
    // The client follows the redirect, so percorso is the page finally reached: the chooser, where
    // the message is shown.
    EXPECT_EQ(p.percorso, "/report/") << caso.percorso;
    // Comparing the whole list, not just looking for the text, also fails if a message from the
    // case before is still waiting.
    EXPECT_EQ(p.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"error", caso.messaggio}}))
        << caso.percorso;
  }
  // Some of the refused requests asked for an export. The names carry the fixed date, so a file
  // written before the refusal would be found here.
  EXPECT_FALSE(fs::exists(cartella / "report_estratto_2025-03-02.pdf"));
  EXPECT_FALSE(fs::exists(cartella / "report_scadenzario_2025-03-02.pdf"));
  // Unknown tenant: no error, a statement without rows.
  EXPECT_TRUE(c.get("/report/estratto?inquilino_id=42").contiene("Estratto conto — —"));
  // Writing or opening a file is refused to other sites.
  for (const char* sito : {"cross-site", "same-site"}) {
    // These are GET addresses that write a file or open it, which a link or image on another page
    // could trigger. Any new address of this kind belongs in this list.
    for (const char* percorso : {"/report/morosita?export=pdf", "/report/f24?export=excel-path",
                                 "/contratti/7/rli", "/contratti/7/rli-apri", "/impostazioni/export-anagrafica",
                                 "/impostazioni/export-anagrafica-genera"}) {
      // Browsers set Sec-Fetch-Site themselves. The value same-site is refused too, so a sibling
      // subdomain counts as another site.
      EXPECT_EQ(c.get(percorso, {{"Sec-Fetch-Site", sito}}).status, 403) << percorso << sito;
    }
  }
  // The 403 has to come before the export is produced: the morosita request above must leave no
  // file.
  EXPECT_FALSE(fs::exists(cartella / "report_morosita_2025-03-02.pdf"));
}

TEST_F(ReportHttp, EsportazioniPdfEExcel) {
  auto pdf = c.get("/report/morosita?export=pdf");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.intestazione("Content-Type"), "application/pdf");
  EXPECT_TRUE(pdf.allegato());
  EXPECT_EQ(pdf.nome_download(), "report_morosita_2025-03-02.pdf");
  const fs::path file_pdf = cartella / "report_morosita_2025-03-02.pdf";
  // The download is also kept in the export folder, and the bytes sent are those of that file.
  EXPECT_EQ(pdf.corpo, leggi_file(file_pdf));
  EXPECT_NE(test::testo_pdf(file_pdf).find("Report morosità"), std::string::npos);
  // A4 in landscape, in points: 297 mm / 25.4 × 72 = 841.89 and 210 mm gives 595.276.
  EXPECT_NE(test::info_pdf(file_pdf, "Page size").find("841.89 x 595.276"), std::string::npos);

  auto xlsx = c.get("/report/morosita?export=excel");
  ASSERT_EQ(xlsx.status, 200);
  EXPECT_EQ(xlsx.intestazione("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(xlsx.nome_download(), "report_morosita_2025-03-02.xlsx");
  // A workbook is a ZIP archive, and those start with the letters PK.
  EXPECT_EQ(xlsx.corpo.substr(0, 2), "PK");
  // Amounts and counts are numbers, the due date a date (2025-02-05 is day 45693).
  auto foglio = [](const fs::path& file) {
    std::string r;
    // An xlsx sheet usually refers to its texts by index into sharedStrings.xml, so both parts are
    // printed one after the other to make numbers and words searchable. The unzip program must be
    // installed where the tests run.
    FILE* f = ::popen(("unzip -p '" + file.string() + "' xl/worksheets/sheet1.xml xl/sharedStrings.xml").c_str(), "r");
    char buf[4096];
    // The buffer has no terminating zero, so the count returned by fread decides how much is
    // appended.
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) r.append(buf, n);
    ::pclose(f);
    return r;
  };
  const std::string morosita = foglio(cartella / "report_morosita_2025-03-02.xlsx");
  // Row 2 is the first below the header. From 5 February to 2 March is 25 days late (23 to the end
  // of February, then 2). The pattern leaves the style number open but admits no type attribute,
  // so a cell stored as text would not match.
  EXPECT_TRUE(std::regex_search(morosita, std::regex("<c r=\"D2\" s=\"\\d+\"><v>45693</v></c>"
                                                      "<c r=\"E2\" s=\"\\d+\"><v>500</v></c>"
                                                      "<c r=\"F2\" s=\"\\d+\"><v>25</v></c>")))
      << morosita;
  // The F24 sheet carries the note's warning below the table.
  ASSERT_EQ(c.get("/report/f24?anno=2024&export=excel").status, 200);
  const std::string f24 = foglio(cartella / "report_f24_2025-03-02.xlsx");
  EXPECT_NE(f24.find("Prospetto indicativo a uso del contribuente"), std::string::npos) << f24;

  // The desktop variants open the same files.
  for (const char* modo : {"pdf-path", "excel-path"}) {
    auto j = c.get(std::string("/report/scadenzario?export=") + modo);
    // The reply is the same for both kinds, so it does not prove that a file was written; the two
    // checks after the loop do.
    EXPECT_EQ(Json::parse(j.corpo), (Json{{"ok", true}, {"headless", true}})) << modo;
  }
  EXPECT_TRUE(fs::exists(cartella / "report_scadenzario_2025-03-02.pdf"));
  EXPECT_TRUE(fs::exists(cartella / "report_scadenzario_2025-03-02.xlsx"));
  // An export value of another kind is the preview.
  EXPECT_TRUE(c.get("/report/morosita?export=csv").contiene("id=\"tabella-report\""));
}

TEST_F(ReportHttp, AnagraficaERiepilogoRli) {
  auto x = c.get("/impostazioni/export-anagrafica");
  ASSERT_EQ(x.status, 200);
  EXPECT_EQ(x.nome_download(), "anagrafica_2025-03-02.xlsx");
  EXPECT_TRUE(fs::exists(cartella / "anagrafica_2025-03-02.xlsx"));
  EXPECT_EQ(Json::parse(c.get("/impostazioni/export-anagrafica-genera").corpo),
            (Json{{"ok", true}, {"headless", true}}));

  EXPECT_TRUE(c.get("/contratti/7").contiene("href=\"/contratti/7/rli\""));
  auto rli = c.get("/contratti/7/rli");
  ASSERT_EQ(rli.status, 200);
  EXPECT_EQ(rli.intestazione("Content-Type"), "application/pdf");
  EXPECT_TRUE(rli.allegato());
  EXPECT_EQ(rli.nome_download(), "RLI_contratto_7_2025-03-02.pdf");
  // The rate comes from the contract's regime, cedolare_21.
  EXPECT_NE(test::testo_pdf(cartella / "RLI_contratto_7_2025-03-02.pdf").find("Sì, aliquota 21%"), std::string::npos);
  EXPECT_EQ(Json::parse(c.get("/contratti/7/rli-apri").corpo), (Json{{"ok", true}, {"headless", true}}));

  // For an unknown contract the download goes back to the contract list with a message, while the
  // JSON variant puts the same sentence in its reply.
  auto mancante = c.get("/contratti/99/rli");
  EXPECT_EQ(mancante.percorso, "/contratti/");
  EXPECT_EQ(mancante.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"error", "Contratto non trovato."}}));
  EXPECT_EQ(Json::parse(c.get("/contratti/99/rli-apri").corpo),
            (Json{{"ok", false}, {"errore", "Contratto non trovato."}}));

  // A folder where the file should go: the JSON variants say why.
  fs::remove(cartella / "RLI_contratto_7_2025-03-02.pdf");
  fs::remove(cartella / "anagrafica_2025-03-02.xlsx");
  // The inner folder x matters: an empty directory could be removed or replaced, a filled one
  // stands in the way of the write.
  fs::create_directories(cartella / "RLI_contratto_7_2025-03-02.pdf" / "x");
  fs::create_directories(cartella / "anagrafica_2025-03-02.xlsx" / "x");
  for (const char* percorso : {"/contratti/7/rli-apri", "/impostazioni/export-anagrafica-genera"}) {
    auto j = Json::parse(c.get(percorso).corpo);
    EXPECT_EQ(j["ok"], false) << percorso;
    // The wording of the error is not fixed here, just that there is one; a missing key falls back
    // to the empty string and fails as well.
    EXPECT_FALSE(j.value("errore", "").empty()) << percorso;
  }
  EXPECT_EQ(c.get("/contratti/7/rli").status, 500);
}

}  // namespace

namespace {

// A long preview shows a page of rows with the way to the others; the totals,
// the PDF and the workbook keep every row.
TEST_F(ReportHttp, AnteprimaLungaAPagine) {
  // Integer division spreads the rows over 26 days: i = 1 to 9 fall on 3 March, i = 250 on 28
  // March. They are well inside the two months asked for, and with the one due today make 251.
  srv.db()->esegui_script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
      "SELECT 7, '2025-04', date('2025-03-03', '+' || (i / 10) || ' days'), 10 FROM n;");
  // Counts rows by their opening tags, so it relies on body rows starting with a plain td right
  // after the tr.
  auto righe = [](const Pagina& p) {
    size_t n = 0;
    for (size_t at = p.corpo.find("<tr><td>"); at != std::string::npos; at = p.corpo.find("<tr><td>", at + 1)) ++n;
    return n;
  };
  auto prima = c.get("/report/scadenzario?mesi=2");
  ASSERT_EQ(prima.status, 200);
  // 251 rows at 200 a page leave 51 for the second one.
  EXPECT_EQ(righe(prima), 200u);
  EXPECT_TRUE(prima.contiene("Righe 1–200 di 251")) << prima.corpo;
  EXPECT_TRUE(prima.contiene("<td>€ 3.000,00</td>"));  // 250 × 10 and the 500 due today
  EXPECT_TRUE(prima.contiene("href=\"/report/scadenzario?mesi=2&amp;pagina=2\""));
  auto seconda = c.get("/report/scadenzario?mesi=2&pagina=2");
  EXPECT_EQ(righe(seconda), 51u);
  EXPECT_TRUE(seconda.contiene("Righe 201–251 di 251"));
  // The exports of page 2 are the whole report's.
  EXPECT_TRUE(seconda.contiene("href=\"/report/scadenzario?mesi=2&amp;export=pdf\""));
}

}  // namespace
