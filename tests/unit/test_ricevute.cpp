// Receipt numbering, stamp duty, the instalment link and the receipt's PDF
// written from the data of the moment.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/services/impostazioni.h"
#include "velmora/services/ricevute.h"

using namespace velmora;
namespace r = velmora::ricevute;
namespace fs = std::filesystem;

namespace {

// A store with one contract of two tenants on a property in Roma, its March
// instalment, and today fixed on 15 January 2025.
class Ricevute : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, and the members below are initialised
  // before this runs, so db is already open on a folder of its own. What one test writes is not
  // seen by the next.
  void SetUp() override {
    test::proprietario_di_prova(*db);
    orologio::imposta_per_test(test::istante_locale(2025, 1, 15));
    // The tests lean on details of these rows. Two tenants, of whom one has a codice fiscale, give
    // the names and the code line in the PDF; 'aggiunto' puts the stamp on top of the amount; the
    // instalment is already paid, with a method and a reference to print, but has no receipt yet.
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) "
        "VALUES (1, 'Casa', 'Via Roma', '10', '00100', 'Roma', 'RM');"
        "INSERT INTO inquilini (id, cognome, nome, codice_fiscale) VALUES (1, 'Rossi', 'Anna', 'RSSNNA80A41H501X');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (2, 'Verdi', 'Luca');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, bollo_modalita) "
        "VALUES (1, 1, '4+4', 650, '2025-01-01', '2028-12-31', 'aggiunto');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato, metodo_pagamento, riferimento) "
        "VALUES (1, 1, '2025-03', '2025-03-05', 650, '2025-03-05', 650, 'Bonifico', 'CRO 42');");
  }
  // The fixed clock is not held by the fixture, so it would outlive it. Cleared here, later tests
  // in the same process do not start on 15 January 2025.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // Writes the row straight into the table, past the checks of crea_ricevuta, so a number of any
  // form can be stored. The issue date is 2025 whatever the number says: a test that stores
  // RIC-2024-0900 and gets 0901 for 2024 shows that the year is read from the text of the number.
  void numero(const std::string& n) {
    db->esegui("INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, importo) VALUES (?, '2025-01-01', 1, 1)",
               {n});
  }

  // A request that is valid as it stands, for contract 1 and the whole of March 2025. Number,
  // issue date and instalment are left unset, and the PDF is written unless a test turns
  // genera_pdf off.
  r::NuovaRicevuta nuova(double importo = 650) {
    r::NuovaRicevuta n;
    n.contratto_id = 1;
    n.importo = importo;
    n.periodo_da = "2025-03-01";
    n.periodo_a = "2025-03-31";
    return n;
  }

  // The order of these two matters: db is opened inside tmp, and members are destroyed in reverse
  // order, so the connection closes before the folder goes.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

}  // namespace

TEST_F(Ricevute, NumerazionePerAnno) {
  EXPECT_EQ(r::prossimo_numero(*db, 2025), "RIC-2025-0001");
  // Nine rows, one digit each: the fixed "000" prefix gives four digits only as long as i stays
  // below 10.
  for (int i = 1; i <= 9; ++i) numero("RIC-2025-000" + std::to_string(i));
  // Each step changes the stored numbers, then asks for the next of 2025.
  struct Passo {
    // A null pointer skips that half of the step. The insertion comes before the deletion, and the
    // rows build on each other, so moving or removing one changes what the later ones expect.
    const char* aggiungi;
    const char* elimina;
    const char* atteso;
  };
  // The fourth row tells the highest number from a count. It adds 0010 and deletes 0005, which
  // leaves nine rows: counting would give 0010 again, while one more than the highest gives 0011.
  // The last two rows show that four digits are a minimum width and that the sequence has no upper
  // limit at 9999.
  const std::vector<Passo> passi = {
      {nullptr, nullptr, "RIC-2025-0010"},
      {"RIC-2025-0010", nullptr, "RIC-2025-0011"},
      {nullptr, "RIC-2025-0010", "RIC-2025-0010"},  // the deleted highest is given again
      {"RIC-2025-0010", "RIC-2025-0005", "RIC-2025-0011"},  // a gap is not filled
      {"RIC-2025-0100", nullptr, "RIC-2025-0101"},  // hand-typed of the same form counts
      {"15/2025", nullptr, "RIC-2025-0101"},  // of another form does not
      {"ric-2025-0500", nullptr, "RIC-2025-0101"},  // the form is case-sensitive
      {"RIC-2025-0200bis", nullptr, "RIC-2025-0201"},  // text after the digits is ignored
      {"RIC-2024-0900", nullptr, "RIC-2025-0201"},  // another year
      {"RIC-2025-x300", nullptr, "RIC-2025-0201"},
      {"RIC-2025-9999", nullptr, "RIC-2025-10000"},
      {"RIC-2025-99999999999999999999", nullptr, "RIC-2025-100000000000000000000"},
  };
  for (const auto& p : passi) {
    if (p.aggiungi) numero(p.aggiungi);
    if (p.elimina) db->esegui("DELETE FROM ricevute WHERE numero_ricevuta = ?", {p.elimina});
    EXPECT_EQ(r::prossimo_numero(*db, 2025), p.atteso) << (p.aggiungi ? p.aggiungi : p.elimina);
  }
  // The 0900 added along the way for 2024 did not move 2025, but it does count here; 2026 has no
  // number yet and starts at 0001.
  EXPECT_EQ(r::prossimo_numero(*db, 2024), "RIC-2024-0901");
  EXPECT_EQ(r::prossimo_numero(*db, 2026), "RIC-2026-0001");
}

