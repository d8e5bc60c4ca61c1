// The PDF layer and the receipt it prints, read back with poppler's tools.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/formato.h"
#include "velmora/services/documento.h"
#include "velmora/services/ricevuta_pdf.h"

using namespace velmora;
namespace doc = velmora::documento;
namespace fs = std::filesystem;

namespace {

// Restarts the search one character after each hit, so overlapping matches count as well: "aa" in
// "aaa" gives 2. The callers pass non-empty text; an empty one would match at every position and
// give the length plus one.
int conta(const std::string& testo, const std::string& cercato) {
  int n = 0;
  for (size_t i = testo.find(cercato); i != std::string::npos; i = testo.find(cercato, i + 1)) ++n;
  return n;
}

// A w×h image in the given format ("png", "jpeg", "bmp"), as dove/img.<format>.
fs::path immagine(const fs::path& dove, const char* formato, int w, int h) {
  // The file name depends only on the format, so a second call with the same folder and format
  // overwrites the first image. Tests that need two images at once use two formats or two folders.
  return test::scrivi_immagine(dove / (std::string("img.") + formato), formato, w, h);
}

}  // namespace

TEST(Documento, FormatiDiDateEImporti) {
  // Only a real ISO date is turned round. The empty text, a month 13 and a date already in Italian
  // form come back exactly as given.
  const std::vector<std::pair<std::string, std::string>> date = {
      {"2025-03-07", "07/03/2025"}, {"", ""}, {"2025-13-01", "2025-13-01"}, {"07/03/2025", "07/03/2025"}};
  for (const auto& [iso, atteso] : date) EXPECT_EQ(formato::data_it(iso), atteso) << iso;
  // A missing amount prints as zero, and the sign goes after the euro symbol. The last two values
  // pin down the rounding of the stored binary number: 2.675 is held slightly below itself and
  // gives 2,67, while 0.005 is held slightly above and gives 0,01.
  const std::vector<std::pair<std::optional<double>, std::string>> importi = {
      {1234.5, "€ 1.234,50"}, {1000000, "€ 1.000.000,00"}, {std::nullopt, "€ 0,00"},
      {-12.5, "€ -12,50"},    {2.675, "€ 2,67"},           {0.005, "€ 0,01"}};
  for (const auto& [v, atteso] : importi) EXPECT_EQ(formato::euro(v), atteso);
}

TEST(Documento, TestoUtenteStampatoComeScrittoEGrassetto) {
  test::CartellaTemporanea tmp;
  // Nothing here creates the folder "sub", so the document has to do it.
  const fs::path pdf = tmp.percorso() / "sub" / "prova.pdf";
  const auto st = doc::_styles();
  doc::Documento d(pdf, {}, "Prova & <titolo>");
  // Both pieces hold &, < and >, which must be printed as typed and not taken for markup, while
  // the \n between them must start a new line.
  d.paragrafo(doc::grassetto("Rossi & <Figli>") + "\nriga " + doc::testo("a<b & c>d"), st.normale);
  d.chiudi();
  const std::string t = test::testo_pdf(pdf);
  EXPECT_NE(t.find("Rossi & <Figli>\nriga a<b & c>d"), std::string::npos) << t;
  EXPECT_EQ(test::info_pdf(pdf, "Title"), "Prova & <titolo>");
}

