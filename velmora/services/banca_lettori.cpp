// Readers of the bank's files: the format, CSV and XLSX tables, camt.053
// statements and the dates as the banks write them.
#include "velmora/services/banca_lettori.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "velmora/data/csv.h"
#include "velmora/date.h"
#include "velmora/librerie/archivi.h"
#include "velmora/librerie/xml.h"
#include "velmora/numeri.h"

namespace velmora::banca {

namespace lib = velmora::librerie;

namespace {

// The result is a view into the caller's buffer, which must outlive it. The casts to unsigned char
// are needed because std::isspace is undefined for the negative values that a plain char can take
// on accented bytes.
std::string_view senza_spazi(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Only the name is lowercased, so the extension must be passed in lower case: "ESTRATTO.XML" ends
// with ".xml", but no name ends with ".XML".
bool finisce_con(std::string_view nome, std::string_view estensione) {
  if (nome.size() < estensione.size()) return false;
  auto coda = nome.substr(nome.size() - estensione.size());
  return std::equal(coda.begin(), coda.end(), estensione.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A text "riga 3: virgolette non chiuse" of the CSV reader as a sentence.
std::string frase(std::string testo) {
  // An empty text stays empty, and a final point already there is not doubled. The example above
  // comes out as "Riga 3: virgolette non chiuse."
  if (!testo.empty()) testo[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(testo[0])));
  if (!testo.empty() && testo.back() != '.') testo += '.';
  return testo;
}

}  // namespace

Fallimento rifiuto_file(std::string testo) { return Fallimento(Errori{{{CAMPO_FILE, std::move(testo)}}}); }

Fallimento rifiuto_riga(size_t riga, std::string_view testo, std::string_view unita) {
  return rifiuto_file(std::string(unita) + " " + std::to_string(riga) + ": " + std::string(testo));
}

Formato riconosci(std::string_view nome_file, std::string_view contenuto) {
  if (contenuto.starts_with("PK\x03\x04")) return Formato::XLSX;
  // A marker beyond the first 4096 bytes is not seen, and the decision passes to the extension.
  const std::string_view inizio = contenuto.substr(0, 4096);
  if (inizio.find("BkToCstmrStmt") != std::string_view::npos || inizio.find("camt.053") != std::string_view::npos) {
    return Formato::CAMT053;
  }
  if (inizio.find("OFXHEADER") != std::string_view::npos || inizio.find("<OFX>") != std::string_view::npos) {
    return Formato::OFX;
  }
  // The .xml extension is only a guess at camt.053: leggi_camt053 still asks for the Document and
  // BkToCstmrStmt elements and refuses other XML.
  if (finisce_con(nome_file, ".xml")) return Formato::CAMT053;
  if (finisce_con(nome_file, ".ofx") || finisce_con(nome_file, ".qfx")) return Formato::OFX;
  if (finisce_con(nome_file, ".xlsx")) return Formato::XLSX;
  if (finisce_con(nome_file, ".csv") || finisce_con(nome_file, ".txt")) return Formato::CSV;
  return Formato::SCONOSCIUTO;
}

const char* codice(Formato f) {
  switch (f) {
    case Formato::CAMT053: return "camt053";
    case Formato::OFX: return "ofx";
    case Formato::CSV: return "csv";
    case Formato::XLSX: return "xlsx";
    case Formato::SCONOSCIUTO: break;
  }
  return "";
}

// The keys must stay those that tabella_da_json reads. dump throws on a text that is not valid
// UTF-8, so cells have to be converted before they get here, as leggi_csv does.
std::string in_json(const Tabella& t) {
  nlohmann::json j = {{"righe", t.righe}, {"numeri", t.numeri}, {"da_foglio", t.da_foglio}};
  return j.dump();
}

Tabella tabella_da_json(std::string_view testo) {
  // parse throws on malformed text and at() on a missing key, so this is for text written by
  // in_json. Rows and line numbers must come back with equal lengths, because applica indexes both
  // with the same position.
  auto j = nlohmann::json::parse(testo);
  Tabella t;
  t.righe = j.at("righe").get<std::vector<std::vector<std::string>>>();
  t.numeri = j.at("numeri").get<std::vector<size_t>>();
  t.da_foglio = j.at("da_foglio").get<bool>();
  return t;
}

// --- dates

std::optional<std::string> leggi_data(std::string_view testo, bool seriale) {
  std::string_view s = senza_spazi(testo);
  // A time is cut off only from position 8 on, the length of the shortest date with a four-digit
  // year: "1/3/2026 10:15" has its space at 8 and becomes "1/3/2026".
  if (auto spazio = s.find_first_of(" T"); spazio != std::string_view::npos && spazio >= 8) s = s.substr(0, spazio);
  if (s.empty()) return std::nullopt;
  auto numero = [](std::string_view p) -> std::optional<int> {
    // Four digits at most keep n below 10000, so it cannot overflow. An empty part, as in
    // "1//2026", is refused too.
    if (p.empty() || p.size() > 4) return std::nullopt;
    int n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  auto componi = [](int a, int m, int g) -> std::optional<std::string> {
    const date::Data d{std::chrono::year(a), std::chrono::month(static_cast<unsigned>(m)),
                       std::chrono::day(static_cast<unsigned>(g))};
    // The plain ints are checked besides d.ok() because the value held by std::chrono::month or
    // day is unspecified above 255, so a month of 257 might pass as valid. d.ok() rejects the days
    // a month lacks, such as 30 February.
    if (a < 1900 || a > 2199 || m < 1 || m > 12 || g < 1 || g > 31 || !d.ok()) return std::nullopt;
    return date::iso(d);
  };
  if (seriale && s.find_first_not_of("0123456789") == std::string_view::npos) {
    // Days since 30 December 1899, as the workbooks count them (1900 system).
    const auto giorni = leggi_intero(s);
    if (!giorni || *giorni < 2 || *giorni > 120000) return std::nullopt;
    // 46082 gives 2026-03-01. The workbooks count a 29 February 1900 that never existed; starting
    // from 30 December makes up for it, so the results agree with theirs from serial 61 (1 March
    // 1900) on.
    const auto d = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30) + std::chrono::days(*giorni);
    return date::iso(date::Data(d));
  }
  // A slash wins over a point, and a point over a hyphen. The text is split on that one character,
  // so a mixed form such as "1/3-2026" gives two parts and is refused.
  const char sep = s.find('/') != std::string_view::npos   ? '/'
                   : s.find('.') != std::string_view::npos ? '.'
                                                           : '-';
  std::vector<std::string_view> parti;
  for (size_t i = 0;;) {
    size_t j = s.find(sep, i);
    parti.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (parti.size() != 3) return std::nullopt;
  auto a = numero(parti[0]), b = numero(parti[1]), c = numero(parti[2]);
  if (!a || !b || !c) return std::nullopt;
  // The year may come first only with hyphens: "2026/03/01" goes on to the next check and is
  // refused for its four-digit first part. The other forms are read day first, so 03/04/2026 is 3
  // April.
  if (parti[0].size() == 4 && sep == '-') return componi(*a, *b, *c);  // yyyy-mm-dd
  if (parti[0].size() > 2 || parti[1].size() > 2) return std::nullopt;
  if (parti[2].size() == 4) return componi(*c, *b, *a);
  if (parti[2].size() == 2) return componi(2000 + *c, *b, *a);
  return std::nullopt;
}

// --- CSV

namespace {

// The separator that splits the first lines: a semicolon when most lines have
// one (the Italian exports, whose amounts hold commas), else a tab, else a comma.
char separatore(std::string_view testo) {
  // Counts, over at most 20 non-blank lines, those with a semicolon and those with a tab outside
  // quotes. Half of the lines is enough: with a semicolon in 3 lines of 5, 3 * 2 >= 5 holds and it
  // wins, even if tabs are there too.
  size_t righe = 0, con_pv = 0, con_tab = 0;
  bool virgolette = false;
  bool pv = false, tab = false, piena = false;
  for (size_t i = 0; i < testo.size() && righe < 20; ++i) {
    const char c = testo[i];
    // A doubled quote inside a field flips the state twice and so leaves it unchanged. While a
    // quote is open, line ends are skipped too, so a description written over several lines counts
    // as one line.
    if (c == '"') virgolette = !virgolette;
    if (virgolette) continue;
    if (c == '\n') {
      if (piena) {
        ++righe;
        con_pv += pv;
        con_tab += tab;
      }
      pv = tab = piena = false;
      continue;
    }
    if (c != '\r' && c != ' ') piena = true;
    if (c == ';') pv = true;
    if (c == '\t') tab = true;
  }
  // Counts a last line that has no line end. After the twentieth line the loop stops with piena
  // already false, so nothing is counted twice.
  if (piena) {
    ++righe;
    con_pv += pv;
    con_tab += tab;
  }
  if (righe > 0 && con_pv * 2 >= righe) return ';';
  if (righe > 0 && con_tab * 2 >= righe) return '\t';
  return ',';
}

bool vuota(const std::vector<std::string>& r) {
  return std::all_of(r.begin(), r.end(), [](const std::string& c) { return senza_spazi(c).empty(); });
}

}  // namespace

Esito<Tabella> leggi_csv(std::string_view byte) {
  // A NUL byte is accepted only in UTF-16, where plain Latin letters contain one: the file opens
  // with a byte order mark, or the detector recognises the encoding from the first 4096 bytes.
  if (byte.find('\0') != std::string_view::npos && !(byte.starts_with("\xFF\xFE") || byte.starts_with("\xFE\xFF"))) {
    // UTF-16 without a mark is recognised below; other NULs are no text.
    std::istringstream prova{std::string(byte.substr(0, 4096))};
    const auto c = csv::rileva_codifica(prova);
    if (c != csv::Codifica::UTF16LE && c != csv::Codifica::UTF16BE) {
      return rifiuto_file("Il file non è un testo CSV: contiene dati binari.");
    }
  }
  std::string testo;
  try {
    std::istringstream in{std::string(byte)};
    // The text is converted to UTF-8 before the separator is chosen, because separatore compares
    // single bytes.
    const auto codifica = csv::rileva_codifica(in);
    csv::leggi_utf8(in, codifica, [&](std::string_view pezzo) { testo += pezzo; });
  } catch (const std::exception&) {
    return rifiuto_file("Il file non è un testo leggibile: la sua codifica non è valida.");
  }
  Tabella t;
  try {
    csv::LettoreCsv lettore(separatore(testo), [&](csv::RecordCsv&& r, size_t riga) {
      if (vuota(r)) return;
      t.righe.push_back(std::move(r));
      t.numeri.push_back(riga);
    });
    lettore.aggiungi(testo);
    lettore.fine();
  } catch (const std::runtime_error& e) {
    return rifiuto_file(frase(e.what()));
  }
  if (t.righe.empty()) return rifiuto_file("Il file è vuoto: non contiene movimenti.");
  return t;
}

// --- XLSX

namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(lib::xml().xmlFreeDoc)>;

// The largest part of a workbook read (a statement of 100,000 rows is far smaller).
constexpr zip_uint64_t MASSIMO_PARTE = 200u << 20;

// The declared uncompressed size is compared with MASSIMO_PARTE (200 MiB) before the buffer is
// allocated. An absent part, one over the limit and a short read all give nothing.
std::optional<std::string> parte(zip_t* z, const char* nome) {
  zip_stat_t st;
  lib::archivi().zip_stat_init(&st);
  if (lib::archivi().zip_stat(z, nome, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > MASSIMO_PARTE) return std::nullopt;
  std::unique_ptr<zip_file_t, decltype(lib::archivi().zip_fclose)> f(lib::archivi().zip_fopen(z, nome, 0), lib::archivi().zip_fclose);
  if (!f) return std::nullopt;
  std::string s(st.size, '\0');
  zip_int64_t letti = lib::archivi().zip_fread(f.get(), s.data(), st.size);
  if (letti < 0 || static_cast<zip_uint64_t>(letti) != st.size) return std::nullopt;
  return s;
}

// The cast to int holds because parte returns at most 200 MiB. NONET keeps the parser from loading
// anything over the network. Malformed text gives a null document, which callers must test before
// asking for its root.
Doc xml(std::string_view testo) {
  return Doc(lib::xml().xmlReadMemory(testo.data(), static_cast<int>(testo.size()), "parte.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
             lib::xml().xmlFreeDoc);
}

// libxml2 keeps the prefix apart from n->name, so "x:row" matches "row". The type is checked
// because an element's children include the white space between tags, as text nodes.
bool nome_e(const xmlNode* n, const char* nome) {
  return n->type == XML_ELEMENT_NODE && lib::xml().xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(nome)) == 0;
}

// xmlNodeGetContent joins the text of all descendants and returns a buffer that the caller owns,
// hence the copy and the release.
std::string contenuto(const xmlNode* n) {
  xmlChar* t = lib::xml().xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  lib::xml().libera(t);
  return s;
}

// An absent attribute and an empty one both give an empty text.
std::string attributo(const xmlNode* n, const char* nome) {
  xmlChar* t = lib::xml().xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome));
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  lib::xml().libera(t);
  return s;
}

// The text of a shared or inline string: its <t> pieces, rich runs included.
std::string testo_stringa(const xmlNode* si) {
  std::string s;
  // The pieces are picked one by one instead of taking the content of the whole element, because a
  // phonetic run (rPh) also holds a <t> that would be added to the text.
  for (const xmlNode* c = si->children; c; c = c->next) {
    if (nome_e(c, "t")) s += contenuto(c);
    if (nome_e(c, "r")) {
      for (const xmlNode* t = c->children; t; t = t->next) {
        if (nome_e(t, "t")) s += contenuto(t);
      }
    }
  }
  return s;
}

// The column of a cell reference ("C12" -> 2).
int colonna(std::string_view ref) {
  int c = 0;
  size_t i = 0;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    // The letters are digits from 1 to 26 in base 26, made zero-based at the end: "AB7" gives 1 *
    // 26 + 2 = 28, so column 27. 16384 is the last column of a sheet, and testing it inside the
    // loop keeps c from overflowing.
    c = c * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (c > 16384) return -1;
  }
  return i == 0 ? -1 : c - 1;
}

// A number of a cell as the mapping reads it: two decimals when it is whole cents.
std::string testo_numero_cella(std::string_view v) {
  auto n = leggi_decimale(v);
  if (!n) return std::string(v);
  // The tolerances absorb binary noise: 1234.5600000000001 is written "1234.56". 1250.5 becomes
  // "1250.50", while 46082 stays "46082", because leggi_data accepts a serial only when it is all
  // digits. A finer value such as 0.125 goes to testo_numero.
  const double cent = *n * 100;
  if (std::fabs(cent - std::round(cent)) < 1e-6) {
    return std::fabs(*n - std::round(*n)) < 1e-9 ? decimali_fissi(*n, 0) : decimali_fissi(*n, 2);
  }
  return testo_numero(*n);
}

// The first sheet's part: the workbook's first sheet through its relationships,
// else the first worksheet in the archive.
std::string primo_foglio(zip_t* z) {
  auto wb = parte(z, "xl/workbook.xml");
  auto rel = parte(z, "xl/_rels/workbook.xml.rels");
  if (wb && rel) {
    auto dwb = xml(*wb), drel = xml(*rel);
    if (dwb && drel) {
      std::string rid;
      for (const xmlNode* n = lib::xml().xmlDocGetRootElement(dwb.get())->children; n && rid.empty(); n = n->next) {
        if (!nome_e(n, "sheets")) continue;
        for (const xmlNode* s = n->children; s; s = s->next) {
          if (!nome_e(s, "sheet")) continue;
          for (xmlAttr* a = s->properties; a; a = a->next) {
            // Comparing the local name finds the relationship id under any prefix (usually r:id)
            // and does not confuse it with the separate sheetId attribute.
            if (lib::xml().xmlStrcmp(a->name, reinterpret_cast<const xmlChar*>("id")) == 0 && a->children) {
              rid = reinterpret_cast<const char*>(a->children->content);
            }
          }
          break;
        }
      }
      for (const xmlNode* r = lib::xml().xmlDocGetRootElement(drel.get())->children; r && !rid.empty(); r = r->next) {
        if (nome_e(r, "Relationship") && attributo(r, "Id") == rid) {
          std::string target = attributo(r, "Target");
          // A target with a leading slash starts from the root of the package, while archive names
          // have no such slash. Other targets are relative to xl/: "worksheets/sheet1.xml" becomes
          // "xl/worksheets/sheet1.xml".
          if (target.starts_with("/")) return target.substr(1);
          return "xl/" + target;
        }
      }
    }
  }
  const zip_int64_t voci = lib::archivi().zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < voci; ++i) {
    const char* nome = lib::archivi().zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (nome && std::string_view(nome).starts_with("xl/worksheets/") && finisce_con(nome, ".xml")) return nome;
  }
  return {};
}

}  // namespace

