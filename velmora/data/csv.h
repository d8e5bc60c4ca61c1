// Reading the CSV files the program is given: the official lists shipped in
// the resource folder, and lists the user imports.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmora::csv {

// A CSV record: its fields, unquoted. A blank line gives an empty record.
using RecordCsv = std::vector<std::string>;

// Reads CSV text: fields separated by `delimitatore`, optionally enclosed in
// double quotes (a doubled quote stands for one and line breaks may appear
// inside), records ending in CRLF or LF, an optional UTF-8 byte-order mark.
// A stray or unclosed quote throws std::runtime_error naming the line.
std::vector<RecordCsv> leggi_csv(std::string_view testo, char delimitatore);

// Windows-1252 bytes to UTF-8. Bytes that code page leaves undefined throw
// std::runtime_error.
std::string cp1252_a_utf8(std::string_view byte);

}  // namespace velmora::csv
