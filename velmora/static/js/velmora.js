// Page behaviour shared by every page.
"use strict";

// Inside the desktop window outside links open in the system's browser or
// mail program; in an ordinary browser they open as usual.
function nellaFinestra() {
  return typeof window.NativeApi !== "undefined";
}

document.addEventListener("click", (evento) => {
  const link = evento.target.closest("a[data-esterno]");
  if (!link || !nellaFinestra()) return;
  evento.preventDefault();
  const url = new URL(document.body.dataset.urlApri, window.location.origin);
  url.searchParams.set("url", link.getAttribute("href"));
  fetch(url, { headers: { Accept: "application/json" } }).catch(() => {});
});

// A form refused by the server comes back with an error message: what was
// typed is put back instead of the stored values, so nothing typed is lost.
// Forms opt in with data-ricorda; this runs before the page scripts.
function ricordaModulo(modulo) {
  const chiave = "velmora-modulo:" + location.pathname + location.search;
  const salvato = sessionStorage.getItem(chiave);
  sessionStorage.removeItem(chiave);
  if (salvato && document.querySelector(".messaggio-error")) {
    const valori = new Map();
    for (const [nome, valore] of JSON.parse(salvato)) if (!valori.has(nome)) valori.set(nome, valore);
    for (const el of modulo.elements) {
      if (!el.name || el.type === "submit" || el.type === "button") continue;
      const valore = valori.get(el.name) ?? "";
      if (el.type === "radio" || el.type === "checkbox") el.checked = valori.has(el.name) && el.value === valore;
      else el.value = valore;
    }
  }
  modulo.addEventListener("submit", () => {
    sessionStorage.setItem(chiave, JSON.stringify([...new FormData(modulo)]));
  });
}
document.querySelectorAll("form[data-ricorda]").forEach(ricordaModulo);

