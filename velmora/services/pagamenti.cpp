#include "velmora/services/pagamenti.h"

#include <chrono>
#include <cmath>

#include "velmora/config.h"
#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/disco.h"
#include "velmora/formato.h"
#include "velmora/orologio.h"
#include "velmora/services/controlli.h"
#include "velmora/services/ricevute.h"

namespace velmora::pagamenti {

std::string sql_aperta(std::string_view a) {
  const std::string t(a);
  // In whole cents, as stato_rata compares them.
  return "(" + t + ".data_pagamento IS NULL OR ROUND(COALESCE(" + t + ".importo_pagato, 0) * 100) < ROUND(" + t +
         ".importo_dovuto * 100))";
}

std::string sql_residuo(std::string_view a) {
  const std::string t(a);
  return "(CASE WHEN " + t + ".data_pagamento IS NULL THEN " + t + ".importo_dovuto ELSE " + t +
         ".importo_dovuto - COALESCE(" + t + ".importo_pagato, 0) END)";
}

namespace {

using namespace std::chrono;

// The day of an ISO date of the month, 0 when the text is not a real date.
unsigned giorno_di(std::string_view data) {
  auto d = date::leggi_iso(data);
  return d ? static_cast<unsigned>(d->day()) : 0;
}

// The calendar reads hundreds of rows: only the columns it shows.
const char* SQL_RATE_MESE =
    "SELECT p.id, p.contratto_id, p.mese_competenza, p.data_scadenza, p.importo_dovuto, p.data_pagamento, "
    "p.importo_pagato, p.ricevuta_id, i.nome AS immobile, c.tipo_contratto FROM pagamenti p "
    "JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
    "WHERE p.data_scadenza BETWEEN ? AND ? ORDER BY p.data_scadenza, p.id";
const char* SQL_SOGGIORNI_MESE =
    "SELECT s.id, s.data_arrivo, s.data_partenza, s.numero_ospiti, s.canone_totale, s.data_pagamento, "
    "i.nome AS immobile FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
    "WHERE s.data_arrivo BETWEEN ? AND ? AND COALESCE(s.stato, '') != 'cancellato' ORDER BY s.data_arrivo, s.id";
// Overdue instalments by contract, oldest first; then the oldest of one contract.
// "+p.contratto_id": grouped after the open instalments' index has found
// them, instead of walking every instalment in contract order.
const std::string SQL_SCADUTI_CONTRATTI =
    "SELECT p.contratto_id, COUNT(*) AS rate, SUM(" + sql_residuo("p") + ") AS totale, MIN(p.data_scadenza) AS prima "
    "FROM pagamenti p WHERE " + sql_aperta("p") + " AND p.data_scadenza < ? GROUP BY +p.contratto_id "
    "ORDER BY prima, p.contratto_id";
const std::string SQL_SCADUTI_DEL_CONTRATTO =
    "SELECT p.id, p.contratto_id, p.mese_competenza, p.data_scadenza, p.importo_dovuto, p.data_pagamento, "
    "p.importo_pagato, p.ricevuta_id FROM pagamenti p "
    "WHERE p.contratto_id = ? AND " + sql_aperta("p") + " AND p.data_scadenza < ? ORDER BY p.data_scadenza, p.id "
    "LIMIT ?";
const char* SQL_NOMI_CONTRATTO =
    "SELECT i.nome AS immobile, (SELECT group_concat(n, ', ') FROM (SELECT q.cognome || ' ' || q.nome AS n "
    "FROM contratti_inquilini ci JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = c.id "
    "ORDER BY q.cognome, q.nome, q.id)) AS inquilini FROM contratti c JOIN immobili i ON i.id = c.immobile_id "
    "WHERE c.id = ?";

long long centesimi(double importo) { return std::llround(arrotonda(importo, 2) * 100); }

}  // namespace

StatoRata stato_rata(std::string_view data_pagamento, std::string_view data_scadenza, std::string_view oggi,
                     double importo_pagato, double importo_dovuto) {
  if (!data_pagamento.empty()) {
    return centesimi(importo_pagato) >= centesimi(importo_dovuto) ? StatoRata::pagato : StatoRata::in_parte;
  }
  return data_scadenza < oggi ? StatoRata::scaduto : StatoRata::da_pagare;
}

StatoRata stato_rata(const Riga& rata, std::string_view oggi) {
  return stato_rata(rata.testo("data_pagamento"), rata.testo("data_scadenza"), oggi, rata.reale("importo_pagato"),
                    rata.reale("importo_dovuto"));
}

double residuo(const Riga& rata) {
  const long long dovuto = centesimi(rata.reale("importo_dovuto"));
  const long long pagato = rata.testo("data_pagamento").empty() ? 0 : centesimi(rata.reale("importo_pagato"));
  return pagato >= dovuto ? 0.0 : static_cast<double>(dovuto - pagato) / 100.0;
}

double eccedenza(const Riga& rata) {
  if (rata.testo("data_pagamento").empty()) return 0.0;
  const long long oltre = centesimi(rata.reale("importo_pagato")) - centesimi(rata.reale("importo_dovuto"));
  return oltre > 0 ? static_cast<double>(oltre) / 100.0 : 0.0;
}

const char* codice(StatoRata stato) {
  switch (stato) {
    case StatoRata::pagato: return "pagato";
    case StatoRata::in_parte: return "in_parte";
    case StatoRata::scaduto: return "scaduto";
    case StatoRata::da_pagare: return "da_pagare";
  }
  return "da_pagare";
}

long long quante_in_ritardo(Connessione& db, std::string_view oggi) {
  auto r = db.query_one("SELECT COUNT(*) AS n FROM pagamenti p WHERE " + sql_aperta("p") + " AND p.data_scadenza < ?",
                        {std::string(oggi)});
  return r ? r->intero("n") : 0;
}

std::vector<std::array<unsigned, 7>> _settimane(int anno, unsigned mese) {
  const year_month_day primo{year{anno}, month{mese}, day{1}};
  // Monday is 1 and Sunday 7: the days of the first week before the 1st stay 0.
  unsigned colonna = weekday{sys_days{primo}}.iso_encoding() - 1;
  const unsigned ultimo = date::giorni_del_mese({anno, mese});
  std::vector<std::array<unsigned, 7>> settimane(1, std::array<unsigned, 7>{});
  for (unsigned g = 1; g <= ultimo; ++g) {
    if (colonna == 7) {
      settimane.push_back({});
      colonna = 0;
    }
    settimane.back()[colonna++] = g;
  }
  return settimane;
}

std::optional<std::pair<std::string, std::string>> _periodo(std::string_view mese_competenza) {
  auto m = date::leggi_mese(mese_competenza);
  if (!m) return std::nullopt;
  return std::pair{date::giorno_iso(*m, 1), date::giorno_iso(*m, date::giorni_del_mese(*m))};
}

std::string _ultimo_giorno_periodo(std::string_view mese_competenza) {
  auto p = _periodo(mese_competenza);
  return p ? p->second : "";
}

namespace {

// The overdue list: every contract counted and summed (one pass over the
// open instalments' index), the first contracts with their oldest rows.
Calendario::Scaduti scaduti_per_contratto(Connessione& db, std::string_view oggi) {
  Calendario::Scaduti out;
  const std::string giorno(oggi);
  long long centesimi_totali = 0;
  for (const auto& g : db.query(SQL_SCADUTI_CONTRATTI, {giorno})) {
    ++out.contratti_totali;
    out.rate_totali += g.intero("rate");
    centesimi_totali += centesimi(g.reale("totale"));
    if (static_cast<long long>(out.contratti.size()) >= CONTRATTI_SCADUTI) continue;
    Calendario::Scaduti::Contratto k;
    k.contratto_id = g.intero("contratto_id");
    k.rate = g.intero("rate");
    k.totale = arrotonda(g.reale("totale"), 2);
    if (auto nomi = db.query_one(SQL_NOMI_CONTRATTO, {k.contratto_id})) {
      k.immobile = nomi->testo("immobile");
      k.inquilini = nomi->testo("inquilini");
    }
    k.prime = db.query(SQL_SCADUTI_DEL_CONTRATTO, {k.contratto_id, giorno, RATE_PER_CONTRATTO});
    out.contratti.push_back(std::move(k));
  }
  out.totale = static_cast<double>(centesimi_totali) / 100.0;
  return out;
}

}  // namespace

Calendario calendario(Connessione& db, date::Mese mese, std::string_view oggi) {
  Calendario c;
  c.mese = mese;
  c.settimane = _settimane(mese.anno, mese.mese);
  c.precedente = date::spostato(mese, -1);
  c.successivo = date::spostato(mese, 1);
  const std::string da = date::giorno_iso(mese, 1);
  const std::string a = date::giorno_iso(mese, date::giorni_del_mese(mese));
  if (date::mese_di(oggi) == mese) c.oggi_giorno = giorno_di(oggi);

  c.pagamenti_mese = db.query(SQL_RATE_MESE, {da, a});
  c.soggiorni_mese = db.query(SQL_SOGGIORNI_MESE, {da, a});
  c.scaduti = scaduti_per_contratto(db, oggi);

  // Both lists are in date order, so each day's events come in order too.
  for (const Riga& p : c.pagamenti_mese) {
    const std::string scadenza = p.testo("data_scadenza");
    unsigned g = giorno_di(scadenza);
    if (!g) continue;
    c.eventi_giorno[g].push_back(
        {true, p.intero("id"), codice(stato_rata(p, oggi)), p.testo("immobile"), p.reale("importo_dovuto")});
  }
  for (const Riga& s : c.soggiorni_mese) {
    unsigned g = giorno_di(s.testo("data_arrivo"));
    if (!g) continue;
    std::string stato = s.testo("data_pagamento").empty() ? "breve" : "breve_pagato";
    c.eventi_giorno[g].push_back({false, s.intero("id"), std::move(stato), s.testo("immobile"), s.reale("canone_totale")});
  }
  return c;
}

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one(
      "SELECT p.*, i.nome AS immobile, c.tipo_contratto FROM pagamenti p "
      "LEFT JOIN contratti c ON c.id = p.contratto_id LEFT JOIN immobili i ON i.id = c.immobile_id WHERE p.id = ?",
      {id});
}

