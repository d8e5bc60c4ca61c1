// The settings page's rules: what the page is given, the owner and e-mail
// saves, the test e-mail without a server, and the logo and signature files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/services/credenziali.h"
#include "velmora/services/impostazioni.h"

using namespace velmora;
namespace fs = std::filesystem;
namespace imp = velmora::impostazioni;

namespace {

class ImpostazioniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the developer's own keyring: here the store is unavailable.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-velmora-test", 1);
    db = test::archivio_vuoto(tmp.percorso());
  }
  std::string valore(const char* chiave) { return database::leggi_impostazione(*db, chiave).value_or("<assente>"); }
  fs::path dati() const { return config::percorsi().DATA_DIR; }
  // The file the page would show for the image, "" for none.
  std::string mostrata(const imp::Immagine& immagine) {
    return imp::immagine_attuale(*db, immagine).value_or(fs::path()).string();
  }
  // An upload as the server leaves it: a file with the given bytes.
  fs::path caricamento(const std::string& contenuto) {
    fs::path p = tmp.percorso() / ("upload" + std::to_string(++caricati));
    test::scrivi_file(p, contenuto);
    return p;
  }
  // An upload that is a real w×h image in the given format.
  fs::path immagine(const char* formato, int w, int h) {
    return test::scrivi_immagine(tmp.percorso() / ("upload" + std::to_string(++caricati)), formato, w, h);
  }
  // The image files of the data folder, by name.
  std::vector<std::string> immagini() const {
    std::vector<std::string> nomi;
    for (const auto& e : fs::directory_iterator(dati())) {
      std::string n = e.path().filename().string();
      if (n.rfind("logo", 0) == 0 || n.rfind("firma", 0) == 0) nomi.push_back(n);
    }
    std::sort(nomi.begin(), nomi.end());
    return nomi;
  }

  // Declared before the connection on purpose: members are destroyed in reverse order, so the
  // database closes before the folder object goes.
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db;
  int caricati = 0;
};

}  // namespace

// Fills the archive with secrets, unsorted rows and one missing table, then reads what the page
// would receive in a single call.
TEST_F(ImpostazioniTest, ValoriDellaPaginaSenzaSegreti) {
  database::scrivi_impostazione(*db, "smtp_password", "in-chiaro");
  database::scrivi_impostazione(*db, "chiave_sessione", "abc123");
  database::scrivi_impostazione(*db, "nome_proprietario", "Lucia Ferrè");
  // The two user types share the same ordine, and their codes sort the opposite way to their
  // names, so the check on the last two entries tells sorting by name from sorting by code.
  // Dropping comuni_belfiore stands for an archive without that table.
  db->esegui_script(
      "INSERT INTO variazioni_istat (anno, mese, variazione_pct) VALUES (2024, 12, 1.3), (2025, 1, 1.5), (2024, 3, 0.9);"
      "INSERT INTO tipi_contratto (codice, nome, sistema, ordine) VALUES ('zz', 'Aaa', 0, 500), ('aa', 'Zzz', 0, 500);"
      "INSERT INTO tipi_documento VALUES ('IDENT', 'CARTA DI IDENTITA');"
      "DROP TABLE comuni_belfiore;");
  auto v = imp::valori_pagina(*db);

  EXPECT_FALSE(v["imp"].contains("smtp_password"));
  EXPECT_FALSE(v["imp"].contains("chiave_sessione"));
  EXPECT_EQ(v["imp"]["nome_proprietario"], "Lucia Ferrè");
  // Not written by this test, so it shows that defaults reach the page, and as text rather than as
  // a number.
  EXPECT_EQ(v["imp"]["smtp_port"], "587");
  // Searches the whole serialised result, so the password can't slip through under another key
  // either.
  EXPECT_EQ(v.dump().find("in-chiaro"), std::string::npos);

  std::vector<std::pair<int, int>> mesi;
  for (const auto& r : v["variazioni"]) mesi.emplace_back(r["anno"].get<int>(), r["mese"].get<int>());
  // Newest first, by year and then by month, although the rows were inserted in another order.
  EXPECT_EQ(mesi, (std::vector<std::pair<int, int>>{{2025, 1}, {2024, 12}, {2024, 3}}));
  // Seeded types first by their order, then the user's by name.
  const auto& tipi = v["tipi_contratto"];
  // The size is unsigned: with fewer than two entries, size() - 2 would wrap round to a huge
  // index.
  ASSERT_GE(tipi.size(), 2u);
  EXPECT_EQ(tipi[tipi.size() - 2]["nome"], "Aaa");
  EXPECT_EQ(tipi.back()["nome"], "Zzz");
  EXPECT_EQ(tipi[0]["ordine"], 0);
  EXPECT_FALSE(v["regimi_fiscali"].empty());

  EXPECT_EQ(v["n_documenti"], 1);
  EXPECT_EQ(v["n_comuni"], 0);
  EXPECT_EQ(v["n_belfiore"], 0);  // its table is gone: counted as not loaded
  // Still reported as empty after the inserts above, so settings, ISTAT variations and type tables
  // don't count as the user's data.
  EXPECT_EQ(v["stat"]["vuoto"], true);
  EXPECT_TRUE(v["stat"]["conteggi"].contains("pagamenti"));
  EXPECT_TRUE(v["backups"].is_array());
}

