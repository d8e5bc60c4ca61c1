// The municipality table brought up to date from a CSV file the user uploads
// (the police portal's list: code, name, province, end of validity).
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "velmora/data/csv.h"
#include "velmora/services/manutenzione.h"
#include "velmora/testo.h"

namespace velmora::manutenzione {

namespace {

// The first `n` characters (not bytes) of a UTF-8 text.
std::string primi_caratteri(std::string_view testo, size_t n) {
  size_t i = 0;
  for (size_t contati = 0; i < testo.size() && contati < n; ++contati) {
    // One byte for the lead, then the loop takes its continuation bytes (10xxxxxx), so a cut never
    // splits a character: two characters of "Èa" are three bytes.
    ++i;
    while (i < testo.size() && (static_cast<unsigned char>(testo[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(testo.substr(0, i));
}

// Joins the fields and lowers them so that one substring search covers every column; a keyword
// inside a longer word counts too.
bool intestazione(const csv::RecordCsv& record) {
  if (record.empty()) return false;
  std::string unito;
  for (size_t i = 0; i < record.size(); ++i) unito += (i ? "," : "") + record[i];
  unito = minuscolo_ascii(unito);
  for (const char* parola : {"descrizione", "codice", "comune", "nome"}) {
    if (unito.find(parola) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

char _rileva_delim(std::string_view testo) {
  // With no line break find gives npos, and substr then takes the whole text.
  std::string_view riga = testo.substr(0, testo.find('\n'));
  size_t punti_e_virgola = 0, virgole = 0;
  for (char c : riga) {
    punti_e_virgola += c == ';';
    virgole += c == ',';
  }
  // A tie goes to the semicolon, also when the line has neither: "H501;Roma, centro" has one of
  // each and splits into two fields.
  return punti_e_virgola >= virgole ? ';' : ',';
}

std::string _decodifica(std::string_view byte) {
  std::istringstream in{std::string(byte)};
  std::string testo;
  csv::leggi_utf8(in, csv::rileva_codifica(in), [&](std::string_view pezzo) { testo.append(pezzo); });
  return testo;
}

namespace {

// The first line decides the delimiter: the text is kept until it is whole
// (or long past what a header needs), then read record by record.
class LetturaComuni {
 public:
  explicit LetturaComuni(csv::LettoreCsv::Consegna consegna) : consegna_(std::move(consegna)) {}
  void aggiungi(std::string_view pezzo) {
    if (lettore_) return lettore_->aggiungi(pezzo);
    inizio_.append(pezzo);
    // The size limit keeps a file without line breaks from piling up in memory; the delimiter is
    // then judged on what has arrived.
    if (inizio_.find('\n') != std::string::npos || inizio_.size() >= 64 * 1024) avvia();
  }
  void fine() {
    // A file of one short unterminated line, or an empty one, never reached avvia(): without this
    // call there would be no reader to finish.
    if (!lettore_) avvia();
    lettore_->fine();
  }

 private:
  void avvia() {
    lettore_.emplace(_rileva_delim(inizio_), consegna_);
    // The kept text goes in first, so the reader sees the file whole and in order.
    lettore_->aggiungi(inizio_);
    inizio_ = std::string();
  }
  csv::LettoreCsv::Consegna consegna_;
  std::string inizio_;
  std::optional<csv::LettoreCsv> lettore_;
};

std::string codice_carattere(char32_t c) {
  static const char* cifre = "0123456789ABCDEF";
  std::string s = "U+";
  // Four hex digits, highest first: 0x1F gives 0, 0, 1, F, hence "U+001F".
  for (int spostamento = 12; spostamento >= 0; spostamento -= 4) s += cifre[(c >> spostamento) & 0xF];
  return s;
}

}  // namespace

Esito<long long> import_comuni(Connessione& db, std::istream& in) {
  long long importati = 0;
  // Opened before the first record is read: leaving without the commit keeps none of the rows
  // written before a bad line.
  Transazione t(db);
  // Prepared once and run for each record. A code repeated in the file updates its own row, so the
  // last line wins, and each write is counted.
  auto upsert = db.prepara(
      "INSERT INTO comuni (codice, nome, provincia, valido) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (codice) DO UPDATE SET nome = excluded.nome, provincia = excluded.provincia, "
      "valido = excluded.valido");
  bool primo = true;
  auto scrivi = [&](csv::RecordCsv&& r, size_t riga) {
    // A name never holds a control character; a NUL is the mark of a file
    // read in the wrong encoding. Nothing of such a file is written.
    for (const auto& campo : r) {
      // Comes before the header and length tests, so skipped records are checked too. The
      // exception ends the reading and becomes the refusal below.
      if (auto c = csv::carattere_di_controllo(campo)) {
        throw std::runtime_error("riga " + std::to_string(riga) + ": un campo contiene un carattere di controllo (" +
                                 codice_carattere(*c) + "), che in un elenco di comuni non può esserci");
      }
    }
    // Only the first record can be a header; a later municipality whose name contains "nome" is
    // kept.
    const bool intestazione_saltata = primo && intestazione(r);
    primo = false;
    if (intestazione_saltata || r.size() < 2) return;
    std::string codice = trim(r[0]), nome = trim(r[1]);
    if (codice.empty() || nome.empty()) return;
    std::optional<std::string> provincia;
    // Null when the column is absent, empty when it is there but blank; " roma " becomes "RO".
    if (r.size() >= 3) provincia = primi_caratteri(maiuscolo_ascii(trim(r[2])), 2);
    // Any text in the fourth column marks the municipality as ended; the date itself is not read.
    int valido = (r.size() >= 4 && !trim(r[3]).empty()) ? 0 : 1;
    upsert.esegui({codice, nome, provincia, valido});
    ++importati;
  };
  try {
    LetturaComuni lettura(scrivi);
    csv::leggi_utf8(in, csv::rileva_codifica(in), [&](std::string_view pezzo) { lettura.aggiungi(pezzo); });
    lettura.fine();
  } catch (const ErroreDatabase&) {
    // Caught ahead of the general handler so that a database failure reaches the caller instead of
    // being reported as an unreadable CSV.
    throw;
  } catch (const std::runtime_error& e) {
    return Errori{{std::string("File CSV non leggibile: ") + e.what() + "."}};
  }
  t.commit();
  return importati;
}

Esito<long long> import_comuni_file(Connessione& db, const std::filesystem::path& file) {
  // Binary, because the encoding is recognised from the raw bytes and line-end translation would
  // corrupt UTF-16.
  std::ifstream in(file, std::ios::binary);
  // The stream need not set errno, so ENOENT stands in when it is zero.
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "Impossibile leggere il file caricato");
  return import_comuni(db, in);
}

Esito<long long> import_comuni(Connessione& db, std::string_view byte) {
  std::istringstream in{std::string(byte)};
  return import_comuni(db, in);
}

std::string messaggio_import(long long importati) {
  return "Importati/aggiornati " + std::to_string(importati) + " comuni.";
}

}  // namespace velmora::manutenzione
