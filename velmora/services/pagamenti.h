// The instalments as the landlord follows them: the month calendar with the
// short-stay arrivals, the overdue list, recording a payment (with its receipt
// when asked), cancelling a recording and deleting an instalment.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/date.h"
#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/sqlite.h"

namespace velmora::pagamenti {

inline constexpr const char* NON_TROVATO = "Pagamento non trovato.";
inline constexpr const char* IMPORTO_NON_POSITIVO = "L'importo pagato deve essere positivo.";
inline constexpr const char* DATA_NON_VALIDA =
    "La data di pagamento non è una data valida (formato AAAA-MM-GG).";
inline constexpr const char* DATA_FUTURA = "La data di pagamento non può essere futura.";
inline constexpr const char* REGISTRATO = "Pagamento registrato.";
inline constexpr const char* RICEVUTA_GENERATA = " Ricevuta generata.";
inline constexpr const char* ANNULLATO = "Registrazione del pagamento annullata.";
inline constexpr const char* ELIMINATO = "Pagamento eliminato.";


// The weeks of the month, Monday to Sunday, 0 for the days of the months around.
std::vector<std::array<unsigned, 7>> _settimane(int anno, unsigned mese);

// First and last day of a competence month "YYYY-MM"; nothing when it is not one.
std::optional<std::pair<std::string, std::string>> _periodo(std::string_view mese_competenza);
// The last day alone, as the receipt period ends.
std::string _ultimo_giorno_periodo(std::string_view mese_competenza);

// What an instalment is on a given day.
enum class StatoRata { pagato, in_parte, scaduto, da_pagare };
// Settled once what was paid reaches what was due (in whole cents), whatever
// its due date; paid in part while something was paid but less than due;
// with nothing paid, overdue from the day after its due date (ISO dates,
// compared as texts).
StatoRata stato_rata(std::string_view data_pagamento, std::string_view data_scadenza, std::string_view oggi,
                     double importo_pagato, double importo_dovuto);
// The same for an instalment row (data_pagamento, data_scadenza, importo_pagato, importo_dovuto).
StatoRata stato_rata(const Riga& rata, std::string_view oggi);
// The state as the pages and the calendar mark it: pagato, in_parte, scaduto, da_pagare.
const char* codice(StatoRata stato);

// What is still owed on an instalment row, in whole cents: nothing once settled.
double residuo(const Riga& rata);
// Paid beyond what was due, in whole cents: 0 unless the instalment was overpaid.
double eccedenza(const Riga& rata);

// The SQL condition of an instalment still owed in whole or in part, on the
// instalment table's alias ("p", or "pagamenti" when the query has none).
// Every list and sum of what is owed uses it, so that they agree with stato_rata.
std::string sql_aperta(std::string_view alias);
// The SQL expression of what is still owed on an instalment that sql_aperta holds.
std::string sql_residuo(std::string_view alias);

// Instalments still owed and due before today, for the navigation's badge.
long long quante_in_ritardo(Connessione& db, std::string_view oggi);

// One mark on a day of the calendar.
struct Evento {
  bool rata = true;     // an instalment, else a short-stay arrival
  long long id = 0;     // the instalment's or the stay's
  std::string stato;    // pagato, scaduto, da_pagare; breve, breve_pagato
  std::string immobile;
  double importo = 0;
};

struct Calendario {
  date::Mese mese;
  std::vector<std::array<unsigned, 7>> settimane;
  // Day of the month -> its events, instalments first (by due date), then
  // arrivals (by arrival date); days without events are absent.
  std::map<unsigned, std::vector<Evento>> eventi_giorno;
  // Instalments: id, contratto_id, mese_competenza, data_scadenza, importo_dovuto,
  // data_pagamento, importo_pagato, ricevuta_id, immobile (and tipo_contratto in
  // pagamenti_mese).
  std::vector<Riga> pagamenti_mese;
  // Stays: id, data_arrivo, data_partenza, numero_ospiti, canone_totale,
  // data_pagamento, immobile; cancelled stays left out.
  std::vector<Riga> soggiorni_mese;
  // Owed in whole or in part and due before today, any month, by contract.
  struct Scaduti {
    struct Contratto {
      long long contratto_id = 0;
      std::string immobile;
      std::string inquilini;  // "Rossi Anna, Verdi Luca"
      long long rate = 0;     // how many are overdue
      double totale = 0;      // what they still owe
      std::vector<Riga> prime;  // the oldest of them, at most RATE_PER_CONTRATTO (columns as pagamenti_mese)
    };
    std::vector<Contratto> contratti;  // the contracts whose oldest overdue instalment is oldest, at most CONTRATTI
    long long contratti_totali = 0;
    long long rate_totali = 0;
    double totale = 0;
  } scaduti;
  unsigned oggi_giorno = 0;          // today's day when the month shown is the current one
  date::Mese precedente, successivo;
};
// How far the overdue list of the calendar goes: the rest is in the arrears
// report and on each contract's page.
constexpr long long CONTRATTI_SCADUTI = 20;
constexpr long long RATE_PER_CONTRATTO = 6;
Calendario calendario(Connessione& db, date::Mese mese, std::string_view oggi);

// The instalment with every column plus immobile and tipo_contratto.
std::optional<Riga> carica(Connessione& db, long long id);

// The payment form as read.
struct Registrazione {
  std::string data_pagamento;
  double importo_pagato = 0;
  std::optional<std::string> metodo_pagamento, riferimento, note;
  std::string contrassegno;  // the receipt's stamp number, checked when the receipt is issued
  bool genera_ricevuta = false;
};
// Refused, one message: an amount that is not above zero (an unreadable one
// counts as 0), then a payment date that is not a real ISO date or is after
// today. An empty date is today; the amount is read to whole cents.
Esito<Registrazione> leggi(const Modulo& modulo, std::string_view oggi);

struct Registrato {
  long long contratto_id = 0;
  std::string mese_competenza;
  std::string messaggio;
  // A receipt that was asked for but refused: why (the payment stays recorded).
  std::optional<std::string> errore_ricevuta;
};
// Adds the payment to what the instalment had received: its total paid grows,
// its payment date is the latest one, and the payment is kept in its history
// (versamenti). When asked, and the instalment has had no receipt yet or was
// paid in part before, the payment has its own receipt, for the amount
// received and the whole competence month, dated on the payment. Absent when
// the instalment does not exist. One write transaction from the reading of
// the instalment to the receipt; a receipt that fails leaves the payment
// recorded. The message says what is still owed, or what was paid beyond.
std::optional<Registrato> registra(Connessione& db, long long id, const Registrazione& r);

// The payments an instalment received, oldest first: id, data, importo,
// metodo_pagamento, riferimento, ricevuta_id, numero_ricevuta.
std::vector<Riga> versamenti(Connessione& db, long long id);

// The instalment unpaid again, its payments forgotten; method, reference,
// note and receipts stay.
void annulla(Connessione& db, long long id);

struct Eliminato {
  long long contratto_id = 0;
  std::string mese_competenza;
};
// Deletes the instalment with the receipts issued for it and their PDF files.
std::optional<Eliminato> elimina(Connessione& db, long long id);

}  // namespace velmora::pagamenti
