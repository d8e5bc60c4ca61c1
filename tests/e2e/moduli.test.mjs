// How forms and pages behave under a hurried hand and a narrow window: every
// problem shown at its field before sending, one record per save however many
// Enters, suggestion lists that never outlive their field, and pages that fit
// a phone-sized window.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, beforeEach, describe, test } from 'node:test';
import { setTimeout as pausa } from 'node:timers/promises';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

// The message shown beside each marked field, by field id.
async function erroriMostrati(page) {
  return page.locator('.campo-errato').evaluateAll((boxes) => Object.fromEntries(boxes.map((b) => [
    b.querySelector('input, select, textarea').id,
    b.querySelector('.errore-campo')?.textContent ?? '',
  ])));
}

describe('moduli e finestre strette', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia({ liste: true });
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });
  beforeEach(() => app.azzeraProblemi());

  test('un modulo con tre errori li mostra tutti accanto ai campi, senza inviare nulla', async () => {
    const { page, base } = app;
    await page.goto(base + '/immobili/nuovo');
    const inviate = [];
    page.on('request', (r) => { if (r.method() === 'POST') inviate.push(r.url()); });

    await page.fill('#indirizzo', 'Via Roma');
    await page.fill('#cap', '123');
    await page.fill('#rendita_catastale', 'mille');
    await page.getByRole('button', { name: 'Salva' }).click();

    const errori = await erroriMostrati(page);
    assert.deepEqual(Object.keys(errori).sort(), ['cap', 'citta', 'nome', 'rendita_catastale']);
    assert.equal(errori.nome, 'Campo obbligatorio.');
    assert.equal(errori.cap, 'Il CAP deve essere composto da 5 cifre.');
    assert.ok(errori.rendita_catastale);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'nome');
    assert.equal(await page.locator('#cap').getAttribute('aria-invalid'), 'true');
    assert.deepEqual(inviate, []);

    // Correcting a field takes its mark away.
    await page.fill('#cap', '00186');
    assert.equal(await page.locator('#cap').getAttribute('aria-invalid'), null);
    assert.deepEqual(app.problemi(), []);
  });

  test('ogni messaggio del server va accanto al campo che nomina, senza leggerne il testo', async () => {
    const { page, base } = app;
    await page.goto(base + '/immobili/nuovo');
    await page.fill('#nome', 'Bilocale');
    await page.fill('#indirizzo', 'Via Roma');
    await page.fill('#citta', 'Roma');
    await page.fill('#rendita_catastale', '-1000');
    await page.fill('#aliquota_imu', '150');
    // The page's own checks set aside: what comes back is the server's refusal.
    await page.evaluate(() => { delete document.querySelector('#nome').form.dataset.controlli; });
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());

    const campi = await page.locator('.messaggio-error').evaluateAll((ms) => ms.map((m) => m.dataset.campo ?? ''));
    assert.deepEqual(campi, ['rendita_catastale', 'aliquota_imu']);
    const errori = await erroriMostrati(page);
    assert.deepEqual(Object.keys(errori).sort(), ['aliquota_imu', 'rendita_catastale']);
    assert.match(errori.rendita_catastale, /^Rendita catastale: importo non valido/);
    assert.match(errori.aliquota_imu, /^Aliquota IMU: percentuale non valida/);
    for (const id of ['rendita_catastale', 'aliquota_imu']) {
      const campo = page.locator('#' + id);
      assert.equal(await campo.getAttribute('aria-invalid'), 'true');
      const nota = await campo.getAttribute('aria-describedby');
      assert.equal(await page.locator('#' + nota).textContent(), errori[id]);
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rendita_catastale');
    // What was typed is still there.
    assert.equal(await page.inputValue('#rendita_catastale'), '-1000');
    assert.deepEqual(app.problemi(), []);
  });

  test('la pagina legge gli importi come il server e segna solo quelli che il server rifiuta', async () => {
    const { page, base } = app;
    const { casi } = JSON.parse(readFileSync(new URL('../support/importi.json', import.meta.url), 'utf8'));
    await page.goto(base + '/immobili/nuovo');
    const letti = await page.evaluate((testi) => testi.map((t) => {
      const v = leggiImporto(t);
      return Number.isNaN(v) ? null : v;
    }), casi.map((c) => c.testo));
    casi.forEach((c, i) => assert.equal(letti[i], c.valore, JSON.stringify(c.testo)));

    // The field check before sending uses the same reading.
    await page.fill('#nome', 'Prova');
    await page.fill('#indirizzo', 'Via Roma');
    await page.fill('#citta', 'Roma');
    for (const [testo, rifiutato] of [['12.3456', true], ['1,2,3', true], ['1.234', false], ['1,234.50', false]]) {
      await page.fill('#rendita_catastale', testo);
      await page.evaluate(() => controllaModulo(document.querySelector('#rendita_catastale').form));
      const errori = await erroriMostrati(page);
      assert.equal('rendita_catastale' in errori, rifiutato, testo);
    }
  });

  test('dopo un rifiuto del server il campo nominato nel messaggio è segnato e ha il fuoco', async () => {
    const { page, base } = app;
    await page.goto(base + '/inquilini/nuovo');
    await page.fill('#cognome', 'Rossi');
    await page.fill('#nome', 'Marco');
    await page.fill('#codice_fiscale', 'RSSMRA85M01H501R');
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());
    assert.equal(await page.locator('.messaggio-error').count(), 1);
    assert.deepEqual(Object.keys(await erroriMostrati(page)), ['codice_fiscale']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'codice_fiscale');
  });

  test('Invio premuto due volte di seguito crea un solo inquilino', async () => {
    const { page, base } = app;
    await page.goto(base + '/inquilini/nuovo');
    // The save answers slowly, as on a busy disk: the second Enter comes while
    // the first is still on its way.
    await page.route('**/inquilini/salva', async (r) => { await pausa(300); await r.continue(); });
    let salvataggi = 0;
    page.on('request', (r) => { if (r.method() === 'POST') salvataggi += 1; });

    // What the button says once the form is on its way.
    const pulsante = [];
    await page.exposeFunction('segnalaPulsante', (testo) => pulsante.push(testo));
    await page.evaluate(() => window.addEventListener('submit', () => {
      setTimeout(() => window.segnalaPulsante(document.querySelector('#modulo-inquilino button[type=submit]').textContent));
    }));

    await page.fill('#cognome', 'Doppio');
    await page.fill('#nome', 'Invio');
    // Two Enters 20 ms apart, sent as the browser sends them (the driver's own
    // key press would wait for the first page to load).
    await navigando(page, () => page.evaluate(async () => {
      const modulo = document.getElementById('modulo-inquilino');
      modulo.requestSubmit();
      await new Promise((fatto) => setTimeout(fatto, 20));
      modulo.requestSubmit();
    }).catch(() => {}));
    assert.equal(pulsante[0], 'Salvataggio in corso…');
    await page.unroute('**/inquilini/salva');
    assert.equal(salvataggi, 1);
    await page.goto(base + '/inquilini/?q=Doppio');
    assert.equal(await page.locator('#elenco-inquilini tbody tr').count(), 1);
  });

  test('i suggerimenti in ritardo non riaprono l\'elenco né sostituiscono quelli più recenti', async () => {
    const { page, base } = app;
    await page.goto(base + '/immobili/nuovo');
    const vecchia = [{ nome: 'RISPOSTA VECCHIA', provincia: 'XX', codice: 'Z000' }];
    // The answer to the first letters comes late; the later ones answer at once.
    await page.route('**/lookup/belfiore**', async (r) => {
      const q = new URL(r.request().url()).searchParams.get('q');
      if (q !== 'Mil') return r.continue();
      await pausa(500);
      await r.fulfill({ json: vecchia }).catch(() => {});
    });
    const citta = page.locator('#citta');
    const lista = citta.locator('xpath=..').locator('.suggerimenti');

    // Typed on while the first answer is awaited: only the latest text's list shows.
    await citta.pressSequentially('Mil', { delay: 20 });
    await pausa(200);
    await citta.pressSequentially('ano', { delay: 20 });
    await lista.locator('li', { hasText: /^Milano \(MI\)/ }).waitFor();
    await pausa(600);
    assert.ok(!(await lista.innerText()).includes('RISPOSTA VECCHIA'));

    // Leaving the field while the answer is awaited: the list stays closed
    // and the next field takes the click.
    await citta.fill('');
    await citta.pressSequentially('Mil', { delay: 20 });
    await pausa(200);
    await page.locator('#provincia').focus();
    await pausa(600);
    assert.ok(await lista.isHidden());
    // A trial click fails when something covers the field.
    await page.locator('#provincia').click({ trial: true, timeout: 2000 });
    await page.unroute('**/lookup/belfiore**');
  });

  test('a 390 px la pagina iniziale e le pagine dell\'anagrafica non scorrono in orizzontale', async () => {
    const { page, base } = app;
    // One record of each kind, so that lists, details and forms show rows.
    await page.goto(base + '/immobili/nuovo');
    await page.fill('#nome', 'Bilocale con un nome lungo per vedere come va a capo');
    await page.fill('#indirizzo', 'Via dei Fori Imperiali');
    await page.fill('#citta', 'Roma');
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());
    const immobile = new URL(page.url()).pathname;
    await page.goto(base + '/contratti/nuovo');
    await page.selectOption('#immobile_id', { index: 1 });
    await page.fill('#data_inizio', '2020-01-01');
    await page.fill('#data_fine', '2028-12-31');
    await page.fill('#canone_mensile', '750,00');
    const idInquilino = await page.evaluate(async () => {
      const r = await fetch('/contratti/lookup/persone?q=Doppio', { headers: { Accept: 'application/json' } });
      return (await r.json())[0]?.riferimento;
    });
    if (idInquilino) await page.locator('input[name="conduttore_id"]').first().evaluate((el, id) => { el.value = id; }, String(idInquilino));
    await navigando(page, () => page.getByRole('button', { name: 'Salva' }).click());
    const contratto = new URL(page.url()).pathname;
    assert.match(contratto, /^\/contratti\/\d+$/);

    await page.setViewportSize({ width: 390, height: 844 });
    const pagine = ['/', '/immobili/', '/immobili/nuovo', immobile, '/inquilini/', '/inquilini/nuovo',
      '/ospiti/', '/ospiti/nuovo', '/contratti/', '/contratti/nuovo', contratto];
    for (const percorso of pagine) {
      await page.goto(base + percorso);
      const { larga, finestra, sporgenti } = await page.evaluate(() => ({
        larga: document.documentElement.scrollWidth,
        finestra: window.innerWidth,
        sporgenti: [...document.querySelectorAll('body *')]
          .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1)
          .slice(0, 5).map((e) => `${e.tagName.toLowerCase()}.${e.className}`),
      }));
      assert.ok(larga <= finestra, `${percorso}: larga ${larga} px in ${finestra} px (${sporgenti.join(', ')})`);
    }

    // The navigation folds behind its button and opens on demand.
    const voce = page.locator('nav .menu a.voce').first();
    assert.ok(await voce.isHidden());
    await page.getByRole('button', { name: 'Menu' }).click();
    assert.ok(await voce.isVisible());
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(app.problemi(), []);
  });
});
