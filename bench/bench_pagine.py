#!/usr/bin/python3
"""Time of the main pages against their floor: the bare SQL they run plus serving as many bytes.

    /usr/bin/python3 bench/bench_pagine.py [BINARY] [--richieste N] [--riscaldamento N] [--ripetizioni N] [--scala N]

BINARY defaults to build/velmora; build it in Release. On the large store of genera_dati.py (or one
--scala times larger) with the extra tenants and guests of bench_anagrafica.py and a receipt for
every paid instalment (as bench_pagamenti.py adds them), every page of the program is asked: each
list, form, detail and calendar, the resources and settings pages, the report chooser and each
report's preview (downloads, lookups and images are not pages and are left to their own
benchmarks). Pages of one record are asked for a record with many rows: the contract with most
instalments, the stay with most guests. The program runs in web mode on a temporary
data folder (removed at the end) and each page is asked as a browser asks for it: Chromium's
Accept, Accept-Encoding and Accept-Language headers and the access cookie the printed address
gives. For each page it prints the median and the 99th
percentile of N sequential requests on one keep-alive connection, and its floor, made of:

- SQL: the statements the page runs, captured from a second start with VELMORA_TRACCIA_SQL and
  replayed by the small C++ helper ripeti_sql.cpp (prepare, step every row, finalize) on the same
  database; median of the whole list;
- static: the same server sending a static file of the page's size (the page's own HTML, uncompressed, written
  for the run into the staged static folder and removed afterwards), timed like the page.

Page, static file and SQL take turns in several rounds (--giri), so that a change of the machine's load during the
run weighs on both sides of the ratio; the SQL figure is the median of the rounds' medians.

The ratio page / floor is printed beside its two goals: 1.5x, and the earlier 2x. Nothing is asserted.
"""

import argparse
import datetime
import http.client
import json
import os
import re
import secrets
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'support'))
import avvio  # noqa: E402  (the program as the harnesses start it)
from bench_anagrafica import archivio_grande  # noqa: E402

QUI = os.path.dirname(os.path.abspath(__file__))


def pagine_del_programma(percorso_db, oggi):
    """Every page of the program (its GET routes that answer with a page), with the records of
    the store they show."""
    db = sqlite3.connect(percorso_db)
    try:
        def uno(sql):
            riga = db.execute(sql).fetchone()
            return riga[0] if riga else 1
        contratto = uno('SELECT contratto_id FROM pagamenti GROUP BY contratto_id ORDER BY COUNT(*) DESC, '
                        'contratto_id LIMIT 1')
        immobile = uno(f'SELECT immobile_id FROM contratti WHERE id = {contratto}')
        inquilino = uno(f'SELECT inquilino_id FROM contratti_inquilini WHERE contratto_id = {contratto} LIMIT 1')
        soggiorno = uno('SELECT soggiorno_id FROM soggiorni_ospiti GROUP BY soggiorno_id ORDER BY COUNT(*) DESC, '
                        'soggiorno_id LIMIT 1')
        ospite = uno(f'SELECT ospite_id FROM soggiorni_ospiti WHERE soggiorno_id = {soggiorno} LIMIT 1')
        rata = uno('SELECT id FROM pagamenti WHERE data_pagamento IS NULL ORDER BY data_scadenza LIMIT 1')
        ricevuta = uno('SELECT MAX(id) FROM ricevute')
    finally:
        db.close()
    return ['/', '/risorse',
            '/immobili/', '/immobili/nuovo', f'/immobili/{immobile}', f'/immobili/{immobile}/modifica',
            '/inquilini/', '/inquilini/nuovo', f'/inquilini/{inquilino}/modifica',
            '/contratti/', '/contratti/nuovo', f'/contratti/{contratto}', f'/contratti/{contratto}/modifica',
            '/pagamenti/', f'/pagamenti/{rata}/registra', f'/pagamenti/{rata}/email',
            '/ricevute/', '/ricevute/nuova', f'/ricevute/{ricevuta}',
            '/banca/', '/spese/', '/spese/nuova', f'/spese/oneri?contratto_id={contratto}&anno={oggi.year - 1}',
            f'/spese/immobili/{immobile}/proprietari',
            f'/estratto-conto/inquilino/{inquilino}', f'/estratto-conto/contratto/{contratto}',
            '/solleciti/', f'/solleciti/{inquilino}', f'/interessi-deposito/?anno={oggi.year - 1}',
            '/ospiti/', '/ospiti/nuovo', f'/ospiti/{ospite}/modifica',
            '/soggiorni/', '/soggiorni/nuovo', f'/soggiorni/calendario?anno={oggi.year}&mese={oggi.month}',
            f'/soggiorni/{soggiorno}', f'/soggiorni/{soggiorno}/modifica', f'/soggiorni/{soggiorno}/pec',
            '/soggiorni/ricevute-alloggiati',
            '/report/', f'/report/scelte-fiscali?anno={oggi.year}', f'/report/annuale?anno={oggi.year}',
            f'/report/dichiarazione?anno={oggi.year}',
            f'/report/estratto?inquilino_id={inquilino}', '/report/morosita', '/report/scadenzario',
            f'/report/f24?anno={oggi.year}', f'/report/redditivita?anno={oggi.year - 1}',
            '/imposta-soggiorno/', '/impostazioni/', '/impostazioni/integrita',
            '/impostazioni/solleciti-e-interessi/']


