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

// Columns as wide as their widest text (measured once per distinct text and face).
std::vector<double> larghezze(doc::Documento& pdf, const doc::Tabella& t, const doc::Stile& st) {
  std::vector<double> w;
  std::unordered_map<std::string, double> misure[2];
  for (size_t r = 0; r < t.righe.size(); ++r) {
    const auto& riga = t.righe[r];
    if (w.size() < riga.size()) w.resize(riga.size(), 0.0);
    for (size_t c = 0; c < riga.size(); ++c) {
      const bool bold = riga[c].grassetto || static_cast<int>(r) < t.righe_intestazione;
      auto [it, nuova] = misure[bold].try_emplace(riga[c].markup, 0.0);
      if (nuova) it->second = pdf.larghezza_naturale(riga[c].markup, st, bold);
      w[c] = std::max(w[c], it->second);
    }
  }
  double totale = 0;
  for (double& x : w) totale += (x += 2 * PADDING + MARGINE_MISURA);
  // A table wider than the page is narrowed to it: its longest texts then
  // wrap instead of running off the paper.
  if (totale > pdf.larghezza_testo()) {
    for (double& x : w) x *= pdf.larghezza_testo() / totale;
  }
  return w;
}

const std::string& testo_di(const std::string& s) { return s; }
const std::string& testo_di(const report::Cella& c) { return c.testo; }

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

  doc::Tabella t;
  t.stile = stile_cella();
  t.padding = PADDING;
  t.colore_griglia = GRIGLIA;
  t.sfondo_intestazione = doc::PRIMARY;
  t.testo_intestazione = doc::BIANCO;
  t.sfondo_alterno = doc::LIGHT;
  t.righe_intestazione = 1;
  t.righe.reserve(righe.size() + 2);
  auto aggiungi = [&t](const auto& testi, bool totale) {
    std::vector<doc::Cella> celle;
    celle.reserve(testi.size());
    for (const auto& s : testi) {
      doc::Cella c(doc::testo(senza_a_capo(testo_di(s))));
      if (totale) {
        c.grassetto = true;
        c.sfondo = SFONDO_TOTALI;
      }
      celle.push_back(std::move(c));
    }
    t.righe.push_back(std::move(celle));
  };
  aggiungi(intestazioni, false);
  for (const auto& r : righe) aggiungi(r, false);
  if (!totali.empty()) aggiungi(totali, true);
  t.larghezze = larghezze(pdf, t, t.stile);
  pdf.tabella(t);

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
