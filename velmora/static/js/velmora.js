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

// A form that creates a record carries a one-time token. Reached again with
// Back after it was sent, the page is fetched afresh with a new token: the
// token sent is put back, so that sending the form again leads to the record
// it created instead of creating a second one.
function tokenUnaVolta(campo) {
  const chiave = "velmora-token:" + location.pathname + location.search;
  const navigazione = performance.getEntriesByType ? performance.getEntriesByType("navigation")[0] : null;
  const indietro = navigazione ? navigazione.type === "back_forward"
                               : performance.navigation && performance.navigation.type === 2;
  const inviato = sessionStorage.getItem(chiave);
  if (indietro && inviato) campo.value = inviato;
  campo.form.addEventListener("submit", () => sessionStorage.setItem(chiave, campo.value));
}
document.querySelectorAll('form input[type="hidden"][name="token_modulo"]').forEach(tokenUnaVolta);

// Forms check what they can before sending and show every problem beside
// its field at once, instead of the browser's one bubble at a time. The
// server checks everything again; this only spares a round trip.
const OGGI = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};
// An amount (or any decimal figure of a form) as a number, NaN when it does
// not read; exactly the server's reading (leggi_importo in velmora/numeri.h,
// where the rule is written out, and the cases of tests/support/importi.json):
// the comma is the decimal mark and points group the thousands by three
// ("1.234,50", "1.234" is 1234); a last point with at most two digits after
// it is the decimal mark of an English keyboard, commas before it group the
// thousands ("1234.50", "1,234.50"); anything else is refused, not guessed.
function leggiImporto(testo) {
  const t = String(testo ?? "").replace(/^[ \t\r\n\f\v]+|[ \t\r\n\f\v]+$/g, "");
  const forma = /^([+-]?)([0-9.,]*)$/.exec(t);
  if (!forma) return NaN;
  const [, segno, s] = forma;
  const punto = s.lastIndexOf("."), virgola = s.lastIndexOf(",");
  let decimale = -1, migliaia = ".";
  if (punto >= 0 && punto > virgola && s.length - punto - 1 <= 2) {
    decimale = punto;
    migliaia = ",";
  } else if (virgola >= 0) {
    if (s.indexOf(",") !== virgola) return NaN;
    decimale = virgola;
  }
  const intera = decimale < 0 ? s : s.slice(0, decimale);
  const frazione = decimale < 0 ? "" : s.slice(decimale + 1);
  if (!/^[0-9]*$/.test(frazione)) return NaN;
  let cifre = intera;
  if (intera.includes(migliaia)) {
    const gruppi = intera.split(migliaia);
    const [primo, ...altri] = gruppi;
    if (!/^[1-9][0-9]{0,2}$/.test(primo) || !altri.every((g) => /^[0-9]{3}$/.test(g))) return NaN;
    cifre = gruppi.join("");
  } else if (!/^[0-9]*$/.test(intera)) {
    return NaN;
  }
  if (!cifre && !frazione) return NaN;
  const valore = Number(segno + (cifre || "0") + (frazione ? "." + frazione : ""));
  return Number.isFinite(valore) ? valore : NaN;
}

// Rules between fields that the browser cannot express: [field, check, message].
const REGOLE_DATE = [
  ["data_nascita", (v) => v <= OGGI(), "La data di nascita non può essere nel futuro."],
  ["data_rilascio_doc", (v, m) => !m.elements.data_nascita?.value || v >= m.elements.data_nascita.value,
    "La data di rilascio del documento non può precedere la data di nascita."],
  ["data_fine", (v, m) => !m.elements.data_inizio?.value || v > m.elements.data_inizio.value,
    "La data di fine deve essere successiva alla data di inizio."],
  ["data_partenza", (v, m) => !m.elements.data_arrivo?.value || v >= m.elements.data_arrivo.value,
    "La data di partenza non può precedere l'arrivo."],
];

