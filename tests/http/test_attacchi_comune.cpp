#include <strings.h>

#include <sstream>

#include "http/test_attacchi.h"
#include "support/presa.h"
#include "support/supporto.h"
#include "velmora/config.h"

namespace velmora::test {

namespace {

// Two of most records, so that a delete has a row of its own to aim at.
const char* ARCHIVIO = R"sql(
INSERT INTO codici_stati_alloggiati (codice, nome_stato, codice_iso) VALUES
  ('100000100', 'ITALIA', NULL), ('100000215', 'FRANCIA', NULL);
INSERT INTO tipi_documento (codice, descrizione) VALUES ('PASOR', 'PASSAPORTO ORDINARIO');
INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES
  (1, 'Casa Roma', 'Via Roma', '10', '00100', 'Roma', 'RM'), (2, 'Bilocale', 'Via Po', '2', '10100', 'Torino', 'TO');
INSERT INTO inquilini (id, cognome, nome, email) VALUES (1, 'Rossi', 'Anna', 'anna@esempio.it'), (2, 'Verdi', 'Luca', NULL);
INSERT INTO ospiti (id, cognome, nome, sesso, data_nascita, stato_nascita_cod, cittadinanza_cod, tipo_documento,
                    numero_documento, luogo_rilascio_cod) VALUES
  (1, 'Dupont', 'Claire', 'F', '1990-04-12', '100000215', '100000215', 'PASOR', 'FR1', '100000215'),
  (2, 'Novak', 'Eva', 'F', '1985-01-02', '100000215', '100000215', 'PASOR', 'FR2', '100000215');
INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato,
                       aggiornamento_istat) VALUES
  (1, 1, '4+4', 650, '2025-01-01', '2028-12-31', 'attivo', 1),
  (2, 2, '4+4', 500, '2024-01-01', '2027-12-31', 'attivo', 0);
INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (2, 2, 'conduttore');
INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES
  (1, 1, '2025-05', '2025-05-05', 650), (2, 1, '2025-06', '2025-06-05', 650), (3, 2, '2025-06', '2025-06-05', 500);
INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_notti, numero_ospiti, canone_totale) VALUES
  (1, 2, '2025-06-01', '2025-06-05', 4, 1, 400), (2, 2, '2025-07-01', '2025-07-03', 2, 0, 200);
INSERT INTO soggiorni_ospiti VALUES (1, 1, 'singolo');
INSERT INTO variazioni_istat (id, anno, mese, variazione_pct) VALUES (1, 2025, 1, 1.5);
INSERT INTO tipi_contratto (codice, nome, rinnovo_anni, sistema, ordine) VALUES ('prova', 'Prova', 4, 0, 99);
INSERT INTO regimi_fiscali (codice, nome, aliquota, sistema, ordine) VALUES ('prova', 'Prova', 10, 0, 99);
INSERT INTO imposta_comuni (id, nome) VALUES (1, 'Torino'), (2, 'Roma');
INSERT INTO imposta_regole (id, comune_id, dal, al, tariffa_cent) VALUES
  (1, 1, '2025-01-01', '2025-06-30', 300), (2, 1, '2025-07-01', NULL, 350);
INSERT INTO imposta_piattaforme (id, comune_id, canale, dal) VALUES (1, 1, 'airbnb', '2025-01-01'), (2, 1, 'booking', '2025-03-01');
INSERT INTO imposta_motivi (id, comune_id, motivo) VALUES (1, 1, 'Accompagnatore di paziente'), (2, 1, 'Autista');
INSERT INTO imposta_versamenti (id, comune_id, data, importo_cent, periodo) VALUES
  (1, 1, '2025-04-16', 1200, '2025-T1'), (2, 1, '2025-07-16', 900, '2025-T2');
INSERT INTO imposta_strutture (immobile_id, categoria) VALUES (2, 'Appartamento');
INSERT INTO spese (id, immobile_id, contratto_id, data, categoria, importo, ripetibile) VALUES
  (1, 1, 1, '2025-03-01', 'condominio', 120, 1);
UPDATE impostazioni SET valore = 'Gianna Segreta' WHERE chiave = 'nome_proprietario';
)sql";

// Matches the start of the path relative to the data folder, so names such as database.db-wal
// count too, while a copy in a subfolder is still fingerprinted.
bool file_del_database(const std::string& nome) {
  return nome.rfind("database.db", 0) == 0;
}

}  // namespace

std::vector<std::string> RispostaGrezza::intestazioni(const std::string& nome) const {
  std::vector<std::string> trovate;
  std::istringstream righe(testa);
  std::string riga;
  while (std::getline(righe, riga)) {
    if (!riga.empty() && riga.back() == '\r') riga.pop_back();
    // The size test keeps the index in range, and the colon right after the name stops Content
    // from matching Content-Type. Case is ignored, as HTTP header names require.
    if (riga.size() > nome.size() && riga[nome.size()] == ':' && strncasecmp(riga.c_str(), nome.c_str(), nome.size()) == 0) {
      // Adds one more when a space follows the colon: for Location and "Location: /x" it cuts at 8
      // + 1 + 1 and gives /x. A line that ends at the colon reads the string's closing null and
      // gives an empty value.
      trovate.push_back(riga.substr(nome.size() + 1 + (riga[nome.size() + 1] == ' ')));
    }
  }
  return trovate;
}

