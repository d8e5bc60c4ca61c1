// Expenses in a real browser: one with its receipt attached, a recurring
// series edited one instalment at a time, an expense prefilled from a bank
// movement, a 50/50 co-ownership that changes in mid-year, the profit report
// with its PDF, the tax sheet of one owner and the charges statement, at the
// laptop's and the phone's sizes.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando, sqlSu } from './aiuto.mjs';

const anno = new Date().getFullYear() - 1;
const ANNA = 'BNCMRA70A01H501Y';
const LUIGI = 'VRDLGU75B12F205B';

function valore(datiDir, sql) {
  const script = 'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\n' +
    'r = c.execute(sys.argv[2]).fetchone()\nprint("" if r is None or r[0] is None else r[0])';
  return execFileSync('/usr/bin/python3', ['-c', script, join(datiDir, 'database.db'), sql]).toString().trim();
}

async function nonScorre(page, percorso) {
  const { larga, finestra, sporgenti } = await page.evaluate(() => ({
    larga: document.documentElement.scrollWidth,
    finestra: window.innerWidth,
    sporgenti: [...document.querySelectorAll('body *')]
      .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1)
      .slice(0, 5).map((e) => `${e.tagName.toLowerCase()}#${e.id}.${e.className}`),
  }));
  assert.ok(larga <= finestra, `${percorso}: larga ${larga} px in ${finestra} px (${sporgenti.join(', ')})`);
}