function messaggioCampo(campo) {
  const v = campo.validity;
  if (v.customError) return campo.validationMessage;
  if (v.valueMissing) return campo.type === "radio" ? "Scegli una delle voci." : "Campo obbligatorio.";
  if (v.badInput) return campo.type === "date" ? "Data non valida: scrivi giorno, mese e anno." : "Valore non valido.";
  if (v.patternMismatch) return campo.title || "Formato non valido.";
  if (v.typeMismatch) return "Valore non valido.";
  if (v.rangeUnderflow) return `Il valore minimo è ${campo.min}.`;
  if (v.rangeOverflow) return `Il valore massimo è ${campo.max}.`;
  if (v.stepMismatch) return "Valore non valido.";
  if (v.tooLong) return `Al massimo ${campo.maxLength} caratteri.`;
  if (!campo.value.trim()) return "";
  if (campo.inputMode === "decimal" && !campo.readOnly && Number.isNaN(leggiImporto(campo.value))) {
    return "Scrivi un numero, ad esempio 1.234,50.";
  }
  if (campo.type === "date") {
    const regola = REGOLE_DATE.find(([nome]) => nome === campo.name);
    if (regola && !regola[1](campo.value, campo.form)) return regola[2];
  }
  return "";
}

// Where a field's message goes: its .campo box (a radio group has one for all).
function boxCampo(campo) {
  return campo.closest(".campo") || campo.parentElement;
}

function segnaCampo(campo, testo) {
  const box = boxCampo(campo);
  let nota = box.querySelector(":scope > .errore-campo");
  if (!nota) {
    nota = document.createElement("p");
    nota.className = "errore-campo";
    nota.id = "errore-" + (campo.id || campo.name);
    box.appendChild(nota);
  }
  nota.textContent = testo;
  box.classList.add("campo-errato");
  const gruppo = campo.type === "radio" ? [...campo.form.elements].filter((e) => e.name === campo.name) : [campo];
  for (const c of gruppo) {
    c.setAttribute("aria-invalid", "true");
    c.setAttribute("aria-describedby", nota.id);
  }
}

function pulisciCampo(campo) {
  const box = boxCampo(campo);
  if (!box.classList.contains("campo-errato")) return;
  box.classList.remove("campo-errato");
  box.querySelector(":scope > .errore-campo")?.remove();
  box.querySelectorAll("[aria-invalid]").forEach((c) => {
    c.removeAttribute("aria-invalid");
    c.removeAttribute("aria-describedby");
  });
}

// Checks every field; marks each problem and focuses the first. True when all is well.
function controllaModulo(modulo) {
  let primo = null;
  const gruppi = new Set();  // a radio group is checked and marked once
  for (const campo of modulo.elements) {
    if (!campo.willValidate || !campo.name) continue;
    if (campo.type === "radio") {
      if (gruppi.has(campo.name)) continue;
      gruppi.add(campo.name);
    }
    const testo = messaggioCampo(campo);
    if (!testo) { pulisciCampo(campo); continue; }
    segnaCampo(campo, testo);
    primo ??= campo;
  }
  if (primo) primo.focus();
  return !primo;
}

// A form refused by the server comes back with its messages at the top, each
// naming the field it belongs to (data-campo): each is shown beside its field
// as well, the first such field gets the focus. Messages of the whole form, or
// of a field this form has not, are shown at the top only.
function segnaRifiuto(modulo) {
  let primo = null;
  for (const messaggio of document.querySelectorAll(".messaggio-error[data-campo]")) {
    const campo = modulo.elements.namedItem(messaggio.dataset.campo);
    const elemento = campo instanceof RadioNodeList ? campo[0] : campo;
    if (!elemento || elemento.disabled) continue;
    segnaCampo(elemento, messaggio.textContent.trim());
    primo ??= elemento;
  }
  primo?.focus();
}

