// The native window: GTK 3 with a WebKitGTK view and the NativeApi script
// bridge (salva_file, apri_file, apri_url) for the pages it shows.
#pragma once
#include <string>

namespace velmora::finestra {

// True when a display can be opened (initialises GTK).
bool display_disponibile(int* argc, char*** argv);

// Shows a message in a dialog of its own and waits until it is closed
// (display_disponibile must have returned true).
void avviso(const std::string& testo);

// Opens the window on `url` and runs the event loop until the window is
// closed; then ends the process at once with status 0 (it never returns).
// Links to other sites and new windows go to the system's browser; the test
// hooks VELMORA_TEST_SCRIPT and VELMORA_TEST_SALVA_FILE are described in the
// source.
[[noreturn]] void esegui(const std::string& url);

}  // namespace velmora::finestra
