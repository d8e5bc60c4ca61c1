// The CSV reader and the decoding of uploaded lists (UTF-16, UTF-8,
// Windows-1252, Latin-1), and the municipality import that reads them into its table.
#include <sstream>
#include <stdexcept>

#include "supporto_fuzz.h"
#include "velmora/data/csv.h"
#include "velmora/services/manutenzione.h"
#include "velmora/sqlite.h"
#include "velmora/testo.h"

using namespace velmora;
using csv::RecordCsv;

namespace {

std::string quotato(const std::vector<RecordCsv>& record, char d) {
  std::string out;
  for (const auto& r : record) {
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) out += d;
      out += '"';
      for (char c : r[i]) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
    }
    out += "\n";
  }
  return out;
}

// Without quotes a CSV text is lines (CRLF, LF or CR) of fields between delimiters.
std::vector<RecordCsv> senza_virgolette(std::string_view t, char d) {
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  std::vector<RecordCsv> out;
  size_t i = 0;
  while (i < t.size()) {
    size_t fine = t.find_first_of("\r\n", i);
    std::string_view riga = t.substr(i, fine == std::string_view::npos ? std::string_view::npos : fine - i);
    RecordCsv r;
    if (!riga.empty()) {
      for (auto c : fuzz::campi(riga, d)) r.emplace_back(c);
    }
    out.push_back(std::move(r));
    if (fine == std::string_view::npos) break;
    i = fine + ((t[fine] == '\r' && fine + 1 < t.size() && t[fine + 1] == '\n') ? 2 : 1);
  }
  return out;
}

bool indefinito_1252(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

size_t conta_caratteri(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

Connessione& db_comuni() {
  static Connessione db(":memory:");
  static bool pronta = (db.esegui_script(
                            "CREATE TABLE comuni (codice TEXT PRIMARY KEY, nome TEXT NOT NULL, provincia TEXT, "
                            "valido INTEGER DEFAULT 1)"),
                        true);
  (void)pronta;
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  std::string_view byte = fuzz::testo(dati, n);

  // Windows-1252: one character per byte, refused only for its five undefined bytes.
  bool indefiniti = false;
  for (unsigned char b : byte) indefiniti |= indefinito_1252(b);
  try {
    std::string utf8 = csv::cp1252_a_utf8(byte);
    VERIFICA(!indefiniti, byte);
    VERIFICA(fuzz::utf8_corretto(utf8) && conta_caratteri(utf8) == n, byte);
  } catch (const std::runtime_error&) {
    VERIFICA(indefiniti, byte);
  }

  // An upload is read as UTF-16 when it says so or looks so, as UTF-8 when it
  // is that (without its byte-order mark), else as a single-byte code page.
  std::istringstream in{std::string(byte)};
  const csv::Codifica codifica = csv::rileva_codifica(in);
  const bool utf16 = codifica == csv::Codifica::UTF16LE || codifica == csv::Codifica::UTF16BE;
  std::string testo;
  try {
    testo = manutenzione::_decodifica(byte);
  } catch (const std::runtime_error&) {
    VERIFICA(utf16, byte);  // only UTF-16 can be invalid
    auto esito = manutenzione::import_comuni(db_comuni(), byte);
    VERIFICA(!esito.ok() && esito.errori().front().starts_with("File CSV non leggibile: "), byte);
    return 0;
  }
  VERIFICA(fuzz::utf8_corretto(testo), byte);
  if (utf16) {
    VERIFICA(conta_caratteri(testo) <= n / 2, byte);
  } else if (fuzz::utf8_corretto(byte)) {
    VERIFICA(codifica == csv::Codifica::UTF8, byte);
    VERIFICA(testo == (byte.starts_with("\xEF\xBB\xBF") ? byte.substr(3) : byte), byte);
  } else {
    VERIFICA(conta_caratteri(testo) == n, byte);
  }

  char d = manutenzione::_rileva_delim(testo);
  VERIFICA(d == ';' || d == ',', testo);
  std::vector<RecordCsv> record;
  bool letto = true;
  try {
    record = csv::leggi_csv(testo, d);
  } catch (const std::runtime_error& e) {
    letto = false;
    // Only a quote can make a text unreadable, and the message says on which line.
    VERIFICA(testo.find('"') != std::string::npos, testo);
    VERIFICA(std::string_view(e.what()).starts_with("riga "), e.what());
  }
  bool controlli = false;  // a control character in a field
  if (letto) {
    // Read in two pieces cut anywhere, the same records.
    std::vector<RecordCsv> a_pezzi;
    csv::LettoreCsv lettore(d, [&](RecordCsv&& r, size_t) { a_pezzi.push_back(std::move(r)); });
    std::string_view senza_bom = std::string_view(testo).substr(testo.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    lettore.aggiungi(senza_bom.substr(0, n % (senza_bom.size() + 1)));
    lettore.aggiungi(senza_bom.substr(n % (senza_bom.size() + 1)));
    lettore.fine();
    VERIFICA(a_pezzi == record, testo);
    for (const auto& r : record) {
      for (const auto& campo : r) controlli |= csv::carattere_di_controllo(campo).has_value();
    }
    if (testo.find('"') == std::string::npos) VERIFICA(record == senza_virgolette(testo, d), testo);
    // Written back with every field quoted, the records read back the same.
    VERIFICA(csv::leggi_csv(quotato(record, d), d) == record, testo);
    for (const auto& r : record) {
      for (const auto& campo : r) VERIFICA(fuzz::utf8_corretto(campo), campo);
    }
  }

  // The import: every usable record written, or the reason; names stay whole UTF-8 text.
  Connessione& db = db_comuni();
  db.esegui("DELETE FROM comuni");
  auto esito = manutenzione::import_comuni(db, byte);
  // Refused for a stray quote or a control character, read otherwise.
  VERIFICA(esito.ok() == (letto && !controlli), testo);
  if (esito.ok()) {
    auto righe = db.query("SELECT codice, nome, provincia, valido FROM comuni");
    VERIFICA(static_cast<long long>(righe.size()) <= *esito, testo);
    for (const auto& r : righe) {
      VERIFICA(!trim(r.testo("codice")).empty() && !trim(r.testo("nome")).empty(), testo);
      VERIFICA(fuzz::utf8_corretto(r.testo("nome")) && fuzz::utf8_corretto(r.testo("provincia")), testo);
      VERIFICA(conta_caratteri(r.testo("provincia")) <= 2, r.testo("provincia"));
      VERIFICA(r.intero("valido") == 0 || r.intero("valido") == 1, testo);
    }
  } else {
    VERIFICA(!esito.errori().empty() && esito.errori().front().starts_with("File CSV non leggibile: "), testo);
  }
  return 0;
}
