#include "velmora/services/allegati.h"

#include <string>

#include "velmora/config.h"

namespace velmora::allegati {

namespace fs = std::filesystem;

bool dentro_cartella(const fs::path& percorso) {
  if (percorso.empty()) return false;
  std::error_code ec;
  fs::path cartella = fs::weakly_canonical(config::percorsi().ALLEGATI_DIR, ec);
  if (ec) return false;
  fs::path file = fs::weakly_canonical(percorso, ec);
  if (ec) return false;
  fs::path relativo = file.lexically_relative(cartella);
  if (relativo.empty() || relativo == ".") return false;
  return *relativo.begin() != "..";
}

void elimina_file(std::string_view percorso) {
  fs::path p{std::string(percorso)};
  if (!dentro_cartella(p)) return;
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) fs::remove(p, ec);
}

std::vector<Riga> di(Connessione& db, const Proprietario& proprietario, long long id) {
  return db.query("SELECT * FROM " + std::string(proprietario.tabella_allegati.testo()) + " WHERE " +
                      std::string(proprietario.colonna.testo()) + " = ? ORDER BY data_inserimento DESC, id DESC",
                  {id});
}

bool elimina_proprietario(Connessione& db, const Proprietario& proprietario, long long id,
                          std::initializer_list<Legame> legami, const std::function<void(Connessione&)>& poi) {
  const std::string allegati(proprietario.tabella_allegati.testo());
  const std::string colonna(proprietario.colonna.testo());
  std::vector<std::string> file;
  {
    Transazione t(db);
    if (!righe::esiste(db, proprietario.tabella, id)) return false;
    for (const auto& r : db.query("SELECT percorso FROM " + allegati + " WHERE " + colonna + " = ?", {id})) {
      file.push_back(r.testo("percorso"));
    }
    db.esegui("DELETE FROM " + allegati + " WHERE " + colonna + " = ?", {id});
    for (const auto& l : legami) {
      db.esegui("DELETE FROM " + std::string(l.tabella.testo()) + " WHERE " + std::string(l.colonna.testo()) + " = ?",
                {id});
    }
    db.esegui("DELETE FROM " + std::string(proprietario.tabella.testo()) + " WHERE id = ?", {id});
    if (poi) poi(db);
    t.commit();
  }
  // The files go only once their rows are gone for good.
  for (const auto& p : file) elimina_file(p);
  return true;
}

}  // namespace velmora::allegati
