// The payment confirmation: what the page is written from, and which receipt
// file goes with the message.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/services/conferma_pagamento.h"
#include "velmora/services/ricevute.h"

using namespace velmora;
namespace cp = velmora::conferma_pagamento;
namespace fs = std::filesystem;

namespace {

// Contract 1 has two lessees, only the second with an address (the first's
// is blank), and a guarantor with one; contract 2 has only a guarantor;
// contract 3's property row is gone.
class ConfermaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::proprietario_di_prova(*db);
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES "
        "(1, 'Casa', 'Via Roma', '10', '00100', 'Roma', 'RM');"
        "INSERT INTO inquilini (id, cognome, nome, email) VALUES (1, 'Rossi', 'Anna', '  '),"
        "(2, 'Verdi', 'Luca', ' luca@esempio.it'), (3, 'Neri', 'Ugo', 'garante@esempio.it');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) VALUES "
        "(1, 1, '4+4', 650, '2025-01-01', '2028-12-31'), (2, 1, '4+4', 650, '2025-01-01', '2028-12-31');"
        "INSERT INTO contratti_inquilini VALUES (1, 3, 'garante'), (1, 1, 'conduttore'), (1, 2, 'conduttore'),"
        "(2, 3, 'garante');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES "
        "(1, 1, '2025-03', '2025-03-05', 650), (2, 2, '2025-03', '2025-03-05', 650);");
  }

  // March's receipt of instalment 1, without its PDF.
  static ricevute::NuovaRicevuta ricevuta(double importo) {
    ricevute::NuovaRicevuta n;
    n.contratto_id = 1;
    n.importo = importo;
    n.periodo_da = "2025-03-01";
    n.periodo_a = "2025-03-31";
    n.pagamento_id = 1;
    n.data_emissione = "2025-03-07";
    n.genera_pdf = false;
    return n;
  }

  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

}  // namespace

TEST_F(ConfermaTest, DatiRaccolti) {
  database::scrivi_impostazione(*db, "nome_proprietario", "Maria Bianchi");
  auto d = cp::raccogli(*db, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->destinatario, " luca@esempio.it");  // as stored; the form trims it when sending
  EXPECT_EQ(d->nomi, "Rossi Anna, Verdi Luca");
  EXPECT_EQ(d->proprietario, "Maria Bianchi");
  EXPECT_EQ(d->indirizzo, "Via Roma 10, 00100 Roma (RM)");
  EXPECT_EQ(d->importo, 650.0);  // nothing received yet: the amount due
  EXPECT_FALSE(d->ha_ricevuta);
  EXPECT_EQ(d->ricevuta, "");
  EXPECT_FALSE(d->smtp_ok);
  EXPECT_EQ(d->p.testo("mese_competenza"), "2025-03");
  EXPECT_NE(cp::corpo(*d).find("Gentile Rossi Anna, Verdi Luca,\n"), std::string::npos);
  EXPECT_NE(cp::corpo(*d).find("€ 650,00"), std::string::npos);
  EXPECT_EQ(cp::oggetto(*d), "Conferma pagamento canone di Marzo 2025");

  // Paid less than due, with a receipt: the amount received and its number.
  db->esegui("UPDATE pagamenti SET data_pagamento = '2025-03-07', importo_pagato = 300 WHERE id = 1");
  ASSERT_TRUE(ricevute::crea_ricevuta(*db, ricevuta(300)).ok());
  database::scrivi_impostazione(*db, "smtp_server", "smtp.esempio.it");
  d = cp::raccogli(*db, 1);
  EXPECT_EQ(d->importo, 300.0);
  EXPECT_TRUE(d->ha_ricevuta);
  EXPECT_EQ(d->ricevuta, "RIC-2025-0001");
  EXPECT_TRUE(d->smtp_ok);
  EXPECT_NE(cp::corpo(*d).find("in data 07/03/2025 il pagamento di € 300,00"), std::string::npos);
  EXPECT_NE(cp::corpo(*d).find("ricevuta n. RIC-2025-0001"), std::string::npos);
  EXPECT_NE(cp::corpo(*d).find("Cordiali saluti,\nMaria Bianchi"), std::string::npos);

  // No lessee (only a guarantor, who is not written to).
  d = cp::raccogli(*db, 2);
  EXPECT_EQ(d->destinatario, "");
  EXPECT_EQ(d->nomi, "Gentile cliente");
  EXPECT_EQ(cp::corpo(*d).rfind("Gentile cliente,\n", 0), 0u);

  EXPECT_FALSE(cp::raccogli(*db, 99).has_value());
}

TEST_F(ConfermaTest, PdfDaAllegare) {
  // Below the stamp-duty threshold the e-mail carries the receipt's own file.
  const long long id = *ricevute::crea_ricevuta(*db, ricevuta(50));
  const fs::path cartella = config::percorsi().RICEVUTE_DIR;
  auto salvato = [&] { return fs::path(db->query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {id})->testo("pdf_path")); };

  // No file yet: written now, and its path kept.
  fs::path pdf = cp::_pdf_da_allegare(*db, id);
  EXPECT_EQ(pdf, cartella / "RIC-2025-0001.pdf");
  EXPECT_EQ(salvato(), pdf);
  EXPECT_EQ(test::leggi_file(pdf).substr(0, 5), "%PDF-");

  // A file that is there goes as it is, not written again.
  test::scrivi_file(pdf, "%PDF- come era");
  EXPECT_EQ(cp::_pdf_da_allegare(*db, id), pdf);
  EXPECT_EQ(test::leggi_file(pdf), "%PDF- come era");

  // A stored path outside the receipts folder is not sent: the receipt is written again.
  const fs::path fuori = tmp.percorso() / "segreto.pdf";
  test::scrivi_file(fuori, "non mio");
  db->esegui("UPDATE ricevute SET pdf_path = ? WHERE id = ?", {fuori.string(), id});
  EXPECT_EQ(cp::_pdf_da_allegare(*db, id), pdf);
  EXPECT_NE(test::leggi_file(pdf), "%PDF- come era");
  EXPECT_EQ(salvato(), pdf);

  // A receipt that cannot be written: nothing to attach.
  fs::remove(pdf);
  fs::remove_all(cartella);
  test::scrivi_file(cartella, "un file al posto della cartella");
  EXPECT_EQ(cp::_pdf_da_allegare(*db, id), fs::path());
}
