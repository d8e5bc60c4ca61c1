#!/usr/bin/python3
"""The daily backup at start against a program killed at random moments: a backup that is
listed (backup_*.db in the backup folder) is always a whole store, and the next start makes
the day's backup.

    /usr/bin/python3 tests/processo/test_backup_avvio.py PATH_TO_VELMORA [unittest options]
"""

import datetime
import os
import random
import shutil
import signal
import sqlite3
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_processo  # noqa: E402  (the program as a process)

UCCISIONI = 15
RIGHE = 12000  # about 10 MB of store: the copy takes a few tens of milliseconds


def backup_elencati(cartella):
    return sorted(n for n in os.listdir(cartella) if n.startswith('backup_') and n.endswith('.db'))


def immobili_in(file):
    """The number of properties of a copy that opens whole; an assertion error otherwise."""
    c = sqlite3.connect(f'file:{file}?mode=ro', uri=True)
    try:
        esito = c.execute('PRAGMA integrity_check').fetchall()
        assert esito == [('ok',)], f'{file}: {esito}'
        return c.execute('SELECT COUNT(*) FROM immobili').fetchone()[0]
    finally:
        c.close()


class BackupAllAvvio(unittest.TestCase):
    def setUp(self):
        self.cartella = tempfile.mkdtemp(prefix='velmora-backup-')
        self.appdata = os.path.join(self.cartella, 'dati')
        os.makedirs(self.appdata)
        self.dati = os.path.join(self.appdata, 'Velmora')
        self.backup = os.path.join(self.dati, 'backup')

    def tearDown(self):
        shutil.rmtree(self.cartella, ignore_errors=True)

    def programma(self):
        return test_processo.Programma(self.appdata)

    def svuota_backup(self):
        for nome in os.listdir(self.backup):
            os.remove(os.path.join(self.backup, nome))

    def riempi(self):
        """The large store; returns the seconds a start with its daily backup takes."""
        p = self.programma()
        p.attendi_indirizzo()
        p.ferma()
        db = sqlite3.connect(os.path.join(self.dati, 'database.db'))
        with db:
            db.executemany("INSERT INTO immobili (nome, indirizzo, citta, note) VALUES (?, 'Via Roma', 'Roma', ?)",
                           ((f'Casa {i}', 'x' * 800) for i in range(RIGHE)))
        db.close()
        self.svuota_backup()
        inizio = time.monotonic()
        p = self.programma()
        p.attendi_indirizzo()
        durata = time.monotonic() - inizio
        p.ferma()
        self.svuota_backup()
        return durata

    def test_uccisioni_durante_il_backup(self):
        avvio = self.riempi()
        oggi = f'backup_{datetime.date.today().isoformat()}.db'
        rng = random.Random(13)
        completi = interrotti = 0
        for _ in range(UCCISIONI):
            p = self.programma()
            # Anywhere from the early start-up to just after the backup's end.
            time.sleep(rng.uniform(0.2, 1.1) * avvio)
            p.processo.send_signal(signal.SIGKILL)
            p.ferma()
            interrotti += any(n.startswith(oggi) and n != oggi for n in os.listdir(self.backup))
            for nome in backup_elencati(self.backup):
                self.assertEqual(immobili_in(os.path.join(self.backup, nome)), RIGHE, nome)
                # A whole backup of today stops the next start's backup: remove it to
                # kill again during a copy.
                os.remove(os.path.join(self.backup, nome))
                completi += 1
        # A half-written copy is never listed; what is left of it goes at the next start.
        p = self.programma()
        p.attendi_indirizzo()
        p.ferma()
        self.assertEqual(backup_elencati(self.backup), [oggi])
        self.assertEqual(immobili_in(os.path.join(self.backup, oggi)), RIGHE)
        self.assertEqual([n for n in os.listdir(self.backup) if n != oggi], [])
        print(f'avvio {avvio * 1000:.0f} ms; {UCCISIONI} uccisioni: {interrotti} durante la copia, {completi} dopo',
              file=sys.stderr)
        self.assertGreater(interrotti, 0, 'nessuna uccisione durante la copia: il test non ha provato nulla')

    def test_l_avvio_toglie_i_rimasugli_e_sposta_gli_allegati_senza_riga(self):
        """What a restore, a reset or an export killed half-way leaves: exactly these names go at
        the next start; an attachment no row names is moved aside, listed, never deleted."""
        p = self.programma()
        p.attendi_indirizzo()
        p.ferma()
        allegati = os.path.join(self.dati, 'allegati')
        os.makedirs(allegati, exist_ok=True)
        nominato = os.path.join(allegati, 'inq1_20250101100000_carta.pdf')
        orfano = os.path.join(allegati, 'inq1_20250101100001_vecchia.pdf')
        for f in (nominato, orfano):
            with open(f, 'wb') as out:
                out.write(b'%PDF-1.4 ' + os.path.basename(f).encode())
        db = sqlite3.connect(os.path.join(self.dati, 'database.db'))
        with db:
            db.execute("INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna')")
            db.execute("INSERT INTO inquilino_allegati (inquilino_id, nome_file, percorso) VALUES (1, 'carta.pdf', ?)",
                       (nominato,))
        db.close()
        rimasugli = ['_upload_ripristino.db', '_ripristino.db.parziale-wal', '_ripristino.db.parziale-shm',
                     '_ripristino.db.parziale-journal', 'pre_azzera_20250101_100000.db.parziale-journal',
                     'pre_ripristino_20250101_100000.db.parziale-journal', '_export_db.db']
        restano = ['pre_azzera_20250101_100000.zip', 'pre_ripristino_20250101_100000.db', 'note.txt',
                   'backup_manuale_2025-01-01.db']
        for nome in rimasugli + restano:
            with open(os.path.join(self.backup, nome), 'wb') as out:
                out.write(b'x' * 100)
        os.makedirs(os.path.join(self.backup, '_ripristino_file-20250101100000-1-1', 'allegati'))

        p = self.programma()
        p.attendi_indirizzo()
        try:
            stato, pagina = p.chiedi('/impostazioni/')
        finally:
            p.ferma()
        oggi = f'backup_{datetime.date.today().isoformat()}.db'
        self.assertEqual(sorted(os.listdir(self.backup)), sorted(restano + [oggi]))
        self.assertTrue(os.path.isfile(nominato))
        self.assertFalse(os.path.exists(orfano))
        spostato = os.path.join(self.dati, 'allegati_orfani', os.path.basename(orfano))
        with open(spostato, 'rb') as f:
            self.assertEqual(f.read(), b'%PDF-1.4 inq1_20250101100001_vecchia.pdf')
        self.assertEqual(stato, 200)
        self.assertIn('id="elenco-orfani"', pagina)
        self.assertIn('<td>inq1_20250101100001_vecchia.pdf</td>', pagina)


if __name__ == '__main__':
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit('uso: test_backup_avvio.py PERCORSO_DI_VELMORA [opzioni di unittest]')
    test_processo.BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
