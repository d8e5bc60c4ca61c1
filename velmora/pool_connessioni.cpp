#include "velmora/pool_connessioni.h"

#include <sys/stat.h>

#include <optional>

namespace velmora {

PoolConnessioni::Prestito::~Prestito() {
  // A moved-from loan has a null pool, so the connection is given back once.
  if (pool_) pool_->restituisci(std::move(voce_));
}

PoolConnessioni::Prestito PoolConnessioni::prendi(const std::filesystem::path& percorso) {
  struct stat file {};
  bool esiste = ::stat(percorso.c_str(), &file) == 0;
  std::vector<Voce> da_chiudere;  // closed after the lock is released
  std::optional<Voce> trovata;
  std::uint64_t generazione;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (percorso != percorso_) {
      da_chiudere = std::move(libere_);
      libere_.clear();
      percorso_ = percorso;
    }
    while (!libere_.empty() && !trovata) {
      Voce v = std::move(libere_.back());
      libere_.pop_back();
      // The path alone is not enough: a file deleted and made again keeps its name but not its
      // identity, and a connection to the old one must not be lent.
      if (esiste && v.dispositivo == file.st_dev && v.inode == file.st_ino) {
        trovata = std::move(v);
      } else {
        da_chiudere.push_back(std::move(v));
      }
    }
    // Read before the file is opened, so that a rinnova arriving during the opening makes the new
    // connection outdated and it is closed on return.
    generazione = generazione_;
  }
  da_chiudere.clear();
  if (trovata) return Prestito(this, std::move(*trovata));

  Voce nuova;
  nuova.connessione = std::make_unique<Connessione>(percorso, true);
  nuova.generazione = generazione;
  if (::stat(percorso.c_str(), &file) == 0) {
    nuova.dispositivo = file.st_dev;
    nuova.inode = file.st_ino;
  }
  return Prestito(this, std::move(nuova));
}

void PoolConnessioni::restituisci(Voce voce) noexcept {
  bool pulita = !voce.connessione->guasta();
  try {
    if (pulita && voce.connessione->in_transazione()) voce.connessione->rollback();
  } catch (...) {
    pulita = false;
  }
  std::vector<Voce> da_chiudere;  // closed once the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  if (voce.connessione->guasta() && voce.connessione->percorso() == percorso_) {
    // The disk failed under this connection, perhaps in the middle of a
    // commit: every connection to the file is closed, so that none goes on
    // reading the file as it was before. When the last one closes, the
    // engine checkpoints what its index of the journal holds and drops the
    // journal, with the pages of a failed commit the index never took; the
    // connections opened next read what the disk holds, as a new start would.
    ++generazione_;
    da_chiudere.swap(libere_);
    pulita = false;
  }
  if (pulita && voce.generazione == generazione_ && voce.connessione->percorso() == percorso_ &&
      libere_.size() < massime_libere_) {
    libere_.push_back(std::move(voce));
  }
  // Otherwise `voce`, a parameter, closes its connection once this function
  // has returned, so never under the pool's lock.
}

void PoolConnessioni::rinnova() {
  // Declared before the lock, hence destroyed after it: the old connections close once the mutex
  // is free.
  std::vector<Voce> da_chiudere;
  std::lock_guard<std::mutex> lock(mutex_);
  ++generazione_;
  da_chiudere.swap(libere_);
}

size_t PoolConnessioni::libere() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return libere_.size();
}

}  // namespace velmora
