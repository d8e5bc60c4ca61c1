"""The program as the Python harnesses start it (process tests, long runs, benchmarks).

    p = Programma(binario, appdata).attendi()
    c = p.connessione()
    c.request('GET', '/', headers=p.intestazioni())
    ...
    p.ferma()

`Programma` starts the program in web mode on a free port (`--web --porta 0`) and on a data
folder (a temporary one, removed at the end, when none is given); it reads the address the
program prints as a whole and keeps its parts: `indirizzo` (what a user opens once), `origine`
(scheme, host and port), `host` (the host name of the run, with the port), `porta`, and
`biglietto` (the one-time ticket the address carries). Requests go to 127.0.0.1 on that port
with the printed host in their Host header, as a browser does for a .localhost name. The access
cookie is the one the program gives in exchange for the printed address: `entra()` asks for it
(once: the ticket is spent), `cookie` asks on first use, `chiave` is its value.
Standard output is read on a thread into `uscita`; the error output goes to `errori`, or is
appended to a file when `registro` is given (a long run searches it afterwards).

Standard library only (/usr/bin/python3).
"""

import http.client
import os
import re
import secrets
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse

# The line web mode prints once it listens.
RIGA_INDIRIZZO = re.compile(r'in ascolto su (\S+)')
# The cookie of the access key, as the program names it.
NOME_COOKIE = 'velmora_token'
# What a sanitizer writes when it finds a fault.
RAPPORTO_SANITIZER = re.compile(r'WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|'
                                r'runtime error: ')


class ProgrammaNonAvviato(AssertionError):
    """The program ended, or printed no address in time; the message holds its output."""


