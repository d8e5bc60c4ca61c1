/*
 * Builds the rental reports as tables: title, headings, rows of cells, a total row and notes.
 * Query parameters are read into Argomenti, and _costruisci picks the builder from the type text
 * and settles the default year. The tax reports take their figures from redditi::calcola and
 * mostly lay them out, while the payment reports query the store directly. A cell made by the
 * helpers carries the printed text and, where there is one, the number and format behind it.
 * _costruisci_a_righe hands the rows to a callback instead of returning them, and the schedule of
 * future payments does so while its statement is still being read.
 */
#include "velmora/services/report.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>

#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/comproprietari.h"
#include "velmora/services/documento.h"
#include "velmora/services/estratto_conto.h"
#include "velmora/services/fiscale.h"
#include "velmora/services/redditi.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/report_redditivita.h"
#include "velmora/services/rli.h"

namespace velmora::report {

namespace {

// Stands in a cell where a figure does not apply, so that it cannot be read as a zero.
constexpr const char* TRATTINO = "\u2014";

// Years the reports accept: four-digit ones, so that dates stay ISO texts and
// the F24 plan's following year is still a year.
constexpr long long ANNO_MIN = 1, ANNO_MAX = 9998;

// Takes the first four characters of today's ISO date, so it follows the application's clock and
// not the system one directly.
int anno_corrente() { return std::stoi(orologio::oggi().substr(0, 4)); }

// A rate as a whole number, an exact half going to the even neighbour.
std::string percentuale_intera(double aliquota) {
  // nearbyint follows the current rounding mode, which by default sends halves to even: 12.5 gives
  // "12%" and 13.5 gives "14%". std::round would give 13% for the first.
  return std::to_string(static_cast<long long>(std::nearbyint(aliquota))) + "%";
}

// The payment dates of a calendar year, both ends included, as ISO texts.
Parametri limiti_anno(int anno) {
  const std::string a = std::to_string(anno);
  return {a + "-01-01", a + "-12-31"};
}

// Takes the month from the text after the first dash and the year from the argument: "2024-03"
// with 2024 gives the short name of March and "2024". A text with no dash, or with a month outside
// 1 to 12, is returned as it is, so odd data still shows in the report.
std::string mese_breve(std::string_view competenza, int anno) {
  auto trattino = competenza.find('-');
  if (trattino != std::string_view::npos) {
    if (auto m = leggi_intero(competenza.substr(trattino + 1)); m && *m >= 1 && *m <= 12) {
      return std::string(date::nome_mese_breve(static_cast<unsigned>(*m))) + " " + std::to_string(anno);
    }
  }
  return std::string(competenza);
}

// A "dd/mm/yyyy" text as a date cell that prints it unchanged.
Cella cella_data_it(const std::string& testo) {
  // The cell starts as plain text, and gets a number and the date format only if the text
  // rearranges into a real date: "30/06/2025" is read as "2025-06-30". Anything else stays a text
  // cell.
  Cella c(testo);
  if (testo.size() == 10 && testo[2] == '/' && testo[5] == '/') {
    if (auto d = date::leggi_iso(testo.substr(6, 4) + "-" + testo.substr(3, 2) + "-" + testo.substr(0, 2))) {
      c.numero = esporta::seriale(*d);
      c.formato = esporta::Formato::data;
    }
  }
  return c;
}

}  // namespace

// These are the types for which _costruisci falls back to the last closed year when no year was
// given; the other types keep the current year.
bool tipo_fiscale(std::string_view tipo) { return tipo == "dichiarazione" || tipo == "f24" || tipo == "quadro"; }

bool tipo_valido(std::string_view tipo) { return std::find(TIPI.begin(), TIPI.end(), tipo) != TIPI.end(); }

// Reading never fails: a missing or unreadable value falls back to a default or to "no filter".
// Whatever a report cannot do without is checked later, in _costruisci, and the upper limit on the
// months in scadenzario_a_righe.
Argomenti leggi_argomenti(const Modulo& query) {
  Argomenti a;
  auto intero = [&](std::string_view nome) { return leggi_intero(query.get(nome).value_or("")); };
  auto anno = intero("anno");
  // The range is checked before the cast to int below, so an oversized number cannot be narrowed
  // into a plausible year. A year out of range counts as not given, which also makes the tax
  // reports use the last closed year.
  a.anno_dato = anno && *anno >= ANNO_MIN && *anno <= ANNO_MAX;
  a.anno = a.anno_dato ? static_cast<int>(*anno) : anno_corrente();
  // An id of 0 means no filter, the same as an absent one.
  if (auto v = intero("immobile_id"); v && *v != 0) a.immobile_id = *v;
  if (auto v = intero("inquilino_id"); v && *v != 0) a.inquilino_id = *v;
  // When the number is absent or unreadable, the default set in Argomenti stays.
  if (auto v = intero("mesi")) a.mesi = *v;
  a.tipo_contratto = query.testo_o_null("tipo_contratto");
  a.export_ = query.get("export").value_or("");
  a.al = query.testo("al");
  a.proprietario = query.testo_o_null("proprietario");
  return a;
}

// A missing amount becomes a zero amount, not an empty cell. Callers that want a dash for
// "nothing" must choose it themselves, as the tax reports do.
Cella cella_euro(std::optional<double> valore) {
  double v = valore.value_or(0.0);
  // Minus zero compares equal to 0, so this assignment replaces it with plain zero before both the
  // text and the number are made.
  if (v == 0) v = 0.0;
  return Cella(formato::euro(v), v, esporta::Formato::euro);  // v == 0 above: no "-0,00"
}

// A text that is not a valid ISO date is kept as a plain text cell, without a number or a date
// format.
Cella cella_data(std::string_view iso) {
  auto d = date::leggi_iso(iso);
  if (!d) return Cella(std::string(iso));
  return Cella(formato::data_it(iso), esporta::seriale(*d), esporta::Formato::data);
}

Cella cella_mese(std::string_view mese) { return Cella(formato::mese_it(mese)); }

Cella cella_intero(long long n) { return Cella(std::to_string(n), static_cast<double>(n), esporta::Formato::intero); }

// The text shows the rounded rate while the number keeps the exact one as a fraction: 21 gives
// "21%" and 0.21, since a spreadsheet's percentage format multiplies by 100.
Cella cella_percentuale(double aliquota_pct) {
  return Cella(percentuale_intera(aliquota_pct), aliquota_pct / 100.0, esporta::Formato::percentuale);
}

// Keeps only the printed texts, in column order, and drops the numbers and formats.
std::vector<std::string> testi(const RigaReport& riga) {
  std::vector<std::string> t;
  t.reserve(riga.size());
  for (const auto& c : riga) t.push_back(c.testo);
  return t;
}

// Counts whole calendar days from the due date to today: due on 1 March and read on 11 March gives
// 10. A due date still to come gives 0, and so does a date that cannot be read.
long long _giorni_ritardo(std::string_view data_iso) {
  auto scadenza = date::leggi_iso(data_iso);
  auto oggi = date::leggi_iso(orologio::oggi());
  if (!scadenza || !oggi) return 0;
  auto giorni = (std::chrono::sys_days(*oggi) - std::chrono::sys_days(*scadenza)).count();
  return std::max<long long>(giorni, 0);
}

// Instalments and short stays are joined into one list, then summed by property and month.
// Grouping is by id and not by name, so two properties with the same name keep separate rows. A
// payment counts in the row of the month it refers to, even if it arrived in another year.
// Cancelled stays are left out, and a null filter lets everything through.
DatiReport annuale(Connessione& db, int anno, std::optional<long long> immobile_id,
                   const std::optional<std::string>& tipo_contratto) {
  // The competence months of the year are the texts from "Y-" up to "Y." (the
  // character after the dash), a range the index on the month can serve.
  const std::string y = std::to_string(anno);
  // Short stays join under the month of their arrival; a contract type filter
  // keeps them only when it asks for short lets.
  auto righe = db.query(
      "SELECT immobile, mese, TOTAL(dovuto) AS dovuto, TOTAL(incassato) AS incassato FROM ("
      "SELECT i.id AS iid, i.nome AS immobile, p.mese_competenza AS mese, p.importo_dovuto AS dovuto, "
      "CASE WHEN p.data_pagamento IS NOT NULL THEN p.importo_pagato ELSE 0 END AS incassato "
      "FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
      "WHERE p.mese_competenza >= ?1 AND p.mese_competenza < ?2 AND (?3 IS NULL OR i.id = ?3) "
      "AND (?4 IS NULL OR c.tipo_contratto = ?4) "
      "UNION ALL SELECT i.id, i.nome, substr(s.data_arrivo, 1, 7), s.canone_totale, "
      "CASE WHEN s.data_pagamento IS NOT NULL THEN s.importo_pagato ELSE 0 END "
      "FROM soggiorni_brevi s JOIN immobili i ON i.id = s.immobile_id "
      "WHERE s.stato != 'cancellato' AND s.data_arrivo >= ?1 AND s.data_arrivo < ?2 AND (?3 IS NULL OR i.id = ?3) "
      "AND (?4 IS NULL OR ?4 = 'breve')) "
      "GROUP BY iid, mese ORDER BY immobile, iid, mese",
      {y + "-", y + ".", immobile_id, tipo_contratto});
  DatiReport d;
  d.titolo = "Riepilogo annuale " + y;
  d.sottotitolo = "Incassi per immobile e mese, soggiorni brevi compresi";
  d.intestazioni = {"Immobile", "Mese", "Dovuto", "Incassato"};
  double dovuto = 0, incassato = 0;
  d.righe.reserve(righe.size());
  // The totals add the stored amounts, not the formatted texts, so they do not depend on how the
  // cells are printed.
  for (const auto& r : righe) {
    dovuto += r.reale("dovuto");
    incassato += r.reale("incassato");
    d.righe.push_back({r.testo("immobile"), mese_breve(r.testo("mese"), anno), cella_euro(r.reale("dovuto")),
                       cella_euro(r.reale("incassato"))});
  }
  d.totali = {"TOTALE", "", cella_euro(dovuto), cella_euro(incassato)};
  return d;
}

namespace {

// Only "sfratto" is told apart; any other value is worded as an injunction to pay.
std::string nome_documento(std::string_view documento) {
  return documento == "sfratto" ? "intimazione di sfratto per morosità" : "ingiunzione di pagamento";
}

// The business case is tested first, so that such a line never reads as IRPEF. For the remaining
// lines a rate of 0 means that the flat-rate tax does not apply.
Cella percentuale_o_irpef(const redditi::RigaReddito& r) {
  if (r.impresa) return Cella(TRATTINO);
  return r.aliquota != 0 ? cella_percentuale(r.aliquota) : Cella("IRPEF");
}

std::string uso(const redditi::RigaReddito& r) {
  return r.uso == redditi::USO_BREVE ? "Locazione breve" : "Locazione";
}

// What the year's figures say about the short lets: the dwelling at 21%,
// the business presumption. Empty when the year has no short lets.
std::string note_brevi(const redditi::AnnoFiscale& a) {
  // The two notes exclude each other: once the business presumption holds, the choice of the
  // dwelling at 21% is not mentioned.
  std::string n;
  // massimo_brevi is read without a test, so redditi::calcola has to set it whenever it sets
  // impresa_presunta.
  if (a.impresa_presunta) {
    n += "ATTENZIONE: nel " + std::to_string(a.anno) + " risultano " + std::to_string(a.immobili_brevi) +
         " immobili dati in locazione breve, più di " + std::to_string(*a.massimo_brevi) +
         ": la legge presume un'attività d'impresa (art. 1 c. 595 L. 178/2020" +
         std::string(a.anno >= 2026 ? ", come modificato dall'art. 1 c. 17 L. 199/2025" : "") +
         "). Per le locazioni brevi dell'anno non si applica la cedolare secca: servono partita IVA e "
         "fatturazione elettronica, e il programma non ne calcola l'imposta. Le locazioni ordinarie "
         "mantengono il loro regime.\n";
  } else if (a.immobili_brevi > 0 && a.scelta_21_prevista && a.immobile_21) {
    n += "Locazioni brevi: aliquota 21% sull'immobile \"" + a.nome_immobile_21 + "\" (" +
         (a.immobile_21_scelto ? "scelto da te" : "proposto: il maggior canone breve; puoi sceglierne un altro") +
         "), 26% sugli altri (L. 213/2023 art. 1 c. 63).\n";
  }
  return n;
}

// Each paragraph depends on its own figure, so several can appear together. Withholdings on rents
// outside the flat-rate tax are kept apart because they reduce IRPEF and not the cedolare.
std::string note_ritenute(const redditi::AnnoFiscale& a) {
  std::string n;
  if (a.ritenute_cedolare != 0) {
    n += "Ritenute degli intermediari (21% del lordo, art. 4 c. 5 DL 50/2017, codice 1919) scomputate dalla "
         "cedolare: " + formato::euro(a.ritenute_cedolare) + ".\n";
  }
  if (a.eccedenza_ritenute != 0) {
    n += "Le ritenute superano la cedolare di " + formato::euro(a.eccedenza_ritenute) +
         ": l'eccedenza è un credito da indicare in dichiarazione.\n";
  }
  if (a.ritenute_altre != 0) {
    n += "Ritenute su canoni non a cedolare (" + formato::euro(a.ritenute_altre) +
         "): si scomputano dall'IRPEF, non dalla cedolare.\n";
  }
  for (const auto& c : a.certificazioni) {
    // The differences are rounded to cents before the comparison with 0, or the tiny remainders of
    // binary arithmetic would be reported as differences. A certificate of 1000.00 against
    // registered stays of 950.00 gives 50.00; a negative difference means that the stays add up to
    // more than the certificate.
    const double d_lordo = arrotonda(c.lordo - c.lordo_soggiorni, 2), d_rit = arrotonda(c.ritenuta - c.ritenuta_soggiorni, 2);
    n += "Certificazione Unica " + c.piattaforma + ": lordo " + formato::euro(c.lordo) + ", ritenute " +
         formato::euro(c.ritenuta) + "; dai soggiorni registrati " + formato::euro(c.lordo_soggiorni) + " e " +
         formato::euro(c.ritenuta_soggiorni) +
         (d_lordo == 0 && d_rit == 0 ? " (nessuna differenza).\n"
                                     : " (differenza " + formato::euro(d_lordo) + " e " + formato::euro(d_rit) + ").\n");
  }
  return n;
}

}  // namespace

// Rows and totals both come from one redditi::calcola result, so the table agrees with the notes
// below it. Only the stamp duty is read from the store here, by the date the receipts were issued.
DatiReport dichiarazione(Connessione& db, int anno) {
  const auto a = redditi::calcola(db, anno);
  // A cancelled receipt is issued again under a new number: only the one in
  // force carries the stamp, or a reissue would count it twice.
  auto bolli = db.query_one(
      "SELECT COUNT(*) AS n, TOTAL(importo_bollo) AS totale FROM ricevute "
      "WHERE con_bollo = 1 AND annullata_il IS NULL AND data_emissione >= ? AND data_emissione <= ?",
      limiti_anno(anno));

  DatiReport d;
  d.titolo = "Riepilogo per dichiarazione redditi " + std::to_string(anno);
  d.sottotitolo = "Canoni per competenza e cedolare secca dovuta";
  d.intestazioni = {"Immobile", "Uso",       "Regime",   "Canone di competenza", "Incassato nell'anno (cassa)",
                    "Aliquota", "Cedolare", "Ritenute"};
  d.landscape = true;
  for (const auto& r : a.righe) {
    d.righe.push_back({r.immobile, uso(r), r.nome_regime, cella_euro(r.competenza), cella_euro(r.incassato),
                       percentuale_o_irpef(r), r.aliquota != 0 ? cella_euro(r.cedolare) : Cella(TRATTINO),
                       r.ritenute != 0 ? cella_euro(r.ritenute) : Cella(TRATTINO)});
  }
  // The withholdings column adds both kinds, while the note below subtracts only those on the
  // flat-rate tax. With 420 on cedolare rents and 100 on others, the column totals 520 and the
  // note says "meno" 420.
  d.totali = {"TOTALE", "", "", cella_euro(a.competenza), cella_euro(a.incassato), "",
              cella_euro(a.cedolare_lorda), cella_euro(a.ritenute_cedolare + a.ritenute_altre)};
  std::string n = "Cedolare secca dovuta al netto delle ritenute: " + formato::euro(a.cedolare_netta) + " (" +
                  formato::euro(a.cedolare_lorda) + " meno " + formato::euro(a.ritenute_cedolare) + " di ritenute).\n";
  n += "I canoni delle locazioni sono per competenza (art. 26 TUIR): contano nell'anno del periodo della rata, "
       "pagata o no; i soggiorni brevi nell'anno delle notti. La colonna \"Incassato nell'anno (cassa)\" è solo "
       "un confronto.\n";
  n += note_brevi(a) + note_ritenute(a);
  // Lists the unpaid instalments left out of the rent, each with the document that justifies the
  // exclusion, so that the reader can trace the missing amounts.
  if (!a.escluse.empty()) {
    n += "Rate non pagate escluse perché coperte da ingiunzione o sfratto per morosità (art. 26 c. 1 TUIR, "
         "art. 3-quinquies DL 34/2019):";
    for (const auto& e : a.escluse) {
      n += " " + e.immobile + " " + mese_breve(e.mese_competenza, anno) + " " + formato::euro(e.importo) + " (" +
           nome_documento(e.documento) + " del " + formato::data_it(e.data_documento) + ");";
    }
    n += "\n";
  }
  n += "Per i canoni non percepiti su cui hai già pagato le imposte, se la mancata riscossione è accertata nel "
       "procedimento di convalida di sfratto per morosità, ti spetta un credito d'imposta (art. 26 c. 1 TUIR).\n";
  n += "Le righe da riportare nel quadro B (730) o RB (Redditi PF) sono nel report \"Quadro B / RB\", "
       "dello stesso anno.\n";
  n += "Marche da bollo applicate nell'anno: " + std::to_string(bolli ? bolli->intero("n") : 0) +
       " per un totale di " + formato::euro(bolli ? bolli->reale("totale") : 0.0) +
       ".\nImporti da riportare nel Mod. 730 / Mod. Redditi PF. Il presente prospetto è un riepilogo a uso "
       "del contribuente e non sostituisce la dichiarazione dei redditi.";
  d.note = std::move(n);
  return d;
}

// Without an owner the report shows the whole figures of the year. With one, each line is cut down
// to that owner's part and the totals are built again from those parts.
DatiReport quadro(Connessione& db, int anno, const std::optional<std::string>& proprietario) {
  const auto a = redditi::calcola(db, anno);
  DatiReport d;
  d.titolo = "Quadro B (730) / RB (Redditi PF) " + std::to_string(anno);
  std::optional<comproprietari::Parti> parti;
  if (proprietario) {
    parti = comproprietari::parti_di(db, *proprietario, anno);
    d.titolo += " \u2014 " + parti->nome();
  }
  d.sottotitolo = "Una riga per immobile e per utilizzo";
  d.intestazioni = {"Immobile", "Rendita catastale", "Giorni", "Possesso", "Uso",
                    "Canone di competenza", "Regime", "Col. cedolare", "Ritenute", "CIN"};
  d.landscape = true;
  double competenza = a.competenza, ritenute = a.ritenute_cedolare + a.ritenute_altre;
  double cedolare = a.cedolare_lorda, ritenute_cedolare = a.ritenute_cedolare;
  // The year's totals cover all the owners, so for a single owner the sums restart from zero and
  // grow only with the lines kept below.
  if (parti) competenza = ritenute = cedolare = ritenute_cedolare = 0;
  for (const auto& r : a.righe) {
    // A line holding only cash of another year's rent has nothing to declare.
    if (r.competenza == 0 && r.giorni == 0) continue;
    // Stays a dash when no owner is asked for, since only an owner's part carries a possession
    // figure.
    std::string possesso = TRATTINO;
    double canone = r.competenza, ritenuta = r.ritenute;
    if (parti) {
      // The owner's part of the line: a dwelling they did not hold in the year is not theirs to declare.
      auto parte = parti->di(r.immobile_id, {r.competenza, r.ritenute, r.cedolare});
      if (!parte) continue;
      possesso = parte->possesso;
      // The amounts come back in the order they were passed to di: 0 is the rent, 1 the
      // withholding, 2 the flat-rate tax. Changing one list means changing the other.
      canone = parte->importi[0];
      ritenuta = parte->importi[1];
      competenza += canone;
      ritenute += ritenuta;
      cedolare += parte->importi[2];
      // Only withholdings on lines with a flat rate may reduce the flat-rate tax. The others still
      // count in the column total but stay out of the net figure in the note.
      if (r.aliquota != 0) ritenute_cedolare += ritenuta;
    }
    // A short let without a CIN is marked as still to be filled in, while an ordinary lease
    // without one just shows a dash.
    d.righe.push_back({r.immobile, r.rendita_catastale ? cella_euro(*r.rendita_catastale) : Cella(TRATTINO),
                       std::to_string(r.giorni), possesso, uso(r), cella_euro(canone), r.nome_regime,
                       r.colonna_cedolare != 0 ? cella_intero(r.colonna_cedolare) : Cella(TRATTINO),
                       ritenuta != 0 ? cella_euro(ritenuta) : Cella(TRATTINO),
                       r.cin.empty() ? (r.uso == redditi::USO_BREVE ? "DA INSERIRE" : TRATTINO) : r.cin});
  }
  // Rounded to cents because an owner's total is a sum of shares and can carry binary remainders.
  d.totali = {"TOTALE", "", "", "", "", cella_euro(arrotonda(competenza, 2)), "", "",
              cella_euro(arrotonda(ritenute, 2)), ""};
  // For one owner the net tax is worked out here and stops at zero: 500 of tax less 105 withheld
  // gives 395, and 100 less 105 gives 0. Without an owner the net figure of redditi::calcola is
  // used.
  std::string n = "Colonna cedolare secca: 1 locazione con cedolare, 2 locazione breve al 21%, 3 locazione breve "
                  "al 26%. Cedolare dovuta al netto delle ritenute: " +
                  formato::euro(parti ? std::max(0.0, arrotonda(cedolare - ritenute_cedolare, 2)) : a.cedolare_netta) +
                  ".\n";
  n += note_brevi(a);
  if (parti) {
    n += "Quote di " + parti->nome() + (parti->codice_fiscale().empty() ? "" : " (" + parti->codice_fiscale() + ")") +
         ": canoni e ritenute sono divisi secondo i giorni in cui ciascuna quota è stata posseduta nell'anno. "
         "Se la quota è cambiata nell'anno, nel quadro si compila un rigo per ciascun periodo, con i suoi giorni e "
         "la sua percentuale. La cedolare dovuta qui sopra è la sua parte.\n";
  }
  n += "Da verificare prima di riportare gli importi: la percentuale di possesso (registrata solo per gli immobili "
       "con comproprietari; gli altri sono interamente del locatore), "
       "la rendita catastale non rivalutata, il codice di utilizzo di ciascun immobile, i giorni di possesso, "
       "il CIN degli immobili in locazione breve (rigo B12) e le ritenute contro le Certificazioni Uniche.\n"
       "Prospetto indicativo a uso del contribuente: non sostituisce la dichiarazione dei redditi.";
  d.note = std::move(n);
  return d;
}

Esito<DatiReport> estratto(Connessione& db, long long inquilino_id, std::string_view al) {
  // The statement of account's own figures; a tenant who is not there has an empty one.
  auto e = estratto_conto::calcola(db, estratto_conto::Di::inquilino, inquilino_id, al);
  // Only "not found" turns into an empty statement; any other failure goes back to the caller.
  if (!e && e.fallimento().tipo() != Fallimento::Tipo::NON_TROVATO) return e.fallimento();
  if (e) return estratto_conto::come_report(*e);
  estratto_conto::Estratto vuoto;
  // An empty statement still needs its closing date: the one asked for, or today if none was
  // given.
  vuoto.al = al.empty() ? orologio::oggi() : std::string(al);
  return estratto_conto::come_report(vuoto);
}

// Takes the open instalments due strictly before today. The schedule of future payments starts
// from today included, so an instalment due today appears there and not here, and none appears in
// both.
DatiReport morosita(Connessione& db) {
  DatiReport d;
  d.titolo = "Report morosità";
  d.sottotitolo = "Pagamenti scaduti non ricevuti o ricevuti in parte (importo ancora dovuto)";
  d.intestazioni = {"Immobile", "Conduttore", "Competenza", "Scadenza", "Importo", "Giorni ritardo"};
  d.landscape = true;
  double totale = 0;
  for (const auto& r : db.query(
           "SELECT i.nome AS immobile, p.mese_competenza, p.data_scadenza, p.importo_dovuto, p.importo_pagato, "
           "p.data_pagamento, "
           "(SELECT group_concat(q.cognome || ' ' || q.nome, ', ') FROM contratti_inquilini ci "
           " JOIN inquilini q ON q.id = ci.inquilino_id "
           " WHERE ci.contratto_id = c.id AND ci.tipo_soggetto = 'conduttore') AS conduttori "
           "FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
           "WHERE " + pagamenti::sql_aperta("p") + " AND p.data_scadenza < ? ORDER BY p.data_scadenza, p.id",
           {orologio::oggi()})) {
    // What is still owed: the rest of an instalment paid in part.
    const double resto = pagamenti::residuo(r);
    // residuo receives the whole row, and the paid amount and payment date are not read anywhere
    // else in this loop. Check what it reads before dropping a column from the query.
    totale += resto;
    std::string conduttori = r.testo("conduttori");
    // A contract with no party of type "conduttore" yields no names and shows a dash; several
    // tenants are joined by commas in one cell.
    d.righe.push_back({r.testo("immobile"), conduttori.empty() ? TRATTINO : conduttori, cella_mese(r.testo("mese_competenza")),
                       cella_data(r.testo("data_scadenza")), cella_euro(resto),
                       cella_intero(_giorni_ritardo(r.testo("data_scadenza")))});
  }
  d.totali = {"TOTALE", "", "", "", cella_euro(totale), ""};
  return d;
}

namespace {

// Sends each row to the callback as the statement yields it and returns the rest of the report
// with its row list empty. The total is known only after the last row. The error for too many
// months is returned before any row is sent.
Esito<DatiReport> scadenzario_a_righe(Connessione& db, long long mesi, const DestinoRighe& riga) {
  using namespace std::chrono;
  // Read once, so that the start of the range and the limit worked out from it refer to the same
  // day.
  const std::string oggi = orologio::oggi();
  const sys_days inizio(*date::leggi_iso(oggi));
  static const sys_days ultimo = sys_days(year{9999} / December / 31);
  static const sys_days primo = sys_days(year{1} / January / 1);
  // Counted in whole days before any date is made, so that no count overflows.
  const long long massimo = (ultimo - inizio).count() / 31;
  // A month counts as 31 days, so the range never falls short of the calendar months: 3 months
  // from 1 January 2025 are 93 days and end on 4 April. Comparing with the quotient, before
  // multiplying, keeps mesi * 31 from overflowing and the date within year 9999.
  if (mesi > massimo) return Errori{{MESI_TROPPI}};
  const long long minimo = (primo - inizio).count() / 31;
  // A count too far below zero takes a text that sorts before every real date, so the query finds
  // nothing. A smaller negative count gives a limit before today, with the same outcome and no
  // error.
  const std::string limite = mesi < minimo ? "0000-00-00" : date::iso(year_month_day(inizio + days(mesi * 31)));

  DatiReport d;
  d.titolo = "Scadenzario futuro (prossimi " + std::to_string(mesi) + " mesi)";
  d.sottotitolo = "Pagamenti previsti non ancora incassati";
  d.intestazioni = {"Immobile", "Competenza", "Scadenza", "Importo dovuto"};
  double totale = 0;
  // Thousands of rows: read in place from the statement, without a row object each.
  // What is still owed: the rest of an instalment paid in part.
  static const std::string sql =
      "SELECT i.nome AS immobile, p.mese_competenza, p.data_scadenza, ROUND(" + pagamenti::sql_residuo("p") +
      ", 2) FROM pagamenti p JOIN contratti c ON c.id = p.contratto_id JOIN immobili i ON i.id = c.immobile_id "
      "WHERE " + pagamenti::sql_aperta("p") + " AND p.data_scadenza >= ? AND p.data_scadenza <= ? "
      "ORDER BY p.data_scadenza, p.id";
  // Today and the limit are bound as ISO texts, whose alphabetical order is the order of the
  // dates.
  auto st = db.prepara(sql);
  st.lega({oggi, limite});
  while (st.passo()) {
    // Columns are read by position: 3 is the rounded remainder, the fourth expression of the
    // SELECT. Reordering the query means changing these indexes too.
    const double dovuto = st.reale(3);
    totale += dovuto;
    // The property name is copied into a string because SQLite keeps a column's text only until
    // the next step.
    riga({std::string(st.testo(0)), cella_mese(st.testo(1)), cella_data(st.testo(2)), cella_euro(dovuto)});
  }
  d.totali = {"TOTALE", "", "", cella_euro(totale)};
  return d;
}

}  // namespace

// Collects the streamed rows and puts them in the report only on success; a failure is returned
// unchanged.
Esito<DatiReport> scadenzario(Connessione& db, long long mesi) {
  std::vector<RigaReport> righe;
  auto d = scadenzario_a_righe(db, mesi, [&righe](RigaReport&& r) { righe.push_back(std::move(r)); });
  if (d) d->righe = std::move(righe);
  return d;
}

// Plans the payments that follow a tax year: the balance for that year, the advances for the next
// one and, further down, the registration tax falling due in the following year.
DatiReport f24(Connessione& db, int anno) {
  const auto fiscale_anno = redditi::calcola(db, anno);
  // The acconto follows the net tax: the withholdings are an advance already paid.
  const auto piano = fiscale::piano_f24_cedolare(fiscale_anno.cedolare_netta, anno);
  // The advances for this year were worked out on the previous year's net tax, hence the second
  // calculation. By the rule stated in the notes, a net tax of 1000 for the previous year means
  // 400 due by June and 600 by November.
  const auto gia_dovuti = fiscale::acconti_cedolare(redditi::calcola(db, anno - 1).cedolare_netta, anno);
  const std::string y = std::to_string(anno);

  DatiReport d;
  d.titolo = "Piano versamenti F24 \u2014 Cedolare secca " + y;
  d.sottotitolo = "Saldo e acconto con codici tributo e scadenze";
  d.intestazioni = {"Scadenza", "Cod. tributo", "Anno rif.", "Descrizione", "Importo a debito"};
  for (const auto& r : piano.righe) {
    d.righe.push_back({cella_data_it(r.scadenza), r.codice, cella_intero(r.anno_riferimento), r.descrizione,
                       cella_euro(r.importo)});
  }
  // The year's own advances were due during the year: named on the total row
  // so that they are not added twice.
  std::string totale = "TOTALE";
  if (gia_dovuti.empty()) {
    totale += " (nessun acconto " + y + " era dovuto nel " + y + ")";
  } else {
    // These advances are only named, with amount, deadline and code; they are neither added to the
    // total nor subtracted from the balance. The note below asks the taxpayer to subtract what was
    // actually paid.
    totale += " (non compresi gli acconti " + y + " già dovuti: ";
    for (size_t i = 0; i < gia_dovuti.size(); ++i) {
      totale += (i ? ", " : "") + formato::euro(gia_dovuti[i].importo) + " entro il " + gia_dovuti[i].scadenza +
                " cod. " + gia_dovuti[i].codice;
    }
    totale += ")";
  }
  std::string n = "Cedolare secca dovuta per il " + y + ": " + formato::euro(fiscale_anno.cedolare_netta) +
                  " al netto delle ritenute degli intermediari (" + formato::euro(fiscale_anno.cedolare_lorda) + " meno " +
                  formato::euro(fiscale_anno.ritenute_cedolare) + ") su canoni a cedolare di competenza del " + y + ".\n";
  n += note_brevi(fiscale_anno);
  n += "Codici tributo: 1840 (acconto 1ª rata, giugno), 1841 (acconto 2ª rata o unica soluzione, novembre), "
       "1842 (saldo). Si versano con modello F24, sezione Erario.\n"
       "Il SALDO va indicato al netto degli acconti già versati per il " + y +
       ": sottrai gli importi pagati a giugno/novembre " + y +
       ".\n"
       "Acconto: 100% della cedolare netta dell'anno; non è dovuto se è pari o inferiore a 51,65 €; in unica "
       "soluzione entro il 30 novembre se inferiore a 257,52 €; altrimenti 40% entro il 30 giugno e 60% entro il "
       "30 novembre.\n"
       "Prospetto indicativo a uso del contribuente: verifica gli importi con il tuo commercialista prima del "
       "versamento.";
  d.note = std::move(n);
  // The registration tax of the ordinary-regime leases due in the same year as
  // the plan's other payments: each later year within 30 days of its anniversary.
  const std::string pagamento = std::to_string(anno + 1);
  // Keeps the ISO deadline beside the finished row because the row prints it as dd/mm/yyyy, which
  // does not sort by date. The amount is kept apart so that it can be summed without reading it
  // back from a cell.
  struct Registro {
    std::string scadenza;
    RigaReport riga;
    double importo;
  };
  std::vector<Registro> registro;
  // The left join with COALESCE also takes in contracts whose regime is blank or not in the table,
  // treating them as ordinary. The date window is only a first sieve: it reaches back to 1
  // December because a year of lease that begins in December can have its 30-day deadline in
  // January.
  for (const auto& r : db.query(
           "SELECT c.tipo_contratto, c.canone_mensile, c.data_inizio, c.data_fine, i.nome AS immobile, "
           "i.alta_tensione_abitativa FROM contratti c JOIN immobili i ON i.id = c.immobile_id "
           "LEFT JOIN regimi_fiscali r ON r.codice = c.regime_fiscale "
           "WHERE COALESCE(r.aliquota, 0) = 0 AND c.data_inizio <= ? AND c.data_fine >= ? ORDER BY c.id",
           {pagamento + "-12-31", std::to_string(anno) + "-12-01"})) {
    // The tax is worked out on twelve monthly rents. The agreed-rent flag needs both conditions:
    // the contract type and a property marked as being in a high-demand area.
    const auto imposta = fiscale::imposta_registro(fiscale::Locazione{
        r.reale("canone_mensile") * 12, false,
        fiscale::canone_concordato(r.testo("tipo_contratto")) && r.intero("alta_tensione_abitativa", 0) != 0});
    for (const auto& a : rli::annualita_successive(r.testo("data_inizio"), r.testo("data_fine"))) {
      // Compares the year of the deadline, not that of the start. A year of lease beginning on 15
      // December 2024 and due in January 2025 belongs to the plan for 2024, whose payments fall in
      // 2025.
      if (a.scadenza.compare(0, 4, pagamento) != 0) continue;
      const std::string it = formato::data_it(a.scadenza);
      // The reference year is the one in which the year of lease begins, so it can be earlier than
      // the year of the deadline. The amount cell holds the whole tax, and the landlord's share
      // appears only in the description.
      registro.push_back({a.scadenza,
                          {cella_data_it(it), std::string(fiscale::CODICE_ELIDE_ANNUALITA_SUCCESSIVE),
                           cella_intero(std::stoi(a.decorrenza.substr(0, 4))),
                           "Imposta di registro \u2014 " + r.testo("immobile") + ", " + std::to_string(a.numero) +
                               "\u00aa annualit\u00e0 dal " + formato::data_it(a.decorrenza) +
                               " (quota del locatore " + formato::euro(imposta.quota_locatore) + ")",
                           cella_euro(imposta.imposta_annua)},
                          imposta.imposta_annua});
    }
  }
  // Being stable, the sort keeps contracts with the same deadline in the id order of the query.
  std::stable_sort(registro.begin(), registro.end(),
                   [](const Registro& a, const Registro& b) { return a.scadenza < b.scadenza; });
  // Starts from the plan's own total, so the final figure covers both the flat-rate tax and the
  // registration tax.
  double somma = piano.totale;
  for (auto& r : registro) {
    // Only the row is moved out; the amount beside it is still valid for the sum on the next line.
    // These rows go after those of the flat-rate plan and are not merged with them by date.
    d.righe.push_back(std::move(r.riga));
    somma += r.importo;
  }
  d.totali = {totale, "", "", "", cella_euro(arrotonda(somma))};
  // Added to the note already stored above, and only when the table has registration tax rows for
  // it to explain.
  if (!registro.empty()) {
    // art. 8 L. 392/1978 (halves), art. 3 c. 2 D.Lgs. 23/2011 (none under the flat-rate tax)
    d.note += "\nImposta di registro dei contratti in regime ordinario, con modello F24 ELIDE: codici 1500 (prima "
              "registrazione), 1501 (annualità successive), 1503 (risoluzione), 1504 (proroga). Se l'imposta si "
              "versa anno per anno, ogni annualità successiva si versa entro 30 giorni dal suo inizio. L'importo "
              "è l'imposta intera, a carico di locatore e conduttore in parti uguali (art. 8 L. 392/1978): la "
              "quota del locatore è nella descrizione. Con la cedolare secca non è dovuta (art. 3 c. 2 D.Lgs. "
              "23/2011).";
  }
  return d;
}

int ultimo_anno_chiuso() { return anno_corrente() - 1; }

// Works on a copy of the arguments because the year may be replaced. With no year given in 2025,
// "dichiarazione" covers 2024 while "annuale" covers 2025. An unknown type ends in NON_VALIDO, so
// callers get an error even if they did not check it with tipo_valido.
Esito<DatiReport> _costruisci(Connessione& db, std::string_view tipo, const Argomenti& argomenti) {
  Argomenti a = argomenti;
  // The tax figures are of a closed year unless another is asked for.
  if (!a.anno_dato && tipo_fiscale(tipo)) a.anno = ultimo_anno_chiuso();
  if (tipo == "annuale") return annuale(db, a.anno, a.immobile_id, a.tipo_contratto);
  if (tipo == "dichiarazione") return dichiarazione(db, a.anno);
  if (tipo == "estratto") {
    // An id of 0 in the query ends here too, since leggi_argomenti reads it as absent.
    if (!a.inquilino_id) return Errori{{PARAMETRI_MANCANTI}};
    return estratto(db, *a.inquilino_id, a.al);
  }
  if (tipo == "morosita") return morosita(db);
  if (tipo == "scadenzario") return scadenzario(db, a.mesi);
  if (tipo == "f24") return f24(db, a.anno);
  if (tipo == "quadro") return quadro(db, a.anno, a.proprietario);
  if (tipo == "redditivita") return redditivita(db, a.anno, a.immobile_id);
  return Errori{{NON_VALIDO}};
}

// Whatever the type, the rows go through the callback and the returned report has none. Only the
// schedule really streams; the others are built whole first. If building fails, no row has been
// sent, so the caller can still answer with the error alone.
Esito<DatiReport> _costruisci_a_righe(Connessione& db, std::string_view tipo, const Argomenti& argomenti,
                                      const DestinoRighe& riga) {
  if (tipo == "scadenzario") return scadenzario_a_righe(db, argomenti.mesi, riga);
  auto d = _costruisci(db, tipo, argomenti);
  if (!d) return d;
  for (auto& r : d->righe) riga(std::move(r));
  // The rows were moved from and hold nothing dependable; clearing them gives the same empty list
  // as the streamed report.
  d->righe.clear();
  return d;
}

// Gives "Scadenzario" for "scadenzario" or "SCADENZARIO". The casts to unsigned char are needed
// because tolower and toupper are undefined for negative values, which a plain char can hold. An
// empty type gives an empty name.
std::string nome_foglio(std::string_view tipo) {
  std::string s(tipo);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Carries today's date and not the year of the report, as in "report_f24_2025-03-01.pdf"; the same
// type exported twice in a day gets the same name.
std::string nome_file(std::string_view tipo, std::string_view estensione) {
  return "report_" + std::string(tipo) + "_" + orologio::oggi() + "." + std::string(estensione);
}

}  // namespace velmora::report
