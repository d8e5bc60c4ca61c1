#include "velmora/services/ricevute.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/services/controlli.h"
#include "velmora/services/imposta_soggiorno.h"
#include "velmora/services/impostazioni.h"
#include "velmora/services/soggiorni.h"
#include "velmora/testo.h"

#include <nlohmann/json.hpp>

namespace velmora::ricevute {

namespace {

bool cifra(char c) { return c >= '0' && c <= '9'; }

// The sequence of "RIC-<anno>-<digits>…" without its leading zeros, or
// nothing when the number is not of that form for that year.
std::optional<std::string> sequenza(std::string_view numero, std::string_view anno) {
  // The length is tested first, so that the reads at positions 8 and 9 are within the text:
  // "RIC-", four digits of year, a dash and at least one more character make 10.
  if (numero.size() < 10 || numero.substr(0, 4) != "RIC-" || numero.substr(4, 4) != anno || numero[8] != '-') {
    return std::nullopt;
  }
  size_t fine = 9;
  while (fine < numero.size() && cifra(numero[fine])) ++fine;
  if (fine == 9) return std::nullopt;
  // Whatever follows the digits is ignored, so "RIC-2025-0012/bis" gives "12". One digit is always
  // kept: "0000" gives "0", not an empty text.
  std::string_view s = numero.substr(9, fine - 9);
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  return std::string(s);
}

// Compares two digit strings without leading zeros as numbers, whatever their length.
bool minore(const std::string& a, const std::string& b) {
  // Without leading zeros a longer number is a larger one, so "99" comes before "100"; only equal
  // lengths need the comparison of texts.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string piu_uno(std::string s) {
  // The index is signed because it ends at -1 when every digit is a 9: "129" becomes "130", while
  // "999" becomes "000" and then "1000".
  int i = static_cast<int>(s.size()) - 1;
  while (i >= 0 && s[static_cast<size_t>(i)] == '9') s[static_cast<size_t>(i--)] = '0';
  if (i < 0) return "1" + s;
  ++s[static_cast<size_t>(i)];
  return s;
}

std::string anno_testo(int anno) {
  char b[16];
  // Padded to four digits because sequenza compares exactly four characters of the number with
  // this text.
  std::snprintf(b, sizeof b, "%04d", anno);
  return b;
}

bool data_valida(const std::string& d) { return date::leggi_iso(d).has_value(); }

// Empty optional fields are stored as NULL rather than as empty texts.
std::optional<std::string> o_nullo(const std::string& s) { return s.empty() ? std::nullopt : std::optional(s); }

}  // namespace

std::string numero_gia_usato(std::string_view numero, int anno) {
  return "Il numero «" + std::string(numero) + "» è già usato da un'altra ricevuta del " + anno_testo(anno) +
         ": scegline un altro o lascia vuoto il campo per avere il numero automatico.";
}

bool numero_usato(Connessione& db, std::string_view numero, int anno) {
  // Issue dates that begin with "YYYY-": a range the index on the date serves.
  const std::string a = anno_testo(anno);
  return db
      .query_one("SELECT 1 FROM ricevute WHERE data_emissione >= ? AND data_emissione < ? AND numero_ricevuta = ? "
                 "LIMIT 1",
                 {a + "-", a + ".", numero})
      .has_value();
}

std::string prossimo_numero(Connessione& db, int anno) {
  const std::string a = anno_testo(anno);
  std::string massimo = "0";
  // The numbers of the year's form, highest sequence first, as the index
  // idx_ricevute_sequenza keeps them: the cast reads the digits after the
  // prefix and stops at the first other character, so for a number of the form
  // it is the sequence itself, held at 2^63 - 1 when it is longer. The first
  // such number read is the highest, unless it is that large: then those that
  // tie there are compared in full. Numbers the cast reads otherwise (a blank or
  // a sign after the prefix) are not of the form and are skipped.
  constexpr double OLTRE_64_BIT = 9e18;
  auto st = db.prepara(
      "SELECT numero_ricevuta, CAST(substr(numero_ricevuta, 10) AS INTEGER) FROM ricevute "
      "WHERE substr(numero_ricevuta, 1, 9) = ? ORDER BY CAST(substr(numero_ricevuta, 10) AS INTEGER) DESC");
  st.lega({"RIC-" + a + "-"});
  while (st.passo()) {
    auto s = sequenza(st.testo(0), a);
    if (!s) continue;
    if (minore(massimo, *s)) massimo = *s;
    if (st.reale(1) < OLTRE_64_BIT) break;
  }
  std::string successivo = piu_uno(massimo);
  if (successivo.size() < 4) successivo.insert(0, 4 - successivo.size(), '0');
  return "RIC-" + a + "-" + successivo;
}

double importo_ricevuta(double importo) { return std::isfinite(importo) ? arrotonda(importo, 2) : importo; }

bool con_bollo(double importo) {
  // D.P.R. 642/1972, tariff art. 13: receipts above € 77,47 bear € 2,00 of stamp duty.
  return importo_ricevuta(importo) > config::SOGLIA_BOLLO;
}

Esito<std::string> leggi_contrassegno(std::string_view testo) {
  std::string cifre;
  for (char c : testo) {
    if (c == ' ' || c == '\t') continue;
    if (!cifra(c)) return Errori{{CONTRASSEGNO_NON_VALIDO}};
    cifre += c;
  }
  if (!cifre.empty() && cifre.size() != 14) return Errori{{CONTRASSEGNO_NON_VALIDO}};
  return cifre;
}

std::string annullata(std::string_view numero) {
  return "Ricevuta " + std::string(numero) +
         " annullata: resta nell'elenco con il suo numero e la rata può avere una nuova ricevuta.";
}

Esito<long long> crea_ricevuta(Connessione& db, const NuovaRicevuta& r) {
  const std::string oggi = orologio::oggi();
  const std::string emissione = r.data_emissione.empty() ? oggi : r.data_emissione;
  // The number takes its year from the issue date: it has to be a real date.
  if (!data_valida(emissione)) return Errori{{DATA_EMISSIONE_NON_VALIDA}};
  if ((!r.periodo_da.empty() && !data_valida(r.periodo_da)) || (!r.periodo_a.empty() && !data_valida(r.periodo_a))) {
    return Errori{{PERIODO_NON_VALIDO}};
  }
  if (!r.periodo_da.empty() && !r.periodo_a.empty() && r.periodo_a < r.periodo_da) return Errori{{PERIODO_INVERTITO}};
  const double importo = importo_ricevuta(r.importo);
  if (!(importo > 0) || !std::isfinite(importo)) return Errori{{IMPORTO_NON_POSITIVO}};
  auto contrassegno = leggi_contrassegno(r.contrassegno);
  if (!contrassegno) return contrassegno.inoltra<long long>();
  const int anno = std::stoi(emissione.substr(0, 4));
  const bool bollo = con_bollo(importo);

  long long id = 0;
  {
    // Reading the highest number and inserting the next one under the same
    // write lock: another creation, in this process or another, waits.
    Transazione t(db);
    // The receipt names who issues it.
    if (trim(_impostazione(db, "nome_proprietario")).empty() ||
        trim(_impostazione(db, "codice_fiscale_proprietario")).empty()) {
      return Errori{{PROPRIETARIO_INCOMPLETO}};
    }
    if (r.soggiorno_id) {
      if (!db.query_one("SELECT 1 FROM soggiorni_brevi WHERE id = ?", {*r.soggiorno_id})) {
        return Errori{{SOGGIORNO_NON_TROVATO}};
      }
      // Made out to the head guest: a stay without guests has nobody to name.
      if (!db.query_one("SELECT 1 FROM soggiorni_ospiti WHERE soggiorno_id = ? LIMIT 1", {*r.soggiorno_id})) {
        return Errori{{SOGGIORNO_SENZA_OSPITI}};
      }
    } else if (!db.query_one("SELECT 1 FROM contratti WHERE id = ?", {r.contratto_id})) {
      return Errori{{CONTRATTO_NON_TROVATO}};
    }
    if (r.pagamento_id && !db.query_one("SELECT 1 FROM pagamenti WHERE id = ? AND contratto_id = ?",
                                        {*r.pagamento_id, r.contratto_id})) {
      return Errori{{RATA_NON_TROVATA}};
    }
    // A hand-typed number is checked under the same lock as the insert: two
    // creations with one number cannot both find it free.
    if (!r.numero.empty() && numero_usato(db, r.numero, anno)) return Errori{{numero_gia_usato(r.numero, anno)}};
    const std::string numero = r.numero.empty() ? prossimo_numero(db, anno) : r.numero;
    id = db.esegui(
        "INSERT INTO ricevute (pagamento_id, contratto_id, soggiorno_id, numero_ricevuta, data_emissione, importo, "
        "periodo_da, periodo_a, testo_custom, con_bollo, importo_bollo, data_inserimento, metodo_pagamento, "
        "riferimento, causale, contrassegno) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {r.pagamento_id, r.soggiorno_id ? std::nullopt : std::optional(r.contratto_id), r.soggiorno_id, numero,
         emissione, importo, o_nullo(r.periodo_da), o_nullo(r.periodo_a), r.testo_custom, bollo ? 1 : 0,
         config::IMPORTO_BOLLO, oggi, o_nullo(r.metodo_pagamento), o_nullo(r.riferimento), o_nullo(r.causale),
         bollo ? o_nullo(*contrassegno) : std::nullopt});
    if (r.pagamento_id) {
      db.esegui("UPDATE pagamenti SET ricevuta_emessa = 1, ricevuta_id = ? WHERE id = ?", {id, *r.pagamento_id});
    }
    // What it prints from now on, whatever changes later.
    _dati(db, id);
    t.commit();
  }
  if (r.genera_pdf) {
    // The receipt is valid without its PDF: opening it writes the PDF again.
    try {
      rigenera_pdf(db, id);
    } catch (const std::exception&) {
    }
  }
  return id;
}

