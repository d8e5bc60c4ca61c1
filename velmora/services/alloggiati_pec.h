// The report of a late arrival (older than yesterday, which the web service
// refuses) as a certified e-mail to the Questura: subject, text with the
// host's data and the guests, the address from the settings, a mailto link.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora::alloggiati {

// The setting holding the Questura's certified e-mail address: no list of
// the Questure's addresses ships with the program.
inline constexpr const char* CHIAVE_PEC_QUESTURA = "pec_questura";

struct EmailPec {
  std::string indirizzo, oggetto, testo, mailto;
  // Why the attached file cannot be made yet, or what the host's data lack.
  std::vector<std::string> messaggi;
};
// Absent when no stay has the id.
std::optional<EmailPec> prepara_pec(Connessione& db, long long soggiorno_id);

}  // namespace velmora::alloggiati