Esito<Registrazione> leggi(const Modulo& modulo, std::string_view oggi) {
  Registrazione r;
  // An amount that does not read counts as nothing paid.
  // In whole cents from here on: the figures, the words and the stamp-duty
  // test of its receipt read the same amount.
  r.importo_pagato = arrotonda(leggi_importo(modulo.testo("importo_pagato")).value_or(0), 2);
  if (!(r.importo_pagato > 0)) return Errori{{IMPORTO_NON_POSITIVO}};
  if (r.importo_pagato > controlli::IMPORTO_MASSIMO) return Errori{{controlli::importo_non_valido("Importo pagato")}};
  r.data_pagamento = modulo.testo("data_pagamento");
  if (r.data_pagamento.empty()) r.data_pagamento = std::string(oggi);
  // The receipt takes the year of its number from this date.
  if (!date::leggi_iso(r.data_pagamento)) return Errori{{DATA_NON_VALIDA}};
  // Money not yet received is neither counted nor receipted: receipts are
  // numbered in the order the money arrived.
  if (r.data_pagamento > oggi) return Errori{{DATA_FUTURA}};
  auto metodo = modulo.get("metodo_pagamento");
  if (metodo && !metodo->empty()) r.metodo_pagamento = *metodo;
  r.riferimento = modulo.testo_o_null("riferimento");
  r.note = modulo.testo_o_null("note");
  r.contrassegno = modulo.testo("contrassegno");
  auto ricevuta = modulo.get("genera_ricevuta");
  r.genera_ricevuta = ricevuta && !ricevuta->empty();
  return r;
}

