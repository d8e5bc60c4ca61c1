#include "velmora/services/report_pdf.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_set>

#include "velmora/orologio.h"
#include "velmora/services/documento.h"
#include "velmora/services/report.h"

namespace velmora::report_pdf {

namespace doc = velmora::documento;

namespace {

constexpr doc::Colore GRIGLIA{0xcc / 255.0, 0xcc / 255.0, 0xcc / 255.0};
constexpr doc::Colore SFONDO_TOTALI{0xdc / 255.0, 0xe6 / 255.0, 0xf1 / 255.0};
constexpr double PADDING = 4;
// Pango's widths are in 1/1024 pt: a hair of room keeps a measured text on one line.
constexpr double MARGINE_MISURA = 0.5;

// Every cell at 9 pt, centred in a row no taller than its one line.
doc::Stile stile_cella() { return doc::Stile{9, 11, doc::NERO, 0, 0, false, doc::Allineamento::sinistra}; }

// Line breaks flow as blanks in a paragraph.
std::string senza_a_capo(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

const std::string& testo_di(const std::string& s) { return s; }
const std::string& testo_di(const report::Cella& c) { return c.testo; }

// A cell's text as the table prints it.
std::string markup_di(const std::string& testo) { return doc::testo(senza_a_capo(testo)); }

// The distinct texts of each column, in the plain and the bold face (headers
// and totals): what the column widths are measured from, read before the
// document is begun and far fewer than the rows.
class TestiColonne {
 public:
  template <class Testi>
  void aggiungi(const Testi& testi, bool bold) {
    if (colonne_.size() < testi.size()) colonne_.resize(testi.size());
    for (size_t c = 0; c < testi.size(); ++c) colonne_[c][bold].insert(testo_di(testi[c]));
  }

  // Columns as wide as their widest text; a table wider than the page is
  // narrowed to it, and its longest texts then wrap instead of running off
  // the paper.
  std::vector<double> larghezze(doc::Documento& pdf, const doc::Stile& st) const {
    std::vector<double> w(colonne_.size(), 0.0);
    double totale = 0;
    for (size_t c = 0; c < colonne_.size(); ++c) {
      for (int bold = 0; bold < 2; ++bold) {
        for (const auto& t : colonne_[c][bold]) w[c] = std::max(w[c], pdf.larghezza_naturale(markup_di(t), st, bold));
      }
      totale += (w[c] += 2 * PADDING + MARGINE_MISURA);
    }
    if (totale > pdf.larghezza_testo()) {
      for (double& x : w) x *= pdf.larghezza_testo() / totale;
    }
    return w;
  }

 private:
  std::vector<std::array<std::unordered_set<std::string>, 2>> colonne_;
};

// The report's texts as cells of its table.
template <class Testi>
std::vector<doc::Cella> celle(const Testi& testi, bool totale) {
  std::vector<doc::Cella> r;
  r.reserve(testi.size());
  for (const auto& s : testi) {
    doc::Cella c(markup_di(testo_di(s)));
    if (totale) {
      c.grassetto = true;
      c.sfondo = SFONDO_TOTALI;
    }
    r.push_back(std::move(c));
  }
  return r;
}

// The record's texts around its rows.
struct Cornice {
  const std::string& titolo;
  const std::string& sottotitolo;
  const std::vector<std::string>& intestazioni;
  const std::string& note;
  bool landscape;
};

// Writes the report whose columns are measured from `testi` and whose body
// rows `stampa(pdf)` draws, followed by `totali`.
template <class Riga, class Stampa>
std::filesystem::path scrivi(const std::filesystem::path& destinazione, const Cornice& d, const TestiColonne& testi,
                             const Riga& totali, Stampa stampa);

// Texts and totals of rows already in memory.
template <class Riga>
std::filesystem::path scrivi_righe(const std::filesystem::path& destinazione, const Cornice& d,
                                   const std::vector<Riga>& righe, const Riga& totali) {
  TestiColonne testi;
  testi.aggiungi(d.intestazioni, true);
  for (const auto& r : righe) testi.aggiungi(r, false);
  testi.aggiungi(totali, true);
  return scrivi(destinazione, d, testi, totali, [&righe](doc::Documento& pdf) {
    for (const auto& r : righe) pdf.riga_tabella(celle(r, false));
  });
}

}  // namespace

std::filesystem::path genera_report_pdf(const std::filesystem::path& destinazione, const std::string& titolo,
                                        const std::string& sottotitolo, const std::vector<std::string>& intestazioni,
                                        const std::vector<std::vector<std::string>>& righe,
                                        const std::vector<std::string>& totali, const std::string& note,
                                        bool landscape) {
  return scrivi_righe(destinazione, {titolo, sottotitolo, intestazioni, note, landscape}, righe, totali);
}

std::filesystem::path genera_report_pdf(const std::filesystem::path& destinazione, const report::DatiReport& d) {
  return scrivi_righe(destinazione, {d.titolo, d.sottotitolo, d.intestazioni, d.note, d.landscape}, d.righe, d.totali);
}

Esito<std::filesystem::path> genera_report_pdf(const std::filesystem::path& destinazione, const LettoreReport& leggi) {
  TestiColonne testi;
  auto d = leggi([&testi](report::RigaReport&& r) { testi.aggiungi(r, false); });
  if (!d) return d.fallimento();
  testi.aggiungi(d->intestazioni, true);
  testi.aggiungi(d->totali, true);
  return scrivi(destinazione, {d->titolo, d->sottotitolo, d->intestazioni, d->note, d->landscape}, testi, d->totali,
                [&leggi](doc::Documento& pdf) {
                  // Read again, row by row: a row that appeared since the first
                  // reading takes the widths measured then, wrapping if it must.
                  auto di_nuovo = leggi([&pdf](report::RigaReport&& r) { pdf.riga_tabella(celle(r, false)); });
                  if (!di_nuovo) throw std::runtime_error(di_nuovo.errori().front());
                });
}

namespace {

template <class Riga, class Stampa>
std::filesystem::path scrivi(const std::filesystem::path& destinazione, const Cornice& d, const TestiColonne& testi,
                             const Riga& totali, Stampa stampa) {
  const doc::Stili st = doc::_styles();
  doc::Documento pdf(destinazione,
                     {d.landscape ? doc::Orientamento::orizzontale : doc::Orientamento::verticale, 18, 18, 18, 18},
                     d.titolo);
  pdf.paragrafo(doc::testo(senza_a_capo(d.titolo)), st.titolo);
  if (!d.sottotitolo.empty()) pdf.paragrafo(doc::testo(senza_a_capo(d.sottotitolo)), st.sottotitolo);
  pdf.spazio(10);

  // The rows are drawn one at a time as they are made into cells: a report of
  // tens of thousands of rows is never held twice.
  doc::Tabella t;
  t.stile = stile_cella();
  t.padding = PADDING;
  t.colore_griglia = GRIGLIA;
  t.sfondo_intestazione = doc::PRIMARY;
  t.testo_intestazione = doc::BIANCO;
  t.sfondo_alterno = doc::LIGHT;
  t.larghezze = testi.larghezze(pdf, t.stile);
  t.righe.push_back(celle(d.intestazioni, false));
  pdf.inizia_tabella(std::move(t));
  stampa(pdf);
  if (!totali.empty()) pdf.riga_tabella(celle(totali, true));
  pdf.fine_tabella();

  if (!d.note.empty()) {
    pdf.spazio(12);
    pdf.paragrafo(doc::testo(senza_a_capo(d.note)), st.piccolo);
  }
  pdf.spazio(14);
  pdf.paragrafo("Documento generato da Velmora il " + orologio::formatta(orologio::adesso(), "%d/%m/%Y %H:%M"),
                st.piccolo);
  pdf.chiudi();
  return destinazione;
}

}  // namespace

}  // namespace velmora::report_pdf