TEST(Documento, TabellaLungaRipeteLIntestazioneSuOgniPaginaOrizzontale) {
  test::CartellaTemporanea tmp;
  const fs::path pdf = tmp.percorso() / "tabella.pdf";
  const auto st = doc::_styles();
  // The four margins are in millimetres, unlike the table's widths, which go through doc::mm to
  // become points.
  doc::Documento d(pdf, {doc::Orientamento::orizzontale, 15, 15, 15, 15}, "Tabella");
  doc::Tabella t;
  // 40 + 120 + 40 = 200 mm, within the 267 mm that a landscape A4 page (297 mm) leaves between two
  // margins of 15.
  t.larghezze = {doc::mm(40), doc::mm(120), doc::mm(40)};
  t.stile = st.normale;
  // The header is not a separate field: this says how many rows at the start of righe are
  // headings, so the row of titles has to be pushed before the data.
  t.righe_intestazione = 1;
  t.sfondo_intestazione = doc::PRIMARY;
  t.testo_intestazione = doc::BIANCO;
  t.sfondo_alterno = doc::LIGHT;
  t.righe.push_back({{"Data"}, {"Descrizione"}, {"Importo"}});
  // 120 rows cannot share one landscape page: 595 points of height would leave less than 5 points
  // for each.
  for (int i = 1; i <= 120; ++i) {
    t.righe.push_back({{"riga" + std::to_string(i)}, {doc::testo("Canone & spese")}, {formato::euro(i)}});
  }
  d.tabella(t);
  d.chiudi();
  // A4 in points with the long side first, which shows that the page itself is landscape.
  EXPECT_EQ(test::info_pdf(pdf, "Page size"), "841.89 x 595.276 pts (A4)");
  const std::string testo = test::testo_pdf(pdf);
  // pdftotext ends each page with a form feed, so counting them counts the pages.
  const int pagine = conta(testo, "\f");
  // With a single page the next check would pass even if the header were never repeated, so the
  // test stops here in that case.
  ASSERT_GT(pagine, 1);
  // The word stands only in the header row, so one occurrence per page means one header per page.
  EXPECT_EQ(conta(testo, "Descrizione"), pagine);
  // An exact count catches both a row lost at a page break and a row printed twice, on the page
  // before and on the one after.
  EXPECT_EQ(conta(testo, "Canone & spese"), 120);
  EXPECT_NE(testo.find("riga120"), std::string::npos);
}

TEST(Documento, ImmaginiLetteOLasciateFuori) {
  test::CartellaTemporanea tmp;
  for (const char* formato : {"png", "jpeg", "bmp"}) {
    auto img = doc::Immagine::carica(immagine(tmp.percorso(), formato, 300, 100));
    ASSERT_TRUE(img) << formato;
    EXPECT_EQ(img->larghezza(), 300);
    EXPECT_EQ(img->altezza(), 100);
  }
  // A large photo is kept reduced, with its proportions.
  auto grande = doc::Immagine::carica(immagine(tmp.percorso(), "jpeg", 3000, 600));
  // This image has replaced the smaller img.jpeg of the loop. The width goes from 3000 to 2000, a
  // factor of 2/3, so the height goes from 600 to 400.
  ASSERT_TRUE(grande);
  EXPECT_EQ(grande->larghezza(), 2000);
  EXPECT_EQ(grande->altezza(), 400);
  test::scrivi_file(tmp.percorso() / "uno.gif", test::GIF_1X1);
  EXPECT_TRUE(doc::Immagine::carica(tmp.percorso() / "uno.gif"));
  // Left out, never decoded: not an image, an image of a kind not accepted,
  // wider than any image may be (stored by an older version, say).
  test::scrivi_file(tmp.percorso() / "rotto.png", "non è un'immagine");
  // This file and the next hold pictures of other kinds under a .png name, so a check based on the
  // extension would let them through.
  test::scrivi_file(tmp.percorso() / "disegno.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)");
  test::scrivi_immagine(tmp.percorso() / "icona.png", "ico", 16, 16);
  // 5000 × 10 is only 50,000 pixels, far fewer than the 1,800,000 of the accepted 3000 × 600
  // photo: the limit tested here is on the side, not on the area.
  test::scrivi_immagine(tmp.percorso() / "striscia.png", "png", 5000, 10);
  for (const char* nome : {"rotto.png", "disegno.png", "icona.png", "striscia.png", "assente.png"}) {
    EXPECT_FALSE(doc::Immagine::carica(tmp.percorso() / nome)) << nome;
  }
  EXPECT_FALSE(doc::Immagine::carica(""));
}

