// Occupancy calendar on a small screen: the month also reads as a list, by
// property, each period a link with its whole description, so that nothing
// needs the grid scrolled sideways. The list is built from the grid's own
// cells, and only once the screen is narrow: a wide window pays nothing.
"use strict";

(() => {
  const griglia = document.getElementById("calendario");
  const elenco = document.getElementById("calendario-elenco");
  if (!griglia || !elenco) return;
  const stretto = window.matchMedia("(max-width: 800px)");

  function voce(cella) {
    const link = cella.querySelector("a");
    const a = document.createElement("a");
    a.className = "riga-elenco";
    a.href = link.href;
    const campione = document.createElement("span");
    campione.className = "campione";
    for (const classe of cella.classList) if (classe !== "occupato") campione.classList.add(classe);
    const testo = document.createElement("span");
    testo.className = "principale";
    testo.textContent = link.title;
    a.append(campione, testo);
    return a;
  }

  function costruisci() {
    if (!stretto.matches || "pronto" in elenco.dataset) return;
    elenco.dataset.pronto = "";
    // A property's first row has its id and name; its other lanes name it.
    const immobili = new Map();
    for (const riga of griglia.tBodies[0].rows) {
      if (riga.dataset.id) immobili.set(riga.dataset.id, { nome: riga.cells[0].textContent, celle: [] });
      const immobile = immobili.get(riga.dataset.id || riga.dataset.immobile);
      if (immobile) immobile.celle.push(...riga.querySelectorAll("td.occupato"));
    }
    for (const { nome, celle } of immobili.values()) {
      const titolo = document.createElement("h3");
      titolo.textContent = nome;
      elenco.append(titolo);
      celle.sort((a, b) => Number(a.dataset.giorno) - Number(b.dataset.giorno));
      if (!celle.length) {
        const libero = document.createElement("p");
        libero.className = "nessuno";
        libero.textContent = "Libero tutto il mese.";
        elenco.append(libero);
      }
      for (const cella of celle) elenco.append(voce(cella));
    }
    elenco.hidden = false;
  }

  stretto.addEventListener?.("change", costruisci);
  costruisci();
})();
