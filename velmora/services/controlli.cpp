#include "velmora/services/controlli.h"

#include "velmora/date.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/testo.h"

namespace velmora::controlli {

std::string importo_non_valido(std::string_view etichetta) {
  return std::string(etichetta) + ": importo non valido; indicare un numero non negativo, ad esempio 1.234,50.";
}

std::string percentuale_non_valida(std::string_view etichetta) {
  return std::string(etichetta) + ": percentuale non valida; indicare un numero da 0 a 100, ad esempio 1,06.";
}

std::string data_non_valida(std::string_view etichetta) {
  return std::string(etichetta) + ": data non valida; indicare un giorno del calendario nel formato AAAA-MM-GG.";
}

std::string data_futura(std::string_view etichetta) {
  return std::string(etichetta) + ": la data non può essere successiva a oggi.";
}

std::string troppo_lungo(std::string_view etichetta, size_t massimo) {
  return std::string(etichetta) + ": testo troppo lungo (al massimo " + std::to_string(massimo) + " caratteri).";
}

std::string codice_sconosciuto(std::string_view etichetta) {
  return std::string(etichetta) + ": valore non ammesso; sceglierlo tra quelli proposti.";
}

bool in_elenco(Connessione& db, righe::Nome tabella, righe::Nome colonna, std::string_view codice) {
  std::string t(tabella.testo()), c(colonna.testo());
  auto r = db.query_one("SELECT EXISTS (SELECT 1 FROM " + t + " WHERE " + c + " = ?) AS trovato, EXISTS (SELECT 1 FROM " +
                            t + ") AS caricato",
                        {codice});
  return r->intero("trovato") != 0 || r->intero("caricato") == 0;
}

std::optional<double> Verifica::importo(std::string_view campo, std::string_view etichetta) {
  std::string testo = m_.testo(campo);
  if (testo.empty()) return std::nullopt;
  auto v = leggi_importo(testo);
  if (!v || *v < 0 || *v > IMPORTO_MASSIMO) {
    aggiungi(campo, importo_non_valido(etichetta));
    return std::nullopt;
  }
  return v;
}

std::optional<double> Verifica::percentuale(std::string_view campo, std::string_view etichetta) {
  std::string testo = m_.testo(campo);
  if (testo.empty()) return std::nullopt;
  auto v = leggi_importo(testo);
  if (!v || *v < 0 || *v > 100) {
    aggiungi(campo, percentuale_non_valida(etichetta));
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> Verifica::data(std::string_view campo, std::string_view etichetta) {
  auto testo = m_.testo_o_null(campo);
  if (testo && !date::leggi_iso(*testo)) {
    aggiungi(campo, data_non_valida(etichetta));
    return std::nullopt;
  }
  return testo;
}

void Verifica::non_futura(const std::optional<std::string>& data, std::string_view etichetta) {
  // ISO texts of real dates compare as the dates do.
  if (data && *data > orologio::oggi()) aggiungi(data_futura(etichetta));
}

void Verifica::lunghezze(std::span<const Limite> limiti) {
  for (const auto& l : limiti) {
    if (caratteri(m_.testo(l.campo)) > l.massimo) aggiungi(l.campo, troppo_lungo(l.etichetta, l.massimo));
  }
}

void Verifica::tra(const std::optional<std::string>& valore, std::span<const std::string_view> ammessi,
                   std::string_view etichetta) {
  if (!valore) return;
  for (auto a : ammessi) if (a == *valore) return;
  aggiungi(codice_sconosciuto(etichetta));
}

}  // namespace velmora::controlli
