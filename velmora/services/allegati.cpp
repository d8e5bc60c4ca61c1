#include "velmora/services/allegati.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "velmora/config.h"
#include "velmora/disco.h"
#include "velmora/piega.h"
#include "velmora/testo.h"

namespace velmora::allegati {

namespace fs = std::filesystem;

namespace {

// Longest safe name kept in a stored name: with the prefix, the id, the time
// and a copy number the whole stays well under the 255 bytes file systems allow.
constexpr size_t LUNGHEZZA_MASSIMA = 180;
// An extension longer than this is not worth keeping whole when shortening.
constexpr size_t ESTENSIONE_MASSIMA = 16;
// Copies of one stored name tried before giving up.
constexpr int COPIE_MASSIME = 10000;
// An upload's name in the attachments folder until it gets its own: a dot
// first, which no stored name has, and six characters from mkostemp.
constexpr std::string_view PREFISSO_CARICAMENTO = ".caricamento-";
constexpr size_t CARATTERI_CASUALI = 6;

bool spazio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool carattere_sicuro(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// The name decomposed (compatibility forms too) with everything outside ASCII dropped.
std::string solo_ascii(std::string_view nome) {
  std::string out;
  for (char c : senza_segni(nome)) {
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  }
  return out;
}

bool riservato_windows(std::string_view nome) {
  std::string radice = minuscolo_ascii(nome.substr(0, nome.find('.')));
  if (radice == "con" || radice == "prn" || radice == "aux" || radice == "nul") return true;
  return radice.size() == 4 && (radice.starts_with("com") || radice.starts_with("lpt")) && radice[3] >= '0' &&
         radice[3] <= '9';
}

// "nome.ext" as ("nome", ".ext"); no extension when there is no dot after the first character.
std::pair<std::string_view, std::string_view> dividi_estensione(std::string_view nome) {
  size_t punto = nome.rfind('.');
  if (punto == std::string_view::npos || punto == 0) return {nome, {}};
  return {nome.substr(0, punto), nome.substr(punto)};
}

std::string accorcia(std::string_view sicuro) {
  if (sicuro.size() <= LUNGHEZZA_MASSIMA) return std::string(sicuro);
  auto [radice, estensione] = dividi_estensione(sicuro);
  if (estensione.size() > ESTENSIONE_MASSIMA) estensione = {};
  return std::string(radice.substr(0, LUNGHEZZA_MASSIMA - estensione.size())) + std::string(estensione);
}

// Whether a file name has the shape of a stored name of this owner.
bool nome_del_proprietario(std::string_view nome, const Proprietario& p, long long id) {
  std::string inizio = std::string(p.prefisso) + std::to_string(id) + "_";
  if (!nome.starts_with(inizio)) return false;
  nome.remove_prefix(inizio.size());
  if (nome.size() < 16 || nome[14] != '_') return false;
  for (size_t i = 0; i < 14; ++i) {
    if (nome[i] < '0' || nome[i] > '9') return false;
  }
  nome.remove_prefix(15);
  if (nome.empty() || nome.front() == '.') return false;
  for (char c : nome) {
    if (!carattere_sicuro(c)) return false;
  }
  return true;
}

[[noreturn]] void errore_di_sistema(const std::string& cosa) {
  throw std::system_error(errno, std::generic_category(), cosa);
}

bool copia_in(int da, int a) {
  std::array<char, 1 << 16> blocco;
  for (;;) {
    ssize_t letti = ::read(da, blocco.data(), blocco.size());
    if (letti < 0 && errno == EINTR) continue;
    if (letti < 0) return false;
    if (letti == 0) return true;
    for (ssize_t scritti = 0; scritti < letti;) {
      ssize_t n = ::write(a, blocco.data() + scritti, static_cast<size_t>(letti - scritti));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      scritti += n;
    }
  }
}

// The upload's bytes complete and on disk under a temporary name inside
// `cartella`: the upload's own file is moved there when it is on the same
// file system, copied otherwise.
fs::path temporaneo_completo(const fs::path& sorgente, const fs::path& cartella) {
  std::string modello = (cartella / (std::string(PREFISSO_CARICAMENTO) + std::string(CARATTERI_CASUALI, 'X'))).string();
  int fd = ::mkostemp(modello.data(), O_CLOEXEC);
  if (fd < 0) errore_di_sistema("Impossibile creare un file nella cartella degli allegati");
  bool ok;
  if (::rename(sorgente.c_str(), modello.c_str()) == 0) {
    ::close(fd);
    fd = ::open(modello.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0;
  } else {
    int in = ::open(sorgente.c_str(), O_RDONLY | O_CLOEXEC);
    ok = in >= 0 && copia_in(in, fd);
    if (in >= 0) ::close(in);
  }
  ok = ok && ::fsync(fd) == 0;
  int errore = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    ::unlink(modello.c_str());
    errno = errore;
    errore_di_sistema("Impossibile scrivere il file allegato");
  }
  return modello;
}

// Gives `da` the name `a` unless a file already has it (then false, nothing
// changed). Atomic: two requests can never both take one name.
bool rinomina_se_libero(const fs::path& da, const fs::path& a) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, da.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) errore_di_sistema("Impossibile salvare il file allegato");
#endif
  // File systems without the flag: a second link fails the same way when taken.
  if (::link(da.c_str(), a.c_str()) != 0) {
    if (errno == EEXIST) return false;
    errore_di_sistema("Impossibile salvare il file allegato");
  }
  ::unlink(da.c_str());
  return true;
}

// Removes a regular file; a failure is ignored.
void togli(const fs::path& file) {
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) fs::remove(file, ec);
}

}  // namespace

