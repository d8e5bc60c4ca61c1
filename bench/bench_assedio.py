#!/usr/bin/python3
"""The owner's pages while other programs on the machine besiege the server, and the server's memory
while anyone asks for a static file in thousands of ranges.

    /usr/bin/python3 bench/bench_assedio.py [BINARY] [--richieste N] [--lenti N] [--estranei N] [--intervalli N]

BINARY defaults to build/velmora; build it in Release. The program runs in web mode on any free port
(--porta 0, VELMORA_HEADLESS=1) on a temporary data folder. Everything the owner's browser needs (the
address to connect to, the Host header, the cookie) is taken from the one address the program prints
at start, whose key is exchanged for the cookie as a browser does (class Programma): the measures do
not depend on how the program names its host or its cookie.

1. Siege: --lenti connections (default 2,000) send a request head a byte at a time and open again
   when the server closes them, and --estranei clients (default 200) ask for pages with a wrong key,
   each on a process of its own beside this one; meanwhile the owner asks for the home page N times
   on one keep-alive connection with a browser's headers. Median and 99th percentile, and how many
   answers were not 200 or never came.
2. Slow bodies: 16 connections with the owner's cookie send a POST body a byte every 3 s (a short
   form, then a long upload); the owner asks for the home page three times meanwhile.
3. Churn: while the siege of 1. runs, the owner sends N POSTs of a small form on one keep-alive
   connection without ever retrying: how many were answered and how many found the connection
   closed.
4. Ranges: 16 clients at once ask for the style sheet with a Range of --intervalli ranges (default
   2,700, an 8 KB header) and read the whole answer; the server's peak memory (VmHWM) before and
   after, its VmRSS afterwards, and the bytes of one answer.

Nothing is asserted; figures are printed beside their targets.
"""

import argparse
import http.client
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(QUI, '..', 'tests', 'support'))
import avvio  # noqa: E402  (the program as the harnesses start it)

# What Chromium 120 sends when the user follows a link inside the program (the cookie is added).
INTESTAZIONI_BROWSER = {
    'Accept': 'text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8',
    'Accept-Encoding': 'gzip, deflate, br',
    'Accept-Language': 'it-IT,it;q=0.9,en;q=0.8',
    'Sec-Fetch-Dest': 'document',
    'Sec-Fetch-Mode': 'navigate',
    'Sec-Fetch-Site': 'same-origin',
    'Sec-Fetch-User': '?1',
    'Upgrade-Insecure-Requests': '1',
    'User-Agent': 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) '
                  'Chrome/120.0.0.0 Safari/537.36',
}


class Programma:
    """One run of the program in web mode (tests/support/avvio.py), and what the owner's browser
    knows of it: `porta` (TCP, on 127.0.0.1), `host` (the Host header), `origine`, `cookie` (the
    Cookie header, from the printed address exchanged once as a browser does)."""

    def __init__(self, binario):
        try:
            self.p = avvio.Programma(binario, chiave='').attendi()
            self.cookie = self.p.cookie
        except avvio.ProgrammaNonAvviato as e:
            sys.exit(str(e))
        self.processo, self.porta, self.host, self.origine = self.p.processo, self.p.porta, self.p.host, self.p.origine

    def connessione(self, timeout=30):
        return self.p.connessione(timeout)

    def intestazioni(self, **altre):
        return dict(INTESTAZIONI_BROWSER, Host=self.host, Cookie=self.cookie, Referer=self.origine + '/', **altre)

    def memoria(self):
        """VmRSS and VmHWM of the server, in MB."""
        valori = {}
        with open(f'/proc/{self.processo.pid}/status') as f:
            for riga in f:
                chiave, _, resto = riga.partition(':')
                if chiave in ('VmRSS', 'VmHWM'):
                    valori[chiave] = int(resto.split()[0]) / 1024
        return valori

    def ferma(self):
        self.p.ferma()


def percentile(valori, p):
    ordinati = sorted(valori)
    return ordinati[min(len(ordinati) - 1, int(round(p / 100 * (len(ordinati) - 1))))]


# --- the besiegers, each run as a process of its own (--ruolo)

def ruolo_lenti(porta, host, quanti):
    """`quanti` connections that never finish their head, opened again when closed."""
    limite = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (limite[1], limite[1]))
    sel = selectors.DefaultSelector()
    testa = f'GET / HTTP/1.1\r\nHost: {host}\r\nCookie: '.encode()

    def apri():
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(('127.0.0.1', porta))
        sel.register(s, selectors.EVENT_READ, [0])
        return s

    prese = [apri() for _ in range(quanti)]
    while True:
        for i, s in enumerate(prese):
            stato = sel.get_key(s).data
            try:
                s.send(testa[stato[0]:stato[0] + 1] if stato[0] < len(testa) else b'a')
                stato[0] += 1
            except OSError:
                sel.unregister(s)
                s.close()
                prese[i] = apri()
        fine = time.monotonic() + 1.0
        while time.monotonic() < fine:
            for chiave, _ in sel.select(timeout=max(0.0, fine - time.monotonic())):
                s = chiave.fileobj
                try:
                    dati = s.recv(4096)
                except OSError:
                    dati = b''
                if not dati:
                    sel.unregister(s)
                    s.close()
                    prese[prese.index(s)] = apri()


