// Mustache templates: read at start, parsed once at first use, rendered from JSON contexts with
// the display filters, inside the shared layout; and the row templates that
// write the rows of long tables from texts, without page values per row.
#include <kainjow/mustache.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "velmora/numeri.h"
#include "velmora/server/interno.h"
#include "velmora/testo.h"

namespace velmora::server {

namespace mst = kainjow::mustache;

namespace {

// The layout's section that holds the page: the page's values are pushed over
// the layout's, so a page sees its own values first, then the shared ones.
constexpr const char* SEGNAPOSTO_PAGINA = "{{{contenuto}}}";
constexpr const char* LAYOUT = "layout.html";
// Partials inside partials, at most this deep (a partial including itself would never end).
constexpr int PROFONDITA_PARTIAL = 8;

// The same escaping as the engine's own, without a copy per character.
// The rendered text, appended straight into one string.
struct Uscita {
  std::string testo;
  Uscita& operator<<(const std::string& s) {
    testo += s;
    return *this;
  }
};

// The name inside a filter's text when the text is one plain variable tag
// ("{{importo}}", "{{ riga.data }}"), else empty.
std::string_view variabile_sola(std::string_view t) {
  auto spazio = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!t.empty() && spazio(t.front())) t.remove_prefix(1);
  while (!t.empty() && spazio(t.back())) t.remove_suffix(1);
  if (t.size() < 5 || t.substr(0, 2) != "{{" || t.substr(t.size() - 2) != "}}") return {};
  t = t.substr(2, t.size() - 4);
  while (!t.empty() && spazio(t.front())) t.remove_prefix(1);
  while (!t.empty() && spazio(t.back())) t.remove_suffix(1);
  if (t.empty()) return {};
  for (char c : t) {
    bool ammesso = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ammesso) return {};
  }
  return t;
}

// A display filter: on a text, and on a JSON value when it reads one directly
// (the money filter takes a number as it is, without a round trip through text).
struct Filtro {
  const char* nome;
  std::string (*testo)(std::string_view);
  std::string (*json)(const Json&);
};
const Filtro FILTRI[] = {
    {"euro", &filtro_euro_testo, &filtro_euro},
    {"data_it", &filtro_data_it, nullptr},
    {"mese_it", &filtro_mese_it, nullptr},
    {"importo_modulo", &filtro_importo_modulo_testo, &importo_modulo},
};

// A value as the variable tag would show it: texts and numbers; nothing else.
std::string testo_di(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return j.get<std::string>();
    case Json::value_t::number_integer: return std::to_string(j.get<long long>());
    case Json::value_t::number_unsigned: return std::to_string(j.get<unsigned long long>());
    case Json::value_t::number_float: return testo_numero(j.get<double>());
    default: return {};
  }
}

// Serves template names straight from the JSON context. Only the values a
// template touches become template data: an object or a list element becomes
// an empty stand-in mapped back to its JSON, so a page with thousands of rows
// costs no copy of them. One context serves one rendering, on one thread.
class ContestoJson : public mst::basic_context<std::string> {
 public:
  explicit ContestoJson(const Json& radice) {
    mst::data filtri = mst::data::type::object;
    for (const auto& f : FILTRI) filtri.set(f.nome, filtro(f));
    pila_.push_back({&creati_.emplace_back(std::move(filtri)), nullptr});
    pila_.push_back({segnaposto(radice), &radice});
  }

  void push(const mst::data* d) override {
    if (in_slot(d)) d = &creati_.emplace_back(*d);
    auto it = origine_.find(d);
    pila_.push_back({d, it == origine_.end() ? nullptr : it->second});
  }
  void pop() override { pila_.pop_back(); }

  const mst::data* get(const std::string& nome) const override {
    if (nome == ".") return pila_.back().dato;
    const mst::data* d = nullptr;
    const Json* j = trova(nome, &d);
    return j ? dato(*j) : d;
  }

  // Partials are written into the templates when they are read.
  const mst::data* get_partial(const std::string&) const override { return nullptr; }

 private:
  struct Livello {
    const mst::data* dato;
    const Json* json;  // the JSON the stand-in serves, or null for template data
  };

