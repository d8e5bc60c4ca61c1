// The demo data set and the reset of the store.
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/services/backup.h"
#include "velmora/services/credenziali.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/manutenzione.h"
#include "velmora/services/scadenze.h"
#include "velmora/testo.h"

namespace velmora::manutenzione {

namespace {

// The demo tenants' codes without their last character: the check letter is
// computed, so that the tenant form accepts them as they are.
constexpr std::string_view CF_ROSSI = "RSSMRA85M01H501";
// The codes follow the birth dates stored below: in 90A41 the A is January and 41 is day 1 plus
// the 40 that a woman's code adds, while in 85M01 the M is August and 01 the plain day. Change a
// code and its data_nascita in carica_dati_demo together.
constexpr std::string_view CF_VERDI = "VRDLGU90A41F205";

std::string codice_completo(std::string_view primi) {
  auto lettera = lettera_controllo(primi);
  // Reached only when none of the 26 letters passes, which means a wrong constant above and not
  // bad user input. It is thrown inside the transaction of carica_dati_demo, before the commit, so
  // no demo rows stay behind.
  if (!lettera) throw std::logic_error("codice fiscale di prova senza lettera di controllo");
  return std::string(primi) + *lettera;
}

// Tax regime, ISTAT percentage and state are fixed in the statement, so both demo contracts share
// them. The value db.esegui gives back serves as the new contract's id.
long long inserisci_contratto(Connessione& db, long long immobile, const char* tipo, double canone, double deposito,
                              const std::string& inizio, const std::string& fine, int giorno, int istat,
                              const std::string& oggi) {
  return db.esegui(
      "INSERT INTO contratti (immobile_id, tipo_contratto, regime_fiscale, canone_mensile, deposito_cauzionale, "
      "data_inizio, data_fine, giorno_scadenza_canone, aggiornamento_istat, percentuale_istat, stato, "
      "data_inserimento) VALUES (?, ?, 'cedolare_21', ?, ?, ?, ?, ?, ?, 75, 'attivo', ?)",
      {immobile, tipo, canone, deposito, inizio, fine, giorno, istat, oggi});
}

// Paths named by a column of a table; a table that cannot be read gives none.
void percorsi_da(Connessione& db, const char* sql, std::vector<fs::path>& file) {
  try {
    for (const auto& r : db.query(sql)) {
      // The column is read under the name percorso, so a query on a column with another name has
      // to alias it, as the one on ricevute does with pdf_path. Rows with an empty path name no
      // file and are passed over.
      std::string p = r.testo("percorso");
      if (!p.empty()) file.emplace_back(p);
    }
  } catch (const ErroreDatabase&) {
  }
}

// The user tables in the order that removes every child before its parent,
// each with its fixed statement.
// The records sent to the police go with their stays: new stays and guests
// take the freed ids and must not find them (the day's receipts stay).
const char* const CANCELLAZIONI[] = {
    "DELETE FROM alloggiati_invii",  "DELETE FROM alloggiati_appartamenti", "DELETE FROM copie_documenti_eliminate",
    // Expenses, co-owners and charges go before their contracts and properties.
    "DELETE FROM spesa_allegati",    "DELETE FROM spese",             "DELETE FROM comproprietari",
    "DELETE FROM oneri_acconti",     "DELETE FROM oneri_contratti",
    "DELETE FROM ricevute",          "DELETE FROM pagamenti",         "DELETE FROM identificazioni_ospiti",
    "DELETE FROM soggiorni_ospiti",
    "DELETE FROM soggiorni_brevi",   "DELETE FROM contratti_inquilini", "DELETE FROM contratto_allegati",
    "DELETE FROM log_istat",         "DELETE FROM contratti",         "DELETE FROM inquilino_allegati",
    "DELETE FROM ospite_allegati",   "DELETE FROM inquilini",         "DELETE FROM ospiti",
    "DELETE FROM immobili",
    // The tourist tax's notes on stays and properties, its payments and rules.
    "DELETE FROM imposta_esenzioni", "DELETE FROM imposta_strutture", "DELETE FROM imposta_versamenti",
    "DELETE FROM imposta_piattaforme", "DELETE FROM imposta_motivi", "DELETE FROM imposta_regole",
    "DELETE FROM imposta_comuni",
};

// A file deleted only when it is inside the data folder: a path stored in a
// restored database never reaches the rest of the disk.
void elimina_se_nostro(const fs::path& file) {
  std::error_code ec;
  if (!config::dentro_cartella(config::percorsi().DATA_DIR, file)) return;
  // symlink_status looks at the link itself, so a symbolic link is not a regular file here and
  // stays, as does a folder. The error code keeps a failed removal from throwing after the reset
  // has been committed.
  if (fs::is_regular_file(fs::symlink_status(file, ec))) fs::remove(file, ec);  // one that cannot go stays
}

}  // namespace

std::optional<char> lettera_controllo(std::string_view primi_quindici) {
  std::string codice(primi_quindici);
  // A placeholder sixteenth character gives the code its full length; the loop then overwrites it
  // with each letter from A to Z until the program's own check accepts one.
  codice.push_back('A');
  for (char c = 'A'; c <= 'Z'; ++c) {
    codice.back() = c;
    if (fiscale::valida_codice_fiscale(codice)) return c;
  }
  return std::nullopt;
}

Esito<std::string> carica_dati_demo(Connessione& db) {
  if (db.query_one("SELECT 1 AS c FROM immobili LIMIT 1")) return Errori{{DEMO_ARCHIVIO_NON_VUOTO}};
  const std::string oggi = orologio::oggi();
  const int anno = std::stoi(oggi.substr(0, 4));
  const std::string a = std::to_string(anno);

  // One transaction for all of it: a demo load either happens whole or not at all.
  Transazione t(db);
  long long immobile1 = db.esegui(
      "INSERT INTO immobili (nome, indirizzo, civico, cap, citta, provincia, codice_comune, tipo_immobile, foglio, "
      "particella, subalterno, categoria_catastale, rendita_catastale, aliquota_imu, data_inserimento) "
      "VALUES ('Bilocale Via Roma', 'Via Roma', '12', '00100', 'Roma', 'RM', 'H501', 'Appartamento', '45', '120', "
      "'7', 'A/3', 520.50, 0.0106, ?)",
      {oggi});
  long long immobile2 = db.esegui(
      "INSERT INTO immobili (nome, indirizzo, civico, cap, citta, provincia, codice_comune, tipo_immobile, "
      "categoria_catastale, rendita_catastale, aliquota_imu, data_inserimento) "
      "VALUES ('Monolocale Corso Italia', 'Corso Italia', '3', '20100', 'Milano', 'MI', 'F205', 'Appartamento', "
      "'A/4', 410.00, 0.0106, ?)",
      {oggi});
  const char* inquilino =
      "INSERT INTO inquilini (cognome, nome, codice_fiscale, data_nascita, telefono, email, nazionalita, "
      "data_inserimento) VALUES (?, ?, ?, ?, ?, ?, 'IT', ?)";
  long long rossi = db.esegui(inquilino, {"Rossi", "Mario", codice_completo(CF_ROSSI), "1985-08-01", "3331234567",
                                          "mario.rossi@example.com", oggi});
  long long verdi = db.esegui(inquilino, {"Verdi", "Luigia", codice_completo(CF_VERDI), "1990-01-01", "3479876543",
                                          "luigia.verdi@example.com", oggi});
  long long c1 = inserisci_contratto(db, immobile1, "4+4", 650, 1300, std::to_string(anno - 1) + "-01-01",
                                     std::to_string(anno + 3) + "-12-31", 5, 1, oggi);
  long long c2 = inserisci_contratto(db, immobile2, "transitorio", 500, 500, a + "-01-01", a + "-12-31", 1, 0, oggi);
  const char* parte = "INSERT INTO contratti_inquilini (contratto_id, inquilino_id, tipo_soggetto) VALUES (?, ?, 'conduttore')";
  db.esegui(parte, {c1, rossi});
  db.esegui(parte, {c2, verdi});

  int creati = scadenze::genera_pagamenti(db, c1) + scadenze::genera_pagamenti(db, c2);
  db.esegui(
      "UPDATE pagamenti SET data_pagamento = data_scadenza, importo_pagato = importo_dovuto, "
      "metodo_pagamento = 'Bonifico' WHERE data_pagamento IS NULL AND data_scadenza <= ? AND contratto_id IN (?, ?)",
      {oggi, c1, c2});
  database::scrivi_impostazione(db, "demo_caricati", "1");
  t.commit();
  return "Dati demo caricati: 2 immobili, 2 inquilini, 2 contratti e " + std::to_string(creati) +
         " rate (le scadute risultano già incassate). Esplora pure l'app; poi usa «Azzera dati» per "
         "ripartire da zero.";
}

bool conferma_azzera(std::string_view digitato) { return maiuscolo_ascii(trim(digitato)) == PAROLA_AZZERA; }

EsitoAzzera azzera_dati(Connessione& db, bool anche_impostazioni) {
  const auto& p = config::percorsi();
  EsitoAzzera esito;
  // Only this copy stops the reset: without it nothing is deleted. It holds
  // the files too, which the reset deletes, so that restoring it brings
  // everything back.
  esito.backup = backup::copia_di_sicurezza("pre_azzera_");

  std::vector<fs::path> file;
  percorsi_da(db, "SELECT percorso FROM contratto_allegati", file);
  percorsi_da(db, "SELECT percorso FROM inquilino_allegati", file);
  percorsi_da(db, "SELECT percorso FROM ospite_allegati", file);
  percorsi_da(db, "SELECT percorso FROM spesa_allegati", file);
  percorsi_da(db, "SELECT pdf_path AS percorso FROM ricevute", file);

  // One step: any statement that fails undoes the whole of it (the engine may
  // have rolled the transaction back already, and later statements must not
  // then run one by one outside it).
  Transazione t(db);
  db.esegui("UPDATE pagamenti SET ricevuta_id = NULL");
  for (const char* sql : CANCELLAZIONI) {
    db.esegui(sql);
    esito.eliminati += db.modifiche();
  }
  db.esegui("DELETE FROM impostazioni WHERE chiave = 'demo_caricati'");
  // The forms already saved led to records that are gone.
  db.esegui("DELETE FROM moduli_salvati");
  if (anche_impostazioni) {
    // The personal settings go back to their first values, except the daily
    // backup, which stays as the landlord chose it: a reset is no reason to
    // stop the safety copies.
    db.esegui("DELETE FROM impostazioni WHERE chiave <> 'backup_automatico'");
    for (const auto& [chiave, valore] : seed::DEFAULT_IMPOSTAZIONI) {
      db.esegui("INSERT OR IGNORE INTO impostazioni (chiave, valore) VALUES (?, ?)", {chiave, valore});
    }
  }
  t.commit();

  for (const auto& f : file) elimina_se_nostro(f);
  if (anche_impostazioni) {
    std::error_code ec;
    for (const auto& voce : fs::directory_iterator(p.DATA_DIR, ec)) {
      std::string nome = voce.path().filename().string();
      if (inizia_con(nome, "logo.") || inizia_con(nome, "firma.")) elimina_se_nostro(voce.path());
    }
    credenziali::rimuovi_password_smtp();
  }
  return esito;
}

std::string messaggio_azzera(const EsitoAzzera& esito, bool anche_impostazioni) {
  return "Dati azzerati (" + std::to_string(esito.eliminati) + " record eliminati)" +
         (anche_impostazioni ? " e impostazioni personali azzerate" : "") +
         ". Backup di sicurezza creato automaticamente.";
}

}  // namespace velmora::manutenzione
