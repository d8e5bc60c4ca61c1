#!/usr/bin/python3
"""Latency of the registry lists, their searches and the municipality lookups on a large store.

    /usr/bin/python3 bench/bench_anagrafica.py [BINARY] [--richieste N] [--riscaldamento N]

BINARY defaults to build/velmora; build it in Release. The large store of genera_dati.py
(100 properties, 300 contracts, 30,000 instalments, 3,000 stays) gets 5,000 more tenants and
20,000 more guests, made deterministically; the program then runs in web mode (a free port,
VELMORA_HEADLESS=1) on a temporary data folder, removed at the end. Each page is asked N times
in sequence on one keep-alive connection after a few untimed requests; the median and the
99th percentile are printed beside the 15 ms target; a slow page stops after --limite seconds
with the requests timed so far (column n). A page that does not answer 200, or still shows the
"coming soon" notice, is reported as "non disponibile". Nothing is asserted.
"""

import argparse
import datetime as dt
import http.client
import os
import random
import shutil
import statistics
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genera_dati  # noqa: E402
from bench_avvio import Server, controlla_binario, percentile  # noqa: E402

N_INQUILINI_EXTRA = 5000
N_OSPITI_EXTRA = 20000
OBIETTIVO_S = 0.015
SEGNAPOSTO = 'sarà disponibile in un prossimo aggiornamento'

# (label, path, query)
PAGINE = [
    ('Immobili, elenco', '/immobili/', None),
    ('Immobili, ricerca', '/immobili/', 'roma'),
    ('Inquilini, elenco', '/inquilini/', None),
    ('Inquilini, ricerca', '/inquilini/', 'rossi'),
    ('Ospiti, elenco', '/ospiti/', None),
    ('Ospiti, ricerca', '/ospiti/', 'rossi'),
    ('Lookup comuni catastali', '/immobili/lookup/belfiore', 'San'),
    ('Lookup comuni Alloggiati', '/ospiti/lookup/comuni', 'San'),
]

COGNOMI = genera_dati.COGNOMI + ['Müller', "D'Angelo", 'Dell’Orto', 'Nguyễn', 'Петров', 'O\'Brien']
NOMI = genera_dati.NOMI + ['Zoë', 'Jürgen', 'Анна', 'Chloé']


def aggiungi_anagrafiche(percorso_db, oggi, seme):
    """Appends the extra tenants and guests after the generator's own rows."""
    import sqlite3
    rnd = random.Random(seme + 1)
    db = sqlite3.connect(percorso_db)
    inserito = (oggi - dt.timedelta(days=400)).isoformat()
    primo = db.execute('SELECT COALESCE(MAX(id), 0) FROM inquilini').fetchone()[0] + 1
    inquilini = []
    for i in range(primo, primo + N_INQUILINI_EXTRA):
        cognome, nome = rnd.choice(COGNOMI), rnd.choice(NOMI)
        nascita = dt.date(rnd.randint(1945, 2004), rnd.randint(1, 12), rnd.randint(1, 28))
        citta = rnd.choice(genera_dati.CITTA)
        inquilini.append((i, cognome, nome, None, nascita.isoformat(), citta[0], citta[1], 'IT', 'IDENT',
                          f'CB{i:06d}ZZ', 'Comune', nascita.replace(year=nascita.year + 25).isoformat(),
                          f'34{i:08d}', f'inquilino{i}@example.it', f'{rnd.choice(genera_dati.VIE)} {rnd.randint(1, 99)}',
                          'Nota di prova' if rnd.random() < 0.1 else None, inserito))
    db.executemany('INSERT INTO inquilini (id, cognome, nome, codice_fiscale, data_nascita, luogo_nascita, '
                   'provincia_nascita, nazionalita, tipo_documento, numero_documento, luogo_rilascio_doc, '
                   'data_rilascio_doc, telefono, email, indirizzo_residenza, note, data_inserimento) '
                   'VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)', inquilini)

    primo = db.execute('SELECT COALESCE(MAX(id), 0) FROM ospiti').fetchone()[0] + 1
    ospiti = []
    for o in range(primo, primo + N_OSPITI_EXTRA):
        straniero = rnd.random() < 0.4
        ospiti.append((o, rnd.choice(COGNOMI), rnd.choice(NOMI), rnd.choice('MF'),
                       dt.date(rnd.randint(1940, 2015), rnd.randint(1, 12), rnd.randint(1, 28)).isoformat(),
                       None if straniero else '058091000', None if straniero else 'ROMA',
                       'EE' if straniero else 'RM', '100000216' if straniero else None,
                       '100000216' if straniero else '100000100', 'PASOR' if straniero else 'IDENT',
                       f'DX{o:07d}', '100000216' if straniero else '058091000', None, None, None, None, inserito))
    db.executemany('INSERT INTO ospiti (id, cognome, nome, sesso, data_nascita, comune_nascita_cod, '
                   'comune_nascita_nome, provincia_nascita, stato_nascita_cod, cittadinanza_cod, tipo_documento, '
                   'numero_documento, luogo_rilascio_cod, data_rilascio_doc, telefono, email, note, '
                   'data_inserimento) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)', ospiti)
    db.commit()
    totali = (db.execute('SELECT COUNT(*) FROM inquilini').fetchone()[0],
              db.execute('SELECT COUNT(*) FROM ospiti').fetchone()[0])
    db.close()
    return totali