TEST_F(ImpostazioniTest, DatiDelProprietarioEBackupAutomatico) {
  struct Caso {
    Modulo form;
    const char* backup;
  };
  const Caso casi[] = {
      {{{"nome_proprietario", "  Anna Neri "}, {"indirizzo_proprietario", "   "}, {"giorni_alert_scadenza", " 45 "},
        {"codice_fiscale_proprietario", " rssmra80a01h501u "}}, "0"},
      {{{"nome_proprietario", "Anna"}, {"backup_automatico", "1"}}, "1"},
      {{{"backup_automatico", ""}}, "0"},  // present but empty: not ticked
  };
  for (const auto& c : casi) {
    EXPECT_EQ(imp::salva_proprietario(*db, c.form), (std::vector<imp::Avviso>{{"success", "Impostazioni salvate."}}));
    EXPECT_EQ(valore("backup_automatico"), c.backup);
  }
  EXPECT_EQ(imp::salva_proprietario(*db, casi[0].form).size(), 1u);
  EXPECT_EQ(valore("nome_proprietario"), "Anna Neri");
  EXPECT_EQ(valore("indirizzo_proprietario"), "");
  EXPECT_EQ(valore("giorni_alert_scadenza"), "45");
  EXPECT_EQ(valore("codice_fiscale_proprietario"), "RSSMRA80A01H501U");  // in capitals, as the receipts print it
  EXPECT_EQ(valore("telefono_proprietario"), "");    // absent field: empty text

  // Refused with nothing stored: a fiscal code that is not one, a window that is not 1-365 whole days.
  const std::pair<Modulo, const char*> rifiutati[] = {
      {{{"nome_proprietario", "Altro"}, {"codice_fiscale_proprietario", "RSSMRA80A01H501X"}},
       imp::CF_PROPRIETARIO_NON_VALIDO},
      {{{"nome_proprietario", "Altro"}, {"giorni_alert_scadenza", "4x"}}, imp::GIORNI_AVVISO_NON_VALIDI},
      {{{"nome_proprietario", "Altro"}, {"giorni_alert_scadenza", "0"}}, imp::GIORNI_AVVISO_NON_VALIDI},
      {{{"nome_proprietario", "Altro"}, {"giorni_alert_scadenza", "366"}}, imp::GIORNI_AVVISO_NON_VALIDI},
      {{{"nome_proprietario", "Altro"}, {"giorni_alert_scadenza", "30,5"}}, imp::GIORNI_AVVISO_NON_VALIDI},
  };
  for (const auto& [form, messaggio] : rifiutati) {
    EXPECT_EQ(imp::salva_proprietario(*db, form), (std::vector<imp::Avviso>{{"error", messaggio}}));
    EXPECT_EQ(valore("nome_proprietario"), "Anna Neri");
  }
  EXPECT_EQ(imp::salva_proprietario(*db, {{"giorni_alert_scadenza", "365"}}).front().categoria, "success");
}

