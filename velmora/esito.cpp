#include "velmora/esito.h"

namespace velmora {

Fallimento Fallimento::guasto(guasti::Guasto g, std::string testo) {
  if (testo.empty()) testo = guasti::messaggio(g);
  if (testo.empty()) testo = "Si è verificato un errore imprevisto. Riprova; se si ripete, riavvia Velmora.";
  return Fallimento(Tipo::GUASTO, {Motivo(std::move(testo))}, g);
}

Fallimento Fallimento::da_eccezione(const std::exception& e, const std::string& altrimenti) {
  return Fallimento(Tipo::GUASTO, {Motivo(guasti::messaggio(e, altrimenti))}, guasti::classifica(e));
}

std::vector<std::string> Fallimento::testi() const {
  std::vector<std::string> out;
  out.reserve(motivi_.size());
  for (const auto& m : motivi_) out.push_back(m.testo);
  return out;
}

int Fallimento::stato_http() const {
  switch (tipo_) {
    case Tipo::RIFIUTO:
      return 400;
    case Tipo::NON_TROVATO:
      return 404;
    case Tipo::GUASTO:
      break;
  }
  return guasto_ == guasti::Guasto::NESSUNO ? 500 : guasti::stato_http(guasto_);
}

}  // namespace velmora
