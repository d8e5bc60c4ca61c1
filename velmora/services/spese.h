// The expenses of the properties: one per date and category, optionally tied
// to a contract, with its receipt attached (the shared attachments, owner
// allegati::SPESA). A recurring expense (a condominium's instalments) is a
// series of ordinary expenses made at once, each one then edited on its own.
// Charges the tenant refunds (oneri accessori) are marked and feed the yearly
// settlement (spese_oneri.h).
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/sqlite.h"

namespace velmora::spese {

struct Categoria {
  std::string_view codice;
  std::string_view nome;
};
inline constexpr std::array<Categoria, 8> CATEGORIE = {{{"imu", "IMU"},
                                                        {"condominio", "Condominio"},
                                                        {"manutenzione", "Manutenzione"},
                                                        {"assicurazione", "Assicurazione"},
                                                        {"registro", "Imposta di registro"},
                                                        {"utenze", "Utenze"},
                                                        {"agenzia", "Agenzia"},
                                                        {"altro", "Altro"}}};
// The category's name; the code itself when it is not one of CATEGORIE.
std::string nome_categoria(std::string_view codice);

struct Spesa {
  long long immobile_id = 0;
  std::optional<long long> contratto_id;
  std::string data;  // ISO
  std::string categoria;
  double importo = 0;
  std::string fornitore;
  std::string descrizione;
  bool ripetibile = false;  // an oneri accessori the tenant refunds
  std::optional<long long> movimento_id;  // the bank movement it was recorded from
};

// How a new expense repeats: `rate` expenses, one every `mesi` months from its date.
struct Serie {
  int rate = 1;
  int mesi = 1;
};
inline constexpr int RATE_MASSIME = 120;
// The intervals offered, in months, with their names.
inline constexpr std::array<std::pair<int, std::string_view>, 6> FREQUENZE = {
    {{1, "Mensile"}, {2, "Bimestrale"}, {3, "Trimestrale"}, {4, "Quadrimestrale"}, {6, "Semestrale"}, {12, "Annuale"}}};

// The fields of the expense form, checked on their own (the store's checks
// are in verifica).
Esito<Spesa> leggi(const Modulo& modulo);
// The repetition of the new-expense form: one expense unless "ripeti" is ticked.
Esito<Serie> leggi_serie(const Modulo& modulo);
// The property exists and the contract, when given, is one of its contracts.
Esito<void> verifica(Connessione& db, const Spesa& spesa);

// The dates of a series from the first one: each `mesi` months later on the
// same day, or the month's last day when the month is shorter.
std::vector<std::string> date_serie(const std::string& prima, const Serie& serie);

// Saves a new expense, or the whole series, in one step; the id of the first.
Esito<long long> crea(Connessione& db, const Spesa& spesa, const Serie& serie = {});
// Changes one expense only (another of its series keeps its own values).
Esito<void> aggiorna(Connessione& db, long long id, const Spesa& spesa);
// The row with the property's name; nothing when there is no such expense.
std::optional<Riga> carica(Connessione& db, long long id);
// Deletes the expense with its attachments; false when there is none.
bool elimina(Connessione& db, long long id);
// Deletes this expense and the later ones of its series; how many.
int elimina_da_qui(Connessione& db, long long id);

struct Filtro {
  std::optional<long long> immobile_id;
  std::optional<int> anno;
  std::optional<std::string> categoria;
};
// The expenses chosen, newest first, with the property's name and how many
// files each has attached: `righe` of them after the first `salta`.
std::vector<Riga> elenco(Connessione& db, const Filtro& filtro, long long salta = 0, long long righe = -1);
// How many expenses the filter chooses, their total and the part the tenants refund.
struct Totali {
  long long quante = 0;
  double totale = 0;
  double ripetibili = 0;
};
Totali totali(Connessione& db, const Filtro& filtro);

// The contracts a form may tie an expense to: id, immobile_id and a label.
std::vector<Riga> contratti_da_scegliere(Connessione& db);

inline constexpr const char* NON_TROVATA = "Spesa non trovata.";
inline constexpr const char* CREATA = "Spesa registrata.";
inline constexpr const char* AGGIORNATA = "Spesa aggiornata.";
inline constexpr const char* ELIMINATA = "Spesa eliminata.";

}  // namespace velmora::spese