# The ratio page / floor to reach, and the earlier one.
OBIETTIVO = 1.5
OBIETTIVO_PRIMO = 2.0
INTESTAZIONI_BROWSER = {
    'Accept': 'text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,'
              'application/signed-exchange;v=b3;q=0.7',
    'Accept-Encoding': 'gzip, deflate, br',
    'Accept-Language': 'it-IT,it;q=0.9,en-US;q=0.8,en;q=0.7',
    'User-Agent': 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 '
                  'Safari/537.36',
    'Upgrade-Insecure-Requests': '1',
}


def aggiungi_ricevute(percorso_db):
    """A receipt for every paid instalment, issued on its payment date and numbered in that order
    within each year, linked both ways. Returns (receipts, the year with most of them)."""
    db = sqlite3.connect(percorso_db)
    db.execute(
        "INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo, periodo_da, "
        "periodo_a, con_bollo, importo_bollo, data_inserimento, metodo_pagamento, riferimento) "
        "SELECT printf('RIC-%s-%04d', substr(data_pagamento, 1, 4), "
        "ROW_NUMBER() OVER (PARTITION BY substr(data_pagamento, 1, 4) ORDER BY data_pagamento, id)), "
        "data_pagamento, contratto_id, id, importo_pagato, mese_competenza || '-01', "
        "date(mese_competenza || '-01', '+1 month', '-1 day'), importo_pagato > 77.47, 2.0, data_pagamento, "
        "metodo_pagamento, riferimento FROM pagamenti WHERE data_pagamento IS NOT NULL ORDER BY data_pagamento, id")
    db.execute("UPDATE pagamenti SET ricevuta_emessa = 1, ricevuta_id = "
               "(SELECT r.id FROM ricevute r WHERE r.pagamento_id = pagamenti.id) WHERE data_pagamento IS NOT NULL")
    db.commit()
    (n,) = db.execute('SELECT COUNT(*) FROM ricevute').fetchone()
    (anno,) = db.execute('SELECT substr(data_emissione, 1, 4) AS a FROM ricevute GROUP BY a '
                         'ORDER BY COUNT(*) DESC LIMIT 1').fetchone()
    db.close()
    return n, anno


def quantile(valori, p):
    ordinati = sorted(valori)
    k = (len(ordinati) - 1) * p
    basso = int(k)
    alto = min(basso + 1, len(ordinati) - 1)
    return ordinati[basso] + (ordinati[alto] - ordinati[basso]) * (k - basso)


class Server:
    """One run of the program in web mode (tests/support/avvio.py), started by `avvia`."""

    def __init__(self, binario, appdata, home, chiave, traccia=None, codifiche=None):
        self.binario, self.appdata, self.home, self.chiave, self.traccia = binario, appdata, home, chiave, traccia
        self.codifiche = codifiche
        self.programma = None

    def avvia(self):
        try:
            self.programma = avvio.Programma(self.binario, self.appdata, home=self.home, chiave=self.chiave,
                                             ambiente={'VELMORA_TRACCIA_SQL': self.traccia or None}).attendi()
            self.programma.cookie  # noqa: B018  (the access cookie, before any timed request)
        except avvio.ProgrammaNonAvviato as e:
            self.ferma()
            sys.exit(str(e))

    @property
    def processo(self):
        return self.programma.processo if self.programma else None

    @property
    def porta(self):
        return self.programma.porta

    @property
    def host(self):
        return self.programma.host

    @property
    def origine(self):
        return self.programma.origine

    def cpu_ns(self):
        """Nanoseconds the server's threads have spent on the processor so far."""
        totale = 0
        cartella = f'/proc/{self.processo.pid}/task'
        for tid in os.listdir(cartella):
            try:
                with open(f'{cartella}/{tid}/schedstat') as f:
                    totale += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass  # a thread that just ended
        return totale

    def connessione(self):
        return self.programma.connessione()

    def intestazioni(self):
        h = self.programma.intestazioni(INTESTAZIONI_BROWSER)
        if self.codifiche is not None:
            h['Accept-Encoding'] = self.codifiche
        return h

    def ferma(self):
        if self.programma:
            self.programma.ferma(5)
        self.programma = None


