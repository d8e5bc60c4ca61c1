// Failures of the disk and of the store in the classes the user reads, from
// the engine's codes and the system's numbers; and a commit that fails on the
// disk, made to fail by a file layer of the test's own under the engine.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <system_error>
#include <vector>

#include "support/supporto.h"
#include "velmora/disco.h"
#include "velmora/guasti.h"
#include "velmora/pool_connessioni.h"
#include "velmora/sqlite.h"

using namespace velmora;
using guasti::Guasto;
namespace fs = std::filesystem;

namespace {

std::string nome(Guasto g) {
  switch (g) {
    case Guasto::NESSUNO: return "NESSUNO";
    case Guasto::DISCO_PIENO: return "DISCO_PIENO";
    case Guasto::ERRORE_DISCO: return "ERRORE_DISCO";
    case Guasto::TROPPI_FILE: return "TROPPI_FILE";
    case Guasto::PERMESSO_NEGATO: return "PERMESSO_NEGATO";
    case Guasto::ARCHIVIO_OCCUPATO: return "ARCHIVIO_OCCUPATO";
    case Guasto::ARCHIVIO_DANNEGGIATO: return "ARCHIVIO_DANNEGGIATO";
    case Guasto::SCRITTURA_INCERTA: return "SCRITTURA_INCERTA";
  }
  return "?";
}

ErroreDatabase motore(int codice, int esteso = 0, int numero = 0) {
  return ErroreDatabase("disk I/O error", codice & 0xFF, "INSERT INTO pagamenti VALUES (?)", esteso ? esteso : codice,
                        numero);
}

fs::filesystem_error sistema(int numero) {
  return fs::filesystem_error("cannot copy file", "/dati/.caricamenti/x", std::error_code(numero, std::generic_category()));
}

}  // namespace

TEST(Guasti, OgniErroreNellaSuaClasse) {
  struct Caso {
    const char* descrizione;
    std::function<Guasto()> classe;
    Guasto attesa;
  };
  auto di = [](auto e) { return [e] { return guasti::classifica(e); }; };
  const std::vector<Caso> casi = {
      {"engine: full", di(motore(SQLITE_FULL)), Guasto::DISCO_PIENO},
      {"engine: write I/O, no space behind it", di(motore(SQLITE_IOERR, SQLITE_IOERR_WRITE, ENOSPC)),
       Guasto::DISCO_PIENO},
      {"engine: fsync I/O", di(motore(SQLITE_IOERR, SQLITE_IOERR_FSYNC, EIO)), Guasto::ERRORE_DISCO},
      {"engine: I/O without a number", di(motore(SQLITE_IOERR, SQLITE_IOERR_READ)), Guasto::ERRORE_DISCO},
      {"engine: cannot open, no descriptors", di(motore(SQLITE_CANTOPEN, SQLITE_CANTOPEN, EMFILE)),
       Guasto::TROPPI_FILE},
      {"engine: cannot open, system table full", di(motore(SQLITE_CANTOPEN, SQLITE_CANTOPEN, ENFILE)),
       Guasto::TROPPI_FILE},
      {"engine: cannot open, permission", di(motore(SQLITE_CANTOPEN, SQLITE_CANTOPEN, EACCES)),
       Guasto::PERMESSO_NEGATO},
      {"engine: read-only", di(motore(SQLITE_READONLY)), Guasto::PERMESSO_NEGATO},
      {"engine: read-only disk", di(motore(SQLITE_READONLY, SQLITE_READONLY, EROFS)), Guasto::PERMESSO_NEGATO},
      {"engine: busy", di(motore(SQLITE_BUSY)), Guasto::ARCHIVIO_OCCUPATO},
      {"engine: locked", di(motore(SQLITE_LOCKED)), Guasto::ARCHIVIO_OCCUPATO},
      {"engine: damaged", di(motore(SQLITE_CORRUPT)), Guasto::ARCHIVIO_DANNEGGIATO},
      {"engine: not a database", di(motore(SQLITE_NOTADB)), Guasto::ARCHIVIO_DANNEGGIATO},
      {"engine: constraint (a fault of the program)", di(motore(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, EIO)),
       Guasto::NESSUNO},
      {"engine: failed commit", di(ScritturaIncerta(motore(SQLITE_IOERR, SQLITE_IOERR_FSYNC, EIO))),
       Guasto::SCRITTURA_INCERTA},
      {"system: EIO", di(sistema(EIO)), Guasto::ERRORE_DISCO},
      {"system: EXDEV", di(sistema(EXDEV)), Guasto::ERRORE_DISCO},
      {"system: ENOSPC", di(sistema(ENOSPC)), Guasto::DISCO_PIENO},
      {"system: EDQUOT", di(sistema(EDQUOT)), Guasto::DISCO_PIENO},
      {"system: EMFILE", di(sistema(EMFILE)), Guasto::TROPPI_FILE},
      {"system: EACCES", di(sistema(EACCES)), Guasto::PERMESSO_NEGATO},
      {"system: EPERM", di(sistema(EPERM)), Guasto::PERMESSO_NEGATO},
      {"system: ENOENT", di(sistema(ENOENT)), Guasto::NESSUNO},
      {"system_error in the system category",
       di(std::system_error(EMFILE, std::system_category(), "open")), Guasto::TROPPI_FILE},
      {"another category with the same number",
       di(std::system_error(std::make_error_code(std::future_errc::broken_promise))), Guasto::NESSUNO},
      {"a plain error", di(std::runtime_error("Input/output error")), Guasto::NESSUNO},
  };
  for (const auto& c : casi) EXPECT_EQ(nome(c.classe()), nome(c.attesa)) << c.descrizione;
}

