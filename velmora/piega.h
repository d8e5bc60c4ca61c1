// Text folded for comparison: what a search looks for and what it is looked in
// are folded alike, so that letters match whatever their case and accents.
#pragma once
#include <string>
#include <string_view>

namespace velmora {

// Compatibility decomposition, combining marks removed, full case folding:
// "Müller" -> "muller", "Анна" -> "анна", "Straße" -> "strasse", "ﬁ" -> "fi".
// Plain ASCII takes a shortcut with the same result.
std::string piega(std::string_view testo);

// Compatibility decomposition with the combining marks removed, case kept:
// "Carta identità" -> "Carta identita", "ﬁ" -> "fi"; other scripts stay as they are.
std::string senza_segni(std::string_view testo);

}  // namespace velmora
