// The rent income of a tax year as the tax return takes it: one line per
// dwelling and use, with the rent by competence, the cash collected beside
// it, the regime and the flat-rate tax, the intermediaries' withholdings and
// the landlord's choices of the year. The annual reports, the F24 plan and
// the tax-return sheet all read it, so that they never disagree. Only reads
// the store, except for the choices' own writers.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "velmora/services/esito.h"
#include "velmora/sqlite.h"

namespace velmora::redditi {

inline constexpr const char* USO_LOCAZIONE = "locazione";
inline constexpr const char* USO_BREVE = "breve";

struct RigaReddito {
  long long immobile_id = 0;
  std::string immobile;
  std::string cin;
  std::optional<double> rendita_catastale;
  std::string uso;     // USO_LOCAZIONE or USO_BREVE
  std::string regime;  // regime code; for short lets the stays' own one
  std::string nome_regime;
  double aliquota = 0;       // per cent; 0 when taxed under IRPEF or as a business
  double competenza = 0;     // taxable rent of the year, by accrual
  double incassato = 0;      // cash received in the year, for comparison
  double ritenute = 0;       // intermediaries' withholdings on the year's stays
  long long giorni = 0;      // days let in the year
  double cedolare = 0;       // flat-rate tax of the line, before withholdings
  int colonna_cedolare = 0;  // code of the return's cedolare column, 0 when none
  bool impresa = false;      // short lets presumed a business: no flat-rate tax
};

struct RataEsclusa {
  std::string immobile;
  std::string mese_competenza;
  double importo = 0;
  std::string documento;  // "ingiunzione" or "sfratto"
  std::string data_documento;
};

struct Certificazione {
  long long id = 0;
  std::string piattaforma;
  double lordo = 0, ritenuta = 0;
  double lordo_soggiorni = 0, ritenuta_soggiorni = 0;  // what the program's stays say
};

struct AnnoFiscale {
  int anno = 0;
  std::vector<RigaReddito> righe;
  std::vector<RataEsclusa> escluse;
  std::vector<Certificazione> certificazioni;
  // The dwelling whose short lets take 21%: the landlord's choice, or the
  // proposal (highest short-let rent) while none is made.
  std::optional<long long> immobile_21;
  std::string nome_immobile_21;
  bool immobile_21_scelto = false;
  std::optional<long long> immobile_21_proposto;
  bool scelta_21_prevista = false;  // the one-dwelling rule applies to the year
  long long immobili_brevi = 0;
  std::optional<int> massimo_brevi;
  bool impresa_presunta = false;
  double competenza = 0, incassato = 0;
  double cedolare_lorda = 0;
  double ritenute_cedolare = 0;   // withholdings on lines under the flat-rate tax
  double ritenute_altre = 0;      // on lines taxed otherwise: credited in the IRPEF part
  double cedolare_netta = 0;      // never below zero
  double eccedenza_ritenute = 0;  // withholdings above the tax
};

AnnoFiscale calcola(Connessione& db, int anno);

// Choices of the landlord for a year.
inline constexpr const char* IMMOBILE_NON_VALIDO = "L'immobile scelto non esiste.";
inline constexpr const char* DOCUMENTO_NON_VALIDO =
    "Indica se la rata è coperta da ingiunzione di pagamento o da intimazione di sfratto per morosità.";
inline constexpr const char* DATA_DOCUMENTO_NON_VALIDA = "La data del documento non è valida.";
inline constexpr const char* RATA_NON_TROVATA = "La rata indicata non esiste.";
inline constexpr const char* PIATTAFORMA_MANCANTE = "Indica la piattaforma della Certificazione Unica.";

// An absent id forgets the choice, so the proposal applies again.
Esito<bool> scegli_immobile_21(Connessione& db, int anno, std::optional<long long> immobile_id);
// An absent document clears the mark.
Esito<bool> segna_morosita(Connessione& db, long long pagamento_id, const std::optional<std::string>& documento,
                           const std::optional<std::string>& data_documento);
Esito<bool> salva_certificazione(Connessione& db, int anno, const std::string& piattaforma, double lordo,
                                 double ritenuta);
void elimina_certificazione(Connessione& db, long long id);

// The unpaid instalments of a year's competence, with their mark, by property
// and month: from the `salta`-th, at most `righe` of them (all when negative).
std::vector<Riga> rate_non_pagate(Connessione& db, int anno, long long salta = 0, long long righe = -1);
// How many rate_non_pagate lists.
long long quante_non_pagate(Connessione& db, int anno);

}  // namespace velmora::redditi
