// What each property earned in a year: the rent by competence and collected,
// the short stays collected with the platforms' commissions, the expenses by
// category and the cash result; beside it the taxable base and the flat-rate
// tax as the tax figures (redditi.h) give them, since that tax allows no
// deduction of expenses. Each figure is split between the owners by the days
// each share held (comproprietari.h). Only reads the store.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "velmora/services/comproprietari.h"
#include "velmora/sqlite.h"

namespace velmora::redditivita {

struct VoceSpesa {
  std::string categoria;  // code
  double importo = 0;
};

struct Immobile {
  long long id = 0;
  std::string nome;
  double canoni_competenza = 0;  // instalments of the year's months, paid or not
  double canoni_incassati = 0;   // payments received in the year
  double brevi_incassati = 0;    // gross of the short stays paid in the year
  double commissioni = 0;        // the platforms' commissions on those stays
  std::vector<VoceSpesa> spese;  // the landlord's own expenses by category
  double spese_totale = 0;
  double oneri_ripetibili = 0;   // charges the tenant refunds: outside the result
  double risultato = 0;          // canoni_incassati + brevi_incassati - commissioni - spese_totale
  double base_imponibile = 0;    // the year's taxable rent, from the tax figures
  double cedolare = 0;           // the flat-rate tax of the lines, before withholdings
  bool con_comproprietari = false;
  std::vector<comproprietari::Peso> pesi;
};

struct Anno {
  int anno = 0;
  std::vector<Immobile> immobili;  // by name
  double risultato = 0, base_imponibile = 0;
};

// The properties with any figure in the year, or the one asked for.
Anno calcola(Connessione& db, int anno, std::optional<long long> immobile_id = std::nullopt);

}  // namespace velmora::redditivita
