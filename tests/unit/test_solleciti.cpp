// Reminders: who owes what and who is due one, the text from the landlord's
// template, and the refusals that record nothing.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/database.h"
#include "velmora/services/solleciti.h"

using namespace velmora;
namespace so = velmora::solleciti;

namespace {

// Rossi (with an address) and Bianchi (without) share the Attico's lease;
// Verdi only guarantees it. March and April are overdue, April paid in part.
class Solleciti : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock stands at 10 June 2025 because prepara takes no date of its own; the overdue rates
    // and the {data} placeholder below depend on it.
    orologio::imposta_per_test(test::istante_locale(2025, 6, 10));
    // Bianchi's address is two blanks rather than NULL, and June falls due on the very day of the
    // clock. The last statement is an UPDATE, so it relies on the new archive already holding the
    // nome_proprietario row.
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Attico', 'Via Po', 'Torino');"
        "INSERT INTO inquilini (id, cognome, nome, email) VALUES (1, 'Rossi', 'Mario', 'mario@esempio.it'), "
        "(2, 'Bianchi', 'Sara', '  '), (3, 'Verdi', 'Luca', 'luca@esempio.it');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) VALUES "
        "(1, 1, '4+4', 650, '2025-03-01', '2029-02-28');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore'), (1, 3, 'garante');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato) VALUES (1, 1, '2025-03', '2025-03-05', 650, NULL, 0), "
        "(2, 1, '2025-04', '2025-04-05', 650, '2025-04-20', 200), (3, 1, '2025-06', '2025-06-10', 650, NULL, 0);"
        "UPDATE impostazioni SET valore = 'Anna Neri' WHERE chiave = 'nome_proprietario';");
  }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }
  long long registrati() { return db->query_one("SELECT COUNT(*) AS n FROM solleciti")->intero("n"); }

  // Declared before db, which is opened inside this folder; members are destroyed in reverse
  // order, so the connection goes first.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

}  // namespace

TEST(SollecitiRegola, QuindiciGiorniDallUltimo) {
  // An empty date means never reminded, hence due. From 27 May to 10 June is 14 days, still too
  // soon; from 26 May it is 15, and the reminder is due.
  const std::vector<std::pair<const char*, bool>> casi = {
      {"", true}, {"2025-06-10", false}, {"2025-05-27", false}, {"2025-05-26", true}, {"2024-12-01", true}};
  for (const auto& [ultimo, atteso] : casi) EXPECT_EQ(so::_da_sollecitare(ultimo, "2025-06-10"), atteso) << ultimo;
}

TEST_F(Solleciti, MorosiEDaSollecitare) {
  auto m = so::morosi(*db, "2025-06-10");
  // The lessees only, by surname; June falls due today and is not overdue.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].nominativo, "Bianchi Sara");
  // The blanks stored as an address are read as no address at all.
  EXPECT_EQ(m[0].email, "");
  EXPECT_EQ(m[1].nominativo, "Rossi Mario");
  EXPECT_EQ(m[1].rate, 2);
  // 650 for March plus the 450 left on April (650 - 200). The lessee is shown the whole debt of
  // the lease, not half of it.
  EXPECT_DOUBLE_EQ(m[1].totale, 1100);
  EXPECT_EQ(m[1].prima_scadenza, "2025-03-05");
  EXPECT_TRUE(m[1].da_sollecitare);

  // Written straight into the table, as if sent nine days before the date asked about.
  db->esegui("INSERT INTO solleciti (inquilino_id, data, momento, destinatario, importo) "
             "VALUES (1, '2025-06-01', '2025-06-01 10:00:00', 'mario@esempio.it', 1100)");
  m = so::morosi(*db, "2025-06-10");
  EXPECT_EQ(m[1].ultimo_sollecito, "2025-06-01");
  // Rossi still owes and stays in the list; a recent reminder only turns the flag off.
  EXPECT_FALSE(m[1].da_sollecitare);
  // Bianchi is listed even without an address: being due a reminder and being reachable are
  // separate questions, and invia settles the second.
  auto da = so::da_sollecitare(*db, "2025-06-10");
  ASSERT_EQ(da.size(), 1u);
  EXPECT_EQ(da[0].nominativo, "Bianchi Sara");
  // 15 days after 1 June, so Rossi is due again.
  EXPECT_EQ(so::da_sollecitare(*db, "2025-06-16").size(), 2u);
}

