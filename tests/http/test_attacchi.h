// The store the attack tests aim at: one or two of every record, with the
// files that belong to them (attachments, a receipt's PDF, a backup, the
// logo), served on a free port; its fingerprint (every table's rows and every
// file of the data folder), and a request written byte by byte.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/cliente.h"

namespace velmora::test {

// What the store holds, table by table and file by file: a refused request
// must leave it exactly as it was.
using Impronta = std::map<std::string, std::string>;

// An answer read from the socket as the server wrote it.
struct RispostaGrezza {
  int status = 0;
  std::string testa;  // status line and headers, CRLF separated
  std::string corpo;
  // The header lines with this name (case-insensitive).
  std::vector<std::string> intestazioni(const std::string& nome) const;
};

class ArchivioAttaccato : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Impronta impronta();
  // GET or POST with exactly the request line and headers given (Host and
  // Connection added when absent); `corpo` follows as it is.
  RispostaGrezza grezza(const std::string& metodo, const std::string& target, const std::string& intestazioni = "",
                        const std::string& corpo = "");
  std::string cookie_chiave() const { return "velmora_token=" + srv.chiave(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(srv.porta()); }

  // The owner's name: no refused answer may show it.
  static constexpr const char* PROPRIETARIO = "Gianna Segreta";
  // The name of the backup in the backup folder.
  std::string nome_backup;

  OrologioFisso oggi{2025, 6, 10, 9, 30};
  ServerDiProva srv;
  std::unique_ptr<Cliente> c;
};

}  // namespace velmora::test
