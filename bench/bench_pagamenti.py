#!/usr/bin/python3
"""Payment calendar, receipt list and recording a payment with its receipt, on the large store.

    /usr/bin/python3 bench/bench_pagamenti.py [BINARY] [--richieste N] [--riscaldamento N] [--ripetizioni N]
                                              [--registrazioni N] [--scala N]

BINARY defaults to build/velmora; build it in Release. On the large store of bench_anagrafica.py
(300 contracts, 30,000 instalments), with a receipt added for every paid instalment (about 24,000,
numbered per year, so a year holds a few thousand and the list pages by 100), the program runs in
web mode on a temporary data folder and the pages are asked as Chromium asks for them (see
bench_pagine.py): the calendar of the current month (/pagamenti/, with every overdue instalment) and
the receipt list (/ricevute/, and one year of it). For each page: median and 99th percentile of N
sequential requests on one keep-alive connection and the server's processor time per request,
beside the median and processor time of the same request's SQL statements replayed by ripeti_sql.cpp
(the processor times depend less on the machine's load). Targets: median under 10 ms and under twice the SQL time
plus 1 ms.

Then recording: --registrazioni unpaid instalments, each recorded once through the payment form
with a receipt asked for (a new numbered receipt and its PDF written each time), timed from
sending the form to the redirect received. Target: median under 30 ms. With --scala N the store is
N times larger (genera_dati.py --scala): recording should cost the same on both. Nothing is asserted.
"""

import os
import shutil
import sqlite3
import statistics
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_anagrafica import archivio_grande  # noqa: E402
from bench_pagine import (Server, aggiungi_ricevute, aggiungi_sql, argomenti_pagine, binario_e_schema,
                          cartella_di_lavoro, compila_helper, misura_pagine, quantile)  # noqa: E402

OBIETTIVO_MS = 10.0
OBIETTIVO_REGISTRAZIONE_MS = 30.0


def da_registrare(percorso_db, quante):
    """Unpaid instalments due from today on, a few of each contract."""
    db = sqlite3.connect(percorso_db)
    righe = db.execute("SELECT id FROM pagamenti WHERE data_pagamento IS NULL AND data_scadenza >= date('now') "
                       "ORDER BY data_scadenza, id LIMIT ?", (quante,)).fetchall()
    db.close()
    return [r[0] for r in righe]


def proprietario(percorso_db):
    """The landlord's name and fiscal code, which a receipt needs before it is issued."""
    db = sqlite3.connect(percorso_db)
    for chiave, valore in (('nome_proprietario', 'Mario Bianchi'), ('codice_fiscale_proprietario', 'BNCMRA70A01H501Y')):
        db.execute("INSERT INTO impostazioni (chiave, valore) VALUES (?, ?) "
                   "ON CONFLICT(chiave) DO UPDATE SET valore = excluded.valore", (chiave, valore))
    db.commit()
    db.close()


def registra(server, rate):
    """Milliseconds of each recording with its receipt, and the receipts that now have a PDF."""
    c = server.connessione()
    intestazioni = dict(server.intestazioni(), **{'Content-Type': 'application/x-www-form-urlencoded',
                                                  'Origin': f'http://{server.host}',
                                                  'Accept-Encoding': 'identity'})
    tempi = []
    for i, rata in enumerate(rate):
        corpo = urllib.parse.urlencode([('data_pagamento', ''), ('importo_pagato', f'{600 + i % 50},00'),
                                        ('metodo_pagamento', 'Bonifico bancario'), ('riferimento', f'CRO{i:06d}'),
                                        ('genera_ricevuta', '1')])
        inizio = time.perf_counter()
        c.request('POST', f'/pagamenti/{rata}/registra', body=corpo, headers=intestazioni)
        r = c.getresponse()
        r.read()
        tempi.append((time.perf_counter() - inizio) * 1000)
        if r.status not in (302, 303):
            sys.exit(f'la registrazione ha risposto {r.status}')
    c.close()
    return tempi


