// The guest file of a short stay for the police portal Alloggiati Web: one
// fixed-width record of 168 characters per guest, CRLF after each, in
// Windows-1252; and the check of what each guest still lacks.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora::alloggiati {

inline constexpr size_t LUNGHEZZA_RECORD = 168;
// Stays longer than this do not fit the two-column nights field.
inline constexpr long long MAX_NOTTI = 99;

// A guest row with its role in the stay (tipo_ospite).
using OspiteConTipo = std::pair<Riga, std::string>;

// The file's bytes (the guests in the order of in_ordine_di_invio), or nothing and every message when any guest is incomplete
// (no partial file is ever produced).
std::pair<std::optional<std::string>, std::vector<std::string>> genera_contenuto(
    const Riga& soggiorno, const std::vector<OspiteConTipo>& ospiti_con_tipo);

// The first name the record writes: the surname again for a guest known by a
// single name, since the field is never left blank.
std::string nome_per_record(const Riga& ospite);
// One record, exactly 168 characters (UTF-8 text, before encoding).
std::string genera_record(const Riga& ospite, const Riga& soggiorno, std::string_view tipo_ospite);

// A name or document number as the record writes it: upper-case ASCII, the
// marks taken off Latin letters and the letters ASCII lacks spelled out (Ł L,
// ß SS, Ø O). Nothing when it holds letters of another script (Greek,
// Cyrillic, Chinese...): these are never guessed.
std::optional<std::string> testo_per_record(std::string_view testo);

// The guests as the file lists them: a guest alone is a single guest whatever
// the stored role; single guests first, then the family's head and its
// members, then the group's head and its members (heads before members).
std::vector<OspiteConTipo> in_ordine_di_invio(const std::vector<OspiteConTipo>& ospiti);
// Why the roles of several guests do not fit together (members without a
// head, two heads, a head alone), one sentence each; none when they fit.
std::vector<std::string> controlla_ruoli(const std::vector<OspiteConTipo>& ospiti);

// What the guest lacks for that role, one message per missing field, in order.
std::vector<std::string> valida_ospite(const Riga& ospite, std::string_view tipo_ospite);

// Record type of a role: "16".."20", "16" for an unknown role.
std::string determina_tipo_alloggiato(std::string_view tipo_ospite);
bool _richiede_documento(std::string_view tipo_ospite);
bool _nato_estero(const Riga& ospite);
// "YYYY-MM-DD" -> "DD/MM/YYYY"; ten blanks for anything else.
std::string _format_data(const std::optional<std::string>& data);
// "1" male, "2" female, a blank otherwise.
std::string _codice_sesso(const std::optional<std::string>& sesso);

}  // namespace velmora::alloggiati
