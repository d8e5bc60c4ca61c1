// Rent receipts: numbering per year, stamp duty, the link to the instalment
// acknowledged, and the receipt's PDF written from the data of the moment.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/services/esito.h"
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

// The next free number of the year: "RIC-YYYY-" and one more than the highest
// sequence among the numbers of that form (at least four digits).
std::string prossimo_numero(Connessione& db, int anno);

struct NuovaRicevuta {
  long long contratto_id = 0;
  double importo = 0;
  std::string periodo_da, periodo_a;
  std::optional<long long> pagamento_id;
  std::string data_emissione;  // empty: today
  std::string numero;          // empty: the next number of the issue year
  std::string metodo_pagamento, riferimento;
  std::optional<std::string> testo_custom;
  bool genera_pdf = true;
};

// Stores the receipt with its number and stamp duty, links it to its
// instalment, then writes its PDF; a failure of the PDF is swallowed (the
// receipt stays, without a PDF). Number, receipt and link are one write
// transaction, so two creations never share a number, also from two processes.
// Refused, with nothing written: an issue date or period that is not an ISO
// date, an amount not above zero, a contract or instalment that does not exist.
Esito<long long> crea_ricevuta(Connessione& db, const NuovaRicevuta& r);

// Writes the receipt's PDF again from the current data and stores its path.
// Failures throw (std::runtime_error with an Italian message).
std::filesystem::path rigenera_pdf(Connessione& db, long long ricevuta_id);

// The receipt number as a file name: "/", "\" and ":" (and control
// characters) become "-"; the file always lies directly in the receipts folder.
std::string nome_file(std::string_view numero);

// The data the receipt prints, read now (landlord settings, tenants, property).
ricevuta_pdf::DatiRicevuta _dati(Connessione& db, long long ricevuta_id);
std::filesystem::path _genera_pdf(Connessione& db, long long ricevuta_id);
std::string _impostazione(Connessione& db, std::string_view chiave);

}  // namespace velmora::ricevute
