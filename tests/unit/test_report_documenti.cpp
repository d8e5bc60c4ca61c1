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
#include "velmora/services/report.h"
#include "velmora/services/report_pdf.h"

using namespace velmora;
namespace fs = std::filesystem;
namespace e = velmora::esporta;

namespace {

// Runs a shell command and returns what it prints on standard output, read in blocks of up to 4096
// bytes until the pipe ends. The exit status is dropped and error output is not captured, so a
// tool that fails shows up as empty or short text, and the assertion on that text is what fails.
// The same empty string comes back when the pipe cannot be opened.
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
  // With -p, unzip sends just the member's bytes to standard output, without file names around
  // them. The single quotes keep a path with spaces as one argument.
  return uscita("unzip -p '" + xlsx.string() + "' '" + membro + "'");
}

// Counts occurrences by searching again one byte after each match, so overlapping matches count
// too: "aa" is found twice in "aaa".
int conta(const std::string& testo, const std::string& cercato) {
  int n = 0;
  for (size_t i = testo.find(cercato); i != std::string::npos; i = testo.find(cercato, i + 1)) ++n;
  return n;
}

// The <row> elements of a sheet, in order.
std::vector<std::string> righe_xml(const std::string& foglio) {
  std::vector<std::string> righe;
  // The lazy .*? ends each match at the first closing tag; a greedy one would join the whole sheet
  // into a single row. The dot does not match a newline, so a row has to sit on one line of the
  // XML. Being static, the expression is compiled once.
  static const std::regex riga("<row [^>]*>.*?</row>|<row [^>]*/>");
  for (auto it = std::sregex_iterator(foglio.begin(), foglio.end(), riga); it != std::sregex_iterator(); ++it) {
    righe.push_back(it->str());
  }
  return righe;
}

// Every non-empty cell of the named sheets as openpyxl reads it, one per line:
// "Sheet!A1 <type> <value> [<number format>] [bold <fill>]".
std::string celle_lette(const fs::path& xlsx, const std::vector<std::string>& fogli) {
  // Builds the inside of a Python list, for example 'Immobili','Contratti', where the trailing
  // comma is valid Python. Names go in unescaped, so they must not hold quotes or backslashes.
  std::string nomi;
  for (const auto& f : fogli) nomi += "'" + f + "',";
  // Dates are cut to the ISO day, so a date cell prints as "datetime 2025-01-01". The General
  // format is left out, and bold cells add the last six hex digits of their fill, which drops the
  // alpha pair: FFDCE6F1 prints as DCE6F1.
  const std::string script =
      "import openpyxl, sys\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "for nome in [" + nomi + "]:\n"
      "  for riga in wb[nome].iter_rows():\n"
      "    for c in riga:\n"
      "      if c.value is None: continue\n"
      "      v = c.value.date().isoformat() if type(c.value).__name__ == 'datetime' else c.value\n"
      "      parti = [nome + '!' + c.coordinate, type(c.value).__name__, str(v)]\n"
      "      if c.number_format != 'General': parti.append(c.number_format)\n"
      "      if c.font.b: parti += ['bold', str(c.fill.fgColor.rgb)[-6:]]\n"
      "      print(' '.join(parti))\n";
  // The script is written beside the workbook, inside the test's own folder. A test that counts
  // the files there must allow for it.
  const fs::path py = xlsx.parent_path() / "leggi.py";
  test::scrivi_file(py, script);
  return uscita("/usr/bin/python3 '" + py.string() + "' '" + xlsx.string() + "'");
}

// The clock stands at 5 March 2025, 14:07, because the PDFs print their time of generation and the
// tests compare it to the minute. TearDown gives the clock back, otherwise the fixed time would
// leak into later tests of the same program.
class DocumentiReport : public ::testing::Test {
 protected:
  void SetUp() override { orologio::imposta_per_test(test::istante_locale(2025, 3, 5, 14, 7)); }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }
  test::CartellaTemporanea tmp;
};