namespace {

// Cuts a name to at most `massimo` bytes, on a character boundary.
void tronca(std::string& nome, size_t massimo) {
  if (nome.size() <= massimo) return;
  size_t n = massimo;
  while (n > 0 && (static_cast<unsigned char>(nome[n]) & 0xC0) == 0x80) --n;
  nome.resize(n);
}

// Room for ".pdf" and a temporary suffix within a file system's 255 bytes.
constexpr size_t NOME_MASSIMO = 200;

bool pdf_di_altra(Connessione& db, const std::filesystem::path& file, long long id) {
  return db.query_one("SELECT 1 FROM ricevute WHERE pdf_path = ? AND id <> ? LIMIT 1", {file.string(), id}).has_value();
}

}  // namespace

std::string nome_file(std::string_view numero) {
  std::string nome;
  for (char c : numero) {
    const auto u = static_cast<unsigned char>(c);
    nome += (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) ? '-' : c;
  }
  tronca(nome, NOME_MASSIMO);
  if (nome.empty() || nome == "." || nome == "..") nome = "ricevuta";
  return nome;
}

std::filesystem::path percorso_pdf(Connessione& db, long long ricevuta_id, std::string_view numero) {
  const std::filesystem::path& cartella = config::percorsi().RICEVUTE_DIR;
  const std::string nome = nome_file(numero);
  std::filesystem::path proprio = cartella / (nome + ".pdf");
  // Two searches, one per index: an OR of the two columns reads the whole table.
  if (!db.query_one("SELECT 1 WHERE EXISTS (SELECT 1 FROM ricevute WHERE numero_ricevuta = ?2 AND id <> ?1) "
                    "OR EXISTS (SELECT 1 FROM ricevute WHERE pdf_path = ?3 AND id <> ?1)",
                    {ricevuta_id, numero, proprio.string()})) {
    return proprio;
  }
  // The id tells apart receipts of one number; a further count, the rare name
  // that another receipt's own number already gives.
  for (long long volta = 0;; ++volta) {
    std::string segno = "_" + std::to_string(ricevuta_id) + (volta ? "_" + std::to_string(volta) : "");
    std::string base = nome;
    tronca(base, NOME_MASSIMO - segno.size());
    std::filesystem::path file = cartella / (base + segno + ".pdf");
    if (!pdf_di_altra(db, file, ricevuta_id)) return file;
  }
}

