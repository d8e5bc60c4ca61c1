// The bank pages over HTTP: a CSV export imported through its columns page,
// its proposal confirmed, the same file again adding nothing; a statement
// refused with its line, nothing stored; a mapping without an amount refused.
#include <gtest/gtest.h>

#include "http/cliente.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Rossi rents Casa Roma for 650 a month; March is open. Today is 20 March 2026.
class BancaTest : public ::testing::Test {
 protected:
  // Runs after the members are initialised, so the server behind srv is already started when these
  // rows go in. The ids are written out because the tests post them back: instalment 1 is the one
  // a confirmation names, and it starts with neither a payment date nor a paid amount.
  void SetUp() override {
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa Roma', 'Via Roma', 'Roma');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 650, '2025-01-01', '2028-12-31');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
        "VALUES (1, 1, '2026-03', '2026-03-05', 650);");
  }
  // The query must name its value n and return a row, since the result is dereferenced unchecked.
  // COUNT(*) does so even on an empty table, giving 0.
  long long numero(const std::string& sql) { return srv.db()->query_one(sql)->intero("n"); }
  // Sends the file as the page's form would and returns the page the client ends on: the columns
  // page for a CSV that reads, otherwise a page carrying the refusal. The bank's name matters,
  // because the remembered columns are looked for again under the same one.
  Pagina carica(const std::string& nome, const std::string& contenuto, const std::string& banca = "Banca Sella") {
    return cliente.post_multipart("/banca/importa", {{"banca", banca}}, {{"file", nome, contenuto}});
  }

  // Declared before the server, so the date is already fixed when the server starts, and it
  // outlives the server on the way down.
  OrologioFisso oggi{2026, 3, 20};
  ServerDiProva srv;
  // The comma expression starts the server first and then asks it for a client. This relies on srv
  // being declared above, as members are initialised in that order.
  Cliente cliente = (srv.avvia(), srv.cliente());
};

// One line for each outcome: a credit that fits Rossi's open instalment, an outgoing payment that
// can become an expense, and a credit nothing explains. The first line has different booking and
// value dates, 06/03 and 05/03, so the test can tell which one becomes the payment date.
const char* const CSV =
    "Data;Data valuta;Descrizione;Ordinante;Importo\n"
    "06/03/2026;05/03/2026;Affitto marzo;ROSSI MARIO;650,00\n"
    "07/03/2026;07/03/2026;Bolletta luce;ENEL;-80,50\n"
    "08/03/2026;08/03/2026;Versamento;ZETA SRL;200,00\n";

}  // namespace

