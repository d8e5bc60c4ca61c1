// The registration summary of a contract: the data gathered and the texts of
// its PDF, read back in drawing order (label and value on one line).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"
#include "velmora/services/contratti.h"
#include "velmora/services/rli.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Each test gets its own folder and database holding one property, three tenants and one
// registered flat-rate contract; it then changes single columns with imposta() and looks at the
// result either as data from _dati_rli or as PDF text from testo().
class Rli : public ::testing::Test {
 protected:
  // The clock is fixed because the time of generation is printed at the foot of the PDF and the
  // day goes into the export's file name. Contract 1 has two conductors with a guarantor inserted
  // between them, and one conductor has no tax code, so filtering and missing values are covered
  // by the base data.
  void SetUp() override {
    orologio::imposta_per_test(test::istante_locale(2025, 3, 5, 9, 30));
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
  // The fixed time lives outside the fixture object, so it would carry over into later tests if it
  // were not cleared here.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // The summary's text, blanks collapsed, in drawing order.
  std::string testo() {
    auto d = rli::_dati_rli(*db, 1);
    EXPECT_TRUE(d);
    fs::path pdf = tmp.percorso() / "rli.pdf";
    rli::genera_rli_pdf(*d, pdf);
    std::string t;
    // The -raw option keeps the order of the content stream instead of rebuilding the page layout,
    // which is what puts a label right before its value. The final dash sends the text to standard
    // output, where the pipe reads it.
    FILE* f = ::popen(("pdftotext -raw -enc UTF-8 '" + pdf.string() + "' -").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, n);
    ::pclose(f);
    // These two bytes are the UTF-8 no-break space. It has to become a plain space before the
    // blanks are collapsed, because the regex works on single bytes and \s would not match the
    // pair. Expected strings can then be written with ordinary spaces, as in "€ 650,00".
    t = std::regex_replace(t, std::regex("\xc2\xa0"), " ");
    return std::regex_replace(t, std::regex("\\s+"), " ");
  }
  // Takes a whole script, so one call may hold several statements; values are written into the
  // SQL, not bound.
  void imposta(const std::string& sql) { db->esegui_script(sql); }

  // Must stay declared before db: the connection is opened inside this folder, and since members
  // are destroyed in reverse order it is closed before the folder object goes away.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

// Macros, not functions, so that a failure is reported at the line of the test. On failure the
// argument t is evaluated again for the message, so a call such as CONTIENE(testo(), s) renders
// the PDF a second time, but only then.
#define CONTIENE(t, s) EXPECT_NE((t).find(s), std::string::npos) << (s) << "\n" << (t)
#define MANCA(t, s) EXPECT_EQ((t).find(s), std::string::npos) << (s) << "\n" << (t)

TEST_F(Rli, DatiRaccolti) {
  // An id with no contract gives an empty result, not an exception.
  EXPECT_FALSE(rli::_dati_rli(*db, 99));
  auto d = rli::_dati_rli(*db, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->contratto.tipologia, "Uso abitativo 4+4");
  // 01/01/2025-31/12/2028: the last day is part of the lease, so four years.
  EXPECT_EQ(d->contratto.durata_anni, 4);
  EXPECT_EQ(d->contratto.durata, "4 anni");
  // Twelve monthly rents: 650 × 12 = 7800.
  EXPECT_EQ(d->contratto.canone_annuo, 7800);
  EXPECT_TRUE(d->contratto.cedolare);
  EXPECT_EQ(d->contratto.aliquota, "21");
  EXPECT_FALSE(d->registro.dovuta);
  EXPECT_EQ(d->immobile.indirizzo, "Via Roma 10, 00100 Roma (RM)");
  ASSERT_EQ(d->conduttori.size(), 2u);  // the guarantor is not a conductor
  // The surname comes first, and the second conductor follows directly although the guarantor's
  // row was inserted between the two.
  EXPECT_EQ(d->conduttori[0].nome, "Rossi Anna");
  EXPECT_EQ(d->conduttori[1].nome, "Verdi Luca");

  // A contract type without a description of its own is shown by its code, an unreadable end date
  // leaves the years empty, and the rate is read from the regimi_fiscali table. A whole rate
  // prints without decimals ("21"), a fractional one keeps them ("21.5").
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
  CONTIENE(t, "Durata 4 anni");
  CONTIENE(t, "Decorrenza 01/01/2025");
  CONTIENE(t, "Canone mensile € 650,00");
  CONTIENE(t, "Canone annuo € 7.800,00");
  CONTIENE(t, "Opzione cedolare secca Sì, aliquota 21%");
  CONTIENE(t, "N. registrazione TXX25T001");
  CONTIENE(t, "Data registrazione 20/01/2025");
  CONTIENE(t, "Con l'opzione per la cedolare secca l'imposta di registro e l'imposta di bollo non sono dovute per "
              "la registrazione, le annualità successive, le proroghe e le risoluzioni.");
  // Under this regime the note above takes the place of the tax figures, so not even their label
  // may appear.
  MANCA(t, "Imposta di registro annua");
  CONTIENE(t, "Indirizzo Via Roma 10, 00100 Roma (RM)");
  CONTIENE(t, "Codice comune (catasto) H501");
  CONTIENE(t, "Dati catastali Foglio 45 · Part. 12 · Sub. 3");
  CONTIENE(t, "Rendita catastale € 520,50");
  // The header cells are read first, then one row per conductor. Matching the whole run shows that
  // the guarantor is not listed between them and that a NULL tax code prints as a dash.
  CONTIENE(t, "Nome Codice fiscale Rossi Anna RSSNNA80A41H501X Verdi Luca —");
  CONTIENE(t, "NON è il modello ufficiale");
  CONTIENE(t, "Generato da Velmora il 05/03/2025 09:30");
}

// Covers both sides of the minimum tax. A rent of 650 gives 7800 a year, 2% is 156 and each half
// 78; a rent of 250 gives 3000 a year, where 2% would be 60, so the minimum of 67 is charged
// instead.
TEST_F(Rli, RegimeOrdinarioConESenzaMinimo) {
  const std::vector<std::tuple<double, std::string, std::string>> casi = {
      {650, "Canone annuo € 7.800,00",
       "Imposta di registro annua € 156,00 Quota del locatore € 78,00 (metà, art. 8 L. 392/1978) "
       "Quota del conduttore € 78,00"},
      {250, "Canone annuo € 3.000,00", "Imposta di registro annua € 67,00 (minimo di legge applicato)"},
  };
  for (const auto& [canone, annuo, imposta_annua] : casi) {
    // Each round overwrites the same contract, so both columns the cases depend on are set every
    // time.
    db->esegui("UPDATE contratti SET regime_fiscale = 'irpef', canone_mensile = ? WHERE id = 1", {canone});
    const std::string t = testo();
    CONTIENE(t, "Opzione cedolare secca No (regime ordinario)");
    CONTIENE(t, annuo);
    CONTIENE(t, "Regime Ordinario (IRPEF)");
    CONTIENE(t, "Aliquota imposta di registro 2% del canone annuo");
    CONTIENE(t, imposta_annua);
    CONTIENE(t, "Imposta di bollo 16 € ogni 4 facciate / 100 righe (sul contratto cartaceo)");
    MANCA(t, "non sono dovute");
  }
}

// Each case makes one change and checks how the summary shows it. Most expected strings run on
// into the next label, which proves that the dash, or the shortened value, is all that is printed
// for that field.
TEST_F(Rli, ValoriMancanti) {
  // An end before the start and an unreadable end both leave the duration as a dash, but the
  // unreadable end is still printed as stored. Cadastral parts that are NULL or empty are dropped
  // one by one, and a dash appears only when none is left. "SELECT 1" changes nothing: it checks
  // the owner's fields while the settings are not filled in.
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"UPDATE contratti SET data_inizio = '2025-01-01', data_fine = '2025-12-31'", "Durata 1 anno Decorrenza"},
      {"UPDATE contratti SET data_inizio = '2024-03-01', data_fine = '2025-08-31'", "Durata 1 anno e 6 mesi"},
      {"UPDATE contratti SET data_inizio = '2025-03-01', data_fine = '2025-02-28'", "Durata — Decorrenza"},
      {"UPDATE contratti SET data_fine = '31/12/2028'", "Durata — Decorrenza 01/01/2025 Scadenza 31/12/2028"},
      {"UPDATE immobili SET foglio = NULL, particella = '', subalterno = NULL", "Dati catastali — Categoria"},
      {"UPDATE immobili SET particella = NULL, subalterno = NULL", "Dati catastali Foglio 45 Categoria"},
      {"UPDATE immobili SET rendita_catastale = 0", "Rendita catastale — Comune ad alta tensione abitativa No"},
      {"UPDATE contratti SET numero_registrazione = NULL, data_registrazione = NULL",
       "N. registrazione — Data registrazione — Imposta"},
      {"DELETE FROM contratti_inquilini WHERE tipo_soggetto = 'conduttore'",
       "Conduttore/i Nessun conduttore associato al contratto."},
      {"SELECT 1", "Nome / Denominazione — Codice fiscale — Indirizzo —"},
  };
  for (const auto& [sql, atteso] : casi) {
    // The savepoint lets every case start from the fixture's rows. testo() reads through the same
    // connection, so it sees the change before it is undone.
    imposta("SAVEPOINT caso; " + sql + ";");
    CONTIENE(testo(), atteso);
    // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE closes it, so that the
    // next round does not nest inside this one.
    imposta("ROLLBACK TO caso; RELEASE caso;");
  }
  // The angle brackets and the ampersand must reach the page as typed, neither read as markup nor
  // shown as entities.
  imposta("INSERT OR REPLACE INTO impostazioni VALUES ('nome_proprietario', 'Mario <Bianchi> & figli'), "
          "('codice_fiscale_proprietario', 'BNCMRA60A01H501X'), ('indirizzo_proprietario', 'Via Po 1, Torino');");
  CONTIENE(testo(), "Nome / Denominazione Mario <Bianchi> & figli Codice fiscale BNCMRA60A01H501X Indirizzo Via Po 1, Torino");
}

