// The owners of a property and their dated shares, and the split of a year's
// amounts between them by the days each share held. A property with no owner
// entered is wholly the landlord's of the settings, as it was before owners
// could be entered: every split then gives the whole to the landlord.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/sqlite.h"

namespace velmora::comproprietari {

// A share is kept in hundredths of a per cent, so that 33,33 + 33,33 + 33,34
// makes exactly the whole.
inline constexpr long long INTERO = 10000;

struct Quota {
  std::string nome;
  std::string codice_fiscale;  // cleaned: capitals, no blanks
  long long centesimi = 0;
  std::optional<std::string> dal;  // ISO; nothing: from the start
  std::optional<std::string> al;   // ISO, the last day held; nothing: still held
  bool operator==(const Quota&) const = default;
};

// "50%", "33,33%".
std::string testo_quota(long long centesimi);

// The rows of the owners' form: the repeated fields nome, codice_fiscale,
// quota, dal, al, one of each per row; a row left wholly blank is skipped.
// Refused, with the row's number, for a share or a date that cannot be read.
Esito<std::vector<Quota>> leggi(const Modulo& modulo);

// Every row named, with a valid fiscal code, a share above 0 and up to 100%,
// its end not before its start, no owner holding two shares on the same day,
// and on every date from the first share's start the shares adding up to 100%.
// No row at all is fine: the property is then wholly the landlord's.
Esito<void> verifica(const std::vector<Quota>& quote);

// The property's shares by start date.
std::vector<Quota> di(Connessione& db, long long immobile_id);
// Replaces the property's shares with `quote` once verifica accepts them.
Esito<void> salva(Connessione& db, long long immobile_id, const std::vector<Quota>& quote);

struct Titolare {
  std::string nome;
  std::string codice_fiscale;
};
// The landlord of the settings ("Locatore" when the name is not set).
Titolare locatore(Connessione& db);

// A period of a share inside a year, both ends included.
struct Periodo {
  long long centesimi = 0;
  std::string da, a;  // ISO
};

// One owner's weight in a year: the sum over the days of the year of the
// share held that day, so that the weights of all owners add up to INTERO
// times the days of the year.
struct Peso {
  std::string nome;
  std::string codice_fiscale;
  long long peso = 0;
  std::vector<Periodo> periodi;
};

// The owners' weights in `anno`, in order of their first share; the days no
// share covers (before the first one starts) go to the landlord, who is
// merged with an owner of the same fiscal code.
std::vector<Peso> pesi_anno(const std::vector<Quota>& quote, int anno, const Titolare& locatore);
// The same for a property of the store.
std::vector<Peso> pesi_immobile(Connessione& db, long long immobile_id, int anno);

// An amount in cents split by weights: each part rounded to the cent, and what
// the rounding leaves over given to the owner of the largest weight (the first
// of equal ones), so that the parts always add up to the whole.
std::vector<long long> ripartisci(long long centesimi, const std::vector<long long>& pesi);
// The same in euro.
std::vector<double> ripartisci_euro(double importo, const std::vector<Peso>& pesi);

// "50%" when one share held all year, else "50% dal 01/01 al 30/06, 100% dal 01/07 al 31/12".
std::string descrizione_periodi(const Peso& peso, int anno);

// Every owner named on any property, and the landlord, by name: for the
// choice of whose tax sheet to print.
std::vector<Titolare> tutti(Connessione& db);

// One owner's parts of each property's amounts in a year, for their tax sheet.
struct Parte {
  std::string possesso;         // descrizione_periodi
  std::vector<double> importi;  // the owner's part of each amount given
};
class Parti {
 public:
  Parti(Connessione& db, Titolare titolare, int anno) : db_(&db), anno_(anno), titolare_(std::move(titolare)) {}
  const std::string& nome() const { return titolare_.nome; }
  const std::string& codice_fiscale() const { return titolare_.codice_fiscale; }
  // Nothing when the owner held no share of the property in the year.
  std::optional<Parte> di(long long immobile_id, const std::vector<double>& importi);

 private:
  Connessione* db_;
  int anno_;
  Titolare titolare_;
};
// The owner of that fiscal code; LOCATORE (or the landlord's own code) names the landlord.
inline constexpr const char* LOCATORE = "locatore";
Parti parti_di(Connessione& db, const std::string& codice_fiscale, int anno);

inline constexpr const char* SOMMA_SBAGLIATA = "Le quote di possesso devono sommare al 100% in ogni data";

}  // namespace velmora::comproprietari
