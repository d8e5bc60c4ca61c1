// The property pages in a real browser: a property created with the
// municipality lookup, edited, found in the list, archived and reactivated.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

const NOME = 'Bilocale «Colosseo» & C. — Дом 🏠';
const NOME_NUOVO = 'Trilocale <Colosseo> & C.';

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

// The text of the detail page's field marked data-campo="nome".
async function dato(page, nome) {
  return (await page.locator(`[data-campo="${nome}"]`).innerText()).trim();
}

async function nomiInElenco(page) {
  return page.locator('#elenco-immobili tbody tr td:first-child a').allInnerTexts();
}

describe('immobili', { skip: motivoSalto() }, () => {
  let app;
  let dettaglio;
  before(async () => {
    app = await avvia({ liste: true });
    // Archiving asks for confirmation.
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });
  beforeEach(() => app.azzeraProblemi());

  test('nuovo immobile: il comune scelto dai suggerimenti compila città, provincia e codice', async () => {
    const { page, base } = app;
    await page.goto(base + '/immobili/');
    await navigando(page, () => page.getByRole('link', { name: 'Nuovo immobile' }).click());
    assert.equal(await page.locator('h1').innerText(), 'Nuovo immobile');

    await page.fill('#nome', NOME);
    await page.fill('#indirizzo', 'Via dei Fori Imperiali');
    await page.fill('#civico', '1');
    await page.fill('#cap', '00186');

    const citta = page.locator('#citta');
    await citta.pressSequentially('Rom', { delay: 40 });
    const scelta = page.locator('.suggerimenti li', { hasText: /^Roma \(RM\) · H501$/ });
    await scelta.waitFor();
    // Only municipalities whose name begins with the typed letters.
    for (const voce of await page.locator('.suggerimenti li').allInnerTexts()) assert.match(voce, /^Rom/i);
    await scelta.click();
    assert.equal(await citta.inputValue(), 'Roma');
    assert.equal(await page.locator('#provincia').inputValue(), 'RM');
    assert.equal(await page.locator('#codice_comune').inputValue(), 'H501');
    assert.ok(await page.locator('.suggerimenti').isHidden(), 'i suggerimenti restano aperti dopo la scelta');

    await page.selectOption('#categoria_catastale', 'A/3');
    await page.fill('#rendita_catastale', '520,50');
    await page.fill('#aliquota_imu', '1,06');
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());

    assert.match(new URL(page.url()).pathname, /^\/immobili\/\d+$/);
    dettaglio = page.url();
    assert.deepEqual(await messaggi(page), [`Immobile «${NOME}» creato.`]);
    assert.equal(await page.locator('h1').innerText(), NOME);
    assert.equal(await dato(page, 'citta'), '00186 Roma (RM)');
    assert.equal(await dato(page, 'codice_comune'), 'H501');
    assert.equal(await dato(page, 'aliquota_imu'), '1,06 %');
    assert.equal((await page.locator('[data-imu="imu_annua"]').innerText()).trim(), '€ 926,91');
    assert.deepEqual(app.problemi(), []);
  });

  test('modifica: il modulo mostra i valori salvati e il salvataggio li aggiorna', async () => {
    const { page } = app;
    await page.goto(dettaglio);
    await navigando(page, () => page.getByRole('link', { name: 'Modifica' }).click());
    assert.equal(await page.locator('#nome').inputValue(), NOME);
    assert.equal(await page.locator('#aliquota_imu').inputValue(), '1,06');
    assert.equal(await page.locator('#rendita_catastale').inputValue(), '520,5');
    assert.equal(await page.locator('#provincia').inputValue(), 'RM');
    assert.equal(await page.locator('#categoria_catastale').inputValue(), 'A/3');

    await page.fill('#nome', NOME_NUOVO);
    await page.fill('#aliquota_imu', '0,96');
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());
    assert.equal(page.url(), dettaglio);
    assert.deepEqual(await messaggi(page), ['Immobile aggiornato.']);
    assert.equal(await page.locator('h1').innerText(), NOME_NUOVO);
    assert.equal(await dato(page, 'codice_comune'), 'H501');
    // 87.444,00 × 0,96 %
    assert.equal((await page.locator('[data-imu="imu_annua"]').innerText()).trim(), '€ 839,46');
    assert.deepEqual(app.problemi(), []);
  });

  test('elenco e ricerca', async () => {
    const { page, base } = app;
    await page.goto(base + '/immobili/');
    assert.deepEqual(await nomiInElenco(page), [NOME_NUOVO]);

    for (const [cerca, trovati] of [['colosseo', [NOME_NUOVO]], ['roma', [NOME_NUOVO]], ['Milano', []]]) {
      await page.fill('input[name="q"]', cerca);
      await navigando(page, () => page.getByRole('button', { name: 'Cerca' }).click());
      assert.deepEqual(await nomiInElenco(page), trovati, cerca);
      assert.equal(await page.locator('input[name="q"]').inputValue(), cerca);
    }
    assert.match(await page.locator('main').innerText(), /Nessun immobile corrisponde alla ricerca «Milano»/);
    assert.deepEqual(app.problemi(), []);
  });

  test('archiviare e riattivare', async () => {
    const { page, base } = app;
    await page.goto(dettaglio);
    await navigando(page, () => page.getByRole('button', { name: 'Archivia' }).click());
    assert.equal(new URL(page.url()).pathname, '/immobili/');
    assert.deepEqual(await messaggi(page), ['Immobile archiviato.']);
    assert.deepEqual(await nomiInElenco(page), []);

    await page.selectOption('select[name="stato"]', 'archiviati');
    await navigando(page, () => page.getByRole('button', { name: 'Cerca' }).click());
    assert.deepEqual(await nomiInElenco(page), [NOME_NUOVO]);
    await navigando(page, () => page.getByRole('button', { name: 'Riattiva' }).click());
    assert.deepEqual(await messaggi(page), ['Immobile riattivato.']);
    await page.goto(base + '/immobili/');
    assert.deepEqual(await nomiInElenco(page), [NOME_NUOVO]);
    assert.deepEqual(app.problemi(), []);
  });
});
