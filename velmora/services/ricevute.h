// Rent receipts: numbering per year, stamp duty, the link to the instalment
// acknowledged or to the short stay paid, what the receipt printed when it was
// issued (kept with it, so that it never changes), cancellation, the stamp
// number recorded after issue, and its PDF.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/elenchi.h"
#include "velmora/services/ricevuta_pdf.h"
#include "velmora/sqlite.h"

namespace velmora::ricevute {

inline constexpr const char* DATA_EMISSIONE_NON_VALIDA =
    "La data di emissione non è una data valida (formato AAAA-MM-GG).";
inline constexpr const char* PERIODO_NON_VALIDO =
    "Le date del periodo non sono date valide (formato AAAA-MM-GG).";
inline constexpr const char* NON_TROVATA = "Ricevuta non trovata.";
inline constexpr const char* IMPORTO_NON_POSITIVO = "L'importo deve essere positivo.";
inline constexpr const char* CONTRATTO_NON_TROVATO = "Contratto non trovato.";
inline constexpr const char* RATA_NON_TROVATA = "Rata non trovata.";
inline constexpr const char* SELEZIONARE_CONTRATTO = "Selezionare un contratto.";
inline constexpr const char* PERIODO_OBBLIGATORIO = "Indicare il periodo (da / a).";
inline constexpr const char* CREATA = "Ricevuta creata. Aprila o salvala dall'elenco con il pulsante PDF.";
// "Importo superiore a 77,47€: applicare marca da bollo da 2,00€.", from the
// figures of config.h.
std::string avviso_bollo();
inline constexpr const char* PERIODO_INVERTITO = "La fine del periodo non può precedere il suo inizio.";
inline constexpr const char* PROPRIETARIO_INCOMPLETO =
    "Per emettere una ricevuta servono il nome e il codice fiscale del proprietario: inseriscili in Impostazioni.";
inline constexpr const char* CONTRASSEGNO_NON_VALIDO =
    "Il numero del contrassegno della marca da bollo è di 14 cifre.";
inline constexpr const char* CAUSALE_MANCANTE = "Indicare a che titolo è stata ricevuta la somma.";
inline constexpr const char* GIA_ANNULLATA = "La ricevuta è già annullata.";
inline constexpr const char* SOGGIORNO_NON_TROVATO = "Soggiorno non trovato.";
inline constexpr const char* SOGGIORNO_SENZA_OSPITI =
    "La ricevuta del soggiorno è intestata all'ospite principale: aggiungi gli ospiti al soggiorno, poi registra di "
    "nuovo l'incasso.";
// What a stay's takings are for, as its receipt prints.
inline constexpr const char* CAUSALE_SOGGIORNO = "Canone di locazione breve";
inline constexpr const char* CONTRASSEGNO_SENZA_BOLLO =
    "La ricevuta non ha l'imposta di bollo: non c'è un contrassegno da indicare.";
inline constexpr const char* CONTRASSEGNO_ANNULLATA = "La ricevuta è annullata: il contrassegno non si cambia più.";
inline constexpr const char* CONTRASSEGNO_REGISTRATO = "Contrassegno della marca da bollo registrato sulla ricevuta.";
inline constexpr const char* CONTRASSEGNO_TOLTO = "Contrassegno della marca da bollo tolto dalla ricevuta.";
// Why a contract with valid receipts cannot be deleted.
inline constexpr const char* CONTRATTO_CON_RICEVUTE =
    "Il contratto ha ricevute emesse: non si può eliminare. Se è finito in anticipo, registrane la risoluzione; "
    "altrimenti annulla prima le sue ricevute.";
// "Ricevuta RIC-2026-0001 annullata: ...".
std::string annullata(std::string_view numero);
// The same for a stay's receipt.
std::string annullata_soggiorno(std::string_view numero);
inline constexpr const char* PDF_NON_GENERATO = "Impossibile generare il PDF della ricevuta.";

// The next free number of the year: "RIC-YYYY-" and one more than the highest
// sequence among the numbers of that form (at least four digits).
std::string prossimo_numero(Connessione& db, int anno);

// Whether a receipt issued in that year already has the number (as typed).
bool numero_usato(Connessione& db, std::string_view numero, int anno);
// The refusal of a hand-typed number already in use in the year.
std::string numero_gia_usato(std::string_view numero, int anno);

// For a contract (contratto_id) or for a short stay's takings (soggiorno_id,
// contratto_id left 0): the stay's receipt is made out to its head guest, for
// the stay's nights, with the tourist tax the host collected on a line of its
// own.
struct NuovaRicevuta {
  long long contratto_id = 0;
  std::optional<long long> soggiorno_id;
  double importo = 0;
  std::string periodo_da, periodo_a;
  std::optional<long long> pagamento_id;
  std::string data_emissione;  // empty: today
  std::string numero;          // empty: the next number of the issue year
  std::string metodo_pagamento, riferimento;  // kept on the receipt; empty: none
  std::optional<std::string> testo_custom;
  std::string causale;       // what it is for, as printed; empty: the rent
  std::string contrassegno;  // the stamp's 14 digits, when stamp duty applies
  bool genera_pdf = true;
};

// The amount as a receipt holds it: rounded to whole cents once, so that its
// figures, its words and the stamp-duty test read the same amount.
double importo_ricevuta(double importo);
// Whether stamp duty applies: above config::SOGLIA_BOLLO (D.P.R. 642/1972).
bool con_bollo(double importo);
// A stamp number as typed: blanks dropped; refused unless 14 digits.
Esito<std::string> leggi_contrassegno(std::string_view testo);

// Stores the receipt with its number and stamp duty, links it to its
// instalment, then writes its PDF; a failure of the PDF is swallowed (the
// receipt stays, without a PDF). Number, receipt and link are one write
// transaction, so two creations never share a number, also from two processes.
// Refused, with nothing written: an issue date or period that is not an ISO
// date, a period ending before it begins, an amount not above zero, a stamp
// number that is not 14 digits, the owner's name or fiscal code missing from
// the settings, a contract, instalment or stay that does not exist, a stay
// without guests, a given number that a receipt of the issue year already
// has. What the receipt prints is kept with it in the same transaction.
Esito<long long> crea_ricevuta(Connessione& db, const NuovaRicevuta& r);

// Writes the receipt's PDF again from what it printed at issue and stores its path.
// A file the receipt kept under another name is deleted, and forgotten by any
// other receipt that named it too. Failures throw (std::runtime_error with an
// Italian message).
std::filesystem::path rigenera_pdf(Connessione& db, long long ricevuta_id);

// The receipt number as a file name: "/", "\" and ":" (and control
// characters) become "-"; the file always lies directly in the receipts folder.
std::string nome_file(std::string_view numero);

// Where the receipt's PDF is written: the receipts folder's
// nome_file(numero).pdf, unless another receipt has the same number or keeps
// its PDF under that name; then the receipt's id is added to the name
// ("15-2025_42.pdf"), so that no two receipts ever share one file.
std::filesystem::path percorso_pdf(Connessione& db, long long ricevuta_id, std::string_view numero);

// The PDF the receipt stored, while it is a file of the receipts folder that
// no other receipt names too (a file shared by receipts of one number may
// hold the other's text); nothing otherwise.
std::optional<std::filesystem::path> pdf_salvato(Connessione& db, long long ricevuta_id);

// Removes a receipt's PDF file, only from the receipts folder: a path stored
// elsewhere (a database brought from another computer) is never touched. A
// failure leaves the file where it is.
void elimina_pdf(const std::string& percorso);

// The receipt list, newest issue first: every receipt column plus immobile
// (the property's name) and conduttori (the lessees, "Surname Name" joined by
// ", "; for a stay's receipt the guest it was made out to).
extern const elenchi::Elenco ELENCO;
// Only the receipts issued in that year, when one is given.
elenchi::Ricerca ricerca(std::optional<long long> anno);
// The year filter as typed: a text that is not a whole number, or 0, is no filter.
std::optional<long long> anno_filtro(std::string_view testo);
// The years that have receipts, newest first.
std::vector<std::string> anni(Connessione& db);

std::optional<Riga> carica(Connessione& db, long long id);

// The hand-made receipt form, one message at a time: a contract, an amount
// above zero, both period dates; the dates themselves (issue and period) are
// checked on creation.
Esito<NuovaRicevuta> leggi(const Modulo& modulo);

// Cancels the receipt: it keeps its number, is marked cancelled today (its PDF
// says ANNULLATA) and its instalment, which stays paid, can have a new
// receipt. Refused: a receipt that does not exist, one already cancelled.
Esito<std::string> annulla(Connessione& db, long long id);
// The same inside the caller's transaction, without writing the PDF (the
// caller writes it again after its commit): the receipt's number.
Esito<std::string> segna_annullata(Connessione& db, long long id);

// The stamp number recorded after issue, as typed (empty removes it): the
// receipt and its PDF say it from then on, the e-mailed copy too. Refused: a
// receipt that does not exist, one without stamp duty or cancelled, a number
// that is not 14 digits. The message for the landlord.
Esito<std::string> cambia_contrassegno(Connessione& db, long long id, std::string_view testo);

// The stay's receipts that are not cancelled, oldest first: id, numero_ricevuta.
std::vector<Riga> valide_del_soggiorno(Connessione& db, long long soggiorno_id);
// Every receipt of the stay, cancelled ones too, oldest first: id,
// numero_ricevuta, data_emissione, importo, con_bollo, annullata_il.
std::vector<Riga> del_soggiorno(Connessione& db, long long soggiorno_id);

// Whether the contract has receipts that are not cancelled (it cannot be
// deleted while it has).
bool ha_ricevute_valide(Connessione& db, long long contratto_id);

// The PDF sent by e-mail: a copy of the receipt, which says the stamp duty was
// paid on the original (with its stamp number), written apart from the
// receipt's own PDF. Failures throw.
std::filesystem::path pdf_copia_email(Connessione& db, long long ricevuta_id);

// The data the receipt prints: what it kept at issue. A receipt of an earlier
// version, which kept nothing, is drawn from the current data (landlord
// settings, tenants, property) and keeps that from then on.
ricevuta_pdf::DatiRicevuta _dati(Connessione& db, long long ricevuta_id);
// Who the receipt is made out to, as it prints them: "Surname Name (fiscal
// code)" joined by ", ".
std::string intestatari(const ricevuta_pdf::DatiRicevuta& d);
// The data drawn from the current records, for a receipt row.
ricevuta_pdf::DatiRicevuta _dati_attuali(Connessione& db, const Riga& ricevuta);
std::filesystem::path _genera_pdf(Connessione& db, long long ricevuta_id);
std::string _impostazione(Connessione& db, std::string_view chiave);

}  // namespace velmora::ricevute
