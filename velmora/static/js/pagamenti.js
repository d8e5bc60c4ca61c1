// The payment and receipt forms: the stamp-duty hint follows the amount as it
// is typed, and choosing a contract proposes its monthly rent as the amount.
"use strict";

// "1.234,50", "1234,50" or "1234.50" as a number; NaN when it does not read.
function leggiImporto(testo) {
  let t = (testo || "").trim();
  if (t.includes(",")) t = t.replace(/\./g, "").replace(",", ".");
  return /^\d*\.?\d+$|^\d+\.$/.test(t) ? Number(t) : NaN;
}

document.querySelectorAll("form[data-soglia-bollo]").forEach((modulo) => {
  const soglia = Number(modulo.dataset.sogliaBollo);
  const importo = modulo.elements.importo_pagato || modulo.elements.importo;
  const avviso = modulo.querySelector(".avviso-bollo");
  const aggiorna = () => { avviso.hidden = !(leggiImporto(importo.value) > soglia); };
  importo.addEventListener("input", aggiorna);
  aggiorna();

  const contratto = modulo.elements.contratto_id;
  contratto?.addEventListener("change", () => {
    const canone = contratto.selectedOptions[0]?.dataset.canone;
    if (canone && !importo.value.trim()) {
      importo.value = Number(canone).toFixed(2).replace(".", ",");
      aggiorna();
    }
  });
});
