#include "velmora/services/pagamenti.h"

#include <chrono>

#include "velmora/config.h"
#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/disco.h"
#include "velmora/services/controlli.h"
#include "velmora/services/ricevute.h"

namespace velmora::pagamenti {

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
const char* SQL_SCADUTI =
    "SELECT p.id, p.contratto_id, p.mese_competenza, p.data_scadenza, p.importo_dovuto, p.data_pagamento, "
    "p.importo_pagato, p.ricevuta_id, i.nome AS immobile FROM pagamenti p "
    "JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
    "WHERE p.data_pagamento IS NULL AND p.data_scadenza < ? ORDER BY p.data_scadenza, p.id";

}  // namespace

StatoRata stato_rata(std::string_view data_pagamento, std::string_view data_scadenza, std::string_view oggi) {
  if (!data_pagamento.empty()) return StatoRata::pagato;
  return data_scadenza < oggi ? StatoRata::scaduto : StatoRata::da_pagare;
}

StatoRata stato_rata(const Riga& rata, std::string_view oggi) {
  return stato_rata(rata.testo("data_pagamento"), rata.testo("data_scadenza"), oggi);
}

const char* codice(StatoRata stato) {
  switch (stato) {
    case StatoRata::pagato: return "pagato";
    case StatoRata::scaduto: return "scaduto";
    case StatoRata::da_pagare: return "da_pagare";
  }
  return "da_pagare";
}

long long quante_in_ritardo(Connessione& db, std::string_view oggi) {
  auto r = db.query_one("SELECT COUNT(*) AS n FROM pagamenti WHERE data_pagamento IS NULL AND data_scadenza < ?",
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
  c.scaduti = db.query(SQL_SCADUTI, {oggi});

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
  r.importo_pagato = leggi_importo(modulo.testo("importo_pagato")).value_or(0);
  if (!(r.importo_pagato > 0)) return Errori{{IMPORTO_NON_POSITIVO}};
  if (r.importo_pagato > controlli::IMPORTO_MASSIMO) return Errori{{controlli::importo_non_valido("Importo pagato")}};
  r.data_pagamento = modulo.testo("data_pagamento");
  if (r.data_pagamento.empty()) r.data_pagamento = std::string(oggi);
  // The receipt takes the year of its number from this date.
  if (!date::leggi_iso(r.data_pagamento)) return Errori{{DATA_NON_VALIDA}};
  auto metodo = modulo.get("metodo_pagamento");
  if (metodo && !metodo->empty()) r.metodo_pagamento = *metodo;
  r.riferimento = modulo.testo_o_null("riferimento");
  r.note = modulo.testo_o_null("note");
  auto ricevuta = modulo.get("genera_ricevuta");
  r.genera_ricevuta = ricevuta && !ricevuta->empty();
  return r;
}

std::optional<Registrato> registra(Connessione& db, long long id, const Registrazione& r) {
  Transazione t(db);
  auto prima = db.query_one("SELECT contratto_id, mese_competenza, ricevuta_emessa FROM pagamenti WHERE id = ?", {id});
  if (!prima) return std::nullopt;
  Registrato esito{prima->intero("contratto_id"), prima->testo("mese_competenza"), REGISTRATO, std::nullopt};
  std::optional<long long> ricevuta_id;
  db.esegui(
      "UPDATE pagamenti SET data_pagamento = ?, importo_pagato = ?, metodo_pagamento = ?, riferimento = ?, note = ? "
      "WHERE id = ?",
      {r.data_pagamento, r.importo_pagato, r.metodo_pagamento, r.riferimento, r.note, id});

  if (r.genera_ricevuta && prima->intero("ricevuta_emessa") == 0) {
    ricevute::NuovaRicevuta n;
    n.contratto_id = esito.contratto_id;
    n.pagamento_id = id;
    n.importo = r.importo_pagato;
    if (auto periodo = _periodo(esito.mese_competenza)) std::tie(n.periodo_da, n.periodo_a) = *periodo;
    n.data_emissione = r.data_pagamento;
    n.metodo_pagamento = r.metodo_pagamento.value_or("");
    n.riferimento = r.riferimento.value_or("");
    // The PDF is written after the commit: rendering it under the write lock
    // would keep every other writer waiting for it.
    n.genera_pdf = false;
    // The receipt is a savepoint inside this transaction: when it fails, the
    // payment is still written.
    try {
      auto ricevuta = ricevute::crea_ricevuta(db, n);
      if (ricevuta) {
        ricevuta_id = *ricevuta;
        esito.messaggio += RICEVUTA_GENERATA;
        if (r.importo_pagato > config::SOGLIA_BOLLO) esito.messaggio += " (" + ricevute::avviso_bollo() + ")";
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

void annulla(Connessione& db, long long id) {
  db.esegui("UPDATE pagamenti SET data_pagamento = NULL, importo_pagato = 0 WHERE id = ?", {id});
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
    db.esegui("DELETE FROM ricevute WHERE pagamento_id = ?", {id});
    db.esegui("DELETE FROM pagamenti WHERE id = ?", {id});
    t.commit();
  }
  // The files go once their rows are gone for good.
  for (const auto& p : pdf) ricevute::elimina_pdf(p);
  return e;
}

}  // namespace velmora::pagamenti
