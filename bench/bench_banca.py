#!/usr/bin/python3
"""Importing a bank statement of 5,000 movements and proposing its matches, on the large store.

    /usr/bin/python3 bench/bench_banca.py [BINARY] [--movimenti N] [--ripetizioni N] [--scala N]

BINARY defaults to build/velmora; build it in Release. On the large store (genera_dati.py,
`--scala` times larger) the program runs in web mode on a temporary data folder. Each
repetition writes a CSV export of a home bank (semicolons, decimal commas, dd/mm/yyyy) with
--movimenti movements of the last year: about a third the rents of open instalments paid by
their tenants (some in part, some two months at once), the rest other credits and expenses.
The journey is timed as a browser makes it, with the program's Host header and key cookie:
the file sent (multipart) to /banca/importa and the redirect to its columns page followed, the
columns confirmed (the import, and the proposals for every movement imported, counted in the
message), the queue page with the first page of movements and their proposals. Each
repetition has movements of its own (nothing already imported). Target: the whole journey
under 2 s. The same file sent a second time is timed too (nothing added). Nothing is asserted.
"""

import argparse
import datetime as dt
import os
import random
import re
import shutil
import sqlite3
import statistics
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_anagrafica import archivio_grande  # noqa: E402
from bench_pagine import Server, binario_e_schema, cartella_di_lavoro  # noqa: E402

OBIETTIVO_S = 2.0
MESI = ['gennaio', 'febbraio', 'marzo', 'aprile', 'maggio', 'giugno', 'luglio', 'agosto', 'settembre', 'ottobre',
        'novembre', 'dicembre']


def euro(cent):
    segno = '-' if cent < 0 else ''
    cent = abs(cent)
    intera = f'{cent // 100:,}'.replace(',', '.')
    return f'{segno}{intera},{cent % 100:02d}'


def rate_aperte(percorso_db, oggi):
    """Open instalments of the last year with their tenant's name."""
    db = sqlite3.connect(percorso_db)
    righe = db.execute(
        "SELECT p.id, p.contratto_id, p.mese_competenza, p.data_scadenza, p.importo_dovuto, "
        "(SELECT q.cognome || ' ' || q.nome FROM contratti_inquilini ci JOIN inquilini q ON q.id = ci.inquilino_id "
        " WHERE ci.contratto_id = p.contratto_id LIMIT 1) "
        "FROM pagamenti p WHERE p.data_pagamento IS NULL AND p.data_scadenza BETWEEN ? AND ? ORDER BY p.data_scadenza",
        ((oggi - dt.timedelta(days=365)).isoformat(), oggi.isoformat())).fetchall()
    db.close()
    return righe


def estratto(rate, n, giro, oggi, seme):
    """The CSV text of n movements; `giro` makes each repetition's movements its own."""
    caso = random.Random(seme + giro)
    righe = ['Estratto conto corrente;;;;', 'Data;Data valuta;Descrizione;Ordinante/Beneficiario;Importo']
    for i in range(n):
        tipo = caso.random()
        if rate and tipo < 0.35:
            _, _, mese, scadenza, dovuto, nome = caso.choice(rate)
            giorno = dt.date.fromisoformat(scadenza) + dt.timedelta(days=caso.randint(-3, 12))
            cent = round(dovuto * 100)
            if caso.random() < 0.1:
                cent //= 2  # a part of it
            m = MESI[int(mese[5:7]) - 1]
            righe.append(f'{giorno:%d/%m/%Y};{giorno:%d/%m/%Y};BONIFICO A VOSTRO FAVORE affitto {m} {giro}-{i};'
                         f'{(nome or "").upper()};{euro(cent)}')
        else:
            giorno = oggi - dt.timedelta(days=caso.randint(0, 365))
            if tipo < 0.5:
                cent = caso.randint(1000, 300000)
                descr, chi = f'BONIFICO DA TERZI rif {giro}-{i}', f'DITTA {caso.randint(1, 500)} SRL'
            else:
                cent = -caso.randint(500, 150000)
                descr, chi = f'ADDEBITO SDD utenze {giro}-{i}', caso.choice(['ENEL ENERGIA', 'A2A', 'CONDOMINIO', 'TIM'])
            righe.append(f'{giorno:%d/%m/%Y};{giorno:%d/%m/%Y};{descr};{chi};{euro(cent)}')
    return ('\r\n'.join(righe) + '\r\n').encode('utf-8')


def multipart(campi, nome_file, contenuto):
    confine = 'velmoraconfine' + os.urandom(8).hex()
    parti = []
    for k, v in campi:
        parti.append(f'--{confine}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'.encode())
    parti.append(f'--{confine}\r\nContent-Disposition: form-data; name="file"; filename="{nome_file}"\r\n'
                 f'Content-Type: text/csv\r\n\r\n'.encode() + contenuto + b'\r\n')
    parti.append(f'--{confine}--\r\n'.encode())
    return b''.join(parti), f'multipart/form-data; boundary={confine}'


