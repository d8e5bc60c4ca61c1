// The receipt pages over HTTP: the list by year with its paging, the receipt
// made by hand, the PDF shown inline or opened, and deletion.
#include <gtest/gtest.h>

#include "http/cliente.h"
#include "velmora/services/ricevute.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

using Messaggi = std::vector<std::pair<std::string, std::string>>;

// Today is 10 June 2025; one active contract with its May instalment paid,
// one rescinded contract.
class RicevuteTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the server is already up and its database can be filled.
  void SetUp() override {
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES "
        "(1, 'Casa Roma', 'Via Roma', '10', '00100', 'Roma', 'RM'), (2, 'Bilocale', 'Via Po', '2', '10100', 'Torino', 'TO');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Verdi', 'Luca');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES "
        "(1, 1, '4+4', 650, '2024-01-01', '2027-12-31', 'attivo'), (2, 2, '4+4', 500, '2020-01-01', '2024-12-31', 'rescisso');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
        "VALUES (1, 1, '2025-05', '2025-05-05', 650);");
  }
  // The query must return a row and name its value n, because the result is read without a check.
  // Counts and maxima without grouping satisfy the first condition, as they give one row even on
  // an empty table.
  long long numero(const std::string& sql, const Parametri& p = {}) { return srv.db()->query_one(sql, p)->intero("n"); }
  // A form that would be accepted as it stands, with the fields in cambi replacing those of the
  // same name. A refusal test can thus break one field and know that the others are not the cause.
  Campi modulo(const Campi& cambi = {}) {
    return con({{"contratto_id", "1"}, {"importo", "90,00"}, {"periodo_da", "2025-05-01"}, {"periodo_a", "2025-05-31"}},
               cambi);
  }
  // Creates a receipt through the page and returns its id. The highest id is the new one because
  // ids grow and nothing else writes during the test. The first message must be the success; the
  // stamp-duty reminder may follow it.
  long long crea(const Campi& cambi = {}) {
    auto p = cliente.post("/ricevute/crea", modulo(cambi));
    EXPECT_EQ(p.messaggi_in_chiaro().at(0).first, "success") << p.messaggi().at(0).second;
    return numero("SELECT MAX(id) AS n FROM ricevute");
  }
  std::string url(long long id, const std::string& resto = "") { return "/ricevute/" + std::to_string(id) + resto; }

  // Fixed before the server member below is built, so that default issue dates and the year in
  // automatic numbers are predictable.
  OrologioFisso oggi{2025, 6, 10};
  ServerDiProva srv;
  // The comma operator starts the server first and then yields the client. It works because srv is
  // declared above and is therefore already built.
  Cliente cliente = (srv.avvia(), srv.cliente());
};

}  // namespace