TEST_F(ImpostazioniTest, EmailSalvataEPasswordMaiNellaTabella) {
  database::scrivi_impostazione(*db, "smtp_password", "vecchia");
  // The port is not a number on purpose: the save trims text but doesn't validate it, so "abc" is
  // stored as typed.
  Modulo form{{"smtp_server", " smtp.esempio.it "}, {"smtp_port", "abc"},       {"smtp_sicurezza", "ssl"},
              {"smtp_utente", " io "},              {"smtp_mittente", ""},       {"smtp_mittente_nome", " Casa "},
              {"smtp_password", ""}};
  EXPECT_EQ(imp::salva_email(*db, form), (std::vector<imp::Avviso>{{"success", "Impostazioni email salvate."}}));
  EXPECT_EQ(valore("smtp_server"), "smtp.esempio.it");
  EXPECT_EQ(valore("smtp_port"), "abc");
  EXPECT_EQ(valore("smtp_utente"), "io");
  EXPECT_EQ(valore("smtp_mittente_nome"), "Casa");
  EXPECT_EQ(valore("email_allega_ricevuta"), "0");
  EXPECT_EQ(valore("smtp_password"), "vecchia");  // an empty field changes nothing

  // The store is unavailable: the page is told, the other settings are kept,
  // and the password is written nowhere.
  form.aggiungi_davanti("smtp_password", " nuova ");
  form.aggiungi("email_allega_ricevuta", "1");
  // The form now carries two smtp_password values, the new one ahead of the earlier empty one. The
  // error below shows that the first is the one read.
  auto avvisi = imp::salva_email(*db, form);
  // The order matters too: the password error comes before the confirmation of the other settings.
  EXPECT_EQ(avvisi, (std::vector<imp::Avviso>{{"error", std::string(credenziali::NON_DISPONIBILE)},
                                              {"success", "Impostazioni email salvate."}}));
  EXPECT_EQ(valore("email_allega_ricevuta"), "1");
  EXPECT_EQ(valore("smtp_password"), "vecchia");
  // Looks through all settings, with wildcards so that a copy with its blanks, or inside a longer
  // text, is found as well.
  EXPECT_TRUE(db->query("SELECT 1 FROM impostazioni WHERE valore LIKE '%nuova%'").empty());
}

// Runs inside the private keyring session of the credential-store tests.
TEST(Credenziali, ImpostazioniEmailPasswordNelPortachiavi) {
  const char* v = std::getenv("VELMORA_PORTACHIAVI");
  // Skipping leaves the test at once, before a keyring is touched. The null check comes first
  // because a std::string can't be built from a null pointer.
  if (!v || std::string(v) != "presente") GTEST_SKIP() << "solo dentro una sessione con il portachiavi di prova";
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  database::scrivi_impostazione(*db, "smtp_password", "vecchia");
  auto avvisi = imp::salva_email(*db, {{"smtp_server", "smtp.esempio.it"}, {"smtp_password", " con spazi "}});
  EXPECT_EQ(avvisi, (std::vector<imp::Avviso>{{"success", "Impostazioni email salvate."}}));
  // The password keeps its outer blanks, unlike the other e-mail fields, because they may be part
  // of it.
  EXPECT_EQ(credenziali::cerca_password_smtp().password.value_or("<nessuna>"), " con spazi ");
  // The row remains but is emptied. With the store unavailable, as in the test above, the old
  // value stays instead.
  EXPECT_EQ(database::leggi_impostazione(*db, "smtp_password"), "");  // the old one in the clear is gone
  // Takes the test's entry out of the keyring again. The checks above are EXPECT and not ASSERT,
  // so a failed one still lets the run get here.
  credenziali::rimuovi_password_smtp();
}

