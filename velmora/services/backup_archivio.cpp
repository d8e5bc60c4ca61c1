/*
 * Packs the database copy and the user's files into one ZIP archive and, for a restore, takes them
 * out again in two stages. On the way out, file_utente lists what belongs in the archive and
 * scrivi_zip writes the entries it is given. On the way back, estrai_zip unpacks into a staging
 * folder laid out like the data folder, and sposta_al_loro_posto then moves the staged files over
 * the live ones, so that a damaged archive can be found out before a live file is replaced.
 * posto_voce decides which entry names are accepted, and its prefixes must stay equal to those
 * file_utente writes.
 */
#include "velmora/services/backup_archivio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "velmora/librerie/archivi.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "velmora/config.h"
#include "velmora/disco.h"
#include "velmora/testo.h"

namespace velmora::backup {

namespace {

// The regular files under `cartella` at any depth, by path, named under
// `prefisso`. Links are not followed: the archive holds the folder's own files.
void aggiungi_cartella(std::vector<VoceArchivio>& voci, const fs::path& cartella, const std::string& prefisso) {
  std::error_code ec;
  // A folder that does not exist adds no entries and is no error: a store without receipts still
  // gets its archive.
  if (!fs::is_directory(cartella, ec)) return;
  std::vector<VoceArchivio> trovate;
  for (fs::recursive_directory_iterator it(cartella, fs::directory_options::skip_permission_denied, ec), fine;
       !ec && it != fine; it.increment(ec)) {
    if (!fs::is_regular_file(it->symlink_status(ec))) continue;
    trovate.push_back({prefisso + it->path().lexically_relative(cartella).generic_string(), it->path()});
  }
  // A walk that broke off must not pass for a complete list, or the archive would lack files
  // without anyone being told.
  if (ec) throw fs::filesystem_error("lettura della cartella", cartella, ec);
  std::sort(trovate.begin(), trovate.end(), [](const auto& a, const auto& b) { return a.nome < b.nome; });
  voci.insert(voci.end(), trovate.begin(), trovate.end());
}

// The slash test matters for a name such as "logo.d/x.png", which begins like a logo but lies in a
// folder of its own.
bool immagine_proprietario(std::string_view nome) {
  return nome.find('/') == std::string_view::npos && (inizia_con(nome, "logo.") || inizia_con(nome, "firma."));
}

// The logo and signature files directly in the data folder, logo first.
void aggiungi_immagini(std::vector<VoceArchivio>& voci) {
  std::error_code ec;
  for (const char* base : {"logo.", "firma."}) {
    std::vector<VoceArchivio> trovate;
    for (const auto& voce : fs::directory_iterator(config::percorsi().DATA_DIR, ec)) {
      std::string nome = voce.path().filename().string();
      if (inizia_con(nome, base) && fs::is_regular_file(voce.symlink_status(ec))) trovate.push_back({nome, voce.path()});
    }
    std::sort(trovate.begin(), trovate.end(), [](const auto& a, const auto& b) { return a.nome < b.nome; });
    voci.insert(voci.end(), trovate.begin(), trovate.end());
  }
}

// The system's error number behind a libzip failure, 0 when it has none.
int numero_di(zip_error_t* e) {
  return lib::archivi().zip_error_system_type(e) == ZIP_ET_SYS ? lib::archivi().zip_error_code_system(e) : 0;
}

[[noreturn]] void scrittura_zip_fallita(int numero) {
  disco::scrittura_fallita("non è stato possibile scrivere l'archivio", numero);
}

// Owner-only rights and the bytes on disk before a rename makes it visible.
void privato_e_su_disco(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) scrittura_zip_fallita(errno);
  int numero = 0;
  // The error number is taken before close, which may change errno. Zero means success here, so a
  // failure that left errno at zero is reported as EIO.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::fsync(fd) != 0) numero = errno ? errno : EIO;
  ::close(fd);
  if (numero) scrittura_zip_fallita(numero);
}

// Each part of a relative name inside its folder: no "..", ".", empty part,
// backslash or NUL.
bool parti_sicure(std::string_view resto) {
  if (resto.empty()) return false;
  for (const auto& parte : dividi(resto, '/')) {
    // The length 2 is given so that the NUL counts as one of the characters searched for; a plain
    // literal would end at it. Empty parts are refused because a rest that starts with "/" is an
    // absolute path, and joining it to a folder would drop the folder.
    if (parte.empty() || parte == "." || parte == ".." || parte.find_first_of(std::string_view("\\\0", 2)) !=
                                                              std::string::npos) {
      return false;
    }
  }
  return true;
}

// The folders of the data folder an archive holds, by their prefix inside it.
std::vector<std::pair<std::string, fs::path>> cartelle_archivio() {
  const auto& p = config::percorsi();
  // The name inside the archive is fixed, while the place on disk follows the configuration. The
  // slash belongs to the prefix: "ricevute_alloggiati/x" does not begin with "ricevute/", so the
  // order of the pairs does not matter.
  return {{"allegati/", p.ALLEGATI_DIR.lexically_relative(p.DATA_DIR)},
          {"ricevute/", p.RICEVUTE_DIR.lexically_relative(p.DATA_DIR)},
          {"alloggiati/", p.ALLOGGIATI_DIR.lexically_relative(p.DATA_DIR)},
          // Archives made before the police receipts were kept have no such entries.
          {"ricevute_alloggiati/", p.RICEVUTE_ALLOGGIATI_DIR.lexically_relative(p.DATA_DIR)}};
}

// Copies one entry to `file` (created new) and puts it on disk.
void estrai_voce(zip_t* za, zip_uint64_t indice, const fs::path& file) {
  fs::create_directories(file.parent_path());
  zip_file_t* zf = lib::archivi().zip_fopen_index(za, indice, 0);
  if (!zf) throw ErroreBackup("l'archivio scelto è danneggiato: scegli un altro backup.");
  // A file already there is emptied first, so when two entries lead to the same place the later
  // one stands.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    int numero = errno;
    lib::archivi().zip_fclose(zf);
    disco::scrittura_fallita("non è stato possibile estrarre l'archivio", numero);
  }
  char buf[1 << 16];
  int numero = 0;
  bool letto = true;
  for (;;) {
    zip_int64_t n = lib::archivi().zip_fread(zf, buf, sizeof buf);
    // A negative count is a fault of the archive, for example data that does not match its
    // checksum. It is kept apart from a write error because the landlord needs a different message
    // for each.
    if (n < 0) {
      letto = false;
      break;
    }
    if (n == 0) break;
    // A write may take only part of the buffer: with 65536 bytes read and 40000 written, the next
    // turn writes the remaining 25536. An interrupted call (EINTR) is simply tried again.
    for (zip_int64_t fatto = 0; fatto < n && !numero;) {
      ssize_t w = ::write(fd, buf + fatto, static_cast<size_t>(n - fatto));
      if (w < 0) {
        if (errno != EINTR) numero = errno;
      } else {
        fatto += w;
      }
    }
    if (numero) break;
  }
  // Only a complete file is worth syncing. Both handles are closed before either error is thrown,
  // since nothing else would release them.
  if (!numero && letto && ::fdatasync(fd) != 0) numero = errno ? errno : EIO;
  ::close(fd);
  lib::archivi().zip_fclose(zf);
  if (!letto) throw ErroreBackup("l'archivio scelto è danneggiato: scegli un altro backup.");
  if (numero) disco::scrittura_fallita("non è stato possibile estrarre l'archivio", numero);
}

}  // namespace

