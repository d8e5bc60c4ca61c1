// The settings page: the values it shows, the owner and e-mail settings it
// saves, the test e-mail, and the logo and signature printed on receipts.
// Every outcome is returned as messages for the page; nothing here knows HTTP.
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/ricevuta_pdf.h"
#include "velmora/sqlite.h"

namespace velmora::impostazioni {

namespace fs = std::filesystem;

// A message for the page: category (success, error, info) and text.
struct Avviso {
  std::string categoria;
  std::string testo;
  bool operator==(const Avviso&) const = default;
};

// The owner fields, each both the form field and the settings key, in the
// order of the form.
inline constexpr std::array<std::string_view, 6> CAMPI_PROPRIETARIO = {
    "nome_proprietario",    "codice_fiscale_proprietario", "indirizzo_proprietario",
    "telefono_proprietario", "email_proprietario",          "giorni_alert_scadenza"};

// The outgoing e-mail fields stored as typed (trimmed); the password and the
// attach-receipt box are handled apart.
inline constexpr std::array<std::string_view, 6> CAMPI_EMAIL = {"smtp_server", "smtp_port",     "smtp_sicurezza",
                                                                 "smtp_utente", "smtp_mittente", "smtp_mittente_nome"};

// Image extensions accepted for the logo and the signature, in lower case.
inline constexpr std::array<std::string_view, 5> ESTENSIONI_IMMAGINE = {".png", ".jpg", ".jpeg", ".gif", ".bmp"};

// One of the two images printed on receipts.
struct Immagine {
  std::string_view base;    // file name without extension in the data folder, and the form field
  std::string_view chiave;  // settings key holding the stored file's full path
  ricevuta_pdf::Scatola scatola;  // where the receipt prints it: the stored copy is made for it
  const char* salvata;
  const char* rimossa;
  const char* non_stampabile;  // a stored file that fails the image checks; the reason follows
};
inline constexpr Immagine LOGO{"logo",
                               "logo_path",
                               ricevuta_pdf::SCATOLA_LOGO,
                               "Logo salvato. Apparirà sulle prossime ricevute.",
                               "Logo rimosso.",
                               "Il logo salvato non si può usare: le ricevute sono stampate senza finché non ne carichi un altro."};
inline constexpr Immagine FIRMA{"firma",
                                "firma_path",
                                ricevuta_pdf::SCATOLA_FIRMA,
                                "Firma salvata. Apparirà sulle prossime ricevute.",
                                "Firma rimossa.",
                                "La firma salvata non si può usare: le ricevute sono stampate senza finché non ne carichi un'altra."};

inline constexpr const char* SALVATE = "Impostazioni salvate.";
inline constexpr const char* EMAIL_SALVATE = "Impostazioni email salvate.";
inline constexpr const char* SENZA_DESTINATARIO_PROVA = "Inserisci un indirizzo per l'email di prova.";
inline constexpr const char* SENZA_IMMAGINE = "Seleziona un'immagine.";
inline constexpr const char* FORMATO_NON_SUPPORTATO = "Formato non supportato. Usa PNG, JPG, GIF o BMP.";
inline constexpr const char* OGGETTO_PROVA = "Email di prova - Velmora";
inline constexpr const char* CORPO_PROVA =
    "Questa è un'email di prova inviata da Velmora.\nSe la leggi, la configurazione funziona correttamente.";

// The page's values: imp (every setting but the SMTP password and the session
// key), variazioni (newest first), backups, n_comuni, n_stati, n_documenti,
// n_belfiore, tipi_contratto and regimi_fiscali (by ordine, nome), stat.
nlohmann::json valori_pagina(Connessione& db);

inline constexpr const char* CF_PROPRIETARIO_NON_VALIDO =
    "Il codice fiscale del proprietario non è valido: controlla i 16 caratteri.";
inline constexpr long long GIORNI_AVVISO_MIN = 1, GIORNI_AVVISO_MAX = 365, GIORNI_AVVISO_PREDEFINITI = 30;
inline constexpr const char* GIORNI_AVVISO_NON_VALIDI =
    "L'avviso scadenze contratti va indicato in giorni, con un numero intero da 1 a 365.";

// The days ahead the home page lists contracts ending in: a whole number
// 1-365 as typed, nothing otherwise.
std::optional<long long> leggi_giorni_avviso(std::string_view testo);
// The stored setting; the default when it is not one.
long long giorni_avviso(Connessione& db);

// Stores the six owner fields trimmed (the fiscal code in capitals) and the
// automatic-backup switch. Refused, with nothing stored: an owner's fiscal
// code that is not valid, a warning window that is not 1-365 days.
std::vector<Avviso> salva_proprietario(Connessione& db, const Modulo& form);

// Stores the e-mail settings; a password that is not empty goes to the
// system's credential store only, never to the settings table.
std::vector<Avviso> salva_email(Connessione& db, const Modulo& form);

// Sends the test message with the settings already saved.
Avviso email_prova(Connessione& db, const Modulo& form);

// The extension an uploaded name gives its image (lower case, ".png" when the
// name has none), or nothing when it is not an accepted one.
std::optional<std::string> estensione_immagine(std::string_view nome_file);

// Stores the upload at `contenuto` as the data folder's <base>.jpg (a JPEG)
// or <base>.png (any other image), reduced to the pixels its box on the
// receipt needs, after deleting the other files of that base name; returns
// the new path. Refused, with nothing touched: an extension that is not
// accepted, a file that is not a PNG, JPEG, GIF or BMP by its header, one
// larger than immagini::LATO_MASSIMO a side, one that cannot be decoded.
// A data folder that cannot be written throws.
Esito<fs::path> _salva_immagine(const Immagine& immagine, std::string_view nome_file, const fs::path& contenuto);

// An image upload: `nome_file` empty when no file was sent.
Avviso carica_immagine(Connessione& db, const Immagine& immagine, std::string_view nome_file,
                       const fs::path& contenuto);
// Forgets the image (the setting only: the file stays until replaced).
Avviso rimuovi_immagine(Connessione& db, const Immagine& immagine);

// The file the image's setting names, when it is the data folder's own
// <base>.<accepted extension> and exists; nothing for any other path. A
// relative path, as older versions stored under a relative data folder, is
// taken as that file of the data folder by its name.
std::optional<fs::path> immagine_attuale(Connessione& db, const Immagine& immagine);
// The same file, only when its header passes the image checks: the one the
// page shows and serves.
std::optional<fs::path> immagine_utilizzabile(Connessione& db, const Immagine& immagine);
// For a stored file that fails the checks (written by an older version), the
// page's warning with the reason; nothing otherwise.
std::optional<std::string> avviso_immagine(Connessione& db, const Immagine& immagine);
// The Content-Type of a stored image, from its extension.
std::string tipo_immagine(const fs::path& file);

}  // namespace velmora::impostazioni
