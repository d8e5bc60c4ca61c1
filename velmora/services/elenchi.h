// Searchable lists read a page at a time: which table, which columns the
// search text is looked for in, the order; each page is one statement.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "velmora/services/righe.h"
#include "velmora/sqlite.h"

namespace velmora::elenchi {

using righe::Sql;

// How a list reads its rows.
struct Elenco {
  Sql colonne;               // what each row carries ("o.*, s.nome_stato AS stato_nascita_nome")
  Sql tabella;               // the listed table with its alias: one list row per table row
  Sql unioni = "";           // joins that add columns, never rows
  std::vector<Sql> cercate;  // the columns the search text is looked for in
  Sql ordine;
};

// A fixed condition a page adds to its list, with its bound values.
struct Condizione {
  Sql sql;
  Parametri parametri;
};

// What is asked of a list: the search text and the page's own conditions.
// Each blank-separated word of the text must be part of some searched column,
// the words in any order; case and accents are ignored in every script, and
// the user's % and _ are wildcards.
struct Ricerca {
  std::string testo{};
  std::vector<Condizione> condizioni{};
};

// Rows the search keeps, all pages together.
long long conta(Connessione& db, const Elenco& elenco, const Ricerca& ricerca);
// The rows after the first `salta`, at most `quante`, in the list's order.
std::vector<Riga> righe(Connessione& db, const Elenco& elenco, const Ricerca& ricerca, long long salta,
                        long long quante);

// The blank-separated words of a search text.
std::vector<std::string> parole(std::string_view testo);

// A type-ahead text long enough to look up: two characters or more (not bytes).
bool cercabile(std::string_view testo);

// A LIKE pattern (with ESCAPE '\') that finds the text literally at the start,
// its % and _ included.
std::string prefisso_like(std::string_view testo);
// A LIKE pattern (with ESCAPE '\') that matches the whole text literally: with
// piega() on both sides, a name equal but for case and accents.
std::string uguale_like(std::string_view testo);

}  // namespace velmora::elenchi
