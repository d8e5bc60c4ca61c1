// The tourist tax in a real browser, as a landlord handles it: a comune added
// from the navigation, its rules entered (an overlapping period refused), the
// tax shown on a stay's page, and the quarter's return produced with its PDF.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando, sqlSu } from './aiuto.mjs';

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

describe('imposta di soggiorno', { skip: motivoSalto() }, () => {
  let app;
  const anno = new Date().getFullYear();
  before(async () => {
    app = await avvia();
    // A property in Siena and a stay across the first quarter's end: an adult
    // and a child of 8, three nights (30 and 31 March, 1 April).
    sqlSu(app.datiDir,
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Torre', 'Via di Città', 'Siena');" +
      `INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_notti, stato, fonte_prenotazione) VALUES (1, 1, '${anno}-03-30', '${anno}-04-02', 3, 'confermato', 'diretto');` +
      `INSERT INTO ospiti (id, cognome, nome, data_nascita) VALUES (1, 'Conti', 'Elena', '1980-02-02'), (2, 'Conti', 'Pio', '${anno - 8}-01-01');` +
      "INSERT INTO soggiorni_ospiti VALUES (1, 1, 'capo_famiglia'), (1, 2, 'familiare');");
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });

  test('regole del comune, imposta del soggiorno, rendiconto del trimestre', async () => {
    const { page, base } = app;
    await page.goto(base + '/soggiorni/1');
    assert.match(await page.locator('#imposta-stato').innerText(), /Regole mancanti/);

    await navigando(page, () => page.click('.voce[data-gruppo="imposta_soggiorno"]'));
    await page.fill('#nome', 'Siena');
    await navigando(page, () => page.click('#aggiungi-comune'));
    assert.deepEqual(await messaggi(page), ['Comune aggiunto. Inserisci ora le sue regole.']);

    // Rule: € 2,00 a person a night, at most 5 nights, under-14s exempt.
    await page.fill('#dal', `${anno}-01-01`);
    await page.fill('#tariffa', '2,00');
    await page.fill('#max_notti', '5');
    await page.fill('#esenti_sotto', '14');
    await navigando(page, () => page.click('#aggiungi-regola'));
    assert.deepEqual(await messaggi(page), ['Regole aggiunte.']);
    assert.equal(await page.locator('#elenco-regole tbody tr').count(), 1);

    await page.fill('#dal', `${anno}-02-01`);
    await page.fill('#tariffa', '1');
    await navigando(page, () => page.click('#aggiungi-regola'));
    const [rifiuto] = await messaggi(page);
    assert.match(rifiuto, new RegExp(`dal 01/01/${anno} in poi`));
    assert.equal(await page.locator('#elenco-regole tbody tr').count(), 1);

    await page.goto(base + '/soggiorni/1');
    assert.match(await page.locator('[data-campo="imposta-dovuta"]').innerText(), /€ 6,00/);
    assert.match(await page.locator('[data-campo="imposta-esenti"]').innerText(), /Minori di 14 anni: 3 presenze/);

    await navigando(page, () => page.click('#imposta a:has-text("Regole e rendiconti")'));
    await navigando(page, () => page.click(`[data-periodo="${anno}-T1"]`));
    const riga = await page.locator('#tabella-report tbody tr').first().locator('td').allInnerTexts();
    assert.deepEqual(riga.slice(0, 6), ['Torre', `30/03/${anno}`, `02/04/${anno}`, '2', '2', '€ 4,00']);
    const [scaricato] = await Promise.all([page.waitForEvent('download'), page.click('#scarica-pdf')]);
    assert.match(scaricato.suggestedFilename(), /\.pdf$/);
    assert.deepEqual(app.problemi(), []);
  });
});
