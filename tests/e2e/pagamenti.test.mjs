// Payments and receipts in a real browser: a payment recorded from the
// calendar with its receipt, the receipt's PDF opened, a payment recorded from
// the contract page (a refused amount first) and back there, a payment in two
// parts each with its receipt, a receipt made by hand, and one cancelled.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

const due = (n) => String(n).padStart(2, '0');
const oggi = new Date();
const ANNO = oggi.getFullYear();
const MESE = oggi.getMonth() + 1;
const COMPETENZA = `${ANNO}-${due(MESE)}`;
const BOLLO = ' (Importo superiore a 77,47€: applicare marca da bollo da 2,00€.)';

describe('pagamenti e ricevute', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia();
    // This month's instalment on the 15th and last month's, both unpaid.
    const prima = new Date(ANNO, MESE - 2, 1);
    const precedente = `${prima.getFullYear()}-${due(prima.getMonth() + 1)}`;
    sql(app, "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) VALUES " +
      "(1, 'Bilocale Trastevere', 'Via della Lungara', '3', '00165', 'Roma', 'RM');" +
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario');" +
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) " +
      "VALUES (1, 1, '4+4', 650, '2020-01-01', '2030-12-31', 'attivo');" +
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');" +
      "UPDATE impostazioni SET valore = 'Maria Bianchi' WHERE chiave = 'nome_proprietario';" +
      "UPDATE impostazioni SET valore = 'BNCMRA70A01H501Y' WHERE chiave = 'codice_fiscale_proprietario';" +
      "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) VALUES " +
      `(1, 1, '${COMPETENZA}', '${COMPETENZA}-15', 650), (2, 1, '${precedente}', '${precedente}-15', 650);`);
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });

  test('dal calendario: pagamento con ricevuta, poi il PDF', async () => {
    const { page, base } = app;
    await page.goto(base + '/pagamenti/');
    const giorno = page.locator('#calendario td[data-giorno="15"]');
    await navigando(page, () => giorno.locator('a.evento').first().click());
    assert.match(page.url(), /\/pagamenti\/1\/registra$/);
    assert.equal(await page.inputValue('#importo_pagato'), '650,00');
    assert.equal(await page.isVisible('#avviso-bollo'), true);
    await page.fill('#importo_pagato', '50');
    assert.equal(await page.isVisible('#avviso-bollo'), false);
    // The hint reads the amount as the server will: thousands by points, an
    // English decimal point, three decimals after a comma.
    for (const [testo, visibile] of [['1.234', true], ['1,234.50', true], ['1.234.567', true], ['77,47', false],
      ['0.125', false]]) {
      await page.fill('#importo_pagato', testo);
      assert.equal(await page.isVisible('#avviso-bollo'), visibile, testo);
    }
    // A part first: the rest stays owed, on the calendar too.
    await page.fill('#importo_pagato', '600,00');
    await page.selectOption('#metodo_pagamento', 'Bonifico bancario');
    await page.fill('#riferimento', 'CRO 123');
    assert.equal(await page.isChecked('#genera_ricevuta'), true);
    await navigando(page, () => page.click('#registra'));
    assert.deepEqual(await messaggi(page), ['Pagamento registrato. Restano da pagare € 50,00. Ricevuta generata.' + BOLLO]);
    assert.match(page.url(), new RegExp(`/pagamenti/\\?anno=${ANNO}&mese=${MESE}$`));
    assert.equal(await giorno.locator('a.evento').first().getAttribute('data-stato'), 'in_parte');
    assert.match(await page.locator('#rate-mese tr[data-id="1"]').innerText(), /Pagata in parte.*restano € 50,00/s);

    // Then the rest, as a further payment with its own receipt.
    await navigando(page, () => giorno.locator('a.evento').first().click());
    assert.match(await page.locator('[data-campo="residuo"]').innerText(), /restano € 50,00/);
    assert.equal(await page.inputValue('#importo_pagato'), '50,00');
    assert.equal(await page.isChecked('#genera_ricevuta'), true);
    const dopo = new Date(oggi.getTime() + 86400000);
    await page.evaluate(() => document.querySelector('input[name="data_pagamento"]').removeAttribute('max'));
    await page.fill('#data_pagamento', `${dopo.getFullYear()}-${due(dopo.getMonth() + 1)}-${due(dopo.getDate())}`);
    await navigando(page, () => page.click('#registra'));
    assert.deepEqual(await messaggi(page), ['La data di pagamento non può essere futura.']);
    await page.fill('#data_pagamento', `${ANNO}-${due(MESE)}-${due(oggi.getDate())}`);
    await page.fill('#importo_pagato', '50,00');
    await navigando(page, () => page.click('#registra'));
    assert.deepEqual(await messaggi(page), ['Pagamento registrato. Ricevuta generata.']);
    assert.equal(await giorno.locator('a.evento').first().getAttribute('data-stato'), 'pagato');
    assert.equal(valore(app, 'SELECT COUNT(*) FROM ricevute WHERE pagamento_id = 1'), '2');
    assert.equal(valore(app, 'SELECT COUNT(*) FROM versamenti WHERE pagamento_id = 1'), '2');

    // The receipt link opens the PDF, shown inline. It is fetched from the
    // page as the link would ask for it: headless Chromium's own PDF viewer
    // would then ask again from its extension page, outside the program.
    const link = page.locator('#rate-mese tr[data-id="1"] a', { hasText: 'Ricevuta' });
    assert.equal(await link.getAttribute('target'), '_blank');
    const pdf = await page.evaluate(async (href) => {
      const r = await fetch(href);
      const testa = new Uint8Array(await r.arrayBuffer()).slice(0, 5);
      return { stato: r.status, tipo: r.headers.get('content-type'), disposizione: r.headers.get('content-disposition'),
        testa: String.fromCharCode(...testa) };
    }, await link.getAttribute('href'));
    assert.equal(pdf.stato, 200);
    assert.equal(pdf.tipo, 'application/pdf');
    assert.match(pdf.disposizione, /^inline; filename="RIC-\d{4}-0002\.pdf"/);
    assert.equal(pdf.testa, '%PDF-');
    assert.equal(valore(app, 'SELECT group_concat(numero_ricevuta) FROM ricevute WHERE pagamento_id = 1'),
      `RIC-${ANNO}-0001,RIC-${ANNO}-0002`);
  });

  test('dalla pagina del contratto, con un importo rifiutato, e ritorno al contratto', async () => {
    const { page, base } = app;
    await page.goto(base + '/contratti/1');
    await navigando(page, () => page.locator('#rata-2 a[data-azione="registra"]').click());
    assert.match(page.url(), /\/pagamenti\/2\/registra\?ritorno=contratto$/);
    await page.fill('#riferimento', 'assegno 77');
    await page.fill('#importo_pagato', '0');
    await navigando(page, () => page.click('#registra'));
    assert.deepEqual(await messaggi(page), ["L'importo pagato deve essere positivo."]);
    // What was typed is still there.
    assert.equal(await page.inputValue('#riferimento'), 'assegno 77');
    assert.equal(await page.inputValue('#importo_pagato'), '0');
    await page.fill('#importo_pagato', '650');
    await navigando(page, () => page.click('#registra'));
    assert.deepEqual(await messaggi(page), ['Pagamento registrato. Ricevuta generata.' + BOLLO]);
    assert.equal(new URL(page.url()).pathname, '/contratti/1');
    assert.equal(new URL(page.url()).hash, '#rata-2');
    assert.equal(await page.locator('#rata-2 a[data-azione="ricevuta"]').count(), 1);
    assert.equal(await page.locator('#rata-2 a[data-azione="registra"]').count(), 0);
  });

  test('ricevuta fatta a mano, poi annullata', async () => {
    const { page, base } = app;
    await page.goto(base + '/ricevute/');
    await navigando(page, () => page.click('#nuova-ricevuta'));
    await page.selectOption('#contratto_id', '1');
    assert.equal(await page.inputValue('#importo'), '650,00');
    assert.equal(await page.isVisible('#avviso-bollo'), true);
    await page.fill('#periodo_da', `${ANNO}-01-01`);
    await page.fill('#periodo_a', `${ANNO}-01-31`);
    await page.fill('#numero_ricevuta', `7/${ANNO}`);
    await page.selectOption('#metodo_pagamento', 'Contanti');
    await navigando(page, () => page.click('#crea-ricevuta'));
    assert.deepEqual(await messaggi(page), ["Ricevuta creata. Aprila o salvala dall'elenco con il pulsante PDF.",
      'Importo superiore a 77,47€: applicare marca da bollo da 2,00€.']);
    const riga = page.locator('#elenco-ricevute tr', { hasText: `7/${ANNO}` });
    assert.equal(await riga.count(), 1);
    assert.equal(await page.locator('#elenco-ricevute tbody tr').count(), 4);

    // Cancelled, it stays in the list with its number, marked.
    await navigando(page, () => riga.locator('button', { hasText: 'Annulla ricevuta' }).click());
    assert.equal((await messaggi(page))[0].startsWith(`Ricevuta 7/${ANNO} annullata`), true);
    assert.match(await riga.innerText(), /annullata il/);
    assert.equal(await riga.locator('button', { hasText: 'Annulla ricevuta' }).count(), 0);
    assert.equal(await page.locator('#elenco-ricevute tbody tr').count(), 4);
    assert.deepEqual(app.problemi(), []);
  });
});
