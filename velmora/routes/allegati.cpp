/*
 * Serves the upload, download, open and delete requests for attachments, with one set of handlers
 * for all kinds of owner. registra_allegati binds a TipoAllegati to each handler, which takes from
 * it the path parameter, the messages and the page to return to. Storage and deletion are left to
 * the allegati service, whose result decides the response. valori_allegati supplies the owner's
 * page with links to these same endpoints, so both build on the same group and handler names.
 */
#include "velmora/routes/allegati.h"

#include "velmora/database.h"
#include "velmora/services/desktop.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

std::string endpoint(const TipoAllegati& tipo, const char* handler) { return std::string(tipo.gruppo) + "." + handler; }

// Back to the record's page, at its documents (the fieldset of _allegati.html).
Risposta alla_pagina(const TipoAllegati& tipo, long long id) {
  return server::redirect(server::url_for(tipo.pagina, {{tipo.parametro, id}}, {}, "allegati"));
}

Risposta carica(Richiesta& req, const TipoAllegati& tipo) {
  long long id = req.id(tipo.parametro);
  const server::FileCaricato* file = req.file("allegato");
  allegati::Caricamento caricamento;
  // Without a file the default Caricamento goes to the service all the same, and its outcome picks
  // the reply. Only a missing owner ends in not found, since there is then no page to go back to.
  if (file) caricamento = allegati::Caricamento{file->nome_file, file->percorso, req.form.testo("descrizione")};
  switch (allegati::carica(database::get_db(), tipo.proprietario, id, caricamento)) {
    case allegati::EsitoCaricamento::PROPRIETARIO_MANCANTE:
      return server::not_found(req);
    case allegati::EsitoCaricamento::NESSUN_FILE:
      req.flash("error", allegati::SENZA_FILE);
      break;
    case allegati::EsitoCaricamento::CARICATO:
      req.flash("success", tipo.proprietario.caricato);
      break;
  }
  return alla_pagina(tipo, id);
}

// The attachment row and the file it stands for today, when both are there.
std::optional<std::pair<Riga, std::filesystem::path>> cerca(Richiesta& req, const TipoAllegati& tipo) {
  const auto& p = tipo.proprietario;
  auto riga = allegati::trova(database::get_db(), p, req.id("allegato_id"));
  if (!riga) return std::nullopt;
  // The owner comes from the row itself, because the download and open paths carry only the
  // attachment's id.
  auto file = allegati::file_attuale(riga->testo("percorso"), p, allegati::proprietario_di(*riga, p));
  if (!file) return std::nullopt;
  return std::pair{std::move(*riga), std::move(*file)};
}

Risposta scarica(Richiesta& req, const TipoAllegati& tipo) {
  auto trovato = cerca(req, tipo);
  std::error_code ec;
  // With an error_code a failing file system check reads as "not a regular file" instead of
  // throwing.
  if (!trovato || !std::filesystem::is_regular_file(trovato->second, ec)) return server::not_found(req);
  std::string nome = trovato->first.testo("nome_file");
  return server::send_file(trovato->second, nome, false, allegati::tipo_contenuto(nome));
}

Risposta apri_json(Richiesta& req, const TipoAllegati& tipo) {
  auto trovato = cerca(req, tipo);
  // The reply keeps its JSON shape here, with ok false and a message, where scarica answers with
  // the not-found page.
  if (!trovato) return server::json({{"ok", false}, {"errore", tipo.proprietario.non_trovato}});
  // A file that has gone is reported by the action itself ("File non trovato.").
  return server::json(desktop::apri_file(trovato->second.string()));
}

Risposta elimina(Richiesta& req, const TipoAllegati& tipo) {
  // The attachment is chosen by its own id; the owner in the path only names
  // the page to return to.
  if (allegati::elimina(database::get_db(), tipo.proprietario, req.id("allegato_id"))) {
    // Only an actual deletion is announced; otherwise the request just returns to the owner's
    // page.
    req.flash("success", tipo.proprietario.eliminato);
  }
  return alla_pagina(tipo, req.id(tipo.parametro));
}

}  // namespace

void registra_allegati(server::App& app, const TipoAllegati& tipo) {
  // For tenants this gives "/<int:inquilino_id>", so an upload goes to
  // "/inquilini/<int:inquilino_id>/allegato/carica". The handlers read the id back under the same
  // parametro.
  const std::string proprietario = std::string("/<int:") + tipo.parametro + ">";
  // The handlers outlive this call, so they hold their own copy of tipo. The copy still points to
  // the original strings and Proprietario, which must therefore last as long as the app, as those
  // of the constants in the header do.
  auto con_tipo = [tipo](Risposta (*h)(Richiesta&, const TipoAllegati&)) {
    return [tipo, h](Richiesta& req) { return h(req, tipo); };
  };
  app.gruppo(tipo.gruppo, tipo.prefisso)
      .post("carica_allegato", proprietario + "/allegato/carica", con_tipo(carica))
      .get("scarica_allegato", "/allegato/<int:allegato_id>", con_tipo(scarica))
      .azione_desktop("apri_allegato_json", "/allegato/<int:allegato_id>/apri-json", con_tipo(apri_json))
      .post("elimina_allegato", proprietario + "/allegato/<int:allegato_id>/elimina", con_tipo(elimina));
}

void valori_allegati(Json& ctx, Connessione& db, const TipoAllegati& tipo, long long id) {
  Json righe = Json::array();
  // These two links vary only by attachment id, so their builders are made once, before the loop.
  // The delete link also needs the owner's id and is built in full for each row.
  const server::UrlPerId scarica(endpoint(tipo, "scarica_allegato"), "allegato_id");
  const server::UrlPerId apri(endpoint(tipo, "apri_allegato_json"), "allegato_id");
  for (const auto& r : allegati::di(db, tipo.proprietario, id)) {
    Json a = r.json();
    long long allegato_id = r.intero("id");
    a["url_scarica"] = scarica(allegato_id);
    a["url_apri"] = apri(allegato_id);
    a["url_elimina"] =
        server::url_for(endpoint(tipo, "elimina_allegato"), {{tipo.parametro, id}, {"allegato_id", allegato_id}});
    righe.push_back(std::move(a));
  }
  ctx["allegati"] = std::move(righe);
  ctx["url_carica_allegato"] = server::url_for(endpoint(tipo, "carica_allegato"), {{tipo.parametro, id}});
}

}  // namespace velmora::routes
