// Tourist tax (imposta di soggiorno): the landlord's rule table of each
// comune, the tax of a stay night by night, the periodic returns with the
// ledger of payments to the comune, and the yearly declaration's figures.
//
// The rules are the landlord's data: nothing here knows a comune's rate. The
// computation works on plain structs and is tested without the store; the
// store's reading and writing come after it.
//
// Money is kept in whole cents. A rate is read to the cent (a rate with more
// decimals is refused), so a rate × person-nights is exact and nothing is ever
// rounded: the only rounding is none.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/modulo.h"
#include "velmora/esito.h"
#include "velmora/sqlite.h"

namespace velmora::imposta_soggiorno {

// The collector of the part of the tax a platform does not collect.
inline constexpr const char* HOST = "";
inline constexpr const char* MOTIVO_RESIDENTE = "Residente nel comune";
inline constexpr const char* SENZA_OSPITI =
    "Nessun ospite registrato sul soggiorno: l'imposta resta a zero finché non si aggiungono gli ospiti.";

// One dated period of a comune's rules, for one category of dwelling ("" for
// every dwelling the comune does not tell apart).
struct Regola {
  long long id = 0;
  std::string dal;  // first night it applies to (ISO date)
  std::string al;   // last night, "" while in force
  std::string categoria;
  long long tariffa_cent = 0;  // per person per night
  int max_notti = 0;           // consecutive nights taxed from arrival; 0: all
  int esenti_sotto = 0;        // guests younger than this at arrival; 0: none
  int esenti_da = 0;           // guests of this age or older at arrival; 0: none
  bool residenti_esenti = false;
};

// A platform (a booking channel) that collects the tax in the comune for the
// stays arriving from a date on.
struct Piattaforma {
  std::string canale;
  std::string dal;
};

struct Regole {
  std::string comune;
  std::vector<Regola> periodi;
  std::vector<Piattaforma> piattaforme;
  std::vector<std::string> motivi;  // other exemption reasons the landlord named
};

struct OspiteImposta {
  std::string nominativo;
  std::string data_nascita;  // "" when unknown: the guest is taxed
  std::string esenzione;     // reason chosen for the guest on this stay, "" none
};

struct SoggiornoImposta {
  long long id = 0;
  std::string arrivo, partenza;  // ISO dates; nights are arrivo .. partenza - 1
  std::string canale;
  std::string categoria;
  bool cancellato = false;
  std::vector<OspiteImposta> ospiti;
};

// One night of a stay.
struct Notte {
  std::string data;
  bool senza_regola = false;
  long long tariffa_cent = 0;
  long long tassati = 0;                    // persons taxed that night
  std::map<std::string, long long> esenti;  // reason -> persons
};

// Consecutive nights at the same rate.
struct Tratto {
  std::string dal, al;  // first and last night
  long long tariffa_cent = 0;
  long long presenze = 0;  // person-nights taxed
  long long importo_cent = 0;
};

struct Calcolo {
  bool cancellato = false;
  std::string riscossore = HOST;  // HOST or the collecting platform's channel
  std::vector<Notte> notti;
  std::vector<Tratto> tratti;
  std::vector<std::string> notti_senza_regole;
  std::vector<std::string> avvisi;  // guests taxed for want of a birth date
  long long presenze_tassate = 0;
  std::map<std::string, long long> esenti;  // reason -> person-nights
  long long dovuto_cent = 0;

