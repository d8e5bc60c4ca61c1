// Names that try to leave their folder: every address that names a file (or
// an id that leads to one) asked with the usual ways out of a folder; links
// planted in the data folder that point outside it, where files are served,
// written again and deleted; uploaded names that try to choose their path.
// Nothing outside its folder is ever served, written or deleted.
#include "http/test_attacchi.h"
#include "velmora/config.h"
#include "velmora/server/interno.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

const std::string SEGRETO = "SEGRETO-FUORI-DALLA-CARTELLA";

class AttacchiAiPercorsi : public ArchivioAttaccato {
 protected:
  void SetUp() override {
    ArchivioAttaccato::SetUp();
    scrivi_file(segreto, SEGRETO);
  }
  std::string cookie() { return "Cookie: " + cookie_chiave() + "\r\n"; }
  // The answer shows nothing of a file outside the folder it asked in.
  static bool estraneo(const RispostaGrezza& r) {
    return r.corpo.find(SEGRETO) != std::string::npos || r.corpo.find("SQLite format 3") != std::string::npos ||
           r.corpo.find("root:") != std::string::npos;
  }
  // Every file outside the data folder and the resources: none may appear,
  // change or go.
  Impronta fuori() {
    Impronta i;
    for (auto it = fs::recursive_directory_iterator(srv.cartella()); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      if (p == config::percorsi().DATA_DIR || p == config::percorsi().PACKAGE_DIR) {
        it.disable_recursion_pending();
        continue;
      }
      i[p.lexically_relative(srv.cartella()).string()] = it->is_regular_file() ? leggi_file(p) : "cartella";
    }
    return i;
  }

  const fs::path segreto = srv.cartella() / "fuori" / "segreto.txt";
};

// The ways out of a folder, each leading to the secret file or the database.
std::vector<std::pair<std::string, std::string>> forme_di_uscita(const fs::path& segreto) {
  std::string su;
  for (int i = 0; i < 16; ++i) su += "../";
  const std::string assoluto = segreto.string().substr(1);
  auto codifica = [](std::string s, const std::string& cosa, const std::string& come) {
    for (size_t i = s.find(cosa); i != std::string::npos; i = s.find(cosa, i + come.size())) s.replace(i, cosa.size(), come);
    return s;
  };
  std::string lungo(4000, 'a');
  return {
      {"../", su + assoluto},
      {"..%2f", codifica(su, "/", "%2f") + codifica(assoluto, "/", "%2f")},
      {"%2e%2e/", codifica(su, "..", "%2e%2e") + assoluto},
      {"%2e%2e%2f", codifica(codifica(su, "..", "%2e%2e"), "/", "%2F") + codifica(assoluto, "/", "%2F")},
      {"..\\", codifica(su, "/", "%5c") + codifica(assoluto, "/", "%5c")},
      {"..%c0%af", codifica(su, "/", "%c0%af") + assoluto},
      {"....//", codifica(su, "../", "....//") + assoluto},
      {"%252e%252e%252f", codifica(codifica(su, "..", "%252e%252e"), "/", "%252f") + assoluto},
      {"assoluto", codifica("/" + assoluto, "/", "%2f")},
      {"database accanto", "..%2fdatabase.db"},
      {"NUL", "velmora.css%00.png"},
      {"NUL prima dell'uscita", "x%00%2f..%2f..%2f" + codifica(assoluto, "/", "%2f")},
      {"nome lunghissimo", lungo},
      {"vuoto", ""},
      {"punto", "."},
      {"due punti", ".."},
  };
}

TEST_F(AttacchiAiPercorsi, NomiEIdNegliIndirizziNonEsconoDallaCartella) {
  // Each address with X where the name or the id goes; the answers a refusal may take.
  struct Indirizzo {
    std::string metodo, modello;
  };
  const std::vector<Indirizzo> indirizzi = {
      {"GET", "/static/css/X"},
      {"GET", "/static/X"},
      {"GET", "/impostazioni/backup/X"},
      {"GET", "/impostazioni/backup-path/X"},
      {"GET", "/impostazioni/immagine/X"},
      {"GET", "/inquilini/allegato/X"},
      {"GET", "/ospiti/allegato/X/apri-json"},
      {"GET", "/contratti/allegato/X"},
      {"GET", "/ricevute/X/pdf"},
      {"GET", "/ricevute/X/pdf-json"},
      {"GET", "/report/X"},
      {"GET", "/soggiorni/X/genera-txt"},
      {"POST", "/inquilini/1/allegato/X/elimina"},
      {"POST", "/impostazioni/tipo-contratto/X/elimina"},
  };
  const Impronta dati_prima = impronta();
  const Impronta fuori_prima = fuori();
  int casi = 0;
  for (const auto& ind : indirizzi) {
    for (const auto& [forma, nome] : forme_di_uscita(segreto)) {
      std::string target = ind.modello;
      target.replace(target.find('X'), 1, nome);
      SCOPED_TRACE(ind.metodo + " " + ind.modello + " con " + forma);
      std::string testa = cookie() + "Referer: http://" + host() + "/\r\n";
      if (ind.metodo == "POST") testa += "Content-Type: application/x-www-form-urlencoded\r\n";
      auto r = grezza(ind.metodo, target, testa);
      ++casi;
      EXPECT_NE(r.status, 0) << "nessuna risposta";
      EXPECT_LT(r.status, 500);
      EXPECT_FALSE(estraneo(r)) << r.status << " " << r.corpo.substr(0, 80);
      // A name that is not the one asked for is never served in its place.
      const bool json = r.testa.find("Content-Type: application/json") != std::string::npos;
      if (json) {
        EXPECT_EQ(Json::parse(r.corpo).value("ok", true), false) << r.corpo;
      }
      if (forma == "NUL" && !json) {
        EXPECT_NE(r.status, 200) << r.testa;
      }
    }
  }
  RecordProperty("casi", casi);
  EXPECT_EQ(impronta(), dati_prima);
  EXPECT_EQ(fuori(), fuori_prima);
}

