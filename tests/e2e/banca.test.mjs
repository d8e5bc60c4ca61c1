// The bank statements in a real browser: a CSV export imported through its
// columns page, the proposal shown with its reason and confirmed, the
// instalment paid; the same file again adds nothing. The page fits a laptop
// and a phone without scrolling sideways.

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

  async function importa(page, base) {
    await page.goto(base + '/banca/');
    await page.setInputFiles('#file', file);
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
});
