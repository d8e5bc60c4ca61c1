#!/usr/bin/python3
"""Contract list and detail page against the bare time of their SQL; schedules of 300 leases.

    /usr/bin/python3 bench/bench_contratti.py [BINARY] [--richieste N] [--riscaldamento N] [--ripetizioni N]

BINARY defaults to build/velmora; build it in Release. On the large store of bench_anagrafica.py
(300 contracts, 30,000 instalments, 5,400 tenants), with one ISTAT variation added so that the
detail page shows its preview, the program runs in web mode on a temporary data folder and the
pages are asked as Chromium asks for them (see bench_pagine.py): /contratti/ and the detail page
of the contract with the most instalments. For each page: median and 99th percentile of N
sequential requests on one keep-alive connection, beside the median time of the same request's
SQL statements replayed by ripeti_sql.cpp. Targets: median under 10 ms and under twice the SQL
time plus 1 ms.

Then the schedules: bench_scadenze (built here with CMake in the binary's build folder) generates
the instalments of 300 four-year leases from scratch with the program's generator, one transaction
per lease (target under 1 s in all); and the same 300 leases saved through the contract form over
HTTP, each save generating its 48 instalments. Nothing is asserted.
"""

import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_anagrafica import archivio_grande  # noqa: E402
from bench_pagine import (Server, aggiungi_sql, argomenti_pagine, binario_e_schema, cartella_di_lavoro,
                          compila_helper, misura_pagine, quantile)  # noqa: E402

OBIETTIVO_MS = 10.0
OBIETTIVO_SCADENZE_S = 1.0
N_CONTRATTI = 300


def prepara_archivio(percorso_db):
    """One ISTAT variation, and the contract with the most instalments following ISTAT updates.
    Returns that contract's id."""
    db = sqlite3.connect(percorso_db)
    (id_contratto,) = db.execute('SELECT contratto_id FROM pagamenti GROUP BY contratto_id '
                                 'ORDER BY COUNT(*) DESC, contratto_id LIMIT 1').fetchone()
    db.execute("INSERT OR REPLACE INTO variazioni_istat (anno, mese, variazione_pct, fonte) "
               "VALUES (2025, 3, 1.7, 'manuale')")
    db.execute('UPDATE contratti SET aggiornamento_istat = 1 WHERE id = ?', (id_contratto,))
    db.commit()
    db.close()
    return id_contratto


def scadenze_dirette(binario, schema):
    """(contracts, rows, median, min, max ms with a commit per lease, the same in one transaction)
    of bench_scadenze, built on demand."""
    cartella_build = os.path.dirname(binario)
    subprocess.run(['cmake', '--build', cartella_build, '--target', 'bench_scadenze', '-j2'], check=True,
                   stdout=subprocess.DEVNULL)
    uscita = subprocess.run([os.path.join(cartella_build, 'bench_scadenze'), schema, str(N_CONTRATTI), '9'],
                            check=True, capture_output=True, text=True).stdout.split()
    return (int(uscita[0]), int(uscita[1])) + tuple(float(x) for x in uscita[2:8])


def salva_via_form(server, id_immobile, id_inquilino):
    """Seconds to save N_CONTRATTI four-year leases through the form, and the instalments made."""
    c = server.connessione()
    intestazioni = dict(server.intestazioni(), **{'Content-Type': 'application/x-www-form-urlencoded',
                                                  'Origin': f'http://{server.host}',
                                                  'Accept-Encoding': 'identity'})
    inizio = time.perf_counter()
    for i in range(N_CONTRATTI):
        anno, mese = 2022 + i % 2, 1 + i % 12
        fine = f'{anno + 3}-12-31' if mese == 1 else f'{anno + 4}-{mese - 1:02d}-28'
        corpo = urllib.parse.urlencode([
            ('immobile_id', id_immobile), ('canone_mensile', f'{600 + i},00'), ('data_inizio', f'{anno}-{mese:02d}-01'),
            ('data_fine', fine), ('giorno_scadenza_canone', str(1 + i % 28)),
            ('conduttore_id', f'i{id_inquilino}'), ('tipo_soggetto', 'conduttore')])
        c.request('POST', '/contratti/salva', body=corpo, headers=intestazioni)
        r = c.getresponse()
        r.read()
        if r.status != 303 and r.status != 302:
            sys.exit(f'il salvataggio ha risposto {r.status}')
    durata = time.perf_counter() - inizio
    c.close()
    return durata


