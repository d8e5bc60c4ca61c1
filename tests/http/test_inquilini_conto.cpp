// The tenant's side over HTTP: the statement page with its PDF, a reminder
// refused and then sent through a local SMTP server and recorded, the home
// page's reminder list, the settings of the text and the legal rates, and the
// deposit interest on the contract page and in its list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "http/cliente.h"
#include "support/smtp_locale.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

// Today 10 June 2026. Rossi (no address) and Verdi (with one) rent the Attico
// from 1 July 2025 with a deposit of 1.950; March is unpaid, April paid in part.
class InquiliniContoTest : public ::testing::Test {
 protected:
  // Every test starts from this state: March 650 unpaid, April 650 with 200 paid, July 650 not yet
  // due. Both tenants are on contract 1, so each of them shows the same debt of 650 + 450 = 1.100.
  void SetUp() override {
    // Points the session bus at a socket that does not exist, so a D-Bus client in this process
    // cannot reach the desktop of whoever runs the tests. The last argument replaces a value
    // already set.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-velmora-test", 1);
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Attico', 'Via Po', 'Torino');"
        "INSERT INTO inquilini (id, cognome, nome, email) VALUES (1, 'Rossi', 'Anna', NULL), "
        "(2, 'Verdi', 'Luca', 'luca@esempio.it');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, deposito_cauzionale, data_inizio, "
        "data_fine) VALUES (1, 1, '4+4', 650, 1950, '2025-07-01', '2029-06-30');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES "
        "(1, 1, '2026-03', '2026-03-05', 650), (2, 1, '2026-04', '2026-04-05', 650), "
        "(3, 1, '2026-07', '2026-07-05', 650);"
        "UPDATE impostazioni SET valore = 'Maria Bianchi' WHERE chiave = 'nome_proprietario';"
        "UPDATE impostazioni SET valore = 'BNCMRA70A01H501Y' WHERE chiave = 'codice_fiscale_proprietario';");
    // The part payment goes through the application's own route rather than SQL, so the row is
    // left as the server itself records it. April then owes 650 - 200 = 450.
    cliente.post("/pagamenti/2/registra", {{"data_pagamento", "2026-04-20"}, {"importo_pagato", "200"}});
  }
  // Not called from SetUp, because the reminder test first needs the refusal given while mail is
  // not configured. The port is bound as a parameter since it is known only once the local server
  // exists.
  void configura_smtp(const ServerSmtp& s) {
    srv.db()->esegui_script(
        "UPDATE impostazioni SET valore = '127.0.0.1' WHERE chiave = 'smtp_server';"
        "UPDATE impostazioni SET valore = 'nessuna' WHERE chiave = 'smtp_sicurezza';"
        "UPDATE impostazioni SET valore = 'casa@esempio.it' WHERE chiave = 'smtp_mittente';");
    srv.db()->esegui("UPDATE impostazioni SET valore = ? WHERE chiave = 'smtp_port'", {std::to_string(s.porta)});
  }
  // Posts and hands back the JSON answer, checking on the way that status 200 and "ok": true come
  // together. A missing "ok" counts as false, so an error answer must carry another status. A body
  // that is not JSON makes parse throw and the test fail.
  Json posta(const std::string& percorso, const Campi& campi) {
    auto r = cliente.post(percorso, campi);
    Json j = Json::parse(r.corpo);
    EXPECT_EQ(r.status == 200, j.value("ok", false)) << r.status;
    return j;
  }
  // COUNT(*) gives one row even on an empty table, so the result can be dereferenced without a
  // check.
  long long solleciti() { return srv.db()->query_one("SELECT COUNT(*) AS n FROM solleciti")->intero("n"); }

  // Members are built in the order they are declared: the clock comes before the server and
  // outlives it, so keep it first.
  OrologioFisso oggi{2026, 6, 10};
  ServerDiProva srv;
  // The comma expression starts the server and then makes the client from it. This happens before
  // SetUp, which therefore fills the database of a server already running.
  Cliente cliente = (srv.avvia(), srv.cliente());
};

}  // namespace