// The address is checked before the server: the new archive has no server configured, yet a blank
// or absent address is what gets reported. With an address given, the missing server is the
// reason.
TEST_F(ImpostazioniTest, EmailDiProvaSenzaIndirizzoOSenzaServer) {
  EXPECT_EQ(imp::email_prova(*db, {{"destinatario_prova", "  "}}),
            (imp::Avviso{"error", "Inserisci un indirizzo per l'email di prova."}));
  EXPECT_EQ(imp::email_prova(*db, {}), (imp::Avviso{"error", "Inserisci un indirizzo per l'email di prova."}));
  EXPECT_EQ(imp::email_prova(*db, {{"destinatario_prova", " a@esempio.it "}}),
            (imp::Avviso{"error", "Invio non riuscito: Server email non configurato in Impostazioni."}));
}

TEST_F(ImpostazioniTest, EstensioniDelleImmagini) {
  // The extension is what follows the last dot of the last path part, with both slash and
  // backslash as separators, and it is lowered but not unified: .jpeg stays .jpeg. A name without
  // a dot is taken as .png, so "cartella.d/logo" passes, while "logo." has an empty extension and
  // is refused.
  const std::pair<const char*, std::optional<std::string>> casi[] = {
      {"Logo.JPG", ".jpg"},      {"foto.jpeg", ".jpeg"},   {"a.b.GIF", ".gif"},   {"scan.bmp", ".bmp"},
      {"logo", ".png"},          {"C:\\Documenti\\firma.Png", ".png"},             {"cartella.d/logo", ".png"},
      {"logo.svg", std::nullopt}, {"logo.png.exe", std::nullopt},                  {"logo.", std::nullopt},
  };
  for (const auto& [nome, attesa] : casi) EXPECT_EQ(imp::estensione_immagine(nome), attesa) << nome;
}

TEST_F(ImpostazioniTest, UnFilePerImmagine) {
  EXPECT_EQ(imp::carica_immagine(*db, imp::LOGO, "logo.png", immagine("png", 300, 100)),
            (imp::Avviso{"success", "Logo salvato. Apparirà sulle prossime ricevute."}));
  EXPECT_EQ(imp::carica_immagine(*db, imp::FIRMA, "firma", immagine("png", 200, 80)),
            (imp::Avviso{"success", "Firma salvata. Apparirà sulle prossime ricevute."}));
  EXPECT_EQ(valore("firma_path"), (dati() / "firma.png").string());

  // Another format replaces the earlier file; the signature is not touched.
  const fs::path foto = immagine("jpeg", 120, 40);
  EXPECT_EQ(imp::carica_immagine(*db, imp::LOGO, "Logo.JPG", foto).categoria, "success");
  EXPECT_EQ(immagini(), (std::vector<std::string>{"firma.png", "logo.jpg"}));
  EXPECT_EQ(valore("logo_path"), (dati() / "logo.jpg").string());
  EXPECT_EQ(test::leggi_file(dati() / "logo.jpg"), test::leggi_file(foto));

  // Refused: nothing written, the earlier logo stays in use.
  EXPECT_EQ(imp::carica_immagine(*db, imp::LOGO, "logo.svg", caricamento("<svg/>")),
            (imp::Avviso{"error", "Formato non supportato. Usa PNG, JPG, GIF o BMP."}));
  EXPECT_EQ(imp::carica_immagine(*db, imp::LOGO, "", {}), (imp::Avviso{"error", "Seleziona un'immagine."}));
  EXPECT_EQ(immagini(), (std::vector<std::string>{"firma.png", "logo.jpg"}));
  EXPECT_EQ(valore("logo_path"), (dati() / "logo.jpg").string());
  EXPECT_EQ(mostrata(imp::LOGO), (dati() / "logo.jpg").string());

  // Removing forgets the setting; the file stays until the next upload.
  EXPECT_EQ(imp::rimuovi_immagine(*db, imp::LOGO), (imp::Avviso{"success", "Logo rimosso."}));
  EXPECT_EQ(valore("logo_path"), "");
  EXPECT_EQ(mostrata(imp::LOGO), "");
  EXPECT_TRUE(fs::exists(dati() / "logo.jpg"));
  EXPECT_EQ(imp::rimuovi_immagine(*db, imp::FIRMA), (imp::Avviso{"success", "Firma rimossa."}));
}

