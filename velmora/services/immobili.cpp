/*
 * Takes a property from the submitted form to its database row, and reads back what its pages and
 * lists show. leggi checks what can be judged without the database, verifica then checks and
 * completes the comune and province against the tables, and salva writes the result. The IMU
 * figure leaves leggi as the full tax; salva cuts it when an agreed-rent contract applies, while
 * stima_imu recalculates it from a stored row. Lists are described by ELENCO and narrowed by the
 * conditions that ricerca adds.
 */
#include "velmora/services/immobili.h"

#include "velmora/data/seed.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/piega.h"
#include "velmora/services/controlli.h"
#include "velmora/formato.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/righe.h"
#include "velmora/testo.h"

namespace velmora::immobili {

namespace {

// Upper bound on the rows comuni_catastali returns, bound as the LIMIT of its query.
constexpr long long MAX_COMUNI = 40;

constexpr controlli::Limite LIMITI[] = {{"nome", "Nome", controlli::NOME_MAX},
                                        {"indirizzo", "Indirizzo", controlli::INDIRIZZO_MAX},
                                        {"civico", "Civico", 20},
                                        {"citta", "Città", controlli::NOME_MAX},
                                        {"foglio", "Foglio", 20},
                                        {"particella", "Particella", 20},
                                        {"subalterno", "Subalterno", 20},
                                        {"cin", "CIN", 30},
                                        {"codice_regionale", "Codice regionale", 30},
                                        {"note", "Note", controlli::NOTE_MAX}};

// The views refer to the seed table's own keys; no text is copied.
std::vector<std::string_view> chiavi_tipi() {
  std::vector<std::string_view> chiavi;
  for (const auto& [k, _] : seed::TIPI_IMMOBILE) chiavi.push_back(k);
  return chiavi;
}

// An empty code passes because the field is optional. Otherwise exactly five ASCII digits are
// needed: "00184" passes, "0184" and "0018A" do not. It stays a text, so leading zeros survive.
bool cap_valido(const std::string& cap) {
  return cap.empty() || (cap.size() == 5 && cap.find_first_not_of("0123456789") == std::string::npos);
}

// The per-cent figure of the form as a fraction; rounding keeps the decimal
// typed (1,14 -> 0.0114, where a bare division would leave 0.011399999999999999).
std::optional<double> frazione(std::optional<double> percento) {
  if (!percento) return std::nullopt;
  return arrotonda(*percento / 100.0, 12);
}

// The keys are the column names of the immobili table, so a new stored field must be added here as
// well as in leggi. data_inserimento and attivo are left out: salva hands them over in a separate
// list.
righe::Valori colonne(const Immobile& i) {
  return {{"nome", i.nome},
          {"indirizzo", i.indirizzo},
          {"civico", i.civico},
          {"cap", i.cap},
          {"citta", i.citta},
          {"provincia", i.provincia},
          {"codice_comune", i.codice_comune},
          {"tipo_immobile", i.tipo_immobile},
          {"foglio", i.foglio},
          {"particella", i.particella},
          {"subalterno", i.subalterno},
          {"categoria_catastale", i.categoria_catastale},
          {"rendita_catastale", i.rendita_catastale},
          {"valore_imu", i.valore_imu},
          {"aliquota_imu", i.aliquota_imu},
          {"note", i.note},
          {"alta_tensione_abitativa", i.alta_tensione_abitativa ? 1 : 0},
          {"cin", i.cin},
          {"codice_regionale", i.codice_regionale}};
}

}  // namespace

// Needs no connection, so anything that depends on the tables is left to verifica. Missing
// required fields or a malformed postal code end the reading at once, each with its own message;
// the checks after them are collected and returned together.
Esito<Immobile> leggi(const Modulo& m) {
  Immobile i{.nome = m.testo("nome"),
             .indirizzo = m.testo("indirizzo"),
             .civico = m.testo("civico"),
             .cap = m.testo("cap"),
             .citta = m.testo("citta"),
             .provincia = m.testo("provincia"),
             .codice_comune = m.testo_o_null("codice_comune"),
             .tipo_immobile = m.testo_o_null("tipo_immobile").value_or("appartamento"),
             .foglio = m.testo_o_null("foglio"),
             .particella = m.testo_o_null("particella"),
             .subalterno = m.testo_o_null("subalterno"),
             .categoria_catastale = m.testo_o_null("categoria_catastale"),
             .note = m.testo_o_null("note"),
             .alta_tensione_abitativa = !m.testo("alta_tensione_abitativa").empty(),
             .cin = m.testo_o_null("cin"),
             .codice_regionale = m.testo_o_null("codice_regionale")};
  // A code that was left out stays absent rather than becoming an empty text.
  for (auto* codice : {&i.cin, &i.codice_regionale}) {
    if (*codice) *codice = maiuscolo_ascii(**codice);
  }
  if (i.nome.empty() || i.indirizzo.empty() || i.citta.empty()) return Errori{{OBBLIGATORI}};
  if (!cap_valido(i.cap)) return Errori{{Motivo("cap", CAP_ERRATO)}};

  controlli::Verifica v(m);
  v.lunghezze(LIMITI);
  v.tra(i.tipo_immobile, chiavi_tipi(), "Tipo di immobile");
  i.rendita_catastale = v.importo("rendita_catastale", "Rendita catastale");
  // The estimate uses the rate as typed: an empty rate stores the default but no estimate.
  std::optional<double> aliquota = frazione(v.percentuale("aliquota_imu", "Aliquota IMU"));
  // Tested only after every field has been read, so the user sees all these messages in one go,
  // and the estimate below works only on values that passed.
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  // The agreed-rent argument is left at its default, false, so this is the full tax. Without an
  // estimate valore_imu stays empty.
  if (auto stima = fiscale::calcola_imu(i.rendita_catastale, i.categoria_catastale, aliquota)) {
    i.valore_imu = stima->imu_annua;
  }
  i.aliquota_imu = aliquota.value_or(ALIQUOTA_IMU_PREDEFINITA);
  return i;
}

// Works on its own copy and returns it completed, so the caller must save the returned value and
// not the one passed in. Comune and province errors are gathered and reported together.
Esito<Immobile> verifica(Connessione& db, Immobile i) {
  std::vector<Motivo> errori;
  // A code that was supplied must exist in the table. Without one, the town name is looked up; if
  // it matches no comune, or several, the code stays empty and that is not an error.
  if (i.codice_comune) {
    if (!controlli::in_elenco(db, "comuni_belfiore", "belfiore", *i.codice_comune)) {
      errori.emplace_back("citta", controlli::codice_sconosciuto("Comune"));
    }
  } else if (auto trovato = comune_unico(db, i.citta)) {
    // A town typed but not picked from the list: its code when the name is unambiguous.
    i.codice_comune = trovato->testo("belfiore");
    // A province the user typed is kept even when the comune found has another.
    if (i.provincia.empty()) i.provincia = trovato->testo("provincia");
  }
  // Runs after the lookup above, so a province filled in from the comune is checked too. The seed
  // list is tried first; the table is queried only for a code the list lacks.
  if (!i.provincia.empty()) {
    bool nota = false;
    for (const auto& [s, _] : seed::PROVINCE) nota = nota || s == i.provincia;
    if (!nota && !db.query_one("SELECT 1 AS c FROM comuni_belfiore WHERE provincia = ? LIMIT 1", {i.provincia})) {
      errori.emplace_back("provincia", controlli::codice_sconosciuto("Provincia"));
    }
  }
  if (!errori.empty()) return Errori{std::move(errori)};
  return i;
}

// Both the stored name and the typed one go through piega before being compared, so the function
// must also be available inside SQL on this connection.
std::optional<Riga> comune_unico(Connessione& db, std::string_view nome) {
  if (nome.empty()) return std::nullopt;
  // Two rows are enough to tell a unique name from an ambiguous one, and DISTINCT keeps a repeated
  // identical row from looking like a second comune.
  auto trovati = db.query("SELECT DISTINCT belfiore, nome, provincia FROM comuni_belfiore WHERE piega(nome) LIKE ? ESCAPE '\\' LIMIT 2",
                          {elenchi::uguale_like(piega(trim(nome)))});
  if (trovati.size() != 1) return std::nullopt;
  return trovati.front();
}

// Expects the full tax in valore_imu, as leggi leaves it. Passing back a figure already stored for
// an agreed-rent property would reduce it a second time.
std::optional<long long> salva(Connessione& db, const Immobile& immobile, std::optional<long long> id) {
  Immobile i = immobile;
  // A property let at an agreed rent stores the reduced estimate the page shows.
  if (i.valore_imu && id && contratto_concordato(db, *id)) {
    i.valore_imu = arrotonda(*i.valore_imu * fiscale::QUOTA_IMU_CANONE_CONCORDATO, 2);
  }
  return righe::salva(db, "immobili", id, colonne(i), {{"data_inserimento", orologio::oggi()}, {"attivo", 1}});
}

std::string messaggio_creato(const Immobile& immobile) { return "Immobile «" + abbrevia(immobile.nome) + "» creato."; }

// Toggles the flag instead of setting it: a property with attivo 1 goes to 0 and the result is
// false, and a second call brings it back. The result is the new state; it is absent when the id
// is unknown. Reading and writing share one transaction, so the flip rests on the value just read.
std::optional<bool> archivia(Connessione& db, long long id) {
  Transazione t(db);
  auto riga = db.query_one("SELECT attivo FROM immobili WHERE id = ?", {id});
  if (!riga) return std::nullopt;
  bool attivo = riga->intero("attivo", 0) == 0;
  db.esegui("UPDATE immobili SET attivo = ? WHERE id = ?", {attivo ? 1 : 0, id});
  t.commit();
  return attivo;
}

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM immobili WHERE id = ?", {id});
}

