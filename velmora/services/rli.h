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

// A period in whole years, months and days, the end day included.
struct Durata {
  int anni = 0, mesi = 0, giorni = 0;
};
// From the first day to the last one, both included (01/01/2026-31/12/2028 is
// 3 years); nothing when a date is not an ISO date or the end is before the start.
std::optional<Durata> durata(std::string_view inizio, std::string_view fine);
// "3 anni", "1 anno", "1 anno e 6 mesi", "2 anni, 1 mese e 3 giorni"; "" for a zero period.
std::string testo_durata(const Durata& d);

// One yearly registration-tax payment after the first year.
struct Annualita {
  int numero = 0;             // 2 for the second year
  std::string decorrenza;     // ISO: the anniversary it starts on
  std::string scadenza;       // ISO: the last day to pay it
};
// The later years of a lease from `inizio` to `fine`, each paid within 30 days
// of its anniversary; none when a date is not an ISO date.
std::vector<Annualita> annualita_successive(std::string_view inizio, std::string_view fine);

struct ContrattoRli {
  std::string tipologia;
  std::string tipo;                       // the type code
  std::optional<long long> durata_anni;   // whole years of the registered period
  std::string durata;                     // the registered period in words, "" when unknown
  std::string decorrenza, scadenza;       // as registered: the end before renewals and rescission
  std::string scadenza_attuale;           // the end now, when it differs from the registered one
  std::string stato, data_rinnovo;
  bool scadenza_originale_ignota = false;  // renewed before the registered end was kept
  double canone_mensile = 0, canone_annuo = 0;  // as registered, before ISTAT updates
  std::optional<double> canone_mensile_attuale;  // the rent now, when ISTAT updates changed it
  std::string numero_registrazione, data_registrazione;
  bool cedolare = false;
  std::string aliquota;  // "21" when cedolare
  double aliquota_cedolare = 0;
  bool concordato = false;  // agreed rent (canone concordato)
};

struct ImmobileRli {
  std::string indirizzo, comune, provincia, codice_comune, foglio, particella, subalterno, categoria;
  std::optional<double> rendita;
  bool alta_tensione = false;  // the landlord marked its comune ad alta tensione abitativa
};

struct Persona {
  std::string nome, cf;
};

struct DatiRli {
  ContrattoRli contratto;
  fiscale::ImpostaRegistro registro;
  std::optional<fiscale::ImpostaRegistro> registro_attuale;  // on the current rent, when it differs
  std::vector<Annualita> annualita;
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