def ruolo_estranei(porta, host, quanti):
    """`quanti` clients asking for the home page with a wrong key, as fast as they are answered.
    Every second the answers and the broken connections so far are written on stdout."""
    conti = {'risposte': 0, 'rotte': 0}

    def cliente():
        while True:
            try:
                c = http.client.HTTPConnection('127.0.0.1', porta, timeout=30)
                while True:
                    c.request('GET', '/', headers={'Host': host, 'Cookie': 'velmora_token=' + '0' * 64})
                    c.getresponse().read()
                    conti['risposte'] += 1
            except (OSError, http.client.HTTPException):
                conti['rotte'] += 1
                time.sleep(0.01)
    for _ in range(quanti):
        threading.Thread(target=cliente, daemon=True).start()
    while True:
        time.sleep(1)
        print(conti['risposte'], conti['rotte'], flush=True)


class Assedio:
    """The besiegers of 1., started and stopped around a measure."""

    def __init__(self, programma, lenti, estranei):
        argomenti = [sys.executable, os.path.abspath(__file__), '--porta', str(programma.porta), '--host', programma.host]
        self.processi = [subprocess.Popen(argomenti + ['--ruolo', 'lenti', '--lenti', str(lenti)])]
        self.estranei = []
        for _ in range(max(1, estranei // 50)):
            self.estranei.append(subprocess.Popen(argomenti + ['--ruolo', 'estranei', '--estranei',
                                                               str(min(50, estranei))],
                                                  stdout=subprocess.PIPE, text=True))
        self.processi += self.estranei
        self.ultimi = {}
        for p in self.estranei:
            threading.Thread(target=self._leggi, args=(p,), daemon=True).start()
        time.sleep(5)  # every connection opened and the churn under way
        self.inizio = (time.monotonic(), self.conti())

    def _leggi(self, p):
        for riga in p.stdout:
            self.ultimi[p.pid] = tuple(int(x) for x in riga.split())

    def conti(self):
        """Answers and broken connections of the wrong-key clients so far."""
        return tuple(sum(v[i] for v in list(self.ultimi.values())) for i in (0, 1))

    def ritmo(self):
        """Answers and broken connections a second of the wrong-key clients since the siege began."""
        t0, (r0, b0) = self.inizio
        r, b = self.conti()
        durata = max(time.monotonic() - t0, 1e-9)
        return (r - r0) / durata, (b - b0) / durata

    def ferma(self):
        for p in self.processi:
            p.kill()
            p.wait()


# --- the measures

def pagine_del_proprietario(programma, n):
    """Seconds of each of n GET / on one keep-alive connection; failures; reopenings."""
    tempi, falliti, riaperture = [], 0, 0
    c = programma.connessione(timeout=20)
    for _ in range(n):
        inizio = time.perf_counter()
        try:
            c.request('GET', '/', headers=programma.intestazioni())
            r = c.getresponse()
            r.read()
            if r.status != 200:
                falliti += 1
            tempi.append(time.perf_counter() - inizio)
            if r.will_close:
                c.close()
                riaperture += 1
        except (OSError, http.client.HTTPException):
            falliti += 1
            c.close()
            riaperture += 1
    c.close()
    return tempi, falliti, riaperture


def post_senza_riprovare(programma, n):
    """n POSTs of a small form on one keep-alive connection, never retried; answered, refused, broken."""
    risposte, rotte = 0, 0
    c = programma.connessione(timeout=20)
    intestazioni = programma.intestazioni(**{'Content-Type': 'application/x-www-form-urlencoded',
                                             'Origin': programma.origine, 'Sec-Fetch-Mode': 'cors'})
    for i in range(n):
        try:
            c.request('POST', '/impostazioni/salva-prova-inesistente', body=f'campo={i}', headers=intestazioni)
            r = c.getresponse()
            r.read()
            risposte += 1
            if r.will_close:
                c.close()
        except (OSError, http.client.HTTPException):
            rotte += 1
            c.close()
        time.sleep(0.02)
    c.close()
    return risposte, rotte


def corpi_lenti(programma, tipo, lunghezza):
    """16 POSTs with the cookie, a body byte every 3 s; the owner's three pages meanwhile."""
    testa = (f'POST /immobili/salva HTTP/1.1\r\nHost: {programma.host}\r\nCookie: {programma.cookie}\r\n'
             f'Content-Type: {tipo}\r\nContent-Length: {lunghezza}\r\n\r\n').encode()
    prese = []
    for _ in range(16):
        s = socket.create_connection(('127.0.0.1', programma.porta))
        s.sendall(testa)
        prese.append(s)
    esiti = []
    for _ in range(3):
        time.sleep(3)
        for s in prese:
            try:
                s.send(b'n')
            except OSError:
                pass
        inizio = time.perf_counter()
        try:
            c = programma.connessione(timeout=40)
            c.request('GET', '/', headers=programma.intestazioni())
            r = c.getresponse()
            r.read()
            c.close()
            esiti.append(f'{r.status} in {(time.perf_counter() - inizio) * 1000:.1f} ms')
        except (OSError, http.client.HTTPException) as e:
            esiti.append(f'nessuna risposta ({type(e).__name__}) dopo {time.perf_counter() - inizio:.1f} s')
    for s in prese:
        s.close()
    return esiti


def intervalli(programma, quanti):
    """16 range requests at once for the style sheet; memory before and after, bytes of an answer."""
    richiesta = (f'GET /static/css/velmora.css HTTP/1.1\r\nHost: {programma.host}\r\nRange: bytes='
                 + ','.join(['0-'] * quanti) + '\r\nConnection: close\r\n\r\n').encode()
    prima = programma.memoria()
    byte = []
    picco = [prima['VmRSS']]

    def chiedi():
        with socket.create_connection(('127.0.0.1', programma.porta), timeout=120) as s:
            s.sendall(richiesta)
            n = 0
            while True:
                dati = s.recv(1 << 20)
                if not dati:
                    break
                n += len(dati)
            byte.append(n)

    fili = [threading.Thread(target=chiedi) for _ in range(16)]
    for f in fili:
        f.start()
    while any(f.is_alive() for f in fili):
        picco.append(programma.memoria()['VmRSS'])
        time.sleep(0.01)
    time.sleep(0.5)
    dopo = programma.memoria()
    return prima, dopo, max(picco), max(byte) if byte else 0, len(richiesta)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('binario', nargs='?', default=os.path.join(QUI, '..', 'build', 'velmora'))
    parser.add_argument('--richieste', type=int, default=500)
    parser.add_argument('--lenti', type=int, default=2000)
    parser.add_argument('--estranei', type=int, default=200)
    parser.add_argument('--intervalli', type=int, default=2700)
    parser.add_argument('--ruolo', choices=['lenti', 'estranei'])
    parser.add_argument('--porta', type=int)
    parser.add_argument('--host')
    a = parser.parse_args()
    if a.ruolo == 'lenti':
        return ruolo_lenti(a.porta, a.host, a.lenti)
    if a.ruolo == 'estranei':
        return ruolo_estranei(a.porta, a.host, a.estranei)

    binario = os.path.abspath(a.binario)
    if not os.access(binario, os.X_OK):
        sys.exit(f'programma non trovato: {binario}')

    programma = Programma(binario)
    try:
        print(f'Programma su 127.0.0.1:{programma.porta}, Host {programma.host}')
        prima, dopo, picco, byte, richiesta = intervalli(programma, a.intervalli)
        print(f'4. Intervalli: 16 richieste da {richiesta} byte, {a.intervalli} intervalli ciascuna; '
              f'una risposta {byte / 1e6:.2f} MB')
        print(f'   memoria: VmHWM {prima["VmHWM"]:.1f} -> {dopo["VmHWM"]:.1f} MB, picco VmRSS {picco:.1f} MB, '
              f'VmRSS dopo {dopo["VmRSS"]:.1f} MB (prima {prima["VmRSS"]:.1f} MB)')

        for nome, tipo, lunghezza in (('modulo di 100 byte', 'application/x-www-form-urlencoded', 100),
                                      ('caricamento di 10 MB', 'multipart/form-data; boundary=xyz', 10_000_000)):
            print(f'2. Corpi lenti con la chiave ({nome}): ' + '; '.join(corpi_lenti(programma, tipo, lunghezza)))

        assedio = Assedio(programma, a.lenti, a.estranei)
        try:
            tempi, falliti, riaperture = pagine_del_proprietario(programma, a.richieste)
            if tempi:
                print(f'1. Assedio ({a.lenti} lenti, {a.estranei} con chiave sbagliata): GET / del proprietario '
                      f'p50 {statistics.median(tempi) * 1000:.2f} ms, p99 {percentile(tempi, 99) * 1000:.2f} ms '
                      f'(obiettivo p99 <= 12,7 ms); {len(tempi) - falliti} di {a.richieste} pagine 200, '
                      f'{riaperture} riaperture')
            risposte_s, rotte_s = assedio.ritmo()
            print(f'   i client con chiave sbagliata hanno avuto {risposte_s:.0f} risposte al secondo e '
                  f'{rotte_s:.1f} connessioni chiuse al secondo')
            risposte, rotte = post_senza_riprovare(programma, a.richieste)
            print(f'3. Durante l\'assedio, {a.richieste} POST senza riprovare: {risposte} con risposta, '
                  f'{rotte} su una connessione chiusa')
        finally:
            assedio.ferma()
    finally:
        programma.ferma()
    print(f'Carico della macchina: {os.getloadavg()[0]:.2f}')


if __name__ == '__main__':
    main()
