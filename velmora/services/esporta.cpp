/*
 * Writes tables as Excel workbooks through libxlsxwriter: a table handed in by the caller, the
 * records of the database on four sheets, or a report with totals and notes. Each export turns its
 * data into rows of typed cells, opens a Cartella, lays out its sheets with _scrivi_foglio and
 * ends with chiudi. Only chiudi puts the file at its destination; a Cartella destroyed before that
 * removes its temporary file. Column widths are estimated while writing, from the text each cell
 * is expected to show.
 */
#include "velmora/services/esporta.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "velmora/librerie/fogli.h"

#include "velmora/disco.h"
#include "velmora/numeri.h"
#include "velmora/services/immobili.h"
#include "velmora/services/report.h"

namespace velmora::esporta {

namespace fs = std::filesystem;

namespace {

// The same RGB as PRIMARY in documento.h.
constexpr uint32_t HEADER_FILL = 0x1F4E79;
constexpr uint32_t HEADER_FONT = 0xFFFFFF;
// The totals row's fill, as in the report PDF.
constexpr uint32_t TOTALS_FILL = 0xDCE6F1;
// Size of the format tables, which are indexed by the numeric value of Formato: a new value there
// needs a new entry in numeri, at the matching position.
constexpr size_t FORMATI = 5;

// One workbook format per number format, plain and for the totals row.
struct Stili {
  lxw_format* testata = nullptr;
  // The entry for generale stays null, which means the default look of the workbook.
  lxw_format* celle[FORMATI] = {};
  lxw_format* totali[FORMATI] = {};
  lxw_format* nota = nullptr;

  // The formats belong to the workbook and are freed with it, so this struct only points to them
  // and must not be used after the workbook is closed.
  explicit Stili(lxw_workbook* wb) {
    testata = lib::fogli().workbook_add_format(wb);
    lib::fogli().format_set_pattern(testata, LXW_PATTERN_SOLID);
    lib::fogli().format_set_bg_color(testata, HEADER_FILL);
    lib::fogli().format_set_bold(testata);
    lib::fogli().format_set_font_color(testata, HEADER_FONT);
    lib::fogli().format_set_align(testata, LXW_ALIGN_CENTER);
    static const char* numeri[FORMATI] = {nullptr, FORMATO_EURO, FORMATO_DATA, FORMATO_INTERO, FORMATO_PERCENTUALE};
    for (size_t f = 0; f < FORMATI; ++f) {
      if (numeri[f]) {
        celle[f] = lib::fogli().workbook_add_format(wb);
        lib::fogli().format_set_num_format(celle[f], numeri[f]);
      }
      // Unlike the plain ones, every totals format is created, the general one included, because
      // texts and empty cells of that row need the fill too.
      totali[f] = lib::fogli().workbook_add_format(wb);
      lib::fogli().format_set_bold(totali[f]);
      lib::fogli().format_set_pattern(totali[f], LXW_PATTERN_SOLID);
      lib::fogli().format_set_bg_color(totali[f], TOTALS_FILL);
      if (numeri[f]) lib::fogli().format_set_num_format(totali[f], numeri[f]);
    }
    nota = lib::fogli().workbook_add_format(wb);
    lib::fogli().format_set_italic(nota);
  }
};

// The text a formatted number shows, for the column width.
std::string testo_mostrato(double v, Formato f) {
  switch (f) {
    case Formato::euro: return "€ " + raggruppa_migliaia(decimali_fissi(v, 2));
    // Any date takes ten characters, so a fixed pattern is enough to measure it.
    case Formato::data: return "00/00/0000";
    case Formato::intero: return std::to_string(std::llround(v));
    case Formato::percentuale: return std::to_string(std::llround(v * 100)) + "%";
    case Formato::generale: break;
  }
  return "";
}

// Called right after the failing call: the system's error number, when the
// writer reports one, tells a full disk.
[[noreturn]] void fallito(const fs::path& destinazione, lxw_error e) {
  // Saved before the message is put together, since the allocations and calls below could change
  // errno.
  const int numero = errno;
  disco::scrittura_fallita(
      "Impossibile scrivere il foglio di calcolo " + destinazione.string() + ": " + lib::fogli().lxw_strerror(e),
      numero);
}

// A workbook written beside its destination and moved into place when whole,
// so that a failure leaves the earlier file as it was.
class Cartella {
 public:
  // Makes the missing parent folders, then gives the library the temporary path, so the
  // destination is not touched until chiudi renames over it.
  explicit Cartella(fs::path destinazione) : destinazione_(std::move(destinazione)) {
    if (destinazione_.has_parent_path()) fs::create_directories(destinazione_.parent_path());
    provvisorio_ = disco::percorso_provvisorio(destinazione_);
    wb_ = lib::fogli().workbook_new(provvisorio_.c_str());
    if (!wb_) throw std::runtime_error("Impossibile creare il foglio di calcolo " + destinazione_.string() + ".");
  }
  ~Cartella() {
    // Still set only when chiudi was not reached. The library has no separate call to discard a
    // workbook: closing it writes and frees it together.
    if (wb_) lib::fogli().workbook_close(wb_);  // frees it; the half-written file goes
    // The error code form of remove is used because a destructor must not throw.
    std::error_code ec;
    if (!chiusa_) fs::remove(provvisorio_, ec);
  }
  Cartella(const Cartella&) = delete;
  Cartella& operator=(const Cartella&) = delete;