std::optional<Registrato> registra(Connessione& db, long long id, const Registrazione& r) {
  Transazione t(db);
  auto prima = db.query_one(
      "SELECT contratto_id, mese_competenza, importo_dovuto, importo_pagato, data_pagamento, ricevuta_emessa "
      "FROM pagamenti WHERE id = ?",
      {id});
  if (!prima) return std::nullopt;
  Registrato esito{prima->intero("contratto_id"), prima->testo("mese_competenza"), REGISTRATO, std::nullopt};
  std::optional<long long> ricevuta_id;
  const std::string data_prima = prima->testo("data_pagamento");
  const double gia_pagato = data_prima.empty() ? 0.0 : prima->reale("importo_pagato");
  const double totale = arrotonda(gia_pagato + r.importo_pagato, 2);
  // The instalment keeps the latest day money arrived on.
  const std::string ultima = data_prima > r.data_pagamento ? data_prima : r.data_pagamento;
  const long long versamento = db.esegui(
      "INSERT INTO versamenti (pagamento_id, data, importo, metodo_pagamento, riferimento, note, data_inserimento) "
      "VALUES (?,?,?,?,?,?,?)",
      {id, r.data_pagamento, r.importo_pagato, r.metodo_pagamento, r.riferimento, r.note, orologio::oggi()});
  db.esegui(
      "UPDATE pagamenti SET data_pagamento = ?, importo_pagato = ?, metodo_pagamento = ?, riferimento = ?, note = ? "
      "WHERE id = ?",
      {ultima, totale, r.metodo_pagamento, r.riferimento, r.note, id});
  {
    auto ora = db.query_one("SELECT importo_dovuto, importo_pagato, data_pagamento FROM pagamenti WHERE id = ?", {id});
    const double resto = residuo(*ora), oltre = eccedenza(*ora);
    if (resto > 0) esito.messaggio += " Restano da pagare " + formato::euro(resto) + ".";
    if (oltre > 0) esito.messaggio += " Pagato " + formato::euro(oltre) + " più del dovuto.";
  }

  // One receipt per instalment, and one more for each further payment on an
  // instalment paid in part; a recording made again after its cancellation
  // keeps the receipt already issued.
  const bool in_parte = !data_prima.empty() && residuo(*prima) > 0;
  if (r.genera_ricevuta && (prima->intero("ricevuta_emessa") == 0 || in_parte)) {
    ricevute::NuovaRicevuta n;
    n.contratto_id = esito.contratto_id;
    n.pagamento_id = id;
    n.importo = r.importo_pagato;
    if (auto periodo = _periodo(esito.mese_competenza)) std::tie(n.periodo_da, n.periodo_a) = *periodo;
    n.data_emissione = r.data_pagamento;
    n.metodo_pagamento = r.metodo_pagamento.value_or("");
    n.riferimento = r.riferimento.value_or("");
    n.contrassegno = r.contrassegno;
    // The PDF is written after the commit: rendering it under the write lock
    // would keep every other writer waiting for it.
    n.genera_pdf = false;
    // The receipt is a savepoint inside this transaction: when it fails, the
    // payment is still written.
    try {
      auto ricevuta = ricevute::crea_ricevuta(db, n);
      if (ricevuta) {
        ricevuta_id = *ricevuta;
        db.esegui("UPDATE versamenti SET ricevuta_id = ? WHERE id = ?", {*ricevuta_id, versamento});
        esito.messaggio += RICEVUTA_GENERATA;
        if (ricevute::con_bollo(r.importo_pagato)) esito.messaggio += " (" + ricevute::avviso_bollo() + ")";
      } else {
        esito.errore_ricevuta = ricevuta.errori().front();
      }
    } catch (const std::exception& e) {
      esito.errore_ricevuta = disco::testo_errore(e);  // the reason, not the statement
    }
  }
  t.commit();
  if (ricevuta_id) {
    // As for any receipt, it is valid without its PDF: opening it writes the PDF again.
    try {
      ricevute::rigenera_pdf(db, *ricevuta_id);
    } catch (const std::exception&) {
    }
  }
  return esito;
}

