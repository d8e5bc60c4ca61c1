// What the landlord reads when something outside the program fails (another
// program holding the store, a file that cannot be written, a server that
// does not answer): an Italian sentence, never the words of the engine or of a
// library, a statement or a path of the data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "http/cliente.h"
#include "velmora/config.h"
#include "velmora/guasti.h"
#include "velmora/testo.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

// The test below puts an obstacle in the way of each request, and mostrato() reduces the answer,
// JSON or page, to the text a person would read.
class MessaggiItalianiTest : public ::testing::Test {
 protected:
  // Contract 7 and receipt 1 return in the URLs and file names below. The mail settings point at
  // port 1 of this machine, where a send is expected to be refused without leaving it.
  void SetUp() override {
    srv.db()->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES "
        "(1, 'Casa Roma', 'Via Roma', '10', '00100', 'Roma', 'RM');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES "
        "(7, 1, '4+4', 650, '2024-01-01', '2027-12-31', 'attivo');"
        "INSERT INTO contratti_inquilini VALUES (7, 1, 'conduttore');"
        "INSERT INTO ricevute (id, numero_ricevuta, data_emissione, contratto_id, importo) VALUES "
        "(1, 'RIC-2025-0001', '2025-03-01', 7, 650);"
        "INSERT OR REPLACE INTO impostazioni (chiave, valore) VALUES ('smtp_server', '127.0.0.1'), ('smtp_port', '1'), "
        "('smtp_sicurezza', 'nessuna'), ('smtp_mittente', 'io@esempio.it');");
    srv.avvia();
  }

  // The text shown: the JSON answer's messages, or the page's error messages.
  static std::string mostrato(const Pagina& p) {
    if (p.intestazione("Content-Type").find("application/json") != std::string::npos) {
      Json j = Json::parse(p.corpo);
      // Missing keys fall back to empty values, so one "errore" string and a list of "errori" both
      // work. An answer with neither gives an empty text, which the test counts as a failure.
      std::string testo = j.value("errore", "");
      for (const auto& e : j.value("errori", Json::array())) testo += " " + e.value("testo", "");
      return testo;
    }
    std::string testo;
    for (const auto& [categoria, m] : p.messaggi_in_chiaro()) {
      if (categoria == "error") testo += m + " ";
    }
    return testo.empty() ? p.corpo : testo;
  }

  // Its date ends the blocked PDF names, as in 2025-03-02. Declared before the server, it is built
  // first and destroyed last.
  OrologioFisso oggi{2025, 3, 2};
  ServerDiProva srv;
};

TEST_F(MessaggiItalianiTest, NessunaParolaDelMotoreODelleLibrerie) {
  const auto& percorsi = config::percorsi();
  auto c = srv.cliente();
  struct Caso {
    const char* nome;
    // Run in the loop and not when the table is built, so each obstacle appears at its own turn;
    // the last case undoes the third.
    std::function<Pagina()> chiedi;
    std::string atteso;  // a sentence the answer must hold, when it is known
  };
  // A folder bearing the file's name cannot be opened for writing, and the entry inside keeps it
  // from being removed as an empty one.
  auto cartella_al_posto = [](const fs::path& file) { fs::create_directories(file / "x"); };
  const std::vector<Caso> casi = {
      {"aggiornamenti con la rete assente",
       [&] {
         // The variable belongs to the whole process, so it is set for this request alone and
         // removed before the next case.
         setenv("https_proxy", "http://127.0.0.1:1", 1);
         auto p = c.get("/impostazioni/aggiornamenti");
         unsetenv("https_proxy");
         return p;
       },
       "Impossibile contattare il server degli aggiornamenti: controlla la connessione e riprova."},
      {"e-mail di prova a un server che rifiuta",
       [&] {
         return c.post("/impostazioni/email/prova", {{"destinatario_prova", "anna@esempio.it"}});
       },
       "Impossibile contattare il server della posta: controlla la connessione e riprova."},
      {"ricevuta con il suo PDF non scrivibile",
       [&] {
         cartella_al_posto(percorsi.RICEVUTE_DIR / "RIC-2025-0001.pdf");
         return c.get("/ricevute/1/pdf-json");
       },
       ""},
      {"modello RLI non scrivibile",
       [&] {
         cartella_al_posto(percorsi.EXPORT_DIR / "RLI_contratto_7_2025-03-02.pdf");
         return c.get("/contratti/7/rli-apri");
       },
       ""},
      {"report non scrivibile",
       [&] {
         cartella_al_posto(percorsi.EXPORT_DIR / "report_morosita_2025-03-02.pdf");
         return c.get("/report/morosita?export=pdf-path");
       },
       ""},
      {"ripristino da un file che non è un archivio",
       [&] {
         return c.post_multipart("/impostazioni/ripristina", {}, {{"file_db", "vecchio.db", std::string(4096, 'x')}});
       },
       ""},
      {"ricevuta con l'archivio tenuto da un altro programma",
       [&] {
         // The third case left a folder under this name. It must go, or the PDF would fail before
         // the lock is met.
         fs::remove_all(percorsi.RICEVUTE_DIR / "RIC-2025-0001.pdf");
         Connessione altro_programma(srv.db()->percorso());
         // IMMEDIATE takes SQLite's write lock at once, without waiting for a first change, so the
         // request finds the store already held.
         altro_programma.esegui("BEGIN IMMEDIATE");
         auto p = c.get("/ricevute/1/pdf-json");
         altro_programma.rollback();
         return p;
       },
       guasti::messaggio(guasti::Guasto::ARCHIVIO_OCCUPATO)},
  };
  const std::string dati = percorsi.DATA_DIR.string();
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.nome);
    const std::string testo = mostrato(caso.chiedi());
    EXPECT_FALSE(trim(testo).empty());
    if (!caso.atteso.empty()) {
      EXPECT_NE(testo.find(caso.atteso), std::string::npos) << testo;
    }
    // The search is case-sensitive, hence both spellings of some words. "error" also matches
    // inside "errore", so a shown sentence cannot use that Italian word either.
    for (const char* mai : {"locked", "SQL", "error", "Error", "failed", "Failed", "Couldn't", "not a database",
                            "UPDATE", "INSERT", "istruzione", "port 1", "errno"}) {
      EXPECT_EQ(testo.find(mai), std::string::npos) << mai << " in: " << testo;
    }
    EXPECT_EQ(testo.find(dati), std::string::npos) << testo;
  }
}

}  // namespace
