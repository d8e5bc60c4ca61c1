// The profit report of the properties (redditivita.h) as a report record,
// shown, printed and exported like the other reports.
#pragma once
#include <optional>

#include "velmora/services/report.h"
#include "velmora/sqlite.h"

namespace velmora::report {

DatiReport redditivita(Connessione& db, int anno, std::optional<long long> immobile_id);

}  // namespace velmora::report