// Finds an active agreed-rent contract that touches the current calendar year, even for a single
// day: in 2025 it must start by 2025-12-31 and end no earlier than 2025-01-01. Dates are compared
// as texts, which works because the year comes first. If several qualify, the latest start wins,
// then the highest id.
std::optional<Riga> contratto_concordato(Connessione& db, long long id) {
  const std::string anno = orologio::oggi().substr(0, 4);
  return db.query_one(
      "SELECT data_inizio, data_fine FROM contratti WHERE immobile_id = ? AND stato = 'attivo' "
      "AND tipo_contratto = ? AND data_inizio <= ? AND data_fine >= ? ORDER BY data_inizio DESC, id DESC LIMIT 1",
      {id, fiscale::TIPO_CANONE_CONCORDATO, anno + "-12-31", anno + "-01-01"});
}

// The row must carry id, rendita_catastale, categoria_catastale and aliquota_imu. The reduction is
// made inside calcola_imu through its last argument, so the result must not be multiplied again as
// salva does with its own figure.
ImuImmobile stima_imu(Connessione& db, const Riga& immobile) {
  ImuImmobile r;
  auto contratto = contratto_concordato(db, immobile.intero("id"));
  r.stima = fiscale::calcola_imu(immobile.reale_opt("rendita_catastale"), immobile.testo_opt("categoria_catastale"),
                                 immobile.reale_opt("aliquota_imu"), contratto.has_value());
  // The note explains a reduced figure, so it is written only when there is both an estimate and a
  // contract.
  if (r.stima && contratto) {
    // L. 160/2019 art. 1 c. 760
    r.nota = "IMU ridotta al 75% perché l'immobile è locato a canone concordato (contratto dal " +
             formato::data_it(contratto->testo("data_inizio")) + " al " +
             formato::data_it(contratto->testo("data_fine")) +
             "; L. 160/2019 art. 1 c. 760). Per i mesi dell'anno non coperti dal contratto l'imposta è piena.";
  }
  return r;
}

