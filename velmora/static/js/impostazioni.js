// Settings page: the update check asks the server and writes its answer.
"use strict";

function mostraAggiornamenti(esito, dati) {
  const testo = document.getElementById("testo-aggiornamenti");
  const note = document.getElementById("note-aggiornamenti");
  const link = document.getElementById("link-aggiornamenti");
  esito.hidden = false;
  esito.classList.toggle("fallito", !dati.ok);
  esito.classList.toggle("nuova", !!dati.aggiornamento_disponibile);
  if (!dati.ok) {
    testo.textContent = "Controllo non riuscito: " + (dati.errore || "risposta non leggibile.");
  } else if (dati.aggiornamento_disponibile) {
    testo.textContent = `È disponibile la versione ${dati.versione_remota} (in uso la ${dati.versione_locale}).`;
  } else {
    testo.textContent = `Velmora è aggiornato (versione ${dati.versione_locale}).`;
  }
  note.textContent = dati.ok ? (dati.note || "") : "";
  note.hidden = !note.textContent;
  // The server gives only http and https addresses.
  link.hidden = !dati.url;
  if (dati.url) {
    link.href = dati.url;
    link.textContent = dati.aggiornamento_disponibile ? "Scarica la nuova versione" : "Pagina di Velmora";
  }
}

const pulsanteAggiornamenti = document.getElementById("controlla-aggiornamenti");
pulsanteAggiornamenti?.addEventListener("click", async () => {
  const esito = document.getElementById("esito-aggiornamenti");
  const originale = pulsanteAggiornamenti.textContent;
  pulsanteAggiornamenti.disabled = true;
  pulsanteAggiornamenti.textContent = "Controllo in corso…";
  try {
    const risposta = await fetch(pulsanteAggiornamenti.dataset.url, { headers: { Accept: "application/json" } });
    mostraAggiornamenti(esito, await risposta.json());
  } catch (e) {
    mostraAggiornamenti(esito, { ok: false, errore: "il programma non ha risposto." });
  } finally {
    pulsanteAggiornamenti.disabled = false;
    pulsanteAggiornamenti.textContent = originale;
  }
});
