#include "velmora/routes/contratti_rli.h"

#include "velmora/database.h"
#include "velmora/disco.h"
#include "velmora/routes/comune.h"
#include "velmora/services/contratti.h"
#include "velmora/services/desktop.h"
#include "velmora/services/rli.h"

namespace velmora::routes {

using server::Richiesta;
using server::Risposta;

namespace {

Risposta rli(Richiesta& req) {
  auto file = rli::_genera_rli_file(database::get_db(), req.id("contratto_id"));
  if (!file) return mancante(req, contratti::NON_TROVATO, "contratti.lista");
  return server::send_file(*file, file->filename().string(), false, "application/pdf");
}

Risposta rli_apri(Richiesta& req) {
  std::optional<std::filesystem::path> file;
  try {
    file = rli::_genera_rli_file(database::get_db(), req.id("contratto_id"));
  } catch (const std::exception& e) {
    return server::json({{"ok", false}, {"errore", disco::testo_errore(e)}});
  }
  if (!file) return server::json({{"ok", false}, {"errore", contratti::NON_TROVATO}});
  return server::json(desktop::apri_file(file->string()));
}

}  // namespace

void registra_contratti_rli(server::App& app) {
  app.gruppo("contratti", "/contratti")
      .azione_desktop("rli", "/<int:contratto_id>/rli", rli)
      .azione_desktop("rli_apri", "/<int:contratto_id>/rli-apri", rli_apri);
}

}  // namespace velmora::routes