  bool regole_mancanti() const { return !notti_senza_regole.empty(); }
  long long host_cent() const { return riscossore == HOST ? dovuto_cent : 0; }
  long long piattaforma_cent() const { return riscossore == HOST ? 0 : dovuto_cent; }
};

// Whole years from the birth date to the day; nothing for a date that is not one.
std::optional<int> eta(std::string_view nascita, std::string_view giorno);

// The tax of a stay: each night by the rule in force that night for the
// dwelling's category (else the comune's rule for every dwelling); a stay
// without guests owes nothing and says so in a warning. For each
// guest and night, in order: a reason chosen for the guest that the comune
// admits, the age limits, the cap of consecutive nights; else taxed. A
// cancelled stay owes nothing.
Calcolo calcola(const Regole& regole, const SoggiornoImposta& soggiorno);

// The figures of a set of stays over the nights from `dal` to `al` inclusive.
struct Riepilogo {
  long long presenze_tassate = 0;
  std::map<std::string, long long> esenti;
  long long dovuto_cent = 0;
  std::map<std::string, long long> riscosso;  // collector (HOST or channel) -> cents
  long long presenze_esenti() const;
};
void somma(Riepilogo& r, const Calcolo& c, std::string_view dal, std::string_view al);
Riepilogo riepiloga(const std::vector<Calcolo>& calcoli, std::string_view dal, std::string_view al);

// A period of a return: a month ("2027-03") or a quarter ("2027-T1").
struct Periodo {
  std::string codice, dal, al, etichetta;
};
std::optional<Periodo> periodo(std::string_view codice);
// The periods of a year for a comune's interval ("mensile" or "trimestrale").
std::vector<Periodo> periodi_anno(int anno, std::string_view periodicita);
// The quarter (1..4) of an ISO date or period code.
int trimestre(std::string_view data_o_codice);

// The message naming the period of `esistenti` (same category) that the new
// rule overlaps, or nothing.
std::optional<std::string> sovrapposizione(const std::vector<Regola>& esistenti, const Regola& nuova);

// Labels of the exemptions computed from the rule.
std::string motivo_sotto(int anni);
std::string motivo_da(int anni);
std::string motivo_oltre(int notti);

// ---- The store ----

inline constexpr const char* COMUNE_NON_TROVATO = "Comune non trovato tra quelli con regole dell'imposta.";
inline constexpr const char* SOGGIORNO_NON_TROVATO = "Soggiorno non trovato.";

// The form of a comune: its name (as the properties' city) and the interval of its returns.
struct Comune {
  std::string nome;
  std::string periodicita = "trimestrale";
  std::optional<std::string> note;
};
Esito<Comune> leggi_comune(const Modulo& m);
// Its id; refused when another comune has the name.
Esito<long long> salva_comune(Connessione& db, const Comune& c, std::optional<long long> id);
std::vector<Riga> comuni(Connessione& db);
std::optional<Riga> carica_comune(Connessione& db, long long id);

Esito<Regola> leggi_regola(const Modulo& m);
// Refused, naming the period, when it overlaps another of the same category.
Esito<long long> aggiungi_regola(Connessione& db, long long comune_id, const Regola& r);
void elimina_regola(Connessione& db, long long comune_id, long long regola_id);
Esito<Piattaforma> leggi_piattaforma(const Modulo& m);
void salva_piattaforma(Connessione& db, long long comune_id, const Piattaforma& p);
void elimina_piattaforma(Connessione& db, long long comune_id, long long id);
Esito<std::string> leggi_motivo(const Modulo& m);
void aggiungi_motivo(Connessione& db, long long comune_id, std::string_view motivo);
void elimina_motivo(Connessione& db, long long comune_id, long long id);

Regole carica_regole(Connessione& db, long long comune_id);
std::vector<Riga> righe_regole(Connessione& db, long long comune_id);
std::vector<Riga> righe_piattaforme(Connessione& db, long long comune_id);
std::vector<Riga> righe_motivi(Connessione& db, long long comune_id);

// The comune whose rules apply to the property: the one named as the
// property's city (case ignored).
std::optional<long long> comune_di_immobile(Connessione& db, long long immobile_id);
// The properties of the comune, with their category for the tax ({id, nome,
// indirizzo, civico, cap, citta, provincia, categoria, cin}).
std::vector<Riga> strutture(Connessione& db, long long comune_id);
void salva_categoria(Connessione& db, long long immobile_id, std::string_view categoria);
// The property's CIN, "" while the property has none.
std::string cin_di(const Riga& immobile);
// The stay's booking channel.
std::string canale_di(const Riga& soggiorno);

// The stay read for the computation, with its guests and their chosen reasons.
std::optional<SoggiornoImposta> carica_soggiorno(Connessione& db, long long soggiorno_id);
// A reason chosen for a guest of the stay ("" removes it); false, with
// nothing written, when the guest is not on the stay.
bool scegli_esenzione(Connessione& db, long long soggiorno_id, long long ospite_id, std::string_view motivo);
// The stay's guests by name (id, cognome, nome) with the reason chosen for
// each ("" none).
std::vector<Riga> esenzioni_ospiti(Connessione& db, long long soggiorno_id);

// The tax of one stay as its page shows it: absent comune = no rules for its city.
struct ImpostaSoggiorno {
  std::optional<long long> comune_id;
  std::string comune;  // the city of the property
  SoggiornoImposta soggiorno;
  Regole regole;
  Calcolo calcolo;
};
std::optional<ImpostaSoggiorno> imposta_di(Connessione& db, long long soggiorno_id);

// The line of the tax on a short-stay receipt: the part the host collects,
// apart from the rent and the stamp-duty base. Absent when nothing is due to
// the host or the rules are missing.
struct RigaRicevuta {
  std::string descrizione;
  long long importo_cent = 0;
};
std::optional<RigaRicevuta> riga_ricevuta(Connessione& db, long long soggiorno_id);

// A return of a comune for a period.
struct StaySommario {
  long long id = 0;
  long long immobile_id = 0;
  std::string immobile, arrivo, partenza;
  Calcolo calcolo;
};
struct Rendiconto {
  std::string comune;
  Periodo periodo;
  Riepilogo totale;
  std::vector<StaySommario> soggiorni;        // stays with nights in the period
  std::vector<StaySommario> regole_mancanti;  // stays with nights in it and no rule
  long long versato_cent = 0;
};
Rendiconto rendiconto(Connessione& db, long long comune_id, const Periodo& p);

struct Versamento {
  std::string data;
  long long importo_cent = 0;
  std::optional<std::string> riferimento;
  std::string periodo;  // code of the period paid
};
Esito<Versamento> leggi_versamento(const Modulo& m);
void registra_versamento(Connessione& db, long long comune_id, const Versamento& v);
void elimina_versamento(Connessione& db, long long comune_id, long long id);
std::vector<Riga> versamenti(Connessione& db, long long comune_id, std::optional<int> anno = std::nullopt);

// The yearly declaration's figures: per structure and quarter.
struct RigaDichiarazione {
  long long immobile_id = 0;
  std::string struttura, indirizzo, cin, categoria;
  int trimestre = 0;
  Riepilogo r;
};
struct Dichiarazione {
  std::string comune;
  int anno = 0;
  std::vector<RigaDichiarazione> righe;
  long long versato_trimestre[4] = {0, 0, 0, 0};
  std::vector<Riga> versamenti;
  std::vector<StaySommario> regole_mancanti;
};
Dichiarazione dichiarazione(Connessione& db, long long comune_id, int anno);

// Tables for the PDF and the workbook.
struct Tabella {
  std::string titolo, sottotitolo;
  std::vector<std::string> intestazioni;
  std::vector<std::vector<std::string>> righe;
  std::vector<std::string> totali;
  std::string note;
};
Tabella tabella_rendiconto(const Rendiconto& r);
Tabella tabella_dichiarazione(const Dichiarazione& d);

std::string euro_cent(long long cent);
// "Host", or the booking channel's name ("Airbnb" for "airbnb").
std::string etichetta_canale(std::string_view canale);

}  // namespace velmora::imposta_soggiorno