TEST_F(Solleciti, TestoDalModello) {
  auto s = so::prepara(*db, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->destinatario, "mario@esempio.it");
  ASSERT_EQ(s->scadute.size(), 2u);
  EXPECT_DOUBLE_EQ(s->totale, 1100);
  EXPECT_EQ(s->oggetto, so::OGGETTO_PREDEFINITO);
  EXPECT_NE(s->corpo.find("Gentile Rossi Mario,"), std::string::npos) << s->corpo;
  // An untouched rate shows just its amount, while one paid in part shows what is left and the
  // full sum: 650 - 200 = 450.
  EXPECT_NE(s->corpo.find("- Marzo 2025 (scadenza 05/03/2025), Attico: € 650,00\n"
                          "- Aprile 2025 (scadenza 05/04/2025), Attico: € 450,00 ancora dovuti su € 650,00"),
            std::string::npos)
      << s->corpo;
  EXPECT_NE(s->corpo.find("Totale ancora dovuto: € 1.100,00."), std::string::npos);
  EXPECT_NE(s->corpo.find("Cordiali saluti,\nAnna Neri"), std::string::npos);

  // The landlord's own text, every placeholder filled; a placeholder-like
  // text in a name is left as typed.
  db->esegui("UPDATE inquilini SET nome = 'Mario {totale}' WHERE id = 1");
  ASSERT_TRUE(so::salva_modello(*db, {{"sollecito_oggetto", "Rate scadute al {data}"},
                                      {"sollecito_testo", "{nome}: {totale} per\n{rate}\n{proprietario}"}}));
  s = so::prepara(*db, 1);
  EXPECT_EQ(s->oggetto, "Rate scadute al 10/06/2025");
  // The {totale} typed in the name survives, so the values put in must not be scanned again:
  // replacing one placeholder after another over the whole text could turn it into the amount.
  EXPECT_EQ(s->corpo,
            "Rossi Mario {totale}: € 1.100,00 per\n- Marzo 2025 (scadenza 05/03/2025), Attico: € 650,00\n"
            "- Aprile 2025 (scadenza 05/04/2025), Attico: € 450,00 ancora dovuti su € 650,00\nAnna Neri");
  EXPECT_FALSE(so::salva_modello(*db, {{"sollecito_oggetto", "x"}, {"sollecito_testo", "  \n"}}));
  // A line break in the subject would begin a new header of the mail, here a Bcc, so the template
  // is refused.
  EXPECT_FALSE(so::salva_modello(*db, {{"sollecito_oggetto", "a\r\nBcc: x@y.it"}, {"sollecito_testo", "t"}}));
}

// Refused, nothing recorded: no address, an address that is not one, nothing
// overdue (the guarantor), no mail settings.
TEST_F(Solleciti, RifiutiSenzaTraccia) {
  // No case has mail settings, yet the first two get their own message: the address and the debt
  // are checked before the server. Only Rossi, with both in order, gets as far as the settings.
  const std::vector<std::pair<long long, std::string>> casi = {
      {2, so::SENZA_EMAIL}, {3, so::NIENTE_DA_SOLLECITARE}, {1, "Server email non configurato in Impostazioni."}};
  for (const auto& [inquilino, messaggio] : casi) {
    auto e = so::invia(*db, inquilino, {{"oggetto", "x"}, {"corpo", "y"}});
    ASSERT_FALSE(e) << inquilino;
    EXPECT_EQ(e.fallimento().testo(), messaggio);
  }
  db->esegui("UPDATE inquilini SET email = 'mario esempio.it' WHERE id = 1");
  // Without an @ the address is refused, again ahead of the missing mail settings.
  EXPECT_EQ(so::invia(*db, 1, {}).fallimento().testo(), so::EMAIL_NON_VALIDA);
  EXPECT_EQ(so::invia(*db, 99, {}).fallimento().tipo(), Fallimento::Tipo::NON_TROVATO);
  // Counted after all five refusals, so a row written before any of the checks would show here.
  EXPECT_EQ(registrati(), 0);
}
