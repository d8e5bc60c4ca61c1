// The movements of the bank statements as stored: import without doubles,
// the queue and the ways out of it.
#include "velmora/services/banca.h"

#include <cmath>
#include <map>

#include "velmora/orologio.h"
#include "velmora/piega.h"

namespace velmora::banca {

namespace {

// What makes a movement the same one in another file: the bank's reference
// when there is one, else all it says.
std::string impronta(const Movimento& m) {
  // Rounding to whole cents keeps binary fractions out of the key: 0.29 * 100 comes out just below
  // 29, and llround makes it 29.
  const std::string cent = std::to_string(std::llround(m.importo * 100));
  // With a reference, dates and texts are left out, so a description worded differently in another
  // file still gives the same key. The amount stays in: one reference with two amounts makes two
  // movements. The "R" and "D" openings keep the two kinds of key from meeting.
  if (!m.riferimento.empty()) return "R|" + m.riferimento + "|" + cent + "|" + m.divisa;
  return "D|" + m.data + "|" + m.data_valuta + "|" + cent + "|" + m.divisa + "|" + piega(m.controparte) + "|" +
         piega(m.iban) + "|" + piega(m.descrizione);
}

// The guard for leaving the queue. ignora and segna_spesa call it inside their own transaction, so
// that the state they check and the state they write belong together.
Esito<Riga> in_attesa(Connessione& db, long long id) {
  auto r = movimento(db, id);
  if (!r) return Fallimento::non_trovato(MOVIMENTO_NON_TROVATO);
  if (r->testo("stato") != DA_ABBINARE) return Errori{{GIA_SISTEMATO}};
  return std::move(*r);
}

}  // namespace

// Doubles are recognised by the pair of account and fingerprint. When the file names no account,
// the bank's name stands in for it, so the same file imported under another bank name counts as
// new.
Importato importa(Connessione& db, const Estratto& e, std::string_view nome_banca, std::string_view nome_file) {
  Transazione t(db);
  Importato esito;
  // An account the file does not name is the bank's, as the landlord calls it.
  const std::string conto = !e.conto.empty() ? e.conto : "banca:" + piega(nome_banca);
  // The import's row comes first because each movement stores its id; the two counts are filled in
  // at the end. An import that adds nothing still leaves its row.
  esito.importazione_id = db.esegui(
      "INSERT INTO banca_importazioni (banca, nome_file, formato, conto, data_importazione) VALUES (?, ?, ?, ?, ?)",
      {nome_banca, nome_file, e.formato, conto, orologio::formatta(orologio::adesso(), "%Y-%m-%d %H:%M:%S")});
  // Counts how often each fingerprint has occurred in this file. Two equal payments become "…#1"
  // and "…#2"; the same file read again gives the same two keys and adds nothing, while an
  // overlapping one with three of them adds only "…#3".
  std::map<std::string, int> visti;
  for (const Movimento& m : e.movimenti) {
    std::string chiave = impronta(m);
    // The second of two equal movements in one file is another movement.
    chiave += "#" + std::to_string(++visti[chiave]);
    db.esegui(
        "INSERT INTO banca_movimenti (importazione_id, conto, impronta, data, data_valuta, importo, divisa, "
        "controparte, iban, descrizione, riferimento, riga) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) "
        "ON CONFLICT (conto, impronta) DO NOTHING",
        {esito.importazione_id, conto, chiave, m.data, m.data_valuta.empty() ? std::optional<std::string>() : m.data_valuta,
         m.importo, m.divisa, m.controparte, m.iban, m.descrizione, m.riferimento, static_cast<long long>(m.riga)});
    // No changed row means that the conflict clause skipped the insert. The stored movement keeps
    // its state, its reason and the import it came from.
    if (db.modifiche() == 0) {
      ++esito.gia_presenti;
      continue;
    }
    ++esito.aggiunti;
    if (m.divisa != "EUR") ++esito.non_euro;
  }
  db.esegui("UPDATE banca_importazioni SET movimenti = ?, gia_presenti = ? WHERE id = ?",
            {static_cast<long long>(esito.aggiunti), static_cast<long long>(esito.gia_presenti), esito.importazione_id});
  t.commit();
  return esito;
}

// The id settles the order among movements of one date, so that pages do not overlap while the
// queue is unchanged. With `quanti` 50 and `da` 100 the result is the 101st to the 150th.
std::vector<Riga> in_coda(Connessione& db, long long quanti, long long da) {
  return db.query("SELECT * FROM banca_movimenti WHERE stato = ? ORDER BY data DESC, id DESC LIMIT ? OFFSET ?",
                  {DA_ABBINARE, quanti, da});
}

long long quanti_in_coda(Connessione& db) {
  // COUNT gives a row even for an empty table, so the result can be dereferenced without a check.
  return db.query_one("SELECT COUNT(*) AS n FROM banca_movimenti WHERE stato = ?", {DA_ABBINARE})->intero("n");
}

// A settled movement without a date sorts last, as COALESCE turns its NULL into the smallest text.
std::vector<Riga> sistemati(Connessione& db, long long quanti) {
  return db.query(
      "SELECT * FROM banca_movimenti WHERE stato <> ? ORDER BY COALESCE(sistemato_il, '') DESC, id DESC LIMIT ?",
      {DA_ABBINARE, quanti});
}

// Movements the import found already stored are not here: they keep the id of the import that
// first added them.
std::vector<Riga> dell_importazione(Connessione& db, long long importazione_id) {
  return db.query("SELECT * FROM banca_movimenti WHERE importazione_id = ?", {importazione_id});
}

std::optional<Riga> movimento(Connessione& db, long long id) {
  return db.query_one("SELECT * FROM banca_movimenti WHERE id = ?", {id});
}

Esito<void> ignora(Connessione& db, long long id, std::string_view motivo) {
  Transazione t(db);
  auto m = in_attesa(db, id);
  if (!m) return m.inoltra<void>();
  std::string perche(motivo);
  while (!perche.empty() && std::isspace(static_cast<unsigned char>(perche.back()))) perche.pop_back();
  while (!perche.empty() && std::isspace(static_cast<unsigned char>(perche.front()))) perche.erase(perche.begin());
  // Checked after trimming, so a reason made of spaces alone counts as missing.
  if (perche.empty()) return Errori{{{"motivo", MOTIVO_MANCANTE}}};
  if (perche.size() > 500) return Errori{{{"motivo", "Il motivo è troppo lungo (al massimo 500 caratteri)."}}};
  db.esegui("UPDATE banca_movimenti SET stato = ?, motivo = ?, sistemato_il = ? WHERE id = ?",
            {IGNORATO, perche, orologio::oggi(), id});
  t.commit();
  return {};
}

Esito<void> rimetti_in_coda(Connessione& db, long long id) {
  Transazione t(db);
  auto m = movimento(db, id);
  if (!m) return Fallimento::non_trovato(MOVIMENTO_NON_TROVATO);
  // Matched movements and those recorded as an expense are refused: only the state is reset here,
  // and their links would remain.
  if (m->testo("stato") != IGNORATO) return Errori{{"Solo un movimento ignorato torna tra quelli da abbinare."}};
  // The reason and the date go too, so that the movement looks as if it had never been settled.
  db.esegui("UPDATE banca_movimenti SET stato = ?, motivo = NULL, sistemato_il = NULL WHERE id = ?", {DA_ABBINARE, id});
  t.commit();
  return {};
}

// The expense must already have its id, which is stored as given. A movement that has left the
// queue is refused, so a second call cannot replace the first expense.
Esito<void> segna_spesa(Connessione& db, long long movimento_id, long long spesa_id) {
  Transazione t(db);
  auto m = in_attesa(db, movimento_id);
  if (!m) return m.inoltra<void>();
  db.esegui("UPDATE banca_movimenti SET stato = ?, spesa_id = ?, sistemato_il = ? WHERE id = ?",
            {SPESA, spesa_id, orologio::oggi(), movimento_id});
  t.commit();
  return {};
}

// The id inside `c` is not used; the new row's id is returned. The times are text from year down
// to second, so comparing them as text compares them as times.
long long salva_caricamento(Connessione& db, const Caricamento& c) {
  Transazione t(db);
  // Uploads left half-way (the landlord went elsewhere) are not kept beyond a day.
  db.esegui("DELETE FROM banca_caricamenti WHERE creato < ?", {orologio::formatta(
      orologio::adesso() - std::chrono::hours(24), "%Y-%m-%d %H:%M:%S")});
  const long long id = db.esegui(
      "INSERT INTO banca_caricamenti (banca, nome_file, formato, righe, creato) VALUES (?, ?, ?, ?, ?)",
      {c.banca, c.nome_file, c.formato, c.righe_json, orologio::formatta(orologio::adesso(), "%Y-%m-%d %H:%M:%S")});
  t.commit();
  return id;
}

// Age is not checked here: an upload older than a day can still be read until the next save
// removes it.
std::optional<Caricamento> caricamento(Connessione& db, long long id) {
  auto r = db.query_one("SELECT * FROM banca_caricamenti WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return Caricamento{id, r->testo("banca"), r->testo("nome_file"), r->testo("formato"), r->testo("righe")};
}

void elimina_caricamento(Connessione& db, long long id) { db.esegui("DELETE FROM banca_caricamenti WHERE id = ?", {id}); }

std::vector<Riga> importazioni(Connessione& db, long long quante) {
  return db.query("SELECT * FROM banca_importazioni ORDER BY data_importazione DESC, id DESC LIMIT ?", {quante});
}

std::vector<std::string> banche(Connessione& db) {
  std::vector<std::string> nomi;
  // Imports stored without a bank name are left out, so the form gets no empty choice.
  for (const auto& r : db.query("SELECT DISTINCT banca FROM banca_importazioni WHERE banca <> '' ORDER BY banca")) {
    nomi.push_back(r.testo("banca"));
  }
  return nomi;
}

}  // namespace velmora::banca
