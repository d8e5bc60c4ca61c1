// Hands documents and links to the operating system: open a file with its
// default application, show a file's folder, open a web or mail link.
// Every action answers with a result record ({"ok": ...} plus "errore",
// "path", "headless" where they apply) and never throws.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace velmora::desktop {

// Opens a file or folder with its default application.
nlohmann::json apri_file(const std::string& percorso);

// Opens the folder that contains `percorso` in the file manager.
nlohmann::json rivela_in_cartella(const std::string& percorso);

// Opens a link with the system's browser or mail program. No scheme check:
// callers that take addresses from a page filter them with url_consentito.
nlohmann::json apri_url(const std::string& url);

// True for the only addresses a page may ask to open: "http://", "https://"
// and "mailto:", compared exactly (lower case).
bool url_consentito(std::string_view url);

// apri_file and apri_url for the window's script bridge: it exists only when
// a real window does, so it never looks at the headless switch.
nlohmann::json _apri_file_sempre(const std::string& percorso);
nlohmann::json _apri_url_sempre(const std::string& url);

}  // namespace velmora::desktop