def main(argv=None):
    p = argomenti_pagine(__doc__.splitlines()[0])
    p.add_argument('--registrazioni', type=int, default=200, help='payments recorded (default: %(default)s)')
    p.add_argument('--scala', type=int, default=1,
                   help='the store this many times the large one (genera_dati.py --scala; default: %(default)s)')
    a = p.parse_args(argv)
    binario, schema = binario_e_schema(a.binario)

    radice, home, chiave = cartella_di_lavoro('pagamenti')
    server = None
    risultati = {}
    try:
        helper = compila_helper(radice)
        appdata, percorso_db, riepilogo, _, _ = archivio_grande(radice, schema, a.scala)
        n_ricevute, anno = aggiungi_ricevute(percorso_db)
        proprietario(percorso_db)
        pagine = ['/pagamenti/', '/ricevute/', f'/ricevute/?anno={anno}']

        server = Server(binario, appdata, home, chiave)
        server.avvia()
        risultati = misura_pagine(server, pagine, a.richieste, a.riscaldamento)
        server.ferma()

        server = None
        traccia = os.path.join(radice, 'traccia.jsonl')
        aggiungi_sql(risultati, Server(binario, appdata, home, chiave, traccia=traccia), traccia, helper, percorso_db,
                     a.ripetizioni)

        print('registrazioni', file=sys.stderr)
        rate = da_registrare(percorso_db, a.registrazioni + 10)
        server = Server(binario, appdata, home, chiave)
        server.avvia()
        registra(server, rate[:10])  # a first receipt in a process lays out fonts: not timed
        tempi_reg = registra(server, rate[10:])
        server.ferma()
        server = None
        db = sqlite3.connect(percorso_db)
        (con_pdf,) = db.execute('SELECT COUNT(*) FROM ricevute WHERE pdf_path IS NOT NULL').fetchone()
        db.close()
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    print()
    print(f'Archivio: {riepilogo["immobili"]} immobili, {riepilogo["rate"]} rate, {n_ricevute} ricevute; '
          f'{a.richieste} richieste per pagina con le intestazioni di Chromium, keep-alive; tempi in ms.')
    print(f'{"pagina":22} {"cod.":>5} {"mediana":>8} {"p99":>7} {"CPU":>6} {"istr.":>5} {"SQL":>6} {"CPU SQL":>7} '
          f'{"2×SQL+1":>8}  esito')
    print('-' * 100)
    for percorso, r in risultati.items():
        med, p99 = statistics.median(r['tempi']) * 1000, quantile(r['tempi'], 0.99) * 1000
        sql = r['sql'][0] * 1000
        soglia = 2 * sql + 1
        esito = 'entro' if med < OBIETTIVO_MS and med < soglia else 'OLTRE'
        print(f'{percorso:22} {r["codifica"] or "-":>5} {med:8.2f} {p99:7.2f} {r["cpu"] * 1000:6.2f} '
              f'{len(r["istruzioni"]):5d} {sql:6.2f} {r["sql"][2] * 1000:7.2f} {soglia:8.2f}  '
              f'{esito} (< {OBIETTIVO_MS:.0f} ms e < 2×SQL+1)')
    med = statistics.median(tempi_reg)
    print()
    print(f'Registrazione di un pagamento con ricevuta e PDF ({len(tempi_reg)} rate, dopo 10 non misurate): '
          f'mediana {med:.2f} ms, p99 {quantile(tempi_reg, 0.99):.2f} ms, min {min(tempi_reg):.2f}, '
          f'max {max(tempi_reg):.2f}; {"entro" if med < OBIETTIVO_REGISTRAZIONE_MS else "OLTRE"} (< 30 ms); '
          f'PDF scritti: {con_pdf}')
    print(f'Carico della macchina: {" ".join(f"{x:.2f}" for x in os.getloadavg())}')


if __name__ == '__main__':
    main()
