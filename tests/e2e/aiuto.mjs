// Shared harness of the browser tests: starts the real program in web mode on
// a throw-away data folder and a free port, opens the address it prints (with
// its access key) in Debian's Chromium driven by playwright-core, records what
// goes wrong in the pages, and cleans everything up. Every test file starts its
// own program, so files depend neither on each other nor on port 51789.
//
//   const app = await avvia();
//   await app.page.goto(app.base + '/');
//   assert.deepEqual(app.problemi(), []);
//   await app.chiudi();

import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as pausa } from 'node:timers/promises';

import { RIGHE_ATTESE, SQL_LISTE } from './liste_prova.mjs';

export const CHROMIUM = '/usr/lib/chromium/chromium';
const ARGOMENTI_CHROMIUM = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const ATTESA_AVVIO_MS = 30_000;

// Reason to skip the browser tests, or false when they can run. Use it as
// `describe('...', { skip: motivoSalto() }, ...)`.
export function motivoSalto() {
  if (!process.env.VELMORA_BIN) {
    return 'VELMORA_BIN non impostata: indicare il percorso del programma compilato ' +
      '(es. VELMORA_BIN=build/velmora node --test --test-concurrency=1 tests/e2e/)';
  }
  return false;
}

async function caricaPlaywright() {
  try {
    return await import('playwright-core');
  } catch (e) {
    throw new Error('playwright-core non installato: eseguire `npm ci --prefix tests/e2e` ' +
      `(oppure \`make npm-e2e\`). Dettaglio: ${e.message}`);
  }
}

// The line web mode prints once it listens: the address that opens the program
// once, under the host name of the run ("v-….localhost", which the browser takes
// to the loopback address itself).
const INDIRIZZO = /in ascolto su (http:\/\/([a-z0-9.-]+):(\d+))\/\?token=(\S+)/;

// Runs `azione` (a click, a key press) and waits until the page it opens has
// loaded; returns the answer of that page (the last one, after redirects).
export async function navigando(page, azione) {
  let ultima = null;
  const registra = (r) => {
    if (r.request().isNavigationRequest() && r.frame() === page.mainFrame()) ultima = r;
  };
  page.on('response', registra);
  try {
    const arrivata = page.waitForEvent('framenavigated', { predicate: (f) => f === page.mainFrame() });
    await azione();
    await arrivata;
    await page.waitForLoadState('load');
    return ultima;
  } finally {
    page.off('response', registra);
  }
}

// A GET from inside `page`, as its own scripts ask (the program's host name is
// known to the browser, not to this process): status, content type and text.
export async function chiediDallaPagina(page, url) {
  return page.evaluate(async (u) => {
    const r = await fetch(u);
    return { stato: r.status, tipo: r.headers.get('content-type') ?? '', testo: await r.text() };
  }, url);
}

