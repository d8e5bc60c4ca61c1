// Reminders of overdue instalments: who owes what and when each tenant was
// last reminded, the reminder written from the landlord's text with the
// statement of account attached, and its sending, recorded with its day.
// Nothing is sent by itself: the landlord sends each reminder by hand.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/estratto_conto.h"
#include "velmora/sqlite.h"

namespace velmora::solleciti {

// A tenant is due a reminder while they have an overdue instalment and no
// reminder was sent to them in the last GIORNI_TRA_SOLLECITI days.
inline constexpr int GIORNI_TRA_SOLLECITI = 15;
inline constexpr const char* REGOLA =
    "Da sollecitare: chi ha rate scadute non ancora saldate e non ha ricevuto solleciti negli ultimi 15 giorni.";

inline constexpr const char* SENZA_EMAIL =
    "L'inquilino non ha un indirizzo e-mail: aggiungilo nella sua scheda per inviargli il sollecito.";
inline constexpr const char* EMAIL_NON_VALIDA =
    "L'indirizzo e-mail dell'inquilino non è valido: correggilo nella sua scheda per inviargli il sollecito.";
inline constexpr const char* NIENTE_DA_SOLLECITARE = "L'inquilino non ha rate scadute da sollecitare.";
inline constexpr const char* TESTO_SALVATO = "Testo del sollecito salvato.";
inline constexpr const char* TESTO_VUOTO = "Il testo del sollecito non può essere vuoto.";

// The settings that hold the landlord's subject and text, and what they are
// while the landlord has not written them.
inline constexpr const char* CHIAVE_OGGETTO = "sollecito_oggetto";
inline constexpr const char* CHIAVE_TESTO = "sollecito_testo";
inline constexpr const char* OGGETTO_PREDEFINITO = "Sollecito di pagamento del canone";
inline constexpr const char* TESTO_PREDEFINITO =
    "Gentile {nome},\n\n"
    "dai miei conti risultano ancora da saldare le seguenti rate del canone:\n\n"
    "{rate}\n\n"
    "Totale ancora dovuto: {totale}.\n\n"
    "La prego di provvedere al pagamento al più presto. In allegato trova l'estratto conto aggiornato; "
    "se ha già pagato, non tenga conto di questo messaggio e me ne dia cortesemente notizia.\n\n"
    "Cordiali saluti,\n{proprietario}\n";
// The placeholders the text may hold, as the settings page lists them.
inline constexpr const char* SEGNAPOSTI =
    "{nome} il nome dell'inquilino, {rate} l'elenco delle rate scadute con gli importi, {totale} il totale "
    "ancora dovuto, {proprietario} il tuo nome, {data} la data di oggi";

// A tenant with overdue instalments on the contracts where they are a lessee.
struct Moroso {
  long long inquilino_id = 0;
  std::string nominativo, email;
  long long rate = 0;           // overdue instalments still owed
  double totale = 0;            // still owed on them
  std::string prima_scadenza;   // the oldest one's due date, ISO
  std::string ultimo_sollecito; // ISO day of the last reminder, "" when none
  bool da_sollecitare = false;
};
// By surname and name, as of `oggi`: `quanti` of them (all when negative)
// after the first `da`.
std::vector<Moroso> morosi(Connessione& db, std::string_view oggi, long long quanti = -1, long long da = 0);
// How many tenants have overdue instalments, as of `oggi`.
long long quanti_morosi(Connessione& db, std::string_view oggi);
// The same, only those due a reminder.
std::vector<Moroso> da_sollecitare(Connessione& db, std::string_view oggi);
bool _da_sollecitare(std::string_view ultimo_sollecito, std::string_view oggi);

struct Sollecito {
  long long inquilino_id = 0;
  std::string nominativo, destinatario;  // the tenant's address as stored
  std::vector<estratto_conto::Rata> scadute;
  double totale = 0;
  std::string oggetto, corpo;  // written from the landlord's text
  std::string ultimo_sollecito;
  estratto_conto::Estratto estratto;
};
// The reminder as the page offers it; not found: the tenant. It is ready even
// without an address or mail settings: the page says what is missing.
Esito<Sollecito> prepara(Connessione& db, long long inquilino_id);

// The text with its placeholders filled.
std::string componi(std::string_view modello, const Sollecito& s, std::string_view proprietario,
                    std::string_view oggi);

// Sends the reminder as edited (oggetto, corpo) to the tenant's stored
// address, with the statement's PDF, and records it. Refused with nothing
// recorded: no address, nothing overdue, mail settings missing, a sending
// that fails. Gives the message for the page.
Esito<std::string> invia(Connessione& db, long long inquilino_id, const Modulo& campi);

// The landlord's subject and text (the defaults while not written), and their saving.
std::string oggetto_modello(Connessione& db);
std::string testo_modello(Connessione& db);
Esito<void> salva_modello(Connessione& db, const Modulo& campi);

}  // namespace velmora::solleciti
