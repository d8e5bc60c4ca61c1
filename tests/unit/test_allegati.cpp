// Attachments without HTTP: the safe and stored names, the file a row stands
// for after the data folder moved, and uploads that never overwrite a file
// nor leave one without its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/services/allegati.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The table fixes the order of the steps as well as their results. Accents are folded and
// characters without a plain form dropped, runs of blanks or separators become one underscore, and
// dots and underscores at the ends are trimmed. Names reserved by Windows are handled last: "aux."
// gives "_aux", whose leading underscore would be lost if the trimming came afterwards.
TEST(NomeSicuro, RegoleDelNomeDelFile) {
  struct Caso {
    std::string nome, atteso;
  };
  // In "Ångström ß.txt" the ß vanishes but the space before it stays as an underscore, giving
  // "Angstrom_.txt". A reserved name is matched without regard to case and on the part before the
  // first dot, so "Com9.tar.gz" is changed while "COM10.txt" and "nul_file" are not.
  for (const auto& c : std::vector<Caso>{
           {"Carta identità.pdf", "Carta_identita.pdf"},
           {"Contratto   firmato.PDF", "Contratto_firmato.PDF"},
           {"a\t \nb.txt", "a_b.txt"},
           {"Ångström ß.txt", "Angstrom_.txt"},
           {"ﬁrma\u00a0ok.png", "firma_ok.png"},  // compatibility forms: ligature, no-break space
           {"fattura#1 (copia).pdf", "fattura1_copia.pdf"},
           {"Паспорт", "documento"},
           {"Паспорт.pdf", "pdf"},  // the dot left at the start is trimmed
           {"😀", "documento"},
           {"", "documento"},
           {"C:\\Users\\Anna\\Documenti\\contratto.pdf", "C_Users_Anna_Documenti_contratto.pdf"},
           {"../../etc/passwd", "etc_passwd"},
           {"/tmp/x/", "tmp_x"},
           {"..__nome__..", "nome"},
           {"._.", "documento"},
           {".bashrc", "bashrc"},
           {"con.txt", "_con.txt"},
           {"NUL", "_NUL"},
           {"Com9.tar.gz", "_Com9.tar.gz"},
           {"lpt0", "_lpt0"},
           {"aux.", "_aux"},
           {"console.txt", "console.txt"},
           {"COM10.txt", "COM10.txt"},
           {"nul_file", "nul_file"},
       }) {
    // The second argument is the fallback, returned when nothing usable is left of the name.
    EXPECT_EQ(allegati::nome_sicuro(c.nome, "documento"), c.atteso) << c.nome;
  }
}

// A stored name is the owner's prefix and id, the local time to the second, and the cleaned name.
// Copy 1 has no suffix; later copies put their number before the last extension, so "a.tar.gz" as
// copy 2 becomes "a.tar_2.gz", and at the end when there is no extension.
TEST(NomeSicuro, NomeArchiviatoPerOgniTipo) {
  auto quando = test::istante_locale(2025, 3, 2, 9, 30, 5);
  struct Caso {
    const allegati::Proprietario& tipo;
    std::string caricato;
    int copia;
    std::string atteso;
  };
  for (const auto& c : std::vector<Caso>{
           {allegati::CONTRATTO, "Contratto firmato.PDF", 1, "c7_20250302093005_Contratto_firmato.PDF"},
           {allegati::CONTRATTO, "Договор", 1, "c7_20250302093005_allegato"},
           {allegati::INQUILINO, "Carta identità.pdf", 1, "inq7_20250302093005_Carta_identita.pdf"},
           {allegati::OSPITE, "Паспорт", 1, "osp7_20250302093005_documento"},
           {allegati::INQUILINO, "a.tar.gz", 2, "inq7_20250302093005_a.tar_2.gz"},
           {allegati::OSPITE, "senza estensione", 3, "osp7_20250302093005_senza_estensione_3"},
       }) {
    // The name is cleaned first, with the fallback of the owner's type: the same kind of unusable
    // name ends as "allegato" for CONTRATTO and "documento" for OSPITE.
    EXPECT_EQ(allegati::nome_archiviato(c.tipo, 7, quando, allegati::nome_sicuro(c.caricato, c.tipo.ripiego), c.copia),
              c.atteso)
        << c.caricato;
  }
  // A very long name is shortened to what a file system takes, keeping its extension.
  std::string lungo = allegati::nome_archiviato(allegati::INQUILINO, 123456789, quando, std::string(400, 'x') + ".pdf", 99);
  // 255 bytes is the usual limit for one file name on Linux. The 400 letters alone exceed it,
  // before prefix, suffix and extension are added.
  EXPECT_LE(lungo.size(), 255u);
  // The cut must fall on the x's: losing "_99" would make different copies collide again.
  EXPECT_TRUE(lungo.ends_with("x_99.pdf")) << lungo;
}