TEST_F(InquiliniContoTest, EstrattoContoEPdf) {
  auto p = cliente.get("/estratto-conto/inquilino/2");
  ASSERT_EQ(p.status, 200);
  EXPECT_TRUE(p.contiene("Saldo dovuto al 10/06/2026: € 1.100,00"));
  // April counts as an overdue instalment although part of it is paid: 650 + 450 over two
  // instalments.
  EXPECT_EQ(p.dato("campo", "da_pagare"), "€ 1.100,00 (2 rate scadute)");
  EXPECT_TRUE(p.contiene("Pagata in parte"));
  EXPECT_FALSE(p.contiene("Luglio 2026"));  // not yet due
  EXPECT_TRUE(p.contiene("value=\"luca@esempio.it\""));
  EXPECT_TRUE(p.contiene("href=\"/solleciti/2\""));
  // A later day brings July in; a day before today is refused beside the field.
  EXPECT_TRUE(cliente.get("/estratto-conto/inquilino/2?al=2026-07-31").contiene("Saldo dovuto al 31/07/2026: € 1.750,00"));
  // 1 January is before the fixed today, so the date is refused and the reader ends up on the
  // statement page again with the message.
  auto rifiutata = cliente.get("/estratto-conto/inquilino/2?al=2026-01-01");
  EXPECT_EQ(rifiutata.percorso, "/estratto-conto/inquilino/2");
  EXPECT_EQ(rifiutata.messaggi_in_chiaro().at(0).second,
            "L'estratto conto arriva almeno a oggi: scegli oggi o una data successiva.");
  EXPECT_EQ(cliente.get("/estratto-conto/inquilino/99").status, 404);

  // The contract's statement shows the same 1.100 as the tenant's, since the debt belongs to the
  // contract they share.
  auto pdf = cliente.get("/estratto-conto/contratto/1?export=pdf");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.intestazione("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.nome_download(), "estratto_conto_contratto_1_2026-06-10.pdf");
  // The text is read from the copy in EXPORT_DIR, not from the response body, so this also checks
  // that the export stays on disk under its download name.
  const auto file = config::percorsi().EXPORT_DIR / "estratto_conto_contratto_1_2026-06-10.pdf";
  const std::string testo = testo_pdf(file);
  EXPECT_NE(testo.find("Saldo dovuto al 10/06/2026: € 1.100,00"), std::string::npos) << testo;
  // The report reads the same figures.
  EXPECT_TRUE(cliente.get("/report/estratto?inquilino_id=2").contiene("Saldo dovuto al 10/06/2026: € 1.100,00"));
}

// Refused without an address and without mail settings, nothing recorded;
// then sent with the statement attached, recorded, and shown as last reminded.
TEST_F(InquiliniContoTest, SollecitoRifiutatoPoiInviatoERegistrato) {
  auto elenco = cliente.get("/solleciti/");
  // Rows are compared by tenant id: Rossi and Verdi are both in arrears through the shared
  // contract, whether or not they have an address.
  EXPECT_EQ(elenco.sezione("elenco-morosi").righe(), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(elenco.contiene("non ha ricevuto solleciti negli ultimi 15 giorni"));
  auto home = cliente.get("/");
  EXPECT_EQ(home.sezione("da-sollecitare").righe(), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(home.sezione("da-sollecitare").contiene("negli ultimi 15 giorni"));
  EXPECT_TRUE(cliente.get("/report/morosita").contiene("href=\"/solleciti/\""));

  auto pagina = cliente.get("/solleciti/1");
  EXPECT_TRUE(pagina.sezione("invio-sollecito").contiene("non ha un indirizzo e-mail: aggiungilo nella sua scheda"));
  EXPECT_FALSE(pagina.contiene("id=\"invia-email\""));  // no mail settings either
  // Tenant 1 lacks an address and the mail settings are missing too: the address is the error
  // reported. Tenant 2 has an address, so the same post gets as far as the missing mail server.
  EXPECT_EQ(posta("/solleciti/1/invia", {{"oggetto", "x"}, {"corpo", "y"}})["errore"],
            "L'inquilino non ha un indirizzo e-mail: aggiungilo nella sua scheda per inviargli il sollecito.");
  EXPECT_EQ(posta("/solleciti/2/invia", {{"oggetto", "x"}, {"corpo", "y"}})["errore"],
            "Server email non configurato in Impostazioni.");
  EXPECT_EQ(solleciti(), 0);

  // The certificate and the SMTP server both work in this folder. Locals are destroyed in reverse
  // order, so the server goes first and the folder last.
  CartellaTemporanea tmp;
  Certificato ca(tmp.percorso(), "ca");
  ServerSmtp smtp("plain", ca, tmp.percorso());
  // From here on sending is possible: the "plain" server matches the 'nessuna' security setting.
  configura_smtp(smtp);
  pagina = cliente.get("/solleciti/2");
  EXPECT_TRUE(pagina.contiene("id=\"invia-email\""));
  // The line gives what remains of the instalment beside its full amount: 650 - 200 = 450.
  EXPECT_TRUE(pagina.contiene("Aprile 2026 (scadenza 05/04/2026), Attico: € 450,00 ancora dovuti su € 650,00"));
  auto j = posta("/solleciti/2/invia", {{"oggetto", "Sollecito"}, {"corpo", "Gentile Luca, restano € 1.100,00."}});
  EXPECT_EQ(j["messaggio"], "Sollecito inviato a luca@esempio.it e registrato in data 10/06/2026.");
  // Each message received is a pair: the raw text first, then a JSON record whose "a" lists the
  // recipients.
  auto ricevuti = smtp.ricevuti();
  ASSERT_EQ(ricevuti.size(), 1u);
  EXPECT_EQ(ricevuti[0].second["a"], Json::array({"luca@esempio.it"}));
  EXPECT_EQ(parte_decodificata(ricevuti[0].first, "text/plain"), "Gentile Luca, restano € 1.100,00.");
  // The attachment is named after the tenant, not the contract, because the reminder is addressed
  // to one tenant.
  EXPECT_NE(ricevuti[0].first.find("filename=\"estratto_conto_inquilino_2_2026-06-10.pdf\""), std::string::npos);
  // A PDF begins with the five characters "%PDF-", enough to tell that the attachment was decoded
  // as a document.
  EXPECT_EQ(parte_decodificata(ricevuti[0].first, "application/pdf").substr(0, 5), "%PDF-");

  // No filter is needed: the count was 0 before the one successful send, so this row is the one it
  // recorded.
  auto r = srv.db()->query_one("SELECT * FROM solleciti");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->intero("inquilino_id"), 2);
  EXPECT_EQ(r->testo("data"), "2026-06-10");
  // The row keeps the amount and the months as they stood when the reminder was sent: 650 + 450,
  // for March and April. July is not due and stays out.
  EXPECT_EQ(r->reale("importo"), 1100);
  EXPECT_EQ(r->testo("rate"), "2026-03, 2026-04");
  // The list of tenants in arrears keeps Verdi and shows the date of the reminder, while the home
  // page below drops the tenant.
  elenco = cliente.get("/solleciti/");
  EXPECT_TRUE(elenco.sezione("elenco-morosi").contiene("10/06/2026"));
  // Reminded today: no longer due; Rossi still is.
  EXPECT_EQ(cliente.get("/").sezione("da-sollecitare").righe(), (std::vector<std::string>{"1"}));

  // The statement by e-mail, to the address typed.
  EXPECT_EQ(posta("/estratto-conto/contratto/1/invia", {{"destinatario", "anna@esempio.it"}, {"oggetto", "E"}, {"corpo", "C"}})["messaggio"],
            "Estratto conto inviato a anna@esempio.it.");
  // The count runs over the whole life of the local server: the reminder and this statement make
  // two.
  EXPECT_EQ(smtp.ricevuti().size(), 2u);
  // The space makes the address invalid. Subject and text are missing as well, yet the answer is
  // about the address.
  EXPECT_EQ(posta("/estratto-conto/contratto/1/invia", {{"destinatario", "anna esempio"}})["errore"],
            "L'indirizzo del destinatario non è un indirizzo e-mail valido.");
}

TEST_F(InquiliniContoTest, TestoTassiEInteressi) {
  auto impostazioni = cliente.get("/impostazioni/");
  EXPECT_TRUE(impostazioni.contiene("href=\"/impostazioni/solleciti-e-interessi/\""));
  auto p = cliente.get("/impostazioni/solleciti-e-interessi/");
  // SetUp enters no rate, so the one for 2026 is there from the start; only 2025 has to be added
  // below.
  EXPECT_TRUE(p.contiene("<td>2026</td><td class=\"numero\">1,6%</td>"));

  auto salvato = cliente.post("/impostazioni/solleciti-e-interessi/testo",
                              {{"sollecito_oggetto", "Promemoria"}, {"sollecito_testo", "Caro {nome}, {totale}."}});
  EXPECT_EQ(salvato.messaggi().at(0).second, "Testo del sollecito salvato.");
  // The placeholders are filled in when the page is built: {nome} gives surname then name,
  // {totale} the amount overdue today.
  EXPECT_TRUE(cliente.get("/solleciti/2").contiene("Caro Verdi Luca, € 1.100,00."));
  // A single space counts as an empty text.
  auto rifiutato = cliente.post("/impostazioni/solleciti-e-interessi/testo", {{"sollecito_testo", " "}});
  EXPECT_EQ(rifiutato.messaggi().at(0).second, "Il testo del sollecito non può essere vuoto.");

  // The contract names 2025 as missing until its rate is entered.
  auto contratto = cliente.get("/contratti/1").sezione("interessi-deposito");
  EXPECT_TRUE(contratto.contiene("art. 11 L. 392/1978"));
  EXPECT_TRUE(contratto.contiene("Manca il tasso di interesse legale del 2025:"));
  // 1.950 at 1,6% for the full year: 1950 × 0,016 = 31,20. The missing rate of 2025 does not stop
  // 2026 from being worked out.
  EXPECT_TRUE(contratto.contiene("€ 31,20"));  // 2026 whole
  // A rate that is not a number gives a message of the "error" kind; the first half of the pair is
  // the kind, the second the text.
  auto tasso = cliente.post("/impostazioni/solleciti-e-interessi/tasso", {{"anno", "2025"}, {"tasso", "abc"}});
  EXPECT_EQ(tasso.messaggi().at(0).first, "error");
  EXPECT_EQ(cliente.post("/impostazioni/solleciti-e-interessi/tasso", {{"anno", "2025"}, {"tasso", "2"}}).messaggi().at(0).second,
            "Tasso di interesse legale salvato.");
  contratto = cliente.get("/contratti/1").sezione("interessi-deposito");
  EXPECT_FALSE(contratto.contiene("Manca il tasso"));
  // Only the days under contract in 2025 count, 1 July to 31 December, 184 of 365: 1950 × 0,02 ×
  // 184 / 365 = 19,66.
  EXPECT_TRUE(contratto.contiene("€ 19,66"));

  auto elenco = cliente.get("/interessi-deposito/?anno=2025");
  EXPECT_TRUE(elenco.contiene("Tasso di interesse legale 2025: 2%"));
  // One contract gives one entry with both tenants' names joined.
  EXPECT_TRUE(elenco.contiene("Rossi Anna, Verdi Luca"));
  auto pdf = cliente.get("/interessi-deposito/?anno=2025&export=pdf");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_NE(testo_pdf(config::percorsi().EXPORT_DIR / "interessi_deposito_2025.pdf").find("€ 19,66"), std::string::npos);
  // The contract starts on 1 July 2025, so no deposit was held in 2024.
  EXPECT_TRUE(cliente.get("/interessi-deposito/?anno=2024").contiene("Nessun contratto con deposito cauzionale nel 2024."));
}

TEST_F(InquiliniContoTest, SollecitiAPagine) {
  // 58 more lessees of the Attico, each owing March and part of April: 60 tenants in arrears.
  for (int i = 1; i <= 58; ++i) {
    // The leading zero makes the order by surname match the numbers: without it "Moroso 10" would
    // come before "Moroso 2".
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    // The insert returns the new tenant's id, which the next statement uses to put the tenant on
    // contract 1 and so give them its debt.
    const long long id = srv.db()->esegui("INSERT INTO inquilini (cognome, nome) VALUES (?, 'Ugo')", {"Moroso " + n});
    srv.db()->esegui("INSERT INTO contratti_inquilini VALUES (1, ?, 'conduttore')", {id});
  }
  auto prima = cliente.get("/solleciti/");
  // Counts the table rows of a page by their opening tag, searching again from one character after
  // each match.
  const auto righe = [](const Pagina& p) {
    size_t n = 0;
    for (size_t at = p.corpo.find("<tr data-id="); at != std::string::npos; at = p.corpo.find("<tr data-id=", at + 1)) ++n;
    return n;
  };
  // A page holds 50 rows. Moroso sorts before Rossi and Verdi, so the first page is Moroso 01 to
  // 50.
  EXPECT_EQ(righe(prima), 50u);
  EXPECT_TRUE(prima.contiene("Moroso 50 Ugo"));
  EXPECT_FALSE(prima.contiene("Moroso 51 Ugo"));
  EXPECT_TRUE(prima.contiene("Righe 1–50 di 60 · pagina 1 di 2")) << prima.corpo;
  EXPECT_TRUE(prima.contiene("href=\"/solleciti/?pagina=2\""));
  // The rest, in the same order by surname.
  auto seconda = cliente.get("/solleciti/?pagina=2");
  // What is left of the 60: Moroso 51 to 58, then Rossi and Verdi.
  EXPECT_EQ(righe(seconda), 10u);
  EXPECT_FALSE(seconda.contiene("Moroso 50 Ugo"));
  EXPECT_LT(seconda.corpo.find("Moroso 58 Ugo"), seconda.corpo.find("Rossi Anna"));
  EXPECT_LT(seconda.corpo.find("Rossi Anna"), seconda.corpo.find("Verdi Luca"));
}
