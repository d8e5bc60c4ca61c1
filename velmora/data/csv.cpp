/*
 * Turns delimited text into records and Windows-1252 bytes into UTF-8. The parser makes one pass
 * over the text, gathering fields into a current record that moves to the result at each line end,
 * and counts lines for its error messages. The two functions are independent: text in the code
 * page has to be converted before it is parsed if its fields are to be UTF-8.
 */
#include "velmora/data/csv.h"

#include <array>
#include <stdexcept>

namespace velmora::csv {

namespace {

// Code points of 0x80-0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<char32_t, 32> CP1252_80_9F = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes one to three bytes, enough for code points below 0x10000: 0x20AC becomes E2 82 AC.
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

std::vector<RecordCsv> leggi_csv(std::string_view t, char d) {
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  auto errore = [](const char* cosa, size_t riga) {
    return std::runtime_error("riga " + std::to_string(riga) + ": " + cosa);
  };
  auto fine_riga = [](char c) { return c == '\r' || c == '\n'; };
  std::vector<RecordCsv> record;
  RecordCsv corrente;
  size_t i = 0, n = t.size(), riga = 1;
  while (i < n) {
    // Only a line end with no field before it is a blank line; with ';' as delimiter, "a;" and a
    // line end gives two fields, the second empty.
    if (corrente.empty() && fine_riga(t[i])) {
      record.emplace_back();  // a blank line
    } else if (t[i] == '"') {
      size_t riga_inizio = riga;
      std::string valore;
      for (++i;; ++i) {
        if (i >= n) throw errore("virgolette non chiuse", riga_inizio);
        if (t[i] == '"') {
          if (i + 1 < n && t[i + 1] == '"') {
            valore += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        // Counting LF alone makes a CRLF inside quotes one line.
        if (t[i] == '\n') ++riga;
        valore += t[i];
      }
      if (i < n && t[i] != d && !fine_riga(t[i])) throw errore("testo dopo le virgolette di chiusura", riga);
      corrente.push_back(std::move(valore));
    } else {
      size_t j = i;
      while (j < n && t[j] != d && !fine_riga(t[j])) {
        if (t[j] == '"') throw errore("virgolette dentro un campo senza virgolette", riga);
        ++j;
      }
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
    // Empty here only after a blank line, whose record was already added above.
    if (!corrente.empty()) record.push_back(std::move(corrente));
    corrente.clear();
  }
  // The last record may lack a line end; if it had one, nothing is left to add.
  if (!corrente.empty()) record.push_back(std::move(corrente));
  return record;
}

std::string cp1252_a_utf8(std::string_view byte) {
  std::string out;
  out.reserve(byte.size() + byte.size() / 16);
  for (size_t i = 0; i < byte.size(); ++i) {
    auto b = static_cast<unsigned char>(byte[i]);
    // Outside 0x80-0x9F the byte is its own code point: 0xE8 is è.
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) {
      cp = CP1252_80_9F[b - 0x80];
      if (cp == 0) {
        static const char* cifre = "0123456789ABCDEF";
        throw std::runtime_error(std::string("byte 0x") + cifre[b >> 4] + cifre[b & 0xF] +
                                 " non previsto in Windows-1252 (posizione " + std::to_string(i) + ")");
      }
    }
    aggiungi_utf8(out, cp);
  }
  return out;
}

}  // namespace velmora::csv
