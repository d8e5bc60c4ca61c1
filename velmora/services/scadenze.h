// The instalment schedule of a lease: the monthly instalments a contract
// generates, bringing the open ones in line after the contract changes, and
// the repricing of the unpaid ones after an ISTAT update.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/date.h"
#include "velmora/sqlite.h"

namespace velmora::scadenze {

// SQL condition (on a row of pagamenti) for an instalment nothing has been
// recorded on: no payment date, no amount paid, no receipt. Only these ever
// change or go; one with any payment or receipt stays as it is.
extern const char* const LIBERA;

// One instalment of the plan: its competence month and due date.
struct Rata {
  date::Mese mese;
  std::string scadenza;
};

// The instalments of a monthly lease. Each covers one monthly period counted
// from the start (the start's day in each following month, the next month's
// first days when that day does not exist); there are as many as the periods
// that begin on or before the end, none when the end comes before the start.
// The first falls due on the due day of the start month, or on the start date
// when that day has already passed; each other one on the due day of its month,
// limited to the month's last day. A due day below 1 counts as the 1st.
std::vector<Rata> piano_mensile(const date::Data& inizio, const date::Data& fine, long long giorno);

// Inserts the instalments the contract is missing and returns how many. An
// instalment is identified by its competence month: months already present
// (paid or not, whatever their due date or amount) are never touched. A "breve"
// contract gets one instalment for the whole stay, and only when it has none.
// A contract that does not exist gives 0. A start or end date that is not an
// ISO date throws std::invalid_argument. Runs in one transaction (a savepoint
// of the caller's when one is open).
int genera_pagamenti(Connessione& db, long long contratto_id);

// What bringing the schedule in line with the contract did.
struct Allineamento {
  int aggiornate = 0;          // open instalments given the new rent or due date
  int eliminate_prima = 0;     // open instalments removed before the new start
  int eliminate_dopo = 0;      // open instalments removed after the new end
  int create = 0;              // months the period gained
  std::vector<std::string> fuori_periodo{};  // "YYYY-MM" of paid ones outside the period, kept
};
// After an edit of the contract: every open instalment (LIBERA) not yet due
// takes the contract's rent and due date, open ones outside the period are
// removed, the missing months are added; paid and partly paid ones are never
// changed, and those outside the period are reported. Same transaction rule as
// genera_pagamenti; a contract that does not exist changes nothing.
Allineamento allinea(Connessione& db, long long contratto_id);

// How many instalments genera_pagamenti would add if the contract ended on
// `data_fine` ("YYYY-MM-DD") instead; changes nothing.
int rate_da_creare(Connessione& db, long long contratto_id, std::string_view data_fine);

// Sets the new amount on the contract's open instalments due on `da` or later;
// returns how many rows changed. Same transaction rule as above.
int aggiorna_importo_rate_da(Connessione& db, long long contratto_id, double nuovo_importo, std::string_view da);

// The wanted due day limited to the length of the month (31 -> 29 in a leap February).
unsigned _giorno_valido(int anno, unsigned mese, unsigned giorno);

}  // namespace velmora::scadenze
