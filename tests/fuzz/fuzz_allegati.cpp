// The names of attachments: the safe name made from an uploaded file's name,
// the stored name built from it, and the stored path a row gives back.
#include <fstream>

#include "supporto_fuzz.h"
#include "velmora/config.h"
#include "velmora/services/allegati.h"
#include "velmora/testo.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

bool carattere_sicuro(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

bool riservato(std::string_view nome) {
  std::string radice = minuscolo_ascii(nome.substr(0, nome.find('.')));
  for (const char* r : {"con", "prn", "aux", "nul"}) {
    if (radice == r) return true;
  }
  return radice.size() == 4 && (radice.starts_with("com") || radice.starts_with("lpt")) && radice[3] >= '0' &&
         radice[3] <= '9';
}

// A file of the attachments folder and a link in it to a file outside.
void prepara_cartella() {
  const fs::path& cartella = config::percorsi().ALLEGATI_DIR;
  fs::create_directories(cartella);
  std::ofstream(cartella / "inq1_20240101120000_contratto.pdf") << "pdf";
  std::ofstream(fuzz::cartella_dati() / "fuori.txt") << "segreto";
  std::error_code ec;
  fs::create_symlink(fuzz::cartella_dati() / "fuori.txt", cartella / "inq1_20240101120000_link.pdf", ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  static const bool pronta = (fuzz::cartella_dati(), prepara_cartella(), true);
  (void)pronta;
  std::string nome(fuzz::testo(dati, n));

  std::string sicuro = allegati::nome_sicuro(nome, allegati::INQUILINO.ripiego);
  VERIFICA(!sicuro.empty(), nome);
  for (char c : sicuro) VERIFICA(carattere_sicuro(c), nome + " -> " + sicuro);
  VERIFICA(sicuro.front() != '.' && sicuro.back() != '.' && sicuro.back() != '_', nome + " -> " + sicuro);
  VERIFICA(sicuro.front() != '_' || riservato(sicuro.substr(1)), nome + " -> " + sicuro);
  VERIFICA(!riservato(sicuro), nome + " -> " + sicuro);
  VERIFICA(allegati::nome_sicuro(sicuro, allegati::INQUILINO.ripiego) == sicuro, nome + " -> " + sicuro);
  // A name that is already safe is kept as it is.
  bool gia_sicuro = !nome.empty() && !riservato(nome) && nome.front() != '.' && nome.front() != '_' &&
                    nome.back() != '.' && nome.back() != '_';
  for (char c : nome) gia_sicuro &= carattere_sicuro(c);
  if (gia_sicuro) VERIFICA(sicuro == nome, nome + " -> " + sicuro);

  // The stored name: a plain file name of the folder that file systems take.
  const fs::path& cartella = config::percorsi().ALLEGATI_DIR;
  const orologio::Istante quando{std::chrono::seconds(1718000000)};
  for (int copia : {1, 2, 10000}) {
    std::string archiviato = allegati::nome_archiviato(allegati::CONTRATTO, 123456789, quando, sicuro, copia);
    VERIFICA(archiviato.size() <= 255, archiviato);
    VERIFICA(archiviato.starts_with("c123456789_"), archiviato);
    for (char c : archiviato) VERIFICA(carattere_sicuro(c), archiviato);
    VERIFICA((cartella / archiviato).parent_path() == cartella && (cartella / archiviato).filename() == archiviato,
             archiviato);
  }

  // A stored path, as a row may hold it: only a file inside the folder is ever given back.
  for (long long id : {1LL, 2LL}) {
    if (auto file = allegati::file_attuale(nome, allegati::INQUILINO, id)) {
      VERIFICA(allegati::dentro_cartella(*file), nome + " -> " + file->string());
      VERIFICA(fs::weakly_canonical(*file) != fs::weakly_canonical(fuzz::cartella_dati() / "fuori.txt"), nome);
    }
  }
  return 0;
}
