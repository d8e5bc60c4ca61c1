// Request bodies, multipart forms above all: the bytes go through the HTTP
// library's own request reading into the server's body reader, as on a
// connection, with each file part written to a temporary file.
#include <httplib.h>
#include <sys/stat.h>

#include <cstring>

#include "supporto_fuzz.h"
#include "velmora/config.h"
#include "velmora/server/corpo.h"
#include "velmora/server/porta.h"

using namespace velmora;
using namespace velmora::server;
namespace fs = std::filesystem;

namespace {

// A connection whose request is already all there.
class FlussoInMemoria : public httplib::Stream {
 public:
  explicit FlussoInMemoria(std::string richiesta) : richiesta_(std::move(richiesta)) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, richiesta_.size() - letti_);
    std::memcpy(ptr, richiesta_.data() + letti_, n);
    letti_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 40000; }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 51789; }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string richiesta_;
  size_t letti_ = 0;
};

const char* const CONFINE = "velmora";

std::string elenco(const fs::path& cartella) {
  std::string nomi;
  std::error_code ec;
  for (const auto& voce : fs::directory_iterator(cartella, ec)) nomi += voce.path().filename().string() + " ";
  return nomi;
}

class ServerDiProva : public httplib::Server {
 public:
  ServerDiProva() {
    Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
      ++chiamate;
      Richiesta r;
      FileTemporanei temporanei;
      Corpo esito = leggi_corpo(req, reader, r, temporanei);
      VERIFICA(esito != Corpo::ERRORE_DISCO, "la cartella dei caricamenti è scrivibile");
      if (esito == Corpo::LETTO) controlla(r);
      res.status = esito == Corpo::LETTO ? 200 : 400;
    });
  }
  bool servi(const std::string& richiesta) {
    FlussoInMemoria flusso(richiesta);
    bool chiusa = false;
    return process_request(flusso, true, chiusa, nullptr);
  }
  int chiamate = 0;

 private:
  static void controlla(const Richiesta& r) {
    const fs::path& cartella = config::percorsi().CARICAMENTI_DIR;
    size_t testo = 0;
    for (const auto& voce : r.form.voci()) testo += voce.second.size();
    VERIFICA(testo <= LIMITE_MODULO, std::to_string(testo));
    for (const auto& f : r.files) {
      // Each file part is a private file of the uploads folder holding exactly its bytes.
      VERIFICA(f.percorso.parent_path() == cartella, f.percorso.string());
      std::error_code ec;
      VERIFICA(fs::is_regular_file(f.percorso, ec), f.percorso.string());
      VERIFICA(fs::file_size(f.percorso, ec) == f.dimensione, f.percorso.string());
      struct stat st {};
      VERIFICA(::stat(f.percorso.c_str(), &st) == 0 && (st.st_mode & 077) == 0, f.percorso.string());
      VERIFICA(f.dimensione <= LIMITE_CARICAMENTO, f.percorso.string());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  static const fs::path& cartella = fuzz::cartella_dati();
  static ServerDiProva server;
  if (n == 0) return 0;
  // The first byte chooses the kind of body; the rest is the body.
  bool multipart = (dati[0] & 1) == 0;
  std::string_view corpo = fuzz::testo(dati + 1, n - 1);
  std::string richiesta = "POST /form HTTP/1.1\r\nHost: 127.0.0.1:51789\r\nContent-Type: ";
  richiesta += multipart ? std::string("multipart/form-data; boundary=") + CONFINE
                         : std::string("application/x-www-form-urlencoded");
  richiesta += "\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n";
  richiesta += corpo;
  server.chiamate = 0;
  server.servi(richiesta);
  VERIFICA(server.chiamate == 1, "il corpo arriva al lettore una volta");
  // When the request is over no uploaded file is left behind, whatever the body.
  std::string rimasti = elenco(config::percorsi().CARICAMENTI_DIR);
  VERIFICA(rimasti.empty(), rimasti);
  (void)cartella;
  return 0;
}