// Type-ahead lookup on a text field. The field declares where its choices
// come from and which form fields a choice fills:
//   data-lookup-url="…"        JSON list from the server (?q=typed text), or
//   data-lookup-lista="id"     a <script type="application/json" id="id"> list in the page
//   data-lookup-min="2"        characters needed before searching
//   data-lookup-etichetta="{nome} ({provincia})"  text shown for a choice
//   data-lookup-riempi='{"campo":"chiave", …}'     form field <- choice key
//   data-lookup-svuota="campo …"  fields emptied when the text is typed again
function normalizza(testo) {
  return (testo || "").normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

function componi(modello, voce) {
  return modello.replace(/\{(\w+)\}/g, (_, chiave) => (voce[chiave] ?? "") + "");
}

function attivaLookup(campo) {
  const modulo = campo.form;
  const minimo = parseInt(campo.dataset.lookupMin || "2", 10);
  const etichetta = campo.dataset.lookupEtichetta || "{nome}";
  const riempi = JSON.parse(campo.dataset.lookupRiempi || "{}");
  const svuota = (campo.dataset.lookupSvuota || "").split(/\s+/).filter(Boolean);
  const lista = document.createElement("ul");
  lista.className = "suggerimenti";
  lista.setAttribute("role", "listbox");
  lista.hidden = true;
  campo.setAttribute("autocomplete", "off");
  campo.setAttribute("role", "combobox");
  campo.setAttribute("aria-autocomplete", "list");
  campo.parentElement.classList.add("lookup");
  campo.parentElement.appendChild(lista);
  let voci = [];
  let attiva = -1;
  let ultima = 0;

  function locali(testo) {
    const fonte = document.getElementById(campo.dataset.lookupLista);
    if (!fonte) return [];
    const tutte = fonte._voci || (fonte._voci = JSON.parse(fonte.textContent));
    const t = normalizza(testo);
    // First the names that begin with the text, then those with a word or a
    // common name (an entry's "alias": "Russia", "USA") that begins with it.
    const inizio = [], parola = [];
    for (const v of tutte) {
      const n = normalizza(componi(etichetta, v));
      const altri = (v.alias || []).map(normalizza);
      if (n.startsWith(t) || altri.some((a) => a.startsWith(t))) inizio.push(v);
      else if (n.split(/[\s'’()\-\/]+/).some((w) => w.startsWith(t))) parola.push(v);
      if (inizio.length >= 40) break;
    }
    return inizio.concat(parola).slice(0, 40);
  }

  async function cerca() {
    const testo = campo.value.trim();
    const numero = ++ultima;
    if (testo.length < minimo) return mostra([]);
    let trovate = [];
    if (campo.dataset.lookupUrl) {
      const url = new URL(campo.dataset.lookupUrl, window.location.origin);
      url.searchParams.set("q", testo);
      try {
        const risposta = await fetch(url, { headers: { Accept: "application/json" } });
        trovate = risposta.ok ? await risposta.json() : [];
      } catch (e) {
        trovate = [];
      }
    } else {
      trovate = locali(testo);
    }
    if (numero === ultima) mostra(trovate);
  }

  function mostra(trovate) {
    voci = trovate;
    attiva = -1;
    lista.replaceChildren(...trovate.map((v, i) => {
      const li = document.createElement("li");
      li.setAttribute("role", "option");
      li.textContent = componi(etichetta, v);
      li.addEventListener("mousedown", (e) => { e.preventDefault(); scegli(i); });
      return li;
    }));
    lista.hidden = trovate.length === 0;
    campo.setAttribute("aria-expanded", String(!lista.hidden));
  }

  function evidenzia(i) {
    attiva = i;
    [...lista.children].forEach((li, k) => li.setAttribute("aria-selected", String(k === i)));
    if (lista.children[i]) lista.children[i].scrollIntoView({ block: "nearest" });
  }

  function scegli(i) {
    const voce = voci[i];
    if (!voce) return;
    for (const [nome, chiave] of Object.entries(riempi)) {
      const destinazione = modulo.elements[nome];
      if (destinazione) {
        destinazione.value = voce[chiave] ?? "";
        destinazione.dispatchEvent(new Event("change", { bubbles: true }));
      }
    }
    if (!(campo.name in riempi)) campo.value = componi(etichetta, voce);
    mostra([]);
    campo.dispatchEvent(new CustomEvent("lookup-scelto", { detail: voce, bubbles: true }));
  }

  let attesa;
  campo.addEventListener("input", () => {
    for (const nome of svuota) if (modulo.elements[nome]) modulo.elements[nome].value = "";
    clearTimeout(attesa);
    attesa = setTimeout(cerca, 120);
  });
  campo.addEventListener("keydown", (e) => {
    if (lista.hidden) return;
    if (e.key === "ArrowDown") { e.preventDefault(); evidenzia(Math.min(attiva + 1, voci.length - 1)); }
    else if (e.key === "ArrowUp") { e.preventDefault(); evidenzia(Math.max(attiva - 1, 0)); }
    else if (e.key === "Enter" && attiva >= 0) { e.preventDefault(); scegli(attiva); }
    else if (e.key === "Escape") { mostra([]); }
  });
  campo.addEventListener("blur", () => setTimeout(() => mostra([]), 150));
}

// A button that opens a document with the system's default application:
// <button data-apri="…/apri-json" data-esito="id" hidden>. It is shown only in
// the desktop window (in a browser the download link beside it is what
// works); a refusal is written in the element named by data-esito.
function attivaApri(pulsante) {
  if (!nellaFinestra()) return;
  pulsante.hidden = false;
  const esito = document.getElementById(pulsante.dataset.esito);
  const mostra = (testo) => {
    if (!esito) return;
    esito.textContent = testo;
    esito.hidden = !testo;
  };
  pulsante.addEventListener("click", async () => {
    mostra("");
    pulsante.disabled = true;
    try {
      const risposta = await fetch(pulsante.dataset.apri, { headers: { Accept: "application/json" } });
      const dati = await risposta.json();
      if (!dati.ok) mostra(dati.errore || (dati.errori || []).join(" ") || "Impossibile aprire il documento.");
    } catch (e) {
      mostra("Impossibile aprire il documento.");
    } finally {
      pulsante.disabled = false;
    }
  });
}

document.addEventListener("DOMContentLoaded", () => {
  document.querySelectorAll("input[data-lookup-url], input[data-lookup-lista]").forEach(attivaLookup);
  document.querySelectorAll("button[data-apri]").forEach(attivaApri);
  // Buttons that ask before a destructive action: <button data-conferma="Eliminare?">
  document.querySelectorAll("[data-conferma]").forEach((el) => {
    el.addEventListener("click", (e) => { if (!window.confirm(el.dataset.conferma)) e.preventDefault(); });
  });
});
