#include "velmora/routes/comune.h"

#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/date.h"
#include "velmora/orologio.h"

namespace velmora::routes {

Json righe_json(const std::vector<Riga>& righe) {
  Json lista = Json::array();
  for (const auto& r : righe) lista.push_back(r.json());
  return lista;
}

std::string testo_di(const Json& riga, const char* colonna) {
  if (!riga.is_object()) return "";
  auto it = riga.find(colonna);
  return it != riga.end() && it->is_string() ? it->get<std::string>() : "";
}

Json opzioni_con_valore(Json opzioni, const std::string& scelto) {
  if (scelto.empty()) return opzioni;
  for (const auto& o : opzioni) {
    if (o["selezionato"].get<bool>()) return opzioni;
  }
  opzioni.push_back({{"valore", scelto}, {"etichetta", scelto}, {"selezionato", true}});
  return opzioni;
}

Json opzioni_province(const std::string& scelta) {
  std::vector<std::pair<std::string, std::string>> coppie;
  for (const auto& [codice, nome] : seed::PROVINCE) {
    coppie.emplace_back(std::string(codice), std::string(codice) + " – " + std::string(nome));
  }
  return opzioni_con_valore(server::opzioni(coppie, scelta), scelta);
}

Json opzioni_tipi_documento(const std::string& scelto) {
  return opzioni_con_valore(server::opzioni(database::tipi_documento(), scelto), scelto);
}

std::string tipo_input_data(const Json& riga, const char* colonna) {
  std::string valore = testo_di(riga, colonna);
  return valore.empty() || date::leggi_iso(valore) ? "date" : "text";
}

size_t caratteri_utf8(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string prefisso_like(std::string_view testo) {
  std::string out;
  for (char c : testo) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

std::string url_se_esiste(std::string_view endpoint, const Json& parametri) {
  return server::esiste_endpoint(endpoint) ? server::url_for(endpoint, parametri) : std::string();
}

long long inserisci(Connessione& db, std::string_view tabella, const std::vector<const char*>& colonne,
                    Parametri valori) {
  // Built only from the program's own table and column names.
  std::string nomi, segnaposti;
  for (const char* c : colonne) {
    nomi += std::string(c) + ", ";
    segnaposti += "?, ";
  }
  valori.emplace_back(orologio::oggi());
  return db.esegui("INSERT INTO " + std::string(tabella) + " (" + nomi + "data_inserimento) VALUES (" + segnaposti +
                       "?)",
                   valori);
}

void aggiorna(Connessione& db, std::string_view tabella, const std::vector<const char*>& colonne, Parametri valori,
              long long id) {
  std::string sql = "UPDATE " + std::string(tabella) + " SET ";
  for (size_t i = 0; i < colonne.size(); ++i) sql += std::string(i ? ", " : "") + colonne[i] + " = ?";
  sql += " WHERE id = ?";
  valori.emplace_back(id);
  db.esegui(sql, valori);
}

}  // namespace velmora::routes
