// Files of the attachments folder: which stored paths belong to it, and their
// removal when the row that records them goes.
#pragma once
#include <filesystem>
#include <string_view>

namespace velmora::allegati {

// True when the path, once "..", relative parts and links are resolved, lies
// inside the attachments folder (the folder itself does not count).
bool dentro_cartella(const std::filesystem::path& percorso);

// Deletes a stored attachment file, but only a regular file inside the
// attachments folder; a path elsewhere is never touched and a failure is ignored.
void elimina_file(std::string_view percorso);

}  // namespace velmora::allegati
