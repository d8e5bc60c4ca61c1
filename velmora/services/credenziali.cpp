#include "velmora/services/credenziali.h"

#include "velmora/librerie/segreti.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "velmora/database.h"

namespace velmora::credenziali {

namespace {

constexpr auto ATTESA_MASSIMA = std::chrono::seconds(4);
constexpr const char* CHIAVE = "smtp_password";

const SecretSchema* schema() {
  static const SecretSchema s = {"it.velmora.Velmora",
                                 SECRET_SCHEMA_NONE,
                                 {{"chiave", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Runs the call on a thread of its own and waits at most ATTESA_MASSIMA: an
// unlock prompt may wait for a person forever, and the request must not.
// A call still waiting is left to finish on its own.
template <typename R, typename F>
std::optional<R> con_scadenza(F chiamata) {
  auto promessa = std::make_shared<std::promise<R>>();
  auto futuro = promessa->get_future();
  std::thread([promessa, chiamata]() mutable { promessa->set_value(chiamata()); }).detach();
  if (futuro.wait_for(ATTESA_MASSIMA) != std::future_status::ready) return std::nullopt;
  return futuro.get();
}

}  // namespace

bool salva_segreto(std::string_view chiave, const std::string& valore, const std::string& etichetta) {
  auto esito = con_scadenza<bool>([chiave = std::string(chiave), valore, etichetta] {
    GError* errore = nullptr;
    gboolean ok =
        lib::segreti().secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, etichetta.c_str(),
                                                  valore.c_str(), nullptr, &errore, "chiave", chiave.c_str(), nullptr);
    if (errore) lib::segreti().g_error_free(errore);
    return ok == TRUE;
  });
  return esito.value_or(false);
}

Lettura cerca_segreto(std::string_view chiave) {
  auto esito = con_scadenza<Lettura>([chiave = std::string(chiave)] {
    GError* errore = nullptr;
    gchar* trovata =
        lib::segreti().secret_password_lookup_sync(schema(), nullptr, &errore, "chiave", chiave.c_str(), nullptr);
    Lettura l;
    if (errore) {
      lib::segreti().g_error_free(errore);
      return l;
    }
    l.disponibile = true;
    if (trovata) {
      l.password = std::string(trovata);
      lib::segreti().secret_password_free(trovata);
    }
    return l;
  });
  return esito.value_or(Lettura{});
}

bool rimuovi_segreto(std::string_view chiave) {
  auto esito = con_scadenza<bool>([chiave = std::string(chiave)] {
    GError* errore = nullptr;
    lib::segreti().secret_password_clear_sync(schema(), nullptr, &errore, "chiave", chiave.c_str(), nullptr);
    if (errore) {
      lib::segreti().g_error_free(errore);
      return false;
    }
    return true;
  });
  return esito.value_or(false);
}

bool salva_password_smtp(const std::string& password) {
  return salva_segreto(CHIAVE, password, "Velmora: password del server email");
}

Lettura cerca_password_smtp() { return cerca_segreto(CHIAVE); }

bool rimuovi_password_smtp() { return rimuovi_segreto(CHIAVE); }

std::string password_smtp(Connessione& db) {
  auto lettura = cerca_password_smtp();
  if (lettura.password) return *lettura.password;
  std::string vecchia = database::leggi_impostazione(db, CHIAVE).value_or("");
  // A password of an earlier version, kept in the clear: into the store, and
  // out of the table once the store holds it.
  if (!vecchia.empty() && lettura.disponibile && salva_password_smtp(vecchia)) {
    database::scrivi_impostazione(db, CHIAVE, "");
  }
  return vecchia;
}

}  // namespace velmora::credenziali
