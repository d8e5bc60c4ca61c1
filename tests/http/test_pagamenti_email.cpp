// The payment confirmation e-mail over HTTP: the page and what it gathers,
// the road from the payment form, and the sending through a local SMTP
// server with the receipt attached or not.
#include <gtest/gtest.h>

#include <cstdlib>

#include "http/cliente.h"
#include "support/smtp_locale.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

// Contract 1 in Roma: two lessees, only the second (Verdi) with an address.
class PagamentiEmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the developer's own keyring.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-velmora-test", 1);
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES "
        "(1, 'Casa Roma', 'Via Roma', '10', '00100', 'Roma', 'RM');"
        "INSERT INTO inquilini (id, cognome, nome, email) VALUES (1, 'Rossi', 'Anna', NULL),"
        "(2, 'Verdi', 'Luca', 'luca@esempio.it');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 650, '2025-01-01', '2028-12-31');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES "
        "(1, 1, '2025-05', '2025-05-05', 650), (2, 1, '2025-06', '2025-06-05', 650);"
        "UPDATE impostazioni SET valore = 'Maria Bianchi' WHERE chiave = 'nome_proprietario';");
  }
  // The SMTP server of the test, plain and without authentication.
  void configura_smtp(const ServerSmtp& s) {
    srv.db()->esegui_script(
        "UPDATE impostazioni SET valore = '127.0.0.1' WHERE chiave = 'smtp_server';"
        "UPDATE impostazioni SET valore = 'nessuna' WHERE chiave = 'smtp_sicurezza';"
        "UPDATE impostazioni SET valore = 'casa@esempio.it' WHERE chiave = 'smtp_mittente';");
    srv.db()->esegui("UPDATE impostazioni SET valore = ? WHERE chiave = 'smtp_port'", {std::to_string(s.porta)});
  }
  Json invia(long long id, const Campi& campi) {
    auto r = cliente.post("/pagamenti/" + std::to_string(id) + "/invia-email", campi);
    Json j = Json::parse(r.corpo);
    // A failure answers with the status of its kind (refused, not found, not sent).
    EXPECT_EQ(r.status == 200, j.value("ok", false)) << r.status;
    return j;
  }
  std::string pdf_ricevuta(long long rata) {
    return srv.db()->query_one("SELECT r.pdf_path FROM ricevute r WHERE r.pagamento_id = ?", {rata})->testo("pdf_path");
  }

  OrologioFisso oggi{2025, 6, 10};
  ServerDiProva srv;
  // Starts the server before the client is taken from it, and so before SetUp inserts its rows.
  Cliente cliente = (srv.avvia(), srv.cliente());
};

}  // namespace

TEST_F(PagamentiEmailTest, PaginaConIDatiRaccolti) {
  // Not yet paid: the amount due, no receipt, no server: the mail-program road.
  auto p = cliente.get("/pagamenti/1/email?ritorno=contratto");
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.dato("campo", "nomi"), "Rossi Anna, Verdi Luca");
  EXPECT_EQ(p.dato("campo", "indirizzo"), "Via Roma 10, 00100 Roma (RM)");
  EXPECT_EQ(p.dato("campo", "importo"), "€ 650,00");
  EXPECT_EQ(p.dato("campo", "ricevuta"), "nessuna");
  EXPECT_TRUE(p.contiene("value=\"luca@esempio.it\""));
  EXPECT_TRUE(p.contiene("value=\"Conferma pagamento canone di Maggio 2025\""));
  EXPECT_TRUE(p.contiene("Cordiali saluti,\nMaria Bianchi"));
  EXPECT_TRUE(p.contiene("href=\"/impostazioni/#email\""));
  EXPECT_TRUE(p.contiene("href=\"mailto:luca%40esempio.it?subject=Conferma%20pagamento%20canone%20di%20Maggio%202025&amp;body=Gentile%20Rossi%20Anna"));
  EXPECT_FALSE(p.contiene("id=\"invia-email\""));
  EXPECT_FALSE(p.contiene("name=\"allega\""));
  EXPECT_TRUE(p.contiene("href=\"/contratti/1#rata-1\""));

  // Paid 300 of 650 with a receipt; a server set; the attach box follows the setting.
  cliente.post("/pagamenti/1/registra", {{"data_pagamento", "2025-06-09"}, {"importo_pagato", "300"}, {"genera_ricevuta", "1"}});
  srv.db()->esegui("UPDATE impostazioni SET valore = 'smtp.esempio.it' WHERE chiave = 'smtp_server'");
  for (const char* allega : {"1", "0"}) {
    srv.db()->esegui("UPDATE impostazioni SET valore = ? WHERE chiave = 'email_allega_ricevuta'", {allega});
    p = cliente.get("/pagamenti/1/email");
    EXPECT_EQ(p.dato("campo", "importo"), "€ 300,00");
    EXPECT_EQ(p.dato("campo", "ricevuta"), "RIC-2025-0001");
    EXPECT_TRUE(p.contiene("id=\"invia-email\""));
    EXPECT_FALSE(p.contiene("id=\"apri-mailto\""));
    EXPECT_EQ(p.contiene("name=\"allega\" value=\"1\" checked"), allega == std::string("1")) << allega;
    EXPECT_TRUE(p.contiene("href=\"/pagamenti/?anno=2025&amp;mese=5\""));
  }

  // The calendar offers the e-mail on the instalment that received money only
  // (paid in part and overdue, it shows in the overdue list of every month).
  auto calendario = cliente.get("/pagamenti/?anno=2025&mese=5");
  EXPECT_TRUE(calendario.contiene("href=\"/pagamenti/1/email\""));
  calendario = cliente.get("/pagamenti/?anno=2025&mese=6");
  EXPECT_FALSE(calendario.contiene("/pagamenti/2/email\""));

  // An instalment that is not there.
  p = cliente.get("/pagamenti/99/email");
  EXPECT_EQ(p.percorso, "/pagamenti/");
  EXPECT_EQ(p.messaggi(), (std::vector<std::pair<std::string, std::string>>{{"error", "Pagamento non trovato."}}));
}

