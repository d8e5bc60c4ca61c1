// libofx: OFX bank statements (velmora/librerie/carica.h). The library and the
// SGML parser it pulls in load with the first OFX file: most landlords never
// import one.
#pragma once
#include <libofx/libofx.h>

#include "velmora/librerie/carica.h"

// clang-format off
#define VELMORA_FUNZIONI_OFX(X) \
  X(libofx_free_context) X(libofx_get_new_context) X(libofx_proc_file) X(ofx_set_statement_cb) X(ofx_set_transaction_cb)
// clang-format on

namespace velmora::librerie {

struct Ofx {
  VELMORA_FUNZIONI_OFX(VELMORA_CAMPO)
};

inline const Ofx& ofx() {
  static const Ofx caricata = carica<Ofx>({"libofx.so.7"}, [](Ofx& tavola, const Aperte& aperte) {
    VELMORA_FUNZIONI_OFX(VELMORA_CERCA)
    // The library prints what it parses on the standard error unless its
    // message switches say not to.
    for (const char* nome : {"ofx_PARSER_msg", "ofx_DEBUG_msg", "ofx_DEBUG1_msg", "ofx_DEBUG2_msg", "ofx_DEBUG3_msg",
                             "ofx_DEBUG4_msg", "ofx_DEBUG5_msg", "ofx_STATUS_msg", "ofx_INFO_msg", "ofx_WARNING_msg",
                             "ofx_ERROR_msg", "ofx_show_position"}) {
      *static_cast<int*>(aperte.simbolo(nome)) = 0;
    }
  });
  return caricata;
}

}  // namespace velmora::librerie