TEST_F(BancaTest, CsvImportatoPropostoConfermatoENonImportatoDueVolte) {
  auto colonne = carica("marzo.csv", CSV);
  ASSERT_EQ(colonne.status, 200);
  // The mapping is posted back to this same path, so the test stops making sense if the upload
  // ended anywhere else.
  EXPECT_NE(colonne.percorso.find("/colonne"), std::string::npos) << colonne.percorso;
  // The columns proposed from the header.
  EXPECT_TRUE(colonne.contiene("<option value=\"0\" selected>Data</option>")) << colonne.corpo;
  // Option values are column positions counted from zero: Importo is the fifth heading, hence 4.
  EXPECT_TRUE(colonne.contiene("<option value=\"4\" selected>Importo</option>"));
  // With the heading flag at 1 the first line is not read as a movement, so the four lines of the
  // file give three movements.
  const Campi mappatura = {{"intestazione", "1"}, {"col_data", "0"}, {"col_valuta", "1"}, {"col_descrizione", "2"},
                           {"col_controparte", "3"}, {"col_importo", "4"}};
  auto importata = cliente.post(colonne.percorso, mappatura);
  ASSERT_EQ(importata.status, 200);
  EXPECT_EQ(importata.messaggi_in_chiaro().at(0).second,
            "Importati 3 movimenti. Abbinamenti proposti per 1 movimento.");
  const Pagina coda = importata.sezione("da-abbinare");
  // The payer is written ROSSI MARIO in the file and Rossi Mario in the archive: the proposal has
  // to match them regardless of case, together with the amount of 650.
  EXPECT_TRUE(coda.contiene("Rossi Mario — Casa Roma: rata di marzo 2026")) << coda.corpo;
  EXPECT_TRUE(coda.contiene("L&apos;ordinante è l&apos;inquilino Rossi Mario.")) << coda.corpo;
  // The amount loses its sign on the way to the expense form: -80,50 is passed as 80,50 with the
  // comma encoded as %2C. Movement 2 is the second line of the file, stored into an empty table.
  // The &amp; is how the link's separators appear in the page source.
  EXPECT_TRUE(coda.contiene("/spese/nuova?movimento_id=2&amp;data=2026-03-07&amp;importo=80%2C50&amp;fornitore=ENEL&amp;descrizione=Bolletta%20luce"))
      << coda.corpo;
  // Money in that nothing explains may be matched by hand to an instalment due near it.
  EXPECT_TRUE(coda.contiene("<option value=\"1\">Rossi Mario — Casa Roma, marzo 2026 (€ 650,00)</option>")) << coda.corpo;
  // The first and the last occurrence coincide when the text appears no more than once: the manual
  // choice is for the unexplained 200,00, not for the credit that has a proposal nor for the
  // outgoing payment.
  EXPECT_EQ(coda.corpo.find("Abbina a una rata"), coda.corpo.rfind("Abbina a una rata"));

  const auto mov = srv.db()->query_one("SELECT id FROM banca_movimenti WHERE importo = 650");
  // The pair names what the movement is matched to: tipo picks the instalments, id the one
  // inserted by SetUp.
  auto confermata = cliente.post("/banca/movimenti/" + std::to_string(mov->intero("id")) + "/conferma",
                                 {{"tipo", "rate"}, {"id", "1"}});
  ASSERT_EQ(confermata.status, 200);
  EXPECT_EQ(confermata.messaggi().at(0).second, "Pagamento registrato.");
  // Paid on 06/03, the booking date, and not on the value date of 05/03. Putting the conditions in
  // the WHERE makes one count check them together.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti WHERE id = 1 AND importo_pagato = 650 "
                   "AND data_pagamento = '2026-03-06'"), 1);

  // The same export again, with the bank's columns remembered: nothing new.
  auto ancora = carica("marzo.csv", CSV);
  EXPECT_TRUE(ancora.contiene("id=\"mappatura-ricordata\""));
  auto di_nuovo = cliente.post(ancora.percorso, mappatura);
  // The movement confirmed in between counts as already present like the other two, so matching
  // one does not make it look new.
  EXPECT_EQ(di_nuovo.messaggi_in_chiaro().at(0).second,
            "Importati 0 movimenti; 3 erano già presenti. Nessun movimento nuovo.");
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM banca_movimenti"), 3);
  // The single payment comes from the confirmation; importing the file again has not recorded a
  // second one.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM versamenti"), 1);
}

TEST_F(BancaTest, FileRifiutatiConRigaEMotivoSenzaImportareNulla) {
  struct Caso {
    const char* nome;
    std::string contenuto;
    std::string messaggio;
  };
  const Caso casi[] = {
      {"rotto.xml", "<?xml version=\"1.0\"?>\n<Document><BkToCstmrStmt><Stmt>\n<Ntry><Amt Ccy=\"EUR\">dieci</Amt>"
                    "<CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2026-03-01</Dt></BookgDt></Ntry>\n</Stmt></BkToCstmrStmt>"
                    "</Document>",
       "Movimento 1 (riga 3): l'importo manca o non è leggibile."},
      {"vuoto.pdf", "%PDF-1.4", "Formato non riconosciuto: importa un estratto camt.053 (XML), OFX, CSV o XLSX."},
      {"aperte.csv", "Data;Importo\n\"06/03/2026;650,00\n", "Riga 2: virgolette non chiuse."},
  };
  for (const auto& c : casi) {
    auto p = carica(c.nome, c.contenuto);
    // Stops here when there is no message, because at(0) on an empty list would throw instead of
    // naming the file that failed.
    ASSERT_FALSE(p.messaggi_in_chiaro().empty()) << c.nome;
    EXPECT_EQ(p.messaggi_in_chiaro().at(0).second, c.messaggio) << c.nome;
  }
  // A CSV that reads, with a date the bank never wrote: refused at the columns' step, with its line.
  auto colonne = carica("date.csv", "Data;Importo\n06/03/2026;650,00\n32/03/2026;10,00\n");
  auto rifiutata = cliente.post(colonne.percorso, {{"intestazione", "1"}, {"col_data", "0"}, {"col_importo", "1"}});
  EXPECT_EQ(rifiutata.messaggi_in_chiaro().at(0).second, "Riga 3: la data «32/03/2026» non è una data valida.");
  // A mapping without an amount: refused before any import.
  auto senza = cliente.post(colonne.percorso, {{"intestazione", "1"}, {"col_data", "0"}});
  // The refusal above did not use up the upload: the same path still takes a mapping. The date
  // column alone is not enough to import.
  EXPECT_EQ(senza.messaggi_in_chiaro().at(0).second, "Scegli la colonna dell'importo, oppure le colonne Dare e Avere.");
  // One count at the end covers every refusal above, including the good line of 06/03/2026 that
  // came before the bad date.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM banca_movimenti"), 0);
}