std::vector<VoceArchivio> file_utente() {
  const auto& p = config::percorsi();
  std::vector<VoceArchivio> voci;
  aggiungi_immagini(voci);
  aggiungi_cartella(voci, p.ALLEGATI_DIR, "allegati/");
  aggiungi_cartella(voci, p.RICEVUTE_DIR, "ricevute/");
  aggiungi_cartella(voci, p.ALLOGGIATI_DIR, "alloggiati/");
  aggiungi_cartella(voci, p.RICEVUTE_ALLOGGIATI_DIR, "ricevute_alloggiati/");
  return voci;
}

// Each entry is a source that libzip opens, compresses and closes in turn
// while it writes the archive: one file's buffers at a time, never the whole.
void scrivi_zip(const fs::path& destinazione, const std::vector<VoceArchivio>& voci, bool comprimi) {
  int errore = 0;
  zip_t* za = lib::archivi().zip_open(destinazione.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &errore);
  if (!za) {
    zip_error_t e;
    lib::archivi().zip_error_init_with_code(&e, errore);
    int numero = numero_di(&e);
    lib::archivi().zip_error_fini(&e);
    scrittura_zip_fallita(numero);
  }
  // The error number is read first because zip_discard frees the archive that holds it. Discarding
  // also drops the queued entries without writing them.
  auto fallito = [&] {
    int numero = numero_di(lib::archivi().zip_get_error(za));
    lib::archivi().zip_discard(za);
    scrittura_zip_fallita(numero);
  };
  for (const auto& v : voci) {
    zip_source_t* src = lib::archivi().zip_source_file(za, v.file.c_str(), 0, -1);
    if (!src) fallito();
    zip_int64_t i = lib::archivi().zip_file_add(za, v.nome.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // The archive owns the source only once zip_file_add has succeeded; after a failure it must be
    // freed here.
    if (i < 0) {
      lib::archivi().zip_source_free(src);
      fallito();
    }
    if (lib::archivi().zip_set_file_compression(za, static_cast<zip_uint64_t>(i),
                                                comprimi ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
      fallito();
    }
  }
  // The entries are only queued until this call, which reads the files and writes the archive. A
  // file that cannot be read therefore shows up here, and after a failure the handle is still
  // open, so it has to be discarded.
  if (lib::archivi().zip_close(za) != 0) fallito();
  privato_e_su_disco(destinazione);
}

// A file that cannot be opened or has fewer than four bytes gives false. So does a ZIP without
// entries, which starts with a different signature.
bool e_archivio_zip(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char firma[4] = {};
  return in.read(firma, 4) && std::string_view(firma, 4) == std::string_view("PK\x03\x04", 4);
}

// For example "allegati/a/b.pdf" leaves "a/b.pdf", which is joined to the attachments folder,
// while "allegati/../b.pdf" gets no place. A folder entry such as "allegati/" leaves an empty rest
// and gets none either.
std::optional<fs::path> posto_voce(std::string_view nome) {
  if (nome.find('\0') != std::string_view::npos) return std::nullopt;
  if (immagine_proprietario(nome) && parti_sicure(nome)) return fs::path(std::string(nome));
  for (const auto& [prefisso, cartella] : cartelle_archivio()) {
    if (inizia_con(nome, prefisso) && parti_sicure(nome.substr(prefisso.size()))) {
      return cartella / std::string(nome.substr(prefisso.size()));
    }
  }
  return std::nullopt;
}

void estrai_zip(const fs::path& archivio, const fs::path& db, const fs::path& cartella) {
  int errore = 0;
  zip_t* za = lib::archivi().zip_open(archivio.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &errore);
  if (!za) throw ErroreBackup("l'archivio scelto è danneggiato o non è un archivio ZIP: scegli un altro backup.");
  // Closes the archive on every way out, including the exceptions thrown by estrai_voce.
  // Discarding is enough because nothing in it was changed.
  struct Chiudi {
    zip_t* za;
    ~Chiudi() { lib::archivi().zip_discard(za); }
  } chiudi{za};
  zip_int64_t n = lib::archivi().zip_get_num_entries(za, 0);
  bool con_database = false;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* c = lib::archivi().zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!c) continue;
    std::string_view nome(c);
    // The database goes to its own path, outside the staging folder, so that sposta_al_loro_posto
    // does not move it with the user's files. Entries without a place are passed over without an
    // error.
    if (nome == VOCE_DATABASE) {
      estrai_voce(za, static_cast<zip_uint64_t>(i), db);
      con_database = true;
    } else if (auto posto = posto_voce(nome)) {
      estrai_voce(za, static_cast<zip_uint64_t>(i), cartella / *posto);
    }
  }
  // Known only after the whole archive has been read, so files may already lie in `cartella` when
  // this is thrown.
  if (!con_database) {
    throw ErroreBackup("l'archivio scelto non contiene un database di Velmora: scegli un backup (.db) o un archivio "
                       "creato da Velmora.");
  }
}

