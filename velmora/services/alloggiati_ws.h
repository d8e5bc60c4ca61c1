// The client of the police portal's web service (Alloggiati Web): SOAP 1.1
// requests, answers read in SOAP 1.1 or 1.2, the token kept until shortly
// before it expires. It speaks the protocol only; what is sent and stored is
// decided by the sending service.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::alloggiati_ws {

inline constexpr std::string_view INDIRIZZO_PRODUZIONE = "https://alloggiatiweb.poliziadistato.it/service/service.asmx";
inline constexpr std::string_view NAMESPACE_SERVIZIO = "AlloggiatiService";
// The error code of the service when it has no receipt for the day asked.
inline constexpr std::string_view NESSUNA_RICEVUTA = "ERRORE_RECUPERO_RICEVUTA";

// The service's answer about one operation or one record.
struct EsitoServizio {
  bool esito = false;
  std::string codice, descrizione, dettaglio;
  // The answer in one Italian sentence for the landlord.
  std::string testo() const;
};

// --- building ---

using Campi = std::vector<std::pair<std::string, std::string>>;
// Text escaped for an XML element; characters XML 1.0 cannot carry become blanks.
std::string testo_xml(std::string_view testo);
// A SOAP 1.1 request for `operazione`: its fields in order, then the records
// (when given) as the list ElencoSchedine, then the fields that follow it.
std::string busta(std::string_view operazione, const Campi& campi,
                  const std::vector<std::string>* schedine = nullptr, const Campi& dopo = {});

// --- reading ---

// What an answer says, whatever the operation.
struct Risposta {
  EsitoServizio risultato;                // the operation as a whole
  std::vector<EsitoServizio> dettaglio;   // one per record (Test, Send), in order
  std::string token, emesso, scadenza;    // GenerateToken
  std::string pdf;                        // Ricevuta: the decoded bytes
  std::string csv;                        // Tabella
};
// The answer to `operazione`, or the Italian reason it cannot be read (a SOAP
// fault, a document that is not the answer).
struct Lettura {
  std::optional<Risposta> risposta;
  std::string errore;
};
Lettura leggi_risposta(std::string_view xml, std::string_view operazione);
// Standard base64 (blanks between groups allowed); nullopt for anything else.
std::optional<std::string> da_base64(std::string_view testo);
// An ISO date-time of the service ("2027-01-04T10:15:00", with or without
// fraction and zone; without a zone it is local time).
std::optional<std::chrono::system_clock::time_point> leggi_istante(std::string_view testo);

// --- calling ---

// How a call ended on the wire.
enum class Esito {
  risposta,        // an answer came back (it may be a refusal)
  non_raggiunto,   // nothing was delivered: the request can be made again
  risposta_persa,  // the request left, its answer did not arrive: the outcome is unknown
};

struct Chiamata {
  Esito esito = Esito::non_raggiunto;
  std::optional<Risposta> risposta;  // with Esito::risposta and a readable answer
  std::string errore;                // Italian, when there is no usable answer
};

struct Account {
  std::string indirizzo;  // the service's address
  std::string utente, password, chiave;
  long attesa_ms = 30000;  // the longest wait for an answer
  // Fills password and chiave when a token must be asked for and they are
  // empty (they are read from the credential store only then); the Italian
  // reason when it cannot.
  std::function<std::optional<std::string>(Account&)> segreti;
};

// The account's address when it may be used: https, or plain http to this
// machine only (a local stand-in); the Italian reason otherwise.
std::optional<std::string> indirizzo_non_ammesso(std::string_view indirizzo);

// One SOAP call, without a token (the caller adds it to the fields).
Chiamata chiama(const Account& account, std::string_view operazione, const Campi& campi,
                const std::vector<std::string>* schedine = nullptr, const Campi& dopo = {});

// A token of the account (address and user), reused until five minutes
// before it expires; a fresh one with `nuovo`. The Italian reason when none
// is given.
struct Token {
  std::optional<std::string> valore;
  Esito esito = Esito::non_raggiunto;
  std::string errore;
};
Token token(const Account& account, bool nuovo = false);
// Forgets the tokens kept (tests; a changed account).
void dimentica_token();

// An operation that needs the token: takes one, calls, and when the service
// says the token is no longer good asks for a new one and calls once more (a
// request refused for its token recorded nothing).
Chiamata con_token(const Account& account, std::string_view operazione, Campi campi,
                   const std::vector<std::string>* schedine = nullptr, const Campi& dopo = {});

// Whether the service's code is about the token (expired, invalid).
bool errore_token(std::string_view codice);

}  // namespace velmora::alloggiati_ws
