/*
 * Turns the guests of one stay into fixed-width text records, one line per guest, encoded as
 * Windows-1252. genera_contenuto is the full path: it validates the guests and the number of
 * nights, and only when no message came out does it build the records and convert them in one go.
 * Validation and record building share the same helpers for guest type, birth abroad and document
 * duty, so the fields demanded match the fields written. Text stays UTF-8 until the last step,
 * with widths counted in characters. No state is kept between calls.
 */
#include "velmora/services/alloggiati.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

#include "velmora/data/seed.h"
#include "velmora/date.h"
#include "velmora/testo.h"

namespace velmora::alloggiati {

namespace {

// Text as Unicode code points, so widths count characters, not bytes.
icu::UnicodeString unicode(std::string_view testo) {
  // Malformed UTF-8 does not fail here: ICU puts U+FFFD in its place, which later leaves as "?"
  // because Windows-1252 lacks it.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(testo.data(), static_cast<int32_t>(testo.size())));
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The first `larghezza` characters, blanks added on the right up to it. A
// control character (a line break pasted into a name) becomes a blank, so that
// no record is ever split across lines.
std::string pad_right(std::string_view testo, size_t larghezza) {
  icu::UnicodeString u = unicode(testo);
  for (int32_t i = 0; i < u.length(); ++i) {
    if (u_iscntrl(u.charAt(i))) u.setCharAt(i, u' ');
  }
  int32_t larga = static_cast<int32_t>(larghezza);
  // Cuts on a code point boundary, so a surrogate pair is kept or dropped whole. After this the
  // count is at most `larghezza`, and the subtraction below cannot wrap around.
  if (u.countChar32() > larga) u.remove(u.moveIndex32(0, larga));
  std::string out = utf8(u);
  out.append(larghezza - static_cast<size_t>(u.countChar32()), ' ');
  return out;
}

// Zeros go on the left and digits beyond the width are cut from the right: with width 2, "7" gives
// "07", an empty text "00" and "100" gives "10".
std::string pad_left(std::string_view cifre, size_t larghezza) {
  std::string t(cifre.substr(0, larghezza));
  return std::string(larghezza - t.size(), '0') + t;
}

std::string maiuscolo(std::string_view testo) {
  icu::UnicodeString u = unicode(testo);
  // The root locale keeps the result the same whatever the machine's language; under Turkish rules
  // "i" would become a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  return utf8(u);
}

std::string campo(const Riga& r, std::string_view colonna) { return r.ha(colonna) ? r.testo(colonna) : ""; }

std::optional<std::string> campo_opt(const Riga& r, std::string_view colonna) {
  return r.ha(colonna) ? r.testo_opt(colonna) : std::nullopt;
}

bool manca(const Riga& r, std::string_view colonna) { return trim(campo(r, colonna)).empty(); }

// A "?" for every character the code page lacks. ICU's own substitution
// drops the invisible ones instead (a byte-order mark, a grapheme joiner
// pasted with a name), which would shorten a fixed-width record.
void punto_di_domanda(const void*, UConverterFromUnicodeArgs* argomenti, const UChar*, int32_t, UChar32,
                      UConverterCallbackReason motivo, UErrorCode* stato) {
  // ICU also calls this for events that carry no character; writing then would add a stray byte.
  if (motivo > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *stato = U_ZERO_ERROR;
  // Clearing the status first tells ICU that the character has been handled, so the conversion
  // goes on. One "?" per code point matches the way pad_right counts.
  ucnv_cbFromUWriteBytes(argomenti, "?", 1, 0, stato);
}

// UTF-8 to Windows-1252, one byte per character, "?" for what it cannot hold.
std::string in_windows_1252(const std::string& testo) {
  UErrorCode stato = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open("windows-1252", &stato), ucnv_close);
  if (U_FAILURE(stato)) throw std::runtime_error("Conversione in Windows-1252 non disponibile");
  ucnv_setFromUCallBack(conv.get(), punto_di_domanda, nullptr, nullptr, nullptr, &stato);
  icu::UnicodeString u = unicode(testo);
  // One byte per character never needs more than the UTF-16 length; the extra byte leaves room for
  // the terminator, which the resize drops.
  std::string out(static_cast<size_t>(u.length()) + 1, '\0');
  // A failure from setting the callback is still in `stato`, and ICU does nothing when entered
  // with one, so the check below covers both calls.
  int32_t n = u.extract(out.data(), static_cast<int32_t>(out.size()), conv.get(), stato);
  if (U_FAILURE(stato)) throw std::runtime_error("Conversione in Windows-1252 non riuscita");
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string determina_tipo_alloggiato(std::string_view tipo_ospite) {
  for (const auto& [ruolo, codice] : seed::TIPO_ALLOGGIATO_CODICE) {
    if (ruolo == tipo_ospite) return std::string(codice);
  }
  // A role not in the table gets a code for which _richiede_documento is true, so document data is
  // demanded.
  return "16";
}

bool _richiede_documento(std::string_view tipo_ospite) {
  std::string codice = determina_tipo_alloggiato(tipo_ospite);
  return codice == "16" || codice == "17" || codice == "18";
}

// Either sign is enough: province "EE", in any case and with blanks around it, or a filled state
// code even beside another province.
bool _nato_estero(const Riga& ospite) {
  if (maiuscolo_ascii(trim(campo(ospite, "provincia_nascita"))) == "EE") return true;
  return !manca(ospite, "stato_nascita_cod");
}

// "2024-03-05" becomes "05/03/2024". A missing or unreadable date becomes ten blanks, so the
// fields after it keep their columns.
std::string _format_data(const std::optional<std::string>& data) {
  if (!data || !date::leggi_iso(*data)) return std::string(10, ' ');
  return data->substr(8, 2) + "/" + data->substr(5, 2) + "/" + data->substr(0, 4);
}

// Accepts the letter or the code already converted; anything else is one blank, which holds the
// column.
std::string _codice_sesso(const std::optional<std::string>& sesso) {
  std::string s = maiuscolo_ascii(trim(sesso.value_or("")));
  if (s == "M" || s == "1") return "1";
  if (s == "F" || s == "2") return "2";
  return " ";
}

// Fields are found by position alone, so their order and widths must not change. Arrival and
// nights come from the stay, the rest from the guest. Validation is left to the caller.
std::string genera_record(const Riga& ospite, const Riga& soggiorno, std::string_view tipo_ospite) {
  std::string codice = determina_tipo_alloggiato(tipo_ospite);
  bool estero = _nato_estero(ospite);
  bool documento = _richiede_documento(tipo_ospite);
  auto se = [](bool condizione, std::string valore) { return condizione ? valore : std::string(); };

  std::string r;
  r += pad_left(codice, 2);
  r += _format_data(campo_opt(soggiorno, "data_arrivo"));
  r += pad_left(campo(soggiorno, "numero_notti"), 2);
  // Uppercase comes before padding because it can lengthen the text: "ß" becomes "SS".
  r += pad_right(maiuscolo(campo(ospite, "cognome")), 50);
  r += pad_right(maiuscolo(campo(ospite, "nome")), 30);
  r += _codice_sesso(campo_opt(ospite, "sesso"));
  r += _format_data(campo_opt(ospite, "data_nascita"));
  r += pad_right(se(!estero, campo(ospite, "comune_nascita_cod")), 9);
  // Birth abroad writes "EE" whatever province is stored, and leaves the municipality blank;
  // otherwise the state code is the blank one.
  r += pad_right(estero ? "EE" : campo(ospite, "provincia_nascita"), 2);
  r += pad_right(se(estero, campo(ospite, "stato_nascita_cod")), 9);
  r += pad_right(campo(ospite, "cittadinanza_cod"), 9);
  r += pad_right(se(documento, campo(ospite, "tipo_documento")), 5);
  r += pad_right(se(documento, maiuscolo(campo(ospite, "numero_documento"))), 20);
  r += pad_right(se(documento, campo(ospite, "luogo_rilascio_cod")), 9);
  // The fields above add up to 168 characters; this last call brings the line to the record
  // length.
  return pad_right(r, LUNGHEZZA_RECORD);
}

std::vector<std::string> valida_ospite(const Riga& ospite, std::string_view tipo_ospite) {
  std::string nome_completo = trim(campo(ospite, "cognome") + " " + campo(ospite, "nome"));
  std::vector<std::pair<const char*, const char*>> richiesti = {{"cognome", "Cognome"},
                                                                {"nome", "Nome"},
                                                                {"sesso", "Sesso"},
                                                                {"data_nascita", "Data di nascita"},
                                                                {"cittadinanza_cod", "Cittadinanza"}};
  // The same test as in genera_record picks the birth fields, so only those that will be written
  // are required.
  if (_nato_estero(ospite)) {
    richiesti.emplace_back("stato_nascita_cod", "Stato di nascita");
  } else {
    richiesti.emplace_back("comune_nascita_cod", "Comune di nascita");
    richiesti.emplace_back("provincia_nascita", "Provincia di nascita");
  }
  if (_richiede_documento(tipo_ospite)) {
    richiesti.emplace_back("tipo_documento", "Tipo documento");
    richiesti.emplace_back("numero_documento", "Numero documento");
  }
  std::vector<std::string> messaggi;
  for (const auto& [colonna, etichetta] : richiesti) {
    if (manca(ospite, colonna)) messaggi.push_back(nome_completo + ": campo «" + etichetta + "» mancante");
  }
  return messaggi;
}

// All or nothing: one message from any guest withholds the whole file, and the messages of all
// guests are gathered first. With no guests and no message the content is an empty string, not
// nullopt.
std::pair<std::optional<std::string>, std::vector<std::string>> genera_contenuto(
    const Riga& soggiorno, const std::vector<OspiteConTipo>& ospiti_con_tipo) {
  std::vector<std::string> messaggi;
  for (const auto& [ospite, tipo] : ospiti_con_tipo) {
    for (auto& m : valida_ospite(ospite, tipo)) messaggi.push_back(std::move(m));
  }
  // Two columns hold the nights: a longer stay would be reported with a wrong
  // number, so no file is written for it.
  long long notti = soggiorno.ha("numero_notti") ? soggiorno.intero("numero_notti") : 0;
  if (notti > MAX_NOTTI) {
    messaggi.push_back("Il soggiorno dura " + std::to_string(notti) +
                       " notti: il file di Alloggiati Web ammette al massimo 99 notti per soggiorno.");
  }
  if (!messaggi.empty()) return {std::nullopt, std::move(messaggi)};
  std::string testo;
  // The last record ends with a line break too.
  for (const auto& [ospite, tipo] : ospiti_con_tipo) testo += genera_record(ospite, soggiorno, tipo) + "\r\n";
  return {in_windows_1252(testo), {}};
}

}  // namespace velmora::alloggiati
