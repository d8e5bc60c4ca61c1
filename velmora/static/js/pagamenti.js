// The payment and receipt forms: the stamp-duty hint follows the amount as it
// is typed (read by leggiImporto of velmora.js, as the server reads it), and
// choosing a contract proposes its monthly rent as the amount.
"use strict";

document.querySelectorAll("form[data-soglia-bollo]").forEach((modulo) => {
  const soglia = Number(modulo.dataset.sogliaBollo);
  const importo = modulo.elements.importo_pagato || modulo.elements.importo;
  const avviso = modulo.querySelector(".avviso-bollo");
  const aggiorna = () => { avviso.hidden = !(leggiImporto(importo.value) > soglia); };
  importo.addEventListener("input", aggiorna);
  aggiorna();

  const contratto = modulo.elements.contratto_id;
  contratto?.addEventListener("change", () => {
    const canone = contratto.selectedOptions[0]?.dataset.importo;
    if (canone && !importo.value.trim()) {
      importo.value = canone;  // already written as the server writes form amounts
      aggiorna();
    }
  });
});
