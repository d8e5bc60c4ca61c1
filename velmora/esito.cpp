/*
 * Turns a disk or store class, or a caught exception, into a failure with a line to show; both
 * routes end in the private constructor, which fills the two message lists.
 */
#include "velmora/esito.h"

namespace velmora {

Fallimento Fallimento::guasto(guasti::Guasto g, std::string testo) {
  if (testo.empty()) testo = guasti::messaggio(g);
  // Reached for NESSUNO, whose sentence is empty, when the caller gave no text.
  if (testo.empty()) testo = "Si è verificato un errore imprevisto. Riprova; se si ripete, riavvia Velmora.";
  return Fallimento(Tipo::GUASTO, {Motivo(std::move(testo))}, g);
}

Fallimento Fallimento::da_eccezione(const std::exception& e, const std::string& altrimenti) {
  return Fallimento(Tipo::GUASTO, {Motivo(guasti::messaggio(e, altrimenti))}, guasti::classifica(e));
}

Fallimento::Fallimento(Tipo tipo, std::vector<Motivo> motivi, guasti::Guasto g)
    : tipo_(tipo), motivi_(std::move(motivi)), guasto_(g) {
  // Never without a line to show, whatever a caller built.
  if (motivi_.empty()) motivi_.emplace_back("Operazione non riuscita.");
  // The texts are copied once so that testi() can return a reference; a change to motivi_ after
  // this point would leave the two lists different.
  testi_.reserve(motivi_.size());
  for (const auto& m : motivi_) testi_.push_back(m.testo);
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