TEST_F(DocumentiReport, PdfOrizzontaleConTotaliENota) {
  // The test does not create the "nuova" folder, so the generator has to make it before writing.
  fs::path pdf = tmp.percorso() / "nuova" / "morosita.pdf";
  // The angle brackets and ampersands must come out as printed characters, not be taken for
  // markup; the subtitle and a cell both carry them. The closing true asks for a landscape page.
  report_pdf::genera_report_pdf(pdf, "Report morosità", "Pagamenti <scaduti> & non ricevuti",
                                {"Immobile", "Conduttore", "Importo"},
                                {{"Casa <Roma> & Co", "Rossi Anna", "€ 400,00"}}, {"TOTALE", "", "€ 400,00"},
                                "Prima riga\nseconda riga", true);
  EXPECT_EQ(test::info_pdf(pdf, "Title"), "Report morosità");
  // A4 on its side in points: 297 mm is 841.89 and 210 mm is 595.276.
  EXPECT_NE(test::info_pdf(pdf, "Page size").find("841.89 x 595.276"), std::string::npos);
  const std::string t = test::testo_pdf(pdf);
  for (const char* atteso : {"Report morosità", "Pagamenti <scaduti> & non ricevuti", "Immobile", "Conduttore",
                             "Casa <Roma> & Co", "€ 400,00", "TOTALE", "Prima riga seconda riga",
                             "Documento generato da Velmora il 05/03/2025 14:07"}) {
    EXPECT_NE(t.find(atteso), std::string::npos) << atteso << "\n" << t;
  }
}

TEST_F(DocumentiReport, PdfVerticaleSenzaRigheNeTotali) {
  fs::path pdf = tmp.percorso() / "vuoto.pdf";
  // Totals, note and orientation are left to their defaults: the page is A4 upright and no totals
  // row appears, while the header is still printed for a table without rows.
  report_pdf::genera_report_pdf(pdf, "Riepilogo annuale 2024", "", {"Immobile", "Mese"}, {});
  EXPECT_NE(test::info_pdf(pdf, "Page size").find("595.276 x 841.89"), std::string::npos);
  const std::string t = test::testo_pdf(pdf);
  EXPECT_NE(t.find("Immobile"), std::string::npos);
  EXPECT_EQ(t.find("TOTALE"), std::string::npos);
  EXPECT_NE(t.find("Documento generato da Velmora il 05/03/2025 14:07"), std::string::npos);
}

TEST_F(DocumentiReport, IntestazioneRipetutaSuOgniPagina) {
  std::vector<std::vector<std::string>> righe;
  // Enough rows to overflow one page. The total passed below agrees with them: 150 times 650 is
  // 97.500.
  for (int i = 0; i < 150; ++i) righe.push_back({"Immobile " + std::to_string(i), "2024-01", "€ 650,00"});
  fs::path pdf = tmp.percorso() / "lungo.pdf";
  report_pdf::genera_report_pdf(pdf, "Lungo", "", {"Proprieta", "Competenza", "Importo"}, righe,
                                {"TOTALE", "", "€ 97.500,00"});
  const int pagine = std::stoi(test::info_pdf(pdf, "Pages"));
  ASSERT_GE(pagine, 2);
  const std::string t = test::testo_pdf(pdf);
  // "Proprieta" occurs in the header and in no title, row or total, so its count equals the number
  // of headers printed, one a page.
  EXPECT_EQ(conta(t, "Proprieta"), pagine);
  // The text extractor ends each page with a form feed, so the second page starts right after the
  // first one. The earlier check for two pages matters here: without a form feed, npos + 1 wraps
  // to 0 and the whole text would pass for the second page.
  const std::string seconda = t.substr(t.find('\f') + 1);
  ASSERT_NE(seconda.find("Proprieta"), std::string::npos);
  // "Immobile " belongs to the rows alone, since this table's first header is "Proprieta"; its
  // first position is therefore the page's first row.
  EXPECT_LT(seconda.find("Proprieta"), seconda.find("Immobile ")) << seconda.substr(0, 200);
  EXPECT_NE(t.find("Immobile 149"), std::string::npos);
}