TEST_F(BancaTest, ColonneRifiutateTornanoComeLeHaScelteIlProprietario) {
  // The options of one role's menu, as the page shows them.
  const auto menu = [](const Pagina& p, const std::string& campo) {
    // Cuts the page from the menu's opening tag to its first closing tag, so an option selected in
    // another menu cannot satisfy a check. A missing menu gives an empty string, which fails the
    // checks that look for a selected option.
    const size_t da = p.corpo.find("<select id=\"" + campo + "\"");
    return da == std::string::npos ? std::string() : p.corpo.substr(da, p.corpo.find("</select>", da) - da);
  };
  auto colonne = carica("marzo.csv", CSV);
  ASSERT_EQ(colonne.status, 200);
  // The value date taken for the date, the payer for the description, no amount: refused.
  auto rifiutata = cliente.post(colonne.percorso, {{"intestazione", "1"}, {"col_data", "1"}, {"col_descrizione", "3"},
                                                   {"col_controparte", "2"}});
  ASSERT_EQ(rifiutata.status, 200);
  EXPECT_EQ(rifiutata.messaggi_in_chiaro().at(0).second, "Scegli la colonna dell'importo, oppure le colonne Dare e Avere.");
  EXPECT_NE(rifiutata.percorso.find("/colonne"), std::string::npos) << rifiutata.percorso;
  // The headings alone would propose column 0 here, as the first test shows. Column 1 being
  // selected proves the page shows the posted choice and does not guess again.
  EXPECT_NE(menu(rifiutata, "col_data").find("<option value=\"1\" selected>Data valuta</option>"), std::string::npos)
      << menu(rifiutata, "col_data");
  EXPECT_NE(menu(rifiutata, "col_descrizione").find("<option value=\"3\" selected>Ordinante</option>"), std::string::npos);
  EXPECT_NE(menu(rifiutata, "col_controparte").find("<option value=\"2\" selected>Descrizione</option>"), std::string::npos);
  // The same holds for a role left out: the heading Importo would be proposed for the amount, yet
  // the menu stays on none because none was sent.
  EXPECT_NE(menu(rifiutata, "col_importo").find("<option value=\"\" selected>— nessuna —</option>"), std::string::npos);
  EXPECT_EQ(menu(rifiutata, "col_importo").find("\" selected>Importo"), std::string::npos);
  EXPECT_TRUE(rifiutata.contiene("id=\"mappatura-scelta\""));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM banca_movimenti"), 0);
}

TEST_F(BancaTest, ImportazioniPassateElencateDallaPiuRecente) {
  const Campi mappatura = {{"intestazione", "1"}, {"col_data", "0"}, {"col_valuta", "1"}, {"col_descrizione", "2"},
                           {"col_controparte", "3"}, {"col_importo", "4"}};
  cliente.post(carica("marzo.csv", CSV).percorso, mappatura);
  // A second clock takes over from the fixture's until the test ends, which is why the later
  // import is listed at 21/03 09:30. The last two values are hour and minute; without them the
  // time is 12:00, as the first import's row shows.
  OrologioFisso domani{2026, 3, 21, 9, 30};
  cliente.post(carica("marzo bis.csv", CSV, "Banca Sella").percorso, mappatura);
  auto elenco = cliente.get("/banca/").sezione("importazioni");
  // Newest first: the second import found all three movements stored already.
  const std::string seconda = "<td>21/03/2026 09:30</td><td>Banca Sella</td><td>marzo bis.csv</td>"
                              "<td class=\"numero\">0</td><td class=\"numero\">3</td>";
  // The two number cells are the movements added and those already present: 3 and 0 here, 0 and 3
  // for the repeat.
  const std::string prima = "<td>20/03/2026 12:00</td><td>Banca Sella</td><td>marzo.csv</td>"
                            "<td class=\"numero\">3</td><td class=\"numero\">0</td>";
  // Both rows must be found before their positions are compared, since a missing one would give
  // npos and make the order check meaningless.
  ASSERT_NE(elenco.corpo.find(seconda), std::string::npos) << elenco.corpo;
  ASSERT_NE(elenco.corpo.find(prima), std::string::npos) << elenco.corpo;
  EXPECT_LT(elenco.corpo.find(seconda), elenco.corpo.find(prima));

  // A long history shows its latest imports only.
  for (int i = 1; i <= 40; ++i) {
    // The minute is padded to two digits, so import 5 is at 10:05 and the times sort properly as
    // text. These forty are later than both real imports, which are therefore the first to drop
    // off the list.
    srv.db()->esegui("INSERT INTO banca_importazioni (banca, nome_file, formato, data_importazione, movimenti) "
                     "VALUES ('Banca Sella', ?, 'csv', ?, 1)",
                     {"altro-" + std::to_string(i) + ".csv", "2026-03-21 10:" + std::string(i < 10 ? "0" : "") +
                                                                   std::to_string(i) + ":00"});
  }
  elenco = cliente.get("/banca/").sezione("importazioni");
  EXPECT_TRUE(elenco.contiene("altro-40.csv"));
  EXPECT_FALSE(elenco.contiene("altro-1.csv"));
  EXPECT_FALSE(elenco.contiene("marzo.csv"));
}

