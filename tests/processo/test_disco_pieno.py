#!/usr/bin/python3
"""The data folder on a small file system filled to the last byte: every kind of write the
pages make fails with a clear Italian message and leaves the store whole (no damaged
database, no half-written file kept as a complete one, no row naming a missing file); once
space is freed the same writes succeed in the same process.

    /usr/bin/python3 tests/processo/test_disco_pieno.py PATH_TO_VELMORA [unittest options]

The file system is a tmpfs mounted in a mount namespace of the test's own, so nothing is
mounted for the rest of the machine. Where that is not allowed (not root, no namespaces),
the test is skipped and says why.
"""

import ctypes
import errno
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import uuid
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_processo  # noqa: E402  (the program as a process)

DIMENSIONE = '48m'  # room for the store with the official lists, its daily backup and the writes
SPAZIO_ESAURITO = 'Spazio su disco esaurito'
MESSAGGIO = re.compile(r'<div class="messaggio messaggio-(\w+)"[^>]*>([^<]*)</div>')
PAGINA_ERRORE = re.compile(r'<p class="messaggio-errore">([^<]*)</p>')
ALLEGATO = os.urandom(300 * 1024)
PROVVISORI = re.compile(r'\.tmp-\d+-\d+$|\.parziale$')


def monta_tmpfs(cartella):
    """A tmpfs on `cartella` in a mount namespace of this process: an error text, or None."""
    libc = ctypes.CDLL(None, use_errno=True)
    CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 0x40000
    if libc.unshare(CLONE_NEWNS) != 0:
        return 'unshare(CLONE_NEWNS): ' + os.strerror(ctypes.get_errno())
    # Mounts made from here on stay in this namespace.
    if libc.mount(b'none', b'/', None, MS_REC | MS_PRIVATE, None) != 0:
        return 'mount --make-rprivate /: ' + os.strerror(ctypes.get_errno())
    esito = subprocess.run(['mount', '-t', 'tmpfs', '-o', f'size={DIMENSIONE},mode=0700', 'tmpfs', cartella],
                           capture_output=True, text=True)
    return None if esito.returncode == 0 else 'mount -t tmpfs: ' + esito.stderr.strip()


def riempi(cartella):
    """Fills the file system of `cartella` to the last byte; the filler's path."""
    riempitivo = os.path.join(cartella, 'riempitivo')
    with open(riempitivo, 'wb', buffering=0) as f:
        for blocco in (1 << 20, 1 << 12, 1):
            dati = b'\0' * blocco
            try:
                while True:
                    f.write(dati)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
    return riempitivo


class Client:
    """The owner's browser: the access cookie and the session cookie of flash messages."""

    def __init__(self, programma):
        self.p = programma
        self.cookie = dict([programma.cookie.split('=', 1)])

    def chiedi(self, metodo, percorso, corpo=None, tipo=None):
        h = {'Host': self.p.host, 'Cookie': '; '.join(f'{k}={v}' for k, v in self.cookie.items()),
             'Origin': self.p.origine}
        if tipo:
            h['Content-Type'] = tipo
        c = self.p.connessione()
        try:
            c.request(metodo, percorso, body=corpo, headers=h)
            r = c.getresponse()
            dati = r.read()
            for nome, valore in r.getheaders():
                if nome.lower() == 'set-cookie':
                    k, _, v = valore.split(';')[0].partition('=')
                    self.cookie[k.strip()] = v.strip()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), dati
        finally:
            c.close()

    def segui(self, risposta):
        stato, intestazioni, dati = risposta
        if stato in (302, 303) and 'location' in intestazioni:
            return self.chiedi('GET', urllib.parse.urlsplit(intestazioni['location'])._replace(
                scheme='', netloc='').geturl())
        return risposta

    def modulo(self, percorso, campi):
        return self.segui(self.chiedi('POST', percorso, urllib.parse.urlencode(campi),
                                      'application/x-www-form-urlencoded'))

    def multipart(self, percorso, campi, file):
        confine = uuid.uuid4().hex
        parti = []
        for nome, valore in campi.items():
            parti.append(f'--{confine}\r\nContent-Disposition: form-data; name="{nome}"\r\n\r\n{valore}\r\n'.encode())
        for nome, (nome_file, contenuto) in file.items():
            parti.append(f'--{confine}\r\nContent-Disposition: form-data; name="{nome}"; filename="{nome_file}"\r\n'
                         'Content-Type: application/octet-stream\r\n\r\n'.encode() + contenuto + b'\r\n')
        parti.append(f'--{confine}--\r\n'.encode())
        return self.segui(self.chiedi('POST', percorso, b''.join(parti), f'multipart/form-data; boundary={confine}'))