TEST(Documento, ImmaginiScalateNellaScatolaSenzaDeformarle) {
  test::CartellaTemporanea tmp;
  const fs::path pdf = tmp.percorso() / "img.pdf";
  // A wide image limited by the box's width; a small tall one enlarged to its height.
  fs::create_directory(tmp.percorso() / "a");
  fs::create_directory(tmp.percorso() / "b");
  auto larga = doc::Immagine::carica(immagine(tmp.percorso() / "a", "png", 400, 100));
  auto alta = doc::Immagine::carica(immagine(tmp.percorso() / "b", "jpeg", 10, 20));
  ASSERT_TRUE(larga && alta);
  {
    doc::Documento d(pdf, {doc::Orientamento::verticale, 20, 20, 20, 20}, "img");
    // The smaller of the two ratios decides the scale. For 400 × 100 pixels in a box of 45 × 20
    // mm, the width allows 45/400 = 0.1125 mm per pixel and the height 20/100 = 0.2, so the image
    // comes out 45 × 11.25 mm.
    d.immagine({*larga, doc::mm(45), doc::mm(20), doc::Allineamento::sinistra});
    d.spazio(20);
    // Here the height decides: 10 × 20 pixels could grow to 4.5 mm per pixel by width but only to
    // 1 by height, which gives 10 × 20 mm. The box is wider than that, so the alignment shows in
    // the position of the right edge.
    d.immagine({*alta, doc::mm(45), doc::mm(20), doc::Allineamento::destra});
    d.chiudi();
  }
  // At 72 dpi one pixel is one point: find the boxes of the two images' colour.
  ASSERT_EQ(std::system(("pdftoppm -r 72 -png -singlefile '" + pdf.string() + "' '" +
                         (tmp.percorso() / "pagina").string() + "'").c_str()),
            0);
  GdkPixbuf* pagina = gdk_pixbuf_new_from_file((tmp.percorso() / "pagina.png").c_str(), nullptr);
  ASSERT_TRUE(pagina);
  struct Scatola {
    // The minimums start beyond any pixel of the page and the maximums before the first, so the
    // first match sets all four. If nothing matched, the width would come out as -10000 and the
    // checks below would fail.
    int x0 = 10000, y0 = 10000, x1 = -1, y1 = -1;
  } sopra, sotto;
  // Rows may end with padding bytes, so the step from one row to the next is the rowstride and not
  // width times channels.
  const int passo = gdk_pixbuf_get_rowstride(pagina), canali = gdk_pixbuf_get_n_channels(pagina);
  const guchar* px = gdk_pixbuf_read_pixels(pagina);
  for (int y = 0; y < gdk_pixbuf_get_height(pagina); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pagina); ++x) {
      const guchar* p = px + y * passo + x * canali;
      // White paper has a red of 0xff and is skipped by the first condition; the second skips
      // black and dark greys, whose blue is too low.
      if (p[0] > 0x40 || p[2] < 0x50) continue;  // not the dark blue of the images
      // The first image starts at 20 mm, about 56.7 points, and is 31.9 high, so it ends near
      // 88.6. The space added after it keeps the second one below 98.
      Scatola& s = y < 98 ? sopra : sotto;  // the space between the two images
      s.x0 = std::min(s.x0, x), s.y0 = std::min(s.y0, y), s.x1 = std::max(s.x1, x), s.y1 = std::max(s.y1, y);
    }
  }
  // px points into the memory of pagina, so it may be released only after the last pixel has been
  // read.
  g_object_unref(pagina);
  // 595.28 points is the width of A4; taking off the right margin gives the line that the
  // right-aligned image must touch.
  const double margine = doc::mm(20), destra = 595.28 - doc::mm(20);
  EXPECT_NEAR(sopra.x0, margine, 1.5);
  EXPECT_NEAR(sopra.y0, margine, 1.5);
  // Both x0 and x1 are columns of the image, hence the + 1. The tolerances leave room for edges
  // that fall between two pixels.
  EXPECT_NEAR(sopra.x1 - sopra.x0 + 1, doc::mm(45), 2);
  EXPECT_NEAR(sopra.y1 - sopra.y0 + 1, doc::mm(45) / 4, 2);
  EXPECT_NEAR(sotto.y1 - sotto.y0 + 1, doc::mm(20), 2);
  // Half the height, as in the 10 × 20 source: an image stretched to fill the box would be 45 mm
  // wide here.
  EXPECT_NEAR(sotto.x1 - sotto.x0 + 1, doc::mm(10), 2);
  EXPECT_NEAR(sotto.x1 + 1, destra, 1.5);
}

// The colour of the pixel at (x, y) points of the PDF's first page, rendered at 72 dpi.
std::array<int, 3> colore_a(const fs::path& pdf, int x, int y) {
  // pdftoppm adds ".png" to this name by itself, and with -singlefile it adds no page number.
  const fs::path png = pdf.parent_path() / "pixel";
  if (std::system(("pdftoppm -r 72 -png -singlefile '" + pdf.string() + "' '" + png.string() + "'").c_str()) != 0) {
    // No pixel has negative values. Each caller compares at least one channel with a number far
    // from -1, so a failed rendering shows up as a failed check.
    return {-1, -1, -1};
  }
  GdkPixbuf* pagina = gdk_pixbuf_new_from_file((png.string() + ".png").c_str(), nullptr);
  if (!pagina) return {-1, -1, -1};
  const guchar* p =
      gdk_pixbuf_read_pixels(pagina) + y * gdk_pixbuf_get_rowstride(pagina) + x * gdk_pixbuf_get_n_channels(pagina);
  // The values are copied out before the release below, after which p would point to freed memory.
  std::array<int, 3> c{p[0], p[1], p[2]};
  g_object_unref(pagina);
  return c;
}

