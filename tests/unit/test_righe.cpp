// The shapes the page groups share: a row saved from column -> value pairs, a
// searchable list read a page at a time, an owner deleted with its attachment
// rows and files.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/services/allegati.h"
#include "velmora/services/elenchi.h"
#include "velmora/services/righe.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// An empty store and a row counter, also the base of the attachment fixture further down.
class Righe : public ::testing::Test {
 protected:
  // The table name is joined into the text because SQL parameters can stand for values only, not
  // for names.
  long long conta(const std::string& tabella) {
    return db->query_one("SELECT COUNT(*) AS n FROM " + tabella)->intero("n");
  }
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

TEST_F(Righe, SalvaInserisceAggiornaONonTrova) {
  // Without an id the row is inserted, with both lists of pairs: the ordinary columns and those
  // written only at creation.
  auto id = righe::salva(*db, "inquilini", std::nullopt, {{"cognome", "Rossi"}, {"nome", "Anna"}},
                         {{"data_inserimento", "2025-01-02"}});
  ASSERT_TRUE(id);
  // Committed: another connection sees the row.
  auto r = database::connect()->query_one("SELECT * FROM inquilini WHERE id = ?", {*id});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->testo("data_inserimento"), "2025-01-02");

  // An update writes only the pairs given, never the creation ones.
  EXPECT_EQ(righe::salva(*db, "inquilini", *id, {{"nome", "Bea"}, {"telefono", std::nullopt}},
                         {{"data_inserimento", "2030-01-01"}}),
            id);
  r = db->query_one("SELECT * FROM inquilini WHERE id = ?", {*id});
  EXPECT_EQ(r->testo("cognome"), "Rossi");
  EXPECT_EQ(r->testo("nome"), "Bea");
  EXPECT_EQ(r->testo("data_inserimento"), "2025-01-02");

  // An id without a row: not found, and no row appears.
  EXPECT_EQ(righe::salva(*db, "inquilini", *id + 1, {{"cognome", "X"}, {"nome", "Y"}}), std::nullopt);
  EXPECT_EQ(conta("inquilini"), 1);
  // The not-found path has to close its transaction too, or the next one on this connection could
  // not begin.
  EXPECT_FALSE(db->in_transazione());
}

TEST_F(Righe, SalvaCheFallisceNonLasciaNulla) {
  // A missing required column fails inside the transaction, which is rolled back.
  EXPECT_THROW(righe::salva(*db, "inquilini", std::nullopt, {{"cognome", "Rossi"}}), ErroreDatabase);
  EXPECT_FALSE(db->in_transazione());
  EXPECT_EQ(conta("inquilini"), 0);
}

TEST_F(Righe, ElencoCercaFiltraEPagina) {
  db->esegui_script(R"sql(
    INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES
      (1, 'Villa', 'Via Lido 3', 'Rimini', 1), (2, 'Attico', 'Corso Roma 1', 'Milano', 0),
      (3, 'Bilocale', 'Via Dante 7', 'ROMA', 1), (4, 'Cantina 50%', 'Via Po 2', 'Torino', 1),
      (5, 'Box', 'Via_Verdi 9', 'Napoli', 1);
  )sql");
  // The columns, conditions and order used here all go through the alias i, which is set in
  // .tabella.
  const elenchi::Elenco elenco{.colonne = "i.id",
                               .tabella = "immobili i",
                               .cercate = {"i.nome", "i.citta"},
                               .ordine = "i.nome"};
  // The default page of 100 is larger than the five rows, so calls without paging see the whole
  // result.
  auto ids = [&](const elenchi::Ricerca& ricerca, long long salta = 0, long long quante = 100) {
    std::vector<long long> out;
    for (const auto& r : elenchi::righe(*db, elenco, ricerca, salta, quante)) out.push_back(r.intero("id"));
    return out;
  };
  struct Caso {
    elenchi::Ricerca ricerca;
    std::vector<long long> attesi;
  };
  // The expected ids follow the order by name: Attico, Bilocale, Box, Cantina, Villa. "IL" finds
  // Villa and Bilocale by name and Attico through its city, Milano. "roma" finds only the city of
  // 3, as the Corso Roma of 2 is an address. Several conditions must all hold: active and id above
  // 3 leaves 5 and 4.
  const std::vector<Caso> casi = {
      {{}, {2, 3, 5, 4, 1}},
      {{.testo = "IL"}, {2, 3, 1}},  // any searched column, any case
      {{.testo = "Via"}, {}},       // the street is not searched
      {{.testo = "50%"}, {4}},
      {{.testo = "b_x"}, {5}},      // the user's _ is a wildcard
      {{.testo = "roma", .condizioni = {{"i.attivo = ?", {1}}}}, {3}},
      {{.condizioni = {{"i.attivo = ?", {1}}, {"i.id > ?", {3}}}}, {5, 4}},
  };
  for (const auto& caso : casi) {
    EXPECT_EQ(ids(caso.ricerca), caso.attesi) << caso.ricerca.testo;
    // The count uses the same search without paging, so it must agree with the full list.
    EXPECT_EQ(elenchi::conta(*db, elenco, caso.ricerca), static_cast<long long>(caso.attesi.size()))
        << caso.ricerca.testo;
  }
  EXPECT_EQ(ids({}, 1, 2), (std::vector<long long>{3, 5}));
  // The last page may be short: after skipping four of the five rows only one is left.
  EXPECT_EQ(ids({}, 4, 2), (std::vector<long long>{1}));
}

