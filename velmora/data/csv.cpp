/*
 * Turns uploaded or shipped text of varying encodings into UTF-8 and splits CSV text into records.
 * For a stream, rileva_codifica picks the encoding and leggi_utf8 then delivers the converted text
 * piece by piece, in a form LettoreCsv::aggiungi can take directly; both rewind the stream first,
 * so it must be seekable. The reader is a state machine whose state survives between pieces, so a
 * cut may fall anywhere, and fine() must follow the last piece to release a record without a line
 * break. leggi_csv runs the same reader over text already in memory.
 */
#include "velmora/data/csv.h"

#include <array>
#include <stdexcept>

#include "velmora/testo.h"

namespace velmora::csv {

namespace {

// Code points of 0x80-0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<char32_t, 32> CP1252_80_9F = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Appends one code point as one to four bytes, six bits in each continuation byte: 0x20AC becomes
// E2 82 AC. Surrogates are not checked here, so the UTF-16 reader pairs them before calling.
void aggiungi_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void LettoreCsv::chiudi_campo() {
  corrente_.push_back(std::move(campo_));
  // A moved-from string has an unspecified value, so it is cleared before the next field is
  // collected.
  campo_.clear();
}

void LettoreCsv::chiudi_record() {
  // The record is handed over with its starting line, which differs from riga_ when a quoted field
  // spans lines. The callback may move the fields out.
  consegna_(std::move(corrente_), riga_record_);
  corrente_.clear();
}

// Called after the record is delivered, since it moves riga_record_ on to the next line. A CR
// counts the line at once and DOPO_CR then absorbs an LF that follows, even one arriving in the
// next piece.
void LettoreCsv::fine_riga(char c) {
  ++riga_;
  riga_record_ = riga_;
  stato_ = c == '\r' ? Stato::DOPO_CR : Stato::INIZIO_RECORD;
}

void LettoreCsv::aggiungi(std::string_view pezzo) {
  auto errore = [](const char* cosa, size_t riga) {
    return std::runtime_error("riga " + std::to_string(riga) + ": " + cosa);
  };
  for (size_t i = 0; i < pezzo.size(); ++i) {
    const char c = pezzo[i];
    const bool a_capo = c == '\r' || c == '\n';
    switch (stato_) {
      case Stato::DOPO_CR:
        // Any character other than LF falls through and is handled as the start of a record, so
        // two CRs in a row give a blank line.
        stato_ = Stato::INIZIO_RECORD;
        if (c == '\n') {
          riga_record_ = riga_;
          break;  // CRLF: one line break
        }
        [[fallthrough]];
      case Stato::INIZIO_RECORD:
        // A line break here gives a record with no fields, whereas one in INIZIO_CAMPO follows a
        // delimiter and adds an empty field: "a,\n" gives two fields.
        if (a_capo) {
          chiudi_record();  // a blank line
          fine_riga(c);
          break;
        }
        [[fallthrough]];
      case Stato::INIZIO_CAMPO:
        if (c == '"') {
          stato_ = Stato::VIRGOLETTE;
          // Remembered so that an unclosed quote is reported where it opened, not at the end of
          // the text.
          riga_virgolette_ = riga_;
        } else if (c == d_) {
          chiudi_campo();
          stato_ = Stato::INIZIO_CAMPO;
        } else if (a_capo) {
          chiudi_campo();  // a delimiter just before the line break: an empty last field
          chiudi_record();
          fine_riga(c);
        } else {
          campo_ += c;
          stato_ = Stato::NORMALE;
        }
        break;
      case Stato::NORMALE:
        if (c == d_) {
          chiudi_campo();
          stato_ = Stato::INIZIO_CAMPO;
        } else if (a_capo) {
          chiudi_campo();
          chiudi_record();
          fine_riga(c);
        } else if (c == '"') {
          throw errore("virgolette dentro un campo senza virgolette", riga_);
        } else {
          campo_ += c;
        }
        break;
      case Stato::VIRGOLETTE:
        if (c == '"') {
          stato_ = Stato::DOPO_VIRGOLETTE;
        } else {
          // Delimiters and line breaks are plain content here. Only LF advances the count, so a
          // CRLF inside quotes counts once.
          if (c == '\n') ++riga_;
          campo_ += c;
        }
        break;
      case Stato::DOPO_VIRGOLETTE:
        // The previous quote was either the closing one or half of a doubled one, and this
        // character decides. For "a""b" the second quote in a row adds one quote and reopens the
        // field, giving a"b.
        if (c == '"') {
          campo_ += '"';
          stato_ = Stato::VIRGOLETTE;
        } else if (c == d_) {
          chiudi_campo();
          stato_ = Stato::INIZIO_CAMPO;
        } else if (a_capo) {
          chiudi_campo();
          chiudi_record();
          fine_riga(c);
        } else {
          throw errore("testo dopo le virgolette di chiusura", riga_);
        }
        break;
    }
  }
}

// In the two record-start states nothing is pending, so text ending in a line break yields no
// extra empty record. A second call likewise delivers nothing.
void LettoreCsv::fine() {
  switch (stato_) {
    case Stato::VIRGOLETTE:
      throw std::runtime_error("riga " + std::to_string(riga_virgolette_) + ": virgolette non chiuse");
    case Stato::INIZIO_CAMPO:  // a delimiter at the very end leaves an empty last field
    case Stato::NORMALE:
    case Stato::DOPO_VIRGOLETTE:
      chiudi_campo();
      chiudi_record();
      break;
    case Stato::INIZIO_RECORD:
    case Stato::DOPO_CR: break;
  }
  stato_ = Stato::INIZIO_RECORD;
}

std::vector<RecordCsv> leggi_csv(std::string_view t, char d) {
  // Left in place, the mark would become part of the first field, and an opening quote after it
  // would be rejected as stray.
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  std::vector<RecordCsv> record;
  LettoreCsv lettore(d, [&](RecordCsv&& r, size_t) { record.push_back(std::move(r)); });
  lettore.aggiungi(t);
  lettore.fine();
  return record;
}

std::optional<char32_t> carattere_di_controllo(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (b < 0x20 || b == 0x7F) return b;
    // U+0080-U+009F are C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < t.size()) {
      const auto dopo = static_cast<unsigned char>(t[i + 1]);
      // After C2 the second byte equals the code point, so C2 85 returns 0x85.
      if (dopo >= 0x80 && dopo <= 0x9F) return dopo;
    }
  }
  return std::nullopt;
}

