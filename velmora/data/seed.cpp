/*
 * Holds the program's fixed lists in memory and copies some of them into the database as starting
 * rows. Menu lists and code maps are read straight from the vectors, while seed_reference_data
 * writes settings, contract types and fiscal regimes to their tables. It runs at start after the
 * schema step, because its inserts need those tables to exist. The vectors are filled during
 * static initialisation, so another source file's static initialiser must not read them. Their
 * string_views point to literals and stay valid for the whole run.
 */
#include "velmora/data/seed.h"

#include "velmora/sqlite.h"

namespace velmora::seed {

const std::vector<Coppia> PROVINCE = {
    {"AG", "Agrigento"}, {"AL", "Alessandria"}, {"AN", "Ancona"}, {"AO", "Aosta"},
    {"AP", "Ascoli Piceno"}, {"AQ", "L'Aquila"}, {"AR", "Arezzo"}, {"AT", "Asti"},
    {"AV", "Avellino"}, {"BA", "Bari"}, {"BG", "Bergamo"}, {"BI", "Biella"},
    {"BL", "Belluno"}, {"BN", "Benevento"}, {"BO", "Bologna"}, {"BR", "Brindisi"},
    {"BS", "Brescia"}, {"BT", "Barletta-Andria-Trani"}, {"BZ", "Bolzano"}, {"CA", "Cagliari"},
    {"CB", "Campobasso"}, {"CE", "Caserta"}, {"CH", "Chieti"}, {"CL", "Caltanissetta"},
    {"CN", "Cuneo"}, {"CO", "Como"}, {"CR", "Cremona"}, {"CS", "Cosenza"},
    {"CT", "Catania"}, {"CZ", "Catanzaro"}, {"EN", "Enna"}, {"FC", "Forlì-Cesena"},
    {"FE", "Ferrara"}, {"FG", "Foggia"}, {"FI", "Firenze"}, {"FM", "Fermo"},
    {"FR", "Frosinone"}, {"GE", "Genova"}, {"GO", "Gorizia"}, {"GR", "Grosseto"},
    {"IM", "Imperia"}, {"IS", "Isernia"}, {"KR", "Crotone"}, {"LC", "Lecco"},
    {"LE", "Lecce"}, {"LI", "Livorno"}, {"LO", "Lodi"}, {"LT", "Latina"},
    {"LU", "Lucca"}, {"MB", "Monza e della Brianza"}, {"MC", "Macerata"}, {"ME", "Messina"},
    {"MI", "Milano"}, {"MN", "Mantova"}, {"MO", "Modena"}, {"MS", "Massa-Carrara"},
    {"MT", "Matera"}, {"NA", "Napoli"}, {"NO", "Novara"}, {"NU", "Nuoro"},
    {"OR", "Oristano"}, {"PA", "Palermo"}, {"PC", "Piacenza"}, {"PD", "Padova"},
    {"PE", "Pescara"}, {"PG", "Perugia"}, {"PI", "Pisa"}, {"PN", "Pordenone"},
    {"PO", "Prato"}, {"PR", "Parma"}, {"PT", "Pistoia"}, {"PU", "Pesaro e Urbino"},
    {"PV", "Pavia"}, {"PZ", "Potenza"}, {"RA", "Ravenna"}, {"RC", "Reggio Calabria"},
    {"RE", "Reggio Emilia"}, {"RG", "Ragusa"}, {"RI", "Rieti"}, {"RM", "Roma"},
    {"RN", "Rimini"}, {"RO", "Rovigo"}, {"SA", "Salerno"}, {"SI", "Siena"},
    {"SO", "Sondrio"}, {"SP", "La Spezia"}, {"SR", "Siracusa"}, {"SS", "Sassari"},
    {"SU", "Sud Sardegna"}, {"SV", "Savona"}, {"TA", "Taranto"}, {"TE", "Teramo"},
    {"TN", "Trento"}, {"TO", "Torino"}, {"TP", "Trapani"}, {"TR", "Terni"},
    {"TS", "Trieste"}, {"TV", "Treviso"}, {"UD", "Udine"}, {"VA", "Varese"},
    {"VB", "Verbano-Cusio-Ossola"}, {"VC", "Vercelli"}, {"VE", "Venezia"}, {"VI", "Vicenza"},
    {"VR", "Verona"}, {"VT", "Viterbo"}, {"VV", "Vibo Valentia"},
};

const std::vector<Coppia> TIPI_IMMOBILE = {
    {"appartamento", "Appartamento"}, {"villa", "Villa"}, {"studio", "Studio / Monolocale"},
    {"locale_comm", "Locale commerciale"}, {"altro", "Altro"},
};

// Kept in numeric order by hand: sorting these as text would put A/10 and A/11 before A/2.
const std::vector<std::string_view> CATEGORIE_CATASTALI = {
    "A/1", "A/2", "A/3", "A/4", "A/5", "A/6", "A/7", "A/8", "A/9", "A/10", "A/11",
    "B/1", "B/2", "B/3", "B/4", "B/5", "B/6", "B/7", "B/8",
    "C/1", "C/2", "C/3", "C/4", "C/5", "C/6", "C/7",
    "D/1", "D/2", "D/3", "D/4", "D/5", "D/6", "D/7", "D/8", "D/9", "D/10",
};

const std::vector<Coppia> METODI_PAGAMENTO = {
    {"bonifico", "Bonifico bancario"}, {"contanti", "Contanti"}, {"assegno", "Assegno"}, {"altro", "Altro"},
};

const std::vector<Coppia> FONTI_PRENOTAZIONE = {
    {"airbnb", "Airbnb"}, {"booking", "Booking.com"}, {"diretto", "Diretto"}, {"altro", "Altro"},
};

const std::vector<Coppia> TIPO_ALLOGGIATO = {
    {"singolo", "Ospite singolo"}, {"capo_famiglia", "Capo famiglia"}, {"familiare", "Familiare"},
    {"capo_gruppo", "Capo gruppo"}, {"membro_gruppo", "Membro gruppo"},
};

// Uses the same role codes as TIPO_ALLOGGIATO. A role added only there would get the fallback "16"
// from codice_tipo_alloggiato. Lookup is by role, so the order here has no effect.
const std::vector<Coppia> TIPO_ALLOGGIATO_CODICE = {
    {"singolo", "16"}, {"capo_famiglia", "17"}, {"familiare", "19"}, {"capo_gruppo", "18"}, {"membro_gruppo", "20"},
};

// An entry's position becomes its ordine column, which database::tipi_contratto sorts by.
// Reordering the list changes only rows not yet inserted.
const std::vector<TipoContratto> TIPI_CONTRATTO = {
    {"4+4", "Uso abitativo 4+4", "Art. 2, c.1, L. 431/98"},
    {"3+2", "Canone concordato 3+2", "Art. 2, c.3, L. 431/98"},
    {"transitorio", "Transitorio", "Art. 5, c.1, L. 431/98"},
    {"studenti", "Studenti universitari", "Art. 5, c.2, L. 431/98"},
    {"breve", "Affitto breve (<30gg)", "D.L. 50/2017"},
};

// Joined to TIPI_CONTRATTO by code; a contract type without an entry here is seeded with 0 years.
const std::vector<std::pair<std::string_view, int>> _RINNOVO_ANNI_SEED = {
    {"4+4", 4}, {"3+2", 2}, {"transitorio", 0}, {"studenti", 0}, {"breve", 0},
};

// Rates are percentages, so 21.0 means 21%, not a fraction such as 0.21.
const std::vector<RegimeFiscale> REGIMI_FISCALI = {
    {"cedolare_21", "Cedolare secca 21%", 21.0},
    {"cedolare_10", "Cedolare secca 10% (concordato)", 10.0},
    {"cedolare_26", "Cedolare secca 26% (affitti brevi)", 26.0},
    {"irpef", "Tassazione IRPEF ordinaria", 0.0},
};

// Values are text, numbers and flags included. Changing one here reaches only databases that lack
// the key, since an existing row keeps its value.
const std::vector<Coppia> DEFAULT_IMPOSTAZIONI = {
    {"nome_proprietario", ""}, {"codice_fiscale_proprietario", ""}, {"indirizzo_proprietario", ""},
    {"telefono_proprietario", ""}, {"email_proprietario", ""}, {"logo_path", ""},
    {"cartella_export", ""}, {"backup_automatico", "1"}, {"giorni_alert_scadenza", "30"},
    {"ultimo_backup", ""}, {"privacy_accettata", "0"}, {"firma_path", ""},
    {"smtp_server", ""}, {"smtp_port", "587"}, {"smtp_sicurezza", "tls"},
    {"smtp_utente", ""}, {"smtp_password", ""}, {"smtp_mittente", ""},
    {"smtp_mittente_nome", ""}, {"email_allega_ricevuta", "1"},
};

// Position is the rank in database::tipi_documento: IDENT gets 0, PATNA 8 and unlisted codes 999,
// so those follow, sorted by description.
const std::vector<std::string_view> _DOC_PRIORITARI = {
    "IDENT", "IDELE", "PASOR", "PATEN", "CIDIP", "PASDI", "PASSE", "CERID", "PATNA",
};

// The match is exact, letter case included: "familiare" gives "19" but "Familiare" falls through
// to "16".
std::string_view codice_tipo_alloggiato(std::string_view ruolo) {
  for (const auto& [r, codice] : TIPO_ALLOGGIATO_CODICE) {
    if (r == ruolo) return codice;
  }
  // Same code as "singolo", so a caller cannot tell an unknown role from a single guest.
  return "16";
}

// Safe to repeat at each start: OR IGNORE skips rows whose key is present, so edited values
// survive, but a deleted seeded row comes back.
void seed_reference_data(Connessione& db) {
  Transazione t(db);
  for (const auto& [chiave, valore] : DEFAULT_IMPOSTAZIONI) {
    db.esegui("INSERT OR IGNORE INTO impostazioni (chiave, valore) VALUES (?, ?)", {chiave, valore});
  }
  for (size_t i = 0; i < TIPI_CONTRATTO.size(); ++i) {
    const auto& tipo = TIPI_CONTRATTO[i];
    int anni = 0;
    // For "3+2", at index 1, this finds 2, so the row gets rinnovo_anni 2 and ordine 1.
    for (const auto& [codice, n] : _RINNOVO_ANNI_SEED) {
      if (codice == tipo.codice) anni = n;
    }
    db.esegui(
        "INSERT OR IGNORE INTO tipi_contratto (codice, nome, riferimento, rinnovo_anni, sistema, ordine) "
        "VALUES (?, ?, ?, ?, 1, ?)",
        {tipo.codice, tipo.nome, tipo.riferimento, anni, static_cast<int>(i)});
  }
  // The index is stored as ordine, so "irpef", at index 3, comes last among the seeded regimes.
  for (size_t i = 0; i < REGIMI_FISCALI.size(); ++i) {
    const auto& r = REGIMI_FISCALI[i];
    db.esegui("INSERT OR IGNORE INTO regimi_fiscali (codice, nome, aliquota, sistema, ordine) VALUES (?, ?, ?, 1, ?)",
              {r.codice, r.nome, r.aliquota, static_cast<int>(i)});
  }
  // Reached only once no insert has thrown, so the three groups of rows are committed together.
  t.commit();
}

}  // namespace velmora::seed
