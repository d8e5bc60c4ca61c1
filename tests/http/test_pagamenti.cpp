// The payment calendar and recording over HTTP: the month page, recording with
// its receipt and the receipt's PDF as printed, the three roads back, refused
// forms, cancel and delete.
#include <gtest/gtest.h>

#include "http/cliente.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"

using namespace velmora;
using namespace velmora::test;

namespace {

using Messaggi = std::vector<std::pair<std::string, std::string>>;

// Today is 10 June 2025. Contract 1 ("compreso") in Roma has two lessees, one
// with a tax code; contract 2 ("aggiunto") is on a property with no town and
// has two lessees without codes.
class PagamentiTest : public ::testing::Test {
 protected:
  // GoogleTest calls this after the members below are built, so the server is already running and
  // these rows go straight into its database. The ids are fixed because the tests name
  // /contratti/1 and /soggiorni/7 literally. Bianchi's tax code is NULL and Neri's is an empty
  // string, so contract 2 covers both ways of having none.
  void SetUp() override {
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES "
        "(1, 'Casa Roma', 'Via Roma', '10', '00100', 'Roma', 'RM'), (2, 'Rustico', 'Strada Vecchia', '1', '', '', '');"
        "INSERT INTO inquilini (id, cognome, nome, codice_fiscale) VALUES (1, 'Rossi', 'Anna', 'RSSNNA80A41H501X'),"
        "(2, 'Verdi', 'Luca', NULL), (3, 'Bianchi', 'Carlo', NULL), (4, 'Neri', 'Dario', '');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, bollo_modalita) "
        "VALUES (1, 1, '4+4', 650, '2024-01-01', '2027-12-31', 'compreso'),"
        "(2, 2, '4+4', 650, '2024-01-01', '2027-12-31', 'aggiunto');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore'), (2, 3, 'conduttore'),"
        "(2, 4, 'conduttore');");
  }
  // Adds an instalment with nothing paid on it and returns its row id. The month is written as
  // YYYY-MM and the due date as YYYY-MM-DD; the two are independent, which the calendar test uses
  // to put them in different months.
  long long rata(long long contratto, const std::string& mese, const std::string& scadenza) {
    return srv.db()->esegui(
        "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES (?, ?, ?, 650)",
        {contratto, mese, scadenza});
  }
  // The query must name its result column n and must yield a row, because the row is dereferenced
  // unchecked. A COUNT without GROUP BY meets this even on an empty table, giving 0.
  long long numero(const std::string& sql, const Parametri& p = {}) { return srv.db()->query_one(sql, p)->intero("n"); }
  std::string url(long long id, const std::string& resto) { return "/pagamenti/" + std::to_string(id) + resto; }
  Pagina registra(long long id, const Campi& campi) { return cliente.post(url(id, "/registra"), campi); }
  // Takes the path from the receipt row and reads the file on disk, not the HTTP answer, so it
  // shows the state left by the latest writing of the PDF. Without a receipt it returns an empty
  // text, and the searches for expected lines then fail instead of crashing.
  std::string pdf_di(long long rata_id) {
    auto r = srv.db()->query_one("SELECT pdf_path FROM ricevute WHERE pagamento_id = ?", {rata_id});
    return r ? testo_pdf(r->testo("pdf_path")) : "";
  }

  // Declared before the server so that the date is already fixed when the server starts, and stays
  // fixed until the server is gone: members are built in this order and destroyed in reverse.
  OrologioFisso oggi{2025, 6, 10};
  ServerDiProva srv;
  // The comma operator starts the server first and then takes a client from it. It depends on srv
  // being declared above.
  Cliente cliente = (srv.avvia(), srv.cliente());
};

}  // namespace

