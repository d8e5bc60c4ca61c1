#include "velmora/services/questura.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "velmora/config.h"
#include "velmora/data/csv.h"
#include "velmora/data/data_loader.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/disco.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/formato.h"
#include "velmora/services/alloggiati.h"
#include "velmora/services/alloggiati_copie.h"
#include "velmora/services/alloggiati_file.h"
#include "velmora/services/credenziali.h"
#include "velmora/services/soggiorni.h"
#include "velmora/testo.h"

namespace velmora::questura {

namespace fs = std::filesystem;
namespace ws = alloggiati_ws;
using Json = nlohmann::json;

// `con_giorni`: with the days of its sendings (the page shows them; a sending needs them not).
StatoSoggiorno stato_di(Connessione& db, const Riga& soggiorno, long long soggiorno_id, bool con_giorni = true);

namespace {

// Receipts can be fetched for about a month after their day.
constexpr int GIORNI_RICEVUTE = 30;
constexpr const char* ESITO_SCONOSCIUTO_TESTO =
    "Esito sconosciuto: la risposta del servizio non è arrivata. Controlla la ricevuta del giorno prima di inviare "
    "di nuovo.";

std::string nome_file_ricevuta(std::string_view giorno) {
  return "ricevuta_alloggiati_" + std::string(giorno) + ".pdf";
}

std::string adesso_testo() { return orologio::formatta(orologio::adesso(), "%Y-%m-%d %H:%M:%S"); }

long attesa_ms() {
  const char* v = std::getenv("VELMORA_ALLOGGIATI_ATTESA_MS");
  if (v && *v) {
    char* fine = nullptr;
    long n = std::strtol(v, &fine, 10);
    if (fine && !*fine && n > 0) return n;
  }
  return 30000;
}

std::string da_windows_1252(std::string_view byte) {
  // The records are ASCII but for letters the code page holds: ASCII reads the same.
  if (std::all_of(byte.begin(), byte.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(byte);
  }
  icu::UnicodeString u(byte.data(), static_cast<int32_t>(byte.size()), "windows-1252");
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The records of the stay's file, each with its guest, in the file's order.
struct Schedina {
  long long ospite_id;
  std::string nome, record;
};
struct Schedine {
  std::vector<Schedina> elenco;
  std::vector<std::string> errori;
};

Schedine costruisci(Connessione& db, const Riga& soggiorno, long long soggiorno_id) {
  Schedine s;
  // In the order the records go out (head first), with the roles they are sent with.
  auto ospiti = alloggiati::in_ordine_di_invio(soggiorni::ospiti_con_tipo(db, soggiorno_id));
  if (ospiti.empty()) {
    s.errori.push_back(alloggiati::SENZA_OSPITI_SCHEDA);
    return s;
  }
  // The very file the landlord could upload, its codes checked against the
  // official tables: its lines are what is sent.
  auto [contenuto, messaggi] = alloggiati::genera_contenuto(soggiorno, ospiti);
  for (auto& m : alloggiati::controlla_codici(db, ospiti)) messaggi.push_back(std::move(m));
  if (!contenuto || !messaggi.empty()) {
    s.errori = std::move(messaggi);
    return s;
  }
  // One conversion for the whole file; a record holds no line break. The file
  // keeps the guests' order, so its line i is the record of guest i.
  const std::string testo = da_windows_1252(*contenuto);
  size_t da = 0;
  for (const auto& [o, tipo] : ospiti) {
    if (da >= testo.size()) break;
    size_t a = testo.find("\r\n", da);
    if (a == std::string::npos) a = testo.size();
    s.elenco.push_back({o.intero("id"), trim(o.testo("cognome") + " " + o.testo("nome")), testo.substr(da, a - da)});
    da = a + 2;
  }
  return s;
}

ws::EsitoServizio esito_riga(const Riga& r) {
  return {r.testo("stato") == ACCETTATO, r.testo("esito_codice"), r.testo("esito_descrizione"),
          r.testo("esito_dettaglio")};
}

// What is stored for each guest of the stay: the last check made since the
// last sending (an earlier one no longer counts), the last sending, and
// whether one was accepted.
struct Storia {
  std::optional<Riga> verifica, invio, accettato;
};
std::map<long long, Storia> storia(Connessione& db, long long soggiorno_id) {
  std::map<long long, Storia> s;
  for (auto& r : db.query("SELECT id, ospite_id, record, stato, esito_codice, esito_descrizione, esito_dettaglio, "
                             "momento FROM alloggiati_invii WHERE soggiorno_id = ? ORDER BY id",
                             {soggiorno_id})) {
    Storia& g = s[r.intero("ospite_id")];
    std::string stato = r.testo("stato");
    if (stato == VERIFICATO) {
      g.verifica = r;
    } else {
      if (stato == ACCETTATO) g.accettato = r;
      g.invio = r;
      g.verifica.reset();
    }
  }
  return s;
}

std::optional<std::string> id_appartamento(Connessione& db, const Riga& soggiorno) {
  if (database::leggi_impostazione(db, IMP_TIPO).value_or("") != TIPO_APPARTAMENTI) return std::string();
  return appartamento_di(db, soggiorno.intero("immobile_id"));
}

// The pending records of the stay, ready for a call, or why not.
struct DaInviare {
  Riga soggiorno;
  StatoSoggiorno stato;
  std::vector<const OspiteInvio*> pendenti;
  std::vector<std::string> record;
  std::string appartamento;
  ws::Account account;
};

Esito<DaInviare> prepara(Connessione& db, long long soggiorno_id) {
  auto soggiorno = soggiorni::carica_con_immobile(db, soggiorno_id);
  if (!soggiorno) return Errori{{soggiorni::NON_TROVATO}};
  if (soggiorno->testo("stato") == soggiorni::CANCELLATO) return Errori{{SOGGIORNO_CANCELLATO}};
  DaInviare d{*soggiorno, stato_di(db, *soggiorno, soggiorno_id, false), {}, {}, {}, {}};
  if (!d.stato.errori.empty()) return Errori{{d.stato.errori.begin(), d.stato.errori.end()}};
  if (d.stato.in_sospeso) return Errori{{ESITO_IN_SOSPESO}};
  if (d.stato.tutti_accettati) return Errori{{GIA_COMUNICATO}};
  if (auto fuori = fuori_dai_giorni_del_servizio(soggiorno->testo("data_arrivo"))) return Errori{{*fuori}};
  auto app = id_appartamento(db, *soggiorno);
  if (!app) {
    return Errori{{"Scegli nelle impostazioni l'appartamento di Alloggiati Web per l'immobile «" +
                   soggiorno->testo("immobile") + "»."}};
  }
  d.appartamento = *app;
  auto acc = account(db);
  if (!acc) return acc.fallimento();
  d.account = std::move(*acc);
  return d;
}

void completa_puntatori(DaInviare& d) {
  for (const auto& o : d.stato.ospiti) {
    if (o.stato == ACCETTATO) continue;
    d.pendenti.push_back(&o);
    d.record.push_back(o.record);
  }
}

ws::Campi campi_app(const std::string& appartamento) {
  if (appartamento.empty()) return {};
  return {{"IdAppartamento", appartamento}};
}

std::string operazione(const std::string& appartamento, std::string_view base) {
  return appartamento.empty() ? std::string(base) : "GestioneAppartamenti_" + std::string(base);
}

void segna_se_completo(Connessione& db, long long soggiorno_id) {
  if (stato_soggiorno(db, soggiorno_id).tutti_accettati) soggiorni::segna_inviato(db, soggiorno_id, orologio::oggi());
}

// Commits of the scope reach the write-ahead log without a sync of their own
// (the next synced commit carries them); the connection's setting comes back after.
class SenzaAttesaDisco {
 public:
  explicit SenzaAttesaDisco(Connessione& db) : db_(db) { db_.esegui("PRAGMA synchronous = NORMAL"); }
  ~SenzaAttesaDisco() {
    try {
      db_.esegui("PRAGMA synchronous = FULL");
    } catch (const std::exception&) {
      // A connection that cannot take the pragma back is not lent with it: the
      // request ends with the error already being reported.
    }
  }
  SenzaAttesaDisco(const SenzaAttesaDisco&) = delete;
  SenzaAttesaDisco& operator=(const SenzaAttesaDisco&) = delete;

 private:
  Connessione& db_;
};

std::atomic<bool>& in_corso() {
  static std::atomic<bool> v{false};
  return v;
}

}  // namespace

// The service takes only arrivals of today or yesterday: an older one goes to
// the Questura by certified e-mail, a later one waits for its day.
std::optional<std::string> fuori_dai_giorni_del_servizio(const std::string& arrivo) {
  const std::string oggi = orologio::oggi();
  if (arrivo < date::piu_giorni(oggi, -1)) {
    return "L'arrivo del " + formato::data_it(arrivo) +
           " è precedente a ieri: Alloggiati Web non accetta più queste schedine. Comunica gli ospiti alla "
           "Questura via PEC con «Prepara la comunicazione per PEC alla Questura» nella pagina del soggiorno.";
  }
  if (arrivo > oggi) {
    return "L'arrivo del " + formato::data_it(arrivo) + " non è ancora avvenuto: le schedine si inviano dal giorno "
           "dell'arrivo.";
  }
  return std::nullopt;
}

std::string indirizzo_servizio() {
  const char* v = std::getenv("VELMORA_ALLOGGIATI_URL");
  return v && *v ? std::string(v) : std::string(ws::INDIRIZZO_PRODUZIONE);
}

// --- the account ---

DatiAccount dati_account(Connessione& db) {
  DatiAccount d;
  d.utente = database::leggi_impostazione(db, IMP_UTENTE).value_or("");
  d.tipo = database::leggi_impostazione(db, IMP_TIPO).value_or(std::string(TIPO_ALBERGO));
  // Only whether they are there: the settings page shows this each time it is drawn.
  const auto segreti = credenziali::presenze({SEGRETO_PASSWORD, SEGRETO_CHIAVE});
  d.archivio_disponibile = segreti.disponibile;
  d.password_salvata = segreti.salvate[0];
  d.chiave_salvata = segreti.salvate[1];
  Json lista = Json::parse(database::leggi_impostazione(db, IMP_APPARTAMENTI).value_or("[]"), nullptr, false);
  if (lista.is_array()) {
    for (const auto& a : lista) {
      if (a.is_object()) d.appartamenti.push_back({a.value("id", ""), a.value("descrizione", "")});
    }
  }
  return d;
}

Esito<std::string> salva_account(Connessione& db, const Modulo& campi) {
  std::string utente = trim(campi.testo("utente"));
  std::string tipo = campi.testo("tipo") == TIPO_APPARTAMENTI ? std::string(TIPO_APPARTAMENTI)
                                                              : std::string(TIPO_ALBERGO);
  // Credentials travel in the request's fields; a line break would be a
  // different value from the one the landlord copied.
  std::string password = campi.testo("password"), chiave = trim(campi.testo("chiave"));
  for (const std::string* v : {&utente, &password, &chiave}) {
    if (v->find_first_of("\r\n") != std::string::npos) {
      return Errori{{"Utente, password e chiave non possono contenere a capo."}};
    }
  }
  if (!password.empty() &&
      !credenziali::salva_segreto(SEGRETO_PASSWORD, password, "Velmora: password di Alloggiati Web")) {
    return Errori{{ARCHIVIO_NON_DISPONIBILE}};
  }
  if (!chiave.empty() &&
      !credenziali::salva_segreto(SEGRETO_CHIAVE, chiave, "Velmora: chiave Web Service di Alloggiati Web")) {
    return Errori{{ARCHIVIO_NON_DISPONIBILE}};
  }
  Transazione t(db);
  database::scrivi_impostazione(db, IMP_UTENTE, utente);
  database::scrivi_impostazione(db, IMP_TIPO, tipo);
  t.commit();
  ws::dimentica_token();
  return std::string("Account di Alloggiati Web salvato.");
}

Esito<ws::Account> account(Connessione& db) {
  ws::Account a;
  a.indirizzo = indirizzo_servizio();
  a.attesa_ms = attesa_ms();
  a.utente = database::leggi_impostazione(db, IMP_UTENTE).value_or("");
  if (a.utente.empty()) return Errori{{ACCOUNT_MANCANTE}};
  if (auto no = ws::indirizzo_non_ammesso(a.indirizzo)) return Errori{{*no}};
  // The secrets are read only when a token must be asked for: a kept token
  // spares two trips to the credential store on every sending.
  a.segreti = [](ws::Account& da_completare) -> std::optional<std::string> {
    auto password = credenziali::cerca_segreto(SEGRETO_PASSWORD);
    auto chiave = credenziali::cerca_segreto(SEGRETO_CHIAVE);
    if (!password.disponibile || !chiave.disponibile) {
      return std::string("Archivio delle password del sistema non disponibile: sbloccalo e riprova.");
    }
    if (!password.password || !chiave.password) return std::string(ACCOUNT_MANCANTE);
    da_completare.password = *password.password;
    da_completare.chiave = *chiave.password;
    return std::nullopt;
  };
  return a;
}

Esito<std::string> verifica_credenziali(Connessione& db) {
  auto a = account(db);
  if (!a) return a.fallimento();
  auto t = ws::token(*a, true);
  if (!t.valore) return Errori{{t.errore}};
  auto c = ws::chiama(*a, "Authentication_Test", {{"Utente", a->utente}, {"token", *t.valore}});
  if (!c.risposta) return Errori{{c.errore}};
  if (!c.risposta->risultato.esito) {
    return Errori{{"Il servizio non accetta l'autenticazione: " + c.risposta->risultato.testo()}};
  }
  return std::string("Credenziali corrette: il servizio Alloggiati Web ha accettato l'accesso.");
}

Esito<std::string> aggiorna_appartamenti(Connessione& db) {
  auto a = account(db);
  if (!a) return a.fallimento();
  auto c = ws::con_token(*a, "Tabella", {{"tipo", "ListaAppartamenti"}});
  if (!c.risposta) return Errori{{c.errore}};
  if (!c.risposta->risultato.esito) return Errori{{"Elenco degli appartamenti non ricevuto: " + c.risposta->risultato.testo()}};
  std::vector<csv::RecordCsv> righe;
  try {
    righe = csv::leggi_csv(c.risposta->csv, ';');
  } catch (const std::runtime_error&) {
    return Errori{{"L'elenco degli appartamenti ricevuto è danneggiato: nulla è cambiato."}};
  }
  Json lista = Json::array();
  for (size_t i = 0; i < righe.size(); ++i) {
    const auto& r = righe[i];
    if (r.empty()) continue;
    std::string id = trim(r[0]);
    // A first row that names its columns is the header.
    if (i == 0 && (inizia_con(minuscolo_ascii(id), "id") || minuscolo_ascii(id) == "codice")) continue;
    if (id.empty() || id.size() > 50 || id.find_first_of("\r\n\t") != std::string::npos) continue;
    std::string descrizione;
    for (size_t k = 1; k < r.size(); ++k) {
      std::string parte = trim(r[k]);
      if (parte.empty()) continue;
      descrizione += (descrizione.empty() ? "" : " – ") + parte;
    }
    lista.push_back({{"id", id}, {"descrizione", descrizione}});
  }
  if (!utf8_valido(lista.dump())) return Errori{{"L'elenco degli appartamenti ricevuto è danneggiato."}};
  database::scrivi_impostazione(db, IMP_APPARTAMENTI, lista.dump());
  return "Appartamenti dell'account: " + std::to_string(lista.size()) + ".";
}

std::string salva_appartamenti(Connessione& db, const Modulo& campi) {
  Transazione t(db);
  for (const auto& [nome, valore] : campi.voci()) {
    if (!inizia_con(nome, "appartamento_")) continue;
    auto id = leggi_intero(nome.substr(13));
    if (!id) continue;
    std::string v = trim(valore);
    if (v.empty()) {
      db.esegui("DELETE FROM alloggiati_appartamenti WHERE immobile_id = ?", {*id});
    } else {
      db.esegui("INSERT INTO alloggiati_appartamenti (immobile_id, id_appartamento) VALUES (?, ?) "
                "ON CONFLICT(immobile_id) DO UPDATE SET id_appartamento = excluded.id_appartamento",
                {*id, v});
    }
  }
  t.commit();
  return "Appartamenti degli immobili salvati.";
}

std::optional<std::string> appartamento_di(Connessione& db, long long immobile_id) {
  auto r = db.query_one("SELECT id_appartamento FROM alloggiati_appartamenti WHERE immobile_id = ?", {immobile_id});
  if (!r || r->testo("id_appartamento").empty()) return std::nullopt;
  return r->testo("id_appartamento");
}

std::vector<ImmobileDaCollegare> immobili_da_collegare(Connessione& db) {
  std::vector<ImmobileDaCollegare> elenco;
  for (const auto& r : db.query("SELECT id, nome FROM immobili WHERE attivo = 1 ORDER BY nome, id")) {
    const long long id = r.intero("id");
    elenco.push_back({id, r.testo("nome"), appartamento_di(db, id).value_or("")});
  }
  return elenco;
}

// --- a stay ---

StatoSoggiorno stato_soggiorno(Connessione& db, long long soggiorno_id) {
  auto soggiorno = soggiorni::carica_con_immobile(db, soggiorno_id);
  if (!soggiorno) return {};
  return stato_di(db, *soggiorno, soggiorno_id);
}

StatoSoggiorno stato_di(Connessione& db, const Riga& soggiorno, long long soggiorno_id, bool con_giorni) {
  StatoSoggiorno st;
  auto s = costruisci(db, soggiorno, soggiorno_id);
  st.errori = std::move(s.errori);
  auto passato = storia(db, soggiorno_id);
  bool tutti = !s.elenco.empty(), bloccati = false;
  for (auto& sch : s.elenco) {
    OspiteInvio o;
    o.ospite_id = sch.ospite_id;
    o.nome = sch.nome;
    o.record = sch.record;
    const Storia& g = passato[sch.ospite_id];
    const std::optional<Riga>* mostrata = nullptr;
    // An accepted record first; a sending whose outcome is unknown before a
    // check of the same record; then the last sending.
    const bool invio_sconosciuto = g.invio && g.invio->testo("stato") == SCONOSCIUTO;
    if (g.accettato) {
      mostrata = &g.accettato;
    } else if (!invio_sconosciuto && g.verifica && g.verifica->testo("record") == sch.record) {
      mostrata = &g.verifica;
    } else if (g.invio) {
      mostrata = &g.invio;
    }
    if (mostrata) {
      const Riga& r = **mostrata;
      o.stato = r.testo("stato");
      o.esito = esito_riga(r);
      if (o.stato == VERIFICATO) o.esito.esito = r.testo("esito_codice").empty();
      o.momento = r.testo("momento");
      o.invio_id = r.intero("id");
      // The accepted record is shown as it went, even if the guest changed since.
      if (o.stato != VERIFICATO) o.record = r.testo("record");
    }
    o.verifica_valida = o.stato == VERIFICATO && o.esito.esito;
    if (o.stato == SCONOSCIUTO) bloccati = true;
    if (o.stato != ACCETTATO) tutti = false;
    st.ospiti.push_back(std::move(o));
  }
  for (const auto& r : db.query("SELECT id, ospite_id, record, momento, esito_descrizione FROM alloggiati_invii "
                                "WHERE soggiorno_id = ? AND stato = 'sconosciuto' ORDER BY id",
                                {soggiorno_id})) {
    const bool nel_soggiorno = !r.nullo("ospite_id") &&
                               std::any_of(s.elenco.begin(), s.elenco.end(), [&](const Schedina& sch) {
                                 return sch.ospite_id == r.intero("ospite_id");
                               });
    if (nel_soggiorno) continue;
    OspiteInvio o;
    o.ospite_id = r.nullo("ospite_id") ? 0 : r.intero("ospite_id");
    o.nome = r.nullo("ospite_id") ? "Ospite eliminato" : "Ospite tolto dal soggiorno";
    o.record = r.testo("record");
    o.stato = std::string(SCONOSCIUTO);
    o.esito.descrizione = r.testo("esito_descrizione");
    o.momento = r.testo("momento");
    o.invio_id = r.intero("id");
    st.fuori_dal_soggiorno.push_back(std::move(o));
    bloccati = true;
  }
  bool pronti = !st.ospiti.empty() && st.errori.empty() && !bloccati && !tutti;
  for (const auto& o : st.ospiti) {
    if (o.stato != ACCETTATO && !o.verifica_valida) pronti = false;
  }
  st.in_sospeso = bloccati;
  st.tutti_accettati = tutti && st.errori.empty();
  st.pronto_invio = pronti;
  if (!con_giorni) return st;
  for (const auto& r : db.query("SELECT DISTINCT giorno FROM alloggiati_invii WHERE soggiorno_id = ? AND stato IN "
                                "('ok', 'sconosciuto') ORDER BY giorno",
                                {soggiorno_id})) {
    st.giorni.push_back(r.testo("giorno"));
  }
  return st;
}

Esito<Risultato> verifica_soggiorno(Connessione& db, long long soggiorno_id) {
  auto d = prepara(db, soggiorno_id);
  if (!d) return d.fallimento();
  completa_puntatori(*d);
  // The apartment's id follows the records, as the operation adds it to those of Test.
  auto c = ws::con_token(d->account, operazione(d->appartamento, "Test"), {}, &d->record, campi_app(d->appartamento));
  if (!c.risposta) return Errori{{c.errore + " Nessuna schedina è stata verificata."}};
  const auto& r = *c.risposta;
  if (r.dettaglio.size() != d->record.size()) {
    return Errori{{"Il servizio non ha verificato le schedine: " + r.risultato.testo()}};
  }
  const std::string momento = adesso_testo(), giorno = orologio::oggi();
  int rifiutate = 0;
  Transazione t(db);
  db.esegui("DELETE FROM alloggiati_invii WHERE soggiorno_id = ? AND stato = 'test'", {soggiorno_id});
  for (size_t i = 0; i < d->record.size(); ++i) {
    const auto& e = r.dettaglio[i];
    if (!e.esito) ++rifiutate;
    // A passed check is stored without a code: only a refusal has one.
    db.esegui("INSERT INTO alloggiati_invii (soggiorno_id, ospite_id, posizione, record, stato, esito_codice, "
              "esito_descrizione, esito_dettaglio, momento, giorno, id_appartamento) "
              "VALUES (?, ?, ?, ?, 'test', ?, ?, ?, ?, ?, ?)",
              {soggiorno_id, d->pendenti[i]->ospite_id, static_cast<long long>(i), d->record[i],
               e.esito ? std::string() : (e.codice.empty() ? std::string("RIFIUTATA") : e.codice),
               e.esito ? std::string() : e.descrizione, e.esito ? std::string() : e.dettaglio, momento, giorno,
               d->appartamento});
  }
  t.commit();
  if (rifiutate == 0) {
    return Risultato{"Verifica superata: " + std::to_string(d->record.size()) +
                         (d->record.size() == 1 ? " schedina pronta" : " schedine pronte") + " per l'invio.",
                     true};
  }
  return Risultato{"La verifica ha trovato errori in " + std::to_string(rifiutate) +
                       (rifiutate == 1 ? " schedina" : " schedine") +
                       ": correggi i dati indicati accanto all'ospite e verifica di nuovo.",
                   false};
}

Esito<Risultato> invia_soggiorno(Connessione& db, long long soggiorno_id) {
  auto d = prepara(db, soggiorno_id);
  if (!d) return d.fallimento();
  if (!d->stato.pronto_invio) return Errori{{DA_VERIFICARE}};
  completa_puntatori(*d);

  // Written as sent, with an unknown outcome, before the request leaves: if
  // the program stops while waiting, the records are never sent again blindly.
  // Each passed check becomes its record's sending, in the order they go.
  const std::string momento = adesso_testo(), giorno = orologio::oggi();
  std::vector<long long> ids;
  for (const auto* o : d->pendenti) ids.push_back(o->invio_id);
  const std::string elenco_ids = Json(ids).dump();
  {
    Transazione t(db);
    auto gia = db.query_one("SELECT COUNT(*) AS n FROM alloggiati_invii WHERE soggiorno_id = ? AND stato = 'sconosciuto'",
                            {soggiorno_id});
    if (gia && gia->intero("n") > 0) return Errori{{ESITO_IN_SOSPESO}};
    // The checked rows hold these very records (a passed check counts only
    // for the record it checked), in the order they go.
    db.esegui("UPDATE alloggiati_invii SET stato = 'sconosciuto', esito_codice = NULL, esito_descrizione = ?, "
              "esito_dettaglio = NULL, momento = ?, giorno = ?, id_appartamento = ? "
              "WHERE id IN (SELECT value FROM json_each(?)) AND soggiorno_id = ? AND stato = 'test'",
              {std::string(ESITO_SCONOSCIUTO_TESTO), momento, giorno, d->appartamento, elenco_ids, soggiorno_id});
    // A check made meanwhile (another window) replaced the ones read above.
    if (db.modifiche() != static_cast<int>(ids.size())) return Errori{{DA_VERIFICARE}};
    t.commit();
  }
  // Nothing reached the service: the records are checked and ready again.
  auto annulla = [&] {
    db.esegui("UPDATE alloggiati_invii SET stato = 'test', esito_codice = '', esito_descrizione = '', "
              "esito_dettaglio = '' WHERE id IN (SELECT value FROM json_each(?)) AND stato = 'sconosciuto'",
              {elenco_ids});
  };

  auto c = ws::con_token(d->account, operazione(d->appartamento, "Send"), {}, &d->record, campi_app(d->appartamento));
  if (c.esito == ws::Esito::non_raggiunto) {
    annulla();
    return Errori{{c.errore + " Nessuna schedina è stata inviata."}};
  }
  if (c.esito == ws::Esito::risposta_persa || !c.risposta) {
    return Errori{{std::string(c.esito == ws::Esito::risposta_persa ? "Risposta del servizio non arrivata"
                                                                     : "Risposta del servizio non leggibile") +
                   ": l'esito dell'invio è sconosciuto. Le schedine non saranno inviate di nuovo finché la ricevuta "
                   "del giorno non lo chiarisce."}};
  }
  const auto& r = *c.risposta;
  if (r.dettaglio.empty() && !r.risultato.esito) {
    // Refused as a whole: the service recorded none of them.
    annulla();
    return Errori{{"Il servizio ha rifiutato l'invio: " + r.risultato.testo() + " Nessuna schedina è stata registrata."}};
  }
  if (r.dettaglio.size() != ids.size()) {
    return Errori{{"La risposta del servizio non indica l'esito di ogni schedina: l'esito dell'invio è sconosciuto."}};
  }
  int accettate = 0;
  {
    // The answer is written without waiting for the disk: lost to a power cut,
    // the records are left with an unknown outcome, and are never sent again
    // blindly. The records marked as leaving, above, did wait for it.
    // Records with the same answer are written by one statement: usually
    // every record is accepted alike.
    std::map<std::array<std::string, 4>, Json> per_esito;
    for (size_t i = 0; i < ids.size(); ++i) {
      const auto& e = r.dettaglio[i];
      if (e.esito) ++accettate;
      std::array<std::string, 4> chiave{std::string(e.esito ? ACCETTATO : RIFIUTATO), e.codice,
                                        e.esito ? std::string() : e.descrizione, e.esito ? std::string() : e.dettaglio};
      per_esito[chiave].push_back(ids[i]);
    }
    SenzaAttesaDisco senza_attesa(db);
    Transazione t(db);
    for (const auto& [e, elenco] : per_esito) {
      db.esegui("UPDATE alloggiati_invii SET stato = ?, esito_codice = ?, esito_descrizione = ?, esito_dettaglio = ? "
                "WHERE id IN (SELECT value FROM json_each(?))",
                {e[0], e[1], e[2], e[3], elenco.dump()});
    }
    // Every guest not accepted before was among these: all accepted now means the stay is reported.
    if (accettate == static_cast<int>(ids.size())) soggiorni::segna_inviato(db, soggiorno_id, orologio::oggi());
    t.commit();
  }
  const int rifiutate = static_cast<int>(ids.size()) - accettate;
  if (rifiutate == 0) {
    return Risultato{"Inviate alla Questura: " + std::to_string(accettate) +
                         (accettate == 1 ? " schedina accettata." : " schedine accettate."),
                     true};
  }
  return Risultato{"Schedine accettate: " + std::to_string(accettate) + "; rifiutate: " + std::to_string(rifiutate) +
                       ". Correggi i dati indicati, verifica e invia di nuovo quelle rifiutate.",
                   false};
}

Esito<std::string> risolvi(Connessione& db, long long soggiorno_id, long long invio_id, bool registrato) {
  Transazione t(db);
  auto r = db.query_one("SELECT stato FROM alloggiati_invii WHERE id = ? AND soggiorno_id = ?", {invio_id, soggiorno_id});
  if (!r || r->testo("stato") != SCONOSCIUTO) return Errori{{INVIO_NON_TROVATO}};
  if (registrato) {
    db.esegui("UPDATE alloggiati_invii SET stato = 'ok', esito_codice = 'CONFERMATO_PROPRIETARIO', "
              "esito_descrizione = 'Registrata secondo la ricevuta (indicato dal proprietario)', esito_dettaglio = '' "
              "WHERE id = ?",
              {invio_id});
  } else {
    db.esegui("UPDATE alloggiati_invii SET stato = 'rifiutato', esito_codice = 'NON_REGISTRATA', "
              "esito_descrizione = 'Non registrata secondo la ricevuta (indicato dal proprietario)', "
              "esito_dettaglio = '' WHERE id = ?",
              {invio_id});
  }
  segna_se_completo(db, soggiorno_id);
  t.commit();
  return std::string(registrato ? "Schedina segnata come registrata." : "Schedina segnata come non registrata: "
                                                                          "verificala e inviala di nuovo.");
}

// --- receipts ---

fs::path cartella_ricevute() { return config::percorsi().RICEVUTE_ALLOGGIATI_DIR; }

std::vector<std::string> giorni_senza_ricevuta(Connessione& db, std::string_view oggi) {
  std::vector<std::string> giorni;
  const std::string da = date::piu_giorni(oggi, -GIORNI_RICEVUTE);
  for (const auto& r : db.query("SELECT DISTINCT giorno FROM alloggiati_invii WHERE stato IN ('ok', 'sconosciuto') "
                                "AND giorno < ? AND giorno >= ? AND giorno NOT IN (SELECT giorno FROM "
                                "alloggiati_ricevute) ORDER BY giorno",
                                {std::string(oggi), da})) {
    giorni.push_back(r.testo("giorno"));
  }
  return giorni;
}

Scaricamento scarica_ricevute(Connessione& db) {
  Scaricamento s;
  auto giorni = giorni_senza_ricevuta(db, orologio::oggi());
  if (giorni.empty()) return s;
  auto a = account(db);
  if (!a) {
    s.errore = a.errori().front();
    return s;
  }
  for (const auto& giorno : giorni) {
    if (!date::leggi_iso(giorno)) continue;
    auto c = ws::con_token(*a, "Ricevuta", {{"Data", giorno + "T00:00:00"}});
    if (!c.risposta) {
      s.errore = c.errore;
      return s;  // the next opening tries again
    }
    const auto& r = *c.risposta;
    if (!r.risultato.esito || r.pdf.empty()) continue;  // not ready for that day yet
    if (!inizia_con(r.pdf, "%PDF")) {
      s.errore = "La ricevuta del " + giorno + " inviata dal servizio non è un PDF.";
      continue;
    }
    fs::create_directories(cartella_ricevute());
    const fs::path percorso = cartella_ricevute() / nome_file_ricevuta(giorno);
    alloggiati::scrivi_intero(percorso, r.pdf);
    db.esegui("INSERT OR REPLACE INTO alloggiati_ricevute (giorno, percorso, scaricata_il) VALUES (?, ?, ?)",
              {giorno, percorso.filename().string(), adesso_testo()});
    ++s.scaricate;
  }
  return s;
}

void scarica_ricevute_in_sfondo(Connessione& db) {
  if (in_corso().load()) return;
  if (database::leggi_impostazione(db, IMP_UTENTE).value_or("").empty()) return;
  if (giorni_senza_ricevuta(db, orologio::oggi()).empty()) return;
  if (in_corso().exchange(true)) return;
  std::thread([] {
    try {
      auto propria = database::connect();
      scarica_ricevute(*propria);
    } catch (const std::exception&) {
      // Tried again at the next opening of the stays or the next start.
    }
    in_corso().store(false);
  }).detach();
}

bool scaricamento_in_corso() { return in_corso().load(); }

void apertura_soggiorni(Connessione& db) {
  scarica_ricevute_in_sfondo(db);
  try {
    alloggiati::elimina_copie_scadute(db, orologio::oggi());
  } catch (const std::exception&) {
    // Tried again at the next opening: the copies are still there, and still listed.
  }
}

namespace {

// The receipts in the folder under their usual name: a restore of an older
// database, or of an archive, may bring back files its rows do not name.
std::map<std::string, std::string> ricevute_nella_cartella() {
  std::map<std::string, std::string> giorni;
  std::error_code ec;
  for (fs::directory_iterator it(cartella_ricevute(), ec), fine; !ec && it != fine; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (nome.size() != 34 || !inizia_con(nome, "ricevuta_alloggiati_") || !finisce_con(nome, ".pdf")) continue;
    const std::string giorno = nome.substr(20, 10);
    std::error_code ec2;
    if (date::leggi_iso(giorno) && fs::is_regular_file(it->symlink_status(ec2))) giorni[giorno] = nome;
  }
  return giorni;
}

}  // namespace

std::vector<RicevutaGiorno> ricevute(Connessione& db) {
  std::vector<RicevutaGiorno> out;
  auto nella_cartella = ricevute_nella_cartella();
  for (const auto& r : db.query("SELECT giorno, percorso, scaricata_il FROM alloggiati_ricevute ORDER BY giorno DESC")) {
    nella_cartella.erase(r.testo("giorno"));
    out.push_back({r.testo("giorno"), r.testo("percorso"), r.testo("scaricata_il")});
  }
  for (const auto& [giorno, nome] : nella_cartella) out.push_back({giorno, nome, ""});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.giorno > b.giorno; });
  return out;
}

std::optional<fs::path> file_ricevuta(Connessione& db, std::string_view giorno) {
  auto r = db.query_one("SELECT percorso FROM alloggiati_ricevute WHERE giorno = ?", {std::string(giorno)});
  // Only a bare file name inside the receipts folder is ever served.
  fs::path nome = fs::path(r ? r->testo("percorso") : nome_file_ricevuta(giorno)).filename();
  fs::path percorso = cartella_ricevute() / nome;
  if (nome.empty() || !config::dentro_cartella(cartella_ricevute(), percorso) || !fs::is_regular_file(percorso)) {
    return std::nullopt;
  }
  return percorso;
}

// --- official tables ---

namespace {

struct Tabella {
  std::vector<csv::RecordCsv> righe;
  std::optional<size_t> codice, descrizione, provincia, fine;
};

Esito<Tabella> scarica_tabella(const ws::Account& a, const char* tipo) {
  auto c = ws::con_token(a, "Tabella", {{"tipo", tipo}});
  if (!c.risposta) return Errori{{c.errore}};
  if (!c.risposta->risultato.esito) return Errori{{"Tabella non ricevuta: " + c.risposta->risultato.testo()}};
  const std::string& testo = c.risposta->csv;
  if (!utf8_valido(testo)) return Errori{{"La tabella ricevuta non è testo UTF-8."}};
  Tabella t;
  try {
    t.righe = csv::leggi_csv(testo, ';');
  } catch (const std::runtime_error&) {
    return Errori{{"La tabella ricevuta è danneggiata."}};
  }
  if (t.righe.empty()) return Errori{{"La tabella ricevuta è vuota."}};
  const auto& h = t.righe.front();
  auto colonna = [&](std::string_view nome) -> std::optional<size_t> {
    for (size_t i = 0; i < h.size(); ++i) if (trim(h[i]) == nome) return i;
    return std::nullopt;
  };
  t.codice = colonna("Codice");
  t.descrizione = colonna("Descrizione");
  t.provincia = colonna("Provincia");
  t.fine = colonna("DataFineVal");
  if (!t.codice || !t.descrizione) return Errori{{"La tabella ricevuta non ha le colonne Codice e Descrizione."}};
  return t;
}

std::string cella(const csv::RecordCsv& r, std::optional<size_t> i) { return i && *i < r.size() ? trim(r[*i]) : ""; }

}  // namespace

Esito<std::string> aggiorna_tabelle(Connessione& db) {
  auto a = account(db);
  if (!a) return a.fallimento();
  auto luoghi = scarica_tabella(*a, "Luoghi");
  if (!luoghi) return Errori{{luoghi.errori().front() + " Le tabelle non sono cambiate."}};
  auto documenti = scarica_tabella(*a, "Tipi_Documento");
  if (!documenti) return Errori{{documenti.errori().front() + " Le tabelle non sono cambiate."}};
  auto tipi = scarica_tabella(*a, "Tipi_Alloggiato");
  if (!tipi) return Errori{{tipi.errori().front() + " Le tabelle non sono cambiate."}};

  data_loader::ListeUfficiali liste;
  liste.comuni.emplace();
  liste.stati.emplace();
  liste.documenti.emplace();
  std::set<std::string> codici;
  for (size_t i = 1; i < luoghi->righe.size(); ++i) {
    const auto& r = luoghi->righe[i];
    std::string codice = cella(r, luoghi->codice), nome = cella(r, luoghi->descrizione);
    if (codice.empty() || nome.empty() || !codici.insert(codice).second) continue;
    std::string provincia = cella(r, luoghi->provincia);
    // Foreign states are the places of the "ES" province.
    if (provincia == "ES") {
      liste.stati->push_back({codice, nome});
    } else {
      liste.comuni->push_back({codice, nome, provincia, cella(r, luoghi->fine).empty() ? 1 : 0});
    }
  }
  for (size_t i = 1; i < documenti->righe.size(); ++i) {
    std::string codice = cella(documenti->righe[i], documenti->codice);
    std::string nome = cella(documenti->righe[i], documenti->descrizione);
    if (!codice.empty() && !nome.empty()) liste.documenti->push_back({codice, nome});
  }
  std::set<std::string> ruoli;
  for (size_t i = 1; i < tipi->righe.size(); ++i) ruoli.insert(cella(tipi->righe[i], tipi->codice));
  // A table cut short is not a newer table: far fewer rows than the one in
  // use, or a guest type the records are written with missing, changes nothing.
  auto conta = [&](const char* sql) { return db.query_one(sql)->intero("n"); };
  const long long comuni_ora = conta("SELECT COUNT(*) AS n FROM comuni");
  const long long stati_ora = conta("SELECT COUNT(*) AS n FROM codici_stati_alloggiati");
  const long long documenti_ora = conta("SELECT COUNT(*) AS n FROM tipi_documento");
  const bool ruoli_completi = ruoli.contains("16") && ruoli.contains("17") && ruoli.contains("18") &&
                              ruoli.contains("19") && ruoli.contains("20");
  if (liste.comuni->empty() || liste.stati->empty() || liste.documenti->empty() || !ruoli_completi ||
      static_cast<long long>(liste.comuni->size()) * 10 < comuni_ora * 9 ||
      static_cast<long long>(liste.stati->size()) * 10 < stati_ora * 9 ||
      static_cast<long long>(liste.documenti->size()) * 10 < documenti_ora * 9) {
    return Errori{{"Le tabelle ricevute sono incomplete: le tabelle in uso non sono cambiate."}};
  }
  data_loader::scrivi_liste(db, liste);
  return "Tabelle aggiornate dal servizio: " + std::to_string(liste.comuni->size()) + " comuni, " +
         std::to_string(liste.stati->size()) + " stati, " + std::to_string(liste.documenti->size()) +
         " tipi di documento.";
}

}  // namespace velmora::questura