std::string nome_sicuro(std::string_view nome, std::string_view ripiego) {
  std::string ascii = solo_ascii(nome);
  std::string spaziato;
  bool in_spazi = false;
  for (char c : ascii) {
    if (c == '/' || c == '\\') c = ' ';
    if (spazio(c)) {
      if (!in_spazi) spaziato += '_';
      in_spazi = true;
    } else {
      spaziato += c;
      in_spazi = false;
    }
  }
  std::string sicuro;
  for (char c : spaziato) {
    if (carattere_sicuro(c)) sicuro += c;
  }
  size_t inizio = sicuro.find_first_not_of("._");
  if (inizio == std::string::npos) return std::string(ripiego);
  sicuro = sicuro.substr(inizio, sicuro.find_last_not_of("._") - inizio + 1);
  // Windows refuses these names whatever the extension; the rule holds on
  // every system so that the folder can be copied to one.
  if (riservato_windows(sicuro)) sicuro.insert(0, "_");
  return sicuro;
}

std::string nome_archiviato(const Proprietario& p, long long proprietario_id, orologio::Istante quando,
                            std::string_view sicuro, int copia) {
  std::string nome = accorcia(sicuro);
  if (copia > 1) {
    auto [radice, estensione] = dividi_estensione(nome);
    nome = std::string(radice) + "_" + std::to_string(copia) + std::string(estensione);
  }
  return std::string(p.prefisso) + std::to_string(proprietario_id) + "_" + orologio::formatta(quando, "%Y%m%d%H%M%S") +
         "_" + nome;
}

bool dentro_cartella(const fs::path& percorso) { return config::dentro_cartella(config::percorsi().ALLEGATI_DIR, percorso); }

std::optional<fs::path> file_attuale(std::string_view percorso, const Proprietario& p, long long proprietario_id) {
  if (percorso.empty()) return std::nullopt;
  fs::path registrato{std::string(percorso)};
  if (dentro_cartella(registrato)) return registrato;

  // A data folder that moved leaves ".../allegati/<stored name>" behind, with
  // either kind of separator (it may come from Windows). Only a name of this
  // owner's shape is looked for in today's folder.
  const fs::path& cartella = config::percorsi().ALLEGATI_DIR;
  size_t taglio = percorso.find_last_of("/\\");
  if (taglio == std::string_view::npos) return std::nullopt;
  std::string_view nome = percorso.substr(taglio + 1);
  std::string_view sopra = percorso.substr(0, taglio);
  size_t taglio_sopra = sopra.find_last_of("/\\");
  if (taglio_sopra != std::string_view::npos) sopra.remove_prefix(taglio_sopra + 1);
  if (sopra != cartella.filename().string() || !nome_del_proprietario(nome, p, proprietario_id)) return std::nullopt;
  fs::path qui = cartella / std::string(nome);
  std::error_code ec;
  if (!fs::is_regular_file(qui, ec) || !dentro_cartella(qui)) return std::nullopt;
  return qui;
}

void elimina_file(std::string_view percorso, const Proprietario& p, long long proprietario_id) {
  if (auto file = file_attuale(percorso, p, proprietario_id)) togli(*file);
}

