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

// The module's functions, each null when the module or the function is missing.
struct Funzioni {
  FunzioneDisplay display = nullptr;
  FunzioneEsegui esegui = nullptr;
  FunzioneAvviso avviso = nullptr;
};

const Funzioni& funzioni() {
  static const Funzioni f = [] {
    Funzioni trovate;
    void* m = modulo();
    if (!m) return trovate;
    trovate.display = reinterpret_cast<FunzioneDisplay>(dlsym(m, "velmora_finestra_display_disponibile"));
    trovate.esegui = reinterpret_cast<FunzioneEsegui>(dlsym(m, "velmora_finestra_esegui"));
    trovate.avviso = reinterpret_cast<FunzioneAvviso>(dlsym(m, "velmora_finestra_avviso"));
    if (!trovate.display || !trovate.esegui) {
      std::fprintf(stderr, "Velmora: il modulo della finestra è incompleto (di un'altra versione?)\n");
    }
    return trovate;
  }();
  return f;
}

}  // namespace

// A module without the window's entry counts as no display: the program then
// serves in web mode, as it does without a screen.
bool display_disponibile(int* argc, char*** argv) {
  const Funzioni& f = funzioni();
  return f.display && f.esegui && f.display(argc, argv);
}

void avviso(const std::string& testo) {
  if (auto f = funzioni().avviso) f(testo.c_str());
}

void esegui(const std::string& url) {
  auto f = funzioni().esegui;
  if (!f) {
    // Reached only when display_disponibile was skipped or said no.
    std::fprintf(stderr, "Velmora: la finestra non si apre: il modulo della finestra è incompleto.\n");
    _exit(1);
  }
  f(url.c_str());
  _exit(0);
}

}  // namespace velmora::finestra
