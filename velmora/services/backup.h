// Copies of the database in the backup folder: the daily automatic backup,
// manual backups, the list and the restore.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::backup {

namespace fs = std::filesystem;

inline constexpr int MAX_BACKUP_AUTOMATICI = 30;

struct VoceBackup {
  std::string nome;
  std::string percorso;
  double dimensione_kb;
  std::string data;  // "%d/%m/%Y %H:%M", local
};

// A copy being written carries this suffix beside its final name.
inline constexpr const char* SUFFISSO_PARZIALE = ".parziale";

// Consistent copy of the database into `destinazione` (online backup API),
// renamed into place only once complete and on disk.
void _backup_sqlite(const fs::path& destinazione);
// Removes copies left half-written in the backup folder by an interrupted run.
void rimuovi_parziali();
// Creates the destination folder, copies, returns the destination.
fs::path backup_manuale(const fs::path& destinazione);
// Today's automatic backup when none is recent enough; returns its path.
std::optional<fs::path> backup_automatico_se_necessario();
// Keeps at most MAX_BACKUP_AUTOMATICI files in the backup set.
void _pulisci_vecchi_backup();
// The backup set, by name descending.
std::vector<VoceBackup> lista_backup();
// The checks a file passes before it may replace the database, reading it
// only. Throws when it is not a database, not a store of this program, or damaged.
void verifica_file(const fs::path& file);
// Replaces the database with the given file brought to this version, after a
// safety copy. Throws on failure: a file that is not a database, not a store
// of this program, or damaged; the database is then untouched.
void ripristina(const fs::path& file);

}  // namespace velmora::backup
