// Line breaks in every value that ends up in a header: the recipient, subject
// and sender of an e-mail, the name of a download, the address of a redirect.
// Each is refused with a message in Italian or made harmless; no value ever
// writes a header of its own.
#include <cstdlib>

#include "http/test_attacchi.h"
#include "support/smtp_locale.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

const char* A_CAPO = "Indirizzo, oggetto o nome del mittente non validi: non possono contenere un a capo.";

// The ways a line break arrives, each followed by a header of its own.
const std::vector<std::pair<const char*, std::string>> A_CAPI = {
    {"CR", "\r"}, {"LF", "\n"}, {"CRLF", "\r\n"}, {"CRLF e spazio", "\r\n "}};
const std::string INTRUSA = "X-Intrusa: 1";

// The header lines of a message or an answer (before the first empty line).
std::vector<std::string> righe_di_testa(const std::string& testo) {
  std::vector<std::string> righe;
  size_t inizio = 0;
  for (;;) {
    size_t fine = testo.find('\n', inizio);
    std::string riga = testo.substr(inizio, fine == std::string::npos ? std::string::npos : fine - inizio);
    if (!riga.empty() && riga.back() == '\r') riga.pop_back();
    if (riga.empty() || fine == std::string::npos) break;
    righe.push_back(riga);
    inizio = fine + 1;
  }
  return righe;
}

bool ha_intrusa(const std::vector<std::string>& righe) {
  for (const auto& r : righe) {
    if (r.rfind("X-Intrusa", 0) == 0 || r.rfind("Bcc", 0) == 0) return true;
  }
  return false;
}

class AttacchiAgliACapo : public ArchivioAttaccato {
 protected:
  void SetUp() override {
    // Never the developer's own keyring.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-velmora-test", 1);
    ArchivioAttaccato::SetUp();
  }
};

TEST_F(AttacchiAgliACapo, IntestazioniDelleEmailRifiutateConUnMessaggio) {
  CartellaTemporanea tmp;
  Certificato ca(tmp.percorso(), "ca");
  ServerSmtp smtp("plain", ca, tmp.percorso());
  auto imposta = [&](const std::string& mittente, const std::string& nome) {
    auto db = srv.db();
    const std::vector<std::pair<const char*, std::string>> valori = {
        {"smtp_server", "127.0.0.1"}, {"smtp_port", std::to_string(smtp.porta)}, {"smtp_sicurezza", "nessuna"},
        {"smtp_mittente", mittente},  {"smtp_mittente_nome", nome}};
    for (const auto& [k, v] : valori) db->esegui("UPDATE impostazioni SET valore = ? WHERE chiave = ?", {v, k});
  };
  imposta("casa@esempio.it", "Casa Rossi");
  auto invia = [&](const Campi& campi) {
    auto r = c->post("/pagamenti/1/invia-email", campi);
    Json j = Json::parse(r.corpo);
    // A failure answers with the status of its kind (refused, not found, not sent).
    EXPECT_EQ(r.status == 200, j.value("ok", false)) << r.status;
    return j;
  };
  auto prova = [&](const std::string& destinatario) {
    auto m = c->post("/impostazioni/email/prova", {{"destinatario_prova", destinatario}}).messaggi_in_chiaro();
    return m.empty() ? std::string() : m.front().second;
  };

  int rifiutati = 0;
  for (const auto& [forma, a_capo] : A_CAPI) {
    SCOPED_TRACE(forma);
    const std::string dentro = a_capo + INTRUSA;
    EXPECT_EQ(invia({{"destinatario", "anna@esempio.it" + dentro}, {"oggetto", "Maggio"}}),
              (Json{{"ok", false}, {"errore", A_CAPO}}));
    EXPECT_EQ(invia({{"destinatario", "anna@esempio.it"}, {"oggetto", "Maggio" + dentro}}),
              (Json{{"ok", false}, {"errore", A_CAPO}}));
    EXPECT_EQ(invia({{"destinatario", "anna@esempio.it"}, {"oggetto", "Maggio è" + dentro}}),
              (Json{{"ok", false}, {"errore", A_CAPO}}));
    EXPECT_EQ(prova("anna@esempio.it" + dentro), std::string("Invio non riuscito: ") + A_CAPO);
    // The sender's name and address, as the settings page stores them.
    for (const auto& [mittente, nome] : std::vector<std::pair<std::string, std::string>>{
             {"casa@esempio.it" + dentro, "Casa"}, {"casa@esempio.it", "Casa" + dentro}, {"casa@esempio.it", "Cà" + dentro}}) {
      auto salvato = c->post("/impostazioni/email", {{"smtp_server", "127.0.0.1"}, {"smtp_port", std::to_string(smtp.porta)},
                                                    {"smtp_sicurezza", "nessuna"}, {"smtp_mittente", mittente},
                                                    {"smtp_mittente_nome", nome}});
      EXPECT_EQ(salvato.status, 200);
      EXPECT_EQ(invia({{"destinatario", "anna@esempio.it"}, {"oggetto", "Maggio"}}), (Json{{"ok", false}, {"errore", A_CAPO}}));
      EXPECT_EQ(prova("anna@esempio.it"), std::string("Invio non riuscito: ") + A_CAPO);
      rifiutati += 2;
    }
    imposta("casa@esempio.it", "Casa Rossi");
    rifiutati += 4;
  }
  EXPECT_TRUE(smtp.ricevuti().empty());

  // A break at either end is only blank space: trimmed, the message leaves
  // with nothing added. Typed as text, "%0d%0a" stays text.
  EXPECT_EQ(invia({{"destinatario", "\r\nanna@esempio.it\r\n"}, {"oggetto", "Maggio"}}), (Json{{"ok", true}}));
  EXPECT_EQ(invia({{"destinatario", "anna@esempio.it"}, {"oggetto", "Maggio%0d%0aX-Intrusa:%201"}}), (Json{{"ok", true}}));
  auto posta = smtp.ricevuti();
  ASSERT_EQ(posta.size(), 2u);
  for (const auto& [messaggio, busta] : posta) {
    EXPECT_FALSE(ha_intrusa(righe_di_testa(messaggio))) << messaggio.substr(0, 400);
    EXPECT_EQ(busta["a"], Json::array({"anna@esempio.it"}));
  }
  EXPECT_NE(posta[1].first.find("Subject: Maggio%0d%0aX-Intrusa:%201\r\n"), std::string::npos);
  RecordProperty("intestazioni_rifiutate", rifiutati);
}

