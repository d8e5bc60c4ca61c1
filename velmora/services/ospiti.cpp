#include "velmora/services/ospiti.h"

#include <array>
#include <utility>

#include "velmora/data/seed.h"
#include "velmora/orologio.h"
#include "velmora/services/allegati.h"
#include "velmora/services/righe.h"
#include "velmora/testo.h"

namespace velmora::ospiti {

namespace {

constexpr long long MAX_COMUNI = 40;

// Required fields with the label the message uses, in the message's order.
constexpr std::array<std::pair<std::string Ospite::*, const char*>, 7> OBBLIGATORI = {{
    {&Ospite::cognome, "Cognome"},
    {&Ospite::nome, "Nome"},
    {&Ospite::sesso, "Sesso"},
    {&Ospite::data_nascita, "Data di nascita"},
    {&Ospite::cittadinanza_cod, "Cittadinanza"},
    {&Ospite::tipo_documento, "Tipo documento"},
    {&Ospite::numero_documento, "Numero documento"},
}};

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

Esito<Ospite> leggi(const Modulo& m) {
  Ospite o{.cognome = m.testo("cognome"),
           .nome = m.testo("nome"),
           .sesso = maiuscolo_ascii(m.testo("sesso")),
           .data_nascita = m.testo("data_nascita"),
           .comune_nascita_nome = m.testo_o_null("comune_nascita_nome"),
           .cittadinanza_cod = m.testo("cittadinanza_cod"),
           .tipo_documento = m.testo("tipo_documento"),
           .numero_documento = m.testo("numero_documento"),
           .luogo_rilascio_cod = m.testo_o_null("luogo_rilascio_cod"),
           .data_rilascio_doc = m.testo_o_null("data_rilascio_doc"),
           .telefono = m.testo_o_null("telefono"),
           .email = m.testo_o_null("email"),
           .note = m.testo_o_null("note")};

  std::string mancanti;
  for (const auto& [campo, etichetta] : OBBLIGATORI) {
    if ((o.*campo).empty()) mancanti += (mancanti.empty() ? "" : ", ") + std::string(etichetta);
  }
  if (!mancanti.empty()) return Errori{{"Campi obbligatori mancanti: " + mancanti}};

  // Whatever the form sent for the other shape is not kept.
  if (m.testo("nato_italia") == "1") {
    o.comune_nascita_cod = m.testo_o_null("comune_nascita_cod");
    o.provincia_nascita = m.testo_o_null("provincia_nascita");
  } else {
    o.provincia_nascita = PROVINCIA_ESTERO;
    o.stato_nascita_cod = m.testo_o_null("stato_nascita_cod");
  }
  return o;
}

std::optional<long long> salva(Connessione& db, const Ospite& ospite, std::optional<long long> id) {
  return righe::salva(db, "ospiti", id, colonne(ospite), {{"data_inserimento", orologio::oggi()}});
}

std::string messaggio_creato(const Ospite& ospite) {
  return "Ospite «" + abbrevia(ospite.cognome + " " + ospite.nome) + "» creato.";
}

bool elimina(Connessione& db, long long id) {
  return allegati::elimina_proprietario(db, allegati::OSPITE, id, {{"soggiorni_ospiti", "ospite_id"}},
                                        [](Connessione& c) {
                                          c.esegui("UPDATE soggiorni_brevi SET numero_ospiti = (SELECT COUNT(*) FROM "
                                                   "soggiorni_ospiti so WHERE so.soggiorno_id = soggiorni_brevi.id)");
                                        });
}

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM ospiti WHERE id = ?", {id});
}

bool nato_in_italia(const Riga& ospite) {
  std::string stato = ospite.testo("stato_nascita_cod");
  return ospite.testo("provincia_nascita") != PROVINCIA_ESTERO &&
         (stato.empty() || stato == seed::CODICE_ITALIA_ALLOGGIATI);
}

std::string luogo_nascita(const Riga& ospite) {
  std::string luogo = ospite.testo("comune_nascita_nome");
  std::string provincia = ospite.testo("provincia_nascita");
  if (provincia == PROVINCIA_ESTERO) {
    std::string stato = ospite.ha("stato_nascita_nome") ? ospite.testo("stato_nascita_nome") : "";
    if (!stato.empty()) luogo += (luogo.empty() ? "" : ", ") + stato;
  } else if (!provincia.empty()) {
    luogo.append(luogo.empty() ? "(" : " (").append(provincia).append(")");
  }
  return luogo;
}

const elenchi::Elenco ELENCO{
    // Only what a list row shows, birth place included.
    .colonne = "o.id, o.cognome, o.nome, o.sesso, o.data_nascita, o.comune_nascita_nome, o.provincia_nascita, "
               "o.numero_documento, s.nome_stato AS stato_nascita_nome",
    .tabella = "ospiti o",
    .unioni = "LEFT JOIN codici_stati_alloggiati s ON s.codice = o.stato_nascita_cod",
    .cercate = {"o.cognome", "o.nome", "o.numero_documento"},
    .ordine = "o.cognome, o.nome, o.id"};

std::vector<Riga> stati(Connessione& db) {
  return db.query("SELECT codice, nome_stato FROM codici_stati_alloggiati ORDER BY nome_stato");
}

std::optional<Riga> comune(Connessione& db, std::string_view codice) {
  return db.query_one("SELECT nome, provincia FROM comuni WHERE codice = ?", {codice});
}

std::vector<Riga> comuni(Connessione& db, std::string_view testo) {
  if (!elenchi::cercabile(testo)) return {};
  // A plain prefix: the user's % and _ stand for themselves here.
  return db.query(
      "SELECT codice, nome, provincia, valido FROM comuni WHERE nome LIKE ? ESCAPE '\\' "
      "ORDER BY valido DESC, nome LIMIT ?",
      {elenchi::prefisso_like(testo), MAX_COMUNI});
}

}  // namespace velmora::ospiti
