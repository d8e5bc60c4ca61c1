// Mustache templates: JSON contexts, the display filters and partials.
#include <kainjow/mustache.hpp>

#include <algorithm>
#include <deque>
#include <fstream>
#include <unordered_map>
#include <sstream>
#include <stdexcept>

#include "velmora/numeri.h"
#include "velmora/server/interno.h"

namespace velmora::server {

namespace mst = kainjow::mustache;

namespace {

// A filter over the rendered inner text: {{#euro}}{{importo}}{{/euro}}.
mst::data filtro(std::string (*f)(std::string_view)) {
  return mst::data(mst::lambda2{[f](const std::string& testo, const mst::renderer& render) {
    return f(render(testo, false));
  }});
}

// Serves template names straight from the JSON context. Only the values a
// template touches are turned into template data: a list becomes a list of
// empty stand-ins, each mapped back to its JSON element, so a page with
// thousands of rows costs no copy of them.
class ContestoJson : public mst::basic_context<std::string> {
 public:
  ContestoJson(const Json& radice, const mst::data* filtri, const std::map<std::string, std::string>& partial)
      : filtri_(filtri), partial_(partial) {
    pila_.push_back(filtri_);
    pila_.insert(pila_.begin(), dato(radice));
  }

  void push(const mst::data* d) override { pila_.insert(pila_.begin(), d); }
  void pop() override { pila_.erase(pila_.begin()); }

  const mst::data* get(const std::string& nome) const override {
    if (nome == ".") return pila_.front();
    size_t punto = nome.find('.');
    std::string primo = nome.substr(0, punto);
    for (const mst::data* voce : pila_) {
      const Json* j = json_di(voce);
      if (!j) {
        if (punto == std::string::npos) {
          if (const mst::data* d = voce->get(nome)) return d;
        }
        continue;
      }
      if (!j->is_object()) continue;
      auto it = j->find(primo);
      if (it == j->end()) continue;
      const Json* valore = &*it;
      while (punto != std::string::npos) {
        size_t dopo = nome.find('.', punto + 1);
        std::string parte = nome.substr(punto + 1, dopo == std::string::npos ? std::string::npos : dopo - punto - 1);
        if (!valore->is_object() || !valore->contains(parte)) return nullptr;
        valore = &(*valore)[parte];
        punto = dopo;
      }
      return dato(*valore);
    }
    return nullptr;
  }

  const mst::data* get_partial(const std::string& nome) const override {
    auto t = partial_.find(nome);
    if (t == partial_.end()) return nullptr;
    creati_.emplace_back(t->second);
    return &creati_.back();
  }

 private:
  const Json* json_di(const mst::data* d) const {
    auto it = origine_.find(d);
    return it == origine_.end() ? nullptr : it->second;
  }

  const mst::data* dato(const Json& j) const {
    auto gia = convertiti_.find(&j);
    if (gia != convertiti_.end()) return gia->second;
    const mst::data* d = nullptr;
    switch (j.type()) {
      case Json::value_t::object:
        d = &creati_.emplace_back(mst::data::type::object);
        origine_[d] = &j;
        break;
      case Json::value_t::array: {
        if (!std::all_of(j.begin(), j.end(), [](const Json& e) { return e.is_object(); })) {
          // A list of plain values ({{.}}) is served converted.
          mst::data convertita = mst::data::type::list;
          for (const auto& e : j) convertita.push_back(scalare(e));
          d = &creati_.emplace_back(std::move(convertita));
          break;
        }
        mst::data& lista = creati_.emplace_back(mst::data::type::list);
        for (size_t i = 0; i < j.size(); ++i) lista.push_back(mst::data(mst::data::type::object));
        const auto& elementi = lista.list_value();
        for (size_t i = 0; i < j.size(); ++i) origine_[&elementi[i]] = &j[i];
        d = &lista;
        break;
      }
      default:
        d = &creati_.emplace_back(scalare(j));
    }
    convertiti_[&j] = d;
    return d;
  }

  static mst::data scalare(const Json& j) {
    switch (j.type()) {
      case Json::value_t::boolean: return mst::data(j.get<bool>());
      case Json::value_t::number_integer: return mst::data(std::to_string(j.get<long long>()));
      case Json::value_t::number_unsigned: return mst::data(std::to_string(j.get<unsigned long long>()));
      case Json::value_t::number_float: return mst::data(testo_numero(j.get<double>()));
      case Json::value_t::string: {
        // An empty text is false in a section, as a landlord's empty field should be.
        const auto& t = j.get_ref<const std::string&>();
        return t.empty() ? mst::data(false) : mst::data(t);
      }
      default: return mst::data(false);
    }
  }

  const mst::data* filtri_;
  const std::map<std::string, std::string>& partial_;
  std::vector<const mst::data*> pila_;
  mutable std::deque<mst::data> creati_;
  mutable std::unordered_map<const mst::data*, const Json*> origine_;
  mutable std::unordered_map<const Json*, const mst::data*> convertiti_;
};

const mst::data& filtri() {
  static const mst::data d = [] {
    mst::data f = mst::data::type::object;
    f.set("euro", filtro(&filtro_euro_testo));
    f.set("data_it", filtro(&filtro_data_it));
    f.set("mese_it", filtro(&filtro_mese_it));
    return f;
  }();
  return d;
}

}  // namespace

Modelli::Modelli(const fs::path& cartella) {
  std::error_code ec;
  if (!fs::is_directory(cartella, ec)) return;
  for (const auto& voce : fs::recursive_directory_iterator(cartella)) {
    if (!voce.is_regular_file() || voce.path().extension() != ".html") continue;
    std::ifstream in(voce.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    testi_[fs::relative(voce.path(), cartella).generic_string()] = ss.str();
  }
}

std::string Modelli::render(const std::string& nome, const Json& contesto) const {
  auto it = testi_.find(nome);
  if (it == testi_.end()) throw std::runtime_error("Template non trovato: " + nome);
  mst::mustache modello(it->second);
  if (!modello.is_valid()) throw std::runtime_error("Template " + nome + ": " + modello.error_message());
  ContestoJson ctx(contesto, &filtri(), testi_);
  std::string html = modello.render(ctx);
  if (!modello.is_valid()) throw std::runtime_error("Template " + nome + ": " + modello.error_message());
  return html;
}

}  // namespace velmora::server
