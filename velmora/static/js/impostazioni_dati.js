// The integrity check of the maintenance section: asks the server and shows
// its verdict, with each problem found, under the button.
"use strict";

function mostraIntegrita(riquadro, dati) {
  riquadro.replaceChildren();
  const titolo = document.createElement("strong");
  titolo.textContent = dati.messaggio || "Controllo non riuscito.";
  riquadro.appendChild(titolo);
  if (dati.problemi && dati.problemi.length) {
    const elenco = document.createElement("ul");
    for (const problema of dati.problemi) {
      const voce = document.createElement("li");
      voce.textContent = problema;
      elenco.appendChild(voce);
    }
    riquadro.appendChild(elenco);
  }
  riquadro.classList.toggle("esito-integrita-ok", Boolean(dati.ok));
  riquadro.classList.toggle("esito-integrita-ko", !dati.ok);
  riquadro.hidden = false;
}

function attivaIntegrita(pulsante) {
  const riquadro = document.getElementById("esito-integrita");
  pulsante.addEventListener("click", async () => {
    pulsante.disabled = true;
    riquadro.hidden = false;
    riquadro.textContent = "Controllo in corso…";
    try {
      const risposta = await fetch(pulsante.dataset.url, { method: "POST", headers: { Accept: "application/json" } });
      mostraIntegrita(riquadro, await risposta.json());
    } catch (e) {
      mostraIntegrita(riquadro, { ok: false, messaggio: "Impossibile eseguire il controllo." });
    } finally {
      pulsante.disabled = false;
    }
  });
}

document.addEventListener("DOMContentLoaded", () => {
  const pulsante = document.getElementById("controlla-integrita");
  if (pulsante) attivaIntegrita(pulsante);
});
