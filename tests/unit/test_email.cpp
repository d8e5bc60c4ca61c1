/*
 * Checks how mail is built and sent, using SMTP servers started on the local machine. The fixture
 * prepares a new archive and a certificate trusted by the process, and configura writes into the
 * archive the settings that invia_email reads back. The tests then compare the message and
 * envelope received by the server with what was sent, or check that a refused sending left nothing
 * there. One test replaces OpenSSL's random generator, which is shared by the whole process, and
 * must put the original back after each use.
 */
#include <gtest/gtest.h>
// The test below replaces the random generator through the legacy interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/server_prova.h"
#include "support/smtp_locale.h"
#include "support/supporto.h"
#include "velmora/database.h"
#include "velmora/services/email.h"
#include "velmora/testo.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The message of a sending that failed, "" for one that went.
std::string errore(const Esito<void>& esito) { return esito ? "" : esito.fallimento().testo(); }

using test::Certificato;
using test::ServerSmtp;

// The decoded bytes of a body part.
std::string decodifica(const std::string& messaggio, const std::string& tipo) {
  return test::parte_decodificata(messaggio, tipo);
}

class EmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the developer's own keyring: the password comes from the settings here.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-velmora-test", 1);
    db = test::archivio_vuoto(tmp.percorso());
    // OpenSSL takes its trusted roots from this file, so servers using the ca certificate are
    // accepted and those with another one are not.
    setenv("SSL_CERT_FILE", ca.cert.c_str(), 1);
  }
  // The certificate lies in this test's temporary folder; left set, the variable would send later
  // tests in the same process to a file that is gone.
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  void configura(const ServerSmtp& s, const char* sicurezza, const char* utente = "utente",
                 const char* password = "segreta") {
    // The spaces around the address are deliberate: delivery works only if the setting is trimmed
    // when read. The sender's name has an accent so that its header has to be encoded.
    const std::pair<const char*, std::string> valori[] = {
        {"smtp_server", " 127.0.0.1 "}, {"smtp_port", std::to_string(s.porta)}, {"smtp_sicurezza", sicurezza},
        {"smtp_utente", utente},         {"smtp_password", password},           {"smtp_mittente", "casa@esempio.it"},
        {"smtp_mittente_nome", "Lucia Ferrè"}};
    // Every key is written at each call, so a second configura in the same test leaves nothing of
    // the first.
    for (const auto& [k, v] : valori) database::scrivi_impostazione(*db, k, v);
  }

  // The order of these members matters: ca is created inside the folder of tmp, and destruction
  // runs backwards, so the archive is closed before the folder goes.
  test::CartellaTemporanea tmp;
  Certificato ca{tmp.percorso(), "ca"};
  std::unique_ptr<Connessione> db;
};

}  // namespace

TEST_F(EmailTest, ConsegnaIntegraNeiTreModi) {
  fs::path pdf = tmp.percorso() / "Ricevuta 2026-7.pdf";
  // The length is given because the text holds a zero byte, at which a plain C string would stop:
  // 9 bytes up to the line break, 3 raw ones and 5 for " fine" make 17.
  test::scrivi_file(pdf, std::string("%PDF-1.4\n\x00\x01\xff fine", 17));  // bytes a text would lose
  for (const char* modo : {"ssl", "tls", "plain"}) {
    SCOPED_TRACE(modo);
    ServerSmtp s(modo, ca, tmp.percorso() / modo);
    // The server and the setting use the same words for the encrypted modes; only the mode without
    // encryption differs, "plain" against "nessuna".
    configura(s, modo == std::string("plain") ? "nessuna" : modo);
    auto esito = email::invia_email(*db, "Anna Neri <anna@esempio.it>", "Ricevuta n. 7 — affitto di più mesi",
                                    "Gentile Anna,\nin allegato la ricevuta.\n\nCordiali saluti", pdf);
    EXPECT_TRUE(esito.ok()) << errore(esito);
    auto posta = s.ricevuti();
    ASSERT_EQ(posta.size(), 1u);
    const auto& [messaggio, busta] = posta[0];
    EXPECT_EQ(busta["da"], "casa@esempio.it");
    // The envelope takes the bare address, without the name that came before it in the recipient.
    EXPECT_EQ(busta["a"], nlohmann::json::array({"anna@esempio.it"}));
    EXPECT_TRUE(busta["autenticato"].get<bool>());
    // Only the name is encoded; the address stays readable outside the encoded word.
    EXPECT_NE(messaggio.find("From: =?UTF-8?B?THVjaWEgRmVycsOo?= <casa@esempio.it>"), std::string::npos);
    EXPECT_NE(messaggio.find("\nDate: "), std::string::npos);
    EXPECT_NE(messaggio.find("\nMessage-ID: <"), std::string::npos);
    EXPECT_NE(messaggio.find("@esempio.it>"), std::string::npos);
    EXPECT_EQ(decodifica(messaggio, "text/plain"), "Gentile Anna,\nin allegato la ricevuta.\n\nCordiali saluti");
    EXPECT_EQ(decodifica(messaggio, "application/pdf"), test::leggi_file(pdf));
    EXPECT_NE(messaggio.find("filename=\"Ricevuta 2026-7.pdf\""), std::string::npos);
  }
}

