#include "velmora/services/report_pdf.h"

#include <algorithm>
#include <unordered_map>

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

// Columns as wide as their widest text (measured once per distinct text and
// face): the headers and totals in bold.
template <class Riga>
std::vector<double> larghezze(doc::Documento& pdf, const std::vector<std::string>& intestazioni,
                              const std::vector<Riga>& righe, const Riga& totali, const doc::Stile& st) {
  std::vector<double> w;
  std::unordered_map<std::string, double> misure[2];
  auto misura = [&](const auto& testi, bool bold) {
    if (w.size() < testi.size()) w.resize(testi.size(), 0.0);
    for (size_t c = 0; c < testi.size(); ++c) {
      auto [it, nuova] = misure[bold].try_emplace(testo_di(testi[c]), 0.0);
      if (nuova) it->second = pdf.larghezza_naturale(markup_di(it->first), st, bold);
      w[c] = std::max(w[c], it->second);
    }
  };
  misura(intestazioni, true);
  for (const auto& r : righe) misura(r, false);
  misura(totali, true);
  double totale = 0;
  for (double& x : w) totale += (x += 2 * PADDING + MARGINE_MISURA);
  // A table wider than the page is narrowed to it: its longest texts then
  // wrap instead of running off the paper.
  if (totale > pdf.larghezza_testo()) {
    for (double& x : w) x *= pdf.larghezza_testo() / totale;
  }
  return w;
}

template <class Riga>
std::filesystem::path scrivi(const std::filesystem::path& destinazione, const std::string& titolo,
                             const std::string& sottotitolo, const std::vector<std::string>& intestazioni,
                             const std::vector<Riga>& righe, const Riga& totali, const std::string& note,
                             bool landscape);

}  // namespace

std::filesystem::path genera_report_pdf(const std::filesystem::path& destinazione, const std::string& titolo,
                                        const std::string& sottotitolo, const std::vector<std::string>& intestazioni,
                                        const std::vector<std::vector<std::string>>& righe,
                                        const std::vector<std::string>& totali, const std::string& note,
                                        bool landscape) {
  return scrivi(destinazione, titolo, sottotitolo, intestazioni, righe, totali, note, landscape);
}

std::filesystem::path genera_report_pdf(const std::filesystem::path& destinazione, const report::DatiReport& d) {
  return scrivi(destinazione, d.titolo, d.sottotitolo, d.intestazioni, d.righe, d.totali, d.note, d.landscape);
}

namespace {

template <class Riga>
std::filesystem::path scrivi(const std::filesystem::path& destinazione, const std::string& titolo,
                             const std::string& sottotitolo, const std::vector<std::string>& intestazioni,
                             const std::vector<Riga>& righe, const Riga& totali, const std::string& note,
                             bool landscape) {
  const doc::Stili st = doc::_styles();
  doc::Documento pdf(destinazione,
                     {landscape ? doc::Orientamento::orizzontale : doc::Orientamento::verticale, 18, 18, 18, 18},
                     titolo);
  pdf.paragrafo(doc::testo(senza_a_capo(titolo)), st.titolo);
  if (!sottotitolo.empty()) pdf.paragrafo(doc::testo(senza_a_capo(sottotitolo)), st.sottotitolo);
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
  t.larghezze = larghezze(pdf, intestazioni, righe, totali, t.stile);
  auto celle = [](const auto& testi, bool totale) {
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
  };
  t.righe.push_back(celle(intestazioni, false));
  pdf.inizia_tabella(std::move(t));
  for (const auto& r : righe) pdf.riga_tabella(celle(r, false));
  if (!totali.empty()) pdf.riga_tabella(celle(totali, true));
  pdf.fine_tabella();

  if (!note.empty()) {
    pdf.spazio(12);
    pdf.paragrafo(doc::testo(senza_a_capo(note)), st.piccolo);
  }
  pdf.spazio(14);
  pdf.paragrafo("Documento generato da Velmora il " + orologio::formatta(orologio::adesso(), "%d/%m/%Y %H:%M"),
                st.piccolo);
  pdf.chiudi();
  return destinazione;
}

}  // namespace

}  // namespace velmora::report_pdf
