/*
 * Prepares the Alloggiati Web text file of one stay and writes it to disk. _genera_file_txt asks
 * prepara_contenuto for the bytes, which come from genera_contenuto and are withheld if
 * controlla_codici finds a code it cannot confirm in the official tables. Only then is a name
 * built from the arrival date and the property, and scrivi_intero puts the file in place through a
 * temporary one. Problems with the data travel back as messages, gathered so that the user sees
 * them together.
 */
#include "velmora/services/alloggiati_file.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <system_error>

#include "velmora/config.h"
#include "velmora/date.h"
#include "velmora/disco.h"
#include "velmora/services/alloggiati.h"
#include "velmora/services/soggiorni.h"
#include "velmora/testo.h"

namespace velmora::alloggiati {

namespace fs = std::filesystem;

// Keeps letters and digits of any script, blanks, "_" and "-", and drops the rest, path separators
// and dots included. "Casa d'Oro / 2" becomes "Casa_dOro__2": the slash goes, and the blanks on
// both sides of it stay. A name with nothing left becomes "immobile", so the result is never
// empty.
std::string _nome_sicuro(std::string_view nome) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(nome.data(), static_cast<int32_t>(nome.size())));
  std::u32string tenuti;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (u_isalnum(c) || c == ' ' || c == '_' || c == '-') tenuti += static_cast<char32_t>(c);
  }
  size_t inizio = tenuti.find_first_not_of(U' ');
  if (inizio == std::u32string::npos) return "immobile";
  tenuti = tenuti.substr(inizio, tenuti.find_last_not_of(U' ') - inizio + 1);
  // The limit counts code points, not bytes, so a character is never cut in half. The cut comes
  // after the trimming and may leave a blank at the end, which turns into "_".
  if (tenuti.size() > 30) tenuti.resize(30);
  icu::UnicodeString out;
  for (char32_t c : tenuti) out.append(static_cast<UChar32>(c == U' ' ? U'_' : c));
  std::string testo;
  out.toUTF8String(testo);
  return testo;
}

// "2024-07-05" and "Casa Blu" give "alloggiati_2024-07-05_Casa_Blu.txt". Two stays with the same
// arrival date and property name share a file name, so the later file replaces the earlier one.
std::string nome_file_txt(std::string_view data_arrivo, std::string_view immobile) {
  // A stored date that is not ISO must not bring a path separator into the name.
  std::string data = date::leggi_iso(data_arrivo) ? std::string(data_arrivo) : _nome_sicuro(data_arrivo);
  return "alloggiati_" + data + "_" + _nome_sicuro(immobile) + ".txt";
}

// The destination is touched only by the final rename, so a failed write leaves an earlier file of
// that name as it was. On failure the temporary file is removed.
void scrivi_intero(const fs::path& destinazione, std::string_view contenuto) {
  const fs::path temporaneo = disco::percorso_provvisorio(destinazione);
  {
    std::ofstream out(temporaneo, std::ios::binary | std::ios::trunc);
    out.write(contenuto.data(), static_cast<std::streamsize>(contenuto.size()));
    // Closing flushes what is still buffered, and a full disk may show only then, so the stream is
    // tested after it. The sync comes before the rename, so that the new name does not point at
    // data not yet on disk.
    out.close();
    const int sincronizzato = out ? disco::sincronizza_file(temporaneo) : 0;
    if (!out || sincronizzato) {
      // Taken before the removal, which could change errno.
      const int numero = sincronizzato ? sincronizzato : errno;
      std::error_code ec;
      fs::remove(temporaneo, ec);
      disco::scrittura_fallita("Impossibile scrivere il file " + destinazione.filename().string(), numero);
    }
  }
  std::error_code ec;
  fs::rename(temporaneo, destinazione, ec);
  if (ec) {
    // Must be copied here, because the removal below reuses and overwrites `ec`.
    const int numero = ec.value();  // the system's reason, for the message
    fs::remove(temporaneo, ec);
    disco::scrittura_fallita("Impossibile scrivere il file " + destinazione.filename().string(), numero);
  }
}

namespace {

// `nome` is joined into the SQL text, so it must be a constant of the program and never user
// input. `descrizione` carries its own article to fit the message in controlla_codici.
struct Tabella {
  const char* nome;
  const char* descrizione;
};
constexpr Tabella COMUNI{"comuni", "dei comuni"};
constexpr Tabella STATI{"codici_stati_alloggiati", "degli stati"};
constexpr Tabella DOCUMENTI{"tipi_documento", "dei tipi di documento"};

bool in_tabella(Connessione& db, const Tabella& t, const std::string& codice) {
  return db.query_one(std::string("SELECT 1 AS c FROM ") + t.nome + " WHERE codice = ?", {codice}).has_value();
}

// One row is enough: a table that exists but is empty counts as not loaded.
bool caricata(Connessione& db, const Tabella& t) {
  return db.query_one(std::string("SELECT 1 AS c FROM ") + t.nome + " LIMIT 1").has_value();
}

std::string valore(const Riga& r, const char* colonna) { return r.ha(colonna) ? trim(r.testo(colonna)) : ""; }

}  // namespace