TEST_F(RicevuteTest, RicevutaAManoUnMessaggioAllaVolta) {
  auto form = cliente.get("/ricevute/nuova");
  EXPECT_EQ(form.opzioni("contratto_id"), (std::vector<std::string>{"", "1"}));  // active contracts only
  EXPECT_TRUE(form.contiene("value=\"2025-06-10\""));

  // Several cases have two faults, to pin the order of the checks. With contract "uno" and amount
  // 0 the contract is reported; with amount "zero" and no start date, the amount. Contract 99 is
  // well formed, so its absence is noticed with the rest of the form valid.
  const std::vector<std::pair<Campi, std::string>> casi = {
      {{}, "Selezionare un contratto."},
      {modulo({{"contratto_id", "0"}}), "Selezionare un contratto."},
      {modulo({{"contratto_id", "uno"}, {"importo", "0"}}), "Selezionare un contratto."},
      {modulo({{"importo", "zero"}, {"periodo_da", ""}}), "L'importo deve essere positivo."},
      {modulo({{"importo", "-3"}}), "L'importo deve essere positivo."},
      {modulo({{"periodo_a", " "}}), "Indicare il periodo (da / a)."},
      {modulo({{"data_emissione", "2025-13-40"}}), "La data di emissione non è una data valida (formato AAAA-MM-GG)."},
      {modulo({{"periodo_da", "1 maggio"}}), "Le date del periodo non sono date valide (formato AAAA-MM-GG)."},
      {modulo({{"contratto_id", "99"}}), "Contratto non trovato."},
  };
  for (const auto& [campi, messaggio] : casi) {
    auto p = cliente.post("/ricevute/crea", campi);
    // The list must hold this one error and nothing else, so a form with two faults may not report
    // both.
    EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"error", messaggio}})) << messaggio;
    EXPECT_EQ(p.percorso, "/ricevute/nuova");
  }
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 0);

  // 90.00: created, with the stamp-duty reminder; 77.47 without it.
  auto p = cliente.post("/ricevute/crea", modulo({{"metodo_pagamento", "Contanti"}, {"riferimento", " ric. 7 "},
                                                  {"testo_custom", " Saldo di maggio "}}));
  // 90,00 is above the 77,47 threshold, hence the second message. The order is part of the
  // comparison: success, then the reminder.
  EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"success", "Ricevuta creata. Aprila o salvala dall'elenco con il pulsante PDF."},
                                    {"info", "Importo superiore a 77,47€: applicare marca da bollo da 2,00€."}}));
  EXPECT_EQ(p.percorso, "/ricevute/");
  auto r = srv.db()->query_one("SELECT * FROM ricevute ORDER BY id DESC");
  // An automatic number is made of the issue year and a four-digit counter.
  EXPECT_EQ(r->testo("numero_ricevuta"), "RIC-2025-0001");
  // A receipt made by hand is not tied to an instalment, even when its period matches one that
  // exists.
  EXPECT_TRUE(r->nullo("pagamento_id"));
  EXPECT_EQ(r->testo("metodo_pagamento"), "Contanti");
  // The spaces typed around the reference are trimmed before it is stored.
  EXPECT_EQ(r->testo("riferimento"), "ric. 7");
  // What was typed is printed.
  std::string t = testo_pdf(r->testo("pdf_path"));
  // The period typed as 2025-05-01 and 2025-05-31 is printed in the Italian day/month/year form.
  for (const char* riga : {"Modalità di pagamento: Contanti\nRiferimento: ric. 7", "Saldo di maggio",
                           "Canone di locazione per il periodo: 01/05/2025 – 31/05/2025"}) {
    EXPECT_NE(t.find(riga), std::string::npos) << riga << "\n" << t;
  }

  // Exactly the threshold: the reminder needs an amount strictly greater than 77,47.
  p = cliente.post("/ricevute/crea", modulo({{"importo", "77,47"}}));
  EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"success", "Ricevuta creata. Aprila o salvala dall'elenco con il pulsante PDF."}}));
  // A typed number is kept as typed; an empty one takes the next of the issue year.
  crea({{"numero_ricevuta", " 15/2025 "}});
  // Issued in 2024 though made in June 2025: the number follows the issue date, not today, and the
  // counter of 2024 starts from 0001.
  crea({{"data_emissione", "2024-12-31"}});
  // In order of creation: the 90,00 receipt, the 77,47 one, the typed number, the one dated 2024.
  const std::vector<std::string> attesi = {"RIC-2025-0001", "RIC-2025-0002", "15/2025", "RIC-2024-0001"};
  std::vector<std::string> numeri;
  for (const auto& riga : srv.db()->query("SELECT numero_ricevuta FROM ricevute ORDER BY id")) {
    numeri.push_back(riga.testo("numero_ricevuta"));
  }
  EXPECT_EQ(numeri, attesi);
  // A slash would split the path into folders, so the file name has a hyphen in its place. The
  // number in the database keeps the slash.
  EXPECT_TRUE(fs::exists(config::percorsi().RICEVUTE_DIR / "15-2025.pdf"));

  // The same number again in its year: refused, back to the form, nothing written.
  p = cliente.post("/ricevute/crea", modulo({{"numero_ricevuta", "15/2025"}, {"data_emissione", "2025-11-30"}}));
  // The issue date differs from that of the first 15/2025, but the year is the same, and the year
  // is what the message refers to.
  EXPECT_EQ(p.messaggi_in_chiaro(),
            (Messaggi{{"error", "Il numero «15/2025» è già usato da un'altra ricevuta del 2025: scegline un altro o "
                                "lascia vuoto il campo per avere il numero automatico."}}));
  EXPECT_EQ(p.percorso, "/ricevute/nuova");
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 4);
}