function attivaControlli(modulo) {
  if (modulo.noValidate) return;
  modulo.noValidate = true;
  modulo.dataset.controlli = "";
  modulo.addEventListener("input", (e) => { if (e.target.name) pulisciCampo(e.target); });
  modulo.addEventListener("change", (e) => { if (e.target.name) pulisciCampo(e.target); });
  if ((modulo.method || "get").toLowerCase() === "post") segnaRifiuto(modulo);
}

// Runs before any other submit handler: a form with problems is not sent.
document.addEventListener("submit", (e) => {
  const modulo = e.target;
  if (!("controlli" in modulo.dataset) || e.submitter?.formNoValidate) return;
  if (!controllaModulo(modulo)) e.preventDefault();
}, true);

// What a button says while its work is under way: its own data-in-corso, or
// the work named by the first word of its label ("Invia email di prova" →
// "Invio in corso…"); a label the table does not know saves.
const LAVORI_IN_CORSO = [
  [/^invia/i, "Invio in corso…"],
  [/^(carica|importa)\b/i, (p) => /^importa/i.test(p) ? "Importazione in corso…" : "Caricamento in corso…"],
  [/^(elimina|cancella)/i, "Eliminazione in corso…"],
  [/^(rimuovi|togli)/i, "Rimozione in corso…"],
  [/^disdici/i, "Disdetta in corso…"],
  [/^annulla/i, "Annullamento in corso…"],
  [/^archivia/i, "Archiviazione in corso…"],
  [/^riattiva/i, "Riattivazione in corso…"],
  [/^rinnova/i, "Rinnovo in corso…"],
  [/^rescindi/i, "Rescissione in corso…"],
  [/^registra/i, "Registrazione in corso…"],
  [/^(crea|genera)\b/i, "Creazione in corso…"],
  [/^applica/i, "Aggiornamento in corso…"],
  [/^aggiorna/i, "Aggiornamento in corso…"],
  [/^(verifica|controlla)/i, "Verifica in corso…"],
  [/^scarica/i, "Scaricamento in corso…"],
  [/^elenca/i, "Richiesta in corso…"],
  [/^segna/i, "Aggiornamento in corso…"],
  [/^ripristina/i, "Ripristino in corso…"],
  [/^azzera/i, "Azzeramento in corso…"],
  [/^(aggiungi|cambia)/i, "Aggiornamento in corso…"],
];
function testoInCorso(pulsante) {
  if (pulsante.dataset.inCorso) return pulsante.dataset.inCorso;
  const etichetta = pulsante.textContent.trim();
  for (const [forma, testo] of LAVORI_IN_CORSO) {
    if (forma.test(etichetta)) return typeof testo === "function" ? testo(etichetta) : testo;
  }
  return pulsante.classList.contains("pericolo") ? "Eliminazione in corso…" : "Salvataggio in corso…";
}

// A form is sent once: a second Enter or click while the page is on its way
// is ignored, and the button says the work is under way. Runs after every
// other handler, so a form a page script handles itself is left alone.
document.addEventListener("submit", (e) => {
  const modulo = e.target;
  if (e.defaultPrevented || (modulo.method || "get").toLowerCase() !== "post") return;
  if (modulo.dataset.inviato) { e.preventDefault(); return; }
  modulo.dataset.inviato = "1";
  const pulsante = e.submitter || modulo.querySelector("button[type=submit], button:not([type])");
  if (!pulsante) return;
  pulsante.dataset.testoOriginale = pulsante.textContent;
  pulsante.textContent = testoInCorso(pulsante);
  pulsante.setAttribute("aria-busy", "true");
  pulsante.classList.add("in-corso");
  // Disabled only after the browser has taken the button's name into the data.
  setTimeout(() => { pulsante.disabled = true; });
});

