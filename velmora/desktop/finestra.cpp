#include "velmora/desktop/finestra.h"

namespace velmora::finestra {
// Placeholder until the window lands.
bool display_disponibile(int*, char***) { return false; }
void esegui(const std::string&) {}
}  // namespace velmora::finestra
