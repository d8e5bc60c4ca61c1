/*
 * Checks how the official lists of municipalities, states, document types and ISTAT cadastral
 * codes get from CSV files into the database. Each fixture test writes small lists into its own
 * resource folder, runs the load and compares table rows as joined strings. The load is governed
 * by a stored version: once that is saved, a further call does nothing unless forced, so tests
 * that load repeatedly must force it or start from a store without a version. The last test loads
 * the lists found in the build's resources instead.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/data/data_loader.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// A resource folder without the official lists and a database holding only
// the schema (no version stored yet); each test writes the lists it needs.
class DataLoaderTest : public ::testing::Test {
 protected:
  // The folders are redirected first, because everything after it takes its paths from
  // config::percorsi(): the directories to create, the database file and schema.sql. Running the
  // schema alone stores no version, so the first load of each test really reads the lists.
  void SetUp() override {
    test::usa_cartelle(tmp.percorso() / "dati", test::risorse_senza_dati_ufficiali(tmp.percorso() / "risorse"));
    config::ensure_dirs();
    db = std::make_unique<Connessione>(config::percorsi().DB_PATH, false);
    db->esegui_script(test::leggi_file(config::percorsi().PACKAGE_DIR / "data" / "schema.sql"));
  }

  // Writes below PACKAGE_DIR, which SetUp has pointed at this test's own folder, so the lists of
  // the build are left alone. The name includes the subfolder, as in "alloggiati/stati.csv".
  static void scrivi_lista(const std::string& nome, const std::string& contenuto) {
    test::scrivi_file(config::percorsi().PACKAGE_DIR / "data" / nome, contenuto);
  }

  // Turns each row into one string, its columns joined by a bar in the order of the SELECT, as in
  // "H501|Roma|RM". An ORDER BY rowid in the query then checks the order of insertion too.
  std::vector<std::string> righe(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& r : db->query(sql)) {
      std::string s;
      for (size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + r.testo(r.colonne()[i]);
      out.push_back(s);
    }
    return out;
  }

  long long conta(const std::string& tabella) {
    return db->query_one("SELECT COUNT(*) AS n FROM " + tabella)->intero("n");
  }

  std::optional<std::string> versione() { return database::leggi_impostazione(*db, "dati_ufficiali_versione"); }

  // Members are destroyed in reverse order of declaration, so the connection below closes before
  // the temporary folder goes. Keep the folder first.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db;
};

const std::string COMUNI = "comuni.csv";

}  // namespace

TEST(DataLoaderCsv, TrovaColonnaIgnoraMaiuscoleEPrendeLaPrima) {
  std::vector<std::string> intestazioni = {"Codice Regione", "Denominazione dell'UNITÀ\n(valida)",
                                           "DENOMINAZIONE IN ITALIANO", "Denominazione in italiano bis",
                                           "Sigla Automobilistica"};
  // Every word has to occur in the header. Column 1 has "denominazione" but not "italiano", column
  // 2 has both in capitals, and column 3 would match as well but comes later.
  EXPECT_EQ(data_loader::_trova_colonna(intestazioni, {"denominazione", "italiano"}), 2u);
  EXPECT_EQ(data_loader::_trova_colonna(intestazioni, {"sigla", "automob"}), 4u);
  // The header has a capital À, so ignoring case has to work on accented letters and not only on
  // ASCII.
  EXPECT_EQ(data_loader::_trova_colonna(intestazioni, {"unità"}), 1u);
  EXPECT_EQ(data_loader::_trova_colonna(intestazioni, {"codice", "catastale"}), std::nullopt);
}

// Of the eight rows four are kept. The second row for 412058091 loses to the first, the rows with
// an empty name or a code of blanks are skipped, and so is the last one, which stops before the
// name. Values are trimmed, and an end date in DataFineVal stores the municipality with valido 0
// instead of dropping it.
TEST_F(DataLoaderTest, ComuniRegoleDiColonneERighe) {
  // Columns in another order plus one to ignore; BOM, quotes and CRLF as the portal may write them.
  scrivi_lista("alloggiati/" + COMUNI,
               "\xEF\xBB\xBF" "DataFineVal,Extra,Provincia,Descrizione,Codice\r\n"
               ",x, RM ,  ROMA  , 412058091\r\n"
               "31/12/1983 00:00:00,x,TO,ABBADIA ALPINA,401001501\r\n"
               ",x,MI,ROMA DOPPIONE,412058091\r\n"
               ",x,PD,,405028001\r\n"
               ",x,PD,SENZA CODICE,   \r\n"
               ",x,FC,\"FORLI'\",\"404040012\"\r\n"
               ",x,BZ,\"NOME \"\"CON\"\"\nA CAPO\",403000001\r\n"
               ",x\r\n");
  EXPECT_TRUE(database::carica_dati_ufficiali(*db));
  EXPECT_EQ(righe("SELECT codice, nome, provincia, valido FROM comuni ORDER BY rowid"),
            (std::vector<std::string>{"412058091|ROMA|RM|1", "401001501|ABBADIA ALPINA|TO|0",
                                      "404040012|FORLI'|FC|1", "403000001|NOME \"CON\"\nA CAPO|BZ|1"}));
}

// These files are matched by exact header names, unlike the ISTAT list. "codice" and "DESCRIZIONE"
// are not recognised, so no row is stored, yet the load counts as done and saves its version.
TEST_F(DataLoaderTest, IntestazioniAlloggiatiDistinguonoLeMaiuscole) {
  scrivi_lista("alloggiati/" + COMUNI, "codice,Descrizione,Provincia,DataFineVal\r\n412058091,ROMA,RM,\r\n");
  scrivi_lista("alloggiati/stati.csv", "Codice,DESCRIZIONE\r\n100000100,ITALIA\r\n");
  EXPECT_TRUE(database::carica_dati_ufficiali(*db));
  EXPECT_EQ(conta("comuni"), 0);
  EXPECT_EQ(conta("codici_stati_alloggiati"), 0);
  EXPECT_EQ(versione(), "2026.06.11");
}

// A list that is present replaces its table entirely, so the old rows 999 and VECCH must go. The
// repeated 100000100 keeps its first name, and the row without a code is skipped. The ES in the
// Provincia column must not end up in codice_iso, which stays NULL.
TEST_F(DataLoaderTest, StatiEDocumentiSostituisconoIlContenuto) {
  db->esegui("INSERT INTO codici_stati_alloggiati VALUES ('999', 'VECCHIO', 'XX')");
  db->esegui("INSERT INTO tipi_documento VALUES ('VECCH', 'VECCHIO')");
  scrivi_lista("alloggiati/stati.csv",
               "Codice,Descrizione,Provincia,DataFineVal\r\n100000100,ITALIA,ES,\r\n100000301,AFGHANISTAN,ES,\r\n"
               "100000100,ITALIA BIS,ES,\r\n,SENZA,ES,\r\n");
  scrivi_lista("alloggiati/documenti.csv", "Codice,Descrizione\r\nIDENT,CARTA DI IDENTITA'\r\nPASOR,PASSAPORTO\r\n");
  EXPECT_TRUE(database::carica_dati_ufficiali(*db));
  EXPECT_EQ(righe("SELECT codice, nome_stato, codice_iso IS NULL FROM codici_stati_alloggiati ORDER BY rowid"),
            (std::vector<std::string>{"100000100|ITALIA|1", "100000301|AFGHANISTAN|1"}));
  EXPECT_EQ(righe("SELECT codice, descrizione FROM tipi_documento ORDER BY rowid"),
            (std::vector<std::string>{"IDENT|CARTA DI IDENTITA'", "PASOR|PASSAPORTO"}));
}

// Three of the seven rows are skipped: one ends before the cadastral code, one has a blank name
// and one an empty code. The code of D704 is trimmed, and the bytes \xEC and \xE0 must be decoded
// for names and headers to match. H501 appears twice in the result because this table, unlike
// comuni, keeps repeated codes.
TEST_F(DataLoaderTest, ElencoIstatInWindows1252) {
  // ISTAT's header: capitalised names, a quoted cell with a line break inside
  // and the three wanted columns in no particular place.
  scrivi_lista("istat/Elenco-comuni-italiani.csv",
               "Codice Regione;\"Codice dell'Unit\xE0 territoriale\n(valida a fini statistici)\";"
               "DENOMINAZIONE IN ITALIANO;Sigla Automobilistica;Altro;Codice Catastale del Comune\r\n"
               "12;258;Roma;RM;x;H501\r\n"
               "08;040;Forl\xEC;FC;x; D704 \r\n"
               "01;201;Agli\xE8;TO;x\r\n"
               "01;201; ;TO;x;A000\r\n"
               "01;201;Senza codice;TO;x;\r\n"
               "12;258;Roma;RM;x;H501\r\n");
  EXPECT_TRUE(database::carica_dati_ufficiali(*db));
  EXPECT_EQ(righe("SELECT belfiore, nome, provincia FROM comuni_belfiore ORDER BY rowid"),
            (std::vector<std::string>{"H501|Roma|RM", "D704|Forlì|FC", "H501|Roma|RM"}));
}

TEST_F(DataLoaderTest, ElencoIstatInutilizzabileLasciaLaTabellaVuota) {
  struct Caso {
    const char* descrizione;
    std::string contenuto;
    std::vector<std::string> atteso;
  };
  // The name and the cadastral code are required: without either column nothing is loaded. The
  // province is optional, so without its column the row is stored with an empty one.
  const Caso casi[] = {
      {"file vuoto", "", {}},
      {"senza codice catastale", "Denominazione in italiano;Sigla automobilistica\r\nRoma;RM\r\n", {}},
      {"senza denominazione", "Nome;Codice catastale\r\nRoma;H501\r\n", {}},
      {"senza sigla", "Codice catastale;Denominazione in italiano\r\nH501;Roma\r\n", {"H501|Roma|"}},
  };
  for (const auto& c : casi) {
    // A leftover row is put in before each case, so an empty result proves that the table was
    // cleared and not merely left unfilled.
    db->esegui("INSERT INTO comuni_belfiore VALUES ('Z999', 'Residuo', 'ZZ')");
    scrivi_lista("istat/Elenco-comuni-italiani.csv", c.contenuto);
    // Forced, because the first case already saves the version and the following ones would
    // otherwise return without reading their file.
    database::carica_dati_ufficiali(*db, true);
    EXPECT_EQ(righe("SELECT belfiore, nome, provincia FROM comuni_belfiore"), c.atteso) << c.descrizione;
  }
}

TEST_F(DataLoaderTest, SenzaFileSalvaLaVersioneENonRileggePiu) {
  db->esegui("INSERT INTO tipi_documento VALUES ('IDENT', 'CARTA DI IDENTITA')");
  EXPECT_TRUE(database::carica_dati_ufficiali(*db));
  EXPECT_EQ(versione(), "2026.06.11");
  EXPECT_EQ(conta("comuni") + conta("codici_stati_alloggiati") + conta("comuni_belfiore"), 0);
  EXPECT_EQ(conta("tipi_documento"), 1);  // a missing list leaves its table as it was

  // Same version: the lists are not even read, so a broken one goes unnoticed.
  scrivi_lista("alloggiati/" + COMUNI, "Codice,Descrizione\r\n\"412058091,ROMA\r\n");
  EXPECT_FALSE(database::carica_dati_ufficiali(*db));
  // Forcing ignores the saved version, so the quote that is never closed is now read and rejected.
  EXPECT_THROW(database::carica_dati_ufficiali(*db, true), std::runtime_error);
}

TEST_F(DataLoaderTest, FileIllegibileFermaIlCaricamentoSenzaToccareNulla) {
  // Lists already loaded stay as they were, whichever file is damaged.
  db->esegui("INSERT INTO comuni VALUES ('412058091', 'ROMA', 'RM', 1)");
  db->esegui("INSERT INTO comuni_belfiore VALUES ('H501', 'Roma', 'RM')");
  db->esegui("INSERT INTO tipi_documento VALUES ('IDENT', 'CARTA DI IDENTITA')");
  // Both lists are readable and hold other rows than the tables. If the load wrote one list before
  // finding the damage in another, NUOVO or Nuovo would show up in the check below.
  scrivi_lista("alloggiati/" + COMUNI, "Codice,Descrizione\r\n100,NUOVO\r\n");
  scrivi_lista("istat/Elenco-comuni-italiani.csv", "Denominazione in italiano;Codice catastale\r\nNuovo;Z000\r\n");
  struct Caso {
    std::string file, contenuto;
  };
  // One kind of damage for each file: a byte that cannot occur in UTF-8, a quote never closed, a
  // quote inside an unquoted field, and a byte that Windows-1252 does not define.
  const Caso casi[] = {
      {"alloggiati/comuni.csv", "Codice,Descrizione,Provincia,DataFineVal\r\n412058091,ROM\xFF,RM,\r\n"},
      {"alloggiati/stati.csv", "Codice,Descrizione\r\n100000100,\"ITALIA\r\n"},
      {"alloggiati/documenti.csv", "Codice,Descrizione\r\nIDENT,CARTA \"X\"\r\n"},
      {"istat/Elenco-comuni-italiani.csv", "Denominazione in italiano;Codice catastale\r\nRoma\x81;H501\r\n"},
  };
  for (const auto& c : casi) {
    scrivi_lista(c.file, c.contenuto);
    try {
      database::carica_dati_ufficiali(*db);
      ADD_FAILURE() << c.file << " accettato";
    } catch (const std::runtime_error& e) {
      // The message has to name the damaged file, compared without its folder: "comuni.csv" for
      // "alloggiati/comuni.csv".
      EXPECT_NE(std::string(e.what()).find(c.file.substr(c.file.find('/') + 1)), std::string::npos) << e.what();
    }
    // A failed load must not leave a transaction open on the caller's connection, nor save the
    // version, since that would stop the next start from trying again.
    EXPECT_FALSE(db->in_transazione()) << c.file;
    EXPECT_EQ(versione(), std::nullopt) << c.file;
    EXPECT_EQ(righe("SELECT nome FROM comuni UNION ALL SELECT nome FROM comuni_belfiore UNION ALL "
                    "SELECT codice FROM tipi_documento"),
              (std::vector<std::string>{"ROMA", "Roma", "IDENT"}))
        << c.file;
    // The damaged file is removed so that the next case fails on its own file and not on this one.
    fs::remove(config::percorsi().PACKAGE_DIR / "data" / c.file);
  }
}

TEST_F(DataLoaderTest, RicaricaRicreaTabelleEIndiciComeLoSchema) {
  auto struttura = [](Connessione& c) {
    std::string s;
    for (const char* t : {"comuni", "comuni_belfiore"}) {
      for (const auto& r : c.query(std::string("PRAGMA table_info(") + t + ")")) s += r.json().dump();
      for (const auto& r : c.query(std::string("PRAGMA index_list(") + t + ")")) s += r.json().dump();
    }
    return s;
  };
  std::string prima = struttura(*db);
  scrivi_lista("alloggiati/" + COMUNI, "Codice,Descrizione,Provincia,DataFineVal\r\n412058091,ROMA,RM,\r\n");
  scrivi_lista("istat/Elenco-comuni-italiani.csv", "Denominazione in italiano;Codice catastale\r\nRoma;H501\r\n");
  database::carica_dati_ufficiali(*db);
  // However the load fills the tables, they must end with the same columns and indexes that
  // schema.sql gave them.
  EXPECT_EQ(struttura(*db), prima);
}

TEST(DataLoaderReale, CaricaIFileUfficialiDellaBuild) {
  fs::path risorse = test::risorse_build();
  for (const char* f : {"alloggiati/comuni.csv", "alloggiati/stati.csv", "alloggiati/documenti.csv",
                        "istat/Elenco-comuni-italiani.csv"}) {
    // A build without the four lists skips the test instead of failing it.
    if (!fs::exists(risorse / "data" / f)) GTEST_SKIP() << "manca " << f;
  }
  test::CartellaTemporanea tmp;
  test::usa_cartelle(tmp.percorso() / "dati", risorse);
  config::ensure_dirs();
  Connessione db(config::percorsi().DB_PATH, false);
  db.esegui_script(test::leggi_file(risorse / "data" / "schema.sql"));

  auto inizio = std::chrono::steady_clock::now();
  ASSERT_TRUE(database::carica_dati_ufficiali(db));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inizio);
  // The duration is only recorded in the test report; no limit is enforced, so a slow machine does
  // not fail here.
  RecordProperty("millisecondi", static_cast<int>(ms.count()));

  auto uno = [&](const std::string& sql) { return db.query_one(sql)->json().dump(); };
  // These totals belong to the lists in the build and must be updated with them. Of 11,284
  // municipalities 7,903 are valid, so 3,381 are kept with valido 0.
  EXPECT_EQ(uno("SELECT COUNT(*) AS n, SUM(valido) AS validi FROM comuni"), R"({"n":11284,"validi":7903})");
  EXPECT_EQ(uno("SELECT COUNT(*) AS n FROM codici_stati_alloggiati"), R"({"n":236})");
  EXPECT_EQ(uno("SELECT COUNT(*) AS n FROM tipi_documento"), R"({"n":95})");
  EXPECT_EQ(uno("SELECT COUNT(*) AS n FROM comuni_belfiore"), R"({"n":7894})");
  EXPECT_EQ(uno("SELECT * FROM comuni WHERE nome = 'ROMA'"),
            R"({"codice":"412058091","nome":"ROMA","provincia":"RM","valido":1})");
  EXPECT_EQ(uno("SELECT * FROM comuni_belfiore WHERE belfiore = 'H501'"),
            R"({"belfiore":"H501","nome":"Roma","provincia":"RM"})");
  EXPECT_EQ(uno("SELECT * FROM comuni_belfiore WHERE belfiore = 'D704'"),
            R"({"belfiore":"D704","nome":"Forlì","provincia":"FC"})");
  EXPECT_EQ(uno("SELECT * FROM tipi_documento WHERE codice = 'IDENT'"),
            R"({"codice":"IDENT","descrizione":"CARTA DI IDENTITA'"})");
}
