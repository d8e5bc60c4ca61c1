#include "velmora/services/manutenzione.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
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

// A statement that throws counts as 0, so one unreadable table does not lose the other figures.
// The value is fetched by SQLite's name for a column without alias, its own text: each statement
// must keep "COUNT(*)" written exactly so.
long long conta(Connessione& db, const char* sql) {
  try {
    auto r = db.query_one(sql);
    return r ? r->intero("COUNT(*)") : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A failed call of the check: the engine's code (0 for a missing file) and
// its words, which go to the log only.
struct ErroreLettura {
  int codice;
  // A copy, because SQLite's own message lasts only until a later call on the handle or its
  // closing.
  std::string testo;
};

// What the check reports for a file it could not read.
std::string problema_lettura(const ErroreLettura& e) {
  std::fprintf(stderr, "Velmora: controllo del database non riuscito: %s\n", e.testo.c_str());
  switch (e.codice & 0xff) {
    case 0:
      return "Il file del database non è stato trovato nella cartella dei dati.";
    case SQLITE_NOTADB:
      return "Il file del database non è un archivio di Velmora oppure è danneggiato.";
    case SQLITE_CORRUPT:
      return "Il file del database è danneggiato.";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "Il database è occupato da un'altra operazione: attendi qualche secondo e ripeti il controllo.";
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return "Velmora non riesce ad aprire il file del database: controlla i permessi della cartella dei dati.";
    case SQLITE_NOMEM:
      return "Memoria insufficiente per controllare il database: chiudi qualche programma e riprova.";
    default:
      return "Errore di lettura del disco durante il controllo del database: controlla il disco e riprova.";
  }
}

using Handle = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// Read-only: the check never creates a missing file nor changes one.
Handle apri_in_lettura(const fs::path& file) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  Handle guardia(h, sqlite3_close_v2);
  if (rc != SQLITE_OK) throw ErroreLettura{rc, h ? sqlite3_errmsg(h) : "impossibile aprire il database"};
  sqlite3_busy_timeout(h, 5000);
  return guardia;
}

// Every row of a pragma, its columns as texts (null as "").
std::vector<std::vector<std::string>> righe_pragma(sqlite3* h, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
    throw ErroreLettura{sqlite3_extended_errcode(h), sqlite3_errmsg(h)};
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guardia(st, sqlite3_finalize);
  std::vector<std::vector<std::string>> righe;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::string> riga;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      auto t = sqlite3_column_text(st, i);
      riga.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    righe.push_back(std::move(riga));
  }
  if (rc != SQLITE_DONE) throw ErroreLettura{rc, sqlite3_errmsg(h)};
  return righe;
}

}  // namespace

nlohmann::json StatisticheDb::json() const {
  nlohmann::json c = nlohmann::json::object();
  for (const auto& [tabella, n] : conteggi) c[tabella] = n;
  nlohmann::json j = {{"conteggi", c}, {"dimensione_kb", dimensione_kb}, {"vuoto", vuoto}};
  // The key is absent, not null, when there is no backup.
  if (ultimo_backup) j["ultimo_backup"] = *ultimo_backup;
  return j;
}

StatisticheDb statistiche_db() {
  auto db = database::connect();
  return statistiche_db(*db);
}

StatisticheDb statistiche_db(Connessione& db) {
  StatisticheDb s;
  for (const auto& [tabella, sql] : TABELLE_CONTATE) s.conteggi.emplace_back(tabella, conta(db, sql));
  std::error_code ec;
  auto byte = std::filesystem::file_size(config::percorsi().DB_PATH, ec);
  // 1536 bytes give 1.5. When the size cannot be read, the field keeps its default.
  if (!ec) s.dimensione_kb = arrotonda(static_cast<double>(byte) / 1024.0, 1);
  auto backup = backup::lista_backup();
  if (!backup.empty()) s.ultimo_backup = backup.front().data;
  // Positions 0 and 1 are immobili and contratti, so those two must stay first in TABELLE_CONTATE.
  // Tenants alone still leave the database "vuoto".
  s.vuoto = s.conteggi[0].second == 0 && s.conteggi[1].second == 0;
  return s;
}

nlohmann::json EsitoIntegrita::json() const {
  return {{"ok", ok}, {"problemi", problemi}, {"messaggio", messaggio}, {"quando", quando}};
}

EsitoIntegrita controlla_integrita(const fs::path& file) {
  EsitoIntegrita esito;
  const fs::path& percorso = file.empty() ? config::percorsi().DB_PATH : file;
  try {
    std::error_code ec;
    // Opening a missing file read-only fails with a vague message: say it.
    if (!fs::exists(percorso, ec)) throw ErroreLettura{0, "file non trovato: " + percorso.string()};
    auto h = apri_in_lettura(percorso);
    auto integrita = righe_pragma(h.get(), "PRAGMA integrity_check");
    if (!(integrita.size() == 1 && !integrita[0].empty() && integrita[0][0] == "ok")) {
      // The engine's lines name pages and indexes in its own words: the log
      // keeps them, the landlord reads how many and what to do.
      for (size_t i = 0; i < integrita.size(); ++i) {
        std::fprintf(stderr, "Velmora: integrità: %s\n", integrita[i].empty() ? "" : integrita[i][0].c_str());
        esito.problemi.push_back("Danno nella struttura interna del file del database (" + std::to_string(i + 1) +
                                 " di " + std::to_string(integrita.size()) + ").");
      }
    }
    // Columns: table, rowid, referenced table, constraint number.
    for (const auto& riga : righe_pragma(h.get(), "PRAGMA foreign_key_check")) {
      esito.problemi.push_back("Riferimento mancante nella tabella '" + riga.at(0) + "' (rowid " + riga.at(1) +
                               ") verso '" + riga.at(2) + "'.");
    }
  } catch (const ErroreLettura& e) {
    esito.problemi.push_back(problema_lettura(e));
  }
  esito.ok = esito.problemi.empty();
  esito.quando = orologio::formatta(orologio::adesso(), "%d/%m/%Y %H:%M");
  esito.messaggio = esito.ok ? "Il database è integro: nessun problema rilevato."
                             : "Rilevati " + std::to_string(esito.problemi.size()) +
                                   " problemi. È consigliato ripristinare un backup recente.";
  return esito;
}

namespace {
// The last check and the file it read: a result stands for that file only.
std::mutex mutex_ultimo;
std::optional<std::pair<fs::path, EsitoIntegrita>> ultimo;
}  // namespace

EsitoIntegrita controlla_integrita_ora() {
  const fs::path file = config::percorsi().DB_PATH;
  EsitoIntegrita esito = controlla_integrita(file);
  std::lock_guard<std::mutex> lock(mutex_ultimo);
  ultimo.emplace(file, esito);
  return esito;
}

std::optional<EsitoIntegrita> ultimo_controllo() {
  std::lock_guard<std::mutex> lock(mutex_ultimo);
  if (!ultimo || ultimo->first != config::percorsi().DB_PATH) return std::nullopt;
  return ultimo->second;
}

std::optional<fs::path> backup_per_nome(std::string_view nome) {
  // Only a single plain name is accepted, so the joined path stays directly inside BACKUP_DIR. A
  // zero byte would cut the name short in the system call.
  if (nome.empty() || nome == "." || nome == ".." || nome.find_first_of("/\\") != std::string_view::npos ||
      nome.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs::path file = config::percorsi().BACKUP_DIR / std::string(nome);
  std::error_code ec;
  // A link is not a file of the folder, whatever it points at.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  return file;
}

}  // namespace velmora::manutenzione
