// Backups, restore and the maintenance tools of the settings page.
#include <filesystem>
#include <functional>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/guasti.h"
#include "velmora/orologio.h"
#include "velmora/routes/impostazioni.h"
#include "velmora/server/interno.h"
#include "velmora/services/backup.h"
#include "velmora/services/desktop.h"
#include "velmora/services/esporta.h"
#include "velmora/services/manutenzione.h"
#include "velmora/sqlite.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;
namespace fs = std::filesystem;

namespace {

// Used both as a JSON error by backup_path and as a page message by scarica_backup.
constexpr const char* BACKUP_NON_TROVATO = "Backup non trovato.";

using backup::Operazione;

// What the JSON twins say when the writing failed.
server::Spiegazione spiega(Operazione operazione) {
  return [operazione](const std::exception& e) { return backup::messaggio_errore(operazione, e); };
}

Json rivela(const std::string& file) { return desktop::rivela_in_cartella(file); }
Json apri(const std::string& file) { return desktop::apri_file(file); }

// The download variants: the file written, or the error page with what
// happened and what to do.
Risposta scarica(Richiesta& req, Operazione operazione, const std::function<fs::path()>& scrivi, const char* tipo) {
  fs::path file;
  try {
    file = scrivi();
  } catch (const std::exception& e) {
    database::close_db();
    return server::pagina_fallimento(
        req, Fallimento::guasto(guasti::classifica(e), backup::messaggio_errore(operazione, e)));
  }
  return server::send_file(file, file.filename().string(), false, tipo);
}

// --- backups

Risposta backup(Richiesta& req) {
  return scarica(req, Operazione::BACKUP, backup::nuovo_backup_manuale, "application/octet-stream");
}

Risposta backup_genera(Richiesta&) {
  return server::documento_json([] { return Esito<fs::path>(backup::nuovo_backup_manuale()); }, rivela,
                                spiega(Operazione::BACKUP));
}

Risposta elimina_backup(Richiesta& req) {
  const std::string nome = req.parametri["nome"];
  if (backup::elimina_backup_manuale(nome)) {
    req.flash("success", "Backup " + nome + " eliminato.");
  } else {
    req.flash("error", "Backup manuale non trovato: si possono eliminare solo i backup manuali.");
  }
  return alla_pagina("backup");
}

Risposta backup_path(Richiesta& req) {
  auto file = manutenzione::backup_per_nome(req.parametri["nome"]);
  return server::documento_json(
      [&file]() -> Esito<fs::path> {
        if (!file) return Fallimento::non_trovato(BACKUP_NON_TROVATO);
        return *file;
      },
      rivela, spiega(Operazione::BACKUP));
}

Risposta scarica_backup(Richiesta& req) {
  const std::string nome = req.parametri["nome"];
  auto file = manutenzione::backup_per_nome(nome);
  // The same lookup as in backup_path, but this address is followed as a link, so the refusal is a
  // message on the settings page and not JSON.
  if (!file) {
    req.flash("error", BACKUP_NON_TROVATO);
    return alla_pagina();
  }
  return server::send_file(*file, nome, false, "application/octet-stream");
}

Risposta ripristina(Richiesta& req) {
  const server::FileCaricato* file = req.file("file_db");
  if (!file || file->nome_file.empty()) {
    req.flash("error", "Seleziona un file di backup (.db).");
    return alla_pagina("backup");
  }
  // Read where the upload already is: the frame removes it with the request.
  try {
    backup::ripristina(file->percorso);
    req.flash("success", "Database ripristinato. Riavvia l'applicazione per applicare le modifiche.");
  } catch (const std::exception& e) {
    req.flash("error", backup::messaggio_errore(Operazione::RIPRISTINO, e));
  }
  return alla_pagina("backup");
}

// A backup or a safety copy of the backup folder, restored by its name: a
// wrong restore or reset is undone from the page, without looking for the file.
Risposta ripristina_backup(Richiesta& req) {
  auto file = manutenzione::backup_per_nome(req.parametri["nome"]);
  if (!file) {
    req.flash("error", BACKUP_NON_TROVATO);
    return alla_pagina("backup");
  }
  try {
    backup::ripristina(*file);
    req.flash("success", "Database ripristinato da " + req.parametri["nome"] +
                             ". Riavvia l'applicazione per applicare le modifiche.");
  } catch (const std::exception& e) {
    req.flash("error", backup::messaggio_errore(Operazione::RIPRISTINO, e));
  }
  return alla_pagina("backup");
}

// --- registry workbook

fs::path scrivi_anagrafica() {
  // The file name holds the current date, and both handlers below use the path returned by the
  // export.
  return esporta::export_anagrafica_excel(database::get_db(), config::percorsi().EXPORT_DIR /
                                                                  ("anagrafica_" + orologio::oggi() + ".xlsx"));
}

Risposta export_anagrafica(Richiesta& req) {
  return scarica(req, Operazione::ESPORTAZIONE, scrivi_anagrafica, esporta::TIPO_XLSX);
}

Risposta export_anagrafica_genera(Richiesta&) {
  return server::documento_json([] { return Esito<fs::path>(scrivi_anagrafica()); }, apri,
                                spiega(Operazione::ESPORTAZIONE));
}

// --- maintenance

// The check reads the whole file (a tenth of a second and more on a large
// store): it runs when the landlord asks (POST); reading its result does not.
Json con_statistiche(Json esito) {
  // The request's own connection: opening one more would cost more than the counts.
  esito["statistiche"] = manutenzione::statistiche_db(database::get_db()).json();
  return esito;
}

Risposta integrita(Richiesta&) {
  auto ultimo = manutenzione::ultimo_controllo();
  if (!ultimo) {
    return server::json(con_statistiche(
        {{"eseguito", false}, {"messaggio", "Il database non è ancora stato controllato da quando Velmora è aperto."}}));
  }
  Json esito = ultimo->json();
  esito["eseguito"] = true;
  return server::json(con_statistiche(std::move(esito)));
}

Risposta controlla_integrita(Richiesta&) {
  Json esito = manutenzione::controlla_integrita_ora().json();
  esito["eseguito"] = true;
  return server::json(con_statistiche(std::move(esito)));
}

Risposta esporta_tutto(Richiesta& req) {
  return scarica(req, Operazione::ESPORTAZIONE, manutenzione::esporta_tutto, "application/zip");
}

Risposta esporta_tutto_genera(Richiesta&) {
  return server::documento_json([] { return Esito<fs::path>(manutenzione::esporta_tutto()); }, rivela,
                                spiega(Operazione::ESPORTAZIONE));
}

Risposta dati_demo(Richiesta& req) {
  auto esito = manutenzione::carica_dati_demo(database::get_db());
  if (!esito) {
    server::flash_fallimento(req, esito.fallimento());
  } else {
    req.flash("success", *esito);
  }
  return alla_pagina("dati");
}

Risposta azzera_dati(Richiesta& req) {
  if (!manutenzione::conferma_azzera(req.form.testo("conferma"))) {
    req.flash("error", manutenzione::AZZERAMENTO_ANNULLATO);
    return alla_pagina("dati");
  }
  const bool anche_impostazioni = !req.form.testo("anche_impostazioni").empty();
  try {
    auto esito = manutenzione::azzera_dati(database::get_db(), anche_impostazioni);
    req.flash("success", manutenzione::messaggio_azzera(esito, anche_impostazioni));
  } catch (const std::exception& e) {
    req.flash("error", backup::messaggio_errore(Operazione::AZZERAMENTO, e));
  }
  return alla_pagina("dati");
}

Risposta import_comuni(Richiesta& req) {
  const server::FileCaricato* file = req.file("file_csv");
  if (!file || file->nome_file.empty()) {
    req.flash("error", manutenzione::SELEZIONA_CSV);
    return alla_pagina();
  }
  auto esito = manutenzione::import_comuni_file(database::get_db(), file->percorso);
  if (esito) {
    req.flash("success", manutenzione::messaggio_import(*esito));
  } else {
    req.flash("error", esito.errori().front());
  }
  return alla_pagina();
}

// The address of an endpoint taking a backup's name, without the name: the
// list appends each plain file name (letters, digits, "_", "-", "." only in
// the names the program writes).
std::string prefisso_nome(std::string_view endpoint) { return prima_e_dopo(endpoint, "nome")["prima"]; }

// The addresses the backup and maintenance sections use, for the settings
// pages only (other pages do not pay for them).
Json indirizzi(Richiesta& req) {
  if (!inizia_con(req.endpoint, "impostazioni.")) return false;
  return {{"backup", server::url_for("impostazioni.backup")},
          {"backup_genera", server::url_for("impostazioni.backup_genera")},
          {"scarica_backup", prefisso_nome("impostazioni.scarica_backup")},
          {"elimina_backup", prima_e_dopo("impostazioni.elimina_backup", "nome")},
          {"ripristina_backup", prima_e_dopo("impostazioni.ripristina_backup", "nome")},
          {"backup_path", prefisso_nome("impostazioni.backup_path")},
          {"ripristina", server::url_for("impostazioni.ripristina")},
          {"integrita", server::url_for("impostazioni.controlla_integrita")},
          {"esporta_tutto", server::url_for("impostazioni.esporta_tutto")},
          {"esporta_tutto_genera", server::url_for("impostazioni.esporta_tutto_genera")},
          {"export_anagrafica", server::url_for("impostazioni.export_anagrafica")},
          {"export_anagrafica_genera", server::url_for("impostazioni.export_anagrafica_genera")},
          {"dati_demo", server::url_for("impostazioni.dati_demo")},
          {"azzera_dati", server::url_for("impostazioni.azzera_dati")},
          {"import_comuni", server::url_for("impostazioni.import_comuni")},
          {"script", server::url_for("static", {{"filename", "js/impostazioni_dati.js"}})},
          {"css", server::url_for("static", {{"filename", "css/impostazioni_dati.css"}})}};
}

// What the backup section shows beside the list: the room the manual backups
// take, and the attachments the start moved aside.
Json stato_backup(Richiesta& req) {
  if (req.endpoint != "impostazioni.index") return false;
  Json orfani = Json::array();
  for (const auto& f : manutenzione::allegati_orfani()) {
    orfani.push_back({{"nome", f.nome}, {"dimensione_kb", f.dimensione_kb}});
  }
  const bool ci_sono = !orfani.empty();
  return {{"manuali_kb", backup::dimensione_manuali_kb()},
          {"ci_sono_orfani", ci_sono},
          {"orfani", std::move(orfani)},
          {"cartella_orfani", manutenzione::percorso_orfani()}};
}

}  // namespace

