// The registration summary of a contract: the data gathered and the texts of
// its PDF, read back in drawing order (label and value on one line).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"
#include "velmora/services/rli.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

class Rli : public ::testing::Test {
 protected:
  void SetUp() override {
    orologio::imposta_per_test(test::istante_locale(2025, 3, 5, 9, 30));
    // The tests count on the uneven data: a fiscal code missing for Verdi, and a guarantor linked
    // between the two conductors.
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia, codice_comune, foglio, particella, "
        "subalterno, categoria_catastale, rendita_catastale) "
        "VALUES (1, 'Casa', 'Via Roma', '10', '00100', 'Roma', 'RM', 'H501', '45', '12', '3', 'A/3', 520.5);"
        "INSERT INTO inquilini (id, cognome, nome, codice_fiscale) VALUES (1, 'Rossi', 'Anna', 'RSSNNA80A41H501X'), "
        "(2, 'Verdi', 'Luca', NULL), (3, 'Bianchi', 'Ugo', 'BNCGUO70A01H501K');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, "
        "data_fine, numero_registrazione, data_registrazione) "
        "VALUES (1, 1, '4+4', 'cedolare_21', 650, '2025-01-01', '2028-12-31', 'TXX25T001', '2025-01-20');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 3, 'garante'), (1, 2, 'conduttore');");
  }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // The summary's text, blanks collapsed, in drawing order.
  std::string testo() {
    // Contract 1 is read afresh at each call, so a test can change the store and call this again;
    // the PDF is written over the previous one.
    auto d = rli::_dati_rli(*db, 1);
    EXPECT_TRUE(d);
    fs::path pdf = tmp.percorso() / "rli.pdf";
    rli::genera_rli_pdf(*d, pdf);
    std::string t;
    // With -raw the text comes in the order it was drawn, which keeps a value next to its label
    // instead of rebuilding the columns of the page. The final "-" sends it to standard output.
    FILE* f = ::popen(("pdftotext -raw -enc UTF-8 '" + pdf.string() + "' -").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, n);
    ::pclose(f);
    // The bytes C2 A0 are a non-breaking space in UTF-8. They are replaced first, as the \s below
    // works byte by byte and would not take the pair for a blank.
    t = std::regex_replace(t, std::regex("\xc2\xa0"), " ");
    return std::regex_replace(t, std::regex("\\s+"), " ");
  }
  // Takes several statements at once, which the cases below need.
  void imposta(const std::string& sql) { db->esegui_script(sql); }

  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

// Macros and not functions, so that a failure is reported at the line of the test. The text is
// evaluated again only when the check fails, to print it: with testo() as argument the PDF is then
// made a second time.
#define CONTIENE(t, s) EXPECT_NE((t).find(s), std::string::npos) << (s) << "\n" << (t)
#define MANCA(t, s) EXPECT_EQ((t).find(s), std::string::npos) << (s) << "\n" << (t)

TEST_F(Rli, DatiRaccolti) {
  EXPECT_FALSE(rli::_dati_rli(*db, 99));
  auto d = rli::_dati_rli(*db, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->contratto.tipologia, "Uso abitativo 4+4");
  EXPECT_EQ(d->contratto.durata_anni, 3);
  // Twelve months of rent: 650 * 12.
  EXPECT_EQ(d->contratto.canone_annuo, 7800);
  EXPECT_TRUE(d->contratto.cedolare);
  // The rate is text ready to print, without decimals when whole: "21" here, "21.5" after the
  // change below.
  EXPECT_EQ(d->contratto.aliquota, "21");
  EXPECT_FALSE(d->registro.dovuta);
  EXPECT_EQ(d->immobile.indirizzo, "Via Roma 10, 00100 Roma (RM)");
  ASSERT_EQ(d->conduttori.size(), 2u);  // the guarantor is not a conductor
  EXPECT_EQ(d->conduttori[0].nome, "Rossi Anna");
  EXPECT_EQ(d->conduttori[1].nome, "Verdi Luca");

  // A contract type without a description is shown by its code, and an end date that can't be read
  // leaves the duration empty. The rate comes from the table of regimes, not from the "21" in the
  // regime's code.
  imposta("UPDATE contratti SET tipo_contratto = 'speciale', data_fine = 'fine 2028' WHERE id = 1;"
          "UPDATE regimi_fiscali SET aliquota = 21.5 WHERE codice = 'cedolare_21';");
  d = rli::_dati_rli(*db, 1);
  EXPECT_EQ(d->contratto.tipologia, "speciale");
  EXPECT_FALSE(d->contratto.durata_anni);
  EXPECT_EQ(d->contratto.aliquota, "21.5");
}

TEST_F(Rli, CedolareSecca) {
  const std::string t = testo();
  CONTIENE(t, "Riepilogo per Modello RLI");
  CONTIENE(t, "Dati per la registrazione del contratto di locazione (Agenzia delle Entrate)");
  CONTIENE(t, "Tipologia Uso abitativo 4+4");
  CONTIENE(t, "Durata 3 anni");
  CONTIENE(t, "Decorrenza 01/01/2025");
  CONTIENE(t, "Canone mensile € 650,00");
  CONTIENE(t, "Canone annuo € 7.800,00");
  CONTIENE(t, "Opzione cedolare secca Sì, aliquota 21%");
  CONTIENE(t, "N. registrazione TXX25T001");
  CONTIENE(t, "Data registrazione 20/01/2025");
  CONTIENE(t, "Con l'opzione per la cedolare secca l'imposta di registro e l'imposta di bollo non sono dovute per "
              "la registrazione, le annualità successive, le proroghe e le risoluzioni.");
  MANCA(t, "Imposta di registro annua");
  CONTIENE(t, "Indirizzo Via Roma 10, 00100 Roma (RM)");
  CONTIENE(t, "Codice comune (catasto) H501");
  CONTIENE(t, "Dati catastali Foglio 45 · Part. 12 · Sub. 3");
  CONTIENE(t, "Rendita catastale € 520,50");
  // The header is followed directly by the conductors: the guarantor is missing from between them,
  // and a dash stands for the code that Verdi lacks.
  CONTIENE(t, "Nome Codice fiscale Rossi Anna RSSNNA80A41H501X Verdi Luca —");
  CONTIENE(t, "NON è il modello ufficiale");
  CONTIENE(t, "Generato da Velmora il 05/03/2025 09:30");
}