// Coming back with the browser's Back button shows the page as it was left:
// its forms can be sent again.
window.addEventListener("pageshow", (e) => {
  if (!e.persisted) return;
  document.querySelectorAll("form[data-inviato]").forEach((m) => delete m.dataset.inviato);
  document.querySelectorAll("button.in-corso").forEach((b) => {
    b.textContent = b.dataset.testoOriginale;
    b.disabled = false;
    b.removeAttribute("aria-busy");
    b.classList.remove("in-corso");
  });
});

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

let numeroListe = 0;

function attivaLookup(campo) {
  const modulo = campo.form;
  const minimo = parseInt(campo.dataset.lookupMin || "2", 10);
  const etichetta = campo.dataset.lookupEtichetta || "{nome}";
  const riempi = JSON.parse(campo.dataset.lookupRiempi || "{}");
  const svuota = (campo.dataset.lookupSvuota || "").split(/\s+/).filter(Boolean);
  const lista = document.createElement("ul");
  lista.className = "suggerimenti";
  lista.setAttribute("role", "listbox");
  lista.id = `suggerimenti-${campo.id || campo.name}-${++numeroListe}`;
  lista.hidden = true;
  campo.setAttribute("autocomplete", "off");
  campo.setAttribute("role", "combobox");
  campo.setAttribute("aria-autocomplete", "list");
  campo.setAttribute("aria-controls", lista.id);
  campo.setAttribute("aria-expanded", "false");
  campo.parentElement.classList.add("lookup");
  campo.parentElement.appendChild(lista);
  let voci = [];
  let attiva = -1;
  let ultima = 0;
  let attesa;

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

  // Each keystroke and each loss of focus starts a new turn: an answer that
  // arrives for an older turn is dropped, so it can neither replace the list
  // of a later keystroke nor reopen the list over the next fields.
  let richiesta = null;
  function nuovoTurno() {
    clearTimeout(attesa);
    richiesta?.abort();
    richiesta = null;
    return ++ultima;
  }

  async function cerca(numero) {
    const testo = campo.value.trim();
    if (testo.length < minimo) return mostra([]);
    let trovate = [];
    if (campo.dataset.lookupUrl) {
      const url = new URL(campo.dataset.lookupUrl, window.location.origin);
      url.searchParams.set("q", testo);
      const controllo = richiesta = new AbortController();
      try {
        const risposta = await fetch(url, { headers: { Accept: "application/json" }, signal: controllo.signal });
        trovate = risposta.ok ? await risposta.json() : [];
      } catch (e) {
        trovate = [];
      }
    } else {
      trovate = locali(testo);
    }
    if (numero === ultima && document.activeElement === campo) mostra(trovate);
  }

  function mostra(trovate) {
    voci = trovate;
    attiva = -1;
    campo.removeAttribute("aria-activedescendant");
    lista.replaceChildren(...trovate.map((v, i) => {
      const li = document.createElement("li");
      li.id = `${lista.id}-${i}`;
      li.setAttribute("role", "option");
      li.setAttribute("aria-selected", "false");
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
    const voce = lista.children[i];
    if (!voce) return;
    campo.setAttribute("aria-activedescendant", voce.id);
    voce.scrollIntoView({ block: "nearest" });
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

  campo.addEventListener("input", () => {
    for (const nome of svuota) if (modulo.elements[nome]) modulo.elements[nome].value = "";
    const numero = nuovoTurno();
    attesa = setTimeout(() => cerca(numero), 120);
  });
  campo.addEventListener("keydown", (e) => {
    if (lista.hidden) return;
    if (e.key === "ArrowDown") { e.preventDefault(); evidenzia(Math.min(attiva + 1, voci.length - 1)); }
    else if (e.key === "ArrowUp") { e.preventDefault(); evidenzia(Math.max(attiva - 1, 0)); }
    else if (e.key === "Enter" && attiva >= 0) { e.preventDefault(); scegli(attiva); }
    else if (e.key === "Escape") { nuovoTurno(); mostra([]); }
  });
  // A choice is made on mousedown, which keeps the focus here: losing the
  // focus can close the list at once.
  campo.addEventListener("blur", () => { nuovoTurno(); mostra([]); });
}

// The shared picker (templates/_scelta.html): the menu lists what matches the
// words typed in its search field, asked from the bounded JSON endpoint as
// the landlord types; the "Cerca" button that serves without JavaScript goes,
// and Enter in the search field chooses the first match instead of sending.
function attivaScelta(riquadro) {
  const campo = riquadro.querySelector("[data-scelta-testo]");
  const menu = riquadro.querySelector("select");
  const nota = riquadro.querySelector("[data-scelta-nota]");
  riquadro.querySelector("[data-scelta-cerca]")?.remove();
  const vuota = menu.options[0] && !/^[1-9]/.test(menu.options[0].value) ? menu.options[0].cloneNode(true) : null;
  let turno = 0;
  let attesa;
  let richiesta = null;

  async function cerca(numero) {
    const url = new URL(riquadro.dataset.scelta, window.location.origin);
    url.searchParams.set("q", campo.value.trim());
    richiesta?.abort();
    const controllo = richiesta = new AbortController();
    let dati;
    try {
      const risposta = await fetch(url, { headers: { Accept: "application/json" }, signal: controllo.signal });
      if (!risposta.ok) throw new Error(String(risposta.status));
      dati = await risposta.json();
    } catch (e) {
      if (numero === turno && e.name !== "AbortError") nota.textContent = "Ricerca non riuscita: riprova.";
      return;
    }
    if (numero !== turno) return;
    const scelto = menu.value;
    const voci = dati.voci.map((v) => {
      const opzione = new Option(v.testo, String(v.valore), false, String(v.valore) === scelto);
      if (v.importo) opzione.dataset.importo = v.importo;
      if (v.immobile) opzione.dataset.immobile = String(v.immobile);
      return opzione;
    });
    menu.replaceChildren(...(vuota ? [vuota.cloneNode(true)] : []), ...voci);
    if (!vuota && voci.length && !voci.some((o) => o.selected)) {
      voci[0].selected = true;
      menu.dispatchEvent(new Event("change", { bubbles: true }));
    }
    nota.textContent = voci.length === 0 ? "Nessuna corrispondenza: prova con meno lettere."
      : dati.altre ? `Sono elencati i primi ${voci.length}: scrivi altre lettere per restringere.`
      : `${voci.length === 1 ? "1 corrispondenza" : voci.length + " corrispondenze"}.`;
  }

  campo.addEventListener("input", () => {
    clearTimeout(attesa);
    const numero = ++turno;
    attesa = setTimeout(() => cerca(numero), 150);
  });
  campo.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const prima = [...menu.options].find((o) => o.value && o !== menu.options[0]) || menu.options[0];
    if (vuota && prima && prima !== menu.options[0]) {
      menu.value = prima.value;
      menu.dispatchEvent(new Event("change", { bubbles: true }));
    }
    menu.focus();
  });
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
      if (!dati.ok) mostra((dati.errori || []).map((e) => e.testo).join(" ") || dati.errore || "Impossibile aprire il documento.");
    } catch (e) {
      mostra("Impossibile aprire il documento.");
    } finally {
      pulsante.disabled = false;
    }
  });
}