TEST(Elenchi, TestoDaCercareEPrefisso) {
  // The minimum is two characters, not two bytes: "È" takes two bytes in UTF-8 and is still too
  // short.
  for (const auto& [testo, cercabile] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"R", false}, {"È", false}, {"Ro", true}, {"Èr", true}}) {
    EXPECT_EQ(elenchi::cercabile(testo), cercabile) << testo;
  }
  // Here the user's %, _ and backslash are escaped and match themselves; only the % added at the
  // end is a wildcard.
  EXPECT_EQ(elenchi::prefisso_like("R%_\\x"), "R\\%\\_\\\\x%");
}

class Allegati : public Righe {
 protected:
  void SetUp() override {
    db->esegui_script(R"sql(
      INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Verdi', 'Ugo');
      INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po 1', 'Torino');
      INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine)
        VALUES (1, 1, '4+4', 500, '2024-01-01', '2028-01-01');
      INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore');
    )sql");
    Transazione t(*db);
    // Tenant 1 has one file inside the attachments folder and one outside it, tenant 2 one inside.
    // The files really exist on disk, so the tests can tell which ones a deletion removes.
    for (const auto& [owner, f] : std::vector<std::pair<int, fs::path>>{{1, dentro}, {1, fuori}, {2, altrui}}) {
      test::scrivi_file(f, "x");
      db->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (?, 'f', ?)",
                 {owner, f.string()});
    }
    t.commit();
  }
  // Members of the base class are built first, so the temporary store exists by the time these
  // paths are worked out; the two files inside the folder also need cartella to be declared before
  // them.
  const fs::path cartella = config::percorsi().ALLEGATI_DIR;
  const fs::path dentro = cartella / "inq1_carta.pdf";
  const fs::path fuori = tmp.percorso() / "fuori.pdf";
  const fs::path altrui = cartella / "inq2_altro.pdf";
};

TEST_F(Allegati, ProprietarioEliminatoConRigheEFileDellaCartella) {
  // The last argument names a further table, and the column in it that holds the owner's id, whose
  // rows must go with the owner.
  EXPECT_TRUE(allegati::elimina_proprietario(*db, allegati::INQUILINO, 1, {{"contratti_inquilini", "inquilino_id"}}));
  EXPECT_FALSE(fs::exists(dentro));
  EXPECT_TRUE(fs::exists(fuori));  // a recorded path outside the folder is never touched
  EXPECT_TRUE(fs::exists(altrui));
  EXPECT_EQ(conta("inquilini"), 1);
  // Of the three attachment rows two belonged to tenant 1, including the one whose file stays on
  // disk. The contract survives and loses only its link to that tenant.
  EXPECT_EQ(conta("inquilino_allegati"), 1);
  EXPECT_EQ(conta("contratti_inquilini"), 1);
  EXPECT_EQ(conta("contratti"), 1);

  // Gone already: not found, nothing else changes.
  EXPECT_FALSE(allegati::elimina_proprietario(*db, allegati::INQUILINO, 1));
  EXPECT_EQ(conta("inquilino_allegati"), 1);
}

TEST_F(Allegati, UnErroreNellaTransazioneNonTogliNulla) {
  // Run on the service's connection, inside the transaction of the deletion; the unknown table
  // makes it throw.
  auto fallisce = [](Connessione& c) { c.esegui("UPDATE tabella_che_non_esiste SET x = 1"); };
  EXPECT_THROW(allegati::elimina_proprietario(*db, allegati::INQUILINO, 1, {{"contratti_inquilini", "inquilino_id"}},
                                              fallisce),
               ErroreDatabase);
  // The rows are all there and so are the files: they go only after the commit.
  EXPECT_EQ(conta("inquilini"), 2);
  EXPECT_EQ(conta("inquilino_allegati"), 3);
  EXPECT_EQ(conta("contratti_inquilini"), 2);
  EXPECT_TRUE(fs::exists(dentro));
}

TEST_F(Allegati, DiUnProprietarioDalPiuRecente) {
  // The dates run against the order of insertion: the attachment added first is the older, so rows
  // listed as they were inserted would fail.
  db->esegui_script(
      "UPDATE inquilino_allegati SET data_inserimento = '2024-01-01' WHERE percorso LIKE '%carta%';"
      "UPDATE inquilino_allegati SET data_inserimento = '2025-01-01' WHERE percorso LIKE '%fuori%';");
  auto righe = allegati::di(*db, allegati::INQUILINO, 1);
  // The attachment of tenant 2 must not be among them. Fatal, as the first row is read next.
  ASSERT_EQ(righe.size(), 2u);
  EXPECT_EQ(righe[0].testo("percorso"), fuori.string());
}

}  // namespace