TEST_F(DocumentiReport, PdfDaRigheLetteDueVolteComeDalRecord) {
  report::DatiReport d;
  d.titolo = "Scadenzario";
  d.intestazioni = {"Immobile", "Competenza", "Importo dovuto"};
  for (int i = 0; i < 150; ++i) d.righe.push_back({"Immobile " + std::to_string(i), "2025-01", "€ 650,00"});
  d.totali = {"TOTALE", "", "€ 97.500,00"};
  int letture = 0;
  // Stands in for a report read from the database: it hands the rows one at a time to the callback
  // and returns the record with its rows emptied. Each row is copied before being moved, because d
  // must still be whole for the second reading.
  const report_pdf::LettoreReport leggi = [&](const report::DestinoRighe& riga) -> Esito<report::DatiReport> {
    ++letture;
    report::DatiReport resto = d;
    resto.righe.clear();
    for (auto r : d.righe) riga(std::move(r));
    return resto;
  };
  const fs::path da_record = tmp.percorso() / "record.pdf", a_righe = tmp.percorso() / "righe.pdf";
  report_pdf::genera_report_pdf(da_record, d);
  auto scritto = report_pdf::genera_report_pdf(a_righe, leggi);
  ASSERT_TRUE(scritto);
  EXPECT_EQ(*scritto, a_righe);
  // Once for the widths, once to print: the same pages, rows and widths.
  EXPECT_EQ(letture, 2);
  // Cuts the text at the first generation line; where there is none, find returns npos and substr
  // keeps everything.
  auto senza_data = [](const std::string& t) { return t.substr(0, t.find("Documento generato")); };
  EXPECT_EQ(senza_data(test::testo_pdf(a_righe)), senza_data(test::testo_pdf(da_record)));
  EXPECT_EQ(test::info_pdf(a_righe, "Pages"), test::info_pdf(da_record, "Pages"));

  // A report refused at the first reading writes nothing; a failure at the
  // second throws and leaves nothing either.
  const fs::path rifiutato = tmp.percorso() / "rifiutato.pdf";
  // A refusal at the first reading comes back as a value carrying the report's own errors, not as
  // an exception.
  auto no = report_pdf::genera_report_pdf(rifiutato, [](const report::DestinoRighe&) -> Esito<report::DatiReport> {
    return Errori{{"Parametri mancanti."}};
  });
  ASSERT_FALSE(no);
  EXPECT_EQ(no.errori().front(), "Parametri mancanti.");
  // The counter is shared with leggi, so it has to restart. The first call sees 0 and goes on to
  // leggi, which leaves it at 2; the second call sees 2 and refuses.
  letture = 0;
  const report_pdf::LettoreReport poi_rifiuta = [&](const report::DestinoRighe& riga) -> Esito<report::DatiReport> {
    if (letture++ > 0) return Errori{{"Archivio cambiato."}};
    return leggi(riga);
  };
  EXPECT_THROW((void)report_pdf::genera_report_pdf(rifiutato, poi_rifiuta), std::runtime_error);
  EXPECT_FALSE(fs::exists(rifiutato));
  // Just record.pdf and righe.pdf remain, so neither failure left a partial or temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.percorso()), fs::directory_iterator()), 2);
}

TEST(TestoCella, FormaPiuBreveDeiNumeri) {
  // A double prints with the fewest digits that read back to the same value, so 0.1 + 0.2 shows
  // its seventeen digits. A whole double keeps ".0" while an integer does not, and an absent value
  // is empty text.
  const std::vector<std::pair<e::Cella, std::string>> casi = {
      {650.0, "650.0"}, {0.0106, "0.0106"}, {-2.5, "-2.5"}, {std::int64_t{1}, "1"},
      {std::string("Città"), "Città"}, {std::monostate{}, ""}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [v, atteso] : casi) EXPECT_EQ(e::_testo_cella(v), atteso);
  // Lengths are in characters, not bytes: this text is 7 characters but 10 bytes in UTF-8, with
  // two for "à" and three for "€".
  EXPECT_EQ(e::_caratteri("Città €"), 7u);
  // The cut falls between characters: three accented letters are six bytes, and a cut at three
  // bytes would split the second one.
  EXPECT_EQ(e::_primi_caratteri("àèìòù", 3), "àèì");
  EXPECT_EQ(e::_primi_caratteri("abc", 31), "abc");
}

