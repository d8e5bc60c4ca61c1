/*
 * Builds INSERT and UPDATE statements from lists of column and value pairs. Table and column names
 * go into the text, while each value becomes a "?" bound in the same order. salva picks between
 * the two by whether an id is given and wraps the write in a Transazione; the other functions open
 * none.
 */
#include "velmora/services/righe.h"

#include <string>

namespace velmora::righe {

long long inserisci(Connessione& db, Nome tabella, const Valori& valori) {
  std::string nomi, segnaposti;
  Parametri parametri;
  parametri.reserve(valori.size());
  for (const auto& [nome, valore] : valori) {
    // Parameters double as the "not the first column" flag, so push_back must stay last in the
    // loop. Two columns a and b give "(a, b) VALUES (?, ?)".
    if (!parametri.empty()) nomi += ", ", segnaposti += ", ";
    nomi += nome.testo();
    segnaposti += '?';
    parametri.push_back(valore);
  }
  return db.esegui("INSERT INTO " + std::string(tabella.testo()) + " (" + nomi + ") VALUES (" + segnaposti + ")",
                   parametri);
}

bool aggiorna(Connessione& db, Nome tabella, long long id, const Valori& valori) {
  std::string sql = "UPDATE " + std::string(tabella.testo()) + " SET ";
  Parametri parametri;
  parametri.reserve(valori.size() + 1);
  for (const auto& [nome, valore] : valori) {
    if (!parametri.empty()) sql += ", ";
    sql += std::string(nome.testo()) + " = ?";
    parametri.push_back(valore);
  }
  // The id goes in last because its "?" follows those of the SET list.
  parametri.emplace_back(id);
  db.esegui(sql + " WHERE id = ?", parametri);
  return db.modifiche() > 0;
}

bool esiste(Connessione& db, Nome tabella, long long id) {
  return db.query_one("SELECT 1 FROM " + std::string(tabella.testo()) + " WHERE id = ?", {id}).has_value();
}

std::optional<long long> salva(Connessione& db, Nome tabella, std::optional<long long> id, const Valori& valori,
                               const Valori& alla_creazione) {
  Transazione t(db);
  long long salvato = 0;
  if (id) {
    // Leaving before commit() ends the transaction with nothing kept.
    if (!aggiorna(db, tabella, *id, valori)) return std::nullopt;
    salvato = *id;
  } else {
    Valori tutti = valori;
    tutti.insert(tutti.end(), alla_creazione.begin(), alla_creazione.end());
    salvato = inserisci(db, tabella, tutti);
  }
  t.commit();
  return salvato;
}

}  // namespace velmora::righe