// Each case a store of its own: the numbers typed by hand or left by older
// versions that the next number must read exactly, whatever their length,
// their leading zeros and what follows their digits.
TEST_F(Ricevute, NumerazioneTraNumeriScrittiAMano) {
  struct Caso {
    std::vector<const char*> numeri;
    const char* atteso;
  };
  // Several cases go past what a 64-bit integer holds: 9223372036854775807 is its largest value,
  // and the next number must still end in 808, so neither integer overflow nor the rounding of a
  // double can be tolerated. Two numbers of 20 and 21 digits are stored in both orders, since as
  // text the shorter one, starting with 9, would come out higher. Extra leading zeros are not
  // carried over: thirty digits worth 500 are followed by 0501.
  const std::vector<Caso> casi = {
      {{"RIC-2025-0000"}, "RIC-2025-0001"},
      {{"RIC-2025-9", "RIC-2025-0123"}, "RIC-2025-0124"},  // read as numbers, not as text
      {{"RIC-2025-9999", "RIC-2025-10000", "RIC-2025-0042"}, "RIC-2025-10001"},
      {{"RIC-2025-000000000000000000000000000500", "RIC-2025-0499"}, "RIC-2025-0501"},  // leading zeros
      {{"RIC-2025-0300e5", "RIC-2025-0300.9", "RIC-2025-0299"}, "RIC-2025-0301"},  // no exponent, no decimals
      {{"RIC-2025- 900", "RIC-2025-+900", "RIC-2025--900", "RIC-2025-0012"}, "RIC-2025-0013"},  // digits right after
      {{"RIC-2025- 99999999999999999999", "RIC-2025-0007"}, "RIC-2025-0008"},
      {{"RIC-2025-9223372036854775807", "RIC-2025-9223372036854775806"}, "RIC-2025-9223372036854775808"},
      {{"RIC-2025-99999999999999999999", "RIC-2025-123456789012345678901", "RIC-2025-99999999999999999998x"},
       "RIC-2025-123456789012345678902"},
      {{"RIC-2025-123456789012345678901", "RIC-2025-99999999999999999999", "RIC-2025-0005"},
       "RIC-2025-123456789012345678902"},
      {{"RIC-20250-0900", "RIC-2025x0900", "RIC-2025-", "RIC-2026-0900", "RIC-2025-0003"}, "RIC-2025-0004"},
  };
  for (const auto& c : casi) {
    // All cases share the one store of the fixture, so the receipts of the case before must go
    // first, or their higher numbers would decide the result.
    db->esegui("DELETE FROM ricevute");
    for (const char* n : c.numeri) numero(n);
    EXPECT_EQ(r::prossimo_numero(*db, 2025), c.atteso) << c.numeri.front();
  }
}

TEST_F(Ricevute, CreazioneNumeroBolloELegameConLaRata) {
  // Gives 2024 a sequence that has already reached 7, so the case issued on 2024-12-31 must get
  // 0008 and not a number of 2025.
  numero("RIC-2024-0007");
  struct Caso {
    // An empty emissione stands for today and an empty numero for the automatic number; the last
    // two fields say what the row must then hold. The amounts sit on either side of the stamp duty
    // threshold: 77.47 bears none, 77.48 does.
    double importo;
    std::string emissione, numero;
    std::optional<long long> pagamento;
    std::string numero_atteso, emissione_attesa;
    int con_bollo;
  };
  const std::vector<Caso> casi = {
      {77.47, "", "", std::nullopt, "RIC-2025-0001", "2025-01-15", 0},
      {77.48, "2025-01-10", "", std::nullopt, "RIC-2025-0002", "2025-01-10", 1},
      // Issued in January for the last day of the year before: that year's sequence.
      {650, "2024-12-31", "", 1, "RIC-2024-0008", "2024-12-31", 1},
      {90, "", "15/2025", std::nullopt, "15/2025", "2025-01-15", 1},
  };
  for (const auto& c : casi) {
    auto n = nuova(c.importo);
    n.data_emissione = c.emissione;
    n.numero = c.numero;
    n.pagamento_id = c.pagamento;
    n.genera_pdf = false;
    auto id = r::crea_ricevuta(*db, n);
    ASSERT_TRUE(id.ok()) << c.importo;
    auto riga = db->query_one("SELECT * FROM ricevute WHERE id = ?", {*id});
    EXPECT_EQ(riga->testo("numero_ricevuta"), c.numero_atteso);
    EXPECT_EQ(riga->testo("data_emissione"), c.emissione_attesa);
    EXPECT_EQ(riga->intero("con_bollo"), c.con_bollo) << c.importo;
    // The 2 euro are stored on every case here, even the one of 77.47 without stamp duty:
    // con_bollo, not this amount, tells whether the duty applies.
    EXPECT_EQ(riga->reale("importo_bollo"), 2.0);
    // The day of entry is today's even when the receipt is dated otherwise, as in the case of
    // 2024-12-31.
    EXPECT_EQ(riga->testo("data_inserimento"), "2025-01-15");
    EXPECT_TRUE(riga->nullo("pdf_path"));
    EXPECT_EQ(riga->testo("pagamento_id"), c.pagamento ? std::to_string(*c.pagamento) : "");
    // Creating the receipt must also mark the instalment and point it back to the receipt, so the
    // link can be followed from both sides.
    if (c.pagamento) {
      auto rata = db->query_one("SELECT ricevuta_emessa, ricevuta_id FROM pagamenti WHERE id = ?", {*c.pagamento});
      EXPECT_EQ(rata->intero("ricevuta_emessa"), 1);
      EXPECT_EQ(rata->intero("ricevuta_id"), *id);
    }
  }
}

