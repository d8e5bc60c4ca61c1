/*
 * Backs the settings page: it gathers the values shown there, checks and stores the owner's and
 * the email forms, sends a test message and keeps the images meant for print. Settings are key and
 * value pairs in the store, so the functions share only that store and the data folder. Refused
 * input comes back as an Avviso of kind "error", while a disk failure during an image save is
 * thrown. An image lives in two places, a file with a fixed base name and a setting with its path:
 * the file is written first, the setting after, and reading checks that the two agree.
 */
#include "velmora/services/impostazioni.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/disco.h"
#include "velmora/numeri.h"
#include "velmora/services/backup.h"
#include "velmora/services/controlli.h"
#include "velmora/services/credenziali.h"
#include "velmora/services/email.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/immagini.h"
#include "velmora/services/manutenzione.h"
#include "velmora/testo.h"

namespace velmora::impostazioni {

using Json = nlohmann::json;

namespace {

// A check box counts as ticked when its field came with a value.
const char* spunta(const Modulo& form, std::string_view campo) {
  auto v = form.get(campo);
  // Browsers leave an unticked box out of the form, so absence must be stored as "0"; skipping it
  // would keep the old tick.
  return v && !v->empty() ? "1" : "0";
}

Json righe(Connessione& db, std::string_view sql) {
  Json out = Json::array();
  for (const auto& r : db.query(sql)) out.push_back(r.json());
  return out;
}

// The query must name its column n and give back a row, since the result is dereferenced at once;
// a COUNT without GROUP BY does so even on an empty table.
long long conta(Connessione& db, std::string_view sql) { return db.query_one(sql)->intero("n"); }

// The comparison is exact: the extension must come with its dot and in lower case.
bool estensione_accettata(std::string_view estensione) {
  return std::find(ESTENSIONI_IMMAGINE.begin(), ESTENSIONI_IMMAGINE.end(), estensione) != ESTENSIONI_IMMAGINE.end();
}

}  // namespace

// Every setting but the two excluded keys goes to the page, so a new secret kept among the
// settings must be added to the exclusion in the query.
Json valori_pagina(Connessione& db) {
  Json imp = Json::object();
  // Neither secret ever reaches the page.
  for (const auto& r : db.query("SELECT chiave, valore FROM impostazioni "
                                "WHERE chiave NOT IN ('smtp_password', 'chiave_sessione')")) {
    imp[r.testo("chiave")] = r.testo("valore");
  }
  Json backups = Json::array();
  for (const auto& b : backup::lista_backup()) {
    backups.push_back({{"nome", b.nome}, {"percorso", b.percorso}, {"dimensione_kb", b.dimensione_kb}, {"data", b.data}, {"manuale", b.manuale}});
  }
  Json copie = Json::array();
  for (const auto& b : backup::lista_copie_sicurezza()) {
    copie.push_back({{"nome", b.nome}, {"dimensione_kb", b.dimensione_kb}, {"data", b.data},
                     {"occasione", backup::occasione_copia(b.nome)}});
  }
  // Counted ahead of the result and in its own try: a failure here leaves 0, while one in the
  // other counts still reaches the caller.
  long long belfiore = 0;
  try {
    belfiore = conta(db, "SELECT COUNT(*) AS n FROM comuni_belfiore");
  } catch (const ErroreDatabase&) {
    // A store whose table is missing or damaged: shown as not loaded.
  }
  return {{"imp", std::move(imp)},
          {"variazioni", righe(db, "SELECT * FROM variazioni_istat ORDER BY anno DESC, mese DESC")},
          {"backups", std::move(backups)},
          {"copie_sicurezza", std::move(copie)},
          {"n_comuni", conta(db, "SELECT COUNT(*) AS n FROM comuni")},
          {"n_stati", conta(db, "SELECT COUNT(*) AS n FROM codici_stati_alloggiati")},
          {"n_documenti", conta(db, "SELECT COUNT(*) AS n FROM tipi_documento")},
          {"n_belfiore", belfiore},
          {"tipi_contratto", righe(db, "SELECT * FROM tipi_contratto ORDER BY ordine, nome")},
          {"regimi_fiscali", righe(db, "SELECT * FROM regimi_fiscali ORDER BY ordine, nome")},
          {"stat", manutenzione::statistiche_db(db).json()}};
}

// Both limits are accepted. The form and the stored value pass through this same check, so they
// cannot disagree on what is valid.
std::optional<long long> leggi_giorni_avviso(std::string_view testo) {
  auto n = leggi_intero(testo);
  if (!n || *n < GIORNI_AVVISO_MIN || *n > GIORNI_AVVISO_MAX) return std::nullopt;
  return n;
}

// A stored value that is not a number within the limits gives the default instead of an error.
long long giorni_avviso(Connessione& db) {
  return leggi_giorni_avviso(database::leggi_impostazione(db, "giorni_alert_scadenza").value_or(""))
      .value_or(GIORNI_AVVISO_PREDEFINITI);
}

// All the checks come before the first write and the first refusal ends the call, so the user sees
// one error at a time. An empty code, email or number of days is not refused.
std::vector<Avviso> salva_proprietario(Connessione& db, const Modulo& form) {
  // The receipts print the owner's code: checked as a tenant's, blanks
  // removed, in capitals. A refusal stores nothing.
  const std::string cf = controlli::pulisci_codice_fiscale(form.testo("codice_fiscale_proprietario"));
  if (!cf.empty() && !controlli::codice_fiscale_valido(cf)) return {{"error", CF_PROPRIETARIO_NON_VALIDO}};
  const std::string email = form.testo("email_proprietario");
  if (!email.empty() && !controlli::email_valida(email)) {
    return {{"error", controlli::email_non_valida("Email «" + abbrevia(email, 60) + "»")}};
  }
  const std::string giorni = form.testo("giorni_alert_scadenza");
  if (!giorni.empty() && !leggi_giorni_avviso(giorni)) return {{"error", GIORNI_AVVISO_NON_VALIDI}};
  // One form, one commit: a failure half-way stores none of it.
  Transazione t(db);
  for (auto campo : CAMPI_PROPRIETARIO) database::scrivi_impostazione(db, campo, form.testo(campo));
  // Written after the loop, so the cleaned code is what stays, whatever the loop stored.
  database::scrivi_impostazione(db, "codice_fiscale_proprietario", cf);
  database::scrivi_impostazione(db, "backup_automatico", spunta(form, "backup_automatico"));
  t.commit();
  return {{"success", SALVATE}};
}

// Unlike the owner's form, this one is saved in part: a password that cannot be kept or a wrong
// sender address adds an error, and the other fields are still stored. The result can therefore
// hold two errors followed by the success notice.
std::vector<Avviso> salva_email(Connessione& db, const Modulo& form) {
  std::vector<Avviso> avvisi;
  // The password exactly as typed; an empty field keeps the stored one.
  std::string password = form.get("smtp_password").value_or("");
  if (!password.empty()) {
    // The copy in the settings is blanked only once the credential store has taken the new
    // password; on failure it is left as it was.
    if (credenziali::salva_password_smtp(password)) {
      // A password of an earlier version, kept in the clear, is no longer needed.
      database::scrivi_impostazione(db, "smtp_password", "");
    } else {
      avvisi.push_back({"error", std::string(credenziali::NON_DISPONIBILE)});
    }
  }
  std::string mittente = form.testo("smtp_mittente");
  // An empty sender is valid and is stored, which is how the address is cleared.
  bool mittente_ok = mittente.empty() || controlli::email_valida(mittente);
  if (!mittente_ok) {
    avvisi.push_back({"error", controlli::email_non_valida("Indirizzo mittente «" + abbrevia(mittente, 60) + "»") +
                                   " L'indirizzo salvato in precedenza resta."});
  }
  Transazione t(db);
  for (auto campo : CAMPI_EMAIL) {
    if (campo != "smtp_mittente" || mittente_ok) database::scrivi_impostazione(db, campo, form.testo(campo));
  }
  database::scrivi_impostazione(db, "email_allega_ricevuta", spunta(form, "email_allega_ricevuta"));
  t.commit();
  avvisi.push_back({"success", EMAIL_SALVATE});
  return avvisi;
}

// Only the recipient is taken from the form. The form is not passed on to the sending, so server
// settings typed but not yet saved are not what gets tried.
Avviso email_prova(Connessione& db, const Modulo& form) {
  std::string destinatario = form.testo("destinatario_prova");
  if (destinatario.empty()) return {"error", SENZA_DESTINATARIO_PROVA};
  if (!controlli::email_valida(destinatario)) return {"error", controlli::email_non_valida("Destinatario della prova")};
  auto esito = email::invia_email(db, destinatario, OGGETTO_PROVA, CORPO_PROVA);
  if (!esito) return {"error", "Invio non riuscito: " + esito.fallimento().testo()};
  return {"success", "Email di prova inviata a " + destinatario + "."};
}

std::optional<std::string> estensione_immagine(std::string_view nome_file) {
  // Only the last component of the name counts: a browser on another system
  // may send a whole path.
  auto barra = nome_file.find_last_of("/\\");
  // Without this cut a dot in a folder would be taken for the extension: "C:\foto.vecchie\logo"
  // would give ".vecchie\logo".
  if (barra != std::string_view::npos) nome_file.remove_prefix(barra + 1);
  auto punto = nome_file.rfind('.');
  // A name with no dot passes as ".png". This is only a first filter, since the saved file takes
  // its extension from the converted copy.
  std::string estensione = punto == std::string_view::npos ? ".png" : minuscolo_ascii(nome_file.substr(punto));
  if (!estensione_accettata(estensione)) return std::nullopt;
  return estensione;
}

namespace {

// Writes the bytes at `file` and puts them on disk; a failure throws with the
// system's error number, the partial file removed.
void scrivi_su_disco(const fs::path& file, const std::string& byte) {
  // Holds the first failure's error number, 0 while all is well; EIO stands in when the library
  // left errno at 0, so that a failure is never read as success.
  int numero = 0;
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
    if (std::fwrite(byte.data(), 1, byte.size(), f) != byte.size()) numero = errno ? errno : EIO;
    // Buffered bytes may reach the system only at the close, so a full disk can show up here after
    // a fwrite that succeeded.
    if (std::fclose(f) != 0 && !numero) numero = errno ? errno : EIO;
  } else {
    numero = errno ? errno : EIO;
  }
  if (!numero) numero = disco::sincronizza_file(file);
  if (numero) {
    // A separate code for the removal: if that fails too, the exception still carries the original
    // error.
    std::error_code ec;
    fs::remove(file, ec);
    throw fs::filesystem_error("Impossibile salvare l'immagine", file, std::error_code(numero, std::generic_category()));
  }
}

}  // namespace

