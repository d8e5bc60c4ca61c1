// Tenant form: the server answers a refused form (an invalid fiscal code) by
// showing it again with an error; what was typed comes back instead of the
// stored values.
"use strict";

(() => {
  const modulo = document.getElementById("modulo-inquilino");
  if (!modulo) return;
  const chiave = "velmora-modulo:" + location.pathname + location.search;
  const salvato = sessionStorage.getItem(chiave);
  sessionStorage.removeItem(chiave);
  if (salvato && document.querySelector(".messaggio-error")) {
    const valori = new Map(JSON.parse(salvato));
    for (const el of modulo.elements) {
      if (el.name && valori.has(el.name)) el.value = valori.get(el.name);
    }
  }
  modulo.addEventListener("submit", () => {
    sessionStorage.setItem(chiave, JSON.stringify([...new FormData(modulo)]));
  });
})();