  // The JSON value a name stands for at this point of the page, looked up
  // from the innermost section outwards, or null; a name that is template data
  // instead (a filter) comes back in *d.
  const Json* trova(const std::string& nome, const mst::data** d) const {
    size_t punto = nome.find('.');
    for (auto voce = pila_.rbegin(); voce != pila_.rend(); ++voce) {
      if (!voce->json) {
        if (punto == std::string::npos && (*d = voce->dato->get(nome))) return nullptr;
        continue;
      }
      if (!voce->json->is_object()) continue;
      if (punto == std::string::npos) {
        auto it = voce->json->find(nome);
        if (it != voce->json->end()) return &*it;
        continue;
      }
      // x.y: the first name decides the level, the rest must follow from there.
      auto it = voce->json->find(nome.substr(0, punto));
      if (it == voce->json->end()) continue;
      const Json* valore = &*it;
      while (punto != std::string::npos) {
        size_t dopo = nome.find('.', punto + 1);
        auto parte = nome.substr(punto + 1, dopo == std::string::npos ? std::string::npos : dopo - punto - 1);
        if (!valore->is_object()) return nullptr;
        auto figlio = valore->find(parte);
        if (figlio == valore->end()) return nullptr;
        valore = &*figlio;
        punto = dopo;
      }
      return valore;
    }
    return nullptr;
  }

  // A filter over its inner text: {{#euro}}{{importo}}{{/euro}}. A single
  // variable is looked up directly, without parsing the text at every call;
  // anything else is rendered first. The result goes out as it is, so what
  // came from the value is escaped here, as the variable tag would have done.
  mst::data filtro(const Filtro& f) {
    return mst::data(mst::lambda2{[this, &f](const std::string& testo, const mst::renderer& render) {
      std::string_view nome = variabile_sola(testo);
      if (nome.empty()) return f.testo(render(testo, false));
      const mst::data* d = nullptr;
      const Json* j = nome == "." ? pila_.back().json : trova(std::string(nome), &d);
      if (nome == ".") d = pila_.back().dato;
      if (j) return escape_html(f.json ? f.json(*j) : f.testo(testo_di(*j)));
      return escape_html(f.testo(d && d->is_string() ? d->string_value() : std::string()));
    }});
  }

  const mst::data* segnaposto(const Json& j) const {
    const mst::data* d = &creati_.emplace_back(true);
    origine_[d] = &j;
    return d;
  }

  const mst::data* dato(const Json& j) const {
    switch (j.type()) {
      case Json::value_t::object:
        return segnaposto(j);
      case Json::value_t::array: {
        mst::data& lista = creati_.emplace_back(mst::data::type::list);
        bool oggetti = std::all_of(j.begin(), j.end(), [](const Json& e) { return e.is_object(); });
        for (const auto& e : j) lista.push_back(oggetti ? mst::data(true) : scalare(e));
        if (oggetti) {
          const auto& elementi = lista.list_value();
          for (size_t i = 0; i < j.size(); ++i) origine_[&elementi[i]] = &j[i];
        }
        return &lista;
      }
      case Json::value_t::string: return testo(j.get_ref<const std::string&>());
      case Json::value_t::number_integer: return testo(std::to_string(j.get<long long>()));
      case Json::value_t::number_unsigned: return testo(std::to_string(j.get<unsigned long long>()));
      case Json::value_t::number_float: return testo(testo_numero(j.get<double>()));
      case Json::value_t::boolean: return j.get<bool>() ? &VERO : &FALSO;
      default: return &FALSO;
    }
  }

  // A text as the engine sees it, in one of the reusable slots (no allocation
  // once a slot has grown). The engine reads a variable's value at once and
  // asks for nothing else before a section's value is pushed, where push()
  // copies it out of the slot; so a slot is free again at the next lookup.
  // An empty text is false in a section, as a landlord's empty field should be.
  const mst::data* testo(std::string_view t) const {
    if (t.empty()) return &FALSO;
    mst::data& d = slot_[prossimo_++ % slot_.size()];
    // The slot's text is our own, non-const object: the engine only offers read access.
    const_cast<std::string&>(d.string_value()).assign(t);
    return &d;
  }

