#!/usr/bin/python3
"""Concurrent writers on one store: clients at once, each posting the forms that write the most
— receipts made by hand, payments recorded with their receipt, contract saves, stay changes.

    /usr/bin/python3 tests/soak/scrittori_concorrenti.py PATH_TO_VELMORA [--scrittori 8] [--richieste N]
                                                         [--seme S] [--cartella DIR]

Each writer works on a property, tenant and contracts of its own (so that no answer depends on
another writer's timing) but every receipt of every writer takes its number from the same
sequence of the year. Counted at the end: receipt numbers issued twice (number and year are
the number's text), "database is locked" in any answer or in the program's error output,
answers 5xx, answers that are not a success; latency per kind, 50th and 99th percentile.
Exit status 1 on any duplicate number, locked answer, 5xx or refused write.
"""

import argparse
import os
import random
import shutil
import sqlite3
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cliente as cl  # noqa: E402

TIPI = ('ricevuta', 'pagamento', 'contratto', 'soggiorno')
PESI = (3, 4, 2, 3)
BLOCCATO = 'database is locked'


def quantile(valori, q):
    if not valori:
        return float('nan')
    v = sorted(valori)
    return v[min(len(v) - 1, int(q * len(v)))]


class Conteggi:
    def __init__(self):
        self.lock = threading.Lock()
        self.tempi = {t: [] for t in TIPI + ('pagina',)}
        self.errori_5xx = 0
        self.bloccate = 0
        self.rifiutate = []
        self.eccezioni = []