class Browser:
    """Requests on one keep-alive connection with the program's Host, key cookie and Origin."""

    def __init__(self, server):
        self.server = server
        self.c = server.connessione()
        self.base = dict(server.intestazioni(), **{'Accept-Encoding': 'identity'})
        self.cookie = {}  # the flash messages' cookie, kept as a browser keeps it

    def chiedi(self, metodo, percorso, corpo=None, tipo=None):
        h = dict(self.base)
        if self.cookie:
            h['Cookie'] = '; '.join([h.get('Cookie', '')] + [f'{k}={v}' for k, v in self.cookie.items()]).lstrip('; ')
        if corpo is not None:
            h['Content-Type'] = tipo
            h['Origin'] = self.server.origine
        self.c.request(metodo, percorso, body=corpo, headers=h)
        r = self.c.getresponse()
        testo = r.read()
        for valore in r.headers.get_all('Set-Cookie') or []:
            nome, _, resto = valore.partition('=')
            self.cookie[nome.strip()] = resto.split(';', 1)[0]
        return r.status, r.getheader('Location'), testo.decode('utf-8', 'replace')

    def segui(self, metodo, percorso, corpo=None, tipo=None):
        stato, dove, testo = self.chiedi(metodo, percorso, corpo, tipo)
        while stato in (302, 303) and dove:
            percorso = urllib.parse.urlsplit(dove)._replace(scheme='', netloc='').geturl()
            stato, dove, testo = self.chiedi('GET', percorso)
        if stato != 200:
            sys.exit(f'{metodo} {percorso} ha risposto {stato}')
        return percorso, testo

    def chiudi(self):
        self.c.close()


def messaggio(pagina):
    m = re.search(r'class="messaggio[^"]*"[^>]*>(.*?)<', pagina, re.S)
    return re.sub(r'\s+', ' ', m.group(1)).strip() if m else '?'


def viaggio(browser, contenuto, nome):
    """Seconds of each step: upload to the columns page, import with proposals, queue page."""
    t0 = time.perf_counter()
    corpo, tipo = multipart([('banca', 'Banca di prova')], nome, contenuto)
    colonne, pagina = browser.segui('POST', '/banca/importa', corpo, tipo)
    if '/colonne' not in colonne:
        sys.exit(f'il caricamento non porta alle colonne: {messaggio(pagina)}')
    t1 = time.perf_counter()
    campi = urllib.parse.urlencode([('intestazione', '2'), ('col_data', '0'), ('col_valuta', '1'),
                                    ('col_descrizione', '2'), ('col_controparte', '3'), ('col_importo', '4')])
    _, coda = browser.segui('POST', colonne, campi, 'application/x-www-form-urlencoded')
    t2 = time.perf_counter()
    browser.segui('GET', '/banca/')
    t3 = time.perf_counter()
    return (t1 - t0, t2 - t1, t3 - t2, t3 - t0), messaggio(coda)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('binario', nargs='?', default='build/velmora', help='the velmora binary (default: %(default)s)')
    p.add_argument('--movimenti', type=int, default=5000, help='movements per statement (default: %(default)s)')
    p.add_argument('--ripetizioni', type=int, default=5, help='statements imported (default: %(default)s)')
    p.add_argument('--scala', type=int, default=1, help='size of the large store (default: %(default)s)')
    a = p.parse_args(argv)
    binario, schema = binario_e_schema(a.binario)
    radice, home, chiave = cartella_di_lavoro('banca')
    server = None
    try:
        appdata, percorso_db, _, _, _ = archivio_grande(radice, schema, a.scala)
        oggi = dt.date.today()
        rate = rate_aperte(percorso_db, oggi)
        server = Server(binario, appdata, home, chiave)
        server.avvia()
        browser = Browser(server)
        # A first small import lays the pages out: not timed.
        viaggio(browser, estratto(rate, 20, 999, oggi, 7), 'prova.csv')
        tempi, file_giri = [], []
        for giro in range(a.ripetizioni):
            contenuto = estratto(rate, a.movimenti, giro, oggi, 11)
            file_giri.append(contenuto)
            t, msg = viaggio(browser, contenuto, f'estratto-{giro}.csv')
            tempi.append(t)
            print(f'  giro {giro + 1}: {t[3]:.3f} s  ({msg})', file=sys.stderr)
        doppio, msg_doppio = viaggio(browser, file_giri[0], 'estratto-0.csv')
        browser.chiudi()
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    def mediana(i):
        return statistics.median(t[i] for t in tempi)
    print(f'Banca: estratto CSV di {a.movimenti} movimenti, archivio grande x{a.scala} '
          f'({len(rate)} rate aperte nell\'ultimo anno), {a.ripetizioni} importazioni')
    print(f'  invio del file e pagina delle colonne   mediana {mediana(0):.3f} s')
    print(f'  importazione e proposte                 mediana {mediana(1):.3f} s')
    print(f'  pagina dei movimenti da abbinare        mediana {mediana(2):.3f} s')
    print(f'  totale                                  mediana {mediana(3):.3f} s, massimo '
          f'{max(t[3] for t in tempi):.3f} s   obiettivo < {OBIETTIVO_S:.1f} s')
    print(f'  stesso file di nuovo ({msg_doppio})  {doppio[3]:.3f} s')


if __name__ == '__main__':
    main()
