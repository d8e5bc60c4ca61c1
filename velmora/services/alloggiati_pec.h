// The report of a late arrival (older than yesterday, which the web service
// refuses) as a certified e-mail to the Questura: subject, text with the
// host's data and the guests, the address from the settings, a mailto link
// and a message file ready to send.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/esito.h"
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

// The same e-mail as a message file (RFC 5322, MIME: the text, and the
// police file attached) written beside the police files, for the landlord to
// open in the PEC client and send: addressed to the Questura of the settings,
// from the landlord's e-mail. The Italian reasons when it cannot be made.
struct FileEml {
  std::filesystem::path percorso;
  std::string nome;
};
Esito<FileEml> prepara_eml(Connessione& db, long long soggiorno_id);

}  // namespace velmora::alloggiati