// Returns the path of the saved file and leaves the setting to the caller. Unsuitable content
// comes back as a failure, before anything is written; disk errors are thrown.
Esito<fs::path> _salva_immagine(const Immagine& immagine, std::string_view nome_file, const fs::path& contenuto) {
  if (!estensione_immagine(nome_file)) return Errori{{FORMATO_NON_SUPPORTATO}};
  // What the file is comes from its header, never from its name; only then is it decoded.
  auto intestazione = immagini::esamina(contenuto);
  if (!intestazione) return intestazione.fallimento();
  // The copy's size in pixels follows from the box in millimetres that the image fills in print.
  const auto& scatola = immagine.scatola;
  auto copia = immagini::copia_ridotta(contenuto, *intestazione,
                                       immagini::lati_per_stampa(scatola.larghezza_mm, scatola.altezza_mm));
  if (!copia) return copia.fallimento();

  config::ensure_dirs();
  const fs::path cartella = config::percorsi().DATA_DIR;
  // The extension is that of the copy, not of the upload, so the two may differ.
  const fs::path destinazione = cartella / (std::string(immagine.base) + copia->estensione);
  // The new image is whole on disk before the old ones go.
  const fs::path provvisorio = disco::percorso_provvisorio(destinazione);
  scrivi_su_disco(provvisorio, copia->byte);
  std::error_code ec;
  // One file per base name is meant to remain: a new ".png" removes an earlier ".jpg". The
  // destination itself is skipped because the rename replaces it.
  for (auto altra : ESTENSIONI_IMMAGINE) {
    fs::path vecchia = cartella / (std::string(immagine.base) + std::string(altra));
    if (vecchia != destinazione) fs::remove(vecchia, ec);  // one that cannot be deleted is left
  }
  fs::rename(provvisorio, destinazione, ec);
  if (ec) {
    // Reusing `ec` here would overwrite the rename's error before it is thrown.
    std::error_code ignorato;
    fs::remove(provvisorio, ignorato);
    throw fs::filesystem_error("Impossibile salvare l'immagine", destinazione, ec);
  }
  // The file's bytes are already synced; this does the same for the folder entry the rename
  // changed.
  disco::sincronizza_cartella(cartella);
  return destinazione;
}