TEST_F(Ricevute, InputNonValidoRifiutatoSenzaScrivereNulla) {
  // A second contract without instalments of its own, so that the last case can pair an existing
  // contract with an existing instalment that belongs to contract 1.
  db->esegui("INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
             "VALUES (2, 1, '4+4', 500, '2025-01-01', '2028-12-31')");
  struct Caso {
    std::string emissione, da;
    double importo;
    long long contratto, rata;
    const char* messaggio;
  };
  // Each row breaks one thing, because the test compares the whole list of errors with a single
  // message. 2025 is not a leap year, so its 29 February is refused. NaN needs its own row: every
  // ordered comparison with it is false, so a plain check for zero or less would let it through.
  // With contract 99 the instalment does not match either, yet just the missing contract is
  // reported.
  const std::vector<Caso> casi = {
      {"2025-13-01", "2025-03-01", 650, 1, 1, r::DATA_EMISSIONE_NON_VALIDA},
      {"31/12/2025", "2025-03-01", 650, 1, 1, r::DATA_EMISSIONE_NON_VALIDA},
      {"abcd-01-01", "2025-03-01", 650, 1, 1, r::DATA_EMISSIONE_NON_VALIDA},
      {"2025-02-29", "2025-03-01", 650, 1, 1, r::DATA_EMISSIONE_NON_VALIDA},
      {"2025-03-01", "2025-02-30", 650, 1, 1, r::PERIODO_NON_VALIDO},
      {"2025-03-01", "2025-03-01", 0, 1, 1, r::IMPORTO_NON_POSITIVO},
      {"2025-03-01", "2025-03-01", std::nan(""), 1, 1, r::IMPORTO_NON_POSITIVO},
      {"2025-03-01", "2025-03-01", 650, 99, 1, r::CONTRATTO_NON_TROVATO},
      {"2025-03-01", "2025-03-01", 650, 1, 99, r::RATA_NON_TROVATA},
      {"2025-03-01", "2025-03-01", 650, 2, 1, r::RATA_NON_TROVATA},  // another contract's instalment
  };
  for (const auto& c : casi) {
    auto n = nuova(c.importo);
    n.data_emissione = c.emissione;
    n.periodo_da = c.da;
    n.contratto_id = c.contratto;
    n.pagamento_id = c.rata;
    auto esito = r::crea_ricevuta(*db, n);
    ASSERT_FALSE(esito.ok()) << c.messaggio;
    EXPECT_EQ(esito.errori(), std::vector<std::string>{c.messaggio});
  }
  // Checked once after all the cases: a refusal must leave no receipt behind and must not mark the
  // instalment as receipted.
  EXPECT_EQ(db->query_one("SELECT count(*) AS n FROM ricevute")->intero("n"), 0);
  EXPECT_EQ(db->query_one("SELECT ricevuta_emessa FROM pagamenti")->intero("ricevuta_emessa"), 0);
}