std::vector<Riga> di(Connessione& db, const Proprietario& proprietario, long long id) {
  return db.query("SELECT * FROM " + std::string(proprietario.tabella_allegati.testo()) + " WHERE " +
                      std::string(proprietario.colonna.testo()) + " = ? ORDER BY data_inserimento DESC, id DESC",
                  {id});
}

std::optional<Riga> trova(Connessione& db, const Proprietario& proprietario, long long allegato_id) {
  return db.query_one("SELECT * FROM " + std::string(proprietario.tabella_allegati.testo()) + " WHERE id = ?",
                      {allegato_id});
}

long long proprietario_di(const Riga& allegato, const Proprietario& proprietario) {
  return allegato.intero(proprietario.colonna.testo());
}

EsitoCaricamento carica(Connessione& db, const Proprietario& p, long long proprietario_id, const Caricamento& file,
                        long long* id) {
  if (!righe::esiste(db, p.tabella, proprietario_id)) return EsitoCaricamento::PROPRIETARIO_MANCANTE;
  if (file.nome_file.empty()) return EsitoCaricamento::NESSUN_FILE;

  auto quando = orologio::adesso();
  const fs::path cartella = fs::absolute(config::percorsi().ALLEGATI_DIR);
  fs::create_directories(cartella);
  fs::path temporaneo = temporaneo_completo(file.contenuto, cartella);
  const std::string sicuro = nome_sicuro(file.nome_file, p.ripiego);
  fs::path finale;
  try {
    for (int copia = 1;; ++copia) {
      if (copia > COPIE_MASSIME) throw std::runtime_error("Troppi allegati con lo stesso nome");
      fs::path candidato = cartella / nome_archiviato(p, proprietario_id, quando, sicuro, copia);
      if (rinomina_se_libero(temporaneo, candidato)) {
        finale = std::move(candidato);
        break;
      }
    }
  } catch (...) {
    std::error_code ec;
    fs::remove(temporaneo, ec);
    throw;
  }
  disco::sincronizza_cartella(cartella);

  try {
    std::string descrizione = trim(file.descrizione);
    Transazione t(db);
    long long nuovo = righe::inserisci(
        db, p.tabella_allegati,
        {{p.colonna, proprietario_id},
         {"nome_file", file.nome_file},
         {"percorso", finale.string()},
         {"descrizione", descrizione.empty() ? Parametro(nullptr) : Parametro(descrizione)},
         {"data_inserimento", orologio::formatta(quando, "%Y-%m-%d")}});
    t.commit();
    if (id) *id = nuovo;
  } catch (...) {
    // A file without its row would never be looked at again.
    std::error_code ec;
    fs::remove(finale, ec);
    throw;
  }
  return EsitoCaricamento::CARICATO;
}

bool elimina(Connessione& db, const Proprietario& p, long long allegato_id) {
  std::optional<Riga> riga;
  {
    Transazione t(db);
    riga = trova(db, p, allegato_id);
    if (!riga) return false;
    db.esegui("DELETE FROM " + std::string(p.tabella_allegati.testo()) + " WHERE id = ?", {allegato_id});
    t.commit();
  }
  // The file goes only once its row is gone for good.
  elimina_file(riga->testo("percorso"), p, proprietario_di(*riga, p));
  return true;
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
  for (const auto& p : file) elimina_file(p, proprietario, id);
  return true;
}

std::string tipo_contenuto(std::string_view nome_file) {
  static const std::pair<std::string_view, std::string_view> tipi[] = {
      {".pdf", "application/pdf"},
      {".p7m", "application/pkcs7-mime"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".heic", "image/heic"},
      {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".xml", "application/xml"},
      {".zip", "application/zip"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xls", "application/vnd.ms-excel"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".odt", "application/vnd.oasis.opendocument.text"},
      {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {".eml", "message/rfc822"},
  };
  size_t punto = nome_file.rfind('.');
  if (punto != std::string_view::npos) {
    std::string estensione = minuscolo_ascii(nome_file.substr(punto));
    for (const auto& [e, tipo] : tipi) {
      if (e == estensione) return std::string(tipo);
    }
  }
  return "application/octet-stream";
}

void togli_caricamenti_interrotti() {
  std::error_code ec;
  for (auto it = fs::directory_iterator(config::percorsi().ALLEGATI_DIR, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (nome.size() == PREFISSO_CARICAMENTO.size() + CARATTERI_CASUALI && nome.starts_with(PREFISSO_CARICAMENTO) &&
        it->is_regular_file(ec)) {
      fs::remove(it->path(), ec);
    }
  }
}

}  // namespace velmora::allegati
