#!/usr/bin/python3
"""Receipt PDF: the program's writer against Debian's Chromium printing the same receipt as HTML.

    /usr/bin/python3 bench/bench_ricevuta.py [BUILD_DIR] [--processi N] [--ripetizioni N]

BUILD_DIR defaults to build (a Release build). bench_ricevuta (built here with CMake) writes
the receipt of bench_ricevuta.cpp (650.00 with the stamp duty added, two tenants, method and
reference, a PNG logo and a JPEG signature). Two figures for each side, in one run:

- whole process: the median wall time of N runs that each start a process, write one receipt
  and exit (bench_ricevuta with no warm runs; `chromium --headless --print-to-pdf` on an HTML
  file with the same texts, the same fonts and the same two images);
- warm, in process: bench_ricevuta's median after its first receipt; for Chromium, when
  playwright-core is installed in tests/e2e, the median of page.pdf() on one open page.

Target: the program at least 10 times faster. Nothing is asserted.
"""

import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

QUI = os.path.dirname(os.path.abspath(__file__))
RADICE = os.path.dirname(QUI)
CHROMIUM = '/usr/lib/chromium/chromium'
ARGOMENTI = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--no-pdf-header-footer']

HTML = """<!doctype html><html lang="it"><head><meta charset="utf-8"><title>Ricevuta __NUMERO__</title>
<style>
@page {{ size: A4; margin: 20mm 22mm; }}
body {{ font-family: "Nimbus Sans", "Liberation Sans"; font-size: 10pt; line-height: 14pt; margin: 0; }}
h1 {{ font-size: 16pt; color: #1f4e79; margin: 0 0 4pt; }}
.s {{ font-size: 11pt; color: #666; margin: 0 0 2pt; }}
h2 {{ font-size: 10pt; color: #1f4e79; margin: 8pt 0 2pt; }}
p {{ margin: 0; }}
.i {{ font-size: 13pt; color: #1f4e79; margin: 6pt 0; }}
.p {{ font-size: 8pt; line-height: 11pt; color: #666; }}
table {{ margin: 30pt auto 0; border-collapse: collapse; }}
td {{ width: 80mm; vertical-align: bottom; padding: 3pt; }}
</style></head><body>
<img src="data:image/png;base64,{logo}" style="max-width:45mm;max-height:20mm;width:45mm;height:15mm;object-fit:contain">
<div style="height:6pt"></div>
<h1>RICEVUTA DI PAGAMENTO CANONE DI LOCAZIONE</h1>
<p class="s">N. __NUMERO__</p><p class="s">Data emissione: 05/03/2025</p><div style="height:10pt"></div>
<h2>IL SOTTOSCRITTO</h2>
<p><b>Mario Bianchi</b><br>Codice Fiscale: BNCMRA70A01H501U<br>Residente in: Via Po 3, Torino</p>
<h2>DICHIARA DI AVER RICEVUTO DA:</h2>
<p><b>Rossi Anna, Verdi Luca</b><br>Codice Fiscale: RSSNNA80A41H501X</p>
<p class="i">LA SOMMA DI EURO: <b>€&nbsp;__TOTALE__</b></p>
<p class="p">Canone €&nbsp;__IMPORTO__ + marca da bollo €&nbsp;2,00 = <b>€&nbsp;__TOTALE__</b></p>
<h2>A TITOLO DI:</h2><p>Canone di locazione per il periodo: 01/03/2025 – 31/03/2025</p>
<h2>Per l'immobile sito in:</h2><p>Via Roma 10, 00100 Roma (RM)</p>
<div style="height:6pt"></div><p>Modalità di pagamento: Bonifico<br>Riferimento: CRO 42</p>
<div style="height:8pt"></div><p class="p">Marca da bollo da €&nbsp;2,00 applicata ai sensi del D.P.R. 642/1972.</p>
<table><tr><td>Roma, 05/03/2025</td><td style="text-align:right">
<img src="data:image/jpeg;base64,{firma}" style="width:45mm;height:15mm;object-fit:contain"><br>
<span class="p">Firma del locatore</span></td></tr></table>
</body></html>
"""

NODE = r"""
// One open page; for each number read, the receipt's HTML with that number and its amount is
// set as the page's content and printed; the milliseconds of both are written back.
const { chromium } = require(process.argv[2]);
const fs = require('fs');
const readline = require('readline');
(async () => {
  const modello = fs.readFileSync(process.argv[3], 'utf8');
  const b = await chromium.launch({ executablePath: process.argv[4], headless: true,
                                    args: JSON.parse(process.argv[5]) });
  const page = await b.newPage();
  const euro = (x) => x.toFixed(2).replace('.', ',');
  const stampa = async (n) => {
    const importo = 600 + n % 97;
    const html = modello.replaceAll('__NUMERO__', 'RIC-2025-' + String(n).padStart(4, '0'))
      .replaceAll('__IMPORTO__', euro(importo)).replaceAll('__TOTALE__', euro(importo + 2));
    const t0 = process.hrtime.bigint();
    await page.setContent(html);
    await page.pdf({ format: 'A4', preferCSSPageSize: true, printBackground: true });
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  await stampa(0);
  console.log('pronto');
  for await (const riga of readline.createInterface({ input: process.stdin })) {
    console.log((await stampa(Number(riga))).toFixed(3));
  }
  await b.close();
})();
"""


