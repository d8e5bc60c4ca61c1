// The police service's SOAP: the request as written (escaped, in order), and
// answers read in SOAP 1.1 and 1.2, with or without prefixes, faults,
// per-record outcomes and base64 receipts.
#include <gtest/gtest.h>

#include "velmora/services/alloggiati_ws.h"

using namespace velmora::alloggiati_ws;

namespace {

// The namespace of the envelope is what tells the two SOAP versions apart, so the same body can be
// tried in both.
constexpr const char* S11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* S12 = "http://www.w3.org/2003/05/soap-envelope";

// The prefix s is declared here, which is why the fault bodies below can use s: without declaring
// it.
std::string avvolgi(const std::string& ns, const std::string& corpo) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"" + ns + "\"><s:Body>" + corpo +
         "</s:Body></s:Envelope>";
}

// Only the outer tag takes the prefix passed in. The inner elements have none, so they inherit a
// default namespace where there is one and belong to no namespace under the a: prefix. Answers of
// both kinds must be read.
std::string esito(const std::string& tag, bool ok, const std::string& cod = "", const std::string& des = "",
                  const std::string& det = "") {
  return "<" + tag + "><esito>" + (ok ? "true" : "false") + "</esito><ErroreCod>" + cod + "</ErroreCod><ErroreDes>" +
         des + "</ErroreDes><ErroreDettaglio>" + det + "</ErroreDettaglio></" + tag + ">";
}

}  // namespace

TEST(AlloggiatiWs, LaRichiestaPortaOgniValoreComeTestoEscapato) {
  // The second text is written in two pieces because B is a hex digit: "\x01B" would be read as
  // one character, 0x1B, instead of the control character followed by a letter.
  std::vector<std::string> schedine = {"16 ROSSI <b>&\"'", std::string("A\x01" "B")};
  std::string x = busta("Test", {{"Utente", "io&te"}, {"token", "t<1>"}}, &schedine);
  // What it carries is exactly what was given (a control character, which
  // XML cannot carry, as a blank).
  EXPECT_NE(x.find("<Test xmlns=\"AlloggiatiService\"><Utente>io&amp;te</Utente><token>t&lt;1&gt;</token>"
                   "<ElencoSchedine><string>16 ROSSI &lt;b&gt;&amp;&quot;&apos;</string><string>A B</string>"
                   "</ElencoSchedine></Test>"),
            std::string::npos)
      << x;
  // Requests are written in SOAP 1.1, even though answers are accepted in either version.
  EXPECT_NE(x.find(S11), std::string::npos);
  // No records: no list.
  EXPECT_EQ(busta("Authentication_Test", {{"Utente", "u"}}).find("ElencoSchedine"), std::string::npos);
}