TEST_F(RicevuteTest, ElencoPerAnnoConPagine) {
  // The first statement gives ids 1 to 105 in 2024, the second 106 and 107 on the same day of 2025
  // and 108 in 2023: 108 in total. Days stop at 28 so that the date exists in any month; i = 12,
  // for example, gives 2024-01-13.
  srv.db()->esegui_script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
      "INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, importo) "
      "SELECT printf('RIC-2024-%04d', i), printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28), 1, 650 FROM n;"
      "INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, importo) VALUES "
      "('RIC-2025-0001', '2025-01-10', 1, 650), ('RIC-2025-0002', '2025-01-10', 1, 650), "
      "('RIC-2023-0001', '2023-12-31', 2, 500);");
  auto tutte = cliente.get("/ricevute/");
  // Newest issue first, and the newer id first within a day.
  auto righe = tutte.righe();
  ASSERT_EQ(righe.size(), 100u);
  // 107 and 106 share the date 10 January 2025, so the id decides. The last one inserted, 108, is
  // not first because its date is the oldest.
  EXPECT_EQ(righe[0], "107");
  EXPECT_EQ(righe[1], "106");
  // Both tenants of contract 1 stand in one cell, joined by a comma, and the receipt still takes a
  // single row.
  EXPECT_TRUE(tutte.contiene("<td>Rossi Anna, Verdi Luca</td>"));
  EXPECT_TRUE(tutte.contiene("Righe 1–100 di 108"));
  EXPECT_EQ(tutte.opzioni("filtro-anno"), (std::vector<std::string>{"", "2025", "2024", "2023"}));

  auto anno = cliente.get("/ricevute/?anno=2024&pagina=2");
  // 105 receipts of 2024 less the 100 of the first page.
  EXPECT_EQ(anno.righe().size(), 5u);
  EXPECT_TRUE(anno.contiene("Righe 101–105 di 105"));
  // The link back to the first page keeps the year and leaves out the page number.
  EXPECT_TRUE(anno.contiene("href=\"/ricevute/?anno=2024\" rel=\"prev\""));
  // Filtering by 2024 does not shorten the menu: the other years must stay reachable.
  EXPECT_EQ(anno.opzioni("filtro-anno"), (std::vector<std::string>{"", "2025", "2024", "2023"}));
  auto sola = cliente.get("/ricevute/?anno=2023");
  EXPECT_EQ(sola.righe(), std::vector<std::string>{"108"});
  // Contract 2 has no tenants in the data, and its receipt is listed all the same.
  EXPECT_TRUE(sola.contiene("<td>Bilocale</td>"));
  EXPECT_FALSE(sola.contiene("class=\"paginazione\""));
  // Not a year, or 0: no filter.
  for (const char* q : {"?anno=tutti", "?anno=0", "?anno="}) {
    EXPECT_TRUE(cliente.get(std::string("/ricevute/") + q).contiene("Righe 1–100 di 108")) << q;
  }
  // A well-formed year without receipts does filter, unlike the values in the loop above, and
  // gives an empty list that names the year.
  EXPECT_TRUE(cliente.get("/ricevute/?anno=1999").contiene("Nessuna ricevuta emessa nel 1999."));
}

