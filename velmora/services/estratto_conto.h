// The statement of account of a tenant (every contract they are part of) or
// of one contract: the instalments due up to a day (today unless a later day
// is asked), what each received and what is still owed on it, and the
// balance owed on that day. The statement report, the statement page, its PDF
// and the reminders all read their figures from here.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/report.h"
#include "velmora/sqlite.h"

namespace velmora::estratto_conto {

enum class Di { inquilino, contratto };

inline constexpr const char* INQUILINO_NON_TROVATO = "Inquilino non trovato.";
inline constexpr const char* CONTRATTO_NON_TROVATO = "Contratto non trovato.";
inline constexpr const char* DATA_NON_VALIDA = "La data dell'estratto conto non è una data valida (gg/mm/aaaa).";
inline constexpr const char* DATA_PASSATA =
    "L'estratto conto arriva almeno a oggi: scegli oggi o una data successiva.";

struct Rata {
  long long id = 0, contratto_id = 0;
  std::string immobile, mese_competenza, data_scadenza, data_pagamento;
  std::string ricevute;  // the numbers of its receipts not cancelled, ", " between them
  double dovuto = 0, pagato = 0;
  double residuo = 0;    // still owed, in whole cents
  double eccedenza = 0;  // paid beyond what was due, in whole cents
  pagamenti::StatoRata stato = pagamenti::StatoRata::da_pagare;  // as of today
};

struct Estratto {
  Di di = Di::inquilino;
  long long id = 0;
  std::string intestatario;  // "Rossi Mario", or the contract's property and start
  std::string email;         // the tenant's address, or the first lessee's of a contract; "" when none
  std::string al;            // the last due date included, ISO
  std::vector<Rata> rate;    // by due date
  double dovuto = 0, pagato = 0;
  double da_pagare = 0;       // the sum of what is still owed on each instalment
  double pagato_in_piu = 0;   // the sum of what was paid beyond what was due
  double saldo = 0;           // da_pagare less pagato_in_piu: below zero the tenant is in credit
  long long in_ritardo = 0;   // instalments still owed whose due date is before today
};

// The statement up to `al` (ISO; empty for today). Refused: a text that is not
// a date, a day before today (the payments are those recorded so far, so an
// earlier day would not be what it was then). Not found: the tenant or the
// contract.
Esito<Estratto> calcola(Connessione& db, Di di, long long id, std::string_view al = "");

// The statement as a report record (the preview, the PDF and the workbook).
report::DatiReport come_report(const Estratto& e);

// The PDF in the export folder, named after the statement and its day; a
// second one of the same day replaces the first. Any failure throws.
std::filesystem::path scrivi_pdf(const Estratto& e);

inline constexpr const char* PDF_NON_SCRITTO = "Impossibile generare il PDF dell'estratto conto.";

// The subject and text offered to send the statement, to be edited.
std::string oggetto_email(const Estratto& e);
std::string corpo_email(const Estratto& e, std::string_view proprietario);

// Sends the message with the statement's PDF attached, through the mail
// settings (email::invia_email): refused without a recipient or mail settings.
Esito<void> invia(Connessione& db, const Estratto& e, std::string_view destinatario, std::string_view oggetto,
                  std::string_view corpo);

// "Saldo dovuto al 04/01/2027: € 650,00", or the tenant's credit.
std::string frase_saldo(const Estratto& e);

}  // namespace velmora::estratto_conto