TEST_F(Rli, FileNellaCartellaDegliExport) {
  EXPECT_FALSE(rli::_genera_rli_file(*db, 99));
  auto file = rli::_genera_rli_file(*db, 1);
  ASSERT_TRUE(file);
  // The name is built from the contract id and the day of the fixed clock.
  EXPECT_EQ(*file, config::percorsi().EXPORT_DIR / "RLI_contratto_1_2025-03-05.pdf");
  EXPECT_EQ(test::info_pdf(*file, "Title"), "Riepilogo Modello RLI");
  // A4 in points: 210 mm / 25.4 × 72 = 595.276 and 297 mm / 25.4 × 72 = 841.89.
  EXPECT_NE(test::info_pdf(*file, "Page size").find("595.276 x 841.89"), std::string::npos);
}

// These functions work on date strings alone, so no database fixture is needed. Counting runs to
// the day after the end: 2026-01-15 to 2027-03-10 is measured up to 2027-03-11, that is one year
// to 2027-01-15, one month to 02-15 and 24 days more. From 2026-01-31 to 2026-02-27 there are 28
// days, not a month.
TEST(DurataRli, DalleDateConIlGiornoFinaleCompreso) {
  const std::vector<std::tuple<const char*, const char*, std::string>> casi = {
      {"2026-01-01", "2028-12-31", "3 anni"},
      {"2025-01-01", "2029-12-31", "5 anni"},  // the demo lease
      {"2026-01-01", "2026-12-31", "1 anno"},
      {"2024-03-01", "2025-08-31", "1 anno e 6 mesi"},
      {"2026-01-01", "2026-06-30", "6 mesi"},
      {"2026-01-15", "2027-03-10", "1 anno, 1 mese e 24 giorni"},
      {"2026-01-31", "2026-02-27", "28 giorni"},
      {"2024-02-29", "2028-02-28", "4 anni"},
      {"2026-05-10", "2026-05-10", "1 giorno"},
  };
  for (const auto& [inizio, fine, atteso] : casi) {
    auto d = rli::durata(inizio, fine);
    ASSERT_TRUE(d) << inizio << " " << fine;
    EXPECT_EQ(rli::testo_durata(*d), atteso) << inizio << " " << fine;
  }
  // No duration exists when the end precedes the start, even by one day, or when a date is not in
  // ISO form.
  EXPECT_FALSE(rli::durata("2026-01-02", "2026-01-01"));
  EXPECT_FALSE(rli::durata("2026-01-01", "31/12/2028"));
}