std::vector<std::string> controlla_codici(Connessione& db, const std::vector<OspiteConTipo>& ospiti) {
  std::vector<std::string> messaggi;
  std::vector<const Tabella*> mancanti;
  // Guests of one stay share most codes (citizenship, place of issue): each
  // table and each code is looked up once per check.
  std::map<const Tabella*, bool> caricate;
  // Keyed by table and code together, since the same code can be looked up in two tables with
  // different answers. Tables are told apart by address, so each must remain a single object.
  std::map<std::pair<const Tabella*, std::string>, bool> trovati;
  auto e_caricata = [&](const Tabella* t) {
    auto [it, nuova] = caricate.try_emplace(t, false);
    if (nuova) it->second = caricata(db, *t);
    return it->second;
  };
  auto e_in_tabella = [&](const Tabella* t, const std::string& codice) {
    auto [it, nuova] = trovati.try_emplace({t, codice}, false);
    if (nuova) it->second = in_tabella(db, *t, codice);
    return it->second;
  };
  auto cerca = [&](const std::string& chi, const char* etichetta, const std::string& codice,
                   std::initializer_list<const Tabella*> tabelle) {
    // An empty code is not reported here: valida_ospite already lists the required fields left
    // blank, and a blank place of issue is let through.
    if (codice.empty()) return;
    std::vector<const Tabella*> non_caricate;
    for (const Tabella* t : tabelle) {
      if (!e_caricata(t))
        non_caricate.push_back(t);
      else if (e_in_tabella(t, codice))
        return;
    }
    // Not found: unknown, unless a table it could be in is not there to say.
    if (non_caricate.empty()) {
      messaggi.push_back(chi + ": il codice «" + codice + "» del campo «" + etichetta +
                         "» non è nelle tabelle ufficiali; sceglierlo di nuovo nella scheda dell'ospite.");
    }
    // Each missing table is noted once, in the order it was first needed, however many guests
    // depend on it.
    for (const Tabella* t : non_caricate) {
      if (std::find(mancanti.begin(), mancanti.end(), t) == mancanti.end()) mancanti.push_back(t);
    }
  };
  for (const auto& [o, tipo] : ospiti) {
    const std::string chi = trim(valore(o, "cognome") + " " + valore(o, "nome"));
    // The same test genera_record uses to choose between the two birth codes, so the code checked
    // is the one the record will carry.
    if (_nato_estero(o))
      cerca(chi, "Stato di nascita", valore(o, "stato_nascita_cod"), {&STATI});
    else
      cerca(chi, "Comune di nascita", valore(o, "comune_nascita_cod"), {&COMUNI});
    cerca(chi, "Cittadinanza", valore(o, "cittadinanza_cod"), {&STATI});
    if (_richiede_documento(tipo)) {
      cerca(chi, "Tipo documento", valore(o, "tipo_documento"), {&DOCUMENTI});
      // A place of issue may be a municipality or a state, and a match in either is enough. If the
      // municipalities are not loaded and the states lack the code, the message is about the
      // missing table, not about a wrong code.
      cerca(chi, "Luogo di rilascio", valore(o, "luogo_rilascio_cod"), {&COMUNI, &STATI});
    }
  }
  for (const Tabella* t : mancanti) {
    messaggi.push_back(std::string("La tabella ufficiale ") + t->descrizione +
                       " non è caricata (vedi «Tabelle ufficiali» nelle impostazioni): i codici degli ospiti "
                       "non si possono controllare, e il file non si prepara senza controllo.");
  }
  return messaggi;
}

std::pair<std::optional<std::string>, std::vector<std::string>> prepara_contenuto(Connessione& db,
                                                                                  long long soggiorno_id) {
  auto soggiorno = soggiorni::carica_con_immobile(db, soggiorno_id);
  if (!soggiorno) return {std::nullopt, {SOGGIORNO_NON_TROVATO}};
  auto ospiti = soggiorni::ospiti_con_tipo(db, soggiorno_id);
  if (ospiti.empty()) return {std::nullopt, {SENZA_OSPITI_FILE}};
  auto esito = genera_contenuto(*soggiorno, ospiti);
  // Runs even when genera_contenuto has refused, so all the messages come out in one go. The
  // guests are passed in file order because that step also turns a lone guest into "singolo",
  // whose document codes then have to be checked whatever role was stored.
  for (auto& m : controlla_codici(db, in_ordine_di_invio(ospiti))) esito.second.push_back(std::move(m));
  // A code refused takes the file back: nothing goes out unchecked.
  if (!esito.second.empty()) esito.first.reset();
  return esito;
}

Esito<FileTxt> _genera_file_txt(Connessione& db, long long soggiorno_id) {
  auto [contenuto, messaggi] = prepara_contenuto(db, soggiorno_id);
  if (!contenuto) return Errori{{messaggi.begin(), messaggi.end()}};
  auto soggiorno = soggiorni::carica_con_immobile(db, soggiorno_id);
  // scrivi_intero creates no folders, so they must exist before it is called.
  config::ensure_dirs();
  std::string nome = nome_file_txt(soggiorno->testo("data_arrivo"), soggiorno->testo("immobile"));
  fs::path percorso = config::percorsi().ALLOGGIATI_DIR / nome;
  scrivi_intero(percorso, *contenuto);
  return FileTxt{percorso, std::move(nome)};
}

}  // namespace velmora::alloggiati