TEST_F(PagamentiTest, RegistrazioneConRicevutaEPdf) {
  srv.db()->esegui("INSERT INTO impostazioni (chiave, valore) VALUES ('nome_proprietario', 'Maria Bianchi') "
                   "ON CONFLICT(chiave) DO UPDATE SET valore = excluded.valore");
  struct Caso {
    long long contratto;
    std::string importo;
    bool senza_bollo;  // a receipt stored without stamp duty
    std::vector<std::string> presenti, assenti;
  };
  const std::vector<Caso> casi = {
      {1, "500,00", true, {"LA SOMMA DI EURO: € 500,00 (cinquecento/00)"}, {"marca da bollo", "Marca da bollo"}},
      {1,
       "650",
       false,
       {"LA SOMMA DI EURO: € 650,00 (seicentocinquanta/00)", "Importo comprensivo di marca da bollo da € 2,00.",
        "Marca da bollo da € 2,00 applicata ai sensi del D.P.R. 642/1972.",
        "Rossi Anna, Verdi Luca\nCodice Fiscale: RSSNNA80A41H501X", "Roma, 10/06/2025",
        "Modalità di pagamento: Bonifico bancario\nRiferimento: CRO 42"},
       {}},
      {2,
       "650.00",
       false,
       {"LA SOMMA DI EURO: € 652,00 (seicentocinquantadue/00)", "Canone € 650,00 + marca da bollo € 2,00 = € 652,00",
        "Bianchi Carlo, Neri Dario\n", ", 10/06/2025"},
       {"Neri Dario\nCodice Fiscale", "Importo comprensivo"}},
  };
  int mese = 1;
  for (const auto& c : casi) {
    const std::string competenza = "2025-0" + std::to_string(mese++);
    long long id = rata(c.contratto, competenza, competenza + "-05");
    auto p = registra(id, {{"data_pagamento", ""}, {"importo_pagato", c.importo}, {"metodo_pagamento", "Bonifico bancario"},
                           {"riferimento", " CRO 42 "}, {"genera_ricevuta", "1"}});
    // 500 of the 650 due leaves the rest owed, and says so.
    const std::string resto = c.importo == "500,00" ? " Restano da pagare € 150,00." : "";
    EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"success", "Pagamento registrato." + resto +
                                                                " Ricevuta generata. (Importo superiore a "
                                                                "77,47€: applicare marca da bollo da 2,00€.)"}}));
    // Back to the calendar at the instalment's competence month.
    EXPECT_EQ(p.percorso, "/pagamenti/?anno=2025&mese=" + std::to_string(mese - 1));
    auto ric = srv.db()->query_one("SELECT * FROM ricevute WHERE pagamento_id = ?", {id});
    ASSERT_TRUE(ric);
    EXPECT_EQ(ric->testo("data_emissione"), "2025-06-10");
    if (c.senza_bollo) srv.db()->esegui("UPDATE ricevute SET con_bollo = 0 WHERE id = ?", {ric->intero("id")});
    // The page serves the receipt written again from the data of now.
    auto pdf = cliente.get("/ricevute/" + ric->testo("id") + "/pdf");
    ASSERT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.intestazione("Content-Type"), "application/pdf");
    EXPECT_FALSE(pdf.allegato());
    EXPECT_EQ(pdf.nome_download(), ric->testo("numero_ricevuta") + ".pdf");
    std::string testo = pdf_di(id);
    EXPECT_NE(testo.find("Maria Bianchi"), std::string::npos);
    for (const auto& riga : c.presenti) EXPECT_NE(testo.find(riga), std::string::npos) << riga << "\n" << testo;
    for (const auto& riga : c.assenti) EXPECT_EQ(testo.find(riga), std::string::npos) << riga << "\n" << testo;
  }
  EXPECT_EQ(numero("SELECT COUNT(DISTINCT numero_ricevuta) AS n FROM ricevute WHERE numero_ricevuta LIKE 'RIC-2025-%'"), 3);
}

