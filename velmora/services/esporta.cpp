/*
 * Turns rows into xlsx workbooks through libxlsxwriter, either one table given by the caller or
 * the registry read from the database. Each export opens a Cartella, adds its sheets, fills them
 * through the shared sheet writer and ends with chiudi, which alone puts the file at its
 * destination. If anything throws before that is done, the Cartella's destructor discards the
 * temporary file. Text is measured in UTF-8 characters, not bytes, both for column widths and for
 * the sheet name limit.
 */
#include "velmora/services/esporta.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>


#include <xlsxwriter.h>

#include "velmora/disco.h"
#include "velmora/numeri.h"

namespace velmora::esporta {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t HEADER_FILL = 0x1F4E79;
constexpr uint32_t HEADER_FONT = 0xFFFFFF;

// Called right after the failing call: the system's error number, when the
// writer reports one, tells a full disk.
[[noreturn]] void fallito(const fs::path& destinazione, lxw_error e) {
  // Read before the message is built, since the allocations and calls that build it may change
  // errno.
  const int numero = errno;
  disco::scrittura_fallita("Impossibile scrivere il foglio di calcolo " + destinazione.string() + ": " + lxw_strerror(e),
                           numero);
}

// A workbook written beside its destination and moved into place when whole,
// so that a failure leaves the earlier file as it was.
class Cartella {
 public:
  explicit Cartella(fs::path destinazione) : destinazione_(std::move(destinazione)) {
    if (destinazione_.has_parent_path()) fs::create_directories(destinazione_.parent_path());
    // The temporary name is chosen after the folder is made, and the later rename needs both names
    // on the same file system.
    provvisorio_ = disco::percorso_provvisorio(destinazione_);
    wb_ = workbook_new(provvisorio_.c_str());
    if (!wb_) throw std::runtime_error("Impossibile creare il foglio di calcolo " + destinazione_.string() + ".");
  }
  ~Cartella() {
    // Still set only when chiudi was never reached, since chiudi clears it. libxlsxwriter frees a
    // workbook only by closing it, which also writes the file, so the removal comes afterwards.
    if (wb_) workbook_close(wb_);  // frees it; the half-written file goes
    // With an error code the removal cannot throw, which matters here because the destructor may
    // run while another exception is on its way.
    std::error_code ec;
    if (!chiusa_) fs::remove(provvisorio_, ec);
  }
  Cartella(const Cartella&) = delete;
  Cartella& operator=(const Cartella&) = delete;

  lxw_workbook* wb() { return wb_; }
  lxw_worksheet* foglio(std::string_view nome) {
    const std::string n(nome);
    // Checked before adding so that the reason for a refusal, such as a forbidden character or a
    // name already used, reaches the message.
    lxw_error perche = workbook_validate_sheet_name(wb_, n.c_str());
    if (perche != LXW_NO_ERROR) fallito(destinazione_, perche);
    lxw_worksheet* f = workbook_add_worksheet(wb_, n.c_str());
    if (!f) throw std::runtime_error("Impossibile aggiungere il foglio «" + n + "».");
    return f;
  }
  void chiudi() {
    lxw_error e = workbook_close(wb_);
    // workbook_close frees the workbook even when it fails, so the pointer is cleared before
    // anything can throw; otherwise the destructor would close it twice.
    wb_ = nullptr;
    if (e != LXW_NO_ERROR) fallito(destinazione_, e);
    // The contents are forced to disk before the rename; otherwise a power cut could leave the
    // final name on an incomplete file.
    if (const int numero = disco::sincronizza_file(provvisorio_)) {
      disco::scrittura_fallita("Impossibile scrivere il foglio di calcolo " + destinazione_.string() + ".", numero);
    }
    fs::rename(provvisorio_, destinazione_);
    // Set only after the rename, so a failure at any earlier step still removes the temporary
    // file.
    chiusa_ = true;
  }

 private:
  fs::path destinazione_;
  std::string provvisorio_;
  lxw_workbook* wb_ = nullptr;
  bool chiusa_ = false;
};

std::vector<RigaFoglio> righe_di(Connessione& db, std::string_view sql) {
  std::vector<RigaFoglio> righe;
  for (const auto& r : db.query(sql)) {
    RigaFoglio riga;
    riga.reserve(r.size());
    // Cells keep the order of the SELECT, which is all that ties them to the headings.
    for (size_t i = 0; i < r.size(); ++i) riga.push_back(r[i]);
    righe.push_back(std::move(riga));
  }
  return righe;
}

}  // namespace

std::string _testo_cella(const Cella& c) {
  if (const auto* s = std::get_if<std::string>(&c)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&c)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&c)) {
    std::string t = testo_numero(*d);
    // Only digits and a minus mean that the real lost its fraction in print, so ".0" is put back;
    // a text with a point or an exponent is left as it is.
    if (t.find_first_not_of("-0123456789") == std::string::npos) t += ".0";
    return t;
  }
  return "";
}

