// The bank statements in a real browser: a CSV export imported through its
// columns page, the proposal shown with its reason and confirmed, the
// instalment paid; the same file again adds nothing; a platform's payout that
// nothing proposes matched by hand to the stays it pays. The page fits a
// laptop and a phone without scrolling sideways.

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

const due = (n) => String(n).padStart(2, '0');
const oggi = new Date();
const it = (d) => `${due(d.getDate())}/${due(d.getMonth() + 1)}/${d.getFullYear()}`;
const iso = (d) => `${d.getFullYear()}-${due(d.getMonth() + 1)}-${due(d.getDate())}`;
// This month's instalment due on the 1st, paid by bank transfer on the 2nd.
const scadenza = new Date(oggi.getFullYear(), oggi.getMonth(), 1);
const bonifico = new Date(oggi.getFullYear(), oggi.getMonth(), 2);
const COMPETENZA = iso(scadenza).slice(0, 7);

describe('banca', { skip: motivoSalto() }, () => {
  let app;
  let file;
  before(async () => {
    app = await avvia();
    sql(app, "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Bilocale Trastevere', 'Via della Lungara', 'Roma');" +
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario');" +
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) " +
      "VALUES (1, 1, '4+4', 650, '2020-01-01', '2030-12-31');" +
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');" +
      "UPDATE impostazioni SET valore = 'Maria Bianchi' WHERE chiave = 'nome_proprietario';" +
      "UPDATE impostazioni SET valore = 'BNCMRA70A01H501Y' WHERE chiave = 'codice_fiscale_proprietario';" +
      `INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES (1, 1, '${COMPETENZA}', '${iso(scadenza)}', 650);`);
    file = join(app.home, 'movimenti.csv');
    writeFileSync(file, 'Data;Data valuta;Descrizione;Ordinante;Importo\n' +
      `${it(bonifico)};${it(bonifico)};BONIFICO affitto;ROSSI MARIO;650,00\n` +
      `${it(bonifico)};${it(bonifico)};ADDEBITO SDD bolletta luce con una descrizione molto lunga che va a capo;ENEL ENERGIA SPA;-80,50\n`);
  });
  after(async () => { await app?.chiudi(); });

  async function importa(page, base, quale = file) {
    await page.goto(base + '/banca/');
    await page.setInputFiles('#file', quale);
    await page.fill('#banca', 'Banca di Roma');
    await navigando(page, () => page.getByRole('button', { name: 'Importa', exact: true }).click());
    assert.match(new URL(page.url()).pathname, /\/banca\/caricamenti\/\d+\/colonne$/);
    await navigando(page, () => page.getByRole('button', { name: 'Importa i movimenti' }).click());
    return page.locator('.messaggio').allInnerTexts();
  }

  test('un CSV importato, la proposta confermata, lo stesso file non aggiunge nulla', async () => {
    const { page, base } = app;
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.goto(base + '/');
    await navigando(page, () => page.locator('nav a.voce', { hasText: 'Banca' }).click());
    const messaggi = await importa(page, base);
    assert.deepEqual(messaggi, ['Importati 2 movimenti. Abbinamenti proposti per 1 movimento.']);

    const proposta = page.locator('.proposta').first();
    assert.match(await proposta.locator('.titolo-proposta').innerText(), /Rossi Mario — Bilocale Trastevere: rata di/);
    assert.ok((await proposta.locator('.motivi').innerText()).includes("L'ordinante è l'inquilino Rossi Mario."));
    assert.equal(await page.locator('.movimento.uscita a', { hasText: 'Registra come spesa' }).count(), 1);

    // Both sizes fit without a sideways scroll.
    for (const [width, height] of [[1366, 768], [390, 844]]) {
      await page.setViewportSize({ width, height });
      const larga = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(larga <= width, `a ${width} px la pagina è larga ${larga} px`);
      assert.ok(await proposta.getByRole('button', { name: 'Conferma' }).isVisible());
    }

    await navigando(page, () => proposta.getByRole('button', { name: 'Conferma' }).click());
    // The message of the payment form, stamp duty notice included.
    const registrato = await page.locator('.messaggio').allInnerTexts();
    assert.equal(registrato.length, 1);
    assert.match(registrato[0], /^Pagamento registrato\. Ricevuta generata\. \(Importo superiore/);
    assert.equal(valore(app, 'SELECT importo_pagato FROM pagamenti WHERE id = 1'), '650.0');
    assert.equal(valore(app, 'SELECT data_pagamento FROM pagamenti WHERE id = 1'), iso(bonifico));
    assert.equal(valore(app, 'SELECT COUNT(*) FROM ricevute WHERE pagamento_id = 1'), '1');
    assert.equal(await page.locator('.movimento').count(), 1);  // the expense is still waiting

    // The same file again: the columns remembered for the bank, nothing added.
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.goto(base + '/banca/');
    await page.setInputFiles('#file', file);
    await page.fill('#banca', 'Banca di Roma');
    await navigando(page, () => page.getByRole('button', { name: 'Importa', exact: true }).click());
    assert.ok(await page.locator('#mappatura-ricordata').isVisible());
    await navigando(page, () => page.getByRole('button', { name: 'Importa i movimenti' }).click());
    assert.deepEqual(await page.locator('.messaggio').allInnerTexts(),
      ['Importati 0 movimenti; 2 erano già presenti. Nessun movimento nuovo.']);
    assert.equal(valore(app, 'SELECT COUNT(*) FROM banca_movimenti'), '2');
    assert.equal(valore(app, 'SELECT COUNT(*) FROM versamenti'), '1');
    assert.deepEqual(app.problemi(), []);
  });

  test('un bonifico Airbnb senza proposta abbinato a mano ai suoi soggiorni', async () => {
    const { page, base } = app;
    await page.setViewportSize({ width: 1366, height: 768 });
    const giorni = (n) => iso(new Date(oggi.getFullYear(), oggi.getMonth(), oggi.getDate() + n));
    // 300 - 45 - 63 = 192 for the first stay; the second does not say its commission,
    // so no proposal can be made: ticked together, the commission is what remains (50).
    sql(app, 'INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, ' +
      'fonte_prenotazione, commissione, ritenuta, codice_prenotazione) VALUES ' +
      `(1, 1, '${giorni(-12)}', '${giorni(-10)}', 300, 'airbnb', 45, 63, 'HMPRIMO'), ` +
      `(2, 1, '${giorni(-6)}', '${giorni(-4)}', 200, 'airbnb', NULL, 42, 'HMSECONDO'), ` +
      `(3, 1, '${giorni(-8)}', '${giorni(-7)}', 150, 'booking', 20, 31.5, 'BKTERZO');`);
    const payout = join(app.home, 'payout.csv');
    writeFileSync(payout, 'Data;Data valuta;Descrizione;Ordinante;Importo\n' +
      `${it(oggi)};${it(oggi)};Payout G-77;AIRBNB PAYMENTS LUXEMBOURG SA;300,00\n`);
    assert.deepEqual(await importa(page, base, payout), ['Importato 1 movimento.']);

    const movimento = page.locator('.movimento', { hasText: 'AIRBNB PAYMENTS' });
    const modulo = movimento.locator('form.soggiorni-a-mano');
    assert.match(await modulo.locator('legend').innerText(), /Abbina ai soggiorni Airbnb non ancora pagati/);
    assert.equal(await modulo.locator('input[type=checkbox]').count(), 2);  // not Booking.com's
    const primo = modulo.locator('label', { hasText: 'HMPRIMO' });
    assert.match(await primo.innerText(), /lordo € 300,00 − commissione € 45,00 − ritenuta € 63,00 = € 192,00/);
    assert.match(await modulo.locator('label', { hasText: 'HMSECONDO' }).innerText(), /commissione non indicata/);
    for (const [width, height] of [[1366, 768], [390, 844]]) {
      await page.setViewportSize({ width, height });
      const larga = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(larga <= width, `a ${width} px la pagina è larga ${larga} px`);
    }
    await page.setViewportSize({ width: 1366, height: 768 });

    // One stay alone does not make the payout: refused with the figures, nothing recorded.
    await primo.locator('input').check();
    await navigando(page, () => modulo.getByRole('button', { name: 'Abbina' }).click());
    assert.deepEqual(await page.locator('.messaggio').allInnerTexts(), ['I conti non tornano: i soggiorni scelti, ' +
      'al netto di commissioni e ritenuta, fanno € 192,00, il bonifico è di € 300,00.']);
    assert.equal(valore(app, 'SELECT COUNT(*) FROM soggiorni_brevi WHERE data_pagamento IS NOT NULL'), '0');

    await modulo.locator('label', { hasText: 'HMPRIMO' }).locator('input').check();
    await modulo.locator('label', { hasText: 'HMSECONDO' }).locator('input').check();
    await navigando(page, () => modulo.getByRole('button', { name: 'Abbina' }).click());
    assert.deepEqual(await page.locator('.messaggio').allInnerTexts(), ['Incasso registrato per 2 soggiorni.']);
    assert.equal(valore(app, `SELECT COUNT(*) FROM soggiorni_brevi WHERE id IN (1, 2) AND data_pagamento = '${iso(oggi)}'`), '2');
    assert.equal(valore(app, 'SELECT commissione FROM soggiorni_brevi WHERE id = 2'), '50.0');
    assert.equal(valore(app, 'SELECT COUNT(*) FROM soggiorni_brevi WHERE id = 3 AND data_pagamento IS NULL'), '1');
    assert.equal(await page.locator('.movimento', { hasText: 'AIRBNB PAYMENTS' }).count(), 0);
    // The imports listed, the latest first.
    assert.match(await page.locator('#importazioni tbody tr').first().innerText(), /payout\.csv/);
    assert.deepEqual(app.problemi(), []);
  });
});
