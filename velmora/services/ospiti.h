// The guest register: reading and checking the form with the two shapes of the
// birth place, saving, deleting, the list, the state list and the
// municipality lookup of the form.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/elenchi.h"
#include "velmora/sqlite.h"

namespace velmora::ospiti {

inline constexpr const char* NON_TROVATO = "Ospite non trovato.";
inline constexpr const char* AGGIORNATO = "Ospite aggiornato.";
inline constexpr const char* ELIMINATO = "Ospite eliminato definitivamente.";
// Province of everyone born abroad.
inline constexpr const char* PROVINCIA_ESTERO = "EE";
inline constexpr const char* DOCUMENTO_A_META =
    "Documento: indicare sia il tipo sia il numero, oppure nessuno dei due (solo per familiari e membri di un "
    "gruppo, che viaggiano con il documento del capo).";

// The columns the guest form writes, as they are stored: trimmed texts,
// nothing for an empty optional one. Born in Italy: municipality and province,
// no state; born abroad: no municipality code, province "EE", the state.
struct Ospite {
  std::string cognome{};
  std::string nome{};  // empty for a guest known by one name only
  std::string sesso{};  // upper case
  std::string data_nascita{};
  std::optional<std::string> comune_nascita_cod{}, comune_nascita_nome{}, provincia_nascita{}, stato_nascita_cod{};
  std::string cittadinanza_cod{};
  // A family's or a group's members travel on their head's document: it may
  // be left out, and a stay asks for it only of whoever needs one.
  std::optional<std::string> tipo_documento{}, numero_documento{};
  std::optional<std::string> luogo_rilascio_cod{}, data_rilascio_doc{}, telefono{}, email{}, note{};
};

// The submitted guest form as a guest, or why it is refused: every required
// field left empty, named in one message in the form's order. The first name
// and the document are not required (a single name; a family member).
// Then dates (real days, birth not after today, issue not before birth), sex,
// lengths, all together.
Esito<Ospite> leggi(const Modulo& modulo);
// The form with the codes of places typed but not picked from the lists: a
// birth municipality, a state (birth, citizenship, document) or a place of
// issue whose name matches exactly one current entry, case and accents
// ignored, states also by their common names.
Modulo completa_luoghi(Connessione& db, const Modulo& modulo);
// Every code must be in its official list (municipalities, states, document
// types, provinces).
Esito<Ospite> verifica(Connessione& db, Ospite ospite);
// The code of the only state with this official or common name.
std::optional<std::string> stato_unico(Connessione& db, std::string_view nome);
// The common names that lead to a state's official name ("RUSSIA" for
// "FEDERAZIONE RUSSA").
std::vector<std::string> alias_stato(std::string_view nome_stato);
// Born in Italy in a place typed but not recognised as a municipality.
bool comune_non_riconosciuto(const Riga& ospite);
// Inserts (no id; created today) or updates the guest. Its id, or nothing when
// the id names no guest.
std::optional<long long> salva(Connessione& db, const Ospite& ospite, std::optional<long long> id);
std::string messaggio_creato(const Ospite& ospite);
// Deletes the guest with their attachments and stay links, and sets every
// stay's number of guests again. False, with nothing deleted, when no guest
// has that id.
bool elimina(Connessione& db, long long id);

std::optional<Riga> carica(Connessione& db, long long id);

// Whether a stored guest has the Italian shape of the birth place (a new guest has).
bool nato_in_italia(const Riga& ospite);
// The birth place as the list shows it: "ROMA (RM)", "Lione, FRANCIA".
std::string luogo_nascita(const Riga& ospite);

// The list, by surname and name, with the name of the birth state
// (stato_nascita_nome); the text is looked for in surname, name and document number.
extern const elenchi::Elenco ELENCO;

// The Alloggiati Web states, by name.
struct Stato {
  std::string codice, nome_stato;
};
std::vector<Stato> stati(Connessione& db);
// The municipality {nome, provincia} of an Alloggiati Web code.
std::optional<Riga> comune(Connessione& db, std::string_view codice);
// Up to 40 municipalities {codice, nome, provincia, valido} whose name begins
// with the text, current ones first, then by name; none for fewer than two characters.
std::vector<Riga> comuni(Connessione& db, std::string_view testo);

}  // namespace velmora::ospiti