class Scrittore(threading.Thread):
    def __init__(self, numero, programma, richieste, seme, conteggi):
        super().__init__()
        self.numero = numero
        self.c = programma.cliente()
        self.richieste = richieste
        self.rng = random.Random(seme * 100 + numero)
        self.conteggi = conteggi
        self.contratti = []  # (id, canone, inizio, fine)
        self.rate = []
        self.soggiorni = []  # (id, arrivo, partenza)
        self.giorno = 0
        self.progressivo = 0

    def etichetta(self):
        self.progressivo += 1
        return f'W{self.numero}-{self.progressivo}'

    def chiedi(self, tipo, fare):
        """Times one request and counts what its answer says; the answer."""
        inizio = time.perf_counter()
        r = fare()
        durata = (time.perf_counter() - inizio) * 1000
        testo = r.testo() + ' '.join(t for _, t in r.messaggi)
        with self.conteggi.lock:
            self.conteggi.tempi[tipo].append(durata)
            if r.status >= 500:
                self.conteggi.errori_5xx += 1
            if BLOCCATO in testo.lower():
                self.conteggi.bloccate += 1
            if tipo != 'pagina' and not r.riuscita:
                self.conteggi.rifiutate.append(f'{tipo}: {r.status} dopo {durata:.0f} ms {r.location} {r.messaggi} '
                                               f'{r.testo()[:300]!r}')
                print('  rifiutata ' + self.conteggi.rifiutate[-1], flush=True)
        return r

    def prepara(self):
        r = self.c.post('/immobili/salva', cl.modulo_immobile(f'Casa W{self.numero}', '', 500.0))
        self.immobile = cl.id_da(r.location, r'^/immobili/(\d+)$')
        r = self.c.post('/inquilini/salva', cl.modulo_inquilino(f'Scrittore{self.numero}', '3330000', ''))
        self.inquilino = cl.id_da(r.location, r'aggiungi=(\d+)')
        if not (self.immobile and self.inquilino):
            raise RuntimeError(f'scrittore {self.numero}: preparazione non riuscita ({r.status} {r.messaggi})')

    def nuovo_contratto(self):
        anno, mese = self.rng.randint(2024, 2026), self.rng.randint(1, 12)
        inizio, fine = f'{anno}-{mese:02d}-01', f'{anno + 4}-{mese:02d}-01'
        canone = self.rng.randint(40000, 150000) / 100
        r = self.chiedi('contratto', lambda: self.c.post('/contratti/salva', cl.modulo_contratto(
            self.immobile, self.inquilino, canone, inizio, fine, self.etichetta())))
        cid = cl.id_da(r.location, r'^/contratti/(\d+)$')
        if cid:
            self.contratti.append((cid, canone, inizio, fine))
            inizio_p = time.perf_counter()
            self.rate.extend(cl.rate_del_contratto(self.c, cid))
            with self.conteggi.lock:
                self.conteggi.tempi['pagina'].append((time.perf_counter() - inizio_p) * 1000)

    def ricevuta(self):
        if not self.contratti:
            return self.nuovo_contratto()
        cid = self.rng.choice(self.contratti)[0]
        self.chiedi('ricevuta', lambda: self.c.post('/ricevute/crea', cl.modulo_ricevuta(
            cid, self.rng.randint(1000, 150000) / 100, '2026-05-01', '2026-05-31', self.etichetta())))

    def pagamento(self):
        if not self.rate:
            return self.nuovo_contratto()
        rata = self.rate.pop(self.rng.randrange(len(self.rate)))
        data = f'2026-{self.rng.randint(1, 12):02d}-{self.rng.randint(1, 28):02d}'
        self.chiedi('pagamento', lambda: self.c.post(f'/pagamenti/{rata}/registra', cl.modulo_pagamento(
            self.rng.randint(40000, 150000) / 100, data, self.etichetta())))

    def contratto(self):
        if not self.contratti or self.rng.random() < 0.1:
            return self.nuovo_contratto()
        i = self.rng.randrange(len(self.contratti))
        cid, _, inizio, fine = self.contratti[i]
        canone = self.rng.randint(40000, 150000) / 100
        self.chiedi('contratto', lambda: self.c.post(f'/contratti/{cid}/salva', cl.modulo_contratto(
            self.immobile, self.inquilino, canone, inizio, fine, self.etichetta())))
        self.contratti[i] = (cid, canone, inizio, fine)

    def soggiorno(self):
        scelta = self.rng.random()
        if not self.soggiorni or scelta < 0.4:
            # Stays of one writer follow each other on its own property: never overlapping.
            arrivo = time.strftime('%Y-%m-%d', time.gmtime(1767225600 + self.giorno * 86400))
            partenza = time.strftime('%Y-%m-%d', time.gmtime(1767225600 + (self.giorno + 2) * 86400))
            self.giorno += 3
            r = self.chiedi('soggiorno', lambda: self.c.post('/soggiorni/salva', cl.modulo_soggiorno(
                self.immobile, arrivo, partenza, self.rng.randint(5000, 90000) / 100, self.etichetta())))
            sid = cl.id_da(r.location, r'^/soggiorni/(\d+)$')
            if sid:
                self.soggiorni.append((sid, arrivo, partenza))
        elif scelta < 0.75:
            sid, arrivo, partenza = self.rng.choice(self.soggiorni)
            self.chiedi('soggiorno', lambda: self.c.post(f'/soggiorni/{sid}/salva', cl.modulo_soggiorno(
                self.immobile, arrivo, partenza, self.rng.randint(5000, 90000) / 100, self.etichetta())))
        else:
            sid, arrivo, _ = self.rng.choice(self.soggiorni)
            self.chiedi('soggiorno', lambda: self.c.post(f'/soggiorni/{sid}/registra-incasso', cl.modulo_incasso(
                self.rng.randint(5000, 90000) / 100, arrivo)))

    def run(self):
        try:
            self.prepara()
            fare = {'ricevuta': self.ricevuta, 'pagamento': self.pagamento, 'contratto': self.contratto,
                    'soggiorno': self.soggiorno}
            for _ in range(self.richieste):
                fare[self.rng.choices(TIPI, PESI)[0]]()
        except Exception as e:  # noqa: BLE001 (reported, and fails the run)
            with self.conteggi.lock:
                self.conteggi.eccezioni.append(f'scrittore {self.numero}: {type(e).__name__}: {e}')
        finally:
            self.c.chiudi()


def numeri_doppi(percorso_db):
    """The receipts in the store and the numbers (with their year) that two receipts share."""
    db = sqlite3.connect(f'file:{percorso_db}?mode=ro', uri=True)
    try:
        doppi = db.execute('SELECT numero_ricevuta, COUNT(*) FROM ricevute GROUP BY numero_ricevuta '
                           'HAVING COUNT(*) > 1').fetchall()
        (ricevute,) = db.execute('SELECT COUNT(*) FROM ricevute').fetchone()
    finally:
        db.close()
    return ricevute, doppi


