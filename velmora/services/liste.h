// The three lists the contracts depend on, edited by the landlord: contract
// types (with their renewal years), fiscal regimes (with their tax rate) and
// the ISTAT consumer-price variations. Every operation answers with the
// message to show: the value on success, the refusal otherwise.
#pragma once
#include <string>
#include <string_view>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/sqlite.h"

namespace velmora::liste {

inline constexpr const char* TIPO_SENZA_NOME = "Inserisci il nome del tipo di contratto.";
inline constexpr const char* TIPO_SALVATO = "Tipo di contratto salvato.";
inline constexpr const char* TIPO_PREDEFINITO = "I tipi predefiniti non possono essere eliminati.";
inline constexpr const char* TIPO_IN_USO = "Tipo usato da uno o più contratti: non eliminabile.";
inline constexpr const char* TIPO_ELIMINATO = "Tipo di contratto eliminato.";
inline constexpr const char* REGIME_SENZA_NOME = "Inserisci il nome del regime fiscale.";
inline constexpr const char* REGIME_SALVATO = "Regime fiscale salvato.";
inline constexpr const char* REGIME_PREDEFINITO = "I regimi predefiniti non possono essere eliminati.";
inline constexpr const char* REGIME_IN_USO = "Regime usato da uno o più contratti: non eliminabile.";
inline constexpr const char* REGIME_ELIMINATO = "Regime fiscale eliminato.";
inline constexpr const char* ISTAT_NON_VALIDI = "Dati ISTAT non validi.";
inline constexpr const char* MESE_NON_VALIDO = "Mese non valido.";
inline constexpr const char* ISTAT_ELIMINATA = "Variazione ISTAT eliminata.";
// A code travels in the address of its delete button: these characters could
// not come back whole, so such a row could never be deleted.
inline constexpr const char* CODICE_NON_VALIDO =
    "Codice non valido: non può contenere / \\ ? # %, caratteri di controllo, né essere «.» o «..».";
inline constexpr const char* RINNOVO_NON_VALIDO = "Anni di rinnovo non validi: indica un numero intero da 0 a 99.";
inline constexpr const char* ALIQUOTA_NON_VALIDA = "Aliquota non valida: indica una percentuale da 0 a 100.";

// A code made from a name: lower case, every character that is not a letter
// or a digit (accented letters are letters) made "_", underscores trimmed at
// both ends, at most 30 characters; "voce" when nothing is left.
std::string _slug(std::string_view nome);

// Adds a type (user row, after the shipped ones) or, for a code that exists,
// changes its name, reference and renewal years only.
// Fields: nome, codice (empty: made from the name), riferimento, rinnovo_anni.
Esito<std::string> salva_tipo_contratto(Connessione& db, const Modulo& campi);
// Refused for a shipped type, then for a type some contract uses. A code
// that matches no row deletes nothing and still succeeds.
Esito<std::string> elimina_tipo_contratto(Connessione& db, std::string_view codice);

// As for types; fields nome, codice, aliquota (comma or point; unreadable: 0).
Esito<std::string> salva_regime(Connessione& db, const Modulo& campi);
Esito<std::string> elimina_regime(Connessione& db, std::string_view codice);

// Adds the variation of a month, or replaces only the variation of a month
// already entered. Fields anno, mese, variazione_pct (empty: 0).
Esito<std::string> aggiungi_istat(Connessione& db, const Modulo& campi, std::string_view oggi);
// Deletes the row when there is one; the message is the same either way.
std::string elimina_istat(Connessione& db, long long id);

}  // namespace velmora::liste
