// A short stay in a real browser, as a landlord handles it: the stay created,
// two guests created from its page, a guest already registered found by
// typing, a missing field reported on the page and fixed, the police file
// downloaded, the data sheet written, and the stay marked as reported, which
// clears it from the home page and the navigation badge; the guests'
// identification is recorded from the stay page, and the home page lists the
// reported stay until every guest has it. The takings of a stay issue its
// receipt: numbered, made out to the head guest, with stamp duty and the
// tourist tax on a line of its own; its stamp number is added on the receipt's
// page, and cancelling the takings cancels it. Both at 1366×768 and 390×844.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto, navigando } from './aiuto.mjs';

function sql(app, istruzioni) {
  execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=5)\nc.executescript(sys.argv[2])\nc.close()',
    join(app.datiDir, 'database.db'), istruzioni]);
}

async function messaggi(page) {
  return page.locator('.messaggio').allInnerTexts();
}

function oggiIso() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

function piuGiorni(iso, giorni) {
  const d = new Date(iso + 'T12:00:00');
  d.setDate(d.getDate() + giorni);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

async function scegli(page, selettore, testo, voce) {
  const campo = page.locator(selettore);
  await campo.fill('');
  await campo.pressSequentially(testo, { delay: 20 });
  const suggerimento = campo.locator('xpath=..').locator('.suggerimenti li', { hasText: voce }).first();
  await suggerimento.waitFor({ state: 'visible' });
  await suggerimento.click();
}

// The guest form of a guest born in France, reached from the stay page.
async function nuovoOspite(page, cognome, nome, sesso) {
  await navigando(page, () => page.click('#nuovo-ospite'));
  await page.fill('#cognome', cognome);
  await page.fill('#nome', nome);
  await page.check(`input[name="sesso"][value="${sesso}"]`);
  await page.fill('#data_nascita', '1990-04-12');
  await page.check('input[name="nato_italia"][value="0"]');
  await scegli(page, '#stato_nascita', 'fran', 'FRANCIA');
  await scegli(page, '#cittadinanza', 'fra', 'FRANCIA');
  await page.selectOption('#tipo_documento', 'PASOR');
  await page.fill('#numero_documento', 'FR' + nome.length);
  await navigando(page, () => page.click('button:has-text("Salva")'));
}

// The page fits the window's width: nothing makes it scroll sideways.
async function nonScorreDiLato(page, nome) {
  const { larga, finestra } = await page.evaluate(() => ({
    larga: document.documentElement.scrollWidth, finestra: window.innerWidth }));
  assert.ok(larga <= finestra, `${nome}: larga ${larga} px in ${finestra} px`);
}

async function badgeSoggiorni(page) {
  const badge = page.locator('.voce[data-gruppo="alloggiati"] .badge');
  return (await badge.count()) ? badge.innerText() : '';
}

describe('soggiorni', { skip: motivoSalto() }, () => {
  let app;
  before(async () => {
    app = await avvia({ liste: true });
    // A property, and a guest registered long ago without the sex.
    sql(app, "INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES (1, 'Casa al Lago (Nord)', 'Via del Lago', 'Como', 1);" +
      "INSERT INTO ospiti (cognome, nome, data_nascita, stato_nascita_cod, comune_nascita_nome, cittadinanza_cod, " +
      "tipo_documento, numero_documento, luogo_rilascio_cod) VALUES ('Neri', 'Luca', '1975-02-03', '100000215', " +
      "'Lyon', '100000215', 'PASOR', 'X1', '100000215');");
    app.page.on('dialog', (d) => d.accept());
  });
  after(async () => { await app?.chiudi(); });

  test('soggiorno con ospiti nuovi e registrati, file scaricato, segnato come comunicato', async () => {
    const { page, base } = app;
    const arrivo = oggiIso();
    await page.goto(base + '/soggiorni/');
    await navigando(page, () => page.click('#nuovo-soggiorno'));
    await page.selectOption('#immobile_id', { label: 'Casa al Lago (Nord)' });
    await page.fill('#data_arrivo', arrivo);
    // The page refuses a departure before the arrival, and asks for the arrival time.
    await page.fill('#data_partenza', piuGiorni(arrivo, -1));
    await page.click('#salva-soggiorno');
    assert.equal(await page.locator('#data_partenza').getAttribute('aria-invalid'), 'true');
    assert.equal(await page.locator('#ora_arrivo').getAttribute('aria-invalid'), 'true');
    await page.fill('#data_partenza', piuGiorni(arrivo, 3));
    await page.fill('#ora_arrivo', '00:10');
    await page.selectOption('#fonte_prenotazione', 'booking');
    await page.fill('#canone_totale', '360,50');
    await navigando(page, () => page.click('#salva-soggiorno'));
    assert.deepEqual(await messaggi(page), ['Soggiorno creato. Aggiungi ora gli ospiti.']);
    assert.equal(await page.locator('[data-campo="numero_notti"]').innerText(), '3');
    assert.equal(await page.locator('[data-campo="canone_totale"]').innerText(), '€ 360,50');
    // Three nights: 24 hours from ten past midnight.
    assert.match(await page.locator('#termine').innerText(), /entro il .* alle 00:10/);
    const pagina = new URL(page.url()).pathname;

    await nuovoOspite(page, 'Dupont', 'Claire', 'F');
    assert.equal(new URL(page.url()).pathname, pagina);
    assert.deepEqual(await messaggi(page), ['Ospite «Dupont Claire» creato.', 'Ospite aggiunto al soggiorno.']);
    await nuovoOspite(page, 'Dupont', 'Marc', 'M');
    assert.equal(new URL(page.url()).pathname, pagina);
    const ruoli = await page.locator('#elenco-ospiti select[name="tipo_ospite"]').evaluateAll((s) => s.map((x) => x.value));
    assert.deepEqual(ruoli, ['capo_famiglia', 'familiare']);

    // The guest registered before is found by typing and added.
    await scegli(page, '#cerca-ospite', 'ner', 'Neri Luca');
    await navigando(page, () => page.click('#aggiungi-ospite'));
    assert.deepEqual(await messaggi(page), ['Ospite aggiunto al soggiorno.']);
    assert.deepEqual(await page.locator('#dati-mancanti li').allInnerTexts(), ['Neri Luca: campo «Sesso» mancante']);
    assert.equal(await badgeSoggiorni(page), '1');

    // Fixed on the guest's form, the list of missing data is empty.
    await navigando(page, () => page.getByRole('link', { name: 'Neri Luca' }).click());
    await page.check('input[name="sesso"][value="M"]');
    await navigando(page, () => page.click('button:has-text("Salva")'));
    assert.deepEqual(await messaggi(page), ['Ospite aggiornato.']);
    await page.goto(base + pagina);
    assert.equal(await page.locator('#dati-mancanti').count(), 0);
    assert.equal(await page.locator('#dati-completi').count(), 1);

    const [scaricato] = await Promise.all([page.waitForEvent('download'), page.click('#scarica-file')]);
    assert.equal(scaricato.suggestedFilename(), `alloggiati_${arrivo}_Casa_al_Lago_Nord.txt`);
    const file = await readFile(await scaricato.path());
    assert.equal(file.length, 3 * 170);
    assert.equal(file.subarray(0, 2).toString(), '17');
    assert.equal(file.subarray(168, 170).toString(), '\r\n');
    assert.equal(file.subarray(170 + 14, 170 + 19).toString(), 'DUPON');

    // In a browser the data sheet is a download (the window opens it with the
    // system's viewer instead).
    const [scheda] = await Promise.all([page.waitForEvent('download'), page.click('#scheda-pdf')]);
    assert.match(scheda.suggestedFilename(), /^dati_alloggiati_\d{4}-\d{2}-\d{2}_\d+\.pdf$/);
    assert.equal((await readFile(await scheda.path())).subarray(0, 5).toString(), '%PDF-');
    assert.equal(new URL(page.url()).pathname, pagina);

    await page.goto(base + '/');
    assert.equal(await page.locator('#alloggiati-urgenti .riga-elenco').count(), 1);
    await navigando(page, () => page.locator('#alloggiati-urgenti .riga-elenco').click());
    assert.equal(new URL(page.url()).pathname, pagina);
    await navigando(page, () => page.click('#segna-inviato'));
    // Asked first, on a page of its own.
    assert.match(await page.locator('#domanda-inviato').innerText(), /^Confermi di aver comunicato alla Questura/);
    await navigando(page, () => page.click('#conferma-segna-inviato'));
    assert.deepEqual(await messaggi(page),
      ['Soggiorno segnato come comunicato alla Questura. Se non è così, annulla la segnatura dalla pagina.']);
    assert.equal(await badgeSoggiorni(page), '');
    await page.goto(base + '/');
    assert.equal(await page.locator('#alloggiati-urgenti .riga-elenco').count(), 0);
    // Reported without the guests' identification: listed until it is recorded.
    assert.equal(await page.locator('#senza-identificazione .riga-elenco').innerText().then((t) => t.includes('3 da identificare')), true);
    await page.goto(base + pagina);
    assert.equal(await page.locator('#elenco-ospiti [data-identificato="0"]').count(), 3);
    for (const riga of await page.locator('#elenco-ospiti tbody tr').all()) {
      const id = await riga.getAttribute('data-id');
      const r = page.locator(`#elenco-ospiti tbody tr[data-id="${id}"]`);
      await r.locator('summary').click();
      await r.locator('select[name="modo"]').selectOption('di_persona');
      await r.locator('input[name="verificato_da"]').fill('Anna Rossi');
      await navigando(page, () => r.locator('.modulo-identificazione button[type=submit]').click());
      assert.deepEqual(await messaggi(page), ['Identificazione registrata.']);
    }
    assert.equal(await page.locator('#elenco-ospiti [data-identificato="1"]').count(), 3);
    assert.equal(await page.locator('#identificazioni-mancanti').count(), 0);
    await page.goto(base + '/');
    assert.equal(await page.locator('#senza-identificazione').count(), 0);

    // The calendar shows the booking's days.
    await page.goto(base + '/soggiorni/calendario');
    assert.equal(await page.locator('#calendario tbody tr[data-id="1"] td.occupato').count() > 0, true);
    assert.deepEqual(app.problemi(), []);
  });

  test('incasso del soggiorno con la sua ricevuta, il contrassegno e l\'annullamento', async () => {
    const { page, base } = app;
    const oggi = oggiIso();
    const anno = oggi.slice(0, 4);
    // The owner a receipt names; a flat in Lucca, whose comune asks € 2,00 a
    // person a night; a stay of three nights ending today for a couple.
    sql(app, "UPDATE impostazioni SET valore = 'Maria Bianchi' WHERE chiave = 'nome_proprietario';" +
      "UPDATE impostazioni SET valore = 'BNCMRA70A41H501W' WHERE chiave = 'codice_fiscale_proprietario';" +
      "INSERT INTO immobili (id, nome, indirizzo, civico, citta, attivo) VALUES (2, 'Torre sulle Mura', 'Via Fillungo', '12', 'Lucca', 1);" +
      "INSERT INTO imposta_comuni (id, nome) VALUES (1, 'Lucca');" +
      "INSERT INTO imposta_regole (comune_id, dal, tariffa_cent) VALUES (1, '2000-01-01', 200);" +
      `INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, ora_arrivo, data_partenza, numero_notti, canone_totale, stato, fonte_prenotazione) VALUES (50, 2, '${piuGiorni(oggi, -3)}', '15:00', '${oggi}', 3, 420, 'confermato', 'diretto');` +
      "INSERT INTO ospiti (id, cognome, nome, data_nascita) VALUES (50, 'Bruni', 'Sara', '1985-03-03'), (51, 'Amato', 'Leo', '1984-04-04');" +
      "INSERT INTO soggiorni_ospiti VALUES (50, 50, 'capo_famiglia'), (50, 51, 'familiare');");
    const testoPdf = (numero) => execFileSync('pdftotext', ['-layout', join(app.datiDir, 'export', 'ricevute', `${numero}.pdf`), '-'])
      .toString().replace(/[ \u00a0]+/g, ' ');
    for (const schermo of [{ width: 1366, height: 768 }, { width: 390, height: 844 }]) {
      await page.setViewportSize(schermo);
      // The second round's receipt takes the next number: the cancelled one keeps its own.
      const numero = `RIC-${anno}-000${schermo.width === 1366 ? 1 : 2}`;
      await page.goto(base + '/soggiorni/50');
      assert.match(await page.locator('#aiuto-imposta-incasso').innerText(), /€ 12,00/);
      await page.fill('#importo_pagato', '420');
      await page.selectOption('#metodo_pagamento', 'bonifico');
      assert.equal(await page.locator('#genera_ricevuta').isChecked(), true);
      await navigando(page, () => page.click('#registra-incasso'));
      assert.deepEqual(await messaggi(page), [`Incasso registrato. Ricevuta ${numero} emessa. ` +
        '(Importo superiore a 77,47€: applicare marca da bollo da 2,00€.)']);
      await nonScorreDiLato(page, 'pagina del soggiorno');
      const pdf = testoPdf(numero);
      assert.match(pdf, /DICHIARA DI AVER RICEVUTO DA:\s+Bruni Sara\n/);
      assert.match(pdf, /LA SOMMA DI EURO: € 420,00/);
      assert.match(pdf, /Imposta di soggiorno, Comune di Lucca: 6 presenze × € 2,00 = € 12,00/);
      assert.match(pdf, /Totale ricevuto: € 432,00/);
      assert.match(pdf, /Marca da bollo da € 2,00 applicata/);

      // The receipt's page, from the stay; the stamp number added there reaches the PDF.
      await navigando(page, () => page.locator('#ricevute-soggiorno a', { hasText: numero }).click());
      assert.equal(await page.locator('[data-campo="intestatari"]').innerText(), 'Bruni Sara');
      assert.match(await page.locator('[data-campo="imposta_soggiorno"]').innerText(), /€ 12,00/);
      await page.fill('#contrassegno', '0123 4567 8901 23');
      await navigando(page, () => page.click('#salva-contrassegno'));
      assert.deepEqual(await messaggi(page), ['Contrassegno della marca da bollo registrato sulla ricevuta.']);
      assert.match(testoPdf(numero), /contrassegno n\. 01234567890123/);
      await nonScorreDiLato(page, 'pagina della ricevuta');

      // Listed with the stay and the guest; cancelled with the takings, its number kept.
      await page.goto(base + '/ricevute/');
      const riga = page.locator('#elenco-ricevute tbody tr', { hasText: numero });
      assert.match(await riga.innerText(), /Torre sulle Mura\s+Bruni Sara/);
      await navigando(page, () => riga.locator('a', { hasText: 'soggiorno' }).click());
      await navigando(page, () => page.click('#annulla-incasso'));
      assert.deepEqual(await messaggi(page),
        [`Incasso annullato. Ricevuta ${numero} annullata: resta nell'elenco con il suo numero.`]);
      assert.match(testoPdf(numero), /ANNULLATA il \d{2}\/\d{2}\/\d{4}/);
      await page.goto(base + '/ricevute/');
      assert.equal(await page.locator('#elenco-ricevute tbody tr.annullata', { hasText: numero }).count(), 1);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(app.problemi(), []);
  });
});
