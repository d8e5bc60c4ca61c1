// Flash messages signed into the session cookie.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "velmora/server.h"

using namespace velmora::server;

namespace {

const std::string CHIAVE = std::string(64, 'a');

// A cookie for any payload, signed the way the program signs: base64url of the
// payload, a dot, the hex HMAC-SHA256 of that text.
std::string firma_grezza(const std::string& dati, const std::string& chiave) {
  std::string b64(4 * ((dati.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(dati.data()), static_cast<int>(dati.size()));
  b64.resize(static_cast<size_t>(n));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int lunghezza = 0;
  HMAC(EVP_sha256(), chiave.data(), static_cast<int>(chiave.size()), reinterpret_cast<const unsigned char*>(b64.data()),
       b64.size(), mac, &lunghezza);
  static const char* cifre = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < lunghezza; ++i) {
    hex += cifre[mac[i] >> 4];
    hex += cifre[mac[i] & 15];
  }
  return b64 + "." + hex;
}

}  // namespace

TEST(Flash, AndataERitorno) {
  std::vector<Messaggio> messaggi = {{"success", "Immobile «Casa \"Sole\" & Co» salvato."},
                                     {"error", "Dati mancanti; riprova = ora"},
                                     {"info", "Привет 😀"},
                                     {"error", "Data di fine non valida.", "data_fine"},
                                     {"success", "Email di prova inviata.", "", "email"},
                                     {"error", "Indirizzo non valido.", "smtp_user", "email"}};
  auto letti = leggi_messaggi(firma_messaggi(messaggi, CHIAVE), CHIAVE);
  ASSERT_TRUE(letti);
  ASSERT_EQ(letti->size(), messaggi.size());
  for (size_t i = 0; i < messaggi.size(); ++i) {
    EXPECT_EQ((*letti)[i].categoria, messaggi[i].categoria);
    EXPECT_EQ((*letti)[i].testo, messaggi[i].testo);
    EXPECT_EQ((*letti)[i].campo, messaggi[i].campo);
    EXPECT_EQ((*letti)[i].sezione, messaggi[i].sezione);
  }
  // A cookie value needs no quoting: no blanks, commas, semicolons or quotes.
  EXPECT_EQ(firma_messaggi(messaggi, CHIAVE).find_first_of(" ,;\"\\"), std::string::npos);
  auto vuoto = leggi_messaggi(firma_messaggi({}, CHIAVE), CHIAVE);
  ASSERT_TRUE(vuoto);
  EXPECT_TRUE(vuoto->empty());
}

TEST(Flash, CookieAlteratoOFirmatoAltroveNonVale) {
  std::string buono = firma_messaggi({{"success", "Salvato."}}, CHIAVE);
  size_t punto = buono.rfind('.');
  std::string dati = buono.substr(0, punto), firma = buono.substr(punto + 1);
  std::string dati_alterati = dati;
  dati_alterati[0] = dati_alterati[0] == 'W' ? 'X' : 'W';
  std::string firma_alterata = firma;
  firma_alterata.back() = firma_alterata.back() == '0' ? '1' : '0';
  const std::pair<const char*, std::string> casi[] = {
      {"dati alterati", dati_alterati + "." + firma},
      {"firma alterata", dati + "." + firma_alterata},
      {"firma maiuscola", dati + "." + [&] {
         std::string f = firma;
         for (char& c : f) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return f;
       }()},
      {"firma tronca", dati + "." + firma.substr(1)},
      {"senza firma", dati},
      {"solo punto", "."},
      {"vuoto", ""},
      {"spazzatura", "%%%.zz"},
  };
  for (const auto& [nome, cookie] : casi) EXPECT_FALSE(leggi_messaggi(cookie, CHIAVE)) << nome;
  // Another key (another installation, or after a reset) does not read it.
  EXPECT_FALSE(leggi_messaggi(buono, std::string(64, 'b')));
}

TEST(Flash, ContenutoFirmatoMaMalformato) {
  // Signed with the right key, but not what the program writes: never an
  // error, at most the well-formed messages.
  struct Caso {
    const char* dati;
    std::optional<size_t> messaggi;  // nothing: refused as a whole
  };
  const Caso casi[] = {
      {"non json", std::nullopt},
      {"{\"a\":1}", std::nullopt},
      {"[[\"info\",\"ok\"],[1,2],[\"x\"],\"testo\",[\"a\",\"b\",\"c\",\"d\",\"e\"],[\"a\",\"b\",3]]", 1},
      // A third text is the field the message belongs to, a fourth its section.
      {"[[\"error\",\"Data non valida.\",\"data_fine\"]]", 1},
      {"[[\"success\",\"Inviata.\",\"\",\"email\"],[\"info\",\"x\",\"\",4]]", 1},
      {"[]", 0},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& c : casi) {
    auto letti = leggi_messaggi(firma_grezza(c.dati, CHIAVE), CHIAVE);
    ASSERT_EQ(letti.has_value(), c.messaggi.has_value()) << c.dati;
    if (letti) {
      EXPECT_EQ(letti->size(), *c.messaggi) << c.dati;
    }
  }
}
