// Date fields typed the Italian way whatever the language of the system.
// Every <input type=date> stays in its form, hidden, with its name, and keeps
// carrying yyyy-mm-dd to the server; beside it a text field shows and takes
// dd/mm/yyyy ("05012027", "5/1/2027", "05-01-2027" and "05.01.2027" all read
// the same) and a button opens a small calendar. Without JavaScript the
// browser's own date field is what the landlord sees, so nothing depends on
// this script.
"use strict";

(() => {
  const MESI = ["gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
    "ottobre", "novembre", "dicembre"];
  const GIORNI = ["lu", "ma", "me", "gi", "ve", "sa", "do"];
  const NON_VALIDA = "Data non valida: scrivi giorno, mese e anno, ad esempio 05/01/2027.";
  const valore = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");

  const due = (n) => String(n).padStart(2, "0");
  const iso = (a, m, g) => `${String(a).padStart(4, "0")}-${due(m)}-${due(g)}`;

  function esiste(a, m, g) {
    const d = new Date(Date.UTC(2000, m - 1, g));
    d.setUTCFullYear(a);
    return a >= 1 && d.getUTCFullYear() === a && d.getUTCMonth() === m - 1 && d.getUTCDate() === g;
  }

  // The ISO date a typed text stands for, "" for an empty text, null when it
  // is no date. The year has four digits: "05/01/27" is not guessed.
  function leggi(testo) {
    const t = String(testo ?? "").trim();
    if (!t) return "";
    let parti = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
    if (parti) {
      const [, a, m, g] = parti.map(Number);
      return esiste(a, m, g) ? iso(a, m, g) : null;
    }
    parti = /^(\d{2})(\d{2})(\d{4})$/.exec(t) || /^(\d{1,2})\s*[/.\-]\s*(\d{1,2})\s*[/.\-]\s*(\d{4})$/.exec(t);
    if (!parti) return null;
    const [, g, m, a] = parti.map(Number);
    return esiste(a, m, g) ? iso(a, m, g) : null;
  }

  function mostra(data) {
    const p = /^(\d{4})-(\d{2})-(\d{2})$/.exec(data || "");
    return p ? `${p[3]}/${p[2]}/${p[1]}` : "";
  }

  // The message for a typed text, "" when it is acceptable.
  function problema(campo, data) {
    if (data === null) return NON_VALIDA;
    if (data && campo.min && data < campo.min) return `La data non può precedere il ${mostra(campo.min)}.`;
    if (data && campo.max && data > campo.max) return `La data non può essere dopo il ${mostra(campo.max)}.`;
    return "";
  }

  let aperto = null;  // the calendar on screen, at most one

  function chiudiCalendario(rimetti) {
    if (!aperto) return;
    const { riquadro, testo, pulsante } = aperto;
    aperto = null;
    riquadro.remove();
    pulsante.setAttribute("aria-expanded", "false");
    if (rimetti) testo.focus();
  }

  function apriCalendario(campo, testo, pulsante) {
    chiudiCalendario(false);
    const scelta = valore.get.call(campo);
    const oggi = new Date();
    const inizio = scelta ? new Date(`${scelta}T12:00:00`) : oggi;
    let anno = inizio.getFullYear(), mese = inizio.getMonth(), giorno = inizio.getDate();

    const riquadro = document.createElement("div");
    riquadro.className = "calendario-data";
    riquadro.setAttribute("role", "dialog");
    riquadro.setAttribute("aria-label", "Calendario");
    const testa = document.createElement("div");
    testa.className = "calendario-testa";
    const titolo = document.createElement("span");
    titolo.setAttribute("aria-live", "polite");
    const passo = (etichetta, simbolo, mesi) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = simbolo;
      b.setAttribute("aria-label", etichetta);
      b.addEventListener("click", () => sposta(mesi));
      return b;
    };
    testa.append(passo("Anno precedente", "«", -12), passo("Mese precedente", "‹", -1), titolo,
      passo("Mese successivo", "›", 1), passo("Anno successivo", "»", 12));
    const griglia = document.createElement("table");
    griglia.setAttribute("role", "grid");
    riquadro.append(testa, griglia);

    function giorniDel(a, m) { return new Date(a, m + 1, 0).getDate(); }

    function sposta(mesi) {
      const totale = anno * 12 + mese + mesi;
      anno = Math.floor(totale / 12);
      mese = totale - anno * 12;
      giorno = Math.min(giorno, giorniDel(anno, mese));
      disegna(false);
    }

    function disegna(fuoco) {
      titolo.textContent = `${MESI[mese]} ${anno}`;
      const intestazione = document.createElement("tr");
      for (const g of GIORNI) {
        const th = document.createElement("th");
        th.scope = "col";
        th.textContent = g;
        intestazione.appendChild(th);
      }
      const righe = [intestazione];
      const primo = (new Date(anno, mese, 1).getDay() + 6) % 7;  // Monday first
      let riga = document.createElement("tr");
      for (let i = 0; i < primo; i++) riga.appendChild(document.createElement("td"));
      const quanti = giorniDel(anno, mese);
      const oggiIso = iso(oggi.getFullYear(), oggi.getMonth() + 1, oggi.getDate());
      for (let g = 1; g <= quanti; g++) {
        if (riga.children.length === 7) { righe.push(riga); riga = document.createElement("tr"); }
        const td = document.createElement("td");
        const b = document.createElement("button");
        const data = iso(anno, mese + 1, g);
        b.type = "button";
        b.textContent = g;
        b.dataset.data = data;
        b.setAttribute("aria-label", `${g} ${MESI[mese]} ${anno}`);
        b.tabIndex = g === giorno ? 0 : -1;
        if (data === scelta) b.setAttribute("aria-pressed", "true");
        if (data === oggiIso) b.classList.add("oggi");
        if ((campo.min && data < campo.min) || (campo.max && data > campo.max)) b.disabled = true;
        td.appendChild(b);
        riga.appendChild(td);
      }
      righe.push(riga);
      griglia.replaceChildren(...righe);
      if (fuoco) griglia.querySelector("button[tabindex='0']")?.focus();
    }

    griglia.addEventListener("click", (e) => {
      const b = e.target.closest("button[data-data]");
      if (!b) return;
      imposta(campo, b.dataset.data);
      chiudiCalendario(true);
    });
    riquadro.addEventListener("keydown", (e) => {
      const passi = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 };
      if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); chiudiCalendario(true); return; }
      if (!(e.key in passi) || !e.target.dataset.data) return;
      e.preventDefault();
      const d = new Date(anno, mese, giorno + passi[e.key]);
      anno = d.getFullYear(); mese = d.getMonth(); giorno = d.getDate();
      disegna(true);
    });

    disegna(false);
    pulsante.after(riquadro);
    pulsante.setAttribute("aria-expanded", "true");
    aperto = { riquadro, testo, pulsante };
    griglia.querySelector("button[tabindex='0']")?.focus();
  }

  // A value chosen in the calendar: as if typed, with the page told.
  function imposta(campo, data) {
    campo.value = data;
    campo.dispatchEvent(new Event("input", { bubbles: true }));
    campo.dispatchEvent(new Event("change", { bubbles: true }));
  }

  function trasforma(campo) {
    if (campo.dataset.dataIt !== undefined) return;
    campo.dataset.dataIt = "";
    const testo = document.createElement("input");
    testo.type = "text";
    testo.inputMode = "numeric";
    testo.autocomplete = "off";
    testo.placeholder = "gg/mm/aaaa";
    testo.maxLength = 10;
    testo.className = "data-testo";
    if (campo.id) {
      testo.id = campo.id;
      campo.id = campo.id + "-iso";
    }
    for (const nome of ["aria-label", "title"]) {
      if (campo.hasAttribute(nome)) testo.setAttribute(nome, campo.getAttribute(nome));
    }
    // The text belongs to no form: the form's fields by name stay the dates
    // themselves (form.elements.data_inizio would otherwise find both).
    testo.setAttribute("form", "velmora-nessun-modulo");
    testo.campoData = campo;
    if (campo.required) testo.setAttribute("aria-required", "true");
    testo.disabled = campo.disabled;
    testo.readOnly = campo.readOnly;
    testo.value = mostra(valore.get.call(campo));

    const pulsante = document.createElement("button");
    pulsante.type = "button";
    pulsante.className = "apri-calendario";
    pulsante.setAttribute("aria-haspopup", "dialog");
    pulsante.setAttribute("aria-expanded", "false");
    pulsante.setAttribute("aria-label", "Scegli la data dal calendario");
    pulsante.disabled = campo.disabled || campo.readOnly;

    const involucro = document.createElement("span");
    involucro.className = "data-it";
    campo.before(involucro);
    involucro.append(testo, pulsante, campo);
    campo.classList.add("data-iso");
    campo.tabIndex = -1;
    campo.setAttribute("aria-hidden", "true");

    // Page scripts keep reading and writing the field's value as yyyy-mm-dd;
    // what they write is shown in the text at once.
    Object.defineProperty(campo, "value", {
      configurable: true,
      get() { return valore.get.call(this); },
      set(v) {
        valore.set.call(this, v);
        this.setCustomValidity("");
        testo.value = mostra(valore.get.call(this));
      },
    });
    // The form checks focus the field with a problem: the text is what is seen.
    campo.focus = (opzioni) => testo.focus(opzioni);
    // Marks set on the field for its message belong to the text that is seen.
    new MutationObserver(() => {
      for (const nome of ["aria-invalid", "aria-describedby"]) {
        if (campo.hasAttribute(nome)) testo.setAttribute(nome, campo.getAttribute(nome));
        else testo.removeAttribute(nome);
      }
    }).observe(campo, { attributes: true, attributeFilter: ["aria-invalid", "aria-describedby"] });

    testo.addEventListener("input", () => {
      const data = leggi(testo.value);
      valore.set.call(campo, data || "");
      campo.setCustomValidity(problema(campo, data));
      campo.dispatchEvent(new Event("input", { bubbles: true }));
    });
    // Enter sends the form, as in any other field.
    testo.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && campo.form) { e.preventDefault(); campo.form.requestSubmit(); }
    });
    testo.addEventListener("change", () => {
      const data = leggi(testo.value);
      if (data) testo.value = mostra(data);
      campo.dispatchEvent(new Event("change", { bubbles: true }));
    });
    pulsante.addEventListener("click", () => {
      if (aperto && aperto.testo === testo) chiudiCalendario(true);
      else apriCalendario(campo, testo, pulsante);
    });
    campo.form?.addEventListener("reset", () => setTimeout(() => {
      testo.value = mostra(valore.get.call(campo));
      campo.setCustomValidity("");
    }));
  }

  document.addEventListener("mousedown", (e) => {
    if (aperto && !aperto.riquadro.contains(e.target) && e.target !== aperto.pulsante) chiudiCalendario(false);
  });
  document.addEventListener("focusin", (e) => {
    if (aperto && !aperto.riquadro.contains(e.target) && e.target !== aperto.pulsante) chiudiCalendario(false);
  });

  const tutti = (radice) => radice.querySelectorAll?.("input[type=date]").forEach(trasforma);
  tutti(document);
  // Fields that page scripts add later (a new row of a form) get the same.
  new MutationObserver((cambi) => {
    for (const c of cambi) {
      for (const n of c.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (n.matches("input[type=date]")) trasforma(n);
        else tutti(n);
      }
    }
  }).observe(document.documentElement, { childList: true, subtree: true });

  window.VelmoraDate = Object.freeze({ leggi, mostra });
})();
