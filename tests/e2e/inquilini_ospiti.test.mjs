// Tenants and guests in a real browser on small lookup lists of the tests: forms
// filled as a landlord would, the type-ahead pickers, edits and searches.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

// Types into a type-ahead field and picks the suggestion with that exact text.
async function scegli(page, selettore, testo, voce) {
  const campo = page.locator(selettore);
  await campo.fill('');
  await campo.pressSequentially(testo, { delay: 20 });
  const suggerimento = campo.locator('xpath=..').locator('.suggerimenti li', { hasText: voce }).first();
  await suggerimento.waitFor({ state: 'visible' });
  assert.equal((await suggerimento.innerText()).trim(), voce);
  await suggerimento.click();
}

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

// The cells of each row of the list, without the actions column.
async function righe(page) {
  return page.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].slice(0, -1).map((td) => td.innerText.trim())));
}

async function cerca(page, testo) {
  await page.locator('input[name="q"]').fill(testo);
  await navigando(page, () => page.locator('input[name="q"]').press('Enter'));
}

describe('inquilini e ospiti', { skip: motivoSalto() }, () => {
  let app;
  before(async () => { app = await avvia({ liste: true }); });
  after(async () => { await app?.chiudi(); });
  beforeEach(() => app.azzeraProblemi());

  test('inquilino: un codice fiscale errato non fa perdere il modulo; creato, modificato, cercato', async () => {
    const { page, base } = app;
    await page.goto(base + '/inquilini/');
    await navigando(page, () => page.getByRole('link', { name: 'Nuovo inquilino' }).click());
    assert.equal(await page.locator('h1').innerText(), 'Nuovo inquilino');

    await page.fill('#cognome', "D'Angelo <Ёлкин>");
    await page.fill('#nome', 'Zoë');
    await page.fill('#codice_fiscale', 'rssmra85m01h501r');
    await page.fill('#data_nascita', '1985-08-01');
    await page.selectOption('#provincia_nascita', 'RM');
    await page.selectOption('#tipo_documento', 'IDENT');
    await page.fill('#note', 'Paga con bonifico & puntuale 😀');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.deepEqual(await messaggi(page), ['Il codice fiscale inserito non è valido.']);
    // What was typed is still there to be corrected.
    assert.equal(await page.inputValue('#cognome'), "D'Angelo <Ёлкин>");
    assert.equal(await page.inputValue('#provincia_nascita'), 'RM');
    assert.equal(await page.inputValue('#note'), 'Paga con bonifico & puntuale 😀');

    await page.fill('#codice_fiscale', ' rssmra85m01h501q ');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.deepEqual(await messaggi(page), ["Inquilino «D'Angelo <Ёлкин> Zoë» creato."]);
    assert.deepEqual(await righe(page), [["D'Angelo <Ёлкин> Zoë", 'RSSMRA85M01H501Q', '', '', '']]);

    await navigando(page, () => page.getByRole('link', { name: "D'Angelo <Ёлкин> Zoë" }).click());
    assert.equal(await page.inputValue('#data_nascita'), '01/08/1985');
    assert.equal(await page.inputValue('#tipo_documento'), 'IDENT');
    assert.equal(await page.locator('#allegati .nessuno').innerText(), 'Nessun documento allegato.');
    await page.fill('#telefono', '+39 333 1234567');
    await page.fill('#email', 'zoe@example.it');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.deepEqual(await messaggi(page), ['Inquilino aggiornato.']);

    // A second tenant, so that the search has something to leave out.
    await page.goto(base + '/inquilini/nuovo');
    await page.fill('#cognome', 'Bianchi');
    await page.fill('#nome', 'Anna');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.equal((await righe(page)).length, 2);

    await cerca(page, 'angelo');
    assert.deepEqual(await righe(page), [
      ["D'Angelo <Ёлкин> Zoë", 'RSSMRA85M01H501Q', '+39 333 1234567', 'zoe@example.it', ''],
    ]);
    await cerca(page, 'h501q');
    assert.equal((await righe(page)).length, 1);
    await cerca(page, 'nessuno così');
    assert.equal(await page.locator('.nessuno').innerText(), 'Nessun inquilino trovato per «nessuno così».');
    assert.deepEqual(app.problemi(), []);
  });

  test('ospite nato all\'estero: stato e cittadinanza scelti scrivendo, poi modificato e cercato', async () => {
    const { page, base } = app;
    await page.goto(base + '/ospiti/');
    await navigando(page, () => page.getByRole('link', { name: 'Nuovo ospite' }).click());

    await page.fill('#cognome', 'Dupont');
    await page.fill('#nome', 'Claire');
    await page.check('input[name="sesso"][value="F"]');
    await page.fill('#data_nascita', '1990-04-12');

    await page.check('input[name="nato_italia"][value="0"]');
    assert.ok(await page.locator('#stato_nascita').isVisible());
    assert.ok(await page.locator('#comune_nascita_italia').isHidden());
    await scegli(page, '#stato_nascita', 'fran', 'FRANCIA');
    await page.fill('#comune_nascita_estero', 'Lyon');
    await scegli(page, '#cittadinanza', 'fra', 'FRANCIA');
    await page.selectOption('#tipo_documento', 'PASOR');
    await page.fill('#numero_documento', '19FR12345');
    await page.fill('#data_rilascio_doc', '2019-05-02');
    await page.check('input[name="rilascio_in"][value="estero"]');
    await scegli(page, '#rilascio_stato', 'franc', 'FRANCIA');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.deepEqual(await messaggi(page), ['Ospite «Dupont Claire» creato.']);
    assert.deepEqual(await righe(page), [['Dupont Claire', 'F', '12/04/1990', 'Lyon, FRANCIA', '19FR12345']]);

    await navigando(page, () => page.getByRole('link', { name: 'Dupont Claire' }).click());
    assert.ok(await page.isChecked('input[name="nato_italia"][value="0"]'));
    assert.equal(await page.inputValue('#stato_nascita'), 'FRANCIA');
    assert.equal(await page.inputValue('input[name="stato_nascita_cod"]'), '100000215');
    assert.equal(await page.inputValue('#comune_nascita_estero'), 'Lyon');
    assert.ok(await page.isChecked('input[name="rilascio_in"][value="estero"]'));
    assert.equal(await page.inputValue('#rilascio_stato'), 'FRANCIA');

    // Citizenship typed but not chosen is refused by the page itself.
    await page.fill('#cittadinanza', 'Svizz');
    await page.click('button:has-text("Salva")');
    assert.match(await page.locator('#cittadinanza').evaluate((c) => c.validationMessage), /Scegli una voce/);
    await scegli(page, '#cittadinanza', 'svizz', 'SVIZZERA');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.deepEqual(await messaggi(page), ['Ospite aggiornato.']);
    await navigando(page, () => page.getByRole('link', { name: 'Dupont Claire' }).click());
    assert.equal(await page.inputValue('#cittadinanza'), 'SVIZZERA');
    assert.equal(await page.inputValue('input[name="cittadinanza_cod"]'), '100000241');

    await page.goto(base + '/ospiti/');
    await cerca(page, 'dupo');
    assert.equal((await righe(page)).length, 1);
    await cerca(page, '19fr');
    assert.equal((await righe(page)).length, 1);
    await cerca(page, 'Rossi');
    assert.equal(await page.locator('.nessuno').innerText(), 'Nessun ospite trovato per «Rossi».');
    assert.deepEqual(app.problemi(), []);
  });

  test('"Russia" porta alla Federazione Russa; la ricerca trova nome e cognome in qualunque ordine', async () => {
    const { page, base } = app;
    await page.goto(base + '/ospiti/nuovo');
    await page.fill('#cognome', 'Müller');
    await page.fill('#nome', 'Anna');
    await page.check('input[name="sesso"][value="F"]');
    await page.fill('#data_nascita', '1985-03-01');
    await page.check('input[name="nato_italia"][value="0"]');
    await scegli(page, '#stato_nascita', 'Germany', 'GERMANIA');
    // The common name leads to the official entry, and Belarus is not offered for it.
    await scegli(page, '#cittadinanza', 'Russia', 'FEDERAZIONE RUSSA');
    await page.fill('#cittadinanza', '');
    await page.locator('#cittadinanza').pressSequentially('Russia', { delay: 20 });
    const voci = page.locator('#cittadinanza').locator('xpath=..').locator('.suggerimenti li');
    await voci.first().waitFor({ state: 'visible' });
    assert.deepEqual((await voci.allInnerTexts()).map((t) => t.trim()), ['FEDERAZIONE RUSSA']);
    await voci.first().click();
    await page.selectOption('#tipo_documento', 'PASOR');
    await page.fill('#numero_documento', 'RU555');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.deepEqual(await messaggi(page), ['Ospite «Müller Anna» creato.']);

    for (const testo of ['anna muller', 'MULLER Anna', 'müller ru555']) {
      await cerca(page, testo);
      assert.deepEqual((await righe(page)).map((r) => r[0]), ['Müller Anna'], testo);
    }
    await navigando(page, () => page.getByRole('link', { name: 'Müller Anna' }).click());
    assert.equal(await page.inputValue('#cittadinanza'), 'FEDERAZIONE RUSSA');
    assert.equal(await page.inputValue('input[name="cittadinanza_cod"]'), '100000245');
    assert.equal(await page.inputValue('input[name="stato_nascita_cod"]'), '100000216');
    assert.deepEqual(app.problemi(), []);
  });

  test('ospite nato in Italia: comune e provincia dal comune scelto, documento rilasciato da un comune', async () => {
    const { page, base } = app;
    await page.goto(base + '/ospiti/nuovo');
    await page.fill('#cognome', 'Rossi');
    await page.fill('#nome', 'Ugo');
    await page.check('input[name="sesso"][value="M"]');
    await page.fill('#data_nascita', '1970-01-31');

    // Italy picked among the birth states turns the form to a municipality.
    await page.check('input[name="nato_italia"][value="0"]');
    await scegli(page, '#stato_nascita', 'ital', 'ITALIA');
    assert.ok(await page.isChecked('input[name="nato_italia"][value="1"]'));
    assert.ok(await page.locator('#stato_nascita').isHidden());

    await scegli(page, '#comune_nascita_italia', 'roma', 'Roma (RM)');
    assert.equal(await page.inputValue('#comune_nascita_italia'), 'Roma');
    assert.equal(await page.inputValue('#provincia_nascita'), 'RM');
    await scegli(page, '#cittadinanza', 'ital', 'ITALIA');
    await page.selectOption('#tipo_documento', 'IDENT');
    await page.fill('#numero_documento', 'CA00000AA');
    await scegli(page, '#rilascio_comune', 'roma', 'Roma (RM)');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.deepEqual(await messaggi(page), ['Ospite «Rossi Ugo» creato.']);

    await navigando(page, () => page.getByRole('link', { name: 'Rossi Ugo' }).click());
    assert.ok(await page.isChecked('input[name="nato_italia"][value="1"]'));
    assert.equal(await page.inputValue('input[name="comune_nascita_cod"]'), '412058091');
    assert.equal(await page.inputValue('#rilascio_comune'), 'Roma (RM)');
    assert.equal(await page.inputValue('input[name="luogo_rilascio_cod"]'), '412058091');
    assert.deepEqual(app.problemi(), []);
  });
});
