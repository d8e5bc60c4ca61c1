/*
 * Turns submitted form text into an Inquilino, checks it against fixed limits and the database,
 * and maps it to the columns of the inquilini table. The path for the full form is leggi, which
 * needs no database, then verifica, which looks up the document type, then salva; the quick form
 * enters through leggi_rapido instead. salva repeats none of these checks itself, so a caller must
 * pass it only a tenant that came back from them without errors. A shared fiscal code does not
 * stop a save: stesso_codice_fiscale only finds the other row, and messaggio_stesso_codice words
 * the notice.
 */
#include "velmora/services/inquilini.h"

#include "velmora/orologio.h"
#include "velmora/data/seed.h"
#include "velmora/services/allegati.h"
#include "velmora/services/controlli.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/righe.h"
#include "velmora/testo.h"

namespace velmora::inquilini {

namespace {

using controlli::Limite;

// Kept apart from LIMITI because the quick form checks these two lengths only, while the full form
// checks both tables.
constexpr Limite NOMI[] = {{"cognome", "Cognome", controlli::NOME_MAX}, {"nome", "Nome", controlli::NOME_MAX}};
constexpr Limite LIMITI[] = {{"luogo_nascita", "Luogo di nascita", controlli::NOME_MAX},
                             {"nazionalita", "Nazionalità", controlli::CODICE_MAX},
                             {"numero_documento", "Numero documento", controlli::CODICE_MAX},
                             {"luogo_rilascio_doc", "Luogo di rilascio", controlli::NOME_MAX},
                             {"telefono", "Telefono", controlli::CODICE_MAX},
                             {"email", "Email", 254},
                             {"indirizzo_residenza", "Indirizzo di residenza", controlli::INDIRIZZO_MAX},
                             {"note", "Note", controlli::NOTE_MAX}};

// Province codes, and "EE" for a tenant born abroad.
std::vector<std::string_view> province_nascita() {
  std::vector<std::string_view> codici{"EE"};
  for (const auto& [codice, _] : seed::PROVINCE) codici.push_back(codice);
  return codici;
}

// Upper-cased and checked when given.
std::optional<std::string> codice_fiscale(const Modulo& m) {
  // Upper-cased before the check and before storage, so the equality test in stesso_codice_fiscale
  // is not defeated by a code typed in small letters. An empty field becomes no value rather than
  // an empty string, so tenants without a code are not matched with each other.
  std::string codice = maiuscolo_ascii(m.testo("codice_fiscale"));
  if (codice.empty()) return std::nullopt;
  return codice;
}

// A missing code passes, as the field is optional; only a code that was typed can be refused.
bool codice_valido(const std::optional<std::string>& codice) {
  return !codice || fiscale::valida_codice_fiscale(*codice);
}

// Lists all the form's columns, absent values included. Saving a tenant from leggi_rapido over an
// existing id would therefore hand over its unset fields too, not just the three that were read.
righe::Valori colonne(const Inquilino& i) {
  return {{"cognome", i.cognome},
          {"nome", i.nome},
          {"codice_fiscale", i.codice_fiscale},
          {"data_nascita", i.data_nascita},
          {"luogo_nascita", i.luogo_nascita},
          {"provincia_nascita", i.provincia_nascita},
          {"nazionalita", i.nazionalita},
          {"tipo_documento", i.tipo_documento},
          {"numero_documento", i.numero_documento},
          {"luogo_rilascio_doc", i.luogo_rilascio_doc},
          {"data_rilascio_doc", i.data_rilascio_doc},
          {"telefono", i.telefono},
          {"email", i.email},
          {"indirizzo_residenza", i.indirizzo_residenza},
          {"note", i.note}};
}

}  // namespace

// Missing names or a bad fiscal code end the reading at once with a single message. From there on
// the problems gather in one Verifica, so the user sees them together.
Esito<Inquilino> leggi(const Modulo& m) {
  Inquilino i{.cognome = m.testo("cognome"),
              .nome = m.testo("nome"),
              .codice_fiscale = codice_fiscale(m),
              .data_nascita = m.testo_o_null("data_nascita"),
              .luogo_nascita = m.testo_o_null("luogo_nascita"),
              .provincia_nascita = m.testo_o_null("provincia_nascita"),
              .nazionalita = m.testo_o_null("nazionalita").value_or("IT"),
              .tipo_documento = m.testo_o_null("tipo_documento"),
              .numero_documento = m.testo_o_null("numero_documento"),
              .luogo_rilascio_doc = m.testo_o_null("luogo_rilascio_doc"),
              .data_rilascio_doc = m.testo_o_null("data_rilascio_doc"),
              .telefono = m.testo_o_null("telefono"),
              .email = m.testo_o_null("email"),
              .indirizzo_residenza = m.testo_o_null("indirizzo_residenza"),
              .note = m.testo_o_null("note")};
  if (i.cognome.empty() || i.nome.empty()) return Errori{{OBBLIGATORI}};
  if (!codice_valido(i.codice_fiscale)) return Errori{{Motivo("codice_fiscale", CF_NON_VALIDO)}};

  controlli::Verifica v(m);
  v.lunghezze(NOMI);
  v.lunghezze(LIMITI);
  // Replaces the raw text copied above with the result of the date check. It has to come before
  // non_futura and the comparison with the issue date, which both use the checked value.
  i.data_nascita = v.data("data_nascita", "Data di nascita");
  v.non_futura(i.data_nascita, "Data di nascita");
  v.tra(i.provincia_nascita, province_nascita(), "Provincia di nascita");
  i.data_rilascio_doc = v.data("data_rilascio_doc", "Data di rilascio del documento");
  // Compares text, which gives date order because the year comes first: "2009-12-31" sorts before
  // "2010-01-01". A document issued on the day of birth passes, and a missing date skips the test.
  if (i.data_nascita && i.data_rilascio_doc && *i.data_rilascio_doc < *i.data_nascita) {
    v.aggiungi("data_rilascio_doc", controlli::RILASCIO_PRIMA_DELLA_NASCITA);
  }
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  return i;
}

// Separate from leggi because it needs the database. A tenant with no document type passes, and
// the record comes back unchanged.
Esito<Inquilino> verifica(Connessione& db, Inquilino i) {
  if (i.tipo_documento && !controlli::in_elenco(db, "tipi_documento", "codice", *i.tipo_documento)) {
    return Errori{{Motivo("tipo_documento", controlli::codice_sconosciuto("Tipo documento"))}};
  }
  return i;
}

std::optional<Riga> stesso_codice_fiscale(Connessione& db, const Inquilino& i, std::optional<long long> escluso) {
  if (!i.codice_fiscale) return std::nullopt;
  // A new tenant has no id to exclude, so 0 is used, which matches no row as long as ids start
  // from 1. When several tenants share the code, the lowest id is reported.
  return db.query_one("SELECT id, cognome, nome FROM inquilini WHERE codice_fiscale = ? AND id != ? ORDER BY id LIMIT 1",
                      {*i.codice_fiscale, escluso.value_or(0)});
}

std::string messaggio_stesso_codice(const Riga& altro) {
  return "Attenzione: lo stesso codice fiscale è già registrato per «" +
         abbrevia(altro.testo("cognome") + " " + altro.testo("nome")) + "».";
}

// The fields not read here keep their defaults, so nationality is "IT" and the rest are absent.
Esito<Inquilino> leggi_rapido(const Modulo& m) {
  Inquilino i{.cognome = m.testo("cognome"), .nome = m.testo("nome"), .codice_fiscale = codice_fiscale(m)};
  if (i.cognome.empty() || i.nome.empty()) return Errori{{OBBLIGATORI_RAPIDO}};
  if (!codice_valido(i.codice_fiscale)) return Errori{{CF_NON_VALIDO_RAPIDO}};
  controlli::Verifica v(m);
  v.lunghezze(NOMI);
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  return i;
}

// The entry date travels apart from the form's columns because it belongs to the creation of the
// row, not to later edits.
std::optional<long long> salva(Connessione& db, const Inquilino& inquilino, std::optional<long long> id) {
  return righe::salva(db, "inquilini", id, colonne(inquilino), {{"data_inserimento", orologio::oggi()}});
}

std::string etichetta(const Inquilino& inquilino) { return inquilino.cognome + " " + inquilino.nome; }

std::string messaggio_creato(const Inquilino& inquilino) {
  // The name is shortened before the quotation marks are added, so the closing mark is never cut
  // off.
  return "Inquilino «" + abbrevia(etichetta(inquilino)) + "» creato.";
}

bool elimina(Connessione& db, long long id) {
  return allegati::elimina_proprietario(db, allegati::INQUILINO, id, {{"contratti_inquilini", "inquilino_id"}});
}

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM inquilini WHERE id = ?", {id});
}

// Only what a list row shows: reading and rendering every column of 100 rows
// would cost more than the page's own query.
const elenchi::Elenco ELENCO{.colonne = "id, cognome, nome, codice_fiscale, telefono, email, numero_documento",
                             .tabella = "inquilini",
                             .cercate = {"cognome", "nome", "codice_fiscale"},
                             .ordine = "cognome, nome, id"};

}  // namespace velmora::inquilini
