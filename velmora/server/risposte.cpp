// Responses: pages in the shared layout, redirects, JSON, files, error pages.
#include <algorithm>
#include <cstdio>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/formato.h"
#include "velmora/guasti.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/server/interno.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace {

// Keeps a URL's characters that may stand in a Location header and encodes the rest.
std::string url_sicuro(std::string_view url) {
  static const char* cifre = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    // A '%' is let through, so an address that is already encoded is not encoded twice. Spaces,
    // line breaks and the other control bytes are encoded, which keeps the address on one header
    // line. A backslash is encoded too, since browsers can read it as a slash.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`' || c == '{' ||
        c == '}' || c == '|' || c == '^') {
      out += '%';
      // The high four bits, then the low four: a space (0x20) becomes "%20", and "è" (bytes C3 A8)
      // becomes "%C3%A8".
      out += cifre[c >> 4];
      out += cifre[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The plain name that send_file puts between quotes in Content-Disposition: a quote, a backslash
// or a control character left in would break the header.
std::string nome_ascii(std::string_view nome) {
  std::string out;
  for (unsigned char c : nome) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == ';') {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and add nothing: "è" is C3 A8 and
      // gives a single "_" from C3.
      if ((c & 0xC0) != 0x80) out += '_';  // one mark per character, not per byte
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? "file" : out;
}

}  // namespace

Json valori_globali(Richiesta& req) {
  App::Impl& app = *app_corrente();
  // Runs once per application, even with requests on several threads. If the block throws, the
  // next call tries again.
  std::call_once(app.fissi_pronti, [&app] {
    app.fissi = {{"app_versione", config::VERSIONE},
                 {"email_supporto", config::EMAIL_SUPPORTO},
                 // The stamp-duty figures, for the payment and receipt forms' hint.
                 {"soglia_bollo", formato::importo_modulo(config::SOGLIA_BOLLO)},
                 {"soglia_bollo_numero", testo_numero(config::SOGLIA_BOLLO)},
                 {"importo_marca_bollo", formato::importo_modulo(config::IMPORTO_BOLLO)},
                 {"url_risorse", url_for("dashboard.risorse")},
                 {"url_home", url_for("dashboard.index")},
                 {"url_apri_url", url_for("dashboard.apri_url")},
                 {"url_css", url_for("static", {{"filename", "css/velmora.css"}})},
                 {"url_js", url_for("static", {{"filename", "js/velmora.js"}})},
                 {"url_js_date", url_for("static", {{"filename", "js/date.js"}})},
                 {"url_icona", url_for("static", {{"filename", "img/velmora.svg"}})}};
    Json mesi = Json::array();
    for (unsigned m = 1; m <= 12; ++m) mesi.push_back({{"numero", m}, {"nome", date::nome_mese(m)}});
    app.fissi["mesi_anno"] = std::move(mesi);
  });
  // A copy: what is added below belongs to this request and must not reach the values shared
  // between threads.
  Json g = app.fissi;
  // tm_year counts from 1900, so 125 gives 2025.
  g["anno_corrente"] = orologio::locale(orologio::adesso()).tm_year + 1900;
  // These run after the fixed values, so one with the same name replaces them. They must also come
  // before the menu, which looks up its badges in g.
  for (const auto& [nome, calcolo] : app.valori_globali) g[nome] = calcolo(req);

  // The part before the dot marks the active menu entry: "dashboard.index" gives "dashboard".
  // Without a dot, find returns npos and the whole endpoint is compared.
  std::string_view gruppo = std::string_view(req.endpoint).substr(0, req.endpoint.find('.'));
  Json nav = Json::array();
  for (const auto& v : app.navigazione) {
    Json voce = {{"titolo", v.titolo}, {"attivo", gruppo == v.gruppo}, {"gruppo", v.gruppo}, {"url", v.url}};
    auto badge = v.badge.empty() ? g.end() : g.find(v.badge);
    // A badge whose value is missing, not a number or zero is left out of the entry.
    if (badge != g.end() && badge->is_number() && *badge != 0) voce["badge"] = *badge;
    nav.push_back(std::move(voce));
  }
  g["nav"] = std::move(nav);
  return g;
}

// Builds the values in two levels: the layout's own at the top, the page's under "contenuto". It
// empties both message lists of the request, so a message is shown on one page.
Risposta render(Richiesta& req, const std::string& nome_template, Json&& contesto, int status) {
  App::Impl* app = app_corrente();
  // The layout's values; the page's are moved under them, as the layout's content.
  Json valori = valori_globali(req);
  Json messaggi = Json::array();
  // Messages carried over from the previous answer come before those of this request.
  for (const auto* lista : {&req.messaggi_in_attesa, &req.nuovi_messaggi}) {
    for (const auto& m : *lista) {
      Json voce = {{"categoria", m.categoria}, {"testo", m.testo}};
      if (!m.campo.empty()) voce["campo"] = m.campo;
      if (!m.sezione.empty()) voce["sezione"] = m.sezione;
      messaggi.push_back(std::move(voce));
    }
  }
  // Tells scrivi that the messages were shown: with both lists now empty, it expires the message
  // cookie if the browser sent one.
  req.messaggi_consumati = true;
  req.messaggi_in_attesa.clear();
  req.nuovi_messaggi.clear();
  valori["messaggi"] = std::move(messaggi);
  // Every page can hold a form that creates a record (see una_volta).
  valori["token_modulo"] = nuovo_token_modulo();
  // Must be read before contesto is moved on the next line. contesto has to be a JSON object,
  // because value() throws on other types.
  valori["titolo"] = contesto.value("titolo", Json(""));
  valori["contenuto"] = std::move(contesto);
  Risposta r;
  r.status = status;
  r.corpo = app->modelli.render(nome_template, valori);
  return r;
}

Risposta redirect(const std::string& url) {
  Risposta r;
  r.status = 302;
  r.content_type = "text/html; charset=utf-8";
  std::string sicuro = url_sicuro(url);
  r.intestazioni.emplace_back("Location", sicuro);
  // The header needs percent-encoding, while the attribute also needs HTML escaping, for instance
  // for the '&' between two parameters.
  r.corpo = "<!doctype html><title>Reindirizzamento</title><a href=\"" + escape_html(sicuro) + "\">Continua</a>";
  return r;
}

Risposta redirect_back(const Richiesta& req, const std::string& fallback) {
  std::string referer = req.intestazione("Referer");
  // Only the path and query of the sending page: never another site.
  size_t schema = referer.find("://");
  if (schema != std::string::npos) {
    size_t barra = referer.find('/', schema + 3);
    referer = barra == std::string::npos ? "/" : referer.substr(barra);
  }
  // A browser reads an address starting with "//" as another host, so it goes to the fallback, as
  // does a missing Referer.
  if (referer.empty() || referer[0] != '/' || inizia_con(referer, "//")) return redirect(fallback);
  return redirect(referer);
}

Risposta json(const Json& valore, int status) {
  Risposta r;
  r.status = status;
  r.content_type = "application/json";
  // Compact output with UTF-8 left as it is. Invalid bytes become the replacement character, where
  // the default handler would throw.
  r.corpo = valore.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

// The file is not opened here: scrivi does that later, and answers 404 without the
// Content-Disposition header if it cannot.
Risposta send_file(const fs::path& percorso, std::string_view nome_download, bool inline_, std::string_view tipo) {
  Risposta r;
  r.file = percorso;
  r.content_type = tipo.empty() ? "application/octet-stream" : std::string(tipo);
  std::string disposizione = inline_ ? "inline" : "attachment";
  // Two forms of the name: ASCII for clients that ignore filename*, and the full UTF-8 one, which
  // the others prefer.
  disposizione += "; filename=\"" + nome_ascii(nome_download) + "\"; filename*=UTF-8''" +
                  codifica_url(nome_download, true);
  r.intestazioni.emplace_back("Content-Disposition", disposizione);
  return r;
}

Risposta not_found(Richiesta& req) { return pagina_errore(req, 404, "Pagina non trovata"); }

Risposta pagina_errore(Richiesta& req, int codice, const std::string& messaggio) {
  try {
    return render(req, "errore.html", {{"codice", codice}, {"messaggio", messaggio}, {"titolo", messaggio}}, codice);
  } catch (const std::exception&) {
    // Drawing the page may itself have failed on the database, so the connection is closed and the
    // answer falls back to plain text, which needs neither templates nor data.
    database::close_db();
    Risposta r;
    r.status = codice;
    r.content_type = "text/plain; charset=utf-8";
    r.corpo = std::to_string(codice) + " " + messaggio;
    return r;
  }
}

Risposta pagina_fallimento(Richiesta& req, const Fallimento& f) {
  return pagina_errore(req, f.stato_http(), f.testo());
}

// One message per reason, each with its field, which render passes on to the page as "campo".
void flash_fallimento(Richiesta& req, const Fallimento& f) {
  for (const auto& m : f.motivi()) req.flash("error", m.testo, m.campo);
}

Risposta rifiuta(Richiesta& req, const Fallimento& f, const std::string& fallback) {
  flash_fallimento(req, f);
  return redirect_back(req, fallback);
}

Risposta fallito_verso(Richiesta& req, const Fallimento& f, const std::string& url) {
  flash_fallimento(req, f);
  return redirect(url);
}

// A refusal returns to the page that sent the form, with `indietro` as fallback; any other failure
// goes to `altrove`.
Risposta fallito_modulo(Richiesta& req, const Fallimento& f, const std::string& indietro,
                        const std::string& altrove) {
  if (f.rifiuto()) return rifiuta(req, f, indietro);
  return fallito_verso(req, f, altrove);
}

Json errori_modulo(const Fallimento& f) {
  Json lista = Json::array();
  for (const auto& m : f.motivi()) lista.push_back({{"campo", m.campo}, {"testo", m.testo}});
  return lista;
}

Json valore_fallimento(const Fallimento& f) {
  Json valore = {{"ok", false}, {"errore", f.testo()}};
  const auto& motivi = f.motivi();
  bool con_campi = std::any_of(motivi.begin(), motivi.end(), [](const Motivo& m) { return !m.campo.empty(); });
  // The list is added when it says more than "errore" does: several reasons, or one tied to a
  // field. A single reason without a field gives just "ok" and "errore".
  if (motivi.size() > 1 || con_campi) valore["errori"] = errori_modulo(f);
  return valore;
}

Risposta json_fallimento(const Fallimento& f) { return json(valore_fallimento(f), f.stato_http()); }

Risposta documento_json(const std::function<Esito<fs::path>()>& scrivi,
                        const std::function<Json(const std::string&)>& apri, const std::string& altrimenti) {
  // The lambda may hold `altrimenti` by reference because the other overload calls it before
  // returning.
  return documento_json(scrivi, apri,
                        [&altrimenti](const std::exception& e) { return guasti::messaggio(e, altrimenti); });
}

Risposta documento_json(const std::function<Esito<fs::path>()>& scrivi,
                        const std::function<Json(const std::string&)>& apri, const Spiegazione& spiega) {
  // Declared outside the try so that the result outlives it. Exceptions from `apri`, called after
  // the block, are not caught here.
  std::optional<Esito<fs::path>> scritto;
  try {
    scritto.emplace(scrivi());
  } catch (const std::exception& e) {
    // The connection the failure happened on is closed with the others, as
    // for any failure of a handler.
    database::close_db();
    std::fprintf(stderr, "Velmora: documento non scritto: %s\n", e.what());
    return json_fallimento(Fallimento::guasto(guasti::classifica(e), spiega(e)));
  }
  if (!*scritto) return json_fallimento(scritto->fallimento());
  // The first * opens the optional, the second the Esito, which the line above has checked. `apri`
  // therefore runs after a successful write.
  return json(apri((**scritto).string()));
}

// scrivi gives this section to new messages that have none: a redirect to "/scheda#note" yields
// "note", and an answer outside 3xx yields nothing.
std::string ancora_del_rinvio(const Risposta& r) {
  if (r.status < 300 || r.status >= 400) return "";
  for (const auto& [nome, valore] : r.intestazioni) {
    if (nome != "Location") continue;
    // url_sicuro does not encode '#', so the fragment is still readable in the header that
    // redirect wrote.
    const size_t cancelletto = valore.find('#');
    return cancelletto == std::string::npos ? "" : valore.substr(cancelletto + 1);
  }
  return "";
}

std::string intestazione_cookie(const std::vector<Messaggio>& messaggi, const std::string& chiave) {
  std::string base = std::string(NOME_COOKIE) + "=";
  std::string attributi = "; Path=/; HttpOnly; SameSite=Strict";
  // With no messages the cookie is expired, under the same name and path, or the browser would
  // keep the old one.
  if (messaggi.empty()) return base + attributi + "; Max-Age=0";
  // The key must be the one base() passes to leggi_messaggi when the next request brings the
  // cookie back.
  return base + firma_messaggi(messaggi, chiave) + attributi;
}

}  // namespace velmora::server
