#!/usr/bin/python3
"""Pages as a browser asks for them, and the memory of the server while it refuses a large foreign body.

    /usr/bin/python3 bench/bench_porta.py [BINARY] [--richieste N] [--riscaldamento N] [--corpo MB]

BINARY defaults to build/velmora; build it in Release. On the large store of bench_anagrafica.py
(genera_dati.py plus 5,000 tenants and 20,000 guests) the program runs in web mode (a free port,
VELMORA_HEADLESS=1, the access cookie given for the printed address) on a temporary data folder.

1. The home page and the three registry lists are asked N times each on one keep-alive
   connection with the headers Chromium sends for a navigation (Accept-Encoding "gzip, deflate,
   br", Sec-Fetch-*, the access-key cookie); median and 99th percentile, body size and the
   Content-Encoding of the answer.
2. A POST of a 20 MB "a&a&..." form with a foreign Host header is sent on a fresh connection;
   the server's peak memory (VmHWM) before and after, the status of the answer and the time until
   the server answered or closed the connection are printed.

A binary without an access key ignores the cookie, so the same run measures a build before and
after a change. Nothing is asserted.
"""

import argparse
import os
import shutil
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_anagrafica  # noqa: E402
from bench_avvio import Server, controlla_binario, percentile  # noqa: E402

PAGINE = [('Home', '/'), ('Immobili', '/immobili/'), ('Inquilini', '/inquilini/'), ('Ospiti', '/ospiti/')]

# What Chromium 120 sends when the user follows a link inside the program.
INTESTAZIONI_BROWSER = {
    'Accept': 'text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8',
    'Accept-Encoding': 'gzip, deflate, br',
    'Accept-Language': 'it-IT,it;q=0.9,en;q=0.8',
    'Cache-Control': 'max-age=0',
    'Sec-Fetch-Dest': 'document',
    'Sec-Fetch-Mode': 'navigate',
    'Sec-Fetch-Site': 'same-origin',
    'Sec-Fetch-User': '?1',
    'Upgrade-Insecure-Requests': '1',
    'User-Agent': 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) '
                  'Chrome/120.0.0.0 Safari/537.36',
}


def misura(server, percorso, n, riscaldamento, codifica_accettata):
    """Seconds of each of n GETs on one keep-alive connection, the body size and encoding."""
    c = server.connessione(timeout=60)
    intestazioni = server.intestazioni(dict(INTESTAZIONI_BROWSER, Referer=server.programma.origine + '/'))
    intestazioni['Accept-Encoding'] = codifica_accettata
    tempi, byte, codifica = [], 0, ''
    try:
        for i in range(riscaldamento + n):
            inizio = time.perf_counter()
            c.request('GET', percorso, headers=intestazioni)
            r = c.getresponse()
            corpo = r.read()
            durata = time.perf_counter() - inizio
            if r.status != 200:
                sys.exit(f'GET {percorso} ha risposto {r.status}')
            if r.will_close:
                c.close()
            if i >= riscaldamento:
                tempi.append(durata)
            byte, codifica = len(corpo), r.getheader('Content-Encoding', '')
    finally:
        c.close()
    return tempi, byte, codifica


def rifiuto_corpo_grande(server, megabyte):
    """Sends a foreign-Host form of `megabyte` MB; returns (status or reason, seconds, VmHWM before,
    VmHWM after)."""
    prima = server.memoria()['VmHWM']
    corpo = b'a&' * (megabyte * 1024 * 1024 // 2)
    testa = (f'POST /immobili/salva HTTP/1.1\r\nHost: evil.example:{server.porta}\r\n'
             f'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(corpo)}\r\n'
             'Connection: close\r\n\r\n').encode()
    inizio = time.perf_counter()
    esito = 'nessuna risposta'
    with socket.create_connection(('127.0.0.1', server.porta), timeout=120) as s:
        try:
            s.sendall(testa)
            vista = memoryview(corpo)
            for i in range(0, len(corpo), 1 << 16):
                s.sendall(vista[i:i + (1 << 16)])
        except (BrokenPipeError, ConnectionResetError):
            esito = 'connessione chiusa durante l\'invio'
        try:
            risposta = s.recv(64)
            if risposta:
                esito = risposta.split(b'\r\n')[0].decode(errors='replace')
        except (ConnectionResetError, socket.timeout):
            pass
    durata = time.perf_counter() - inizio
    time.sleep(0.5)
    return esito, durata, prima, server.memoria()['VmHWM']


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('binario', nargs='?', default='build/velmora', help='the velmora binary (default: %(default)s)')
    p.add_argument('--richieste', type=int, default=300, help='timed requests per page (default: %(default)s)')
    p.add_argument('--riscaldamento', type=int, default=20, help='untimed requests first (default: %(default)s)')
    p.add_argument('--corpo', type=int, default=20, help='MB of the refused foreign body (default: %(default)s)')
    p.add_argument('--accept-encoding', default=INTESTAZIONI_BROWSER['Accept-Encoding'],
                   help='Accept-Encoding sent (default: the browser\'s, "%(default)s"; "identity" for none)')
    a = p.parse_args(argv)
    binario, schema = controlla_binario(a.binario)

    radice = tempfile.mkdtemp(prefix='velmora-bench-pagine-')
    home = os.path.join(radice, 'home')
    os.makedirs(home)
    server = None
    risultati = []
    try:
        appdata = bench_anagrafica.archivio_grande(radice, schema)[0]

        server = Server(binario, appdata, home)
        server.avvia()
        for nome, percorso in PAGINE:
            print(f'{nome}: {percorso}', file=sys.stderr)
            risultati.append((nome, percorso) + misura(server, percorso, a.richieste, a.riscaldamento, a.accept_encoding))
        print(f'Corpo estraneo di {a.corpo} MB…', file=sys.stderr)
        rifiuto = rifiuto_corpo_grande(server, a.corpo)
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    print()
    print(f'Pagine con le intestazioni di un browser (Accept-Encoding: {a.accept_encoding}), '
          f'{a.richieste} richieste per pagina, keep-alive.')
    print(f'{"Pagina":12} {"percorso":14} {"mediana":>10} {"p99":>10} {"KiB":>7}  codifica')
    print('-' * 66)
    for nome, percorso, tempi, byte, codifica in risultati:
        print(f'{nome:12} {percorso:14} {statistics.median(tempi) * 1000:7.2f} ms '
              f'{percentile(tempi, 99) * 1000:7.2f} ms {byte / 1024:7.1f}  {codifica or "nessuna"}')
    esito, durata, prima, dopo = rifiuto
    print()
    print(f'POST di {a.corpo} MB con Host estraneo: {esito}, dopo {durata * 1000:.0f} ms; '
          f'picco di memoria (VmHWM) {prima:.1f} MB prima, {dopo:.1f} MB dopo.')
    print(f'Carico della macchina (1 min) alla fine: {os.getloadavg()[0]:.1f} su {os.cpu_count()} processori.')


if __name__ == '__main__':
    main()
