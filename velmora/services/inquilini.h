// The tenant register: reading and checking the full form and the quick
// creation of the contract form, saving, deleting, the list.
#pragma once
#include <optional>
#include <string>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/elenchi.h"
#include "velmora/sqlite.h"

namespace velmora::inquilini {

inline constexpr const char* OBBLIGATORI = "Cognome e nome sono obbligatori.";
inline constexpr const char* CF_NON_VALIDO = "Il codice fiscale inserito non è valido.";
// The quick creation words its refusals differently.
inline constexpr const char* OBBLIGATORI_RAPIDO = "Cognome e nome obbligatori.";
inline constexpr const char* CF_NON_VALIDO_RAPIDO = "Codice fiscale non valido.";
inline constexpr const char* NON_TROVATO = "Inquilino non trovato.";
inline constexpr const char* AGGIORNATO = "Inquilino aggiornato.";
inline constexpr const char* ELIMINATO = "Inquilino eliminato definitivamente.";

// The columns the tenant form writes, as they are stored: trimmed texts,
// nothing for an empty one.
struct Inquilino {
  std::string cognome{}, nome{};
  std::optional<std::string> codice_fiscale{};  // upper case, checked
  std::optional<std::string> data_nascita{}, luogo_nascita{}, provincia_nascita{};
  std::string nazionalita = "IT";  // "IT" when left empty
  std::optional<std::string> tipo_documento{}, numero_documento{}, luogo_rilascio_doc{}, data_rilascio_doc{};
  std::optional<std::string> telefono{}, email{}, indirizzo_residenza{}, note{};
};

// The submitted tenant form as a tenant, or why it is refused: the names, then
// the fiscal code, then every other problem (dates, lengths, province) together.
Esito<Inquilino> leggi(const Modulo& modulo);
// The document type must be one of the official list.
Esito<Inquilino> verifica(Connessione& db, Inquilino inquilino);
// Another tenant {id, cognome, nome} with the same fiscal code (saving is
// allowed: the landlord is told).
std::optional<Riga> stesso_codice_fiscale(Connessione& db, const Inquilino& inquilino, std::optional<long long> escluso);
std::string messaggio_stesso_codice(const Riga& altro);
// The three fields of the quick creation (surname, name, fiscal code).
Esito<Inquilino> leggi_rapido(const Modulo& modulo);
// Inserts (no id; created today) or updates the tenant. Its id, or nothing when
// the id names no tenant.
std::optional<long long> salva(Connessione& db, const Inquilino& inquilino, std::optional<long long> id);
// "Rossi Mario": the label of the quick creation.
std::string etichetta(const Inquilino& inquilino);
std::string messaggio_creato(const Inquilino& inquilino);
// Deletes the tenant with their attachments and contract links (the contracts
// stay). False, with nothing deleted, when no tenant has that id.
bool elimina(Connessione& db, long long id);

std::optional<Riga> carica(Connessione& db, long long id);

// The list, by surname and name; the text is looked for in surname, name and fiscal code.
extern const elenchi::Elenco ELENCO;

}  // namespace velmora::inquilini
