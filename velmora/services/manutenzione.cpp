#include "velmora/services/manutenzione.h"

#include <filesystem>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/numeri.h"
#include "velmora/services/backup.h"

namespace velmora::manutenzione {

namespace {

// The tables counted, each with its fixed statement (no name is ever spliced
// into SQL).
const std::pair<const char*, const char*> TABELLE_CONTATE[] = {
    {"immobili", "SELECT COUNT(*) FROM immobili"},
    {"contratti", "SELECT COUNT(*) FROM contratti"},
    {"inquilini", "SELECT COUNT(*) FROM inquilini"},
    {"ospiti", "SELECT COUNT(*) FROM ospiti"},
    {"pagamenti", "SELECT COUNT(*) FROM pagamenti"},
    {"ricevute", "SELECT COUNT(*) FROM ricevute"},
    {"soggiorni_brevi", "SELECT COUNT(*) FROM soggiorni_brevi"},
};

long long conta(Connessione& db, const char* sql) {
  try {
    auto r = db.query_one(sql);
    return r ? r->intero("COUNT(*)") : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

nlohmann::json StatisticheDb::json() const {
  nlohmann::json c = nlohmann::json::object();
  for (const auto& [tabella, n] : conteggi) c[tabella] = n;
  nlohmann::json j = {{"conteggi", c}, {"dimensione_kb", dimensione_kb}, {"vuoto", vuoto}};
  if (ultimo_backup) j["ultimo_backup"] = *ultimo_backup;
  return j;
}

StatisticheDb statistiche_db() {
  StatisticheDb s;
  auto db = database::connect();
  for (const auto& [tabella, sql] : TABELLE_CONTATE) s.conteggi.emplace_back(tabella, conta(*db, sql));
  std::error_code ec;
  auto byte = std::filesystem::file_size(config::percorsi().DB_PATH, ec);
  if (!ec) s.dimensione_kb = arrotonda(static_cast<double>(byte) / 1024.0, 1);
  auto backup = backup::lista_backup();
  if (!backup.empty()) s.ultimo_backup = backup.front().data;
  s.vuoto = s.conteggi[0].second == 0 && s.conteggi[1].second == 0;
  return s;
}

}  // namespace velmora::manutenzione