TEST(Documento, ImmaginiIncorporateComeJpegPreparatiUnaVoltaPerFile) {
  test::CartellaTemporanea tmp;
  const fs::path logo = tmp.percorso() / "logo.png", pdf = tmp.percorso() / "logo.pdf";
  // The logo is loaded anew at each call, so the second call shows whether anything kept from the
  // first is wrongly used again. An ASSERT in here leaves only the lambda: the failure is
  // recorded, but the test goes on.
  auto scrivi = [&] {
    auto img = doc::Immagine::carica(logo);
    ASSERT_TRUE(img);
    doc::Documento d(pdf, {doc::Orientamento::verticale, 20, 20, 20, 20}, "logo");
    d.immagine({*img, doc::mm(45), doc::mm(20), doc::Allineamento::sinistra});
    d.chiudi();
  };
  // Half-transparent dark blue: embedded as JPEG bytes, with no mask, as it
  // shows over the white page.
  test::scrivi_immagine(logo, "png", 400, 100, true);
  scrivi();
  const auto immagini = test::righe_immagini_pdf(pdf);
  // A transparency mask would be listed as an image of its own, so a single row means that the
  // transparency has already been merged into the colours.
  ASSERT_EQ(immagini.size(), 1u);
  EXPECT_NE(immagini[0].find(" image "), std::string::npos) << immagini[0];
  EXPECT_NE(immagini[0].find(" jpeg "), std::string::npos) << immagini[0];
  // 30 points right and 10 down from the image's corner. The image is about 127 points wide and at
  // least 31 high in both documents, so the point lies well inside, far from blurred edges.
  const int x = static_cast<int>(doc::mm(20) + 30), y = static_cast<int>(doc::mm(20) + 10);
  // Half opacity over white is the average of the two colours: (31 + 255) / 2 = 143 for red, then
  // 166 for green and 188 for blue. The tolerance of 6 is for the losses of JPEG.
  const std::array<int, 3> su_bianco{(0x1f + 0xff) / 2, (0x4e + 0xff) / 2, (0x79 + 0xff) / 2};
  auto c = colore_a(pdf, x, y);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], su_bianco[i], 6) << i;
  // The same path replaced by another picture: the next document shows the new one.
  GdkPixbuf* rosso = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 100);
  // The colour is written as RGBA; the last byte is ignored because this image has no alpha
  // channel.
  gdk_pixbuf_fill(rosso, 0xc00000ff);
  ASSERT_TRUE(gdk_pixbuf_save(rosso, logo.c_str(), "png", nullptr, nullptr));
  g_object_unref(rosso);
  // Moves the time forward so that the change can be seen even where file times are coarse and
  // both writes would carry the same one.
  fs::last_write_time(logo, fs::last_write_time(logo) + std::chrono::seconds(2));
  scrivi();
  c = colore_a(pdf, x, y);
  EXPECT_NEAR(c[0], 0xc0, 6);
  EXPECT_NEAR(c[1], 0, 6);
  EXPECT_NEAR(c[2], 0, 6);
}

TEST(Documento, DestinazioneNonScrivibileLasciaIlFilePrecedente) {
  test::CartellaTemporanea tmp;
  const fs::path pdf = tmp.percorso() / "doc.pdf";
  test::scrivi_file(pdf, "vecchio");
  test::scrivi_file(tmp.percorso() / "file", "non una cartella");
  // "file" is a regular file, so no folder can be made below it. The constructor itself throws,
  // before any content is added.
  EXPECT_THROW(doc::Documento(tmp.percorso() / "file" / "x" / "y.pdf", {}, "x"), std::runtime_error);
  {
    doc::Documento d(pdf, {}, "x");
    d.paragrafo("abbandonato", doc::_styles().normale);
  }  // never closed: the earlier file stays, no temporary is left
  EXPECT_EQ(test::leggi_file(pdf), "vecchio");
  // Counts whatever is in the folder, so a leftover temporary would be found under any name.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.percorso()), fs::directory_iterator()), 2);  // doc.pdf, file
}