TEST_F(Ricevute, CreazioniContemporaneeNonCondividonoUnNumero) {
  // Two other processes and some threads of this one, each with its own
  // connection to the same file, all creating at the same time.
  constexpr int PROCESSI = 2, THREAD = 4, PER_OGNUNO = 10;
  // Returns how many creations failed. The connection is opened inside the call, so each process
  // and thread gets its own after it has started, instead of using one inherited or shared. A
  // creation that gives up because another writer is busy counts as a failure too.
  auto crea_tutte = [&] {
    Connessione mia(config::percorsi().DB_PATH);
    int errori = 0;
    for (int i = 0; i < PER_OGNUNO; ++i) {
      auto n = nuova();
      n.genera_pdf = false;
      if (!r::crea_ricevuta(mia, n).ok()) ++errori;
    }
    return errori;
  };
  std::vector<pid_t> figli;
  // The processes are forked before any of the threads below is started: a fork copies only the
  // calling thread, so a lock held by another at that moment would stay locked in the child.
  for (int p = 0; p < PROCESSI; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child here without running destructors, so it neither removes the parent's
    // temporary folder nor goes on with the rest of the tests. The error count travels as the exit
    // status, which carries 8 bits; at most 10 errors fit.
    if (pid == 0) ::_exit(crea_tutte());
    figli.push_back(pid);
  }
  std::atomic<int> errori{0};
  std::vector<std::thread> thread;
  for (int t = 0; t < THREAD; ++t) thread.emplace_back([&] { errori += crea_tutte(); });
  for (auto& t : thread) t.join();
  for (pid_t pid : figli) {
    int stato = 0;
    ASSERT_EQ(::waitpid(pid, &stato, 0), pid);
    // A child killed by a signal has no exit status of its own, so both conditions are needed:
    // ended normally, and with zero errors.
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0);
  }
  EXPECT_EQ(errori, 0);
  // The set drops duplicates, so its size equals the number of creations only if no number was
  // given twice.
  std::set<std::string> numeri;
  for (const auto& riga : db->query("SELECT numero_ricevuta FROM ricevute")) numeri.insert(riga.testo("numero_ricevuta"));
  constexpr int TUTTE = (PROCESSI + THREAD) * PER_OGNUNO;
  EXPECT_EQ(numeri.size(), static_cast<size_t>(TUTTE));
  // (2 + 4) × 10 = 60 receipts, so the last is RIC-2025-0060, and 60 different numbers ending at
  // 60 leave no gap. The set sorts as text, which matches the numeric order while all have four
  // digits; the "00" prefix in turn needs a total of two digits.
  EXPECT_EQ(*numeri.rbegin(), "RIC-2025-00" + std::to_string(TUTTE));
}

TEST_F(Ricevute, NumeroScrittoAManoGiaUsatoNellAnnoRifiutato) {
  // Returns the whole outcome, not just success, so the tests below can read the message of a
  // refusal.
  auto crea = [&](const std::string& numero, const std::string& emissione) {
    auto n = nuova();
    n.numero = numero;
    n.data_emissione = emissione;
    n.genera_pdf = false;
    return r::crea_ricevuta(*db, n);
  };
  ASSERT_TRUE(crea("15/2025", "2025-02-01").ok());
  ASSERT_TRUE(crea("", "2025-02-01").ok());  // RIC-2025-0001
  const std::vector<std::string> rifiutata = {
      "Il numero «15/2025» è già usato da un'altra ricevuta del 2025: scegline un altro o lascia vuoto il campo per "
      "avere il numero automatico."};
  // Issued in another month but in the same year as the first one: the year is the range within
  // which a number must be unique.
  EXPECT_EQ(crea("15/2025", "2025-12-31").errori(), rifiutata);
  // The automatic number given above is protected in the same way as one typed by hand.
  EXPECT_EQ(crea("RIC-2025-0001", "2025-06-01").errori().size(), 1u);
  EXPECT_EQ(db->query_one("SELECT count(*) AS n FROM ricevute")->intero("n"), 2);
  // Another year, another text: accepted.
  EXPECT_TRUE(crea("15/2025", "2026-01-02").ok());
  EXPECT_TRUE(crea("15/2025 bis", "2025-03-01").ok());
  // The hand-typed numbers have another form and do not move the sequence, so the automatic one
  // goes from 0001 to 0002.
  EXPECT_TRUE(crea("", "2025-03-01").ok());  // RIC-2025-0002
  EXPECT_EQ(db->query_one("SELECT count(*) AS n FROM ricevute")->intero("n"), 5);
}

TEST_F(Ricevute, NumeroScrittoAManoContesoDaPiuScrittori) {
  // Processes and threads, each with its own connection, typing the same number at once: one wins.
  constexpr int PROCESSI = 2, THREAD = 4;
  // Returns 1 for a receipt created and 0 for a refusal, the reverse of the usual exit status, so
  // that the results of children and threads can simply be added up.
  auto prova = [&] {
    Connessione mia(config::percorsi().DB_PATH);
    auto n = nuova();
    n.numero = "A-1";
    n.genera_pdf = false;
    return r::crea_ricevuta(mia, n).ok() ? 1 : 0;
  };
  std::vector<pid_t> figli;
  for (int p = 0; p < PROCESSI; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(prova());
    figli.push_back(pid);
  }
  std::atomic<int> riuscite{0};
  std::vector<std::thread> thread;
  for (int t = 0; t < THREAD; ++t) thread.emplace_back([&] { riuscite += prova(); });
  for (auto& t : thread) t.join();
  for (pid_t pid : figli) {
    int stato = 0;
    ASSERT_EQ(::waitpid(pid, &stato, 0), pid);
    // Must hold before the status is added: WEXITSTATUS means something only for a child that
    // ended normally.
    ASSERT_TRUE(WIFEXITED(stato));
    riuscite += WEXITSTATUS(stato);
  }
  // Six writers try, one succeeds. The row count below checks the same in the store, in case a
  // writer reported a result that does not match what was written.
  EXPECT_EQ(riuscite, 1);
  EXPECT_EQ(db->query_one("SELECT count(*) AS n FROM ricevute WHERE numero_ricevuta = 'A-1'")->intero("n"), 1);
}

