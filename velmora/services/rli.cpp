/*
 * Turns one lease into a printed registration summary. `_dati_rli` reads the contract, its
 * property, its tenants and the landlord's settings, and fills a DatiRli with the periods and
 * taxes worked out along the way; `genera_rli_pdf` then lays out that struct without going back to
 * the database, and `_genera_rli_file` chains the two and picks the path. Registered and current
 * values are kept apart: a current end, rent or tax is filled just when it differs from the
 * registered one. Missing data travels as an empty text or optional and becomes a dash when a
 * table is built.
 */
#include "velmora/services/rli.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "velmora/config.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/orologio.h"
#include "velmora/services/documento.h"

namespace velmora::rli {

namespace doc = velmora::documento;
namespace fs = std::filesystem;

namespace {

constexpr const char* TRATTINO = "\u2014";
constexpr doc::Colore GRIGLIA{0xdd / 255.0, 0xdd / 255.0, 0xdd / 255.0};

// The rate in its shortest general form, up to six significant digits ("21", "21.5").
std::string aliquota_testo(double aliquota) {
  // At six significant digits, "%g" needs far fewer than 32 characters even with a sign and an
  // exponent, so the text is never cut short.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", aliquota);
  return buf;
}

using namespace std::chrono;

// The same day `anni` years and `mesi` months later; the month's last day
// when that day does not exist (31 January + 1 month is 28 or 29 February).
date::Data spostata(const date::Data& d, int anni, int mesi) {
  // Working on year and month alone carries months over the year end (November 2025 + 3 months is
  // February 2026) and leaves the day to be fitted afterwards.
  const year_month ym = year_month{d.year(), d.month()} + years{anni} + months{mesi};
  // Without this limit 29/02/2024 moved by one year would be 29/02/2025, a date that does not
  // exist; it becomes 28/02/2025.
  const day ultimo = year_month_day_last{ym.year(), month_day_last{ym.month()}}.day();
  return year_month_day{ym.year(), ym.month(), std::min(d.day(), ultimo)};
}

// The singular is for exactly 1, so 0 would take the plural; `testo_durata` leaves zero parts out
// before calling this.
std::string plurale(int n, const char* uno, const char* molti) {
  return std::to_string(n) + " " + (n == 1 ? uno : molti);
}

// A missing amount and an amount of 0 both give "", which `_sezione` then prints as a dash instead
// of a zero sum.
std::string importo_o_vuoto(std::optional<double> v) { return v && *v != 0 ? formato::euro(*v) : ""; }

doc::Stile stile_celle(doc::Colore colore) {
  return doc::Stile{9.5, 11.5, colore, 0, 0, false, doc::Allineamento::sinistra};
}

// Widths come in millimetres. Both callers pass columns adding up to 165 (58 + 107 and 95 + 70),
// which keeps the tables equally wide: widen one column by narrowing the other.
doc::Tabella tabella_base(const std::vector<double>& larghezze_mm, const doc::Stile& stile) {
  doc::Tabella t;
  for (double w : larghezze_mm) t.larghezze.push_back(doc::mm(w));
  t.stile = stile;
  t.padding = 4;
  t.colore_griglia = GRIGLIA;
  t.sfondo_alterno = doc::LIGHT;
  return t;
}

// Labels in grey, values in bold; any empty value prints the empty mark.
doc::Tabella _sezione(const std::vector<VoceSezione>& voci) {
  // The label cells keep the address of this style and the table is returned to the caller, so it
  // has to be static: an ordinary local would be gone by the time the table is drawn.
  static const doc::Stile etichette = stile_celle(doc::GREY);
  doc::Tabella t = tabella_base({58, 107}, stile_celle(doc::NERO));
  for (const auto& v : voci) {
    doc::Cella etichetta(doc::testo(v.etichetta));
    etichetta.stile = &etichette;
    doc::Cella valore(doc::testo(v.valore.empty() ? TRATTINO : v.valore));
    valore.grassetto = true;
    t.righe.push_back({etichetta, valore});
  }
  return t;
}

doc::Tabella tabella_conduttori(const std::vector<Persona>& conduttori) {
  doc::Tabella t = tabella_base({95, 70}, stile_celle(doc::NERO));
  // The first row is the heading, so the "Nome" row has to be pushed before the people.
  t.righe_intestazione = 1;
  t.sfondo_intestazione = doc::PRIMARY;
  t.testo_intestazione = doc::BIANCO;
  t.righe.push_back({"Nome", "Codice fiscale"});
  for (const auto& c : conduttori) {
    // Just the tax code needs the dash: `_dati_rli` builds the name as surname, space and first
    // name, so it is not empty even when both are.
    t.righe.push_back({doc::testo(c.nome), doc::testo(c.cf.empty() ? TRATTINO : c.cf)});
  }
  return t;
}

std::string dati_catastali(const ImmobileRli& i) {
  std::string r;
  // The empty check comes before the separator, so a missing part leaves no stray dot: sheet 12
  // and sub 3 without a parcel give "Foglio 12 · Sub. 3".
  auto aggiungi = [&r](const char* etichetta, const std::string& valore) {
    if (valore.empty()) return;
    if (!r.empty()) r += " \u00b7 ";
    r += etichetta + valore;
  };
  aggiungi("Foglio ", i.foglio);
  aggiungi("Part. ", i.particella);
  aggiungi("Sub. ", i.subalterno);
  return r.empty() ? TRATTINO : r;
}

}  // namespace

std::optional<Durata> durata(std::string_view inizio, std::string_view fine) {
  auto a = date::leggi_iso(inizio), b = date::leggi_iso(fine);
  // Equal dates pass this check: a period that starts and ends on the same day counts as one day.
  if (!a || !b || sys_days(*b) < sys_days(*a)) return std::nullopt;
  // The last day is part of the period: count up to the day after it.
  const year_month_day dopo{sys_days(*b) + days{1}};
  // Counts calendar months between the start and the day after the end. For 10/01/2026-20/03/2027
  // that day is 21/03/2027, so 12 + 2 = 14 months, and the days left from 10/03/2027 are 11: 1
  // year, 2 months and 11 days.
  int mesi = (static_cast<int>(dopo.year()) - static_cast<int>(a->year())) * 12 +
             (static_cast<int>(static_cast<unsigned>(dopo.month())) - static_cast<int>(static_cast<unsigned>(a->month())));
  // A month counts when its day has been reached. For 15/01/2026-09/03/2026 the day after is 10
  // March, so 2 months drop to 1 and the rest, from 15 February, is 23 days.
  if (dopo.day() < a->day()) --mesi;
  if (mesi < 0) mesi = 0;
  // The leftover days start from the first day moved on by the whole months, with the same
  // month-end limit as `spostata`, so they cannot be negative.
  const auto giorni = (sys_days(dopo) - sys_days(spostata(*a, 0, mesi))).count();
  return Durata{mesi / 12, mesi % 12, static_cast<int>(giorni)};
}

std::string testo_durata(const Durata& d) {
  // Zero parts are dropped before joining, so the separators depend on what is printed: 2 years, 0
  // months and 5 days read "2 anni e 5 giorni".
  std::vector<std::string> parti;
  if (d.anni) parti.push_back(plurale(d.anni, "anno", "anni"));
  if (d.mesi) parti.push_back(plurale(d.mesi, "mese", "mesi"));
  if (d.giorni) parti.push_back(plurale(d.giorni, "giorno", "giorni"));
  std::string r;
  for (size_t i = 0; i < parti.size(); ++i) {
    if (i > 0) r += i + 1 == parti.size() ? " e " : ", ";
    r += parti[i];
  }
  return r;
}

std::vector<Annualita> annualita_successive(std::string_view inizio, std::string_view fine) {
  std::vector<Annualita> r;
  auto a = date::leggi_iso(inizio), b = date::leggi_iso(fine);
  if (!a || !b) return r;
  // The first year is not listed, so k starts at 1 and the entry is numbered k + 1. The bound
  // stops a far-off end date from producing more than 199 entries.
  for (int k = 1; k < 200; ++k) {
    // Each anniversary is counted from the original start, not from the previous one: a lease
    // begun on 29/02/2024 falls on 28/02/2025 but returns to 29/02/2028.
    const date::Data anniversario = spostata(*a, k, 0);
    // An anniversary falling on the last day still opens a year. 01/01/2026-31/12/2028 gives
    // 01/01/2027 and 01/01/2028, numbered 2 and 3, and stops at 01/01/2029.
    if (sys_days(anniversario) > sys_days(*b)) break;
    const std::string decorrenza = date::iso(anniversario);
    r.push_back({k + 1, decorrenza, date::piu_giorni(decorrenza, fiscale::GIORNI_VERSAMENTO_ANNUALITA)});
  }
  return r;
}

std::optional<DatiRli> _dati_rli(Connessione& db, long long contratto_id) {
  // The type name and the rate are subqueries, so a code without a matching row gives null and the
  // contract is still found; the property is a plain JOIN, so a contract without one gives no
  // summary. Ordering the log by date and then id settles two updates on the same day.
  auto c = db.query_one(
      "SELECT c.tipo_contratto, c.regime_fiscale, c.canone_mensile, c.data_inizio, c.data_fine, "
      "c.data_fine_registrata, c.data_rinnovo, c.stato, "
      "c.numero_registrazione, c.data_registrazione, i.indirizzo, i.civico, i.cap, i.citta, i.provincia, "
      "i.codice_comune, i.foglio, i.particella, i.subalterno, i.categoria_catastale, i.rendita_catastale, "
      "i.alta_tensione_abitativa, "
      "(SELECT nome FROM tipi_contratto WHERE codice = c.tipo_contratto) AS nome_tipo, "
      "(SELECT aliquota FROM regimi_fiscali WHERE codice = c.regime_fiscale) AS aliquota, "
      // The rent as registered is the one before the first ISTAT update.
      "(SELECT canone_vecchio FROM log_istat WHERE contratto_id = c.id "
      " ORDER BY data_applicazione, id LIMIT 1) AS canone_registrato "
      "FROM contratti c JOIN immobili i ON i.id = c.immobile_id WHERE c.id = ?",
      {contratto_id});
  if (!c) return std::nullopt;
  DatiRli d;
  auto& k = d.contratto;
  k.tipo = c->testo("tipo_contratto");
  k.tipologia = c->nullo("nome_tipo") ? k.tipo : c->testo("nome_tipo");
  k.concordato = fiscale::canone_concordato(k.tipo);
  k.stato = c->testo("stato");
  k.data_rinnovo = c->testo("data_rinnovo");
  k.decorrenza = c->testo("data_inizio");
  const std::string fine = c->testo("data_fine");
  const std::string registrata = c->testo("data_fine_registrata");
  // With a registered end of 31/12/2028 and a current one of 31/12/2032, `scadenza` takes the
  // first and `scadenza_attuale` the second. With no registered end, `scadenza` takes the current
  // one and `scadenza_attuale` stays empty.
  k.scadenza = registrata.empty() ? fine : registrata;
  if (k.scadenza != fine) k.scadenza_attuale = fine;
  // Renewed before the program kept the registered end: that end is not known.
  k.scadenza_originale_ignota = registrata.empty() && !k.data_rinnovo.empty();
  // When the original end is unknown, `scadenza` holds the renewed one; a length counted up to it
  // would not be the registered length, so both duration fields stay empty.
  if (auto p = durata(k.decorrenza, k.scadenza); p && !k.scadenza_originale_ignota) {
    k.durata_anni = p->anni;
    k.durata = testo_durata(*p);
  }
  const double canone_attuale = c->reale("canone_mensile");
  // Null here means no logged update, so the current rent is also the registered one. After an
  // update from 500 to 510 the registered rent is 500, the yearly one 6000, and 510 goes into
  // `canone_mensile_attuale`.
  k.canone_mensile = c->nullo("canone_registrato") ? canone_attuale : c->reale("canone_registrato");
  if (k.canone_mensile != canone_attuale) k.canone_mensile_attuale = canone_attuale;
  k.canone_annuo = k.canone_mensile * 12;
  k.numero_registrazione = c->testo("numero_registrazione");
  k.data_registrazione = c->testo("data_registrazione");
  k.aliquota_cedolare = c->reale("aliquota");
  // The rate alone decides, not the regime's code: any rate above 0 switches the whole tax section
  // of the PDF.
  k.cedolare = k.aliquota_cedolare > 0;
  if (k.cedolare) k.aliquota = aliquota_testo(k.aliquota_cedolare);

  const bool alta_tensione = c->intero("alta_tensione_abitativa", 0) != 0;
  // The last field needs both an agreed rent and a marked comune; one of the two is not enough.
  fiscale::Locazione locazione{k.canone_annuo, k.cedolare, k.concordato && alta_tensione};
  d.registro = fiscale::imposta_registro(locazione);
  // The same `locazione` is used again with just the rent changed, so both taxes rest on the same
  // conditions. With 500 raised to 510 they are worked out on 6000 and 6120.
  if (k.canone_mensile_attuale && d.registro.dovuta) {
    locazione.canone_annuo = *k.canone_mensile_attuale * 12;
    d.registro_attuale = fiscale::imposta_registro(locazione);
  }
  // Runs to the current end, not the registered one: the years added by a renewal get their
  // deadlines and those cut off by a rescission do not.
  if (d.registro.dovuta) d.annualita = annualita_successive(k.decorrenza, fine);

  auto& i = d.immobile;
  i.indirizzo = formato::indirizzo(*c);
  i.comune = c->testo("citta");
  i.provincia = c->testo("provincia");
  i.codice_comune = c->testo("codice_comune");
  i.foglio = c->testo("foglio");
  i.particella = c->testo("particella");
  i.subalterno = c->testo("subalterno");
  i.categoria = c->testo("categoria_catastale");
  i.rendita = c->reale_opt("rendita_catastale");
  i.alta_tensione = alta_tensione;

  // People linked in another role are left out, and the tenants follow the order of their link
  // rows, not the alphabet.
  for (const auto& r : db.query(
           "SELECT q.cognome, q.nome, q.codice_fiscale FROM contratti_inquilini ci "
           "JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = ? AND ci.tipo_soggetto = 'conduttore' "
           "ORDER BY ci.rowid",
           {contratto_id})) {
    d.conduttori.push_back({r.testo("cognome") + " " + r.testo("nome"), r.testo("codice_fiscale")});
  }
  // A setting that was never stored gives "", so the landlord's row prints a dash. The landlord is
  // the same for every contract, as it comes from the program's settings.
  auto impostazione = [&db](const char* chiave) {
    auto r = db.query_one("SELECT valore FROM impostazioni WHERE chiave = ?", {chiave});
    return r ? r->testo("valore") : "";
  };
  d.locatore.nome = impostazione("nome_proprietario");
  d.locatore.cf = impostazione("codice_fiscale_proprietario");
  d.locatore.indirizzo = impostazione("indirizzo_proprietario");
  return d;
}

std::optional<fs::path> _genera_rli_file(Connessione& db, long long contratto_id) {
  auto d = _dati_rli(db, contratto_id);
  if (!d) return std::nullopt;
  // The name carries the day but no time, so a second summary of the same contract on the same day
  // replaces the first, while one made the next day is a new file.
  fs::path destinazione = config::percorsi().EXPORT_DIR /
                          ("RLI_contratto_" + std::to_string(contratto_id) + "_" + orologio::oggi() + ".pdf");
  return genera_rli_pdf(*d, destinazione);
}

fs::path genera_rli_pdf(const DatiRli& d, const fs::path& destinazione) {
  const doc::Stili st = doc::_styles();
  const auto& k = d.contratto;
  doc::Documento pdf(destinazione, {doc::Orientamento::verticale, 20, 20, 18, 18}, "Riepilogo Modello RLI");
  pdf.paragrafo("Riepilogo per Modello RLI", st.titolo);
  pdf.paragrafo("Dati per la registrazione del contratto di locazione (Agenzia delle Entrate)", st.sottotitolo);

  pdf.spazio(10);
  pdf.paragrafo("Contratto", st.h2);
  std::string scadenza = formato::data_it(k.scadenza);
  // In this case `_dati_rli` has put the renewed end in `scadenza`, so it is shown together with
  // the renewal date and not as the registered end.
  if (k.scadenza_originale_ignota) {
    scadenza = formato::data_it(k.scadenza_attuale.empty() ? k.scadenza : k.scadenza_attuale) + " (dopo il rinnovo del " +
               formato::data_it(k.data_rinnovo) + ")";
  } else if (!k.scadenza_attuale.empty()) {
    scadenza += (k.stato == "rescisso" ? " (risolto al " : " (attuale ") + formato::data_it(k.scadenza_attuale) + ")";
  }
  // An empty `attuale` means the rent never changed and gives the plain amount; otherwise the
  // registered amount comes first and the current one follows in brackets.
  auto con_attuale = [](double registrato, std::optional<double> attuale) {
    std::string t = importo_o_vuoto(registrato);
    if (attuale) t += " (attuale " + formato::euro(*attuale) + " dopo gli aggiornamenti ISTAT)";
    return t;
  };
  std::optional<double> annuo_attuale;
  if (k.canone_mensile_attuale) annuo_attuale = *k.canone_mensile_attuale * 12;
  pdf.tabella(_sezione({
      {"Tipologia", k.tipologia},
      {"Durata", k.durata},
      {"Decorrenza", formato::data_it(k.decorrenza)},
      {"Scadenza", scadenza},
      {"Canone mensile", con_attuale(k.canone_mensile, k.canone_mensile_attuale)},
      {"Canone annuo", con_attuale(k.canone_annuo, annuo_attuale)},
      {"Opzione cedolare secca", k.cedolare ? "Sì, aliquota " + k.aliquota + "%" : "No (regime ordinario)"},
      {"N. registrazione", k.numero_registrazione},
      {"Data registrazione", formato::data_it(k.data_registrazione)},
  }));
  // Explains to the reader why the duration above is a dash.
  if (k.scadenza_originale_ignota) {
    pdf.spazio(4);
    pdf.paragrafo("Il contratto è stato rinnovato prima che Velmora conservasse la scadenza registrata: durata e "
                  "scadenza originarie vanno riprese dal contratto registrato.",
                  st.piccolo);
  }

  pdf.spazio(8);
  pdf.paragrafo("Imposta di registro e bollo", st.h2);
  const auto& i = d.immobile;
  // With cedolare neither the tax figures nor the yearly deadlines are printed, whatever
  // `registro` holds.
  if (k.cedolare) {
    // art. 3 c. 2 D.Lgs. 23/2011
    pdf.paragrafo("Con l'opzione per la <b>cedolare secca</b> l'imposta di registro e l'imposta di bollo "
                  "<b>non sono dovute</b> per la registrazione, le annualità successive, le proroghe e le "
                  "risoluzioni. (art. 3 c. 2 D.Lgs. 23/2011)",
                  st.normale);
    // The 10% rate is for agreed rents in high-tension comuni (art. 3 c. 2 D.Lgs. 23/2011).
    if (k.aliquota_cedolare == 10 && !(k.concordato && i.alta_tensione)) {
      pdf.spazio(4);
      pdf.paragrafo("Attenzione: la cedolare secca al 10% spetta ai contratti a canone concordato in comuni ad alta "
                    "tensione abitativa (art. 3 c. 2 D.Lgs. 23/2011); verifica il tipo di contratto e il comune "
                    "dell'immobile.",
                    st.normale);
    }
  } else {
    const auto& r = d.registro;
    // The rows are collected in a list first because the reduced base and the tax on the current
    // rent appear just when they apply.
    std::vector<VoceSezione> voci = {
        {"Regime", "Ordinario (IRPEF)"},
        {"Aliquota imposta di registro",
         std::to_string(static_cast<long long>(std::nearbyint(r.aliquota))) + "% del canone annuo"},
    };
    if (r.base_ridotta) {
      voci.push_back({"Base imponibile", formato::euro(r.base_imponibile) + " (70% del canone annuo, art. 8 L. 431/1998)"});
    }
    voci.push_back({"Imposta di registro annua",
                    importo_o_vuoto(r.imposta_annua) + (r.minimo_applicato ? " (minimo di legge applicato)" : "")});
    voci.push_back({"Quota del locatore", formato::euro(r.quota_locatore) + " (metà, art. 8 L. 392/1978)"});
    voci.push_back({"Quota del conduttore", formato::euro(r.quota_conduttore) + " (metà)"});
    if (d.registro_attuale) {
      const auto& a = *d.registro_attuale;
      voci.push_back({"Imposta annua sul canone attuale",
                      formato::euro(a.imposta_annua) + " (locatore " + formato::euro(a.quota_locatore) + ")"});
    }
    voci.push_back({"Imposta di bollo", "16 € ogni 4 facciate / 100 righe (sul contratto cartaceo)"});
    pdf.tabella(_sezione(voci));
    pdf.spazio(4);
    pdf.paragrafo("L'imposta si versa per intero con il modello F24 ELIDE; per legge è a carico di locatore e "
                  "conduttore in parti uguali (art. 8 L. 392/1978).",
                  st.normale);
    // Tells the landlord why the reduced base is missing above: an agreed rent alone does not
    // switch it on in `_dati_rli`.
    if (k.concordato && !i.alta_tensione) {
      pdf.spazio(4);
      pdf.paragrafo("Canone concordato: la base imponibile al 70% del canone (art. 8 L. 431/1998) e la cedolare "
                    "secca al 10% valgono solo per i comuni ad alta tensione abitativa; se il comune lo è, "
                    "indicalo nella scheda dell'immobile.",
                    st.normale);
    }
    pdf.spazio(8);
    pdf.paragrafo("Versamento (F24 ELIDE)", st.h2);
    pdf.tabella(_sezione({
        {"Codice " + std::string(fiscale::CODICE_ELIDE_PRIMA_REGISTRAZIONE), "Prima registrazione (prima annualità)"},
        {"Codice " + std::string(fiscale::CODICE_ELIDE_ANNUALITA_SUCCESSIVE), "Annualità successive"},
        {"Codice " + std::string(fiscale::CODICE_ELIDE_RISOLUZIONE), "Risoluzione del contratto"},
        {"Codice " + std::string(fiscale::CODICE_ELIDE_PROROGA), "Proroga del contratto"},
    }));
    // A lease that ends before its first anniversary has no later years, so the sentence and its
    // table are both left out.
    if (!d.annualita.empty()) {
      pdf.spazio(4);
      // The 30 days are spelled out here, while the dates in the table come from
      // fiscale::GIORNI_VERSAMENTO_ANNUALITA: the text and the constant have to change together.
      pdf.paragrafo("Se l'imposta si versa anno per anno, ogni annualità successiva si versa entro 30 giorni "
                    "dall'inizio dell'annualità (codice 1501):",
                    st.normale);
      std::vector<VoceSezione> anni;
      for (const auto& a : d.annualita) {
        anni.push_back({std::to_string(a.numero) + "ª annualità, dal " + formato::data_it(a.decorrenza),
                        "entro il " + formato::data_it(a.scadenza)});
      }
      pdf.tabella(_sezione(anni));
    }
  }

  pdf.spazio(8);
  pdf.paragrafo("Immobile locato", st.h2);
  pdf.tabella(_sezione({
      {"Indirizzo", i.indirizzo},
      {"Comune", i.comune},
      {"Provincia", i.provincia},
      {"Codice comune (catasto)", i.codice_comune},
      {"Dati catastali", dati_catastali(i)},
      {"Categoria catastale", i.categoria},
      {"Rendita catastale", importo_o_vuoto(i.rendita)},
      {"Comune ad alta tensione abitativa", i.alta_tensione ? "Sì" : "No"},
  }));

  pdf.spazio(8);
  pdf.paragrafo("Locatore", st.h2);
  pdf.tabella(_sezione({
      {"Nome / Denominazione", d.locatore.nome},
      {"Codice fiscale", d.locatore.cf},
      {"Indirizzo", d.locatore.indirizzo},
  }));

  pdf.spazio(8);
  pdf.paragrafo("Conduttore/i", st.h2);
  // Without tenants the table would be a heading with no rows, so a sentence takes its place.
  if (d.conduttori.empty()) {
    pdf.paragrafo("Nessun conduttore associato al contratto.", st.normale);
  } else {
    pdf.tabella(tabella_conduttori(d.conduttori));
  }

  pdf.spazio(12);
  pdf.paragrafo("Documento riepilogativo a uso del contribuente: NON è il modello ufficiale. La registrazione del "
                "contratto va effettuata con il Modello RLI tramite i servizi telematici dell'Agenzia delle Entrate "
                "(o presso un ufficio). Verifica i dati e le imposte con il tuo commercialista.",
                st.piccolo);
  pdf.spazio(6);
  // The time tells apart two prints made on the same day, which share a file name.
  pdf.paragrafo("Generato da Velmora il " + orologio::formatta(orologio::adesso(), "%d/%m/%Y %H:%M"), st.piccolo);
  // Closing comes after the last block and before the path is returned, so an exception here
  // leaves the caller without a path.
  pdf.chiudi();
  return destinazione;
}

}  // namespace velmora::rli