void ArchivioAttaccato::SetUp() {
  // The update check must not reach the network: a proxy that refuses at once.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  srv.db()->esegui_script(ARCHIVIO);
  srv.avvia();
  c = std::make_unique<Cliente>(srv.cliente());
  // The files that belong to the records, made the way the pages make them.
  auto riuscito = [](const Pagina& p) {
    auto m = p.messaggi_in_chiaro();
    return !m.empty() && m.front().first == "success";
  };
  ASSERT_TRUE(riuscito(c->post("/pagamenti/1/registra", {{"data_pagamento", "2025-05-05"},
                                                          {"importo_pagato", "650"},
                                                          {"genera_ricevuta", "1"}})));
  ASSERT_TRUE(riuscito(c->post("/ricevute/crea", {{"contratto_id", "2"},
                                                  {"importo", "50"},
                                                  {"periodo_da", "2025-06-01"},
                                                  {"periodo_a", "2025-06-30"}})));
  for (const char* gruppo : {"inquilini", "ospiti", "contratti", "spese"}) {
    ASSERT_TRUE(riuscito(c->post_multipart(std::string("/") + gruppo + "/1/allegato/carica", {{"descrizione", "copia"}},
                                           {{"allegato", "documento.pdf", "%PDF-1.4 documento", "application/pdf"}})))
        << gruppo;
  }
  ASSERT_TRUE(riuscito(c->post_multipart("/impostazioni/logo", {}, {{"logo", "logo.png", PNG_1X1, "image/png"}})));
  auto backup = nlohmann::json::parse(c->get("/impostazioni/backup-genera").corpo);
  ASSERT_EQ(backup["ok"], true) << backup.dump();
  nome_backup = fs::path(backup["path"].get<std::string>()).filename().string();
}

// The environment belongs to the whole process: left set, the proxy would also reach the tests
// that run next.
void ArchivioAttaccato::TearDown() { unsetenv("https_proxy"); }

Impronta ArchivioAttaccato::impronta() {
  Impronta i;
  auto db = srv.db();
  for (const auto& t : db->query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    const std::string tabella = t.testo("name");
    std::string righe;
    long long n = 0;
    // The fixed order makes equal content give equal text; SQLite promises none without it.
    for (const auto& r : db->query("SELECT * FROM \"" + tabella + "\" ORDER BY rowid")) {
      righe += r.json().dump() + "\n";
      ++n;
    }
    i["tabella " + tabella] = std::to_string(n) + " righe, " + std::to_string(std::hash<std::string>{}(righe));
  }
  const fs::path& dati = config::percorsi().DATA_DIR;
  for (auto it = fs::recursive_directory_iterator(dati); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relativo = it->path().lexically_relative(dati);
    // The rows were read above, and SQLite may rewrite these bytes with no row changed.
    if (file_del_database(relativo.string())) continue;
    std::string& voce = i["file " + relativo.string()];
    // Links come first because is_regular_file() follows them and would fingerprint the target
    // instead.
    if (it->is_symlink()) {
      voce = "collegamento a " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      const std::string contenuto = leggi_file(it->path());
      voce = std::to_string(contenuto.size()) + " byte, " + std::to_string(std::hash<std::string>{}(contenuto));
    } else {
      voce = "cartella";
    }
  }
  return i;
}

RispostaGrezza ArchivioAttaccato::grezza(const std::string& metodo, const std::string& target,
                                         const std::string& intestazioni, const std::string& corpo) {
  std::string testa = metodo + " " + target + " HTTP/1.1\r\n";
  auto manca = [&](const char* nome) {
    // The leading line break lets the first header match like the others and ties the name to the
    // start of a line, so X-Host does not pass for Host.
    std::string cerca = std::string("\r\n") + intestazioni;
    std::string minuscolo = cerca;
    for (auto& ch : minuscolo) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    std::string nome_minuscolo = std::string("\r\n") + nome + ":";
    for (auto& ch : nome_minuscolo) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return minuscolo.find(nome_minuscolo) == std::string::npos;
  };
  if (manca("Host")) testa += "Host: " + host() + "\r\n";
  testa += intestazioni;
  if (manca("Connection")) testa += "Connection: close\r\n";
  // A POST with no body still declares a length of 0.
  if (!corpo.empty() || metodo == "POST") testa += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
  Presa presa(srv.porta());
  presa.invia(testa + "\r\n" + corpo);
  std::string risposta = presa.ricevi(5000);
  RispostaGrezza r;
  size_t fine_testa = risposta.find("\r\n\r\n");
  r.testa = risposta.substr(0, fine_testa);
  // With no blank line the whole answer stays in testa and the body is empty; otherwise 4 skips
  // the two line breaks.
  r.corpo = fine_testa == std::string::npos ? "" : risposta.substr(fine_testa + 4);
  // Skips the 9 characters of the version: "HTTP/1.1 403 Forbidden" gives 403. Any other start
  // leaves status at its initial value.
  if (risposta.rfind("HTTP/1.1 ", 0) == 0) r.status = std::atoi(risposta.c_str() + 9);
  return r;
}

}  // namespace velmora::test