def main():
    a = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    a.add_argument('binario')
    a.add_argument('--scrittori', type=int, default=8)
    a.add_argument('--richieste', type=int, default=150, help='write requests per writer')
    a.add_argument('--seme', type=int, default=None)
    a.add_argument('--cartella', help='data folder (kept); a temporary one otherwise')
    o = a.parse_args()
    seme = o.seme if o.seme is not None else random.SystemRandom().randrange(1 << 32)
    print(f'seme {seme}; {o.scrittori} scrittori × {o.richieste} richieste', flush=True)
    radice = o.cartella or tempfile.mkdtemp(prefix='velmora-scrittori-')
    os.makedirs(radice, exist_ok=True)
    log = os.path.join(radice, 'velmora-stderr.log')
    p = cl.Programma(os.path.abspath(o.binario), radice, log)
    p.attendi()
    p.cliente().post('/impostazioni/proprietario', cl.PROPRIETARIO)  # receipts need the landlord
    conteggi = Conteggi()
    scrittori = [Scrittore(i, p, o.richieste, seme, conteggi) for i in range(o.scrittori)]
    percorso_db = os.path.join(radice, 'Velmora', 'database.db')
    inizio = time.monotonic()
    for s in scrittori:
        s.start()
    while any(s.is_alive() for s in scrittori):
        next(s for s in scrittori if s.is_alive()).join(60)
        ricevute, doppi = numeri_doppi(percorso_db)
        with conteggi.lock:
            tutte = [t for tipo in TIPI for t in conteggi.tempi[tipo]]
            print(f'  {time.monotonic() - inizio:6.0f} s: {len(tutte)} richieste, p50 {quantile(tutte, 0.5):.1f} ms, '
                  f'p99 {quantile(tutte, 0.99):.1f} ms, {ricevute} ricevute, {len(doppi)} numeri doppi, '
                  f'{conteggi.bloccate} bloccate, {conteggi.errori_5xx} 5xx, {len(conteggi.rifiutate)} rifiutate',
                  flush=True)
    durata = time.monotonic() - inizio
    p.ferma()

    ricevute, doppi = numeri_doppi(percorso_db)
    with open(log, 'rb') as f:
        bloccate_log = f.read().decode('utf-8', 'replace').lower().count(BLOCCATO)
    sanitizer = p.rapporti_sanitizer()

    tutte = [t for tipo in TIPI for t in conteggi.tempi[tipo]]
    for tipo in TIPI + ('pagina',):
        t = conteggi.tempi[tipo]
        print(f'  {tipo:10} {len(t):7} richieste  p50 {quantile(t, 0.5):7.1f} ms  p99 {quantile(t, 0.99):7.1f} ms')
    print(f'  {"tutte":10} {len(tutte):7} richieste  p50 {quantile(tutte, 0.5):7.1f} ms  '
          f'p99 {quantile(tutte, 0.99):7.1f} ms')
    for r in conteggi.rifiutate[:10] + conteggi.eccezioni + sanitizer:
        print('  ' + r)
    print(f'seme {seme}: {len(tutte)} richieste di scrittura in {durata:.1f} s, {ricevute} ricevute, '
          f'{len(doppi)} numeri doppi {doppi[:5]}, {conteggi.bloccate} risposte "{BLOCCATO}", '
          f'{bloccate_log} nel log, {conteggi.errori_5xx} risposte 5xx, {len(conteggi.rifiutate)} rifiutate, '
          f'{len(conteggi.eccezioni)} scrittori interrotti, {len(sanitizer)} rapporti del sanitizer', flush=True)
    guasto = doppi or conteggi.bloccate or bloccate_log or conteggi.errori_5xx or conteggi.rifiutate \
        or conteggi.eccezioni or sanitizer
    if o.cartella or guasto:
        print(f'cartella dei dati: {radice}')
    else:
        shutil.rmtree(radice, ignore_errors=True)
    return 1 if guasto else 0


if __name__ == '__main__':
    sys.exit(main())
