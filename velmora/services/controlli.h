// Readers and checks shared by every form: amounts written the Italian or the
// plain way, real calendar dates, percentages, text lengths, and codes that
// must come from their list. A refusal is a message that names the field,
// collected so that a form reports every problem at once.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/esito.h"
#include "velmora/modulo.h"
#include "velmora/services/righe.h"
#include "velmora/sqlite.h"

namespace velmora::controlli {

// Largest amount a form accepts: well above any rent or cadastral income,
// far below where sums and estimates would lose their cents.
inline constexpr double IMPORTO_MASSIMO = 1e12;

// A text field and the longest text it takes.
struct Limite {
  const char* campo;
  const char* etichetta;
  size_t massimo;
};
// Common limits, in characters.
inline constexpr size_t NOME_MAX = 100;
inline constexpr size_t INDIRIZZO_MAX = 200;
inline constexpr size_t CODICE_MAX = 30;
inline constexpr size_t NOTE_MAX = 5000;

// The messages of a form being read, in the order its fields are checked.
class Verifica {
 public:
  explicit Verifica(const Modulo& modulo) : m_(modulo) {}

  // An optional money field, read by leggi_importo (velmora/numeri.h): nothing
  // when empty; refused when unreadable, negative or too large.
  std::optional<double> importo(std::string_view campo, std::string_view etichetta);
  // An optional per-cent figure from 0 to 100.
  std::optional<double> percentuale(std::string_view campo, std::string_view etichetta);
  // An optional date "YYYY-MM-DD" that is a real calendar day; nothing when
  // empty (and when refused).
  std::optional<std::string> data(std::string_view campo, std::string_view etichetta);
  // A date that must not be after today.
  void non_futura(const std::optional<std::string>& data, std::string_view etichetta);
  // Every field of the list no longer than its limit.
  void lunghezze(std::span<const Limite> limiti);
  // A value that must be one of `ammessi` when given.
  void tra(const std::optional<std::string>& valore, std::span<const std::string_view> ammessi,
           std::string_view etichetta);

  // A message of the whole form, or of the field named `campo`.
  void aggiungi(std::string messaggio) { messaggi_.emplace_back(std::move(messaggio)); }
  void aggiungi(std::string_view campo, std::string messaggio) {
    messaggi_.emplace_back(std::string(campo), std::move(messaggio));
  }
  bool ok() const { return messaggi_.empty(); }
  std::vector<Motivo>& messaggi() { return messaggi_; }

 private:
  const Modulo& m_;
  std::vector<Motivo> messaggi_;
};

// Whether the code is in the column of an official list. A list that was
// never loaded (an empty table) cannot refuse anything.
bool in_elenco(Connessione& db, righe::Nome tabella, righe::Nome colonna, std::string_view codice);

// The messages, each beginning with the field's label.
std::string importo_non_valido(std::string_view etichetta);
std::string percentuale_non_valida(std::string_view etichetta);
std::string data_non_valida(std::string_view etichetta);
std::string data_futura(std::string_view etichetta);
std::string troppo_lungo(std::string_view etichetta, size_t massimo);
std::string codice_sconosciuto(std::string_view etichetta);
inline constexpr const char* RILASCIO_PRIMA_DELLA_NASCITA =
    "Data di rilascio del documento: non può precedere la data di nascita.";

}  // namespace velmora::controlli