TEST_F(PagamentiTest, RitornoDopoLaRegistrazione) {
  // The instalment belongs to December 2024, a different year from the fixed date, so the way back
  // cannot be confused with the current month.
  long long id = rata(1, "2024-12", "2024-12-05");
  // From the contract page, back to it at the instalment's row.
  auto p = registra(id, {{"importo_pagato", "650"}, {"ritorno", "contratto"}});
  EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"success", "Pagamento registrato."}}));
  EXPECT_EQ(p.percorso, "/contratti/1#rata-" + std::to_string(id));
  // The last argument stops the client from following the redirect, so the Location header itself
  // can be read. The instalment is already paid at this point: recording it again is accepted.
  auto grezza = cliente.post(url(id, "/registra"), {{"importo_pagato", "650"}, {"ritorno", "contratto"}}, {}, false);
  EXPECT_EQ(grezza.intestazione("Location"), "/contratti/1#rata-" + std::to_string(id));
  // The e-mail box leads on to the confirmation e-mail.
  grezza = cliente.post(url(id, "/registra"), {{"importo_pagato", "650"}, {"prepara_email", "1"}}, {}, false);
  // No return page was sent, and the address still carries the parameter, with an empty value.
  EXPECT_EQ(grezza.intestazione("Location"), "/pagamenti/" + std::to_string(id) + "/email?ritorno=");
  // None of the three recordings asked for a receipt, so none may exist.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 0);

  // The contract page offers recording on unpaid rows and the receipt on paid ones.
  long long aperta = rata(1, "2025-01", "2025-01-05");
  // Records the December instalment once more, this time with a receipt. The January one stays
  // unpaid, so the contract page now shows one row of each kind.
  registra(id, {{"importo_pagato", "650"}, {"genera_ricevuta", "1"}});
  auto pagina = cliente.get("/contratti/1");
  auto riga_aperta = pagina.sezione("rata-" + std::to_string(aperta));
  EXPECT_TRUE(riga_aperta.contiene("href=\"/pagamenti/" + std::to_string(aperta) + "/registra?ritorno=contratto\""));
  // There were no receipts before the last recording, so the single row needs no WHERE.
  auto ric = srv.db()->query_one("SELECT id FROM ricevute")->testo("id");
  EXPECT_TRUE(pagina.contiene("href=\"/ricevute/" + ric + "/pdf\""));
}

// A receipt the store refuses leaves the payment recorded, and the message
// gives the reason without the statement behind it.
TEST_F(PagamentiTest, RicevutaRifiutataLasciaIlPagamento) {
  long long id = rata(1, "2025-02", "2025-02-05");
  // SQLite's ABORT undoes the failing INSERT but not earlier changes of the same transaction. The
  // trigger sits on ricevute alone, so writing the payment is not hindered.
  srv.db()->esegui_script(
      "CREATE TRIGGER rifiuta BEFORE INSERT ON ricevute BEGIN SELECT RAISE(ABORT, 'registro chiuso'); END;");
  auto p = registra(id, {{"importo_pagato", "650"}, {"genera_ricevuta", "1"}});
  // The success comes first and the error second, and the error carries just the trigger's text.
  // The stamp duty note seen with an issued receipt is absent here.
  EXPECT_EQ(p.messaggi_in_chiaro(),
            (Messaggi{{"success", "Pagamento registrato."}, {"error", "Ricevuta non generata: registro chiuso"}}));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti WHERE id = ? AND data_pagamento IS NOT NULL", {id}), 1);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 0);
}

TEST_F(PagamentiTest, ModuloRifiutatoTornaAlModuloSenzaScrivere) {
  long long id = rata(1, "2025-05", "2025-05-05");
  // The return page travels in the address and must survive a refused form, which the loop below
  // checks.
  auto form = cliente.get(url(id, "/registra?ritorno=contratto"));
  ASSERT_EQ(form.status, 200);
  EXPECT_EQ(form.dato("campo", "immobile"), "Casa Roma");
  // The form is prefilled with the fixed date in ISO form and with the amount due written with a
  // decimal comma.
  EXPECT_TRUE(form.contiene("value=\"2025-06-10\""));
  EXPECT_TRUE(form.contiene("value=\"650,00\""));
  // The first choice is empty: a method is not required, and other tests record payments without
  // sending one.
  EXPECT_EQ(form.opzioni("metodo_pagamento"),
            (std::vector<std::string>{"", "Bonifico bancario", "Contanti", "Assegno", "Altro"}));

  // In the third case both amount and date are wrong and just the amount is reported, so the
  // amount is checked first and one error is given at a time. The fourth has a good amount and a
  // date in day/month/year order, which is refused.
  const std::vector<std::pair<Campi, std::string>> casi = {
      {{{"importo_pagato", "0"}}, "L'importo pagato deve essere positivo."},
      {{{"importo_pagato", "-10"}}, "L'importo pagato deve essere positivo."},
      {{{"importo_pagato", "molti"}, {"data_pagamento", "ieri"}}, "L'importo pagato deve essere positivo."},
      {{{"importo_pagato", "650"}, {"data_pagamento", "10/06/2025"}},
       "La data di pagamento non è una data valida (formato AAAA-MM-GG)."},
  };
  for (const auto& [campi, messaggio] : casi) {
    // A receipt is requested in each refused form, so the counts after the loop also show that
    // none is issued for a payment that was not recorded.
    auto p = registra(id, con(campi, {{"ritorno", "contratto"}, {"genera_ricevuta", "1"}}));
    EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"error", messaggio}}));
    EXPECT_EQ(p.percorso, url(id, "/registra?ritorno=contratto"));
  }
  // The four cases share one instalment, so a single wrong write in any of them would show here.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti WHERE data_pagamento IS NOT NULL"), 0);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 0);

  // An instalment that does not exist, on every road.
  const Messaggi non_trovato = {{"error", "Pagamento non trovato."}};
  EXPECT_EQ(cliente.get(url(999, "/registra")).messaggi_in_chiaro(), non_trovato);
  // The amount is invalid too, yet the message is about the missing instalment: its existence is
  // checked before the fields.
  auto p = registra(999, {{"importo_pagato", "0"}});
  EXPECT_EQ(p.messaggi_in_chiaro(), non_trovato);
  EXPECT_EQ(p.percorso, "/pagamenti/");
  EXPECT_EQ(cliente.post(url(999, "/elimina"), {}).messaggi_in_chiaro(), non_trovato);
}

