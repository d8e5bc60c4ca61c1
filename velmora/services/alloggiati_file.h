// The police file of one stay written into the data folder, and the safe form
// of a property's name that goes into the file name.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/services/alloggiati.h"
#include "velmora/sqlite.h"

namespace velmora::alloggiati {

inline constexpr const char* SOGGIORNO_NON_TROVATO = "Soggiorno non trovato.";
inline constexpr const char* SENZA_OSPITI_FILE = "Aggiungi almeno un ospite prima di generare il file.";
inline constexpr const char* SENZA_OSPITI_SCHEDA = "Aggiungi almeno un ospite.";

// Letters and digits of any script, blanks, "_" and "-" kept; trimmed; blanks
// made "_"; at most 30 characters; "immobile" when nothing is left.
std::string _nome_sicuro(std::string_view nome);

// "alloggiati_<arrival>_<safe property name>.txt"
std::string nome_file_txt(std::string_view data_arrivo, std::string_view immobile);

// Every code the guests' records carry (birth municipality or state,
// citizenship, document type, place of issue) looked up in the official
// tables loaded in the store; one sentence per code not found, naming the
// guest and the field, and one per table not loaded (nothing can be checked
// against it). Empty codes are left to valida_ospite.
std::vector<std::string> controlla_codici(Connessione& db, const std::vector<OspiteConTipo>& ospiti);

// The stay's records as the police receive them (a file or a send): every
// guest complete, the roles fitting, every code in the official tables; the
// bytes, or nothing and every message.
std::pair<std::optional<std::string>, std::vector<std::string>> prepara_contenuto(Connessione& db,
                                                                                 long long soggiorno_id);

// The file written: where, and the name it is offered under.
struct FileTxt {
  std::filesystem::path percorso;
  std::string nome;
};
// Writes the stay's police file into the guests' export folder, replacing an
// earlier file of the same name. Nothing is written when it is refused, with
// the messages that stopped it.
Esito<FileTxt> _genera_file_txt(Connessione& db, long long soggiorno_id);

// Writes `contenuto` at `destinazione` as a whole: a reader never finds half a file.
void scrivi_intero(const std::filesystem::path& destinazione, std::string_view contenuto);

}  // namespace velmora::alloggiati
