// libcurl: e-mail, the update check and the police web service
// (velmora/librerie/carica.h).
#pragma once
#include <curl/curl.h>

#include "velmora/librerie/carica.h"

// clang-format off
#define VELMORA_FUNZIONI_CURL(X)                                                                      \
  X(curl_easy_cleanup) X(curl_easy_getinfo) X(curl_easy_init) X(curl_easy_perform) X(curl_easy_reset) \
  X(curl_easy_setopt) X(curl_easy_strerror) X(curl_global_init) X(curl_slist_append) X(curl_slist_free_all)
// clang-format on

namespace velmora::librerie {

struct Curl {
  VELMORA_FUNZIONI_CURL(VELMORA_CAMPO)
};

inline const Curl& curl() {
  static const Curl caricata =
      carica<Curl>({"libcurl.so.4"}, [](Curl& tavola, const Aperte& aperte) { VELMORA_FUNZIONI_CURL(VELMORA_CERCA) });
  return caricata;
}

}  // namespace velmora::librerie