TEST_F(RicevuteTest, PdfInlineRigeneratoOSalvato) {
  long long id = crea();
  const fs::path file = config::percorsi().RICEVUTE_DIR / "RIC-2025-0001.pdf";
  const fs::path logo = config::percorsi().DATA_DIR / "logo.png";
  // The image is put in place after the receipt was created, so a logo found in the PDF later can
  // come just from a new rendering.
  scrivi_file(logo, PNG_1X1);
  // The upsert works whether or not the settings already have a row for the logo.
  srv.db()->esegui("INSERT INTO impostazioni (chiave, valore) VALUES ('logo_path', ?) "
                   "ON CONFLICT(chiave) DO UPDATE SET valore = excluded.valore",
                   {logo.string()});
  auto p = cliente.get(url(id, "/pdf"));
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.intestazione("Content-Type"), "application/pdf");
  EXPECT_EQ(p.corpo.substr(0, 5), "%PDF-");
  // Opening the receipt has rewritten its file with the current settings: the logo was set after
  // the file was first made.
  EXPECT_GT(immagini_pdf(file), 0);
  // The logo removed in the settings: the next opening has none.
  srv.db()->esegui("UPDATE impostazioni SET valore = '' WHERE chiave = 'logo_path'");
  // The reply is not needed; the request is made for its effect on the file, which is examined
  // next.
  cliente.get(url(id, "/pdf"));
  EXPECT_EQ(immagini_pdf(file), 0);

  // Cannot be written again (a folder holds its name): the file stored before
  // is served; once that is gone too, a message.
  const fs::path copia = config::percorsi().RICEVUTE_DIR / "copia.pdf";
  // The good PDF is moved aside rather than deleted, as it plays the part of the file stored
  // before.
  fs::rename(file, copia);
  // The folder takes the receipt's file name, and its content x keeps it from being removed or
  // replaced like an empty one.
  fs::create_directories(file / "x");
  // The stored path now leads to the copy, while the name for a new file still comes from the
  // receipt's number, so writing fails and the fallback has something to serve.
  srv.db()->esegui("UPDATE ricevute SET pdf_path = ? WHERE id = ?", {copia.string(), id});
  auto servito = cliente.get(url(id, "/pdf"));
  EXPECT_EQ(servito.status, 200);
  EXPECT_EQ(servito.corpo, leggi_file(copia));
  // In the same situation the JSON variant reports a failure, where the page above still serves
  // the old copy.
  EXPECT_EQ(Json::parse(cliente.get(url(id, "/pdf-json")).corpo)["ok"], false);
  fs::remove(copia);
  auto fallita = cliente.get(url(id, "/pdf"));
  EXPECT_EQ(fallita.messaggi_in_chiaro(), (Messaggi{{"error", "Impossibile generare il PDF della ricevuta."}}));
  EXPECT_EQ(fallita.percorso, "/ricevute/");
  // The folder must go, or the successful openings further down could not write the file.
  fs::remove_all(file);

  // An unknown receipt is a 404 here, while the JSON variant describes the error in its body.
  EXPECT_EQ(cliente.get(url(999, "/pdf")).status, 404);
  EXPECT_EQ(Json::parse(cliente.get(url(999, "/pdf-json")).corpo),
            (Json{{"ok", false}, {"errore", "Ricevuta non trovata."}}));
  EXPECT_EQ(Json::parse(cliente.get(url(id, "/pdf-json")).corpo), (Json{{"ok", true}, {"headless", true}}));
  // Writing a file or opening an application is refused to another site.
  for (const char* sito : {"cross-site", "same-site"}) {
    EXPECT_EQ(cliente.get(url(id, "/pdf"), {{"Sec-Fetch-Site", sito}}).status, 403) << sito;
    EXPECT_EQ(cliente.get(url(id, "/pdf-json"), {{"Sec-Fetch-Site", sito}}).status, 403) << sito;
  }
  // The same address and header with same-origin goes through, which shows that the refusals above
  // depend on the header's value.
  EXPECT_EQ(cliente.get(url(id, "/pdf"), {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
}

// What the form is refused for, in a sentence each, with nothing issued; and
// what a receipt says it is for.
TEST_F(RicevuteTest, ModuloRifiutatoECausale) {
  // A cause made of blanks counts as missing. The period is required for the expenses as it is for
  // the rent, while the deposit further down is accepted without one.
  const std::vector<std::pair<Campi, std::string>> rifiuti = {
      {{{"periodo_da", "2025-06-30"}, {"periodo_a", "2025-06-01"}}, ricevute::PERIODO_INVERTITO},
      {{{"causale", "altro"}, {"causale_altro", "  "}}, ricevute::CAUSALE_MANCANTE},
      {{{"importo", "80"}, {"contrassegno", "12345"}}, ricevute::CONTRASSEGNO_NON_VALIDO},
      {{{"causale", "spese"}, {"periodo_a", ""}}, ricevute::PERIODO_OBBLIGATORIO},
  };
  for (const auto& [cambi, messaggio] : rifiuti) {
    auto p = cliente.post("/ricevute/crea", modulo(cambi));
    EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"error", messaggio}})) << messaggio;
  }
  // Without the owner's tax code even a form with no faults is refused, so no receipt goes out
  // with an incomplete issuer.
  srv.db()->esegui("UPDATE impostazioni SET valore = '' WHERE chiave = 'codice_fiscale_proprietario'");
  EXPECT_EQ(cliente.post("/ricevute/crea", modulo()).messaggi_in_chiaro(),
            (Messaggi{{"error", ricevute::PROPRIETARIO_INCOMPLETO}}));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 0);
  // Puts the owner's details back. The receipts created from here on would be refused without
  // them.
  proprietario_di_prova(*srv.db());

  // In the deposit case the line break right after the words matters: it shows that no period
  // follows them.
  const std::vector<std::pair<Campi, std::string>> causali = {
      {{}, "Canone di locazione per il periodo: 01/05/2025 \u2013 31/05/2025"},
      {{{"causale", "spese"}}, "Spese condominiali per il periodo: 01/05/2025 \u2013 31/05/2025"},
      {{{"causale", "deposito"}, {"periodo_da", ""}, {"periodo_a", ""}}, "A TITOLO DI:\nDeposito cauzionale\n"},
      {{{"causale", "altro"}, {"causale_altro", "Rimborso utenze"}}, "Rimborso utenze per il periodo"},
  };
  for (const auto& [cambi, atteso] : causali) {
    const long long id = crea(cambi);
    const std::string t = testo_pdf(srv.db()->query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {id})->testo("pdf_path"));
    EXPECT_NE(t.find(atteso), std::string::npos) << atteso << "\n" << t;
    // The empty set of changes is the plain rent receipt, so cambi.empty() tells when the rent
    // heading is expected; the other causes must not carry it.
    EXPECT_EQ(t.find("RICEVUTA DI PAGAMENTO CANONE") != std::string::npos, cambi.empty()) << t;
  }
}