def chiedi(server, c, percorso):
    """One GET with the browser's headers; a keep-alive connection the server closed is opened
    again once, as a browser does. Returns (seconds, response, body, connection)."""
    for tentativo in (1, 2):
        inizio = time.perf_counter()
        try:
            c.request('GET', percorso, headers=server.intestazioni())
            r = c.getresponse()
            corpo = r.read()
            return time.perf_counter() - inizio, r, corpo, c
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            c.close()
            c = server.connessione()
            if tentativo == 2:
                raise
    raise AssertionError


def misura(server, percorso, n, riscaldamento):
    """Seconds of n sequential GETs on one keep-alive connection, the server's processor time
    per request (seconds, mean) and the Content-Encoding received."""
    c = server.connessione()
    try:
        tempi, codifica = [], ''
        for i in range(riscaldamento + n):
            if i == riscaldamento:
                cpu_inizio = server.cpu_ns()
            durata, r, _, c = chiedi(server, c, percorso)
            if r.status != 200:
                sys.exit(f'{percorso} ha risposto {r.status}')
            codifica = r.getheader('Content-Encoding') or ''
            if i >= riscaldamento:
                tempi.append(durata)
        cpu = (server.cpu_ns() - cpu_inizio) / n / 1e9
        return tempi, cpu, codifica
    finally:
        c.close()


def html_della_pagina(server, percorso):
    """The page as the server writes it, without compression, for the static file of its size."""
    c = server.connessione()
    try:
        c.request('GET', percorso, headers=dict(server.intestazioni(), **{'Accept-Encoding': 'identity'}))
        return c.getresponse().read()
    finally:
        c.close()


def cattura_sql(server, traccia, percorso):
    """The statements one request of the page runs, in order: the page is asked twice and the
    second request is kept, so that what a connection does once (opening) is left out."""
    c = server.connessione()
    try:
        chiedi(server, c, percorso)
        inizio = os.path.getsize(traccia) if os.path.exists(traccia) else 0
        chiedi(server, c, percorso)
    finally:
        c.close()
    with open(traccia, 'rb') as f:
        f.seek(inizio)
        return [json.loads(riga) for riga in f.read().decode().splitlines() if riga.strip()]


def tempo_sql(helper, percorso_db, istruzioni, ripetizioni):
    """Median, p99 and mean processor time, in seconds, of the whole list of statements,
    replayed by the helper."""
    dati = b'\0'.join(s.encode() for s in istruzioni)
    r = subprocess.run([helper, percorso_db, str(ripetizioni)], input=dati, capture_output=True, check=False)
    if r.returncode != 0:
        sys.exit('ripetizione delle istruzioni non riuscita:\n' + r.stderr.decode(errors='replace'))
    mediana, p99, cpu, _ = r.stdout.split()
    return float(mediana) / 1e6, float(p99) / 1e6, float(cpu) / 1e6


def compila_helper(dove):
    helper = os.path.join(dove, 'ripeti_sql')
    subprocess.run(['g++', '-O2', '-std=c++17', os.path.join(QUI, 'ripeti_sql.cpp'), '-o', helper, '-lsqlite3'],
                   check=True)
    return helper


def misura_pagine(server, pagine, richieste, riscaldamento):
    """Each page timed on the running server: {page: {tempi, cpu, codifica}}."""
    risultati = {}
    for percorso in pagine:
        print(f'pagina {percorso}', file=sys.stderr)
        tempi, cpu, codifica = misura(server, percorso, richieste, riscaldamento)
        risultati[percorso] = {'tempi': tempi, 'cpu': cpu, 'codifica': codifica}
    return risultati


