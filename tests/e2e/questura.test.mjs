// Sending a family's records to the police service in a real browser, against
// the local stand-in of tests/support/alloggiati_prova.py: the account's
// credentials entered and checked, the family of three checked, one record
// refused and the guest corrected, the records sent, the stay marked
// reported, and the day's receipt fetched the day after and listed. The
// program keeps the secrets in a credential store: the test gives it a D-Bus
// session and an unlocked keyring of its own.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as pausa } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

const STAND_IN = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'alloggiati_prova.py');

function sql(app, istruzioni) {
  return execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nc.executescript(sys.argv[2])\nc.commit()\nc.close()',
    join(app.datiDir, 'database.db'), istruzioni]).toString();
}

function valore(app, query) {
  return execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nprint(c.execute(sys.argv[2]).fetchone()[0])',
    join(app.datiDir, 'database.db'), query]).toString().trim();
}

// Starts a program whose first output line is "port pid"; resolves with the port.
function avviaServer(comando, argomenti, env) {
  const figlio = spawn(comando, argomenti, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  return { figlio, pronto: new Promise((risolvi, rifiuta) => {
    let testo = '';
    figlio.stdout.setEncoding('utf8').on('data', (d) => {
      testo += d;
      if (testo.includes('\n')) risolvi(testo.split('\n')[0]);
    });
    figlio.on('exit', () => rifiuta(new Error(`${comando} è terminato`)));
  }) };
}

async function controllo(porta, corpo) {
  const r = await fetch(`http://127.0.0.1:${porta}/controllo`, { method: 'POST', body: JSON.stringify(corpo) });
  assert.equal(r.status, 200);
}

async function ricevuti(porta) {
  return (await fetch(`http://127.0.0.1:${porta}/ricevuti`)).json();
}

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

describe('Invio alla Questura', { skip: motivoSalto() }, () => {
  let app;
  let radice;
  const processi = [];
  let portaServizio;

  before(async () => {
    radice = await mkdtemp(join(tmpdir(), 'velmora-questura-'));
    const casa = join(radice, 'casa');
    const run = join(radice, 'run');
    await mkdir(casa, { recursive: true });
    await mkdir(run, { recursive: true, mode: 0o700 });
    const envChiavi = { ...process.env, HOME: casa, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: join(casa, 'dati') };
    // A session bus of the test's own, and a keyring unlocked on it.
    const bus = avviaServer('dbus-daemon', ['--session', '--nofork', '--print-address=1'], envChiavi);
    processi.push(bus.figlio);
    const indirizzoBus = (await bus.pronto).trim();
    envChiavi.DBUS_SESSION_BUS_ADDRESS = indirizzoBus;
    // It leaves for the background and ends when its bus ends.
    execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { env: envChiavi, input: 'prova' });
    execFileSync('gdbus', ['wait', '--session', '--timeout', '5', 'org.freedesktop.secrets'], { env: envChiavi });

    const servizio = avviaServer('/usr/bin/python3', [STAND_IN], process.env);
    processi.push(servizio.figlio);
    portaServizio = Number((await servizio.pronto).split(' ')[0]);
    await controllo(portaServizio, { rifiuta: [{ contiene: 'ERRATO', dettaglio: 'Cognome' }] });

    app = await avvia({ env: {
      DBUS_SESSION_BUS_ADDRESS: indirizzoBus,
      VELMORA_ALLOGGIATI_URL: `http://127.0.0.1:${portaServizio}/service/service.asmx`,
    } });
    // A family of three arriving today; the second guest's surname is what the service refuses.
    sql(app, `
      INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES (1, 'Casa Roma', 'Via Po', 'Roma', 1);
      INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_notti, stato)
        VALUES (1, 1, date('now', 'localtime'), date('now', 'localtime', '+2 day'), 2, 'confermato');
      INSERT INTO ospiti (id, cognome, nome, sesso, data_nascita, comune_nascita_cod, provincia_nascita, cittadinanza_cod,
        tipo_documento, numero_documento, luogo_rilascio_cod) VALUES
        (1, 'Rossi', 'Anna', 'F', '1980-05-01', '412058091', 'RM', '100000100', 'IDENT', 'CA1', '412058091'),
        (2, 'Errato', 'Luca', 'M', '2010-05-01', '412058091', 'RM', '100000100', 'IDENT', 'CA2', '412058091'),
        (3, 'Rossi', 'Sara', 'F', '2012-05-01', '412058091', 'RM', '100000100', 'IDENT', 'CA3', '412058091');
      INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES
        (1, 1, 'capo_famiglia'), (1, 2, 'familiare'), (1, 3, 'familiare');
      UPDATE soggiorni_brevi SET numero_ospiti = 3 WHERE id = 1;`);
  });

  after(async () => {
    await app?.chiudi();
    for (const p of processi.reverse()) if (p.exitCode === null) p.kill('SIGTERM');
    await rm(radice, { recursive: true, force: true });
  });

  test('credenziali verificate, famiglia verificata, corretta, inviata; ricevuta il giorno dopo', async () => {
    const { page, base } = app;
    // The account: wrong key first, then the right one.
    await page.goto(`${base}/impostazioni/#alloggiati-web`);
    await page.fill('#alloggiati_utente', 'utente');
    await page.fill('#alloggiati_password', 'segreta');
    await page.fill('#alloggiati_chiave', 'SBAGLIATA');
    await navigando(page, () => page.click('#salva-alloggiati'));
    await navigando(page, () => page.click('#verifica-alloggiati'));
    assert.match((await messaggi(page)).join('\n'), /Credenziali non accettate/);
    await page.fill('#alloggiati_chiave', 'CHIAVE-WS');
    await navigando(page, () => page.click('#salva-alloggiati'));
    await navigando(page, () => page.click('#verifica-alloggiati'));
    assert.match((await messaggi(page)).join('\n'), /Credenziali corrette/);
    assert.equal(await page.inputValue('#alloggiati_chiave'), '');

    // The check: one record refused, shown at its guest, no sending offered.
    await page.goto(`${base}/soggiorni/1`);
    await navigando(page, () => page.click('#questura-verifica'));
    assert.match((await messaggi(page)).join('\n'), /errori in 1 schedina/);
    const rifiutato = page.locator('#questura-ospiti tr[data-ospite="2"]');
    assert.match(await rifiutato.innerText(), /Rifiutata\s+Campo non corretto: Cognome\./);
    assert.equal(await page.locator('#questura-invia').count(), 0);

    // The guest corrected, checked again, sent.
    await page.goto(`${base}/ospiti/2/modifica`);
    await page.fill('#cognome', 'Rossi');
    await navigando(page, () => page.click('#modulo-ospite button[type="submit"]:has-text("Salva")'));
    await page.goto(`${base}/soggiorni/1`);
    await navigando(page, () => page.click('#questura-verifica'));
    assert.match((await messaggi(page)).join('\n'), /Verifica superata: 3 schedine/);
    await navigando(page, () => page.click('#questura-invia'));
    assert.match((await messaggi(page)).join('\n'), /Inviate alla Questura: 3 schedine accettate/);
    assert.match(await page.locator('#stato-alloggiati').innerText(), /Comunicato il/);
    assert.equal(await page.locator('#questura-completo').count(), 1);
    assert.equal((await ricevuti(portaServizio)).registrate.length, 3);

    // The next morning: the sending day is yesterday (moved back in the store), the
    // stays page fetches its receipt in the background, the stay lists it.
    sql(app, "UPDATE alloggiati_invii SET giorno = date(giorno, '-1 day');");
    await page.goto(`${base}/soggiorni/`);
    let link = 0;
    for (let i = 0; i < 50 && link === 0; i++) {
      await pausa(100);
      await page.goto(`${base}/soggiorni/1`);
      link = await page.locator('#questura-ricevute a').count();
    }
    assert.equal(link, 1, 'la ricevuta del giorno non è comparsa sul soggiorno');
    const giorno = valore(app, 'SELECT giorno FROM alloggiati_ricevute');
    const pdf = await page.evaluate(async (u) => {
      const r = await fetch(u);
      return { stato: r.status, tipo: r.headers.get('content-type'), inizio: (await r.text()).slice(0, 4) };
    }, `${base}/soggiorni/ricevute-alloggiati/${giorno}`);
    assert.deepEqual(pdf, { stato: 200, tipo: 'application/pdf', inizio: '%PDF' });
    await navigando(page, () => page.click('#archivio-ricevute'));
    assert.equal(await page.locator(`#elenco-ricevute-questura tr[data-giorno="${giorno}"]`).count(), 1);
    assert.deepEqual(app.problemi(), []);
  });
});
