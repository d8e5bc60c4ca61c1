// Which column of a bank's CSV or XLSX export holds what: proposed from the
// header, checked before anything is imported, remembered per bank.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/banca.h"
#include "velmora/services/banca_lettori.h"
#include "velmora/sqlite.h"

namespace velmora::banca {

enum class Ruolo { DATA, VALUTA, IMPORTO, DARE, AVERE, DESCRIZIONE, CONTROPARTE, IBAN, RIFERIMENTO, DIVISA };
inline constexpr size_t N_RUOLI = 10;
// The role's field name in the mapping form and its Italian label.
const char* campo(Ruolo r);
const char* etichetta(Ruolo r);

struct Mappatura {
  size_t intestazione = 0;           // the row of the table with the column names
  std::array<int, N_RUOLI> colonne;  // the column of each role, -1 for none
  Mappatura() { colonne.fill(-1); }
  int operator[](Ruolo r) const { return colonne[static_cast<size_t>(r)]; }
  int& operator[](Ruolo r) { return colonne[static_cast<size_t>(r)]; }
};

// The header row (the first row, among the first ones, that names a date and
// an amount) and the columns its names suggest.
Mappatura proponi(const Tabella& t);
// The mapping as the form sends it: a column number (from 0) or "" for each role.
Mappatura da_modulo(const Modulo& m, size_t intestazione);
// Refused before any import: no date column, no amount (one signed column, or
// Dare and Avere), the same column for two roles.
Esito<void> valida(const Mappatura& m);
// The rows after the header as movements. Refused with the line and the
// reason at the first row whose date or amount cannot be read.
Esito<Estratto> applica(const Tabella& t, const Mappatura& m, std::string_view formato);

// The mapping last used for the bank, by column names, when the table has
// those names in one of its first rows.
std::optional<Mappatura> ricordata(Connessione& db, std::string_view banca, const Tabella& t);
void ricorda(Connessione& db, std::string_view banca, const Tabella& t, const Mappatura& m);

}  // namespace velmora::banca
