// The bank's side of the money: statements read from the bank's files, their
// movements kept once each, and the queue of the movements still to settle
// (matched to rents or stays, ignored with a reason, or recorded as an expense).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/sqlite.h"

namespace velmora::banca {

// One movement as the statement gives it.
struct Movimento {
  std::string data;         // booking date, ISO
  std::string data_valuta;  // value date, ISO, or ""
  double importo = 0;       // whole cents; money in is positive, money out negative
  std::string divisa = "EUR";
  std::string controparte, iban, descrizione, riferimento;
  size_t riga = 0;  // the line (or entry) of the file it was read from
};

struct Estratto {
  std::string formato;  // camt053, ofx, csv, xlsx
  std::string conto;    // the account the file names (IBAN or number), or ""
  std::vector<Movimento> movimenti;
};

// The reason of a refusal, tied to the file field of the import form.
inline constexpr const char* CAMPO_FILE = "file";
Fallimento rifiuto_file(std::string testo);
// "Riga N: ..." as the landlord reads it.
Fallimento rifiuto_riga(size_t riga, std::string_view testo, std::string_view unita = "Riga");

// What an import added.
struct Importato {
  long long importazione_id = 0;
  size_t aggiunti = 0;     // new movements
  size_t gia_presenti = 0;  // already imported by this or an overlapping statement
  size_t non_euro = 0;      // added but in another currency: listed, never matched
};
// Adds the statement's movements that are not stored yet. A movement is the
// same as a stored one when its account, reference (or, without one, dates,
// amount, counterparty and description) and its place among the equal ones of
// its file are the same: two equal movements of one statement both stay, and
// the same statement imported again, or one that overlaps it, adds nothing
// twice. One transaction.
Importato importa(Connessione& db, const Estratto& estratto, std::string_view nome_banca, std::string_view nome_file);

// The states of a movement.
inline constexpr const char* DA_ABBINARE = "da_abbinare";
inline constexpr const char* ABBINATO = "abbinato";
inline constexpr const char* IGNORATO = "ignorato";
inline constexpr const char* SPESA = "spesa";

// The movements waiting in the queue, newest first: every column of banca_movimenti.
std::vector<Riga> in_coda(Connessione& db, long long quanti, long long da);
long long quanti_in_coda(Connessione& db);
// The movements already settled, newest first, with their state and reason.
std::vector<Riga> sistemati(Connessione& db, long long quanti);
// The movements one import added: every column of banca_movimenti.
std::vector<Riga> dell_importazione(Connessione& db, long long importazione_id);
std::optional<Riga> movimento(Connessione& db, long long id);

inline constexpr const char* MOVIMENTO_NON_TROVATO = "Movimento bancario non trovato.";
inline constexpr const char* GIA_SISTEMATO = "Il movimento non è più in attesa: è già stato abbinato, ignorato o registrato.";
inline constexpr const char* MOTIVO_MANCANTE = "Scrivi il motivo per cui il movimento va ignorato.";
// Out of the queue with the reason the landlord gives (required).
Esito<void> ignora(Connessione& db, long long id, std::string_view motivo);
// Back in the queue (an ignored movement only).
Esito<void> rimetti_in_coda(Connessione& db, long long id);
// The movement settled by the expense recorded for it.
Esito<void> segna_spesa(Connessione& db, long long movimento_id, long long spesa_id);

// An upload of a table (CSV, XLSX) kept while the landlord checks its columns.
struct Caricamento {
  long long id = 0;
  std::string banca, nome_file, formato;
  std::string righe_json;  // the table as read, see banca_lettori.h
};
long long salva_caricamento(Connessione& db, const Caricamento& c);
std::optional<Caricamento> caricamento(Connessione& db, long long id);
void elimina_caricamento(Connessione& db, long long id);

// The imports made, newest first, at most `quante`: every column of
// banca_importazioni (date and time, bank, file, movements added and found
// already stored).
std::vector<Riga> importazioni(Connessione& db, long long quante);

// The names of the banks already used, for the import form.
std::vector<std::string> banche(Connessione& db);

}  // namespace velmora::banca