  lxw_workbook* wb() { return wb_; }
  lxw_worksheet* foglio(std::string_view nome) {
    const std::string n(nome);
    // Checked beforehand to report the reason, such as a name too long, already used or with
    // forbidden characters; adding the sheet would only return null. The returned sheet belongs to
    // the workbook.
    lxw_error perche = lib::fogli().workbook_validate_sheet_name(wb_, n.c_str());
    if (perche != LXW_NO_ERROR) fallito(destinazione_, perche);
    lxw_worksheet* f = lib::fogli().workbook_add_worksheet(wb_, n.c_str());
    if (!f) throw std::runtime_error("Impossibile aggiungere il foglio «" + n + "».");
    return f;
  }
  // Closing writes the file, syncing puts its data on disk and only then does the rename give it
  // its final name, so a crash in between does not replace a good file with a partial one.
  void chiudi() {
    lxw_error e = lib::fogli().workbook_close(wb_);
    // Cleared before the error check: workbook_close frees the workbook even when it fails, and
    // fallito throws, so the destructor would otherwise close it a second time.
    wb_ = nullptr;
    if (e != LXW_NO_ERROR) fallito(destinazione_, e);
    if (const int numero = disco::sincronizza_file(provvisorio_)) {
      disco::scrittura_fallita("Impossibile scrivere il foglio di calcolo " + destinazione_.string() + ".", numero);
    }
    fs::rename(provvisorio_, destinazione_);
    // Set last, so that if the rename throws the destructor still removes the temporary file.
    chiusa_ = true;
  }