def aggiungi_sql(risultati, server_traccia, traccia, helper, percorso_db, ripetizioni):
    """Each page's statements captured by a tracing server, then replayed bare ('istruzioni', 'sql')."""
    server_traccia.avvia()
    try:
        for percorso in risultati:
            risultati[percorso]['istruzioni'] = cattura_sql(server_traccia, traccia, percorso)
    finally:
        server_traccia.ferma()
    for percorso in risultati:
        risultati[percorso]['sql'] = tempo_sql(helper, percorso_db, risultati[percorso]['istruzioni'], ripetizioni)


def argomenti_pagine(descrizione):
    """The options of every page benchmark: the binary, timed and warm-up requests, SQL replays."""
    p = argparse.ArgumentParser(description=descrizione)
    p.add_argument('binario', nargs='?', default='build/velmora', help='the velmora binary (default: %(default)s)')
    p.add_argument('--richieste', type=int, default=300, help='timed requests per page (default: %(default)s)')
    p.add_argument('--riscaldamento', type=int, default=30, help='untimed requests first (default: %(default)s)')
    p.add_argument('--ripetizioni', type=int, default=300, help='replays of each page\'s SQL (default: %(default)s)')
    return p


def binario_e_schema(percorso):
    """The binary's absolute path and the schema script beside it; stops when either is missing."""
    binario = os.path.abspath(percorso)
    schema = os.path.join(os.path.dirname(binario), 'share', 'velmora', 'data', 'schema.sql')
    if not os.access(binario, os.X_OK) or not os.path.isfile(schema):
        sys.exit(f'programma o risorse non trovati: {binario}, {schema}')
    return binario, schema


