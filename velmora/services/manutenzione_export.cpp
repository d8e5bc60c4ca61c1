// The full export archive: one ZIP file with the database and every file of
// the user's, compressed entry by entry straight from disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/disco.h"
#include "velmora/orologio.h"
#include "velmora/services/backup.h"
#include "velmora/services/manutenzione.h"
#include "velmora/testo.h"

namespace velmora::manutenzione {

namespace {

struct Voce {
  std::string nome;  // inside the archive, "/" between folders
  fs::path file;
};

// The regular files under `cartella` at any depth, by path, named under
// `prefisso`. Links are not followed: the archive holds the folder's own files.
void aggiungi_cartella(std::vector<Voce>& voci, const fs::path& cartella, const std::string& prefisso) {
  std::error_code ec;
  if (!fs::is_directory(cartella, ec)) return;
  std::vector<Voce> trovate;
  for (fs::recursive_directory_iterator it(cartella, fs::directory_options::skip_permission_denied, ec), fine;
       !ec && it != fine; it.increment(ec)) {
    if (!fs::is_regular_file(it->symlink_status(ec))) continue;
    trovate.push_back({prefisso + it->path().lexically_relative(cartella).generic_string(), it->path()});
  }
  if (ec) throw std::runtime_error("Impossibile leggere la cartella " + cartella.string() + ": " + ec.message());
  std::sort(trovate.begin(), trovate.end(), [](const Voce& a, const Voce& b) { return a.nome < b.nome; });
  voci.insert(voci.end(), trovate.begin(), trovate.end());
}

// The logo and signature files directly in the data folder, logo first.
void aggiungi_immagini(std::vector<Voce>& voci) {
  std::error_code ec;
  for (const char* base : {"logo.", "firma."}) {
    std::vector<Voce> trovate;
    for (const auto& voce : fs::directory_iterator(config::percorsi().DATA_DIR, ec)) {
      std::string nome = voce.path().filename().string();
      if (inizia_con(nome, base) && fs::is_regular_file(voce.symlink_status(ec))) trovate.push_back({nome, voce.path()});
    }
    std::sort(trovate.begin(), trovate.end(), [](const Voce& a, const Voce& b) { return a.nome < b.nome; });
    voci.insert(voci.end(), trovate.begin(), trovate.end());
  }
}

[[noreturn]] void fallito(zip_t* za, const std::string& cosa) {
  std::string perche = za ? zip_strerror(za) : "errore sconosciuto";
  throw std::runtime_error("Impossibile scrivere l'archivio (" + cosa + "): " + perche);
}

// Each entry is a source that libzip opens, compresses and closes in turn
// while it writes the archive: one file's buffers at a time, never the whole.
void scrivi_archivio(const fs::path& destinazione, const std::vector<Voce>& voci) {
  int errore = 0;
  zip_t* za = zip_open(destinazione.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errore);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, errore);
    std::string perche = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw std::runtime_error("Impossibile creare l'archivio " + destinazione.string() + ": " + perche);
  }
  try {
    for (const auto& v : voci) {
      zip_source_t* src = zip_source_file(za, v.file.c_str(), 0, -1);
      if (!src) fallito(za, v.nome);
      zip_int64_t i = zip_file_add(za, v.nome.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (i < 0) {
        zip_source_free(src);
        fallito(za, v.nome);
      }
      if (zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0) != 0) fallito(za, v.nome);
    }
  } catch (...) {
    zip_discard(za);
    throw;
  }
  if (zip_close(za) != 0) {
    std::string perche = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("Impossibile scrivere l'archivio " + destinazione.string() + ": " + perche);
  }
}

// Owner-only rights and the bytes on disk before the rename makes it visible.
void privato_e_su_disco(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Impossibile aprire l'archivio " + file.string());
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("Impossibile completare l'archivio " + file.string());
}

}  // namespace

fs::path esporta_tutto() {
  config::ensure_dirs();
  const auto& p = config::percorsi();
  const fs::path copia_db = p.BACKUP_DIR / "_export_db.db";
  const fs::path archivio = p.EXPORT_DIR / ("Velmora_completo_" + orologio::oggi() + ".zip");
  const fs::path provvisorio = disco::percorso_provvisorio(archivio);
  std::error_code ec;
  try {
    backup::backup_manuale(copia_db);
    std::vector<Voce> voci{{"database.db", copia_db}};
    aggiungi_immagini(voci);
    aggiungi_cartella(voci, p.ALLEGATI_DIR, "allegati/");
    aggiungi_cartella(voci, p.RICEVUTE_DIR, "ricevute/");
    aggiungi_cartella(voci, p.ALLOGGIATI_DIR, "alloggiati/");
    scrivi_archivio(provvisorio, voci);
    privato_e_su_disco(provvisorio);
    fs::rename(provvisorio, archivio);
  } catch (...) {
    fs::remove(copia_db, ec);
    fs::remove(provvisorio, ec);
    throw;
  }
  fs::remove(copia_db, ec);
  disco::sincronizza_cartella(p.EXPORT_DIR);
  return archivio;
}

}  // namespace velmora::manutenzione