  bool in_slot(const mst::data* d) const {
    return std::any_of(slot_.begin(), slot_.end(), [d](const mst::data& s) { return &s == d; });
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

  static inline const mst::data VERO{true}, FALSO{false};

  std::vector<Livello> pila_;
  mutable std::array<mst::data, 4> slot_{mst::data(std::string()), mst::data(std::string()), mst::data(std::string()),
                                         mst::data(std::string())};
  mutable size_t prossimo_ = 0;
  mutable std::deque<mst::data> creati_;
  mutable std::unordered_map<const mst::data*, const Json*> origine_;
};

std::string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes every {{> name}} out with the partial's text, partials within partials
// included, so each page is parsed once, whole.
std::string con_partial(const std::string& testo, const std::map<std::string, std::string>& testi, int profondita) {
  if (profondita > PROFONDITA_PARTIAL) throw std::runtime_error("Partial annidati troppo a fondo");
  std::string out;
  size_t da = 0;
  for (size_t i = testo.find("{{>"); i != std::string::npos; i = testo.find("{{>", da)) {
    size_t fine = testo.find("}}", i);
    if (fine == std::string::npos) break;
    std::string nome = testo.substr(i + 3, fine - i - 3);
    nome.erase(0, nome.find_first_not_of(" \t"));
    nome.erase(nome.find_last_not_of(" \t") + 1);
    auto p = testi.find(nome);
    if (p == testi.end()) throw std::runtime_error("Partial non trovato: " + nome);
    out.append(testo, da, i - da);
    out += con_partial(p->second, testi, profondita + 1);
    da = fine + 2;
  }
  out.append(testo, da);
  return out;
}

// How many of the tags whose inner whitespace is content the line opens, less
// those it closes.
int bilancio_contenuto(std::string_view riga) {
  static constexpr std::string_view TAG[] = {"pre", "textarea", "script"};
  int n = 0;
  for (auto tag : TAG) {
    for (size_t i = riga.find(tag); i != std::string_view::npos; i = riga.find(tag, i + 1)) {
      size_t dopo = i + tag.size();
      bool fine_nome = dopo == riga.size() || riga[dopo] == '>' || riga[dopo] == ' ';
      if (!fine_nome || i == 0) continue;
      if (riga[i - 1] == '<') ++n;
      else if (riga[i - 1] == '/' && i >= 2 && riga[i - 2] == '<') --n;
    }
  }
  return n;
}

// The page without the indentation of its lines, which HTML does not show and
// a list would otherwise write out again for every row. Lines inside <pre>,
// <textarea> and <script> keep theirs: there whitespace is content.
std::string senza_rientri(std::string_view testo) {
  std::string out;
  out.reserve(testo.size());
  int dentro = 0;
  for (size_t da = 0; da < testo.size();) {
    size_t fine = testo.find('\n', da);
    fine = fine == std::string_view::npos ? testo.size() : fine + 1;
    std::string_view riga = testo.substr(da, fine - da);
    da = fine;
    if (dentro <= 0) riga.remove_prefix(std::min(riga.find_first_not_of(" \t"), riga.size()));
    out += riga;
    dentro += bilancio_contenuto(riga);
  }
  return out;
}

// A tag's name without the spaces around it.
std::string_view senza_spazi(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

}  // namespace

ModelloRiga::ModelloRiga(std::string_view testo) {
  std::vector<size_t> aperte;  // the steps of the sections open at this point
  auto nome = [this](std::string_view t) {
    t = senza_spazi(t);
    if (t.empty() || t == ".") throw std::runtime_error("Nome mancante in un tag della riga");
    for (size_t i = 0; i < nomi_.size(); ++i) if (nomi_[i] == t) return static_cast<int>(i);
    nomi_.emplace_back(t);
    return static_cast<int>(nomi_.size() - 1);
  };
  auto letterale = [this](std::string_view t) {
    if (t.empty()) return;
    if (!passi_.empty() && passi_.back().tipo == Passo::TESTO) passi_.back().testo += t;
    else passi_.push_back({Passo::TESTO, std::string(t), -1, 0});
  };
  size_t da = 0;
  for (size_t i = testo.find("{{"); i != std::string_view::npos; i = testo.find("{{", da)) {
    letterale(testo.substr(da, i - da));
    const bool triplo = testo.substr(i, 3) == "{{{";
    const size_t fine = testo.find(triplo ? "}}}" : "}}", i);
    if (fine == std::string_view::npos) throw std::runtime_error("Tag non chiuso nella riga");
    std::string_view dentro = testo.substr(i + (triplo ? 3 : 2), fine - i - (triplo ? 3 : 2));
    da = fine + (triplo ? 3 : 2);
    if (triplo) {
      passi_.push_back({Passo::GREZZO, {}, nome(dentro), 0});
      continue;
    }
    const char segno = dentro.empty() ? '\0' : dentro.front();
    switch (segno) {
      case '!': break;
      case '&': passi_.push_back({Passo::GREZZO, {}, nome(dentro.substr(1)), 0}); break;
      case '#':
      case '^':
        aperte.push_back(passi_.size());
        passi_.push_back({segno == '#' ? Passo::SE : Passo::SE_NON, {}, nome(dentro.substr(1)), 0});
        break;
      case '/': {
        if (aperte.empty() || nomi_[passi_[aperte.back()].nome] != senza_spazi(dentro.substr(1))) {
          throw std::runtime_error("Sezione chiusa senza essere aperta nella riga: " + std::string(dentro.substr(1)));
        }
        passi_.push_back({Passo::FINE, {}, -1, 0});
        passi_[aperte.back()].salto = passi_.size();
        aperte.pop_back();
        break;
      }
      case '>':
      case '=':
        throw std::runtime_error("Tag non ammesso in una riga: {{" + std::string(dentro) + "}}");
      default: passi_.push_back({Passo::VALORE, {}, nome(dentro), 0});
    }
  }
  letterale(testo.substr(da));
  if (!aperte.empty()) throw std::runtime_error("Sezione non chiusa nella riga: " + nomi_[passi_[aperte.back()].nome]);
}

int ModelloRiga::indice(std::string_view nome) const {
  for (size_t i = 0; i < nomi_.size(); ++i) if (nomi_[i] == nome) return static_cast<int>(i);
  return -1;
}

void ModelloRiga::scrivi(std::string& out, const std::vector<std::string>& valori) const {
  for (size_t i = 0; i < passi_.size();) {
    const Passo& p = passi_[i];
    switch (p.tipo) {
      case Passo::TESTO: out += p.testo; break;
      case Passo::VALORE: aggiungi_escaped(out, valori[p.nome]); break;
      case Passo::GREZZO: out += valori[p.nome]; break;
      case Passo::SE:
        if (valori[p.nome].empty()) {
          i = p.salto;
          continue;
        }
        break;
      case Passo::SE_NON:
        if (!valori[p.nome].empty()) {
          i = p.salto;
          continue;
        }
        break;
      case Passo::FINE: break;
    }
    ++i;
  }
}

RigheHtml::RigheHtml(const ModelloRiga& modello) : modello_(&modello), valori_(modello.quanti_nomi()) {}

RigheHtml::RigheHtml(const std::string& nome) : modello_(nullptr) {
  App::Impl* app = app_corrente();
  if (!app) throw std::runtime_error("Nessuna applicazione per il template " + nome);
  modello_ = &app->modelli.riga(nome);
  valori_.resize(modello_->quanti_nomi());
}

std::string* RigheHtml::valore(std::string_view nome) {
  size_t i = prossimo_ < valori_.size() && modello_->nome(prossimo_) == nome ? prossimo_ : valori_.size();
  if (i == valori_.size()) {
    int trovato = modello_->indice(nome);
    if (trovato < 0) return nullptr;
    i = static_cast<size_t>(trovato);
  }
  prossimo_ = i + 1;
  return &valori_[i];
}

RigheHtml& RigheHtml::testo(std::string_view nome, std::string_view valore) {
  if (std::string* v = this->valore(nome)) v->assign(valore);
  return *this;
}

RigheHtml& RigheHtml::testo(std::string_view nome, std::string&& valore) {
  if (std::string* v = this->valore(nome)) v->swap(valore);
  return *this;
}

RigheHtml& RigheHtml::numero(std::string_view nome, long long valore) { return testo(nome, std::to_string(valore)); }

RigheHtml& RigheHtml::se(std::string_view nome, bool vero) { return testo(nome, vero ? "1" : ""); }

std::string RigheHtml::prendi() {
  std::string html = std::move(html_);
  html_.clear();
  return html;
}

void RigheHtml::riga() { riga(html_); }

void RigheHtml::riga(std::string& dove) {
  modello_->scrivi(dove, valori_);
  for (auto& v : valori_) v.clear();
  prossimo_ = 0;
}

// Sections opened and closed in order; the engine's own parse finds the
// rest at first use. The one check the start makes on each page's text.
void controlla_sezioni(std::string_view testo) {
  std::vector<std::string_view> aperte;
  for (size_t da = testo.find("{{"); da != std::string_view::npos; da = testo.find("{{", da + 2)) {
    const size_t a = testo.find("}}", da + 2);
    if (a == std::string_view::npos) throw std::runtime_error("tag non chiuso");
    std::string_view tag = testo.substr(da + 2, a - da - 2);
    if (tag.empty() || (tag[0] != '#' && tag[0] != '^' && tag[0] != '/')) continue;
    const char tipo = tag[0];
    tag.remove_prefix(1);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (tipo != '/') {
      aperte.push_back(tag);
    } else if (aperte.empty() || aperte.back() != tag) {
      throw std::runtime_error("sezione chiusa senza essere aperta: " + std::string(tag));
    } else {
      aperte.pop_back();
    }
  }
  if (!aperte.empty()) throw std::runtime_error("sezione non chiusa: " + std::string(aperte.back()));
}

// One template, parsed by the engine the first time a page asks for it (a start
// parses none of them). Rendering writes into the engine's object, so each
// rendering takes a copy of its own from a small stock; the stock grows only
// as far as pages are rendered at the same time.
class Modelli::Modello {
 public:
  explicit Modello(std::string testo) : testo_(std::move(testo)) { controlla_sezioni(testo_); }

