// The e-mail that confirms a payment to the tenant: what it is written from
// (recipient, names, landlord, property, amount, receipt) and its sending,
// with the instalment's receipt attached on request.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "velmora/modulo.h"
#include "velmora/services/email.h"
#include "velmora/sqlite.h"

namespace velmora::conferma_pagamento {

inline constexpr const char* NON_TROVATO = "Pagamento non trovato.";
inline constexpr const char* SENZA_CONDUTTORI = "Gentile cliente";

struct Dati {
  explicit Dati(Riga rata) : p(std::move(rata)) {}
  Riga p;                    // the instalment, every column
  std::string destinatario;  // the first lessee's address that is not blank, as stored; "" when none
  std::string nomi;          // every lessee "Cognome Nome", joined by ", "; "Gentile cliente" when none
  std::string proprietario;  // the setting nome_proprietario
  std::string indirizzo;     // the property's address; "" when the contract is not there
  double importo = 0;        // the amount received, or the amount due while nothing was received
  std::string ricevuta;      // the number of the instalment's receipt, "" when it has none
  bool ha_ricevuta = false;  // the instalment is linked to a receipt
  bool smtp_ok = false;      // an SMTP server is set
};

// Absent when the instalment does not exist.
std::optional<Dati> raccogli(Connessione& db, long long pagamento_id);

// The subject and body the page offers, to be edited before sending.
std::string oggetto(const Dati& d);
std::string corpo(const Dati& d);

// Sends the message as posted: destinatario (trimmed), oggetto, corpo, and
// allega "1" to attach the instalment's receipt. The receipt's PDF goes as it
// is when its file is there, else it is written again; when it cannot be
// written the message leaves without it. Nothing about the sending is stored.
Esito<void> invia(Connessione& db, long long pagamento_id, const Modulo& campi);

// The PDF to attach for a receipt: with stamp duty, the copy that says it was
// paid on the original; otherwise its stored file when that lies in the
// receipts folder and exists, else the file written again now; empty when
// the receipt cannot be written.
std::filesystem::path _pdf_da_allegare(Connessione& db, long long ricevuta_id);

}  // namespace velmora::conferma_pagamento