namespace {

constexpr size_t PEZZO = 64 * 1024;

// Reads up to PEZZO bytes; empty at the end.
std::string_view leggi_pezzo(std::istream& in, std::string& buffer) {
  buffer.resize(PEZZO);
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // The view points into the caller's buffer and is valid until the next read. gcount gives the
  // true length of a short last piece.
  return std::string_view(buffer.data(), static_cast<size_t>(in.gcount()));
}

void riavvolgi(std::istream& in) {
  // A short read sets the fail bit, and seekg does nothing while it is set, so the state is
  // cleared first.
  in.clear();
  in.seekg(0);
}

// How many bytes the UTF-8 sequence led by `b` has (1 for a byte that cannot lead one).
size_t lunghezza_sequenza(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// UTF-16 without a byte-order mark, by where the NUL bytes fall in the first
// characters: Latin text has a NUL in the high half of nearly every one.
std::optional<Codifica> utf16_senza_bom(std::string_view inizio) {
  const size_t coppie = inizio.size() / 2;
  if (coppie == 0) return std::nullopt;
  size_t zero_dispari = 0, zero_pari = 0;
  for (size_t i = 0; i < coppie; ++i) {
    const bool pari = inizio[2 * i] == '\0', dispari = inizio[2 * i + 1] == '\0';
    // A pair of two NULs counts for neither side.
    if (dispari && !pari) ++zero_dispari;
    if (pari && !dispari) ++zero_pari;
  }
  // At least a third of the pairs must have their NUL on one side, and the other side at most an
  // eighth as many. "a\0b\0" has two pairs and two odd NULs: 6 >= 2 and 0 <= 2, so little-endian.
  if (zero_dispari * 3 >= coppie && zero_pari * 8 <= zero_dispari) return Codifica::UTF16LE;
  if (zero_pari * 3 >= coppie && zero_dispari * 8 <= zero_pari) return Codifica::UTF16BE;
  return std::nullopt;
}

}  // namespace

Codifica rileva_codifica(std::istream& in) {
  std::string buffer;
  riavvolgi(in);
  const std::string inizio(leggi_pezzo(in, buffer).substr(0, 4096));
  riavvolgi(in);
  if (inizio.starts_with("\xFF\xFE")) return Codifica::UTF16LE;
  if (inizio.starts_with("\xFE\xFF")) return Codifica::UTF16BE;
  if (!inizio.starts_with("\xEF\xBB\xBF")) {
    if (auto utf16 = utf16_senza_bom(inizio)) return *utf16;
  }
  // All of it, once: valid UTF-8, and any byte Windows-1252 leaves undefined.
  bool utf8 = true, indefiniti = false;
  std::string resto;  // a sequence cut by the end of a piece
  for (std::string_view pezzo; !(pezzo = leggi_pezzo(in, buffer)).empty();) {
    for (char c : pezzo) {
      const auto b = static_cast<unsigned char>(c);
      // Valid UTF-8 can set this too (C3 81 contains 0x81), but the flag is read only once UTF-8
      // has been ruled out.
      if (b >= 0x80 && b <= 0x9F && CP1252_80_9F[b - 0x80] == 0) indefiniti = true;
    }
    // The scan goes on after UTF-8 fails, because an undefined byte further on still decides
    // between the last two encodings.
    if (!utf8) continue;
    std::string testo = resto;
    testo.append(pezzo);
    // Where the last sequence starts, if it may go on in the next piece.
    size_t taglio = testo.size();
    // Walks back over continuation bytes to the last lead byte. A piece ending in E2 82 stops at k
    // = 2 with a length of 3, so both bytes wait for the next piece; with E2 82 AC the length
    // equals k and nothing is held back.
    for (size_t k = 1; k <= 3 && k <= testo.size(); ++k) {
      const auto b = static_cast<unsigned char>(testo[testo.size() - k]);
      if ((b & 0xC0) == 0x80) continue;
      if (lunghezza_sequenza(b) > k) taglio = testo.size() - k;
      break;
    }
    utf8 = utf8_valido(std::string_view(testo).substr(0, taglio));
    resto = testo.substr(taglio);
  }
  if (utf8 && !resto.empty()) utf8 = false;  // the text ends inside a character
  riavvolgi(in);
  if (utf8) return Codifica::UTF8;
  return indefiniti ? Codifica::LATIN1 : Codifica::CP1252;
}

void leggi_utf8(std::istream& in, Codifica codifica, const std::function<void(std::string_view)>& consegna) {
  std::string buffer, out;
  riavvolgi(in);
  bool primo = true;
  // UTF-16: a byte of a unit cut by the end of a piece, a high surrogate waiting for its pair.
  int dispari = -1;  // the first byte of a unit, or -1
  char32_t alta = 0;
  size_t posizione = 0;
  const bool le = codifica == Codifica::UTF16LE;
  auto utf16_non_valido = [&](const char* cosa) {
    return std::runtime_error(std::string("testo UTF-16 non valido: ") + cosa + " (posizione " +
                              std::to_string(posizione) + ")");
  };
  for (std::string_view pezzo; !(pezzo = leggi_pezzo(in, buffer)).empty(); primo = false) {
    out.clear();
    switch (codifica) {
      case Codifica::UTF8:
        // Only the first piece can hold the mark; the same bytes later on are text.
        if (primo && pezzo.starts_with("\xEF\xBB\xBF")) pezzo.remove_prefix(3);
        consegna(pezzo);
        continue;
      case Codifica::CP1252:
        out = cp1252_a_utf8(pezzo);
        break;
      case Codifica::LATIN1:
        // Latin-1 byte values are the code points themselves, so no byte can fail here.
        for (char c : pezzo) aggiungi_utf8(out, static_cast<unsigned char>(c));
        break;
      case Codifica::UTF16LE:
      case Codifica::UTF16BE: {
        size_t i = 0;
        for (; i < pezzo.size(); ++i, ++posizione) {
          const auto b = static_cast<unsigned char>(pezzo[i]);
          // The first byte of a unit is kept outside the loop over pieces, so a unit may straddle
          // two of them.
          if (dispari < 0) {
            dispari = b;
            continue;
          }
          const auto primo_byte = static_cast<char32_t>(dispari), secondo = static_cast<char32_t>(b);
          const char32_t unita = le ? (primo_byte | (secondo << 8)) : ((primo_byte << 8) | secondo);
          dispari = -1;
          if (primo && posizione == 1 && unita == 0xFEFF) continue;  // the byte-order mark
          if (unita >= 0xD800 && unita <= 0xDBFF) {
            if (alta) throw utf16_non_valido("surrogato alto senza il basso");
            alta = unita;
          } else if (unita >= 0xDC00 && unita <= 0xDFFF) {
            if (!alta) throw utf16_non_valido("surrogato basso senza l'alto");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            aggiungi_utf8(out, 0x10000 + ((alta - 0xD800) << 10) + (unita - 0xDC00));
            alta = 0;
          } else {
            if (alta) throw utf16_non_valido("surrogato alto senza il basso");
            aggiungi_utf8(out, unita);
          }
        }
        break;
      }
    }
    // A piece may convert to nothing, for instance when it holds only the byte-order mark, and is
    // then not delivered.
    if (!out.empty()) consegna(out);
  }
  // Checked after the last piece, since until then the missing half could still arrive.
  if (dispari >= 0) throw utf16_non_valido("byte finale isolato");
  if (alta) throw utf16_non_valido("surrogato alto alla fine");
}

std::string cp1252_a_utf8(std::string_view byte) {
  std::string out;
  out.reserve(byte.size() + byte.size() / 16);
  for (size_t i = 0; i < byte.size(); ++i) {
    auto b = static_cast<unsigned char>(byte[i]);
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) {
      cp = CP1252_80_9F[b - 0x80];
      // Zero marks an undefined byte in the table. A real NUL byte lies outside the table's range
      // and passes through as U+0000.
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
