// The payment calendar's month and events, and the rules of recording,
// cancelling and deleting an instalment, on a small store.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/formato.h"
#include "velmora/services/dashboard.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/report.h"
#include "velmora/services/ricevute.h"

using namespace velmora;
namespace p = velmora::pagamenti;
namespace fs = std::filesystem;

namespace {

// Two properties, one contract on each; today is 10 June 2025.
class Pagamenti : public ::testing::Test {
 protected:
  // The test clock is pinned for code that reads today's date itself; calls such as p::calendario
  // are handed the same date, "2025-06-10", as an argument, and the two have to agree.
  void SetUp() override {
    test::proprietario_di_prova(*db);
    orologio::imposta_per_test(test::istante_locale(2025, 6, 10));
    // The ids are fixed because helpers and expectations name them as literals: contract 1 is on
    // Attico, contract 2 on Baita. Contract 2 is rescinded so that the calendar test can check
    // that its instalments still appear and still count as owed.
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Attico', 'Via Po', 'Torino'), "
        "(2, 'Baita', 'Via Monte', 'Aosta');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) "
        "VALUES (1, 1, '4+4', 650, '2024-01-01', '2027-12-31', 'attivo'), "
        "(2, 2, '3+2', 500, '2024-01-01', '2025-12-31', 'rescisso');");
  }
  // The pinned date is not a member of the fixture, so without this reset it would carry over into
  // tests run later in the same process.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // Adds an instalment of 650 by writing the row directly, without going through p::registra. An
  // empty `pagato` means unpaid, with a NULL date and 0 paid; otherwise the row is paid in full on
  // that date. Tests use the returned value as the row's id.
  long long rata(long long contratto, const std::string& mese, const std::string& scadenza,
                 const std::string& pagato = "") {
    // Both arms of the date's conditional are wrapped in Parametro because nullptr and a
    // std::string have no common type of their own.
    return db->esegui(
        "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato) VALUES (?, ?, ?, 650, ?, ?)",
        {contratto, mese, scadenza, pagato.empty() ? Parametro(nullptr) : Parametro(pagato), pagato.empty() ? 0 : 650});
  }
  // Adds a stay on property 2 that arrives and leaves on the same day. Its total of 300 differs
  // from the 650 of an instalment, so the two kinds of event can't be confused by amount.
  long long soggiorno(const std::string& arrivo, const std::string& stato = "confermato") {
    return db->esegui(
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, canone_totale, stato) "
        "VALUES (2, ?, ?, 300, ?)",
        {arrivo, arrivo, stato});
  }
  // The query has to name its result `n` and has to return a row, since the result is dereferenced
  // unchecked. A plain COUNT(*) gives one even when nothing matches.
  long long conta(const std::string& sql, const Parametri& par = {}) { return db->query_one(sql, par)->intero("n"); }

  // Builds a payment dated on the pinned today, so it is never in the future. Pass false for
  // `ricevuta` when the test is about amounts alone and no receipt should be asked for.
  p::Registrazione pagamento(double importo, bool ricevuta = true) {
    p::Registrazione r;
    r.data_pagamento = "2025-06-10";
    r.importo_pagato = importo;
    r.metodo_pagamento = "Contanti";
    r.genera_ricevuta = ricevuta;
    return r;
  }

  // Must stay above `db`: members are initialised in the order they are declared, and `db` needs
  // this folder's path. Destruction runs in reverse, so the connection goes before the folder
  // object does.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

