// Times the program's report writers on generated tables:
//
//   bench_report pdf  CARTELLA RIGHE RIPETIZIONI   a statement of account of RIGHE rows, landscape
//   bench_report xlsx CARTELLA RIGHE RIPETIZIONI   a registry-like sheet of RIGHE rows and 8 columns
//                                                  (dates and amounts as formatted number cells)
//
// Prints "<median ms> <min ms> <max ms> <bytes>" over the repetitions (at least one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/services/esporta.h"
#include "velmora/services/report_pdf.h"

namespace {

// The same cells bench_report.py gives ReportLab and openpyxl.
std::vector<std::string> riga_testo(int i) {
  // The month changes on each row and the year every twelve, wrapping after 300 rows: row 0 gives
  // 2000-01, row 13 gives 2001-02 and row 300 gives 2000-01 again.
  const int mese = i % 12 + 1;
  char competenza[8], scadenza[12], importo[24];
  std::snprintf(competenza, sizeof competenza, "%04d-%02d", 2000 + (i / 12) % 25, mese);
  std::snprintf(scadenza, sizeof scadenza, "%s-05", competenza);
  // Row 123 gives "€ 523,23": 400 + 123 for the euros, 123 % 100 for the cents.
  std::snprintf(importo, sizeof importo, "€ %d,%02d", 400 + i % 600, i % 100);
  // Rows 0, 5, 10 and so on are unpaid, which puts dashes in their payment date and paid amount.
  const bool pagato = i % 5 != 0;
  return {"Immobile " + std::to_string(i % 100), competenza, scadenza, pagato ? scadenza : "—", importo,
          pagato ? importo : "—", pagato ? "Pagato" : "Da pagare"};
}

// Texts, dates as date cells, amounts as euro cells, empty cells: as the
// registry's instalments sheet writes them.
velmora::esporta::RigaFoglio riga_foglio(int i) {
  namespace e = velmora::esporta;
  const auto t = riga_testo(i);
  const double importo = 400.0 + i % 600 + (i % 100) / 100.0;
  const bool pagato = i % 5 != 0;
  e::RigaFoglio r;
  r.reserve(8);
  r.emplace_back(t[0]);
  r.emplace_back(t[1]);
  r.push_back(e::data_da_iso(t[2]));
  r.push_back(pagato ? e::data_da_iso(t[3]) : e::Cella());
  r.push_back(e::importo(importo));
  r.push_back(e::importo(pagato ? importo : 0.0));
  r.push_back(i % 3 ? e::Cella(std::string("Bonifico")) : e::Cella());
  char riferimento[16];
  std::snprintf(riferimento, sizeof riferimento, "CRO%08d", i);
  r.push_back(i % 3 ? e::Cella(std::string(riferimento)) : e::Cella());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "uso: %s pdf|xlsx CARTELLA RIGHE RIPETIZIONI\n", argv[0]);
    return 2;
  }
  const std::string modo = argv[1];
  const std::filesystem::path cartella = argv[2];
  const int n = std::stoi(argv[3]);
  const int ripetizioni = std::max(1, std::stoi(argv[4]));
  std::vector<double> tempi;
  std::filesystem::path file;
  for (int k = 0; k < ripetizioni; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    if (modo == "pdf") {
      std::vector<std::vector<std::string>> righe;
      righe.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) righe.push_back(riga_testo(i));
      file = velmora::report_pdf::genera_report_pdf(
          cartella / "report.pdf", "Estratto conto — Rossi Anna", "Tutti i pagamenti dell'inquilino",
          {"Immobile", "Competenza", "Scadenza", "Pagato il", "Dovuto", "Pagato", "Stato"}, righe,
          {"TOTALE INCASSATO", "", "", "", "", "€ 1.234.567,00", ""}, "Prima riga della nota\nseconda riga", true);
    } else {
      std::vector<velmora::esporta::RigaFoglio> righe;
      righe.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) righe.push_back(riga_foglio(i));
      file = velmora::esporta::export_tabella_excel(
          cartella / "foglio.xlsx", "Pagamenti",
          {"Immobile", "Competenza", "Scadenza", "Pagato il", "Dovuto €", "Pagato €", "Metodo", "Riferimento"},
          righe);
    }
    tempi.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::vector<double> ordinati = tempi;
  std::sort(ordinati.begin(), ordinati.end());
  std::printf("%.1f %.1f %.1f %ju\n", ordinati[ordinati.size() / 2], ordinati.front(), ordinati.back(),
              static_cast<std::uintmax_t>(std::filesystem::file_size(file)));
  return 0;
}
