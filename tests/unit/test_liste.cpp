// The editable lists: codes made from names, and the rules of saving and
// deleting contract types, fiscal regimes and ISTAT variations.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/services/liste.h"

using namespace velmora;

// Checks how a typed name becomes a code, then how form fields become rows in the lists. The code
// tests call a plain function over a table of names; the others run on a new store that already
// holds the shipped rows. Saving takes the form as name and value pairs and gives back a message
// or a refusal, which the fixture flattens into one string so that tables can state both outcomes.
// The tests then read the rows back, because a right message alone would not show what was stored.
TEST(Slug, DaNome) {
  // Each character that is neither letter nor digit becomes its own underscore, without merging
  // runs, and underscores at the ends are trimmed. In "Cedolare 21% (ridotta)" the "%", the space
  // and the "(" give three in a row, while the final ")" disappears. When nothing is left the code
  // is "voce".
  const std::pair<const char*, const char*> casi[] = {
      {"Uso foresteria", "uso_foresteria"},
      {"Cedolare 21% (ridotta)", "cedolare_21___ridotta"},
      {"Cedolare 21% (test)", "cedolare_21___test"},
      {"4+4", "4_4"},
      {"%&/()!?", "voce"},
      {"", "voce"},
      {"  __Uso__  ", "uso"},
      // Accented and non-Latin letters are letters; the text is composed
      // first, so a letter typed with a separate accent mark stays one.
      {"Perù Città", "perù_città"},
      {"Peru\xcc\x80", "perù"},
      {"ΑΘΗΝΑ 2", "αθηνα_2"},
      // Cut to 30 characters after trimming, counted in characters: the cut
      // may leave an underscore at the end.
      {"Contratto di locazione ad uso abitativo", "contratto_di_locazione_ad_uso_"},
      {"àààààààààààààààààààààààààààààààà", "àààààààààààààààààààààààààààààà"},
  };
  // In the cut case the first 30 characters of "contratto_di_locazione_ad_uso_abitativo" end just
  // after "uso_". The row of "à" would come out half as long if bytes were counted, since each
  // takes two in UTF-8.
  for (const auto& [nome, codice] : casi) EXPECT_EQ(liste::_slug(nome), codice) << nome;
}

namespace {

class ListeTest : public ::testing::Test {
 protected:
  // Only the first error is kept, and the "errore: " prefix stops a refusal from matching a
  // success text by accident.
  std::string messaggio(const Esito<std::string>& e) { return e ? *e : "errore: " + e.errori().front(); }
  // Empty when no row has the code, which the deletion test uses as its check for absence.
  std::optional<Riga> tipo(const std::string& codice) {
    return db->query_one("SELECT * FROM tipi_contratto WHERE codice = ?", {codice});
  }
  std::optional<Riga> regime(const std::string& codice) {
    return db->query_one("SELECT * FROM regimi_fiscali WHERE codice = ?", {codice});
  }
  // The query must name its count column n.
  long long conta(const std::string& sql) { return db->query_one(sql)->intero("n"); }
  // The property is inserted with OR IGNORE, so calling this twice reuses row 1 instead of failing
  // on the duplicate key. The type and regime are given by code, which is what makes them count as
  // in use.
  void contratto_con(const char* tipo, const char* regime) {
    db->esegui("INSERT OR IGNORE INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po', 'Torino')");
    db->esegui(
        "INSERT INTO contratti (immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, ?, ?, 500, '2025-01-01', '2028-12-31')",
        {tipo, regime});
  }