TEST_F(Ricevute, RicevuteDelloStessoNumeroHannoOgnunaIlSuoPdf) {
  // Two receipts an older version let share a number and one PDF file, a
  // number of another year, and two numbers that make one file name.
  const fs::path cartella = config::percorsi().RICEVUTE_DIR;
  const fs::path comune = cartella / "7.pdf";
  test::scrivi_file(comune, "il PDF di una delle due");
  // Written straight into the table, since crea_ricevuta would not accept the second 7 of 2024.
  // The amounts all differ, so the text of a PDF shows which receipt it was drawn from.
  db->esegui_script(
      "INSERT INTO ricevute (id, numero_ricevuta, data_emissione, contratto_id, importo, pdf_path) VALUES "
      "(11, '7', '2024-05-01', 1, 111, '" + comune.string() + "'), "
      "(12, '7', '2024-06-01', 1, 222, '" + comune.string() + "'), "
      "(13, 'RIC-2025-0001', '2025-01-10', 1, 333, NULL), "
      "(14, 'X/1', '2025-01-10', 1, 444, NULL), (15, 'X-1', '2025-01-10', 1, 555, NULL);");
  // With no other receipt claiming the name, the file is called after the number alone.
  EXPECT_EQ(r::percorso_pdf(*db, 13, "RIC-2025-0001"), cartella / "RIC-2025-0001.pdf");
  // A file two receipts name is neither's to send.
  EXPECT_EQ(r::pdf_salvato(*db, 11), std::nullopt);
  // Number 7 belongs to two receipts, so the id is added to the name: 7_11.pdf here and 7_12.pdf
  // for the other.
  EXPECT_EQ(r::rigenera_pdf(*db, 11), cartella / "7_11.pdf");
  EXPECT_EQ(r::pdf_salvato(*db, 11), cartella / "7_11.pdf");
  // The shared file may hold either receipt: neither keeps it, and it goes.
  EXPECT_TRUE(db->query_one("SELECT pdf_path FROM ricevute WHERE id = 12")->nullo("pdf_path"));
  EXPECT_FALSE(fs::exists(comune));
  EXPECT_EQ(r::rigenera_pdf(*db, 12), cartella / "7_12.pdf");
  EXPECT_NE(test::testo_pdf(cartella / "7_11.pdf").find("€ 111,00"), std::string::npos);
  EXPECT_NE(test::testo_pdf(cartella / "7_12.pdf").find("€ 222,00"), std::string::npos);
  // X/1 and X-1 both turn into X-1 as file names. The receipt drawn first takes the plain name;
  // the second finds it taken and gets its id added. Drawing 14 again afterwards must not move it
  // or overwrite 15, so the order of these calls is part of the test.
  EXPECT_EQ(r::rigenera_pdf(*db, 14), cartella / "X-1.pdf");
  EXPECT_EQ(r::rigenera_pdf(*db, 15), cartella / "X-1_15.pdf");
  EXPECT_EQ(r::rigenera_pdf(*db, 14), cartella / "X-1.pdf");  // stays where it is
  EXPECT_NE(test::testo_pdf(cartella / "X-1.pdf").find("€ 444,00"), std::string::npos);

  // Cancelling one writes its own file again, marked, and keeps every row.
  ASSERT_TRUE(r::annulla(*db, 12).ok());
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM ricevute")->intero("n"), 5);
  EXPECT_NE(test::testo_pdf(cartella / "7_12.pdf").find("ANNULLATA"), std::string::npos);
  // Receipt 11 has the same number but its own file, so cancelling 12 must leave its text
  // unmarked.
  EXPECT_EQ(test::testo_pdf(cartella / "7_11.pdf").find("ANNULLATA"), std::string::npos);
}

