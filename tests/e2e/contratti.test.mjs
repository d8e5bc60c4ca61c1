// A contract in a real browser, as a landlord makes it: a tenant created from
// the form, a guest found by typing as second party, a refused save that
// keeps what was typed, the full tenant form and back, then the schedule,
// renewal, ISTAT update, an attached file and deletion.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

// Rows the pages of this test cannot make yet (property, guest, ISTAT
// variation) go straight into the program's database, through Debian's Python.
function sql(app, istruzioni) {
  execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nc.executescript(sys.argv[2])\nc.close()',
    join(app.datiDir, 'database.db'), istruzioni]);
}

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

// The party rows of the form: [person, role].
async function parti(page) {
  return page.locator('#righe-parti .riga-parte').evaluateAll((righe) => righe.map((r) => [
    r.querySelector('.cerca-persona').value, r.querySelector('select[name="tipo_soggetto"]').value]));
}

async function scegliPersona(page, riga, testo, voce) {
  const campo = riga.locator('.cerca-persona');
  await campo.fill('');
  await campo.pressSequentially(testo, { delay: 20 });
  const suggerimento = riga.locator('.suggerimenti li', { hasText: voce }).first();
  await suggerimento.waitFor({ state: 'visible' });
  await suggerimento.click();
}

describe('contratti', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia();
    sql(app, "INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES (1, 'Bilocale Trastevere', 'Via della Lungara', 'Roma', 1);" +
      "INSERT INTO ospiti (cognome, nome, data_nascita, sesso) VALUES ('Dupont', 'Claire', '1990-04-12', 'F');");
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });

  test('creato con un inquilino nuovo e un ospite, rinnovato dopo la conferma, aggiornato ISTAT, eliminato', async () => {
    const { page, base } = app;
    await page.goto(base + '/contratti/');
    await navigando(page, () => page.getByRole('link', { name: 'Nuovo contratto' }).click());
    assert.equal(await page.locator('h1').innerText(), 'Nuovo contratto');

    await page.selectOption('#immobile_id', { label: 'Bilocale Trastevere' });
    await page.fill('#data_inizio', '2025-01-01');
    await page.fill('#data_fine', '2028-12-31');
    await page.fill('#giorno_scadenza_canone', '5');
    await page.check('#aggiornamento_istat');
    // Under the flat-rate tax the form warns that ISTAT updates do not apply.
    await page.selectOption('#regime_fiscale', 'cedolare_21');
    assert.equal(await page.isVisible('#avviso-istat-cedolare'), true);
    assert.match(await page.locator('#avviso-istat-cedolare').innerText(), /D\.Lgs\. 23\/2011/);
    await page.selectOption('#regime_fiscale', 'irpef');
    assert.equal(await page.isVisible('#avviso-istat-cedolare'), false);

    // A tenant made on the spot fills the first row.
    await page.click('#apri-nuovo-inquilino');
    await page.fill('#rapido-cognome', 'Rossi');
    await page.fill('#rapido-nome', 'Mario');
    await page.click('#crea-inquilino');
    await page.locator('#nuovo-inquilino').waitFor({ state: 'hidden' });
    assert.deepEqual(await parti(page), [['Rossi Mario', 'conduttore']]);

    // The guest, found by typing, as guarantor.
    await page.click('#aggiungi-parte');
    const seconda = page.locator('#righe-parti .riga-parte').nth(1);
    await scegliPersona(page, seconda, 'dupo', 'Dupont Claire');
    await seconda.locator('select[name="tipo_soggetto"]').selectOption('garante');
    assert.deepEqual(await parti(page), [['Rossi Mario', 'conduttore'], ['Dupont Claire', 'garante']]);

    // Through the full tenant form and back: what was typed is still there, with the new tenant.
    await navigando(page, () => page.click('#scheda-inquilino'));
    await page.fill('#cognome', 'Verdi');
    await page.fill('#nome', 'Anna');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.match(page.url(), /\/contratti\/nuovo\?aggiungi=\d+$/);
    assert.deepEqual(await messaggi(page), ['Inquilino «Verdi Anna» creato.']);
    assert.deepEqual(await parti(page),
      [['Rossi Mario', 'conduttore'], ['Dupont Claire', 'garante'], ['Verdi Anna', 'conduttore']]);
    assert.equal(await page.inputValue('#data_fine'), '31/12/2028');
    assert.equal(await page.isChecked('#aggiornamento_istat'), true);
    await page.locator('#righe-parti .riga-parte').nth(2).locator('.togli-parte').click();

    // A rent that is not a number is stopped by the page, at its field.
    await page.fill('#canone_mensile', 'seicento');
    await page.click('button:has-text("Salva contratto")');
    assert.equal(await page.locator('#canone_mensile').getAttribute('aria-invalid'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'canone_mensile');
    // One the server refuses comes back marked at its field; nothing typed is lost.
    await page.fill('#canone_mensile', '0');
    await navigando(page, () => page.click('button:has-text("Salva contratto")'));
    assert.deepEqual(await messaggi(page), ['Il canone mensile deve essere positivo.']);
    assert.equal(await page.locator('#canone_mensile').getAttribute('aria-invalid'), 'true');
    assert.deepEqual(await parti(page), [['Rossi Mario', 'conduttore'], ['Dupont Claire', 'garante']]);
    assert.equal(await page.inputValue('#data_inizio'), '01/01/2025');
    assert.equal(await page.inputValue('#giorno_scadenza_canone'), '5');
    assert.equal(await page.inputValue('#canone_mensile'), '0');

    await page.fill('#canone_mensile', '650,00');
    await navigando(page, () => page.click('button:has-text("Salva contratto")'));
    assert.deepEqual(await messaggi(page), ['Contratto creato. Generate 48 rate di pagamento.']);
    assert.equal(await page.locator('#rate tbody tr').count(), 48);
    assert.deepEqual(await page.locator('#parti-contratto .riga-elenco .principale').allInnerTexts(),
      ['Rossi Mario', 'Dupont Claire']);
    assert.deepEqual(await page.locator('#parti-contratto [data-tipo]').allInnerTexts(), ['Conduttore', 'Garante']);

    // Renewal asks first, saying what it will do; cancelling changes nothing.
    await navigando(page, () => page.click('#rinnova'));
    assert.equal(await page.locator('[data-rinnovo="nuova_fine"]').innerText(), '31/12/2032');
    assert.equal(await page.locator('[data-rinnovo="rate"]').innerText(), 'Saranno aggiunte 48 rate di pagamento.');
    await navigando(page, () => page.click('#annulla-rinnovo'));
    assert.equal(await page.locator('#rate tbody tr').count(), 48);
    await navigando(page, () => page.click('#rinnova'));
    await navigando(page, () => page.click('#conferma-rinnova'));
    assert.deepEqual(await messaggi(page), ['Contratto rinnovato fino al 31/12/2032. Generate 48 nuove rate.']);
    assert.equal(await page.locator('#rate tbody tr').count(), 96);

    sql(app, "INSERT INTO variazioni_istat (anno, mese, variazione_pct, fonte) VALUES (2025, 3, 2.0, 'manuale')");
    await page.reload();
    assert.equal(await page.locator('[data-istat="nuovo_canone"]').innerText(), '€ 659,75');
    await navigando(page, () => page.click('#applica-istat'));
    // From this year's anniversary (the lease starts on 1 January) to the renewed end.
    const anno = new Date().getFullYear();
    assert.deepEqual(await messaggi(page), [`Canone aggiornato da € 650,00 a € 659,75 dall'anniversario del 01/01/${anno}. ` +
      `Aggiornate ${(2032 - anno + 1) * 12} rate non pagate, dalla rata di gennaio ${anno}.`]);
    assert.equal(await page.locator('[data-campo="canone_mensile"]').innerText(), '€ 659,75');
    assert.equal(await page.locator('#storico-istat .riga-elenco').count(), 1);

    // A signed copy attached to the contract, downloaded under its own name.
    await page.setInputFiles('#allegato', { name: 'Contratto firmato.PDF', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 firmato') });
    await navigando(page, () => page.click('button:has-text("Carica")'));
    assert.deepEqual(await messaggi(page), ['Allegato caricato.']);
    const [scaricato] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('#allegati').getByRole('link', { name: 'Contratto firmato.PDF' }).click(),
    ]);
    assert.equal(scaricato.suggestedFilename(), 'Contratto firmato.PDF');
    assert.equal(await readFile(await scaricato.path(), 'utf8'), '%PDF-1.4 firmato');
    const archiviati = await readdir(join(app.datiDir, 'allegati'));
    assert.equal(archiviati.length, 1);
    assert.match(archiviati[0], /^c\d+_\d{14}_Contratto_firmato\.PDF$/);

    await navigando(page, () => page.click('#elimina'));
    assert.deepEqual(await messaggi(page), ['Contratto eliminato definitivamente.']);
    assert.deepEqual(await readdir(join(app.datiDir, 'allegati')), []);
    assert.equal(new URL(page.url()).pathname, '/contratti/');
    assert.equal(await page.locator('#elenco-contratti').count(), 0);

    // The people stay: the guest is now a tenant too.
    await page.goto(base + '/inquilini/');
    const nomi = await page.locator('tbody tr td:first-child').allInnerTexts();
    assert.deepEqual(nomi.map((n) => n.trim()).sort(), ['Dupont Claire', 'Rossi Mario', 'Verdi Anna']);
    assert.deepEqual(app.problemi(), []);
  });

  test('il rinnovo si conferma anche senza JavaScript', async () => {
    const { page, base } = app;
    await page.goto(base + '/contratti/nuovo');
    await page.selectOption('#immobile_id', { label: 'Bilocale Trastevere' });
    await page.fill('#data_inizio', '2024-03-01');
    await page.fill('#data_fine', '2027-02-28');
    await page.fill('#canone_mensile', '800');
    await page.selectOption('#tipo_contratto', '3+2');
    await page.click('#aggiungi-parte');
    await scegliPersona(page, page.locator('#righe-parti .riga-parte').first(), 'rossi', 'Rossi Mario');
    await navigando(page, () => page.click('button:has-text("Salva contratto")'));
    assert.deepEqual(await messaggi(page), ['Contratto creato. Generate 36 rate di pagamento.']);
    const dettaglio = page.url();

    const senzaScript = await app.browser.newContext({ locale: 'it-IT', javaScriptEnabled: false });
    await senzaScript.addCookies(await app.context.cookies());
    const p = await senzaScript.newPage();
    await p.goto(dettaglio);
    await navigando(p, () => p.click('#rinnova'));
    assert.equal(await p.locator('[data-rinnovo="rate"]').innerText(), 'Saranno aggiunte 24 rate di pagamento.');
    await navigando(p, () => p.click('#conferma-rinnova'));
    assert.deepEqual(await messaggi(p), ['Contratto rinnovato fino al 28/02/2029. Generate 24 nuove rate.']);
    assert.equal(await p.locator('#rate tbody tr').count(), 60);
    await senzaScript.close();
    assert.deepEqual(app.problemi(), []);
  });
});
