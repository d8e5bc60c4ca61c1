// Finding things and reading results where the landlord acted, at a desktop
// size and at a phone's: the stays list's views with their counts, the
// occupancy calendar (each period opens its record, stays sharing a night
// and a lease all visible, nothing cut), the end of a lease proposed from its
// type, a message shown in the section of a long page that the action
// returned to, the safety copies listed and restored, and lists that read
// without a sideways swipe on a phone.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando, sqlSu } from './aiuto.mjs';

const SCHERMI = [
  { nome: '1366x768', width: 1366, height: 768 },
  { nome: '390x844', width: 390, height: 844 },
];

function giorno(spostamento) {
  const d = new Date();
  d.setHours(12);
  d.setDate(d.getDate() + spostamento);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// Whether the element is on screen, whole, in the window as it is scrolled.
async function inVista(page, selettore) {
  return page.locator(selettore).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
  });
}

// What sticks out of the window sideways: the page's width and the first offenders.
async function sporgenze(page) {
  return page.evaluate(() => ({
    larga: document.documentElement.scrollWidth,
    finestra: window.innerWidth,
    sporgenti: [...document.querySelectorAll('body *')]
      .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1 && !e.closest('.calendario-scorrevole'))
      .slice(0, 5).map((e) => `${e.tagName.toLowerCase()}.${e.className}`),
  }));
}

