/*
 * Builds the SQL of a searchable list and runs it, either to count the rows a search keeps or to
 * read one page of them. Both queries take their WHERE from the same builder, so the total and the
 * pages agree when given the same list and search. Search words and page bounds travel as bound
 * parameters; only the list's and the conditions' own SQL is joined in. The LIKE helpers at the
 * end are separate from that path.
 */
#include "velmora/services/elenchi.h"

#include "velmora/piega.h"
#include "velmora/testo.h"

namespace velmora::elenchi {

namespace {

// Appends " WHERE …" of the page's conditions and the search, and their values in order.
void aggiungi_dove(std::string& sql, const Elenco& elenco, const Ricerca& ricerca, Parametri& parametri) {
  bool prima = true;
  // Each clause has its own parentheses, so an OR inside one cannot loosen the others; the caller
  // closes what this opens.
  auto apri = [&] {
    sql += prima ? " WHERE (" : " AND (";
    prima = false;
  };
  for (const auto& c : ricerca.condizioni) {
    apri();
    sql.append(c.sql.testo()).append(")");
    parametri.insert(parametri.end(), c.parametri.begin(), c.parametri.end());
  }
  if (elenco.cercate.empty()) return;
  // Every word must be found, each in any searched column: "rossi marco" finds
  // Marco Rossi. Both sides are folded, so case and accents do not matter.
  for (const auto& parola : parole(ricerca.testo)) {
    std::string modello = "%" + piega(parola) + "%";
    apri();
    for (size_t i = 0; i < elenco.cercate.size(); ++i) {
      sql.append(i ? " OR " : "").append("piega(").append(elenco.cercate[i].testo()).append(") LIKE ?");
      parametri.emplace_back(modello);
    }
    sql += ")";
  }
}

}  // namespace

std::vector<std::string> parole(std::string_view testo) {
  std::vector<std::string> out;
  std::string parola;
  for (char c : testo) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!parola.empty()) out.push_back(std::move(parola));
      // A moved-from string has no promised content, so it is emptied before the next word.
      parola.clear();
    } else {
      parola += c;
    }
  }
  if (!parola.empty()) out.push_back(std::move(parola));
  return out;
}

long long conta(Connessione& db, const Elenco& elenco, const Ricerca& ricerca) {
  Parametri parametri;
  std::string sql = "SELECT COUNT(*) AS n FROM ";
  // The joins are left out because they never change the row count; conditions and searched
  // columns must therefore not name a joined table.
  sql.append(elenco.tabella.testo());
  aggiungi_dove(sql, elenco, ricerca, parametri);
  return db.query_one(sql, parametri)->intero("n");
}

std::vector<Riga> righe(Connessione& db, const Elenco& elenco, const Ricerca& ricerca, long long salta,
                        long long quante) {
  Parametri parametri;
  std::string sql = "SELECT ";
  sql.append(elenco.colonne.testo()).append(" FROM ").append(elenco.tabella.testo());
  if (!elenco.unioni.vuoto()) sql.append(" ").append(elenco.unioni.testo());
  aggiungi_dove(sql, elenco, ricerca, parametri);
  sql.append(" ORDER BY ").append(elenco.ordine.testo()).append(" LIMIT ? OFFSET ?");
  parametri.emplace_back(quante);
  parametri.emplace_back(salta);
  return db.query(sql, parametri);
}

bool cercabile(std::string_view testo) {
  return caratteri(testo) >= 2;
}

std::string uguale_like(std::string_view testo) {
  std::string out;
  for (char c : testo) {
    // The backslash is escaped too, being the escape character itself: 50%_a becomes 50\%\_a.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string prefisso_like(std::string_view testo) { return uguale_like(testo) + "%"; }

}  // namespace velmora::elenchi
