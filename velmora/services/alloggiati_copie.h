// The guests' document copies once their stays are reported: how long the
// settings keep them, their deletion when that time is over (at start-up and
// when the stays open, never by a timer), and the record of every copy
// deleted, by the landlord or by the period.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/esito.h"
#include "velmora/sqlite.h"

namespace velmora::alloggiati {

// The setting: days a copy is kept, "" while the landlord deletes them by hand.
inline constexpr const char* CHIAVE_CONSERVAZIONE_COPIE = "conservazione_copie_documenti";
inline constexpr std::string_view MOTIVO_MANUALE = "manuale";
inline constexpr std::string_view MOTIVO_CONSERVAZIONE = "conservazione";

// The periods offered, {value, label}, the first keeping them until deleted by hand.
const std::vector<std::pair<std::string, std::string>>& periodi_conservazione();
// The period in force: nothing when copies are deleted by hand only.
std::optional<int> giorni_conservazione(Connessione& db);
// Saves one of the offered periods; anything else is refused.
Esito<std::string> salva_conservazione(Connessione& db, std::string_view valore);

// Deletes one guest's copy (a row of ospite_allegati) and records it, with
// the stay whose report made it unneeded. False when the copy is gone already.
bool elimina_copia(Connessione& db, const Riga& allegato, std::optional<long long> soggiorno_id,
                   std::string_view motivo);

// Deletes the copies loaded `giorni_conservazione` days or more before
// `oggi` (ISO) whose guest has at least one stay and every stay not
// cancelled reported to the police: a copy of a guest with a stay still to
// report is never deleted. The number deleted.
int elimina_copie_scadute(Connessione& db, std::string_view oggi);

// The copies deleted for the stay's guests, newest first.
std::vector<Riga> copie_eliminate(Connessione& db, long long soggiorno_id);

}  // namespace velmora::alloggiati
