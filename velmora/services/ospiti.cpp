/*
 * Takes a guest from the submitted form to the database and back to the screen. The steps for a
 * form build on each other: completa_luoghi() turns typed place names into codes, leggi() checks
 * the fields and builds an Ospite, verifica() looks its codes up in the official lists, and
 * salva() writes it. leggi() refuses typed states and places of issue that still have no code, so
 * completion has to come before it. The other functions work on stored rows or feed the form's
 * lists. A birth place has an Italian or a foreign shape, and the province "EE" marks the foreign
 * one.
 */
#include "velmora/services/ospiti.h"

#include <array>
#include <utility>

#include "velmora/data/seed.h"
#include "velmora/orologio.h"
#include "velmora/piega.h"
#include "velmora/services/allegati.h"
#include "velmora/services/controlli.h"
#include "velmora/services/righe.h"
#include "velmora/testo.h"

namespace velmora::ospiti {

namespace {

constexpr long long MAX_COMUNI = 40;

// Required fields with the label the message uses, in the message's order.
constexpr std::array<std::pair<std::string Ospite::*, const char*>, 4> OBBLIGATORI = {{
    {&Ospite::cognome, "Cognome"},
    {&Ospite::sesso, "Sesso"},
    {&Ospite::data_nascita, "Data di nascita"},
    {&Ospite::cittadinanza_cod, "Cittadinanza"},
}};

constexpr controlli::Limite LIMITI[] = {{"cognome", "Cognome", controlli::NOME_MAX},
                                        {"nome", "Nome", controlli::NOME_MAX},
                                        {"comune_nascita_nome", "Luogo di nascita", controlli::NOME_MAX},
                                        {"numero_documento", "Numero documento", controlli::CODICE_MAX},
                                        {"telefono", "Telefono", controlli::CODICE_MAX},
                                        {"email", "Email", 254},
                                        {"note", "Note", controlli::NOTE_MAX}};

constexpr std::string_view SESSI[] = {"M", "F"};

// Common names of states whose official name differs, in Italian and English;
// each leads to the official entry. Names are compared folded.
constexpr std::pair<const char*, const char*> ALIAS_STATI[] = {
    {"RUSSIA", "FEDERAZIONE RUSSA"},
    {"RUSSIAN FEDERATION", "FEDERAZIONE RUSSA"},
    {"STATI UNITI", "STATI UNITI D'AMERICA"},
    {"USA", "STATI UNITI D'AMERICA"},
    {"AMERICA", "STATI UNITI D'AMERICA"},
    {"UNITED STATES", "STATI UNITI D'AMERICA"},
    {"INGHILTERRA", "REGNO UNITO"},
    {"GRAN BRETAGNA", "REGNO UNITO"},
    {"SCOZIA", "REGNO UNITO"},
    {"GALLES", "REGNO UNITO"},
    {"UNITED KINGDOM", "REGNO UNITO"},
    {"UK", "REGNO UNITO"},
    {"ENGLAND", "REGNO UNITO"},
    {"GREAT BRITAIN", "REGNO UNITO"},
    {"OLANDA", "PAESI BASSI"},
    {"NETHERLANDS", "PAESI BASSI"},
    {"HOLLAND", "PAESI BASSI"},
    {"CECHIA", "REPUBBLICA CECA"},
    {"CZECHIA", "REPUBBLICA CECA"},
    {"CZECH REPUBLIC", "REPUBBLICA CECA"},
    {"SLOVACCHIA", "REPUBBLICA SLOVACCA"},
    {"SLOVAKIA", "REPUBBLICA SLOVACCA"},
    {"GERMANY", "GERMANIA"},
    {"DEUTSCHLAND", "GERMANIA"},
    {"SWITZERLAND", "SVIZZERA"},
    {"FRANCE", "FRANCIA"},
    {"SPAIN", "SPAGNA"},
    {"BELGIUM", "BELGIO"},
    {"POLAND", "POLONIA"},
    {"UKRAINE", "UCRAINA"},
    {"GREECE", "GRECIA"},
    {"CHINA", "CINA"},
    {"JAPAN", "GIAPPONE"},
    {"COREA", "COREA DEL SUD"},
    {"SOUTH KOREA", "COREA DEL SUD"},
    {"BELARUS", "BIELORUSSIA"},
    {"MOLDOVA", "MOLDAVIA"},
    {"NORTH MACEDONIA", "MACEDONIA DEL NORD"},
    {"VATICANO", "STATO DELLA CITTA' DEL VATICANO"},
    {"SANTA SEDE", "STATO DELLA CITTA' DEL VATICANO"},
    {"EMIRATI", "EMIRATI ARABI UNITI"},
    {"UAE", "EMIRATI ARABI UNITI"},
    {"IVORY COAST", "COSTA D'AVORIO"},
    {"SWEDEN", "SVEZIA"},
    {"NORWAY", "NORVEGIA"},
    {"DENMARK", "DANIMARCA"},
    {"IRELAND", "IRLANDA"},
    {"BRAZIL", "BRASILE"},
    {"MEXICO", "MESSICO"},
    {"CROATIA", "CROAZIA"},
    {"HUNGARY", "UNGHERIA"},
    {"TURKEY", "TURCHIA"},
    {"EGYPT", "EGITTO"},
    {"MOROCCO", "MAROCCO"},
};

// The only current municipality {codice, nome, provincia} with this name, case
// and accents ignored; nothing when none or several.
std::optional<Riga> comune_unico(Connessione& db, std::string_view nome) {
  if (nome.empty()) return std::nullopt;
  // Two rows are enough to tell a unique name from a shared one, hence LIMIT 2. Both sides go
  // through piega(), in SQL and here, so that they compare alike.
  auto trovati = db.query("SELECT codice, nome, provincia FROM comuni WHERE valido = 1 AND piega(nome) LIKE ? ESCAPE '\\' LIMIT 2",
                          {elenchi::uguale_like(piega(nome))});
  if (trovati.size() != 1) return std::nullopt;
  return trovati.front();
}

// "ROMA (RM)" as the form shows a place of issue: the name without the province.
std::string senza_provincia(const std::string& testo) {
  if (testo.size() > 5 && testo.back() == ')' && testo[testo.size() - 5] == '(' && testo[testo.size() - 6] == ' ') {
    return testo.substr(0, testo.size() - 6);
  }
  return testo;
}

// Fills a code field from the typed name when the code is empty and the name
// resolves.
void risolvi(Modulo& m, const char* campo_codice, const std::optional<std::string>& codice) {
  // The test for an empty code is left to the callers. Without a result the form stays as it was,
  // and leggi() then deals with the missing code.
  if (codice) m.aggiungi_davanti(campo_codice, *codice);
}

// The keys are column names of the table ospiti. A field added to Ospite is not stored until it is
// listed here too.
righe::Valori colonne(const Ospite& o) {
  return {{"cognome", o.cognome},
          {"nome", o.nome},
          {"sesso", o.sesso},
          {"data_nascita", o.data_nascita},
          {"comune_nascita_cod", o.comune_nascita_cod},
          {"comune_nascita_nome", o.comune_nascita_nome},
          {"provincia_nascita", o.provincia_nascita},
          {"stato_nascita_cod", o.stato_nascita_cod},
          {"cittadinanza_cod", o.cittadinanza_cod},
          {"tipo_documento", o.tipo_documento},
          {"numero_documento", o.numero_documento},
          {"luogo_rilascio_cod", o.luogo_rilascio_cod},
          {"data_rilascio_doc", o.data_rilascio_doc},
          {"telefono", o.telefono},
          {"email", o.email},
          {"note", o.note}};
}

}  // namespace

// Works in two rounds. Missing required fields are reported alone and end the reading; only when
// all are present do the other checks run, and their messages are collected in v and returned
// together.
Esito<Ospite> leggi(const Modulo& m) {
  // The birth codes and the province are left out here on purpose of order: they are filled at the
  // end, once the shape of the birth place is known.
  Ospite o{.cognome = controlli::nome_proprio(m.testo("cognome")),
           .nome = controlli::nome_proprio(m.testo("nome")),
           .sesso = maiuscolo_ascii(m.testo("sesso")),
           .data_nascita = m.testo("data_nascita"),
           .comune_nascita_nome = m.testo_o_null("comune_nascita_nome"),
           .cittadinanza_cod = m.testo("cittadinanza_cod"),
           .tipo_documento = m.testo_o_null("tipo_documento"),
           .numero_documento = m.testo_o_null("numero_documento"),
           .luogo_rilascio_cod = m.testo_o_null("luogo_rilascio_cod"),
           .data_rilascio_doc = m.testo_o_null("data_rilascio_doc"),
           .telefono = m.testo_o_null("telefono"),
           .email = m.testo_o_null("email"),
           .note = m.testo_o_null("note")};

  std::string mancanti;
  // Citizenship is tested as a code, so one that was only typed counts as missing unless
  // completa_luoghi() has resolved it. With sex and citizenship empty the message ends in "Sesso,
  // Cittadinanza".
  for (const auto& [campo, etichetta] : OBBLIGATORI) {
    if ((o.*campo).empty()) mancanti += (mancanti.empty() ? "" : ", ") + std::string(etichetta);
  }
  if (!mancanti.empty()) return Errori{{"Campi obbligatori mancanti: " + mancanti}};

  controlli::Verifica v(m);
  v.lunghezze(LIMITI);
  v.tra(o.sesso, SESSI, "Sesso");
  auto nascita = v.data("data_nascita", "Data di nascita");
  v.non_futura(nascita, "Data di nascita");
  o.data_rilascio_doc = v.data("data_rilascio_doc", "Data di rilascio del documento");
  v.email("email", "Email");
  // True when exactly one of the two is given; both or neither pass.
  if (o.tipo_documento.has_value() != o.numero_documento.has_value()) v.aggiungi(DOCUMENTO_A_META);
  // The dates are compared as text, which follows the calendar only while they are written year
  // first, with two-digit months and days. If either is absent there is nothing to compare.
  if (nascita && o.data_rilascio_doc && *o.data_rilascio_doc < *nascita) {
    v.aggiungi("data_rilascio_doc", controlli::RILASCIO_PRIMA_DELLA_NASCITA);
  }
  // A state or place of issue typed, not picked and not found has no column
  // to wait in: refused, it stays in the form instead of being dropped.
  auto riconosciuto = [&](const char* campo_testo, const char* campo_codice, const char* etichetta) {
    std::string testo = trim(m.testo(campo_testo));
    if (!testo.empty() && m.testo(campo_codice).empty()) {
      v.aggiungi(campo_testo,
                 std::string(etichetta) + " «" + abbrevia(testo, 60) + "» non riconosciuto: sceglierlo dall'elenco.");
    }
  };
  // Only a birth state is checked here. An Italian municipality that was not recognised is
  // accepted, because its name has a column of its own; comune_non_riconosciuto() finds such
  // guests later.
  if (m.testo("nato_italia") != "1") riconosciuto("stato_nascita_testo", "stato_nascita_cod", "Stato di nascita");
  // Any value of "rilascio_in" other than "estero", even none, means the municipality field is the
  // one to read. completa_luoghi() makes the same choice, and the two must agree.
  riconosciuto(m.testo("rilascio_in") == "estero" ? "rilascio_stato_testo" : "rilascio_comune_testo",
               "luogo_rilascio_cod", "Luogo di rilascio");
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  if (o.numero_documento) o.numero_documento = controlli::maiuscolo(*o.numero_documento);

  // Whatever the form sent for the other shape is not kept.
  if (m.testo("nato_italia") == "1") {
    o.comune_nascita_cod = m.testo_o_null("comune_nascita_cod");
    o.provincia_nascita = m.testo_o_null("provincia_nascita");
  } else {
    // The form's own province is ignored for a birth abroad. The name of the foreign town stays in
    // comune_nascita_nome, set above, where luogo_nascita() reads it.
    o.provincia_nascita = PROVINCIA_ESTERO;
    o.stato_nascita_cod = m.testo_o_null("stato_nascita_cod");
  }
  return o;
}

// Reads from the form as submitted and writes to a copy. Only empty codes are looked up, so a
// choice made from a list is never replaced. A name that matches no entry or several leaves its
// code empty.
Modulo completa_luoghi(Connessione& db, const Modulo& m) {
  Modulo completo = m;
  auto vuoto = [&](const char* campo) { return m.testo(campo).empty(); };
  if (m.testo("nato_italia") == "1") {
    if (vuoto("comune_nascita_cod")) {
      if (auto c = comune_unico(db, m.testo("comune_nascita_nome"))) {
        completo.aggiungi_davanti("comune_nascita_cod", c->testo("codice"));
        // Stored as the list writes it, like a name picked from it.
        completo.aggiungi_davanti("comune_nascita_nome", c->testo("nome"));
        // A province already in the form is kept; the municipality's own is used only to fill an
        // empty one.
        if (vuoto("provincia_nascita")) completo.aggiungi_davanti("provincia_nascita", c->testo("provincia"));
      }
    }
  } else if (vuoto("stato_nascita_cod")) {
    risolvi(completo, "stato_nascita_cod", stato_unico(db, m.testo("stato_nascita_testo")));
  }
  if (vuoto("cittadinanza_cod")) risolvi(completo, "cittadinanza_cod", stato_unico(db, m.testo("cittadinanza_testo")));
  // A single code column holds either a state or a municipality, so "rilascio_in" decides which
  // list the typed name is looked up in.
  if (vuoto("luogo_rilascio_cod")) {
    if (m.testo("rilascio_in") == "estero") {
      risolvi(completo, "luogo_rilascio_cod", stato_unico(db, m.testo("rilascio_stato_testo")));
    } else if (auto c = comune_unico(db, senza_provincia(m.testo("rilascio_comune_testo")))) {
      completo.aggiungi_davanti("luogo_rilascio_cod", c->testo("codice"));
    }
  }
  return completo;
}

// Collects an error for each unknown code instead of stopping at the first, and returns the guest
// unchanged when there is none.
Esito<Ospite> verifica(Connessione& db, Ospite o) {
  std::vector<Motivo> errori;
  // A code that is absent passes: whether it was required has already been settled in leggi().
  auto controlla = [&](const std::optional<std::string>& codice, righe::Nome tabella, const char* etichetta) {
    if (codice && !controlli::in_elenco(db, tabella, "codice", *codice)) {
      errori.push_back(controlli::codice_sconosciuto(etichetta));
    }
  };
  controlla(o.comune_nascita_cod, "comuni", "Comune di nascita");
  controlla(o.stato_nascita_cod, "codici_stati_alloggiati", "Stato di nascita");
  controlla(o.cittadinanza_cod, "codici_stati_alloggiati", "Cittadinanza");
  controlla(o.tipo_documento, "tipi_documento", "Tipo documento");
  // The place of issue is a municipality or a state.
  if (o.luogo_rilascio_cod) {
    // The one bound value serves both lookups through ?1. The last condition accepts any code
    // while both lists are empty. A SELECT without FROM returns exactly one row, so r can be read
    // without a test.
    auto r = db.query_one(
        "SELECT EXISTS (SELECT 1 FROM comuni WHERE codice = ?1) OR EXISTS (SELECT 1 FROM codici_stati_alloggiati "
        "WHERE codice = ?1) OR NOT EXISTS (SELECT 1 FROM comuni UNION ALL SELECT 1 FROM codici_stati_alloggiati) AS ok",
        {*o.luogo_rilascio_cod});
    if (r->intero("ok") == 0) errori.push_back(controlli::codice_sconosciuto("Luogo di rilascio"));
  }
  // "EE" stands for a birth abroad and is not looked up as a province.
  if (o.provincia_nascita && *o.provincia_nascita != PROVINCIA_ESTERO) {
    bool nota = false;
    for (const auto& [s, _] : seed::PROVINCE) nota = nota || s == *o.provincia_nascita;
    // The municipalities are asked only when the built-in list lacks the province, so one that
    // appears only in that table is accepted as well.
    if (!nota && !db.query_one("SELECT 1 AS c FROM comuni WHERE provincia = ? LIMIT 1", {*o.provincia_nascita})) {
      errori.push_back(controlli::codice_sconosciuto("Provincia di nascita"));
    }
  }
  if (!errori.empty()) return Errori{std::move(errori)};
  return o;
}

// An alias is first swapped for the official name, and only that is looked up: "Olanda" is
// searched as "PAESI BASSI". A name that is no alias is searched as typed. Empty text, no match or
// more than one match give nothing.
std::optional<std::string> stato_unico(Connessione& db, std::string_view nome) {
  std::string piegato = piega(trim(nome));
  if (piegato.empty()) return std::nullopt;
  // The loop goes on after a match, so an official name that was also listed as an alias further
  // down would be replaced again. No entry does this now, and new ones should keep it so.
  for (const auto& [alias, ufficiale] : ALIAS_STATI) {
    if (piega(alias) == piegato) piegato = piega(ufficiale);
  }
  auto trovati =
      db.query("SELECT codice FROM codici_stati_alloggiati WHERE piega(nome_stato) LIKE ? ESCAPE '\\' LIMIT 2",
               {elenchi::uguale_like(piegato)});
  if (trovati.size() != 1) return std::nullopt;
  return trovati.front().testo("codice");
}

// Unlike stato_unico(), this compares without folding, so the name must be spelt exactly as in
// ALIAS_STATI. A state without aliases gives an empty list.
std::vector<std::string> alias_stato(std::string_view nome_stato) {
  std::vector<std::string> alias;
  for (const auto& [a, ufficiale] : ALIAS_STATI) if (nome_stato == ufficiale) alias.emplace_back(a);
  return alias;
}

// Needs a typed name and a null code; a guest with no birth place at all is not reported.
bool comune_non_riconosciuto(const Riga& ospite) {
  return nato_in_italia(ospite) && !ospite.testo("comune_nascita_nome").empty() && ospite.nullo("comune_nascita_cod");
}

// The insertion date is handed over apart from the columns of the form, since it belongs to new
// rows and an update must not change it.
std::optional<long long> salva(Connessione& db, const Ospite& ospite, std::optional<long long> id) {
  return righe::salva(db, "ospiti", id, colonne(ospite), {{"data_inserimento", orologio::oggi()}});
}

// trim() removes the space left over when the first name is empty.
std::string messaggio_creato(const Ospite& ospite) {
  return "Ospite «" + abbrevia(trim(ospite.cognome + " " + ospite.nome)) + "» creato.";
}

// The two link tables are named with the column that holds the guest's id, so that their rows go
// along with the guest.
bool elimina(Connessione& db, long long id) {
  return allegati::elimina_proprietario(db, allegati::OSPITE, id,
                                        {{"identificazioni_ospiti", "ospite_id"}, {"soggiorni_ospiti", "ospite_id"}},
                                        [](Connessione& c) {
                                          // There is no WHERE, so every stay is recounted from its
                                          // links, not just this guest's, and a stay with no links
                                          // left gets 0. The count is right only once the guest's
                                          // links are gone.
                                          c.esegui("UPDATE soggiorni_brevi SET numero_ospiti = (SELECT COUNT(*) FROM "
                                                   "soggiorni_ospiti so WHERE so.soggiorno_id = soggiorni_brevi.id)");
                                        });
}

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM ospiti WHERE id = ?", {id});
}