std::string _impostazione(Connessione& db, std::string_view chiave) {
  // A setting that was never saved reads as empty, which the receipt treats as not to be printed.
  return database::leggi_impostazione(db, chiave).value_or("");
}

std::string avviso_bollo() {
  return "Importo superiore a " + formato::importo_modulo(config::SOGLIA_BOLLO) + "€: applicare marca da bollo da " +
         formato::importo_modulo(config::IMPORTO_BOLLO) + "€.";
}

namespace {

// A stay's receipt: made out to its head guest, for its property, with the
// tourist tax the host collected; method and reference are the receipt's own.
void dati_soggiorno(Connessione& db, long long soggiorno_id, ricevuta_pdf::DatiRicevuta& d) {
  if (auto s = db.query_one("SELECT i.indirizzo, i.civico, i.cap, i.citta, i.provincia FROM soggiorni_brevi s "
                            "JOIN immobili i ON i.id = s.immobile_id WHERE s.id = ?",
                            {soggiorno_id})) {
    d.immobile_indirizzo = formato::indirizzo(*s);
    d.luogo = s->testo("citta");
  }
  // The guests come heads first.
  const auto ospiti = soggiorni::ospiti(db, soggiorno_id);
  if (!ospiti.empty()) {
    d.conduttori.push_back(ospiti.front().testo("cognome") + " " + ospiti.front().testo("nome"));
    d.conduttori_cf.emplace_back();
  }
  if (auto riga = imposta_soggiorno::riga_ricevuta(db, soggiorno_id)) {
    d.imposta_soggiorno_descrizione = riga->descrizione;
    d.imposta_soggiorno_cent = riga->importo_cent;
  }
}

}  // namespace