// In a narrow window the navigation folds behind a menu button.
function attivaMenu(pulsante) {
  const barra = pulsante.closest(".barra");
  pulsante.addEventListener("click", () => {
    const aperto = barra.classList.toggle("aperta");
    pulsante.setAttribute("aria-expanded", String(aperto));
  });
}

// A message that belongs to a section of the page (data-sezione, the anchor
// the action returned to) is shown there, where the landlord acted: after the
// section's heading, or in a row of its own under a table row; the page is
// brought to it and the message takes the focus, so a screen reader reads it.
// Without this script the messages stay at the top.
function mettiAlSuoPosto(messaggi) {
  let primo = null;
  const ultimi = new Map();  // section -> its last message placed, so several keep their order
  for (const messaggio of messaggi) {
    const sezione = document.getElementById(messaggio.dataset.sezione);
    if (!sezione || sezione.closest(".contenuto") === null || sezione.contains(messaggio)) continue;
    messaggio.classList.add("messaggio-sezione");
    if (ultimi.has(sezione)) {
      ultimi.get(sezione).after(messaggio);
    } else if (sezione instanceof HTMLTableRowElement) {
      const riga = document.createElement("tr");
      riga.className = "riga-messaggio";
      const cella = riga.insertCell();
      cella.colSpan = sezione.cells.length || 1;
      cella.appendChild(messaggio);
      sezione.after(riga);
    } else {
      const testa = [...sezione.children].find((c) => /^(H[1-6]|LEGEND)$/.test(c.tagName));
      if (testa) testa.after(messaggio);
      else sezione.prepend(messaggio);
    }
    ultimi.set(sezione, messaggio);
    primo ??= messaggio;
  }
  if (!primo) return;
  primo.tabIndex = -1;
  const mostra = () => {
    primo.scrollIntoView({ block: "center" });
    primo.focus({ preventScroll: true });
  };
  mostra();
  // The browser goes to the address's anchor once the page has loaded, and
  // that takes the focus away: the message takes it back, unless the
  // landlord has already moved on (a field of a refused form has it).
  window.addEventListener("load", () => requestAnimationFrame(() => {
    if (document.activeElement === document.body) mostra();
  }), { once: true });
}
mettiAlSuoPosto(document.querySelectorAll(".contenuto > .messaggio[data-sezione]"));

