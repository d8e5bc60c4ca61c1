#!/usr/bin/python3
"""The program as a process: one instance per data folder, the port chosen with --porta, the
address printed at start (a host name of the run's own and a ticket that opens it once), the
key cookie accepted under that name alone, private files, a refused foreign body that never
grows the process, a window module without its entry points, and a server that keeps
answering its owner under a thread limit while another process holds 2,000 connections.

    /usr/bin/python3 tests/processo/test_processo.py PATH_TO_VELMORA [unittest options]

Every start uses --web --porta 0 on a throw-away data folder, so the tests run beside any
other Velmora on the machine.
"""

import os
import resource
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import avvio  # noqa: E402  (the program as the harnesses start it)

BIN = None


class Programma(avvio.Programma):
    """One run of the program in web mode on a data folder; without a key of the test's own,
    the program makes its own."""

    def __init__(self, appdata, argomenti=('--web', '--porta', '0'), chiave='', prima=(), home=None, binario=None):
        super().__init__(binario or BIN, appdata, home=home, argomenti=argomenti, chiave=chiave, prima=prima)

    def attendi_indirizzo(self, secondi=30, entra=True):
        """Waits for the printed address; then, unless `entra` is false, opens it as the
        owner's browser does and keeps the key cookie it gets (`chiave`)."""
        self.attendi(secondi)
        return self.entra() if entra else self

    def percorso_stampato(self):
        """The printed address without its scheme and host: what a browser asks for."""
        return self.accesso


def modi(percorso):
    return stat.S_IMODE(os.lstat(percorso).st_mode)


