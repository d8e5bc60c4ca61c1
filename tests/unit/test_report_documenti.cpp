// The report PDF and the workbooks, read back: the PDF's text and page size
// with poppler's tools, the workbook's XML with unzip.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/services/esporta.h"
#include "velmora/services/report_pdf.h"

using namespace velmora;
namespace fs = std::filesystem;
namespace e = velmora::esporta;

namespace {

// Runs a shell command and gives back what it wrote to standard output. The result is empty when
// the pipe can't be opened, and the command's exit status is not looked at, so a failed command
// shows only as missing text.
std::string uscita(const std::string& comando) {
  std::string r;
  FILE* f = ::popen(comando.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.append(buf, n);
  ::pclose(f);
  return r;
}

// One member of the workbook's archive.
std::string xml(const fs::path& xlsx, const std::string& membro) {
  // With -p, unzip writes the member's bytes alone to standard output, with no file names around
  // them. The single quotes keep the shell from splitting a path that holds spaces.
  return uscita("unzip -p '" + xlsx.string() + "' '" + membro + "'");
}

int conta(const std::string& testo, const std::string& cercato) {
  int n = 0;
  // The search resumes one character after the last hit, not after its end, so overlapping hits
  // count too: "aa" occurs twice in "aaa".
  for (size_t i = testo.find(cercato); i != std::string::npos; i = testo.find(cercato, i + 1)) ++n;
  return n;
}

// The <row> elements of a sheet, in order.
std::vector<std::string> righe_xml(const std::string& foglio) {
  std::vector<std::string> righe;
  // The lazy .*? closes a row at its first </row>; a greedy one would run on to the last row of
  // the sheet. The dot does not match a line break, so a row has to lie on one line. Static,
  // because compiling a std::regex is slow.
  static const std::regex riga("<row [^>]*>.*?</row>|<row [^>]*/>");
  for (auto it = std::sregex_iterator(foglio.begin(), foglio.end(), riga); it != std::sregex_iterator(); ++it) {
    righe.push_back(it->str());
  }
  return righe;
}

class DocumentiReport : public ::testing::Test {
 protected:
  // The footer prints the time of generation; with the clock held at 5 March 2025, 14:07, its text
  // can be compared exactly.
  void SetUp() override { orologio::imposta_per_test(test::istante_locale(2025, 3, 5, 14, 7)); }
  // The fixed clock is state outside the fixture, so it is released here or later tests in the
  // same process would inherit it.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }
  test::CartellaTemporanea tmp;
};

TEST_F(DocumentiReport, PdfOrizzontaleConTotaliENota) {
  // The folder "nuova" is not created here: the generator has to make it before it can write the
  // file.
  fs::path pdf = tmp.percorso() / "nuova" / "morosita.pdf";
  // The angle brackets and ampersands in the subtitle and in a cell must be printed as they are,
  // not taken as markup. The final true asks for a landscape page.
  report_pdf::genera_report_pdf(pdf, "Report morosità", "Pagamenti <scaduti> & non ricevuti",
                                {"Immobile", "Conduttore", "Importo"},
                                {{"Casa <Roma> & Co", "Rossi Anna", "€ 400,00"}}, {"TOTALE", "", "€ 400,00"},
                                "Prima riga\nseconda riga", true);
  EXPECT_EQ(test::info_pdf(pdf, "Title"), "Report morosità");
  // A4 in points, long side first: 297 mm / 25.4 * 72 = 841.89.
  EXPECT_NE(test::info_pdf(pdf, "Page size").find("841.89 x 595.276"), std::string::npos);
  const std::string t = test::testo_pdf(pdf);
  // The line break inside the note is expected back as a space, hence "Prima riga seconda riga".
  for (const char* atteso : {"Report morosità", "Pagamenti <scaduti> & non ricevuti", "Immobile", "Conduttore",
                             "Casa <Roma> & Co", "€ 400,00", "TOTALE", "Prima riga seconda riga",
                             "Documento generato da Velmora il 05/03/2025 14:07"}) {
    EXPECT_NE(t.find(atteso), std::string::npos) << atteso << "\n" << t;
  }
}

TEST_F(DocumentiReport, PdfVerticaleSenzaRigheNeTotali) {
  fs::path pdf = tmp.percorso() / "vuoto.pdf";
  // Totals, note and orientation are left to their defaults, and there are no rows: the header
  // must still be drawn, with no totals line under it.
  report_pdf::genera_report_pdf(pdf, "Riepilogo annuale 2024", "", {"Immobile", "Mese"}, {});
  EXPECT_NE(test::info_pdf(pdf, "Page size").find("595.276 x 841.89"), std::string::npos);
  const std::string t = test::testo_pdf(pdf);
  EXPECT_NE(t.find("Immobile"), std::string::npos);
  EXPECT_EQ(t.find("TOTALE"), std::string::npos);
  EXPECT_NE(t.find("Documento generato da Velmora il 05/03/2025 14:07"), std::string::npos);
}

TEST_F(DocumentiReport, IntestazioneRipetutaSuOgniPagina) {
  std::vector<std::vector<std::string>> righe;
  // Enough rows to overflow one page. The total given below agrees with them: 150 * 650 = 97.500.
  for (int i = 0; i < 150; ++i) righe.push_back({"Immobile " + std::to_string(i), "2024-01", "€ 650,00"});
  fs::path pdf = tmp.percorso() / "lungo.pdf";
  report_pdf::genera_report_pdf(pdf, "Lungo", "", {"Proprieta", "Competenza", "Importo"}, righe,
                                {"TOTALE", "", "€ 97.500,00"});
  const int pagine = std::stoi(test::info_pdf(pdf, "Pages"));
  // Fatal, because the checks on the second page mean nothing in a document of one page.
  ASSERT_GE(pagine, 2);
  const std::string t = test::testo_pdf(pdf);
  // "Proprieta" appears in no row and not in the title, so its count is the number of headers
  // drawn: one per page.
  EXPECT_EQ(conta(t, "Proprieta"), pagine);
  // The extracted text ends each page with a form feed, so what follows the first one starts at
  // page two.
  const std::string seconda = t.substr(t.find('\f') + 1);
  ASSERT_NE(seconda.find("Proprieta"), std::string::npos);
  // On page two the header has to come before the first row, not merely be somewhere on the page.
  EXPECT_LT(seconda.find("Proprieta"), seconda.find("Immobile ")) << seconda.substr(0, 200);
  EXPECT_NE(t.find("Immobile 149"), std::string::npos);
}

TEST(TestoCella, FormaPiuBreveDeiNumeri) {
  // A double keeps its decimal point even when whole (650.0), while an integer has none. The
  // digits are the fewest that read back as the same double, which for 0.1 + 0.2 takes seventeen.
  const std::vector<std::pair<e::Cella, std::string>> casi = {
      {650.0, "650.0"}, {0.0106, "0.0106"}, {-2.5, "-2.5"}, {std::int64_t{1}, "1"},
      {std::string("Città"), "Città"}, {std::monostate{}, ""}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [v, atteso] : casi) EXPECT_EQ(e::_testo_cella(v), atteso);
  // Characters are counted, not bytes: in UTF-8 this text is 10 bytes, as "à" takes two and "€"
  // three.
  EXPECT_EQ(e::_caratteri("Città €"), 7u);
  // The cut falls between characters: three accented letters are six bytes, and cutting at byte 3
  // would split the second one.
  EXPECT_EQ(e::_primi_caratteri("àèìòù", 3), "àèì");
  EXPECT_EQ(e::_primi_caratteri("abc", 31), "abc");
}

TEST_F(DocumentiReport, FoglioConStileLarghezzeEPannelliBloccati) {
  fs::path x = tmp.percorso() / "sotto" / "tabella.xlsx";
  const std::string lungo(60, 'x');
  e::export_tabella_excel(x, "Un nome di foglio davvero troppo lungo per Excel",
                          {"Descrizione", "Prov.", "Codice Fiscale", "Importo"},
                          {{lungo, std::string("RM"), std::monostate{}, 650.0},
                           {std::string("breve"), std::string("TO"), std::monostate{}, 0.0106},
                           {std::string("TOTALE"), std::string(""), std::string(""), std::string("€ 650,01")}});
  const std::string libro = xml(x, "xl/workbook.xml");
  // Excel allows 31 characters in a sheet name, so the name given above is cut there, in the
  // middle of "troppo".
  EXPECT_NE(libro.find("name=\"Un nome di foglio davvero tropp\""), std::string::npos) << libro;

  const std::string foglio = xml(x, "xl/worksheets/sheet1.xml");
  EXPECT_NE(foglio.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
            std::string::npos);
  // Stored widths carry the cell padding the spreadsheet adds: these are the
  // widths 50 (a 60-character text), 8 ("Prov." over codes of two letters),
  // 17 (the header of an empty column) and 11 ("€ 650,01").
  for (const char* w : {"width=\"50.7109375\"", "width=\"8.7109375\"", "width=\"17.7109375\"", "width=\"11.7109375\""}) {
    // Each width is the longest text of the column in characters plus 3, at most 50: "€ 650,01"
    // gives 8 + 3 = 11, "Codice Fiscale" 14 + 3 = 17, and 60 + 3 is held at 50.
    EXPECT_NE(foglio.find(w), std::string::npos) << w << "\n" << foglio;
  }
  auto righe = righe_xml(foglio);
  ASSERT_EQ(righe.size(), 4u);
  EXPECT_EQ(conta(righe[0], " s=\"1\""), 4) << righe[0];
  // Values stay numbers; the totals row is the last one, plain.
  EXPECT_NE(righe[1].find("<v>650</v>"), std::string::npos) << righe[1];
  EXPECT_NE(righe[2].find("<v>0.0106</v>"), std::string::npos) << righe[2];
  EXPECT_EQ(righe[3].find(" s=\""), std::string::npos) << righe[3];
  // No cell element is written at all for std::monostate, so the reference C2 must not occur in
  // the row.
  EXPECT_EQ(righe[1].find("r=\"C2\""), std::string::npos) << "an absent value is an empty cell";

  const std::string stili = xml(x, "xl/styles.xml");
  EXPECT_NE(stili.find("<fgColor rgb=\"FF1F4E79\"/>"), std::string::npos) << stili;
  EXPECT_NE(stili.find("<b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/>"), std::string::npos) << stili;
  EXPECT_NE(stili.find("<alignment horizontal=\"center\"/>"), std::string::npos) << stili;
}

TEST_F(DocumentiReport, AnagraficaDiUnArchivioVuotoEPieno) {
  auto db = test::archivio_vuoto(tmp.percorso());
  fs::path x = tmp.percorso() / "anagrafica.xlsx";
  e::export_anagrafica_excel(*db, x);
  const std::string libro = xml(x, "xl/workbook.xml");
  const size_t a = libro.find("\"Immobili\""), b = libro.find("\"Inquilini\""), c = libro.find("\"Contratti\""),
               d = libro.find("\"Pagamenti\"");
  // Checking the last position is enough: npos is the largest size_t, so if an earlier name were
  // missing, the chain of comparisons below would fail.
  ASSERT_NE(d, std::string::npos) << libro;
  EXPECT_TRUE(a < b && b < c && c < d) << libro;
  for (int i = 1; i <= 4; ++i) {
    // With no data each sheet still has its header row, and nothing else.
    EXPECT_EQ(righe_xml(xml(x, "xl/worksheets/sheet" + std::to_string(i) + ".xml")).size(), 1u) << i;
  }

  // The two instalments go in with the later date first, so that a sheet in insertion order would
  // fail the check on sorting. The property is inserted with attivo = 0.
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta, provincia, rendita_catastale, attivo) "
      "VALUES (1, 'Casa', 'Via Roma', 'Roma', 'RM', 520.5, 0);"
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
      "VALUES (1, 1, '4+4', 650, '2025-01-01', '2028-12-31');"
      "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES "
      "(1, '2025-02', '2025-02-05', 650), (1, '2025-01', '2025-01-05', 650);");
  // Written over the first export, at the same path.
  e::export_anagrafica_excel(*db, x);
  const std::string immobili = xml(x, "xl/worksheets/sheet1.xml");
  ASSERT_EQ(righe_xml(immobili).size(), 2u);  // archived properties too
  EXPECT_NE(immobili.find("<v>520.5</v>"), std::string::npos);
  auto pagamenti = righe_xml(xml(x, "xl/worksheets/sheet4.xml"));
  ASSERT_EQ(pagamenti.size(), 3u);
  // By due date; an unpaid instalment has no payment date, and a tenant
  // without a fiscal code no "Codice Fiscale": empty cells.
  EXPECT_EQ(pagamenti[1].find("r=\"D2\""), std::string::npos);
  const std::string stringhe = xml(x, "xl/sharedStrings.xml");
  // Texts sit in the shared table in the order they were first written, so the earlier position of
  // 2025-01-05 shows that its row came first.
  EXPECT_LT(stringhe.find("2025-01-05"), stringhe.find("2025-02-05"));
  EXPECT_EQ(righe_xml(xml(x, "xl/worksheets/sheet2.xml"))[1].find("r=\"C2\""), std::string::npos);
}

TEST_F(DocumentiReport, UnFoglioNonScrivibileNonTocca) {
  fs::path x = tmp.percorso() / "f.xlsx";
  test::scrivi_file(x, "precedente");
  // Excel forbids square brackets in a sheet name. The export must fail before it replaces the
  // file already at that path.
  EXPECT_THROW(e::export_tabella_excel(x, "Nome[non]valido", {"A"}, {}), std::exception);
  EXPECT_EQ(test::leggi_file(x), "precedente");
  fs::create_directories(tmp.percorso() / "cartella.xlsx");
  // Here the name is valid but the target is a directory, so the failure comes from writing the
  // file.
  EXPECT_THROW(e::export_tabella_excel(tmp.percorso() / "cartella.xlsx", "A", {"A"}, {}), std::exception);
}

}  // namespace
