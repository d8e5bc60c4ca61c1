// The statement of account over a small store, today fixed on 10 June 2025:
// the balance with payments in part, beyond what was due, a receipt
// cancelled, and a later day; the statement report reads the same figures.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/formato.h"
#include "velmora/services/estratto_conto.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/report.h"
#include "velmora/services/ricevute.h"

using namespace velmora;
namespace ec = velmora::estratto_conto;

namespace {

// Rossi rents the Attico (contract 1, 650 a month from March) and guarantees
// Bianchi's Baita (contract 2, 500 a month).
class EstrattoConto : public ::testing::Test {
 protected:
  void SetUp() override {
    test::proprietario_di_prova(*db);
    orologio::imposta_per_test(test::istante_locale(2025, 6, 10));
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Attico', 'Via Po', 'Torino'), "
        "(2, 'Baita', 'Via Monte', 'Aosta');"
        "INSERT INTO inquilini (id, cognome, nome, email) VALUES (1, 'Rossi', 'Mario', 'mario@esempio.it'), "
        "(2, 'Bianchi', 'Sara', NULL);"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) VALUES "
        "(1, 1, '4+4', 650, '2025-03-01', '2029-02-28'), (2, 2, '3+2', 500, '2025-05-01', '2028-04-30');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (2, 2, 'conduttore'), (2, 1, 'garante');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES "
        "(1, 1, '2025-03', '2025-03-05', 650), (2, 1, '2025-04', '2025-04-05', 650), "
        "(3, 1, '2025-05', '2025-05-05', 650), (4, 1, '2025-06', '2025-06-10', 650), "
        "(5, 1, '2025-07', '2025-07-05', 650), (6, 2, '2025-05', '2025-05-05', 500);");
  }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  void paga(long long rata, double importo, bool ricevuta = false) {
    pagamenti::Registrazione r;
    r.data_pagamento = "2025-06-01";
    r.importo_pagato = importo;
    r.genera_ricevuta = ricevuta;
    ASSERT_TRUE(pagamenti::registra(*db, rata, r));
  }
  ec::Estratto di_rossi(std::string_view al = "") {
    auto e = ec::calcola(*db, ec::Di::inquilino, 1, al);
    EXPECT_TRUE(e) << (e ? "" : e.fallimento().testo());
    return e ? *e : ec::Estratto{};
  }

  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

}  // namespace

// Every instalment due up to today, of both contracts, and what each still owes.
TEST_F(EstrattoConto, SaldoConPagamentiInParteEOltreIlDovuto) {
  paga(1, 650);
  paga(2, 300);
  paga(2, 49.99);  // two payments on April: 349,99 of 650
  paga(3, 700);    // May paid 50 beyond what was due
  paga(6, 500);
  auto e = di_rossi();
  EXPECT_EQ(e.intestatario, "Rossi Mario");
  EXPECT_EQ(e.email, "mario@esempio.it");
  EXPECT_EQ(e.al, "2025-06-10");
  // July is not yet due; June is due today and counts.
  ASSERT_EQ(e.rate.size(), 5u);
  EXPECT_DOUBLE_EQ(e.rate[1].pagato, 349.99);
  EXPECT_DOUBLE_EQ(e.rate[1].residuo, 300.01);
  EXPECT_EQ(e.rate[1].stato, pagamenti::StatoRata::in_parte);
  EXPECT_DOUBLE_EQ(e.rate[2].eccedenza, 50);
  EXPECT_DOUBLE_EQ(e.dovuto, 3100);
  EXPECT_DOUBLE_EQ(e.pagato, 2199.99);
  EXPECT_DOUBLE_EQ(e.da_pagare, 950.01);  // April's rest and June
  EXPECT_DOUBLE_EQ(e.pagato_in_piu, 50);
  EXPECT_DOUBLE_EQ(e.saldo, 900.01);
  EXPECT_EQ(e.in_ritardo, 1);  // April; June falls due today
  EXPECT_EQ(ec::frase_saldo(e), "Saldo dovuto al 10/06/2025: € 900,01");

  // Paid beyond everything owed: the tenant is in credit.
  paga(2, 300.01);
  paga(4, 650);
  paga(1, 20);
  e = di_rossi();
  EXPECT_DOUBLE_EQ(e.da_pagare, 0);
  EXPECT_DOUBLE_EQ(e.saldo, -70);
  EXPECT_EQ(ec::frase_saldo(e), "Credito dell'inquilino al 10/06/2025: € 70,00");
}