class Programma:
    """One run of the program.

    binario     the program; `prima` goes before it (prlimit, setpriv...).
    appdata     the APPDATA folder (the data folder is its Velmora subfolder); None for a
                temporary one, removed by `ferma`.
    home        HOME (default: appdata).
    argomenti   the command line after the program.
    chiave      the access key given through VELMORA_TOKEN; None for a random one, '' for
                none (the program then makes its own).
    ambiente    environment variables to set, or to remove where the value is None.
    registro    a file the error output is appended to, instead of `errori`.
    """

    def __init__(self, binario, appdata=None, *, home=None, argomenti=('--web', '--porta', '0'), chiave=None,
                 prima=(), ambiente=None, registro=None):
        self._temporanea = None
        if appdata is None:
            appdata = self._temporanea = tempfile.mkdtemp(prefix='velmora-')
        self.appdata = appdata
        self.dati = os.path.join(appdata, 'Velmora')
        env = dict(os.environ, APPDATA=appdata, HOME=home or appdata, VELMORA_HEADLESS='1')
        env.pop('VELMORA_TOKEN', None)
        if chiave is None:
            chiave = secrets.token_hex(16)
        if chiave:
            env['VELMORA_TOKEN'] = chiave
        for nome, valore in (ambiente or {}).items():
            if valore is None:
                env.pop(nome, None)
            else:
                env[nome] = valore
        self.registro = registro
        self._file_errori = open(registro, 'ab') if registro else None
        self.processo = subprocess.Popen([*prima, binario, *argomenti], env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE,
                                         stderr=self._file_errori or subprocess.PIPE)
        self.uscita, self.errori = [], []
        self._letto = threading.Event()
        self._lettori = [threading.Thread(target=self._leggi, args=(self.processo.stdout, self.uscita), daemon=True)]
        if not registro:
            self._lettori.append(threading.Thread(target=self._leggi, args=(self.processo.stderr, self.errori),
                                                  daemon=True))
        for t in self._lettori:
            t.start()
        self.indirizzo = self.origine = self.host = self.porta = self.biglietto = self.chiave = None

    def _leggi(self, flusso, righe):
        for riga in flusso:
            righe.append(riga.decode('utf-8', 'replace').rstrip('\n'))
            self._letto.set()
        self._letto.set()

    def attendi(self, secondi=60):
        """Waits for the printed address; the program itself, to chain calls."""
        limite = time.monotonic() + secondi
        while time.monotonic() < limite:
            for riga in list(self.uscita):
                m = RIGA_INDIRIZZO.search(riga)
                if m:
                    self._leggi_indirizzo(m.group(1))
                    return self
            if self.processo.poll() is not None and not any(t.is_alive() for t in self._lettori[:1]):
                raise ProgrammaNonAvviato(f'il programma è terminato (codice {self.processo.returncode}) senza '
                                          f'stampare il suo indirizzo: {self.uscita} {self.testo_errori()}')
            self._letto.wait(0.05)
            self._letto.clear()
        self.uccidi()
        raise ProgrammaNonAvviato(f'il programma non ha stampato il suo indirizzo entro {secondi} s: '
                                  f'{self.uscita} {self.testo_errori()}')

    def _leggi_indirizzo(self, indirizzo):
        self.indirizzo = indirizzo
        parti = urllib.parse.urlsplit(indirizzo)
        self.origine = f'{parti.scheme}://{parti.netloc}'
        self.host = parti.netloc
        self.porta = parti.port
        # The ticket as the address carries it (still percent-encoded).
        m = re.search(r'(?:^|&)token=([^&]*)', parti.query)
        self.biglietto = m.group(1) if m else None

    @property
    def accesso(self):
        """The path and query of the printed address: what opens the program."""
        parti = urllib.parse.urlsplit(self.indirizzo)
        return urllib.parse.urlunsplit(('', '', parti.path or '/', parti.query, ''))

    def entra(self):
        """Opens the printed address as the owner's browser does and keeps the key of the
        cookie it gets (`chiave`); the program itself, to chain calls."""
        stato, intestazioni, _ = self.risposta(self.accesso, cookie=False)
        valore = intestazioni.get('set-cookie', '').split(';', 1)[0]
        if stato >= 400 or not valore.startswith(NOME_COOKIE + '='):
            raise ProgrammaNonAvviato(f"l'indirizzo stampato non ha dato il cookie di accesso: {stato} {intestazioni}")
        self.chiave = valore[len(NOME_COOKIE) + 1:]
        return self

    @property
    def cookie(self):
        """The access cookie ("name=value"), asked for the printed address on first use."""
        if self.chiave is None:
            self.entra()
        return f'{NOME_COOKIE}={self.chiave}'

    def connessione(self, timeout=60):
        return http.client.HTTPConnection('127.0.0.1', self.porta, timeout=timeout)

    def intestazioni(self, extra=None, cookie=True):
        """Host and access cookie of the owner's browser, with `extra` on top."""
        h = {'Host': self.host}
        if cookie:
            h['Cookie'] = self.cookie
        h.update(extra or {})
        return h

    def risposta(self, percorso='/', metodo='GET', corpo=None, intestazioni=None, cookie=True):
        """One request on a connection of its own: status, headers (lower-case names) and
        text; `intestazioni` may replace the Host too."""
        c = self.connessione(timeout=30)
        try:
            c.request(metodo, percorso, body=corpo, headers=self.intestazioni(intestazioni, cookie))
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read().decode('utf-8', 'replace')
        finally:
            c.close()

    def chiedi(self, percorso='/', metodo='GET', corpo=None, intestazioni=None, cookie=True):
        """One request on a connection of its own: (status, body as text)."""
        stato, _, testo = self.risposta(percorso, metodo, corpo, intestazioni, cookie)
        return stato, testo

    def stato(self, voce):
        """A whole-number line of /proc/<pid>/status (VmHWM and VmRSS in kB, Threads...)."""
        with open(f'/proc/{self.processo.pid}/status') as f:
            for riga in f:
                if riga.startswith(voce + ':'):
                    return int(riga.split()[1])
        return 0

    def testo_errori(self):
        """The error output so far."""
        if self.registro:
            with open(self.registro, 'rb') as f:
                return f.read().decode('utf-8', 'replace')
        return '\n'.join(self.errori)

    def rapporti_sanitizer(self):
        """The lines of the error output where a sanitizer reported a fault."""
        return [r for r in self.testo_errori().splitlines() if RAPPORTO_SANITIZER.search(r)]

    def termina(self, secondi=30):
        """Waits for the program to end by itself; its exit status, with all its output read."""
        codice = self.processo.wait(secondi)
        self.ferma()
        return codice

    def uccidi(self):
        """SIGKILL, then what `ferma` does."""
        if self.processo.poll() is None:
            self.processo.send_signal(signal.SIGKILL)
        self.ferma()

    def ferma(self, secondi=10):
        """SIGTERM, up to `secondi` for the end, then SIGKILL; the output read, files closed."""
        if self.processo.poll() is None:
            self.processo.send_signal(signal.SIGTERM)
            try:
                self.processo.wait(secondi)
            except subprocess.TimeoutExpired:
                self.processo.kill()
        self.processo.wait()
        for t in self._lettori:
            t.join()
        for f in (self.processo.stdout, self.processo.stderr, self._file_errori):
            if f:
                f.close()
        if self._temporanea:
            shutil.rmtree(self._temporanea, ignore_errors=True)
            self._temporanea = None
