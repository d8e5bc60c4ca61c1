// Reading a request's body within its limits: URL-encoded fields, or a
// multipart form whose file parts go to private temporary files as they arrive.
#pragma once
#include <httplib.h>

#include <vector>

#include "velmora/server.h"

namespace velmora::server {

// The uploaded files of one request, removed when it ends (a file the handler
// moved elsewhere is simply no longer there).
class FileTemporanei {
 public:
  FileTemporanei() = default;
  FileTemporanei(const FileTemporanei&) = delete;
  FileTemporanei& operator=(const FileTemporanei&) = delete;
  ~FileTemporanei();
  // A new empty file readable by the owner only; -1 when it cannot be made.
  int nuovo(fs::path& percorso);

 private:
  std::vector<fs::path> percorsi_;
};

enum class Corpo { LETTO, TROPPO_GRANDE, NON_VALIDO, ERRORE_DISCO, DISCO_PIENO };

// What the user reads when this thread's last upload could not be written
// (ERRORE_DISCO, DISCO_PIENO): the sentence of the system error's class.
std::string messaggio_errore_disco();

// The fields of a multipart form, with each file part written to disk as it arrives.
Corpo leggi_multipart(const httplib::ContentReader& reader, Richiesta& r, FileTemporanei& temporanei);

// The body of a POST into the request's fields and files.
Corpo leggi_corpo(const httplib::Request& req, const httplib::ContentReader& reader, Richiesta& r,
                  FileTemporanei& temporanei);

}  // namespace velmora::server
