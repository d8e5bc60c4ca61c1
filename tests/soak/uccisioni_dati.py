#!/usr/bin/python3
"""The program killed with SIGKILL during a restore, a reset and a full export, then started
again on the same data folder, over and over.

    /usr/bin/python3 tests/soak/uccisioni_dati.py PATH_TO_VELMORA [--uccisioni N] [--seme S]
                                                  [--allegati K] [--cartella DIR] [--tieni]

The store holds the demo data, K attachments and a receipt with its PDF: the "whole" store. Its
manual backup (.db) and its full export (.zip) are kept aside as the files to restore. Each
cycle starts the program, makes the store whole again when the last cycle left it empty, sends
one of: a restore of the .db, a restore of the .zip, a reset, a full export, and kills the
program at a random moment between the request and a little after the time the same request
took unkilled. Then, with the program dead, the store must open whole and hold either the
whole store or the empty one (never a mix); after the next start, every file a row names must
be there with its bytes, the attachments folder must hold no file that no row names, and the
backup and export folders nothing an interrupted run left (names starting with "_", partial
copies, temporary archives). Each safety copy must be a whole archive with a whole database,
checked and then removed to keep the folder small (two copies of one second getting two names is
a unit test's job).

N kills of each kind; the seed is printed first. Exit status 0 when no problem was found, 1
otherwise; the figures on the last line.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import sqlite3
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cliente as cl  # noqa: E402

OPERAZIONI = ('ripristino_db', 'ripristino_zip', 'azzeramento', 'esportazione')
RIMASUGLIO = re.compile(r'^_|\.parziale|\.tmp-')


def impronta(db_path):
    """What tells the whole store from the empty one and from a mix of the two."""
    db = sqlite3.connect(f'file:{db_path}?mode=ro', uri=True, timeout=10)
    try:
        integrita = db.execute('PRAGMA integrity_check').fetchall()
        esterne = db.execute('PRAGMA foreign_key_check').fetchall()
        conti = tuple(db.execute(f'SELECT COUNT(*) FROM {t}').fetchone()[0]
                      for t in ('immobili', 'inquilini', 'contratti', 'pagamenti', 'ricevute', 'inquilino_allegati'))
        incassato = db.execute('SELECT ROUND(COALESCE(SUM(importo_pagato), 0), 2) FROM pagamenti').fetchone()[0]
        return integrita, esterne, conti + (incassato,)
    finally:
        db.close()


def file_nominati(db_path):
    db = sqlite3.connect(f'file:{db_path}?mode=ro', uri=True, timeout=10)
    try:
        allegati = [r[0] for r in db.execute('SELECT percorso FROM inquilino_allegati')]
        pdf = [r[0] for r in db.execute('SELECT pdf_path FROM ricevute WHERE pdf_path IS NOT NULL')]
        marca = db.execute("SELECT COUNT(*) FROM impostazioni WHERE chiave = '_ripristino_file'").fetchone()[0]
        return allegati, pdf, marca
    finally:
        db.close()


def digest(percorso):
    with open(percorso, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


class Prova:
    def __init__(self, o, seme):
        self.o = o
        self.rng = random.Random(seme)
        self.radice = o.cartella or tempfile.mkdtemp(prefix='velmora-uccisioni-')
        os.makedirs(self.radice, exist_ok=True)
        self.dati = os.path.join(self.radice, 'Velmora')
        self.db = os.path.join(self.dati, 'database.db')
        self.log = os.path.join(self.radice, 'velmora-stderr.log')
        self.problemi = []
        self.copie_viste = set()
        self.operazioni = o.operazioni.split(',')
        self.riempi = 'ripristino_zip' if 'ripristino_zip' in self.operazioni else 'ripristino_db'
        self.uccisioni = {op: {'durante': 0, 'dopo': 0, 'lasciato': 0} for op in self.operazioni}
        self.durata = {}

    def problema(self, testo):
        self.problemi.append(testo)
        print(f'PROBLEMA: {testo}', flush=True)

    def avvia(self):
        p = cl.Programma(os.path.abspath(self.o.binario), self.radice, self.log)
        p.attendi()
        return p

    def prepara(self):
        """The whole store, its backup and its export; the fingerprints of the whole and the empty store."""
        p = self.avvia()
        c = p.cliente()
        assert c.post('/impostazioni/dati-demo', []).riuscita, 'dati demo'
        assert c.post('/impostazioni/proprietario', cl.PROPRIETARIO).riuscita, 'proprietario'
        self.contenuti = {}
        for i in range(self.o.allegati):
            byte = b'%PDF-1.4 ' + os.urandom(100_000)
            r = c.post_multipart('/inquilini/1/allegato/carica', [('descrizione', f'documento {i}')],
                                 [('allegato', f'documento_{i}.pdf', byte, 'application/pdf')])
            assert r.riuscita, f'allegato {i}: {r.status} {r.messaggi}'
        db = sqlite3.connect(self.db)
        rata = db.execute('SELECT id FROM pagamenti WHERE data_pagamento IS NULL ORDER BY id LIMIT 1').fetchone()[0]
        db.close()
        r = c.post(f'/pagamenti/{rata}/registra', cl.modulo_pagamento(650, '2026-01-05', 'prova'))
        assert r.riuscita, f'pagamento: {r.status} {r.messaggi}'
        allegati, pdf, _ = file_nominati(self.db)
        self.contenuti = {f: digest(f) for f in allegati + pdf}
        r = c.get('/impostazioni/backup')
        assert r.status == 200, f'backup: {r.status}'
        self.sorgente_db = r.corpo
        r = c.get('/impostazioni/esporta-tutto')
        assert r.status == 200, f'esportazione: {r.status}'
        self.sorgente_zip = r.corpo
        c.chiudi()
        self.intero = impronta(self.db)[2]
        # The empty store's fingerprint, from an unkilled reset; then the whole store again.
        for op in ['azzeramento', self.riempi] + [op for op in self.operazioni if op not in ('azzeramento', self.riempi)]:
            inizio = time.monotonic()
            r = self.richiesta(p, op)
            self.durata[op] = time.monotonic() - inizio
            assert r is not None and (r.riuscita or r.status == 200), f'{op}: {r and r.status} {r and r.messaggi}'
            if op == 'azzeramento':
                self.vuoto = impronta(self.db)[2]
        p.ferma()
        assert impronta(self.db)[2] == self.intero
        print(f'archivio intero {self.intero}, vuoto {self.vuoto}; durate senza uccisioni: '
              + ', '.join(f'{op} {d * 1000:.0f} ms' for op, d in self.durata.items()), flush=True)

    def richiesta(self, p, op):
        c = p.cliente()
        try:
            if op == 'ripristino_db':
                return c.post_multipart('/impostazioni/ripristina', [],
                                        [('file_db', 'backup.db', self.sorgente_db, 'application/octet-stream')])
            if op == 'ripristino_zip':
                return c.post_multipart('/impostazioni/ripristina', [],
                                        [('file_db', 'completo.zip', self.sorgente_zip, 'application/zip')])
            if op == 'azzeramento':
                return c.post('/impostazioni/azzera-dati', [('conferma', 'AZZERA')])
            return c.get('/impostazioni/esporta-tutto-genera')
        except (OSError, ConnectionError, cl.http.client.HTTPException):
            return None
        finally:
            c.chiudi()

    def controlla_dopo_avvio(self, quando):
        """With the program started again: files, leftovers, safety copies."""
        _, _, stato = impronta(self.db)
        allegati, pdf, marca = file_nominati(self.db)
        if marca:
            self.problema(f'{quando}: il ripristino interrotto non è stato completato all\'avvio')
        for f in allegati + pdf:
            if not os.path.isfile(f):
                self.problema(f'{quando}: una riga nomina {f}, che non esiste')
            elif digest(f) != self.contenuti.get(f):
                self.problema(f'{quando}: {f} non ha i byte del suo archivio')
        nominati = set(allegati)
        for radice, _, nomi in os.walk(os.path.join(self.dati, 'allegati')):
            for n in nomi:
                if os.path.join(radice, n) not in nominati:
                    self.problema(f'{quando}: allegato senza riga rimasto: {os.path.join(radice, n)}')
        for cartella in ('backup', 'export'):
            for radice, cartelle, nomi in os.walk(os.path.join(self.dati, cartella)):
                for n in nomi + cartelle:
                    if RIMASUGLIO.search(n):
                        self.problema(f'{quando}: rimasuglio {os.path.join(radice, n)}')
        cartella = os.path.join(self.dati, 'backup')
        for n in os.listdir(cartella):
            if not n.startswith('pre_'):
                continue
            self.copie_viste.add(n)
            f = os.path.join(cartella, n)
            try:
                with zipfile.ZipFile(f) as z:
                    if z.testzip() is not None:
                        raise zipfile.BadZipFile('voce rovinata')
                    estratto = os.path.join(self.radice, 'copia.db')
                    with open(estratto, 'wb') as out:
                        out.write(z.read('database.db'))
                integrita, _, contenuto = impronta(estratto)
                if integrita != [('ok',)] or contenuto not in (self.intero, self.vuoto):
                    self.problema(f'{quando}: copia di sicurezza {n}: {integrita[:2]} {contenuto}')
            except (zipfile.BadZipFile, KeyError, sqlite3.DatabaseError) as e:
                self.problema(f'{quando}: copia di sicurezza {n} non intera: {e}')
            os.remove(f)  # checked: it goes, to keep the folder small
        completo = [n for n in os.listdir(os.path.join(self.dati, 'export')) if n.startswith('Velmora_completo_') and n.endswith('.zip')]
        for n in completo:
            with zipfile.ZipFile(os.path.join(self.dati, 'export', n)) as z:
                if z.testzip() is not None:
                    self.problema(f'{quando}: esportazione {n} rovinata')
        return stato

    def lasciati(self):
        """What the kill left for the next start: temporary names, attachments no row names."""
        trovati = []
        for cartella in ('backup', 'export'):
            for radice, cartelle, nomi in os.walk(os.path.join(self.dati, cartella)):
                trovati += [n for n in nomi + cartelle if RIMASUGLIO.search(n)]
        nominati = set(file_nominati(self.db)[0])
        for radice, _, nomi in os.walk(os.path.join(self.dati, 'allegati')):
            trovati += [n for n in nomi if os.path.join(radice, n) not in nominati]
        return trovati

    def ciclo(self, numero, op):
        p = self.avvia()
        stato = self.controlla_dopo_avvio(f'avvio {numero}')
        if stato == self.vuoto and op != self.riempi:
            r = self.richiesta(p, self.riempi)
            if r is None or not r.riuscita:
                self.problema(f'ciclo {numero}: ripristino senza uccisione: {r and r.status} {r and r.messaggi}')
            self.controlla_dopo_avvio(f'ciclo {numero}, dopo il ripristino senza uccisione')
        risposta = {}
        filo = threading.Thread(target=lambda: risposta.update(r=self.richiesta(p, op)))
        filo.start()
        time.sleep(self.rng.uniform(0, 1.3) * self.durata[op])
        finita = not filo.is_alive()
        p.uccidi()
        filo.join(30)
        self.uccisioni[op]['dopo' if finita else 'durante'] += 1
        self.uccisioni[op]['lasciato'] += bool(self.lasciati())
        integrita, esterne, contenuto = impronta(self.db)
        if integrita != [('ok',)] or esterne:
            self.problema(f'ciclo {numero} ({op}): archivio rovinato {integrita[:3]} {esterne[:3]}')
        if contenuto not in (self.intero, self.vuoto):
            self.problema(f'ciclo {numero} ({op}): archivio misto {contenuto}')

    def esegui(self):
        self.prepara()
        inizio = time.monotonic()
        ordine = [op for op in self.operazioni for _ in range(self.o.uccisioni)]
        self.rng.shuffle(ordine)
        for numero, op in enumerate(ordine, 1):
            self.ciclo(numero, op)
            if numero % 50 == 0:
                print(f'{numero} uccisioni, {len(self.problemi)} problemi, {time.monotonic() - inizio:.0f} s',
                      flush=True)
        p = self.avvia()
        self.controlla_dopo_avvio('ultimo avvio')
        r = p.cliente().get('/impostazioni/')
        if r.status != 200:
            self.problema(f'pagina delle impostazioni: {r.status}')
        p.ferma()
        figure = '; '.join(f'{op}: {n["durante"]} durante la richiesta, {n["dopo"]} dopo, {n["lasciato"]} con '
                           f'qualcosa da pulire' for op, n in self.uccisioni.items())
        print(f'{len(ordine)} uccisioni ({figure}); {len(self.copie_viste)} copie di sicurezza, tutte intere; {len(self.problemi)} problemi; {time.monotonic() - inizio:.0f} s', flush=True)


def main():
    a = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    a.add_argument('binario')
    a.add_argument('--uccisioni', type=int, default=25, help='kills of each kind of request')
    a.add_argument('--seme', type=int, default=None)
    a.add_argument('--allegati', type=int, default=20)
    a.add_argument('--operazioni', default=','.join(OPERAZIONI), help='the requests to kill, comma-separated')
    a.add_argument('--cartella', help='data folder (kept); a temporary one otherwise')
    a.add_argument('--tieni', action='store_true', help='keep the temporary data folder')
    o = a.parse_args()
    seme = o.seme if o.seme is not None else random.SystemRandom().randrange(1 << 32)
    print(f'seme {seme} (per ripetere: --seme {seme})', flush=True)
    prova = Prova(o, seme)
    prova.esegui()
    if not o.cartella and not o.tieni and not prova.problemi:
        shutil.rmtree(prova.radice, ignore_errors=True)
    else:
        print(f'cartella dei dati: {prova.radice}')
    return 1 if prova.problemi else 0


if __name__ == '__main__':
    sys.exit(main())