def cartella_di_lavoro(nome):
    """A temporary root for one run, its HOME folder and a fresh access key."""
    radice = tempfile.mkdtemp(prefix=f'velmora-bench-{nome}-')
    home = os.path.join(radice, 'home')
    os.makedirs(home)
    return radice, home, secrets.token_hex(16)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('binario', nargs='?', default='build/velmora', help='the velmora binary (default: %(default)s)')
    p.add_argument('--richieste', type=int, default=300, help='timed requests per page (default: %(default)s)')
    p.add_argument('--riscaldamento', type=int, default=30, help='untimed requests first (default: %(default)s)')
    p.add_argument('--accept-encoding', dest='codifiche', default=None,
                   help='another Accept-Encoding instead of the browser\'s (e.g. identity)')
    p.add_argument('--ripetizioni', type=int, default=300,
                   help='replays of the statements of each page (default: %(default)s)')
    p.add_argument('--giri', type=int, default=6,
                   help='rounds in which pages, static files and SQL take turns (default: %(default)s)')
    p.add_argument('--scala', type=int, default=1,
                   help='the store this many times the large one (genera_dati.py --scala; default: %(default)s)')
    p.add_argument('--solo', default=None, help='only the pages whose path contains this text')
    a = p.parse_args(argv)
    binario = os.path.abspath(a.binario)
    risorse = os.path.join(os.path.dirname(binario), 'share', 'velmora')
    schema = os.path.join(risorse, 'data', 'schema.sql')
    if not os.access(binario, os.X_OK) or not os.path.isfile(schema):
        sys.exit(f'programma o risorse non trovati: {binario}, {schema}')

    radice = tempfile.mkdtemp(prefix='velmora-bench-pagine-')
    home = os.path.join(radice, 'home')
    os.makedirs(home)
    statici = []
    server = None
    chiave = secrets.token_hex(16)
    risultati = {}
    try:
        helper = compila_helper(radice)
        appdata, percorso_db, riepilogo, inquilini, ospiti = archivio_grande(radice, schema, a.scala)
        ricevute, _ = aggiungi_ricevute(percorso_db)
        pagine = [x for x in pagine_del_programma(percorso_db, datetime.date.today()) if not a.solo or a.solo in x]

        # The statements of each page and its HTML, from a start that writes them down; the HTML
        # becomes a static file of the same size.
        traccia = os.path.join(radice, 'traccia.jsonl')
        server = Server(binario, appdata, home, chiave, traccia=traccia)
        server.avvia()
        for percorso in pagine:
            nome = '_banco' + re.sub(r'[^a-z]+', '_', percorso) + '.html'
            statico = os.path.join(risorse, 'static', nome)
            html = html_della_pagina(server, percorso)
            with open(statico, 'wb') as f:
                f.write(html)
            statici.append(statico)
            risultati[percorso] = {'tempi': [], 'cpu': 0.0, 'byte': len(html), 'codifica': '', 'statico': [],
                                   'cpu_statico': 0.0, 'url_statico': '/static/' + nome, 'sql_giri': [],
                                   'istruzioni': cattura_sql(server, traccia, percorso)}
            print(f'SQL di {percorso}: {len(risultati[percorso]["istruzioni"])} istruzioni', file=sys.stderr)
        server.ferma()

        # Page, static file and bare SQL measured in turns, round after round, so that a machine
        # whose load changes during the run weighs on the page and on its floor alike.
        server = Server(binario, appdata, home, chiave, codifiche=a.codifiche)
        server.avvia()
        for giro in range(a.giri):
            print(f'giro {giro + 1} di {a.giri}', file=sys.stderr)
            for percorso in pagine:
                r = risultati[percorso]
                n = max(1, a.richieste // a.giri)
                riscaldamento = a.riscaldamento if giro == 0 else 3
                tempi, cpu, r['codifica'] = misura(server, percorso, n, riscaldamento)
                r['tempi'] += tempi
                r['cpu'] += cpu / a.giri
                tempi, cpu, _ = misura(server, r['url_statico'], n, riscaldamento)
                r['statico'] += tempi
                r['cpu_statico'] += cpu / a.giri
                if r['istruzioni']:
                    r['sql_giri'].append(tempo_sql(helper, percorso_db, r['istruzioni'],
                                                   max(1, a.ripetizioni // a.giri)))
        server.ferma()
        server = None
        for r in risultati.values():
            giri = r['sql_giri']
            r['sql'] = tuple(statistics.median(g[i] for g in giri) for i in range(3)) if giri else None
    finally:
        if server:
            server.ferma()
        for f in statici:
            if os.path.exists(f):
                os.remove(f)
        shutil.rmtree(radice, ignore_errors=True)

    print()
    print(f'Archivio: {riepilogo["immobili"]} immobili, {riepilogo["rate"]} rate, {riepilogo["soggiorni"]} soggiorni, '
          f'{inquilini} inquilini, {ospiti} ospiti, {ricevute} ricevute; {a.richieste} richieste per pagina con le '
          f'intestazioni di Chromium, keep-alive; tempi in ms.')
    print('Tempo trascorso: mediana e p99 della pagina; pavimento = SQL (mediana) + file statico della stessa '
          'dimensione (mediana).')
    print('Tempo di processore (media per richiesta, meno sensibile al carico della macchina): pagina e pavimento.')
    larga = max(12, max(len(x) for x in pagine))
    print(f'{"pagina":{larga}} {"KiB":>6} {"cod.":>5} {"mediana":>8} {"p99":>7} {"istr.":>5} {"SQL":>6} {"statico":>8} '
          f'{"pavim.":>7} {"rapp.":>6} {"cpu pag.":>9} {"cpu pav.":>9} {"rapp.":>6}  esito (< {OBIETTIVO}x; < '
          f'{OBIETTIVO_PRIMO:.0f}x)')
    print('-' * (106 + larga))
    for percorso in pagine:
        r = risultati[percorso]
        med, p99 = statistics.median(r['tempi']), quantile(r['tempi'], 0.99)
        sql, _, sql_cpu = r['sql'] or (0.0, 0.0, 0.0)
        pavimento = sql + statistics.median(r['statico'])
        pavimento_cpu = sql_cpu + r['cpu_statico']
        rapporto, rapporto_cpu = med / pavimento, r['cpu'] / pavimento_cpu
        esito = ('entro' if rapporto < OBIETTIVO else 'OLTRE') + '; ' + ('entro' if rapporto < OBIETTIVO_PRIMO
                                                                           else 'OLTRE')
        print(f'{percorso:{larga}} {r["byte"] / 1024:6.1f} {r["codifica"] or "-":>5} {med * 1000:8.2f} '
              f'{p99 * 1000:7.2f} '
              f'{len(r["istruzioni"]):5d} {sql * 1000:6.2f} {statistics.median(r["statico"]) * 1000:8.2f} '
              f'{pavimento * 1000:7.2f} {rapporto:5.2f}x {r["cpu"] * 1000:9.2f} {pavimento_cpu * 1000:9.2f} '
              f'{rapporto_cpu:5.2f}x  {esito}')
    print(f'Carico della macchina: {" ".join(f"{x:.2f}" for x in os.getloadavg())}')


if __name__ == '__main__':
    main()