Esito<Tabella> leggi_xlsx(std::string_view byte) {
  const Fallimento non_foglio = rifiuto_file("Il file non è una cartella di lavoro XLSX leggibile.");
  zip_error_t errore;
  lib::archivi().zip_error_init(&errore);
  // The 0 leaves ownership of the buffer with the caller: libzip reads from it directly, so it
  // must stay valid until z is discarded.
  zip_source_t* sorgente = lib::archivi().zip_source_buffer_create(byte.data(), byte.size(), 0, &errore);
  lib::archivi().zip_error_fini(&errore);
  if (!sorgente) return non_foglio;
  lib::archivi().zip_error_init(&errore);
  std::unique_ptr<zip_t, decltype(lib::archivi().zip_discard)> z(lib::archivi().zip_open_from_source(sorgente, ZIP_RDONLY, &errore), lib::archivi().zip_discard);
  lib::archivi().zip_error_fini(&errore);
  if (!z) {
    // zip_open_from_source takes over the source only when it succeeds, so it is freed here on
    // failure and must not be freed after a success.
    lib::archivi().zip_source_free(sorgente);
    return non_foglio;
  }
  std::vector<std::string> condivise;
  // A workbook of numbers and inline strings may lack this part, so its absence is no error. Cells
  // refer to the texts by position: empty ones are kept as well, and the list must be complete
  // before the sheet is read.
  if (auto ss = parte(z.get(), "xl/sharedStrings.xml")) {
    auto d = xml(*ss);
    if (!d) return rifiuto_file("Il file XLSX è danneggiato: l'elenco dei testi non si legge.");
    for (const xmlNode* si = lib::xml().xmlDocGetRootElement(d.get())->children; si; si = si->next) {
      if (nome_e(si, "si")) condivise.push_back(testo_stringa(si));
    }
  }
  const std::string nome_foglio = primo_foglio(z.get());
  auto foglio = nome_foglio.empty() ? std::nullopt : parte(z.get(), nome_foglio.c_str());
  if (!foglio) return non_foglio;
  auto d = xml(*foglio);
  if (!d) return rifiuto_file("Il file XLSX è danneggiato: il foglio non si legge.");
  Tabella t;
  t.da_foglio = true;
  const xmlNode* dati = nullptr;
  for (const xmlNode* n = lib::xml().xmlDocGetRootElement(d.get())->children; n; n = n->next) {
    if (nome_e(n, "sheetData")) dati = n;
  }
  size_t progressivo = 0;
  for (const xmlNode* r = dati ? dati->children : nullptr; r; r = r->next) {
    if (!nome_e(r, "row")) continue;
    ++progressivo;
    const auto numero = leggi_intero(attributo(r, "r"));
    // The row's r attribute is optional; without it, the position among the <row> elements is
    // used. A sheet may omit empty rows, so the attribute is preferred.
    const size_t riga = numero && *numero > 0 ? static_cast<size_t>(*numero) : progressivo;
    std::vector<std::string> celle;
    for (const xmlNode* c = r->children; c; c = c->next) {
      if (!nome_e(c, "c")) continue;
      int col = colonna(attributo(c, "r"));
      // A cell without a reference goes right after the last one placed.
      if (col < 0) col = static_cast<int>(celle.size());
      // Refused before the row is widened, so that one stray cell far to the right does not create
      // thousands of empty texts.
      if (col > 1000) return rifiuto_riga(riga, "il foglio ha troppe colonne.");
      std::string valore;
      const std::string tipo = attributo(c, "t");
      for (const xmlNode* v = c->children; v; v = v->next) {
        if (nome_e(v, "is")) valore = testo_stringa(v);
        if (!nome_e(v, "v")) continue;
        const std::string testo = contenuto(v);
        if (tipo == "s") {
          auto i = leggi_intero(testo);
          // This also stops a workbook whose shared strings part could not be read: the list is
          // then empty and no index is in range.
          if (!i || *i < 0 || static_cast<size_t>(*i) >= condivise.size()) {
            return rifiuto_riga(riga, "la cella " + attributo(c, "r") + " rimanda a un testo che il file non ha.");
          }
          valore = condivise[static_cast<size_t>(*i)];
        } else if (tipo == "str" || tipo == "inlineStr" || tipo == "e") {
          valore = testo;
        } else if (tipo == "b") {
          valore = testo == "1" ? "VERO" : "FALSO";
        } else {
          valore = testo_numero_cella(testo);
        }
      }
      // Sheets may omit empty cells, so the gap is filled with empty texts: a row holding only A5
      // and C5 gives three cells, and a column keeps its index from row to row.
      if (celle.size() <= static_cast<size_t>(col)) celle.resize(static_cast<size_t>(col) + 1);
      celle[static_cast<size_t>(col)] = std::move(valore);
    }
    if (vuota(celle)) continue;
    t.righe.push_back(std::move(celle));
    t.numeri.push_back(riga);
  }
  if (t.righe.empty()) return rifiuto_file("Il foglio è vuoto: non contiene movimenti.");
  return t;
}

