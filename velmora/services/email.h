// One plain-text e-mail, optionally with one PDF attached, through the SMTP
// server configured in the settings. Every outcome comes back as a result;
// nothing is thrown.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/esito.h"
#include "velmora/sqlite.h"

namespace velmora::email {

inline constexpr std::string_view NON_CONFIGURATO = "Server email non configurato in Impostazioni.";
inline constexpr std::string_view SENZA_DESTINATARIO = "Indirizzo destinatario mancante.";
inline constexpr std::string_view SENZA_MITTENTE = "Indirizzo mittente non configurato.";
inline constexpr std::string_view A_CAPO_IN_INTESTAZIONE =
    "Indirizzo, oggetto o nome del mittente non validi: non possono contenere un a capo.";
// The message's identifier and the separator of its parts are random: without
// the system's random generator the mail is not sent.
inline constexpr std::string_view SENZA_CASUALI =
    "Impossibile preparare l'email: il sistema non ha fornito i numeri casuali necessari. Riprova tra poco.";

// The connection settings as read for one sending.
struct Impostazioni {
  std::string server;
  long porta = 587;
  std::string sicurezza;  // "ssl", "tls" or anything else for none
  std::string utente;
  std::string mittente;
  std::string mittente_nome;
};
Impostazioni leggi_impostazioni(Connessione& db);

// True when a server is set.
bool configurato(Connessione& db);

// Sends the message; `allegato` may be empty or name a file that no longer
// exists (then the mail leaves without it). Blocks for at most 30 seconds.
Esito<void> invia_email(Connessione& db, std::string_view destinatario, std::string_view oggetto,
                        std::string_view corpo, const std::filesystem::path& allegato = {});

// The whole message as it goes on the wire (CRLF line ends), Date and
// Message-ID included; non-ASCII header texts encoded as RFC 2047 words.
// Nothing when the system's random generator gives no bytes.
// `tipo_allegato` is the attachment's Content-Type without its name.
std::optional<std::string> _costruisci_messaggio(std::string_view destinatario, std::string_view oggetto,
                                                  std::string_view corpo, std::string_view mittente,
                                                  std::string_view mittente_nome,
                                                  const std::filesystem::path& allegato,
                                                  std::string_view tipo_allegato = "application/pdf");

// A header text as it may appear in a header: plain when ASCII, else
// "=?UTF-8?B?...?=" words of at most 75 characters cut between characters.
std::string intestazione_codificata(std::string_view testo);

}  // namespace velmora::email
