// The full export archive: one ZIP file with the database and every file of
// the user's, compressed entry by entry straight from disk.
#include <unistd.h>

#include <atomic>

#include "velmora/config.h"
#include "velmora/disco.h"
#include "velmora/orologio.h"
#include "velmora/services/backup.h"
#include "velmora/services/manutenzione.h"

namespace velmora::manutenzione {

fs::path esporta_tutto() {
  config::ensure_dirs();
  const auto& p = config::percorsi();
  // The copy's name is this export's own (two exports at once never share
  // it); one left by a run cut short is removed at the next start.
  static std::atomic<unsigned> contatore{0};
  const fs::path copia_db =
      p.BACKUP_DIR / ("_export_db-" + std::to_string(::getpid()) + "-" + std::to_string(++contatore) + ".db");
  fs::path archivio = p.EXPORT_DIR / ("Velmora_completo_" + orologio::oggi() + ".zip");
  const fs::path provvisorio = disco::percorso_provvisorio(archivio);
  std::error_code ec;
  try {
    backup::backup_manuale(copia_db);
    std::vector<backup::VoceArchivio> voci{{backup::VOCE_DATABASE, copia_db}};
    for (auto& v : backup::file_utente()) voci.push_back(std::move(v));
    backup::scrivi_zip(provvisorio, voci, true);
    fs::rename(provvisorio, archivio);
  } catch (...) {
    fs::remove(copia_db, ec);
    fs::remove(provvisorio, ec);
    throw;
  }
  fs::remove(copia_db, ec);
  disco::sincronizza_cartella(p.EXPORT_DIR);
  return archivio;
}

}  // namespace velmora::manutenzione
