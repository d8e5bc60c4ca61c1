// The tenant's statement and a reminder in a real browser, at 1366×768 and
// 390×844: the statement of a tenant with an instalment paid in part shows the
// balance owed and downloads as a PDF; the reminder prepared from the arrears
// list reaches a local SMTP server with the statement attached, and the list
// then shows the tenant as reminded today.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando, sqlSu } from './aiuto.mjs';
import { avviaSmtp, sqlSmtp } from './posta_prova.mjs';

const due = (n) => String(n).padStart(2, '0');
const iso = (d) => `${d.getFullYear()}-${due(d.getMonth() + 1)}-${due(d.getDate())}`;
const it = (d) => `${due(d.getDate())}/${due(d.getMonth() + 1)}/${d.getFullYear()}`;
const oggi = new Date();
// Two instalments due 40 and 10 days ago; the first will be paid in part.
const giorniFa = (n) => new Date(oggi.getFullYear(), oggi.getMonth(), oggi.getDate() - n);
const PRIMA = giorniFa(40);
const SECONDA = giorniFa(10);
const mese = (d) => `${d.getFullYear()}-${due(d.getMonth() + 1)}`;
// Their competence months: the two months before this one.
const COMPETENZE = [mese(new Date(oggi.getFullYear(), oggi.getMonth() - 2, 1)), mese(new Date(oggi.getFullYear(), oggi.getMonth() - 1, 1))];

const SCHERMI = [
  { nome: '1366x768', width: 1366, height: 768 },
  { nome: '390x844', width: 390, height: 844 },
];

// Nothing of the page runs off its right edge.
async function senzaScorrimento(page, percorso) {
  const { larga, finestra } = await page.evaluate(() => ({
    larga: document.documentElement.scrollWidth, finestra: window.innerWidth,
  }));
  assert.ok(larga <= finestra, `${percorso}: larga ${larga} px in ${finestra} px`);
}

