#!/usr/bin/python3
"""System calls made to fail under the running program with strace: a payment whose commit
cannot reach the disk, uploads that find no descriptor, a failing disk or no permission. Each
answer says in Italian what happened and what to do (never the generic internal error, never the
engine's English words), and after a commit that failed the program shows what the disk holds:
the same payments as a new start after a kill.

    /usr/bin/python3 tests/processo/test_guasti_scrittura.py PATH_TO_VELMORA [unittest options]

Where strace is missing or may not trace the program (no ptrace), the tests are skipped and say why.
"""

import html
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_disco_pieno  # noqa: E402  (the owner's client, reading answers, the seeded store)
import test_processo  # noqa: E402  (the program as a process)

INCERTA = "La scrittura potrebbe non essere stata salvata: controlla la pagina e, se manca, ripeti l'operazione."
ERRORE_DISCO = 'Errore del disco durante la lettura o la scrittura dei dati'
TROPPI_FILE = 'Troppi file aperti sul computer'
PERMESSO = 'Permesso negato sulla cartella dei dati di Velmora'
MAI = ('errore interno', 'disk I/O', 'Input/output', 'Permission denied', 'Too many open files', 'INSERT', '/')
PAGAMENTO = {'importo_pagato': '650', 'metodo_pagamento': 'Bonifico bancario', 'genera_ricevuta': '1'}


def perche_non_tracciabile():
    """Why strace cannot trace a process here, or None."""
    if not shutil.which('strace'):
        return 'strace non installato'
    bersaglio = subprocess.Popen(['sleep', '30'])
    try:
        prova = subprocess.run(['strace', '-p', str(bersaglio.pid), '-e', 'trace=none', '-o', '/dev/null'],
                               capture_output=True, text=True, timeout=2)
        return prova.stderr.strip() or 'strace non riesce a seguire un processo'
    except subprocess.TimeoutExpired:
        return None  # still attached when the time ran out: tracing works
    finally:
        bersaglio.kill()
        bersaglio.wait()


class Guasto:
    """strace on the running program, failing `chiamata` with `errore` (from its `da`-th call on)."""

    def __init__(self, pid, chiamata, errore, da=None, solo=False):
        regola = f'{chiamata}:error={errore}'
        if da:
            regola += f':when={da}' + ('' if solo else '+')
        self.processo = subprocess.Popen(['strace', '-f', '-qq', '-p', str(pid), '-e', f'trace={chiamata}',
                                          '-e', f'inject={regola}', '-o', '/dev/null'],
                                         stderr=subprocess.DEVNULL)
        self.pid = pid

    def __enter__(self):
        # Attached once every thread of the program shows strace as its tracer.
        limite = time.monotonic() + 10
        while time.monotonic() < limite:
            if self.processo.poll() is not None:
                raise AssertionError(f'strace terminato ({self.processo.returncode})')
            compiti = os.listdir(f'/proc/{self.pid}/task')
            tracciati = 0
            for t in compiti:
                try:
                    with open(f'/proc/{self.pid}/task/{t}/status') as f:
                        tracciati += any(r.startswith('TracerPid:') and r.split()[1] != '0' for r in f)
                except FileNotFoundError:
                    pass
            if compiti and tracciati == len(compiti):
                return self
            time.sleep(0.02)
        raise AssertionError('strace non si è agganciato al programma')

    def __exit__(self, *_):
        self.processo.send_signal(signal.SIGINT)  # detaches, the program goes on
        self.processo.wait(timeout=10)


