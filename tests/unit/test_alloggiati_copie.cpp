// The guests' document copies after the report: deleted once the period of
// the settings is over, only for guests whose every stay is reported, each
// deletion recorded.
#include <gtest/gtest.h>

#include <set>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/services/alloggiati_copie.h"
#include "velmora/services/soggiorni.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Googletest builds a new object for each test, so every test starts from its own folders and a
// new database.
class CopieDocumenti : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders come first because init_db and connect take no path of their own.
    // ospite_con_copia later asks the configuration for the attachments folder in the same way.
    test::usa_cartelle(tmp.percorso() / "dati", test::risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
    database::init_db();
    db = database::connect();
    // The first row of an empty table gets id 1, the number soggiorno writes as the property of
    // every stay.
    db->esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES ('Casa', 'Via Po', 'Roma')");
  }

  // Gives back the id of the new stay. All stays end on 2027-01-03, the day before the date on
  // which the tests run the deletion.
  long long soggiorno(bool comunicato, const char* stato = "confermato") {
    return db->esegui(
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, numero_notti, stato, "
        "alloggiati_inviato) VALUES (1, '2027-01-01', '2027-01-03', 2, ?, ?)",
        {std::string(stato), comunicato ? 1 : 0});
  }

  // A guest of the given stays with one copy loaded on `caricata`; its file.
  fs::path ospite_con_copia(const std::string& cognome, const std::vector<long long>& soggiorni_ospite,
                            const std::string& caricata) {
    long long o = db->esegui("INSERT INTO ospiti (cognome, nome) VALUES (?, 'ANNA')", {cognome});
    for (long long s : soggiorni_ospite) soggiorni::aggiungi_ospite(*db, s, o);
    // The file on disk is named after the guest's id, while the row keeps a different name made
    // from the surname. The tests look for the row by that second name, so surnames must not
    // repeat.
    const std::string nome = "osp_" + std::to_string(o) + "_doc.pdf";
    fs::path file = config::percorsi().ALLEGATI_DIR / nome;
    test::scrivi_file(file, "%PDF documento");
    db->esegui("INSERT INTO ospite_allegati (ospite_id, nome_file, percorso, data_inserimento) VALUES (?, ?, ?, ?)",
               {o, "carta_" + cognome + ".pdf", file.string(), caricata});
    return file;
  }

  // Members are destroyed in reverse order: the connection, declared after the folder, goes first.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db;
};

}  // namespace

TEST_F(CopieDocumenti, EliminateDopoIlPeriodoSoloSeOgniSoggiornoEComunicato) {
  // The guests share these three stays, so the cases differ only in which stays they have and when
  // the copy was loaded.
  const long long fatto = soggiorno(true), da_fare = soggiorno(false), annullato = soggiorno(false, "cancellato");
  struct Caso {
    const char* cognome;
    std::vector<long long> soggiorni;
    const char* caricata;
    bool eliminata;
  };
  // With 30 days and a run on 2027-01-04 the last day to delete is 2026-12-05; a copy of the 6th
  // is 29 days old and stays. One stay still to report keeps the copy however old it is, but a
  // cancelled one does not count. A guest with no stays, or a copy with no date, is kept.
  const Caso casi[] = {
      {"VECCHIA", {fatto}, "2026-12-01", true},
      {"AL_LIMITE", {fatto}, "2026-12-05", true},            // exactly 30 days before
      {"RECENTE", {fatto}, "2026-12-06", false},
      {"CON_UNO_DA_FARE", {fatto, da_fare}, "2026-11-01", false},
      {"SOLO_DA_FARE", {da_fare}, "2026-11-01", false},
      {"SENZA_SOGGIORNI", {}, "2026-11-01", false},
      {"E_UN_ANNULLATO", {fatto, annullato}, "2026-11-01", true},
      {"SENZA_DATA", {fatto}, "", false},
  };
  std::vector<fs::path> file;
  for (const auto& c : casi) file.push_back(ospite_con_copia(c.cognome, c.soggiorni, c.caricata));

  // Kept by hand until a period is chosen.
  EXPECT_EQ(alloggiati::elimina_copie_scadute(*db, "2027-01-04"), 0);
  ASSERT_TRUE(alloggiati::salva_conservazione(*db, "30"));
  // The three are VECCHIA, AL_LIMITE and E_UN_ANNULLATO.
  EXPECT_EQ(alloggiati::elimina_copie_scadute(*db, "2027-01-04"), 3);
  for (size_t i = 0; i < std::size(casi); ++i) {
    SCOPED_TRACE(casi[i].cognome);
    // The file and its row must go together: one without the other would leave a document nobody
    // can find, or an entry that opens nothing.
    EXPECT_EQ(fs::exists(file[i]), !casi[i].eliminata);
    EXPECT_EQ(db->query("SELECT 1 FROM ospite_allegati WHERE nome_file = ?",
                        {"carta_" + std::string(casi[i].cognome) + ".pdf"}).empty(),
              casi[i].eliminata);
  }
  // Each deletion recorded with its guest, its file and the reported stay.
  std::set<std::string> registrate;
  // Asked by stay: the guest who also has a cancelled stay must appear under the reported one.
  for (const auto& r : alloggiati::copie_eliminate(*db, fatto)) {
    EXPECT_EQ(r.testo("motivo"), alloggiati::MOTIVO_CONSERVAZIONE);
    EXPECT_EQ(r.intero("soggiorno_id"), fatto);
    registrate.insert(r.testo("ospite") + ": " + r.testo("nome_file"));
  }
  EXPECT_EQ(registrate, (std::set<std::string>{"AL_LIMITE ANNA: carta_AL_LIMITE.pdf", "E_UN_ANNULLATO ANNA: "
                                               "carta_E_UN_ANNULLATO.pdf", "VECCHIA ANNA: carta_VECCHIA.pdf"}));
  // Nothing left to do the next time.
  EXPECT_EQ(alloggiati::elimina_copie_scadute(*db, "2027-01-04"), 0);
}

TEST_F(CopieDocumenti, SoloIPeriodiProposti) {
  // An empty choice is accepted as well and means that no period is set.
  for (const char* v : {"7", "0", ""}) EXPECT_TRUE(alloggiati::salva_conservazione(*db, v)) << v;
  // 12 and 99999 are valid numbers and are still refused, since only the periods on offer count.
  for (const char* v : {"-1", "abc", "12", "99999"}) {
    auto esito = alloggiati::salva_conservazione(*db, v);
    ASSERT_FALSE(esito) << v;
    EXPECT_EQ(esito.errori().front(), "Scegli per quanto tempo conservare le copie dei documenti tra i periodi proposti.");
  }
  // The last accepted value was the empty one, so a refused value that had been stored all the
  // same would show up here.
  EXPECT_FALSE(alloggiati::giorni_conservazione(*db));
}
