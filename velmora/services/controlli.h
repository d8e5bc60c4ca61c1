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

  // An optional e-mail address: nothing when empty; refused when malformed.
  std::optional<std::string> email(std::string_view campo, std::string_view etichetta);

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

// What people type, cleaned the way it is stored.
// A fiscal code pasted with blanks inside or around, in any case:
// " rss mra 80a01 h501u " -> "RSSMRA80A01H501U". Not checked here.
std::string pulisci_codice_fiscale(std::string_view codice);
// Whether a fiscal code, once cleaned, is a natural person's valid code; the
// one check of every form that takes one.
bool codice_fiscale_valido(std::string_view codice);
inline constexpr const char* CODICE_FISCALE_NON_VALIDO =
    "codice fiscale non valido; controllare le 16 lettere e cifre (gli spazi non contano).";
std::string codice_fiscale_non_valido(std::string_view etichetta);
// A person's name typed all in lower case or all in capitals, with each word
// capitalised: "mario rossi" -> "Mario Rossi", "D'ANGELO" -> "D'Angelo",
// "de luca" -> "De Luca". A name already written with mixed case ("McDonald",
// "van der Berg") is kept as typed.
std::string nome_proprio(std::string_view nome);
// A place name of an official list as a form stores it: "MILANO" -> "Milano",
// "FORLÌ" -> "Forlì", "REGGIO NELL'EMILIA" -> "Reggio nell'Emilia".
std::string nome_luogo_elenco(std::string_view nome);
// A document number in capitals, as the police file writes it.
std::string maiuscolo(std::string_view testo);
// An e-mail address a mail server would take: one "@", something before it,
// a domain with a dot and no empty label, no blanks, no quotes or brackets.
bool email_valida(std::string_view indirizzo);
inline constexpr const char* EMAIL_NON_VALIDA =
    "indirizzo e-mail non valido; scriverlo per intero senza spazi, ad esempio nome.cognome@esempio.it.";
// "Email: indirizzo e-mail non valido; …" for the field with that label.
std::string email_non_valida(std::string_view etichetta);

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