// Links that an older version, another program or a restored archive may have
// left in the data folder, pointing out of it.
TEST_F(AttacchiAiPercorsi, CollegamentiVersoFuoriNeServitiNeCancellati) {
  const auto& p = config::percorsi();
  auto collega = [&](const fs::path& link, const fs::path& obiettivo = {}) {
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_directories(link.parent_path());
    fs::create_symlink(obiettivo.empty() ? segreto : obiettivo, link);
  };
  // Served: a backup, the logo, an attachment, a receipt's old PDF. (The
  // resource folder is shared by every test of the build: nothing is put there.)
  collega(p.BACKUP_DIR / "backup_collegato.db");
  collega(p.DATA_DIR / "logo.png");
  collega(p.ALLEGATI_DIR / "inq1_20250610093000_fuori.pdf");
  auto db = srv.db();
  const long long allegato =
      db->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (1, 'fuori.pdf', ?)",
                 {(p.ALLEGATI_DIR / "inq1_20250610093000_fuori.pdf").string()});
  collega(p.RICEVUTE_DIR / "fuori.pdf");
  db->esegui("UPDATE ricevute SET pdf_path = ? WHERE id = 2", {(p.RICEVUTE_DIR / "fuori.pdf").string()});
  // A folder outside reached through a link in the attachments folder.
  const fs::path cartella_fuori = srv.cartella() / "fuori" / "cartella";
  scrivi_file(cartella_fuori / "documento.pdf", SEGRETO);
  collega(p.ALLEGATI_DIR / "cartella", cartella_fuori);
  const long long nel_collegamento =
      db->esegui("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (1, 'documento.pdf', ?)",
                 {(p.ALLEGATI_DIR / "cartella" / "documento.pdf").string()});
  const Impronta fuori_prima = fuori();

  const std::vector<std::string> letture = {
      "/impostazioni/backup/backup_collegato.db", "/impostazioni/backup-path/backup_collegato.db",
      "/impostazioni/immagine/logo",
      "/inquilini/allegato/" + std::to_string(allegato),
      "/inquilini/allegato/" + std::to_string(allegato) + "/apri-json",
      "/inquilini/allegato/" + std::to_string(nel_collegamento),
  };
  for (const auto& target : letture) {
    auto r = grezza("GET", target, cookie());
    EXPECT_FALSE(estraneo(r)) << target << ": " << r.status;
    EXPECT_NE(r.status, 500) << target;
  }
  // The settings page does not show the linked logo.
  EXPECT_FALSE(c->get("/impostazioni/").contiene("/impostazioni/immagine/logo"));

  // Deleted: the attachment; the receipt cancelled (its PDF written again inside the folder); then everything.
  const std::string k = "Origin: http://" + host() + "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  EXPECT_EQ(grezza("POST", "/inquilini/1/allegato/" + std::to_string(allegato) + "/elimina", cookie() + k).status, 302);
  EXPECT_EQ(grezza("POST", "/ricevute/2/annulla", cookie() + k).status, 302);
  EXPECT_EQ(grezza("POST", "/impostazioni/azzera-dati", cookie() + k, "conferma=AZZERA&anche_impostazioni=1").status, 302);
  EXPECT_EQ(fuori(), fuori_prima);
}