TEST_F(EmailTest, OggettoCodificatoEPasswordVuotaOSbagliata) {
  // One server serves all four sendings, so the list read at the end also shows which of them were
  // refused.
  ServerSmtp s("tls", ca, tmp.percorso() / "s");
  // An empty password is sent as it is: accepted for the account that has it,
  // refused for the one that does not.
  configura(s, "tls", "vuoto", "");
  auto vuota = email::invia_email(*db, "a@esempio.it", "x", "y");
  EXPECT_TRUE(vuota.ok()) << errore(vuota);
  configura(s, "tls", "utente", "");
  EXPECT_FALSE(email::invia_email(*db, "a@esempio.it", "x", "y").ok());
  configura(s, "tls", "utente", "sbagliata");
  auto sbagliata = email::invia_email(*db, "a@esempio.it", "x", "y");
  EXPECT_FALSE(sbagliata.ok());
  EXPECT_FALSE(errore(sbagliata).empty());
  // No user: no authentication at all, and the message goes.
  configura(s, "tls", "", "");
  database::scrivi_impostazione(*db, "smtp_mittente", "casa@esempio.it");
  // This attachment was never created. The message must still go, as plain text without parts.
  auto senza = email::invia_email(*db, "a@esempio.it", "Più", "y", tmp.percorso() / "rimosso.pdf");
  EXPECT_TRUE(senza.ok()) << errore(senza);
  auto posta = s.ricevuti();
  // Four attempts, two deliveries: the account with the empty password and the sending without a
  // user. The two refused ones in between left no message.
  ASSERT_EQ(posta.size(), 2u);
  EXPECT_TRUE(posta[0].second["autenticato"].get<bool>());
  EXPECT_FALSE(posta[1].second["autenticato"].get<bool>());
  EXPECT_NE(posta[1].first.find("Subject: =?UTF-8?B?UGnDuQ==?="), std::string::npos);
  EXPECT_EQ(posta[1].first.find("multipart"), std::string::npos);  // the removed file is skipped
}

TEST_F(EmailTest, MaiInChiaroQuandoLaCifraturaManca) {
  // Signed apart from ca, the only certificate that SetUp makes trusted, so the connection has to
  // be refused even though the server does speak TLS.
  Certificato altro(tmp.percorso(), "altro");
  ServerSmtp non_fidato("ssl", altro, tmp.percorso() / "s");
  configura(non_fidato, "ssl");
  EXPECT_FALSE(email::invia_email(*db, "a@esempio.it", "x", "y").ok());
  EXPECT_TRUE(non_fidato.ricevuti().empty());
  // A server that offers no STARTTLS gets neither the password nor the message.
  ServerSmtp in_chiaro("plain", ca, tmp.percorso() / "p");
  // The settings ask for encryption and the server has none: the sending must fail and not fall
  // back to an open connection.
  configura(in_chiaro, "tls");
  EXPECT_FALSE(email::invia_email(*db, "a@esempio.it", "x", "y").ok());
  EXPECT_TRUE(in_chiaro.ricevuti().empty());
}

namespace {

// A random generator that gives bytes for the first `riuscite` calls, then none.
int casuali_riuscite = 0;
// Follows OpenSSL's convention, 1 for success and 0 for failure. The counter is compared before it
// goes down: starting from 1, the first call sees 1 and fills the buffer, the second sees 0 and
// fails, as do all those after it.
int casuali_date(unsigned char* dove, int quanti) {
  if (casuali_riuscite-- <= 0) return 0;
  std::memset(dove, 7, static_cast<size_t>(quanti));
  return 1;
}
// Reports the generator as ready only while calls that succeed remain, in agreement with
// casuali_date.
int casuali_stato() { return casuali_riuscite > 0; }
// The slots are, in order, seed, bytes, cleanup, add, pseudorand and status. The same function
// serves both bytes and pseudorand, so either way of asking uses up the same counter.
const RAND_METHOD GENERATORE_CHE_SI_ESAURISCE = {nullptr, casuali_date, nullptr, nullptr, casuali_date, casuali_stato};

}  // namespace

