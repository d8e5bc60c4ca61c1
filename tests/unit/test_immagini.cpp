// The landlord's images: what a file is, by its header and before decoding,
// and the reduced copy kept for the receipts.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <string>
#include <vector>

#include "support/supporto.h"
#include "velmora/services/immagini.h"

using namespace velmora;
namespace im = velmora::immagini;
namespace fs = std::filesystem;

namespace {

// The receipt's logo box at 300 dpi: 45 × 20 mm.
constexpr im::Lati LOGO{532, 237};

// Decodes the encoded bytes in memory through a pixbuf loader and asks the decoded image, not the
// file's header, whether it has an alpha channel. Bytes that give no pixbuf count as having none.
bool ha_alfa(const std::string& png) {
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Closing tells the loader that no more data will come, and it has to happen before the last
  // reference is dropped.
  gdk_pixbuf_loader_close(l, nullptr);
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(l);
  // The loader owns this pixbuf and no reference is taken here, so the answer is read out before
  // the unref below.
  const bool alfa = p && gdk_pixbuf_get_has_alpha(p);
  g_object_unref(l);
  return alfa;
}

}  // namespace

TEST(Immagini, LIntestazioneDiceCosaEIlFile) {
  test::CartellaTemporanea tmp;
  const fs::path& d = tmp.percorso();
  struct Caso {
    const char* nome;
    std::function<void(const fs::path&)> scrivi;
    std::string atteso;  // "png 300×100", or the refusal
  };
  // Both helpers return a writer that runs later, in the loop, so the bytes and sizes are captured
  // by copy.
  auto byte = [](const std::string& b) { return [b](const fs::path& p) { test::scrivi_file(p, b); }; };
  auto img = [](const char* formato, int w, int h) {
    return [=](const fs::path& p) { test::scrivi_immagine(p, formato, w, h); };
  };
  // The limit of 4.000 pixels a side is inclusive: 4000×1 passes, while 1×4001 is refused. It
  // holds for each side on its own, so a tiny area does not excuse a long strip. A correct PNG
  // signature with no valid header after it is refused as well.
  const std::vector<Caso> casi = {
      {"logo.png", img("png", 300, 100), "png 300×100"},
      {"foto.jpg", img("jpeg", 40, 30), "jpeg 40×30"},
      {"scan.bmp", img("bmp", 7, 5), "bmp 7×5"},
      {"uno.gif", byte(test::GIF_1X1), "gif 1×1"},
      {"larga.png", img("png", 4000, 1), "png 4000×1"},
      // The content decides, not the name.
      {"png.jpg", img("png", 20, 10), "png 20×10"},
      {"testo.png", byte("Questo non è un logo.\n"), im::NON_IMMAGINE},
      {"vuoto.png", byte(""), im::NON_IMMAGINE},
      {"disegno.png", byte(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)"), im::NON_IMMAGINE},
      {"firma.tiff", img("tiff", 10, 10), im::NON_IMMAGINE},
      {"icona.ico", img("ico", 16, 16), im::NON_IMMAGINE},
      {"solo_firma.png", byte(std::string("\x89PNG\r\n\x1a\n", 8) + "rotto"), im::NON_IMMAGINE},
      // A few bytes whose header claims a million pixels a side, and a real image too wide.
      {"bomba.png", byte(test::png_dichiarato(1000000, 1000000)),
       "L'immagine misura 1.000.000 × 1.000.000 pixel: il massimo è 4.000 pixel per lato."},
      {"striscia.png", img("png", 5000, 10), "L'immagine misura 5.000 × 10 pixel: il massimo è 4.000 pixel per lato."},
      {"alta.bmp", img("bmp", 1, 4001), "L'immagine misura 1 × 4.001 pixel: il massimo è 4.000 pixel per lato."},
  };
  // Indexed by the numeric value of the format, so the order here must follow the enumerators.
  const char* nomi[] = {"png", "jpeg", "gif", "bmp"};
  for (const auto& c : casi) {
    const fs::path file = d / c.nome;
    c.scrivi(file);
    auto esame = im::esamina(file);
    // Success and refusal are folded into one string, so a single comparison covers both. A
    // refusal with no message would throw at at(0).
    const std::string visto =
        esame ? std::string(nomi[static_cast<int>(esame->formato)]) + " " + std::to_string(esame->larghezza) + "×" +
                    std::to_string(esame->altezza)
              : esame.errori().at(0);
    EXPECT_EQ(visto, c.atteso) << c.nome;
  }
  // A missing file gives the same single refusal as a file that is not an image.
  EXPECT_EQ(im::esamina(d / "assente.png").errori(), std::vector<std::string>{im::NON_IMMAGINE});
}

TEST(Immagini, LatiPerLaStampaERidotti) {
  // Sides are rounded up to whole pixels: 45 mm at 300 dpi is 531.5, giving 532, and 20 mm is
  // 236.2, giving 237.
  EXPECT_EQ(im::lati_per_stampa(45, 20).larghezza, LOGO.larghezza);
  EXPECT_EQ(im::lati_per_stampa(45, 20).altezza, LOGO.altezza);
  struct Caso {
    im::Lati immagine, atteso;
  };
  // The tighter side sets the scale: 3000×1000 shrinks by 532/3000 to 532×177, 2000×1000 by
  // 237/1000 to 474×237. An image that already fits is not enlarged, and a side that would round
  // to zero stays at 1.
  const Caso casi[] = {
      {{3000, 1000}, {532, 177}}, {{2000, 1000}, {474, 237}}, {{400, 100}, {400, 100}},
      {{532, 237}, {532, 237}},   {{4000, 1}, {532, 1}},      {{1, 4000}, {1, 237}},
  };
  for (const auto& c : casi) {
    auto r = im::lati_ridotti(c.immagine, LOGO);
    EXPECT_EQ(std::to_string(r.larghezza) + "×" + std::to_string(r.altezza),
              std::to_string(c.atteso.larghezza) + "×" + std::to_string(c.atteso.altezza))
        << c.immagine.larghezza << "×" << c.immagine.altezza;
  }
}

TEST(Immagini, CopiaRidottaPerLaScatola) {
  test::CartellaTemporanea tmp;
  const fs::path& d = tmp.percorso();
  struct Caso {
    const char* nome;
    const char* formato;
    int w, h;
    bool alfa;
    const char* estensione;
    std::string lati;  // of the copy, as the decoder reads it
  };
  // Reduction keeps PNG and JPEG in their own format, while a BMP comes out as PNG. 600×100 scales
  // to a height of 88.67, rounded to 89.
  const Caso casi[] = {
      {"grande.png", "png", 3000, 1000, true, ".png", "png 532×177"},
      {"foto.jpg", "jpeg", 2000, 1000, false, ".jpg", "jpeg 474×237"},
      {"scan.bmp", "bmp", 600, 100, false, ".png", "png 532×89"},
      {"piccolo.png", "png", 50, 20, false, ".png", "png 50×20"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path file = test::scrivi_immagine(d / c.nome, c.formato, c.w, c.h, c.alfa);
    auto copia = im::copia_ridotta(file, *im::esamina(file), LOGO);
    ASSERT_TRUE(copia.ok());
    EXPECT_EQ(copia->estensione, c.estensione);
    // The prefix keeps the source from being overwritten. The copy of scan.bmp keeps that name
    // though it holds a PNG.
    const fs::path scritta = d / (std::string("copia_") + c.nome);
    test::scrivi_file(scritta, copia->byte);
    EXPECT_EQ(test::formato_e_lati(scritta), c.lati);
    EXPECT_EQ(ha_alfa(copia->byte), c.alfa);
  }
  // A GIF becomes a PNG; a small JPEG is kept byte for byte, for the PDF to embed.
  test::scrivi_file(d / "uno.gif", test::GIF_1X1);
  // One pixel already fits the box, so the change of format does not depend on a reduction.
  auto gif = im::copia_ridotta(d / "uno.gif", *im::esamina(d / "uno.gif"), LOGO);
  ASSERT_TRUE(gif.ok());
  EXPECT_EQ(gif->estensione, ".png");
  EXPECT_EQ(gif->byte.substr(0, 4), "\x89PNG");
  // 300×120 lies within 532×237, so nothing has to be scaled or encoded again.
  const fs::path jpeg = test::scrivi_immagine(d / "firma.jpg", "jpeg", 300, 120);
  auto tenuto = im::copia_ridotta(jpeg, *im::esamina(jpeg), LOGO);
  ASSERT_TRUE(tenuto.ok());
  EXPECT_EQ(tenuto->byte, test::leggi_file(jpeg));

  // A header that promises pixels the file does not hold.
  test::scrivi_file(d / "vuota.png", test::png_dichiarato(100, 100));
  // The examination passes because it reads only the header; the failure appears when the copy has
  // to decode the pixels, and with a different message.
  auto esame = im::esamina(d / "vuota.png");
  ASSERT_TRUE(esame.ok());
  EXPECT_EQ(im::copia_ridotta(d / "vuota.png", *esame, LOGO).errori(), std::vector<std::string>{im::ILLEGGIBILE});
}
