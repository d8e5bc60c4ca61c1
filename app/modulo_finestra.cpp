// Loads the window module (GTK + WebKit) on demand: web mode starts faster and
// smaller without those libraries.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "velmora/desktop/finestra.h"

namespace velmora::finestra {

namespace {

namespace fs = std::filesystem;

using FunzioneDisplay = bool (*)(int*, char***);
using FunzioneEsegui = void (*)(const char*);
using FunzioneAvviso = void (*)(const char*);

// The static initialiser runs on the first call only, and later calls reuse its result. A null is
// kept too, so a failed load is neither retried nor reported twice.
void* modulo() {
  static void* handle = [] {
    std::error_code ec;
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    std::string errori;
    // The folder of the executable comes first, then the installed layout: for /usr/bin/velmora
    // the second candidate is /usr/lib/velmora/libvelmora_finestra.so.
    for (const fs::path& p : {dir / "libvelmora_finestra.so", dir.parent_path() / "lib" / "velmora" / "libvelmora_finestra.so"}) {
      if (!fs::exists(p, ec)) continue;
      if (void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
      errori = dlerror();
    }
    std::fprintf(stderr, "Velmora: il modulo della finestra non si carica%s%s\n", errori.empty() ? "" : ": ",
                 errori.c_str());
    return static_cast<void*>(nullptr);
  }();
  return handle;
}

}  // namespace

bool display_disponibile(int* argc, char*** argv) {
  void* m = modulo();
  // A module that did not load, or lacks the symbol, counts as no display, which lets main fall
  // back to web mode.
  auto f = m ? reinterpret_cast<FunzioneDisplay>(dlsym(m, "velmora_finestra_display_disponibile")) : nullptr;
  return f && f(argc, argv);
}

void avviso(const std::string& testo) {
  void* m = modulo();
  if (auto f = m ? reinterpret_cast<FunzioneAvviso>(dlsym(m, "velmora_finestra_avviso")) : nullptr) f(testo.c_str());
}

// Call this only after display_disponibile has returned true: the handle and symbol are used here
// without a check.
void esegui(const std::string& url) {
  auto f = reinterpret_cast<FunzioneEsegui>(dlsym(modulo(), "velmora_finestra_esegui"));
  f(url.c_str());
  _exit(0);
}

}  // namespace velmora::finestra
