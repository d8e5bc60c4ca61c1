// Attachments no row names, and the clean-up at start.
#include <algorithm>
#include <set>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/disco.h"
#include "velmora/numeri.h"
#include "velmora/services/allegati.h"
#include "velmora/services/backup.h"
#include "velmora/services/manutenzione.h"

namespace velmora::manutenzione {

namespace {

fs::path cartella_orfani() { return config::percorsi().DATA_DIR / CARTELLA_ORFANI; }

// The files the attachment rows stand for, as canonical paths.
std::set<fs::path> file_registrati(Connessione& db) {
  // Each kind of owner has its own attachments table and owner column, so one query is built for
  // each. A row for which file_attuale() finds no file adds nothing. The paths must be made
  // canonical in the same way as in sposta_allegati_orfani(), or one file spelt in two ways would
  // pass for an orphan.
  std::set<fs::path> out;
  for (const allegati::Proprietario* p : {&allegati::INQUILINO, &allegati::OSPITE, &allegati::CONTRATTO, &allegati::SPESA}) {
    const std::string colonna(p->colonna.testo());
    for (const auto& r : db.query("SELECT percorso, " + colonna + " AS proprietario FROM " +
                                  std::string(p->tabella_allegati.testo()))) {
      if (auto f = allegati::file_attuale(r.testo("percorso"), *p, r.intero("proprietario"))) {
        std::error_code ec;
        out.insert(fs::weakly_canonical(*f, ec));
      }
    }
  }
  return out;
}

// `voluto`, or the same name with "_2", "_3", … before its extension: the
// first that is free.
fs::path nome_libero(const fs::path& voluto) {
  std::error_code ec;
  fs::path candidato = voluto;
  // symlink_status() does not follow links, so a dangling link also counts as taken. With "a.pdf"
  // and "a_2.pdf" present the result is "a_3.pdf".
  for (int n = 2; fs::exists(fs::symlink_status(candidato, ec)); ++n) {
    candidato = voluto.parent_path() / (voluto.stem().string() + "_" + std::to_string(n) + voluto.extension().string());
  }
  return candidato;
}

}  // namespace

int sposta_allegati_orfani(Connessione& db) {
  const fs::path& allegati_dir = config::percorsi().ALLEGATI_DIR;
  std::error_code ec;
  if (!fs::is_directory(allegati_dir, ec)) return 0;
  // Read whole before anything moves: a store that cannot be read moves nothing.
  const auto registrati = file_registrati(db);
  // Orphans are collected first and moved after the walk, so no rename disturbs the directory
  // iterator.
  std::vector<fs::path> orfani;
  for (fs::recursive_directory_iterator it(allegati_dir, fs::directory_options::skip_permission_denied, ec), fine;
       !ec && it != fine; it.increment(ec)) {
    // Symbolic links are not followed and so are never moved.
    if (!fs::is_regular_file(it->symlink_status(ec))) continue;
    std::error_code ec2;
    if (!registrati.contains(fs::weakly_canonical(it->path(), ec2))) orfani.push_back(it->path());
  }
  // A walk that broke off halfway moves nothing, not even the orphans already found.
  if (ec) return 0;
  int spostati = 0;
  for (const auto& f : orfani) {
    // The path below the attachments folder is kept, so files of the same name from different
    // subfolders stay apart.
    fs::path posto = nome_libero(cartella_orfani() / f.lexically_relative(allegati_dir));
    std::error_code ec2;
    fs::create_directories(posto.parent_path(), ec2);
    fs::rename(f, posto, ec2);
    // A file that cannot be moved stays where it is, is not counted, and does not stop the others.
    if (!ec2) {
      ++spostati;
      disco::sincronizza_cartella(posto.parent_path());
    }
  }
  if (spostati) disco::sincronizza_cartella(allegati_dir);
  return spostati;
}

std::vector<FileOrfano> allegati_orfani() {
  std::vector<FileOrfano> out;
  const fs::path cartella = cartella_orfani();
  std::error_code ec;
  if (!fs::is_directory(cartella, ec)) return out;
  for (fs::recursive_directory_iterator it(cartella, fs::directory_options::skip_permission_denied, ec), fine;
       !ec && it != fine; it.increment(ec)) {
    if (!fs::is_regular_file(it->symlink_status(ec))) continue;
    std::error_code ec2;
    auto byte = fs::file_size(it->path(), ec2);
    if (ec2) continue;
    // Size in KB with one decimal: 1536 bytes give 1.5.
    out.push_back({it->path().lexically_relative(cartella).generic_string(),
                   arrotonda(static_cast<double>(byte) / 1024.0, 1)});
  }
  // Directory iteration has no defined order, so the names are sorted.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.nome < b.nome; });
  return out;
}

std::string percorso_orfani() { return cartella_orfani().string(); }

// Two separate try blocks: a failed removal of partial files does not keep the orphans from being
// moved, and no exception reaches the caller.
void pulizia_avvio() {
  try {
    backup::rimuovi_parziali();
  } catch (...) {
  }
  try {
    auto db = database::connect();
    sposta_allegati_orfani(*db);
  } catch (...) {
  }
}

}  // namespace velmora::manutenzione