TEST_F(DocumentiReport, FoglioConStileLarghezzeEPannelliBloccati) {
  fs::path x = tmp.percorso() / "sotto" / "tabella.xlsx";
  // Long enough to go past the widest column allowed, which is 50.
  const std::string lungo(60, 'x');
  e::export_tabella_excel(x, "Un nome di foglio davvero troppo lungo per Excel",
                          {"Descrizione", "Prov.", "Codice Fiscale", "Importo"},
                          {{lungo, std::string("RM"), std::monostate{}, 650.0},
                           {std::string("breve"), std::string("TO"), std::monostate{}, 0.0106},
                           {std::string("TOTALE"), std::string(""), std::string(""), std::string("€ 650,01")}});
  const std::string libro = xml(x, "xl/workbook.xml");
  // Excel accepts at most 31 characters in a sheet name, so the name is cut there, in the middle
  // of a word.
  EXPECT_NE(libro.find("name=\"Un nome di foglio davvero tropp\""), std::string::npos) << libro;

  const std::string foglio = xml(x, "xl/worksheets/sheet1.xml");
  EXPECT_NE(foglio.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
            std::string::npos);
  // Stored widths carry the cell padding the spreadsheet adds: these are the
  // widths 50 (a 60-character text), 8 ("Prov." over codes of two letters),
  // 17 (the header of an empty column) and 11 ("€ 650,01").
  for (const char* w : {"width=\"50.7109375\"", "width=\"8.7109375\"", "width=\"17.7109375\"", "width=\"11.7109375\""}) {
    // The expected widths are the longest text plus 3, capped at 50: "Prov." gives 5 + 3 = 8,
    // "Codice Fiscale" 14 + 3 = 17, "€ 650,01" 8 + 3 = 11, and 60 + 3 is held to 50.
    EXPECT_NE(foglio.find(w), std::string::npos) << w << "\n" << foglio;
  }
  auto righe = righe_xml(foglio);
  ASSERT_EQ(righe.size(), 4u);
  EXPECT_EQ(conta(righe[0], " s=\"1\""), 4) << righe[0];
  // Values stay numbers; the totals row is the last one, plain.
  EXPECT_NE(righe[1].find("<v>650</v>"), std::string::npos) << righe[1];
  EXPECT_NE(righe[2].find("<v>0.0106</v>"), std::string::npos) << righe[2];
  EXPECT_EQ(righe[3].find(" s=\""), std::string::npos) << righe[3];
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
  ASSERT_NE(d, std::string::npos) << libro;
  // Checking d alone against npos is enough: if one of the others were missing, its npos could not
  // be less than the position after it, and this chain would fail.
  EXPECT_TRUE(a < b && b < c && c < d) << libro;
  for (int i = 1; i <= 4; ++i) {
    // With no data each of the four sheets still has its header row.
    EXPECT_EQ(righe_xml(xml(x, "xl/worksheets/sheet" + std::to_string(i) + ".xml")).size(), 1u) << i;
  }

  // February's instalment is inserted before January's, so the order checked below must come from
  // sorting by due date and not from insertion.
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta, provincia, rendita_catastale, attivo, tipo_immobile) "
      "VALUES (1, 'Casa', 'Via Roma', 'Roma', 'RM', 520.5, 0, 'appartamento');"
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
      "VALUES (1, 1, '4+4', 650, '2025-01-01', '2028-12-31');"
      "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES "
      "(1, '2025-02', '2025-02-05', 650), (1, '2025-01', '2025-01-05', 650);");
  // Exports to the same path again, so the earlier workbook must be replaced.
  e::export_anagrafica_excel(*db, x);
  const std::string immobili = xml(x, "xl/worksheets/sheet1.xml");
  ASSERT_EQ(righe_xml(immobili).size(), 2u);  // archived properties too
  EXPECT_NE(immobili.find("<v>520.5</v>"), std::string::npos);
  auto pagamenti = righe_xml(xml(x, "xl/worksheets/sheet4.xml"));
  ASSERT_EQ(pagamenti.size(), 3u);
  // By due date; an unpaid instalment has no payment date, and a tenant
  // without a fiscal code no "Codice Fiscale": empty cells.
  EXPECT_EQ(pagamenti[1].find("r=\"D2\""), std::string::npos);
  // Due dates are date cells (days from 30/12/1899), in order.
  EXPECT_TRUE(std::regex_search(pagamenti[1], std::regex("<c r=\"C2\" s=\"\\d+\"><v>45662</v></c>"))) << pagamenti[1];
  // 5 February is 31 days after 5 January: 45662 + 31 = 45693.
  EXPECT_TRUE(std::regex_search(pagamenti[2], std::regex("<c r=\"C3\" s=\"\\d+\"><v>45693</v></c>"))) << pagamenti[2];
  EXPECT_EQ(righe_xml(xml(x, "xl/worksheets/sheet2.xml"))[1].find("r=\"C2\""), std::string::npos);

  // As a spreadsheet reads them: dates, amounts with their formats, codes by their names.
  const std::string letto = celle_lette(x, {"Immobili", "Contratti", "Pagamenti"});
  // Codes are exported as labels: 4+4 becomes "Uso abitativo 4+4" and an attivo of 0 becomes "No".
  // The rent reads back as int because 650 is stored without decimals, while 520.5 stays a float.
  for (const char* atteso : {"Immobili!G2 str Appartamento", "Immobili!I2 float 520.5 \"€ \"#,##0.00",
                             "Immobili!J2 str No", "Contratti!B2 str Uso abitativo 4+4",
                             "Contratti!D2 int 650 \"€ \"#,##0.00", "Contratti!E2 datetime 2025-01-01 dd/mm/yyyy",
                             "Contratti!G2 str Attivo", "Pagamenti!C2 datetime 2025-01-05 dd/mm/yyyy",
                             "Pagamenti!E2 int 650 \"€ \"#,##0.00"}) {
    EXPECT_NE(letto.find(atteso), std::string::npos) << atteso << "\n" << letto;
  }
}