// "EE" settles it at once, whatever the state. Otherwise an empty state or Italy's own code counts
// as Italian, so a row with neither field filled is Italian.
bool nato_in_italia(const Riga& ospite) {
  std::string stato = ospite.testo("stato_nascita_cod");
  return ospite.testo("provincia_nascita") != PROVINCIA_ESTERO &&
         (stato.empty() || stato == seed::CODICE_ITALIA_ALLOGGIATI);
}

// Missing parts leave no stray punctuation: with only the province the result is "(RM)", and with
// only the state "FRANCIA". nome_luogo() is applied to Italian names alone; a foreign town is
// shown as stored.
std::string luogo_nascita(const Riga& ospite) {
  std::string provincia = ospite.testo("provincia_nascita");
  std::string luogo = ospite.testo("comune_nascita_nome");
  if (provincia != PROVINCIA_ESTERO) luogo = nome_luogo(luogo);
  if (provincia == PROVINCIA_ESTERO) {
    // The state's name comes from the join in ELENCO. A row read by carica() has only the table's
    // own columns, so there the town is shown alone.
    std::string stato = ospite.ha("stato_nascita_nome") ? ospite.testo("stato_nascita_nome") : "";
    if (!stato.empty()) luogo += (luogo.empty() ? "" : ", ") + stato;
  } else if (!provincia.empty()) {
    luogo.append(luogo.empty() ? "(" : " (").append(provincia).append(")");
  }
  return luogo;
}