TEST_F(Ricevute, PdfStampaCioCheEraAllEmissione) {
  database::scrivi_impostazione(*db, "nome_proprietario", "Mario Bianchi");
  auto n = nuova();
  n.pagamento_id = 1;
  n.data_emissione = "2025-03-05";
  auto id = r::crea_ricevuta(*db, n);
  ASSERT_TRUE(id.ok());
  const fs::path atteso = config::percorsi().RICEVUTE_DIR / "RIC-2025-0001.pdf";
  EXPECT_EQ(db->query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {*id})->testo("pdf_path"), atteso.string());
  // The full text as issued, kept to be compared character by character after the data has
  // changed.
  std::string t = test::testo_pdf(atteso);
  // The contract adds the stamp on top, so 650 + 2 gives 652,00 in figures and in words. Both
  // tenants are named, followed by the one codice fiscale on record. The place before the date is
  // the town of the property.
  for (const char* riga : {"Mario Bianchi", "Rossi Anna, Verdi Luca\nCodice Fiscale: RSSNNA80A41H501X\n",
                           "LA SOMMA DI EURO: € 652,00 (seicentocinquantadue/00)", "Via Roma 10, 00100 Roma (RM)",
                           "Modalità di pagamento: Bonifico\nRiferimento: CRO 42", "Roma, 05/03/2025"}) {
    EXPECT_NE(t.find(riga), std::string::npos) << riga << "\n" << t;
  }

  // Whatever changes later, the receipt prints what it printed when issued.
  database::scrivi_impostazione(*db, "nome_proprietario", "Giulia Neri");
  database::scrivi_impostazione(*db, "indirizzo_proprietario", "Via Nuova 1, Milano");
  database::scrivi_impostazione(*db, "codice_fiscale_proprietario", "VRDLCU80A01H501G");
  // Together with the settings above, this touches the owner, the tenants, the property, the stamp
  // mode and the payment, so a value still read from the live tables would show up as a difference
  // in the text.
  db->esegui_script(
      "DELETE FROM contratti_inquilini WHERE inquilino_id = 1;"
      "UPDATE inquilini SET cognome = 'Verdini' WHERE id = 2;"
      "UPDATE immobili SET indirizzo = 'Corso Italia' WHERE id = 1;"
      "UPDATE contratti SET bollo_modalita = 'compreso' WHERE id = 1;"
      "UPDATE pagamenti SET metodo_pagamento = 'Contanti', riferimento = NULL WHERE id = 1;");
  EXPECT_EQ(r::rigenera_pdf(*db, *id), atteso);
  EXPECT_EQ(test::testo_pdf(atteso), t);
  // An unknown id is reported by an exception here, unlike crea_ricevuta and annulla, which return
  // their errors.
  EXPECT_THROW(r::rigenera_pdf(*db, 999), std::runtime_error);
}

// A receipt of an earlier version, which kept nothing, is drawn from the data
// of its first opening and keeps that from then on.
TEST_F(Ricevute, RicevutaDiPrimaFissataAllaPrimaApertura) {
  database::scrivi_impostazione(*db, "nome_proprietario", "Mario Bianchi");
  // Inserted by hand, the row has its own columns but none of the printed data that crea_ricevuta
  // keeps at issue. The first rigenera_pdf therefore has to read the live tables and store what it
  // found; the second, after the changes, must give the same text.
  db->esegui("INSERT INTO ricevute (id, numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo, periodo_da, "
             "periodo_a, con_bollo, importo_bollo) VALUES (5, 'RIC-2024-0009', '2024-03-05', 1, 1, 650, '2024-03-01', "
             "'2024-03-31', 1, 2)");
  const std::string prima = test::testo_pdf(r::rigenera_pdf(*db, 5));
  EXPECT_NE(prima.find("Rossi Anna, Verdi Luca"), std::string::npos);
  EXPECT_NE(prima.find("Mario Bianchi"), std::string::npos);
  db->esegui_script("DELETE FROM contratti_inquilini WHERE inquilino_id = 1;");
  database::scrivi_impostazione(*db, "nome_proprietario", "Giulia Neri");
  EXPECT_EQ(test::testo_pdf(r::rigenera_pdf(*db, 5)), prima);
}