// --- the receipt

namespace {

// The plainest receipt: one tenant with a tax code, no stamp, no payment method. Each case changes
// only the fields it is about. conduttori and conduttori_cf go together by position, so a case
// that changes the tenants sets both.
ricevuta_pdf::DatiRicevuta ricevuta_base() {
  ricevuta_pdf::DatiRicevuta d;
  d.numero_ricevuta = "RIC-2025-0001";
  d.data_emissione = "2025-03-05";
  d.importo = 500;
  d.periodo_da = "2025-03-01";
  d.periodo_a = "2025-03-31";
  d.proprietario = {"Mario Bianchi", "BNCMRA70A01H501U", "Via Po 3, Torino"};
  d.conduttori = {"Rossi Anna"};
  d.conduttori_cf = {"RSSNNA80A41H501X"};
  d.immobile_indirizzo = "Via Roma 10, 00100 Roma (RM)";
  d.luogo = "Roma";
  return d;
}

}  // namespace

TEST(RicevutaPdf, RigheStampatePerOgniCaso) {
  // cambia is a plain function pointer, so the lambdas of the cases cannot capture anything. The
  // texts in presenti may span several lines: the \n inside them also checks the order of the
  // lines and that nothing is printed between them.
  struct Caso {
    const char* nome;
    void (*cambia)(ricevuta_pdf::DatiRicevuta&);
    std::vector<std::string> presenti, assenti;
  };
  const std::vector<Caso> casi = {
      {"senza bollo", [](ricevuta_pdf::DatiRicevuta&) {},
       {"RICEVUTA DI PAGAMENTO CANONE DI LOCAZIONE", "N. RIC-2025-0001", "Data emissione: 05/03/2025",
        "IL SOTTOSCRITTO", "Mario Bianchi\nCodice Fiscale: BNCMRA70A01H501U\nResidente in: Via Po 3, Torino",
        "DICHIARA DI AVER RICEVUTO DA:", "Rossi Anna\nCodice Fiscale: RSSNNA80A41H501X",
        "LA SOMMA DI EURO: € 500,00 (cinquecento/00)", "A TITOLO DI:",
        "Canone di locazione per il periodo: 01/03/2025 – 31/03/2025", "Per l'immobile sito in:",
        "Via Roma 10, 00100 Roma (RM)", "Roma, 05/03/2025", "Firma del locatore", std::string(29, '_')},
       {"bollo", "Modalità di pagamento", "Riferimento"}},
      {"compreso",
       [](ricevuta_pdf::DatiRicevuta& d) {
         // The stamp is already inside the amount, so the sum stays 650 in figures and in words.
         d.importo = 650;
         d.con_bollo = true;
         d.bollo_modalita = "compreso";
       },
       {"LA SOMMA DI EURO: € 650,00 (seicentocinquanta/00)", "Importo comprensivo di marca da bollo da € 2,00.",
        "Marca da bollo da € 2,00 applicata ai sensi del D.P.R. 642/1972."},
       {"Canone € 650,00"}},
      {"aggiunto",
       [](ricevuta_pdf::DatiRicevuta& d) {
         // The stamp is added on top: 650 + 2 = 652, and the words must follow the total and not
         // the rent.
         d.importo = 650;
         d.con_bollo = true;
         d.bollo_modalita = "aggiunto";
       },
       {"LA SOMMA DI EURO: € 652,00 (seicentocinquantadue/00)", "Canone € 650,00 + marca da bollo € 2,00 = € 652,00",
        "Marca da bollo da € 2,00 applicata ai sensi del D.P.R. 642/1972."},
       {"comprensivo"}},
      {"modalità vuota come compreso",
       [](ricevuta_pdf::DatiRicevuta& d) {
         d.importo = 650;
         d.con_bollo = true;
       },
       {"€ 650,00 (seicentocinquanta/00)", "Importo comprensivo di marca da bollo da € 2,00."},
       {}},
      {"due conduttori senza codici, locatore senza dati, luogo vuoto",
       [](ricevuta_pdf::DatiRicevuta& d) {
         d.conduttori = {"Rossi Anna", "Verdi Luca"};
         // Empty fields must take their whole line away, label included, which is why the expected
         // text has DICHIARA right after the name.
         d.conduttori_cf = {"", ""};
         d.proprietario = {"Mario Bianchi", "", ""};
         // An empty place leaves the comma before the date: the line reads ", 05/03/2025".
         d.luogo = "";
         d.importo = 1234.5;
       },
       {"Rossi Anna, Verdi Luca\n", "IL SOTTOSCRITTO\nMario Bianchi\nDICHIARA", "\n, 05/03/2025",
        "€ 1.234,50"},
       {"Codice Fiscale", "Residente"}},
      {"un codice su due, metodo, riferimento e testo libero con caratteri speciali",
       [](ricevuta_pdf::DatiRicevuta& d) {
         d.conduttori = {"Rossi Anna", "Verdi Luca"};
         // The tenant without a code leaves no gap: the only code printed is the second one, with
         // no separator before it.
         d.conduttori_cf = {"", "VRDLCU80A01H501Z"};
         d.metodo_pagamento = "Bonifico";
         d.riferimento = "CRO <123> & C";
         d.testo_custom = "Saldo & acconto <marzo>";
       },
       {"Rossi Anna, Verdi Luca\nCodice Fiscale: VRDLCU80A01H501Z\n",
        "Modalità di pagamento: Bonifico\nRiferimento: CRO <123> & C", "Saldo & acconto <marzo>"},
       {}},
  };
  test::CartellaTemporanea tmp;
  for (const auto& caso : casi) {
    auto d = ricevuta_base();
    caso.cambia(d);
    // Each case writes over the file of the previous one. The folder "ricevute" is not made here,
    // so the generator has to create it.
    const fs::path pdf = tmp.percorso() / "ricevute" / "r.pdf";
    ASSERT_EQ(ricevuta_pdf::genera_ricevuta_pdf(d, pdf), pdf);
    const std::string t = test::testo_pdf(pdf);
    for (const auto& atteso : caso.presenti) EXPECT_NE(t.find(atteso), std::string::npos) << caso.nome << ": " << atteso << "\n" << t;
    for (const auto& escluso : caso.assenti) EXPECT_EQ(t.find(escluso), std::string::npos) << caso.nome << ": " << escluso;
    // Whatever the case adds, the receipt has to stay on one page.
    EXPECT_EQ(conta(t, "\f"), 1) << caso.nome;
  }
}