  // Must stay above the connection: its path is needed to open the store, and members are
  // initialised in the order they are declared.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

}  // namespace

TEST_F(ListeTest, SalvaTipoNuovoERinominaPredefinito) {
  // No code is given, so one is made from the name after the outer spaces are trimmed.
  EXPECT_EQ(messaggio(liste::salva_tipo_contratto(*db, {{"nome", " Uso foresteria "}, {"rinnovo_anni", "2"}})),
            liste::TIPO_SALVATO);
  auto t = tipo("uso_foresteria");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->testo("nome"), "Uso foresteria");
  EXPECT_TRUE(t->nullo("riferimento"));
  EXPECT_EQ(t->intero("rinnovo_anni"), 2);
  // A type added by the user is marked as not shipped, which is what allows it to be deleted
  // later, and gets a fixed place of 500.
  EXPECT_EQ(t->intero("sistema"), 0);
  EXPECT_EQ(t->intero("ordine"), 500);
  // Listed after the shipped types, even with a name that sorts first.
  ASSERT_TRUE(liste::salva_tipo_contratto(*db, {{"nome", "Affitto agevolato"}}));
  auto ordine = db->query("SELECT codice FROM tipi_contratto ORDER BY ordine, nome");
  // Five shipped types plus the two just saved. Both new ones have the same ordine, so the name
  // decides between them and "Affitto agevolato" comes before "Uso foresteria".
  ASSERT_EQ(ordine.size(), 7u);
  EXPECT_EQ(ordine[5].testo("codice"), "affitto_agevolato");
  EXPECT_EQ(ordine[6].testo("codice"), "uso_foresteria");

  // The code of a shipped type changes only its name, reference and years.
  ASSERT_TRUE(liste::salva_tipo_contratto(*db, {{"nome", "Abitativo libero"}, {"codice", " 4+4 "}, {"riferimento", ""},
                                    {"rinnovo_anni", "6"}}));
  // The code sent with the form, trimmed of its spaces, selects the existing row. An empty
  // reference is stored as NULL, while the shipped mark and the place in the list stay as they
  // were.
  auto s = tipo("4+4");
  EXPECT_EQ(s->testo("nome"), "Abitativo libero");
  EXPECT_TRUE(s->nullo("riferimento"));
  EXPECT_EQ(s->intero("rinnovo_anni"), 6);
  EXPECT_EQ(s->intero("sistema"), 1);
  EXPECT_EQ(s->intero("ordine"), 0);
  EXPECT_EQ(messaggio(liste::elimina_tipo_contratto(*db, "4+4")), "errore: " + std::string(liste::TIPO_PREDEFINITO));
}

