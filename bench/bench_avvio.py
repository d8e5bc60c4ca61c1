#!/usr/bin/python3
"""Start-up time, home page latency and memory of the Velmora server.

    /usr/bin/python3 bench/bench_avvio.py [BINARY] [--avvii N] [--richieste N]

BINARY defaults to build/velmora; build it in Release. The program runs in web mode
(port 51789, VELMORA_HEADLESS=1) on temporary data folders, removed at the end.
Figures are printed beside their targets; nothing is asserted. See bench/README.md.
"""

import argparse
import http.client
import os
import re
import secrets
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genera_dati  # noqa: E402

PORTA = 51789
ATTESA_MAX_S = 30.0
# The access key of every run, given to the program through VELMORA_TOKEN; requests carry
# it in the cookie a browser would have received, with the Host the run serves under
# (Server.avvia sets it from the address the program prints).
CHIAVE = secrets.token_hex(32)
COOKIE = {'Cookie': f'velmora_token={CHIAVE}', 'Host': f'127.0.0.1:{PORTA}'}
# The host and port of the printed address (a name of the run's own, or 127.0.0.1 for older builds).
INDIRIZZO = re.compile(rb'http://([a-z0-9.-]+:\d+)/')


def porta_libera():
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(('127.0.0.1', PORTA)) != 0


def attendi_porta_libera():
    limite = time.monotonic() + 10
    while not porta_libera():
        if time.monotonic() > limite:
            sys.exit(f'la porta {PORTA} è occupata da un altro programma')
        time.sleep(0.05)


class Server:
    """One run of the program in web mode on the given APPDATA."""

    def __init__(self, binario, appdata, home):
        self.binario, self.appdata, self.home = binario, appdata, home
        self.processo = None
        self.errori = None

    def avvia(self):
        """Starts the program; returns the seconds from the start of the process to the
        first 200 answer of GET /."""
        attendi_porta_libera()
        env = dict(os.environ, APPDATA=self.appdata, HOME=self.home, VELMORA_HEADLESS='1', VELMORA_TOKEN=CHIAVE)
        self.errori = tempfile.TemporaryFile()
        uscita = tempfile.TemporaryFile()
        inizio = time.perf_counter()
        self.processo = subprocess.Popen([self.binario, '--web'], env=env, stdin=subprocess.DEVNULL,
                                         stdout=uscita, stderr=self.errori)
        host = None
        while True:
            if self.processo.poll() is not None:
                self.errori.seek(0)
                sys.exit(f'il programma è terminato all\'avvio (codice {self.processo.returncode}):\n'
                         + self.errori.read().decode(errors='replace'))
            if host is None:
                uscita.seek(0)
                trovato = INDIRIZZO.search(uscita.read())
                if trovato:
                    host = COOKIE['Host'] = trovato.group(1).decode()
                    uscita.close()
            try:
                if host is not None:
                    c = http.client.HTTPConnection('127.0.0.1', PORTA, timeout=5)
                    c.request('GET', '/', headers=COOKIE)
                    r = c.getresponse()
                    r.read()
                    c.close()
                    if r.status == 200:
                        return time.perf_counter() - inizio
            except OSError:
                pass
            if time.perf_counter() - inizio > ATTESA_MAX_S:
                self.ferma()
                sys.exit(f'nessuna risposta 200 entro {ATTESA_MAX_S:.0f} s')
            time.sleep(0.0005)

    def memoria(self):
        """VmRSS, VmHWM, RssAnon and RssFile of the server, in MB."""
        valori = {}
        with open(f'/proc/{self.processo.pid}/status') as f:
            for riga in f:
                chiave, _, resto = riga.partition(':')
                if chiave in ('VmRSS', 'VmHWM', 'RssAnon', 'RssFile'):
                    valori[chiave] = int(resto.split()[0]) / 1024
        return valori

    def ferma(self):
        if self.processo and self.processo.poll() is None:
            self.processo.send_signal(signal.SIGTERM)
            try:
                self.processo.wait(3)
            except subprocess.TimeoutExpired:
                self.processo.kill()
                self.processo.wait()
        self.processo = None
        if self.errori:
            self.errori.close()
            self.errori = None


def latenze(n, riscaldamento):
    """Seconds of each of n sequential GET / on one keep-alive connection."""
    c = http.client.HTTPConnection('127.0.0.1', PORTA, timeout=10)
    tempi = []
    riaperture = 0
    for i in range(riscaldamento + n):
        inizio = time.perf_counter()
        c.request('GET', '/', headers=COOKIE)
        r = c.getresponse()
        corpo = r.read()
        durata = time.perf_counter() - inizio
        if r.status != 200 or not corpo:
            sys.exit(f'GET / ha risposto {r.status}')
        if r.will_close:
            riaperture += 1
        if i >= riscaldamento:
            tempi.append(durata)
    c.close()
    return tempi, riaperture, len(corpo)


