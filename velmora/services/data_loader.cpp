/*
 * Fills four lookup tables from CSV files, all of them again whenever the stored data version
 * differs from the built-in one. Each file goes from bytes to checked or converted UTF-8, then to
 * records, then to parameter rows that one prepared statement inserts. Each list is committed on
 * its own and the version is written only after the last, so a failure part-way leaves the old
 * version stored and the next run repeats the whole load. Columns are found by header text, not by
 * position.
 */
#include "velmora/services/data_loader.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/sqlite.h"
#include "velmora/testo.h"

namespace velmora::data_loader {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CHIAVE_VERSIONE = "dati_ufficiali_versione";

// The lookup tables as the schema script defines them: a reload drops the two
// municipality tables and must give them back unchanged.
constexpr const char* CREA_COMUNI = R"(CREATE TABLE comuni (
    codice TEXT PRIMARY KEY,
    nome TEXT NOT NULL,
    provincia TEXT,
    valido INTEGER DEFAULT 1
))";
// Unlike comuni, this table has no key, so repeated codes are all kept.
constexpr const char* CREA_BELFIORE = R"(CREATE TABLE comuni_belfiore (
    belfiore TEXT,
    nome TEXT NOT NULL,
    provincia TEXT
))";

// --- reading the files ---

std::string leggi_byte(const fs::path& file) {
  // Binary mode keeps the bytes as they are on disk; decoding and line endings are handled later.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Impossibile leggere il file dei dati ufficiali " + file.string());
  std::ostringstream testo;
  testo << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Impossibile leggere il file dei dati ufficiali " + file.string());
  return std::move(testo).str();
}

// Parses the text, naming the file in the error so that the message at
// start-up says which list is damaged.
std::vector<RecordCsv> analizza(const fs::path& file, std::string_view testo, char delimitatore) {
  try {
    return leggi_csv(testo, delimitatore);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("File dei dati ufficiali non valido " + file.string() + ": " + e.what());
  }
}

std::vector<RecordCsv> leggi_alloggiati(const fs::path& file) {
  std::string testo = leggi_byte(file);
  // The check comes before parsing because the CSV reader works byte by byte and would let broken
  // sequences through into the tables.
  if (!utf8_valido(testo)) {
    throw std::runtime_error("File dei dati ufficiali non valido " + file.string() + ": non è testo UTF-8");
  }
  return analizza(file, testo, ',');
}

std::vector<RecordCsv> leggi_istat(const fs::path& file) {
  std::string byte = leggi_byte(file);
  std::string utf8;
  try {
    // Conversion precedes parsing so that header matching and the stored names work on UTF-8. The
    // delimiter and quotes are ASCII and come through unchanged.
    utf8 = cp1252_a_utf8(byte);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("File dei dati ufficiali non valido " + file.string() + ": " + e.what());
  }
  return analizza(file, utf8, ';');
}

// The Alloggiati Web lists name their columns exactly, letter case included.
std::optional<size_t> colonna_esatta(const RecordCsv& intestazione, std::string_view nome) {
  auto it = std::find(intestazione.begin(), intestazione.end(), nome);
  if (it == intestazione.end()) return std::nullopt;
  return static_cast<size_t>(it - intestazione.begin());
}

// The trimmed field, or "" when the column is absent or the row is short.
std::string campo(const RecordCsv& riga, std::optional<size_t> colonna) {
  // Returning "" for an absent column lets the loaders treat a missing column like an empty cell:
  // required fields then drop the row, optional ones stay blank.
  if (!colonna || *colonna >= riga.size()) return {};
  return trim(riga[*colonna]);
}

