#include "velmora/services/rli.h"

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
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", aliquota);
  return buf;
}

std::optional<long long> durata(const std::string& inizio, const std::string& fine) {
  auto a = date::leggi_iso(inizio), b = date::leggi_iso(fine);
  if (!a || !b) return std::nullopt;
  return static_cast<int>(b->year()) - static_cast<int>(a->year());
}

std::string importo_o_vuoto(std::optional<double> v) { return v && *v != 0 ? formato::euro(*v) : ""; }

doc::Stile stile_celle(doc::Colore colore) {
  return doc::Stile{9.5, 11.5, colore, 0, 0, false, doc::Allineamento::sinistra};
}

doc::Tabella tabella_base(std::vector<double> larghezze_mm, const doc::Stile& stile) {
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
  t.righe_intestazione = 1;
  t.sfondo_intestazione = doc::PRIMARY;
  t.testo_intestazione = doc::BIANCO;
  t.righe.push_back({"Nome", "Codice fiscale"});
  for (const auto& c : conduttori) {
    t.righe.push_back({doc::testo(c.nome), doc::testo(c.cf.empty() ? TRATTINO : c.cf)});
  }
  return t;
}

std::string dati_catastali(const ImmobileRli& i) {
  std::string r;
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

std::optional<DatiRli> _dati_rli(Connessione& db, long long contratto_id) {
  auto c = db.query_one(
      "SELECT c.tipo_contratto, c.regime_fiscale, c.canone_mensile, c.data_inizio, c.data_fine, "
      "c.numero_registrazione, c.data_registrazione, i.indirizzo, i.civico, i.cap, i.citta, i.provincia, "
      "i.codice_comune, i.foglio, i.particella, i.subalterno, i.categoria_catastale, i.rendita_catastale, "
      "(SELECT nome FROM tipi_contratto WHERE codice = c.tipo_contratto) AS nome_tipo, "
      "(SELECT aliquota FROM regimi_fiscali WHERE codice = c.regime_fiscale) AS aliquota "
      "FROM contratti c JOIN immobili i ON i.id = c.immobile_id WHERE c.id = ?",
      {contratto_id});
  if (!c) return std::nullopt;
  DatiRli d;
  auto& k = d.contratto;
  k.tipologia = c->nullo("nome_tipo") ? c->testo("tipo_contratto") : c->testo("nome_tipo");
  k.decorrenza = c->testo("data_inizio");
  k.scadenza = c->testo("data_fine");
  k.durata_anni = durata(k.decorrenza, k.scadenza);
  k.canone_mensile = c->reale("canone_mensile");
  k.canone_annuo = k.canone_mensile * 12;
  k.numero_registrazione = c->testo("numero_registrazione");
  k.data_registrazione = c->testo("data_registrazione");
  const double aliquota = c->reale("aliquota");
  k.cedolare = aliquota > 0;
  if (k.cedolare) k.aliquota = aliquota_testo(aliquota);
  d.registro = fiscale::imposta_registro(k.canone_annuo, k.cedolare);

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

  for (const auto& r : db.query(
           "SELECT q.cognome, q.nome, q.codice_fiscale FROM contratti_inquilini ci "
           "JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = ? AND ci.tipo_soggetto = 'conduttore' "
           "ORDER BY ci.rowid",
           {contratto_id})) {
    d.conduttori.push_back({r.testo("cognome") + " " + r.testo("nome"), r.testo("codice_fiscale")});
  }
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
  const bool con_durata = k.durata_anni && *k.durata_anni != 0;
  pdf.tabella(_sezione({
      {"Tipologia", k.tipologia},
      {"Durata", con_durata ? std::to_string(*k.durata_anni) + " anni" : ""},
      {"Decorrenza", formato::data_it(k.decorrenza)},
      {"Scadenza", formato::data_it(k.scadenza)},
      {"Canone mensile", importo_o_vuoto(k.canone_mensile)},
      {"Canone annuo", importo_o_vuoto(k.canone_annuo)},
      {"Opzione cedolare secca", k.cedolare ? "Sì, aliquota " + k.aliquota + "%" : "No (regime ordinario)"},
      {"N. registrazione", k.numero_registrazione},
      {"Data registrazione", formato::data_it(k.data_registrazione)},
  }));

  pdf.spazio(8);
  pdf.paragrafo("Imposta di registro e bollo", st.h2);
  if (k.cedolare) {
    pdf.paragrafo("Con l'opzione per la <b>cedolare secca</b> l'imposta di registro e l'imposta di bollo "
                  "<b>non sono dovute</b> per la registrazione, le annualità successive, le proroghe e le "
                  "risoluzioni.",
                  st.normale);
  } else {
    const auto& r = d.registro;
    pdf.tabella(_sezione({
        {"Regime", "Ordinario (IRPEF)"},
        {"Aliquota imposta di registro",
         std::to_string(static_cast<long long>(std::nearbyint(r.aliquota))) + "% del canone annuo"},
        {"Imposta di registro annua",
         importo_o_vuoto(r.imposta_annua) + (r.minimo_applicato ? " (minimo di legge applicato)" : "")},
        {"Imposta di bollo", "16 € ogni 4 facciate / 100 righe (sul contratto cartaceo)"},
    }));
  }

  pdf.spazio(8);
  pdf.paragrafo("Immobile locato", st.h2);
  const auto& i = d.immobile;
  pdf.tabella(_sezione({
      {"Indirizzo", i.indirizzo},
      {"Comune", i.comune},
      {"Provincia", i.provincia},
      {"Codice comune (catasto)", i.codice_comune},
      {"Dati catastali", dati_catastali(i)},
      {"Categoria catastale", i.categoria},
      {"Rendita catastale", importo_o_vuoto(i.rendita)},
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
  pdf.paragrafo("Generato da Velmora il " + orologio::formatta(orologio::adesso(), "%d/%m/%Y %H:%M"), st.piccolo);
  pdf.chiudi();
  return destinazione;
}

}  // namespace velmora::rli
