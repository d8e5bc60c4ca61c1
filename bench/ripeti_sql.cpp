// Times the bare SQL of a page: the statements read from standard input, one
// after the other separated by a NUL byte, are prepared, stepped through every
// row and finalized on one open connection, as a whole, again and again.
//
//   ripeti_sql DATABASE RIPETIZIONI < statements
//
// Prints one line: "<median µs> <p99 µs> <mean processor µs> <statements>". A
// statement that fails ends the run with its message.
#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool esegui(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) return false;
  int rc = SQLITE_ROW;
  while (st && (rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE || !st;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s DATABASE RIPETIZIONI < istruzioni\n", argv[0]);
    return 2;
  }
  std::string tutto((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::vector<std::string> istruzioni;
  for (size_t inizio = 0; inizio < tutto.size();) {
    size_t fine = tutto.find('\0', inizio);
    if (fine == std::string::npos) fine = tutto.size();
    if (fine > inizio) istruzioni.push_back(tutto.substr(inizio, fine - inizio));
    inizio = fine + 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "database non apribile: %s\n", argv[1]);
    return 1;
  }
  sqlite3_busy_timeout(db, 5000);
  int ripetizioni = std::max(1, std::atoi(argv[2]));
  std::vector<double> tempi;
  double cpu_us = 0;
  // The first rounds warm the page cache and are not counted.
  for (int giro = -std::max(3, ripetizioni / 10); giro < ripetizioni; ++giro) {
    timespec cpu_inizio{}, cpu_fine{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_inizio);
    auto inizio = std::chrono::steady_clock::now();
    for (const auto& sql : istruzioni) {
      if (!esegui(db, sql)) {
        std::fprintf(stderr, "istruzione non riuscita: %s\n%s\n", sqlite3_errmsg(db), sql.c_str());
        return 1;
      }
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inizio).count();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_fine);
    if (giro >= 0) {
      tempi.push_back(us);
      cpu_us += (cpu_fine.tv_sec - cpu_inizio.tv_sec) * 1e6 + (cpu_fine.tv_nsec - cpu_inizio.tv_nsec) / 1e3;
    }
  }
  sqlite3_close(db);
  std::sort(tempi.begin(), tempi.end());
  auto quantile = [&](double p) {
    double k = (tempi.size() - 1) * p;
    size_t basso = static_cast<size_t>(k);
    size_t alto = std::min(basso + 1, tempi.size() - 1);
    return tempi[basso] + (tempi[alto] - tempi[basso]) * (k - static_cast<double>(basso));
  };
  std::printf("%.1f %.1f %.1f %zu\n", quantile(0.5), quantile(0.99), cpu_us / static_cast<double>(tempi.size()),
              istruzioni.size());
  return 0;
}
