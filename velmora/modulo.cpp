/*
 * Looks fields up by name with a linear scan over the received order, so the first of a repeated
 * name wins and only tutti goes on to the later ones. Names are compared exactly, and values are
 * returned as copies.
 */
#include "velmora/modulo.h"

#include "velmora/testo.h"

namespace velmora {

bool Modulo::ha(std::string_view nome) const {
  for (const auto& [k, v] : voci_) if (k == nome) return true;
  return false;
}

std::optional<std::string> Modulo::get(std::string_view nome) const {
  for (const auto& [k, v] : voci_) if (k == nome) return v;
  return std::nullopt;
}

std::string Modulo::testo(std::string_view nome) const {
  auto v = get(nome);
  return v ? trim(*v) : std::string();
}

std::optional<std::string> Modulo::testo_o_null(std::string_view nome) const {
  // Goes through testo, so a missing field and one holding only blanks both come out as nothing.
  std::string t = testo(nome);
  if (t.empty()) return std::nullopt;
  return t;
}

std::vector<std::string> Modulo::tutti(std::string_view nome) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : voci_) if (k == nome) out.push_back(v);
  return out;
}

}  // namespace velmora