// On a narrow screen the rows of a table read as cards (velmora.css), each
// value beside the name of its column: every cell without a label of its own
// takes its column's heading as data-label. Done once the screen is narrow,
// so a wide window pays nothing for it; rows added later by a page script
// call etichettaCelle on their table.
const SCHERMO_STRETTO = window.matchMedia("(max-width: 640px)");
function etichettaCelle(tabella) {
  const testa = tabella.tHead?.rows[tabella.tHead.rows.length - 1];
  if (!testa) return;
  const nomi = [];
  for (const th of testa.cells) {
    for (let i = 0; i < th.colSpan; ++i) nomi.push(th.textContent.trim().replace(/\s+/g, " "));
  }
  for (const corpo of [...tabella.tBodies, tabella.tFoot].filter(Boolean)) {
    for (const riga of corpo.rows) {
      let colonna = 0;
      for (const cella of riga.cells) {
        const nome = nomi[colonna];
        colonna += cella.colSpan;
        if (cella.hasAttribute("data-label") || cella.colSpan > 1 || !nome) continue;
        cella.setAttribute("data-label", nome);
      }
    }
  }
}
function etichettaTabelle() {
  if (SCHERMO_STRETTO.matches) document.querySelectorAll("table.tabella").forEach(etichettaCelle);
}
SCHERMO_STRETTO.addEventListener?.("change", etichettaTabelle);

document.addEventListener("DOMContentLoaded", () => {
  etichettaTabelle();
  document.querySelectorAll(".apri-menu").forEach(attivaMenu);
  document.querySelectorAll("form").forEach(attivaControlli);
  document.querySelectorAll("input[data-lookup-url], input[data-lookup-lista]").forEach(attivaLookup);
  document.querySelectorAll("button[data-apri]").forEach(attivaApri);
  document.querySelectorAll("[data-scelta]").forEach(attivaScelta);
  // Buttons that ask before a destructive action: <button data-conferma="Eliminare?">
  document.querySelectorAll("[data-conferma]").forEach((el) => {
    el.addEventListener("click", (e) => { if (!window.confirm(el.dataset.conferma)) e.preventDefault(); });
  });
});
