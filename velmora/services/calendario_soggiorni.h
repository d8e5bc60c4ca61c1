// The occupancy calendar of one month: for every active property the nights
// held by its short stays and the days let on a long lease, each period a
// link to its record. Periods that share days (rooms let separately, a stay
// during a lease) are laid on lanes of their own, so none hides another.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/date.h"
#include "velmora/sqlite.h"

namespace velmora::calendario_soggiorni {

struct Periodo {
  unsigned primo = 0, ultimo = 0;  // the days of the month it covers, both included
  std::string etichetta = {};      // "Airbnb", "Locato"
  std::string classe = {};         // the colour: the booking source, "soggiorno", "locazione"
  long long soggiorno_id = 0;      // a stay's, or
  long long contratto_id = 0;      // a lease's
  std::string dal = {}, al = {};   // as stored: arrival and departure, or start and end
  std::string chi = {};            // the lease's tenants, "" for a stay
};

struct Immobile {
  long long id = 0;
  std::string nome;
  // Lanes of periods that share no day, each in day order; at least one.
  std::vector<std::vector<Periodo>> corsie;
};

struct Calendario {
  date::Mese mese;
  unsigned giorni = 0;             // days of the month
  std::vector<Immobile> immobili;  // active properties by name
};

// "airbnb" -> "Airbnb"; "Soggiorno" without a source.
std::string etichetta_fonte(std::string_view fonte);

// The days of the month from `da` to `a`, both included (ISO dates); nothing
// when the period does not touch the month or a date cannot be read.
std::optional<std::pair<unsigned, unsigned>> giorni_nel_mese(date::Mese m, std::string_view da, std::string_view a);

// Lays the period on the first lane where it shares no day, or on a new one.
void _metti_in_corsia(Immobile& immobile, Periodo p);

// Which of the active properties, in the order of their names, the grid
// shows: from the first after `salta`, at most `righe` of them (all when
// negative).
struct Parte {
  long long salta = 0;
  long long righe = -1;
};

// The active properties, all the grid could show.
long long quanti_immobili(Connessione& db);

// The grid of the month from the stays that are not cancelled (arrival to the
// night before departure) and the leases other than short ones (start to end),
// for the properties of `parte` only.
Calendario calcola(Connessione& db, date::Mese m, Parte parte = {});

}  // namespace velmora::calendario_soggiorni