// Lays the weeks end to end, so that cell 7 * week + weekday holds the day number, Monday being 0.
// Cells outside the month hold 0.
std::vector<unsigned> giorni(const std::vector<std::array<unsigned, 7>>& settimane) {
  std::vector<unsigned> out;
  for (const auto& s : settimane) out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace

// The number of weeks follows from the empty cells before the 1st plus the length of the month,
// rounded up to whole weeks. June 2025 has 6 + 30 = 36 cells, hence 6 weeks; February 2024 has 3 +
// 29 = 32, hence 5.
TEST(PagamentiMese, SettimaneDaLunediADomenica) {
  struct Caso {
    int anno;
    unsigned mese;
    size_t settimane;
    unsigned primo_lunedi_vuoti;  // days of the first week that belong to the month before
    unsigned ultimo;
  };
  const std::vector<Caso> casi = {
      {2021, 2, 4, 0, 28},  // begins on a Monday, 28 days: four whole weeks
      {2025, 6, 6, 6, 30},  // begins on a Sunday: six weeks
      {2024, 2, 5, 3, 29},  // leap February begins on a Thursday
      {2025, 12, 5, 0, 31},
  };
  for (const auto& c : casi) {
    auto s = p::_settimane(c.anno, c.mese);
    EXPECT_EQ(s.size(), c.settimane) << c.anno << "-" << c.mese;
    auto g = giorni(s);
    for (unsigned i = 0; i < c.primo_lunedi_vuoti; ++i) EXPECT_EQ(g[i], 0u);
    EXPECT_EQ(g[c.primo_lunedi_vuoti], 1u) << c.anno << "-" << c.mese;
    // The highest day and the number of filled cells must both equal the month's length, so the
    // tail of the last week has to be 0. For June 2025 that is 30 filled cells out of 42.
    unsigned massimo = 0, nonzero = 0;
    for (unsigned x : g) {
      massimo = std::max(massimo, x);
      nonzero += x != 0;
    }
    EXPECT_EQ(massimo, c.ultimo);
    EXPECT_EQ(nonzero, c.ultimo);
  }
}

// The years 1900 and 2000 tell the century rule apart: 1900 is not a leap year, 2000 is. A month
// out of range, "2025-13", or without its two digits, "2025-1", gives an empty string instead of
// an error.
TEST(PagamentiMese, PeriodoDelMeseDiCompetenza) {
  const std::vector<std::pair<std::string, std::string>> periodi = {
      {"2024-02", "2024-02-29"}, {"2025-02", "2025-02-28"}, {"1900-02", "1900-02-28"}, {"2000-02", "2000-02-29"},
      {"2025-04", "2025-04-30"}, {"2025-12", "2025-12-31"}, {"2025-13", ""},           {"2025-1", ""}};
  for (const auto& [mese, ultimo] : periodi) EXPECT_EQ(p::_ultimo_giorno_periodo(mese), ultimo) << mese;
  EXPECT_EQ(p::_periodo("2024-02")->first, "2024-02-01");
}

// The amount is weighed before the due date: 300 out of 650 is in_parte whether the due date is
// past or still to come. The due date decides between scaduto and da_pagare only when nothing was
// paid, and it is late only if strictly before today.
TEST(PagamentiMese, StatoDellaRata) {
  struct Caso {
    const char* pagato;
    const char* scadenza;
    double importo_pagato;
    p::StatoRata atteso;
  };
  // Due 650 in each case.
  const Caso casi[] = {
      {"2025-06-04", "2025-06-05", 650, p::StatoRata::pagato},
      {"2025-06-20", "2025-06-05", 650, p::StatoRata::pagato},  // paid late is still paid
      {"2025-06-01", "2025-07-05", 650, p::StatoRata::pagato},  // paid ahead
      {"2025-06-01", "2025-07-05", 700, p::StatoRata::pagato},  // paid beyond what was due
      {"2025-06-01", "2025-06-05", 649.995, p::StatoRata::pagato},  // 650,00 in whole cents
      {"2025-06-01", "2025-06-05", 649.99, p::StatoRata::in_parte},
      {"2025-06-01", "2025-07-05", 300, p::StatoRata::in_parte},  // in part, not yet due
      {"2025-06-01", "2024-12-31", 300, p::StatoRata::in_parte},  // in part and overdue: the rest is counted as owed
      {"", "2025-06-09", 0, p::StatoRata::scaduto},
      {"", "2024-12-31", 0, p::StatoRata::scaduto},
      {"", "2025-06-10", 0, p::StatoRata::da_pagare},  // due today is not late yet
      {"", "2025-06-11", 0, p::StatoRata::da_pagare},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(p::stato_rata(c.pagato, c.scadenza, "2025-06-10", c.importo_pagato, 650), c.atteso)
        << c.pagato << " " << c.scadenza << " " << c.importo_pagato;
  }
  // These codes are also the text that the calendar's events carry in `stato`, so changing one
  // changes what the calendar test below compares.
  EXPECT_STREQ(p::codice(p::StatoRata::pagato), "pagato");
  EXPECT_STREQ(p::codice(p::StatoRata::in_parte), "in_parte");
  EXPECT_STREQ(p::codice(p::StatoRata::scaduto), "scaduto");
  EXPECT_STREQ(p::codice(p::StatoRata::da_pagare), "da_pagare");
}

// The rows are inserted out of order on purpose. The stay comes first but must be listed after the
// instalments of its day, and contract 2's instalment goes in before contract 1's and must stay
// ahead of it, although both its contract id and its property name sort later.
TEST_F(Pagamenti, CalendarioEventiInOrdineEScaduti) {
  long long arrivo = soggiorno("2025-06-05");
  soggiorno("2025-06-05", "cancellato");
  long long seconda = rata(2, "2025-06", "2025-06-05");  // a rescinded contract's instalment still shows
  long long prima = rata(1, "2025-06", "2025-06-05", "2025-06-04");
  long long ieri = rata(1, "2025-05", "2025-06-09");
  long long oggi = rata(2, "2025-07", "2025-06-10");
  long long vecchia = rata(1, "2024-01", "2024-01-05");
  rata(1, "2025-07", "2025-07-01");

  // An instalment is placed by its due date, not by the month it is for: `ieri` belongs to May and
  // `oggi` to July, yet both fall in June's calendar.
  auto c = p::calendario(*db, {2025, 6}, "2025-06-10");
  EXPECT_EQ(c.oggi_giorno, 10u);
  ASSERT_EQ(c.eventi_giorno.count(5), 1u);
  const auto& giorno = c.eventi_giorno.at(5);
  ASSERT_EQ(giorno.size(), 3u);  // the cancelled stay is not there
  EXPECT_TRUE(giorno[0].rata && giorno[1].rata);
  EXPECT_EQ(giorno[0].id, seconda);
  EXPECT_EQ(giorno[0].stato, "scaduto");
  EXPECT_EQ(giorno[1].id, prima);
  EXPECT_EQ(giorno[1].stato, "pagato");
  EXPECT_FALSE(giorno[2].rata);
  EXPECT_EQ(giorno[2].id, arrivo);
  EXPECT_EQ(giorno[2].stato, "breve");
  EXPECT_EQ(giorno[2].importo, 300);
  EXPECT_EQ(c.eventi_giorno.at(9).at(0).stato, "scaduto");
  EXPECT_EQ(c.eventi_giorno.at(10).at(0).stato, "da_pagare");
  // Two instalments on the 5th, one on the 9th and one on the 10th. `vecchia` and the one due on 1
  // July fall outside the month.
  EXPECT_EQ(c.pagamenti_mese.size(), 4u);
  EXPECT_EQ(c.pagamenti_mese[0].testo("immobile"), "Baita");
  EXPECT_EQ(c.pagamenti_mese[0].testo("tipo_contratto"), "3+2");
  EXPECT_EQ(c.soggiorni_mese.size(), 1u);

  // Every unpaid instalment due before today, whatever month is shown, by
  // contract (the one owing longest first), oldest first within it.
  for (auto mese : {date::Mese{2025, 6}, date::Mese{2030, 1}}) {
    // January 2030 has no instalments at all, yet its overdue list must be the same as June's,
    // because it depends on today and not on the month shown.
    auto altro = p::calendario(*db, mese, "2025-06-10");
    std::vector<std::pair<long long, std::vector<long long>>> scaduti;
    for (const auto& k : altro.scaduti.contratti) {
      std::vector<long long> ids;
      for (const auto& r : k.prime) ids.push_back(r.intero("id"));
      // The count kept for a contract must match the rows listed under it: two for contract 1, one
      // for contract 2.
      EXPECT_EQ(k.rate, static_cast<long long>(ids.size()));
      scaduti.emplace_back(k.contratto_id, ids);
    }
    // Contract 1 leads because `vecchia` was due on 2024-01-05, while contract 2's oldest debt
    // dates from 2025-06-05. `prima` is paid and `oggi` is due today, so neither is listed.
    EXPECT_EQ(scaduti, (std::vector<std::pair<long long, std::vector<long long>>>{{1, {vecchia, ieri}},
                                                                                  {2, {seconda}}}));
    EXPECT_EQ(altro.scaduti.rate_totali, 3);
    EXPECT_EQ(altro.scaduti.contratti_totali, 2);
  }
  // A month that doesn't contain today reports day 0, which no real day can be.
  EXPECT_EQ(p::calendario(*db, {2025, 7}, "2025-06-10").oggi_giorno, 0u);
  // The navigation's badge counts the same instalments.
  EXPECT_EQ(p::quante_in_ritardo(*db, "2025-06-10"), 3);
  (void)oggi;
}

// Amounts are read in Italian notation, so "1.234,50" is 1234.5. A missing date becomes the today
// passed in, and spaces around a date are dropped. Text that isn't a number and a missing amount
// get the same message as zero or a negative one.
TEST_F(Pagamenti, LetturaDelModulo) {
  struct Caso {
    Modulo modulo;
    // Unset when the form is accepted. For refused forms `importo` and `data` are fillers that are
    // never compared.
    std::optional<std::string> errore;
    double importo;
    std::string data;
  };
  const std::vector<Caso> casi = {
      {{{"importo_pagato", "650,00"}}, std::nullopt, 650, "2025-06-10"},
      {{{"importo_pagato", "1.234,50"}, {"data_pagamento", " 2025-05-31 "}}, std::nullopt, 1234.5, "2025-05-31"},
      {{{"importo_pagato", "0"}}, p::IMPORTO_NON_POSITIVO, 0, ""},
      {{{"importo_pagato", "-5"}}, p::IMPORTO_NON_POSITIVO, 0, ""},
      {{{"importo_pagato", "abc"}}, p::IMPORTO_NON_POSITIVO, 0, ""},
      {{}, p::IMPORTO_NON_POSITIVO, 0, ""},
      // The amount is checked first: one message at a time.
      {{{"importo_pagato", "0"}, {"data_pagamento", "ieri"}}, p::IMPORTO_NON_POSITIVO, 0, ""},
      {{{"importo_pagato", "10"}, {"data_pagamento", "31/05/2025"}}, p::DATA_NON_VALIDA, 0, ""},
      {{{"importo_pagato", "10"}, {"data_pagamento", "2025-02-29"}}, p::DATA_NON_VALIDA, 0, ""},
  };
  for (const auto& c : casi) {
    auto letto = p::leggi(c.modulo, "2025-06-10");
    if (c.errore) {
      ASSERT_FALSE(letto.ok());
      EXPECT_EQ(letto.errori(), std::vector<std::string>{*c.errore});
    } else {
      // Has to be an ASSERT: the lines after it read through `letto`, which holds a value only
      // when the form was accepted.
      ASSERT_TRUE(letto.ok()) << letto.errori().front();
      EXPECT_EQ(letto->importo_pagato, c.importo);
      EXPECT_EQ(letto->data_pagamento, c.data);
    }
  }
  // Optional texts are treated differently: the note is trimmed and a reference of blanks becomes
  // no value at all, while the method keeps its spaces. A receipt field that is present but empty
  // counts as not asked for.
  auto campi = p::leggi({{"importo_pagato", "5"}, {"metodo_pagamento", " Contanti "}, {"riferimento", "  "},
                         {"note", " nota "}, {"genera_ricevuta", ""}},
                        "2025-06-10");
  EXPECT_EQ(campi->metodo_pagamento, " Contanti ");  // as sent
  EXPECT_EQ(campi->riferimento, std::nullopt);
  EXPECT_EQ(campi->note, "nota");
  EXPECT_FALSE(campi->genera_ricevuta);
}

// An instalment gets one receipt in its life, even if its payment is cancelled and recorded again.
TEST_F(Pagamenti, RicevutaUnaSolaVoltaPerRata) {
  long long id = rata(1, "2024-02", "2024-02-05");
  // 650 - 300 leaves the € 350,00 named in the message, and 300 is above 77,47, so the stamp-duty
  // hint is added.
  auto esito = p::registra(*db, id, pagamento(300));
  ASSERT_TRUE(esito);
  EXPECT_EQ(esito->messaggio,
            "Pagamento registrato. Restano da pagare € 350,00. Ricevuta generata. (Importo superiore a 77,47€: "
            "applicare marca da bollo da 2,00€.)");
  auto ric = db->query_one("SELECT * FROM ricevute");
  EXPECT_EQ(ric->reale("importo"), 300);  // the amount received, not the amount due
  // The receipt's period is the whole month the instalment is for, February 2024 with its 29 days,
  // while its issue date and the year in its number come from 2025.
  EXPECT_EQ(ric->testo("periodo_da"), "2024-02-01");
  EXPECT_EQ(ric->testo("periodo_a"), "2024-02-29");
  EXPECT_EQ(ric->testo("data_emissione"), "2025-06-10");
  EXPECT_EQ(ric->testo("numero_ricevuta"), "RIC-2025-0001");
  EXPECT_EQ(ric->testo("metodo_pagamento"), "Contanti");

  // Cancelled and recorded again with a receipt asked for: the payment changes, no second receipt.
  p::annulla(*db, id);
  // Cancelling clears the date and the amount but leaves the method and `ricevuta_emessa`. That
  // flag staying at 1 is what shows, after the cancellation, that a receipt already went out.
  auto annullata = db->query_one("SELECT * FROM pagamenti WHERE id = ?", {id});
  EXPECT_TRUE(annullata->nullo("data_pagamento"));
  EXPECT_EQ(annullata->reale("importo_pagato"), 0);
  EXPECT_EQ(annullata->testo("metodo_pagamento"), "Contanti");
  EXPECT_EQ(annullata->intero("ricevuta_emessa"), 1);
  // 650 covers the whole debt, so no remainder is named. The stamp-duty hint is missing too,
  // although 650 is above the threshold, because no receipt is generated this time.
  esito = p::registra(*db, id, pagamento(650));
  EXPECT_EQ(esito->messaggio, "Pagamento registrato.");
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM ricevute"), 1);
  EXPECT_EQ(db->query_one("SELECT importo_pagato FROM pagamenti WHERE id = ?", {id})->reale("importo_pagato"), 650);

  // The stamp-duty hint only strictly above the threshold.
  long long soglia = rata(1, "2024-03", "2024-03-05");
  // Exactly 77,47 gets a receipt without the hint, and 650 - 77,47 leaves € 572,53.
  EXPECT_EQ(p::registra(*db, soglia, pagamento(77.47))->messaggio,
            "Pagamento registrato. Restano da pagare € 572,53. Ricevuta generata.");
  // An unknown id gives an empty result rather than an exception.
  EXPECT_FALSE(p::registra(*db, 999, pagamento(10)));
}

TEST_F(Pagamenti, EliminaLaRataConLeSueRicevuteEIFile) {
  long long id = rata(1, "2025-05", "2025-05-05");
  long long altra = rata(1, "2025-04", "2025-04-05");
  // The order matters: receipts are numbered as they are issued, so `id` gets RIC-2025-0001 and
  // `altra` gets RIC-2025-0002, the file names checked below.
  p::registra(*db, id, pagamento(650));
  p::registra(*db, altra, pagamento(650));
  const fs::path pdf = config::percorsi().RICEVUTE_DIR / "RIC-2025-0001.pdf";
  // Without this check, the later one that the file is gone would also pass if it had never been
  // written.
  ASSERT_TRUE(fs::exists(pdf));

  // The result carries the contract and month of the deleted instalment, which can no longer be
  // read from the store afterwards. Deleting the same id again, at the end, gives an empty result.
  auto e = p::elimina(*db, id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->contratto_id, 1);
  EXPECT_EQ(e->mese_competenza, "2025-05");
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM pagamenti WHERE id = ?", {id}), 0);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM ricevute"), 1);  // the other instalment's stays
  EXPECT_TRUE(fs::exists(config::percorsi().RICEVUTE_DIR / "RIC-2025-0002.pdf"));
  EXPECT_FALSE(p::elimina(*db, id));
}

