#include "velmora/services/credenziali.h"

#include "velmora/librerie/segreti.h"

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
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

// One lookup, on the calling thread (which may wait for the store).
Lettura leggi(const std::string& chiave) {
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
}

// What the store last said about each key, and when; shared by every thread.
struct Presenza {
  bool disponibile = false, salvata = false;
  std::chrono::steady_clock::time_point quando;
};
std::mutex mutex_presenze;
std::map<std::string, Presenza, std::less<>> presenze_note;

void ricorda(std::string_view chiave, bool disponibile, bool salvata) {
  std::lock_guard<std::mutex> lock(mutex_presenze);
  presenze_note[std::string(chiave)] = {disponibile, salvata, std::chrono::steady_clock::now()};
}

void dimentica(std::string_view chiave) {
  std::lock_guard<std::mutex> lock(mutex_presenze);
  if (auto it = presenze_note.find(chiave); it != presenze_note.end()) presenze_note.erase(it);
}

}  // namespace

Presenze presenze(const std::vector<std::string_view>& chiavi) {
  Presenze p{true, std::vector<bool>(chiavi.size(), false)};
  std::vector<std::string> da_chiedere;
  {
    std::lock_guard<std::mutex> lock(mutex_presenze);
    const auto adesso = std::chrono::steady_clock::now();
    for (size_t i = 0; i < chiavi.size(); ++i) {
      auto it = presenze_note.find(chiavi[i]);
      if (it == presenze_note.end() || adesso - it->second.quando >= PRESENZA_VALIDA) {
        da_chiedere.emplace_back(chiavi[i]);
        continue;
      }
      p.disponibile = p.disponibile && it->second.disponibile;
      p.salvate[i] = it->second.salvata;
    }
  }
  if (da_chiedere.empty()) return p;
  // The keys not known are asked in one trip, the deadline being for all.
  auto lette = con_scadenza<std::vector<Lettura>>([da_chiedere] {
    std::vector<Lettura> out;
    for (const auto& chiave : da_chiedere) out.push_back(leggi(chiave));
    return out;
  });
  for (size_t k = 0; k < da_chiedere.size(); ++k) {
    const bool disponibile = lette && (*lette)[k].disponibile;
    const bool salvata = lette && (*lette)[k].password.has_value();
    ricorda(da_chiedere[k], disponibile, salvata);
    p.disponibile = p.disponibile && disponibile;
    for (size_t i = 0; i < chiavi.size(); ++i)
      if (chiavi[i] == da_chiedere[k]) p.salvate[i] = salvata;
  }
  return p;
}

void dimentica_presenze() {
  std::lock_guard<std::mutex> lock(mutex_presenze);
  presenze_note.clear();
}

bool salva_segreto(std::string_view chiave, const std::string& valore, const std::string& etichetta) {
  auto esito = con_scadenza<bool>([chiave = std::string(chiave), valore, etichetta] {
    GError* errore = nullptr;
    gboolean ok =
        lib::segreti().secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, etichetta.c_str(),
                                                  valore.c_str(), nullptr, &errore, "chiave", chiave.c_str(), nullptr);
    if (errore) lib::segreti().g_error_free(errore);
    return ok == TRUE;
  });
  const bool salvato = esito.value_or(false);
  if (salvato) ricorda(chiave, true, true);
  else dimentica(chiave);  // a store that did not answer may yet write it
  return salvato;
}

Lettura cerca_segreto(std::string_view chiave) {
  auto esito = con_scadenza<Lettura>([chiave = std::string(chiave)] { return leggi(chiave); });
  Lettura l = esito.value_or(Lettura{});
  ricorda(chiave, l.disponibile, l.password.has_value());
  return l;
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
  const bool rimosso = esito.value_or(false);
  if (rimosso) ricorda(chiave, true, false);
  else dimentica(chiave);
  return rimosso;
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
