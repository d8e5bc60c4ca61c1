// The SMTP password in the operating system's credential store (libsecret),
// never in the settings table. Every call returns within a few seconds: a
// store that does not answer in time (a locked keyring waiting for someone
// to unlock it) counts as unavailable.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "velmora/sqlite.h"

namespace velmora::credenziali {

inline constexpr std::string_view NON_DISPONIBILE =
    "Archivio delle password del sistema non disponibile: la password non è stata salvata.";

// What a lookup found: whether the store answered, and the entry if any.
struct Lettura {
  bool disponibile = false;
  std::optional<std::string> password;
};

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
