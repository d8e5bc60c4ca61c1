/*
 * Gives tests a throwaway folder, a minimal resource folder, an empty store and small files or
 * images made on the spot. archivio_vuoto ties the first parts together: it builds the resources,
 * points the configured paths at them, creates the database and then opens it. The paths are
 * shared state, so they must be set before the database calls that depend on them. A
 * CartellaTemporanea has to outlive whatever was built inside it.
 */
#include "support/supporto.h"

#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "velmora/config.h"
#include "velmora/database.h"

namespace velmora::test {

CartellaTemporanea::CartellaTemporanea() {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer; afterwards modello holds
  // the name of the folder created.
  std::string modello = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!mkdtemp(modello.data())) throw std::runtime_error("mkdtemp");
  percorso_ = modello;
}

CartellaTemporanea::~CartellaTemporanea() {
  std::error_code ec;
  // The owner's rights come back first, since a folder left read-only by a test could not be
  // emptied. The error_code overloads keep the destructor from throwing.
  fs::permissions(percorso_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(percorso_, ec);
}

fs::path risorse_build() { return fs::path(VELMORA_RISORSE_BUILD); }

fs::path risorse_senza_dati_ufficiali(const fs::path& dove) {
  fs::path base = risorse_build();
  fs::create_directories(dove / "data" / "alloggiati");
  fs::create_directories(dove / "data" / "istat");
  // Links are enough because remove_all deletes a link without following it, so clearing the test
  // folder leaves the build's templates alone.
  fs::create_directory_symlink(base / "templates", dove / "templates");
  fs::create_directory_symlink(base / "static", dove / "static");
  fs::copy_file(base / "data" / "schema.sql", dove / "data" / "schema.sql");
  return dove;
}

void usa_cartelle(const fs::path& data_dir, const fs::path& package_dir) {
  config::imposta_percorsi(config::percorsi_da(data_dir, package_dir));
}

std::unique_ptr<Connessione> archivio_vuoto(const fs::path& base) {
  usa_cartelle(base / "dati", risorse_senza_dati_ufficiali(base / "risorse"));
  database::init_db();
  return database::connect();
}

void proprietario_di_prova(Connessione& db) {
  // An empty name counts as unset, while a name the test chose is kept. The fiscal code is
  // overwritten either way.
  if (database::leggi_impostazione(db, "nome_proprietario").value_or("").empty()) {
    database::scrivi_impostazione(db, "nome_proprietario", "Mario Bianchi");
  }
  database::scrivi_impostazione(db, "codice_fiscale_proprietario", "BNCMRA70A01H501Y");
}

orologio::Istante istante_locale(int anno, int mese, int giorno, int ora, int minuto, int secondo) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2025 becomes 125 and 2.
  tm.tm_year = anno - 1900;
  tm.tm_mon = mese - 1;
  tm.tm_mday = giorno;
  tm.tm_hour = ora;
  tm.tm_min = minuto;
  tm.tm_sec = secondo;
  // With -1, mktime works out itself whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

void scrivi_file(const fs::path& p, const std::string& contenuto) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << contenuto;
}

std::string leggi_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

uint32_t crc32(std::string_view byte) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : byte) {
    crc ^= c;
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string quattro_byte(uint32_t v) {
  // PNG numbers are big-endian: 13 becomes 00 00 00 0d.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string blocco_png(const std::string& tipo, const std::string& dati) {
  // The length counts the data alone, while the checksum covers type and data together.
  return quattro_byte(static_cast<uint32_t>(dati.size())) + tipo + dati + quattro_byte(crc32(tipo + dati));
}

}  // namespace

fs::path scrivi_immagine(const fs::path& file, const char* formato, int w, int h, bool alfa) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alfa, 8, w, h);
  if (!pb) throw std::runtime_error("gdk_pixbuf_new");
  // The last byte is the alpha: 80 is 128 out of 255, ff is opaque.
  gdk_pixbuf_fill(pb, alfa ? 0x1f4e7980 : 0x1f4e79ff);
  fs::create_directories(file.parent_path());
  const bool scritta = gdk_pixbuf_save(pb, file.c_str(), formato, nullptr, nullptr);
  // Released before the check, so a failed save does not leak the image.
  g_object_unref(pb);
  if (!scritta) throw std::runtime_error(std::string("gdk_pixbuf_save ") + formato);
  return file;
}

std::string png_dichiarato(int w, int h) {
  // 8-bit RGB; the data: one compressed row of zeros (zlib, stored block).
  const std::string ihdr = quattro_byte(static_cast<uint32_t>(w)) + quattro_byte(static_cast<uint32_t>(h)) +
                           std::string("\x08\x02\x00\x00\x00", 5);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  const std::string idat("\x78\x01\x01\x04\x00\xfb\xff\x00\x00\x00\x00\x00\x04\x00\x01", 15);
  return std::string("\x89PNG\r\n\x1a\n", 8) + blocco_png("IHDR", ihdr) + blocco_png("IDAT", idat) +
         blocco_png("IEND", "");
}

// The literal is split before D because D is a hex digit and would be read as part of the escape
// in front of it.
const std::string GIF_1X1(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
    "D\x01\x00;",
    35);

std::string formato_e_lati(const fs::path& file) {
  int w = 0, h = 0;
  GdkPixbufFormat* f = gdk_pixbuf_get_file_info(file.c_str(), &w, &h);
  if (!f) return "";
  // The name is a copy to be freed with g_free; the format itself belongs to gdk-pixbuf.
  gchar* nome = gdk_pixbuf_format_get_name(f);
  std::string r = std::string(nome ? nome : "?") + " " + std::to_string(w) + "×" + std::to_string(h);
  g_free(nome);
  return r;
}

}  // namespace velmora::test