def controlla_binario(percorso):
    """The absolute binary and its schema script; ends the run when either is
    missing or when port 51789 is taken."""
    binario = os.path.abspath(percorso)
    if not os.access(binario, os.X_OK):
        sys.exit(f'programma non trovato: {binario}')
    schema = os.path.join(os.path.dirname(binario), 'share', 'velmora', 'data', 'schema.sql')
    if not os.path.isfile(schema):
        sys.exit(f'risorse non trovate accanto al programma: {schema}')
    if not porta_libera():
        sys.exit(f'la porta {PORTA} è già in uso: fermare l\'altro Velmora prima del benchmark')
    return binario, schema


def percentile(valori, p):
    ordinati = sorted(valori)
    k = (len(ordinati) - 1) * p / 100
    basso = int(k)
    alto = min(basso + 1, len(ordinati) - 1)
    return ordinati[basso] + (ordinati[alto] - ordinati[basso]) * (k - basso)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('binario', nargs='?', default='build/velmora', help='the velmora binary (default: %(default)s)')
    p.add_argument('--avvii', type=int, default=9, help='runs of each start-up measure (default: %(default)s)')
    p.add_argument('--richieste', type=int, default=500, help='timed requests of GET / (default: %(default)s)')
    p.add_argument('--riscaldamento', type=int, default=50, help='untimed requests first (default: %(default)s)')
    a = p.parse_args(argv)
    binario, schema = controlla_binario(a.binario)

    radice = tempfile.mkdtemp(prefix='velmora-bench-')
    home = os.path.join(radice, 'home')
    os.makedirs(home)
    righe = []
    server = None
    try:
        # The large store, then one start on it so that settings and official lists are in place.
        grande = os.path.join(radice, 'grande')
        print('Genero l\'archivio grande…', file=sys.stderr)
        os.makedirs(os.path.join(grande, 'Velmora'))
        riepilogo = genera_dati.genera(os.path.join(grande, 'Velmora', 'database.db'), schema,
                                       genera_dati.dt.date.today(), genera_dati.SEME)
        server = Server(binario, grande, home)
        server.avvia()
        server.ferma()

        print(f'(1) avvio su archivio esistente, {a.avvii} volte…', file=sys.stderr)
        tempi = []
        for _ in range(a.avvii):
            tempi.append(server.avvia())
            server.ferma()
        righe.append((f'Avvio, archivio grande esistente (n={a.avvii})', tempi, 'ms', 0.100, '< 100 ms'))

        print(f'(2) primo avvio con caricamento delle liste ufficiali, {a.avvii} volte…', file=sys.stderr)
        tempi = []
        for i in range(a.avvii):
            vuota = os.path.join(radice, f'vuota{i}')
            os.makedirs(vuota)
            primo = Server(binario, vuota, home)
            tempi.append(primo.avvia())
            primo.ferma()
            shutil.rmtree(vuota)
        righe.append((f'Primo avvio, liste ufficiali (n={a.avvii})', tempi, 'ms', 1.0, '< 1 s'))

        print(f'(3) latenza di GET /, {a.richieste} richieste…', file=sys.stderr)
        server.avvia()
        tempi, riaperture, byte = latenze(a.richieste, a.riscaldamento)
        memoria = server.memoria()
        server.ferma()
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    print()
    print(f'Archivio: {riepilogo["immobili"]} immobili, {riepilogo["rate"]} rate, {riepilogo["soggiorni"]} soggiorni; '
          f'dashboard di {byte / 1024:.0f} KiB con {riepilogo["rate scadute"]} rate scadute.')
    print(f'{"Misura":44} {"mediana":>10} {"min–max / p99":>20} {"obiettivo":>10}  esito')
    print('-' * 96)
    for nome, valori, _, soglia, obiettivo in righe:
        med = statistics.median(valori)
        print(f'{nome:44} {med * 1000:8.1f} ms {min(valori) * 1000:8.1f}–{max(valori) * 1000:.1f} ms '
              f'{obiettivo:>10}  {"entro" if med < soglia else "OLTRE"}')
    med = statistics.median(tempi)
    p99 = percentile(tempi, 99)
    nota = f' (connessione riaperta {riaperture} volte)' if riaperture else ''
    print(f'{"GET / archivio grande, keep-alive (n=" + str(a.richieste) + ")":44} {med * 1000:8.2f} ms '
          f'{"p99 " + format(p99 * 1000, ".2f") + " ms":>20} {"< 10 ms":>10}  {"entro" if med < 0.010 else "OLTRE"}'
          f'{nota}')
    rss = memoria['VmRSS']
    print(f'{"Memoria dopo la latenza: VmRSS (picco VmHWM)":44} {rss:8.1f} MB '
          f'{"picco " + format(memoria["VmHWM"], ".1f") + " MB":>20} {"< 50 MB":>10}  {"entro" if rss < 50 else "OLTRE"}')
    print(f'{"  di cui anonima / file e librerie":44} {memoria["RssAnon"]:8.1f} MB {memoria["RssFile"]:17.1f} MB')
    print(f'Carico della macchina (1 min) alla fine: {os.getloadavg()[0]:.1f} su {os.cpu_count()} processori.')


if __name__ == '__main__':
    main()
