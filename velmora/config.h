// Paths and fixed constants of the program. Every path of the program is
// derived from here; the paths are computed once at start-up.
#pragma once
#include <filesystem>

namespace velmora::config {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Velmora";
// The project version of the build (CMakeLists.txt).
extern const char* const VERSIONE;
inline constexpr double SOGLIA_BOLLO = 77.47;
inline constexpr double IMPORTO_BOLLO = 2.0;
extern const char* const UPDATE_URL;
// The maker's product page, where a new version can be had.
extern const char* const PAGINA_PRODOTTO;
extern const char* const EMAIL_SUPPORTO;

struct Percorsi {
  fs::path DATA_DIR;
  fs::path DB_PATH;
  fs::path BACKUP_DIR;
  fs::path EXPORT_DIR;
  fs::path ALLOGGIATI_DIR;
  fs::path RICEVUTE_DIR;
  fs::path RICEVUTE_ALLOGGIATI_DIR;  // the police portal's daily receipts
  fs::path ALLEGATI_DIR;
  fs::path CARICAMENTI_DIR;  // uploads while their request lasts
  fs::path PACKAGE_DIR;
};

// The paths in use, all absolute. Computed from the environment on first use
// (at start-up): APPDATA/Velmora when APPDATA is set and not empty, else
// ~/.velmora.
const Percorsi& percorsi();

// Paths derived from a data folder and a resource folder; a relative data
// folder is taken from the working folder of the moment and made absolute.
Percorsi percorsi_da(const fs::path& cartella_dati, const fs::path& package_dir);

// Replaces the paths in use (tests and tools; called before any request).
void imposta_percorsi(const Percorsi& p);

// The data folder the environment names (APPDATA rule above).
fs::path data_dir_da_ambiente();

// The resource folder: share/velmora beside the executable or in its install
// prefix, else the staged folder of the build tree.
fs::path trova_package_dir();

// Creates the data folder and its subfolders, with any missing parents. The
// folders are the owner's alone (0700), also when they already existed.
void ensure_dirs();

// Takes group and other rights away from the data folder and everything in it
// (links are not followed), so that files written by older versions or copied
// in are private too. Errors are ignored: a file that cannot be changed stays.
void rendi_privata_cartella_dati();

// True when the path, once "..", relative parts and links are resolved, lies
// inside the folder (the folder itself does not count): the check before a
// stored path is served, opened or deleted.
bool dentro_cartella(const fs::path& cartella, const fs::path& percorso);

}  // namespace velmora::config
