#!/usr/bin/python3
"""Stay page, stay list and occupancy calendar against the bare time of their SQL; police file and
guest data sheet of a stay of 20 guests.

    /usr/bin/python3 bench/bench_soggiorni.py [BINARY] [--richieste N] [--riscaldamento N]
                                              [--ripetizioni N] [--documenti N]

BINARY defaults to build/velmora; build it in Release. On the large store of bench_anagrafica.py
(3,000 stays, 22,000 guests), with one more stay of 20 complete guests, the program runs in web
mode on a temporary data folder and the pages are asked as Chromium asks for them (see
bench_pagine.py): /soggiorni/, that stay's page and the occupancy calendar of the current month.
For each page: median and 99th percentile of N sequential requests on one keep-alive connection,
beside the median time of the same request's SQL statements replayed by ripeti_sql.cpp. Targets:
median under 10 ms and under twice the SQL time plus 1 ms.

Then the documents of the 20-guest stay, each written anew at every request: the police file
downloaded (/genera-txt) and the data sheet PDF (/pdf-dati; no viewer is started, the program runs
with VELMORA_HEADLESS=1), median and 99th percentile of --documenti requests. Nothing is asserted.
"""

import datetime as dt
import os
import shutil
import sqlite3
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_anagrafica import archivio_grande  # noqa: E402
from bench_pagine import (Server, aggiungi_sql, argomenti_pagine, binario_e_schema, cartella_di_lavoro, chiedi,
                          compila_helper, misura_pagine, quantile)  # noqa: E402

OBIETTIVO_MS = 10.0
N_OSPITI = 20


def prepara_archivio(percorso_db, oggi):
    """A stay arriving today with N_OSPITI guests made complete for the police file (a head, then
    members of the family). Returns its id."""
    db = sqlite3.connect(percorso_db)
    (immobile,) = db.execute('SELECT MIN(id) FROM immobili WHERE attivo = 1').fetchone()
    partenza = oggi + dt.timedelta(days=4)
    cur = db.execute("INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, ora_arrivo, data_partenza, numero_notti, "
                     "numero_ospiti, canone_totale, regime_fiscale, fonte_prenotazione, stato, alloggiati_inviato, "
                     "data_inserimento) VALUES (?, ?, '14:00', ?, 4, ?, 820, 'cedolare_21', 'booking', 'confermato', "
                     "0, ?)", (immobile, oggi.isoformat(), partenza.isoformat(), N_OSPITI, oggi.isoformat()))
    soggiorno = cur.lastrowid
    ospiti = [r[0] for r in db.execute('SELECT id FROM ospiti ORDER BY id DESC LIMIT ?', (N_OSPITI,))]
    db.executemany("UPDATE ospiti SET sesso = 'F', data_nascita = '1985-03-04', comune_nascita_cod = NULL, "
                   "provincia_nascita = 'EE', stato_nascita_cod = '100000215', cittadinanza_cod = '100000215', "
                   "tipo_documento = 'PASOR', numero_documento = 'YA' || id, luogo_rilascio_cod = '100000215' "
                   "WHERE id = ?", [(o,) for o in ospiti])
    db.executemany('INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (?, ?, ?)',
                   [(soggiorno, o, 'capo_famiglia' if i == 0 else 'familiare') for i, o in enumerate(ospiti)])
    db.commit()
    db.close()
    return soggiorno


def documento(server, percorso, n):
    """Seconds of n sequential GETs of a document endpoint, and the size of its answer."""
    c = server.connessione()
    tempi, dimensione = [], 0
    try:
        for _ in range(n):
            durata, r, corpo, c = chiedi(server, c, percorso)
            if r.status != 200:
                sys.exit(f'{percorso} ha risposto {r.status}')
            if b'"ok":false' in corpo.replace(b' ', b''):
                sys.exit(f'{percorso}: {corpo.decode(errors="replace")}')
            tempi.append(durata)
            dimensione = len(corpo)
    finally:
        c.close()
    return tempi, dimensione


