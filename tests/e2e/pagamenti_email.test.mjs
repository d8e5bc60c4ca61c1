// The payment confirmation e-mail in a real browser: a payment recorded with
// "prepara e-mail" ticked leads to the message ready to go; edited and sent,
// it reaches a local SMTP server with the receipt attached.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando, sqlSu } from './aiuto.mjs';
import { avviaSmtp, sqlSmtp } from './posta_prova.mjs';

const due = (n) => String(n).padStart(2, '0');
const oggi = new Date();
const COMPETENZA = `${oggi.getFullYear()}-${due(oggi.getMonth() + 1)}`;

describe('e-mail di conferma del pagamento', { skip: motivoSalto() }, () => {
  let app;
  let smtp;
  let cartella;
  before(async () => {
    cartella = await mkdtemp(join(tmpdir(), 'velmora-smtp-'));
    smtp = await avviaSmtp(cartella);
    app = await avvia({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent-velmora-test' } });
    sqlSu(app.datiDir, "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES " +
      "(1, 'Bilocale Trastevere', 'Via della Lungara', '3', '00165', 'Roma', 'RM');" +
      "INSERT INTO inquilini (id, cognome, nome, email) VALUES (1, 'Rossi', 'Mario', NULL), " +
      "(2, 'Bianchi', 'Giulia', 'giulia@esempio.it');" +
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) " +
      "VALUES (1, 1, '4+4', 650, '2020-01-01', '2030-12-31', 'attivo');" +
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'conduttore');" +
      `INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES (1, 1, '${COMPETENZA}', '${COMPETENZA}-15', 650);` +
      "UPDATE impostazioni SET valore = 'Anna Verdi' WHERE chiave = 'nome_proprietario';" +
      "UPDATE impostazioni SET valore = 'BNCMRA70A01H501Y' WHERE chiave = 'codice_fiscale_proprietario';" +
      sqlSmtp(smtp.porta));
  });
  after(async () => {
    await app?.chiudi();
    smtp?.ferma();
    if (cartella) await rm(cartella, { recursive: true, force: true });
  });

  test('pagamento registrato, messaggio pronto, inviato con la ricevuta', async () => {
    const { page, base } = app;
    await page.goto(base + '/pagamenti/1/registra');
    await page.fill('#importo_pagato', '300');
    await page.check('#prepara_email');
    await navigando(page, () => page.click('#registra'));
    assert.equal(new URL(page.url()).pathname, '/pagamenti/1/email');
    assert.deepEqual(await page.locator('.messaggio').allInnerTexts(), ['Pagamento registrato. Restano da pagare € 350,00. Ricevuta generata. ' +
      '(Importo superiore a 77,47€: applicare marca da bollo da 2,00€.)']);

    assert.equal(await page.inputValue('#destinatario'), 'giulia@esempio.it');
    assert.equal(await page.locator('[data-campo="nomi"]').innerText(), 'Rossi Mario, Bianchi Giulia');
    assert.equal(await page.locator('[data-campo="importo"]').innerText(), '€ 300,00');
    const numero = `RIC-${oggi.getFullYear()}-0001`;
    assert.equal(await page.locator('[data-campo="ricevuta"]').innerText(), numero);
    assert.match(await page.inputValue('#corpo'), /^Gentile Rossi Mario, Bianchi Giulia,\n/);
    assert.match(await page.inputValue('#corpo'), /Anna Verdi\n$/);
    assert.ok(await page.isChecked('#allega'));

    await page.fill('#oggetto', 'Ricevuta del canone');
    await page.click('#invia-email');
    await page.locator('#esito-invio').getByText('E-mail inviata a giulia@esempio.it.').waitFor();

    const messaggio = readFileSync(join(smtp.posta, '1.eml'), 'latin1');
    assert.match(messaggio, /^Subject: Ricevuta del canone\r?$/m);
    assert.match(messaggio, /^To: giulia@esempio.it\r?$/m);
    assert.match(messaggio, new RegExp(`filename="${numero}.pdf"`));
    assert.ok(!existsSync(join(smtp.posta, '2.eml')));
    assert.deepEqual(app.problemi(), []);
  });
});
