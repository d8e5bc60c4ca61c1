// Reports in a real browser: each report's preview opened from the chooser,
// one exported as PDF and one as spreadsheet, and a contract's registration
// summary downloaded from its page.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

function sql(app, istruzioni) {
  execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nc.executescript(sys.argv[2])\nc.close()',
    join(app.datiDir, 'database.db'), istruzioni]);
}

const anno = new Date().getFullYear();

describe('report', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia();
    sql(app, "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Bilocale Trastevere', 'Via della Lungara', 'Roma');" +
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna');" +
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) " +
      "VALUES (1, 1, '4+4', 'cedolare_21', 650, '2020-01-01', '2040-12-31');" +
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');" +
      `INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, importo_pagato) VALUES ` +
      `(1, '${anno}-01', '${anno}-01-05', 650, '${anno}-01-05', 650), (1, '2021-02', '2021-02-05', 650, NULL, 0), ` +
      `(1, '2039-12', '2039-12-05', 650, NULL, 0);`);
  });
  after(async () => { await app?.chiudi(); });

  test('ogni anteprima dalla pagina di scelta', async () => {
    const { page, base } = app;
    const attesi = {
      annuale: `Riepilogo annuale ${anno}`,
      // The tax reports open on the last closed year.
      dichiarazione: `Riepilogo per dichiarazione redditi ${anno - 1}`,
      estratto: 'Estratto conto — Rossi Anna',
      morosita: 'Report morosità',
      scadenzario: 'Scadenzario futuro (prossimi 6 mesi)',
      f24: `Piano versamenti F24 — Cedolare secca ${anno - 1}`,
      quadro: `Quadro B (730) / RB (Redditi PF) ${anno - 1}`,
    };
    for (const [tipo, titolo] of Object.entries(attesi)) {
      await page.goto(base + '/report/');
      const scheda = page.locator(`#report-${tipo}`);
      await navigando(page, () => scheda.getByRole('button', { name: 'Anteprima' }).click());
      assert.equal(await page.locator('#titolo-report').innerText(), titolo, tipo);
      assert.ok(await page.locator('#totali-report').isVisible(), tipo);
    }
    await page.goto(base + '/report/');
    await page.fill('#mesi-scadenzario', '300');
    await navigando(page, () => page.locator('#report-scadenzario').getByRole('button', { name: 'Anteprima' }).click());
    assert.match(await page.locator('#tabella-report tbody').innerText(), /05\/12\/2039/);
    assert.deepEqual(app.problemi(), []);
  });

  test('inquilino cercato tra molti, con e senza script', async () => {
    const { page, base, browser } = app;
    sql(app, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) " +
      "INSERT INTO inquilini (id, cognome, nome) SELECT 100 + i, 'Bianchi', printf('Nome %02d', i) FROM n;" +
      "INSERT INTO inquilini (id, cognome, nome) VALUES (200, 'Zanetti', 'Marta');");
    await page.goto(base + '/report/');
    const menu = page.locator('#inquilino-estratto');
    assert.equal(await menu.locator('option').count(), 30);
    // Typing narrows the menu through the search endpoint; Enter picks the match.
    await page.locator('#inquilino-estratto-cerca').fill('zan');
    await page.waitForFunction(() => document.querySelectorAll('#inquilino-estratto option').length === 1);
    assert.equal(await menu.inputValue(), '200');
    await page.locator('#inquilino-estratto-cerca').fill('ross');
    await page.waitForFunction(() => document.querySelector('#inquilino-estratto option')?.value === '1');
    await navigando(page, () => page.locator('#report-estratto').getByRole('button', { name: 'Anteprima' }).click());
    assert.equal(await page.locator('#titolo-report').innerText(), 'Estratto conto — Rossi Anna');

    // Without JavaScript the "Cerca" button asks the page again with the text.
    const contesto = await browser.newContext({ javaScriptEnabled: false, locale: 'it-IT' });
    await contesto.addCookies(await page.context().cookies());
    const senza = await contesto.newPage();
    await senza.goto(base + '/report/');
    await senza.locator('#inquilino-estratto-cerca').fill('zanetti');
    await Promise.all([senza.waitForNavigation(), senza.locator('#report-estratto').getByRole('button', { name: 'Cerca' }).click()]);
    assert.deepEqual(await senza.locator('#inquilino-estratto option').evaluateAll((o) => o.map((x) => x.value)), ['200']);
    await Promise.all([senza.waitForNavigation(), senza.locator('#report-estratto').getByRole('button', { name: 'Anteprima' }).click()]);
    assert.equal(await senza.locator('#titolo-report').innerText(), 'Estratto conto — Zanetti Marta');
    await contesto.close();
    assert.deepEqual(app.problemi(), []);
  });

  test('esportato in PDF e in foglio di calcolo', async () => {
    const { page, base } = app;
    await page.goto(base + '/report/morosita');
    assert.match(await page.locator('#tabella-report tbody').innerText(), /Rossi Anna/);
    // In a browser the download links are the way to the files.
    assert.ok(await page.locator('button:has-text("Apri PDF")').isHidden());
    const [pdf] = await Promise.all([page.waitForEvent('download'), page.locator('#scarica-pdf').click()]);
    assert.match(pdf.suggestedFilename(), /^report_morosita_\d{4}-\d{2}-\d{2}\.pdf$/);
    assert.equal((await readFile(await pdf.path())).subarray(0, 5).toString(), '%PDF-');

    await page.goto(base + `/report/annuale?anno=${anno}`);
    const [xlsx] = await Promise.all([page.waitForEvent('download'), page.locator('#scarica-excel').click()]);
    assert.match(xlsx.suggestedFilename(), /^report_annuale_\d{4}-\d{2}-\d{2}\.xlsx$/);
    assert.equal((await readFile(await xlsx.path())).subarray(0, 2).toString(), 'PK');
    assert.deepEqual(app.problemi(), []);
  });

  test('riepilogo RLI scaricato dalla pagina del contratto', async () => {
    const { page, base } = app;
    await page.goto(base + '/contratti/1');
    const [rli] = await Promise.all([page.waitForEvent('download'), page.locator('#scarica-rli').click()]);
    assert.match(rli.suggestedFilename(), /^RLI_contratto_1_\d{4}-\d{2}-\d{2}\.pdf$/);
    const testo = execFileSync('pdftotext', ['-enc', 'UTF-8', await rli.path(), '-']).toString();
    assert.match(testo, /Riepilogo per Modello RLI/);
    assert.match(testo, /Sì, aliquota 21%/);
    assert.deepEqual(app.problemi(), []);
  });
});
