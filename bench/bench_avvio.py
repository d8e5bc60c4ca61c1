#!/usr/bin/python3
"""Start-up time, home page latency and memory of the Velmora server.

    /usr/bin/python3 bench/bench_avvio.py [BINARY] [--avvii N] [--richieste N] [--scala N]

BINARY defaults to build/velmora; build it in Release. The program runs in web mode
(a free port, VELMORA_HEADLESS=1) on temporary data folders, removed at the end.
Its start on the existing store takes turns with a bare cpp-httplib server started the
same way (bench/server_nudo.cpp, built here with CMake in the binary's build folder),
and the ratio between the two is printed beside its goal.
Figures are printed beside their targets; nothing is asserted. See bench/README.md.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'support'))
import avvio  # noqa: E402  (the program as the harnesses start it)
import genera_dati  # noqa: E402

ATTESA_MAX_S = 30.0
# The start on an existing store against the bare server's start.
OBIETTIVO_RAPPORTO = 2.0


class Server:
    """One run of the program in web mode on the given APPDATA (tests/support/avvio.py)."""

    def __init__(self, binario, appdata, home):
        self.binario, self.appdata, self.home = binario, appdata, home
        self.programma = None

    def avvia(self):
        """Starts the program; returns the seconds from the start of the process to the
        first 200 answer of GET / (the printed address read and exchanged for the access
        cookie on the way, as a browser does)."""
        inizio = time.perf_counter()
        try:
            self.programma = avvio.Programma(self.binario, self.appdata, home=self.home).attendi(ATTESA_MAX_S)
            while True:
                try:
                    stato, _ = self.programma.chiedi('/')
                    if stato == 200:
                        return time.perf_counter() - inizio
                except OSError:
                    pass
                if self.programma.processo.poll() is not None:
                    raise avvio.ProgrammaNonAvviato(f'il programma è terminato (codice '
                                                    f'{self.programma.processo.returncode}):\n'
                                                    + self.programma.testo_errori())
                if time.perf_counter() - inizio > ATTESA_MAX_S:
                    raise avvio.ProgrammaNonAvviato(f'nessuna risposta 200 entro {ATTESA_MAX_S:.0f} s')
                time.sleep(0.0005)
        except avvio.ProgrammaNonAvviato as e:
            self.ferma()
            sys.exit(str(e))

    @property
    def porta(self):
        return self.programma.porta

    @property
    def host(self):
        return self.programma.host

    def connessione(self, timeout=60):
        return self.programma.connessione(timeout)

    def intestazioni(self, extra=None):
        return self.programma.intestazioni(extra)

    def memoria(self):
        """VmRSS, VmHWM, RssAnon and RssFile of the server, in MB."""
        return {voce: self.programma.stato(voce) / 1024 for voce in ('VmRSS', 'VmHWM', 'RssAnon', 'RssFile')}

    def ferma(self):
        if self.programma:
            self.programma.ferma(3)
        self.programma = None


def latenze(server, n, riscaldamento):
    """Seconds of each of n sequential GET / on one keep-alive connection."""
    c = server.connessione(timeout=10)
    tempi = []
    riaperture = 0
    for i in range(riscaldamento + n):
        inizio = time.perf_counter()
        c.request('GET', '/', headers=server.intestazioni())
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
    """The absolute binary and its schema script; ends the run when either is missing."""
    binario = os.path.abspath(percorso)
    if not os.access(binario, os.X_OK):
        sys.exit(f'programma non trovato: {binario}')
    schema = os.path.join(os.path.dirname(binario), 'share', 'velmora', 'data', 'schema.sql')
    if not os.path.isfile(schema):
        sys.exit(f'risorse non trovate accanto al programma: {schema}')
    return binario, schema


def server_nudo(binario):
    """The bare cpp-httplib server of bench/server_nudo.cpp, built in the binary's build folder."""
    cartella_build = os.path.dirname(binario)
    r = subprocess.run(['cmake', '--build', cartella_build, '--target', 'bench_server_nudo', '-j2'],
                       capture_output=True, check=False)
    if r.returncode != 0:
        sys.exit('server di confronto non compilato:\n' + r.stdout.decode(errors='replace')
                 + r.stderr.decode(errors='replace'))
    return os.path.join(cartella_build, 'bench_server_nudo')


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
    p.add_argument('--scala', type=int, default=1,
                   help='the store this many times the large one (genera_dati.py --scala; default: %(default)s)')
    a = p.parse_args(argv)
    binario, schema = controlla_binario(a.binario)
    nudo = server_nudo(binario)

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
                                       genera_dati.dt.date.today(), genera_dati.SEME, a.scala)
        server = Server(binario, grande, home)
        server.avvia()
        server.ferma()
        confronto = Server(nudo, os.path.join(radice, 'nudo'), home)
        os.makedirs(confronto.appdata)
        confronto.avvia()
        confronto.ferma()

        # The program and the bare server take turns, so that a change of the machine's load
        # weighs on both sides of the ratio.
        print(f'(1) avvio su archivio esistente e server nudo, alternati, {a.avvii} volte…', file=sys.stderr)
        tempi, tempi_nudo = [], []
        for _ in range(a.avvii):
            tempi.append(server.avvia())
            server.ferma()
            tempi_nudo.append(confronto.avvia())
            confronto.ferma()
        righe.append((f'Avvio, archivio esistente (n={a.avvii})', tempi, 'ms', 0.100, '< 100 ms'))
        righe.append((f'Avvio, server cpp-httplib nudo (n={a.avvii})', tempi_nudo, 'ms', float('inf'), '-'))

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
        tempi, riaperture, byte = latenze(server, a.richieste, a.riscaldamento)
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
              f'{obiettivo:>10}  {"" if soglia == float("inf") else "entro" if med < soglia else "OLTRE"}')
    rapporto = statistics.median(righe[0][1]) / statistics.median(righe[1][1])
    print(f'{"Rapporto avvio / server nudo (mediane)":44} {rapporto:8.2f} x {"":>20} '
          f'{"< " + format(OBIETTIVO_RAPPORTO, ".0f") + " x":>10}  '
          f'{"entro" if rapporto < OBIETTIVO_RAPPORTO else "OLTRE"}')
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