TEST_F(DocumentiReport, ReportConNumeriDateTotaliENota) {
  report::DatiReport d;
  d.intestazioni = {"Immobile", "Scadenza", "Importo", "Giorni", "Aliquota"};
  // Typed cells carry a number with a format, plain strings stay text, and one column may mix
  // both: the second row has a dash for its date and "IRPEF" for its rate. The percentage is given
  // as 21 and stored as 0.21, which the 0% format shows as 21%.
  d.righe = {{"Casa", report::cella_data("2024-07-05"), report::cella_euro(1234.5), report::cella_intero(1099),
              report::cella_percentuale(21)},
             {"Attico", "—", report::cella_euro(0.1), "", "IRPEF"}};
  d.totali = {"TOTALE", "", report::cella_euro(1234.6), "", ""};
  d.note = "Prima riga della nota.\nVerifica con il tuo commercialista.";
  fs::path x = tmp.percorso() / "report.xlsx";
  e::export_report_excel(x, "Morosita", d);

  auto righe = righe_xml(xml(x, "xl/worksheets/sheet1.xml"));
  ASSERT_EQ(righe.size(), 6u);  // header, two rows, totals, the note's two lines after an empty row
  for (const char* numero : {"<v>45478</v>", "<v>1234.5</v>", "<v>1099</v>", "<v>0.21</v>"}) {
    EXPECT_NE(righe[1].find(numero), std::string::npos) << numero << "\n" << righe[1];
  }
  EXPECT_EQ(righe[1].find("t=\"s\"><v>1</v>"), std::string::npos);
  // The empty row 5 has no element in the XML, so index 4 is already sheet row 6, the first line
  // of the note.
  EXPECT_NE(righe[4].find("r=\"A6\""), std::string::npos) << righe[4];

  const std::string letto = celle_lette(x, {"Morosita"});
  for (const char* atteso : {"Morosita!B2 datetime 2024-07-05 dd/mm/yyyy", "Morosita!C2 float 1234.5 \"€ \"#,##0.00",
                             "Morosita!D2 int 1099 0", "Morosita!E2 float 0.21 0%", "Morosita!B3 str —",
                             "Morosita!E3 str IRPEF", "Morosita!A4 str TOTALE bold DCE6F1",
                             "Morosita!C4 float 1234.6 \"€ \"#,##0.00 bold DCE6F1",
                             "Morosita!A6 str Prima riga della nota.", "Morosita!A7 str Verifica con il tuo commercialista."}) {
    // Each expected text is searched as a part of the output, so whatever follows it on the line
    // goes unnoticed. That is why the absence of bold on an ordinary row needs its own check
    // below.
    EXPECT_NE(letto.find(atteso), std::string::npos) << atteso << "\n" << letto;
  }
  EXPECT_EQ(letto.find("Morosita!A5"), std::string::npos) << letto;
  EXPECT_EQ(letto.find("Morosita!C2 float 1234.5 \"€ \"#,##0.00 bold"), std::string::npos) << letto;
}

TEST_F(DocumentiReport, UnFoglioNonScrivibileNonTocca) {
  fs::path x = tmp.percorso() / "f.xlsx";
  // Square brackets are not allowed in a sheet name, so the export fails. The file already at that
  // path must keep its content, which means the target cannot be opened for writing before the
  // workbook is known to be good.
  test::scrivi_file(x, "precedente");
  EXPECT_THROW(e::export_tabella_excel(x, "Nome[non]valido", {"A"}, {}), std::exception);
  EXPECT_EQ(test::leggi_file(x), "precedente");
  // A folder already holds the target name, so the finished workbook cannot be put there, and the
  // failure must reach the caller as an exception.
  fs::create_directories(tmp.percorso() / "cartella.xlsx");
  EXPECT_THROW(e::export_tabella_excel(tmp.percorso() / "cartella.xlsx", "A", {"A"}, {}), std::exception);
}

}  // namespace
