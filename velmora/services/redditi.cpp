#include "velmora/services/redditi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/soggiorni.h"

namespace velmora::redditi {

namespace {

struct Regime {
  std::string nome;
  double aliquota = 0;
};
std::map<std::string, Regime, std::less<>> regimi(Connessione& db) {
  std::map<std::string, Regime, std::less<>> r;
  for (const auto& riga : db.query("SELECT codice, nome, aliquota FROM regimi_fiscali")) {
    r[riga.testo("codice")] = Regime{riga.testo("nome"), riga.reale("aliquota")};
  }
  return r;
}

// Codes of the regimes the short lets' rate leads to.
constexpr const char* REGIME_BREVI_21 = "cedolare_21";
constexpr const char* REGIME_BREVI_26 = "cedolare_26";
constexpr const char* REGIME_IRPEF = "irpef";

long long giorni_anno(int anno) {
  const bool bisestile = (anno % 4 == 0 && anno % 100 != 0) || anno % 400 == 0;
  return bisestile ? 366 : 365;
}

using Chiave = std::tuple<std::string, long long, std::string>;  // property name, id, use + regime

struct Accumulo {
  RigaReddito riga;
  double competenza_esatta = 0;  // summed before rounding
};

// The share of a stay's amount that falls in the year: the amount up to the
// year's end less the amount up to its start, each rounded to the cent, so
// the shares of the years always add up to the whole.
double quota(double importo, double notti_prima, double notti_fino_fine, double notti) {
  if (notti <= 0) return 0;
  return arrotonda(importo * notti_fino_fine / notti, 2) - arrotonda(importo * notti_prima / notti, 2);
}

}  // namespace

AnnoFiscale calcola(Connessione& db, int anno) {
  const auto elenco = regimi(db);
  const std::string y = std::to_string(anno);
  const std::string inizio = y + "-01-01", fine = y + "-12-31", dopo = std::to_string(anno + 1) + "-01-01";
  AnnoFiscale a;
  a.anno = anno;
  a.massimo_brevi = fiscale::massimo_immobili_brevi(anno);
  a.scelta_21_prevista = anno >= fiscale::ANNO_BREVI_UNA_SOLA_AL_21;

  // A short let under any flat-rate code is one line per dwelling: its rate
  // comes from the dwelling and the year, not from the code.
  auto regime_linea = [&](bool breve, const std::string& regime) -> std::string {
    if (!breve) return regime;
    auto it = elenco.find(regime);
    return it != elenco.end() && it->second.aliquota == 0 ? REGIME_IRPEF : "cedolare";
  };
  std::map<Chiave, Accumulo> linee;
  auto linea = [&](const Riga& r, const std::string& uso, const std::string& regime) -> Accumulo& {
    Chiave k{r.testo("immobile"), r.intero("immobile_id"), uso + "|" + regime};
    auto [it, nuova] = linee.try_emplace(k);
    if (nuova) {
      auto& l = it->second.riga;
      l.immobile_id = r.intero("immobile_id");
      l.immobile = r.testo("immobile");
      l.cin = r.testo("cin");
      l.rendita_catastale = r.reale_opt("rendita_catastale");
      l.uso = uso;
      l.regime = regime;
    }
    return it->second;
  };

  // Leases: the rent of the instalments whose month falls in the year, paid
  // or not (art. 26 c. 1 TUIR), except an unpaid one covered by an injunction
  // to pay or an eviction notice for arrears (art. 26 c. 1 TUIR as amended by
  // art. 3-quinquies DL 34/2019). A contract of the short-let type is a short let.
  const char* colonne_immobile = "i.id AS immobile_id, i.nome AS immobile, i.cin, i.rendita_catastale";
  // The instalments' amounts are summed here by contract, read row by row
  // from an index alone: a year holds thousands of instalments and a few
  // hundred contracts, and an engine's GROUP BY would sort them all first.
  // The sums are of whole cents, so their order changes no rounded figure.
  std::map<long long, Riga> contratti;
  for (auto& r : db.query(std::string("SELECT c.id, ") + colonne_immobile +
                          ", c.regime_fiscale AS regime, c.tipo_contratto = 'breve' AS breve "
                          "FROM contratti c JOIN immobili i ON i.id = c.immobile_id")) {
    const long long id = r.intero("id");
    contratti.emplace(id, std::move(r));
  }
  auto per_contratto = [&](const char* sql, const Parametri& parametri) {
    std::unordered_map<long long, double> somme;
    auto st = db.prepara(sql);
    st.lega(parametri);
    while (st.passo()) somme[static_cast<long long>(st.reale(0))] += st.reale(1);
    std::vector<std::pair<long long, double>> ordinate(somme.begin(), somme.end());
    std::sort(ordinate.begin(), ordinate.end());
    return ordinate;
  };
  std::unordered_map<long long, Accumulo*> linea_contratto;
  auto linea_del_contratto = [&](long long id) -> Accumulo* {
    if (auto l = linea_contratto.find(id); l != linea_contratto.end()) return l->second;
    auto c = contratti.find(id);
    if (c == contratti.end()) return nullptr;
    const bool breve = c->second.intero("breve") != 0;
    Accumulo* l = &linea(c->second, breve ? USO_BREVE : USO_LOCAZIONE, regime_linea(breve, c->second.testo("regime")));
    return linea_contratto[id] = l;
  };
  for (const auto& [id, competenza] :
       per_contratto("SELECT contratto_id, CASE WHEN morosita_documento IS NULL THEN importo_dovuto "
                     "WHEN data_pagamento IS NOT NULL THEN importo_pagato ELSE 0 END FROM pagamenti "
                     "WHERE mese_competenza >= ? AND mese_competenza < ? AND contratto_id IS NOT NULL",
                     {y + "-", y + "."})) {
    if (auto* l = linea_del_contratto(id)) l->competenza_esatta += competenza;
  }
  for (const auto& [id, incassato] :
       per_contratto("SELECT contratto_id, importo_pagato FROM pagamenti "
                     "WHERE data_pagamento >= ? AND data_pagamento <= ? AND contratto_id IS NOT NULL",
                     {inizio, fine})) {
    if (auto* l = linea_del_contratto(id)) l->riga.incassato += incassato;
  }
  for (const auto& r :
       db.query(std::string("SELECT ") + colonne_immobile +
                    ", c.regime_fiscale AS regime, c.tipo_contratto = 'breve' AS breve, "
                    "TOTAL(julianday(min(c.data_fine, ?2)) - julianday(max(c.data_inizio, ?1)) + 1) AS giorni "
                    "FROM contratti c JOIN immobili i ON i.id = c.immobile_id "
                    "WHERE c.data_inizio <= ?2 AND c.data_fine >= ?1 GROUP BY i.id, c.regime_fiscale, breve",
                {inizio, fine})) {
    const bool breve = r.intero("breve") != 0;
    Chiave k{r.testo("immobile"), r.intero("immobile_id"),
             std::string(breve ? USO_BREVE : USO_LOCAZIONE) + "|" + regime_linea(breve, r.testo("regime"))};
    if (auto it = linee.find(k); it != linee.end()) {
      it->second.riga.giorni =
          std::min(giorni_anno(anno), it->second.riga.giorni + static_cast<long long>(r.reale("giorni")));
    }
  }

  // Short stays: each in the year of its nights, a stay across the new year
  // split by nights; the withholding follows the rent.
  // The stays with nights in the year, then those paid in the year without
  // nights in it: two index searches (idx_soggiorni_periodo, from the year's
  // start less the longest stay; idx_soggiorni_pagati_periodo), where one OR
  // of the two reads every later departure and looks each stay up.
  constexpr const char* notti_senza_limite = "s.data_arrivo < ?2 AND s.data_partenza > ?1";
  std::string notti_nell_anno = notti_senza_limite;
  notti_nell_anno.append(" AND s.data_arrivo >= ").append(soggiorni::sql_arrivo_minimo("?1"));
  std::string soggiorni_da = std::string("SELECT ") + colonne_immobile +
                             ", s.regime_fiscale AS regime, s.canone_totale, s.ritenuta, s.importo_pagato, "
                             "s.data_pagamento, julianday(s.data_partenza) - julianday(s.data_arrivo) AS notti, "
                             "max(0, julianday(min(s.data_partenza, ?1)) - julianday(s.data_arrivo)) AS notti_prima, "
                             "max(0, julianday(min(s.data_partenza, ?2)) - julianday(s.data_arrivo)) AS notti_fino_fine "
                             "FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
                             "WHERE s.stato != 'cancellato' AND ";
  std::string sql_soggiorni = soggiorni_da;
  sql_soggiorni.append(notti_nell_anno).append(" UNION ALL ").append(soggiorni_da);
  sql_soggiorni.append("s.data_pagamento >= ?1 AND s.data_pagamento < ?2 AND (")
      .append(notti_senza_limite)
      .append(") IS NOT TRUE");
  // Read in place, thousands of rows a year: each stay's line found once per
  // property and regime, its row copied only to open a line.
  std::map<std::pair<long long, std::string>, Accumulo*> linea_soggiorno;
  auto st = db.prepara(sql_soggiorni);
  st.lega({inizio, dopo});
  while (st.passo()) {
    // Columns: immobile_id, immobile, cin, rendita_catastale, regime, canone_totale, ritenuta,
    // importo_pagato, data_pagamento, notti, notti_prima, notti_fino_fine.
    std::pair<long long, std::string> chiave{static_cast<long long>(st.reale(0)), st.testo(4)};
    auto trovata = linea_soggiorno.find(chiave);
    if (trovata == linea_soggiorno.end()) {
      // A stay under IRPEF keeps it; any flat-rate code takes the rate of its property and year.
      Accumulo* nuova = &linea(st.riga(), USO_BREVE, regime_linea(true, chiave.second));
      trovata = linea_soggiorno.emplace(std::move(chiave), nuova).first;
    }
    Accumulo& l = *trovata->second;
    const double notti = st.reale(9), prima = st.reale(10), fino = st.reale(11);
    l.competenza_esatta += quota(st.reale(5), prima, fino, notti);
    l.riga.ritenute += quota(st.reale(6), prima, fino, notti);
    l.riga.giorni += static_cast<long long>(fino - prima);
    const std::string_view pagato = st.testo(8);
    if (pagato >= inizio && pagato < dopo) l.riga.incassato += st.reale(7);
  }

  // Dwellings on short lets in the year, and the proposal for the 21% rate.
  std::map<long long, double> brevi_cedolare;
  std::set<long long> brevi;
  for (auto& [k, acc] : linee) {
    acc.riga.competenza = arrotonda(acc.competenza_esatta, 2);
    acc.riga.ritenute = arrotonda(acc.riga.ritenute, 2);
    acc.riga.incassato = arrotonda(acc.riga.incassato, 2);
    if (acc.riga.uso != USO_BREVE || acc.riga.giorni == 0) continue;
    brevi.insert(acc.riga.immobile_id);
    if (acc.riga.regime != REGIME_IRPEF) brevi_cedolare[acc.riga.immobile_id] += acc.riga.competenza;
  }
  a.immobili_brevi = static_cast<long long>(brevi.size());
  a.impresa_presunta = a.massimo_brevi && a.immobili_brevi > *a.massimo_brevi;
  for (const auto& [id, somma] : brevi_cedolare) {
    if (!a.immobile_21_proposto || somma > brevi_cedolare[*a.immobile_21_proposto]) a.immobile_21_proposto = id;
  }
  if (auto scelta = db.query_one("SELECT immobile_brevi_21_id FROM scelte_fiscali WHERE anno = ?", {anno});
      scelta && !scelta->nullo("immobile_brevi_21_id")) {
    a.immobile_21 = scelta->intero("immobile_brevi_21_id");
    a.immobile_21_scelto = true;
  } else {
    a.immobile_21 = a.immobile_21_proposto;
  }
  if (a.immobile_21) {
    if (auto n = db.query_one("SELECT nome FROM immobili WHERE id = ?", {*a.immobile_21})) {
      a.nome_immobile_21 = n->testo("nome");
    }
  }

  for (auto& [k, acc] : linee) {
    auto& l = acc.riga;
    if (l.uso == USO_BREVE && l.regime != REGIME_IRPEF) {
      if (a.impresa_presunta) {
        l.impresa = true;
        l.nome_regime = "Attività d'impresa presunta";
      } else {
        l.aliquota = fiscale::aliquota_brevi(anno, a.immobile_21 && *a.immobile_21 == l.immobile_id);
        l.regime = l.aliquota == fiscale::ALIQUOTA_BREVI ? REGIME_BREVI_21 : REGIME_BREVI_26;
        l.colonna_cedolare = l.aliquota == fiscale::ALIQUOTA_BREVI ? fiscale::COLONNA_CEDOLARE_BREVI_21
                                                                   : fiscale::COLONNA_CEDOLARE_BREVI_26;
      }
    } else {
      auto regime = elenco.find(l.regime);
      l.aliquota = regime == elenco.end() ? 0 : regime->second.aliquota;
      if (l.aliquota != 0 && l.uso == USO_LOCAZIONE) l.colonna_cedolare = fiscale::COLONNA_CEDOLARE_LOCAZIONE;
    }
    if (l.nome_regime.empty()) {
      auto regime = elenco.find(l.regime);
      l.nome_regime = regime == elenco.end() ? l.regime : regime->second.nome;
    }
    l.cedolare = arrotonda(l.competenza * l.aliquota / 100, 2);
    a.competenza += l.competenza;
    a.incassato += l.incassato;
    a.cedolare_lorda += l.cedolare;
    (l.aliquota != 0 ? a.ritenute_cedolare : a.ritenute_altre) += l.ritenute;
    a.righe.push_back(std::move(l));
  }
  a.competenza = arrotonda(a.competenza, 2);
  a.incassato = arrotonda(a.incassato, 2);
  a.cedolare_lorda = arrotonda(a.cedolare_lorda, 2);
  a.ritenute_cedolare = arrotonda(a.ritenute_cedolare, 2);
  a.ritenute_altre = arrotonda(a.ritenute_altre, 2);
  a.cedolare_netta = std::max(0.0, arrotonda(a.cedolare_lorda - a.ritenute_cedolare, 2));
  a.eccedenza_ritenute = std::max(0.0, arrotonda(a.ritenute_cedolare - a.cedolare_lorda, 2));

  for (const auto& r :
       db.query("SELECT i.nome AS immobile, p.mese_competenza, p.importo_dovuto, p.morosita_documento, p.morosita_data "
                "FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
                "WHERE p.mese_competenza >= ? AND p.mese_competenza < ? AND p.morosita_documento IS NOT NULL "
                "AND p.data_pagamento IS NULL ORDER BY i.nome, p.mese_competenza",
                {y + "-", y + "."})) {
    a.escluse.push_back({r.testo("immobile"), r.testo("mese_competenza"), r.reale("importo_dovuto"),
                         r.testo("morosita_documento"), r.testo("morosita_data")});
  }

  // Certificates against the stays of the same platform with nights in the year.
  std::string sql_certificazioni = "SELECT cu.id, cu.piattaforma, cu.lordo, cu.ritenuta, ";
  for (const char* colonna : {"canone_totale", "ritenuta"}) {
    sql_certificazioni.append("(SELECT TOTAL(s.").append(colonna);
    sql_certificazioni.append(") FROM soggiorni_brevi s WHERE s.fonte_prenotazione = cu.piattaforma "
                              "AND s.stato != 'cancellato' AND ");
    sql_certificazioni.append(notti_nell_anno).append(") AS ").append(colonna).append("_soggiorni, ");
  }
  sql_certificazioni.append("cu.anno FROM certificazioni_uniche cu WHERE cu.anno = ?3 ORDER BY cu.piattaforma");
  for (const auto& r : db.query(sql_certificazioni, {inizio, dopo, anno})) {
    a.certificazioni.push_back({r.intero("id"), r.testo("piattaforma"), r.reale("lordo"), r.reale("ritenuta"),
                                arrotonda(r.reale("canone_totale_soggiorni"), 2), arrotonda(r.reale("ritenuta_soggiorni"), 2)});
  }
  return a;
}

Esito<bool> scegli_immobile_21(Connessione& db, int anno, std::optional<long long> immobile_id) {
  if (immobile_id && !db.query_one("SELECT 1 AS x FROM immobili WHERE id = ?", {*immobile_id})) {
    return Errori{{IMMOBILE_NON_VALIDO}};
  }
  if (!immobile_id) {
    db.esegui("DELETE FROM scelte_fiscali WHERE anno = ?", {anno});
  } else {
    db.esegui(
        "INSERT INTO scelte_fiscali (anno, immobile_brevi_21_id) VALUES (?1, ?2) "
        "ON CONFLICT (anno) DO UPDATE SET immobile_brevi_21_id = ?2",
        {anno, *immobile_id});
  }
  return true;
}

Esito<bool> segna_morosita(Connessione& db, long long pagamento_id, const std::optional<std::string>& documento,
                           const std::optional<std::string>& data_documento) {
  if (!db.query_one("SELECT 1 AS x FROM pagamenti WHERE id = ?", {pagamento_id})) return Errori{{RATA_NON_TROVATA}};
  if (!documento) {
    db.esegui("UPDATE pagamenti SET morosita_documento = NULL, morosita_data = NULL WHERE id = ?", {pagamento_id});
    return true;
  }
  std::vector<Motivo> errori;
  if (*documento != "ingiunzione" && *documento != "sfratto") errori.emplace_back(DOCUMENTO_NON_VALIDO);
  if (!data_documento || !date::leggi_iso(*data_documento)) errori.emplace_back(DATA_DOCUMENTO_NON_VALIDA);
  if (!errori.empty()) return Errori{std::move(errori)};
  db.esegui("UPDATE pagamenti SET morosita_documento = ?, morosita_data = ? WHERE id = ?",
            {*documento, *data_documento, pagamento_id});
  return true;
}

Esito<bool> salva_certificazione(Connessione& db, int anno, const std::string& piattaforma, double lordo,
                                 double ritenuta) {
  if (piattaforma.empty()) return Errori{{PIATTAFORMA_MANCANTE}};
  db.esegui(
      "INSERT INTO certificazioni_uniche (anno, piattaforma, lordo, ritenuta, data_inserimento) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (anno, piattaforma) DO UPDATE SET lordo = ?3, ritenuta = ?4",
      {anno, piattaforma, lordo, ritenuta, orologio::oggi()});
  return true;
}

void elimina_certificazione(Connessione& db, long long id) {
  db.esegui("DELETE FROM certificazioni_uniche WHERE id = ?", {id});
}

namespace {
constexpr const char* RATE_NON_PAGATE =
    " FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
    "WHERE p.mese_competenza >= ? AND p.mese_competenza < ? AND p.data_pagamento IS NULL";
}  // namespace

std::vector<Riga> rate_non_pagate(Connessione& db, int anno, long long salta, long long righe) {
  const std::string y = std::to_string(anno);
  std::string sql =
      "SELECT p.id, i.nome AS immobile, p.mese_competenza, p.data_scadenza, p.importo_dovuto, p.morosita_documento, "
      "p.morosita_data";
  sql.append(RATE_NON_PAGATE).append(" ORDER BY i.nome, p.mese_competenza, p.id LIMIT ? OFFSET ?");
  return db.query(sql, {y + "-", y + ".", righe, salta});
}

long long quante_non_pagate(Connessione& db, int anno) {
  const std::string y = std::to_string(anno);
  std::string sql = "SELECT COUNT(*) AS n";
  sql.append(RATE_NON_PAGATE);
  return db.query_one(sql, {y + "-", y + "."})->intero("n");
}

}  // namespace velmora::redditi
