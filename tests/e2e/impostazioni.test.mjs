// The settings page in a real browser: owner data saved and printed on the
// next receipt, a logo uploaded and shown then removed, and the update check
// answered on the page when the network is not there.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

function sql(app, istruzioni) {
  execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nc.executescript(sys.argv[2])\nc.close()',
    join(app.datiDir, 'database.db'), istruzioni]);
}

function valore(app, query) {
  return execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nr = c.execute(sys.argv[2]).fetchone()\n' +
    'print("" if r is None else r[0])',
    join(app.datiDir, 'database.db'), query]).toString().trim();
}

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const ANNO = new Date().getFullYear();

describe('impostazioni', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    // A refusing proxy stands for a computer without network: the update
    // check never leaves the machine.
    app = await avvia({ env: { https_proxy: 'http://127.0.0.1:1', HTTPS_PROXY: 'http://127.0.0.1:1' } });
    sql(app, "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES " +
      "(1, 'Bilocale Trastevere', 'Via della Lungara', '3', '00165', 'Roma', 'RM');" +
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario');" +
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) " +
      "VALUES (1, 1, '4+4', 650, '2020-01-01', '2030-12-31', 'attivo');" +
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');");
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });

  test('i dati del proprietario finiscono sulla ricevuta', async () => {
    const { page, base } = app;
    await page.goto(base + '/impostazioni/');
    await page.fill('#nome_proprietario', 'Lucia Ferrè');
    await page.fill('#codice_fiscale_proprietario', 'FRRLCU80A41H501O');
    await page.fill('#indirizzo_proprietario', 'Via dei Mille 7, Roma');
    await page.uncheck('#backup_automatico');
    await navigando(page, () => page.click('#salva-proprietario'));
    assert.deepEqual(await messaggi(page), ['Impostazioni salvate.']);
    assert.equal(await page.inputValue('#nome_proprietario'), 'Lucia Ferrè');
    assert.equal(await page.isChecked('#backup_automatico'), false);
    assert.equal(await page.locator('.testata .proprietario').innerText(), 'Lucia Ferrè');

    await page.goto(base + '/ricevute/nuova');
    await page.selectOption('#contratto_id', '1');
    await page.fill('#periodo_da', `${ANNO}-01-01`);
    await page.fill('#periodo_a', `${ANNO}-01-31`);
    await navigando(page, () => page.click('#crea-ricevuta'));
    const id = valore(app, 'SELECT MAX(id) FROM ricevute');
    assert.ok(id);
    const pdf = await page.evaluate(async (href) => {
      const r = await fetch(href);
      const byte = new Uint8Array(await r.arrayBuffer());
      let testo = '';
      for (const b of byte) testo += String.fromCharCode(b);
      return { stato: r.status, dati: btoa(testo) };
    }, `/ricevute/${id}/pdf`);
    assert.equal(pdf.stato, 200);
    const file = join(app.home, 'ricevuta.pdf');
    writeFileSync(file, Buffer.from(pdf.dati, 'base64'));
    const testo = execFileSync('pdftotext', ['-enc', 'UTF-8', file, '-']).toString();
    assert.match(testo, /Lucia Ferrè/);
    assert.match(testo, /FRRLCU80A41H501O/);
    assert.match(testo, /Via dei Mille 7, Roma/);
    assert.deepEqual(app.problemi(), []);
  });

  test('logo caricato, mostrato e rimosso', async () => {
    const { page, base } = app;
    await page.goto(base + '/impostazioni/');
    assert.equal(await page.locator('#anteprima-logo').count(), 0);
    await page.setInputFiles('#logo', { name: 'Logo.PNG', mimeType: 'image/png', buffer: PNG });
    await navigando(page, () => page.click('#carica-logo'));
    assert.deepEqual(await messaggi(page), ['Logo salvato. Apparirà sulle prossime ricevute.']);
    assert.equal(new URL(page.url()).hash, '#ricevute');
    const logo = page.locator('#anteprima-logo');
    await logo.waitFor();
    assert.equal(await logo.evaluate((img) => img.complete && img.naturalWidth), 1);

    await page.setInputFiles('#logo', { name: 'logo.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg/>') });
    await navigando(page, () => page.click('#carica-logo'));
    assert.deepEqual(await messaggi(page), ['Formato non supportato. Usa PNG, JPG, GIF o BMP.']);
    assert.equal(await page.locator('#anteprima-logo').count(), 1);

    await navigando(page, () => page.click('#rimuovi-logo'));
    assert.deepEqual(await messaggi(page), ['Logo rimosso.']);
    assert.equal(await page.locator('#anteprima-logo').count(), 0);
    assert.equal(valore(app, "SELECT valore FROM impostazioni WHERE chiave = 'logo_path'"), '');
    assert.deepEqual(app.problemi(), []);
  });

  test('controllo aggiornamenti senza rete', async () => {
    const { page, base } = app;
    await page.goto(base + '/impostazioni/#aggiornamenti');
    await page.click('#controlla-aggiornamenti');
    const testo = page.locator('#testo-aggiornamenti');
    await testo.waitFor();
    assert.match(await testo.innerText(), /^Controllo non riuscito: /);
    const link = page.locator('#link-aggiornamenti');
    assert.equal(await link.isVisible(), true);
    assert.match(await link.getAttribute('href'), /^https?:\/\//);
    assert.deepEqual(app.problemi(), []);
  });
});