// What was paid against what was due, through every view that counts money
// owed: the calendar, the overdue list and the badge, the home page's lists,
// the arrears report and the tenant statement. Today is 10 June 2025; each
// instalment of 1.250 was due on 5 May.
TEST_F(Pagamenti, PagataInParteInOgniVista) {
  db->esegui_script(
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario');"
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');");
  struct Caso {
    std::vector<double> versamenti;  // recorded one after the other
    const char* stato;               // on the calendar
    // Never negative: paying 1300 against 1250 leaves 0, and the extra 50 appears only in the
    // statement's text.
    double resta;                    // still owed everywhere
    const char* estratto;            // the statement's state
  };
  // Payments add up instead of replacing one another: 600 + 649.99 = 1249.99, which leaves one
  // cent and keeps the instalment in every list of debts.
  const Caso casi[] = {
      {{}, "scaduto", 1250, "Da pagare"},
      {{600}, "in_parte", 650, "Pagato in parte: restano € 650,00"},
      {{600, 650}, "pagato", 0, "Pagato"},
      {{600, 649.99}, "in_parte", 0.01, "Pagato in parte: restano € 0,01"},
      {{1300}, "pagato", 0, "Pagato, € 50,00 in più"},  // beyond what was due: accepted
  };
  for (const auto& c : casi) {
    // Each case starts with no instalments, so the counts of 0 or 1 below concern this case's row
    // alone. Payments and receipts are deleted before the instalments they belong to.
    db->esegui_script("DELETE FROM versamenti; DELETE FROM ricevute; DELETE FROM pagamenti;");
    // Inserted by hand because the `rata` helper always sets 650 as the amount due.
    const long long id = db->esegui(
        "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
        "VALUES (1, '2025-05', '2025-05-05', 1250)");
    for (double v : c.versamenti) ASSERT_TRUE(p::registra(*db, id, pagamento(v, false)));
    const std::string caso = std::to_string(c.versamenti.size()) + " versamenti, resta " + std::to_string(c.resta);
    SCOPED_TRACE(caso);
    // This local name hides the fixture's `rata` helper for the rest of the loop body.
    auto rata = p::carica(*db, id);
    EXPECT_STREQ(p::codice(p::stato_rata(*rata, "2025-06-10")), c.stato);
    EXPECT_DOUBLE_EQ(p::residuo(*rata), c.resta);
    EXPECT_EQ(p::versamenti(*db, id).size(), c.versamenti.size());

    const bool owed = c.resta > 0;
    // May is shown because the instalment was due on 5 May; today is still 10 June, so whatever is
    // left unpaid is overdue.
    auto cal = p::calendario(*db, {2025, 5}, "2025-06-10");
    ASSERT_EQ(cal.eventi_giorno.count(5), 1u);
    EXPECT_EQ(cal.eventi_giorno.at(5).front().stato, c.stato);
    EXPECT_EQ(cal.scaduti.rate_totali, owed ? 1 : 0);
    EXPECT_DOUBLE_EQ(cal.scaduti.totale, c.resta);
    // With nothing owed the list has no contracts, and at(0) would throw.
    if (owed) {
      EXPECT_DOUBLE_EQ(cal.scaduti.contratti.at(0).totale, c.resta);
    }
    EXPECT_EQ(p::quante_in_ritardo(*db, "2025-06-10"), owed ? 1 : 0);

    auto home = dashboard::calcola(*db, test::istante_locale(2025, 6, 10));
    ASSERT_EQ(home.pagamenti_scaduti.size(), owed ? 1u : 0u);
    if (owed) {
      EXPECT_DOUBLE_EQ(home.pagamenti_scaduti[0].reale("residuo"), c.resta);
    }

    // Cell 4 of a row, and of the totals, holds the amount owed as formatted text, so it is
    // compared with formato::euro. The totals are there even without rows and then read as zero.
    auto mor = report::morosita(*db);
    ASSERT_EQ(mor.righe.size(), owed ? 1u : 0u);
    if (owed) {
      EXPECT_EQ(mor.righe[0][4].testo, formato::euro(c.resta));
    }
    EXPECT_EQ(mor.totali[4].testo, formato::euro(c.resta));

    // Unlike the arrears report, the statement keeps its row when the instalment is paid; only the
    // text in cell 7 changes.
    auto est = report::estratto(*db, 1);
    ASSERT_TRUE(est);
    ASSERT_EQ(est->righe.size(), 1u);
    EXPECT_EQ(est->righe[0][7].testo, c.estratto);
  }
}

// A payment date after today is refused: money not yet received is neither
// receipted nor counted.
TEST_F(Pagamenti, DataDiPagamentoFuturaRifiutata) {
  // Tomorrow is refused and today accepted, which fixes the limit at today inclusive.
  auto letto = p::leggi({{"importo_pagato", "650"}, {"data_pagamento", "2025-06-11"}}, "2025-06-10");
  ASSERT_FALSE(letto.ok());
  EXPECT_EQ(letto.errori(), std::vector<std::string>{p::DATA_FUTURA});
  EXPECT_TRUE(p::leggi({{"importo_pagato", "650"}, {"data_pagamento", "2025-06-10"}}, "2025-06-10").ok());
  // Read to whole cents: 2,675 is held as 2,67499…
  EXPECT_DOUBLE_EQ(p::leggi({{"importo_pagato", "2,675"}}, "2025-06-10")->importo_pagato, 2.67);
}