// Each test gets its own folder and store with two tenants, and a clock stopped at 2025-03-02
// 09:30:05. That makes stored names predictable, and makes repeated uploads of one name compete
// for the same file.
class Caricamenti : public ::testing::Test {
 protected:
  void SetUp() override {
    orologio::imposta_per_test(test::istante_locale(2025, 3, 2, 9, 30, 5));
    db->esegui("INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Verdi', 'Ugo')");
  }
  // The fixed instant lives outside the fixture, so it is cleared here or it would reach later
  // tests in the same process.
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // An upload as the server leaves it: its bytes in a file of their own.
  allegati::Caricamento file(const std::string& nome, const std::string& contenuto, const std::string& descrizione = "") {
    // The counter gives uploads with equal names separate source files. They lie in the temporary
    // root, outside the attachments folder, so nella_cartella does not list them.
    fs::path p = tmp.percorso() / ("upload-" + std::to_string(++caricati));
    test::scrivi_file(p, contenuto);
    return {nome, p, descrizione};
  }
  std::vector<std::string> nella_cartella() {
    std::vector<std::string> nomi;
    // A folder not yet created counts as empty, so tests that expect nothing stored need no
    // special case.
    if (!fs::exists(cartella)) return nomi;
    for (const auto& e : fs::directory_iterator(cartella)) nomi.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::sort(nomi.begin(), nomi.end());
    return nomi;
  }

  // The order of these members matters. The store is created inside tmp, and cartella reads the
  // paths that archivio_vuoto has just set. Destruction runs backwards, closing the connection
  // before the folder is removed.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
  const fs::path cartella = config::percorsi().ALLEGATI_DIR;
  int caricati = 0;
};

TEST_F(Caricamenti, RigaConNomeComeInviatoEDescrizioneVuotaNulla) {
  long long id = 0;
  ASSERT_EQ(allegati::carica(*db, allegati::INQUILINO, 1, file("../Carta identità.pdf", "PDF"), &id),
            allegati::EsitoCaricamento::CARICATO);
  ASSERT_EQ(allegati::carica(*db, allegati::INQUILINO, 1, file("b.txt", "B", "  ricevuta  ")),
            allegati::EsitoCaricamento::CARICATO);
  auto r = db->query_one("SELECT * FROM inquilino_allegati WHERE id = ?", {id});
  ASSERT_TRUE(r);
  // The row keeps the name exactly as sent, "../" included, for display; the cleaned form appears
  // only in the path on disk.
  EXPECT_EQ(r->testo("nome_file"), "../Carta identità.pdf");
  EXPECT_EQ(r->intero("inquilino_id"), 1);
  EXPECT_EQ(r->testo("data_inserimento"), "2025-03-02");
  // A description left empty is stored as NULL, while "  ricevuta  " below loses its outer blanks.
  EXPECT_TRUE(r->nullo("descrizione"));
  fs::path percorso = r->testo("percorso");
  EXPECT_TRUE(percorso.is_absolute());
  EXPECT_EQ(percorso.filename(), "inq1_20250302093005_Carta_identita.pdf");
  EXPECT_EQ(test::leggi_file(percorso), "PDF");
  EXPECT_EQ(db->query_one("SELECT descrizione FROM inquilino_allegati WHERE nome_file = 'b.txt'")->testo("descrizione"),
            "ricevuta");
  // Nothing else is left in the folder: no temporary file.
  EXPECT_EQ(nella_cartella(), (std::vector<std::string>{"inq1_20250302093005_Carta_identita.pdf",
                                                        "inq1_20250302093005_b.txt"}));
}