describe('viste, calendario, messaggi al loro posto e schermi stretti', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia();
    app.page.on('dialog', (d) => d.accept());
    await app.page.goto(app.base + '/impostazioni/');
    await navigando(app.page, () => app.page.click('#carica-demo'));
    // The demo's two properties are let on leases; stays around today.
    sqlSu(app.datiDir,
      'INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_notti, fonte_prenotazione, ' +
      'stato, alloggiati_inviato) VALUES ' +
      `(101, 1, '${giorno(-1)}', '${giorno(2)}', 3, 'booking', 'confermato', 0), ` +
      `(102, 1, '${giorno(0)}', '${giorno(3)}', 3, 'airbnb', 'confermato', 0), ` +
      `(103, 2, '${giorno(-3)}', '${giorno(1)}', 4, 'diretto', 'confermato', 1), ` +
      `(104, 2, '${giorno(1)}', '${giorno(2)}', 1, 'booking', 'confermato', 0), ` +
      `(105, 2, '${giorno(-9)}', '${giorno(-7)}', 2, 'airbnb', 'confermato', 1), ` +
      `(106, 1, '${giorno(4)}', '${giorno(6)}', 2, 'airbnb', 'cancellato', 0);`);
  });
  after(async () => { await app?.chiudi(); });

  for (const schermo of SCHERMI) {
    test(`${schermo.nome}: l'elenco dei soggiorni per vista, con i conteggi e il badge d'accordo`, async () => {
      const { page, base } = app;
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      await page.goto(base + '/soggiorni/');
      const attese = { tutti: 6, da_comunicare: 2, in_arrivo: 1, in_corso: 3, passati: 1, cancellati: 1 };
      for (const [vista, quanti] of Object.entries(attese)) {
        const scheda = page.locator(`#filtri-soggiorni a[data-filtro="${vista}"]`);
        assert.equal(await scheda.locator('.quanti').innerText(), String(quanti), vista);
        await navigando(page, () => scheda.click());
        assert.equal(await page.locator('#elenco-soggiorni tbody tr').count(), quanti, vista);
        assert.equal(await page.locator(`#filtri-soggiorni a[data-filtro="${vista}"]`).getAttribute('aria-current'), 'true');
        // Each row's link to its stay is on screen, with no sideways swipe.
        const link = page.locator('#elenco-soggiorni tbody tr a').first();
        const riquadro = await link.boundingBox();
        assert.ok(riquadro.x + riquadro.width <= schermo.width, `${vista}: il link esce dallo schermo`);
      }
      await page.goto(base + '/soggiorni/?filtro=da_comunicare');
      const ids = await page.locator('#elenco-soggiorni tbody tr').evaluateAll((r) => r.map((x) => x.dataset.id).sort());
      assert.deepEqual(ids, ['101', '102']);
      // The badge of the navigation and the home page count the same stays.
      if (schermo.width < 800) await page.getByRole('button', { name: 'Menu' }).click();
      assert.equal(await page.locator('a.voce[data-gruppo="alloggiati"] .badge').innerText(), '2');
      await page.goto(base + '/');
      assert.equal(await page.locator('#alloggiati-urgenti [data-id]').count(), 2);
      assert.deepEqual(app.problemi(), []);
    });

    test(`${schermo.nome}: il calendario mostra tutto e ogni periodo apre il suo soggiorno o contratto`, async () => {
      const { page, base } = app;
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      await page.goto(base + '/soggiorni/calendario');
      const griglia = page.locator('#calendario');
      // Two stays on the same night of property 1, and its lease: all three there.
      for (const id of ['101', '102']) assert.equal(await griglia.locator(`td[data-soggiorno="${id}"]`).count(), 1, id);
      assert.ok(await griglia.locator('td.locazione[data-contratto]').count() >= 1);
      // Nothing cut: each label is the whole source or its initial, described in full.
      for (const a of await griglia.locator('td.occupato a').all()) {
        const testo = (await a.innerText()).trim();
        assert.ok(!testo.includes('…'), testo);
        const fuori = await a.evaluate((el) => el.scrollWidth > el.clientWidth + 1);
        assert.ok(!fuori, `etichetta tagliata: ${testo}`);
        assert.match(await a.getAttribute('title'), /dal \d\d\/\d\d\/\d{4} al \d\d\/\d\d\/\d{4}/);
      }
      if (schermo.width >= 1366) {
        // The grid takes the page's width, without a scroll bar of its own.
        const { tabella, contenuto, scorre } = await page.evaluate(() => ({
          tabella: document.getElementById('calendario').getBoundingClientRect().width,
          contenuto: document.querySelector('.calendario-scorrevole').clientWidth,
          scorre: document.querySelector('.calendario-scorrevole').scrollWidth >
            document.querySelector('.calendario-scorrevole').clientWidth,
        }));
        assert.ok(tabella >= contenuto - 2 && !scorre, `griglia di ${tabella} px in ${contenuto} px`);
        await navigando(page, () => griglia.locator('td[data-soggiorno="102"] a').click());
      } else {
        // On a phone the month reads as a list as well, each period a link.
        const voce = page.locator('.calendario-elenco a[href$="/soggiorni/102"]');
        assert.ok(await voce.isVisible());
        await navigando(page, () => voce.click());
      }
      assert.match(new URL(page.url()).pathname, /\/soggiorni\/102$/);
      const { larga, finestra, sporgenti } = await sporgenze(page);
      assert.ok(larga <= finestra, `${larga} px in ${finestra} px (${sporgenti})`);
      assert.deepEqual(app.problemi(), []);
    });

    test(`${schermo.nome}: la fine del contratto proposta dal tipo, senza toccare quella scritta`, async () => {
      const { page, base } = app;
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      await page.goto(base + '/contratti/nuovo');
      const fine = () => page.inputValue('#data_fine');
      await page.selectOption('#tipo_contratto', '4+4');
      await page.locator('#data_inizio').fill('01/02/2027');
      await page.locator('#data_inizio').press('Tab');
      assert.equal(await fine(), '31/01/2031');
      assert.match(await page.locator('#proposta-fine').innerText(), /4 anni/);
      await page.selectOption('#tipo_contratto', '3+2');
      assert.equal(await fine(), '31/01/2030');
      // 29 February: three years on there is none, the term ends on the 28th.
      await page.locator('#data_inizio').fill('29/02/2028');
      await page.locator('#data_inizio').press('Tab');
      assert.equal(await fine(), '28/02/2031');
      await page.selectOption('#tipo_contratto', 'transitorio');
      assert.equal(await fine(), '');
      // An end the landlord typed stays, whatever changes after it.
      await page.locator('#data_fine').fill('15/06/2029');
      await page.locator('#data_fine').press('Tab');
      await page.selectOption('#tipo_contratto', '4+4');
      await page.locator('#data_inizio').fill('01/03/2028');
      await page.locator('#data_inizio').press('Tab');
      assert.equal(await fine(), '15/06/2029');
      assert.deepEqual(app.problemi(), []);
    });

    test(`${schermo.nome}: il messaggio compare nella sezione dove si è agito, in vista e letto`, async () => {
      const { page, base } = app;
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      // A logo refused: the message stands in the receipts' section, on screen, with the focus.
      await page.goto(base + '/impostazioni/');
      await page.setInputFiles('#logo', { name: 'logo.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>') });
      await navigando(page, () => page.click('#carica-logo'));
      const nelLogo = page.locator('#ricevute .messaggio.messaggio-sezione');
      assert.equal(await nelLogo.count(), 1);
      assert.equal(await nelLogo.getAttribute('role'), 'status');
      assert.ok(await inVista(page, '#ricevute .messaggio-sezione'), 'il messaggio del logo non è in vista');
      assert.ok(await nelLogo.evaluate((el) => document.activeElement === el));
      assert.equal(await page.locator('.contenuto > .messaggio').count(), 0);

      // A document uploaded on the contract page: the message at the documents.
      await page.goto(base + '/contratti/1');
      await page.setInputFiles('#allegato', { name: 'contratto.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 prova') });
      await navigando(page, () => page.locator('#allegati').getByRole('button', { name: 'Carica' }).click());
      assert.ok(await inVista(page, '#allegati .messaggio-sezione'), 'il messaggio del documento non è in vista');
      assert.match(await page.locator('#allegati .messaggio-sezione').innerText(), /caricato/);

      // A payment recorded from the contract page: back at its row, the message under it.
      await page.goto(base + '/contratti/1');
      const registra = page.locator('#rate a[data-azione="registra"]').first();
      const riquadro = await registra.boundingBox();
      assert.ok(riquadro.x + riquadro.width <= schermo.width, '"Registra pagamento" fuori dallo schermo');
      await navigando(page, () => registra.click());
      await navigando(page, () => page.locator('main form button[type="submit"]').first().click());
      assert.match(new URL(page.url()).hash, /^#rata-\d+$/);
      // One row under the instalment's, with every message of the payment in it, in order.
      assert.equal(await page.locator('tr.riga-messaggio').count(), 1);
      const testi = await page.locator('tr.riga-messaggio .messaggio-sezione').allInnerTexts();
      assert.match(testi[0], /Pagamento registrato/, testi.join(' | '));
      assert.ok(await inVista(page, 'tr.riga-messaggio .messaggio-sezione'), 'il messaggio del pagamento non è in vista');
      assert.deepEqual(app.problemi(), []);
    });
  }

  test('le copie di sicurezza elencate e ripristinate dalla pagina, il messaggio dove si è agito', async () => {
    const { page, base } = app;
    for (const schermo of SCHERMI) {
      await page.setViewportSize({ width: schermo.width, height: schermo.height });
      await page.goto(base + '/impostazioni/');
      const prima = await page.locator('#elenco-copie-sicurezza tbody tr[data-id]').count();
      await page.fill('#conferma-azzera', 'AZZERA');
      await navigando(page, () => page.click('#azzera'));
      assert.ok(await inVista(page, '#dati .messaggio-sezione'), `${schermo.nome}: il messaggio dell'azzeramento non è in vista`);
      const copie = page.locator('#elenco-copie-sicurezza tbody tr[data-id]');
      assert.equal(await copie.count(), prima + 1);
      assert.match(await copie.first().innerText(), /prima di un azzeramento/);
      const ripristina = copie.first().getByRole('button', { name: 'Ripristina' });
      const riquadro = await ripristina.boundingBox();
      assert.ok(riquadro.x + riquadro.width <= schermo.width);
      await navigando(page, () => ripristina.click());
      assert.ok(await inVista(page, '#backup .messaggio-sezione'), `${schermo.nome}: il messaggio del ripristino non è in vista`);
      assert.match(await page.locator('#backup .messaggio-sezione').innerText(), /Database ripristinato da pre_azzera_/);
      assert.match(await page.locator('#elenco-copie-sicurezza tbody tr[data-id]').first().innerText(), /prima di un ripristino/);
      // The restored store counts on the next start; this run keeps the reset one.
    }
    assert.deepEqual(app.problemi(), []);
  });

  test('a 390 px nessun elenco va fatto scorrere di lato per leggere o agire', async () => {
    const { page, base } = app;
    await page.setViewportSize({ width: 390, height: 844 });
    const pagine = ['/soggiorni/', '/soggiorni/calendario', '/pagamenti/', '/ricevute/', '/contratti/', '/immobili/',
      '/inquilini/', '/ospiti/', '/impostazioni/', '/report/', '/imposta-soggiorno/'];
    for (const percorso of pagine) {
      await page.goto(base + percorso);
      const { larga, finestra, sporgenti } = await sporgenze(page);
      assert.ok(larga <= finestra, `${percorso}: larga ${larga} px in ${finestra} px (${sporgenti.join(', ')})`);
      // Every button and link of a list row is within the screen.
      const fuori = await page.evaluate(() => [...document.querySelectorAll('table.tabella a, table.tabella button')]
        .filter((e) => e.offsetParent !== null && e.getBoundingClientRect().right > window.innerWidth + 1)
        .slice(0, 3).map((e) => e.textContent.trim()));
      assert.deepEqual(fuori, [], percorso);
    }
    // The types' and regimes' "Modifica" of the settings are on screen.
    await page.goto(base + '/impostazioni/');
    for (const b of await page.locator('#contratti button[data-modifica]:visible').all()) {
      const r = await b.boundingBox();
      assert.ok(r.x + r.width <= 390);
    }
    assert.deepEqual(app.problemi(), []);
  });
});
