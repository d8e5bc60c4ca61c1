// The native window: GTK 3 with a WebKitGTK view and the NativeApi script bridge.
#pragma once
#include <string>

namespace velmora::finestra {

// True when a display can be opened (initialises GTK).
bool display_disponibile(int* argc, char*** argv);

// Opens the window on `url` and runs the event loop until it is closed.
void esegui(const std::string& url);

}  // namespace velmora::finestra