TEST_F(BancaTest, BonificoDellaPiattaformaAbbinatoAMano) {
  // Two Airbnb stays with their commission and withholding: 300 - 45 - 63 = 192 and
  // 200 - 30 - 42 = 128; a Booking.com stay and a paid Airbnb one are not offered.
  srv.db()->esegui_script(
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, fonte_prenotazione, "
      "commissione, ritenuta, codice_prenotazione, data_pagamento) VALUES "
      "(1, 1, '2026-03-01', '2026-03-04', 300, 'airbnb', 45, 63, 'HMA1', NULL), "
      "(2, 1, '2026-03-10', '2026-03-12', 200, 'airbnb', 30, 42, 'HMA2', NULL), "
      "(3, 1, '2026-03-05', '2026-03-07', 250, 'booking', 37.5, 52.5, 'BK3', NULL), "
      "(4, 1, '2026-02-01', '2026-02-03', 100, 'airbnb', 15, 21, 'HMA4', '2026-02-04');");
  // Paid together days later, with a fee the stays did not foresee: 192 + 128 - 20 = 300 matches nothing.
  auto colonne = carica("payout.csv", "Data;Descrizione;Ordinante;Importo\n15/03/2026;Payout G-77;AIRBNB PAYMENTS;300,00\n");
  // The transfer has to be paired by hand: the two open stays net 320,00 and the movement is
  // 300,00.
  auto importata = cliente.post(colonne.percorso, {{"intestazione", "1"}, {"col_data", "0"}, {"col_descrizione", "1"},
                                                   {"col_controparte", "2"}, {"col_importo", "3"}});
  const Pagina coda = importata.sezione("da-abbinare");
  EXPECT_TRUE(coda.contiene("Abbina ai soggiorni Airbnb non ancora pagati")) << coda.corpo;
  EXPECT_TRUE(coda.contiene("Casa Roma, dal 10/03/2026 al 12/03/2026, prenotazione HMA2")) << coda.corpo;
  EXPECT_TRUE(coda.contiene("lordo € 300,00 − commissione € 45,00 − ritenuta € 63,00 = € 192,00")) << coda.corpo;
  EXPECT_FALSE(coda.contiene("BK3"));
  EXPECT_FALSE(coda.contiene("HMA4"));
  // The March instalment is still open, but a transfer from the platform is offered stays, not
  // rent.
  EXPECT_FALSE(coda.contiene("Abbina a una rata"));

  const auto mov = srv.db()->query_one("SELECT id FROM banca_movimenti WHERE importo = 300")->intero("id");
  const std::string conferma = "/banca/movimenti/" + std::to_string(mov) + "/conferma";
  // The id field is repeated once for each stay chosen. The whole choice is judged by its net sum,
  // 192 + 128 = 320 against 300, and a mismatch leaves both stays unpaid.
  auto non_torna = cliente.post(conferma, {{"tipo", "soggiorni"}, {"id", "1"}, {"id", "2"}});
  EXPECT_EQ(non_torna.messaggi_in_chiaro().at(0).second,
            "I conti non tornano: i soggiorni scelti, al netto di commissioni e ritenuta, fanno € 320,00, il bonifico è "
            "di € 300,00.");
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM soggiorni_brevi WHERE data_pagamento = '2026-03-15'"), 0);

  // With the fee written on the second stay the sum holds to the cent.
  srv.db()->esegui("UPDATE soggiorni_brevi SET commissione = 50 WHERE id = 2");
  auto abbinato = cliente.post(conferma, {{"tipo", "soggiorni"}, {"id", "1"}, {"id", "2"}});
  EXPECT_EQ(abbinato.messaggi_in_chiaro().at(0).second, "Incasso registrato per 2 soggiorni.");
  // Both stays take the date of the bank movement, not today's date of 20 March.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM soggiorni_brevi WHERE id IN (1, 2) AND data_pagamento = '2026-03-15'"), 2);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM banca_movimenti WHERE stato = 'abbinato'"), 1);
}