std::vector<Riga> versamenti(Connessione& db, long long id) {
  return db.query(
      "SELECT v.id, v.data, v.importo, v.metodo_pagamento, v.riferimento, v.ricevuta_id, r.numero_ricevuta "
      "FROM versamenti v LEFT JOIN ricevute r ON r.id = v.ricevuta_id WHERE v.pagamento_id = ? ORDER BY v.data, v.id",
      {id});
}

void annulla(Connessione& db, long long id) {
  Transazione t(db);
  db.esegui("DELETE FROM versamenti WHERE pagamento_id = ?", {id});
  db.esegui("UPDATE pagamenti SET data_pagamento = NULL, importo_pagato = 0 WHERE id = ?", {id});
  t.commit();
}

std::optional<Eliminato> elimina(Connessione& db, long long id) {
  std::vector<std::string> pdf;
  Eliminato e;
  {
    Transazione t(db);
    auto rata = db.query_one("SELECT contratto_id, mese_competenza FROM pagamenti WHERE id = ?", {id});
    if (!rata) return std::nullopt;
    e = {rata->intero("contratto_id"), rata->testo("mese_competenza")};
    for (const Riga& r : db.query("SELECT pdf_path FROM ricevute WHERE pagamento_id = ?", {id})) {
      pdf.push_back(r.testo("pdf_path"));
    }
    // Every link to those receipts goes first, so that they can.
    db.esegui("UPDATE pagamenti SET ricevuta_id = NULL WHERE id = ? OR ricevuta_id IN "
              "(SELECT id FROM ricevute WHERE pagamento_id = ?)",
              {id, id});
    db.esegui("DELETE FROM versamenti WHERE pagamento_id = ?", {id});
    db.esegui("DELETE FROM ricevute WHERE pagamento_id = ?", {id});
    db.esegui("DELETE FROM pagamenti WHERE id = ?", {id});
    t.commit();
  }
  // The files go once their rows are gone for good.
  for (const auto& p : pdf) ricevute::elimina_pdf(p);
  return e;
}

}  // namespace velmora::pagamenti
