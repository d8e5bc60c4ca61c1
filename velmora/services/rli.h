// The registration summary of a lease: what the landlord needs to fill in the
// revenue agency's registration model, gathered from the contract and printed
// as one PDF.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/services/fiscale.h"
#include "velmora/sqlite.h"

namespace velmora::rli {

struct ContrattoRli {
  std::string tipologia;
  std::optional<long long> durata_anni;  // calendar years between the two dates
  std::string decorrenza, scadenza;       // as stored
  double canone_mensile = 0, canone_annuo = 0;
  std::string numero_registrazione, data_registrazione;
  bool cedolare = false;
  std::string aliquota;  // "21" when cedolare
};

struct ImmobileRli {
  std::string indirizzo, comune, provincia, codice_comune, foglio, particella, subalterno, categoria;
  std::optional<double> rendita;
};

struct Persona {
  std::string nome, cf;
};

struct DatiRli {
  ContrattoRli contratto;
  fiscale::ImpostaRegistro registro;
  ImmobileRli immobile;
  struct {
    std::string nome, cf, indirizzo;
  } locatore;
  std::vector<Persona> conduttori;
};

// The summary of a contract, or nothing when there is no such contract.
std::optional<DatiRli> _dati_rli(Connessione& db, long long contratto_id);

// Writes the summary into the export folder as
// "RLI_contratto_<id>_<today>.pdf" and gives its path; nothing when there is
// no such contract. A writing failure throws.
std::optional<std::filesystem::path> _genera_rli_file(Connessione& db, long long contratto_id);

// Writes (or replaces) the PDF, creating its folder; gives the destination.
std::filesystem::path genera_rli_pdf(const DatiRli& d, const std::filesystem::path& destinazione);

// A two-column block of labels and values; an empty value prints "—".
struct VoceSezione {
  std::string etichetta, valore;
};

}  // namespace velmora::rli