def main(argv=None):
    p = argomenti_pagine(__doc__.splitlines()[0])
    a = p.parse_args(argv)
    binario, schema = binario_e_schema(a.binario)

    radice, home, chiave = cartella_di_lavoro('contratti')
    server = None
    risultati = {}
    try:
        helper = compila_helper(radice)
        appdata, percorso_db, riepilogo, _, _ = archivio_grande(radice, schema)
        id_contratto = prepara_archivio(percorso_db)
        pagine = ['/contratti/', f'/contratti/{id_contratto}']

        server = Server(binario, appdata, home, chiave)
        server.avvia()
        risultati = misura_pagine(server, pagine, a.richieste, a.riscaldamento)
        server.ferma()

        server = None
        traccia = os.path.join(radice, 'traccia.jsonl')
        aggiungi_sql(risultati, Server(binario, appdata, home, chiave, traccia=traccia), traccia, helper, percorso_db,
                     a.ripetizioni)

        print('scadenze dirette', file=sys.stderr)
        dirette = scadenze_dirette(binario, schema)

        # The same leases through the form, on a copy of the store without its contracts' load.
        print('salvataggi dal modulo', file=sys.stderr)
        db = sqlite3.connect(percorso_db)
        id_immobile = db.execute('SELECT MIN(id) FROM immobili').fetchone()[0]
        id_inquilino = db.execute('SELECT MIN(id) FROM inquilini').fetchone()[0]
        prima = db.execute('SELECT COUNT(*) FROM pagamenti').fetchone()[0]
        db.close()
        server = Server(binario, appdata, home, chiave)
        server.avvia()
        durata_form = salva_via_form(server, id_immobile, id_inquilino)
        server.ferma()
        server = None
        db = sqlite3.connect(percorso_db)
        fatte_form = db.execute('SELECT COUNT(*) FROM pagamenti').fetchone()[0] - prima
        db.close()
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    print()
    print(f'Archivio: {riepilogo["immobili"]} immobili, {riepilogo["rate"]} rate; {a.richieste} richieste per pagina '
          f'con le intestazioni di Chromium, keep-alive; tempi in ms.')
    print(f'{"pagina":16} {"cod.":>5} {"mediana":>8} {"p99":>7} {"istr.":>5} {"SQL":>6} {"2×SQL+1":>8}  esito')
    print('-' * 78)
    for percorso in risultati:
        r = risultati[percorso]
        med, p99 = statistics.median(r['tempi']) * 1000, quantile(r['tempi'], 0.99) * 1000
        sql = r['sql'][0] * 1000
        soglia = 2 * sql + 1
        esito = 'entro' if med < OBIETTIVO_MS and med < soglia else 'OLTRE'
        print(f'{percorso:16} {r["codifica"] or "-":>5} {med:8.2f} {p99:7.2f} {len(r["istruzioni"]):5d} {sql:6.2f} '
              f'{soglia:8.2f}  {esito} (< {OBIETTIVO_MS:.0f} ms e < 2×SQL+1)')
    contratti, righe, med, minimo, massimo, med_uno, min_uno, max_uno = dirette
    print()
    print(f'Scadenze di {contratti} contratti quadriennali da zero (genera_pagamenti), {righe} rate, 9 prove:')
    print(f'  una transazione per contratto: mediana {med:.1f} ms (min {minimo:.1f}, max {massimo:.1f}); '
          f'{"entro" if med < OBIETTIVO_SCADENZE_S * 1000 else "OLTRE"} (< 1 s)')
    print(f'  tutte in una transazione:      mediana {med_uno:.1f} ms (min {min_uno:.1f}, max {max_uno:.1f}); '
          f'{"entro" if med_uno < OBIETTIVO_SCADENZE_S * 1000 else "OLTRE"} (< 1 s)')
    print(f'Gli stessi {N_CONTRATTI} contratti salvati dal modulo via HTTP: {durata_form * 1000:.0f} ms in tutto, '
          f'{fatte_form} rate create')
    print(f'Carico della macchina: {" ".join(f"{x:.2f}" for x in os.getloadavg())}')


if __name__ == '__main__':
    main()