def archivio_grande(radice, schema, scala=1):
    """The large store (`scala` times larger: genera_dati.py --scala) with the extra tenants and
    guests in a new APPDATA under `radice`.

    Returns (appdata, database path, the generator's summary, extra tenants, extra guests)."""
    print('Genero l\'archivio grande…', file=sys.stderr)
    appdata = os.path.join(radice, 'appdata')
    os.makedirs(os.path.join(appdata, 'Velmora'))
    percorso_db = os.path.join(appdata, 'Velmora', 'database.db')
    oggi = dt.date.today()
    riepilogo = genera_dati.genera(percorso_db, schema, oggi, genera_dati.SEME, scala)
    inquilini, ospiti = aggiungi_anagrafiche(percorso_db, oggi, genera_dati.SEME)
    return appdata, percorso_db, riepilogo, inquilini, ospiti


def misura(server, percorso, n, riscaldamento, limite_s):
    """Seconds of each of n sequential GETs on one keep-alive connection, or the reason
    why the page cannot be measured. A slow page stops after limite_s seconds with the
    requests timed so far."""
    c = server.connessione(timeout=300)
    try:
        c.request('GET', percorso, headers=server.intestazioni())
        r = c.getresponse()
        corpo = r.read()
        if r.status != 200:
            return None, f'risponde {r.status}', 0, 0
        if SEGNAPOSTO.encode() in corpo:
            return None, 'pagina segnaposto', 0, 0

        def chiedi():
            # A keep-alive connection that the server has just closed is opened again,
            # as a browser does; the time of the retried request includes the new connection.
            for tentativo in (1, 2):
                inizio = time.perf_counter()
                try:
                    c.request('GET', percorso, headers=server.intestazioni())
                    r = c.getresponse()
                    corpo = r.read()
                    return time.perf_counter() - inizio, r, corpo, tentativo > 1
                except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                    c.close()
                    if tentativo == 2:
                        raise

        # Warm-up, cut short on a slow page so that its time goes to the timed requests.
        fine_riscaldamento = time.monotonic() + limite_s / 4
        for _ in range(riscaldamento):
            if time.monotonic() > fine_riscaldamento:
                break
            chiedi()
        tempi, riaperture = [], 0
        fine = time.monotonic() + limite_s
        while len(tempi) < n and (not tempi or time.monotonic() < fine):
            durata, r, corpo, riaperta = chiedi()
            if r.status != 200:
                return None, f'risponde {r.status} alla richiesta {len(tempi) + 1}', 0, 0
            if r.will_close or riaperta:
                riaperture += 1
            tempi.append(durata)
        return tempi, None, len(corpo), riaperture
    finally:
        c.close()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('binario', nargs='?', default='build/velmora', help='the velmora binary (default: %(default)s)')
    p.add_argument('--richieste', type=int, default=300, help='timed requests per page (default: %(default)s)')
    p.add_argument('--riscaldamento', type=int, default=20, help='untimed requests first (default: %(default)s)')
    p.add_argument('--limite', type=float, default=60.0,
                   help='seconds after which a slow page stops being asked (default: %(default)s)')
    a = p.parse_args(argv)
    binario, schema = controlla_binario(a.binario)

    radice = tempfile.mkdtemp(prefix='velmora-bench-anagrafica-')
    home = os.path.join(radice, 'home')
    os.makedirs(home)
    server = None
    risultati = []
    try:
        appdata, _, riepilogo, inquilini, ospiti = archivio_grande(radice, schema)

        server = Server(binario, appdata, home)
        server.avvia()  # the first start also loads the official lookup lists
        for nome, percorso, q in PAGINE:
            if q is not None:
                percorso += '?q=' + urllib.parse.quote(q)
            print(f'{nome}: {percorso}', file=sys.stderr)
            risultati.append((nome, percorso) + misura(server, percorso, a.richieste, a.riscaldamento, a.limite))
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    print()
    print(f'Archivio: {riepilogo["immobili"]} immobili, {riepilogo["rate"]} rate, {riepilogo["soggiorni"]} soggiorni, '
          f'{inquilini} inquilini, {ospiti} ospiti; {a.richieste} richieste per pagina, keep-alive.')
    print(f'{"Pagina":26} {"percorso":34} {"n":>5} {"mediana":>10} {"p99":>10} {"KiB":>7} {"obiettivo":>10}  esito')
    print('-' * 116)
    for nome, percorso, tempi, motivo, byte, riaperture in risultati:
        if tempi is None:
            print(f'{nome:26} {percorso:34} {"":>5} {"non disponibile":>21} {"":>7} {"< 15 ms":>10}  ({motivo})')
            continue
        med = statistics.median(tempi)
        nota = f' (connessione riaperta {riaperture} volte)' if riaperture else ''
        print(f'{nome:26} {percorso:34} {len(tempi):5d} {med * 1000:7.2f} ms {percentile(tempi, 99) * 1000:7.2f} ms '
              f'{byte / 1024:7.1f} {"< 15 ms":>10}  {"entro" if med < OBIETTIVO_S else "OLTRE"}{nota}')


if __name__ == '__main__':
    main()
