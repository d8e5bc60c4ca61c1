#!/usr/bin/python3
"""Time and memory of the data tools on the large store: full export, restore, integrity check.

    /usr/bin/python3 bench/bench_manutenzione.py [BINARY] [--allegati N] [--kb K]

BINARY defaults to build/velmora; build it in Release. The large store of genera_dati.py (with
the extra tenants and guests of bench_anagrafica.py) gets N attachment files (default 1,000) of
random bytes, so that they do not compress. The program runs in web mode on a temporary data
folder (removed at the end) and each tool is asked over HTTP with a browser's headers:

- full export: first GET /impostazioni/esporta-tutto-genera (the archive written, JSON answer),
  then GET /impostazioni/esporta-tutto (written again and downloaded, read to the end); run on two
  fresh servers, with attachments of K and of 4×K kB, so that the growth of the server's peak
  memory (VmHWM of /proc/PID/status before and after) can be set beside the growth of the archive;
- restore: a manual backup of the large store downloaded, then uploaded to /impostazioni/ripristina;
- integrity check: GET /impostazioni/integrita.

For each: wall time, archive or file size, and the server's peak resident memory before and
after. Nothing is asserted.
"""

import argparse
import datetime as dt
import os
import shutil
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_anagrafica import archivio_grande  # noqa: E402
from bench_pagine import Server, binario_e_schema, cartella_di_lavoro  # noqa: E402


def scrivi_allegati(dati, n, kb):
    cartella = os.path.join(dati, 'allegati', 'inquilini')
    shutil.rmtree(cartella, ignore_errors=True)
    for i in range(n):
        sotto = os.path.join(cartella, str(i % 400 + 1))
        os.makedirs(sotto, exist_ok=True)
        with open(os.path.join(sotto, f'documento_{i}.pdf'), 'wb') as f:
            f.write(os.urandom(kb * 1024))


def get(server, percorso, destinazione=None):
    """Seconds, status and bytes read of one GET; the body is streamed to `destinazione` when given."""
    c = server.connessione()
    try:
        inizio = time.perf_counter()
        c.request('GET', percorso, headers=server.intestazioni())
        r = c.getresponse()
        letti = 0
        f = open(destinazione, 'wb') if destinazione else None
        try:
            while blocco := r.read(1 << 20):
                letti += len(blocco)
                if f:
                    f.write(blocco)
        finally:
            if f:
                f.close()
        return time.perf_counter() - inizio, r.status, letti
    finally:
        c.close()


def post_file(server, percorso, campo, file):
    confine = uuid.uuid4().hex
    with open(file, 'rb') as f:
        contenuto = f.read()
    corpo = (f'--{confine}\r\nContent-Disposition: form-data; name="{campo}"; filename="backup.db"\r\n'
             f'Content-Type: application/octet-stream\r\n\r\n').encode() + contenuto + f'\r\n--{confine}--\r\n'.encode()
    h = dict(server.intestazioni(), Origin=f'http://{server.host}',
             **{'Content-Type': f'multipart/form-data; boundary={confine}'})
    h.pop('Accept-Encoding', None)
    c = server.connessione()
    try:
        inizio = time.perf_counter()
        c.request('POST', percorso, body=corpo, headers=h)
        r = c.getresponse()
        r.read()
        return time.perf_counter() - inizio, r.status, r.getheader('Set-Cookie') or ''
    finally:
        c.close()


def picco_kb(server):
    with open(f'/proc/{server.processo.pid}/status') as f:
        for riga in f:
            if riga.startswith('VmHWM:'):
                return int(riga.split()[1])
    return 0


def riga(nome, secondi, byte, prima, dopo):
    print(f'{nome:<34} {secondi:8.2f} s {byte / 1e6:10.1f} MB   VmHWM {prima / 1024:7.1f} → {dopo / 1024:7.1f} MiB '
          f'(+{(dopo - prima) / 1024:.1f})')


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('binario', nargs='?', default='build/velmora', help='the velmora binary (default: %(default)s)')
    p.add_argument('--allegati', type=int, default=1000, help='attachment files (default: %(default)s)')
    p.add_argument('--kb', type=int, default=50, help='size of each attachment in kB (default: %(default)s)')
    a = p.parse_args(argv)
    binario, schema = binario_e_schema(a.binario)
    radice, home, chiave = cartella_di_lavoro('manutenzione')
    server = None
    try:
        appdata, percorso_db, *_ = archivio_grande(radice, schema)
        dati = os.path.dirname(percorso_db)
        print(f'database: {os.path.getsize(percorso_db) / 1e6:.1f} MB', file=sys.stderr)

        for kb in (a.kb, 4 * a.kb):
            scrivi_allegati(dati, a.allegati, kb)
            server = Server(binario, appdata, home, chiave)
            server.avvia()
            get(server, '/')
            # Written only (the desktop variant answers JSON), then written and downloaded.
            archivio = os.path.join(dati, 'export', f'Velmora_completo_{dt.date.today().isoformat()}.zip')
            prima = picco_kb(server)
            secondi, stato, _ = get(server, '/impostazioni/esporta-tutto-genera')
            if stato != 200:
                sys.exit(f'esportazione: risposta {stato}')
            riga(f'archivio scritto ({a.allegati} × {kb} kB)', secondi, os.path.getsize(archivio), prima,
                 picco_kb(server))
            prima = picco_kb(server)
            secondi, stato, byte = get(server, '/impostazioni/esporta-tutto')
            if stato != 200:
                sys.exit(f'esportazione: risposta {stato}')
            riga("archivio scritto e scaricato", secondi, byte, prima, picco_kb(server))
            server.ferma()
            server = None

        server = Server(binario, appdata, home, chiave)
        server.avvia()
        get(server, '/')
        prima = picco_kb(server)
        secondi, stato, byte = get(server, '/impostazioni/integrita')
        riga('controllo di integrità', secondi, os.path.getsize(percorso_db), prima, picco_kb(server))

        copia = os.path.join(radice, 'backup_grande.db')
        prima = picco_kb(server)
        secondi, stato, byte = get(server, '/impostazioni/backup', copia)
        riga('backup manuale (scaricato)', secondi, byte, prima, picco_kb(server))
        prima = picco_kb(server)
        secondi, stato, cookie = post_file(server, '/impostazioni/ripristina', 'file_db', copia)
        if stato != 302:
            sys.exit(f'ripristino: risposta {stato}')
        riga('ripristino (caricato e sostituito)', secondi, os.path.getsize(copia), prima, picco_kb(server))
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)


if __name__ == '__main__':
    main()