// --- camt.053

namespace {

// Children by local name, whatever the namespace of the message's version.
const xmlNode* figlio(const xmlNode* n, const char* nome) {
  // A null node gives null, which lets percorso and the field readers walk through optional
  // elements without testing each step.
  if (!n) return nullptr;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (nome_e(c, nome)) return c;
  }
  return nullptr;
}

const xmlNode* percorso(const xmlNode* n, std::initializer_list<const char*> nomi) {
  for (const char* nome : nomi) n = figlio(n, nome);
  return n;
}

// The temporary returned by contenuto lives until the end of the full expression, so the view of
// it is still valid when it is copied.
std::string testo_di(const xmlNode* n) { return n ? std::string(senza_spazi(contenuto(n))) : std::string(); }

// A date element (Dt, or DtTm whose day is kept).
std::string giorno_di(const xmlNode* n) {
  if (!n) return {};
  std::string s = testo_di(figlio(n, "Dt"));
  // The first ten characters of an ISO timestamp are its day: "2026-03-01T08:30:00" gives
  // "2026-03-01".
  if (s.empty()) s = testo_di(figlio(n, "DtTm")).substr(0, 10);
  return s;
}

// A party's name: Nm directly, or inside Pty (later versions of the message).
std::string nome_parte(const xmlNode* parte) {
  if (!parte) return {};
  std::string s = testo_di(figlio(parte, "Nm"));
  if (s.empty()) s = testo_di(percorso(parte, {"Pty", "Nm"}));
  return s;
}

