// The access key in a real browser, beside another program of this machine:
// once the printed address is open, a second server listening on another port
// (a recorder of what it is sent) is opened in the same browser, under every
// name that reaches it, and must never receive the key cookie; the key itself,
// offered as a cookie for 127.0.0.1, opens nothing.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';

import { avvia, motivoSalto } from './aiuto.mjs';

// An HTTP server on a free port of the loopback addresses that answers every
// request with a small page and records the Host and Cookie headers it was sent.
async function registratore() {
  const ricevute = [];
  const server = createServer((req, res) => {
    ricevute.push({ host: req.headers.host, cookie: req.headers.cookie ?? '' });
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>Un altro programma</title><p>altro</p>');
  });
  // Both loopback addresses when the system has IPv6, so that "localhost" reaches it either way.
  await new Promise((risolvi, rifiuta) => {
    server.once('error', () => {
      server.once('error', rifiuta);
      server.listen(0, '127.0.0.1', risolvi);
    });
    server.listen({ port: 0, host: '::', ipv6Only: false }, risolvi);
  });
  return {
    porta: server.address().port,
    ricevute,
    chiudi: () => new Promise((risolvi) => server.close(risolvi)),
  };
}

describe('la chiave di accesso resta al programma', { skip: motivoSalto() }, () => {
  let app;
  let altro;
  before(async () => {
    app = await avvia();
    altro = await registratore();
  });
  after(async () => {
    await altro?.chiudi();
    await app?.chiudi();
  });

  test('un altro programma su un\'altra porta non riceve il cookie della chiave', async () => {
    const { context, page, base } = app;
    assert.equal((await page.goto(base + '/')).status(), 200);
    assert.equal((await context.cookies()).filter((c) => c.name === 'velmora_token').length, 1);
    // Every name under which the owner's browser could meet another program of this machine.
    const nomi = ['127.0.0.1', 'localhost', 'v-0123456789abcdef0123456789abcdef.localhost'];
    for (const nome of nomi) {
      const p = await context.newPage();
      try {
        const prima = altro.ricevute.length;
        const risposta = await p.goto(`http://${nome}:${altro.porta}/pagina`);
        assert.equal(risposta.status(), 200, nome);
        assert.ok(altro.ricevute.length > prima, `${nome}: il registratore non ha ricevuto la pagina`);
        // A link from the program's own page to the other program, followed as the owner would.
        await p.goto(base + '/');
        await p.evaluate((dove) => { location.href = dove; }, `http://${nome}:${altro.porta}/collegamento`);
        await p.waitForURL(`http://${nome}:${altro.porta}/collegamento`);
      } finally {
        await p.close();
      }
    }
    const senzaPorta = (h) => h.replace(/:\d+$/, '');
    assert.deepEqual([...new Set(altro.ricevute.map((r) => senzaPorta(r.host)))].sort(), [...nomi].sort());
    const conChiave = altro.ricevute.filter((r) => /(^|;\s*)velmora_token=/.test(r.cookie));
    assert.deepEqual(conChiave, []);
  });

  test('il cookie della chiave offerto per 127.0.0.1 o localhost non apre nulla', async () => {
    const { browser, porta, chiave } = app;
    for (const nome of ['127.0.0.1', 'localhost']) {
      const estraneo = await browser.newContext({ locale: 'it-IT' });
      try {
        await estraneo.addCookies([{ name: 'velmora_token', value: chiave, domain: nome, path: '/' }]);
        const p = await estraneo.newPage();
        const risposta = await p.goto(`http://${nome}:${porta}/impostazioni/backup`);
        assert.equal(risposta.status(), 403, nome);
        assert.match(await p.locator('main').innerText(), /indirizzo completo/, nome);
        assert.doesNotMatch(await p.content(), /SQLite format|Dashboard/, nome);
      } finally {
        await estraneo.close();
      }
    }
  });
});