class GuastiIniettati(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        perche = perche_non_tracciabile()
        if perche:
            raise unittest.SkipTest(f'strace non può seguire il programma qui ({perche})')

    def avvia(self):
        self.p = test_processo.Programma(self.cartella)
        self.p.attendi_indirizzo()
        self.client = test_disco_pieno.Client(self.p)

    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix='velmora-guasti-')
        self.addCleanup(shutil.rmtree, self.cartella, ignore_errors=True)
        self.avvia()
        self.addCleanup(lambda: self.p.processo.poll() is None and self.p.ferma())
        self.db = os.path.join(self.cartella, 'Velmora', 'database.db')
        test_disco_pieno.DiscoPieno.semina(self)
        c = sqlite3.connect(self.db, timeout=10)
        try:  # more open instalments of the same contract, one for each failing payment
            c.executemany('INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) '
                          'VALUES (?, 1, ?, ?, 650)', [(n, f'2025-{n:02d}', f'2025-{n:02d}-05') for n in range(2, 8)])
            c.commit()
        finally:
            c.close()

    def pagato_sulla_pagina(self):
        stato, _, dati = self.client.chiedi('GET', '/pagamenti/?anno=2025&mese=1')
        self.assertEqual(stato, 200)
        return b'<tr data-id="1" data-stato="pagato">' in dati

    def paga(self, rata=1):
        return test_disco_pieno.esito(self.client.modulo(f'/pagamenti/{rata}/registra', PAGAMENTO))

    def carica(self):
        return test_disco_pieno.esito(self.client.multipart(
            '/inquilini/1/allegato/carica', {'descrizione': 'Documento'},
            {'allegato': ('scansione.pdf', test_disco_pieno.ALLEGATO)}))

    def assertMessaggio(self, risposta, atteso):
        risultato, testo = risposta
        testo = html.unescape(testo)
        self.assertEqual(risultato, 'errore', testo)
        self.assertIn(atteso, testo)
        for parola in MAI:
            self.assertNotIn(parola, testo)

    def test_un_commit_fallito_mostra_quel_che_il_disco_contiene(self):
        # A first write, so that the payment's commit appends to the journal already begun.
        self.assertEqual(test_disco_pieno.esito(self.client.modulo(
            '/impostazioni/proprietario', {'nome_proprietario': 'Maria Bianchi',
                                           'codice_fiscale_proprietario': 'BNCMRA70A01H501Y'}))[0], 'ok')
        self.assertFalse(self.pagato_sulla_pagina())
        with Guasto(self.p.processo.pid, 'fdatasync', 'EIO', da=1, solo=True):
            risposta = self.paga()
        self.assertMessaggio(risposta, INCERTA)
        mostrato = self.pagato_sulla_pagina()
        # Killed now, started again: the payments it shows are those it showed.
        self.p.processo.kill()
        self.p.processo.wait()
        c = sqlite3.connect(self.db)
        try:
            sul_disco = c.execute('SELECT COUNT(*) FROM pagamenti WHERE id = 1 AND importo_pagato > 0').fetchone()[0]
            self.assertEqual(c.execute('PRAGMA integrity_check').fetchall(), [('ok',)])
        finally:
            c.close()
        self.assertEqual(bool(sul_disco), mostrato)
        self.avvia()
        self.assertEqual(self.pagato_sulla_pagina(), mostrato)
        # Tried again as the message says, the payment is there once.
        if not mostrato:
            self.assertEqual(self.paga()[0], 'ok')
        self.assertTrue(self.pagato_sulla_pagina())

    def test_ogni_guasto_dice_cosa_e_successo_e_cosa_fare(self):
        casi = [
            # (what, the call made to fail, its error, as the first request of a new start, the sentence)
            ('pagamento', 'pwrite64', 'EIO', False, INCERTA),  # the commit's writes
            ('pagamento', 'pwrite64', 'EACCES', False, INCERTA),
            ('pagamento', 'pwrite64', 'EIO', True, ERRORE_DISCO),  # the store's shared index, while opening it
            ('pagamento', 'openat', 'EMFILE', True, TROPPI_FILE),  # the store itself cannot be opened
            ('pagamento', 'openat', 'EACCES', True, PERMESSO),
            ('allegato', 'openat', 'EMFILE', False, TROPPI_FILE),  # the upload's own file
            ('allegato', 'openat', 'EACCES', False, PERMESSO),
            ('allegato', 'fsync', 'EIO', False, ERRORE_DISCO),  # the attachment reaching the disk
            ('allegato', 'renameat2', 'EACCES', False, PERMESSO),  # the attachment taking its name
            ('questura', 'rename', 'EACCES', False, PERMESSO),  # the police file taking its name
        ]
        for rata, (cosa, chiamata, errore, primo, atteso) in enumerate(casi, start=2):
            with self.subTest(cosa=cosa, chiamata=chiamata, errore=errore, primo=primo):
                if primo:
                    self.p.ferma()
                    self.avvia()
                else:
                    self.assertEqual(self.client.chiedi('GET', '/')[0], 200)
                scrivi = {'pagamento': lambda: self.paga(rata), 'allegato': self.carica,
                          'questura': lambda: test_disco_pieno.esito(self.client.chiedi('GET', '/soggiorni/1/genera-txt'))
                          }[cosa]
                with Guasto(self.p.processo.pid, chiamata, errore):
                    risposta = scrivi()
                self.assertMessaggio(risposta, atteso)
                # The program goes on, and the same write succeeds once the disk does.
                self.assertEqual(self.client.chiedi('GET', '/')[0], 200)
                riuscita = scrivi()
                self.assertEqual(riuscita[0], 'ok', riuscita[1])


if __name__ == '__main__':
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit('uso: test_guasti_scrittura.py PERCORSO_DI_VELMORA [opzioni di unittest]')
    test_processo.BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
