// libsecret: the credential store (velmora/librerie/carica.h).
#pragma once
#include <libsecret/secret.h>

#include "velmora/librerie/carica.h"

// clang-format off
#define VELMORA_FUNZIONI_SEGRETI(X)                                                                \
  X(g_error_free) X(secret_password_clear_sync) X(secret_password_free) X(secret_password_lookup_sync) \
  X(secret_password_store_sync)
// clang-format on

namespace velmora::librerie {

// This table has its own g_error_free, so releasing an error from the credential store does not
// load the graphics libraries.
struct Segreti {
  VELMORA_FUNZIONI_SEGRETI(VELMORA_CAMPO)
};

inline const Segreti& segreti() {
  static const Segreti caricata = carica<Segreti>({"libsecret-1.so.0", "libglib-2.0.so.0"},
                                                  [](Segreti& tavola, const Aperte& aperte) {
                                                    // The store, lookup and clear functions are variadic
                                                    // and keep that type in the table: their attribute
                                                    // list must still end with NULL, as in a direct
                                                    // call.
                                                    VELMORA_FUNZIONI_SEGRETI(VELMORA_CERCA)
                                                  });
  return caricata;
}

}  // namespace velmora::librerie
