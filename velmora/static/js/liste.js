// "Modifica" on a row of the contract types or fiscal regimes fills the form
// below with the row's values; saving under the same code changes that row.
(function () {
  "use strict";
  document.querySelectorAll("button[data-modifica]").forEach((pulsante) => {
    const modulo = document.getElementById(pulsante.dataset.modifica);
    if (!modulo) return;
    pulsante.hidden = false;
    pulsante.addEventListener("click", () => {
      for (const [chiave, valore] of Object.entries(pulsante.dataset)) {
        const campo = modulo.elements.namedItem(chiave);
        if (campo && chiave !== "modifica") campo.value = valore;
      }
      const nome = modulo.elements.namedItem("nome");
      if (nome) nome.focus();
      modulo.scrollIntoView({ block: "nearest" });
    });
  });
})();
