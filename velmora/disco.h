// What makes a file's arrival in a folder survive a power cut.
#pragma once
#include <filesystem>

namespace velmora::disco {

// Syncs the folder's entries (a rename or a new name inside it), after the
// file's own bytes are on disk. A folder that cannot be opened is left as it is.
void sincronizza_cartella(const std::filesystem::path& cartella);

// A name beside `destinazione`, unique in this process and among processes,
// where a file is written before being renamed into place whole.
std::filesystem::path percorso_provvisorio(const std::filesystem::path& destinazione);

}  // namespace velmora::disco