 private:
  fs::path destinazione_;
  std::string provvisorio_;
  lxw_workbook* wb_ = nullptr;
  bool chiusa_ = false;
};

// The rows of a query, each column turned into its cell by `formati`
// (absent: as stored): amounts as numbers, ISO dates as dates.
std::vector<RigaFoglio> righe_di(Connessione& db, std::string_view sql, const std::vector<Formato>& formati) {
  std::vector<RigaFoglio> righe;
  for (const auto& r : db.query(sql)) {
    RigaFoglio riga;
    riga.reserve(r.size());
    for (size_t i = 0; i < r.size(); ++i) {
      const Valore& v = r[i];
      // Columns past the end of formati are general, so a list may stop at its last formatted
      // column: Inquilini gives four entries for seven columns.
      const Formato f = i < formati.size() ? formati[i] : Formato::generale;
      if (f == Formato::data) {
        const auto* testo = std::get_if<std::string>(&v);
        // A value that is not text, such as a null, is kept as stored.
        riga.push_back(testo ? data_da_iso(*testo) : Cella(v));
      } else if (f != Formato::generale && (std::holds_alternative<double>(v) || std::holds_alternative<std::int64_t>(v))) {
        // SQLite may hand back an amount as an integer; both kinds become a double so that they
        // get the column's format.
        const double numero = std::holds_alternative<double>(v) ? std::get<double>(v)
                                                                 : static_cast<double>(std::get<std::int64_t>(v));
        riga.emplace_back(numero, f);
      } else {
        riga.push_back(v);
      }
    }
    righe.push_back(std::move(riga));
  }
  return righe;
}

// Writes one cell and widens its column if needed. Numbers choose their style by format, while
// texts take stili[0] whatever their format: nothing in body rows, bold on the fill in the totals
// row.
void scrivi_cella(lxw_worksheet* foglio, lxw_row_t r, lxw_col_t col, const Cella& v, lxw_format* const* stili,
                  std::vector<size_t>& larghezze) {
  const size_t c = col;
  size_t caratteri = 0;
  if (const auto* s = std::get_if<std::string>(&v.valore)) {
    lib::fogli().worksheet_write_string(foglio, r, col, s->c_str(), stili[0]);
    caratteri = _caratteri(*s);
  } else if (const auto* i = std::get_if<std::int64_t>(&v.valore)) {
    lib::fogli().worksheet_write_number(foglio, r, col, static_cast<double>(*i), stili[static_cast<size_t>(v.formato)]);
    caratteri = _caratteri(_testo_cella(v));
  } else if (const auto* d = std::get_if<double>(&v.valore)) {
    lib::fogli().worksheet_write_number(foglio, r, col, *d, stili[static_cast<size_t>(v.formato)]);
    caratteri = _caratteri(_testo_cella(v));
  } else {
    // In the totals row this keeps the colored band unbroken across empty cells; body rows have no
    // general style, so nothing is written.
    if (stili[0]) lib::fogli().worksheet_write_blank(foglio, r, col, stili[0]);
    return;  // an absent value leaves the cell empty and the width alone
  }
  // A cell beyond the last heading is written but has no width to update.
  if (c < larghezze.size()) larghezze[c] = std::max(larghezze[c], caratteri);
}

}  // namespace

// Days since 30 December 1899, the number Excel stores for a date. That start makes up for the 29
// February 1900 that Excel counts though it never existed, so results agree with it from 1 March
// 1900, which gives 61; 1 January 2024 gives 45292.
double seriale(const date::Data& d) {
  using namespace std::chrono;
  return static_cast<double>((sys_days(d) - sys_days(year{1899} / December / 30)).count());
}

Cella importo(double euro) { return Cella(euro, Formato::euro); }

// An empty text gives an empty cell, and one that is not a readable date stays as text, so the
// stored value is still visible in the sheet.
Cella data_da_iso(std::string_view iso) {
  if (iso.empty()) return Cella();
  if (auto d = date::leggi_iso(iso)) return Cella(seriale(*d), Formato::data);
  return Cella(std::string(iso));
}

// The text a cell is taken to show. scrivi_cella uses only its length, to size the column; the
// workbook receives the number itself.
std::string _testo_cella(const Cella& c) {
  if (const auto* s = std::get_if<std::string>(&c.valore)) return *s;
  if (c.formato != Formato::generale) {
    if (const auto* i = std::get_if<std::int64_t>(&c.valore)) return testo_mostrato(static_cast<double>(*i), c.formato);
    if (const auto* d = std::get_if<double>(&c.valore)) return testo_mostrato(*d, c.formato);
  }
  if (const auto* i = std::get_if<std::int64_t>(&c.valore)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&c.valore)) {
    std::string t = testo_numero(*d);
    // A double whose text is only digits and sign gets a decimal part, so "12" becomes "12.0";
    // texts with a point or an exponent stay as they are.
    if (t.find_first_not_of("-0123456789") == std::string::npos) t += ".0";
    return t;
  }
  return "";
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "Città" is
// six bytes but counts as 5.
size_t _caratteri(std::string_view testo) {
  return static_cast<size_t>(std::count_if(testo.begin(), testo.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string _primi_caratteri(std::string_view testo, size_t n) {
  size_t i = 0, visti = 0;
  for (; i < testo.size(); ++i) {
    // Stops at the first byte of character n + 1, so a character is never cut in half: "Città"
    // with n = 4 gives "Citt", with n = 5 the whole word.
    if ((static_cast<unsigned char>(testo[i]) & 0xC0) != 0x80 && visti++ == n) break;
  }
  return std::string(testo.substr(0, i));
}

// Lays out one sheet from the top and tracks the longest text of each column on the way. With 10
// rows, totals and notes, the headings are on row 0, the data on 1 to 10, the totals on 11, and
// the notes start at 13.
void _scrivi_foglio(lxw_workbook* wb, lxw_worksheet* foglio, const std::vector<std::string>& intestazioni,
                    const std::vector<RigaFoglio>& righe, const RigaFoglio& totali,
                    const std::vector<std::string>& note) {
  // Made anew for each sheet, so a workbook with four sheets holds four sets of formats.
  const Stili stili(wb);
  std::vector<size_t> larghezze(intestazioni.size());
  for (size_t c = 0; c < intestazioni.size(); ++c) {
    lib::fogli().worksheet_write_string(foglio, 0, static_cast<lxw_col_t>(c), intestazioni[c].c_str(), stili.testata);
    larghezze[c] = _caratteri(intestazioni[c]);
  }
  lxw_row_t r = 1;
  for (const auto& riga : righe) {
    for (size_t c = 0; c < riga.size(); ++c) scrivi_cella(foglio, r, static_cast<lxw_col_t>(c), riga[c], stili.celle, larghezze);
    ++r;
  }
  if (!totali.empty()) {
    for (size_t c = 0; c < totali.size(); ++c) {
      scrivi_cella(foglio, r, static_cast<lxw_col_t>(c), totali[c], stili.totali, larghezze);
    }
    ++r;
  }
  // The note goes below an empty row, out of the table's range for sorting and filters.
  if (!note.empty()) ++r;
  // Notes are left out of the widths: a long sentence in the first column would otherwise stretch
  // it.
  for (const auto& riga_nota : note) lib::fogli().worksheet_write_string(foglio, r++, 0, riga_nota.c_str(), stili.nota);
  for (size_t c = 0; c < larghezze.size(); ++c) {
    // Three characters of margin over the longest text, up to the maximum, so that one very long
    // value does not push the other columns out of view.
    const double w = std::min(static_cast<double>(larghezze[c]) + 3, LARGHEZZA_MASSIMA);
    lib::fogli().worksheet_set_column(foglio, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), w, nullptr);
  }
  // Keeps the heading row in sight while the data scrolls.
  lib::fogli().worksheet_freeze_panes(foglio, 1, 0);
}

fs::path export_tabella_excel(const fs::path& destinazione, std::string_view nome_foglio,
                              const std::vector<std::string>& intestazioni, const std::vector<RigaFoglio>& righe) {
  Cartella cartella(destinazione);
  // Cut by characters, not bytes, to keep a long title within the sheet name limit that foglio
  // checks.
  lxw_worksheet* foglio = cartella.foglio(_primi_caratteri(nome_foglio, LUNGHEZZA_NOME_FOGLIO));
  _scrivi_foglio(cartella.wb(), foglio, intestazioni, righe);
  cartella.chiudi();
  return destinazione;
}

fs::path export_anagrafica_excel(Connessione& db, const fs::path& destinazione) {
  using F = Formato;
  const F G = F::generale;
  // Headings, selected columns and formats correspond by position alone, so adding or moving a
  // column means changing all three.
  struct Foglio {
    const char* nome;
    std::vector<std::string> intestazioni;
    const char* sql;
    std::vector<Formato> formati;
  };
  // Codes are written by their names: the types and regimes from their lists,
  // the contract states as the contract pages label them.
  const Foglio fogli[] = {
      {"Immobili",
       {"Nome", "Indirizzo", "Civico", "CAP", "Città", "Prov.", "Tipo", "Cat. catastale", "Rendita €", "Attivo"},
       "SELECT nome, indirizzo, civico, cap, citta, provincia, tipo_immobile, categoria_catastale, "
       "rendita_catastale, CASE WHEN attivo = 0 THEN 'No' ELSE 'Sì' END FROM immobili ORDER BY id",
       {G, G, G, G, G, G, G, G, F::euro}},
      {"Inquilini",
       {"Cognome", "Nome", "Codice Fiscale", "Data nascita", "Telefono", "Email", "Residenza"},
       "SELECT cognome, nome, codice_fiscale, data_nascita, telefono, email, indirizzo_residenza "
       "FROM inquilini ORDER BY id",
       {G, G, G, F::data}},
      {"Contratti",
       {"Immobile", "Tipo", "Regime fiscale", "Canone €", "Inizio", "Fine", "Stato"},
       "SELECT i.nome, COALESCE(t.nome, c.tipo_contratto), COALESCE(r.nome, c.regime_fiscale), c.canone_mensile, "
       "c.data_inizio, c.data_fine, CASE c.stato WHEN 'attivo' THEN 'Attivo' WHEN 'scaduto' THEN 'Scaduto' "
       "WHEN 'rescisso' THEN 'Rescisso' ELSE c.stato END "
       "FROM contratti c JOIN immobili i ON i.id = c.immobile_id "
       "LEFT JOIN tipi_contratto t ON t.codice = c.tipo_contratto "
       "LEFT JOIN regimi_fiscali r ON r.codice = c.regime_fiscale",
       {G, G, G, F::euro, F::data, F::data}},
      {"Pagamenti",
       {"Immobile", "Competenza", "Scadenza", "Pagato il", "Dovuto €", "Pagato €", "Metodo"},
       "SELECT i.nome, p.mese_competenza, p.data_scadenza, p.data_pagamento, p.importo_dovuto, p.importo_pagato, "
       "p.metodo_pagamento FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id "
       "JOIN immobili i ON i.id = c.immobile_id ORDER BY p.data_scadenza, p.id",
       {G, G, F::data, F::data, F::euro, F::euro}},
  };
  // One workbook holds all the sheets, so an error in any query leaves the earlier file in place
  // rather than an export with some sheets missing.
  Cartella cartella(destinazione);
  for (const auto& f : fogli) {
    auto righe = righe_di(db, f.sql, f.formati);
    if (std::string_view(f.nome) == "Immobili") {
      for (auto& r : righe) {
        // Index 6 is tipo_immobile, the seventh column of the Immobili query; it must follow any
        // change in the order of that SELECT. Here the stored code is replaced by its label.
        if (const auto* tipo = std::get_if<std::string>(&r[6].valore)) r[6] = immobili::etichetta_tipo(*tipo);
      }
    }
    _scrivi_foglio(cartella.wb(), cartella.foglio(f.nome), f.intestazioni, righe);
  }
  cartella.chiudi();
  return destinazione;
}

namespace {

RigaFoglio celle_report(const std::vector<report::Cella>& riga) {
  RigaFoglio r;
  r.reserve(riga.size());
  for (const auto& c : riga) {
    // Formatted cells go in as numbers, so the sheet can sum and sort them; only general ones use
    // the report's ready text.
    if (c.formato == Formato::generale) r.emplace_back(c.testo);
    else r.emplace_back(c.numero, c.formato);
  }
  return r;
}

}  // namespace

fs::path export_report_excel(const fs::path& destinazione, std::string_view nome_foglio, const report::DatiReport& d) {
  std::vector<RigaFoglio> righe;
  righe.reserve(d.righe.size());
  for (const auto& r : d.righe) righe.push_back(celle_report(r));
  std::vector<std::string> note;
  // Splits the notes at line breaks. An empty line in the middle is kept as an empty row, a final
  // line break adds none, and an empty text gives no notes at all.
  for (size_t inizio = 0; inizio < d.note.size();) {
    size_t fine = d.note.find('\n', inizio);
    if (fine == std::string::npos) fine = d.note.size();
    note.push_back(d.note.substr(inizio, fine - inizio));
    inizio = fine + 1;
  }
  Cartella cartella(destinazione);
  lxw_worksheet* foglio = cartella.foglio(_primi_caratteri(nome_foglio, LUNGHEZZA_NOME_FOGLIO));
  // When the report has no totals, celle_report returns an empty row and the totals row is
  // skipped.
  _scrivi_foglio(cartella.wb(), foglio, d.intestazioni, righe, celle_report(d.totali), note);
  cartella.chiudi();
  return destinazione;
}

}  // namespace velmora::esporta
