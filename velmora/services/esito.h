// What a service gives back when it checks input: the value, or the messages
// that say why not, in the order they are shown.
#pragma once
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

// Why a service refused its input: one-line Italian messages, in order.
struct Errori {
  std::vector<std::string> messaggi;
};

template <typename T>
class Esito {
 public:
  Esito(T valore) : v_(std::in_place_index<0>, std::move(valore)) {}
  Esito(Errori errori) : v_(std::in_place_index<1>, std::move(errori)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  // The messages of a refusal (empty when the value is there).
  const std::vector<std::string>& errori() const {
    static const std::vector<std::string> nessuno;
    return ok() ? nessuno : std::get<1>(v_).messaggi;
  }

 private:
  std::variant<T, Errori> v_;
};

}  // namespace velmora
