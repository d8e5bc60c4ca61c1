// Mustache templates: JSON contexts, the display filters and partials.
#include <kainjow/mustache.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "velmora/numeri.h"
#include "velmora/server/interno.h"

namespace velmora::server {

namespace mst = kainjow::mustache;

namespace {

mst::data da_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return mst::data(false);
    case Json::value_t::boolean: return mst::data(j.get<bool>());
    case Json::value_t::number_integer: return mst::data(std::to_string(j.get<long long>()));
    case Json::value_t::number_unsigned: return mst::data(std::to_string(j.get<unsigned long long>()));
    case Json::value_t::number_float: return mst::data(testo_numero(j.get<double>()));
    case Json::value_t::string: {
      // An empty text is false in a section, as a landlord's empty field should be.
      const auto& t = j.get_ref<const std::string&>();
      return t.empty() ? mst::data(false) : mst::data(t);
    }
    case Json::value_t::array: {
      mst::data lista = mst::data::type::list;
      for (const auto& e : j) lista.push_back(da_json(e));
      return lista;
    }
    case Json::value_t::object: {
      mst::data oggetto = mst::data::type::object;
      for (auto it = j.begin(); it != j.end(); ++it) oggetto.set(it.key(), da_json(it.value()));
      return oggetto;
    }
    default: return mst::data(false);
  }
}

// A filter over the rendered inner text: {{#euro}}{{importo}}{{/euro}}.
mst::data filtro(std::string (*f)(std::string_view)) {
  return mst::data(mst::lambda2{[f](const std::string& testo, const mst::renderer& render) {
    return f(render(testo, false));
  }});
}

class ContestoConPartial : public mst::context<std::string> {
 public:
  ContestoConPartial(const mst::data* dati, const std::map<std::string, std::string>& testi)
      : mst::context<std::string>(dati), testi_(testi) {}
  const mst::data* get_partial(const std::string& nome) const override {
    auto it = cache_.find(nome);
    if (it != cache_.end()) return &it->second;
    auto t = testi_.find(nome);
    if (t == testi_.end()) return nullptr;
    return &cache_.emplace(nome, mst::data(t->second)).first->second;
  }

 private:
  const std::map<std::string, std::string>& testi_;
  mutable std::map<std::string, mst::data> cache_;
};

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
  mst::data dati = da_json(contesto);
  dati.set("euro", filtro(&filtro_euro_testo));
  dati.set("data_it", filtro(&filtro_data_it));
  dati.set("mese_it", filtro(&filtro_mese_it));
  mst::mustache modello(it->second);
  if (!modello.is_valid()) throw std::runtime_error("Template " + nome + ": " + modello.error_message());
  ContestoConPartial ctx(&dati, testi_);
  std::string html = modello.render(ctx);
  if (!modello.is_valid()) throw std::runtime_error("Template " + nome + ": " + modello.error_message());
  return html;
}

}  // namespace velmora::server