class Processo(unittest.TestCase):
    def setUp(self):
        self.programmi = []
        self.cartella = tempfile.mkdtemp(prefix='velmora-processo-')

    def tearDown(self):
        for p in self.programmi:
            p.ferma()
        shutil.rmtree(self.cartella, ignore_errors=True)

    def avvia(self, nome='dati', **opzioni):
        appdata = os.path.join(self.cartella, nome)
        os.makedirs(appdata, exist_ok=True)
        p = Programma(appdata, **opzioni)
        self.programmi.append(p)
        return p

    def copia_leggibile_da_tutti(self):
        """The program and its resource folder copied where another user can run them.

        The build tree may lie in a folder only its owner can enter (a private temporary
        folder, a home folder)."""
        dove = os.path.join(self.cartella, 'programma')
        shutil.copytree(os.path.join(os.path.dirname(BIN), 'share', 'velmora'),
                        os.path.join(dove, 'share', 'velmora'))
        binario = shutil.copy2(BIN, os.path.join(dove, 'velmora'))
        for radice, cartelle, file in os.walk(dove):
            os.chmod(radice, 0o755)
            for nome in file:
                percorso = os.path.join(radice, nome)
                os.chmod(percorso, 0o755 if percorso == binario else 0o644)
        return binario

    def test_una_sola_istanza_per_cartella_dei_dati(self):
        primo = self.avvia().attendi_indirizzo()
        secondo = self.avvia()
        self.assertEqual(secondo.termina(), 1)
        dati = os.path.join(self.cartella, 'dati', 'Velmora')
        self.assertEqual(len(secondo.errori), 1, secondo.errori)
        self.assertIn('Velmora è già aperto sulla cartella dei dati ' + dati, secondo.errori[0])
        self.assertEqual(secondo.uscita, [])
        self.assertEqual(primo.chiedi()[0], 200)
        # Another data folder starts as usual, on a port of its own.
        altro = self.avvia('altri').attendi_indirizzo()
        self.assertNotEqual(altro.porta, primo.porta)
        self.assertEqual(altro.chiedi()[0], 200)

    def test_porta_scelta_e_chiave_stampata(self):
        p = self.avvia(chiave='chiave di prova&1').attendi_indirizzo(entra=False)
        self.assertRegex(p.host, rf'^v-[0-9a-f]{{32}}\.localhost:{p.porta}$')
        self.assertRegex(p.biglietto, r'^[0-9a-f]{64}$')
        # The printed address opens the program: cookie, then the page without the ticket.
        stato, intestazioni, _ = p.risposta(p.percorso_stampato(), cookie=False)
        self.assertEqual((stato, intestazioni.get('location')), (302, '/'))
        cookie = intestazioni['set-cookie']
        self.assertEqual(cookie.split(';')[0], 'velmora_token=chiave%20di%20prova%261')
        self.assertNotIn('domain', cookie.lower())
        p.chiave = 'chiave%20di%20prova%261'
        self.assertEqual(p.chiedi()[0], 200)
        self.assertEqual(p.chiedi(cookie=False)[0], 403)

        # Used again, the printed address is refused with a page that says what to do.
        stato, intestazioni, testo = p.risposta(p.percorso_stampato(), cookie=False)
        self.assertEqual(stato, 403)
        self.assertNotIn('set-cookie', intestazioni)
        self.assertIn('già stato usato', testo)
        self.assertIn('riavvialo', testo)

        # The key opens nothing under the names every program of this machine shares.
        for nome in ('127.0.0.1', 'localhost'):
            with self.subTest(host=nome):
                stato, _, testo = p.risposta('/impostazioni/backup', intestazioni={'Host': f'{nome}:{p.porta}'})
                self.assertEqual(stato, 403)
                self.assertIn("l&apos;indirizzo completo", testo)
                self.assertNotIn(p.host, testo)

        # Every start makes a new random host name, ticket and key (without VELMORA_TOKEN).
        casuali = [self.avvia(f'c{i}').attendi_indirizzo() for i in range(2)]
        for c in casuali:
            self.assertRegex(c.chiave, r'^[0-9a-f]{64}$')
            self.assertNotEqual(c.chiave, c.biglietto)
        for attributo in ('host', 'biglietto', 'chiave'):
            self.assertNotEqual(getattr(casuali[0], attributo), getattr(casuali[1], attributo), attributo)

        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            libera = s.getsockname()[1]
        fissa = self.avvia('fissa', argomenti=('--web', f'--porta={libera}')).attendi_indirizzo()
        self.assertEqual(fissa.porta, libera)
        # The port is not shared: a second program on another folder cannot serve on it.
        occupata = self.avvia('occupata', argomenti=('--web', '--porta', str(libera)))
        self.assertEqual(occupata.termina(), 1)
        for sbagliata in ('abc', '70000', ''):
            errata = self.avvia('errata', argomenti=('--web', '--porta', sbagliata))
            self.assertEqual(errata.termina(), 1, sbagliata)

    def test_librerie_dei_documenti_aperte_al_primo_uso(self):
        """The first page loads none of the libraries of documents, e-mail, archives and the
        credential store; a PDF and a workbook load theirs when first asked for."""
        p = self.avvia().attendi_indirizzo()
        self.assertEqual(p.chiedi()[0], 200)

        def caricate():
            with open(f'/proc/{p.processo.pid}/maps') as f:
                return {os.path.basename(riga.split()[-1]).split('.so')[0] for riga in f if '.so' in riga}

        a_richiesta = {'libcairo', 'libpango-1.0', 'libgdk_pixbuf-2.0', 'libglib-2.0', 'libcurl', 'libsecret-1',
                       'libxlsxwriter', 'libzip', 'libxml2', 'libofx'}
        self.assertEqual(caricate() & a_richiesta, set())
        stato, intestazioni, _ = p.risposta('/report/scadenzario?export=pdf')
        self.assertEqual((stato, intestazioni.get('content-type')), (200, 'application/pdf'))
        self.assertEqual(p.chiedi('/report/scadenzario?export=excel')[0], 200)
        self.assertTrue({'libcairo', 'libpango-1.0', 'libxlsxwriter'} <= caricate(), caricate())

    def test_modulo_della_finestra_incompleto(self):
        """A window module of another build, without the window's entry point: the program
        says so and serves in web mode, as it does without a screen."""
        compilatore = shutil.which('cc') or shutil.which('gcc')
        if not compilatore:
            self.skipTest('nessun compilatore C per il modulo di prova')
        binario = self.copia_leggibile_da_tutti()
        sorgente = os.path.join(self.cartella, 'modulo.c')
        with open(sorgente, 'w') as f:
            f.write('int velmora_finestra_display_disponibile(int *argc, char ***argv) { return 1; }\n')
        subprocess.run([compilatore, '-shared', '-fPIC', '-o', os.path.join(os.path.dirname(binario),
                                                                            'libvelmora_finestra.so'), sorgente],
                       check=True)
        p = self.avvia(argomenti=('--porta', '0'), binario=binario).attendi_indirizzo()
        self.assertEqual(p.chiedi()[0], 200)
        self.assertIsNone(p.processo.poll())
        self.assertTrue(any('modulo della finestra' in riga for riga in p.errori), p.errori)
        self.assertTrue(any('avvio in modalità web' in riga for riga in p.errori), p.errori)

    def test_file_privati_nella_cartella_nuova_e_in_una_vecchia(self):
        p = self.avvia().attendi_indirizzo()
        self.assertEqual(p.chiedi()[0], 200)
        p.ferma()
        dati = os.path.join(self.cartella, 'dati', 'Velmora')

        def controlla(quando):
            visti = 0
            for radice, cartelle, file in os.walk(dati):
                self.assertEqual(modi(radice), 0o700, f'{quando}: {radice}')
                for f in file:
                    percorso = os.path.join(radice, f)
                    if os.path.islink(percorso):
                        continue
                    self.assertEqual(modi(percorso) & 0o077, 0, f'{quando}: {percorso} {oct(modi(percorso))}')
                    visti += 1
            self.assertGreaterEqual(visti, 3, quando)  # database, lock, today's backup at least

        controlla('cartella nuova')
        self.assertTrue(os.path.exists(os.path.join(dati, 'database.db')))
        # Files left by an older version, readable by anyone; a link to a file elsewhere.
        esterno = os.path.join(self.cartella, 'esterno.txt')
        with open(esterno, 'w') as f:
            f.write('non toccare')
        os.chmod(esterno, 0o644)
        os.symlink(esterno, os.path.join(dati, 'collegamento'))
        for radice, cartelle, file in os.walk(dati):
            os.chmod(radice, 0o755)
            for f in file:
                if not os.path.islink(os.path.join(radice, f)):
                    os.chmod(os.path.join(radice, f), 0o644)
        p = self.avvia().attendi_indirizzo()
        self.assertEqual(p.chiedi()[0], 200)
        controlla('cartella vecchia')
        self.assertEqual(modi(esterno), 0o644)

    def test_corpo_estraneo_rifiutato_senza_crescere(self):
        p = self.avvia().attendi_indirizzo()
        self.assertEqual(p.chiedi()[0], 200)
        prima = p.stato('VmHWM')
        corpo = b'a&' * (10 * 1024 * 1024)
        with socket.create_connection(('127.0.0.1', p.porta), timeout=30) as s:
            s.sendall((f'POST /immobili/salva HTTP/1.1\r\nHost: evil.example:{p.porta}\r\n'
                       'Content-Type: application/x-www-form-urlencoded\r\n'
                       f'Content-Length: {len(corpo)}\r\n\r\n').encode())
            try:
                s.sendall(corpo)
            except (BrokenPipeError, ConnectionResetError):
                pass
            risposta = s.recv(100)
        self.assertTrue(risposta.startswith(b'HTTP/1.1 403'), risposta)
        self.assertLess(p.stato('VmHWM') - prima, 8 * 1024)
        self.assertEqual(p.chiedi()[0], 200)

    def test_limite_di_thread_e_duemila_connessioni_altrui(self):
        soft, duro = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (duro, duro))
        if duro < 2200:
            self.skipTest(f'limite di descrittori troppo basso per il test ({duro})')
        # The task limit binds everyone but root: as root the program runs as nobody.
        prima = []
        if os.geteuid() == 0:
            if not shutil.which('setpriv'):
                self.skipTest('setpriv non disponibile')
            os.chmod(self.cartella, 0o755)
            for nome in ('limitato',):
                os.makedirs(os.path.join(self.cartella, nome))
                os.chown(os.path.join(self.cartella, nome), 65534, 65534)
            prima = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']
            binario = self.copia_leggibile_da_tutti()
        else:
            binario = BIN
        for compiti in (1, 4):
            with self.subTest(compiti=compiti):
                p = self.avvia('limitato', prima=[*prima, 'prlimit', f'--nproc={compiti}'],
                               binario=binario).attendi_indirizzo()
                prese = []
                try:
                    for i in range(2000):
                        s = socket.create_connection(('127.0.0.1', p.porta), timeout=10)
                        if i % 10 == 0:
                            s.sendall(f'GET / HTTP/1.1\r\nHost: {p.host}\r\n'.encode())
                        prese.append(s)
                    inizio = time.monotonic()
                    for _ in range(5):
                        self.assertEqual(p.chiedi()[0], 200)
                    self.assertLess(time.monotonic() - inizio, 5)
                    self.assertIsNone(p.processo.poll())
                    self.assertLessEqual(p.stato('Threads'), compiti)
                finally:
                    for s in prese:
                        s.close()
                p.ferma()
                self.programmi.remove(p)


if __name__ == '__main__':
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit('uso: test_processo.py PERCORSO_DI_VELMORA [opzioni di unittest]')
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