TEST_F(EmailTest, SenzaNumeriCasualiNessunInvio) {
  const fs::path pdf = tmp.percorso() / "ricevuta.pdf";
  test::scrivi_file(pdf, "%PDF-1.4 prova");
  const RAND_METHOD* originale = RAND_get_rand_method();
  struct Caso {
    int riuscite;       // calls of the generator that give bytes
    bool con_allegato;  // a second call, for the separator of the parts
    bool costruito;
  };
  // Each kind of message is tried one call short and with exactly enough: 0 and 1 without an
  // attachment, 1 and 2 with it.
  for (const Caso& c : {Caso{0, false, false}, Caso{1, true, false}, Caso{1, false, true}, Caso{2, true, true}}) {
    // Set again for each case, since the calls of the previous one have used it up.
    casuali_riuscite = c.riuscite;
    ASSERT_EQ(RAND_set_rand_method(&GENERATORE_CHE_SI_ESAURISCE), 1);
    auto m = email::_costruisci_messaggio("a@esempio.it", "Ricevuta", "Testo", "casa@esempio.it", "Lucia",
                                          c.con_allegato ? pdf : fs::path());
    // Put back before the check, so that nothing beyond the call under test runs on the exhausted
    // generator.
    RAND_set_rand_method(originale);
    EXPECT_EQ(m.has_value(), c.costruito) << c.riuscite << " " << c.con_allegato;
  }

  // The sending stops with a sentence before any connection (nothing listens on port 1).
  database::scrivi_impostazione(*db, "smtp_server", "127.0.0.1");
  database::scrivi_impostazione(*db, "smtp_port", "1");
  database::scrivi_impostazione(*db, "smtp_mittente", "casa@esempio.it");
  casuali_riuscite = 0;
  ASSERT_EQ(RAND_set_rand_method(&GENERATORE_CHE_SI_ESAURISCE), 1);
  // The server and sender are filled in, so the sending gets past the checks on the settings and
  // fails only for want of random bytes.
  auto esito = email::invia_email(*db, "a@esempio.it", "Ricevuta", "Testo", pdf);
  RAND_set_rand_method(originale);
  EXPECT_FALSE(esito.ok());
  EXPECT_EQ(errore(esito), email::SENZA_CASUALI);
}

// Each step adds just the setting whose absence the previous check reported, so the messages also
// fix the order of the checks: server, recipient, sender, line breaks.
TEST_F(EmailTest, MessaggiPrimaDellaConnessione) {
  auto invia = [&](std::string_view a, std::string_view oggetto = "x") {
    return errore(email::invia_email(*db, a, oggetto, "y"));
  };
  EXPECT_FALSE(email::configurato(*db));
  // The recipient is missing too, but the missing configuration is reported first.
  EXPECT_EQ(invia(""), email::NON_CONFIGURATO);
  database::scrivi_impostazione(*db, "smtp_server", "127.0.0.1");
  database::scrivi_impostazione(*db, "smtp_port", "1");  // nothing listens: any attempt would fail differently
  EXPECT_TRUE(email::configurato(*db));
  EXPECT_EQ(invia("  "), email::SENZA_DESTINATARIO);
  EXPECT_EQ(invia("a@esempio.it"), email::SENZA_MITTENTE);
  database::scrivi_impostazione(*db, "smtp_mittente", "casa@esempio.it");
  // A line break would end the header and turn the rest into a new one, here a hidden recipient.
  // The same rule covers the subject and, further down, the sender's name from the settings.
  EXPECT_EQ(invia("a@esempio.it\r\nBcc: altri@esempio.it"), email::A_CAPO_IN_INTESTAZIONE);
  EXPECT_EQ(invia("a@esempio.it", "Oggetto\nBcc: altri@esempio.it"), email::A_CAPO_IN_INTESTAZIONE);
  database::scrivi_impostazione(*db, "smtp_mittente_nome", "Lucia\r\nBcc: x@y.it");
  EXPECT_EQ(invia("a@esempio.it"), email::A_CAPO_IN_INTESTAZIONE);
}

TEST(Email, PortaEIntestazioni) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  // Anything that is not wholly a number falls back to 587: "25x" is not read as 25, while the
  // spaces around " 25 " are dropped.
  for (const auto& [valore, attesa] : std::vector<std::pair<std::string, long>>{
           {"abc", 587}, {"", 587}, {"465", 465}, {" 25 ", 25}, {"25x", 587}}) {
    database::scrivi_impostazione(*db, "smtp_port", valore);
    EXPECT_EQ(email::leggi_impostazioni(*db).porta, attesa) << valore;
  }
  database::scrivi_impostazione(*db, "smtp_utente", " io@esempio.it ");
  EXPECT_EQ(email::leggi_impostazioni(*db).mittente, "io@esempio.it");  // the user is the sender
  EXPECT_EQ(email::intestazione_codificata("Ricevuta"), "Ricevuta");
  // Long texts: words of at most 75 characters, never splitting a character.
  std::string lungo;
  // 60 letters of two bytes each make 120 bytes, or 160 characters in Base64, so a single word of
  // 75 cannot hold them.
  for (int i = 0; i < 30; ++i) lungo += "àé";
  auto codificato = email::intestazione_codificata(lungo);
  // Continuation lines start with a space that is not part of the word, so it is trimmed before
  // measuring.
  for (const auto& riga : dividi(codificato, '\n')) EXPECT_LE(trim(riga).size(), 75u) << riga;
}
