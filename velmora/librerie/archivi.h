// libzip: backups and the archives the program reads (velmora/librerie/carica.h).
#pragma once
#include <zip.h>

#include "velmora/librerie/carica.h"

// clang-format off
#define VELMORA_FUNZIONI_ARCHIVI(X)                                                                        \
  X(zip_close) X(zip_discard) X(zip_error_code_system) X(zip_error_fini) X(zip_error_init)                  \
  X(zip_error_init_with_code) X(zip_error_system_type) X(zip_fclose) X(zip_file_add) X(zip_fopen)           \
  X(zip_fopen_index) X(zip_fread) X(zip_get_error) X(zip_get_name) X(zip_get_num_entries) X(zip_open)       \
  X(zip_open_from_source) X(zip_set_file_compression) X(zip_source_buffer_create) X(zip_source_file)       \
  X(zip_source_free) X(zip_stat) X(zip_stat_init)
// clang-format on

namespace velmora::librerie {

// The list expands twice, here into fields and in archivi() into lookups, so a function added to
// it gets both. X(zip_open) becomes a field zip_open of type decltype(&::zip_open), null until its
// lookup has run.
struct Archivi {
  VELMORA_FUNZIONI_ARCHIVI(VELMORA_CAMPO)
};

inline const Archivi& archivi() {
  static const Archivi caricata = carica<Archivi>(
      {"libzip.so.4"}, [](Archivi& tavola, const Aperte& aperte) { VELMORA_FUNZIONI_ARCHIVI(VELMORA_CERCA) });
  // Reached only with every pointer set, because simbolo() throws on the first name it cannot
  // find.
  return caricata;
}

}  // namespace velmora::librerie
