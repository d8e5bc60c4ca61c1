// libxml2: the police web service's answers and the bank statements (velmora/librerie/carica.h).
#pragma once
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "velmora/librerie/carica.h"

// clang-format off
#define VELMORA_FUNZIONI_XML(X)                                                                             \
  X(xmlDocGetRootElement) X(xmlFreeDoc) X(xmlGetLastError) X(xmlGetLineNo) X(xmlGetProp) X(xmlNodeGetContent) \
  X(xmlReadMemory) X(xmlStrcmp)
// clang-format on

namespace velmora::librerie {

struct Xml {
  VELMORA_FUNZIONI_XML(VELMORA_CAMPO)
  // libxml2's variable holding its release function for what it allocates
  // (what xmlFree names).
  const xmlFreeFunc* funzione_libera = nullptr;
  void libera(void* p) const { (*funzione_libera)(p); }
};

inline const Xml& xml() {
  static const Xml caricata = carica<Xml>({"libxml2.so.2"}, [](Xml& tavola, const Aperte& aperte) {
    VELMORA_FUNZIONI_XML(VELMORA_CERCA)
    tavola.funzione_libera = static_cast<const xmlFreeFunc*>(aperte.simbolo("xmlFree"));
  });
  return caricata;
}

}  // namespace velmora::librerie