// The same data and the same output path go through three runs, and only the image files on disk
// change between them. Images that cannot be used must never stop the receipt from being written.
TEST(RicevutaPdf, TitoloLogoEFirma) {
  test::CartellaTemporanea tmp;
  auto d = ricevuta_base();
  // The two formats give two file names, img.png and img.jpeg, so the signature does not overwrite
  // the logo.
  d.logo_path = immagine(tmp.percorso(), "png", 400, 100).string();
  d.firma_path = immagine(tmp.percorso(), "jpeg", 200, 80).string();
  const fs::path pdf = tmp.percorso() / "r.pdf";
  ricevuta_pdf::genera_ricevuta_pdf(d, pdf);
  EXPECT_EQ(test::info_pdf(pdf, "Title"), "Ricevuta RIC-2025-0001");
  EXPECT_EQ(test::info_pdf(pdf, "Page size"), "595.276 x 841.89 pts (A4)");
  EXPECT_EQ(test::immagini_pdf(pdf), 2);
  const std::string t = test::testo_pdf(pdf);
  EXPECT_NE(t.find("Firma del locatore"), std::string::npos);
  EXPECT_EQ(t.find("_____"), std::string::npos);  // the image replaces the ruled line

  // A logo wider than any image may be: the receipt is written without it.
  test::scrivi_immagine(d.logo_path, "png", 5000, 10);
  ricevuta_pdf::genera_ricevuta_pdf(d, pdf);
  // The one image left is the signature.
  EXPECT_EQ(test::immagini_pdf(pdf), 1);

  // Logo removed, signature unreadable: no image, the ruled line is back.
  fs::remove(d.logo_path);
  test::scrivi_file(d.firma_path, "rovinato");
  ricevuta_pdf::genera_ricevuta_pdf(d, pdf);
  EXPECT_EQ(test::immagini_pdf(pdf), 0);
  EXPECT_NE(test::testo_pdf(pdf).find(std::string(29, '_')), std::string::npos);
}
