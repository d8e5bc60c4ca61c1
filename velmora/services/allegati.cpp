#include "velmora/services/allegati.h"

#include "velmora/config.h"

namespace velmora::allegati {

namespace fs = std::filesystem;

bool dentro_cartella(const fs::path& percorso) {
  if (percorso.empty()) return false;
  std::error_code ec;
  fs::path cartella = fs::weakly_canonical(config::percorsi().ALLEGATI_DIR, ec);
  if (ec) return false;
  fs::path file = fs::weakly_canonical(percorso, ec);
  if (ec) return false;
  fs::path relativo = file.lexically_relative(cartella);
  if (relativo.empty() || relativo == ".") return false;
  return *relativo.begin() != "..";
}

void elimina_file(std::string_view percorso) {
  fs::path p{std::string(percorso)};
  if (!dentro_cartella(p)) return;
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) fs::remove(p, ec);
}

}  // namespace velmora::allegati