TEST_F(PagamentiTest, CalendarioDelMese) {
  long long a = rata(1, "2025-06", "2025-06-05");
  long long b = rata(2, "2025-06", "2025-06-05");
  long long ieri = rata(1, "2025-05", "2025-06-09");
  long long oggi_r = rata(2, "2025-07", "2025-06-10");
  long long vecchia = rata(2, "2024-02", "2024-02-05");
  srv.db()->esegui_script(
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, stato) VALUES "
      "(7, 1, '2025-06-05', '2025-06-08', 420, 'confermato'), (8, 1, '2025-06-05', '2025-06-06', 99, 'cancellato');");

  auto p = cliente.get("/pagamenti/");
  ASSERT_EQ(p.status, 200);
  EXPECT_TRUE(p.contiene(">Giugno 2025</h2>"));
  // A day's events: the two instalments first, then the arrival; the cancelled stay is not shown.
  auto giorno = p.corpo.substr(p.corpo.find("data-giorno=\"5\""));
  giorno = giorno.substr(0, giorno.find("</td>"));
  std::vector<std::string> link;
  for (size_t i = giorno.find("href=\""); i != std::string::npos; i = giorno.find("href=\"", i + 1)) {
    link.push_back(giorno.substr(i + 6, giorno.find('"', i + 6) - i - 6));
  }
  EXPECT_EQ(link, (std::vector<std::string>{url(a, "/registra"), url(b, "/registra"), "/soggiorni/7"}));
  EXPECT_EQ(giorno.find("altri"), std::string::npos);
  EXPECT_TRUE(p.contiene("data-giorno=\"10\" aria-current=\"date\""));
  EXPECT_EQ(p.sezione("soggiorni-mese").righe(), std::vector<std::string>{"7"});
  // Yesterday's is overdue, today's is still due; the overdue list is the same in every month.
  EXPECT_EQ(p.sezione("rate-mese").righe(),
            (std::vector<std::string>{std::to_string(a), std::to_string(b), std::to_string(ieri),
                                      std::to_string(oggi_r)}));
  EXPECT_TRUE(p.contiene("<tr data-id=\"" + std::to_string(ieri) + "\" data-stato=\"scaduto\">"));
  EXPECT_TRUE(p.contiene("<tr data-id=\"" + std::to_string(oggi_r) + "\" data-stato=\"da_pagare\">"));
  // Grouped by contract, the one owing longest first.
  const std::vector<std::string> scaduti = {std::to_string(vecchia), std::to_string(b), std::to_string(a),
                                            std::to_string(ieri)};
  EXPECT_EQ(p.sezione("scaduti").righe(), scaduti);
  EXPECT_EQ(cliente.get("/pagamenti/?anno=2019&mese=3").sezione("scaduti").righe(), scaduti);

  struct Caso {
    std::string query, titolo, precedente, successivo;
  };
  const std::vector<Caso> casi = {
      {"?anno=2025&mese=13", "Giugno 2025", "anno=2025&amp;mese=5", "anno=2025&amp;mese=7"},
      {"?anno=2025&mese=0", "Giugno 2025", "anno=2025&amp;mese=5", "anno=2025&amp;mese=7"},
      {"?anno=abc&mese=x", "Giugno 2025", "anno=2025&amp;mese=5", "anno=2025&amp;mese=7"},
      {"?anno=2025&mese=12", "Dicembre 2025", "anno=2025&amp;mese=11", "anno=2026&amp;mese=1"},
      {"?anno=2026&mese=1", "Gennaio 2026", "anno=2025&amp;mese=12", "anno=2026&amp;mese=2"},
      {"?anno=2024&mese=2", "Febbraio 2024", "anno=2024&amp;mese=1", "anno=2024&amp;mese=3"},
  };
  for (const auto& c : casi) {
    auto m = cliente.get("/pagamenti/" + c.query);
    EXPECT_TRUE(m.contiene(">" + c.titolo + "</h2>")) << c.query;
    EXPECT_TRUE(m.contiene("href=\"/pagamenti/?" + c.precedente + "\" id=\"mese-prec\"")) << c.query;
    EXPECT_TRUE(m.contiene("href=\"/pagamenti/?" + c.successivo + "\" id=\"mese-succ\"")) << c.query;
    // Today is marked only in its own month.
    EXPECT_EQ(m.contiene("aria-current=\"date\""), c.titolo == "Giugno 2025") << c.query;
  }
  // A crowded day shows its first three marks and how many more the lists below hold.
  long long quarta = rata(1, "2025-06", "2025-06-05");
  auto affollato = cliente.get("/pagamenti/").corpo;
  affollato = affollato.substr(affollato.find("data-giorno=\"5\""));
  affollato = affollato.substr(0, affollato.find("</td>"));
  EXPECT_NE(affollato.find("+1 altri"), std::string::npos);
  EXPECT_EQ(affollato.find("/soggiorni/7"), std::string::npos);
  EXPECT_NE(affollato.find(url(quarta, "/registra")), std::string::npos);
  // Leap February shows its 29th, a common one stops at the 28th.
  EXPECT_TRUE(cliente.get("/pagamenti/?anno=2024&mese=2").contiene("data-giorno=\"29\""));
  EXPECT_FALSE(cliente.get("/pagamenti/?anno=2025&mese=2").contiene("data-giorno=\"29\""));
  EXPECT_EQ(cliente.get("/pagamenti/?anno=2024&mese=2").sezione("rate-mese").righe(),
            std::vector<std::string>{std::to_string(vecchia)});
}

