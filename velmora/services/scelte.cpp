#include "velmora/services/scelte.h"

#include "velmora/formato.h"

namespace velmora::scelte {

namespace {

// Each kind: the text a match is looked for in, the columns shown, the order.
struct Fonte {
  const char* da;        // FROM ... (with the columns the text is made from)
  const char* cercato;   // the expression a word must be found in
  const char* ordine;
};

const Fonte& fonte(Tipo tipo) {
  static const Fonte IMMOBILI{"SELECT i.id, i.nome, i.citta FROM immobili i", "i.nome || ' ' || i.citta",
                              "i.nome, i.id"};
  static const Fonte INQUILINI{"SELECT q.id, q.cognome, q.nome FROM inquilini q",
                               "q.cognome || ' ' || q.nome || ' ' || COALESCE(q.codice_fiscale, '')",
                               "q.cognome, q.nome, q.id"};
  // A contract's tenants, surname first, in one text; a match may be in them.
  static const Fonte CONTRATTI{
      "SELECT c.id, c.immobile_id, i.nome AS immobile, i.citta, c.canone_mensile, c.data_inizio, c.data_fine, "
      "(SELECT group_concat(n, ', ') FROM (SELECT q.cognome || ' ' || q.nome AS n FROM contratti_inquilini ci "
      "JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = c.id ORDER BY q.cognome, q.nome, q.id)) "
      "AS inquilini "
      "FROM contratti c JOIN immobili i ON i.id = c.immobile_id",
      "i.nome || ' ' || i.citta || ' ' || COALESCE((SELECT group_concat(q.cognome || ' ' || q.nome, ' ') "
      "FROM contratti_inquilini ci JOIN inquilini q ON q.id = ci.inquilino_id WHERE ci.contratto_id = c.id), '')",
      "i.nome, c.data_inizio, c.id"};
  switch (tipo) {
    case Tipo::immobili: return IMMOBILI;
    case Tipo::inquilini: return INQUILINI;
    case Tipo::contratti_attivi:
    case Tipo::contratti_tutti: return CONTRATTI;
  }
  return IMMOBILI;
}

// Only active contracts are offered.
std::string condizione_di(Tipo tipo) { return tipo == Tipo::contratti_attivi ? "c.stato = 'attivo'" : "1"; }

Voce voce_di(Tipo tipo, const Riga& r) {
  Voce v;
  v.id = r.intero("id");
  switch (tipo) {
    case Tipo::immobili:
      v.testo = r.testo("nome");
      break;
    case Tipo::inquilini:
      v.testo = r.testo("cognome") + " " + r.testo("nome");
      break;
    case Tipo::contratti_attivi:
    case Tipo::contratti_tutti: {
      // "Immobile 001 — Firenze · Rossi Mario · dal 01/02/2024 al 31/01/2032 · € 1.675,00 al mese"
      v.testo = r.testo("immobile");
      if (!r.testo("citta").empty() && r.testo("immobile").find(r.testo("citta")) == std::string::npos) {
        v.testo += " — " + r.testo("citta");
      }
      if (!r.testo("inquilini").empty()) v.testo += " · " + r.testo("inquilini");
      v.testo += " · dal " + formato::data_it(r.testo("data_inizio")) + " al " + formato::data_it(r.testo("data_fine"));
      v.testo += " · " + formato::euro(r.reale("canone_mensile")) + " al mese";
      v.importo = formato::importo_modulo(r.reale("canone_mensile"));
      v.immobile_id = r.intero("immobile_id");
      break;
    }
  }
  return v;
}

// The words of the text, each a LIKE pattern with its wildcards escaped.
std::vector<std::string> parole(std::string_view testo) {
  std::vector<std::string> out;
  std::string corrente;
  auto chiudi = [&] {
    if (!corrente.empty()) out.push_back("%" + corrente + "%");
    corrente.clear();
  };
  for (char ch : testo) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ',') {
      chiudi();
      continue;
    }
    if (ch == '%' || ch == '_' || ch == '\\') corrente += '\\';
    corrente += ch;
  }
  chiudi();
  return out;
}

}  // namespace

std::optional<Tipo> tipo_da_nome(std::string_view nome) {
  if (nome == "immobili") return Tipo::immobili;
  if (nome == "inquilini") return Tipo::inquilini;
  if (nome == "contratti") return Tipo::contratti_attivi;
  if (nome == "tutti_i_contratti") return Tipo::contratti_tutti;
  return std::nullopt;
}

Elenco cerca(Connessione& db, Tipo tipo, std::string_view testo, std::size_t limite) {
  const Fonte& f = fonte(tipo);
  std::string sql = std::string(f.da) + " WHERE " + condizione_di(tipo);
  Parametri p;
  // A word is limited to a few, so that a pasted page does not become a query of thousands of terms.
  auto cercate = parole(testo);
  if (cercate.size() > 6) cercate.resize(6);
  for (auto& parola : cercate) {
    sql += std::string(" AND (") + f.cercato + ") LIKE ? ESCAPE '\\'";
    p.emplace_back(std::move(parola));
  }
  // One more than asked tells whether there are others.
  sql += std::string(" ORDER BY ") + f.ordine + " LIMIT ?";
  p.emplace_back(static_cast<long long>(limite) + 1);
  Elenco e;
  for (const auto& r : db.query(sql, p)) e.voci.push_back(voce_di(tipo, r));
  if (e.voci.size() > limite) {
    e.voci.resize(limite);
    e.altre = true;
  }
  return e;
}

std::optional<Voce> voce(Connessione& db, Tipo tipo, long long id) {
  const char* chiave = tipo == Tipo::immobili ? "i.id" : tipo == Tipo::inquilini ? "q.id" : "c.id";
  auto r = db.query_one(std::string(fonte(tipo).da) + " WHERE " + condizione_di(tipo) + " AND " + chiave + " = ?",
                        {id});
  if (!r) return std::nullopt;
  return voce_di(tipo, *r);
}

}  // namespace velmora::scelte
