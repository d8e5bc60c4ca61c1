// Dates typed the Italian way in every form (shown dd/mm/yyyy, sent as
// yyyy-mm-dd), picked from the calendar or refused with a message beside the
// field; and buttons that say what they are doing while the server works.
// Each journey runs in a desktop-sized and in a phone-sized window.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

const SCHERMI = [
  { nome: '1366x768', width: 1366, height: 768, immobile: 1, arrivo: ['05012027', '2027-01-05', '05/01/2027'] },
  { nome: '390x844', width: 390, height: 844, immobile: 2, arrivo: ['5/1/2027', '2027-01-05', '05/01/2027'] },
];

function sql(app, istruzioni) {
  execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nc.executescript(sys.argv[2])\nc.close()',
    join(app.datiDir, 'database.db'), istruzioni]);
}

// The field of a form as the server will receive it.
function inviato(page, nome) {
  return page.evaluate((n) => new FormData(document.querySelector('form.modulo, main form[method=post]')).get(n), nome);
}

async function scrivi(page, selettore, testo) {
  await page.locator(selettore).click();
  await page.locator(selettore).pressSequentially(testo, { delay: 10 });
}

describe('date e pulsanti al lavoro', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia();
    sql(app, "INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES " +
      "(1, 'Casa Alta', 'Via Alta 1', 'Como', 1), (2, 'Casa Bassa', 'Via Bassa 2', 'Lecco', 1);");
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });

  for (const schermo of SCHERMI) {
    test(`${schermo.nome}: date scritte all'italiana, dal calendario, rifiutate se sbagliate`, async () => {
      const { page, base } = app;
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      await page.goto(base + '/soggiorni/nuovo');
      await page.selectOption('#immobile_id', String(schermo.immobile));

      // Typed without separators or with them: the form carries ISO, the field
      // shows dd/mm/yyyy once left.
      const [digitato, iso, mostrato] = schermo.arrivo;
      await scrivi(page, '#data_arrivo', digitato);
      assert.equal(await inviato(page, 'data_arrivo'), iso);
      await page.keyboard.press('Tab');
      assert.equal(await page.inputValue('#data_arrivo'), mostrato);
      const casi = [
        ['05-01-2027', '2027-01-05', '05/01/2027'],
        ['29.02.2028', '2028-02-29', '29/02/2028'],
        ['31022027', '', '31022027'],
        ['05/01/27', '', '05/01/27'],
      ];
      for (const [testo, atteso, visto] of casi) {
        await page.fill('#data_partenza', '');
        await scrivi(page, '#data_partenza', testo);
        await page.keyboard.press('Tab');
        assert.equal(await inviato(page, 'data_partenza'), atteso, testo);
        assert.equal(await page.inputValue('#data_partenza'), visto, testo);
      }

      // A date that does not exist is refused beside its field, nothing is sent.
      const inviate = [];
      const registra = (r) => { if (r.method() === 'POST') inviate.push(r.postData()); };
      page.on('request', registra);
      await page.fill('#ora_arrivo', '15:00');
      await page.click('#salva-soggiorno');
      const nota = page.locator('#data_partenza').locator('xpath=ancestor::*[contains(@class,"campo")][1]')
        .locator('.errore-campo');
      assert.equal(await nota.innerText(), 'Data non valida: scrivi giorno, mese e anno, ad esempio 05/01/2027.');
      assert.equal(await page.locator('#data_partenza').getAttribute('aria-invalid'), 'true');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'data_partenza');
      assert.deepEqual(inviate, []);

      // The calendar opens on the month of the date beside it (today's when
      // empty); a click on another date field closes it, and typing goes
      // where the click went.
      await page.fill('#data_partenza', '');
      await page.keyboard.type('07012027');
      await page.locator('#data_partenza').locator('xpath=..').locator('.apri-calendario').click();
      const calendario = page.locator('.calendario-data');
      await calendario.waitFor({ state: 'visible' });
      assert.equal(await calendario.locator('.calendario-testa span').textContent(), 'gennaio 2027');
      assert.equal(await calendario.locator('button[aria-pressed="true"]').getAttribute('data-data'), '2027-01-07');
      const riquadro = await calendario.boundingBox();
      assert.ok(riquadro.x >= 0 && riquadro.x + riquadro.width <= schermo.width, JSON.stringify(riquadro));
      if (process.env.VELMORA_SCHERMATE) {
        await page.screenshot({ path: join(process.env.VELMORA_SCHERMATE, `calendario-${schermo.nome}.png`) });
      }
      await page.locator('#data_arrivo').click();
      assert.equal(await calendario.count(), 0);
      await page.fill('#data_arrivo', '');
      await page.keyboard.type('05012027');
      assert.equal(await inviato(page, 'data_arrivo'), '2027-01-05');
      assert.equal(await inviato(page, 'data_partenza'), '2027-01-07');

      // A day picked from the calendar fills the text and the form.
      await page.locator('#data_partenza').locator('xpath=..').locator('.apri-calendario').click();
      await calendario.locator('button[data-data="2027-01-08"]').click();
      assert.equal(await calendario.count(), 0);
      assert.equal(await page.inputValue('#data_partenza'), '08/01/2027');
      assert.equal(await inviato(page, 'data_partenza'), '2027-01-08');

      await navigando(page, () => page.click('#salva-soggiorno'));
      assert.deepEqual(inviate.length, 1);
      assert.match(inviate[0], /data_arrivo(=|"\r\n\r\n)2027-01-05/);
      assert.match(inviate[0], /data_partenza(=|"\r\n\r\n)2027-01-08/);
      page.off('request', registra);
      assert.equal(await page.locator('[data-campo="numero_notti"]').innerText(), '3');

      // The stored dates come back in the edit form the same way.
      await page.goto(page.url() + '/modifica');
      assert.equal(await page.inputValue('#data_arrivo'), '05/01/2027');
      assert.equal(await page.inputValue('#data_partenza'), '08/01/2027');
      assert.equal(await inviato(page, 'data_partenza'), '2027-01-08');
    });

    test(`${schermo.nome}: ogni pulsante dice che cosa sta facendo`, async () => {
      const { page, base } = app;
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      const casi = [
        ['/impostazioni/', '#invia-prova', 'Invio in corso…'],
        ['/impostazioni/', '#carica-demo', 'Caricamento in corso…'],
        ['/impostazioni/', '#salva-email', 'Salvataggio in corso…'],
        ['/soggiorni/nuovo', '#salva-soggiorno', 'Salvataggio in corso…'],
      ];
      for (const [pagina, pulsante, atteso] of casi) {
        await page.goto(base + pagina);
        if (pagina === '/soggiorni/nuovo') {
          await page.selectOption('#immobile_id', String(schermo.immobile));
          await page.fill('#data_arrivo', '20/02/2027');
          await page.fill('#data_partenza', '22/02/2027');
          await page.fill('#ora_arrivo', '15:00');
        }
        // The server's answer is "no content": the page stays as the click left it.
        let fatto;
        const presa = new Promise((r) => { fatto = r; });
        await page.route('**/*', async (r) => {
          if (r.request().method() !== 'POST') return r.continue();
          await r.fulfill({ status: 204 });
          fatto();
        });
        await page.click(pulsante, { noWaitAfter: true });
        await presa;
        const visto = await page.evaluate((sel) => {
          const b = document.querySelector(sel);
          return [b.textContent, b.getAttribute('aria-busy')];
        }, pulsante);
        assert.deepEqual(visto, [atteso, 'true'], pulsante);
        await page.unroute('**/*');
      }
    });
  }
});