// Starts the program in web mode on a free port with an access key of its own.
// The process, its address (`base`, its `host` and `porta`, and `indirizzo`
// with the one-time ticket), the key (`chiave`, the cookie's value), its output
// and a way to stop it are returned; rejects with the program's stderr if it
// ends before printing its address.
export async function avviaProgramma({ appData, home, env = {}, argomenti = [] }) {
  const bin = process.env.VELMORA_BIN;
  if (!bin) throw new Error(motivoSalto());
  if (!existsSync(bin)) throw new Error(`VELMORA_BIN indica un file che non esiste: ${bin}`);

  const chiave = randomBytes(24).toString('hex');
  const figlio = spawn(bin, ['--web', '--porta', '0', ...argomenti], {
    env: {
      ...process.env,
      APPDATA: appData,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_DATA_HOME: join(home, '.local', 'share'),
      VELMORA_HEADLESS: '1',
      VELMORA_TOKEN: chiave,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  figlio.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
  figlio.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  let uscita = null;
  const terminato = new Promise((risolvi) => {
    figlio.on('exit', (codice, segnale) => { uscita = { codice, segnale }; risolvi(); });
    figlio.on('error', (e) => { uscita = { errore: e.message }; risolvi(); });
  });
  // A test that crashes must not leave the server holding the port.
  const sicurezza = () => { if (!uscita) figlio.kill('SIGKILL'); };
  process.on('exit', sicurezza);

  const ferma = async () => {
    process.off('exit', sicurezza);
    if (uscita) return;
    figlio.kill('SIGTERM');
    const scaduto = await Promise.race([terminato.then(() => false), pausa(3000).then(() => true)]);
    if (scaduto) {
      figlio.kill('SIGKILL');
      await terminato;
    }
  };

  // The address is printed once the port is bound: from then on it answers.
  const limite = Date.now() + ATTESA_AVVIO_MS;
  let trovato;
  while (!(trovato = INDIRIZZO.exec(stdout))) {
    if (uscita) {
      process.off('exit', sicurezza);
      throw new Error(`Velmora è terminato prima di stampare il suo indirizzo (${JSON.stringify(uscita)}).\n` +
        `stdout:\n${stdout}\nstderr:\n${stderr}`);
    }
    if (Date.now() > limite) {
      await ferma();
      throw new Error(`Velmora non ha stampato il suo indirizzo entro ${ATTESA_AVVIO_MS} ms.\n` +
        `stdout:\n${stdout}\nstderr:\n${stderr}`);
    }
    await pausa(20);
  }
  return {
    processo: figlio,
    base: trovato[1],
    host: trovato[2],
    porta: Number(trovato[3]),
    indirizzo: trovato[0].slice('in ascolto su '.length),
    chiave: env.VELMORA_TOKEN ?? chiave,
    ferma,
    stdout: () => stdout,
    stderr: () => stderr,
  };
}

// Runs SQL statements on the store of a data folder while the program runs
// (Python's sqlite3, which waits up to 5 s for the program's own writes).
export function sqlSu(datiDir, istruzioni) {
  const script = 'import sqlite3, sys\n' +
    'c = sqlite3.connect(sys.argv[1], timeout=5)\n' +
    'c.executescript(sys.argv[2])\n' +
    'c.close()';
  execFileSync('/usr/bin/python3', ['-c', script, join(datiDir, 'database.db'), istruzioni]);
}

// How many rows a table holds.
function righeDi(datiDir, tabella) {
  const script = 'import sqlite3, sys\n' +
    'c = sqlite3.connect(sys.argv[1], timeout=5)\n' +
    'print(c.execute("SELECT count(*) FROM " + sys.argv[2]).fetchone()[0])';
  return Number(execFileSync('/usr/bin/python3', ['-c', script, join(datiDir, 'database.db'), tabella]).toString());
}

// The test's own lookup lists in the store, in place of the build's; a store
// that does not end up with them stops the test at once, saying why, rather
// than letting a picker wait for suggestions that cannot come.
function scriviListe(datiDir) {
  try {
    sqlSu(datiDir, SQL_LISTE);
  } catch (e) {
    throw new Error(`Impossibile scrivere le liste di prova nell'archivio di ${datiDir}: ${e.stderr ?? e.message}`);
  }
  for (const [tabella, attese] of Object.entries(RIGHE_ATTESE)) {
    const trovate = righeDi(datiDir, tabella);
    if (trovate !== attese) {
      throw new Error(`Le liste di prova non sono al loro posto: ${tabella} ha ${trovate} righe invece di ${attese}`);
    }
  }
}

// Records on every page of the context what a user would not see but a broken
// page shows: console errors, uncaught exceptions, requests that failed or
// answered with an error status.
function sorveglia(contesto) {
  const registro = { erroriConsole: [], erroriPagina: [], richiesteFallite: [] };
  const segui = (pagina) => {
    pagina.on('console', (m) => {
      if (m.type() === 'error') registro.erroriConsole.push({ url: pagina.url(), testo: m.text() });
    });
    pagina.on('pageerror', (e) => registro.erroriPagina.push({ url: pagina.url(), testo: String(e) }));
    pagina.on('requestfailed', (r) => {
      const motivo = r.failure()?.errorText ?? 'fallita';
      // Loads cut short by leaving the page, and downloads, end as aborted: not a fault.
      if (motivo === 'net::ERR_ABORTED') return;
      registro.richiesteFallite.push({ url: r.url(), motivo });
    });
    pagina.on('response', (r) => {
      if (r.status() >= 400) registro.richiesteFallite.push({ url: r.url(), motivo: `HTTP ${r.status()}` });
    });
  };
  contesto.pages().forEach(segui);
  contesto.on('page', segui);
  return registro;
}

// Starts a program on a fresh data folder and a browser page on it, opened
// from the printed address as a user would (the page then holds the key cookie).
// Options:
//   prepara(appData, datiDir)  runs before the program starts (e.g. to place a database);
//   env                        extra environment for the program;
//   liste                      true to write the test's own small lookup lists
//                              (municipalities, states, documents) into the store
//                              before the page opens, whatever the build carries.
// Returns { page, context, browser, base, host, porta, indirizzo, chiave, appData, datiDir, home,
//           erroriConsole, erroriPagina, richiesteFallite, problemi(ignora), azzeraProblemi(),
//           nuovaPagina(), stderr(), chiudi() }.
export async function avvia({ prepara, env, liste = false } = {}) {
  const radice = await mkdtemp(join(tmpdir(), 'velmora-e2e-'));
  const appData = join(radice, 'appdata');
  const home = join(radice, 'home');
  const datiDir = join(appData, 'Velmora');
  await mkdir(appData, { recursive: true });
  await mkdir(home, { recursive: true });

  let programma = null;
  let browser = null;
  const chiudi = async () => {
    await browser?.close().catch(() => {});
    await programma?.ferma();
    await rm(radice, { recursive: true, force: true });
  };

  try {
    if (prepara) await prepara(appData, datiDir);
    programma = await avviaProgramma({ appData, home, env });
    if (liste) scriviListe(datiDir);
    if (!existsSync(CHROMIUM)) throw new Error(`Chromium non trovato in ${CHROMIUM} (pacchetto Debian chromium)`);
    const { chromium } = await caricaPlaywright();
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ARGOMENTI_CHROMIUM,
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache') },
    });
    const context = await browser.newContext({ locale: 'it-IT', acceptDownloads: true });
    const registro = sorveglia(context);
    const page = await context.newPage();
    const aperta = await page.goto(programma.indirizzo);
    if (aperta.status() !== 200 || new URL(page.url()).search) {
      throw new Error(`L'indirizzo stampato ha portato a ${page.url()} (stato ${aperta.status()})`);
    }

    return {
      page,
      context,
      browser,
      base: programma.base,
      host: programma.host,
      porta: programma.porta,
      indirizzo: programma.indirizzo,
      chiave: programma.chiave,
      appData,
      datiDir,
      home,
      ...registro,
      // Everything recorded so far, minus entries whose text or address matches one of `ignora`.
      problemi(ignora = []) {
        const tace = (s) => ignora.some((re) => re.test(s));
        return [
          ...registro.erroriConsole.filter((e) => !tace(e.testo)).map((e) => `console: ${e.testo} (${e.url})`),
          ...registro.erroriPagina.filter((e) => !tace(e.testo)).map((e) => `eccezione: ${e.testo} (${e.url})`),
          ...registro.richiesteFallite.filter((e) => !tace(e.url)).map((e) => `richiesta: ${e.url} ${e.motivo}`),
        ];
      },
      azzeraProblemi() {
        registro.erroriConsole.length = 0;
        registro.erroriPagina.length = 0;
        registro.richiesteFallite.length = 0;
      },
      nuovaPagina: () => context.newPage(),
      stderr: () => programma.stderr(),
      chiudi,
    };
  } catch (e) {
    await chiudi();
    throw e;
  }
}
