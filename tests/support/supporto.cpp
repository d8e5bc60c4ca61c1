/*
 * Gives tests a throwaway folder, a fresh store inside it and small file and clock helpers.
 * archivio_vuoto ties them together: it builds the resource folder, points the program's paths at
 * it, then creates the store and connects. Those paths are set for the whole program, so the
 * latest call decides where later code reads and writes.
 */
#include "support/supporto.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/database.h"

namespace velmora::test {

CartellaTemporanea::CartellaTemporanea() {
  // mkdtemp overwrites the six X's in place, so the template must be a writable string.
  std::string modello = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!mkdtemp(modello.data())) throw std::runtime_error("mkdtemp");
  percorso_ = modello;
}

CartellaTemporanea::~CartellaTemporanea() {
  std::error_code ec;
  // Removal needs owner rights on the folder, which a test may have taken away; the error code
  // keeps the destructor from throwing.
  fs::permissions(percorso_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(percorso_, ec);
}

fs::path risorse_build() { return fs::path(VELMORA_RISORSE_BUILD); }

fs::path risorse_senza_dati_ufficiali(const fs::path& dove) {
  fs::path base = risorse_build();
  fs::create_directories(dove / "data" / "alloggiati");
  fs::create_directories(dove / "data" / "istat");
  fs::create_directory_symlink(base / "templates", dove / "templates");
  fs::create_directory_symlink(base / "static", dove / "static");
  fs::copy_file(base / "data" / "schema.sql", dove / "data" / "schema.sql");
  return dove;
}

void usa_cartelle(const fs::path& data_dir, const fs::path& package_dir) {
  config::imposta_percorsi(config::percorsi_da(data_dir, package_dir));
}

std::unique_ptr<Connessione> archivio_vuoto(const fs::path& base) {
  // The paths must be set first, because init_db and connect take no folder.
  usa_cartelle(base / "dati", risorse_senza_dati_ufficiali(base / "risorse"));
  database::init_db();
  return database::connect();
}

orologio::Istante istante_locale(int anno, int mese, int giorno, int ora, int minuto, int secondo) {
  std::tm tm{};
  tm.tm_year = anno - 1900;
  tm.tm_mon = mese - 1;
  tm.tm_mday = giorno;
  tm.tm_hour = ora;
  tm.tm_min = minuto;
  tm.tm_sec = secondo;
  // A negative value lets mktime work out daylight saving for that date.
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

}  // namespace velmora::test
