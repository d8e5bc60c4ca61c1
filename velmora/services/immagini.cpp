/*
 * Recognises image files by their first bytes and header, then builds the copy that gets printed,
 * using the gdk-pixbuf functions reached through lib::grafica(). esamina comes first: its
 * Intestazione carries the format that copia_ridotta relies on to choose between JPEG and PNG
 * output. The box given to copia_ridotta is in pixels, which lati_per_stampa works out from
 * millimetres. Failures travel back as Errori holding a text for the user, while the library's own
 * GError details are dropped.
 */
#include "velmora/services/immagini.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "velmora/librerie/grafica.h"

#include "velmora/numeri.h"

namespace velmora::immagini {

namespace {

// Ties a signature to both our format and the decoder's name for it, so that esamina can compare
// the two opinions.
struct Firma {
  std::string_view byte;
  Formato formato;
  const char* nome;  // the decoder's name for the format
};
// The first bytes each accepted format begins with.
constexpr Firma FIRME[] = {
    {std::string_view("\x89PNG\r\n\x1a\n", 8), Formato::png, "png"},
    {"\xff\xd8\xff", Formato::jpeg, "jpeg"},
    {"GIF87a", Formato::gif, "gif"},
    {"GIF89a", Formato::gif, "gif"},
    {"BM", Formato::bmp, "bmp"},
};

// The buffer must be at least as long as the longest signature, now the eight bytes of PNG. The
// result points into the constant table, so callers never free it; null means that no signature
// matched.
const Firma* firma_di(const fs::path& file) {
  char testa[8] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(testa, sizeof testa);
  // Only the bytes really read take part in the comparison. A file that is shorter than a
  // signature, or cannot be opened, simply fails to match.
  const std::string_view letti(testa, static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  for (const Firma& f : FIRME) {
    if (letti.substr(0, f.byte.size()) == f.byte) return &f;
  }
  return nullptr;
}

// unique_ptr calls this only for a non-null pointer, so a failed decode needs no special case.
struct Libera {
  void operator()(GdkPixbuf* p) const { lib::grafica().g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Libera>;

void dimentica(GError* errore) {
  if (errore) lib::grafica().g_error_free(errore);
}

Lati lati_di(GdkPixbuf* p) { return {lib::grafica().gdk_pixbuf_get_width(p), lib::grafica().gdk_pixbuf_get_height(p)}; }

// The bytes of a file, or nothing when it cannot be read whole.
std::optional<std::string> leggi_byte(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string byte((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return byte;
}

// A JPEG kept as it is must carry little besides its pixels: one stuffed with
// metadata would be copied into every document.
bool jpeg_da_tenere(const fs::path& file, Lati lati) {
  std::error_code ec;
  const auto dimensione = fs::file_size(file, ec);
  // The limit is three bytes a pixel plus 64 KiB: 1,565,536 bytes for a 1000 × 500 image. The cast
  // comes first so that the product is computed in the wide type rather than in int.
  return !ec && dimensione <= static_cast<std::uintmax_t>(lati.larghezza) * lati.altezza * 3 + 65536;
}

// Any format other than JPEG is written as PNG. The option list is made of name and value pairs
// and must end with nullptr.
Esito<Copia> ricodifica(GdkPixbuf* p, Formato formato) {
  gchar* buffer = nullptr;
  gsize n = 0;
  GError* errore = nullptr;
  const bool jpeg = formato == Formato::jpeg;
  const gboolean ok =
      jpeg ? lib::grafica().gdk_pixbuf_save_to_buffer(p, &buffer, &n, "jpeg", &errore, "quality", "92", nullptr)
           : lib::grafica().gdk_pixbuf_save_to_buffer(p, &buffer, &n, "png", &errore, nullptr);
  dimentica(errore);
  if (!ok || !buffer) {
    lib::grafica().g_free(buffer);
    return Errori{{ILLEGGIBILE}};
  }
  // The bytes may contain zeros, so the length is passed explicitly, and they are copied before
  // the library's buffer is released.
  Copia c{std::string(buffer, n), jpeg ? ".jpg" : ".png"};
  lib::grafica().g_free(buffer);
  return c;
}

// The steps depend on their order: decode, turn upright, measure, scale, and only then decide
// whether the original bytes can be kept.
Esito<Copia> riduci(const fs::path& file, const Intestazione& intestazione, Lati scatola) {
  GError* errore = nullptr;
  Pixbuf immagine(lib::grafica().gdk_pixbuf_new_from_file(file.c_str(), &errore));
  dimentica(errore);
  if (!immagine) return Errori{{ILLEGGIBILE}};
  // A photo taken sideways is stored upright: the copy carries no orientation.
  const char* orientamento = lib::grafica().gdk_pixbuf_get_option(immagine.get(), "orientation");
  const bool ruotata = orientamento && std::string_view(orientamento) != "1";
  if (ruotata) {
    // The argument is evaluated while the old image is still owned; reset releases it only after
    // the new one exists. The scaling below works the same way.
    immagine.reset(lib::grafica().gdk_pixbuf_apply_embedded_orientation(immagine.get()));
    if (!immagine) return Errori{{ILLEGGIBILE}};
  }
  // Measured after the turn, because a quarter turn swaps the sides: 4000 × 3000 becomes 3000 ×
  // 4000, and the box must be compared with the upright shape.
  const Lati lati = lati_di(immagine.get());
  const Lati ridotti = lati_ridotti(lati, scatola);
  const bool ridotta = ridotti.larghezza != lati.larghezza || ridotti.altezza != lati.altezza;
  if (ridotta) {
    immagine.reset(lib::grafica().gdk_pixbuf_scale_simple(immagine.get(), ridotti.larghezza, ridotti.altezza,
                                                          GDK_INTERP_BILINEAR));
    if (!immagine) return Errori{{ILLEGGIBILE}};
  }
  // The original bytes are right only if the pixels are untouched. A JPEG over the size limit is
  // encoded again even when it already fits the box.
  if (intestazione.formato == Formato::jpeg && !ruotata && !ridotta && jpeg_da_tenere(file, lati)) {
    auto byte = leggi_byte(file);
    if (!byte) return Errori{{ILLEGGIBILE}};
    return Copia{std::move(*byte), ".jpg"};
  }
  return ricodifica(immagine.get(), intestazione.formato);
}

}  // namespace

std::string troppo_grande(int larghezza, int altezza) {
  return "L'immagine misura " + raggruppa_migliaia(std::to_string(larghezza)) + " × " +
         raggruppa_migliaia(std::to_string(altezza)) + " pixel: il massimo è " +
         raggruppa_migliaia(std::to_string(LATO_MASSIMO)) + " pixel per lato.";
}

Esito<Intestazione> esamina(const fs::path& file) {
  const Firma* firma = firma_di(file);
  if (!firma) return Errori{{NON_IMMAGINE}};
  // The decoder reads the header only: it stops once the size is known.
  int larghezza = 0, altezza = 0;
  // The format description belongs to the library and is not freed, whereas the name taken from it
  // below is a copy that must be.
  GdkPixbufFormat* formato = lib::grafica().gdk_pixbuf_get_file_info(file.c_str(), &larghezza, &altezza);
  if (!formato) return Errori{{NON_IMMAGINE}};
  gchar* nome = lib::grafica().gdk_pixbuf_format_get_name(formato);
  const bool stesso = nome && std::string_view(nome) == firma->nome;
  lib::grafica().g_free(nome);
  if (!stesso || larghezza <= 0 || altezza <= 0) return Errori{{NON_IMMAGINE}};
  if (larghezza > LATO_MASSIMO || altezza > LATO_MASSIMO) return Errori{{troppo_grande(larghezza, altezza)}};
  return Intestazione{firma->formato, larghezza, altezza};
}

Lati lati_per_stampa(double larghezza_mm, double altezza_mm) {
  // Rounds up so that the box never gets less than the wanted resolution: 50 mm gives 590.55,
  // hence 591 pixels.
  auto pixel = [](double mm) { return static_cast<int>(std::ceil(mm / 25.4 * DPI_STAMPA)); };
  return {pixel(larghezza_mm), pixel(altezza_mm)};
}

Lati lati_ridotti(Lati immagine, Lati scatola) {
  // The tighter side decides, and the 1.0 prevents enlarging. A 4000 × 1000 image in a 591 × 237
  // box gets min(1, 0.14775, 0.237) = 0.14775, hence 591 × 148.
  const double scala = std::min({1.0, static_cast<double>(scatola.larghezza) / immagine.larghezza,
                                 static_cast<double>(scatola.altezza) / immagine.altezza});
  if (scala >= 1.0) return immagine;
  auto lato = [scala](int l) { return std::max(1, static_cast<int>(std::lround(l * scala))); };
  return {lato(immagine.larghezza), lato(immagine.altezza)};
}

// Running out of memory while the copy's bytes are being held is reported like an unreadable image
// instead of reaching the caller as an exception.
Esito<Copia> copia_ridotta(const fs::path& file, const Intestazione& intestazione, Lati scatola) {
  try {
    return riduci(file, intestazione, scatola);
  } catch (const std::bad_alloc&) {
    return Errori{{ILLEGGIBILE}};
  }
}

}  // namespace velmora::immagini