// Lower case for header matching: ASCII letters plus the accented capitals
// of Latin-1 (two-byte UTF-8 sequences after 0xC3), so that no multi-byte
// sequence is ever split or altered into something else.
std::string minuscolo(std::string_view s) {
  std::string r(s);
  for (size_t i = 0; i < r.size(); ++i) {
    auto c = static_cast<unsigned char>(r[i]);
    if (c >= 'A' && c <= 'Z') {
      r[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < r.size()) {
      auto d = static_cast<unsigned char>(r[i + 1]);
      // The lower-case letter lies 0x20 further on within the same lead byte: C3 80 (À) becomes C3
      // A0 (à).
      if (d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = static_cast<char>(d + 32);  // 0x97 is ×
      // Steps over the second byte, which has already been dealt with.
      ++i;
    }
  }
  return r;
}

// --- writing the tables ---

// Binds without copying: the rows outlive the statement's step.
void lega(sqlite3_stmt* st, int indice, const Valore& v) {
  if (auto n = std::get_if<std::int64_t>(&v)) {
    sqlite3_bind_int64(st, indice, *n);
  } else if (auto t = std::get_if<std::string>(&v)) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so the string must stay alive
    // and unchanged until the step is done.
    sqlite3_bind_text(st, indice, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
  } else {
    sqlite3_bind_null(st, indice);
  }
}

// Inserts every row with one prepared statement inside the connection's
// transaction (opened here when none is): the commit is the caller's.
void inserisci_in_blocco(Connessione& db, const char* sql, const std::vector<Parametri>& righe) {
  // With a transaction open, the rows are not committed one by one, and a failure midway can be
  // rolled back as a whole.
  if (!db.in_transazione()) db.esegui_script("BEGIN");
  sqlite3* h = db.handle();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
    throw ErroreDatabase(sqlite3_errmsg(h), sqlite3_errcode(h));
  }
  // Finalizes the statement on every way out, including the throw inside the loop.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guardia(st, sqlite3_finalize);
  for (const auto& riga : righe) {
    // SQLite numbers parameters from 1, the vector from 0. Each row must hold its values in the
    // order of the placeholders in the SQL.
    for (size_t i = 0; i < riga.size(); ++i) lega(st, static_cast<int>(i + 1), riga[i].v);
    if (sqlite3_step(st) != SQLITE_DONE) throw ErroreDatabase(sqlite3_errmsg(h), sqlite3_errcode(h));
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(st);
  }
}

void ricrea_tabella(Connessione& db, const char* nome, const char* crea) {
  // Table names are the program's own constants.
  db.esegui_script(std::string("DROP TABLE IF EXISTS ") + nome);
  db.esegui_script(crea);
}

// --- the four lists ---

void carica_comuni(Connessione& db, const fs::path& file) {
  if (!fs::exists(file)) return;
  ricrea_tabella(db, "comuni", CREA_COMUNI);
  auto record = leggi_alloggiati(file);
  std::vector<Parametri> righe;
  if (!record.empty()) {
    const auto& intestazione = record.front();
    auto c_codice = colonna_esatta(intestazione, "Codice");
    auto c_nome = colonna_esatta(intestazione, "Descrizione");
    auto c_provincia = colonna_esatta(intestazione, "Provincia");
    auto c_fine = colonna_esatta(intestazione, "DataFineVal");
    righe.reserve(record.size());
    // Record 0 is the header, so data starts at 1.
    for (size_t i = 1; i < record.size(); ++i) {
      std::string codice = campo(record[i], c_codice), nome = campo(record[i], c_nome);
      if (codice.empty() || nome.empty()) continue;
      // A row with an end date is kept but marked 0, so codes no longer in force can still be
      // looked up. If the end-date column is absent, every row counts as valid.
      int valido = campo(record[i], c_fine).empty() ? 1 : 0;
      righe.push_back({std::move(codice), std::move(nome), campo(record[i], c_provincia), valido});
    }
  }
  // OR IGNORE on the key: the first occurrence of a code wins.
  inserisci_in_blocco(db, "INSERT OR IGNORE INTO comuni (codice, nome, provincia, valido) VALUES (?, ?, ?, ?)", righe);
  // Dropping the table dropped its index too, so it is built again here, after the rows are in.
  db.esegui_script("CREATE INDEX IF NOT EXISTS idx_comuni_nome ON comuni(nome)");
  db.commit();
}

// Code and description of each usable row of a two-column list.
std::vector<Parametri> codici_e_descrizioni(const fs::path& file) {
  auto record = leggi_alloggiati(file);
  std::vector<Parametri> righe;
  if (record.empty()) return righe;
  auto c_codice = colonna_esatta(record.front(), "Codice");
  auto c_descrizione = colonna_esatta(record.front(), "Descrizione");
  for (size_t i = 1; i < record.size(); ++i) {
    std::string codice = campo(record[i], c_codice), descrizione = campo(record[i], c_descrizione);
    if (!codice.empty() && !descrizione.empty()) righe.push_back({std::move(codice), std::move(descrizione)});
  }
  return righe;
}

void carica_stati(Connessione& db, const fs::path& file) {
  if (!fs::exists(file)) return;
  // The file is read before the DELETE, so an unreadable or malformed one throws while the old
  // rows are still in place.
  auto righe = codici_e_descrizioni(file);
  db.esegui("DELETE FROM codici_stati_alloggiati");
  inserisci_in_blocco(
      db, "INSERT OR IGNORE INTO codici_stati_alloggiati (codice, nome_stato, codice_iso) VALUES (?, ?, NULL)", righe);
  db.commit();
}

void carica_documenti(Connessione& db, const fs::path& file) {
  if (!fs::exists(file)) return;
  // As with the states, reading comes first and the old rows go only once the new ones are in
  // memory.
  auto righe = codici_e_descrizioni(file);
  db.esegui("DELETE FROM tipi_documento");
  inserisci_in_blocco(db, "INSERT OR IGNORE INTO tipi_documento (codice, descrizione) VALUES (?, ?)", righe);
  db.commit();
}

// (belfiore, nome, provincia) of each usable ISTAT row, in file order.
std::vector<Parametri> righe_belfiore(const fs::path& file) {
  auto record = leggi_istat(file);
  if (record.empty()) return {};
  const auto& intestazione = record.front();
  // Header cells are matched by fragments, so longer wording around them does no harm: a cell
  // reading "Codice Catastale del comune" satisfies the third search.
  auto c_nome = _trova_colonna(intestazione, {"denominazione", "italiano"});
  auto c_sigla = _trova_colonna(intestazione, {"sigla", "automob"});
  auto c_codice = _trova_colonna(intestazione, {"codice", "catastale"});
  // Name and code are required; the province abbreviation is optional and is stored as "" when its
  // column is not found.
  if (!c_nome || !c_codice) return {};
  // The highest column index needed. Rows that do not reach it are skipped, which is what makes
  // the direct indexing below valid.
  size_t ultima = std::max(*c_nome, *c_codice);
  if (c_sigla) ultima = std::max(ultima, *c_sigla);
  std::vector<Parametri> righe;
  righe.reserve(record.size());
  for (size_t i = 1; i < record.size(); ++i) {
    const auto& r = record[i];
    if (r.size() <= ultima) continue;
    std::string nome = trim(r[*c_nome]), codice = trim(r[*c_codice]);
    if (nome.empty() || codice.empty()) continue;
    righe.push_back({std::move(codice), std::move(nome), campo(r, c_sigla)});
  }
  return righe;
}

void carica_belfiore(Connessione& db, const fs::path& file) {
  if (!fs::exists(file)) return;
  ricrea_tabella(db, "comuni_belfiore", CREA_BELFIORE);
  auto righe = righe_belfiore(file);
  inserisci_in_blocco(db, "INSERT INTO comuni_belfiore (belfiore, nome, provincia) VALUES (?, ?, ?)", righe);
  db.esegui_script("CREATE INDEX IF NOT EXISTS idx_belfiore_nome ON comuni_belfiore(nome)");
  db.commit();
}

// --- Windows-1252 ---

// Code points of 0x80-0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<char32_t, 32> CP1252_80_9F = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one code point as one to three bytes: 0xE0 (à) becomes C3 A0. There is no four-byte form,
// since Windows-1252 maps to nothing above 0xFFFF.
void aggiungi_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// --- CSV ---

std::vector<RecordCsv> leggi_csv(std::string_view t, char d) {
  // Left in place, the mark would stick to the first header cell and an exact match on its name
  // would fail.
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  auto errore = [](const char* cosa, size_t riga) {
    return std::runtime_error("riga " + std::to_string(riga) + ": " + cosa);
  };
  auto fine_riga = [](char c) { return c == '\r' || c == '\n'; };
  std::vector<RecordCsv> record;
  RecordCsv corrente;
  size_t i = 0, n = t.size(), riga = 1;
  // Each pass reads one field, then looks at what stopped it: a delimiter continues the record, a
  // line end closes it. An empty corrente means that a record is about to start.
  while (i < n) {
    if (corrente.empty() && fine_riga(t[i])) {
      // The empty record is pushed here because the code that closes a record pushes only
      // non-empty ones; the line end itself is still consumed below.
      record.emplace_back();  // a blank line
    } else if (t[i] == '"') {
      // Quoted text can span lines, so the opening line is remembered: an unclosed quote is
      // reported there and not at the end of the text.
      size_t riga_inizio = riga;
      std::string valore;
      for (++i;; ++i) {
        if (i >= n) throw errore("virgolette non chiuse", riga_inizio);
        if (t[i] == '"') {
          // A doubled quote adds one quote and the field goes on: "a""b" in quotes yields a"b.
          if (i + 1 < n && t[i + 1] == '"') {
            valore += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        if (t[i] == '\n') ++riga;
        valore += t[i];
      }
      // After the closing quote only a delimiter, a line end or the end of the text may follow.
      if (i < n && t[i] != d && !fine_riga(t[i])) throw errore("testo dopo le virgolette di chiusura", riga);
      corrente.push_back(std::move(valore));
    } else {
      size_t j = i;
      while (j < n && t[j] != d && !fine_riga(t[j])) {
        if (t[j] == '"') throw errore("virgolette dentro un campo senza virgolette", riga);
        ++j;
      }
      // The field may be empty: in "a,,b" the scan stops at once on the second comma and adds "".
      corrente.emplace_back(t.substr(i, j - i));
      i = j;
    }
    if (i >= n) break;
    if (t[i] == d) {
      ++i;
      if (i == n) corrente.emplace_back();  // a delimiter at the very end leaves an empty last field
      continue;
    }
    // the record ends: CRLF, LF or a lone CR
    i += (t[i] == '\r' && i + 1 < n && t[i + 1] == '\n') ? 2 : 1;
    ++riga;
    if (!corrente.empty()) record.push_back(std::move(corrente));
    // A moved-from vector has no guaranteed content, and the loop depends on corrente being empty
    // here.
    corrente.clear();
  }
  // Takes in a last record with no line end after it. When the text does end in one, corrente is
  // empty and no extra record appears.
  if (!corrente.empty()) record.push_back(std::move(corrente));
  return record;
}

std::string cp1252_a_utf8(std::string_view byte) {
  std::string out;
  // The spare sixteenth leaves room for accented letters that grow to two bytes; the string still
  // grows if that is not enough.
  out.reserve(byte.size() + byte.size() / 16);
  for (size_t i = 0; i < byte.size(); ++i) {
    auto b = static_cast<unsigned char>(byte[i]);
    // Outside 0x80-0x9F the byte value is already the Unicode code point, so only that range needs
    // the table.
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) {
      cp = CP1252_80_9F[b - 0x80];
      if (cp == 0) {
        static const char* cifre = "0123456789ABCDEF";
        // The position is a byte offset counted from 0, not a line number.
        throw std::runtime_error(std::string("byte 0x") + cifre[b >> 4] + cifre[b & 0xF] +
                                 " non previsto in Windows-1252 (posizione " + std::to_string(i) + ")");
      }
    }
    aggiungi_utf8(out, cp);
  }
  return out;
}

// --- loading ---

bool carica_tutto(Connessione& db, bool forza) {
  // The test is for equality, not order, so a stored version that is newer also triggers a reload.
  if (!forza && _impostazione(db, CHIAVE_VERSIONE, "") == DATI_UFFICIALI_VERSIONE) return false;
  const fs::path dati = config::percorsi().PACKAGE_DIR / "data";
  try {
    carica_comuni(db, dati / "alloggiati" / "comuni.csv");
    carica_stati(db, dati / "alloggiati" / "stati.csv");
    carica_documenti(db, dati / "alloggiati" / "documenti.csv");
    carica_belfiore(db, dati / "istat" / "Elenco-comuni-italiani.csv");
    // Written last on purpose: storing it earlier would make a failed load look complete and stop
    // the next attempt.
    database::scrivi_impostazione(db, CHIAVE_VERSIONE, DATI_UFFICIALI_VERSIONE);
    db.commit();
  } catch (...) {
    // A half-loaded table must not be committed later by the caller together
    // with something else.
    try {
      db.rollback();
    } catch (...) {
    }
    throw;
  }
  return true;
}

std::optional<size_t> _trova_colonna(const std::vector<std::string>& intestazioni,
                                     const std::vector<std::string>& testi) {
  for (size_t i = 0; i < intestazioni.size(); ++i) {
    std::string cella = minuscolo(intestazioni[i]);
    // Only the cell is lower-cased, so a capital letter in testi would never match. The leftmost
    // matching cell wins, and an empty testi matches the first cell.
    bool tutti = std::all_of(testi.begin(), testi.end(),
                             [&](const std::string& t) { return cella.find(t) != std::string::npos; });
    if (tutti) return i;
  }
  return std::nullopt;
}

std::string _impostazione(Connessione& db, std::string_view chiave, std::string_view predefinito) {
  return database::leggi_impostazione(db, chiave).value_or(std::string(predefinito));
}

}  // namespace velmora::data_loader
