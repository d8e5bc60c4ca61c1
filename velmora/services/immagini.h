// The landlord's images (logo, signature) as files: what a file's header says
// it is, read before a single pixel is decoded, and the reduced copy that the
// documents print. A file that lies about its size or is not an image is
// refused here, never decoded.
#pragma once
#include <filesystem>
#include <string>

#include "velmora/esito.h"

namespace velmora::immagini {

namespace fs = std::filesystem;

// The widest or tallest image accepted: a 4,000 × 4,000 image decodes into
// 64 MB; the header of a hostile file can claim a million pixels a side.
inline constexpr int LATO_MASSIMO = 4000;

// The resolution of the stored copy over the box it is printed in.
inline constexpr double DPI_STAMPA = 300;

inline constexpr const char* NON_IMMAGINE = "Il file non è un'immagine PNG, JPG, GIF o BMP.";
inline constexpr const char* ILLEGGIBILE = "L'immagine non si può leggere: il file è danneggiato o incompleto.";

enum class Formato { png, jpeg, gif, bmp };

struct Intestazione {
  Formato formato;
  int larghezza = 0, altezza = 0;  // pixels, as the header says
};

// "L'immagine misura 20.000 × 20.000 pixel: …", the refusal of a size.
std::string troppo_grande(int larghezza, int altezza);

// The format and size from the file's first bytes and its header, without
// decoding: the format is known by its signature and must be the one the
// decoder sees; a side above LATO_MASSIMO is refused. Any other file (text,
// SVG, TIFF, an icon…) is NON_IMMAGINE.
Esito<Intestazione> esamina(const fs::path& file);

// A size in pixels.
struct Lati {
  int larghezza = 0, altezza = 0;
};

// The pixels a box of the given millimetres needs at DPI_STAMPA.
Lati lati_per_stampa(double larghezza_mm, double altezza_mm);

// The largest size with the image's proportions that fits the box, never
// larger than the image itself (at least one pixel a side).
Lati lati_ridotti(Lati immagine, Lati scatola);

// The stored copy of an image: its bytes and the extension they are kept
// under (".jpg" for a JPEG, ".png" for the others).
struct Copia {
  std::string byte;
  std::string estensione;
};

// Decodes the image (already examined), turns it upright when its camera says
// so and reduces it to fit `scatola`. A JPEG stays a JPEG: as it is when it
// needs no change, so that documents embed its very bytes; every other format
// becomes a PNG that keeps its transparency. A file that cannot be decoded is
// ILLEGGIBILE; nothing here throws for the image's sake.
Esito<Copia> copia_ridotta(const fs::path& file, const Intestazione& intestazione, Lati scatola);

}  // namespace velmora::immagini
