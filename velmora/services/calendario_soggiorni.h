// The occupancy calendar of one month: for every active property the days
// held by a short stay, each labelled with the stay's booking source.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/date.h"
#include "velmora/sqlite.h"

namespace velmora::calendario_soggiorni {

struct Immobile {
  long long id = 0;
  std::string nome;
};

struct Calendario {
  date::Mese mese;
  unsigned giorni = 0;                     // days of the month
  std::vector<Immobile> immobili;          // active properties by name
  // property id -> day of the month -> label; a day absent is free.
  std::map<long long, std::map<unsigned, std::string>> occ;
};

// "airbnb" -> "Airbnb"; "Soggiorno" without a source.
std::string etichetta_fonte(std::string_view fonte);

// Marks the stay's days of the month: arrival <= day < departure. Skipped when
// the property has no row in the grid or a date cannot be read.
void _marca_occupazione(Calendario& c, long long immobile_id, std::string_view arrivo, std::string_view partenza,
                        std::string_view fonte);

// The grid of the month from the stays that are not cancelled.
Calendario calcola(Connessione& db, date::Mese m);

}  // namespace velmora::calendario_soggiorni