TEST(Guasti, IlMessaggioDiceCosaESuccessoECosaFareMaiIlTestoDelMotore) {
  const std::vector<Guasto> classi = {Guasto::DISCO_PIENO,       Guasto::ERRORE_DISCO,         Guasto::TROPPI_FILE,
                                      Guasto::PERMESSO_NEGATO,   Guasto::ARCHIVIO_OCCUPATO,    Guasto::ARCHIVIO_DANNEGGIATO,
                                      Guasto::SCRITTURA_INCERTA};
  std::set<std::string> visti;
  for (Guasto g : classi) {
    const std::string m = guasti::messaggio(g);
    EXPECT_TRUE(visti.insert(m).second) << nome(g) << ": the same sentence as another class";
    // What happened, then what to do.
    EXPECT_NE(m.find(':'), std::string::npos) << m;
    EXPECT_TRUE(m.find("iprova") != std::string::npos || m.find("ipeti") != std::string::npos ||
                m.find("ipristina") != std::string::npos)
        << m;
  }
  EXPECT_EQ(guasti::messaggio(Guasto::NESSUNO), "");
  EXPECT_EQ(guasti::stato_http(Guasto::ARCHIVIO_OCCUPATO), 503);
  EXPECT_EQ(guasti::stato_http(Guasto::ERRORE_DISCO), 500);

  // Neither the engine's words, nor the statement, nor a path reach the user.
  const ErroreDatabase io = motore(SQLITE_IOERR, SQLITE_IOERR_WRITE, EIO);
  for (const std::string& t : {disco::testo_errore(io), disco::testo_errore(ScritturaIncerta(io)),
                               disco::testo_errore(sistema(EACCES)), disco::testo_errore(sistema(EXDEV))}) {
    EXPECT_EQ(t.find("disk I/O"), std::string::npos) << t;
    EXPECT_EQ(t.find("INSERT"), std::string::npos) << t;
    EXPECT_EQ(t.find("/dati"), std::string::npos) << t;
    EXPECT_EQ(t.find("cannot"), std::string::npos) << t;
  }
  // Another refusal of the store keeps its reason (a trigger's words), without the statement.
  EXPECT_EQ(disco::testo_errore(ErroreDatabase("registro chiuso", SQLITE_CONSTRAINT, "INSERT INTO ricevute")),
            "registro chiuso");
  // A failed commit names a cause the user can remove.
  const std::string incerta = guasti::messaggio(ScritturaIncerta(motore(SQLITE_FULL)), "");
  EXPECT_NE(incerta.find(guasti::messaggio(Guasto::SCRITTURA_INCERTA)), std::string::npos) << incerta;
  EXPECT_NE(incerta.find(disco::SPAZIO_ESAURITO), std::string::npos) << incerta;
  EXPECT_EQ(guasti::messaggio(std::runtime_error("boh"), "generico"), "generico");
}

