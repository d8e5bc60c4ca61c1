// Files of the attachments folder and the owners they belong to: which stored
// paths belong to the folder, an owner's attachments, and deleting an owner
// with its attachment rows and files.
#pragma once
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "velmora/services/righe.h"
#include "velmora/sqlite.h"

namespace velmora::allegati {

// A kind of owner: its table, and the table of its attachments with the
// column that names the owner.
struct Proprietario {
  righe::Nome tabella;
  righe::Nome tabella_allegati;
  righe::Nome colonna;
};
inline constexpr Proprietario INQUILINO{"inquilini", "inquilino_allegati", "inquilino_id"};
inline constexpr Proprietario OSPITE{"ospiti", "ospite_allegati", "ospite_id"};
inline constexpr Proprietario CONTRATTO{"contratti", "contratto_allegati", "contratto_id"};

// Another table whose rows name the owner and go with it.
struct Legame {
  righe::Nome tabella;
  righe::Nome colonna;
};

// True when the path, once "..", relative parts and links are resolved, lies
// inside the attachments folder (the folder itself does not count).
bool dentro_cartella(const std::filesystem::path& percorso);

// Deletes a stored attachment file, but only a regular file inside the
// attachments folder; a path elsewhere is never touched and a failure is ignored.
void elimina_file(std::string_view percorso);

// The owner's attachment rows, newest first.
std::vector<Riga> di(Connessione& db, const Proprietario& proprietario, long long id);

// Deletes the owner: in one transaction its attachment rows, the rows of
// `legami` (in that order), the owner's row, then whatever `poi` does on the
// same transaction; once that is committed, the attachment files inside the
// folder. False, with nothing deleted, when no owner has that id.
bool elimina_proprietario(Connessione& db, const Proprietario& proprietario, long long id,
                          std::initializer_list<Legame> legami = {},
                          const std::function<void(Connessione&)>& poi = {});

}  // namespace velmora::allegati