TEST_F(ImpostazioniTest, ImmagineControllataERidottaPrimaDiSalvarla) {
  ASSERT_EQ(imp::carica_immagine(*db, imp::LOGO, "logo.png", immagine("png", 300, 100)).categoria, "success");
  const std::string prima = test::leggi_file(dati() / "logo.png");
  // Whatever its name says, a file that is not an accepted image, or is too
  // large to decode, is refused and the logo in use stays.
  const std::pair<fs::path, std::string> rifiutati[] = {
      {caricamento("Questo non è un logo.\n"), "Il file non è un'immagine PNG, JPG, GIF o BMP."},
      {caricamento(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)"),
       "Il file non è un'immagine PNG, JPG, GIF o BMP."},
      {caricamento(test::png_dichiarato(1000000, 1000000)),
       "L'immagine misura 1.000.000 × 1.000.000 pixel: il massimo è 4.000 pixel per lato."},
      {immagine("png", 5000, 10), "L'immagine misura 5.000 × 10 pixel: il massimo è 4.000 pixel per lato."},
      {caricamento(test::png_dichiarato(100, 100)),
       "L'immagine non si può leggere: il file è danneggiato o incompleto."},
  };
  for (const auto& [file, messaggio] : rifiutati) {
    EXPECT_EQ(imp::carica_immagine(*db, imp::LOGO, "logo.png", file), (imp::Avviso{"error", messaggio}));
  }
  EXPECT_EQ(immagini(), std::vector<std::string>{"logo.png"});
  EXPECT_EQ(test::leggi_file(dati() / "logo.png"), prima);
  EXPECT_EQ(valore("logo_path"), (dati() / "logo.png").string());

  // Kept at the pixels of its box on the receipt at 300 dpi (45 × 20 mm for
  // the logo, 45 × 18 for the signature): a JPEG as a JPEG, a GIF or BMP as a PNG.
  struct Caso {
    const imp::Immagine* immagine;
    const char* nome;
    fs::path file;
    const char* salvata;
    const char* lati;
  };
  test::scrivi_file(tmp.percorso() / "uno.gif", test::GIF_1X1);
  const Caso casi[] = {
      {&imp::LOGO, "logo.png", immagine("png", 3000, 1000), "logo.png", "png 532×177"},
      {&imp::FIRMA, "firma.jpeg", immagine("jpeg", 1000, 1000), "firma.jpg", "jpeg 213×213"},
      {&imp::LOGO, "logo.bmp", immagine("bmp", 40, 20), "logo.png", "png 40×20"},
      {&imp::FIRMA, "firma.gif", tmp.percorso() / "uno.gif", "firma.png", "png 1×1"},
  };
  for (const auto& c : casi) {
    ASSERT_EQ(imp::carica_immagine(*db, *c.immagine, c.nome, c.file).categoria, "success") << c.nome;
    EXPECT_EQ(valore(std::string(c.immagine->chiave).c_str()), (dati() / c.salvata).string());
    EXPECT_EQ(test::formato_e_lati(dati() / c.salvata), c.lati) << c.nome;
  }
  EXPECT_EQ(immagini(), (std::vector<std::string>{"firma.png", "logo.png"}));
}

