/*
 * Finds the tenants with overdue rent, writes their reminders and sends them by mail. The list and
 * the count of debtors share one set of SQL conditions, while a single reminder is built from the
 * statement of account with the same tests redone in C++. Sending prepares the reminder afresh,
 * mails it, then adds a row to solleciti. The newest day in that table decides when the tenant is
 * due again. Dates are ISO text throughout, so comparing strings compares days.
 */
#include "velmora/services/solleciti.h"

#include <cmath>
#include <set>

#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/controlli.h"
#include "velmora/services/email.h"
#include "velmora/services/pagamenti.h"
#include "velmora/testo.h"

namespace velmora::solleciti {

namespace {

// Lessees with an instalment still owed (the one condition of an open
// instalment) and due before today, read from the index of what is owed.
const std::string SQL_SCADUTE_DEI_CONDUTTORI =
    "FROM pagamenti p JOIN contratti_inquilini ci ON ci.contratto_id = p.contratto_id "
    "AND ci.tipo_soggetto = 'conduttore' JOIN inquilini q ON q.id = ci.inquilino_id "
    "WHERE " + pagamenti::sql_aperta("p") + " AND p.data_scadenza < ? ";
// One row per tenant, however many contracts they are a lessee of; two lessees of one contract
// each carry its full debt, so the totals of different rows must not be added up. Parameters go in
// the order today, limit, offset. It must stay below SQL_SCADUTE_DEI_CONDUTTORI, since these
// strings are built at start-up in order of definition.
const std::string SQL_MOROSI =
    "SELECT q.id, q.cognome, q.nome, q.email, COUNT(*) AS rate, TOTAL(ROUND(" + pagamenti::sql_residuo("p") +
    ", 2)) AS totale, MIN(p.data_scadenza) AS prima, "
    "(SELECT MAX(s.data) FROM solleciti s WHERE s.inquilino_id = q.id) AS ultimo " +
    SQL_SCADUTE_DEI_CONDUTTORI + "GROUP BY q.id ORDER BY q.cognome, q.nome, q.id LIMIT ? OFFSET ?";
// The join gives a row per overdue instalment, so DISTINCT is what makes this a count of tenants.
const std::string SQL_QUANTI_MOROSI = "SELECT COUNT(DISTINCT q.id) AS n " + SQL_SCADUTE_DEI_CONDUTTORI;

std::string mese_it(const std::string& competenza) { return formato::mese_it(competenza); }

// One line per overdue instalment: "- Marzo 2026 (scadenza 05/03/2026), Bilocale: € 650,00".
std::string elenco_rate(const std::vector<estratto_conto::Rata>& rate) {
  std::string s;
  for (const auto& r : rate) {
    if (!s.empty()) s += '\n';
    s += "- " + mese_it(r.mese_competenza) + " (scadenza " + formato::data_it(r.data_scadenza) + "), " +
         r.immobile + ": " + formato::euro(r.residuo);
    // A part payment shows both figures: with 500 paid of 650 the line ends "€ 150,00 ancora
    // dovuti su € 650,00".
    if (r.pagato > 0) s += " ancora dovuti su " + formato::euro(r.dovuto);
  }
  return s;
}

void sostituisci(std::string& testo, std::string_view segnaposto, std::string_view valore) {
  // The search resumes after the inserted value, so a value that holds its own placeholder cannot
  // loop forever.
  for (size_t at = testo.find(segnaposto); at != std::string::npos; at = testo.find(segnaposto, at + valore.size())) {
    testo.replace(at, segnaposto.size(), valore);
  }
}

}  // namespace

// An empty day means never reminded, hence due. Otherwise the last reminder must be at least 15
// days old: on 2026-03-20 the limit is 2026-03-05, so one sent on the 5th allows another and one
// sent on the 6th does not.
bool _da_sollecitare(std::string_view ultimo_sollecito, std::string_view oggi) {
  return ultimo_sollecito.empty() || ultimo_sollecito <= date::piu_giorni(oggi, -GIORNI_TRA_SOLLECITI);
}

long long quanti_morosi(Connessione& db, std::string_view oggi) {
  // COUNT without GROUP BY gives a row even when nothing matches, so the result is read without a
  // check.
  return db.query_one(SQL_QUANTI_MOROSI, {std::string(oggi)})->intero("n");
}

std::vector<Moroso> morosi(Connessione& db, std::string_view oggi, long long quanti, long long da) {
  std::vector<Moroso> out;
  for (const auto& r : db.query(SQL_MOROSI, {std::string(oggi), quanti, da})) {
    Moroso m;
    m.inquilino_id = r.intero("id");
    m.nominativo = r.testo("cognome") + " " + r.testo("nome");
    m.email = trim(r.testo("email"));
    m.rate = r.intero("rate");
    // Each instalment was rounded in SQL, but adding doubles can still leave a binary tail.
    m.totale = arrotonda(r.reale("totale"));
    m.prima_scadenza = r.testo("prima");
    m.ultimo_sollecito = r.testo("ultimo");
    m.da_sollecitare = _da_sollecitare(m.ultimo_sollecito, oggi);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<Moroso> da_sollecitare(Connessione& db, std::string_view oggi) {
  // Takes the whole list, with no limit, and filters afterwards: the waiting rule stays in
  // _da_sollecitare alone, and a page limit would count tenants who are then dropped.
  auto tutti = morosi(db, oggi);
  std::erase_if(tutti, [](const Moroso& m) { return !m.da_sollecitare; });
  return tutti;
}

std::string oggetto_modello(Connessione& db) {
  auto v = database::leggi_impostazione(db, CHIAVE_OGGETTO);
  // A stored subject of blanks counts as not written.
  return v && !trim(*v).empty() ? *v : OGGETTO_PREDEFINITO;
}

std::string testo_modello(Connessione& db) {
  auto v = database::leggi_impostazione(db, CHIAVE_TESTO);
  return v && !trim(*v).empty() ? *v : TESTO_PREDEFINITO;
}

Esito<void> salva_modello(Connessione& db, const Modulo& campi) {
  // An empty subject is accepted and saved: oggetto_modello then goes back to the default. An
  // empty text is refused instead.
  const std::string oggetto = trim(campi.testo("sollecito_oggetto"));
  const std::string testo = campi.get("sollecito_testo").value_or("");
  controlli::Verifica v(campi);
  if (trim(testo).empty()) v.aggiungi("sollecito_testo", TESTO_VUOTO);
  if (oggetto.find_first_of("\r\n") != std::string::npos) v.aggiungi("sollecito_oggetto", "L'oggetto non può andare a capo.");
  if (oggetto.size() > 300) v.aggiungi("sollecito_oggetto", "L'oggetto può avere al massimo 300 caratteri.");
  if (testo.size() > 20000) v.aggiungi("sollecito_testo", "Il testo può avere al massimo 20.000 caratteri.");
  if (!v.ok()) return Errori{std::move(v.messaggi())};
  // Subject and text are saved together or not at all.
  Transazione t(db);
  database::scrivi_impostazione(db, CHIAVE_OGGETTO, oggetto);
  database::scrivi_impostazione(db, CHIAVE_TESTO, testo);
  t.commit();
  return {};
}

std::string componi(std::string_view modello, const Sollecito& s, std::string_view proprietario,
                    std::string_view oggi) {
  std::string testo(modello);
  // The list first: a tenant's name holding "{totale}" is not read as a placeholder.
  sostituisci(testo, "{rate}", elenco_rate(s.scadute));
  sostituisci(testo, "{totale}", formato::euro(s.totale));
  sostituisci(testo, "{data}", formato::data_it(oggi));
  sostituisci(testo, "{proprietario}", proprietario);
  // Each replacement scans what the earlier ones inserted, so the name goes last and braces inside
  // it stay as typed.
  sostituisci(testo, "{nome}", s.nominativo);
  return testo;
}

Esito<Sollecito> prepara(Connessione& db, long long inquilino_id) {
  auto e = estratto_conto::calcola(db, estratto_conto::Di::inquilino, inquilino_id);
  if (!e) return e.fallimento();
  const std::string oggi = orologio::oggi();
  Sollecito s;
  s.inquilino_id = inquilino_id;
  s.nominativo = e->intestatario;
  s.destinatario = trim(e->email);
  // The overdue instalments of the contracts where the tenant is a lessee.
  std::set<long long> conduttore;
  for (const auto& r : db.query("SELECT contratto_id FROM contratti_inquilini WHERE inquilino_id = ? "
                                "AND tipo_soggetto = 'conduttore'",
                                {inquilino_id})) {
    conduttore.insert(r.intero("contratto_id"));
  }
  long long cent = 0;
  for (const auto& r : e->rate) {
    // An instalment due today is not yet overdue. These tests must agree with
    // SQL_SCADUTE_DEI_CONDUTTORI, or a tenant listed by morosi could have nothing to be reminded
    // of here.
    if (r.residuo > 0 && r.data_scadenza < oggi && conduttore.contains(r.contratto_id)) {
      s.scadute.push_back(r);
      // Summed in whole cents to keep the total exact: 650.00 and 149.99 give 65000 + 14999 =
      // 79999, then 799.99.
      cent += std::llround(r.residuo * 100);
    }
  }
  s.totale = static_cast<double>(cent) / 100.0;
  auto ultimo = db.query_one("SELECT MAX(data) AS d FROM solleciti WHERE inquilino_id = ?", {inquilino_id});
  s.ultimo_sollecito = ultimo ? ultimo->testo("d") : "";
  const std::string proprietario = database::leggi_impostazione(db, "nome_proprietario").value_or("");
  // componi reads the name, the overdue list and the total from s, so these must be filled in
  // before.
  s.oggetto = componi(oggetto_modello(db), s, proprietario, oggi);
  s.corpo = componi(testo_modello(db), s, proprietario, oggi);
  // Moved last, because e is read above for the name, the address and the instalments.
  s.estratto = std::move(*e);
  return s;
}

// Everything is worked out again from the database at the moment of sending; the form supplies
// only the subject and the body, so it can change neither the recipient nor the amount recorded.
Esito<std::string> invia(Connessione& db, long long inquilino_id, const Modulo& campi) {
  auto s = prepara(db, inquilino_id);
  if (!s) return s.fallimento();
  if (s->destinatario.empty()) return Errori{{SENZA_EMAIL}};
  if (!controlli::email_valida(s->destinatario)) return Errori{{EMAIL_NON_VALIDA}};
  if (s->scadute.empty()) return Errori{{NIENTE_DA_SOLLECITARE}};
  const std::string oggetto = campi.get("oggetto").value_or(s->oggetto);
  auto inviato = estratto_conto::invia(db, s->estratto, s->destinatario, oggetto, campi.get("corpo").value_or(s->corpo));
  if (!inviato) return inviato.fallimento();
  // Recorded once the server took the message: a failed sending leaves no trace.
  std::string rate;
  for (const auto& r : s->scadute) rate += (rate.empty() ? "" : ", ") + r.mese_competenza;
  // The data column is what the next _da_sollecitare reads, so this row starts the waiting days
  // again. Amount and months come from the overdue instalments, whatever the landlord wrote in the
  // edited text.
  db.esegui("INSERT INTO solleciti (inquilino_id, data, momento, destinatario, oggetto, importo, rate) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {inquilino_id, orologio::oggi(), orologio::formatta(orologio::adesso(), "%Y-%m-%d %H:%M:%S"),
             s->destinatario, oggetto, s->totale, rate});
  return "Sollecito inviato a " + s->destinatario + " e registrato in data " + formato::data_it(orologio::oggi()) + ".";
}

}  // namespace velmora::solleciti