ricevuta_pdf::DatiRicevuta _dati_attuali(Connessione& db, const Riga& ricevuta) {
  const Riga* ric = &ricevuta;
  ricevuta_pdf::DatiRicevuta d;
  d.numero_ricevuta = ric->testo("numero_ricevuta");
  d.data_emissione = ric->testo("data_emissione");
  d.importo = ric->reale("importo");
  d.periodo_da = ric->testo("periodo_da");
  d.periodo_a = ric->testo("periodo_a");
  d.testo_custom = ric->testo("testo_custom");
  if (ric->ha("causale")) d.causale = ric->testo("causale");
  d.con_bollo = ric->intero("con_bollo") == 1;
  d.importo_bollo = ric->reale("importo_bollo", config::IMPORTO_BOLLO);
  d.proprietario = {_impostazione(db, "nome_proprietario"), _impostazione(db, "codice_fiscale_proprietario"),
                    _impostazione(db, "indirizzo_proprietario")};
  d.bollo_modalita = "compreso";
  if (ric->ha("soggiorno_id") && !ric->nullo("soggiorno_id")) {
    dati_soggiorno(db, ric->intero("soggiorno_id"), d);
    d.metodo_pagamento = ric->testo("metodo_pagamento");
    d.riferimento = ric->testo("riferimento");
    return d;
  }

  const long long contratto_id = ric->intero("contratto_id");
  if (auto c = db.query_one("SELECT * FROM contratti WHERE id = ?", {contratto_id})) {
    if (c->ha("bollo_modalita")) d.bollo_modalita = c->testo("bollo_modalita");
    if (auto i = db.query_one("SELECT indirizzo, civico, cap, citta, provincia FROM immobili WHERE id = ?",
                              {c->intero("immobile_id")})) {
      d.immobile_indirizzo = formato::indirizzo(*i);
      d.luogo = i->testo("citta");
    }
  }
  for (const Riga& p : db.query("SELECT i.cognome, i.nome, i.codice_fiscale FROM contratti_inquilini ci "
                                "JOIN inquilini i ON i.id = ci.inquilino_id "
                                "WHERE ci.contratto_id = ? AND ci.tipo_soggetto = 'conduttore' ORDER BY ci.rowid",
                                {contratto_id})) {
    d.conduttori.push_back(p.testo("cognome") + " " + p.testo("nome"));
    d.conduttori_cf.push_back(p.testo("codice_fiscale"));
  }
  // Method and reference as the instalment has them now; a receipt without
  // one (made by hand, or unlinked) prints what it kept itself.
  std::optional<Riga> rata;
  if (!ric->nullo("pagamento_id")) {
    rata = db.query_one("SELECT metodo_pagamento, riferimento FROM pagamenti WHERE id = ?", {ric->intero("pagamento_id")});
  }
  const Riga& fonte = rata ? *rata : *ric;
  if (fonte.ha("metodo_pagamento")) {
    d.metodo_pagamento = fonte.testo("metodo_pagamento");
    d.riferimento = fonte.testo("riferimento");
  }
  return d;
}