def alternati(comandi, n, cartella):
    """Medians (ms) of n receipts from each long-lived process in `comandi`, which take turns:
    each is sent a receipt number on a line and answers with its milliseconds."""
    processi = []
    try:
        for comando, ambiente in comandi:
            pr = subprocess.Popen(comando, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=ambiente,
                                  cwd=cartella)
            pr.stdout.readline()  # the first receipt, cold, or "pronto"
            processi.append(pr)
        tempi = [[] for _ in processi]
        for i in range(1, n + 1):
            for k, pr in enumerate(processi):
                pr.stdin.write(f'{i}\n')
                pr.stdin.flush()
                tempi[k].append(float(pr.stdout.readline()))
        return [statistics.median(t) for t in tempi]
    finally:
        for pr in processi:
            pr.stdin.close()
            pr.wait(30)


def mediana_processi(comando, n):
    tempi = []
    for _ in range(n):
        t0 = time.perf_counter()
        subprocess.run(comando, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tempi.append((time.perf_counter() - t0) * 1000)
    return statistics.median(tempi)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('build', nargs='?', default='build', help='the build folder (default: %(default)s)')
    p.add_argument('--processi', type=int, default=9, help='whole-process runs per side (default: %(default)s)')
    p.add_argument('--ripetizioni', type=int, default=50, help='warm runs per side (default: %(default)s)')
    a = p.parse_args(argv)
    subprocess.run(['cmake', '--build', a.build, '--target', 'bench_ricevuta', '-j2'], check=True,
                   stdout=subprocess.DEVNULL)
    bench = os.path.join(os.path.abspath(a.build), 'bench_ricevuta')
    cartella = tempfile.mkdtemp(prefix='velmora-bench-ricevuta-')
    try:
        caldo = subprocess.run([bench, cartella, str(a.ripetizioni)], check=True, capture_output=True,
                               text=True).stdout.strip()
        print('velmora, in processo:\n  ' + caldo.replace('\n', '\n  '))
        velmora_processo = mediana_processi([bench, cartella, '0'], a.processi)

        def b64(nome):
            with open(os.path.join(cartella, nome), 'rb') as f:
                return base64.b64encode(f.read()).decode()
        html = os.path.join(cartella, 'ricevuta.html')
        with open(html, 'w', encoding='utf-8') as f:
            f.write(HTML.format(logo=b64('logo.png'), firma=b64('firma.jpeg')).replace('__NUMERO__', 'RIC-2025-0001')
                    .replace('__IMPORTO__', '650,00').replace('__TOTALE__', '652,00'))
        profilo = os.path.join(cartella, 'profilo')
        chromium_processo = mediana_processi(
            [CHROMIUM, *ARGOMENTI, '--user-data-dir=' + profilo, '--print-to-pdf=' + os.path.join(cartella, 'c.pdf'),
             'file://' + html], a.processi)
        print(f'processo intero (mediana di {a.processi}): velmora {velmora_processo:.1f} ms, '
              f'chromium {chromium_processo:.1f} ms, rapporto {chromium_processo / velmora_processo:.1f}x')

        playwright = os.path.join(RADICE, 'tests', 'e2e', 'node_modules', 'playwright-core')
        if shutil.which('node') and os.path.isdir(playwright):
            script = os.path.join(cartella, 'caldo.js')
            with open(script, 'w') as f:
                f.write(NODE)
            modello = os.path.join(cartella, 'modello.html')
            with open(modello, 'w', encoding='utf-8') as f:
                f.write(HTML.format(logo=b64('logo.png'), firma=b64('firma.jpeg')))
            velmora_caldo, chromium_caldo = alternati(
                [([bench, cartella, '--a-richiesta'], None),
                 (['node', script, playwright, modello, CHROMIUM, json.dumps(ARGOMENTI[1:])],
                  {**os.environ, 'HOME': cartella})], a.ripetizioni, cartella)
            print(f'in processo, caldo, alternati (mediana di {a.ripetizioni} ricevute nuove): velmora '
                  f'{velmora_caldo:.2f} ms, chromium setContent+pdf {chromium_caldo:.2f} ms, rapporto '
                  f'{chromium_caldo / velmora_caldo:.1f}x (obiettivo >= 10x)')
        else:
            print('chromium caldo: playwright-core non installato (make npm-e2e)')
    finally:
        shutil.rmtree(cartella, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
