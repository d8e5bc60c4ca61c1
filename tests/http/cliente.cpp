#include "http/cliente.h"

#include <regex>

#include "velmora/config.h"
#include "velmora/database.h"

namespace velmora::test {

std::string Pagina::intestazione(const std::string& nome) const {
  auto it = intestazioni.find(nome);
  return it == intestazioni.end() ? std::string() : it->second;
}

std::vector<std::pair<std::string, std::string>> Pagina::messaggi() const {
  static const std::regex re(R"re(<div class="messaggio messaggio-(\w+)"[^>]*>([^<]*)</div>)re");
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(corpo.begin(), corpo.end(), re); it != std::sregex_iterator(); ++it) {
    out.emplace_back((*it)[1], (*it)[2]);
  }
  return out;
}

Cliente::Cliente(int porta) : porta_(porta), http_("127.0.0.1", porta) {
  http_.set_keep_alive(false);
  http_.set_read_timeout(20, 0);
}

void Cliente::ricorda_cookie(const httplib::Headers& h) {
  auto [da, a] = h.equal_range("Set-Cookie");
  for (auto it = da; it != a; ++it) {
    const std::string& v = it->second;
    std::string coppia = v.substr(0, v.find(';'));
    if (v.find("Max-Age=0") != std::string::npos) cookie_.clear();
    else cookie_ = coppia;
  }
}

Pagina Cliente::concludi(httplib::Result r, const std::string& percorso, bool segui) {
  if (!r) throw std::runtime_error("richiesta fallita: " + percorso);
  ricorda_cookie(r->headers);
  if (segui && (r->status == 302 || r->status == 301 || r->status == 303 || r->status == 308)) {
    std::string dove = r->get_header_value("Location");
    return get(dove, {{"Referer", "http://127.0.0.1:" + std::to_string(porta_) + percorso}});
  }
  Pagina p;
  p.status = r->status;
  p.corpo = r->body;
  p.percorso = percorso;
  p.intestazioni = r->headers;
  return p;
}

Pagina Cliente::get(const std::string& percorso, const httplib::Headers& extra, bool segui) {
  httplib::Headers h = extra;
  if (!cookie_.empty()) h.emplace("Cookie", cookie_);
  return concludi(http_.Get(percorso, h), percorso, segui);
}

Pagina Cliente::post(const std::string& percorso, const Campi& campi, const httplib::Headers& extra, bool segui) {
  httplib::Headers h = extra;
  if (!cookie_.empty()) h.emplace("Cookie", cookie_);
  httplib::Params params;
  std::string corpo;
  for (const auto& [k, v] : campi) {
    corpo += (corpo.empty() ? "" : "&") + httplib::detail::encode_query_param(k) + "=" +
             httplib::detail::encode_query_param(v);
  }
  return concludi(http_.Post(percorso, h, corpo, "application/x-www-form-urlencoded"), percorso, segui);
}

ServerDiProva::ServerDiProva(const std::function<void(const fs::path&)>& prepara) {
  fs::path risorse = risorse_senza_dati_ufficiali(tmp_.percorso() / "risorse");
  usa_cartelle(tmp_.percorso() / "dati", risorse);
  if (prepara) prepara(risorse);
  setenv("VELMORA_HEADLESS", "1", 1);
  app_ = server::crea_app();
}

void ServerDiProva::avvia() {
  server_ = std::make_unique<server::ServerHttp>(*app_);
  if (!server_->bind(0)) throw std::runtime_error("bind fallito");
  porta_ = server_->porta();
  thread_ = std::thread([this] { server_->ascolta(); });
  // Wait until the listening loop runs.
  httplib::Client c("127.0.0.1", porta_);
  for (int i = 0; i < 200; ++i) {
    if (auto r = c.Get("/static/css/velmora.css")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServerDiProva::~ServerDiProva() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Connessione> ServerDiProva::db() { return database::connect(); }

OrologioFisso::OrologioFisso(int anno, int mese, int giorno, int ora, int minuto) {
  std::tm tm{};
  tm.tm_year = anno - 1900;
  tm.tm_mon = mese - 1;
  tm.tm_mday = giorno;
  tm.tm_hour = ora;
  tm.tm_min = minuto;
  tm.tm_isdst = -1;
  orologio::imposta_per_test(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

}  // namespace velmora::test
