// Time of generating the instalment schedules of many four-year leases from
// scratch, with the program's own generator on a database file made by the
// program's schema script.
//
//   bench_scadenze SCHEMA.sql [CONTRACTS=300] [RUNS=9]
//
// Each run starts from a new database holding the contracts and no
// instalments, then calls genera_pagamenti once per contract: in the odd runs
// each call commits on its own, as a save does; in the even runs all the calls
// share one transaction, so that the generator's own work shows apart from the
// cost of 300 commits to disk. Prints the contracts, the rows made, then the
// median, minimum and maximum total time in milliseconds of each way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "velmora/database.h"
#include "velmora/services/scadenze.h"
#include "velmora/sqlite.h"

using namespace velmora;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: %s SCHEMA.sql [CONTRATTI] [RIPETIZIONI]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream schema;
  schema << in.rdbuf();
  const int contratti = argc > 2 ? std::atoi(argv[2]) : 300;
  const int ripetizioni = argc > 3 ? std::atoi(argv[3]) : 9;

  fs::path cartella = fs::temp_directory_path() / ("velmora-bench-scadenze-" + std::to_string(::getpid()));
  fs::create_directories(cartella);
  std::vector<double> tempi, tempi_uno;
  long long righe = 0;
  for (int r = 0; r < 2 * ripetizioni; ++r) {
    fs::path file = cartella / ("prova" + std::to_string(r) + ".db");
    std::vector<long long> ids;
    Connessione db(file);
    database::modo_wal(db);  // as the program keeps its file
    db.esegui_script(schema.str());
    {
      Transazione t(db);
      db.esegui("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma 1', 'Roma')");
      for (int i = 0; i < contratti; ++i) {
        // Starts spread over two years; every lease lasts four years (48 months).
        int anno = 2022 + i % 2;
        int mese = 1 + i % 12;
        char inizio[16], fine[16];
        std::snprintf(inizio, sizeof inizio, "%04d-%02d-01", anno, mese);
        std::snprintf(fine, sizeof fine, "%04d-%02d-%02d", anno + 4, mese == 1 ? 12 : mese - 1, 28);
        if (mese == 1) std::snprintf(fine, sizeof fine, "%04d-12-31", anno + 3);
        ids.push_back(db.esegui(
            "INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, "
            "giorno_scadenza_canone) VALUES (1, '4+4', ?, ?, ?, ?)",
            {600.0 + i, std::string(inizio), std::string(fine), 1 + i % 28}));
      }
      t.commit();
    }
    const bool insieme = r % 2 == 1;
    auto inizio = std::chrono::steady_clock::now();
    long long fatte = 0;
    {
      std::optional<Transazione> una;
      if (insieme) una.emplace(db);
      for (long long id : ids) fatte += scadenze::genera_pagamenti(db, id);
      if (una) una->commit();
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inizio).count();
    (insieme ? tempi_uno : tempi).push_back(ms);
    righe = fatte;
  }
  fs::remove_all(cartella);
  for (auto* t : {&tempi, &tempi_uno}) std::sort(t->begin(), t->end());
  std::printf("%d %lld %.3f %.3f %.3f %.3f %.3f %.3f\n", contratti, righe, tempi[tempi.size() / 2], tempi.front(),
              tempi.back(), tempi_uno[tempi_uno.size() / 2], tempi_uno.front(), tempi_uno.back());
  return 0;
}
