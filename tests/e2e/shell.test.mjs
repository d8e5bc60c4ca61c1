// The application shell in a real browser: home page on an empty store,
// resources page, navigation, the not-found page and the open-link endpoint.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { avvia, chiediDallaPagina, motivoSalto, navigando } from './aiuto.mjs';

const GRUPPI = [
  'dashboard', 'immobili', 'inquilini', 'ospiti', 'contratti',
  'pagamenti', 'ricevute', 'banca', 'spese', 'alloggiati', 'imposta_soggiorno', 'report', 'impostazioni',
];

const MESI = ['Gen', 'Feb', 'Mar', 'Apr', 'Mag', 'Giu', 'Lug', 'Ago', 'Set', 'Ott', 'Nov', 'Dic'];

// The twelve chart labels ending with the current month, oldest first.
function etichetteAttese(oggi = new Date()) {
  const etichette = [];
  for (let i = 11; i >= 0; i--) {
    const d = new Date(oggi.getFullYear(), oggi.getMonth() - i, 1);
    etichette.push(`${MESI[d.getMonth()]} ${String(d.getFullYear()).slice(2)}`);
  }
  return etichette;
}

describe('guscio dell\'applicazione', { skip: motivoSalto() }, () => {
  let app;
  before(async () => { app = await avvia(); });
  after(async () => { await app?.chiudi(); });
  beforeEach(() => app.azzeraProblemi());

  test('la dashboard si carica senza errori nella pagina', async () => {
    const { page, base } = app;
    const risposta = await page.goto(base + '/', { waitUntil: 'load' });
    assert.equal(risposta.status(), 200);
    assert.match(await page.title(), /Dashboard/);
    assert.equal(await page.locator('h1').innerText(), 'Dashboard');
    // The stylesheet and the script of the layout must have loaded too.
    assert.ok(await page.evaluate(() => document.styleSheets.length >= 1 &&
      [...document.styleSheets].every((s) => s.cssRules.length > 0)), 'foglio di stile vuoto o mancante');
    assert.deepEqual(app.problemi(), []);
  });

  test('archivio vuoto: guida al primo avvio, indicatori a zero, grafico di 12 mesi, elenchi vuoti', async () => {
    const { page, base } = app;
    await page.goto(base + '/');

    const benvenuto = page.locator('.benvenuto');
    assert.ok(await benvenuto.isVisible(), 'la guida al primo avvio non è visibile');
    assert.match(await benvenuto.innerText(), /Benvenuto in Velmora/);
    // Every step of the guidance leads to a page that exists.
    for (const href of await benvenuto.locator('a').evaluateAll((as) => as.map((a) => a.href))) {
      const r = await chiediDallaPagina(page, href);
      assert.equal(r.stato, 200, `il collegamento della guida ${href} risponde ${r.stato}`);
    }

    const kpi = Object.fromEntries(await page.locator('[data-kpi]').evaluateAll((els) =>
      els.map((e) => [e.dataset.kpi, e.textContent.trim()])));
    assert.deepEqual(kpi, {
      immobili_attivi: '0',
      incasso_mese: '€ 0,00',
      incasso_anno: '€ 0,00',
      cedolare_stimata: '€ 0,00',
    });

    const colonne = page.locator('.colonna-grafico');
    assert.deepEqual(await colonne.locator('.etichetta-grafico').allInnerTexts(), etichetteAttese());
    assert.deepEqual(new Set(await colonne.evaluateAll((els) => els.map((e) => Number(e.dataset.valore)))), new Set([0]));

    for (const [id, testo] of [
      ['pagamenti-prossimi', 'Nessuna rata in scadenza.'],
      ['pagamenti-scaduti', 'Nessuna rata in ritardo.'],
      ['contratti-scadenza', 'Nessun contratto in scadenza.'],
      ['alloggiati-urgenti', 'Nessun soggiorno da comunicare.'],
    ]) {
      assert.equal(await page.locator(`#${id} .nessuno`).innerText(), testo, `elenco ${id}`);
      assert.equal(await page.locator(`#${id} .riga-elenco, #${id} [data-id]`).count(), 0, `elenco ${id}`);
    }
    // No badge on an empty store.
    assert.equal(await page.locator('.menu .badge').count(), 0);
    assert.deepEqual(app.problemi(), []);
  });

  test('risorse: nove collegamenti ufficiali https in quattro sezioni', async () => {
    const { page, base } = app;
    const risposta = await page.goto(base + '/risorse');
    assert.equal(risposta.status(), 200);

    const sezioni = await page.locator('.griglia-risorse section').evaluateAll((ss) => ss.map((s) => ({
      titolo: s.querySelector('h2').textContent.trim(),
      link: [...s.querySelectorAll('a[data-esterno]')].map((a) => ({
        titolo: a.textContent.trim(),
        host: new URL(a.href).hostname,
        protocollo: new URL(a.href).protocol,
        nuovaScheda: a.target === '_blank',
      })),
    })));
    assert.deepEqual(sezioni.map((s) => s.titolo),
      ['Fisco e contratti', 'Rivalutazione canoni (ISTAT)', 'Affitti brevi / Ospiti', 'Normativa']);
    assert.deepEqual(sezioni.map((s) => s.link.length), [3, 2, 2, 2]);

    // Each link belongs to the body its title names.
    const enti = [
      [/^Agenzia delle Entrate/, 'agenziaentrate.gov.it'],
      [/^Registrazione contratti \(RLI\)/, 'agenziaentrate.gov.it'],
      [/^Modello F24/, 'agenziaentrate.gov.it'],
      [/^ISTAT — Rivalutazioni/, 'istat.it'],
      [/^ISTAT — Indici/, 'istat.it'],
      [/^Alloggiati Web/, 'alloggiatiweb.poliziadistato.it'],
      [/^Codice Identificativo Nazionale/, 'ministeroturismo.gov.it'],
      [/^Normattiva/, 'normattiva.it'],
      [/^Gazzetta Ufficiale/, 'gazzettaufficiale.it'],
    ];
    const link = sezioni.flatMap((s) => s.link);
    assert.equal(link.length, enti.length);
    link.forEach((l, i) => {
      const [titolo, dominio] = enti[i];
      assert.match(l.titolo, titolo);
      assert.equal(l.protocollo, 'https:', l.titolo);
      assert.ok(l.host === dominio || l.host.endsWith('.' + dominio), `${l.titolo}: ${l.host} non è ${dominio}`);
      assert.ok(l.nuovaScheda, `${l.titolo} non si apre in una nuova scheda`);
    });
    assert.deepEqual(app.problemi(), []);
  });

  test('apertura dei collegamenti esterni: solo http, https e mailto, nulla si apre in modalità headless', async () => {
    const { page, base } = app;
    await page.goto(base + '/');
    const chiedi = async (url) => {
      const r = await chiediDallaPagina(page, `${base}/sys/apri-url?url=${encodeURIComponent(url)}`);
      assert.equal(r.stato, 200);
      assert.match(r.tipo, /application\/json/);
      return JSON.parse(r.testo);
    };
    assert.deepEqual(await chiedi('  https://www.normattiva.it/  '), { ok: true, headless: true });
    assert.deepEqual(await chiedi('mailto:proprietario@example.it'), { ok: true, headless: true });
    for (const rifiutato of ['HTTPS://www.istat.it/', 'file:///etc/passwd', 'javascript:alert(1)']) {
      assert.deepEqual(await chiedi(rifiutato), { ok: false, errore: 'URL non consentito.' }, rifiutato);
    }
  });

  test('senza la chiave una pagina lo spiega; l\'indirizzo stampato apre il programma una volta sola', async () => {
    const { browser, base, indirizzo, context } = app;
    const [cookie] = await context.cookies();
    assert.deepEqual([cookie.name, cookie.httpOnly, cookie.sameSite, cookie.path, cookie.domain],
      ['velmora_token', true, 'Strict', '/', new URL(base).hostname]);

    const altro = await browser.newContext({ locale: 'it-IT' });
    try {
      const p = await altro.newPage();
      const rifiutata = await p.goto(base + '/inquilini/');
      assert.equal(rifiutata.status(), 403);
      assert.match(await p.locator('main').innerText(), /Accesso non consentito[\s\S]*indirizzo completo/);
      assert.ok(await p.evaluate(() => document.styleSheets.length === 1 && document.styleSheets[0].cssRules.length > 0),
        'la pagina di rifiuto non ha il suo foglio di stile');

      // The printed address was spent when the test's page opened it.
      const usata = await p.goto(indirizzo);
      assert.equal(usata.status(), 403);
      assert.match(await p.locator('main').innerText(), /già stato usato[\s\S]*riavvialo/);
      assert.deepEqual(await altro.cookies(), []);
    } finally {
      await altro.close();
    }

    // Another page cannot show the program inside a frame of its own.
    const p = await app.nuovaPagina();
    try {
      await p.goto(base + '/');
      await p.setContent(`<iframe id="f" src="${base}/"></iframe>`);
      await p.waitForLoadState('load');
      const incorniciata = await (p.frames().find((f) => f !== p.mainFrame())).content();
      assert.ok(!/Dashboard|Accesso non consentito/.test(incorniciata), 'una pagina del programma si apre in un riquadro');
    } finally {
      await p.close();
    }
  });

  test('ogni voce della navigazione porta alla pagina del suo gruppo', async () => {
    const { page, base } = app;
    await page.goto(base + '/');
    const voci = await page.locator('nav .menu a.voce').evaluateAll((as) =>
      as.map((a) => ({ gruppo: a.dataset.gruppo, titolo: a.textContent.trim() })));
    assert.deepEqual(voci.map((v) => v.gruppo), GRUPPI);

    // Start away from the home page, so that the dashboard entry is a real navigation too.
    await page.goto(base + '/risorse');
    for (const { gruppo } of voci) {
      const risposta = await navigando(page, () => page.locator(`nav .menu a[data-gruppo="${gruppo}"]`).click());
      assert.equal(risposta.status(), 200, `${gruppo}: stato ${risposta.status()}`);
      const correnti = await page.locator('[aria-current="page"]').evaluateAll((els) => els.map((e) => e.dataset.gruppo));
      assert.deepEqual(correnti, [gruppo], `voce corrente dopo il clic su ${gruppo}`);
      const h1 = await page.locator('h1').innerText();
      assert.ok(h1.length > 0, `${gruppo}: titolo vuoto`);
      assert.ok((await page.title()).startsWith(h1), `${gruppo}: titolo della scheda «${await page.title()}» e intestazione «${h1}»`);
    }
    assert.deepEqual(app.problemi(), []);
  });

  test('un indirizzo inesistente mostra «Pagina non trovata» con stato 404', async () => {
    const { page, base } = app;
    for (const percorso of ['/non-esiste', '/contratti/abc', '/static/nessun-file.css']) {
      const risposta = await page.goto(base + percorso);
      assert.equal(risposta.status(), 404, percorso);
      if (percorso.startsWith('/static/')) continue;
      assert.match(await page.locator('main').innerText(), /Pagina non trovata/, percorso);
      // The error page keeps the navigation, and the way home works.
      assert.equal(await page.locator('nav .menu a.voce').count(), GRUPPI.length);
      await navigando(page, () => page.locator('main a.pulsante').click());
      assert.equal(new URL(page.url()).pathname, '/');
    }
    // The only problems are the 404 answers themselves.
    assert.deepEqual(app.problemi([/404/, /non-esiste|contratti\/abc|nessun-file/]), []);
  });
});