// The LEFT JOIN keeps guests without a birth state, which is the case for those born in Italy.
// luogo_nascita() reads the alias stato_nascita_nome by that name, so both must change together.
// The id at the end of the order fixes the sequence of guests with the same name.
const elenchi::Elenco ELENCO{
    // Only what a list row shows, birth place included.
    .colonne = "o.id, o.cognome, o.nome, o.sesso, o.data_nascita, o.comune_nascita_nome, o.provincia_nascita, "
               "o.numero_documento, s.nome_stato AS stato_nascita_nome",
    .tabella = "ospiti o",
    .unioni = "LEFT JOIN codici_stati_alloggiati s ON s.codice = o.stato_nascita_cod",
    .cercate = {"o.cognome", "o.nome", "o.numero_documento"},
    .ordine = "o.cognome, o.nome, o.id"};

std::vector<Stato> stati(Connessione& db) {
  // Every guest form lists them all: read in place, without a row object each.
  std::vector<Stato> out;
  // Columns are read by position, so the order in the SELECT matters. Each text is copied into a
  // string, as SQLite's column text does not outlast the next step.
  auto st = db.prepara("SELECT codice, nome_stato FROM codici_stati_alloggiati ORDER BY nome_stato");
  while (st.passo()) out.push_back({std::string(st.testo(0)), std::string(st.testo(1))});
  return out;
}

// There is no filter on valido, so the code of a municipality that is no longer current still
// gives its name.
std::optional<Riga> comune(Connessione& db, std::string_view codice) {
  return db.query_one("SELECT nome, provincia FROM comuni WHERE codice = ?", {codice});
}

// Sorting comes before the limit, so when more than 40 names match, those no longer current are
// the first to be left out.
std::vector<Riga> comuni(Connessione& db, std::string_view testo) {
  if (!elenchi::cercabile(testo)) return {};
  // A plain prefix: the user's % and _ stand for themselves here.
  return db.query(
      "SELECT codice, nome, provincia, valido FROM comuni WHERE nome LIKE ? ESCAPE '\\' "
      "ORDER BY valido DESC, nome LIMIT ?",
      {elenchi::prefisso_like(testo), MAX_COMUNI});
}

}  // namespace velmora::ospiti