size_t _caratteri(std::string_view testo) {
  // In UTF-8 every byte of a character after the first has the form 10xxxxxx and is skipped:
  // "Città" is 6 bytes and counts as 5.
  return static_cast<size_t>(std::count_if(testo.begin(), testo.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string _primi_caratteri(std::string_view testo, size_t n) {
  size_t i = 0, visti = 0;
  for (; i < testo.size(); ++i) {
    // Stops at the first byte of character n + 1, so no character is cut in half. "Città" with n =
    // 4 stops at the "à" and gives "Citt"; with n = 5 no such byte comes and the whole text is
    // returned.
    if ((static_cast<unsigned char>(testo[i]) & 0xC0) != 0x80 && visti++ == n) break;
  }
  return std::string(testo.substr(0, i));
}

void _scrivi_foglio(lxw_workbook* wb, lxw_worksheet* foglio, const std::vector<std::string>& intestazioni,
                    const std::vector<RigaFoglio>& righe) {
  lxw_format* testata = workbook_add_format(wb);
  format_set_pattern(testata, LXW_PATTERN_SOLID);
  format_set_bg_color(testata, HEADER_FILL);
  format_set_bold(testata);
  format_set_font_color(testata, HEADER_FONT);
  format_set_align(testata, LXW_ALIGN_CENTER);

  std::vector<size_t> larghezze(intestazioni.size());
  for (size_t c = 0; c < intestazioni.size(); ++c) {
    worksheet_write_string(foglio, 0, static_cast<lxw_col_t>(c), intestazioni[c].c_str(), testata);
    larghezze[c] = _caratteri(intestazioni[c]);
  }
  lxw_row_t r = 1;
  for (const auto& riga : righe) {
    for (size_t c = 0; c < riga.size(); ++c) {
      const Cella& v = riga[c];
      const auto col = static_cast<lxw_col_t>(c);
      if (const auto* s = std::get_if<std::string>(&v)) {
        worksheet_write_string(foglio, r, col, s->c_str(), nullptr);
      } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        // The sheet stores every number as a double, so integers are exact up to 2^53.
        worksheet_write_number(foglio, r, col, static_cast<double>(*i), nullptr);
      } else if (const auto* d = std::get_if<double>(&v)) {
        worksheet_write_number(foglio, r, col, *d, nullptr);
      } else {
        continue;  // an absent value leaves the cell empty and the width alone
      }
      // Cells beyond the last heading are still written, but have no width to update.
      if (c < larghezze.size()) larghezze[c] = std::max(larghezze[c], _caratteri(_testo_cella(v)));
    }
    ++r;
  }
  for (size_t c = 0; c < larghezze.size(); ++c) {
    // A longest text of 13 characters gives a width of 16; from 47 characters on the limit of 50
    // applies.
    const double w = std::min(static_cast<double>(larghezze[c]) + 3, LARGHEZZA_MASSIMA);
    worksheet_set_column(foglio, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), w, nullptr);
  }
  worksheet_freeze_panes(foglio, 1, 0);
}

fs::path export_tabella_excel(const fs::path& destinazione, std::string_view nome_foglio,
                              const std::vector<std::string>& intestazioni, const std::vector<RigaFoglio>& righe) {
  Cartella cartella(destinazione);
  // Excel refuses sheet names over 31 characters, so a longer one is shortened here instead of
  // failing validation.
  lxw_worksheet* foglio = cartella.foglio(_primi_caratteri(nome_foglio, LUNGHEZZA_NOME_FOGLIO));
  _scrivi_foglio(cartella.wb(), foglio, intestazioni, righe);
  cartella.chiudi();
  return destinazione;
}

fs::path export_anagrafica_excel(Connessione& db, const fs::path& destinazione) {
  struct Foglio {
    const char* nome;
    std::vector<std::string> intestazioni;
    const char* sql;
  };
  // One entry per sheet, in the order of the tabs. The headings and the selected columns match by
  // position alone, so a column added, removed or moved in one must be changed in the other.
  const Foglio fogli[] = {
      {"Immobili",
       {"Nome", "Indirizzo", "Civico", "CAP", "Città", "Prov.", "Tipo", "Cat. catastale", "Rendita €", "Attivo"},
       "SELECT nome, indirizzo, civico, cap, citta, provincia, tipo_immobile, categoria_catastale, "
       "rendita_catastale, attivo FROM immobili ORDER BY id"},
      {"Inquilini",
       {"Cognome", "Nome", "Codice Fiscale", "Data nascita", "Telefono", "Email", "Residenza"},
       "SELECT cognome, nome, codice_fiscale, data_nascita, telefono, email, indirizzo_residenza "
       "FROM inquilini ORDER BY id"},
      {"Contratti",
       {"Immobile", "Tipo", "Regime fiscale", "Canone €", "Inizio", "Fine", "Stato"},
       "SELECT i.nome, c.tipo_contratto, c.regime_fiscale, c.canone_mensile, c.data_inizio, c.data_fine, c.stato "
       "FROM contratti c JOIN immobili i ON i.id = c.immobile_id"},
      {"Pagamenti",
       {"Immobile", "Competenza", "Scadenza", "Pagato il", "Dovuto €", "Pagato €", "Metodo"},
       "SELECT i.nome, p.mese_competenza, p.data_scadenza, p.data_pagamento, p.importo_dovuto, p.importo_pagato, "
       "p.metodo_pagamento FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id "
       "JOIN immobili i ON i.id = c.immobile_id ORDER BY p.data_scadenza, p.id"},
  };
  Cartella cartella(destinazione);
  for (const auto& f : fogli) {
    // Each query's rows are held only while their own sheet is written. A query that throws leaves
    // chiudi uncalled, so no workbook with some sheets missing replaces the earlier one.
    _scrivi_foglio(cartella.wb(), cartella.foglio(f.nome), f.intestazioni, righe_di(db, f.sql));
  }
  cartella.chiudi();
  return destinazione;
}

}  // namespace velmora::esporta