describe('estratto conto e sollecito', { skip: motivoSalto() }, () => {
  let app;
  let smtp;
  let cartella;
  before(async () => {
    cartella = await mkdtemp(join(tmpdir(), 'velmora-solleciti-'));
    smtp = await avviaSmtp(cartella);
    app = await avvia({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent-velmora-test' } });
    sqlSu(app.datiDir, "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Bilocale Trastevere', 'Via della Lungara', 'Roma');" +
      "INSERT INTO inquilini (id, cognome, nome, email) VALUES (1, 'Bianchi', 'Giulia', 'giulia@esempio.it');" +
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, deposito_cauzionale, data_inizio, data_fine, stato) " +
      "VALUES (1, 1, '4+4', 650, 1950, '2024-01-01', '2031-12-31', 'attivo');" +
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');" +
      "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES " +
      `(1, 1, '${COMPETENZE[0]}', '${iso(PRIMA)}', 650), (2, 1, '${COMPETENZE[1]}', '${iso(SECONDA)}', 650);` +
      "UPDATE impostazioni SET valore = 'Anna Verdi' WHERE chiave = 'nome_proprietario';" +
      "UPDATE impostazioni SET valore = 'BNCMRA70A01H501Y' WHERE chiave = 'codice_fiscale_proprietario';" +
      sqlSmtp(smtp.porta));
  });
  after(async () => {
    await app?.chiudi();
    smtp?.ferma();
    if (cartella) await rm(cartella, { recursive: true, force: true });
  });

  test('estratto conto con una rata pagata in parte, e il suo PDF', async () => {
    const { page, base } = app;
    await page.goto(base + '/pagamenti/1/registra');
    await page.fill('#importo_pagato', '200');
    await navigando(page, () => page.click('#registra'));

    for (const schermo of SCHERMI) {
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      await page.goto(base + '/inquilini/');
      await navigando(page, () => page.getByRole('link', { name: 'Estratto conto' }).click());
      assert.equal(new URL(page.url()).pathname, '/estratto-conto/inquilino/1');
      assert.equal(await page.locator('#saldo').innerText(), `Saldo dovuto al ${it(oggi)}: € 1.100,00`, schermo.nome);
      assert.match(await page.locator('#rate-conto').innerText(), /Pagata in parte/);
      assert.equal(await page.locator('[data-campo="da_pagare"]').innerText(), '€ 1.100,00 (2 rate scadute)');
      await senzaScorrimento(page, `estratto ${schermo.nome}`);
      await page.screenshot({ path: join(cartella, `estratto-${schermo.nome}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1366, height: 768 });
    const [pdf] = await Promise.all([page.waitForEvent('download'), page.locator('#scarica-pdf').click()]);
    assert.equal(pdf.suggestedFilename(), `estratto_conto_inquilino_1_${iso(oggi)}.pdf`);
    assert.equal((await readFile(await pdf.path())).subarray(0, 5).toString(), '%PDF-');
    assert.deepEqual(app.problemi(), []);
  });

  test('sollecito dalla lista della morosità, inviato e registrato', async () => {
    const { page, base } = app;
    // The home page names who is due a reminder, and says by which rule.
    await page.goto(base + '/');
    const casa = page.locator('#da-sollecitare');
    assert.match(await casa.innerText(), /Bianchi Giulia/);
    assert.match(await casa.innerText(), /negli ultimi 15 giorni/);

    await page.goto(base + '/report/morosita');
    await navigando(page, () => page.click('#vai-solleciti'));
    const riga = page.locator('#elenco-morosi tr[data-id="1"]');
    assert.equal(await riga.locator('.ultimo-sollecito').innerText(), 'mai');
    await navigando(page, () => riga.getByRole('link', { name: 'Prepara sollecito' }).click());
    assert.equal(await page.inputValue('#destinatario'), 'giulia@esempio.it');
    const corpo = await page.inputValue('#corpo');
    assert.match(corpo, /^Gentile Bianchi Giulia,\n/);
    assert.match(corpo, /€ 450,00 ancora dovuti su € 650,00/);
    assert.match(corpo, /Totale ancora dovuto: € 1\.100,00\./);

    for (const schermo of SCHERMI) {
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      await senzaScorrimento(page, `sollecito ${schermo.nome}`);
      await page.screenshot({ path: join(cartella, `sollecito-${schermo.nome}.png`), fullPage: true });
    }
    await page.click('#invia-email');
    await page.locator('#esito-invio').getByText(`Sollecito inviato a giulia@esempio.it e registrato in data ${it(oggi)}.`).waitFor();

    const posta = readdirSync(smtp.posta).filter((f) => f.endsWith('.eml'));
    assert.deepEqual(posta, ['1.eml']);
    const messaggio = readFileSync(join(smtp.posta, '1.eml'), 'latin1');
    assert.match(messaggio, /^To: giulia@esempio.it\r?$/m);
    assert.match(messaggio, new RegExp(`filename="estratto_conto_inquilino_1_${iso(oggi)}.pdf"`));

    for (const schermo of SCHERMI) {
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      await page.goto(base + '/solleciti/');
      assert.equal(await page.locator('#elenco-morosi tr[data-id="1"] .ultimo-sollecito').innerText(), it(oggi));
      await senzaScorrimento(page, `solleciti ${schermo.nome}`);
      await page.screenshot({ path: join(cartella, `solleciti-${schermo.nome}.png`), fullPage: true });
    }
    await page.goto(base + '/');
    assert.match(await page.locator('#da-sollecitare').innerText(), /Nessun inquilino da sollecitare/);
    assert.deepEqual(app.problemi(), []);
    if (process.env.VELMORA_SCHERMATE) {
      for (const f of readdirSync(cartella).filter((n) => n.endsWith('.png'))) {
        await (await import('node:fs/promises')).copyFile(join(cartella, f), join(process.env.VELMORA_SCHERMATE, f));
      }
    }
  });
});
