// HTTP test harness: the real application and server in-process on a free
// port with a temporary data folder, a client that gets the access cookie as
// the window does, keeps its cookies, follows redirects, posts plain and
// multipart forms and reads downloads, and the helpers that read a page.
#pragma once
#include <httplib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/supporto.h"
#include "velmora/orologio.h"
#include "app/crea_app.h"
#include "velmora/sqlite.h"

namespace velmora::test {

using Campi = std::vector<std::pair<std::string, std::string>>;

// `campi` with each of `cambi` replacing the field of that name, or added.
Campi con(Campi campi, const Campi& cambi);

struct Pagina {
  int status = 0;
  std::string corpo;
  std::string percorso;  // final path after redirects
  httplib::Headers intestazioni;

  std::string intestazione(const std::string& nome) const;
  bool contiene(const std::string& testo) const { return corpo.find(testo) != std::string::npos; }

  // Flash messages shown in the page: (category, text).
  std::vector<std::pair<std::string, std::string>> messaggi() const;
  // The same with the apostrophe as typed (the page escapes it).
  std::vector<std::pair<std::string, std::string>> messaggi_in_chiaro() const;
  // The rows of the page or of a part of it: the data-id values of its
  // elements (<tr data-id="…">, <div class="riga-elenco" data-id="…">), in order.
  std::vector<std::string> righe() const;
  // The part of the page from the element with id="<id>" to the end of its
  // <section> (empty when there is no such element).
  Pagina sezione(const std::string& id) const;
  // The inner text of the element marked data-<attributo>="<nome>", "?" when
  // there is none.
  std::string dato(const std::string& attributo, const std::string& nome) const;
  // The option values of <select id="<id>">, in order.
  std::vector<std::string> opzioni(const std::string& id) const;
  // A download: the name in Content-Disposition (filename*, else filename)
  // and whether it is an attachment rather than shown inline.
  std::string nome_download() const;
  bool allegato() const;
};

// A 1×1 PNG image, for the landlord's logo and signature.
extern const std::string PNG_1X1;

// A file part of a multipart form.
struct FileDaInviare {
  std::string campo;
  std::string nome_file;
  std::string contenuto;
  std::string content_type = "application/octet-stream";
};

class Cliente {
 public:
  // A client of the server on `porta`. With a key it holds the key cookie, as
  // the owner's browser once it has opened the printed address.
  explicit Cliente(int porta, const std::string& chiave = "");
  Pagina get(const std::string& percorso, const httplib::Headers& extra = {}, bool segui = true);
  Pagina post(const std::string& percorso, const Campi& campi, const httplib::Headers& extra = {}, bool segui = true);
  // A multipart/form-data form: the text fields, then the files.
  Pagina post_multipart(const std::string& percorso, const Campi& campi, const std::vector<FileDaInviare>& files,
                        const httplib::Headers& extra = {}, bool segui = true);
  // The value of a cookie the client holds ("" when none).
  std::string cookie(const std::string& nome) const;

 private:
  Pagina concludi(httplib::Result r, const std::string& percorso, bool segui);
  httplib::Headers con_cookie(const httplib::Headers& extra) const;
  void ricorda_cookie(const httplib::Headers& h);
  int porta_;
  httplib::Client http_;
  std::map<std::string, std::string> cookie_;
};

// An application on a temporary data folder, served on a free port.
class ServerDiProva {
 public:
  // `prepara` runs after the folders are set and before the application is built.
  explicit ServerDiProva(const std::function<void(const fs::path& risorse)>& prepara = {});
  ~ServerDiProva();
  int porta() const { return porta_; }
  // The origin a page of this server has ("http://127.0.0.1:<port>").
  std::string origine() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  const std::string& chiave() const { return chiave_; }
  // The address the program prints to open it once (its ticket spent by the first GET).
  std::string indirizzo() const { return server_->indirizzo_con_chiave(); }
  server::App& app() { return *app_; }
  // A client that holds the access cookie, as the owner's browser.
  Cliente cliente() { return Cliente(porta_, chiave_); }
  // A client without it: any other program on the machine.
  Cliente estraneo() { return Cliente(porta_); }
  std::unique_ptr<Connessione> db();
  const fs::path& cartella() const { return tmp_.percorso(); }
  // Starts serving (after any extra test routes were added); with a host
  // name, as web mode serves.
  void avvia(const std::string& nome_host = {});

 private:
  CartellaTemporanea tmp_;
  std::string chiave_;
  std::unique_ptr<server::App> app_;
  std::unique_ptr<server::ServerHttp> server_;
  std::thread thread_;
  int porta_ = 0;
};

// Fixes the program's clock at a local date and time for the scope.
class OrologioFisso {
 public:
  OrologioFisso(int anno, int mese, int giorno, int ora = 12, int minuto = 0);
  ~OrologioFisso() { orologio::imposta_per_test(std::nullopt); }
};

}  // namespace velmora::test
