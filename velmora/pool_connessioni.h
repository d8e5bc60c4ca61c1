// Connections kept open between requests: a request borrows one for its
// duration and gives it back, instead of opening and closing the file.
//
// Threads: every member of the pool may be called from any thread at once (one
// mutex guards it); a lent connection is its borrower's alone until the
// Prestito ends, which gives it back from whatever thread holds it.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "velmora/sqlite.h"

namespace velmora {

class PoolConnessioni {
  struct Voce {
    std::unique_ptr<Connessione> connessione;
    std::uint64_t generazione = 0;
    dev_t dispositivo = 0;  // the file the connection opened: a file deleted
    ino_t inode = 0;        // and made again under the same name is another one
  };

 public:
  // A connection lent to one user at a time, given back at the end of its scope.
  class Prestito {
   public:
    Prestito(Prestito&& altro) noexcept : pool_(altro.pool_), voce_(std::move(altro.voce_)) { altro.pool_ = nullptr; }
    Prestito& operator=(Prestito&&) = delete;
    ~Prestito();
    Connessione& operator*() const { return *voce_.connessione; }
    Connessione* operator->() const { return voce_.connessione.get(); }

   private:
    friend class PoolConnessioni;
    Prestito(PoolConnessioni* pool, Voce voce) : pool_(pool), voce_(std::move(voce)) {}
    PoolConnessioni* pool_;
    Voce voce_;
  };

  // Keeps at most `massime_libere` idle connections; those given back beyond
  // it are closed. Lent connections are not limited (one per running request).
  explicit PoolConnessioni(size_t massime_libere) : massime_libere_(massime_libere) {}
  PoolConnessioni(const PoolConnessioni&) = delete;
  PoolConnessioni& operator=(const PoolConnessioni&) = delete;

  // An idle connection to `percorso` or a new one (foreign keys on, 5 s wait
  // on a locked file). Asking for another file closes the idle connections of
  // the previous one: only one data folder is in use at a time.
  Prestito prendi(const std::filesystem::path& percorso);

  // The database file was replaced in place (a restore): idle connections are
  // closed and those lent now are closed when given back, so that no cached
  // page of the old content is ever read again.
  void rinnova();

  size_t libere() const;

 private:
  // A connection that left a transaction open is rolled back; one that cannot
  // be, or that belongs to an older generation or another file, is closed.
  // One that met a failure of the disk (Connessione::guasta) is closed and
  // renews the pool as rinnova() does: after a commit that failed half-way no
  // connection keeps the engine's view of the file from before it.
  void restituisci(Voce voce) noexcept;

  mutable std::mutex mutex_;
  std::vector<Voce> libere_;
  std::filesystem::path percorso_;
  std::uint64_t generazione_ = 0;
  size_t massime_libere_;
};

}  // namespace velmora
