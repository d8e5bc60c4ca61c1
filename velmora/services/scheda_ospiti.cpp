/*
 * Turns a stay's guests into a printed PDF sheet, with codes replaced by readable names. scrivi
 * drives the work: it loads the stay and its guests, puts the guests in order, has record_ospite
 * build the labelled rows of each one and hands them to genera_alloggiati_pdf for the layout. The
 * small lookups read one code at a time from the database and fall back to the code itself, so an
 * unknown code still shows on the page. Missing guest data never stops the sheet: an empty value
 * is printed as a dash. Only a stay that is not found or has no guests is turned down.
 */
#include "velmora/formato.h"
#include "velmora/services/scheda_ospiti.h"

#include "velmora/config.h"
#include "velmora/data/seed.h"
#include "velmora/date.h"
#include "velmora/orologio.h"
#include "velmora/services/alloggiati.h"
#include "velmora/services/alloggiati_file.h"
#include "velmora/services/documento.h"
#include "velmora/services/soggiorni.h"
#include "velmora/testo.h"

namespace velmora::scheda_ospiti {

namespace doc = velmora::documento;
namespace fs = std::filesystem;

namespace {

// A column the row does not carry reads as empty, so rows from a narrower query can be used too.
std::string campo(const Riga& r, std::string_view colonna) { return r.ha(colonna) ? trim(r.testo(colonna)) : ""; }

// The official lists write names in capitals; the sheet prints them as the
// rest of the program does ("Reggio nell'Emilia (RE)").
std::string con_provincia(const Riga& comune) {
  std::string nome = velmora::nome_luogo(comune.testo("nome"));
  std::string provincia = comune.testo("provincia");
  // Without a province the name stands alone, with no empty brackets after it.
  return provincia.empty() ? nome : nome + " (" + provincia + ")";
}

std::string ruolo(std::string_view tipo) {
  for (const auto& [chiave, etichetta] : seed::TIPO_ALLOGGIATO) {
    if (chiave == tipo) return std::string(etichetta);
  }
  // A role that is not in the seed list is printed as it is stored.
  return std::string(tipo);
}

std::string sesso(std::string_view s) {
  // Case and surrounding blanks do not matter: " m " gives "Maschio". Any other text gives an
  // empty value, which the sheet shows as a dash.
  std::string v = maiuscolo_ascii(trim(s));
  if (v == "M") return "Maschio";
  if (v == "F") return "Femmina";
  return "";
}

}  // namespace

std::string nome_comune(Connessione& db, std::string_view codice) {
  if (codice.empty()) return "";
  auto r = db.query_one("SELECT nome, provincia FROM comuni WHERE codice = ?", {codice});
  return r ? con_provincia(*r) : std::string(codice);
}

std::string nome_stato(Connessione& db, std::string_view codice) {
  if (codice.empty()) return "";
  auto r = db.query_one("SELECT nome_stato FROM codici_stati_alloggiati WHERE codice = ?", {codice});
  return r ? velmora::nome_luogo(r->testo("nome_stato")) : std::string(codice);
}

std::string nome_luogo(Connessione& db, std::string_view codice) {
  if (codice.empty()) return "";
  // Municipalities are tried first; nome_stato then gives back the bare code when neither list has
  // it.
  if (auto r = db.query_one("SELECT nome, provincia FROM comuni WHERE codice = ?", {codice})) return con_provincia(*r);
  return nome_stato(db, codice);
}

std::string desc_doc(Connessione& db, std::string_view codice) {
  if (codice.empty()) return "";
  auto r = db.query_one("SELECT descrizione FROM tipi_documento WHERE codice = ?", {codice});
  return r ? r->testo("descrizione") : std::string(codice);
}

std::string fmt(std::string_view data) { return formato::data_it(data); }

RecordOspite record_ospite(Connessione& db, const Riga& o, std::string_view tipo_ospite) {
  // Decided once, so place and province agree: a guest born abroad gets the state's name and "EE",
  // even if a municipality code is still in the row.
  const bool estero = alloggiati::_nato_estero(o);
  std::string luogo;
  if (estero) {
    luogo = nome_stato(db, campo(o, "stato_nascita_cod"));
  } else {
    // A code the list lacks comes back as the code, not as empty, so the typed name below does not
    // replace it.
    luogo = nome_comune(db, campo(o, "comune_nascita_cod"));
    // A place typed without its code still says where the guest was born.
    if (luogo.empty()) luogo = campo(o, "comune_nascita_nome");
  }
  // genera_alloggiati_pdf looks up the keys "cognome" and "nome" again for each guest's heading;
  // renaming them here alone would leave that heading blank.
  return {{"tipo", "Tipo alloggiato", ruolo(tipo_ospite)},
          {"cognome", "Cognome", o.testo("cognome")},
          {"nome", "Nome", o.testo("nome")},
          {"sesso", "Sesso", sesso(campo(o, "sesso"))},
          {"data_nascita", "Data di nascita", fmt(campo(o, "data_nascita"))},
          {"luogo_nascita", "Luogo di nascita", luogo},
          {"provincia", "Provincia (EE se estero)", estero ? "EE" : campo(o, "provincia_nascita")},
          {"cittadinanza", "Cittadinanza", nome_stato(db, campo(o, "cittadinanza_cod"))},
          {"documento", "Tipo documento", desc_doc(db, campo(o, "tipo_documento"))},
          {"numero_documento", "Numero documento", o.testo("numero_documento")},
          {"luogo_rilascio", "Luogo rilascio doc.", nome_luogo(db, campo(o, "luogo_rilascio_cod"))}};
}

fs::path genera_alloggiati_pdf(const fs::path& dest_path, std::string_view immobile, std::string_view data_arrivo,
                               std::string_view data_partenza, std::string_view numero_notti,
                               const std::vector<RecordOspite>& ospiti, std::string_view cin) {
  // A bare file name has no parent path, hence no folder to create.
  if (dest_path.has_parent_path()) fs::create_directories(dest_path.parent_path());
  const doc::Stili st = doc::_styles();
  doc::Documento pdf(dest_path, {doc::Orientamento::verticale, 20, 20, 18, 18}, "Dati Alloggiati Web");
  pdf.paragrafo("Dati per Alloggiati Web", st.titolo);
  pdf.paragrafo("Immobile: " + doc::grassetto(immobile) + " — Arrivo: " + doc::grassetto(fmt(data_arrivo)) +
                    " · Partenza: " + doc::testo(fmt(data_partenza)) + " · Notti: " + doc::testo(numero_notti),
                st.sottotitolo);
  pdf.paragrafo("CIN: " + (cin.empty() ? doc::testo("non indicato") : doc::grassetto(cin)), st.normale);
  pdf.paragrafo("Inserisci questi dati manualmente sul portale Alloggiati Web della Polizia di Stato.", st.piccolo);
  pdf.spazio(10);

  doc::Stile cella = st.normale;
  cella.dimensione = 10;
  cella.spazio_prima = cella.spazio_dopo = 0;
  // Copied after the changes to cella, so labels share the size and spacing of the values and
  // differ only in colour.
  doc::Stile etichetta = cella;
  etichetta.colore = doc::GREY;
  for (size_t i = 0; i < ospiti.size(); ++i) {
    const auto& o = ospiti[i];
    std::string cognome, nome;
    for (const auto& v : o) {
      if (std::string_view(v.chiave) == "cognome") cognome = v.valore;
      if (std::string_view(v.chiave) == "nome") nome = v.valore;
    }
    pdf.paragrafo("Ospite " + std::to_string(i + 1) + ": " + doc::testo(cognome + " " + nome), st.h2);
    doc::Tabella t;
    t.larghezze = {doc::mm(55), doc::mm(110)};
    t.stile = cella;
    t.padding = 4;
    t.colore_griglia = {0xdd / 255.0, 0xdd / 255.0, 0xdd / 255.0};
    t.sfondo_alterno = doc::LIGHT;
    for (const auto& v : o) {
      doc::Cella sinistra(doc::testo(v.etichetta));
      // The cell keeps a pointer to the style, not a copy. etichetta is declared outside the loop
      // and outlives pdf.chiudi(), so the pointer stays valid while the document is built.
      sinistra.stile = &etichetta;
      doc::Cella destra(doc::testo(v.valore.empty() ? "—" : v.valore));
      destra.grassetto = true;
      t.righe.push_back({sinistra, destra});
    }
    pdf.tabella(t);
    pdf.spazio(12);
  }
  pdf.paragrafo("Documento generato da Velmora il " + orologio::formatta(orologio::adesso(), "%d/%m/%Y %H:%M"),
                st.piccolo);
  pdf.chiudi();
  return dest_path;
}

std::string nome_file(std::string_view data_arrivo, long long soggiorno_id) {
  // A real date goes into the name unchanged, other text passes through _nome_sicuro first. Stay
  // 12 arriving on 2024-05-03 gives "dati_alloggiati_2024-05-03_12.pdf"; the id keeps apart stays
  // with the same arrival.
  std::string data = date::leggi_iso(data_arrivo) ? std::string(data_arrivo) : alloggiati::_nome_sicuro(data_arrivo);
  return "dati_alloggiati_" + data + "_" + std::to_string(soggiorno_id) + ".pdf";
}

// Both refusals come before any folder or file is made. A stay whose property row is gone also
// counts as not found, because carica_con_immobile joins the two.
Esito<fs::path> scrivi(Connessione& db, long long soggiorno_id) {
  auto s = soggiorni::carica_con_immobile(db, soggiorno_id);
  if (!s) return Fallimento::non_trovato(alloggiati::SOGGIORNO_NON_TROVATO);
  auto ospiti = soggiorni::ospiti_con_tipo(db, soggiorno_id);
  if (ospiti.empty()) return Errori{{alloggiati::SENZA_OSPITI_SCHEDA}};
  std::vector<RecordOspite> record;
  // The numbers in the "Ospite 1", "Ospite 2" headings follow this order.
  for (const auto& [ospite, tipo] : alloggiati::in_ordine_di_invio(ospiti)) {
    record.push_back(record_ospite(db, ospite, tipo));
  }
  config::ensure_dirs();
  fs::path percorso = config::percorsi().ALLOGGIATI_DIR / nome_file(s->testo("data_arrivo"), soggiorno_id);
  genera_alloggiati_pdf(percorso, s->testo("immobile"), s->testo("data_arrivo"), s->testo("data_partenza"),
                        s->testo("numero_notti"), record, trim(s->testo("cin")));
  return percorso;
}

}  // namespace velmora::scheda_ospiti