// Names of downloads that come from what was typed or stored: an attachment's
// name, a receipt's number (the PDF and the e-mail that carries it), a
// property's name in the police file; and the address a refused form goes back to.
TEST_F(AttacchiAgliACapo, NomiDeiFileEIndirizziInUnaSolaIntestazione) {
  auto db = srv.db();
  int casi = 0;
  for (const auto& [forma, a_capo] : A_CAPI) {
    SCOPED_TRACE(forma);
    const std::string nome = "contratto" + a_capo + INTRUSA + ".pdf";
    // Stored as an older version or a restored archive may have it.
    const long long allegato = db->esegui(
        "INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) SELECT 1, ?, percorso FROM inquilino_allegati "
        "WHERE id = 1",
        {nome});
    db->esegui("UPDATE ricevute SET numero_ricevuta = ? WHERE id = 2", {"RIC" + a_capo + INTRUSA});
    db->esegui("UPDATE immobili SET nome = ? WHERE id = 2", {"Bilocale" + a_capo + INTRUSA});
    for (const std::string& target : {"/inquilini/allegato/" + std::to_string(allegato), std::string("/ricevute/2/pdf"),
                                     std::string("/soggiorni/1/genera-txt")}) {
      auto r = grezza("GET", target, "Cookie: " + cookie_chiave() + "\r\n");
      EXPECT_EQ(r.status, 200) << target << "\n" << r.testa;
      EXPECT_FALSE(ha_intrusa(righe_di_testa(r.testa + "\r\n\r\n"))) << target << "\n" << r.testa;
      ASSERT_EQ(r.intestazioni("Content-Disposition").size(), 1u) << target << "\n" << r.testa;
      const std::string d = r.intestazioni("Content-Disposition").front();
      EXPECT_NE(d.find("filename=\""), std::string::npos) << d;
      ++casi;
    }
  }
  // The receipt's PDF on disk has a name without breaks.
  for (const auto& f : fs::directory_iterator(config::percorsi().RICEVUTE_DIR)) {
    const std::string n = f.path().filename().string();
    EXPECT_EQ(n.find_first_of("\r\n"), std::string::npos) << n;
  }

  // Uploaded: a browser sends a name's line breaks as %0D%0A, the library reads them back.
  const std::string confine = "----velmora";
  for (const std::string& nome : {std::string("a%0D%0A") + INTRUSA + ".pdf", std::string("a%0d%0a") + INTRUSA + ".pdf"}) {
    const std::string corpo = "--" + confine + "\r\nContent-Disposition: form-data; name=\"allegato\"; filename=\"" +
                              nome + "\"\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.4\r\n--" + confine + "--\r\n";
    auto r = grezza("POST", "/inquilini/1/allegato/carica",
                    "Cookie: " + cookie_chiave() + "\r\nContent-Type: multipart/form-data; boundary=" + confine + "\r\n",
                    corpo);
    EXPECT_EQ(r.status, 302) << r.testa;
    const std::string id = db->query_one("SELECT MAX(id) AS n FROM inquilino_allegati")->testo("n");
    auto d = grezza("GET", "/inquilini/allegato/" + id, "Cookie: " + cookie_chiave() + "\r\n");
    EXPECT_FALSE(ha_intrusa(righe_di_testa(d.testa + "\r\n\r\n"))) << d.testa;
    EXPECT_EQ(d.intestazioni("Content-Disposition").size(), 1u) << d.testa;
    ++casi;
  }

  // A refused form goes back to the page that sent it: a break in that
  // address (headers arrive percent-decoded) stays inside the Location.
  for (const char* a_capo : {"%0d%0a", "%0D%0A", "%0a", "%0d"}) {
    auto r = grezza("POST", "/immobili/salva",
                    "Cookie: " + cookie_chiave() + "\r\nReferer: http://" + host() + "/immobili/nuovo" + a_capo + INTRUSA +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                    "nome=");
    EXPECT_EQ(r.status, 302) << a_capo;
    EXPECT_FALSE(ha_intrusa(righe_di_testa(r.testa + "\r\n\r\n"))) << r.testa;
    EXPECT_EQ(r.intestazioni("Location").size(), 1u) << r.testa;
    ++casi;
  }
  RecordProperty("nomi_e_indirizzi", casi);
}