TEST(DurataRli, AnnualitaSuccessiveEntroTrentaGiorni) {
  // The first year is not listed, so a three-year lease yields years 2 and 3. Each deadline is 30
  // days after the year begins: 2027-01-01 gives 2027-01-31.
  auto a = rli::annualita_successive("2026-01-01", "2028-12-31");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].numero, 2);
  EXPECT_EQ(a[0].decorrenza, "2027-01-01");
  EXPECT_EQ(a[0].scadenza, "2027-01-31");
  EXPECT_EQ(a[1].decorrenza, "2028-01-01");
  EXPECT_EQ(a[1].scadenza, "2028-01-31");
  // A lease of exactly one year has no later year to pay for.
  EXPECT_TRUE(rli::annualita_successive("2026-03-01", "2027-02-28").empty());
  // A start on 29 February falls back to the 28th when the anniversary is not in a leap year.
  EXPECT_EQ(rli::annualita_successive("2024-02-29", "2026-12-31")[0].decorrenza, "2025-02-28");
}

TEST_F(Rli, ConcordatoInComuneAdAltaTensione) {
  imposta("UPDATE contratti SET tipo_contratto = '3+2', regime_fiscale = 'irpef', canone_mensile = 700, "
          "data_inizio = '2026-01-01', data_fine = '2028-12-31' WHERE id = 1;"
          "UPDATE immobili SET alta_tensione_abitativa = 1;");
  auto d = rli::_dati_rli(*db, 1);
  ASSERT_TRUE(d);
  // art. 8 c. 1 L. 431/1998: 2% on 70% of € 8.400
  EXPECT_EQ(d->registro.imposta_annua, 117.60);
  // Half of 117.60, which comes from 700 × 12 = 8400, 70% of it = 5880, and 2% of that.
  EXPECT_EQ(d->registro.quota_locatore, 58.80);
  std::string t = testo();
  CONTIENE(t, "Durata 3 anni");
  CONTIENE(t, "Base imponibile € 5.880,00 (70% del canone annuo, art. 8 L. 431/1998)");
  CONTIENE(t, "Imposta di registro annua € 117,60 Quota del locatore € 58,80 (metà, art. 8 L. 392/1978)");
  CONTIENE(t, "in parti uguali (art. 8 L. 392/1978)");
  for (const char* codice : {"Codice 1500 Prima registrazione", "Codice 1501 Annualità successive",
                             "Codice 1503 Risoluzione", "Codice 1504 Proroga"}) {
    CONTIENE(t, codice);
  }
  CONTIENE(t, "2ª annualità, dal 01/01/2027 entro il 31/01/2027 3ª annualità, dal 01/01/2028 entro il 31/01/2028");
  CONTIENE(t, "Comune ad alta tensione abitativa Sì");
  MANCA(t, "valgono solo per i comuni ad alta tensione");

  // Without the flag the same contract loses the 30% reduction: 2% of the full 8400 is 168, and
  // the line with the reduced base disappears.
  imposta("UPDATE immobili SET alta_tensione_abitativa = 0;");
  t = testo();
  CONTIENE(t, "Imposta di registro annua € 168,00");
  MANCA(t, "Base imponibile");
  CONTIENE(t, "valgono solo per i comuni ad alta tensione abitativa");

  // Under the flat-rate tax nothing of it is due; 10% outside a high-tension comune is pointed out.
  imposta("UPDATE contratti SET regime_fiscale = 'cedolare_10';");
  t = testo();
  CONTIENE(t, "non sono dovute");
  MANCA(t, "F24 ELIDE");
  CONTIENE(t, "Attenzione: la cedolare secca al 10% spetta ai contratti a canone concordato");
  // With the flag back the 10% rate raises no warning, so the warning depends on the property and
  // not on the regime alone.
  imposta("UPDATE immobili SET alta_tensione_abitativa = 1;");
  MANCA(testo(), "Attenzione");
}

