#include "velmora/services/backup.h"

namespace velmora::backup {
// Placeholder until the service lands.
void _backup_sqlite(const fs::path&) {}
fs::path backup_manuale(const fs::path& d) { return d; }
std::optional<fs::path> backup_automatico_se_necessario() { return std::nullopt; }
void _pulisci_vecchi_backup() {}
std::vector<VoceBackup> lista_backup() { return {}; }
void ripristina(const fs::path&) {}
}  // namespace velmora::backup