std::string iban_conto(const xmlNode* conto) { return testo_di(percorso(conto, {"Id", "IBAN"})); }

// The unstructured remittance lines, joined.
std::string causale(const xmlNode* tx) {
  std::string s;
  for (const xmlNode* c = figlio(tx, "RmtInf") ? figlio(tx, "RmtInf")->children : nullptr; c; c = c->next) {
    if (!nome_e(c, "Ustrd")) continue;
    if (!s.empty()) s += ' ';
    s += testo_di(c);
  }
  return s;
}

struct Importo {
  double valore = 0;
  std::string divisa;
};

std::optional<Importo> importo_di(const xmlNode* amt) {
  if (!amt) return std::nullopt;
  auto v = leggi_importo(testo_di(amt));
  // The message gives the direction separately in CdtDbtInd, so a negative amount is refused
  // instead of being combined with it.
  if (!v || *v < 0) return std::nullopt;
  return Importo{arrotonda(*v, 2), attributo(amt, "Ccy")};
}

std::string riferimento_tx(const xmlNode* tx) {
  const xmlNode* refs = figlio(tx, "Refs");
  // The bank's own reference is tried first. NOTPROVIDED is the usual filler for a missing
  // end-to-end id; keeping it would give unrelated payments the same reference.
  for (const char* nome : {"AcctSvcrRef", "TxId", "EndToEndId", "InstrId"}) {
    std::string s = testo_di(figlio(refs, nome));
    if (!s.empty() && s != "NOTPROVIDED") return s;
  }
  return {};
}

}  // namespace