void sposta_al_loro_posto(const fs::path& cartella) {
  const fs::path& dati = config::percorsi().DATA_DIR;
  // The list is completed before the first move, because renaming files while walking the same
  // tree could upset the walk. The folder must exist: the iterator throws otherwise.
  std::vector<fs::path> file;
  for (fs::recursive_directory_iterator it(cartella), fine; it != fine; ++it) {
    if (fs::is_regular_file(it->symlink_status())) file.push_back(it->path());
  }
  for (const auto& f : file) {
    fs::path posto = dati / f.lexically_relative(cartella);
    fs::create_directories(posto.parent_path());
    std::error_code ec;
    fs::rename(f, posto, ec);
    if (ec == std::errc::cross_device_link) {
      // The backup folder on another disk than its place: a copy, then the staged file goes.
      fs::copy_file(f, posto, fs::copy_options::overwrite_existing);
      // The copy must be on disk before the staged file is removed, or a power cut could lose
      // both.
      if (int numero = disco::sincronizza_file(posto)) {
        throw fs::filesystem_error("sync", posto, std::error_code(numero, std::generic_category()));
      }
      fs::remove(f);
    } else if (ec) {
      // Stops at the first failure. Files already moved stay in place and the others stay staged,
      // so a later call can go on with them.
      throw fs::filesystem_error("rename", f, posto, ec);
    }
  }
  // A rename lasts through a power cut only when the folder that received it is synced too. The
  // set does this once for each folder, however many files it received.
  std::set<fs::path> cartelle;
  for (const auto& f : file) cartelle.insert(dati / f.parent_path().lexically_relative(cartella));
  for (const auto& c : cartelle) disco::sincronizza_cartella(c);
  // Reached only when all the listed files have been moved; what remains is mostly empty folders.
  fs::remove_all(cartella);
}

}  // namespace velmora::backup
