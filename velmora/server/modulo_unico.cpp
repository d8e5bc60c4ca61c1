// One-time tokens of the forms that create a record.
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/server.h"

namespace velmora::server {

namespace {

// How long a token is remembered: far beyond any Back a person would press.
constexpr std::chrono::hours CONSERVAZIONE{24 * 90};

// The fields run from year down to second at fixed width, so comparing these texts also compares
// the times; the cleanup in una_volta relies on that with its creato < ? condition.
std::string istante(orologio::Istante t) { return orologio::formatta(t, "%Y-%m-%d %H:%M:%S"); }

// Accepts just the shape nuovo_token_modulo produces: 16 bytes written as 32 lowercase hex digits.
bool token_valido(std::string_view t) {
  if (t.size() != 32) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Empty unless the response is a 3xx with a Location. una_volta reads empty as "nothing was
// saved", as when a handler answers 200 with the form again.
std::string destinazione(const Risposta& r) {
  if (r.status < 300 || r.status >= 400) return {};
  for (const auto& [nome, valore] : r.intestazioni) {
    if (nome == "Location") return valore;
  }
  return {};
}

bool con_errori(const Richiesta& req) {
  for (const auto& m : req.nuovi_messaggi) {
    if (m.categoria == "error") return true;
  }
  return false;
}

}  // namespace

std::string nuovo_token_modulo() {
  unsigned char byte[16];
  if (RAND_bytes(byte, sizeof byte) != 1) throw std::runtime_error("generatore casuale non disponibile");
  static const char* cifre = "0123456789abcdef";
  std::string out;
  for (unsigned char b : byte) {
    out += cifre[b >> 4];
    out += cifre[b & 15];
  }
  return out;
}

// Without a well-formed token the handler runs unguarded. Otherwise the token's row goes through
// three states: url NULL while the handler works, url filled after a save, row deleted after a
// failure.
Handler una_volta(Handler handler) {
  return [handler = std::move(handler)](Richiesta& req) -> Risposta {
    std::string token = req.form.testo(CAMPO_TOKEN_MODULO);
    if (!token_valido(token)) return handler(req);
    auto& db = database::get_db();
    // Claimed before the save: a second copy of the form sent while the first
    // is still being saved finds it too.
    db.esegui("INSERT OR IGNORE INTO moduli_salvati (token, url, creato) VALUES (?, NULL, ?)",
              {token, istante(orologio::adesso())});
    // No changed row means the insert was ignored because the token was already claimed, so the
    // handler must not run again.
    if (db.modifiche() == 0) {
      auto r = db.query_one("SELECT url FROM moduli_salvati WHERE token = ?", {token});
      if (r && !r->nullo("url")) {
        req.flash("info", GIA_SALVATO);
        return redirect(r->testo("url"));
      }
      req.flash("info", SALVATAGGIO_IN_CORSO);
      return redirect_back(req, "/");
    }
    Risposta risposta;
    try {
      risposta = handler(req);
    } catch (...) {
      // Releasing the claim lets the same form be sent again; otherwise each retry would be told a
      // save is in progress.
      db.esegui("DELETE FROM moduli_salvati WHERE token = ?", {token});
      throw;
    }
    std::string url = destinazione(risposta);
    // A redirect alone does not prove a save: a handler may also redirect after flashing an error.
    if (url.empty() || con_errori(req)) {
      db.esegui("DELETE FROM moduli_salvati WHERE token = ?", {token});
    } else {
      db.esegui("UPDATE moduli_salvati SET url = ? WHERE token = ?", {url, token});
      db.esegui("DELETE FROM moduli_salvati WHERE creato < ?", {istante(orologio::adesso() - CONSERVAZIONE)});
    }
    return risposta;
  };
}

}  // namespace velmora::server