TEST(AlloggiatiWs, RispostePerOperazioneInSoap11E12) {
  // The two answers place the outcome differently. Here it is in result, while GenerateTokenResult
  // holds the token; in the Send answer the outcome is in SendResult and result holds the list of
  // records.
  const std::string token_interno =
      "<GenerateTokenResponse xmlns=\"AlloggiatiService\"><GenerateTokenResult><issued>2027-01-04T10:00:00</issued>"
      "<expires>2027-01-04T11:00:00</expires><token>abc123</token></GenerateTokenResult>" +
      esito("result", true) + "</GenerateTokenResponse>";
  // The same answer with a prefix for the operation's namespace instead of a default one.
  const std::string prefissato =
      "<a:SendResponse xmlns:a=\"AlloggiatiService\">" + esito("a:SendResult", false, "SCHEDINE_NON_VALIDE") +
      "<a:result><a:Dettaglio>" + esito("a:EsitoOperazioneServizio", true) +
      esito("a:EsitoOperazioneServizio", false, "SCHEDINA_CAMPO_NON_CORRETTO", "Campo non corretto", "Cognome") +
      "</a:Dettaglio></a:result></a:SendResponse>";
  for (const char* ns : {S11, S12}) {
    SCOPED_TRACE(ns);
    auto t = leggi_risposta(avvolgi(ns, token_interno), "GenerateToken");
    ASSERT_TRUE(t.risposta) << t.errore;
    EXPECT_TRUE(t.risposta->risultato.esito);
    EXPECT_EQ(t.risposta->token, "abc123");
    EXPECT_EQ(t.risposta->scadenza, "2027-01-04T11:00:00");

    auto s = leggi_risposta(avvolgi(ns, prefissato), "Send");
    ASSERT_TRUE(s.risposta) << s.errore;
    // A negative outcome is still an answer that was read: risposta is filled and errore is not
    // used for it. The outcome of each record is kept apart from the overall one.
    EXPECT_FALSE(s.risposta->risultato.esito);
    ASSERT_EQ(s.risposta->dettaglio.size(), 2u);
    EXPECT_TRUE(s.risposta->dettaglio[0].esito);
    EXPECT_FALSE(s.risposta->dettaglio[1].esito);
    EXPECT_EQ(s.risposta->dettaglio[1].codice, "SCHEDINA_CAMPO_NON_CORRETTO");
    // The description and the detail are joined with a colon and closed with a full stop.
    EXPECT_EQ(s.risposta->dettaglio[1].testo(), "Campo non corretto: Cognome.");
  }
}