Esito<Estratto> leggi_camt053(std::string_view testo) {
  Doc d(lib::xml().xmlReadMemory(testo.data(), static_cast<int>(testo.size()), "estratto.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        lib::xml().xmlFreeDoc);
  if (!d) {
    const xmlError* e = lib::xml().xmlGetLastError();
    if (e && e->line > 0) return rifiuto_riga(static_cast<size_t>(e->line), "il file XML è malformato.");
    return rifiuto_file("Il file non è un documento XML leggibile.");
  }
  const xmlNode* radice = lib::xml().xmlDocGetRootElement(d.get());
  const xmlNode* msg = radice && nome_e(radice, "Document") ? figlio(radice, "BkToCstmrStmt") : nullptr;
  if (!msg) return rifiuto_file("Il file XML non è un estratto conto camt.053 (manca BkToCstmrStmt).");
  Estratto e;
  e.formato = "camt053";
  size_t n_voce = 0;
  for (const xmlNode* stmt = msg->children; stmt; stmt = stmt->next) {
    if (!nome_e(stmt, "Stmt")) continue;
    const xmlNode* acct = figlio(stmt, "Acct");
    // The account is that of the first statement that names one, while the movements of all the
    // statements go into the same Estratto.
    if (e.conto.empty()) e.conto = iban_conto(acct);
    if (e.conto.empty()) e.conto = testo_di(percorso(acct, {"Id", "Othr", "Id"}));
    for (const xmlNode* ntry = stmt->children; ntry; ntry = ntry->next) {
      if (!nome_e(ntry, "Ntry")) continue;
      // Counted across statements and before pending entries are skipped, so a refusal gives the
      // entry's position in the file. A file with only pending entries is therefore accepted
      // without movements, while one with no entries is refused.
      ++n_voce;
      const size_t riga = static_cast<size_t>(lib::xml().xmlGetLineNo(ntry));
      auto rifiuta = [&](const std::string& perche) {
        return rifiuto_file("Movimento " + std::to_string(n_voce) + " (riga " + std::to_string(riga) + "): " + perche);
      };
      // Entries still pending are not booked yet: the next statement books them.
      const std::string stato = testo_di(figlio(ntry, "Sts"));
      const std::string stato_codice = stato.empty() ? testo_di(percorso(ntry, {"Sts", "Cd"})) : stato;
      if (stato_codice == "PDNG" || stato_codice == "INFO") continue;
      auto importo = importo_di(figlio(ntry, "Amt"));
      if (!importo) return Esito<Estratto>(rifiuta("l'importo manca o non è leggibile."));
      const std::string segno = testo_di(figlio(ntry, "CdtDbtInd"));
      if (segno != "CRDT" && segno != "DBIT") {
        return Esito<Estratto>(rifiuta("non dice se è un accredito o un addebito (CdtDbtInd)."));
      }
      const std::string data = giorno_di(figlio(ntry, "BookgDt"));
      if (!date::leggi_iso(data)) return Esito<Estratto>(rifiuta("la data di contabilizzazione manca o non è valida."));
      std::string valuta = giorno_di(figlio(ntry, "ValDt"));
      // An unreadable value date is dropped, while a bad booking date refuses the whole file.
      if (!valuta.empty() && !date::leggi_iso(valuta)) valuta.clear();
      const std::string rif_voce = testo_di(figlio(ntry, "AcctSvcrRef"));
      const std::string info = testo_di(figlio(ntry, "AddtlNtryInf"));

      std::vector<const xmlNode*> operazioni;
      for (const xmlNode* dett = ntry->children; dett; dett = dett->next) {
        if (!nome_e(dett, "NtryDtls")) continue;
        for (const xmlNode* tx = dett->children; tx; tx = tx->next) {
          if (nome_e(tx, "TxDtls")) operazioni.push_back(tx);
        }
      }
      // A batch is split when each of its transactions says its amount and
      // they add up to the entry; otherwise it stays one movement.
      bool dividi = operazioni.size() > 1;
      // Cents are added as integers because doubles drift: 0.10 + 0.20 does not equal 0.30, and a
      // correct batch would be refused.
      long long somma = 0;
      std::vector<Importo> importi;
      for (const xmlNode* tx : operazioni) {
        const xmlNode* amt = figlio(tx, "Amt");
        if (!amt) amt = percorso(tx, {"AmtDtls", "TxAmt", "Amt"});
        auto i = importo_di(amt);
        if (!i) {
          // One transaction without a readable amount keeps the batch whole. importi is then
          // shorter than operazioni, but it is read only when dividi holds.
          dividi = false;
          break;
        }
        somma += std::llround(i->valore * 100);
        importi.push_back(*i);
      }
      // When all the amounts are there, a wrong total refuses the file instead of falling back to
      // one movement: 400.00 and 300.00 in an entry of 750.00 stop the reading.
      if (dividi && somma != std::llround(importo->valore * 100)) {
        return Esito<Estratto>(rifiuta("le operazioni del lotto non sommano all'importo del movimento."));
      }
      // tx is null for an entry without details and for a batch kept whole. The line, description
      // and reference then come from the entry, and the counterparty and IBAN stay empty.
      auto movimento = [&](const xmlNode* tx, const Importo& imp, size_t indice) {
        Movimento m;
        m.riga = tx ? static_cast<size_t>(lib::xml().xmlGetLineNo(tx)) : riga;
        m.data = data;
        m.data_valuta = valuta;
        m.divisa = imp.divisa.empty() ? "EUR" : imp.divisa;
        m.importo = segno == "CRDT" ? imp.valore : -imp.valore;
        const xmlNode* parti = figlio(tx, "RltdPties");
        // The other side: who paid an incoming amount, whom an outgoing one paid.
        const bool entrata = segno == "CRDT";
        m.controparte = nome_parte(figlio(parti, entrata ? "Dbtr" : "Cdtr"));
        if (m.controparte.empty()) m.controparte = nome_parte(figlio(parti, entrata ? "UltmtDbtr" : "UltmtCdtr"));
        m.iban = iban_conto(figlio(parti, entrata ? "DbtrAcct" : "CdtrAcct"));
        m.descrizione = tx ? causale(tx) : std::string();
        if (m.descrizione.empty()) m.descrizione = tx ? testo_di(figlio(tx, "AddtlTxInf")) : std::string();
        if (m.descrizione.empty()) m.descrizione = info;
        m.riferimento = tx ? riferimento_tx(tx) : std::string();
        // The suffix keeps transactions that share the entry's reference distinct: the second one
        // under "A1" becomes "A1/2".
        if (m.riferimento.empty() && !rif_voce.empty()) {
          m.riferimento = operazioni.size() > 1 ? rif_voce + "/" + std::to_string(indice + 1) : rif_voce;
        }
        e.movimenti.push_back(std::move(m));
      };
      if (dividi) {
        for (size_t i = 0; i < operazioni.size(); ++i) movimento(operazioni[i], importi[i], i);
      } else {
        movimento(operazioni.size() == 1 ? operazioni[0] : nullptr, *importo, 0);
        // The call above used index 0, so a batch kept whole received the suffix "/1"; this puts
        // back the entry's bare reference.
        if (operazioni.size() > 1) e.movimenti.back().riferimento = rif_voce;
      }
    }
  }
  if (n_voce == 0) return rifiuto_file("L'estratto conto non contiene movimenti.");
  return e;
}

}  // namespace velmora::banca
