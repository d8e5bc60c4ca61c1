/*
 * Checks the fields of a form and words the Italian message for a refusal. The Verifica readers
 * that return a value take it from the Modulo; on a refusal they append to messaggi_ and return
 * nothing, so reading goes on and ok() gives the outcome at the end. An empty result therefore
 * means either a blank field or a refused one. The free functions keep no state: they validate tax
 * codes and email addresses, recase names through ICU and look codes up in database lists.
 */
#include "velmora/services/controlli.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <cctype>

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/fiscale.h"
#include "velmora/testo.h"

namespace velmora::controlli {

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

// Blanks go wherever they stand, not just at the ends: "rss mra" becomes "RSSMRA". Only the six
// ASCII blanks are matched, so a UTF-8 non-breaking space stays in the text.
std::string pulisci_codice_fiscale(std::string_view codice) {
  std::string out;
  for (char c : codice) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    out += c;
  }
  return maiuscolo_ascii(out);
}

bool codice_fiscale_valido(std::string_view codice) {
  return fiscale::valida_codice_fiscale(pulisci_codice_fiscale(codice));
}

std::string codice_fiscale_non_valido(std::string_view etichetta) {
  return std::string(etichetta) + ": " + CODICE_FISCALE_NON_VALIDO;
}

namespace {

std::string in_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Letters that begin a word of a name: after a blank, a hyphen, an apostrophe
// or a full stop ("J.R.").
bool separatore_nome(UChar32 c) {
  // A combining accent is not alphabetic but has the diacritic property, so it stays inside its
  // word and the letter after it is not capitalised. Digits do separate words.
  return !u_isalpha(c) && !u_hasBinaryProperty(c, UCHAR_DIACRITIC);
}

}  // namespace

// The first pass looks for small and capital letters, the second recases only when one kind alone
// was found. "D'ANGELO" becomes "D'Angelo" and "de luca" becomes "De Luca"; "McDonald" comes back
// untouched, as does a text with no cased letter, where both flags stay false.
std::string nome_proprio(std::string_view nome) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(nome.data(), static_cast<int32_t>(nome.size())));
  bool minuscole = false, maiuscole = false;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    minuscole = minuscole || u_islower(c);
    maiuscole = maiuscole || u_isupper(c) || u_istitle(c);
  }
  // Mixed case was chosen by whoever typed it.
  if (minuscole == maiuscole) return std::string(nome);
  icu::UnicodeString out;
  bool inizio = true;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (separatore_nome(c)) {
      out.append(c);
      inizio = true;
      continue;
    }
    out.append(inizio ? u_totitle(c) : u_tolower(c));
    inizio = false;
  }
  return in_utf8(out);
}

std::string nome_luogo_elenco(std::string_view nome) {
  std::string scritto = velmora::nome_luogo(nome);
  // Letters beyond ASCII leave the list's capitals as they are.
  return scritto == nome ? nome_proprio(nome) : scritto;
}

std::string maiuscolo(std::string_view testo) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(testo.data(), static_cast<int32_t>(testo.size())));
  // The root locale keeps the result the same on every machine; under Turkish rules "i" would
  // become a dotted capital. The text can grow, as "ß" becomes "SS".
  u.toUpper(icu::Locale::getRoot());
  return in_utf8(u);
}

