/*
 * Turns the text typed into form fields into amounts, percentages and dates, and collects a
 * message for each value it refuses. Verifica takes the raw text from the form, passes amounts and
 * percentages through leggi_importo and dates through the ISO reader, then applies the range. A
 * refusal appends a message and the checks go on, so messages build up in call order. The value
 * returned is empty both for a blank field and for a refused one; only the collected messages tell
 * the two apart.
 */
#include "velmora/services/controlli.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "velmora/date.h"
#include "velmora/orologio.h"
#include "velmora/testo.h"

namespace velmora::controlli {

namespace {

bool cifra(char c) { return c >= '0' && c <= '9'; }

// The integer part with its thousands marks removed: "1.234.567" -> "1234567".
// Nothing when the marks are not every three digits.
std::optional<std::string> senza_migliaia(std::string_view intera, char segno) {
  // Without the mark there is no grouping to check, so a whole part of any length passes
  // unchanged.
  if (intera.find(segno) == std::string_view::npos) return std::string(intera);
  std::string out;
  size_t gruppo = 0;
  bool primo = true;
  for (char c : intera) {
    if (c == segno) {
      // The first group may have one to three digits, every later one exactly three: "1.23.456"
      // stops at its second mark with gruppo at 2.
      if ((primo && (gruppo == 0 || gruppo > 3)) || (!primo && gruppo != 3)) return std::nullopt;
      primo = false;
      gruppo = 0;
    } else {
      out += c;
      ++gruppo;
    }
  }
  // No mark follows the last group, so its length is checked after the loop.
  if (gruppo != 3) return std::nullopt;
  return out;
}

}  // namespace

std::optional<double> leggi_importo(std::string_view grezzo) {
  std::string t = trim(grezzo);
  std::string segno;
  // The sign is set aside first, because the character test below accepts only digits and
  // separators; a second sign is therefore refused.
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    if (t[0] == '-') segno = "-";
    t.erase(0, 1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t) if (!cifra(c) && c != '.' && c != ',') return std::nullopt;

  size_t punti = std::count(t.begin(), t.end(), '.'), virgole = std::count(t.begin(), t.end(), ',');
  // The decimal mark: the last separator when both appear, a lone one otherwise.
  char decimale = 0, migliaia = 0;
  // In "1.234,50" the last separator is the comma, so the dot becomes the thousands mark;
  // "1,234,5.6,7" fails because its decimal mark appears more than once.
  if (punti && virgole) {
    decimale = t.find_last_of(".,") == t.rfind(',') ? ',' : '.';
    migliaia = decimale == ',' ? '.' : ',';
    if (std::count(t.begin(), t.end(), decimale) != 1) return std::nullopt;
  } else if (virgole == 1 || punti == 1) {
    // A lone separator is never read as grouping: "1.234" gives 1.234, not 1234.
    decimale = virgole ? ',' : '.';
  } else if (virgole > 1 || punti > 1) {
    // A repeated separator cannot be decimal, so "1.234.567" is grouped and has no fraction.
    migliaia = virgole ? ',' : '.';
  }
  size_t pos = decimale ? t.find(decimale) : t.size();
  std::string_view intera(t.data(), pos);
  std::string_view frazione = pos < t.size() ? std::string_view(t).substr(pos + 1) : std::string_view{};
  auto cifre = migliaia ? senza_migliaia(intera, migliaia) : std::optional<std::string>(std::string(intera));
  if (!cifre) return std::nullopt;
  // One side of the mark may be empty, not both: ",5" gives 0.5 and "5," gives 5, but "," alone is
  // refused.
  if (cifre->empty() && frazione.empty()) return std::nullopt;
  for (char c : frazione) if (!cifra(c)) return std::nullopt;
  std::string numero = segno + (cifre->empty() ? "0" : *cifre) + (frazione.empty() ? "" : "." + std::string(frazione));
  double v = std::strtod(numero.c_str(), nullptr);
  // A long enough run of digits overflows to infinity, which must not get out as an amount.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string importo_non_valido(std::string_view etichetta) {
  return std::string(etichetta) + ": importo non valido; indicare un numero non negativo, ad esempio 1.234,50.";
}

std::string percentuale_non_valida(std::string_view etichetta) {
  return std::string(etichetta) + ": percentuale non valida; indicare un numero da 0 a 100, ad esempio 1,06.";
}

std::string data_non_valida(std::string_view etichetta) {
  return std::string(etichetta) + ": data non valida; indicare un giorno del calendario nel formato AAAA-MM-GG.";
}

std::string data_futura(std::string_view etichetta) {
  return std::string(etichetta) + ": la data non può essere successiva a oggi.";
}

std::string troppo_lungo(std::string_view etichetta, size_t massimo) {
  return std::string(etichetta) + ": testo troppo lungo (al massimo " + std::to_string(massimo) + " caratteri).";
}

std::string codice_sconosciuto(std::string_view etichetta) {
  return std::string(etichetta) + ": valore non ammesso; sceglierlo tra quelli proposti.";
}

bool in_elenco(Connessione& db, righe::Nome tabella, righe::Nome colonna, std::string_view codice) {
  std::string t(tabella.testo()), c(colonna.testo());
  // SQL parameters cannot stand for table or column names, so these are joined into the text and
  // only the code is bound. A SELECT of two EXISTS yields exactly one row, even on an empty table.
  auto r = db.query_one("SELECT EXISTS (SELECT 1 FROM " + t + " WHERE " + c + " = ?) AS trovato, EXISTS (SELECT 1 FROM " +
                            t + ") AS caricato",
                        {codice});
  return r->intero("trovato") != 0 || r->intero("caricato") == 0;
}

std::optional<double> Verifica::importo(std::string_view campo, std::string_view etichetta) {
  std::string testo = m_.testo(campo);
  if (testo.empty()) return std::nullopt;
  auto v = leggi_importo(testo);
  // Both bounds are inclusive, and v is tested before it is dereferenced.
  if (!v || *v < 0 || *v > IMPORTO_MASSIMO) {
    aggiungi(importo_non_valido(etichetta));
    return std::nullopt;
  }
  return v;
}

std::optional<double> Verifica::percentuale(std::string_view campo, std::string_view etichetta) {
  std::string testo = m_.testo(campo);
  if (testo.empty()) return std::nullopt;
  auto v = leggi_importo(testo);
  if (!v || *v < 0 || *v > 100) {
    aggiungi(percentuale_non_valida(etichetta));
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> Verifica::data(std::string_view campo, std::string_view etichetta) {
  auto testo = m_.testo_o_null(campo);
  // The accepted text is returned as the form gave it; parsing serves only as a test.
  if (testo && !date::leggi_iso(*testo)) {
    aggiungi(data_non_valida(etichetta));
    return std::nullopt;
  }
  return testo;
}

void Verifica::non_futura(const std::optional<std::string>& data, std::string_view etichetta) {
  // ISO texts of real dates compare as the dates do.
  if (data && *data > orologio::oggi()) aggiungi(data_futura(etichetta));
}

void Verifica::lunghezze(std::span<const Limite> limiti) {
  for (const auto& l : limiti) {
    if (caratteri(m_.testo(l.campo)) > l.massimo) aggiungi(troppo_lungo(l.etichetta, l.massimo));
  }
}

void Verifica::tra(const std::optional<std::string>& valore, std::span<const std::string_view> ammessi,
                   std::string_view etichetta) {
  if (!valore) return;
  // The match is exact, letter case included.
  for (auto a : ammessi) if (a == *valore) return;
  aggiungi(codice_sconosciuto(etichetta));
}

}  // namespace velmora::controlli