// The summary puts the registered rent and end first and the present ones beside them. This test
// moves both away from the registered values, through ISTAT and two renewals, then ends the
// contract early, and finally removes the stored registered end.
TEST_F(Rli, CanoneEPeriodoRegistratiAccantoAQuelliAttuali) {
  imposta("UPDATE contratti SET tipo_contratto = '3+2', regime_fiscale = 'irpef', canone_mensile = 700, "
          "data_inizio = '2026-01-01', data_fine = '2028-12-31', aggiornamento_istat = 1, percentuale_istat = 100 "
          "WHERE id = 1;"
          "INSERT INTO variazioni_istat (anno, mese, variazione_pct) VALUES (2026, 12, 2.0);");
  // The rent follows ISTAT from the first anniversary on.
  orologio::imposta_per_test(test::istante_locale(2027, 1, 10, 9, 30));
  // A variation of 2.0 applied at 100% takes the rent from 700 to 714.
  auto istat = contratti::applica_istat(*db, 1);
  ASSERT_TRUE(istat);
  orologio::imposta_per_test(test::istante_locale(2025, 3, 5, 9, 30));
  // The first renewal has to save the old end in data_fine_registrata before moving data_fine.
  // Both renewals together take the end from 2028-12-31 to 2032-12-31.
  auto rinnovo = contratti::rinnova(*db, 1);
  ASSERT_TRUE(rinnovo);
  EXPECT_EQ(db->query_one("SELECT data_fine_registrata FROM contratti")->testo("data_fine_registrata"), "2028-12-31");
  ASSERT_TRUE(contratti::rinnova(*db, 1));  // a second renewal keeps the registered end
  auto d = rli::_dati_rli(*db, 1);
  EXPECT_EQ(d->contratto.canone_mensile, 700);
  EXPECT_EQ(d->contratto.canone_mensile_attuale, 714);
  std::string t = testo();
  CONTIENE(t, "Durata 3 anni Decorrenza 01/01/2026 Scadenza 31/12/2028 (attuale 31/12/2032)");
  CONTIENE(t, "Canone mensile € 700,00 (attuale € 714,00 dopo gli aggiornamenti ISTAT)");
  // The present figures follow from 714: × 12 = 8568, 2% of it = 171.36, half of that = 85.68. The
  // main tax line stays on the registered rent, 8400 × 2% = 168.
  CONTIENE(t, "Canone annuo € 8.400,00 (attuale € 8.568,00 dopo gli aggiornamenti ISTAT)");
  CONTIENE(t, "Imposta di registro annua € 168,00");
  CONTIENE(t, "Imposta annua sul canone attuale € 171,36 (locatore € 85,68)");
  // Later years run to the present end, not the registered one: the seventh year of a lease begun
  // in 2026 starts in 2032.
  CONTIENE(t, "7ª annualità, dal 01/01/2032 entro il 31/01/2032");

  // Ending on 2030-06-30 falls inside the fifth year. The sixth would start on 2031-01-01, after
  // the end, so it is no longer listed.
  ASSERT_TRUE(contratti::rescindi(*db, 1, "2030-06-30"));
  t = testo();
  CONTIENE(t, "Scadenza 31/12/2028 (risolto al 30/06/2030)");
  MANCA(t, "6ª annualità");

  // Renewed by an earlier version: the registered end was not kept.
  imposta("UPDATE contratti SET data_fine_registrata = NULL, data_fine = '2032-12-31', stato = 'attivo', "
          "data_rinnovo = '2028-12-01';");
  t = testo();
  // The original length cannot be worked out from an end that a renewal has moved, so a dash is
  // printed instead of the seven years the two dates would give.
  CONTIENE(t, "Durata — Decorrenza 01/01/2026 Scadenza 31/12/2032 (dopo il rinnovo del 01/12/2028)");
  CONTIENE(t, "durata e scadenza originarie vanno riprese dal contratto registrato");
}

}  // namespace