bool email_valida(std::string_view indirizzo) {
  if (indirizzo.empty() || indirizzo.size() > 254) return false;
  auto chiocciola = indirizzo.find('@');
  if (chiocciola == 0 || chiocciola == std::string_view::npos || indirizzo.find('@', chiocciola + 1) != std::string_view::npos) {
    return false;
  }
  std::string_view locale = indirizzo.substr(0, chiocciola), dominio = indirizzo.substr(chiocciola + 1);
  // The "@" was not at position 0, so the local part is not empty and front() and back() are
  // defined.
  if (locale.size() > 64 || locale.front() == '.' || locale.back() == '.' || locale.find("..") != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : locale) {
    // Blanks, controls, quotes, brackets and separators of address lists.
    if (c <= ' ' || c == 0x7F || std::string_view("\"(),:;<>[]\\").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  // A domain of labels joined by dots, at least two, each of letters, digits
  // and inner hyphens (letters beyond ASCII allowed), ending in indirizzo name.
  if (dominio.find('.') == std::string_view::npos) return false;
  size_t inizio = 0;
  // The bound is inclusive to catch a trailing dot: for "a.it." the last turn starts at 5, the
  // size of the domain, and finds an empty label, which is refused.
  while (inizio <= dominio.size()) {
    size_t fine = dominio.find('.', inizio);
    if (fine == std::string_view::npos) fine = dominio.size();
    std::string_view etichetta = dominio.substr(inizio, fine - inizio);
    if (etichetta.empty() || etichetta.size() > 63 || etichetta.front() == '-' || etichetta.back() == '-') return false;
    for (unsigned char c : etichetta) {
      if (c < 0x80 && !std::isalnum(c) && c != '-') return false;
    }
    if (fine == dominio.size()) {
      // The last label is indirizzo top-level name: no digits only ("example.123").
      bool lettera = false;
      for (unsigned char c : etichetta) lettera = lettera || c >= 0x80 || std::isalpha(c);
      if (!lettera || etichetta.size() < 2) return false;
      break;
    }
    inizio = fine + 1;
  }
  return true;
}

std::string email_non_valida(std::string_view etichetta) {
  return std::string(etichetta) + ": " + EMAIL_NON_VALIDA;
}

std::optional<std::string> Verifica::email(std::string_view campo, std::string_view etichetta) {
  auto testo = m_.testo_o_null(campo);
  if (testo && !email_valida(*testo)) {
    aggiungi(campo, email_non_valida(etichetta));
    return std::nullopt;
  }
  return testo;
}

// A placeholder cannot stand for a table or column, so the two names are joined into the SQL and
// only the code is bound. The select gives one row whatever the table holds, which is why r is
// read without a test. With trovato 0, the code passes if caricato is 0 and is refused if it is 1.
bool in_elenco(Connessione& db, righe::Nome tabella, righe::Nome colonna, std::string_view codice) {
  std::string t(tabella.testo()), c(colonna.testo());
  auto r = db.query_one("SELECT EXISTS (SELECT 1 FROM " + t + " WHERE " + c + " = ?) AS trovato, EXISTS (SELECT 1 FROM " +
                            t + ") AS caricato",
                        {codice});
  return r->intero("trovato") != 0 || r->intero("caricato") == 0;
}

// Zero and IMPORTO_MASSIMO itself are accepted. An empty field adds no message, so a form that
// requires the amount must check for that itself.
std::optional<double> Verifica::importo(std::string_view campo, std::string_view etichetta) {
  std::string testo = m_.testo(campo);
  if (testo.empty()) return std::nullopt;
  auto v = leggi_importo(testo);
  if (!v || *v < 0 || *v > IMPORTO_MASSIMO) {
    aggiungi(campo, importo_non_valido(etichetta));
    return std::nullopt;
  }
  return v;
}

std::optional<double> Verifica::percentuale(std::string_view campo, std::string_view etichetta) {
  std::string testo = m_.testo(campo);
  if (testo.empty()) return std::nullopt;
  auto v = leggi_importo(testo);
  if (!v || *v < 0 || *v > 100) {
    aggiungi(campo, percentuale_non_valida(etichetta));
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> Verifica::data(std::string_view campo, std::string_view etichetta) {
  auto testo = m_.testo_o_null(campo);
  if (testo && !date::leggi_iso(*testo)) {
    aggiungi(campo, data_non_valida(etichetta));
    return std::nullopt;
  }
  return testo;
}

// Today itself passes. A date already refused by data() arrives here empty and gets no second
// message. The message carries no field name, so it belongs to the whole form.
void Verifica::non_futura(const std::optional<std::string>& data, std::string_view etichetta) {
  // ISO texts of real dates compare as the dates do.
  if (data && *data > orologio::oggi()) aggiungi(data_futura(etichetta));
}

void Verifica::lunghezze(std::span<const Limite> limiti) {
  for (const auto& l : limiti) {
    // A text exactly at its limit passes, and the loop goes on after a refusal.
    if (caratteri(m_.testo(l.campo)) > l.massimo) aggiungi(l.campo, troppo_lungo(l.etichetta, l.massimo));
  }
}

void Verifica::tra(const std::optional<std::string>& valore, std::span<const std::string_view> ammessi,
                   std::string_view etichetta) {
  if (!valore) return;
  for (auto a : ammessi) if (a == *valore) return;
  aggiungi(codice_sconosciuto(etichetta));
}

}  // namespace velmora::controlli
