// The update check: the maker's small JSON document fetched over HTTPS and
// its version compared with ours. Nothing is downloaded or installed.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::aggiornamenti {

// The check's result: ok, aggiornamento_disponibile, versione_locale,
// versione_remota (when the document has one), url, note, errore (on failure).
// Never throws for a failed fetch or an unreadable document.
nlohmann::json controlla(double limite_secondi = 6.0, std::string_view indirizzo = {});

// The numbers of a version text: each dot-separated piece read from its
// digits alone ("1.6.1-beta" -> 1, 6, 1; a piece without digits is 0).
std::vector<unsigned long long> _ver_tuple(std::string_view versione);

// The result as the check builds it from a document already fetched.
nlohmann::json _leggi_documento(const nlohmann::json& documento);

}  // namespace velmora::aggiornamenti
