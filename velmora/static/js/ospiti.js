// Guest form: born in Italy or abroad, place of issue in Italy or abroad,
// choices that must come from the official lists, and what was typed kept
// when the server sends the form back with an error.
"use strict";

(() => {
  const modulo = document.getElementById("modulo-ospite");
  if (!modulo) return;
  const codItalia = modulo.dataset.codItalia;
  const campo = (nome) => modulo.elements[nome];

  // Shows one of two blocks; the fields of the hidden one are disabled, so
  // they are not sent.
  function mostraBlocco(attributo, valore) {
    modulo.querySelectorAll(`[${attributo}]`).forEach((blocco) => {
      const visibile = blocco.getAttribute(attributo) === valore;
      blocco.hidden = !visibile;
      blocco.querySelectorAll("input, select, textarea").forEach((c) => { c.disabled = !visibile; });
    });
  }

  function valoreRadio(nome) {
    const scelto = modulo.querySelector(`input[name="${nome}"]:checked`);
    return scelto ? scelto.value : "";
  }

  function scegliRadio(nome, valore) {
    const radio = modulo.querySelector(`input[name="${nome}"][value="${valore}"]`);
    if (radio) radio.checked = true;
  }

  const applicaNascita = () => mostraBlocco("data-nascita", valoreRadio("nato_italia") === "1" ? "italia" : "estero");
  const applicaRilascio = () => mostraBlocco("data-rilascio", valoreRadio("rilascio_in") === "estero" ? "estero" : "italia");

  // A lookup field whose text is not stored must hold a choice of its list.
  const conCodice = [...modulo.querySelectorAll("input[data-codice]")];
  function controllaScelta(testo) {
    const codice = campo(testo.dataset.codice);
    const manca = testo.value.trim() !== "" && codice && codice.value === "";
    testo.setCustomValidity(manca ? "Scegli una voce dall'elenco." : "");
  }
  const controllaTutte = () => conCodice.forEach(controllaScelta);
  conCodice.forEach((testo) => {
    testo.addEventListener("input", () => controllaScelta(testo));
    testo.addEventListener("lookup-scelto", () => controllaScelta(testo));
  });

  modulo.addEventListener("change", (e) => {
    if (e.target.name === "nato_italia") applicaNascita();
    if (e.target.name === "rilascio_in") {
      campo("luogo_rilascio_cod").value = "";
      modulo.querySelector("#rilascio_comune").value = "";
      modulo.querySelector("#rilascio_stato").value = "";
      applicaRilascio();
      controllaTutte();
    }
  });

  // Birth municipality: the field keeps the name alone; a province the menu
  // lacks (a former one) is added so that it is not lost.
  modulo.querySelector("#comune_nascita_italia").addEventListener("lookup-scelto", (e) => {
    e.target.value = e.detail.nome ?? "";
    const provincia = campo("provincia_nascita");
    const sigla = e.detail.provincia ?? "";
    if (sigla && ![...provincia.options].some((o) => o.value === sigla)) {
      provincia.add(new Option(sigla, sigla));
    }
    provincia.value = sigla;
  });

  // Italy chosen among the states means a municipality is wanted instead.
  modulo.querySelector("#stato_nascita").addEventListener("lookup-scelto", (e) => {
    if (e.detail.codice !== codItalia) return;
    e.target.value = "";
    campo("stato_nascita_cod").value = "";
    scegliRadio("nato_italia", "1");
    applicaNascita();
    controllaTutte();
    modulo.querySelector("#comune_nascita_italia").focus();
  });
  modulo.querySelector("#rilascio_stato").addEventListener("lookup-scelto", (e) => {
    if (e.detail.codice !== codItalia) return;
    e.target.value = "";
    campo("luogo_rilascio_cod").value = "";
    scegliRadio("rilascio_in", "italia");
    applicaRilascio();
    controllaTutte();
    modulo.querySelector("#rilascio_comune").focus();
  });

  applicaNascita();
  applicaRilascio();
  controllaTutte();
})();
