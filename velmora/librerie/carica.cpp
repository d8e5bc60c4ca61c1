/*
 * Opens libraries and finds their functions by name; on a failure the technical cause goes to the
 * standard error and the exception carries the sentence for the user.
 */
#include "velmora/librerie/carica.h"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>

namespace velmora::librerie {

std::string manca(const std::string& nomi) {
  return "Una parte del programma non si può caricare (" + nomi +
         "): reinstallare Velmora o le librerie di sistema che richiede.";
}

Aperte::Aperte(std::initializer_list<const char*> file) {
  for (const char* f : file) {
    if (!nomi_.empty()) nomi_ += ", ";
    nomi_ += f;
  }
  for (const char* f : file) {
    // Local: the library's names serve only the tables, never the
    // program's own lookups or another library's.
    void* h = ::dlopen(f, RTLD_NOW | RTLD_LOCAL);
    // Libraries opened before the one that failed stay loaded; a later attempt gets the same
    // handles back from dlopen.
    if (!h) {
      const char* errore = ::dlerror();
      std::fprintf(stderr, "Velmora: %s non si apre: %s\n", f, errore ? errore : "?");
      throw std::runtime_error(manca(f));
    }
    aperte_.push_back(h);
  }
}

void* Aperte::simbolo(const char* nome) const {
  for (void* h : aperte_) {
    ::dlerror();
    // A null address counts as not found, and the search goes on with the next library.
    if (void* s = ::dlsym(h, nome)) return s;
  }
  std::fprintf(stderr, "Velmora: %s non ha la funzione %s\n", nomi_.c_str(), nome);
  throw std::runtime_error(manca(nomi_));
}

}  // namespace velmora::librerie
