// The result type: its value, or a failure that says its kind, its messages
// and the fields they belong to.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "velmora/esito.h"
#include "velmora/sqlite.h"

using namespace velmora;

namespace {

// The value and the errors both convert to the result by themselves. The innermost braces are one
// message made of its field and its text; with one pair fewer, the two strings would be two
// messages without a field.
Esito<int> metà(int n) {
  if (n % 2) return Errori{{{"numero", "Scrivi un numero pari."}}};
  return n / 2;
}

// With no value to return, {} stands for success.
Esito<void> controlla(bool buono) {
  if (!buono) return Fallimento::non_trovato("Contratto non trovato.");
  return {};
}

}  // namespace

TEST(Esito, ValoreOFallimentoConIlSuoGenere) {
  auto buono = metà(8);
  ASSERT_TRUE(buono);
  EXPECT_EQ(*buono, 4);
  // Asking a success for its errors is allowed and gives an empty list.
  EXPECT_TRUE(buono.errori().empty());

  auto rifiutato = metà(3);
  ASSERT_FALSE(rifiutato);
  // A reference into rifiutato, which therefore has to stay alive for as long as f is used.
  const Fallimento& f = rifiutato.fallimento();
  // A failure built from Errori is a refusal without having to say so.
  EXPECT_EQ(f.tipo(), Fallimento::Tipo::RIFIUTO);
  EXPECT_EQ(f.motivi(), (std::vector<Motivo>{{"numero", "Scrivi un numero pari."}}));
  EXPECT_EQ(f.testo(), "Scrivi un numero pari.");
  EXPECT_EQ(rifiutato.errori(), std::vector<std::string>{"Scrivi un numero pari."});
  // Passed on by a step of another value, unchanged.
  auto inoltrato = rifiutato.inoltra<std::string>();
  // The result changes from int to string, but the field and the text of the message must survive.
  EXPECT_EQ(inoltrato.fallimento().motivi(), f.motivi());

  EXPECT_TRUE(controlla(true));
  auto mancante = controlla(false);
  EXPECT_EQ(mancante.fallimento().tipo(), Fallimento::Tipo::NON_TROVATO);
  EXPECT_EQ(mancante.fallimento().testo(), "Contratto non trovato.");
}

TEST(Esito, MessaggiDelModuloInOrdineConISuoiCampi) {
  // A literal with two texts is two messages of the whole form, not a field and its text.
  Fallimento due(Errori{{"Prima riga.", "Seconda riga."}});
  EXPECT_EQ(due.motivi(), (std::vector<Motivo>{Motivo("Prima riga."), Motivo("Seconda riga.")}));
  Fallimento misti(Errori{{Motivo("cap", "CAP non valido."), Motivo("Controlla il modulo.")}});
  EXPECT_EQ(misti.motivi()[0].campo, "cap");
  // A message built from a text alone has an empty field, which marks it as belonging to the whole
  // form.
  EXPECT_EQ(misti.motivi()[1].campo, "");
  EXPECT_EQ(misti.testi(), (std::vector<std::string>{"CAP non valido.", "Controlla il modulo."}));
}

TEST(Esito, GuastiDalleEccezioniConLaFraseDellaLoroClasse) {
  // Each case throws for real and is caught as std::exception, so the class has to be found from
  // the actual type and error code behind the base reference.
  struct Caso {
    std::function<void()> lancia;
    guasti::Guasto classe;
    int stato;
  };
  const Caso casi[] = {
      {[] { throw ErroreDatabase("database is locked", SQLITE_BUSY, "UPDATE ricevute SET pdf_path = ?"); },
       guasti::Guasto::ARCHIVIO_OCCUPATO, 503},
      {[] { throw std::system_error(ENOSPC, std::generic_category(), "write /dati/x"); }, guasti::Guasto::DISCO_PIENO,
       500},
      {[] {
         // The path and the text say nothing of the class: EIO is what makes it a disk error, as
         // ENOSPC makes the previous case a full disk.
         throw std::filesystem::filesystem_error("cannot open", "/dati/x",
                                                 std::error_code(EIO, std::generic_category()));
       },
       guasti::Guasto::ERRORE_DISCO, 500},
      {[] { throw std::runtime_error("boom"); }, guasti::Guasto::NESSUNO, 500},
  };
  for (const auto& caso : casi) {
    try {
      caso.lancia();
      // Reached only if lancia returns without throwing, in which case there would be nothing to
      // check.
      FAIL();
    } catch (const std::exception& e) {
      auto f = Fallimento::da_eccezione(e, "Impossibile generare il documento.");
      EXPECT_EQ(f.tipo(), Fallimento::Tipo::GUASTO) << e.what();
      EXPECT_EQ(f.guasto(), caso.classe) << e.what();
      EXPECT_EQ(f.stato_http(), caso.stato) << e.what();
      // A recognised fault uses the sentence of its class and ignores the one passed by the
      // caller. Only the unrecognised "boom" gets the caller's sentence, and the exception's own
      // text is not shown in either case.
      const std::string atteso = caso.classe == guasti::Guasto::NESSUNO ? "Impossibile generare il documento."
                                                                        : guasti::messaggio(caso.classe);
      EXPECT_EQ(f.testo(), atteso) << e.what();
    }
  }
  // The status follows the kind of failure: 400 for a refusal, 404 for something not found. Among
  // the faults above, only the busy archive gives 503 instead of 500.
  EXPECT_EQ(Fallimento(Errori{{"x"}}).stato_http(), 400);
  EXPECT_EQ(Fallimento::non_trovato("x").stato_http(), 404);
  EXPECT_EQ(Fallimento::guasto(guasti::Guasto::DISCO_PIENO).testo(), guasti::messaggio(guasti::Guasto::DISCO_PIENO));
}