TEST_F(ListeTest, CampiDeiTipiEDeiRegimi) {
  // The field rinnovo is read only for cases that are saved; refusals leave it at 0.
  struct Caso {
    Modulo campi;
    std::string atteso;  // the message, "errore: …" for a refusal
    long long rinnovo = 0;
  };
  // Years that are not a whole number, such as "abc" or "2.5", or that are missing, count as 0 and
  // are saved. A whole number out of range, such as -1 or 100, is refused instead. Codes given by
  // hand may not hold characters such as "/" or "#", nor be "..".
  const Caso tipi[] = {
      {{{"nome", "A"}, {"rinnovo_anni", "abc"}}, liste::TIPO_SALVATO, 0},
      {{{"nome", "A"}, {"rinnovo_anni", "2.5"}}, liste::TIPO_SALVATO, 0},
      {{{"nome", "A"}}, liste::TIPO_SALVATO, 0},
      {{{"nome", "A"}, {"rinnovo_anni", " 3 "}}, liste::TIPO_SALVATO, 3},
      {{{"nome", "   "}, {"rinnovo_anni", "3"}}, std::string("errore: ") + liste::TIPO_SENZA_NOME},
      {{{"rinnovo_anni", "3"}}, std::string("errore: ") + liste::TIPO_SENZA_NOME},
      {{{"nome", "A"}, {"rinnovo_anni", "-1"}}, std::string("errore: ") + liste::RINNOVO_NON_VALIDO},
      {{{"nome", "A"}, {"rinnovo_anni", "100"}}, std::string("errore: ") + liste::RINNOVO_NON_VALIDO},
      {{{"nome", "A"}, {"codice", "a/b"}}, std::string("errore: ") + liste::CODICE_NON_VALIDO},
      {{{"nome", "A"}, {"codice", ".."}}, std::string("errore: ") + liste::CODICE_NON_VALIDO},
      {{{"nome", "A"}, {"codice", "x#1"}}, std::string("errore: ") + liste::CODICE_NON_VALIDO},
  };
  for (const auto& c : tipi) {
    // The name "A" always gives the code "a", so the row of the previous case is removed first.
    // Otherwise a save could be checked against an old row, and the count taken next would include
    // it.
    db->esegui("DELETE FROM tipi_contratto WHERE codice = 'a'");
    const long long prima = conta("SELECT COUNT(*) AS n FROM tipi_contratto");
    EXPECT_EQ(messaggio(liste::salva_tipo_contratto(*db, c.campi)), c.atteso);
    if (c.atteso == liste::TIPO_SALVATO) {
      EXPECT_EQ(tipo("a")->intero("rinnovo_anni"), c.rinnovo);
    } else {
      // A refusal must not add a row.
      EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM tipi_contratto"), prima);
    }
  }

  // The second value has two meanings: the stored rate as text for an accepted form, the whole
  // error for a refused one. A decimal comma is read as a point, so "26,5" is stored as 26.5. Text
  // that is no number gives 0, but numbers below 0 or above 100 are refused.
  const std::pair<Modulo, std::string> regimi[] = {
      {{{"nome", "Ridotta"}, {"aliquota", "26,5"}}, "26.5"},
      {{{"nome", "Ridotta"}, {"aliquota", "12.5"}}, "12.5"},
      {{{"nome", "Ridotta"}, {"aliquota", "abc"}}, "0"},
      {{{"nome", "Ridotta"}}, "0"},
      {{{"nome", ""}, {"aliquota", "5"}}, std::string("errore: ") + liste::REGIME_SENZA_NOME},
      {{{"nome", "Ridotta"}, {"aliquota", "-1"}}, std::string("errore: ") + liste::ALIQUOTA_NON_VALIDA},
      {{{"nome", "Ridotta"}, {"aliquota", "100,5"}}, std::string("errore: ") + liste::ALIQUOTA_NON_VALIDA},
  };
  for (const auto& [campi, atteso] : regimi) {
    auto esito = liste::salva_regime(*db, campi);
    if (esito) {
      EXPECT_EQ(*esito, liste::REGIME_SALVATO);
      // The accepted cases share the code "ridotta" without a deletion in between, so this also
      // shows that saving again updates the row. If a form that should be refused were accepted,
      // this comparison with the error text would fail.
      EXPECT_EQ(regime("ridotta")->testo("aliquota"), atteso);
      EXPECT_EQ(regime("ridotta")->intero("sistema"), 0);
    } else {
      EXPECT_EQ("errore: " + esito.errori().front(), atteso);
    }
  }
  // A shipped regime keeps its place when renamed.
  ASSERT_TRUE(liste::salva_regime(*db, {{"nome", "Cedolare piena"}, {"codice", "cedolare_21"}, {"aliquota", "21"}}));
  EXPECT_EQ(regime("cedolare_21")->testo("nome"), "Cedolare piena");
  EXPECT_EQ(regime("cedolare_21")->intero("sistema"), 1);
}

TEST_F(ListeTest, EliminazioniProtette) {
  ASSERT_TRUE(liste::salva_tipo_contratto(*db, {{"nome", "Libero"}}));
  ASSERT_TRUE(liste::salva_tipo_contratto(*db, {{"nome", "Usato"}}));
  ASSERT_TRUE(liste::salva_regime(*db, {{"nome", "Libero"}}));
  ASSERT_TRUE(liste::salva_regime(*db, {{"nome", "Usato"}}));
  // One contract is enough to put both the type and the regime named "usato" in use.
  contratto_con("usato", "usato");
  const std::string e = "errore: ";
  // Shipped rows are refused even when no contract uses them.
  EXPECT_EQ(messaggio(liste::elimina_tipo_contratto(*db, "breve")), e + liste::TIPO_PREDEFINITO);
  EXPECT_EQ(messaggio(liste::elimina_tipo_contratto(*db, "usato")), e + liste::TIPO_IN_USO);
  EXPECT_EQ(messaggio(liste::elimina_tipo_contratto(*db, "libero")), liste::TIPO_ELIMINATO);
  // Deleting a code that does not exist gives the same message as a real deletion, so repeating
  // the request is harmless to the user.
  EXPECT_EQ(messaggio(liste::elimina_tipo_contratto(*db, "mai_esistito")), liste::TIPO_ELIMINATO);
  EXPECT_EQ(messaggio(liste::elimina_regime(*db, "irpef")), e + liste::REGIME_PREDEFINITO);
  EXPECT_EQ(messaggio(liste::elimina_regime(*db, "usato")), e + liste::REGIME_IN_USO);
  EXPECT_EQ(messaggio(liste::elimina_regime(*db, "libero")), liste::REGIME_ELIMINATO);
  // Reads the rows back, since the refusals above must also have left them in place.
  EXPECT_TRUE(tipo("breve") && tipo("usato") && !tipo("libero"));
  EXPECT_TRUE(regime("irpef") && regime("usato") && !regime("libero"));
}

