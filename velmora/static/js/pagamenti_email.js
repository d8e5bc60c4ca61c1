// The pages that send a message (the payment confirmation, the statement of
// account, the reminder): sending posts the message and shows the
// server's answer in the page; the mail-program link follows the edits.
"use strict";

(function () {
  const modulo = document.getElementById("modulo-email");
  if (!modulo) return;
  const esito = document.getElementById("esito-invio");
  const pulsante = document.getElementById("invia-email");
  const mailto = document.getElementById("apri-mailto");

  function mostra(testo, errore) {
    esito.querySelector("p").textContent = testo;
    esito.classList.toggle("errore-azione", errore);
    esito.hidden = false;
  }

  if (mailto) {
    const aggiorna = () => {
      const e = modulo.elements;
      mailto.href = "mailto:" + encodeURIComponent(e.destinatario.value.trim()) +
        "?subject=" + encodeURIComponent(e.oggetto.value) + "&body=" + encodeURIComponent(e.corpo.value.replace(/\r?\n/g, "\r\n"));
    };
    modulo.addEventListener("input", aggiorna);
  }

  modulo.addEventListener("submit", async (evento) => {
    evento.preventDefault();
    if (!pulsante) return;
    pulsante.disabled = true;
    mostra("Invio in corso…", false);
    try {
      // Multipart: a long message would not fit in a URL-encoded body.
      const risposta = await fetch(modulo.action, {
        method: "POST",
        body: new FormData(modulo),
        headers: { Accept: "application/json" },
      });
      const dati = await risposta.json();
      if (dati.ok) {
        mostra(dati.messaggio || "E-mail inviata a " + modulo.elements.destinatario.value.trim() + ".", false);
      } else {
        mostra("E-mail non inviata: " + (dati.errore || "errore sconosciuto."), true);
      }
    } catch (e) {
      mostra("E-mail non inviata: il programma non ha risposto.", true);
    } finally {
      pulsante.disabled = false;
    }
  });
})();
