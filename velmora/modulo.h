// The fields of a submitted form or of a URL query, in the order received:
// what the services read their records from, without knowing about HTTP.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Fields in the order received; repeated names keep their order.
class Modulo {
 public:
  Modulo() = default;
  Modulo(std::initializer_list<std::pair<std::string, std::string>> voci) : voci_(voci) {}
  void aggiungi(std::string nome, std::string valore) { voci_.emplace_back(std::move(nome), std::move(valore)); }
  // A value read before any other of the same name (the first value is the one read).
  void aggiungi_davanti(std::string nome, std::string valore) {
    voci_.emplace(voci_.begin(), std::move(nome), std::move(valore));
  }
  bool ha(std::string_view nome) const;
  // First value as received, or nothing.
  std::optional<std::string> get(std::string_view nome) const;
  // First value trimmed; "" when absent.
  std::string testo(std::string_view nome) const;
  // First value trimmed; nothing when absent or empty.
  std::optional<std::string> testo_o_null(std::string_view nome) const;
  // Every value of a repeated name, in order, as received.
  std::vector<std::string> tutti(std::string_view nome) const;
  const std::vector<std::pair<std::string, std::string>>& voci() const { return voci_; }

 private:
  std::vector<std::pair<std::string, std::string>> voci_;
};

}  // namespace velmora
