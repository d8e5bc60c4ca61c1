// The expense form: only the chosen property's contracts are offered, and the
// series fields show when the expense repeats. The owners' form: the
// landlord's name and code put in the first empty row.
"use strict";

(function () {
  const immobile = document.getElementById("immobile_id");
  const contratto = document.getElementById("contratto_id");
  if (immobile && contratto) {
    const filtra = () => {
      for (const o of contratto.options) {
        if (!o.dataset.immobile) continue;
        o.hidden = o.dataset.immobile !== immobile.value;
        if (o.hidden && o.selected) contratto.value = "";
      }
    };
    immobile.addEventListener("change", filtra);
    // The shared picker replaces the menu's entries as the landlord searches.
    new MutationObserver(filtra).observe(contratto, { childList: true });
    filtra();
  }

  const ripeti = document.getElementById("ripeti");
  const serie = document.getElementById("campi-serie");
  if (ripeti && serie) {
    const mostra = () => { serie.hidden = !ripeti.checked; };
    ripeti.addEventListener("change", mostra);
    mostra();
  }

  const righe = document.getElementById("righe-quote");
  const locatore = document.getElementById("aggiungi-locatore");
  if (righe && locatore) {
    locatore.addEventListener("click", () => {
      const vuota = Array.from(righe.querySelectorAll(".riga-quota")).find(
        (r) => Array.from(r.querySelectorAll("input")).every((i) => i.value.trim() === ""));
      if (!vuota) return;
      vuota.querySelector("input[name=nome]").value = locatore.dataset.nome || "";
      vuota.querySelector("input[name=codice_fiscale]").value = locatore.dataset.cf || "";
      vuota.querySelector("input[name=quota]").focus();
    });
  }
})();