// The e-mail that carries a receipt names the attachment after the receipt's number.
TEST_F(AttacchiAgliACapo, AllegatoDellEmailSenzaIntestazioniAggiunte) {
  CartellaTemporanea tmp;
  Certificato ca(tmp.percorso(), "ca");
  ServerSmtp smtp("plain", ca, tmp.percorso());
  auto db = srv.db();
  for (const auto& [k, v] : std::vector<std::pair<const char*, std::string>>{
           {"smtp_server", "127.0.0.1"}, {"smtp_port", std::to_string(smtp.porta)}, {"smtp_sicurezza", "nessuna"},
           {"smtp_mittente", "casa@esempio.it"}}) {
    db->esegui("UPDATE impostazioni SET valore = ? WHERE chiave = ?", {v, k});
  }
  for (const auto& [forma, a_capo] : A_CAPI) {
    db->esegui("UPDATE ricevute SET numero_ricevuta = ? WHERE pagamento_id = 1", {"RIC\"" + a_capo + INTRUSA});
    // Gone from the folder: written again under the new number before it leaves.
    fs::remove(db->query_one("SELECT pdf_path FROM ricevute WHERE pagamento_id = 1")->testo("pdf_path"));
    auto r = c->post("/pagamenti/1/invia-email", {{"destinatario", "anna@esempio.it"}, {"oggetto", "Ricevuta"},
                                                  {"corpo", "In allegato."}, {"allega", "1"}});
    EXPECT_EQ(Json::parse(r.corpo), (Json{{"ok", true}})) << forma;
  }
  auto posta = smtp.ricevuti();
  ASSERT_EQ(posta.size(), A_CAPI.size());
  for (const auto& [messaggio, busta] : posta) {
    // Every header line of the message and of its parts.
    std::vector<std::string> righe;
    for (const auto& r : righe_di_testa(messaggio)) righe.push_back(r);
    for (size_t i = messaggio.find("\r\n--=_velmora_"); i != std::string::npos; i = messaggio.find("\r\n--=_velmora_", i + 1)) {
      for (const auto& r : righe_di_testa(messaggio.substr(messaggio.find("\r\n", i + 2) + 2))) righe.push_back(r);
    }
    EXPECT_FALSE(ha_intrusa(righe)) << messaggio.substr(0, 1200);
    EXPECT_EQ(parte_decodificata(messaggio, "application/pdf").substr(0, 5), "%PDF-");
  }
}

}  // namespace