TEST_F(PagamentiEmailTest, DalModuloDiPagamento) {
  // The redirect is not followed, so the test sees the address chosen by the payment form and not
  // the page behind it.
  auto r = cliente.post("/pagamenti/1/registra", {{"importo_pagato", "650"}, {"prepara_email", "1"}, {"ritorno", "contratto"}},
                        {}, false);
  EXPECT_EQ(r.intestazione("Location"), "/pagamenti/1/email?ritorno=contratto");
  r = cliente.post("/pagamenti/2/registra", {{"importo_pagato", "650"}, {"prepara_email", "1"}}, {}, false);
  EXPECT_EQ(r.intestazione("Location"), "/pagamenti/2/email?ritorno=");
  // Unticked: the usual road back.
  r = cliente.post("/pagamenti/2/registra", {{"importo_pagato", "650"}, {"prepara_email", ""}}, {}, false);
  // An empty value counts as an unticked box. The instalment was already recorded just above, and
  // recording it again changes only where the answer leads.
  EXPECT_EQ(r.intestazione("Location"), "/pagamenti/?anno=2025&mese=6");
}

TEST_F(PagamentiEmailTest, InvioConESenzaRicevuta) {
  EXPECT_EQ(invia(99, {{"destinatario", "a@esempio.it"}, {"allega", "1"}}),
            (Json{{"ok", false}, {"errore", "Pagamento non trovato."}}));
  EXPECT_EQ(invia(1, {{"destinatario", "a@esempio.it"}}),
            (Json{{"ok", false}, {"errore", "Server email non configurato in Impostazioni."}}));

  CartellaTemporanea tmp;
  Certificato ca(tmp.percorso(), "ca");
  ServerSmtp smtp("plain", ca, tmp.percorso());
  configura_smtp(smtp);
  EXPECT_EQ(invia(1, {{"destinatario", ""}}), (Json{{"ok", false}, {"errore", "Indirizzo destinatario mancante."}}));

  // "1" on an instalment without a receipt: the message goes alone.
  EXPECT_EQ(invia(1, {{"destinatario", " luca@esempio.it "}, {"oggetto", "Maggio"}, {"corpo", "Grazie."}, {"allega", "1"}}),
            (Json{{"ok", true}}));
  // Below the stamp-duty threshold, so the receipt's own file goes (above it, a copy).
  cliente.post("/pagamenti/1/registra", {{"importo_pagato", "60"}, {"genera_ricevuta", "1"}});
  const std::string pdf = pdf_ricevuta(1);
  const std::string originale = leggi_file(pdf);
  // The receipt's file as it is; then, deleted, written again and attached.
  invia(1, {{"destinatario", "luca@esempio.it"}, {"oggetto", "Con ricevuta"}, {"corpo", "In allegato."}, {"allega", "1"}});
  std::filesystem::remove(pdf);
  invia(1, {{"destinatario", "luca@esempio.it"}, {"oggetto", "Riscritta"}, {"corpo", "In allegato."}, {"allega", "1"}});
  EXPECT_TRUE(std::filesystem::exists(pdf));
  // Any other value than "1" attaches nothing.
  invia(1, {{"destinatario", "luca@esempio.it"}, {"oggetto", "Spunta"}, {"corpo", "Niente."}, {"allega", "on"}});

  auto posta = smtp.ricevuti();
  ASSERT_EQ(posta.size(), 4u);
  EXPECT_EQ(posta[0].second["a"], Json::array({"luca@esempio.it"}));
  EXPECT_EQ(parte_decodificata(posta[0].first, "text/plain"), "Grazie.");
  EXPECT_EQ(posta[0].first.find("application/pdf"), std::string::npos);
  EXPECT_EQ(parte_decodificata(posta[1].first, "application/pdf"), originale);
  EXPECT_NE(posta[1].first.find("filename=\"RIC-2025-0001.pdf\""), std::string::npos);
  const std::string riscritta = parte_decodificata(posta[2].first, "application/pdf");
  EXPECT_EQ(riscritta.substr(0, 5), "%PDF-");
  EXPECT_EQ(riscritta, leggi_file(pdf));
  EXPECT_EQ(posta[3].first.find("application/pdf"), std::string::npos);
  // Nothing about the sending is stored.
  auto rata = srv.db()->query_one("SELECT * FROM pagamenti WHERE id = 1");
  EXPECT_EQ(rata->intero("ricevuta_emessa"), 1);
}
