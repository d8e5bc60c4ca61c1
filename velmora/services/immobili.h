// The property register: reading and checking the form, saving, archiving,
// the list and the property page's data, the cadastral-municipality lookup.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/elenchi.h"
#include "velmora/services/fiscale.h"
#include "velmora/sqlite.h"

namespace velmora::immobili {

inline constexpr const char* OBBLIGATORI = "Nome, indirizzo e città sono obbligatori.";
inline constexpr const char* CAP_ERRATO = "Il CAP deve essere composto da 5 cifre.";
inline constexpr const char* NON_TROVATO = "Immobile non trovato.";
inline constexpr const char* AGGIORNATO = "Immobile aggiornato.";
inline constexpr const char* ARCHIVIATO = "Immobile archiviato.";
inline constexpr const char* RIATTIVATO = "Immobile riattivato.";
// Rate stored when the form leaves it empty or unreadable: 1.06 %.
inline constexpr double ALIQUOTA_IMU_PREDEFINITA = 0.0106;

// The columns the property form writes, as they are stored.
struct Immobile {
  std::string nome{}, indirizzo{}, civico{}, cap{}, citta{}, provincia{};
  std::optional<std::string> codice_comune{};
  std::string tipo_immobile{};
  std::optional<std::string> foglio{}, particella{}, subalterno{}, categoria_catastale{};
  std::optional<double> rendita_catastale{};
  std::optional<double> valore_imu{};  // the yearly IMU estimate at save time
  double aliquota_imu = ALIQUOTA_IMU_PREDEFINITA;  // a fraction: 0.0106 is 1.06 %
  std::optional<std::string> note{};
  // The landlord marks the comune as one ad alta tensione abitativa: it allows
  // the 10% flat-rate tax and the reduced registration tax of agreed rents.
  bool alta_tensione_abitativa = false;
  // The national identification code of a dwelling let for short stays
  // (CIN), and the region's own code where the region has one; upper case.
  std::optional<std::string> cin{}, codice_regionale{};
};

// The submitted form as a property, or why it is refused: the required fields
// and the CAP one at a time, then every other problem (amounts, rate, lengths,
// listed values) together. An empty rate takes the default.
Esito<Immobile> leggi(const Modulo& modulo);
// The checks against the official lists: a cadastral code must exist, a town
// typed without its code gets it (and its province) when exactly one
// municipality has that name, a province must be known.
Esito<Immobile> verifica(Connessione& db, Immobile immobile);
// The one municipality {belfiore, nome, provincia} with this name, ignoring
// case and accents; nothing when none or several have it.
std::optional<Riga> comune_unico(Connessione& db, std::string_view nome);
// Inserts (no id; active, created today) or updates the property. Its id, or
// nothing when the id names no property.
std::optional<long long> salva(Connessione& db, const Immobile& immobile, std::optional<long long> id);
std::string messaggio_creato(const Immobile& immobile);
// Archives an active property or reactivates an archived one: whether it is
// active now, or nothing when the id names no property.
std::optional<bool> archivia(Connessione& db, long long id);

std::optional<Riga> carica(Connessione& db, long long id);

// The property's active lease at an agreed rent (canone concordato) running
// in the current year, the newest one: {data_inizio, data_fine}.
std::optional<Riga> contratto_concordato(Connessione& db, long long id);
// The IMU estimate of the property page, from the stored columns, reduced to
// 75% when the property is let at an agreed rent this year; `nota` says why.
struct ImuImmobile {
  std::optional<fiscale::StimaImu> stima;
  std::string nota;  // "" when not reduced
};
ImuImmobile stima_imu(Connessione& db, const Riga& immobile);
// Every contract of the property with its tenants' names, newest start first.
std::vector<Riga> contratti(Connessione& db, long long id);
// Every short stay of the property, cancelled ones too, newest arrival first.
std::vector<Riga> soggiorni(Connessione& db, long long id);

// The stored rate as the per-cent figure of the form (0.0106 -> 1.06).
std::optional<double> percentuale(std::optional<double> frazione);
// Why the IMU estimate cannot be made from these values ("" when it can):
// "Stima IMU non disponibile: manca la rendita catastale." and the like.
std::string imu_non_disponibile(std::optional<double> rendita, std::optional<std::string_view> categoria,
                                std::optional<double> aliquota);
// The label of a property type; an unknown key is shown as it is.
std::string etichetta_tipo(std::string_view chiave);

// A town saved without its cadastral code: typed, not picked, and not
// matching exactly one municipality.
bool comune_non_riconosciuto(const Riga& immobile);
// Province codes of the official municipality list that the fixed province
// list lacks, so that choosing such a municipality can fill the province too.
std::vector<std::string> province_aggiuntive(Connessione& db);

// The list: each property with its most recent active contract, active
// properties first, then by name.
extern const elenchi::Elenco ELENCO;
// "attivi" keeps the active properties, "archiviati" the archived ones, any
// other state all of them; the text is looked for in name, street and town.
elenchi::Ricerca ricerca(std::string_view stato, std::string testo);

// Up to 40 municipalities {codice, nome, provincia} whose name begins with the
// text, by name; none for fewer than two characters.
std::vector<Riga> comuni_catastali(Connessione& db, std::string_view testo);

}  // namespace velmora::immobili
