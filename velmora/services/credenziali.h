// The SMTP password (and the other secrets) in the operating system's credential store (libsecret),
// never in the settings table. Every call returns within a few seconds: a
// store that does not answer in time (a locked keyring waiting for someone
// to unlock it) counts as unavailable.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora::credenziali {

inline constexpr std::string_view NON_DISPONIBILE =
    "Archivio delle password del sistema non disponibile: la password non è stata salvata.";

// What a lookup found: whether the store answered, and the entry if any.
struct Lettura {
  bool disponibile = false;
  std::optional<std::string> password;
};

// Any secret of the program under a key of its own, with the label the
// store shows; the same deadline and meaning as below.
bool salva_segreto(std::string_view chiave, const std::string& valore, const std::string& etichetta);
Lettura cerca_segreto(std::string_view chiave);
bool rimuovi_segreto(std::string_view chiave);

// Whether the store holds an entry under each of `chiavi` (the values stay in
// the store): one trip for all of them, and the answer kept for
// PRESENZA_VALIDA, so that a page showing "saved" does not wait for the store
// each time it is drawn. Saving or removing through this module updates what
// is kept at once; an entry changed from outside the program (the keyring's
// own manager) shows once the kept answer has expired.
struct Presenze {
  bool disponibile = false;   // the store answered for every key
  std::vector<bool> salvate;  // by key, in the order asked
};
inline constexpr auto PRESENZA_VALIDA = std::chrono::seconds(30);
Presenze presenze(const std::vector<std::string_view>& chiavi);
// Forgets every kept answer (tests that change the store behind the program).
void dimentica_presenze();

// Stores the password exactly as typed; false when the store is unavailable.
bool salva_password_smtp(const std::string& password);
Lettura cerca_password_smtp();
// Removes the entry; true when the store answered (also with no entry).
bool rimuovi_password_smtp();

// The password a sending uses: the store's entry, else the settings value of
// older versions (moved into the store and blanked there when the store
// works), else empty.
std::string password_smtp(Connessione& db);

}  // namespace velmora::credenziali