TEST_F(Rli, RegimeOrdinarioConESenzaMinimo) {
  // The register tax is 2% of the yearly rent: 7.800 gives 156, while 3.000 gives 60, which is
  // raised to the minimum of 67. The first text runs on to the next label to show that no note on
  // the minimum follows the amount.
  const std::vector<std::tuple<double, std::string, std::string>> casi = {
      {650, "Canone annuo € 7.800,00", "Imposta di registro annua € 156,00 Imposta"},
      {250, "Canone annuo € 3.000,00", "Imposta di registro annua € 67,00 (minimo di legge applicato)"},
  };
  for (const auto& [canone, annuo, imposta_annua] : casi) {
    db->esegui("UPDATE contratti SET regime_fiscale = 'irpef', canone_mensile = ? WHERE id = 1", {canone});
    const std::string t = testo();
    CONTIENE(t, "Opzione cedolare secca No (regime ordinario)");
    CONTIENE(t, annuo);
    CONTIENE(t, "Regime Ordinario (IRPEF)");
    CONTIENE(t, "Aliquota imposta di registro 2% del canone annuo");
    CONTIENE(t, imposta_annua);
    CONTIENE(t, "Imposta di bollo 16 € ogni 4 facciate / 100 righe (sul contratto cartaceo)");
    // The sentence that waives register tax and stamp duty belongs to the other regime only.
    MANCA(t, "non sono dovute");
  }
}

TEST_F(Rli, ValoriMancanti) {
  // Each case is a change to the store and the text it must produce. Most of these texts run on
  // into the next label, which proves that nothing but the dash stands between the two. A date in
  // another form is printed as it was stored. "SELECT 1" changes nothing: it checks the owner's
  // data, which are not set at the start.
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"UPDATE contratti SET data_inizio = '2025-01-01', data_fine = '2025-12-31'", "Durata — Decorrenza"},
      {"UPDATE contratti SET data_inizio = '2024-03-01', data_fine = '2025-08-31'", "Durata 1 anni"},
      {"UPDATE contratti SET data_fine = '31/12/2028'", "Durata — Decorrenza 01/01/2025 Scadenza 31/12/2028"},
      {"UPDATE immobili SET foglio = NULL, particella = '', subalterno = NULL", "Dati catastali — Categoria"},
      {"UPDATE immobili SET particella = NULL, subalterno = NULL", "Dati catastali Foglio 45 Categoria"},
      {"UPDATE immobili SET rendita_catastale = 0", "Rendita catastale — Locatore"},
      {"UPDATE contratti SET numero_registrazione = NULL, data_registrazione = NULL",
       "N. registrazione — Data registrazione — Imposta"},
      {"DELETE FROM contratti_inquilini WHERE tipo_soggetto = 'conduttore'",
       "Conduttore/i Nessun conduttore associato al contratto."},
      {"SELECT 1", "Nome / Denominazione — Codice fiscale — Indirizzo —"},
  };
  for (const auto& [sql, atteso] : casi) {
    // The savepoint keeps the cases apart. The change is never committed, yet the PDF shows it
    // because testo reads through the same connection.
    imposta("SAVEPOINT caso; " + sql + ";");
    CONTIENE(testo(), atteso);
    // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE closes it, so the next
    // case starts from the original data with nothing pending.
    imposta("ROLLBACK TO caso; RELEASE caso;");
  }
  // OR REPLACE because a setting may already have a row under its key. The brackets and the
  // ampersand in the name must come out as plain text.
  imposta("INSERT OR REPLACE INTO impostazioni VALUES ('nome_proprietario', 'Mario <Bianchi> & figli'), "
          "('codice_fiscale_proprietario', 'BNCMRA60A01H501X'), ('indirizzo_proprietario', 'Via Po 1, Torino');");
  CONTIENE(testo(), "Nome / Denominazione Mario <Bianchi> & figli Codice fiscale BNCMRA60A01H501X Indirizzo Via Po 1, Torino");
}

TEST_F(Rli, FileNellaCartellaDegliExport) {
  // For an unknown contract the result is empty, not an exception.
  EXPECT_FALSE(rli::_genera_rli_file(*db, 99));
  auto file = rli::_genera_rli_file(*db, 1);
  ASSERT_TRUE(file);
  // The name joins the contract's id and today's date, which the fixture holds at 5 March 2025.
  EXPECT_EQ(*file, config::percorsi().EXPORT_DIR / "RLI_contratto_1_2025-03-05.pdf");
  EXPECT_EQ(test::info_pdf(*file, "Title"), "Riepilogo Modello RLI");
  // A4 upright: 210 by 297 mm in points.
  EXPECT_NE(test::info_pdf(*file, "Page size").find("595.276 x 841.89"), std::string::npos);
}

}  // namespace