TEST(Guasti, UnaScritturaSenzaDescrittoriLiberiEDaTroppiFileAperti) {
  // Real errors, not made-up codes: the engine opening its file, and a file
  // written by the program, with no descriptor left for the process.
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime checks memory through a pipe of its own, which it
  // cannot make here, and then reports sound objects as broken.
  GTEST_SKIP() << "senza descrittori liberi i controlli dei sanitizer non funzionano";
#endif
  test::CartellaTemporanea tmp;
  const fs::path db = tmp.percorso() / "a.db";
  Connessione(db).esegui("CREATE TABLE t (x)");
  rlimit prima{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &prima), 0);
  std::vector<int> occupati;
  rlimit stretto = prima;
  stretto.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &stretto), 0);
  for (int fd; (fd = ::dup(0)) >= 0;) occupati.push_back(fd);
  Guasto apertura = Guasto::NESSUNO, file = Guasto::NESSUNO;
  try {
    Connessione c(db);
    c.query("SELECT * FROM t");
  } catch (const std::exception& e) {
    apertura = guasti::classifica(e);
  }
  try {
    fs::copy_file(db, tmp.percorso() / "copia.db");
  } catch (const std::exception& e) {
    file = guasti::classifica(e);
  }
  for (int fd : occupati) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &prima);
  EXPECT_EQ(nome(apertura), nome(Guasto::TROPPI_FILE));
  EXPECT_EQ(nome(file), nome(Guasto::TROPPI_FILE));
}

// --- a commit that fails on the disk

namespace {

// A file layer over the system's that fails the next sync when asked: what a
// failing fdatasync does to the engine, without a tracer.
struct FileGuasto {
  sqlite3_file base;
  sqlite3_file* reale;
};

std::atomic<int> sync_da_far_fallire{0};
sqlite3_vfs* vfs_reale = nullptr;
sqlite3_vfs vfs_guasto{};
sqlite3_io_methods metodi_guasti{};

sqlite3_file* reale(sqlite3_file* f) { return reinterpret_cast<FileGuasto*>(f)->reale; }

void prepara_metodi(const sqlite3_io_methods* m) {
  metodi_guasti.iVersion = std::min(m->iVersion, 3);
  metodi_guasti.xClose = [](sqlite3_file* f) { return reale(f)->pMethods->xClose(reale(f)); };
  metodi_guasti.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return reale(f)->pMethods->xRead(reale(f), b, n, o);
  };
  metodi_guasti.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return reale(f)->pMethods->xWrite(reale(f), b, n, o);
  };
  metodi_guasti.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return reale(f)->pMethods->xTruncate(reale(f), n); };
  metodi_guasti.xSync = [](sqlite3_file* f, int flags) {
    if (sync_da_far_fallire.load() > 0 && sync_da_far_fallire.fetch_sub(1) == 1) return SQLITE_IOERR_FSYNC;
    return reale(f)->pMethods->xSync(reale(f), flags);
  };
  metodi_guasti.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return reale(f)->pMethods->xFileSize(reale(f), n); };
  metodi_guasti.xLock = [](sqlite3_file* f, int l) { return reale(f)->pMethods->xLock(reale(f), l); };
  metodi_guasti.xUnlock = [](sqlite3_file* f, int l) { return reale(f)->pMethods->xUnlock(reale(f), l); };
  metodi_guasti.xCheckReservedLock = [](sqlite3_file* f, int* r) {
    return reale(f)->pMethods->xCheckReservedLock(reale(f), r);
  };
  metodi_guasti.xFileControl = [](sqlite3_file* f, int op, void* a) {
    return reale(f)->pMethods->xFileControl(reale(f), op, a);
  };
  metodi_guasti.xSectorSize = [](sqlite3_file* f) { return reale(f)->pMethods->xSectorSize(reale(f)); };
  metodi_guasti.xDeviceCharacteristics = [](sqlite3_file* f) {
    return reale(f)->pMethods->xDeviceCharacteristics(reale(f));
  };
  metodi_guasti.xShmMap = [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
    return reale(f)->pMethods->xShmMap(reale(f), i, n, e, p);
  };
  metodi_guasti.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
    return reale(f)->pMethods->xShmLock(reale(f), o, n, fl);
  };
  metodi_guasti.xShmBarrier = [](sqlite3_file* f) { reale(f)->pMethods->xShmBarrier(reale(f)); };
  metodi_guasti.xShmUnmap = [](sqlite3_file* f, int d) { return reale(f)->pMethods->xShmUnmap(reale(f), d); };
  metodi_guasti.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return reale(f)->pMethods->xFetch(reale(f), o, n, p);
  };
  metodi_guasti.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
    return reale(f)->pMethods->xUnfetch(reale(f), o, p);
  };
}

