// The guest file for the police portal: any guest fields give records of
// exactly 168 characters, each on its line, or a refusal with its reasons.
#include "supporto_fuzz.h"
#include "velmora/numeri.h"
#include "velmora/services/alloggiati.h"

using namespace velmora;

namespace {

const char* const COLONNE_OSPITE[] = {"cognome",           "nome",              "sesso",
                                      "data_nascita",      "comune_nascita_cod", "provincia_nascita",
                                      "stato_nascita_cod", "cittadinanza_cod", "tipo_documento",
                                      "numero_documento",  "luogo_rilascio_cod"};

size_t conta_caratteri(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Fields separated by "|": the role, arrival date and nights of the stay,
// then the guest's columns; a column beyond the input is null.
Riga ospite_da(const std::vector<std::string_view>& campi) {
  auto colonne = std::make_shared<std::vector<std::string>>();
  std::vector<Valore> valori;
  for (size_t i = 0; i < std::size(COLONNE_OSPITE); ++i) {
    colonne->push_back(COLONNE_OSPITE[i]);
    if (3 + i < campi.size()) valori.emplace_back(std::string(campi[3 + i]));
    else valori.emplace_back(std::monostate{});
  }
  return Riga(colonne, std::move(valori));
}

void controlla_record(const std::string& record, const std::string& contesto) {
  VERIFICA(fuzz::utf8_corretto(record), contesto);
  VERIFICA(conta_caratteri(record) == alloggiati::LUNGHEZZA_RECORD, contesto + " -> [" + record + "]");
  for (unsigned char c : record) VERIFICA(c >= 0x20 && c != 0x7F, contesto + " -> [" + record + "]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  std::string contesto(fuzz::testo(dati, n));
  auto campi = fuzz::campi(contesto, '|', 3);
  std::string_view tipo = campi[0];
  auto notti = leggi_intero(campi[2]);
  Riga soggiorno(std::make_shared<std::vector<std::string>>(std::vector<std::string>{"data_arrivo", "numero_notti"}),
                 {std::string(campi[1]), notti ? Valore(static_cast<std::int64_t>(*notti)) : Valore(std::monostate{})});
  Riga ospite = ospite_da(campi);

  controlla_record(alloggiati::genera_record(ospite, soggiorno, tipo), contesto);

  // The whole file: the guest as given and as a family member, or every reason it cannot be written.
  std::vector<alloggiati::OspiteConTipo> ospiti = {{ospite, std::string(tipo)}, {ospite, "familiare"}};
  auto [file, messaggi] = alloggiati::genera_contenuto(soggiorno, ospiti);
  // Roles that do not make one family or group (a lone guest beside a member) are refused too.
  bool incompleto = !alloggiati::valida_ospite(ospite, tipo).empty() ||
                    !alloggiati::valida_ospite(ospite, "familiare").empty() ||
                    !alloggiati::controlla_ruoli(alloggiati::in_ordine_di_invio(ospiti)).empty() ||
                    (notti && *notti > alloggiati::MAX_NOTTI);
  VERIFICA(file.has_value() != incompleto, contesto);
  VERIFICA(file.has_value() == messaggi.empty(), contesto);
  if (file) {
    // Windows-1252: one byte per character, so two records of 168 bytes, each ending in CRLF.
    const size_t riga = alloggiati::LUNGHEZZA_RECORD + 2;
    VERIFICA(file->size() == 2 * riga, contesto + " -> " + std::to_string(file->size()) + " byte");
    for (size_t i = 0; i < file->size(); ++i) {
      bool a_capo = i % riga >= alloggiati::LUNGHEZZA_RECORD;
      char atteso = i % riga == alloggiati::LUNGHEZZA_RECORD ? '\r' : '\n';
      if (a_capo) VERIFICA((*file)[i] == atteso, contesto);
      else VERIFICA((*file)[i] != '\r' && (*file)[i] != '\n', contesto);
    }
    for (size_t inizio : {size_t{0}, riga}) {
      std::string codice = file->substr(inizio, 2);
      VERIFICA(codice >= "16" && codice <= "20", codice);
    }
  } else {
    // The page shows the messages: text typed in a form (always UTF-8) stays UTF-8 in them.
    for (const auto& m : messaggi) VERIFICA(!m.empty() && (!fuzz::utf8_corretto(contesto) || fuzz::utf8_corretto(m)), contesto);
  }
  return 0;
}
