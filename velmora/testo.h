// Small text helpers used across the program.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Removes blanks (space, tab, CR, LF, FF, VT) at both ends.
std::string trim(std::string_view s);
std::string minuscolo_ascii(std::string_view s);
std::string maiuscolo_ascii(std::string_view s);
bool inizia_con(std::string_view s, std::string_view prefisso);
bool finisce_con(std::string_view s, std::string_view suffisso);
std::vector<std::string> dividi(std::string_view s, char separatore);
// Escapes the five HTML-special characters.
std::string escape_html(std::string_view s);
// The same, appended to `out` (pages that write their rows directly).
std::string& aggiungi_escaped(std::string& out, std::string_view s);
// True when the text is valid UTF-8.
bool utf8_valido(std::string_view s);
// A text cut to at most `massimo` characters (not bytes), ending in "…" when cut;
// for names quoted in messages.
std::string abbrevia(std::string_view testo, size_t massimo = 80);

// Characters (not bytes) of a UTF-8 text.
size_t caratteri(std::string_view testo);

// A place name of the official lists, written there in capitals with an
// apostrophe for a final accent, the way it is usually written:
// "REGGIO NELL'EMILIA" -> "Reggio nell'Emilia", "CANTU'" -> "Cantù". A name
// holding anything but capitals, blanks, hyphens and apostrophes is kept.
std::string nome_luogo(std::string_view maiuscolo);

// Percent-encodes a text for a URL path or query component.
std::string codifica_url(std::string_view testo, bool query = false);

}  // namespace velmora