// Made the default file layer for the scope: every connection opened meanwhile uses it.
class DiscoCheFallisce {
 public:
  DiscoCheFallisce() {
    vfs_reale = sqlite3_vfs_find(nullptr);
    vfs_guasto = *vfs_reale;
    vfs_guasto.zName = "velmora-guasto";
    vfs_guasto.szOsFile = static_cast<int>(sizeof(FileGuasto)) + vfs_reale->szOsFile;
    vfs_guasto.xOpen = [](sqlite3_vfs*, sqlite3_filename nome, sqlite3_file* f, int flags, int* uscita) {
      auto* g = reinterpret_cast<FileGuasto*>(f);
      g->reale = reinterpret_cast<sqlite3_file*>(g + 1);
      g->base.pMethods = nullptr;
      int rc = vfs_reale->xOpen(vfs_reale, nome, g->reale, flags, uscita);
      if (rc == SQLITE_OK && g->reale->pMethods) {
        prepara_metodi(g->reale->pMethods);
        g->base.pMethods = &metodi_guasti;
      }
      return rc;
    };
    sqlite3_vfs_register(&vfs_guasto, 1);
  }
  ~DiscoCheFallisce() {
    sqlite3_vfs_unregister(&vfs_guasto);
    sqlite3_vfs_register(vfs_reale, 1);
  }
};

long long righe(Connessione& c) { return c.query_one("SELECT COUNT(*) AS n FROM pagamenti")->intero("n"); }

}  // namespace

TEST(Guasti, UnCommitFallitoRileggeIlDiscoInTutteLeConnessioni) {
  // After a commit whose sync failed, what the program shows at once is what a
  // new start shows: the payment may be there or not, never one and then the other.
  test::CartellaTemporanea tmp;
  const fs::path db = tmp.percorso() / "a.db";
  {
    Connessione c(db);
    c.esegui_script("PRAGMA journal_mode = WAL; CREATE TABLE pagamenti (importo REAL)");
  }
  struct Modo {
    const char* descrizione;
    bool transazione;  // else a statement that commits by itself
  };
  for (const Modo& modo : {Modo{"transaction", true}, Modo{"self-committing statement", false}}) {
    long long subito = -1;
    {
      DiscoCheFallisce disco;
      PoolConnessioni pool(4);
      {
        // A second connection idle in the pool, which has read the file
        // before the failure; and a first payment, so that the failing commit
        // appends to the journal rather than starting it.
        auto altra = pool.prendi(db);
        auto c = pool.prendi(db);
        c->esegui("INSERT INTO pagamenti VALUES (50)");
        righe(*altra);
      }
      ASSERT_EQ(pool.libere(), 2u) << modo.descrizione;
      {
        auto c = pool.prendi(db);
        sync_da_far_fallire = 1;
        try {
          if (modo.transazione) {
            Transazione t(*c);
            c->esegui("INSERT INTO pagamenti VALUES (100)");
            t.commit();
          } else {
            c->esegui("INSERT INTO pagamenti VALUES (100)");
          }
          ADD_FAILURE() << modo.descrizione << ": the commit did not fail";
        } catch (const std::exception& e) {
          EXPECT_EQ(nome(guasti::classifica(e)), nome(Guasto::SCRITTURA_INCERTA)) << modo.descrizione << ": " << e.what();
        }
        sync_da_far_fallire = 0;
        EXPECT_TRUE(c->guasta()) << modo.descrizione;
      }
      EXPECT_EQ(pool.libere(), 0u) << modo.descrizione << ": every connection to the file is closed";
      auto dopo = pool.prendi(db);
      subito = righe(*dopo);
      // The program killed now: its files as they are, opened by a new start.
      const fs::path copia = tmp.percorso() / "riavvio";
      fs::remove_all(copia);
      fs::create_directories(copia);
      for (const char* suffisso : {"", "-wal"}) {
        if (fs::exists(db.string() + suffisso)) fs::copy_file(db.string() + suffisso, copia / ("a.db" + std::string(suffisso)));
      }
      Connessione riavvio(copia / "a.db");
      EXPECT_EQ(righe(riavvio), subito) << modo.descrizione;
    }
    Connessione(db).esegui("DELETE FROM pagamenti");  // (the journal starts again)
  }
}