describe('spese', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia();
    let rate = '';
    for (let m = 1; m <= 12; m++) {
      const mm = String(m).padStart(2, '0');
      rate += `${rate ? ',' : ''}(${m}, 1, '${anno}-${mm}', '${anno}-${mm}-05', 700, '${anno}-${mm}-05', 700)`;
    }
    sqlSu(app.datiDir,
      `UPDATE impostazioni SET valore = 'Anna Bianchi' WHERE chiave = 'nome_proprietario';` +
      `UPDATE impostazioni SET valore = '${ANNA}' WHERE chiave = 'codice_fiscale_proprietario';` +
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Bilocale Trastevere', 'Via della Lungara', 'Roma');" +
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Paola');" +
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) " +
      `VALUES (1, 1, '4+4', 'cedolare_21', 700, '${anno}-01-01', '${anno + 7}-12-31');` +
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');" +
      'INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, ' +
      `importo_pagato) VALUES ${rate};` +
      'INSERT INTO versamenti (pagamento_id, data, importo) SELECT id, data_pagamento, importo_pagato FROM pagamenti;');
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });

  test('una spesa con la ricevuta allegata', async () => {
    const { page, base } = app;
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.goto(base + '/spese/');
    await navigando(page, () => page.click('#nuova-spesa'));
    await page.selectOption('#immobile_id', '1');
    await page.fill('#data', `${anno}-06-16`);
    await page.selectOption('#categoria', 'imu');
    await page.fill('#importo', '1.234,56');
    await page.fill('#fornitore', 'Comune di Roma');
    await page.setInputFiles('#allegato', { name: 'F24 IMU acconto.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 ricevuta') });
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());
    assert.match(await page.locator('.messaggio').first().innerText(), /Spesa registrata\. Ricevuta allegata\./);
    const link = page.locator('#allegati a.principale');
    assert.equal(await link.innerText(), 'F24 IMU acconto.pdf');
    const [scaricato] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal((await readFile(await scaricato.path())).toString(), '%PDF-1.4 ricevuta');
    assert.equal(valore(app.datiDir, "SELECT importo FROM spese WHERE categoria = 'imu'"), '1234.56');
    assert.deepEqual(app.problemi(), []);
  });

  test('una serie di rate del condominio, modificata una rata alla volta', async () => {
    const { page, base } = app;
    await page.goto(base + '/spese/nuova');
    assert.ok(await page.locator('#campi-serie').isHidden());
    await page.selectOption('#immobile_id', '1');
    await page.selectOption('#contratto_id', '1');
    await page.fill('#data', `${anno}-01-31`);
    await page.selectOption('#categoria', 'condominio');
    await page.fill('#importo', '250');
    await page.check('#ripetibile');
    await page.check('#ripeti');
    await page.selectOption('#frequenza', '3');
    await page.fill('#rate', '4');
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());
    assert.match(await page.locator('main').innerText(), /Serie di 4 spese registrata\./);
    await page.goto(base + `/spese/?anno=${anno}&categoria=condominio`);
    const date = await page.locator('#elenco-spese tbody tr td:first-child').allInnerTexts();
    assert.deepEqual(date, [`31/10/${anno}`, `31/07/${anno}`, `30/04/${anno}`, `31/01/${anno}`]);
    // The April instalment is changed on its own.
    await navigando(page, () => page.getByRole('link', { name: `30/04/${anno}` }).click());
    assert.match(await page.locator('#nota-serie').innerText(), /serie di 4/);
    await page.fill('#importo', '275,50');
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());
    assert.equal(valore(app.datiDir, "SELECT group_concat(importo, ' ') FROM (SELECT importo FROM spese WHERE categoria = 'condominio' ORDER BY data)"),
      '250.0 275.5 250.0 250.0');
    assert.deepEqual(app.problemi(), []);
  });

  test('una spesa dal movimento bancario porta con sé il movimento', async () => {
    const { page, base } = app;
    sqlSu(app.datiDir, `INSERT INTO banca_movimenti (id, impronta, data, importo) VALUES (77, 'm77', '${anno}-03-02', -45.5)`);
    await page.goto(base + `/spese/nuova?movimento_id=77&data=${anno}-03-02&importo=-45.50&fornitore=Enel%20Energia&descrizione=Bolletta%20luce`);
    assert.equal(await page.inputValue('#importo'), '45,50');
    assert.equal(await page.inputValue('#fornitore'), 'Enel Energia');
    assert.equal(await page.inputValue('#descrizione'), 'Bolletta luce');
    await page.selectOption('#immobile_id', '1');
    await page.selectOption('#categoria', 'utenze');
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());
    assert.equal(valore(app.datiDir, "SELECT movimento_id || ' ' || data || ' ' || importo FROM spese WHERE categoria = 'utenze'"),
      `77 ${anno}-03-02 45.5`);
    // The bank's queue no longer holds the movement.
    assert.equal(valore(app.datiDir, 'SELECT stato FROM banca_movimenti WHERE id = 77'), 'spesa');
    assert.deepEqual(app.problemi(), []);
  });

  test('comproprietà al 50% che cambia a metà anno', async () => {
    const { page, base } = app;
    await page.goto(base + '/immobili/1');
    assert.match(await page.locator('#comproprietari').innerText(), /interamente di Anna Bianchi/);
    await navigando(page, () => page.click('#modifica-comproprietari'));
    // The landlord is the first row already.
    assert.equal(await page.inputValue('#cf-1'), ANNA);
    await page.fill('#quota-1', '50');
    await page.fill('#al-1', `30/06/${anno}`);
    await page.fill('#nome-2', 'Luigi Verdi');
    await page.fill('#cf-2', LUIGI.toLowerCase());
    await page.fill('#quota-2', '40');
    await page.fill('#al-2', `30/06/${anno}`);
    await page.click('#aggiungi-locatore');
    assert.equal(await page.inputValue('#nome-3'), 'Anna Bianchi');
    await page.fill('#quota-3', '100');
    await page.fill('#dal-3', `01/07/${anno}`);
    await navigando(page, () => page.getByRole('button', { name: 'Salva le quote' }).click());
    assert.match(await page.locator('#errori-quote').innerText(), /sommare al 100% in ogni data: dall'inizio sommano al 90%/);
    assert.equal(await page.inputValue('#nome-2'), 'Luigi Verdi');  // nothing typed is lost
    app.azzeraProblemi();  // the refusal answers 422 on purpose
    await page.fill('#quota-2', '50');
    await navigando(page, () => page.getByRole('button', { name: 'Salva le quote' }).click());
    assert.equal(new URL(page.url()).pathname, '/immobili/1');
    const box = await page.locator('#comproprietari').innerText();
    assert.match(box, /Luigi Verdi\s+VRDLGU75B12F205B\s+50%\s+dall'inizio al 30\/06/);
    assert.match(box, new RegExp(`Anna Bianchi\\s+${ANNA}\\s+100%\\s+dal 01/07/${anno}`));
    assert.deepEqual(app.problemi(), []);
  });

  test('la redditività con il suo PDF e il quadro di un comproprietario', async () => {
    const { page, base } = app;
    await page.goto(base + '/report/');
    const scheda = page.locator('#report-redditivita');
    await scheda.locator('select[name=anno]').selectOption(String(anno));
    await scheda.locator('select[name=immobile_id]').selectOption('1');
    await navigando(page, () => scheda.getByRole('button', { name: 'Anteprima' }).click());
    assert.equal(await page.locator('#titolo-report').innerText(), `Redditività per immobile ${anno}`);
    const tabella = await page.locator('#tabella-report tbody').innerText();
    // 8.400 collected less 1.234,56 of IMU and 45,50 of power; the condominium's charges are the tenant's.
    assert.match(tabella, /Risultato di cassa\s+€ 7\.119,94/);
    assert.match(tabella, /Base imponibile \(canoni tassabili dell'anno\)\s+€ 8\.400,00/);
    assert.match(tabella, /Oneri accessori a carico dell'inquilino \(fuori dal risultato\)\s+€ 1\.025,50/);
    assert.match(tabella, /Base imponibile, quota di Luigi Verdi \(50% dal 01\/01\/\d{4} al 30\/06\/\d{4}\)\s+€ 2\.08\d,\d\d/);
    const [pdf] = await Promise.all([page.waitForEvent('download'), page.click('#scarica-pdf')]);
    const file = await pdf.path();
    assert.equal((await readFile(file)).subarray(0, 5).toString(), '%PDF-');
    const testo = execFileSync('pdftotext', ['-layout', file, '-']).toString();
    assert.match(testo, /Redditività per immobile/);
    assert.match(testo, /Luigi Verdi/);

    await page.goto(base + '/report/');
    const quadro = page.locator('#report-quadro');
    await quadro.locator('select[name=anno]').selectOption(String(anno));
    await quadro.locator('select[name=proprietario]').selectOption(LUIGI);
    await navigando(page, () => quadro.getByRole('button', { name: 'Anteprima' }).click());
    assert.match(await page.locator('#titolo-report').innerText(), /Luigi Verdi$/);
    assert.match(await page.locator('#tabella-report tbody').innerText(), /50% dal 01\/01\/\d{4} al 30\/06\/\d{4}/);
    assert.deepEqual(app.problemi(), []);
  });

  test('il rendiconto degli oneri accessori con gli acconti', async () => {
    const { page, base } = app;
    await page.goto(base + '/spese/');
    await navigando(page, () => page.click('#link-oneri'));
    await page.selectOption('#contratto', '1');
    await page.selectOption('#anno', String(anno));
    await navigando(page, () => page.getByRole('button', { name: 'Mostra' }).click());
    assert.match(await page.locator('#tabella-oneri').innerText(), /Totale oneri\s+€ 1\.025,50/);
    assert.match(await page.locator('#nota-oneri').innerText(), /art\. 9 L\. 392\/1978/);
    await page.fill('#acconti', '1.200,00');
    await navigando(page, () => page.getByRole('button', { name: 'Ricalcola e salva' }).click());
    assert.match(await page.locator('#saldo-oneri').innerText(), /€ 174,50 da restituire all'inquilino/);
    const [pdf] = await Promise.all([page.waitForEvent('download'), page.click('#scarica-pdf')]);
    const testo = execFileSync('pdftotext', ['-layout', await pdf.path(), '-']).toString();
    assert.match(testo, /Rendiconto degli oneri accessori/);
    assert.match(testo, /174,50/);
    assert.deepEqual(app.problemi(), []);
  });

  for (const [larghezza, altezza] of [[1366, 768], [390, 844]]) {
    test(`a ${larghezza}×${altezza} le pagine delle spese non scorrono in orizzontale`, async () => {
      const { page, base } = app;
      await page.setViewportSize({ width: larghezza, height: altezza });
      const spesa = valore(app.datiDir, "SELECT id FROM spese WHERE categoria = 'imu'");
      for (const percorso of ['/spese/', '/spese/nuova', `/spese/${spesa}`, '/spese/immobili/1/proprietari',
        `/spese/oneri?contratto_id=1&anno=${anno}`, '/immobili/1', `/report/redditivita?anno=${anno}`]) {
        await page.goto(base + percorso);
        await nonScorre(page, percorso);
      }
      assert.deepEqual(app.problemi(), []);
    });
  }

  // Last: it adds many contracts to another property.
  test('il menu dei contratti cerca tra tutti e tiene quelli dell\'immobile scelto', async () => {
    const { page, base } = app;
    await page.setViewportSize({ width: 1366, height: 768 });
    sqlSu(app.datiDir, "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (2, 'Villa Mare', 'Via del Porto', 'Ostia');" +
      'WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 134) ' +
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) " +
      `SELECT i, 2, '4+4', 900, '${anno}-02-01', '${anno + 4}-01-31' FROM n;`);
    const visibili = () => page.$$eval('#contratto_id option', (os) => os.filter((o) => !o.hidden).map((o) => o.value));
    await page.goto(base + '/spese/nuova');
    assert.ok(await page.locator('#contratto_id-cerca').isVisible());
    await page.selectOption('#immobile_id', '1');
    assert.deepEqual(await visibili(), ['', '1']);
    // The search asks the server; the other property's contracts it finds stay hidden.
    const elencati = (id) => page.waitForFunction(
      (v) => [...document.querySelectorAll('#contratto_id option')].some((o) => o.value === v), id);
    await page.fill('#contratto_id-cerca', 'villa');
    await page.waitForFunction(() => !document.querySelector('#contratto_id option[value="1"]'));
    assert.deepEqual(await visibili(), ['']);
    await page.selectOption('#immobile_id', '2');
    assert.equal((await visibili()).length, 31);
    await page.fill('#contratto_id-cerca', 'rossi');
    await elencati('1');
    assert.deepEqual(await visibili(), ['']);
    await page.selectOption('#immobile_id', '1');
    assert.deepEqual(await visibili(), ['', '1']);
    assert.deepEqual(app.problemi(), []);
  });
});
