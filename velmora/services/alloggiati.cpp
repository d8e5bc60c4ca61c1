#include "velmora/services/alloggiati.h"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <memory>
#include <mutex>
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

// Printable ASCII needs no Unicode work: most names are written so.
bool ascii_stampabile(std::string_view testo) {
  return std::all_of(testo.begin(), testo.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The first `larghezza` characters, blanks added on the right up to it. A
// control character (a line break pasted into a name) becomes a blank, so that
// no record is ever split across lines.
std::string pad_right(std::string_view testo, size_t larghezza) {
  if (ascii_stampabile(testo)) {
    std::string out(testo.substr(0, larghezza));
    out.append(larghezza - out.size(), ' ');
    return out;
  }
  icu::UnicodeString u = unicode(testo);
  for (int32_t i = 0; i < u.length(); ++i) {
    if (u_iscntrl(u.charAt(i))) u.setCharAt(i, u' ');
  }
  int32_t larga = static_cast<int32_t>(larghezza);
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

std::string campo(const Riga& r, std::string_view colonna) { return r.ha(colonna) ? r.testo(colonna) : ""; }

std::optional<std::string> campo_opt(const Riga& r, std::string_view colonna) {
  return r.ha(colonna) ? r.testo_opt(colonna) : std::nullopt;
}

bool manca(const Riga& r, std::string_view colonna) { return trim(campo(r, colonna)).empty(); }

// Marks taken off their letters, then the Latin letters without an ASCII form
// written as their usual ASCII spelling (Ł L, ß ss, Ø O, Æ AE). Made once for
// the process (a fraction of a millisecond each time), and used by one thread
// at a time: a transliterator is not safe to share.
void in_ascii(icu::UnicodeString& testo) {
  static std::mutex uso;
  static const std::unique_ptr<icu::Transliterator> t = [] {
    UErrorCode stato = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> creato(icu::Transliterator::createInstance(
        "NFD; [:Nonspacing Mark:] Remove; NFC; Latin-ASCII", UTRANS_FORWARD, stato));
    if (U_FAILURE(stato)) creato.reset();
    return creato;
  }();
  if (!t) throw std::runtime_error("Traslitterazione non disponibile");
  std::lock_guard<std::mutex> l(uso);
  t->transliterate(testo);
}

// Letters of another script than Latin: no spelling of ours would be the
// document's own, so the landlord types the document's Latin one.
bool ha_lettere_non_latine(const icu::UnicodeString& u) {
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (!u_isalpha(c)) continue;
    UErrorCode stato = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(c, &stato);
    if (U_FAILURE(stato) || (script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED)) {
      return true;
    }
  }
  return false;
}

std::string etichetta_campo(std::string_view colonna) {
  if (colonna == "cognome") return "Cognome";
  if (colonna == "nome") return "Nome";
  return "Numero documento";
}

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

std::optional<std::string> testo_per_record(std::string_view testo) {
  if (ascii_stampabile(testo)) return maiuscolo_ascii(testo);
  icu::UnicodeString u = unicode(testo);
  icu::UnicodeString pulito;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    // A line break pasted into a name becomes a blank (a record is one line);
    // an invisible character (a byte-order mark, a joiner) is dropped.
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
    pulito.append(u_iscntrl(c) ? static_cast<UChar32>(u' ') : c);
  }
  if (ha_lettere_non_latine(pulito)) return std::nullopt;
  in_ascii(pulito);
  pulito.toUpper(icu::Locale::getRoot());
  for (int32_t i = 0; i < pulito.length(); ++i) {
    UChar c = pulito.charAt(i);
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  return utf8(pulito);
}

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

std::string nome_per_record(const Riga& ospite) {
  std::string nome = trim(campo(ospite, "nome"));
  // The record's first-name field is never blank: a guest with a single name
  // has it written in both fields.
  return nome.empty() ? trim(campo(ospite, "cognome")) : nome;
}

std::string genera_record(const Riga& ospite, const Riga& soggiorno, std::string_view tipo_ospite) {
  std::string codice = determina_tipo_alloggiato(tipo_ospite);
  bool estero = _nato_estero(ospite);
  bool documento = _richiede_documento(tipo_ospite);
  auto se = [](bool condizione, const std::string& valore) { return condizione ? valore : std::string(); };

  std::string r;
  r += pad_left(codice, 2);
  r += _format_data(campo_opt(soggiorno, "data_arrivo"));
  // A stay that ends on its arrival day is reported as one day of stay: the
  // field counts days, and none is not a length the record allows.
  std::string notti = trim(campo(soggiorno, "numero_notti"));
  r += pad_left(notti == "0" ? "1" : notti, 2);
  r += pad_right(testo_per_record(campo(ospite, "cognome")).value_or(""), 50);
  r += pad_right(testo_per_record(nome_per_record(ospite)).value_or(""), 30);
  r += _codice_sesso(campo_opt(ospite, "sesso"));
  r += _format_data(campo_opt(ospite, "data_nascita"));
  r += pad_right(se(!estero, campo(ospite, "comune_nascita_cod")), 9);
  r += pad_right(estero ? "EE" : campo(ospite, "provincia_nascita"), 2);
  r += pad_right(se(estero, campo(ospite, "stato_nascita_cod")), 9);
  r += pad_right(campo(ospite, "cittadinanza_cod"), 9);
  r += pad_right(se(documento, campo(ospite, "tipo_documento")), 5);
  r += pad_right(se(documento, testo_per_record(campo(ospite, "numero_documento")).value_or("")), 20);
  r += pad_right(se(documento, campo(ospite, "luogo_rilascio_cod")), 9);
  return pad_right(r, LUNGHEZZA_RECORD);
}

namespace {

// Place in the file: single guests, then the family's head and members, then
// the group's head and members.
int posto_nel_file(std::string_view codice) {
  static constexpr std::string_view ordine[] = {"16", "17", "19", "18", "20"};
  for (int i = 0; i < 5; ++i) {
    if (ordine[i] == codice) return i;
  }
  return 0;
}

}  // namespace

std::vector<OspiteConTipo> in_ordine_di_invio(const std::vector<OspiteConTipo>& ospiti) {
  std::vector<OspiteConTipo> out = ospiti;
  // Whoever is alone is a single guest, whatever role the stay gave them.
  if (out.size() == 1) out.front().second = "singolo";
  std::stable_sort(out.begin(), out.end(), [](const OspiteConTipo& a, const OspiteConTipo& b) {
    return posto_nel_file(determina_tipo_alloggiato(a.second)) < posto_nel_file(determina_tipo_alloggiato(b.second));
  });
  return out;
}

std::vector<std::string> controlla_ruoli(const std::vector<OspiteConTipo>& ospiti) {
  if (ospiti.size() < 2) return {};
  long long capi_famiglia = 0, familiari = 0, capi_gruppo = 0, membri = 0;
  for (const auto& [ospite, tipo] : ospiti) {
    std::string codice = determina_tipo_alloggiato(tipo);
    capi_famiglia += codice == "17";
    familiari += codice == "19";
    capi_gruppo += codice == "18";
    membri += codice == "20";
  }
  struct Insieme {
    long long capi, altri;
    const char *capo, *altro, *nome;
  };
  std::vector<std::string> messaggi;
  for (const Insieme& g : {Insieme{capi_famiglia, familiari, "capo famiglia", "familiari", "famiglia"},
                           Insieme{capi_gruppo, membri, "capo gruppo", "membri del gruppo", "gruppo"}}) {
    if (g.altri > 0 && g.capi == 0) {
      messaggi.push_back(std::string("Ruoli degli ospiti: ci sono ") + g.altro + " ma nessun " + g.capo +
                         ": indicare chi è il " + g.capo + ".");
    } else if (g.capi > 1) {
      messaggi.push_back(std::string("Ruoli degli ospiti: una ") + g.nome + " ha un solo " + g.capo +
                         ", qui ce ne sono " + std::to_string(g.capi) + ".");
    } else if (g.capi == 1 && g.altri == 0) {
      messaggi.push_back(std::string("Ruoli degli ospiti: il ") + g.capo + " non ha " + g.altro + ": indicare come " +
                         g.altro + " chi viaggia con lui, oppure come ospite singolo.");
    }
  }
  return messaggi;
}

std::vector<std::string> valida_ospite(const Riga& ospite, std::string_view tipo_ospite) {
  std::string nome_completo = trim(campo(ospite, "cognome") + " " + campo(ospite, "nome"));
  // No first name: a guest known by one name (the record repeats it).
  std::vector<std::pair<const char*, const char*>> richiesti = {{"cognome", "Cognome"},
                                                                {"sesso", "Sesso"},
                                                                {"data_nascita", "Data di nascita"},
                                                                {"cittadinanza_cod", "Cittadinanza"}};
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
  std::vector<const char*> scritti = {"cognome", "nome"};
  if (_richiede_documento(tipo_ospite)) scritti.push_back("numero_documento");
  for (const char* colonna : scritti) {
    if (manca(ospite, colonna) || testo_per_record(campo(ospite, colonna))) continue;
    messaggi.push_back(nome_completo + ": il campo «" + etichetta_campo(colonna) +
                       "» ha lettere che Alloggiati Web non accetta; scriverlo come nei campi in caratteri "
                       "latini del documento (la riga leggibile a macchina in fondo alla pagina dei dati).");
  }
  return messaggi;
}

std::pair<std::optional<std::string>, std::vector<std::string>> genera_contenuto(
    const Riga& soggiorno, const std::vector<OspiteConTipo>& ospiti_con_tipo) {
  std::vector<std::string> messaggi;
  const std::vector<OspiteConTipo> ordinati = in_ordine_di_invio(ospiti_con_tipo);
  for (const auto& [ospite, tipo] : ordinati) {
    for (auto& m : valida_ospite(ospite, tipo)) messaggi.push_back(std::move(m));
  }
  for (auto& m : controlla_ruoli(ordinati)) messaggi.push_back(std::move(m));
  // Two columns hold the nights: a longer stay would be reported with a wrong
  // number, so no file is written for it.
  long long notti = soggiorno.ha("numero_notti") ? soggiorno.intero("numero_notti") : 0;
  if (notti > MAX_NOTTI) {
    messaggi.push_back("Il soggiorno dura " + std::to_string(notti) +
                       " notti: il file di Alloggiati Web ammette al massimo 99 notti per soggiorno.");
  }
  if (!messaggi.empty()) return {std::nullopt, std::move(messaggi)};
  std::string testo;
  for (const auto& [ospite, tipo] : ordinati) testo += genera_record(ospite, soggiorno, tipo) + "\r\n";
  return {in_windows_1252(testo), {}};
}

}  // namespace velmora::alloggiati
