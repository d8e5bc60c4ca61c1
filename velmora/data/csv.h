// Reading the CSV files the program is given: the official lists shipped in
// the resource folder, and lists the user imports.
#pragma once
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::csv {

// A CSV record: its fields, unquoted. A blank line gives an empty record.
using RecordCsv = std::vector<std::string>;

// Reads CSV text given in pieces, one record at a time, holding only the
// record being read: fields separated by the delimiter, optionally enclosed
// in double quotes (a doubled quote stands for one and line breaks may appear
// inside), records ending in CRLF, LF or a lone CR. A stray or unclosed quote
// throws std::runtime_error naming the line ("riga N: ...").
class LettoreCsv {
 public:
  // Gets each record and the line it starts on; a blank line gives an empty record.
  using Consegna = std::function<void(RecordCsv&& record, size_t riga)>;
  LettoreCsv(char delimitatore, Consegna consegna) : d_(delimitatore), consegna_(std::move(consegna)) {}
  void aggiungi(std::string_view pezzo);
  // The end of the text: the last record, if it has no line break.
  void fine();

 private:
  enum class Stato { INIZIO_RECORD, INIZIO_CAMPO, NORMALE, VIRGOLETTE, DOPO_VIRGOLETTE, DOPO_CR };
  void chiudi_campo();
  void chiudi_record();
  void fine_riga(char c);
  char d_;
  Consegna consegna_;
  Stato stato_ = Stato::INIZIO_RECORD;
  RecordCsv corrente_;
  std::string campo_;
  size_t riga_ = 1, riga_record_ = 1, riga_virgolette_ = 1;
};

// Reads CSV text whole (see LettoreCsv), an optional UTF-8 byte-order mark dropped.
std::vector<RecordCsv> leggi_csv(std::string_view testo, char delimitatore);

// The first control character of a UTF-8 text (C0, DEL or C1: NUL, line
// breaks and tabs included), if any: what a list of names never holds and a
// file read in the wrong encoding does.
std::optional<char32_t> carattere_di_controllo(std::string_view testo);

// How an uploaded text file is written.
enum class Codifica { UTF8, UTF16LE, UTF16BE, CP1252, LATIN1 };

// Recognises the encoding of a text from its start and, when that does not
// tell, from all of it (read once, then rewound): a byte-order mark (UTF-8,
// UTF-16 LE or BE); UTF-16 without one from the NUL halves of its characters;
// UTF-8 when all of it is valid UTF-8; else Windows-1252, or Latin-1 when a
// byte is one that code page leaves undefined.
Codifica rileva_codifica(std::istream& in);

// Reads the text from the start in pieces of a few kilobytes, turned into
// UTF-8 (without the byte-order mark), each handed to `consegna` in order.
// UTF-16 that is not valid (a lone surrogate, an odd last byte) throws
// std::runtime_error.
void leggi_utf8(std::istream& in, Codifica codifica, const std::function<void(std::string_view)>& consegna);

// Windows-1252 bytes to UTF-8. Bytes that code page leaves undefined throw
// std::runtime_error.
std::string cp1252_a_utf8(std::string_view byte);

}  // namespace velmora::csv
