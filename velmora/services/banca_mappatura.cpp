// Column mappings of the bank exports.
#include "velmora/services/banca_mappatura.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/piega.h"

namespace velmora::banca {

namespace {

struct InfoRuolo {
  Ruolo ruolo;
  const char* campo;
  const char* etichetta;
  // Header names that suggest the role, folded; the first that a column's name
  // equals wins, then the first it begins with.
  std::vector<std::string_view> nomi;
};

// The entries must follow the order of the Ruolo values, because campo, etichetta and valida index
// this array by the role's number. The order also decides which role picks its column first in
// suggerita.
const std::array<InfoRuolo, N_RUOLI>& ruoli() {
  static const std::array<InfoRuolo, N_RUOLI> r = {{
      {Ruolo::DATA, "col_data", "Data dell'operazione",
       {"data", "data operazione", "data contabile", "data registrazione", "data movimento", "data op.", "date"}},
      {Ruolo::VALUTA, "col_valuta", "Data valuta", {"data valuta", "valuta", "data val."}},
      {Ruolo::IMPORTO, "col_importo", "Importo (con segno)",
       {"importo", "importo (eur)", "importo eur", "importo euro", "importo €", "ammontare", "movimento", "amount"}},
      {Ruolo::DARE, "col_dare", "Dare (uscite)", {"dare", "uscite", "addebiti", "addebito", "importo dare"}},
      {Ruolo::AVERE, "col_avere", "Avere (entrate)", {"avere", "entrate", "accrediti", "accredito", "importo avere"}},
      {Ruolo::DESCRIZIONE, "col_descrizione", "Descrizione",
       {"descrizione", "causale", "descrizione operazione", "dettagli", "descrizione estesa", "operazione", "note"}},
      {Ruolo::CONTROPARTE, "col_controparte", "Ordinante o beneficiario",
       {"ordinante", "controparte", "beneficiario", "ordinante/beneficiario", "nome", "mittente"}},
      {Ruolo::IBAN, "col_iban", "IBAN della controparte", {"iban", "iban ordinante", "iban controparte"}},
      {Ruolo::RIFERIMENTO, "col_riferimento", "Riferimento della banca",
       {"riferimento", "cro", "trn", "id operazione", "codice operazione", "numero operazione", "rif."}},
      {Ruolo::DIVISA, "col_divisa", "Divisa", {"divisa", "currency"}},
  }};
  return r;
}

// Column names are compared only in this form: suggerita checks it against the listed names,
// ricordata against those saved by ricorda. Changing it may leave stored mappings without a match.
std::string nome_colonna(const std::string& s) {
  std::string p = piega(s);
  while (!p.empty() && (p.back() == ' ' || p.back() == ':')) p.pop_back();
  while (!p.empty() && p.front() == ' ') p.erase(p.begin());
  return p;
}

Mappatura suggerita(const std::vector<std::string>& intestazione, size_t riga) {
  Mappatura m;
  m.intestazione = riga;
  std::vector<bool> usata(intestazione.size(), false);
  // Two passes keep a general name from taking a column that another role names exactly. With
  // "Data valuta" and "Data contabile", the first pass gives the second column to DATA and the
  // first to VALUTA. Prefixes alone would give "data valuta" to DATA, because it begins with "data
  // ".
  for (int prova = 0; prova < 2; ++prova) {  // exact names first, then names beginning so
    for (const auto& info : ruoli()) {
      if (m[info.ruolo] >= 0) continue;
      for (std::string_view nome : info.nomi) {
        for (size_t c = 0; c < intestazione.size() && m[info.ruolo] < 0; ++c) {
          if (usata[c]) continue;
          const std::string n = nome_colonna(intestazione[c]);
          // The added space makes the prefix end at a whole word: "importo netto" suggests
          // IMPORTO, "importonetto" does not.
          if (prova == 0 ? n == nome : n.starts_with(std::string(nome) + " ")) {
            m[info.ruolo] = static_cast<int>(c);
            usata[c] = true;
          }
        }
        if (m[info.ruolo] >= 0) break;
      }
    }
  }
  // One signed column, or the two of Dare and Avere.
  if (m[Ruolo::IMPORTO] >= 0 && m[Ruolo::DARE] >= 0 && m[Ruolo::AVERE] >= 0) m[Ruolo::IMPORTO] = -1;
  return m;
}

// Asks only for the columns a movement cannot do without. Conflicts, such as a signed amount next
// to Dare and Avere, are left to valida.
bool completa(const Mappatura& m) {
  return m[Ruolo::DATA] >= 0 && (m[Ruolo::IMPORTO] >= 0 || (m[Ruolo::DARE] >= 0 && m[Ruolo::AVERE] >= 0));
}

// The rows where a header may stand: the first few.
constexpr size_t RIGHE_INTESTAZIONE = 15;

// Covers a role without a column (-1) and a row shorter than the header. The reference points into
// the row or to a static text, so it must not be kept longer than the row.
const std::string& cella(const std::vector<std::string>& riga, int c) {
  static const std::string vuota;
  return c >= 0 && static_cast<size_t>(c) < riga.size() ? riga[static_cast<size_t>(c)] : vuota;
}

std::string ripulito(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// An amount of a column: the amount reader's, with a euro sign or "EUR" around dropped.
std::optional<double> importo_cella(std::string s) {
  s = ripulito(s);
  // Each mark is tried on both sides of the number, trimming again after each cut: "€ 1.250,50"
  // and "1.250,50 EUR" both reach leggi_importo as "1.250,50".
  for (std::string_view segno : {"€", "EUR", "eur"}) {
    if (s.starts_with(segno)) s = ripulito(s.substr(segno.size()));
    if (s.ends_with(segno)) s = ripulito(s.substr(0, s.size() - segno.size()));
  }
  // A blank counts as zero for the sake of Dare and Avere, where one of the two cells is normally
  // empty. For the signed column applica has to refuse a blank itself.
  if (s.empty()) return 0.0;
  auto v = leggi_importo(s);
  if (!v) return std::nullopt;
  return arrotonda(*v, 2);
}

}  // namespace

const char* campo(Ruolo r) { return ruoli()[static_cast<size_t>(r)].campo; }
const char* etichetta(Ruolo r) { return ruoli()[static_cast<size_t>(r)].etichetta; }

Mappatura proponi(const Tabella& t) {
  // An export may open with lines about the account or the period, so the first row that gives a
  // complete mapping is taken as the header. If none does, the partial suggestion from the first
  // row is returned, and valida would refuse it as it stands.
  for (size_t i = 0; i < t.righe.size() && i < RIGHE_INTESTAZIONE; ++i) {
    Mappatura m = suggerita(t.righe[i], i);
    if (completa(m)) return m;
  }
  return suggerita(t.righe.empty() ? std::vector<std::string>{} : t.righe.front(), 0);
}

Mappatura da_modulo(const Modulo& modulo, size_t intestazione) {
  Mappatura m;
  m.intestazione = intestazione;
  for (const auto& info : ruoli()) {
    auto v = leggi_intero(modulo.testo(info.campo));
    // A missing, unreadable or out-of-range choice becomes -1, meaning no column; valida then
    // reports it if the role is required. The upper bound also keeps the conversion to int exact.
    m[info.ruolo] = v && *v >= 0 && *v < 1000 ? static_cast<int>(*v) : -1;
  }
  return m;
}

Esito<void> valida(const Mappatura& m) {
  std::vector<Motivo> motivi;
  if (m[Ruolo::DATA] < 0) motivi.emplace_back(campo(Ruolo::DATA), "Scegli la colonna della data dell'operazione.");
  const bool dare_avere = m[Ruolo::DARE] >= 0 || m[Ruolo::AVERE] >= 0;
  // The branches exclude one another, so one reason at most concerns the choice of amount columns:
  // none chosen, both ways chosen, or only one of Dare and Avere.
  if (m[Ruolo::IMPORTO] < 0 && !dare_avere) {
    motivi.emplace_back(campo(Ruolo::IMPORTO), "Scegli la colonna dell'importo, oppure le colonne Dare e Avere.");
  } else if (m[Ruolo::IMPORTO] >= 0 && dare_avere) {
    motivi.emplace_back(campo(Ruolo::IMPORTO), "Scegli la colonna dell'importo oppure Dare e Avere, non entrambe.");
  } else if (m[Ruolo::IMPORTO] < 0 && (m[Ruolo::DARE] < 0 || m[Ruolo::AVERE] < 0)) {
    motivi.emplace_back(m[Ruolo::DARE] < 0 ? campo(Ruolo::DARE) : campo(Ruolo::AVERE),
                        "Con le colonne Dare e Avere servono tutte e due.");
  }
  for (size_t a = 0; a < N_RUOLI; ++a) {
    for (size_t b = a + 1; b < N_RUOLI; ++b) {
      // Roles without a column share the value -1, so only chosen columns are compared. The reason
      // is attached to the later role of the pair.
      if (m.colonne[a] >= 0 && m.colonne[a] == m.colonne[b]) {
        motivi.emplace_back(ruoli()[b].campo, std::string("La stessa colonna è scelta per «") + ruoli()[a].etichetta +
                                                  "» e per «" + ruoli()[b].etichetta + "».");
      }
    }
  }
  if (!motivi.empty()) return Errori{std::move(motivi)};
  return {};
}

Esito<Estratto> applica(const Tabella& t, const Mappatura& m, std::string_view formato) {
  if (auto v = valida(m); !v) return v.inoltra<Estratto>();
  Estratto e;
  e.formato = std::string(formato);
  // Reading starts below the header, so any lines above it are ignored as well. The first bad row
  // refuses the whole file, and the caller never receives part of a statement.
  for (size_t i = m.intestazione + 1; i < t.righe.size(); ++i) {
    const auto& r = t.righe[i];
    const size_t riga = t.numeri[i];
    const std::string& testo_data = cella(r, m[Ruolo::DATA]);
    // Lines after the movements (totals, balances) have no date: they end nothing, they are skipped.
    if (ripulito(testo_data).empty()) continue;
    Movimento mv;
    mv.riga = riga;
    auto data = leggi_data(testo_data, t.da_foglio);
    if (!data) return rifiuto_riga(riga, "la data «" + ripulito(testo_data) + "» non è una data valida.");
    mv.data = *data;
    // The value date may be blank, but one that is written and cannot be read refuses the file,
    // whereas leggi_camt053 drops it.
    if (m[Ruolo::VALUTA] >= 0 && !ripulito(cella(r, m[Ruolo::VALUTA])).empty()) {
      auto valuta = leggi_data(cella(r, m[Ruolo::VALUTA]), t.da_foglio);
      if (!valuta) {
        return rifiuto_riga(riga, "la data valuta «" + ripulito(cella(r, m[Ruolo::VALUTA])) + "» non è una data valida.");
      }
      mv.data_valuta = *valuta;
    }
    if (m[Ruolo::IMPORTO] >= 0) {
      const std::string& s = cella(r, m[Ruolo::IMPORTO]);
      auto v = importo_cella(s);
      if (!v || ripulito(s).empty()) return rifiuto_riga(riga, "l'importo «" + ripulito(s) + "» non è leggibile.");
      mv.importo = *v;
    } else {
      const std::string &dare = cella(r, m[Ruolo::DARE]), &avere = cella(r, m[Ruolo::AVERE]);
      auto d = importo_cella(dare), a = importo_cella(avere);
      if (!d) return rifiuto_riga(riga, "l'importo in Dare «" + ripulito(dare) + "» non è leggibile.");
      if (!a) return rifiuto_riga(riga, "l'importo in Avere «" + ripulito(avere) + "» non è leggibile.");
      // The values are tested, not whether the cells are filled, so a zero in the unused column is
      // accepted: Dare "0,00" with Avere "750,00" gives +750.
      if (*d != 0 && *a != 0) return rifiuto_riga(riga, "ha un importo sia in Dare sia in Avere.");
      if (*d == 0 && *a == 0) return rifiuto_riga(riga, "non ha importo né in Dare né in Avere.");
      // Some banks write the debits with their minus sign, others without.
      mv.importo = *a != 0 ? std::fabs(*a) : -std::fabs(*d);
    }
    mv.descrizione = ripulito(cella(r, m[Ruolo::DESCRIZIONE]));
    mv.controparte = ripulito(cella(r, m[Ruolo::CONTROPARTE]));
    mv.iban = ripulito(cella(r, m[Ruolo::IBAN]));
    mv.riferimento = ripulito(cella(r, m[Ruolo::RIFERIMENTO]));
    const std::string divisa = ripulito(cella(r, m[Ruolo::DIVISA]));
    mv.divisa = divisa.empty() || divisa == "€" ? "EUR" : divisa;
    e.movimenti.push_back(std::move(mv));
  }
  if (e.movimenti.empty()) return rifiuto_file("Il file non contiene movimenti dopo la riga di intestazione.");
  return e;
}

std::optional<Mappatura> ricordata(Connessione& db, std::string_view banca, const Tabella& t) {
  auto r = db.query_one("SELECT mappatura FROM banca_mappature WHERE banca = ?", {banca});
  if (!r) return std::nullopt;
  // With exceptions turned off, unreadable stored text gives a value that is not an object, and
  // the mapping counts as not remembered.
  const auto j = nlohmann::json::parse(r->testo("mappatura"), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  for (size_t i = 0; i < t.righe.size() && i < RIGHE_INTESTAZIONE; ++i) {
    std::vector<std::string> nomi;
    for (const auto& c : t.righe[i]) nomi.push_back(nome_colonna(c));
    Mappatura m;
    m.intestazione = i;
    bool tutte = true;
    for (const auto& info : ruoli()) {
      if (!j.contains(info.campo)) continue;
      // The search is by name, so a mapping survives columns that have moved: an amount saved from
      // the third column is found if it is now the fifth. One missing name rules out this row, and
      // the next is tried as the header.
      auto it = std::find(nomi.begin(), nomi.end(), j[info.campo].get<std::string>());
      if (it == nomi.end()) {
        tutte = false;
        break;
      }
      m[info.ruolo] = static_cast<int>(it - nomi.begin());
    }
    if (tutte && completa(m)) return m;
  }
  return std::nullopt;
}

void ricorda(Connessione& db, std::string_view banca, const Tabella& t, const Mappatura& m) {
  if (banca.empty() || m.intestazione >= t.righe.size()) return;
  // Header names are saved instead of positions, and roles without a column are left out, so
  // ricordata does not look for them. Each bank has one mapping, and a new one replaces it.
  nlohmann::json j = nlohmann::json::object();
  for (const auto& info : ruoli()) {
    if (m[info.ruolo] >= 0) j[info.campo] = nome_colonna(cella(t.righe[m.intestazione], m[info.ruolo]));
  }
  db.esegui(
      "INSERT INTO banca_mappature (banca, mappatura, aggiornata) VALUES (?, ?, ?) "
      "ON CONFLICT (banca) DO UPDATE SET mappatura = excluded.mappatura, aggiornata = excluded.aggiornata",
      {banca, j.dump(), orologio::oggi()});
}

}  // namespace velmora::banca
