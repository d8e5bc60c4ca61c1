// What an operation gives back: its value, or why not. A failure says what
// kind it is, so that the frame answers every kind the same way wherever it
// comes from (server.h: pagina_fallimento, rifiuta, json_fallimento):
//
//   RIFIUTO      the input was refused: one Italian message per problem, in the
//                order shown, each with the form field it belongs to (empty for
//                a message about the whole form)
//   NON_TROVATO  the record asked for is not there
//   GUASTO       the disk or the store failed: one of guasti.h's classes, with
//                its sentence
//
// Exceptions stay for what no caller can act on (a fault of the program); a
// disk or store failure caught where it happens becomes a GUASTO with
// Fallimento::da_eccezione.
//
// Thread safety: a value type, no shared state.
#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/guasti.h"

namespace velmora {

// One message of a refusal and the form field it is shown beside.
struct Motivo {
  std::string campo;  // the field's name in the form, "" for the whole form
  std::string testo;

  Motivo(std::string testo_) : testo(std::move(testo_)) {}
  Motivo(const char* testo_) : testo(testo_) {}
  Motivo(std::string_view testo_) : testo(testo_) {}
  Motivo(std::string campo_, std::string testo_) : campo(std::move(campo_)), testo(std::move(testo_)) {}
  bool operator==(const Motivo&) const = default;
};

// A refusal of the input, as services write it: Errori{{"message"}} or
// Errori{{{"field", "message"}, …}}.
struct Errori {
  std::vector<Motivo> messaggi;
};

class Fallimento {
 public:
  enum class Tipo { RIFIUTO, NON_TROVATO, GUASTO };

  Fallimento(Errori errori) : Fallimento(Tipo::RIFIUTO, std::move(errori.messaggi)) {}
  static Fallimento non_trovato(std::string testo) { return Fallimento(Tipo::NON_TROVATO, {Motivo(std::move(testo))}); }
  // A failure of the disk or the store, with its class's sentence, or with
  // `testo` when the caller has a better one.
  static Fallimento guasto(guasti::Guasto g, std::string testo = {});
  // The failure an exception stands for: its class (guasti::classifica) and
  // sentence; `altrimenti` for an exception of no class, which then counts as
  // a GUASTO of class NESSUNO (the frame answers it as an internal error).
  static Fallimento da_eccezione(const std::exception& e, const std::string& altrimenti);

  Tipo tipo() const { return tipo_; }
  bool rifiuto() const { return tipo_ == Tipo::RIFIUTO; }
  // The class of a GUASTO (NESSUNO for the other kinds).
  guasti::Guasto guasto() const { return guasto_; }
  // The messages in order; never empty.
  const std::vector<Motivo>& motivi() const { return motivi_; }
  // The first message, for a place that shows one line.
  const std::string& testo() const { return motivi_.front().testo; }
  // The messages' texts alone, in the same order.
  const std::vector<std::string>& testi() const { return testi_; }
  // The HTTP status of the kind: 400 refused, 404 not found, guasti::stato_http
  // for a failure of the disk or the store (500 for one of no class).
  int stato_http() const;

 private:
  Fallimento(Tipo tipo, std::vector<Motivo> motivi, guasti::Guasto g = guasti::Guasto::NESSUNO);
  Tipo tipo_;
  std::vector<Motivo> motivi_;
  std::vector<std::string> testi_;
  guasti::Guasto guasto_ = guasti::Guasto::NESSUNO;
};

// Esito<void> is an operation with nothing to give back but its success.
template <typename T>
class [[nodiscard]] Esito {
  using Valore = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  Esito() requires std::is_void_v<T> : v_(std::in_place_index<0>) {}
  Esito(Valore valore) requires(!std::is_void_v<T>) : v_(std::in_place_index<0>, std::move(valore)) {}
  Esito(Fallimento f) : v_(std::in_place_index<1>, std::move(f)) {}
  Esito(Errori errori) : Esito(Fallimento(std::move(errori))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  template <typename U = T>
  requires(!std::is_void_v<U>) U& operator*() { return std::get<0>(v_); }
  template <typename U = T>
  requires(!std::is_void_v<U>) const U& operator*() const { return std::get<0>(v_); }
  template <typename U = T>
  requires(!std::is_void_v<U>) U* operator->() { return &std::get<0>(v_); }
  template <typename U = T>
  requires(!std::is_void_v<U>) const U* operator->() const { return &std::get<0>(v_); }

  // Why not; only on a failure.
  const Fallimento& fallimento() const { return std::get<1>(v_); }
  // The texts of a failure's messages (empty when the value is there).
  const std::vector<std::string>& errori() const {
    static const std::vector<std::string> nessuno;
    return ok() ? nessuno : fallimento().testi();
  }
  // The same failure for an operation of another value (a step passing on
  // what its own step said).
  template <typename U>
  Esito<U> inoltra() const {
    return Esito<U>(fallimento());
  }

 private:
  std::variant<Valore, Fallimento> v_;
};

}  // namespace velmora