def main(argv=None):
    p = argomenti_pagine(__doc__.splitlines()[0])
    p.add_argument('--documenti', type=int, default=50, help='timed requests per document (default: %(default)s)')
    a = p.parse_args(argv)
    binario, schema = binario_e_schema(a.binario)

    radice, home, chiave = cartella_di_lavoro('soggiorni')
    server = None
    risultati, documenti = {}, {}
    oggi = dt.date.today()
    try:
        helper = compila_helper(radice)
        appdata, percorso_db, riepilogo, _, _ = archivio_grande(radice, schema)
        soggiorno = prepara_archivio(percorso_db, oggi)
        db = sqlite3.connect(percorso_db)
        n_soggiorni, n_ospiti = (db.execute('SELECT COUNT(*) FROM soggiorni_brevi').fetchone()[0],
                                 db.execute('SELECT COUNT(*) FROM ospiti').fetchone()[0])
        db.close()
        pagine = ['/soggiorni/', f'/soggiorni/{soggiorno}', f'/soggiorni/calendario?anno={oggi.year}&mese={oggi.month}']

        server = Server(binario, appdata, home, chiave)
        server.avvia()
        risultati = misura_pagine(server, pagine, a.richieste, a.riscaldamento)
        for nome, fine in (('file di polizia (.txt)', 'genera-txt'), ('scheda dati (PDF)', 'pdf-dati')):
            print(f'documento {fine}', file=sys.stderr)
            documento(server, f'/soggiorni/{soggiorno}/{fine}', 3)  # the first in the process is slower
            documenti[nome] = documento(server, f'/soggiorni/{soggiorno}/{fine}', a.documenti)
        server.ferma()

        server = None
        traccia = os.path.join(radice, 'traccia.jsonl')
        aggiungi_sql(risultati, Server(binario, appdata, home, chiave, traccia=traccia), traccia, helper, percorso_db,
                     a.ripetizioni)
        dati = os.path.join(appdata, 'Velmora', 'export', 'alloggiati')
        file_scritti = {f: os.path.getsize(os.path.join(dati, f)) for f in sorted(os.listdir(dati))}
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    print()
    print(f'Archivio: {riepilogo["immobili"]} immobili, {n_soggiorni} soggiorni, {n_ospiti} ospiti; '
          f'{a.richieste} richieste per pagina con le intestazioni di Chromium, keep-alive; tempi in ms.')
    print(f'{"pagina":42} {"cod.":>5} {"mediana":>8} {"p99":>7} {"istr.":>5} {"SQL":>6} {"2×SQL+1":>8}  esito')
    print('-' * 104)
    for percorso, r in risultati.items():
        med, p99 = statistics.median(r['tempi']) * 1000, quantile(r['tempi'], 0.99) * 1000
        sql = r['sql'][0] * 1000
        soglia = 2 * sql + 1
        esito = 'entro' if med < OBIETTIVO_MS and med < soglia else 'OLTRE'
        print(f'{percorso:42} {r["codifica"] or "-":>5} {med:8.2f} {p99:7.2f} {len(r["istruzioni"]):5d} {sql:6.2f} '
              f'{soglia:8.2f}  {esito} (< {OBIETTIVO_MS:.0f} ms e < 2×SQL+1)')
    print()
    print(f'Documenti di un soggiorno di {N_OSPITI} ospiti, scritti a ogni richiesta ({a.documenti} richieste):')
    for nome, (tempi, dimensione) in documenti.items():
        print(f'  {nome:24} mediana {statistics.median(tempi) * 1000:7.2f} ms, p99 {quantile(tempi, 0.99) * 1000:7.2f} ms'
              f' (risposta {dimensione} byte)')
    for nome, dimensione in file_scritti.items():
        print(f'  scritto: {nome} ({dimensione} byte)')
    print(f'Carico della macchina: {" ".join(f"{x:.2f}" for x in os.getloadavg())}')


if __name__ == '__main__':
    main()