// What a receipt must hold before it is issued, and the amount in whole cents
// from the reading on, so that the figure, the words and the stamp duty agree.
TEST_F(Ricevute, ControlliPrimaDellEmissioneEImportoAlCentesimo) {
  database::scrivi_impostazione(*db, "nome_proprietario", "Mario Bianchi");
  struct Caso {
    double importo;
    // Null means that the amount must be refused, so no PDF is looked for.
    const char* somma;  // as the PDF prints it
    bool bollo;
  };
  const Caso casi[] = {
      {2.675, "€ 2,67 (due/67)", false},  // 2.675 is held as 2.67499…: the cent below, in figures and words
      {77.475, "€ 77,47 (settantasette/47)", false},  // not above € 77,47: no stamp duty
      {77.48, "€ 79,48 (settantanove/48)", true},  // the stamp added on top, as this contract wants
      {0.004, nullptr, false},  // nothing left once in cents: refused
  };
  for (const auto& c : casi) {
    // The PDF is left on, since the test reads the sum from it: the stored flag and the printed
    // figure and words must come from the same rounded amount. For 77.48 that is 77.48 + 2 =
    // 79.48.
    auto n = nuova(c.importo);
    auto id = r::crea_ricevuta(*db, n);
    if (!c.somma) {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.errori().front(), r::IMPORTO_NON_POSITIVO);
      continue;
    }
    ASSERT_TRUE(id.ok()) << c.importo;
    auto riga = db->query_one("SELECT importo, con_bollo, pdf_path FROM ricevute WHERE id = ?", {*id});
    EXPECT_EQ(riga->intero("con_bollo"), c.bollo ? 1 : 0) << c.importo;
    const std::string t = test::testo_pdf(riga->testo("pdf_path"));
    EXPECT_NE(t.find(std::string("LA SOMMA DI EURO: ") + c.somma), std::string::npos) << t;
  }

  struct Rifiuto {
    const char* nome;
    const char* cf;
    const char* da;
    const char* a;
    const char* contrassegno;
    const char* messaggio;
  };
  // One fault a row, the rest being valid. A name of a single space counts as missing. The stamp
  // number needs 14 digits: 1234567890123 has 13, and with an A added it has the right length but
  // is still refused. An empty one is accepted as not given.
  const Rifiuto rifiuti[] = {
      {"Mario Bianchi", "BNCMRA70A01H501Y", "2025-06-30", "2025-06-01", "", r::PERIODO_INVERTITO},
      {"Mario Bianchi", "", "2025-06-01", "2025-06-30", "", r::PROPRIETARIO_INCOMPLETO},
      {" ", "BNCMRA70A01H501Y", "2025-06-01", "2025-06-30", "", r::PROPRIETARIO_INCOMPLETO},
      {"Mario Bianchi", "BNCMRA70A01H501Y", "2025-06-01", "2025-06-30", "1234567890123", r::CONTRASSEGNO_NON_VALIDO},
      {"Mario Bianchi", "BNCMRA70A01H501Y", "2025-06-01", "2025-06-30", "1234567890123A", r::CONTRASSEGNO_NON_VALIDO},
  };
  // The accepted amounts above have left receipts in the store, so the check at the end compares
  // with this count and not with zero.
  const long long prima = db->query_one("SELECT COUNT(*) AS n FROM ricevute")->intero("n");
  for (const auto& k : rifiuti) {
    // Both settings are written again on every pass; otherwise the incomplete owner of one row
    // would carry over and hide the fault of the next.
    database::scrivi_impostazione(*db, "nome_proprietario", k.nome);
    database::scrivi_impostazione(*db, "codice_fiscale_proprietario", k.cf);
    auto n = nuova();
    n.periodo_da = k.da;
    n.periodo_a = k.a;
    n.contrassegno = k.contrassegno;
    auto id = r::crea_ricevuta(*db, n);
    ASSERT_FALSE(id.ok()) << k.messaggio;
    EXPECT_EQ(id.errori().front(), k.messaggio);
  }
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM ricevute")->intero("n"), prima);
}

// Cancelled, a receipt keeps its number and its place: the next one takes the
// following number, its instalment can have a new receipt, and the PDF says so.
TEST_F(Ricevute, AnnullataTieneIlNumeroELiberaLaRata) {
  database::scrivi_impostazione(*db, "nome_proprietario", "Mario Bianchi");
  auto n = nuova();
  n.pagamento_id = 1;
  // Typed in groups as it may be read off the stamp; the spaces are dropped and the 14 digits are
  // stored.
  n.contrassegno = "0123 4567 8901 23";
  auto prima = r::crea_ricevuta(*db, n);
  ASSERT_TRUE(prima.ok());
  EXPECT_EQ(db->query_one("SELECT contrassegno FROM ricevute WHERE id = ?", {*prima})->testo("contrassegno"),
            "01234567890123");
  auto esito = r::annulla(*db, *prima);
  ASSERT_TRUE(esito.ok());
  EXPECT_EQ(*esito, r::annullata("RIC-2025-0001"));
  // Cancelling is not repeatable: the second call is refused with its own message, as is an id
  // that does not exist.
  EXPECT_EQ(r::annulla(*db, *prima).errori(), std::vector<std::string>{r::GIA_ANNULLATA});
  EXPECT_EQ(r::annulla(*db, 999).errori(), std::vector<std::string>{r::NON_TROVATA});
  auto rata = db->query_one("SELECT ricevuta_emessa, ricevuta_id, data_pagamento FROM pagamenti WHERE id = 1");
  // Cancelling undoes both halves of the link, the flag and the id, but not the payment itself.
  EXPECT_EQ(rata->intero("ricevuta_emessa"), 0);
  EXPECT_TRUE(rata->nullo("ricevuta_id"));
  EXPECT_EQ(rata->testo("data_pagamento"), "2025-03-05");  // still paid
  const std::string t = test::testo_pdf(r::rigenera_pdf(*db, *prima));
  EXPECT_NE(t.find("ANNULLATA il 15/01/2025"), std::string::npos) << t;
  // The cancelled receipt is still in the table but no longer counts as valid; the same question
  // is true again once the second one is issued.
  EXPECT_TRUE(r::ha_ricevute_valide(*db, 1) == false);

  // The same request is sent again, with the same instalment and stamp number. Both are accepted
  // because the receipt that held them is cancelled, while its number 0001 stays taken.
  auto seconda = r::crea_ricevuta(*db, n);
  ASSERT_TRUE(seconda.ok());
  EXPECT_EQ(db->query_one("SELECT numero_ricevuta FROM ricevute WHERE id = ?", {*seconda})->testo("numero_ricevuta"),
            "RIC-2025-0002");
  EXPECT_EQ(db->query_one("SELECT ricevuta_id FROM pagamenti WHERE id = 1")->intero("ricevuta_id"), *seconda);
  EXPECT_TRUE(r::ha_ricevute_valide(*db, 1));

  // The e-mail copy says the stamp duty was paid on the original, with its number.
  const std::string copia = test::testo_pdf(r::pdf_copia_email(*db, *seconda));
  EXPECT_NE(copia.find("Imposta di bollo assolta sull'originale"), std::string::npos) << copia;
  EXPECT_NE(copia.find("contrassegno n. 01234567890123"), std::string::npos) << copia;
  // Drawn after the copy, to show that the wording for the e-mail does not pass into the receipt's
  // own PDF.
  const std::string originale = test::testo_pdf(r::rigenera_pdf(*db, *seconda));
  EXPECT_EQ(originale.find("assolta sull'originale"), std::string::npos);
}

