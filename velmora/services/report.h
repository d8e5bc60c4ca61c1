// The six ready-made reports over the rent payments. Each one is built as a
// report record (title, subtitle, headers, rows of finished cell texts,
// totals, note, orientation) that the preview page shows and the PDF and
// spreadsheet writers print unchanged. Reports only read the store.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/esporta.h"
#include "velmora/sqlite.h"

namespace velmora::report {

// A cell of a report: the text the preview and the PDF print, and for an
// amount, a date or a count the number the workbook holds with its format
// (a date as the spreadsheet's day number).
struct Cella {
  std::string testo;
  double numero = 0;
  esporta::Formato formato = esporta::Formato::generale;
  Cella() = default;
  Cella(std::string t) : testo(std::move(t)) {}  // NOLINT: a text is a text cell
  Cella(const char* t) : testo(t) {}              // NOLINT
  Cella(std::string t, double n, esporta::Formato f) : testo(std::move(t)), numero(n), formato(f) {}
  bool operator==(const Cella& altra) const = default;
};
using RigaReport = std::vector<Cella>;

// "€ 1.234,56" holding 1234.56.
Cella cella_euro(std::optional<double> valore);
// The ISO date shown dd/mm/yyyy and holding its day; a text that is not a date stays text.
Cella cella_data(std::string_view iso);
// A month "YYYY-MM" shown by name ("Gennaio 2025").
Cella cella_mese(std::string_view mese);
Cella cella_intero(long long n);
// "21%" holding 0.21.
Cella cella_percentuale(double aliquota_pct);
// The texts of a row.
std::vector<std::string> testi(const RigaReport& riga);

struct DatiReport {
  std::string titolo;
  std::string sottotitolo;
  std::vector<std::string> intestazioni;
  std::vector<RigaReport> righe;
  RigaReport totali;
  std::string note;  // may hold line breaks
  bool landscape = false;
};

// The report keys, in the order the chooser offers them.
inline constexpr std::array<std::string_view, 8> TIPI = {"annuale",  "dichiarazione", "estratto", "morosita",
                                                         "scadenzario", "f24",        "quadro", "redditivita"};
bool tipo_valido(std::string_view tipo);
// The reports of a tax year, which default to the last closed one.
bool tipo_fiscale(std::string_view tipo);
int ultimo_anno_chiuso();

inline constexpr const char* NON_VALIDO = "Report non valido.";
inline constexpr const char* PARAMETRI_MANCANTI = "Parametri mancanti per il report selezionato.";
inline constexpr const char* MESI_TROPPI = "Numero di mesi troppo grande per lo scadenzario.";

// The query arguments read with their defaults: a value that is not a whole
// number counts as not given.
struct Argomenti {
  int anno = 0;                                // the current year when not given
  bool anno_dato = false;
  std::optional<long long> immobile_id;        // 0 counts as not given
  std::optional<long long> inquilino_id;       // 0 counts as not given
  long long mesi = 6;
  std::optional<std::string> tipo_contratto;   // trimmed; empty counts as not given
  std::string export_;                         // "pdf", "pdf-path", "excel", "excel-path" or other
  std::string al;                              // the statement's last due date, ISO; empty for today
  std::optional<std::string> proprietario;     // an owner's fiscal code: the tax sheet of their share
};
Argomenti leggi_argomenti(const Modulo& query);

// Days from an ISO due date to today, never below 0; 0 for a text that is not a date.
long long _giorni_ritardo(std::string_view data_iso);

DatiReport annuale(Connessione& db, int anno, std::optional<long long> immobile_id,
                   const std::optional<std::string>& tipo_contratto);
DatiReport dichiarazione(Connessione& db, int anno);
// The tenant's statement of account (estratto_conto) up to `al`, today when empty.
Esito<DatiReport> estratto(Connessione& db, long long inquilino_id, std::string_view al = "");
DatiReport morosita(Connessione& db);
// Refused when today plus 31 days a month passes the last date the program handles.
Esito<DatiReport> scadenzario(Connessione& db, long long mesi);
// Tax year `anno`: the balance and next year's advances on the tax net of the
// intermediaries' withholdings; the total row names the year's own advances.
DatiReport f24(Connessione& db, int anno);
// The lines of the tax return's rent section, one per dwelling and use; for
// an owner (their fiscal code), only the dwellings they held in the year, with
// their share and their part of each amount.
DatiReport quadro(Connessione& db, int anno, const std::optional<std::string>& proprietario = std::nullopt);

// The report of a valid key from its arguments; refused with a message when
// its arguments are missing or unusable.
Esito<DatiReport> _costruisci(Connessione& db, std::string_view tipo, const Argomenti& argomenti);

// Where a report's rows go, one at a time, as they are read.
using DestinoRighe = std::function<void(RigaReport&&)>;
// The report as _costruisci builds it, but each row is given to `riga` as it
// is read and kept nowhere: the record returned has no rows. An export writes
// each row and lets it go. The schedule reads its rows from the store this
// way; the other reports, small, are built whole and then given row by row.
Esito<DatiReport> _costruisci_a_righe(Connessione& db, std::string_view tipo, const Argomenti& argomenti,
                                      const DestinoRighe& riga);

// "Morosita" for "morosita": the sheet name of a report's spreadsheet.
std::string nome_foglio(std::string_view tipo);
// "report_<tipo>_<oggi>.<estensione>": a second export on the same day replaces the first.
std::string nome_file(std::string_view tipo, std::string_view estensione);


}  // namespace velmora::report
