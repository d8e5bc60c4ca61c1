// The municipality table brought up to date from a CSV file the user uploads
// (the police portal's list: code, name, province, end of validity).
#include <stdexcept>

#include "velmora/data/csv.h"
#include "velmora/services/manutenzione.h"
#include "velmora/testo.h"

namespace velmora::manutenzione {

namespace {

// Every byte its own character: the decoding that cannot fail.
std::string latin1_a_utf8(std::string_view byte) {
  std::string out;
  out.reserve(byte.size() + byte.size() / 8);
  for (unsigned char b : byte) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string primi_caratteri(std::string_view testo, size_t n) {
  size_t i = 0;
  for (size_t contati = 0; i < testo.size() && contati < n; ++contati) {
    ++i;
    while (i < testo.size() && (static_cast<unsigned char>(testo[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(testo.substr(0, i));
}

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
  std::string_view riga = testo.substr(0, testo.find('\n'));
  size_t punti_e_virgola = 0, virgole = 0;
  for (char c : riga) {
    punti_e_virgola += c == ';';
    virgole += c == ',';
  }
  return punti_e_virgola >= virgole ? ';' : ',';
}

std::string _decodifica(std::string_view byte) {
  if (utf8_valido(byte)) {
    if (inizia_con(byte, "\xEF\xBB\xBF")) byte.remove_prefix(3);
    return std::string(byte);
  }
  // Files said to be Latin-1 are often Windows-1252 (curly apostrophes, the
  // euro sign); the five bytes that code page leaves out keep their Latin-1 meaning.
  try {
    return csv::cp1252_a_utf8(byte);
  } catch (const std::runtime_error&) {
    return latin1_a_utf8(byte);
  }
}

Esito<long long> import_comuni(Connessione& db, std::string_view byte) {
  const std::string testo = _decodifica(byte);
  std::vector<csv::RecordCsv> record;
  try {
    record = csv::leggi_csv(testo, _rileva_delim(testo));
  } catch (const std::runtime_error& e) {
    return Errori{{std::string("File CSV non leggibile: ") + e.what() + "."}};
  }
  size_t inizio = !record.empty() && intestazione(record.front()) ? 1 : 0;
  long long importati = 0;
  Transazione t(db);
  auto upsert = db.prepara(
      "INSERT INTO comuni (codice, nome, provincia, valido) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (codice) DO UPDATE SET nome = excluded.nome, provincia = excluded.provincia, "
      "valido = excluded.valido");
  for (size_t i = inizio; i < record.size(); ++i) {
    const auto& r = record[i];
    if (r.size() < 2) continue;
    std::string codice = trim(r[0]), nome = trim(r[1]);
    if (codice.empty() || nome.empty()) continue;
    std::optional<std::string> provincia;
    if (r.size() >= 3) provincia = primi_caratteri(maiuscolo_ascii(trim(r[2])), 2);
    int valido = (r.size() >= 4 && !trim(r[3]).empty()) ? 0 : 1;
    upsert.esegui({codice, nome, provincia, valido});
    ++importati;
  }
  t.commit();
  return importati;
}

std::string messaggio_import(long long importati) {
  return "Importati/aggiornati " + std::to_string(importati) + " comuni.";
}

}  // namespace velmora::manutenzione