// The overdue list on a store with many: one group per contract with its
// count and total, folded beyond a few rows, the oldest rows only, and at
// most a score of contracts, the rest left to the arrears report.
TEST_F(PagamentiTest, ScadutiPerContrattoLimitati) {
  srv.db()->esegui_script(
      "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 34) "
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
      "SELECT i, 1, '4+4', 100, '2024-01-01', '2027-12-31' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 34) "
      "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
      "SELECT i, '2025-05', '2025-05-05', 100 FROM n;");
  std::vector<long long> del_primo;
  for (int m = 1; m <= 8; ++m) del_primo.push_back(rata(1, "2024-0" + std::to_string(m), "2024-0" + std::to_string(m) + "-05"));
  const long long quattro = rata(2, "2024-03", "2024-03-20");
  for (int m = 4; m <= 6; ++m) rata(2, "2024-0" + std::to_string(m), "2024-0" + std::to_string(m) + "-20");

  auto p = cliente.get("/pagamenti/").sezione("scaduti");
  // 8 + 4 + 25 overdue on 27 contracts: 8 × 650 + 4 × 650 + 25 × 100.
  EXPECT_TRUE(p.contiene("Rate scadute e non pagate (37)"));
  EXPECT_TRUE(p.contiene("Restano da incassare <strong>€ 10.300,00</strong> su 27 contratti."));
  EXPECT_TRUE(p.contiene("href=\"/report/morosita\" id=\"link-morosita\""));
  auto gruppo = [&](long long contratto) {
    auto at = p.corpo.find("data-contratto=\"" + std::to_string(contratto) + "\"");
    return at == std::string::npos ? std::string() : p.corpo.substr(at, p.corpo.find("</details>", at) - at);
  };
  // Contract 1: eight rows, folded, the six oldest shown and a way to the rest.
  const std::string primo = gruppo(1);
  EXPECT_EQ(primo.substr(0, primo.find('>')), "data-contratto=\"1\"");
  EXPECT_TRUE(primo.find("Rossi Anna, Verdi Luca · 8 rate · <strong class=\"gruppo-totale\">€ 5.200,00</strong>") !=
              std::string::npos) << primo;
  EXPECT_NE(primo.find("data-id=\"" + std::to_string(del_primo[5]) + "\""), std::string::npos);
  EXPECT_EQ(primo.find("data-id=\"" + std::to_string(del_primo[6]) + "\""), std::string::npos);
  EXPECT_NE(primo.find("E altre 2 rate scadute: <a href=\"/contratti/1\">"), std::string::npos);
  // Contract 2: four rows, folded too; none beyond.
  const std::string secondo = gruppo(2);
  EXPECT_NE(secondo.find("data-id=\"" + std::to_string(quattro) + "\""), std::string::npos);
  EXPECT_EQ(secondo.find(" open>"), std::string::npos);
  EXPECT_EQ(secondo.find("E altre"), std::string::npos);
  // One row: open. Twenty contracts shown, the oldest debts first; seven more named by count.
  EXPECT_NE(gruppo(10).find(" open>"), std::string::npos);
  EXPECT_FALSE(gruppo(27).empty());
  EXPECT_TRUE(gruppo(28).empty());
  EXPECT_TRUE(p.contiene("Altri 7 contratti hanno rate scadute"));
}

