/*
 * Sends one mail over SMTP with libcurl, from a message composed entirely in memory. invia_email
 * first checks the settings and the header texts, then fetches the password, has
 * _costruisci_messaggio write headers and parts, and finally lets libcurl pull the result through
 * leggi_messaggio. The order matters, because the builder copies addresses and sender name into
 * headers without testing them for line breaks itself. Settings are read from the database at each
 * sending, and no state is kept between two mails.
 */
#include "velmora/services/email.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/rete.h"
#include "velmora/services/credenziali.h"
#include "velmora/testo.h"

namespace velmora::email {

namespace fs = std::filesystem;

namespace {

// Used both for connecting and for the whole transfer. The second limit includes the first, so the
// two do not add up to 60.
constexpr long LIMITE_SECONDI = 30;

// The default stands in only when leggi_impostazione returns nothing; an empty text that it
// returns passes through as it is.
std::string impostazione(Connessione& db, const char* chiave, const char* predefinito = "") {
  return database::leggi_impostazione(db, chiave).value_or(predefinito);
}

bool ha_a_capo(std::string_view t) { return t.find_first_of("\r\n") != std::string_view::npos; }

// The bytes are read as unsigned because a signed char above 0x7F would be negative and pass the
// comparison as ASCII.
bool solo_ascii(std::string_view t) {
  for (unsigned char c : t) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Base64 of the bytes, in lines of 76 characters ending in CRLF.
std::string base64_righe(std::string_view byte) {
  std::string out;
  constexpr size_t PER_RIGA = 57;  // 57 bytes -> 76 characters
  // Room for a full line: 76 characters plus the zero byte that EVP_EncodeBlock writes after them
  // and does not count in its result.
  unsigned char buf[80];
  for (size_t i = 0; i < byte.size(); i += PER_RIGA) {
    size_t n = std::min(PER_RIGA, byte.size() - i);
    int scritti = EVP_EncodeBlock(buf, reinterpret_cast<const unsigned char*>(byte.data() + i), static_cast<int>(n));
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(scritti)).append("\r\n");
  }
  return out;
}

std::string base64(std::string_view byte) {
  // Four characters for each group of three bytes begun, plus one for the terminating zero of
  // EVP_EncodeBlock, which the resize drops. With 12 bytes, 17 are reserved and 16 kept.
  std::string out(4 * ((byte.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(byte.data()), static_cast<int>(byte.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Length of the UTF-8 character that starts with this byte.
size_t lunghezza_carattere(unsigned char c) {
  // The leading bits give the length: 0xC3, first byte of "è", shifted right by 5 is 6, so 2. A
  // stray continuation byte or an invalid one counts as 1, so that a scan over malformed text
  // still advances.
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xe) return 3;
  if ((c >> 3) == 0x1e) return 4;
  return 1;
}

// The date as mail wants it, with English names whatever the locale.
std::string data_rfc5322(orologio::Istante t) {
  static const char* GIORNI[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* MESI[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secondi = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm locale{};
  localtime_r(&secondi, &locale);
  // The offset from UTC in minutes. The sign is printed apart from the digits, which come from the
  // absolute value: -210 gives "-0330", and an offset of -30 minutes keeps its minus although its
  // hours are 0.
  long scarto = locale.tm_gmtoff / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", GIORNI[locale.tm_wday], locale.tm_mday,
                MESI[locale.tm_mon], locale.tm_year + 1900, locale.tm_hour, locale.tm_min, locale.tm_sec,
                scarto < 0 ? '-' : '+', std::labs(scarto) / 60, std::labs(scarto) % 60);
  return buf;
}

// Random bytes from the system's generator; false when it has none to give.
bool casuali_da_sistema(unsigned char* dove, int quanti) { return RAND_bytes(dove, quanti) == 1; }

// Sixteen random bytes become 32 hexadecimal digits, followed by the sender's domain, taken after
// the last "@". A sender without "@" gets a fixed local domain, so the identifier keeps its
// left@right shape.
std::optional<std::string> identificativo(std::string_view mittente) {
  unsigned char casuali[16];
  if (!casuali_da_sistema(casuali, sizeof casuali)) return std::nullopt;
  static const char* cifre = "0123456789abcdef";
  std::string id;
  for (unsigned char c : casuali) {
    id += cifre[c >> 4];
    id += cifre[c & 15];
  }
  auto chiocciola = mittente.rfind('@');
  std::string dominio = chiocciola == std::string_view::npos ? "velmora.local" : std::string(mittente.substr(chiocciola + 1));
  return "<" + id + "@" + dominio + ">";
}

// "Nome" <indirizzo>, or the bare address.
std::string intestazione_mittente(std::string_view indirizzo, std::string_view nome) {
  if (nome.empty()) return std::string(indirizzo);
  std::string visibile;
  if (solo_ascii(nome)) {
    visibile = "\"";
    for (char c : nome) {
      // Inside a quoted string a quote would end the name early and a backslash would swallow the
      // next character, so both are escaped.
      if (c == '"' || c == '\\') visibile += '\\';
      visibile += c;
    }
    visibile += "\"";
  } else {
    // Encoded words are not recognised between quotes, so this form goes without them.
    visibile = intestazione_codificata(nome);
  }
  return visibile + " <" + std::string(indirizzo) + ">";
}

// The bare addresses of a To text: "a@b.it, Anna <c@d.it>" -> a@b.it, c@d.it.
std::vector<std::string> indirizzi(std::string_view elenco) {
  std::vector<std::string> out;
  for (const auto& parte : dividi(elenco, ',')) {
    std::string p = trim(parte);
    auto apre = p.find('<');
    auto chiude = p.rfind('>');
    // Takes what lies between the first "<" and the last ">"; without such a pair the whole piece
    // is the address. Pieces left empty are dropped, so a trailing comma adds no recipient.
    if (apre != std::string::npos && chiude != std::string::npos && chiude > apre) p = p.substr(apre + 1, chiude - apre - 1);
    p = trim(p);
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

std::string leggi_byte(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file name safe inside a quoted header parameter.
std::string nome_allegato(const fs::path& p) {
  std::string nome;
  for (char c : p.filename().string()) nome += (c == '"' || c == '\\' || c == '\r' || c == '\n') ? '_' : c;
  return nome;
}

// The reading position in the message during a transfer. It only views the text, whose owner must
// stay alive and unchanged until the transfer ends.
struct Lettore {
  std::string_view testo;
  size_t letti = 0;
};

// The read callback of libcurl: copies as much as fits and moves the position on. Since letti
// never passes the end, the subtraction cannot wrap. A message of 100 bytes read through a buffer
// of 64 gives 64, 36 and then 0, which tells libcurl that the text is over.
size_t leggi_messaggio(char* dest, size_t dimensione, size_t quanti, void* dati) {
  auto* l = static_cast<Lettore*>(dati);
  size_t n = std::min(dimensione * quanti, l->testo.size() - l->letti);
  std::memcpy(dest, l->testo.data() + l->letti, n);
  l->letti += n;
  return n;
}

}  // namespace

std::string intestazione_codificata(std::string_view testo) {
  if (solo_ascii(testo)) return std::string(testo);
  // Each word holds at most 45 bytes of text (60 characters of base64), so a
  // word stays within 75 characters; a character is never split.
  std::string out;
  size_t i = 0;
  while (i < testo.size()) {
    size_t fine = i;
    while (fine < testo.size()) {
      size_t l = lunghezza_carattere(static_cast<unsigned char>(testo[fine]));
      // Stops before the character that would exceed the limit: 22 letters "è" take 44 bytes, a
      // 23rd would make 46 and so opens the next word.
      if (fine + l - i > 45) break;
      // A character cut short by the end of the text can carry fine past it; substr then clamps
      // the length and the outer loop ends.
      fine += l;
    }
    if (fine == i) fine = std::min(testo.size(), i + 1);
    // Words are separated by a folded line. Readers discard the white space between adjacent
    // encoded words, so no space appears in the decoded text.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(testo.substr(i, fine - i)) + "?=";
    i = fine;
  }
  return out;
}

Impostazioni leggi_impostazioni(Connessione& db) {
  Impostazioni i;
  i.server = trim(impostazione(db, "smtp_server"));
  std::string porta = trim(impostazione(db, "smtp_port", "587"));
  long numero = 0;
  auto [fine, errore] = std::from_chars(porta.data(), porta.data() + porta.size(), numero);
  // The whole text must be a number: an empty one, "587x" or a value too large for a long falls
  // back to 587.
  i.porta = (errore == std::errc() && fine == porta.data() + porta.size() && !porta.empty()) ? numero : 587;
  i.sicurezza = impostazione(db, "smtp_sicurezza", "tls");
  i.utente = trim(impostazione(db, "smtp_utente"));
  i.mittente = trim(impostazione(db, "smtp_mittente"));
  // Without a sender of its own, the mail leaves in the name of the login.
  if (i.mittente.empty()) i.mittente = i.utente;
  i.mittente_nome = trim(impostazione(db, "smtp_mittente_nome"));
  return i;
}

// Trims as leggi_impostazioni does, so a server made only of blanks counts as not set in both
// places.
bool configurato(Connessione& db) { return !trim(impostazione(db, "smtp_server")).empty(); }

std::optional<std::string> _costruisci_messaggio(std::string_view destinatario, std::string_view oggetto,
                                                  std::string_view corpo, std::string_view mittente,
                                                  std::string_view mittente_nome, const fs::path& allegato,
                                                  std::string_view tipo_allegato) {
  auto id = identificativo(mittente);
  if (!id) return std::nullopt;
  std::string m;
  m += "From: " + intestazione_mittente(mittente, mittente_nome) + "\r\n";
  m += "To: " + std::string(destinatario) + "\r\n";
  m += "Subject: " + intestazione_codificata(oggetto) + "\r\n";
  m += "Date: " + data_rfc5322(orologio::adesso()) + "\r\n";
  m += "Message-ID: " + *id + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  // This block starts with its own headers, so it can either complete the message headers, when
  // there is no attachment, or stand as the first part of a multipart.
  const std::string testo_parte =
      "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_righe(corpo);
  std::error_code ec;
  // The overload with an error code keeps a failed file check from throwing; the mail is then
  // built as plain text.
  if (allegato.empty() || !fs::is_regular_file(allegato, ec)) return m + testo_parte;

  unsigned char casuali[12];
  if (!casuali_da_sistema(casuali, sizeof casuali)) return std::nullopt;
  // The underscore is not in the base64 alphabet, so no encoded line can be mistaken for the
  // separator. Twelve bytes encode to 16 characters without padding.
  const std::string confine = "=_velmora_" + base64(std::string_view(reinterpret_cast<char*>(casuali), sizeof casuali));
  m += "Content-Type: multipart/mixed; boundary=\"" + confine + "\"\r\n\r\n";
  // A separator must begin a line. It does even for an empty body, because the part headers
  // already end in CRLF.
  m += "--" + confine + "\r\n" + testo_parte;
  const std::string nome = nome_allegato(allegato);
  m += "--" + confine + "\r\n";
  m += "Content-Type: " + std::string(tipo_allegato) + "; name=\"" + nome + "\"\r\n";
  m += "Content-Transfer-Encoding: base64\r\n";
  m += "Content-Disposition: attachment; filename=\"" + nome + "\"\r\n\r\n";
  m += base64_righe(leggi_byte(allegato));
  m += "--" + confine + "--\r\n";
  return m;
}

Esito<void> invia_email(Connessione& db, std::string_view destinatario, std::string_view oggetto,
                        std::string_view corpo, const fs::path& allegato) {
  if (!configurato(db)) return Errori{{NON_CONFIGURATO}};
  // The trimmed copy serves the emptiness test and the envelope recipients; the To header carries
  // the text as given, which is why that one is tested for line breaks.
  std::string a = trim(destinatario);
  if (a.empty()) return Errori{{SENZA_DESTINATARIO}};
  Impostazioni imp = leggi_impostazioni(db);
  if (imp.mittente.empty()) return Errori{{SENZA_MITTENTE}};
  // A line break in a header would let the text write headers of its own.
  if (ha_a_capo(destinatario) || ha_a_capo(oggetto) || ha_a_capo(imp.mittente) || ha_a_capo(imp.mittente_nome)) {
    return Errori{{A_CAPO_IN_INTESTAZIONE}};
  }
  // Without a login name there is no authentication, so the password is not even asked for.
  std::string password = imp.utente.empty() ? std::string() : credenziali::password_smtp(db);
  auto costruito = _costruisci_messaggio(destinatario, oggetto, corpo, imp.mittente, imp.mittente_nome, allegato);
  if (!costruito) return Errori{{SENZA_CASUALI}};
  std::string messaggio = std::move(*costruito);

  auto curl = rete::nuova();
  if (!curl) return Fallimento::guasto(guasti::Guasto::NESSUNO, "Impossibile preparare l'invio dell'email.");
  CURL* c = curl.get();
  // "ssl" encrypts from the first byte through smtps, while "tls" opens a plain connection and
  // upgrades it before logging in.
  const bool ssl = imp.sicurezza == "ssl";
  std::string url = std::string(ssl ? "smtps://" : "smtp://") + imp.server + ":" + std::to_string(imp.porta);
  lib::curl().curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  lib::curl().curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // STARTTLS is required, never tried: a server that does not offer it must
  // not receive the password in the clear.
  if (imp.sicurezza == "tls") lib::curl().curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  lib::curl().curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, LIMITE_SECONDI);
  lib::curl().curl_easy_setopt(c, CURLOPT_TIMEOUT, LIMITE_SECONDI);
  if (!imp.utente.empty()) {
    lib::curl().curl_easy_setopt(c, CURLOPT_USERNAME, imp.utente.c_str());
    lib::curl().curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    // LOGIN cannot carry an empty password; PLAIN can.
    if (password.empty()) lib::curl().curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  }
  // The envelope sender, separate from the From header: a bare address in angle brackets, without
  // the display name.
  std::string da = "<" + imp.mittente + ">";
  lib::curl().curl_easy_setopt(c, CURLOPT_MAIL_FROM, da.c_str());
  curl_slist* destinatari = nullptr;
  for (const auto& d : indirizzi(a)) destinatari = lib::curl().curl_slist_append(destinatari, ("<" + d + ">").c_str());
  // libcurl does not copy the recipient list, so it must live until the transfer is over; the
  // guard frees it on every way out.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> guardia(destinatari, lib::curl().curl_slist_free_all);
  lib::curl().curl_easy_setopt(c, CURLOPT_MAIL_RCPT, destinatari);
  // Only the address of the reader is given to libcurl, so it and messaggio must both outlive
  // curl_easy_perform.
  Lettore lettore{messaggio};
  lib::curl().curl_easy_setopt(c, CURLOPT_READFUNCTION, leggi_messaggio);
  lib::curl().curl_easy_setopt(c, CURLOPT_READDATA, &lettore);
  lib::curl().curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // Starts empty so that it is a valid text even if libcurl fails without writing any detail. It
  // too must outlive the transfer.
  char dettaglio[CURL_ERROR_SIZE] = "";
  lib::curl().curl_easy_setopt(c, CURLOPT_ERRORBUFFER, dettaglio);

  CURLcode rc = lib::curl().curl_easy_perform(c);
  // Not a fault of the input nor of the disk: the other end, or the way to it.
  if (rc != CURLE_OK)
    return Fallimento::guasto(guasti::Guasto::NESSUNO, rete::testo_errore(rc, dettaglio, "della posta"));
  return {};
}

}  // namespace velmora::email