// Cancelled, not deleted: the receipt keeps its number and its PDF (marked
// ANNULLATA), the list shows it so, and the instalment can have a new receipt,
// which takes the next number.
TEST_F(RicevuteTest, AnnullataTieneNumeroEPdfELiberaLaRata) {
  // Recording the payment with genera_ricevuta issues the receipt in the same request and ties it
  // to instalment 1.
  cliente.post("/pagamenti/1/registra", {{"importo_pagato", "650"}, {"genera_ricevuta", "1"}});
  auto ric = srv.db()->query_one("SELECT id, numero_ricevuta, pdf_path FROM ricevute");
  // The row is dereferenced from here on, so the test has to stop if no receipt was made.
  ASSERT_TRUE(ric);
  // The path is taken before the cancellation: finding the ANNULLATA mark in it later shows that
  // the same file was rewritten, not a second one added.
  const fs::path pdf = ric->testo("pdf_path");
  auto p = cliente.post(url(ric->intero("id"), "/annulla"), {});
  EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"success", ricevute::annullata("RIC-2025-0001")}}));
  EXPECT_EQ(p.percorso, "/ricevute/");
  EXPECT_TRUE(p.contiene("annullata il 10/06/2025"));
  EXPECT_FALSE(p.contiene(url(ric->intero("id"), "/annulla")));  // no second cancellation offered
  EXPECT_NE(testo_pdf(pdf).find("ANNULLATA il 10/06/2025"), std::string::npos);
  auto rata = srv.db()->query_one("SELECT * FROM pagamenti WHERE id = 1");
  // Cancelling the receipt does not undo the payment: its date stays, and just the link and the
  // issued flag are cleared.
  EXPECT_EQ(rata->testo("data_pagamento"), "2025-06-10");
  EXPECT_EQ(rata->intero("ricevuta_emessa"), 0);
  EXPECT_TRUE(rata->nullo("ricevuta_id"));
  // The page no longer offers the button, but the request can still be sent directly and must be
  // refused.
  EXPECT_EQ(cliente.post(url(ric->intero("id"), "/annulla"), {}).messaggi_in_chiaro(),
            (Messaggi{{"error", ricevute::GIA_ANNULLATA}}));

  // The recording undone and made again with a receipt: a new one, numbered after the cancelled one.
  cliente.post("/pagamenti/1/annulla", {});
  cliente.post("/pagamenti/1/registra", {{"importo_pagato", "650"}, {"genera_ricevuta", "1"}});
  // The cancelled receipt is still counted: it remains in the table, so its number is not given
  // out again.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 2);
  // A null annullata_il marks a receipt that is still valid; after the cancellation there is
  // exactly one.
  EXPECT_EQ(srv.db()->query_one("SELECT numero_ricevuta FROM ricevute WHERE annullata_il IS NULL")->testo("numero_ricevuta"),
            "RIC-2025-0002");
  EXPECT_EQ(numero("SELECT ricevuta_emessa AS n FROM pagamenti WHERE id = 1"), 1);

  auto nessuna = cliente.post(url(999, "/annulla"), {});
  EXPECT_EQ(nessuna.messaggi_in_chiaro(), (Messaggi{{"error", ricevute::NON_TROVATA}}));
  EXPECT_EQ(nessuna.percorso, "/ricevute/");
}

// Both forms' stamp-duty hint shows the figures of the configuration, and its
// script compares with the threshold written as a plain number.
TEST_F(RicevuteTest, AvvisoDelBolloConLeCifreDellaConfigurazione) {
  // Gives the payment form an unpaid instalment to open on.
  srv.db()->esegui("INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
                   "VALUES (2, 1, '2025-06', '2025-06-05', 650)");
  for (const std::string pagina : {"/ricevute/nuova", "/pagamenti/2/registra"}) {
    auto form = cliente.get(pagina);
    // A point here and a comma in the sentence below: JavaScript does not read 77,47 as that
    // number, while the reader expects the Italian form.
    EXPECT_TRUE(form.contiene("data-soglia-bollo=\"77.47\"")) << pagina;
    EXPECT_TRUE(form.contiene("Importo superiore a 77,47 €: sulla ricevuta va applicata una marca da bollo da 2,00 €."))
        << pagina;
  }
}