// A cancelled receipt leaves the money received as it was: the payment still
// counts, only the receipt's number leaves the statement.
TEST_F(EstrattoConto, RicevutaAnnullataNonTogliePagamento) {
  paga(2, 300, true);
  const auto prima = di_rossi();
  ASSERT_EQ(prima.rate[1].ricevute, "RIC-2025-0001");
  const long long ricevuta = db->query_one("SELECT id FROM ricevute WHERE pagamento_id = 2")->intero("id");
  ASSERT_TRUE(ricevute::annulla(*db, ricevuta));
  const auto dopo = di_rossi();
  EXPECT_EQ(dopo.rate[1].ricevute, "");
  EXPECT_DOUBLE_EQ(dopo.rate[1].pagato, 300);
  EXPECT_DOUBLE_EQ(dopo.da_pagare, prima.da_pagare);
  EXPECT_DOUBLE_EQ(dopo.saldo, prima.saldo);
}

// A later day takes in the instalments due by then; a day before today, or a
// text that is not a day, is refused beside the field.
TEST_F(EstrattoConto, DataSuccessivaEDateRifiutate) {
  auto e = di_rossi("2025-07-31");
  EXPECT_EQ(e.rate.size(), 6u);
  EXPECT_DOUBLE_EQ(e.da_pagare, 650 * 5 + 500);
  EXPECT_EQ(e.in_ritardo, 4);  // July is owed by then, not late today

  for (const char* al : {"2025-06-09", "2025-02-30", "10/07/2025", "domani"}) {
    auto rifiutato = ec::calcola(*db, ec::Di::inquilino, 1, al);
    ASSERT_FALSE(rifiutato) << al;
    EXPECT_EQ(rifiutato.fallimento().motivi().front().campo, "al") << al;
  }
  EXPECT_EQ(ec::calcola(*db, ec::Di::inquilino, 99).fallimento().tipo(), Fallimento::Tipo::NON_TROVATO);
  EXPECT_EQ(ec::calcola(*db, ec::Di::contratto, 99).fallimento().tipo(), Fallimento::Tipo::NON_TROVATO);
}

// One contract alone, its first lessee's address; Rossi's guarantee is not in it.
TEST_F(EstrattoConto, DiUnContratto) {
  db->esegui("UPDATE inquilini SET email = 'sara@esempio.it' WHERE id = 2");
  auto e = ec::calcola(*db, ec::Di::contratto, 2);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->intestatario, "contratto Baita dal 01/05/2025");
  EXPECT_EQ(e->email, "sara@esempio.it");
  ASSERT_EQ(e->rate.size(), 1u);
  EXPECT_DOUBLE_EQ(e->saldo, 500);
}

// The statement report, its PDF and the page read the same figures.
TEST_F(EstrattoConto, IlReportHaLeStesseCifre) {
  paga(2, 300);
  paga(3, 700);
  const auto e = di_rossi();
  auto d = report::estratto(*db, 1);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->righe.size(), e.rate.size());
  EXPECT_EQ(d->sottotitolo, "Saldo dovuto al 10/06/2025: € 2.100,00 (rate con scadenza fino al 10/06/2025)");
  EXPECT_EQ(report::testi(d->righe[1]), (std::vector<std::string>{"Attico", "Aprile 2025", "05/04/2025", "01/06/2025",
                                                                  "€ 650,00", "€ 300,00", "€ 350,00",
                                                                  "Pagato in parte: restano € 350,00", "—"}));
  EXPECT_EQ(d->righe[2][7].testo, "Pagato, € 50,00 in più");
  EXPECT_EQ(report::testi(d->totali), (std::vector<std::string>{"TOTALE", "", "", "", "€ 3.100,00", "€ 1.000,00",
                                                                "€ 2.150,00", "", ""}));
  EXPECT_EQ(d->totali[6].numero, e.da_pagare);
  // The same arguments through the report's reading of the query.
  auto a = report::leggi_argomenti({{"inquilino_id", "1"}, {"al", "2025-07-31"}});
  auto dopo = report::_costruisci(*db, "estratto", a);
  ASSERT_TRUE(dopo);
  EXPECT_EQ(dopo->righe.size(), 6u);
  a.al = "2025-01-01";
  EXPECT_EQ(report::_costruisci(*db, "estratto", a).errori(), (std::vector<std::string>{ec::DATA_PASSATA}));

  const std::string pdf = test::testo_pdf(ec::scrivi_pdf(e));
  EXPECT_NE(pdf.find("Saldo dovuto al 10/06/2025: € 2.100,00"), std::string::npos) << pdf;
  EXPECT_NE(pdf.find("Pagato in parte: restano € 350,00"), std::string::npos) << pdf;
}
