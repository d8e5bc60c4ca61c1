// The home page's figures: what is let, the takings of the month and of the
// year with the flat-rate tax they bring, the takings of the last twelve
// months, and the lists that want the landlord's attention.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/orologio.h"
#include "velmora/services/soggiorni.h"
#include "velmora/services/solleciti.h"
#include "velmora/sqlite.h"

namespace velmora::dashboard {

// One month of the chart.
struct Barra {
  std::string mese;     // "YYYY-MM"
  double valore = 0;    // takings of the month, to the cent
  double altezza = 0;   // per cent of the tallest month, to one decimal
};

struct Grafico {
  std::vector<Barra> barre;  // oldest first
  double massimo = 1;        // the tallest month's takings, 1 when every month is 0
};

// Rows each long list of the home page shows; the rest are counted and reached
// through the list's own page.
inline constexpr long long RIGHE_ELENCO = 20;
// A count a long history could make slow stops here ("more than").
inline constexpr long long CONTA_FINO_A = 1000;

struct Cruscotto {
  bool primo_avvio = false;      // no property yet
  long long immobili_attivi = 0;  // properties with a contract in force today
  double incasso_mese = 0, incasso_anno = 0, cedolare_stimata = 0;
  // Each with every column, the property's name (immobile) and, on instalments,
  // the contract's tenants (conduttori).
  // Instalments also with what is still owed on them (residuo).
  std::vector<Riga> pagamenti_prossimi;  // owed in whole or in part, due from today to a week ahead
  std::vector<Riga> pagamenti_scaduti;   // owed in whole or in part, due before today
  std::vector<Riga> contratti_scadenza;  // active, ending within giorni_avviso days
  long long giorni_avviso = 90;          // the setting "Avviso scadenze contratti (giorni)"
  // The first RIGHE_ELENCO of each of the three lists above, and how many there are in all.
  long long tutti_prossimi = 0, tutti_scaduti = 0, tutti_in_scadenza = 0;
  // Not reported to the police, arriving by tomorrow, not cancelled: the
  // nearest deadline first.
  std::vector<soggiorni::DaComunicare> alloggiati_urgenti;
  // The first RIGHE_ELENCO and their count (up to CONTA_FINO_A for the first).
  soggiorni::Elenco alloggiati_senza_identificazione;  // reported, some guest not identified on record
  soggiorni::Elenco alloggiati_senza_cin;              // current or coming stays of properties without a CIN
  // Tenants due a reminder of their overdue instalments (solleciti::REGOLA).
  std::vector<solleciti::Moroso> da_sollecitare;
  Grafico grafico;
};

// The figures at `adesso` (its local day for the dates).
Cruscotto calcola(Connessione& db, orologio::Istante adesso);

// The flat-rate tax on the takings of each regime (regime code, amount) at
// the regime's rate in per cent; a regime without a rate (IRPEF) owes none
// here. Rounded to the cent once, on the total.
double cedolare_stimata(const std::vector<std::pair<std::string, double>>& incassi_per_regime,
                        const std::vector<std::pair<std::string, double>>& aliquote);

// The twelve months ending with `mese` of `anno`, each with its takings from
// `somme` ("YYYY-MM" -> amount; a month absent took nothing).
Grafico grafico(int anno, unsigned mese, const std::map<std::string, double>& somme);

}  // namespace velmora::dashboard