// The tenants are joined into one text by a subquery, so each contract stays a single row however
// many tenants it has. Other kinds of party are left out, and a contract without tenants still
// appears, with conduttori null.
std::vector<Riga> contratti(Connessione& db, long long id) {
  return db.query(
      "SELECT c.*, (SELECT group_concat(t.cognome || ' ' || t.nome, ', ') FROM contratti_inquilini ci "
      "JOIN inquilini t ON t.id = ci.inquilino_id "
      "WHERE ci.contratto_id = c.id AND ci.tipo_soggetto = 'conduttore') AS conduttori "
      "FROM contratti c WHERE c.immobile_id = ? ORDER BY c.data_inizio DESC, c.id DESC",
      {id});
}

std::vector<Riga> soggiorni(Connessione& db, long long id) {
  return db.query("SELECT * FROM soggiorni_brevi WHERE immobile_id = ? ORDER BY data_arrivo DESC, id DESC", {id});
}

// Names the inputs whose absence leaves calcola_imu without a result, counting zero as missing
// just as it does. Keep the two in step. An empty text means that nothing is missing.
std::string imu_non_disponibile(std::optional<double> rendita, std::optional<std::string_view> categoria,
                                std::optional<double> aliquota) {
  std::vector<std::string> mancano;
  if (!rendita || *rendita == 0.0) mancano.emplace_back("la rendita catastale");
  // A missing category and one without a coefficient exclude each other, so at most one of the two
  // is listed.
  if (!categoria || categoria->empty()) {
    mancano.emplace_back("la categoria catastale");
  } else if (!fiscale::coefficiente_imu(categoria)) {
    mancano.emplace_back("il coefficiente della categoria " + std::string(*categoria));
  }
  if (!aliquota || *aliquota == 0.0) mancano.emplace_back("l'aliquota IMU");
  if (mancano.empty()) return "";
  std::string elenco = mancano.front();
  // The last item is joined with " e " and the earlier ones with commas, as in "la rendita
  // catastale, la categoria catastale e l'aliquota IMU".
  for (size_t k = 1; k < mancano.size(); ++k) elenco += (k + 1 == mancano.size() ? " e " : ", ") + mancano[k];
  return "Stima IMU non disponibile: " + std::string(mancano.size() == 1 ? "manca " : "mancano ") + elenco + ".";
}