TEST(AlloggiatiWs, CioCheNonELaRispostaAttesaNonVieneLetto) {
  // A good answer, reused in several cases with one thing wrong around it. The last line of the
  // test reads it unchanged, to show that those cases fail for the reason they name.
  const std::string giusta = "<TestResponse xmlns=\"AlloggiatiService\">" + esito("TestResult", true) + "</TestResponse>";
  struct Caso {
    const char* nome;
    std::string xml;
    const char* operazione;
    const char* errore;  // part of the message
  };
  // A fault passes on the service's own words, from faultstring in 1.1 and from Reason/Text in
  // 1.2. The answer cut at 120 characters ends inside the opening TestResponse tag. The damaged
  // receipt has a positive outcome and is refused all the same, because * is not a base64
  // character.
  const Caso casi[] = {
      {"fault 1.1",
       avvolgi(S11, "<s:Fault><faultcode>s:Server</faultcode><faultstring>Errore interno</faultstring></s:Fault>"), "Test",
       "rifiutato la richiesta: Errore interno"},
      {"fault 1.2",
       avvolgi(S12, "<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code><s:Reason><s:Text xml:lang=\"it\">Guasto"
                    "</s:Text></s:Reason></s:Fault>"),
       "Test", "rifiutato la richiesta: Guasto"},
      {"another operation's answer", avvolgi(S11, giusta), "Send", "non è leggibile"},
      {"operation in another namespace",
       avvolgi(S11, "<TestResponse xmlns=\"urn:altro\">" + esito("TestResult", true) + "</TestResponse>"), "Test",
       "non è leggibile"},
      {"envelope of no SOAP version", avvolgi("urn:busta", giusta), "Test", "non è leggibile"},
      {"no outcome", avvolgi(S11, "<TestResponse xmlns=\"AlloggiatiService\"/>"), "Test", "non è leggibile"},
      {"cut short", avvolgi(S11, giusta).substr(0, 120), "Test", "non è leggibile"},
      {"html error page", "<html><body>503</body></html>", "Test", "non è leggibile"},
      {"damaged receipt",
       avvolgi(S11, "<RicevutaResponse xmlns=\"AlloggiatiService\"><PDF>JVBE*Rg==</PDF>" + esito("result", true) +
                        "</RicevutaResponse>"),
       "Ricevuta", "ricevuta inviata dal servizio Alloggiati Web è danneggiata"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    auto l = leggi_risposta(c.xml, c.operazione);
    // No half-read answer is handed over together with an error.
    EXPECT_FALSE(l.risposta);
    EXPECT_NE(l.errore.find(c.errore), std::string::npos) << l.errore;
  }
  EXPECT_TRUE(leggi_risposta(avvolgi(S11, giusta), "Test").risposta);
}

TEST(AlloggiatiWs, LaRicevutaArrivaInBase64SuPiuRighe) {
  // The length is given because the text contains a zero byte: without it the string would end
  // after the 9 bytes of the first line. The count is 9 + 3 + 5 = 17.
  const std::string pdf = std::string("%PDF-1.4\n\x00\xff\x80 fine", 17);
  // base64 of the bytes above, broken over lines as .NET writes it.
  const std::string b64 = "JVBERi0xLjQK\r\nAP+AIGZpbmU=";
  auto r = leggi_risposta(avvolgi(S11, "<RicevutaResponse xmlns=\"AlloggiatiService\"><PDF>" + b64 + "</PDF>" +
                                           esito("result", true) + "</RicevutaResponse>"),
                          "Ricevuta");
  ASSERT_TRUE(r.risposta) << r.errore;
  EXPECT_EQ(r.risposta->pdf, pdf);

  struct Caso {
    const char* testo;
    std::optional<std::string> byte;
  };
  // Empty text decodes to empty bytes and is not an error. The refused ones are a group of three
  // characters, a letter after the padding, a character outside the alphabet and one padding sign
  // too many.
  const Caso casi[] = {{"", ""},          {"TQ==", "M"},       {"TWE=", "Ma"},         {"TWFu", "Man"},
                       {"TWF", std::nullopt}, {"TQ=x", std::nullopt}, {"T@==", std::nullopt}, {"TQ===", std::nullopt}};
  for (const auto& c : casi) EXPECT_EQ(da_base64(c.testo), c.byte) << c.testo;
}

TEST(AlloggiatiWs, IstantiDelServizio) {
  using namespace std::chrono;
  auto utc = leggi_istante("2027-01-04T10:00:00Z");
  ASSERT_TRUE(utc);
  // Eleven o'clock at +01:00 is ten in UTC, and the seven-digit fraction makes no difference to
  // the result.
  EXPECT_EQ(leggi_istante("2027-01-04T11:00:00.1234567+01:00"), utc);
  // A negative offset is added, minutes included: 08:30 + 1:30 = 10:00.
  EXPECT_EQ(leggi_istante("2027-01-04T08:30:00-01:30"), utc);
  EXPECT_EQ(*leggi_istante("2027-01-04T10:30:00Z") - *utc, minutes(30));
  // A date without a time is not enough, an offset needs its colon, and a letter among the digits
  // of the month makes the whole text unreadable.
  for (const char* no : {"", "2027-01-04", "domani", "2027-01-04T10:00:00+0100", "2027-0a-04T10:00:00"}) {
    EXPECT_FALSE(leggi_istante(no)) << no;
  }
}

TEST(AlloggiatiWs, SoloHttpsTranneVersoQuestaMacchina) {
  // The function answers with something when the address is refused, so EXPECT_FALSE means that it
  // is accepted.
  EXPECT_FALSE(indirizzo_non_ammesso(INDIRIZZO_PRODUZIONE));
  EXPECT_FALSE(indirizzo_non_ammesso("http://127.0.0.1:8080/service/service.asmx"));
  EXPECT_FALSE(indirizzo_non_ammesso("http://localhost/service.asmx"));
  // The service's own host is refused too when the scheme is plain http.
  EXPECT_TRUE(indirizzo_non_ammesso("http://alloggiatiweb.poliziadistato.it/service/service.asmx"));
  // The host must match as a whole: this one merely begins with the loopback address and belongs
  // to another name.
  EXPECT_TRUE(indirizzo_non_ammesso("http://127.0.0.1.esempio.it/service.asmx"));
  // Pointing at this machine does not help a scheme other than http or https.
  EXPECT_TRUE(indirizzo_non_ammesso("ftp://127.0.0.1/"));
}