TEST_F(Ricevute, PdfNonScrivibileLaRicevutaRestaSenzaPercorso) {
  // A plain file where the folder should be makes writing fail even for a user whom permission
  // bits would not stop, such as root.
  fs::remove_all(config::percorsi().RICEVUTE_DIR);
  test::scrivi_file(config::percorsi().RICEVUTE_DIR, "un file al posto della cartella");
  auto n = nuova();
  n.pagamento_id = 1;
  auto id = r::crea_ricevuta(*db, n);
  // A failed PDF does not undo the receipt: the row and the link to the instalment stay, and the
  // null path says that there is no file. Asked for directly, the PDF throws instead, since there
  // is nothing else to return.
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(db->query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {*id})->nullo("pdf_path"));
  EXPECT_EQ(db->query_one("SELECT ricevuta_id FROM pagamenti")->intero("ricevuta_id"), *id);
  EXPECT_THROW(r::rigenera_pdf(*db, *id), std::runtime_error);
}

TEST(RicevuteNomeFile, SempreNellaCartellaDelleRicevute) {
  // Slashes, backslashes, colons and line breaks become dashes. The dots of "../../etc" can stay,
  // because without separators they no longer lead to another folder; ".." alone still would, so
  // it falls back to "ricevuta", as does an empty number. Long numbers are cut at 200 characters.
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"RIC-2025-0001", "RIC-2025-0001"}, {"15/2025", "15-2025"}, {"a\\b:c", "a-b-c"},
      {"../../etc", "..-..-etc"},         {"x\ny", "x-y"},        {"", "ricevuta"},
      {"..", "ricevuta"},                 {std::string(300, 'a'), std::string(200, 'a')}};
  for (const auto& [numero, atteso] : casi) EXPECT_EQ(r::nome_file(numero), atteso) << numero;
}

TEST(RicevuteCartellaRelativa, PercorsiSalvatiValgonoDaOgniCartella) {
  // APPDATA=dati: the data folder is taken from the working folder at start,
  // and what the store keeps still names its files after a start elsewhere.
  test::CartellaTemporanea tmp;
  // Puts the working folder back even when an ASSERT leaves the test early. Declared after tmp, it
  // is destroyed before it, so the temporary folder is no longer the current one when it is
  // removed.
  struct Torna {
    fs::path cartella = fs::current_path();
    ~Torna() { fs::current_path(cartella); }
  } torna;
  // Must come before usa_cartelle, whose relative path is resolved against this folder.
  fs::current_path(tmp.percorso());
  test::usa_cartelle("dati/Velmora", test::risorse_senza_dati_ufficiali("risorse"));
  database::init_db();
  auto db = database::connect();
  test::proprietario_di_prova(*db);
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma', 'Roma');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
      "VALUES (1, 1, '4+4', 650, '2025-01-01', '2028-12-31');");
  const fs::path logo = test::scrivi_immagine(tmp.percorso() / "mio_logo.png", "png", 40, 20);
  // Loaded before the receipt is created, so that its PDF has an image to draw; the count at the
  // end relies on it.
  ASSERT_EQ(impostazioni::carica_immagine(*db, impostazioni::LOGO, "logo.png", logo).categoria, "success");
  r::NuovaRicevuta n;
  n.contratto_id = 1;
  n.importo = 650;
  n.periodo_da = "2025-03-01";
  n.periodo_a = "2025-03-31";
  auto id = r::crea_ricevuta(*db, n);
  ASSERT_TRUE(id.ok());
  // From here on a relative path in the store would point below the root, so what is read next has
  // to be absolute to match.
  fs::current_path("/");
  const fs::path pdf = db->query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {*id})->testo("pdf_path");
  // A missing setting becomes an empty path and fails the comparison below.
  const fs::path salvato = database::leggi_impostazione(*db, "logo_path").value_or("");
  EXPECT_EQ(pdf, tmp.percorso() / "dati" / "Velmora" / "export" / "ricevute" / pdf.filename());
  EXPECT_EQ(salvato, tmp.percorso() / "dati" / "Velmora" / "logo.png");
  EXPECT_EQ(test::immagini_pdf(pdf), 1);
}
