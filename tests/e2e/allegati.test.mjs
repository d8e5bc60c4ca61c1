// Documents attached to a tenant in a real browser: attached through the
// form, downloaded under the name they were sent with, opened from the
// desktop window (a refusal shown in the page), deleted after confirmation.

import assert from 'node:assert/strict';
import { readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

describe('allegati', { skip: motivoSalto() }, () => {
  let app;
  before(async () => { app = await avvia(); });
  after(async () => { await app?.chiudi(); });

  test('inquilino: allega, scarica, apri e elimina un documento', async () => {
    const { page, base } = app;
    await page.goto(base + '/inquilini/nuovo');
    await page.fill('#cognome', 'Rossi');
    await page.fill('#nome', 'Anna');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    await navigando(page, () => page.getByRole('link', { name: 'Rossi Anna' }).click());
    const modifica = page.url();

    // Without a file the browser itself asks for one.
    await page.click('button:has-text("Carica")');
    assert.notEqual(await page.locator('#allegato').evaluate((c) => c.validationMessage), '');

    const nome = "Carta d'identità; fronte & retro.pdf";
    await page.setInputFiles('#allegato', { name: nome, mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 prova') });
    await page.fill('#descrizione-allegato', 'Fronte e retro');
    await navigando(page, () => page.click('button:has-text("Carica")'));
    // Back on the record's page at its documents, where the message is shown.
    assert.equal(page.url(), modifica + '#allegati');
    assert.deepEqual(await messaggi(page), ['Documento caricato.']);
    assert.equal(await page.locator('#allegati .messaggio').innerText(), 'Documento caricato.');
    const riga = page.locator('#allegati .riga-elenco');
    assert.equal(await riga.count(), 1);
    assert.match(await riga.innerText(), /Fronte e retro/);
    // In a browser the download link is the way to the file.
    assert.ok(await riga.locator('button:has-text("Apri")').isHidden());

    const [scaricato] = await Promise.all([
      page.waitForEvent('download'),
      riga.getByRole('link', { name: nome }).click(),
    ]);
    assert.equal(scaricato.suggestedFilename(), nome);
    assert.equal(await readFile(await scaricato.path(), 'utf8'), '%PDF-1.4 prova');

    // Dismissing the confirmation keeps the document.
    page.once('dialog', (d) => d.dismiss());
    await riga.locator('button:has-text("Elimina")').click();
    assert.equal(await riga.count(), 1);
    page.once('dialog', (d) => d.accept());
    await navigando(page, () => riga.locator('button:has-text("Elimina")').click());
    assert.deepEqual(await messaggi(page), ['Documento eliminato.']);
    assert.equal(await page.locator('#allegati .nessuno').innerText(), 'Nessun documento allegato.');
    assert.deepEqual(app.problemi(), []);
  });

  test('nella finestra il pulsante Apri chiede al programma e mostra il suo rifiuto', async () => {
    const { base, datiDir } = app;
    const page = await app.nuovaPagina();
    // The desktop window's bridge, as the window defines it before the page's scripts.
    await page.addInitScript(() => { window.NativeApi = {}; });
    await page.goto(base + '/inquilini/');
    await navigando(page, () => page.getByRole('link', { name: 'Rossi Anna' }).click());
    await page.setInputFiles('#allegato', { name: 'ricevuta.txt', mimeType: 'text/plain', buffer: Buffer.from('r') });
    await navigando(page, () => page.click('button:has-text("Carica")'));

    const apri = page.locator('#allegati button:has-text("Apri")');
    const esito = page.locator('#allegati .esito-apri');
    await apri.click();  // headless program: accepted, nothing to show
    await page.waitForLoadState('networkidle');
    assert.ok(await esito.isHidden());

    await rm(join(datiDir, 'allegati'), { recursive: true });
    await apri.click();
    await esito.waitFor({ state: 'visible' });
    assert.equal(await esito.innerText(), 'File non trovato.');
    assert.deepEqual(app.problemi(), []);
    await page.close();
  });
});
