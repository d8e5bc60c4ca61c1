/*
 * Serves the RLI PDF of a contract in two ways: rli sends it to the browser, while rli_apri hands
 * it to the desktop and answers in JSON. Both generate it with the same call from the contract id,
 * and both answer not found when that call gives no file.
 */
#include "velmora/routes/contratti_rli.h"

#include "velmora/database.h"
#include "velmora/routes/comune.h"
#include "velmora/services/contratti.h"
#include "velmora/services/desktop.h"
#include "velmora/services/rli.h"

namespace velmora::routes {

using server::Richiesta;
using server::Risposta;

namespace {

constexpr const char* NON_SCRITTO = "Impossibile generare il PDF del modello RLI.";

Risposta rli(Richiesta& req) {
  auto file = rli::_genera_rli_file(database::get_db(), req.id("contratto_id"));
  if (!file) return mancante(req, contratti::NON_TROVATO, "contratti.lista");
  return server::send_file(*file, file->filename().string(), false, "application/pdf");
}

Risposta rli_apri(Richiesta& req) {
  // The id is read here and captured by value, so the lambda needs nothing from req.
  const long long id = req.id("contratto_id");
  return server::documento_json(
      [id]() -> Esito<std::filesystem::path> {
        auto file = rli::_genera_rli_file(database::get_db(), id);
        if (!file) return Fallimento::non_trovato(contratti::NON_TROVATO);
        return *file;
      },
      desktop::apri_file, NON_SCRITTO);
}

}  // namespace

void registra_contratti_rli(server::App& app) {
  app.gruppo("contratti", "/contratti")
      .azione_desktop("rli", "/<int:contratto_id>/rli", rli)
      .azione_desktop("rli_apri", "/<int:contratto_id>/rli-apri", rli_apri);
}

}  // namespace velmora::routes
