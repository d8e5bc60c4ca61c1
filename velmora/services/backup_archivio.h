// ZIP archives of the whole store: the database copy with the user's files
// (logo and signature, attachments, receipts, police files), as the full
// export and the safety copies write them, and their extraction when such an
// archive is restored.
#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::backup {

namespace fs = std::filesystem;

// A failure told in the landlord's words: what() is a complete Italian
// sentence, without the engine's text or a path, that starts in lower case
// so that it follows "Ripristino fallito: " and the like.
class ErroreBackup : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database's name inside an archive.
inline constexpr const char* VOCE_DATABASE = "database.db";

struct VoceArchivio {
  std::string nome;  // inside the archive, "/" between folders
  fs::path file;
};

// The user's files, each under its name in the archive: logo and signature
// first, then "allegati/", "ricevute/", "alloggiati/" and
// "ricevute_alloggiati/" (the police portal's receipts) at any depth, by
// path. Links are not followed.
std::vector<VoceArchivio> file_utente();

// Writes the entries into a new archive at `destinazione` (replaced if
// present), compressed when `comprimi`, then makes it the owner's alone and
// puts it on disk. Throws on failure; a full disk as a system error that
// reads as such.
void scrivi_zip(const fs::path& destinazione, const std::vector<VoceArchivio>& voci, bool comprimi);

// Whether the file starts as a ZIP archive does.
bool e_archivio_zip(const fs::path& file);

// Where an entry of an archive belongs in the data folder, relative to
// `radice` (the same layout as the data folder: "allegati/…", "export/ricevute/…",
// "export/alloggiati/…", "ricevute_alloggiati/…", "logo.*", "firma.*"); nothing for the database entry,
// any other name, or a name that would leave its folder.
std::optional<fs::path> posto_voce(std::string_view nome);

// Extracts the database entry to `db` and every entry that has a place
// (posto_voce) into `cartella`, each under its place. Throws ErroreBackup
// when the archive cannot be read or holds no database.
void estrai_zip(const fs::path& archivio, const fs::path& db, const fs::path& cartella);

// Moves every file of an extracted folder to its place in the data folder,
// replacing what is there, and removes the folder. A file already moved (a
// run cut short and started again) is simply no longer in the folder.
void sposta_al_loro_posto(const fs::path& cartella);

}  // namespace velmora::backup