Avviso carica_immagine(Connessione& db, const Immagine& immagine, std::string_view nome_file,
                       const fs::path& contenuto) {
  if (nome_file.empty()) return {"error", SENZA_IMMAGINE};
  auto percorso = _salva_immagine(immagine, nome_file, contenuto);
  if (!percorso) return {"error", percorso.errori().front()};
  // Reached only when the file is in place, so a refused or failed upload leaves the setting as it
  // was.
  database::scrivi_impostazione(db, immagine.chiave, percorso->string());
  return {"success", immagine.salvata};
}

// Only the setting is emptied. The file stays in the data folder, but immagine_attuale starts from
// the setting and so finds no image.
Avviso rimuovi_immagine(Connessione& db, const Immagine& immagine) {
  database::scrivi_impostazione(db, immagine.chiave, "");
  return {"success", immagine.rimossa};
}

// The stored path is checked, not simply opened: the file returned is always the data folder's
// own, built from the name alone.
std::optional<fs::path> immagine_attuale(Connessione& db, const Immagine& immagine) {
  fs::path percorso = database::leggi_impostazione(db, immagine.chiave).value_or("");
  if (percorso.empty()) return std::nullopt;
  const fs::path cartella = config::percorsi().DATA_DIR;
  std::string nome = percorso.filename().string();
  auto estensione = estensione_immagine(nome);
  // The extension comes back in lower case, or as ".png" when there is none, so a stored name
  // ending in ".PNG" or lacking an extension fails this comparison.
  if (!estensione || nome != std::string(immagine.base) + *estensione) return std::nullopt;
  // Only the data folder's own file, and not through a link that leads out of it.
  fs::path file = cartella / nome;
  std::error_code ec, ec_file;
  if (!config::dentro_cartella(cartella, file) || !fs::is_regular_file(file, ec)) return std::nullopt;
  // For a relative path only the file name counts; its folders are ignored.
  if (percorso.is_relative()) return file;
  // An absolute path must lead to the same file once links and ".." are resolved. Each call has
  // its own error code, since a success in the second would clear a failure of the first.
  auto indicato = fs::weakly_canonical(percorso, ec);
  auto proprio = fs::weakly_canonical(file, ec_file);
  if (ec || ec_file || indicato != proprio) return std::nullopt;
  return file;
}

// Also asks that the header be readable. It gives no reason when it is not; avviso_immagine does.
std::optional<fs::path> immagine_utilizzabile(Connessione& db, const Immagine& immagine) {
  auto file = immagine_attuale(db, immagine);
  if (!file || !immagini::esamina(*file)) return std::nullopt;
  return file;
}

// Nothing is returned both when no image is set and when the image is good; a text means a file is
// there but its header was refused.
std::optional<std::string> avviso_immagine(Connessione& db, const Immagine& immagine) {
  auto file = immagine_attuale(db, immagine);
  if (!file) return std::nullopt;
  auto esame = immagini::esamina(*file);
  if (esame) return std::nullopt;
  return std::string(immagine.non_stampabile) + " " + esame.errori().front();
}

// Goes by the name alone, without opening the file; an extension not listed here is served as PNG.
std::string tipo_immagine(const fs::path& file) {
  std::string estensione = minuscolo_ascii(file.extension().string());
  if (estensione == ".jpg" || estensione == ".jpeg") return "image/jpeg";
  if (estensione == ".gif") return "image/gif";
  if (estensione == ".bmp") return "image/bmp";
  return "image/png";
}

}  // namespace velmora::impostazioni
