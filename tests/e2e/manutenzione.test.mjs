// Backups and maintenance on the settings page in a real browser: a backup
// made and downloaded, the demo data loaded and then reset, the integrity
// check's verdict shown.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, test, before, after } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

describe('backup e manutenzione', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia();
  });
  after(async () => { await app?.chiudi(); });

  test('backup creato e scaricato, poi elencato', async () => {
    const { page, base } = app;
    await page.goto(base + '/impostazioni/');
    const [file] = await Promise.all([page.waitForEvent('download'), page.locator('#scarica-backup').click()]);
    const oggi = new Date();
    const iso = `${oggi.getFullYear()}-${String(oggi.getMonth() + 1).padStart(2, '0')}-${String(oggi.getDate()).padStart(2, '0')}`;
    assert.equal(file.suggestedFilename(), `backup_manuale_${iso}.db`);
    assert.equal((await readFile(await file.path())).subarray(0, 15).toString(), 'SQLite format 3');
    await page.goto(base + '/impostazioni/');
    assert.match(await page.locator('#elenco-backup').innerText(), new RegExp(`backup_manuale_${iso}\\.db`));
    assert.deepEqual(app.problemi(), []);
  });

  test('dati demo caricati e poi azzerati', async () => {
    const { page, base } = app;
    await page.goto(base + '/impostazioni/#dati');
    await navigando(page, () => page.locator('#carica-demo').click());
    assert.match(await page.locator('.messaggio-success').innerText(), /Dati demo caricati: 2 immobili/);
    assert.equal(await page.locator('[data-stat="immobili"]').innerText(), '2');
    assert.equal(await page.locator('[data-stat="pagamenti"]').innerText(), '72');

    await page.locator('#controlla-integrita').click();
    await page.locator('#esito-integrita.esito-integrita-ok').waitFor();
    assert.match(await page.locator('#esito-integrita').innerText(), /integro/);

    // A wrong word deletes nothing; the right one, confirmed, deletes everything.
    page.on('dialog', (d) => d.accept());
    await page.fill('#conferma-azzera', 'azzerare');
    await navigando(page, () => page.locator('#azzera').click());
    assert.match(await page.locator('.messaggio-error').innerText(), /digita AZZERA per confermare/);
    assert.equal(await page.locator('[data-stat="immobili"]').innerText(), '2');
    await page.fill('#conferma-azzera', ' azzera ');
    await navigando(page, () => page.locator('#azzera').click());
    assert.match(await page.locator('.messaggio-success').innerText(), /Dati azzerati \(80 record eliminati\)/);
    assert.equal(await page.locator('[data-stat="immobili"]').innerText(), '0');
    assert.deepEqual(app.problemi(), []);
  });
});