TEST_F(ImpostazioniTest, ImmagineDiUnaVersionePrecedente) {
  // A path stored relative to the working folder of an earlier start names
  // the data folder's file of that name.
  test::scrivi_immagine(dati() / "logo.png", "png", 30, 10);
  database::scrivi_impostazione(*db, "logo_path", "dati/Velmora/logo.png");
  EXPECT_EQ(mostrata(imp::LOGO), (dati() / "logo.png").string());
  EXPECT_EQ(imp::immagine_utilizzabile(*db, imp::LOGO), dati() / "logo.png");
  EXPECT_EQ(imp::avviso_immagine(*db, imp::LOGO), std::nullopt);

  // Stored before images were checked: found, never offered to be shown or
  // printed, and the page says why.
  test::scrivi_file(dati() / "logo.png", test::png_dichiarato(20000, 20000));
  test::scrivi_file(dati() / "firma.png", "non è un'immagine");
  database::scrivi_impostazione(*db, "firma_path", (dati() / "firma.png").string());
  EXPECT_EQ(mostrata(imp::LOGO), (dati() / "logo.png").string());
  EXPECT_EQ(imp::immagine_utilizzabile(*db, imp::LOGO), std::nullopt);
  EXPECT_EQ(imp::immagine_utilizzabile(*db, imp::FIRMA), std::nullopt);
  EXPECT_EQ(imp::avviso_immagine(*db, imp::LOGO),
            "Il logo salvato non si può usare: le ricevute sono stampate senza finché non ne carichi un altro. "
            "L'immagine misura 20.000 × 20.000 pixel: il massimo è 4.000 pixel per lato.");
  EXPECT_EQ(imp::avviso_immagine(*db, imp::FIRMA),
            "La firma salvata non si può usare: le ricevute sono stampate senza finché non ne carichi un'altra. "
            "Il file non è un'immagine PNG, JPG, GIF o BMP.");
}

// The setting is plain text, so the page shows the file only if the path leads to an existing
// file, directly in the data folder, with the name of that image. Otherwise it behaves as if no
// image were set.
TEST_F(ImpostazioniTest, SoloLeImmaginiDellaCartellaDatiSonoMostrate) {
  // A valid logo is in place from the start, so the refusals below come from the path in the
  // setting and not from the lack of a logo.
  test::scrivi_file(dati() / "logo.png", "png");
  test::scrivi_file(dati() / "allegati" / "logo.png", "altro");
  test::scrivi_file(tmp.percorso() / "segreto.txt", "segreto");
  // The link has the right name and folder, so it is refused only if links are resolved before the
  // folder is compared.
  fs::create_symlink(tmp.percorso() / "segreto.txt", dati() / "firma.png");
  const std::pair<const imp::Immagine*, fs::path> rifiutati[] = {
      {&imp::LOGO, tmp.percorso() / "segreto.txt"},
      {&imp::LOGO, dati() / "allegati" / "logo.png"},
      {&imp::LOGO, dati() / "allegati" / ".." / ".." / "logo.png"},
      {&imp::LOGO, dati() / "database.db"},
      {&imp::LOGO, dati() / "firma.png"},  // the other image's name
      {&imp::FIRMA, dati() / "firma.png"},  // a link that leads out of the folder
      {&imp::LOGO, dati() / "logo.gif"},   // not there
  };
  for (const auto& [immagine, percorso] : rifiutati) {
    // Each image has its own setting key, so the path must be written under the one that mostrata
    // will read.
    database::scrivi_impostazione(*db, immagine->chiave, percorso.string());
    EXPECT_EQ(mostrata(*immagine), "") << percorso;
  }
  // A detour through "." is accepted and the path comes back without it: what counts is where the
  // path leads, not how it is spelled.
  database::scrivi_impostazione(*db, "logo_path", (dati() / "." / "logo.png").string());
  EXPECT_EQ(mostrata(imp::LOGO), (dati() / "logo.png").string());
}
