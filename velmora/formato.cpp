#include "velmora/formato.h"

#include <algorithm>
#include <charconv>

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/sqlite.h"
#include "velmora/testo.h"

namespace velmora::formato {

namespace {

bool cifre(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) if (c < '0' || c > '9') return false;
  return true;
}

std::string con_virgola(std::string testo) {
  std::replace(testo.begin(), testo.end(), '.', ',');
  return testo;
}

}  // namespace

std::string euro(double importo) {
  // Written in one buffer: amounts are formatted by the thousand on report
  // pages and lists. Rounding is to_chars' (ties to even on the binary value),
  // as in decimali_fissi.
  char numero[512];
  auto [fine, errore] = std::to_chars(numero, numero + sizeof numero, importo, std::chars_format::fixed, 2);
  std::string_view n(numero, errore == std::errc() ? static_cast<size_t>(fine - numero) : 0);
  const size_t punto = n.find('.');
  if (punto == std::string_view::npos) return "€ " + raggruppa_migliaia(decimali_fissi(importo, 2));  // not finite
  std::string_view intera = n.substr(0, punto);
  bool negativo = !intera.empty() && intera[0] == '-';
  if (negativo) {
    intera.remove_prefix(1);
    if (n.find_first_not_of("-0.") == std::string_view::npos) negativo = false;
  }
  std::string out;
  out.reserve(n.size() + n.size() / 3 + 6);
  out.append("€ ");
  if (negativo) out.push_back('-');
  for (size_t i = 0; i < intera.size(); ++i) {
    if (i > 0 && (intera.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(intera[i]);
  }
  out.push_back(',');
  out.append(n.substr(punto + 1));
  return out;
}

std::string euro(std::optional<double> importo) { return euro(importo.value_or(0.0)); }

std::string euro_testo(std::string_view testo) { return euro(leggi_decimale(testo).value_or(0.0)); }

std::string data_it(std::string_view testo) {
  if (testo.empty()) return "";
  // The stored form, by far the most common: reordered in place.
  if (testo.size() == 10 && date::leggi_iso(testo)) {
    std::string it(10, '/');
    it.replace(0, 2, testo.substr(8, 2));
    it.replace(3, 2, testo.substr(5, 2));
    it.replace(6, 4, testo.substr(0, 4));
    return it;
  }
  auto parti = dividi(testo, '-');
  if (parti.size() != 3 || !cifre(parti[0], 4, 4) || !cifre(parti[1], 1, 2) || !cifre(parti[2], 1, 2)) {
    return std::string(testo);
  }
  std::string iso = parti[0] + "-" + (parti[1].size() == 1 ? "0" : "") + parti[1] + "-" +
                    (parti[2].size() == 1 ? "0" : "") + parti[2];
  if (!date::leggi_iso(iso)) return std::string(testo);
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

std::string mese_it(std::string_view testo) {
  if (auto m = date::leggi_mese(testo)) {
    return std::string(date::nome_mese(m->mese)).append(" ").append(testo.substr(0, 4));
  }
  auto parti = dividi(testo, '-');
  if (parti.size() != 2) return std::string(testo);
  auto mese = leggi_intero(parti[1]);
  if (!mese || *mese < 1 || *mese > 12) return std::string(testo);
  return std::string(date::nome_mese(static_cast<unsigned>(*mese))) + " " + parti[0];
}

std::string importo_modulo(double importo) { return con_virgola(decimali_fissi(importo, 2)); }

std::string numero_modulo(double numero) {
  // The shortest digits that read back to the same double, never in exponent
  // form: "1e+05" would be refused when the form comes back.
  char buf[512];
  auto [fine, errore] = std::to_chars(buf, buf + sizeof buf, numero, std::chars_format::fixed);
  return con_virgola(errore == std::errc() ? std::string(buf, fine) : testo_numero(numero));
}

std::string indirizzo(const Indirizzo& i) {
  // Each part is printed only when stored, with the separator that joins it to
  // the parts before it: a missing postcode or province leaves no empty
  // brackets and no stray comma or blank.
  const auto aggiungi = [](std::string& riga, std::string_view separatore, const std::string& parte) {
    if (parte.empty()) return;
    if (!riga.empty()) riga += separatore;
    riga += parte;
  };
  std::string via;
  aggiungi(via, " ", trim(i.via));
  aggiungi(via, " ", trim(i.civico));
  std::string comune;
  aggiungi(comune, " ", trim(i.cap));
  aggiungi(comune, " ", trim(i.citta));
  const std::string provincia = trim(i.provincia);
  if (!provincia.empty()) aggiungi(comune, " ", "(" + provincia + ")");
  std::string riga = via;
  aggiungi(riga, ", ", comune);
  return riga;
}

std::string indirizzo(const Riga& immobile) {
  return indirizzo({immobile.testo("indirizzo"), immobile.testo("civico"), immobile.testo("cap"),
                    immobile.testo("citta"), immobile.testo("provincia")});
}

}  // namespace velmora::formato
