// The check of a file offered for a restore: any bytes are refused with a
// message or accepted as a whole store of the program, and the file is only read.
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "supporto_fuzz.h"
#include "velmora/services/backup.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

std::string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string elenco(const fs::path& cartella) {
  std::string nomi;
  for (const auto& voce : fs::directory_iterator(cartella)) nomi += voce.path().filename().string() + " ";
  return nomi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  static const fs::path cartella = fuzz::cartella_dati() / "ripristino";
  static const fs::path file = cartella / "caricato.db";
  static const bool pronta = fs::create_directories(cartella);
  (void)pronta;
  std::string byte(fuzz::testo(dati, n));
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(byte.data(), static_cast<std::streamsize>(byte.size()));

  bool accettato = true;
  try {
    backup::verifica_file(file);
  } catch (const std::runtime_error& e) {
    accettato = false;
    VERIFICA(std::string_view(e.what()).size() > 0, "un rifiuto dice perché");
  }
  // The check only reads: the file keeps its bytes and nothing is left beside it.
  VERIFICA(leggi(file) == byte, "il file controllato è cambiato");
  VERIFICA(elenco(cartella) == "caricato.db ", elenco(cartella));
  // Nothing shorter than a database header is a database.
  if (accettato) VERIFICA(n >= 100 && byte.starts_with(std::string_view("SQLite format 3\0", 16)), "accettato");
  return 0;
}
