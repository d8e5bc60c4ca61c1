// The rent receipt as a PDF: what the landlord hands to the tenant.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/config.h"

namespace velmora::ricevuta_pdf {

struct Proprietario {
  std::string nome, cf, indirizzo;
};

// Everything the receipt prints; texts left empty are not printed.
struct DatiRicevuta {
  std::string numero_ricevuta;
  std::string data_emissione;
  double importo = 0;
  std::string periodo_da, periodo_a;
  Proprietario proprietario;
  std::vector<std::string> conduttori;
  std::vector<std::string> conduttori_cf;  // same order; a missing code is empty
  std::string immobile_indirizzo;
  std::string metodo_pagamento, riferimento;
  bool con_bollo = false;
  double importo_bollo = config::IMPORTO_BOLLO;
  std::string bollo_modalita;  // "aggiunto" adds the stamp duty; anything else means it is included
  std::string testo_custom;
  // What the receipt is for, as printed before its period ("Spese
  // condominiali"); empty: the rent ("Canone di locazione").
  std::string causale;
  std::string logo_path, firma_path;
  std::string luogo;
  std::string annullata_il;  // ISO date of its cancellation; empty while valid
  std::string contrassegno;  // the 14 digits of the stamp applied to the original; empty when not recorded
  // The tourist tax the host collected with a stay's rent: printed on a line
  // of its own, outside the rent and the stamp-duty base; none when 0.
  std::string imposta_soggiorno_descrizione;
  long long imposta_soggiorno_cent = 0;
  bool copia = false;        // the copy sent by e-mail: the stamp duty was paid on the original
};

inline constexpr const char* CAUSALE_CANONE = "Canone di locazione";

// A box an image is printed in, in millimetres.
struct Scatola {
  double larghezza_mm, altezza_mm;
};
// The landlord's logo, top left, and signature, above its caption.
inline constexpr Scatola SCATOLA_LOGO{45, 20};
inline constexpr Scatola SCATOLA_FIRMA{45, 18};

// The amount printed as the sum received: the stamp duty is added on top only
// when it applies and the mode is "aggiunto".
double totale(const DatiRicevuta& d);

// Writes (or replaces) the PDF at `destinazione`, creating its folder; any
// failure throws. Returns the destination.
std::filesystem::path genera_ricevuta_pdf(const DatiRicevuta& d, const std::filesystem::path& destinazione);

}  // namespace velmora::ricevuta_pdf
