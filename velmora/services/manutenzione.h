// Tools that act on the data store as a whole: statistics, integrity check,
// full export, demo data, reset, municipality import.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::manutenzione {

// A few figures about the store, shown on the settings page and with the
// integrity check.
struct StatisticheDb {
  // Rows of each main table, in the order the page lists them.
  std::vector<std::pair<std::string, long long>> conteggi;
  double dimensione_kb = 0.0;                // the database file, 0 when unreadable
  std::optional<std::string> ultimo_backup;  // date of the first listed backup
  bool vuoto = true;                         // no properties and no contracts

  nlohmann::json json() const;
};

// On a connection of its own; a count that fails is 0.
StatisticheDb statistiche_db();

}  // namespace velmora::manutenzione