void registra_impostazioni_dati(server::App& app) {
  // Every GET that writes a file or opens an application is refused to other
  // sites, like the other desktop actions.
  app.gruppo("impostazioni", "/impostazioni")
      .azione_desktop("backup", "/backup", backup)
      .azione_desktop("backup_genera", "/backup-genera", backup_genera)
      .azione_desktop("backup_path", "/backup-path/<nome>", backup_path)
      .get("scarica_backup", "/backup/<nome>", scarica_backup)
      .post("elimina_backup", "/backup/<nome>/elimina", elimina_backup)
      .post("ripristina", "/ripristina", ripristina)
      .post("ripristina_backup", "/backup/<nome>/ripristina", ripristina_backup)
      .azione_desktop("export_anagrafica", "/export-anagrafica", export_anagrafica)
      .azione_desktop("export_anagrafica_genera", "/export-anagrafica-genera", export_anagrafica_genera)
      .post("import_comuni", "/import-comuni", import_comuni)
      .get("integrita", "/integrita", integrita)
      .post("controlla_integrita", "/integrita", controlla_integrita)
      .azione_desktop("esporta_tutto_genera", "/esporta-tutto-genera", esporta_tutto_genera)
      .azione_desktop("esporta_tutto", "/esporta-tutto", esporta_tutto)
      .post("dati_demo", "/dati-demo", dati_demo)
      .post("azzera_dati", "/azzera-dati", azzera_dati);
  app.valore_globale("url_dati", indirizzi);
  app.valore_globale("stato_backup", stato_backup);
}

}  // namespace velmora::routes
