// Shared test support: temporary folders and a resource folder for tests.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "velmora/orologio.h"
#include "velmora/sqlite.h"

namespace velmora::test {

namespace fs = std::filesystem;

// A temporary folder removed at the end of the scope.
class CartellaTemporanea {
 public:
  CartellaTemporanea();
  ~CartellaTemporanea();
  const fs::path& percorso() const { return percorso_; }

 private:
  fs::path percorso_;
};

// The staged resource folder of the build (templates, static, schema, lookup lists).
fs::path risorse_build();

// Builds in `dove` a resource folder with the real templates, static files and
// schema but without the official lookup lists (tests add the fixtures they need).
fs::path risorse_senza_dati_ufficiali(const fs::path& dove);

// Points the program's paths at a fresh data folder inside `base` and the given
// resource folder.
void usa_cartelle(const fs::path& data_dir, const fs::path& package_dir);

// A new empty store (schema and defaults, no official lists) in a data folder
// inside `base`, and a connection to it.
std::unique_ptr<Connessione> archivio_vuoto(const fs::path& base);

// The landlord a receipt needs (name, when none is set, and fiscal code), as a
// landlord who has filled in the settings has them.
void proprietario_di_prova(Connessione& db);

// Writes a file (creating folders).
// An instant given as a local date and time.
orologio::Istante istante_locale(int anno, int mese, int giorno, int ora = 12, int minuto = 0, int secondo = 0);

void scrivi_file(const fs::path& p, const std::string& contenuto);
std::string leggi_file(const fs::path& p);

// A w×h image written by gdk-pixbuf at `file` in the given format ("png",
// "jpeg", "bmp"), filled with one colour; with `alfa`, half transparent.
fs::path scrivi_immagine(const fs::path& file, const char* formato, int w, int h, bool alfa = false);
// The bytes of a PNG whose header claims w×h pixels while its data hold
// almost nothing: what a hostile upload looks like.
std::string png_dichiarato(int w, int h);
// A whole 1×1 GIF (gdk-pixbuf reads GIF but does not write it).
extern const std::string GIF_1X1;
// What the decoder's header reader says of a file: "png 532×133", "" for nothing.
std::string formato_e_lati(const fs::path& file);

}  // namespace velmora::test
