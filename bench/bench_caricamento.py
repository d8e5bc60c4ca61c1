#!/usr/bin/python3
"""Time to Chromium's load event of every page, on the large store or one --scala times larger.

    /usr/bin/python3 bench/bench_caricamento.py [BINARY] [--scala N] [--volte N] [--solo TEXT]

The store is the one of bench_pagine.py (genera_dati.py, the extra tenants and guests, a receipt
for every paid instalment); the program runs in web mode on a temporary data folder. Debian's
Chromium, driven by playwright-core (`make npm-e2e` installs it in tests/e2e), holds the access
cookie and opens each page --volte times after two untimed loads; the figure is the median of
the navigation's loadEventEnd (from the start of the navigation: request, page, styles, scripts,
layout), printed beside the 300 ms goal. Nothing is asserted.
"""

import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_pagine  # noqa: E402
from bench_anagrafica import archivio_grande  # noqa: E402

QUI = os.path.dirname(os.path.abspath(__file__))
PLAYWRIGHT = os.path.join(QUI, '..', 'tests', 'e2e', 'node_modules', 'playwright-core')
CHROMIUM = '/usr/lib/chromium/chromium'
OBIETTIVO_MS = 300

NODE = r"""
// Each page opened n times after two untimed loads; its loadEventEnd values written as JSON.
const { chromium } = require(process.argv[2]);
(async () => {
  const [origine, nome, valore, volte] = [process.argv[4], process.argv[5], process.argv[6], Number(process.argv[7])];
  const pagine = JSON.parse(process.argv[8]);
  const b = await chromium.launch({ executablePath: process.argv[3], headless: true });
  const contesto = await b.newContext({ locale: 'it-IT' });
  await contesto.addCookies([{ name: nome, value: valore, url: origine }]);
  const page = await contesto.newPage();
  const risultati = {};
  for (const p of pagine) {
    const tempi = [];
    for (let i = 0; i < volte + 2; i++) {
      await page.goto(origine + p, { waitUntil: 'load' });
      const t = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
      if (i >= 2) tempi.push(t);
    }
    risultati[p] = tempi;
  }
  console.log(JSON.stringify(risultati));
  await b.close();
})();
"""


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('binario', nargs='?', default='build/velmora', help='the velmora binary (default: %(default)s)')
    p.add_argument('--scala', type=int, default=1, help='the store this many times the large one (default: 1)')
    p.add_argument('--volte', type=int, default=5, help='timed loads of each page (default: %(default)s)')
    p.add_argument('--solo', default=None, help='only the pages whose path contains this text')
    a = p.parse_args(argv)
    if not os.path.isdir(PLAYWRIGHT):
        sys.exit('playwright-core non trovato: esegui prima make npm-e2e')
    binario, schema = bench_pagine.binario_e_schema(a.binario)
    radice, home, chiave = bench_pagine.cartella_di_lavoro('caricamento')
    server = None
    try:
        appdata, percorso_db, riepilogo, _, _ = archivio_grande(radice, schema, a.scala)
        bench_pagine.aggiungi_ricevute(percorso_db)
        pagine = [x for x in bench_pagine.pagine_del_programma(percorso_db, datetime.date.today())
                  if not a.solo or a.solo in x]
        server = bench_pagine.Server(binario, appdata, home, chiave)
        server.avvia()
        script = os.path.join(radice, 'carica.js')
        with open(script, 'w') as f:
            f.write(NODE)
        nome, valore = server.programma.cookie.split('=', 1)
        r = subprocess.run(['node', script, os.path.abspath(PLAYWRIGHT), CHROMIUM, server.origine, nome, valore,
                            str(a.volte), json.dumps(pagine)], capture_output=True, text=True, check=False)
        if r.returncode != 0:
            sys.exit('Chromium non ha caricato le pagine:\n' + r.stderr)
        tempi = json.loads(r.stdout.strip().splitlines()[-1])
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    print(f'Archivio: {riepilogo["immobili"]} immobili, {riepilogo["rate"]} rate; Chromium, {a.volte} caricamenti per '
          f'pagina dopo due non misurati; loadEventEnd in ms (obiettivo < {OBIETTIVO_MS} ms).')
    larga = max(12, max(len(x) for x in pagine))
    print(f'{"pagina":{larga}} {"mediana":>8} {"massimo":>8}  esito')
    for percorso in pagine:
        t = tempi[percorso]
        med = statistics.median(t)
        print(f'{percorso:{larga}} {med:8.1f} {max(t):8.1f}  {"entro" if med < OBIETTIVO_MS else "OLTRE"}')
    print(f'Carico della macchina: {" ".join(f"{x:.2f}" for x in os.getloadavg())}')


if __name__ == '__main__':
    main()
