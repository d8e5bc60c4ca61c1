// Back after "Salva", then "Salva" again, in a real browser: the form comes
// back as it was sent, and sending it again leads to the record it created
// instead of creating a second one.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando, sqlSu } from './aiuto.mjs';

describe('salva una volta', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia();
    sqlSu(app.datiDir, "INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES (1, 'Casa al Lago', 'Via del Lago', 'Como', 1);");
  });
  after(async () => { await app?.chiudi(); });

  const conta = (tabella) => Number(execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nprint(c.execute("SELECT count(*) FROM " + sys.argv[2]).fetchone()[0])',
    join(app.datiDir, 'database.db'), tabella]).toString());

  test('soggiorno salvato, Indietro e Salva di nuovo: un solo soggiorno', async () => {
    const { page, base } = app;
    await page.goto(base + '/soggiorni/nuovo');
    await page.selectOption('#immobile_id', { label: 'Casa al Lago' });
    await page.fill('#data_arrivo', '2027-02-10');
    await page.fill('#ora_arrivo', '15:00');
    await page.fill('#data_partenza', '2027-02-12');
    await navigando(page, () => page.click('#salva-soggiorno'));
    const creato = page.url();
    assert.match(creato, /\/soggiorni\/\d+$/);
    assert.equal(conta('soggiorni_brevi'), 1);

    await navigando(page, () => page.goBack());
    assert.match(page.url(), /\/soggiorni\/nuovo$/);
    // Whatever the browser kept of the form, sending it again creates nothing.
    if (!(await page.inputValue('#data_arrivo'))) {
      await page.selectOption('#immobile_id', { label: 'Casa al Lago' });
      await page.fill('#data_arrivo', '2027-02-10');
      await page.fill('#ora_arrivo', '15:00');
      await page.fill('#data_partenza', '2027-02-12');
    }
    await navigando(page, () => page.click('#salva-soggiorno'));
    assert.equal(conta('soggiorni_brevi'), 1);
    assert.equal(page.url(), creato);
    assert.ok((await page.locator('.messaggio').allInnerTexts())
      .includes('Questo modulo è già stato salvato: ecco il record creato.'));
  });

  test('inquilino salvato, Indietro e Salva di nuovo: un solo inquilino', async () => {
    const { page, base } = app;
    await page.goto(base + '/inquilini/nuovo');
    await page.fill('#cognome', 'Verdi');
    await page.fill('#nome', 'Luca');
    await navigando(page, () => page.click('button[type="submit"]:has-text("Salva")'));
    const dopo = page.url();
    assert.equal(conta('inquilini'), 1);
    await navigando(page, () => page.goBack());
    if (!(await page.inputValue('#cognome'))) {
      await page.fill('#cognome', 'Verdi');
      await page.fill('#nome', 'Luca');
    }
    await navigando(page, () => page.click('button[type="submit"]:has-text("Salva")'));
    assert.equal(conta('inquilini'), 1);
    assert.equal(page.url(), dopo);
  });
});
