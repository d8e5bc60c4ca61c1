// The official lookup lists read from the resource folder: the police portal's
// lists (UTF-8, comma-separated) and the ISTAT municipalities (Windows-1252,
// semicolon-separated). The first byte says which file the rest becomes.
#include <fstream>
#include <stdexcept>

#include "supporto_fuzz.h"
#include "velmora/data/data_loader.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

const char* const FILE_LISTE[] = {"alloggiati/comuni.csv", "alloggiati/stati.csv", "alloggiati/documenti.csv",
                                   "istat/Elenco-comuni-italiani.csv"};

std::string testo_di(const Parametro& p) {
  const auto* s = std::get_if<std::string>(&p.v);
  return s ? *s : std::string();
}

void controlla(const std::optional<std::vector<Parametri>>& righe, size_t colonne, const std::string& file) {
  if (!righe) return;
  for (const auto& r : *righe) {
    VERIFICA(r.size() == colonne, file);
    // The code and the name of every row are there, as UTF-8 text.
    VERIFICA(!testo_di(r[0]).empty() && !testo_di(r[1]).empty(), file);
    for (const auto& p : r) VERIFICA(fuzz::utf8_corretto(testo_di(p)), file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  static const fs::path cartella = fuzz::cartella_dati() / "liste";
  if (n == 0) return 0;
  static const bool pronta = (fs::create_directories(cartella / "alloggiati"), fs::create_directories(cartella / "istat"));
  (void)pronta;
  // Only the chosen list is there.
  static size_t precedente = 0;
  size_t quale = dati[0] % 4;
  fs::remove(cartella / FILE_LISTE[precedente]);
  precedente = quale;
  fs::path file = cartella / FILE_LISTE[quale];
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(dati + 1), static_cast<std::streamsize>(n - 1));

  data_loader::ListeUfficiali liste;
  try {
    liste = data_loader::leggi_liste(cartella);
  } catch (const std::runtime_error& e) {
    // A damaged list is named in the message that stops the start-up.
    VERIFICA(std::string_view(e.what()).find(file.string()) != std::string_view::npos, e.what());
    return 0;
  }
  // Only the list whose file exists is read.
  VERIFICA(liste.comuni.has_value() == (quale == 0) && liste.stati.has_value() == (quale == 1) &&
               liste.documenti.has_value() == (quale == 2) && liste.belfiore.has_value() == (quale == 3),
           file.string());
  controlla(liste.comuni, 4, file.string());
  controlla(liste.stati, 2, file.string());
  controlla(liste.documenti, 2, file.string());
  if (liste.belfiore) {
    for (const auto& r : *liste.belfiore) {
      VERIFICA(r.size() == 3 && !testo_di(r[1]).empty(), file.string());
      for (const auto& p : r) VERIFICA(fuzz::utf8_corretto(testo_di(p)), file.string());
    }
  }
  return 0;
}
