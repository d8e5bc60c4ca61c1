// Copies of the database in the backup folder: the daily automatic backup,
// manual backups, the safety copies, the list and the restore.
//
// Names in the backup folder:
//   backup_<YYYY-MM-DD>.db                   daily, the last MAX_BACKUP_AUTOMATICI kept
//   backup_manuale_<YYYY-MM-DD>[_<n>].db     manual, kept until the landlord deletes them
//   pre_ripristino_<YYYYMMDD_HHMMSS>[_<n>].zip, pre_azzera_…zip
//                                            safety copies: the database with the user's files
// and the program's own work in progress, which only an interrupted run
// leaves behind and the next start removes (rimuovi_parziali).
#pragma once
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/services/backup_archivio.h"

namespace velmora::backup {

namespace fs = std::filesystem;

inline constexpr int MAX_BACKUP_AUTOMATICI = 30;

struct VoceBackup {
  std::string nome;
  std::string percorso;
  double dimensione_kb;
  std::string data;  // "%d/%m/%Y %H:%M", local
  bool manuale;
};

// A copy being written carries this suffix beside its final name.
inline constexpr const char* SUFFISSO_PARZIALE = ".parziale";

// Consistent copy of the database into `destinazione` (online backup API),
// renamed into place only once complete and on disk, replacing a file of that name.
void _backup_sqlite(const fs::path& destinazione);
// Creates the destination folder, copies, returns the destination.
fs::path backup_manuale(const fs::path& destinazione);
// A new manual backup of today, "backup_manuale_<today>.db", or with "_2",
// "_3", … when that name is taken: an earlier one is never replaced.
fs::path nuovo_backup_manuale();
// Deletes the manual backup of that name; false when there is none.
bool elimina_backup_manuale(std::string_view nome);
// Today's automatic backup when none is recent enough; returns its path.
std::optional<fs::path> backup_automatico_se_necessario();
// Keeps the newest MAX_BACKUP_AUTOMATICI daily backups; manual ones are never touched.
void _pulisci_vecchi_backup();
// Manual backups first, then daily ones, each kind newest first.
std::vector<VoceBackup> lista_backup();
// The safety copies made before a restore or a reset (pre_ripristino_*.zip,
// pre_azzera_*.zip), newest first; `manuale` is false for them all.
std::vector<VoceBackup> lista_copie_sicurezza();
// "prima di un ripristino" / "prima di un azzeramento": what a safety copy
// was made before, from its name; "" for any other file.
std::string occasione_copia(std::string_view nome);
// What the manual backups take on disk together.
double dimensione_manuali_kb();

// Renames `provvisorio` to `cartella` / (base + estensione), or base + "_2" +
// estensione, "_3", … : the first name not taken, claimed without ever
// replacing a file (two copies in the same second get two names).
fs::path pubblica_con_nome_nuovo(const fs::path& provvisorio, const fs::path& cartella, const std::string& base,
                                 const std::string& estensione);

// The safety copy made before a restore or a reset: one archive
// "<prefisso><YYYYMMDD_HHMMSS>[_<n>].zip" in the backup folder holding the
// database copy and every file of the user's, so that restoring it brings
// everything back. Throws when it cannot be made whole.
fs::path copia_di_sicurezza(const std::string& prefisso);

// The checks a file passes before it may replace the database, reading it
// only. Throws ErroreBackup when it is not a database, not a store of this
// program, made by a newer version, carries triggers or views of its own, or
// is damaged.
void verifica_file(const fs::path& file);
// Replaces the database with the given file (a database file, or an archive
// of the safety copies' and full export's shape, whose files come back too)
// brought to this version, after a safety copy. Throws on failure, with the
// database untouched.
void ripristina(const fs::path& file);

// At start, before any request: finishes the placing of the files of a
// restore cut short after its database was replaced (or forgets one cut
// short before), then removes what interrupted runs leave in the backup
// folder: partial copies with their journals, "_upload_ripristino.db",
// "_ripristino…", "_export_db…", "_sicurezza…" and temporary archives (with
// the names libzip writes them under, here and in the export folder).
void rimuovi_parziali();

enum class Operazione { BACKUP, RIPRISTINO, AZZERAMENTO, ESPORTAZIONE };

// The landlord's message for a failed operation: what happened and what to
// do, in Italian, without the engine's words or a path.
std::string messaggio_errore(Operazione operazione, const std::exception& e);

}  // namespace velmora::backup
