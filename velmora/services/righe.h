// Rows written from column -> value pairs, and the compile-time names and
// statement pieces they are built from: nothing typed by a user can become
// part of a statement, only a bound value.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora::righe {

// A table or column name: a text written in the program, checked while
// compiling to hold only letters, digits and "_".
class Nome {
 public:
  consteval Nome(const char* testo) : testo_(testo) {
    if (!*testo) throw "nome vuoto";
    for (const char* p = testo; *p; ++p) {
      bool ammesso = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_';
      if (!ammesso) throw "un nome SQL ha solo lettere, cifre e _";
    }
  }
  std::string_view testo() const { return testo_; }

 private:
  const char* testo_;
};

// A piece of a statement (a FROM clause, a condition, an order) written in the
// program: only a compile-time text can become one.
class Sql {
 public:
  consteval Sql(const char* testo) : testo_(testo) {}
  std::string_view testo() const { return testo_; }
  bool vuoto() const { return !*testo_; }

 private:
  const char* testo_;
};

struct Colonna {
  Nome nome;
  Parametro valore;
};
using Valori = std::vector<Colonna>;

// The statements below run on the caller's connection, inside the caller's
// transaction when one is open.

// Inserts a row; returns its id.
long long inserisci(Connessione& db, Nome tabella, const Valori& valori);
// Updates the row with that id; false when there is none.
bool aggiorna(Connessione& db, Nome tabella, long long id, const Valori& valori);
bool esiste(Connessione& db, Nome tabella, long long id);

// One write as a whole (its own transaction, or a savepoint in the caller's):
// without an id a new row of `valori` and `alla_creazione`, with an id an
// update of `valori` on that row. Returns the row's id, or nothing when the id
// names no row (and nothing is stored).
std::optional<long long> salva(Connessione& db, Nome tabella, std::optional<long long> id, const Valori& valori,
                               const Valori& alla_creazione = {});

}  // namespace velmora::righe