namespace {

// What a receipt prints, as kept with it (the images are the landlord's
// current ones; number, date, cancellation and stamp number are its columns).
std::string stampa_json(const ricevuta_pdf::DatiRicevuta& d) {
  nlohmann::json j = {{"importo", d.importo},
                      {"periodo_da", d.periodo_da},
                      {"periodo_a", d.periodo_a},
                      {"proprietario", {d.proprietario.nome, d.proprietario.cf, d.proprietario.indirizzo}},
                      {"conduttori", d.conduttori},
                      {"conduttori_cf", d.conduttori_cf},
                      {"immobile", d.immobile_indirizzo},
                      {"luogo", d.luogo},
                      {"metodo_pagamento", d.metodo_pagamento},
                      {"riferimento", d.riferimento},
                      {"con_bollo", d.con_bollo},
                      {"importo_bollo", d.importo_bollo},
                      {"bollo_modalita", d.bollo_modalita},
                      {"testo_custom", d.testo_custom},
                      {"causale", d.causale}};
  if (d.imposta_soggiorno_cent != 0) {
    j["imposta_soggiorno"] = {d.imposta_soggiorno_descrizione, d.imposta_soggiorno_cent};
  }
  return j.dump();
}

// Nothing when the text is not what stampa_json writes.
std::optional<ricevuta_pdf::DatiRicevuta> da_stampa(const std::string& testo) {
  auto j = nlohmann::json::parse(testo, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  try {
    ricevuta_pdf::DatiRicevuta d;
    d.importo = j.at("importo").get<double>();
    d.periodo_da = j.at("periodo_da").get<std::string>();
    d.periodo_a = j.at("periodo_a").get<std::string>();
    const auto& p = j.at("proprietario");
    d.proprietario = {p.at(0).get<std::string>(), p.at(1).get<std::string>(), p.at(2).get<std::string>()};
    d.conduttori = j.at("conduttori").get<std::vector<std::string>>();
    d.conduttori_cf = j.at("conduttori_cf").get<std::vector<std::string>>();
    d.immobile_indirizzo = j.at("immobile").get<std::string>();
    d.luogo = j.at("luogo").get<std::string>();
    d.metodo_pagamento = j.at("metodo_pagamento").get<std::string>();
    d.riferimento = j.at("riferimento").get<std::string>();
    d.con_bollo = j.at("con_bollo").get<bool>();
    d.importo_bollo = j.at("importo_bollo").get<double>();
    d.bollo_modalita = j.at("bollo_modalita").get<std::string>();
    d.testo_custom = j.at("testo_custom").get<std::string>();
    d.causale = j.at("causale").get<std::string>();
    if (j.contains("imposta_soggiorno")) {
      const auto& t = j.at("imposta_soggiorno");
      d.imposta_soggiorno_descrizione = t.at(0).get<std::string>();
      d.imposta_soggiorno_cent = t.at(1).get<long long>();
    }
    return d;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ricevuta_pdf::DatiRicevuta _dati(Connessione& db, long long ricevuta_id) {
  auto ric = db.query_one("SELECT * FROM ricevute WHERE id = ?", {ricevuta_id});
  if (!ric) throw std::runtime_error(NON_TROVATA);
  std::optional<ricevuta_pdf::DatiRicevuta> kept;
  if (!ric->nullo("stampa")) kept = da_stampa(ric->testo("stampa"));
  ricevuta_pdf::DatiRicevuta d;
  if (kept) {
    d = std::move(*kept);
  } else {
    // Issued before receipts kept what they print: drawn as then, and kept from now on.
    d = _dati_attuali(db, *ric);
    db.esegui("UPDATE ricevute SET stampa = ? WHERE id = ?", {stampa_json(d), ricevuta_id});
  }
  d.numero_ricevuta = ric->testo("numero_ricevuta");
  d.data_emissione = ric->testo("data_emissione");
  d.annullata_il = ric->testo("annullata_il");
  d.contrassegno = ric->testo("contrassegno");
  // The stamp duty is the receipt's own record, as its number is.
  d.con_bollo = ric->intero("con_bollo") == 1;
  d.importo_bollo = ric->reale("importo_bollo", config::IMPORTO_BOLLO);
  // Only the data folder's own image files, whatever path the settings hold.
  d.logo_path = impostazioni::immagine_attuale(db, impostazioni::LOGO).value_or("").string();
  d.firma_path = impostazioni::immagine_attuale(db, impostazioni::FIRMA).value_or("").string();
  return d;
}

std::string intestatari(const ricevuta_pdf::DatiRicevuta& d) {
  std::string out;
  for (size_t i = 0; i < d.conduttori.size(); ++i) {
    if (!out.empty()) out += ", ";
    out += d.conduttori[i];
    if (i < d.conduttori_cf.size() && !d.conduttori_cf[i].empty()) out += " (" + d.conduttori_cf[i] + ")";
  }
  return out;
}

std::filesystem::path _genera_pdf(Connessione& db, long long ricevuta_id) {
  const auto d = _dati(db, ricevuta_id);
  return ricevuta_pdf::genera_ricevuta_pdf(d, percorso_pdf(db, ricevuta_id, d.numero_ricevuta));
}

std::filesystem::path rigenera_pdf(Connessione& db, long long ricevuta_id) {
  auto prima = db.query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {ricevuta_id});
  auto percorso = _genera_pdf(db, ricevuta_id);
  const std::string precedente = prima ? prima->testo("pdf_path") : "";
  if (precedente.empty() || precedente == percorso.string()) {
    db.esegui("UPDATE ricevute SET pdf_path = ? WHERE id = ?", {percorso.string(), ricevuta_id});
    return percorso;
  }
  // The receipt moved to a name of its own. The file it had may have been
  // shared with a receipt of the same number and hold that one's text: no
  // receipt keeps it, and each writes its own again when next needed.
  {
    Transazione t(db);
    db.esegui("UPDATE ricevute SET pdf_path = ? WHERE id = ?", {percorso.string(), ricevuta_id});
    db.esegui("UPDATE ricevute SET pdf_path = NULL WHERE pdf_path = ? AND id <> ?", {precedente, ricevuta_id});
    t.commit();
  }
  // A relative path of an older version may name the very file just written.
  std::error_code ec, ec_nuovo;
  const auto vecchio = std::filesystem::weakly_canonical(precedente, ec);
  const auto nuovo = std::filesystem::weakly_canonical(percorso, ec_nuovo);
  if (!ec && !ec_nuovo && vecchio != nuovo) elimina_pdf(precedente);
  return percorso;
}

std::optional<std::filesystem::path> pdf_salvato(Connessione& db, long long ricevuta_id) {
  auto r = db.query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {ricevuta_id});
  if (!r) return std::nullopt;
  const std::filesystem::path salvato = r->testo("pdf_path");
  std::error_code ec;
  if (salvato.empty() || !config::dentro_cartella(config::percorsi().RICEVUTE_DIR, salvato) ||
      !std::filesystem::is_regular_file(salvato, ec) || pdf_di_altra(db, salvato, ricevuta_id)) {
    return std::nullopt;
  }
  return salvato;
}

void elimina_pdf(const std::string& percorso) {
  if (percorso.empty()) return;
  const std::filesystem::path file(percorso);
  // The path comes from the database, so a file outside the receipts folder is left alone.
  if (!config::dentro_cartella(config::percorsi().RICEVUTE_DIR, file)) return;
  std::error_code ec;
  // The error_code forms do not throw on file system errors, so a PDF that is already gone does
  // not disturb the deletion of its receipt.
  if (std::filesystem::is_regular_file(file, ec)) std::filesystem::remove(file, ec);
}

// A stay's receipt names the guest it was made out to, as it printed them.
const elenchi::Elenco ELENCO{
    .colonne =
        "r.*, COALESCE(i.nome, si.nome) AS immobile, "
        "CASE WHEN r.soggiorno_id IS NOT NULL THEN "
        "COALESCE(CASE WHEN json_valid(r.stampa) THEN json_extract(r.stampa, '$.conduttori[0]') END, '') "
        "ELSE COALESCE((SELECT group_concat(q.cognome || ' ' || q.nome, ', ') FROM contratti_inquilini ci "
        "JOIN inquilini q ON q.id = ci.inquilino_id "
        "WHERE ci.contratto_id = r.contratto_id AND ci.tipo_soggetto = 'conduttore'), '') END AS conduttori",
    .tabella = "ricevute r",
    .unioni =
        "LEFT JOIN contratti c ON c.id = r.contratto_id LEFT JOIN immobili i ON i.id = c.immobile_id "
        "LEFT JOIN soggiorni_brevi sb ON sb.id = r.soggiorno_id LEFT JOIN immobili si ON si.id = sb.immobile_id",
    .cercate = {},
    .ordine = "r.data_emissione DESC, r.id DESC"};

elenchi::Ricerca ricerca(std::optional<long long> anno) {
  elenchi::Ricerca r;
  if (anno) {
    // Issue dates that begin with "YYYY-": a range the index on the date serves.
    const std::string a = std::to_string(*anno);
    // "." is the character after "-", so "2025-12-31" lies between "2025-" and "2025." while dates
    // of 2026 do not.
    r.condizioni.push_back({"r.data_emissione >= ? AND r.data_emissione < ?", {a + "-", a + "."}});
  }
  return r;
}

std::optional<long long> anno_filtro(std::string_view testo) {
  auto anno = leggi_intero(testo);
  // Text that is not a number, and 0, both mean no filter on the year.
  if (!anno || *anno == 0) return std::nullopt;
  return anno;
}

std::vector<std::string> anni(Connessione& db) {
  // One index step per year, from the latest back, instead of reading every receipt.
  std::vector<std::string> out;
  // Each step looks for the latest date below the bare year text. "2025-01-01" sorts after "2025",
  // so that skips the whole year and lands in the previous one that has receipts. MAX gives NULL
  // when none is left, which ends the recursion and is filtered out, so an empty table gives an
  // empty list.
  for (const Riga& r : db.query(
           "WITH RECURSIVE a(anno) AS (SELECT substr(MAX(data_emissione), 1, 4) FROM ricevute "
           "UNION ALL SELECT (SELECT substr(MAX(data_emissione), 1, 4) FROM ricevute WHERE data_emissione < a.anno) "
           "FROM a WHERE a.anno IS NOT NULL) SELECT anno FROM a WHERE anno IS NOT NULL")) {
    out.push_back(r.testo("anno"));
  }
  return out;
}

std::optional<Riga> carica(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM ricevute WHERE id = ?", {id});
}

Esito<NuovaRicevuta> leggi(const Modulo& modulo) {
  NuovaRicevuta n;
  auto contratto = leggi_intero(modulo.testo("contratto_id"));
  if (!contratto || *contratto <= 0) return Errori{{SELEZIONARE_CONTRATTO}};
  n.contratto_id = *contratto;
  n.importo = importo_ricevuta(leggi_importo(modulo.testo("importo")).value_or(0));
  if (!(n.importo > 0)) return Errori{{IMPORTO_NON_POSITIVO}};
  if (n.importo > controlli::IMPORTO_MASSIMO) return Errori{{controlli::importo_non_valido("Importo")}};
  // What the sum is for: the rent unless said otherwise.
  const std::string causale = modulo.testo("causale");
  if (causale == "spese") {
    n.causale = "Spese condominiali";
  } else if (causale == "deposito") {
    n.causale = "Deposito cauzionale";
  } else if (causale == "altro") {
    n.causale = modulo.testo("causale_altro");
    if (n.causale.empty()) return Errori{{CAUSALE_MANCANTE}};
  }
  n.periodo_da = modulo.testo("periodo_da");
  n.periodo_a = modulo.testo("periodo_a");
  // A deposit covers no period; every other sum is for one.
  if (causale != "deposito" && (n.periodo_da.empty() || n.periodo_a.empty())) return Errori{{PERIODO_OBBLIGATORIO}};
  n.contrassegno = modulo.testo("contrassegno");
  n.data_emissione = modulo.testo("data_emissione");
  n.numero = modulo.testo("numero_ricevuta");
  n.metodo_pagamento = modulo.testo("metodo_pagamento");
  n.riferimento = modulo.testo("riferimento");
  n.testo_custom = modulo.testo_o_null("testo_custom");
  return n;
}

Esito<std::string> segna_annullata(Connessione& db, long long id) {
  std::string numero;
  {
    Transazione t(db);
    auto r = db.query_one("SELECT numero_ricevuta, annullata_il, pagamento_id FROM ricevute WHERE id = ?", {id});
    if (!r) return Errori{{NON_TROVATA}};
    if (!r->testo("annullata_il").empty()) return Errori{{GIA_ANNULLATA}};
    numero = r->testo("numero_ricevuta");
    // What it printed is kept first: an older receipt is cancelled as it was.
    _dati(db, id);
    db.esegui("UPDATE ricevute SET annullata_il = ? WHERE id = ?", {orologio::oggi(), id});
    // The instalment stays paid; it points at its latest valid receipt, and
    // with none left it can have a new one.
    if (!r->nullo("pagamento_id")) {
      db.esegui(
          "UPDATE pagamenti SET ricevuta_id = (SELECT MAX(id) FROM ricevute WHERE pagamento_id = ?1 AND "
          "annullata_il IS NULL), ricevuta_emessa = EXISTS (SELECT 1 FROM ricevute WHERE pagamento_id = ?1 AND "
          "annullata_il IS NULL) WHERE id = ?1",
          {r->intero("pagamento_id")});
    }
    db.esegui("UPDATE pagamenti SET ricevuta_id = NULL, ricevuta_emessa = 0 WHERE ricevuta_id = ?", {id});
    t.commit();
  }
  return numero;
}

Esito<std::string> annulla(Connessione& db, long long id) {
  const auto soggiorno = db.query_one("SELECT 1 FROM ricevute WHERE id = ? AND soggiorno_id IS NOT NULL", {id});
  auto numero = segna_annullata(db, id);
  if (!numero) return numero;
  // The PDF says so; a failure leaves it to the next opening.
  try {
    rigenera_pdf(db, id);
  } catch (const std::exception&) {
  }
  return soggiorno ? annullata_soggiorno(*numero) : annullata(*numero);
}

std::string annullata_soggiorno(std::string_view numero) {
  return "Ricevuta " + std::string(numero) +
         " annullata: resta nell'elenco con il suo numero; registrando di nuovo l'incasso del soggiorno se ne emette "
         "una nuova.";
}

Esito<std::string> cambia_contrassegno(Connessione& db, long long id, std::string_view testo) {
  auto cifre = leggi_contrassegno(testo);
  if (!cifre) return cifre;
  {
    Transazione t(db);
    auto r = db.query_one("SELECT con_bollo, annullata_il FROM ricevute WHERE id = ?", {id});
    if (!r) return Fallimento::non_trovato(NON_TROVATA);
    if (r->intero("con_bollo") != 1) return Errori{{CONTRASSEGNO_SENZA_BOLLO}};
    if (!r->testo("annullata_il").empty()) return Errori{{CONTRASSEGNO_ANNULLATA}};
    // A receipt of an earlier version keeps what it printed before this change.
    _dati(db, id);
    db.esegui("UPDATE ricevute SET contrassegno = ? WHERE id = ?", {o_nullo(*cifre), id});
    t.commit();
  }
  try {
    rigenera_pdf(db, id);
  } catch (const std::exception&) {
  }
  return std::string(cifre->empty() ? CONTRASSEGNO_TOLTO : CONTRASSEGNO_REGISTRATO);
}

std::vector<Riga> del_soggiorno(Connessione& db, long long soggiorno_id) {
  return db.query(
      "SELECT id, numero_ricevuta, data_emissione, importo, con_bollo, annullata_il FROM ricevute "
      "WHERE soggiorno_id = ? ORDER BY id",
      {soggiorno_id});
}

std::vector<Riga> valide_del_soggiorno(Connessione& db, long long soggiorno_id) {
  return db.query(
      "SELECT id, numero_ricevuta FROM ricevute WHERE soggiorno_id = ? AND annullata_il IS NULL ORDER BY id",
      {soggiorno_id});
}

bool ha_ricevute_valide(Connessione& db, long long contratto_id) {
  return db.query_one("SELECT 1 FROM ricevute WHERE contratto_id = ? AND annullata_il IS NULL LIMIT 1", {contratto_id})
      .has_value();
}

std::filesystem::path pdf_copia_email(Connessione& db, long long ricevuta_id) {
  auto d = _dati(db, ricevuta_id);
  d.copia = true;
  // Apart from the receipt's own file, which stays the original.
  // The attachment takes the file's name: the receipt's own, in a folder of its id.
  const auto cartella = config::percorsi().RICEVUTE_DIR / "copie_email" / std::to_string(ricevuta_id);
  return ricevuta_pdf::genera_ricevuta_pdf(d, cartella / (nome_file(d.numero_ricevuta) + ".pdf"));
}

}  // namespace velmora::ricevute
