// Contract form: party rows added and removed in the page, each person found
// by typing (tenants and guests), a tenant created on the spot or through the
// full tenant form and back, what was typed kept when the server refuses
// the form, and the warning about ISTAT under a flat-rate regime.
"use strict";

(() => {
  const modulo = document.getElementById("modulo-contratto");
  if (!modulo) return;
  const righe = document.getElementById("righe-parti");
  const modello = document.getElementById("modello-parte");
  const pannello = document.getElementById("nuovo-inquilino");
  const erroreRapido = pannello.querySelector(".errore-rapido");
  const chiaveModulo = "velmora-contratto:" + location.pathname + location.search;
  const chiaveBozza = "velmora-contratto-bozza";
  const SCEGLI = "Scegli una persona tra i suggerimenti, oppure svuota il campo.";

  const riferimento = (riga) => riga.querySelector('input[name="conduttore_id"]');
  const testo = (riga) => riga.querySelector(".cerca-persona");
  const ruolo = (riga) => riga.querySelector('select[name="tipo_soggetto"]');
  const vuota = (riga) => !riferimento(riga).value && !testo(riga).value.trim();

  function controlla(riga) {
    const manca = testo(riga).value.trim() !== "" && !riferimento(riga).value;
    testo(riga).setCustomValidity(manca ? SCEGLI : "");
  }

  // The shared script starts the type-ahead of the fields present when the
  // page has loaded; rows added later start their own.
  let caricata = false;
  document.addEventListener("DOMContentLoaded", () => { caricata = true; });

  function prepara(riga) {
    if (caricata) window.attivaLookup(testo(riga));
    testo(riga).addEventListener("input", () => {
      riferimento(riga).value = "";
      controlla(riga);
    });
    testo(riga).addEventListener("lookup-scelto", (e) => {
      riferimento(riga).value = e.detail.riferimento;
      testo(riga).value = e.detail.etichetta;
      controlla(riga);
    });
    riga.querySelector(".togli-parte").addEventListener("click", () => {
      riga.remove();
      if (!righe.children.length) aggiungi();
    });
  }

  // A new row at the end; with a person, it takes the first empty row instead.
  function aggiungi(persona) {
    let riga = persona && [...righe.children].find(vuota);
    if (!riga) {
      riga = modello.content.firstElementChild.cloneNode(true);
      righe.appendChild(riga);
      prepara(riga);
    }
    if (persona) {
      riferimento(riga).value = persona.riferimento;
      testo(riga).value = persona.etichetta;
      ruolo(riga).value = persona.tipo || "conduttore";
      controlla(riga);
    }
    return riga;
  }

  [...righe.children].forEach(prepara);
  if (!righe.children.length) aggiungi();
  document.getElementById("aggiungi-parte").addEventListener("click", () => testo(aggiungi()).focus());

  // --- what was typed: saved before leaving the page, put back when it returns
  function stato() {
    const campi = [...new FormData(modulo)].filter(([nome]) => nome !== "conduttore_id" && nome !== "tipo_soggetto");
    const parti = [...righe.children].filter((r) => !vuota(r)).map((r) => ({
      riferimento: riferimento(r).value, etichetta: testo(r).value, tipo: ruolo(r).value,
    }));
    return JSON.stringify({ campi, parti });
  }

  function ripristina(salvato, aggiunte = []) {
    const { campi, parti } = JSON.parse(salvato);
    const valori = new Map();
    for (const [nome, valore] of campi) if (!valori.has(nome)) valori.set(nome, valore);
    for (const el of modulo.elements) {
      if (!el.name || el.name === "conduttore_id" || el.name === "tipo_soggetto") continue;
      if (el.type === "checkbox") el.checked = valori.get(el.name) === el.value;
      else el.value = valori.get(el.name) ?? "";
    }
    righe.replaceChildren();
    for (const p of parti.concat(aggiunte)) aggiungi(p);
    if (!righe.children.length) aggiungi();
    [...righe.children].forEach(controlla);
  }

  const salvatoModulo = sessionStorage.getItem(chiaveModulo);
  sessionStorage.removeItem(chiaveModulo);
  const bozza = sessionStorage.getItem(chiaveBozza);
  sessionStorage.removeItem(chiaveBozza);
  if (salvatoModulo && document.querySelector(".messaggio-error")) {
    ripristina(salvatoModulo);
  } else if (bozza && modulo.dataset.preselezionato) {
    // Back from the full tenant form: the contract typed before, plus the new tenant.
    const nuove = [...righe.children].filter((r) => !vuota(r)).map((r) => ({
      riferimento: riferimento(r).value, etichetta: testo(r).value, tipo: ruolo(r).value,
    }));
    ripristina(bozza, nuove);
  }
  modulo.addEventListener("submit", () => sessionStorage.setItem(chiaveModulo, stato()));
  document.getElementById("scheda-inquilino").addEventListener("click", () => {
    sessionStorage.setItem(chiaveBozza, stato());
  });

  // --- a tenant created on the spot
  const campoRapido = (id) => document.getElementById(id);
  function chiudiPannello() {
    pannello.hidden = true;
    erroreRapido.hidden = true;
    ["rapido-cognome", "rapido-nome", "rapido-cf"].forEach((id) => { campoRapido(id).value = ""; });
  }
  document.getElementById("apri-nuovo-inquilino").addEventListener("click", () => {
    pannello.hidden = false;
    campoRapido("rapido-cognome").focus();
  });
  document.getElementById("chiudi-nuovo-inquilino").addEventListener("click", chiudiPannello);
  document.getElementById("crea-inquilino").addEventListener("click", async () => {
    const corpo = new URLSearchParams({
      cognome: campoRapido("rapido-cognome").value,
      nome: campoRapido("rapido-nome").value,
      codice_fiscale: campoRapido("rapido-cf").value,
    });
    let risposta;
    try {
      const r = await fetch(pannello.dataset.url, { method: "POST", body: corpo, headers: { Accept: "application/json" } });
      risposta = await r.json();
    } catch (e) {
      risposta = { ok: false, errore: "Impossibile creare l'inquilino: riprova." };
    }
    if (!risposta.ok) {
      erroreRapido.textContent = risposta.errore || "Impossibile creare l'inquilino.";
      erroreRapido.hidden = false;
      return;
    }
    aggiungi({ riferimento: "i" + risposta.id, etichetta: risposta.etichetta, tipo: "conduttore" });
    chiudiPannello();
  });
  // Enter inside the panel creates the tenant instead of sending the contract.
  pannello.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      document.getElementById("crea-inquilino").click();
    }
  });

  // The end date proposed from the type and the start: a 4+4 lease ends four
  // years after its start, the day before the anniversary (01/02/2027 →
  // 31/01/2031), a 3+2 three years after. An end the landlord typed is never
  // replaced; emptied, it is proposed again. Other types leave it to them.
  const tipo = document.getElementById("tipo_contratto");
  // By name: the date fields themselves (yyyy-mm-dd), not the text shown beside them.
  const inizio = modulo.elements.namedItem("data_inizio");
  const fine = modulo.elements.namedItem("data_fine");
  const notaFine = document.getElementById("proposta-fine");
  const primeDurate = JSON.parse(tipo.dataset.primeDurate || "{}");
  let proposta = null;  // the end this script wrote, while the landlord keeps it
  function fineProposta() {
    const anni = primeDurate[tipo.value];
    const p = /^(\d{4})-(\d{2})-(\d{2})$/.exec(inizio.value || "");
    if (!anni || !p) return "";
    // Months past their end roll over (29/02 + 3 years is 01/03), then one day back.
    const d = new Date(Date.UTC(Number(p[1]) + anni, Number(p[2]) - 1, Number(p[3])));
    d.setUTCDate(d.getUTCDate() - 1);
    return d.toISOString().slice(0, 10);
  }
  function proponi() {
    if (fine.value && fine.value !== proposta) return;
    const nuova = fineProposta();
    if (!nuova && proposta === null) return;
    fine.value = nuova;
    proposta = nuova || null;
    notaFine.textContent = nuova ? `Proposta dal tipo di contratto: ${primeDurate[tipo.value]} anni dall'inizio.` : "";
  }
  fine.addEventListener("input", () => {
    if (fine.value === proposta) return;
    proposta = null;
    notaFine.textContent = "";
  });
  tipo.addEventListener("change", proponi);
  inizio.addEventListener("change", proponi);
  inizio.addEventListener("input", proponi);

  // ISTAT updating ticked under a flat-rate regime: the warning shows at once.
  const istat = document.getElementById("aggiornamento_istat");
  const regime = document.getElementById("regime_fiscale");
  const avvisoIstat = document.getElementById("avviso-istat-cedolare");
  const cedolari = (regime.dataset.cedolare || "").split(" ").filter(Boolean);
  const aggiornaAvviso = () => { avvisoIstat.hidden = !(istat.checked && cedolari.includes(regime.value)); };
  istat.addEventListener("change", aggiornaAvviso);
  regime.addEventListener("change", aggiornaAvviso);
  aggiornaAvviso();
})();