// Reverses frazione for display: 0.0114 comes back as 1.14, with the rounding removing the noise
// of the multiplication. Ten decimals here match the twelve kept there, since the point moves by
// two places.
std::optional<double> percentuale(std::optional<double> frazione) {
  if (!frazione) return std::nullopt;
  return arrotonda(*frazione * 100.0, 10);
}

// A key the seed table does not know is shown as it is, so a row with an unexpected type still
// gets a label.
std::string etichetta_tipo(std::string_view chiave) {
  for (const auto& [k, etichetta] : seed::TIPI_IMMOBILE) if (k == chiave) return std::string(etichetta);
  return std::string(chiave);
}

// Lists the provinces present in the comuni table but absent from the seed list. verifica accepts
// these codes as well, through its query on the same table.
std::vector<std::string> province_aggiuntive(Connessione& db) {
  std::vector<std::string> codici;
  for (const auto& r : db.query("SELECT DISTINCT provincia FROM comuni_belfiore WHERE provincia IS NOT NULL AND "
                                "provincia != '' ORDER BY provincia")) {
    std::string sigla = r.testo("provincia");
    bool nota = false;
    for (const auto& [s, _] : seed::PROVINCE) nota = nota || s == sigla;
    if (!nota) codici.push_back(std::move(sigla));
  }
  return codici;
}

// The aliases i and c are shared by all these fragments and by the conditions in ricerca, so
// renaming one means changing them all. The LEFT JOIN keeps properties without an active contract,
// whose contract columns are then null. Ending the order with the id fixes the sequence of
// properties with equal names.
const elenchi::Elenco ELENCO{
    // Only what a list row shows.
    .colonne = "i.id, i.nome, i.attivo, i.indirizzo, i.civico, i.cap, i.citta, i.provincia, i.tipo_immobile, "
               "i.categoria_catastale, i.rendita_catastale, c.id AS contratto_id, c.tipo_contratto AS tipo_contratto, c.canone_mensile AS canone_mensile, "
               "c.stato AS stato_contratto",
    .tabella = "immobili i",
    // One contract at most: the most recent active one.
    .unioni = "LEFT JOIN contratti c ON c.id = "
              "(SELECT MAX(id) FROM contratti WHERE immobile_id = i.id AND stato = 'attivo')",
    .cercate = {"i.nome", "i.indirizzo", "i.citta"},
    .ordine = "i.attivo DESC, i.nome, i.id"};

// Any value other than "attivi" and "archiviati" adds no condition, so active and archived
// properties are listed together.
elenchi::Ricerca ricerca(std::string_view stato, std::string testo) {
  elenchi::Ricerca r{.testo = std::move(testo)};
  if (stato == "attivi") r.condizioni.push_back({"i.attivo = 1", {}});
  else if (stato == "archiviati") r.condizioni.push_back({"i.attivo = 0", {}});
  return r;
}

// Text that elenchi::cercabile turns down gives an empty list without a query. The comparison is
// on nome as stored, not on its piega form as in comune_unico.
std::vector<Riga> comuni_catastali(Connessione& db, std::string_view testo) {
  if (!elenchi::cercabile(testo)) return {};
  // A plain prefix: the user's % and _ stand for themselves here.
  return db.query(
      "SELECT belfiore AS codice, nome, provincia FROM comuni_belfiore WHERE nome LIKE ? ESCAPE '\\' "
      "ORDER BY nome, provincia, belfiore LIMIT ?",
      {elenchi::prefisso_like(testo), MAX_COMUNI});
}

// True for a property with a town but no comune code, the state verifica leaves when the typed
// name matches no comune or more than one.
bool comune_non_riconosciuto(const Riga& immobile) {
  return !immobile.testo("citta").empty() && immobile.nullo("codice_comune");
}

}  // namespace velmora::immobili