TEST_F(ListeTest, VariazioniIstat) {
  const std::string e = "errore: ";
  // A month that is a number but outside 1 to 12 has its own message. Fields that are not numbers,
  // a missing variation and a two-digit year share the general one.
  const std::pair<Modulo, std::string> casi[] = {
      {{{"anno", "2025"}, {"mese", "13"}, {"variazione_pct", "1"}}, e + liste::MESE_NON_VALIDO},
      {{{"anno", "2025"}, {"mese", "0"}, {"variazione_pct", "1"}}, e + liste::MESE_NON_VALIDO},
      {{{"anno", ""}, {"mese", "3"}, {"variazione_pct", "1"}}, e + liste::ISTAT_NON_VALIDI},
      {{{"anno", "2025"}, {"mese", "marzo"}, {"variazione_pct", "1"}}, e + liste::ISTAT_NON_VALIDI},
      {{{"anno", "2025"}, {"mese", "3"}, {"variazione_pct", "molto"}}, e + liste::ISTAT_NON_VALIDI},
      {{{"anno", "2025"}, {"mese", "3"}}, e + liste::ISTAT_NON_VALIDI},
      {{{"anno", "25"}, {"mese", "3"}, {"variazione_pct", "1"}}, e + liste::ISTAT_NON_VALIDI},
  };
  for (const auto& [campi, atteso] : casi) EXPECT_EQ(messaggio(liste::aggiungi_istat(*db, campi, "2025-04-01")), atteso);
  // Checked once after all the refusals: none of them may have written a row.
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM variazioni_istat"), 0);

  // An empty variation is 0; the same month again replaces the variation only.
  EXPECT_EQ(messaggio(liste::aggiungi_istat(*db, {{"anno", "2025"}, {"mese", "3"}, {"variazione_pct", ""}}, "2025-04-01")),
            "Variazione ISTAT 03/2025 salvata.");
  EXPECT_EQ(db->query_one("SELECT variazione_pct FROM variazioni_istat")->reale("variazione_pct"), 0.0);
  // The source is changed by hand so that the next save can show whether it overwrites it.
  db->esegui("UPDATE variazioni_istat SET fonte = 'importata'");
  // " 2025 " and "03" must be recognised as the same month as "2025" and "3". The later date
  // passed here must not reach the row, which keeps its first insertion date.
  EXPECT_EQ(messaggio(liste::aggiungi_istat(*db, {{"anno", " 2025 "}, {"mese", "03"}, {"variazione_pct", "1,7"}}, "2025-05-02")),
            "Variazione ISTAT 03/2025 salvata.");
  auto righe = db->query("SELECT * FROM variazioni_istat");
  ASSERT_EQ(righe.size(), 1u);
  EXPECT_EQ(righe[0].reale("variazione_pct"), 1.7);
  EXPECT_EQ(righe[0].testo("fonte"), "importata");
  EXPECT_EQ(righe[0].testo("data_inserimento"), "2025-04-01");

  // Negative variations are allowed, with the decimal comma as well.
  ASSERT_TRUE(liste::aggiungi_istat(*db, {{"anno", "2025"}, {"mese", "11"}, {"variazione_pct", "-0,3"}}, "2025-12-01"));
  auto nuova = db->query_one("SELECT * FROM variazioni_istat WHERE mese = 11");
  EXPECT_EQ(nuova->testo("fonte"), "manuale");
  EXPECT_EQ(nuova->reale("variazione_pct"), -0.3);
  EXPECT_EQ(liste::elimina_istat(*db, nuova->intero("id")), liste::ISTAT_ELIMINATA);
  // An unknown id is answered like a real deletion; the count below shows that the March row is
  // still there.
  EXPECT_EQ(liste::elimina_istat(*db, 9999), liste::ISTAT_ELIMINATA);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM variazioni_istat"), 1);
}
