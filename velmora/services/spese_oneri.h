// The yearly statement of the refundable charges (oneri accessori) of a
// lease: the charges marked refundable on its property in the year, the
// tenant's part (a per cent of the contract, optionally cut to the days the
// lease covered in the year), what the tenant advanced and the balance. The
// advances are entered by the landlord on the statement, since neither the
// contract nor its instalments hold a charges advance.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "velmora/esito.h"
#include "velmora/services/report.h"
#include "velmora/sqlite.h"

namespace velmora::oneri {

struct Ripartizione {
  double percentuale = 100;
  bool per_giorni = false;
};

struct Conguaglio {
  long long contratto_id = 0;
  int anno = 0;
  std::string immobile;
  std::string conduttori;
  std::string data_inizio, data_fine;
  std::vector<Riga> spese;  // data, categoria, fornitore, descrizione, importo
  double totale = 0;
  Ripartizione ripartizione;
  long long giorni_contratto = 0;  // days of the year the lease covered
  long long giorni_anno = 0;
  double quota_inquilino = 0;
  double acconti = 0;
  double saldo = 0;  // above 0 the tenant owes it, below 0 the landlord gives it back
};

// Refused as not found when there is no such contract.
Esito<Conguaglio> calcola(Connessione& db, long long contratto_id, int anno);
// The tenant's part of the contract's charges, and the year's advances.
Esito<void> salva(Connessione& db, long long contratto_id, int anno, const Ripartizione& ripartizione, double acconti);

// The statement as a report record, for its PDF.
report::DatiReport documento(const Conguaglio& g);

inline constexpr const char* CONTRATTO_NON_TROVATO = "Contratto non trovato.";

}  // namespace velmora::oneri
