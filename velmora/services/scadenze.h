// The instalment schedule of a lease: the monthly instalments a contract
// generates, and the repricing of the future unpaid ones after an ISTAT update.
#pragma once
#include <chrono>
#include <string_view>
#include <vector>

#include "velmora/date.h"
#include "velmora/sqlite.h"

namespace velmora::scadenze {

// Inserts the instalments the contract is missing and returns how many. An
// instalment is identified by its competence month: months already present
// (paid or not, whatever their due date or amount) are never touched. A "breve"
// contract gets one instalment for the whole stay, and only when it has none.
// A contract that does not exist gives 0. A start or end date that is not an
// ISO date throws std::invalid_argument. Runs in one transaction (a savepoint
// of the caller's when one is open).
int genera_pagamenti(Connessione& db, long long contratto_id);

// Sets the new amount on the contract's unpaid instalments due today or later;
// returns how many rows changed. Same transaction rule as above.
int aggiorna_importo_rate_future(Connessione& db, long long contratto_id, double nuovo_importo);

// The wanted due day limited to the length of the month (31 -> 29 in a leap February).
unsigned _giorno_valido(int anno, unsigned mese, unsigned giorno);
// The months from the start's to the end's, both included; empty when the
// end's month comes before the start's.
std::vector<date::Mese> _mesi_tra(const std::chrono::year_month_day& inizio, const std::chrono::year_month_day& fine);

}  // namespace velmora::scadenze