// A month of a large store: the grid marks every instalment, the list below
// shows a hundred at a time with the way to the others.
TEST_F(PagamentiTest, RateDelMeseAPagine) {
  srv.db()->esegui_script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130) "
      "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
      "SELECT 1, '2025-07', date('2025-07-01', '+' || (i % 28) || ' days'), 650 FROM n;");
  auto prima = cliente.get("/pagamenti/?anno=2025&mese=7");
  EXPECT_EQ(prima.sezione("rate-mese").righe().size(), 100u);
  EXPECT_TRUE(prima.sezione("rate-mese").contiene("Righe 1–100 di 130"));
  EXPECT_TRUE(prima.contiene("href=\"/pagamenti/?anno=2025&amp;mese=7&amp;pagina=2\""));
  auto seconda = cliente.get("/pagamenti/?anno=2025&mese=7&pagina=2");
  EXPECT_EQ(seconda.sezione("rate-mese").righe().size(), 30u);
  EXPECT_TRUE(seconda.contiene("data-giorno=\"1\""));
}

TEST_F(PagamentiTest, AnnullaEEliminaConLaRicevuta) {
  long long id = rata(1, "2025-05", "2025-05-05");
  registra(id, {{"importo_pagato", "650"}, {"genera_ricevuta", "1"}});
  auto ric = srv.db()->query_one("SELECT id, pdf_path FROM ricevute WHERE pagamento_id = ?", {id});
  ASSERT_TRUE(ric);
  // Kept in a variable because the row holding the path is deleted before the file is looked for.
  const fs::path pdf = ric->testo("pdf_path");
  ASSERT_TRUE(fs::exists(pdf));

  // Cancelled from the calendar: back there; the receipt stays and is not issued again.
  auto p = cliente.post(url(id, "/annulla"), {}, {{"Referer", srv.origine() + "/pagamenti/?anno=2025&mese=5"}});
  EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"success", "Registrazione del pagamento annullata."}}));
  // The way back comes from the Referer header, whose address begins with the server's own origin.
  EXPECT_EQ(p.percorso, "/pagamenti/?anno=2025&mese=5");
  // Cancelling again is accepted though nothing is recorded any more. Without a Referer the way
  // back is the plain calendar.
  EXPECT_EQ(cliente.post(url(id, "/annulla"), {}).percorso, "/pagamenti/");
  // The receipt from before the cancellation is still there, so asking for one again must leave
  // the count at 1, while the payment takes the new amount and is still marked as having its
  // receipt.
  registra(id, {{"importo_pagato", "600"}, {"genera_ricevuta", "1"}});
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 1);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti WHERE importo_pagato = 600 AND ricevuta_emessa = 1"), 1);

  // Deleted from the contract page: the receipt row and its PDF go with it.
  p = cliente.post(url(id, "/elimina"), {{"ritorno", "contratto"}});
  EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"success", "Pagamento eliminato."}}));
  // The anchor is the list of instalments and not a row, since the row no longer exists.
  EXPECT_EQ(p.percorso, "/contratti/1#rate");
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 0);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti"), 0);
  EXPECT_FALSE(fs::exists(pdf));
  long long altra = rata(1, "2025-04", "2025-04-05");
  // Without a return page the calendar opens at the month of the deleted instalment. 2025-04
  // becomes mese=4, without the leading zero.
  EXPECT_EQ(cliente.post(url(altra, "/elimina"), {}).percorso, "/pagamenti/?anno=2025&mese=4");
}
