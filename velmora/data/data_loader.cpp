#include "velmora/data/data_loader.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "velmora/data/csv.h"
#include "velmora/testo.h"

namespace velmora::data_loader {

namespace fs = std::filesystem;
using csv::RecordCsv;

namespace {

// The lookup tables as the schema script defines them: a reload drops the two
// municipality tables and must give them back unchanged.
constexpr const char* CREA_COMUNI = R"(CREATE TABLE comuni (
    codice TEXT PRIMARY KEY,
    nome TEXT NOT NULL,
    provincia TEXT,
    valido INTEGER DEFAULT 1
))";
constexpr const char* CREA_BELFIORE = R"(CREATE TABLE comuni_belfiore (
    belfiore TEXT,
    nome TEXT NOT NULL,
    provincia TEXT
))";

// --- reading the files ---

std::string leggi_byte(const fs::path& file) {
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
    return csv::leggi_csv(testo, delimitatore);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("File dei dati ufficiali non valido " + file.string() + ": " + e.what());
  }
}

std::vector<RecordCsv> leggi_alloggiati(const fs::path& file) {
  std::string testo = leggi_byte(file);
  if (!utf8_valido(testo)) {
    throw std::runtime_error("File dei dati ufficiali non valido " + file.string() + ": non è testo UTF-8");
  }
  return analizza(file, testo, ',');
}

std::vector<RecordCsv> leggi_istat(const fs::path& file) {
  std::string byte = leggi_byte(file);
  std::string utf8;
  try {
    utf8 = csv::cp1252_a_utf8(byte);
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
      if (d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = static_cast<char>(d + 32);  // 0x97 is ×
      ++i;
    }
  }
  return r;
}

// --- the four lists ---

std::optional<std::vector<Parametri>> righe_comuni(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  auto record = leggi_alloggiati(file);
  std::vector<Parametri> righe;
  if (record.empty()) return righe;
  const auto& intestazione = record.front();
  auto c_codice = colonna_esatta(intestazione, "Codice");
  auto c_nome = colonna_esatta(intestazione, "Descrizione");
  auto c_provincia = colonna_esatta(intestazione, "Provincia");
  auto c_fine = colonna_esatta(intestazione, "DataFineVal");
  righe.reserve(record.size());
  for (size_t i = 1; i < record.size(); ++i) {
    std::string codice = campo(record[i], c_codice), nome = campo(record[i], c_nome);
    if (codice.empty() || nome.empty()) continue;
    int valido = campo(record[i], c_fine).empty() ? 1 : 0;
    righe.push_back({std::move(codice), std::move(nome), campo(record[i], c_provincia), valido});
  }
  return righe;
}

// Code and description of each usable row of a two-column list.
std::optional<std::vector<Parametri>> codici_e_descrizioni(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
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

// (belfiore, nome, provincia) of each usable ISTAT row, in file order; an
// unusable header gives no rows, so the table is left empty.
std::optional<std::vector<Parametri>> righe_belfiore(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  auto record = leggi_istat(file);
  std::vector<Parametri> righe;
  if (record.empty()) return righe;
  const auto& intestazione = record.front();
  auto c_nome = _trova_colonna(intestazione, {"denominazione", "italiano"});
  auto c_sigla = _trova_colonna(intestazione, {"sigla", "automob"});
  auto c_codice = _trova_colonna(intestazione, {"codice", "catastale"});
  if (!c_nome || !c_codice) return righe;
  size_t ultima = std::max(*c_nome, *c_codice);
  if (c_sigla) ultima = std::max(ultima, *c_sigla);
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

// --- writing the tables ---

// One prepared statement for every row.
void inserisci_tutte(Connessione& db, std::string_view sql, const std::vector<Parametri>& righe) {
  auto inserimento = db.prepara(sql);
  for (const auto& riga : righe) inserimento.esegui(riga);
}

void ricrea_tabella(Connessione& db, const char* nome, const char* crea) {
  // Table names are the program's own constants.
  db.esegui(std::string("DROP TABLE IF EXISTS ") + nome);
  db.esegui(crea);
}

}  // namespace

ListeUfficiali leggi_liste(const fs::path& cartella_dati) {
  ListeUfficiali liste;
  liste.comuni = righe_comuni(cartella_dati / "alloggiati" / "comuni.csv");
  liste.stati = codici_e_descrizioni(cartella_dati / "alloggiati" / "stati.csv");
  liste.documenti = codici_e_descrizioni(cartella_dati / "alloggiati" / "documenti.csv");
  liste.belfiore = righe_belfiore(cartella_dati / "istat" / "Elenco-comuni-italiani.csv");
  return liste;
}

void scrivi_liste(Connessione& db, const ListeUfficiali& liste) {
  Transazione t(db);
  if (liste.comuni) {
    ricrea_tabella(db, "comuni", CREA_COMUNI);
    // OR IGNORE on the key: the first occurrence of a code wins.
    inserisci_tutte(db, "INSERT OR IGNORE INTO comuni (codice, nome, provincia, valido) VALUES (?, ?, ?, ?)",
                    *liste.comuni);
    db.esegui("CREATE INDEX IF NOT EXISTS idx_comuni_nome ON comuni(nome)");
  }
  if (liste.stati) {
    db.esegui("DELETE FROM codici_stati_alloggiati");
    inserisci_tutte(db,
                    "INSERT OR IGNORE INTO codici_stati_alloggiati (codice, nome_stato, codice_iso) VALUES (?, ?, NULL)",
                    *liste.stati);
  }
  if (liste.documenti) {
    db.esegui("DELETE FROM tipi_documento");
    inserisci_tutte(db, "INSERT OR IGNORE INTO tipi_documento (codice, descrizione) VALUES (?, ?)", *liste.documenti);
  }
  if (liste.belfiore) {
    ricrea_tabella(db, "comuni_belfiore", CREA_BELFIORE);
    inserisci_tutte(db, "INSERT INTO comuni_belfiore (belfiore, nome, provincia) VALUES (?, ?, ?)", *liste.belfiore);
    db.esegui("CREATE INDEX IF NOT EXISTS idx_belfiore_nome ON comuni_belfiore(nome)");
  }
  t.commit();
}

std::optional<size_t> _trova_colonna(const std::vector<std::string>& intestazioni,
                                     const std::vector<std::string>& testi) {
  for (size_t i = 0; i < intestazioni.size(); ++i) {
    std::string cella = minuscolo(intestazioni[i]);
    bool tutti = std::all_of(testi.begin(), testi.end(),
                             [&](const std::string& t) { return cella.find(t) != std::string::npos; });
    if (tutti) return i;
  }
  return std::nullopt;
}

}  // namespace velmora::data_loader