// Two refusals with different results: owner 99 has no row, and an empty file name means that no
// file was chosen, even though the upload has bytes. Neither may leave a row or a file.
TEST_F(Caricamenti, SenzaProprietarioOSenzaFileNonScriveNulla) {
  EXPECT_EQ(allegati::carica(*db, allegati::INQUILINO, 99, file("a.pdf", "x")),
            allegati::EsitoCaricamento::PROPRIETARIO_MANCANTE);
  EXPECT_EQ(allegati::carica(*db, allegati::INQUILINO, 1, file("", "x")), allegati::EsitoCaricamento::NESSUN_FILE);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM inquilino_allegati")->intero("n"), 0);
  EXPECT_EQ(nella_cartella(), std::vector<std::string>{});
}

// With the clock stopped, three uploads want the same name, and the later ones must move on to _2
// and _3.
TEST_F(Caricamenti, StessoNomeNelloStessoSecondoNonSovrascrive) {
  for (const char* contenuto : {"uno", "due", "tre"}) {
    ASSERT_EQ(allegati::carica(*db, allegati::INQUILINO, 1, file("Contratto.pdf", contenuto)),
              allegati::EsitoCaricamento::CARICATO);
  }
  // Another owner's name differs already: no suffix.
  allegati::carica(*db, allegati::INQUILINO, 2, file("Contratto.pdf", "altro"));
  EXPECT_EQ(nella_cartella(), (std::vector<std::string>{
                                  "inq1_20250302093005_Contratto.pdf", "inq1_20250302093005_Contratto_2.pdf",
                                  "inq1_20250302093005_Contratto_3.pdf", "inq2_20250302093005_Contratto.pdf"}));
  std::vector<std::string> contenuti;
  // Reading in id order follows the order of upload, so the contents show that each row still
  // points to its own bytes and not just that three names exist.
  for (const auto& r : db->query("SELECT percorso FROM inquilino_allegati WHERE inquilino_id = 1 ORDER BY id")) {
    contenuti.push_back(test::leggi_file(r.testo("percorso")));
  }
  EXPECT_EQ(contenuti, (std::vector<std::string>{"uno", "due", "tre"}));
}

// Eight uploads with one name, owner and second race for a free name, which fails if looking for
// the name and taking it are separate steps that another thread can slip between.
TEST_F(Caricamenti, RichiesteConcorrentiPrendonoNomiDiversi) {
  constexpr int N = 8;
  std::vector<allegati::Caricamento> files;
  // The uploads are prepared before the threads start, because file() changes the fixture's
  // counter without a lock.
  for (int i = 0; i < N; ++i) files.push_back(file("stesso nome.pdf", std::to_string(i)));
  std::vector<std::thread> fili;
  for (int i = 0; i < N; ++i) {
    // i is captured by value, since the loop changes it while threads run. Each thread opens its
    // own connection instead of sharing the fixture's.
    fili.emplace_back([&, i] {
      auto propria = database::connect();
      allegati::carica(*propria, allegati::INQUILINO, 1, files[static_cast<size_t>(i)]);
    });
  }
  for (auto& f : fili) f.join();
  // A set drops duplicates, so two rows that point to one file would leave fewer than eight
  // contents.
  std::set<std::string> contenuti;
  auto righe = db->query("SELECT percorso FROM inquilino_allegati");
  ASSERT_EQ(righe.size(), static_cast<size_t>(N));
  for (const auto& r : righe) contenuti.insert(test::leggi_file(r.testo("percorso")));
  EXPECT_EQ(contenuti.size(), static_cast<size_t>(N));  // every row has its own file
  EXPECT_EQ(nella_cartella().size(), static_cast<size_t>(N));
}

// The trigger makes the insert fail, standing for any database error during an upload. The error
// must reach the caller, and the folder must end up empty.
TEST_F(Caricamenti, RigaRifiutataTogliIlFile) {
  db->esegui_script(
      "CREATE TRIGGER rifiuta BEFORE INSERT ON inquilino_allegati BEGIN SELECT RAISE(ABORT, 'pieno'); END;");
  EXPECT_THROW(allegati::carica(*db, allegati::INQUILINO, 1, file("a.pdf", "x")), ErroreDatabase);
  EXPECT_EQ(nella_cartella(), std::vector<std::string>{});
}