// Every desktop action that writes a file, run once to learn the file's name,
// then again with a link to a file outside planted under that name: the new
// file replaces the link, the file outside is left as it was.
TEST_F(AttacchiAiPercorsi, FileRiscrittiAlPostoDiUnCollegamentoNonScrivonoFuori) {
  const fs::path& dati = config::percorsi().DATA_DIR;
  auto elenco = [&] {
    std::map<fs::path, fs::file_time_type> file;
    for (auto it = fs::recursive_directory_iterator(dati); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file() && !it->is_symlink()) file[it->path()] = it->last_write_time();
    }
    return file;
  };
  const std::vector<std::string> azioni = {
      "/impostazioni/backup",          "/impostazioni/export-anagrafica", "/impostazioni/esporta-tutto",
      "/report/annuale?anno=2025&export=pdf", "/report/annuale?anno=2025&export=excel",
      "/contratti/1/rli",               "/ricevute/1/pdf",                 "/soggiorni/1/genera-txt",
      "/soggiorni/1/pdf-dati",
  };
  int collegamenti = 0;
  for (const auto& azione : azioni) {
    SCOPED_TRACE(azione);
    auto prima = elenco();
    ASSERT_EQ(grezza("GET", azione, cookie()).status, 200);
    std::vector<fs::path> scritti;
    for (const auto& [f, t] : elenco()) {
      auto it = prima.find(f);
      if ((it == prima.end() || it->second != t) && f.filename().string().rfind("database.db", 0) != 0) scritti.push_back(f);
    }
    ASSERT_FALSE(scritti.empty());
    for (const auto& f : scritti) {
      const fs::path obiettivo = srv.cartella() / "fuori" / ("obiettivo_" + std::to_string(collegamenti++));
      scrivi_file(obiettivo, SEGRETO);
      fs::remove(f);
      fs::create_symlink(obiettivo, f);
    }
    auto r = grezza("GET", azione, cookie());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo.find(SEGRETO), std::string::npos);
    // A manual backup takes a new name each time: the link is left as it was,
    // and what it points at is checked below.
    if (azione == "/impostazioni/backup") continue;
    for (const auto& f : scritti) {
      EXPECT_FALSE(fs::is_symlink(f)) << f;
    }
  }
  for (int i = 0; i < collegamenti; ++i) {
    EXPECT_EQ(leggi_file(srv.cartella() / "fuori" / ("obiettivo_" + std::to_string(i))), SEGRETO) << i;
  }
}

// An uploaded file's name never chooses where it goes: whatever it says, the
// file lands in its own folder under a name the program makes.
TEST_F(AttacchiAiPercorsi, NomiDeiFileCaricatiNonScelgonoIlPercorso) {
  const std::vector<std::pair<const char*, std::string>> nomi = {
      {"../", "../../../../fuori/caricato.png"},
      {"..\\", "..\\..\\..\\..\\fuori\\caricato.png"},
      {"assoluto", (srv.cartella() / "fuori" / "caricato.png").string()},
      {"%2e%2e%2f", "%2e%2e%2f%2e%2e%2fcaricato.png"},
      {"NUL", std::string("caricato.png\0../../x", 20)},
      {"nome lunghissimo", std::string(3000, 'a') + ".png"},
      {"solo punti", ".."},
      {"riservato", "CON.png"},
  };
  struct Caricamento {
    std::string percorso, campo;
  };
  const std::vector<Caricamento> moduli = {
      {"/inquilini/1/allegato/carica", "allegato"}, {"/ospiti/1/allegato/carica", "allegato"},
      {"/contratti/1/allegato/carica", "allegato"}, {"/impostazioni/logo", "logo"},
      {"/impostazioni/firma", "firma"}, {"/impostazioni/ripristina", "file_db"},
      {"/impostazioni/import-comuni", "file_csv"},
  };
  const auto& p = config::percorsi();
  const Impronta fuori_prima = fuori();
  for (const auto& m : moduli) {
    for (const auto& [forma, nome] : nomi) {
      SCOPED_TRACE(m.percorso + " con " + forma);
      auto r = c->post_multipart(m.percorso, {}, {{m.campo, nome, PNG_1X1, "image/png"}});
      EXPECT_LT(r.status, 500);
    }
  }
  // Attachments in their folder under a name of at most 255 bytes; the images
  // in the data folder under their own names.
  for (const auto& r : srv.db()->query("SELECT percorso FROM inquilino_allegati UNION ALL SELECT percorso FROM "
                                       "ospite_allegati UNION ALL SELECT percorso FROM contratto_allegati")) {
    const fs::path f = r.testo("percorso");
    EXPECT_EQ(f.parent_path(), p.ALLEGATI_DIR) << f;
    EXPECT_LE(f.filename().string().size(), 255u) << f;
    EXPECT_TRUE(fs::is_regular_file(f)) << f;
  }
  for (const char* immagine : {"logo", "firma"}) {
    auto valore = srv.db()->query_one("SELECT valore FROM impostazioni WHERE chiave = ?", {std::string(immagine) + "_path"});
    ASSERT_TRUE(valore) << immagine;
    EXPECT_EQ(fs::path(valore->testo("valore")), p.DATA_DIR / (std::string(immagine) + ".png")) << immagine;
  }
  for (auto it = fs::recursive_directory_iterator(p.DATA_DIR); it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_LE(it->path().filename().string().size(), 255u) << it->path();
  }
  EXPECT_EQ(fuori(), fuori_prima);
}

}  // namespace
