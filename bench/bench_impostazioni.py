#!/usr/bin/python3
"""Settings page against its floor: the bare time of its SQL plus serving a static file of its size.

    /usr/bin/python3 bench/bench_impostazioni.py [BINARY] [--richieste N] [--riscaldamento N] [--ripetizioni N]

BINARY defaults to build/velmora; build it in Release. On the large store of bench_anagrafica.py,
with 24 ISTAT variations and a full backup folder (30 daily backups and 5 manual ones, small files:
the page lists them, it does not open them), the program runs in web mode on a temporary data folder
and /impostazioni/ is asked as Chromium asks for it (see bench_pagine.py). The page is timed
(median and 99th percentile of N sequential requests on one keep-alive connection), then a static
file of the page's uncompressed size on the same server, and the page's statements, captured from a
tracing start, are replayed bare by ripeti_sql.cpp. Floor = SQL median + static median; the ratio
page / floor is the figure to keep under 2. Nothing is asserted.
"""

import datetime as dt
import os
import shutil
import sqlite3
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_anagrafica import archivio_grande  # noqa: E402
from bench_pagine import (Server, aggiungi_sql, argomenti_pagine, binario_e_schema, cartella_di_lavoro,
                          compila_helper, html_della_pagina, misura_pagine, quantile)  # noqa: E402

PAGINA = '/impostazioni/'
OBIETTIVO = 2.0


def prepara_archivio(appdata, percorso_db):
    """ISTAT variations of two years and a backup folder as full as it gets."""
    db = sqlite3.connect(percorso_db)
    db.executemany('INSERT OR REPLACE INTO variazioni_istat (anno, mese, variazione_pct, fonte) '
                   "VALUES (?, ?, ?, 'manuale')",
                   [(2023 + i // 12, 1 + i % 12, round(0.1 * (i % 17), 1)) for i in range(24)])
    db.commit()
    db.close()
    cartella = os.path.join(appdata, 'Velmora', 'backup')
    os.makedirs(cartella, exist_ok=True)
    oggi = dt.date.today()
    nomi = [f'backup_{oggi - dt.timedelta(days=i + 1)}.db' for i in range(30)]
    nomi += [f'backup_manuale_{oggi - dt.timedelta(days=7 * i)}.db' for i in range(5)]
    for nome in nomi:
        with open(os.path.join(cartella, nome), 'wb') as f:
            f.write(b'SQLite format 3\0' + bytes(4080))


def main(argv=None):
    p = argomenti_pagine(__doc__.splitlines()[0])
    a = p.parse_args(argv)
    binario, schema = binario_e_schema(a.binario)
    statico = os.path.join(os.path.dirname(binario), 'share', 'velmora', 'static', '_banco_impostazioni.html')

    radice, home, chiave = cartella_di_lavoro('impostazioni')
    server = None
    try:
        helper = compila_helper(radice)
        appdata, percorso_db, riepilogo, _, _ = archivio_grande(radice, schema)
        prepara_archivio(appdata, percorso_db)

        server = Server(binario, appdata, home, chiave)
        server.avvia()
        html = html_della_pagina(server, PAGINA)
        with open(statico, 'wb') as f:
            f.write(html)
        risultati = misura_pagine(server, [PAGINA, '/static/_banco_impostazioni.html'], a.richieste,
                                  a.riscaldamento)
        server.ferma()
        server = None

        pagina = {PAGINA: risultati[PAGINA]}
        traccia = os.path.join(radice, 'traccia.jsonl')
        aggiungi_sql(pagina, Server(binario, appdata, home, chiave, traccia=traccia), traccia, helper, percorso_db,
                     a.ripetizioni)
    finally:
        if server:
            server.ferma()
        if os.path.exists(statico):
            os.remove(statico)
        shutil.rmtree(radice, ignore_errors=True)

    r = pagina[PAGINA]
    med, p99 = statistics.median(r['tempi']) * 1000, quantile(r['tempi'], 0.99) * 1000
    sql = r['sql'][0] * 1000
    fisso = statistics.median(risultati['/static/_banco_impostazioni.html']['tempi']) * 1000
    pavimento = sql + fisso
    print()
    print(f'Archivio: {riepilogo["immobili"]} immobili, {riepilogo["rate"]} rate, 24 variazioni ISTAT, 35 backup; '
          f'{a.richieste} richieste con le intestazioni di Chromium, keep-alive; tempi in ms.')
    print(f'{"pagina":15} {"KiB":>6} {"cod.":>5} {"mediana":>8} {"p99":>7} {"istr.":>5} {"SQL":>6} {"statico":>8} '
          f'{"pavim.":>7} {"rapp.":>6}  esito')
    print('-' * 92)
    print(f'{PAGINA:15} {len(html) / 1024:6.1f} {r["codifica"] or "-":>5} {med:8.2f} {p99:7.2f} '
          f'{len(r["istruzioni"]):5d} {sql:6.2f} {fisso:8.2f} {pavimento:7.2f} {med / pavimento:5.2f}x  '
          f'{"entro" if med / pavimento < OBIETTIVO else "OLTRE"} (< {OBIETTIVO:.0f}x)')
    print(f'Carico della macchina: {" ".join(f"{x:.2f}" for x in os.getloadavg())}')


if __name__ == '__main__':
    main()