// A path inside the current folder is returned as stored, even if the file is missing. Any other
// path is reduced to its last part, split at slashes or backslashes, and looked up here. It counts
// only if its old folder was an attachments folder, the name carries this owner's prefix and the
// file exists.
TEST_F(Caricamenti, FileDiUnaRigaDopoCheLaCartellaDeiDatiSiESpostata) {
  const std::string nome = "inq1_20240101120000_carta.pdf";
  test::scrivi_file(cartella / nome, "x");
  // This file exists on purpose: the passwd case below must be refused for its name, not because
  // nothing is found.
  test::scrivi_file(cartella / "passwd", "x");
  // The same name also exists in the attachments folder, so the refusal of this path can come only
  // from the folder it names.
  test::scrivi_file(tmp.percorso() / "altrove" / nome, "x");
  struct Caso {
    std::string percorso;
    long long proprietario;
    std::optional<fs::path> atteso;
  };
  for (const auto& c : std::vector<Caso>{
           {(cartella / "inq1_mancante.pdf").string(), 1, cartella / "inq1_mancante.pdf"},  // inside: as stored
           {"/vecchio/computer/Velmora/allegati/" + nome, 1, cartella / nome},
           {"C:\\Users\\Anna\\AppData\\Roaming\\Velmora\\allegati\\" + nome, 1, cartella / nome},
           {"/vecchio/computer/Velmora/allegati/inq1_20240101120000_altro.pdf", 1, std::nullopt},  // not here
           {"/vecchio/computer/Velmora/allegati/" + nome, 2, std::nullopt},  // another owner's name
           {(tmp.percorso() / "altrove" / nome).string(), 1, std::nullopt},  // not an attachments folder
           {"/vecchio/allegati/passwd", 1, std::nullopt},
           {"", 1, std::nullopt},
       }) {
    EXPECT_EQ(allegati::file_attuale(c.percorso, allegati::INQUILINO, c.proprietario), c.atteso) << c.percorso;
  }
}

// Deleting removes the row in both cases, but the file only when it lies in the attachments
// folder. The second row points outside it, as a stored path may, and that file must survive.
TEST_F(Caricamenti, EliminaTogliRigaEFileMaNonUnFileFuoriCartella) {
  long long dentro = 0;
  allegati::carica(*db, allegati::INQUILINO, 1, file("a.pdf", "x"), &dentro);
  fs::path fuori = tmp.percorso() / "fuori.pdf";
  test::scrivi_file(fuori, "x");
  long long esterno = db->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (1, 'f', ?)",
                                 {fuori.string()});
  EXPECT_TRUE(allegati::elimina(*db, allegati::INQUILINO, dentro));
  EXPECT_TRUE(allegati::elimina(*db, allegati::INQUILINO, esterno));
  // The row is already gone, so a repeated delete reports false instead of failing.
  EXPECT_FALSE(allegati::elimina(*db, allegati::INQUILINO, esterno));
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM inquilino_allegati")->intero("n"), 0);
  EXPECT_EQ(nella_cartella(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(fuori));
}

}  // namespace

// An upload cut short by the end of the process is gone at the next start;
// stored attachments stay, whatever their names look like.
TEST_F(Caricamenti, AllAvvioSparisceSoloIlCaricamentoInterrotto) {
  // A normal upload whose own name looks temporary; the prefix inq1_ and the time in front keep it
  // from matching.
  ASSERT_EQ(allegati::carica(*db, allegati::INQUILINO, 1, file("copia.tmp-12-3", "A")),
            allegati::EsitoCaricamento::CARICATO);
  // Only the first matches: a leading dot, "caricamento-" and exactly six characters. The second
  // has seven and the third lacks the dot, so both stay.
  for (const char* nome : {".caricamento-Ab3xY9", ".caricamento-Ab3xY9x", "caricamento-Ab3xY9"}) {
    test::scrivi_file(cartella / nome, "mezzo");
  }
  // The name fits the pattern but it is a folder, and the cleanup removes only files.
  fs::create_directories(cartella / ".caricamento-Zz0000");
  allegati::togli_caricamenti_interrotti();
  EXPECT_EQ(nella_cartella(), (std::vector<std::string>{".caricamento-Ab3xY9x", ".caricamento-Zz0000",
                                                        "caricamento-Ab3xY9", "inq1_20250302093005_copia.tmp-12-3"}));
}