def esito(risposta):
    """('ok' | 'errore', what the user reads) for a page, a download or a JSON answer."""
    stato, intestazioni, dati = risposta
    tipo = intestazioni.get('content-type', '')
    if 'attachment' in intestazioni.get('content-disposition', '') and stato == 200:
        return 'ok', f'{len(dati)} byte'
    testo = dati.decode('utf-8', 'replace')
    if tipo.startswith('application/json'):
        j = json.loads(testo)
        return ('ok' if j.get('ok') else 'errore'), j.get('errore') or j.get('path') or testo
    errore = PAGINA_ERRORE.search(testo)
    if stato >= 400 or errore:
        return 'errore', f'{stato} ' + (errore.group(1) if errore else testo[:200])
    messaggi = MESSAGGIO.findall(testo)
    if any(c == 'error' for c, _ in messaggi):
        return 'errore', ' | '.join(t for c, t in messaggi if c == 'error')
    if any(c == 'success' for c, _ in messaggi):
        return 'ok', ' | '.join(t for _, t in messaggi)
    return '?', f'{stato} {testo[:200]}'


class DiscoPieno(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest('serve root per montare un tmpfs in uno spazio dei nomi proprio')
        cls.cartella = tempfile.mkdtemp(prefix='velmora-disco-')
        perche = monta_tmpfs(cls.cartella)
        if perche:
            os.rmdir(cls.cartella)
            raise unittest.SkipTest(f'montaggio di un tmpfs non consentito qui ({perche})')

    @classmethod
    def tearDownClass(cls):
        subprocess.run(['umount', cls.cartella], capture_output=True)
        shutil.rmtree(cls.cartella, ignore_errors=True)

    def setUp(self):
        self.p = test_processo.Programma(self.cartella)
        self.addCleanup(self.p.ferma)
        self.p.attendi_indirizzo()
        self.dati = os.path.join(self.cartella, 'Velmora')
        self.db = os.path.join(self.dati, 'database.db')
        self.client = Client(self.p)
        # A page first: the program's idle connection keeps the database's shared-memory file,
        # which a connection could not make again on a full disk.
        self.assertEqual(self.client.chiedi('GET', '/')[0], 200)
        self.semina()

    def sql(self, istruzioni, *parametri):
        c = sqlite3.connect(self.db, timeout=10)
        try:
            righe = c.execute(istruzioni, parametri).fetchall()
            c.commit()
            return righe
        finally:
            c.close()

    def semina(self):
        """A tenant, a contract with two open instalments, a stay with a complete guest."""
        c = sqlite3.connect(self.db, timeout=10)
        c.executescript("""
            INSERT INTO immobili (id, nome, indirizzo, citta, provincia, codice_comune)
                VALUES (1, 'Casa Roma', 'Via Roma', 'Roma', 'RM', 'H501');
            INSERT INTO inquilini (id, cognome, nome, codice_fiscale) VALUES (1, 'Rossi', 'Anna', 'RSSNNA80A41H501X');
            INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine)
                VALUES (1, 1, '4+4', 650, '2024-01-01', '2027-12-31');
            INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');
            UPDATE impostazioni SET valore = 'Anna Neri' WHERE chiave = 'nome_proprietario';
            UPDATE impostazioni SET valore = 'BNCMRA70A01H501Y' WHERE chiave = 'codice_fiscale_proprietario';
            INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto)
                VALUES (1, 1, '2025-01', '2025-01-05', 650);
            INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_notti, numero_ospiti)
                VALUES (1, 1, '2025-07-01', '2025-07-04', 3, 1);
            INSERT INTO ospiti (id, cognome, nome, sesso, data_nascita, comune_nascita_cod, provincia_nascita,
                                cittadinanza_cod, tipo_documento, numero_documento, luogo_rilascio_cod)
                VALUES (1, 'Verdi', 'Luca', 'M', '1980-03-02', '412058091', 'RM', '100000100', 'IDENT', 'CA123',
                        '412058091');
            INSERT OR IGNORE INTO comuni (codice, nome, provincia) VALUES ('412058091', 'ROMA', 'RM');
            INSERT OR IGNORE INTO codici_stati_alloggiati (codice, nome_stato) VALUES ('100000100', 'ITALIA');
            INSERT OR IGNORE INTO tipi_documento (codice, descrizione) VALUES ('IDENT', 'CARTA DI IDENTITA''');
            INSERT INTO soggiorni_ospiti VALUES (1, 1, 'singolo');
        """)
        c.commit()
        # Every write after the filler needs new space: none fits in a log left from before.
        c.execute('PRAGMA wal_checkpoint(TRUNCATE)')
        c.close()

    def scritture(self):
        """Every kind of write the pages make: name -> (request, rows it adds when it succeeds)."""
        cl = self.client
        return {
            'immobile': (lambda: cl.modulo('/immobili/salva', {'nome': 'Villa Nuova', 'indirizzo': 'Via Po',
                                                               'citta': 'Torino'}),
                         "SELECT COUNT(*) FROM immobili WHERE nome = 'Villa Nuova'"),
            'inquilino': (lambda: cl.modulo('/inquilini/salva', {'cognome': 'Neri', 'nome': 'Sara'}),
                          "SELECT COUNT(*) FROM inquilini WHERE cognome = 'Neri'"),
            'pagamento con ricevuta': (lambda: cl.modulo('/pagamenti/1/registra', {
                'importo_pagato': '650', 'metodo_pagamento': 'Bonifico bancario', 'genera_ricevuta': '1'}),
                "SELECT COUNT(*) FROM ricevute WHERE pagamento_id = 1 AND pdf_path IS NOT NULL"),
            'allegato': (lambda: cl.multipart('/inquilini/1/allegato/carica', {'descrizione': 'Documento'},
                                              {'allegato': ('scansione.bin', ALLEGATO)}),
                         'SELECT COUNT(*) FROM inquilino_allegati'),
            'impostazioni': (lambda: cl.modulo('/impostazioni/proprietario', {
                'nome_proprietario': 'Maria Bianchi', 'codice_fiscale_proprietario': 'BNCMRA70A01H501Y'}),
                             "SELECT COUNT(*) FROM impostazioni WHERE chiave = 'nome_proprietario' "
                             "AND valore = 'Maria Bianchi'"),
            'backup manuale': (lambda: cl.chiedi('GET', '/impostazioni/backup'), None),
            'backup manuale mostrato': (lambda: cl.chiedi('GET', '/impostazioni/backup-genera'), None),
            'file per la questura': (lambda: cl.chiedi('GET', '/soggiorni/1/genera-txt'), None),
            'esportazione anagrafica': (lambda: cl.chiedi('GET', '/impostazioni/export-anagrafica'), None),
            'esportazione completa': (lambda: cl.chiedi('GET', '/impostazioni/esporta-tutto-genera'), None),
        }

    def controlla_archivio(self, quando):
        """The store whole: engine checks clean, every named file there, no file left half-written."""
        c = sqlite3.connect(f'file:{self.db}?mode=ro', uri=True, timeout=10)
        try:
            self.assertEqual(c.execute('PRAGMA integrity_check').fetchall(), [('ok',)], quando)
            self.assertEqual(c.execute('PRAGMA foreign_key_check').fetchall(), [], quando)
            nominati = [r[0] for r in c.execute(
                'SELECT pdf_path FROM ricevute WHERE pdf_path IS NOT NULL UNION ALL SELECT valore FROM impostazioni '
                "WHERE chiave IN ('logo_path', 'firma_path') AND valore <> ''")]
            allegati = [r[0] for r in c.execute('SELECT percorso FROM inquilino_allegati')]
        finally:
            c.close()
        for f in nominati:
            self.assertTrue(os.path.isfile(f), f'{quando}: una riga nomina {f}, che non esiste')
        for f in allegati:
            self.assertTrue(os.path.isfile(f), f'{quando}: una riga nomina {f}, che non esiste')
            with open(f, 'rb') as letto:
                self.assertTrue(letto.read() == ALLEGATO, f'{quando}: allegato diverso da quello caricato: {f}')
        for radice, _, nomi in os.walk(self.dati):
            for nome in nomi:
                f = os.path.join(radice, nome)
                self.assertIsNone(PROVVISORI.search(nome), f'{quando}: copia provvisoria rimasta: {f}')
                self.assertFalse(radice.endswith('.caricamenti'), f'{quando}: caricamento rimasto: {f}')
                with open(f, 'rb') as letto:
                    contenuto = letto.read()
                if nome.endswith('.pdf'):
                    self.assertTrue(contenuto.startswith(b'%PDF') and b'%%EOF' in contenuto[-64:], f'{quando}: {f}')
                elif nome.endswith(('.zip', '.xlsx')):
                    with zipfile.ZipFile(f) as z:
                        self.assertIsNone(z.testzip(), f'{quando}: {f}')
                elif nome.endswith('.txt') and 'alloggiati' in radice:
                    self.assertTrue(contenuto and len(contenuto) % 170 == 0, f'{quando}: {f} ({len(contenuto)} byte)')
                elif nome.startswith(('backup_', 'pre_')) and nome.endswith('.db'):
                    copia = sqlite3.connect(f'file:{f}?mode=ro', uri=True)
                    try:
                        self.assertEqual(copia.execute('PRAGMA integrity_check').fetchall(), [('ok',)], f)
                    finally:
                        copia.close()

    def test_ogni_scrittura_fallisce_con_un_messaggio_e_riesce_dopo(self):
        scritture = self.scritture()
        conteggi = {nome: self.sql(q)[0][0] for nome, (_, q) in scritture.items() if q}
        riempitivo = riempi(self.cartella)
        inizio = time.monotonic()
        for nome, (scrivi, conta) in scritture.items():
            with self.subTest(disco='pieno', scrittura=nome):
                risultato, testo = esito(scrivi())
                self.assertEqual(risultato, 'errore', f'{nome}: {testo}')
                self.assertIn(SPAZIO_ESAURITO, testo, nome)
                if conta:
                    self.assertEqual(self.sql(conta)[0][0], conteggi[nome], nome)
                self.controlla_archivio(f'disco pieno, dopo {nome}')
        # The pages still read the store.
        for percorso in ('/', '/immobili/', '/pagamenti/?anno=2025&mese=1', '/impostazioni/'):
            self.assertEqual(self.client.chiedi('GET', percorso)[0], 200, percorso)
        print(f'\n{len(scritture)} scritture rifiutate a disco pieno in {time.monotonic() - inizio:.1f} s',
              file=sys.stderr)

        os.remove(riempitivo)
        for nome, (scrivi, conta) in scritture.items():
            with self.subTest(disco='liberato', scrittura=nome):
                risultato, testo = esito(scrivi())
                self.assertEqual(risultato, 'ok', f'{nome}: {testo}')
                if conta:
                    self.assertGreater(self.sql(conta)[0][0], conteggi[nome], nome)
        self.controlla_archivio('dopo aver liberato spazio')
        self.assertIsNone(self.p.processo.poll())  # the same process all along



class DatiADiscoPieno(DiscoPieno):
    """The tools that act on the whole store, on a full disk of its own: each says the disk is full
    and leaves the store as it was; with space again each works."""

    test_ogni_scrittura_fallisce_con_un_messaggio_e_riesce_dopo = None  # the parent's, run once

    def esportazione_senza_spazio_per_l_archivio(self):
        """Room for the copy of the database, not for the archive."""
        allegati = os.path.join(self.dati, 'allegati')
        os.makedirs(allegati, exist_ok=True)
        with open(os.path.join(allegati, 'scansione.bin'), 'wb') as f:
            f.write(os.urandom(3 << 20))  # random bytes: the archive cannot be smaller
        riempitivo = riempi(self.cartella)
        os.truncate(riempitivo, os.path.getsize(riempitivo) - (1 << 20))
        for percorso in ('/impostazioni/esporta-tutto', '/impostazioni/esporta-tutto-genera'):
            with self.subTest(percorso=percorso):
                risultato, testo = esito(self.client.chiedi('GET', percorso))
                self.assertEqual(risultato, 'errore', f'{percorso}: {testo}')
                self.assertIn(SPAZIO_ESAURITO, testo, percorso)
                self.controlla_archivio(f'archivio senza spazio, dopo {percorso}')
        os.remove(riempitivo)

    def test_ripristino_azzeramento_ed_esportazione(self):
        self.esportazione_senza_spazio_per_l_archivio()
        stato, _, copia = self.client.chiedi('GET', '/impostazioni/backup')
        self.assertEqual(stato, 200)
        backup = os.path.join(self.dati, 'backup')
        conta = 'SELECT (SELECT COUNT(*) FROM pagamenti) + (SELECT COUNT(*) FROM ospiti)'
        prima = self.sql(conta)[0][0]
        operazioni = {
            'ripristino': lambda: self.client.multipart('/impostazioni/ripristina', {}, {'file_db': ('copia.db', copia)}),
            'azzeramento': lambda: self.client.modulo('/impostazioni/azzera-dati', {'conferma': 'AZZERA'}),
            'esportazione completa scaricata': lambda: self.client.chiedi('GET', '/impostazioni/esporta-tutto'),
        }
        nomi_prima = sorted(os.listdir(backup))
        riempitivo = riempi(self.cartella)
        for nome, fai in operazioni.items():
            with self.subTest(disco='pieno', operazione=nome):
                risultato, testo = esito(fai())
                self.assertEqual(risultato, 'errore', f'{nome}: {testo}')
                self.assertIn(SPAZIO_ESAURITO, testo, nome)
                self.assertEqual(self.sql(conta)[0][0], prima, nome)
                self.assertEqual(sorted(os.listdir(backup)), nomi_prima, nome)
                self.controlla_archivio(f'disco pieno, dopo {nome}')
        os.remove(riempitivo)
        for nome, fai in operazioni.items():
            with self.subTest(disco='liberato', operazione=nome):
                risultato, testo = esito(fai())
                self.assertEqual(risultato, 'ok', f'{nome}: {testo}')
        self.assertEqual(self.sql(conta)[0][0], 0)  # the reset came after the restore
        self.controlla_archivio('dopo aver liberato spazio')



if __name__ == '__main__':
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit('uso: test_disco_pieno.py PERCORSO_DI_VELMORA [opzioni di unittest]')
    test_processo.BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