  std::unique_ptr<mst::mustache> prendi() {
    std::call_once(analizzato_, [this] {
      originale_ = std::make_unique<mst::mustache>(testo_);
      if (!originale_->is_valid()) errore_ = originale_->error_message();
    });
    if (!errore_.empty()) throw std::runtime_error(errore_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!liberi_.empty()) {
        auto m = std::move(liberi_.back());
        liberi_.pop_back();
        return m;
      }
    }
    auto m = std::make_unique<mst::mustache>(*originale_);
    m->set_custom_escape([](const std::string& s) { return escape_html(s); });
    return m;
  }

  void restituisci(std::unique_ptr<mst::mustache> m) {
    std::lock_guard<std::mutex> lock(mutex_);
    liberi_.push_back(std::move(m));
  }

 private:
  const std::string testo_;
  std::once_flag analizzato_;
  std::unique_ptr<const mst::mustache> originale_;
  std::string errore_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<mst::mustache>> liberi_;
};

Modelli::Modelli(const fs::path& cartella) {
  std::error_code ec;
  if (!fs::is_directory(cartella, ec)) return;
  std::map<std::string, std::string> testi;
  for (const auto& voce : fs::recursive_directory_iterator(cartella)) {
    if (!voce.is_regular_file() || voce.path().extension() != ".html") continue;
    testi[fs::relative(voce.path(), cartella).generic_string()] = leggi(voce.path());
  }
  // The partials as row templates, each whole; one that is no row template
  // is reported only if a page asks for it as one.
  for (const auto& [nome, testo] : testi) {
    if (fs::path(nome).filename().string().front() != '_') continue;
    try {
      righe_.emplace(nome, ModelloRiga(senza_rientri(con_partial(testo, testi, 0))));
    } catch (const std::exception& e) {
      non_righe_[nome] = e.what();
    }
  }
  auto layout = testi.find(LAYOUT);
  if (layout == testi.end()) return;
  size_t posto = layout->second.find(SEGNAPOSTO_PAGINA);
  if (posto == std::string::npos) throw std::runtime_error(std::string("Il layout non ha ") + SEGNAPOSTO_PAGINA);
  // Every page is the layout with the page's text in place of the content.
  for (const auto& [nome, testo] : testi) {
    bool partial = fs::path(nome).filename().string().front() == '_';
    if (partial || nome == LAYOUT) continue;
    std::string pagina = layout->second.substr(0, posto) + "{{#contenuto}}" + testo + "{{/contenuto}}" +
                         layout->second.substr(posto + std::string_view(SEGNAPOSTO_PAGINA).size());
    try {
      modelli_.emplace(nome, std::make_unique<Modello>(senza_rientri(con_partial(pagina, testi, 0))));
    } catch (const std::exception& e) {
      throw std::runtime_error("Template " + nome + ": " + e.what());
    }
  }
}

Modelli::~Modelli() = default;

const ModelloRiga& Modelli::riga(const std::string& nome) const {
  if (auto it = righe_.find(nome); it != righe_.end()) return it->second;
  if (auto it = non_righe_.find(nome); it != non_righe_.end()) {
    throw std::runtime_error("Template " + nome + ": " + it->second);
  }
  throw std::runtime_error("Template non trovato: " + nome);
}

std::string Modelli::render(const std::string& nome, const Json& valori) const {
  auto it = modelli_.find(nome);
  if (it == modelli_.end()) throw std::runtime_error("Template non trovato: " + nome);
  std::unique_ptr<mst::mustache> modello;
  try {
    modello = it->second->prendi();
  } catch (const std::exception& e) {
    throw std::runtime_error("Template " + nome + ": " + e.what());
  }
  ContestoJson ctx(valori);
  Uscita uscita;
  uscita.testo.reserve(64 * 1024);
  modello->render(ctx, uscita);
  // A rendering that failed leaves its message in the copy, which is dropped here.
  if (!modello->is_valid()) throw std::runtime_error("Template " + nome + ": " + modello->error_message());
  it->second->restituisci(std::move(modello));
  return std::move(uscita.testo);
}

}  // namespace velmora::server
