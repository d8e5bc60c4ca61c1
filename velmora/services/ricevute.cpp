#include "velmora/services/ricevute.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/orologio.h"

namespace velmora::ricevute {

namespace {

bool cifra(char c) { return c >= '0' && c <= '9'; }

// The sequence of "RIC-<anno>-<digits>…" without its leading zeros, or
// nothing when the number is not of that form for that year.
std::optional<std::string> sequenza(std::string_view numero, std::string_view anno) {
  if (numero.size() < 10 || numero.substr(0, 4) != "RIC-" || numero.substr(4, 4) != anno || numero[8] != '-') {
    return std::nullopt;
  }
  size_t fine = 9;
  while (fine < numero.size() && cifra(numero[fine])) ++fine;
  if (fine == 9) return std::nullopt;
  std::string_view s = numero.substr(9, fine - 9);
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  return std::string(s);
}

// Compares two digit strings without leading zeros as numbers, whatever their length.
bool minore(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string piu_uno(std::string s) {
  int i = static_cast<int>(s.size()) - 1;
  while (i >= 0 && s[static_cast<size_t>(i)] == '9') s[static_cast<size_t>(i--)] = '0';
  if (i < 0) return "1" + s;
  ++s[static_cast<size_t>(i)];
  return s;
}

std::string anno_testo(int anno) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", anno);
  return b;
}

bool data_valida(const std::string& d) { return date::leggi_iso(d).has_value(); }

std::optional<std::string> o_nullo(const std::string& s) { return s.empty() ? std::nullopt : std::optional(s); }

}  // namespace

std::string prossimo_numero(Connessione& db, int anno) {
  const std::string a = anno_testo(anno);
  std::string massimo = "0";
  for (const Riga& r : db.query("SELECT numero_ricevuta FROM ricevute WHERE numero_ricevuta LIKE ?",
                                {"RIC-" + a + "-%"})) {
    auto s = sequenza(r.testo("numero_ricevuta"), a);
    if (s && minore(massimo, *s)) massimo = *s;
  }
  std::string successivo = piu_uno(massimo);
  if (successivo.size() < 4) successivo.insert(0, 4 - successivo.size(), '0');
  return "RIC-" + a + "-" + successivo;
}

Esito<long long> crea_ricevuta(Connessione& db, const NuovaRicevuta& r) {
  const std::string oggi = orologio::oggi();
  const std::string emissione = r.data_emissione.empty() ? oggi : r.data_emissione;
  // The number takes its year from the issue date: it has to be a real date.
  if (!data_valida(emissione)) return Errori{{DATA_EMISSIONE_NON_VALIDA}};
  if ((!r.periodo_da.empty() && !data_valida(r.periodo_da)) || (!r.periodo_a.empty() && !data_valida(r.periodo_a))) {
    return Errori{{PERIODO_NON_VALIDO}};
  }
  if (!(r.importo > 0) || !std::isfinite(r.importo)) return Errori{{IMPORTO_NON_POSITIVO}};
  const int anno = std::stoi(emissione.substr(0, 4));
  const bool con_bollo = r.importo > config::SOGLIA_BOLLO;

  long long id = 0;
  {
    // Reading the highest number and inserting the next one under the same
    // write lock: another creation, in this process or another, waits.
    Transazione t(db);
    if (!db.query_one("SELECT 1 FROM contratti WHERE id = ?", {r.contratto_id})) {
      return Errori{{CONTRATTO_NON_TROVATO}};
    }
    if (r.pagamento_id && !db.query_one("SELECT 1 FROM pagamenti WHERE id = ? AND contratto_id = ?",
                                        {*r.pagamento_id, r.contratto_id})) {
      return Errori{{RATA_NON_TROVATA}};
    }
    const std::string numero = r.numero.empty() ? prossimo_numero(db, anno) : r.numero;
    id = db.esegui(
        "INSERT INTO ricevute (pagamento_id, contratto_id, numero_ricevuta, data_emissione, importo, periodo_da, "
        "periodo_a, testo_custom, con_bollo, importo_bollo, data_inserimento) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
        {r.pagamento_id, r.contratto_id, numero, emissione, r.importo, o_nullo(r.periodo_da), o_nullo(r.periodo_a), r.testo_custom,
         con_bollo ? 1 : 0, config::IMPORTO_BOLLO, oggi});
    if (r.pagamento_id) {
      db.esegui("UPDATE pagamenti SET ricevuta_emessa = 1, ricevuta_id = ? WHERE id = ?", {id, *r.pagamento_id});
    }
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

std::string nome_file(std::string_view numero) {
  std::string nome;
  for (char c : numero) {
    const auto u = static_cast<unsigned char>(c);
    nome += (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) ? '-' : c;
  }
  // Room for ".pdf" and a temporary suffix within a file system's 255 bytes,
  // cut on a character boundary.
  constexpr size_t MASSIMO = 200;
  if (nome.size() > MASSIMO) {
    size_t n = MASSIMO;
    while (n > 0 && (static_cast<unsigned char>(nome[n]) & 0xC0) == 0x80) --n;
    nome.resize(n);
  }
  if (nome.empty() || nome == "." || nome == "..") nome = "ricevuta";
  return nome;
}

std::string _impostazione(Connessione& db, std::string_view chiave) {
  return database::leggi_impostazione(db, chiave).value_or("");
}

ricevuta_pdf::DatiRicevuta _dati(Connessione& db, long long ricevuta_id) {
  auto ric = db.query_one("SELECT * FROM ricevute WHERE id = ?", {ricevuta_id});
  if (!ric) throw std::runtime_error(NON_TROVATA);
  ricevuta_pdf::DatiRicevuta d;
  d.numero_ricevuta = ric->testo("numero_ricevuta");
  d.data_emissione = ric->testo("data_emissione");
  d.importo = ric->reale("importo");
  d.periodo_da = ric->testo("periodo_da");
  d.periodo_a = ric->testo("periodo_a");
  d.testo_custom = ric->testo("testo_custom");
  d.con_bollo = ric->intero("con_bollo") == 1;
  d.importo_bollo = ric->reale("importo_bollo", config::IMPORTO_BOLLO);
  d.proprietario = {_impostazione(db, "nome_proprietario"), _impostazione(db, "codice_fiscale_proprietario"),
                    _impostazione(db, "indirizzo_proprietario")};
  d.logo_path = _impostazione(db, "logo_path");
  d.firma_path = _impostazione(db, "firma_path");
  d.bollo_modalita = "compreso";

  const long long contratto_id = ric->intero("contratto_id");
  if (auto c = db.query_one("SELECT * FROM contratti WHERE id = ?", {contratto_id})) {
    if (c->ha("bollo_modalita")) d.bollo_modalita = c->testo("bollo_modalita");
    if (auto i = db.query_one("SELECT indirizzo, civico, cap, citta, provincia FROM immobili WHERE id = ?",
                              {c->intero("immobile_id")})) {
      d.immobile_indirizzo = i->testo("indirizzo") + " " + i->testo("civico") + ", " + i->testo("cap") + " " +
                             i->testo("citta") + " (" + i->testo("provincia") + ")";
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
  if (!ric->nullo("pagamento_id")) {
    if (auto p = db.query_one("SELECT metodo_pagamento, riferimento FROM pagamenti WHERE id = ?",
                              {ric->intero("pagamento_id")})) {
      d.metodo_pagamento = p->testo("metodo_pagamento");
      d.riferimento = p->testo("riferimento");
    }
  }
  return d;
}

std::filesystem::path _genera_pdf(Connessione& db, long long ricevuta_id) {
  const auto d = _dati(db, ricevuta_id);
  return ricevuta_pdf::genera_ricevuta_pdf(d, config::percorsi().RICEVUTE_DIR / (nome_file(d.numero_ricevuta) + ".pdf"));
}

std::filesystem::path rigenera_pdf(Connessione& db, long long ricevuta_id) {
  auto percorso = _genera_pdf(db, ricevuta_id);
  db.esegui("UPDATE ricevute SET pdf_path = ? WHERE id = ?", {percorso.string(), ricevuta_id});
  return percorso;
}

}  // namespace velmora::ricevute
