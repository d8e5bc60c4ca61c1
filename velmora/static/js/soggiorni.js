// Stay page: a guest's role changes as soon as it is chosen; the police file
// shown in the file manager and the guest data sheet opened with the system's
// viewer (desktop window only), with what went wrong written on the page.
"use strict";

(() => {
  document.querySelectorAll("form.cambia-ruolo").forEach((modulo) => {
    const pulsante = modulo.querySelector("button");
    if (pulsante) pulsante.hidden = true;
    modulo.querySelector("select").addEventListener("change", () => modulo.requestSubmit());
  });

  // The add form sends only a guest picked from the suggestions.
  const aggiungi = document.getElementById("modulo-aggiungi-ospite");
  if (aggiungi) {
    const testo = document.getElementById("cerca-ospite");
    aggiungi.addEventListener("submit", (e) => {
      if (aggiungi.elements.ospite_id.value) return;
      e.preventDefault();
      testo.setCustomValidity("Scegli un ospite dall'elenco dei suggerimenti.");
      segnaCampo(testo, testo.validationMessage);
      testo.setCustomValidity("");
      testo.focus();
    });
  }

  function mostraEsito(id, righe, errore) {
    const esito = document.getElementById(id);
    if (!esito) return;
    esito.replaceChildren(...righe.map((r) => {
      const p = document.createElement("p");
      p.textContent = r;
      return p;
    }));
    esito.classList.toggle("errore-azione", errore);
    esito.hidden = righe.length === 0;
  }

  async function azione(pulsante, url, riuscita) {
    const esito = pulsante.dataset.esito;
    mostraEsito(esito, [], false);
    pulsante.disabled = true;
    try {
      const risposta = await fetch(url, { headers: { Accept: "application/json" } });
      const dati = await risposta.json();
      if (dati.ok) mostraEsito(esito, [riuscita(dati)], false);
      else mostraEsito(esito, dati.errori?.map((e) => e.testo) || [dati.errore || "Operazione non riuscita."], true);
    } catch (e) {
      mostraEsito(esito, ["Operazione non riuscita: il programma non risponde."], true);
    } finally {
      pulsante.disabled = false;
    }
  }

  const file = document.querySelector("button[data-json-file]");
  if (file && nellaFinestra()) {
    file.hidden = false;
    file.addEventListener("click", () => azione(file, file.dataset.jsonFile,
      (d) => "File generato: " + (d.path || "")));
  }
  // In a browser the data sheet's link downloads it; the window opens it with
  // the system's viewer instead.
  const scheda = document.querySelector("[data-json-scheda]");
  if (scheda && nellaFinestra()) {
    scheda.addEventListener("click", (e) => {
      e.preventDefault();
      azione(scheda, scheda.dataset.jsonScheda, (d) => d.headless ? "Scheda dati generata." : "Scheda dati aperta.");
    });
  }
})();
