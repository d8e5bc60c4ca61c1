#!/usr/bin/python3
"""Crash cycles: the program killed with SIGKILL while clients write through its forms, then
started again on the same data folder, over and over.

    /usr/bin/python3 tests/soak/cicli_crash.py PATH_TO_VELMORA [--cicli N] [--seme S] [--clienti K]
                                               [--cartella DIR] [--tieni]

Each cycle: K clients post the forms of the pages (properties, tenants, contracts with their
instalments, payments with their receipt and PDF, receipts, stays with guests, attachments, the
owner's settings), each one only on the rows it made, so that every row has one writer and its
expected values are known; at a random moment the program gets SIGKILL. With the program dead,
the database is opened read-only and checked: integrity_check and foreign_key_check clean,
every write whose answer was received present with the values sent, a write cut by the kill
either whole or absent, every receipt PDF a row names complete (%PDF … %%EOF), every attachment
a row names present with the bytes uploaded. After the next start nothing temporary is left in
the receipts, attachments and upload folders.

The seed is printed first: the same seed replays the same choices (the kill moments depend on
the machine). Exit status 0 when no problem was found, 1 otherwise; the figures on the last line.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cliente as cl  # noqa: E402


class Problemi:
    def __init__(self):
        self.elenco = []
        self._lock = threading.Lock()

    def aggiungi(self, ciclo, testo):
        with self._lock:
            self.elenco.append(f'ciclo {ciclo}: {testo}')
            print(f'PROBLEMA ciclo {ciclo}: {testo}', flush=True)


def uguale(atteso, trovato):
    if isinstance(atteso, float):
        return isinstance(trovato, (int, float)) and abs(atteso - trovato) < 1e-9
    return atteso == trovato


class Voce:
    """A row written by one client: its table, id (None until known), the values the last answered
    write gave it and, while a write has had no answer, the values that write sent."""

    def __init__(self, tabella, chiave, valori, id_=None):
        self.tabella, self.chiave, self.id = tabella, chiave, id_
        self.valori = valori          # acknowledged: must be in the row
        self.in_sospeso = None        # sent, no answer: the row has these or `valori`
        self.creata = id_ is not None  # an acknowledged creation (else it may be absent)
        self.extra = {}


class Scrittore:
    """One client: its own rows, one request at a time."""

    def __init__(self, numero, seme, problemi):
        self.numero = numero
        self.rng = random.Random(seme * 1000 + numero)
        self.problemi = problemi
        self.immobili, self.inquilini, self.contratti, self.soggiorni = [], [], [], []
        self.rate = []          # Voce of pagamenti, unpaid, of this client's contracts
        self.pagate = []        # Voce of pagamenti recorded with a receipt
        self.ricevute = []      # Voce of ricevute made by hand (found by riferimento)
        self.ospiti = []        # Voce of ospiti (with the stay they joined)
        self.allegati = []      # Voce of *_allegati (found by descrizione)
        self.impostazioni = None
        self.progressivo = 0
        self.riscontrate = 0    # acknowledged writes
        self.ciclo = 0

    def etichetta(self, tipo):
        self.progressivo += 1
        return f'S{self.numero}{tipo}{self.progressivo:06d}'

    # --- the operations: each returns normally after an answer, raises when the kill cut it

    def scegli(self):
        ops = [(3, self.nuovo_immobile), (4, self.modifica_immobile), (3, self.nuovo_inquilino),
               (3, self.modifica_inquilino), (4, self.nuovo_contratto), (4, self.modifica_contratto),
               (12, self.registra_pagamento), (5, self.nuova_ricevuta), (4, self.nuovo_soggiorno),
               (4, self.modifica_soggiorno), (4, self.nuovo_ospite), (5, self.carica_allegato)]
        if self.numero == 0:
            ops.append((2, self.salva_impostazioni))
        return self.rng.choices([f for _, f in ops], [w for w, _ in ops])[0]

    def esito(self, voce, r, valori, sospese=None):
        """Records an answer: success moves the sent values into the acknowledged ones."""
        if r.riuscita:
            voce.valori = valori
            voce.in_sospeso = None
            self.riscontrate += 1
            return True
        self.problemi.aggiungi(self.ciclo, f'{voce.tabella} {voce.chiave}: risposta {r.status} {r.location} '
                                           f'{r.messaggi} {r.testo()[:200]!r}')
        voce.in_sospeso = None
        return False

    def nuovo_immobile(self, c):
        tag = self.etichetta('I')
        valori = {'nome': f'Casa {tag}', 'note': f'note {tag}',
                  'rendita_catastale': float(self.rng.randint(100, 99999)) / 100}
        v = Voce('immobili', ('nome', valori['nome']), {})
        v.in_sospeso = valori
        self.immobili.append(v)
        r = c.post('/immobili/salva', cl.modulo_immobile(valori['nome'], valori['note'], valori['rendita_catastale']))
        v.id = cl.id_da(r.location, r'^/immobili/(\d+)$')
        v.creata = self.esito(v, r, valori)

    def modifica_immobile(self, c):
        v = self.scegli_voce(self.immobili)
        if v is None:
            return self.nuovo_immobile(c)
        valori = dict(v.valori, note=f'nota {self.etichetta("i")}',
                      rendita_catastale=float(self.rng.randint(100, 99999)) / 100)
        v.in_sospeso = valori
        r = c.post(f'/immobili/{v.id}/salva',
                   cl.modulo_immobile(valori['nome'], valori['note'], valori['rendita_catastale']))
        self.esito(v, r, valori)

    def nuovo_inquilino(self, c):
        tag = self.etichetta('T')
        valori = {'cognome': tag, 'telefono': str(self.rng.randint(3000000, 3999999)), 'note': f'n {tag}'}
        v = Voce('inquilini', ('cognome', tag), {})
        v.in_sospeso = valori
        self.inquilini.append(v)
        r = c.post('/inquilini/salva', cl.modulo_inquilino(tag, valori['telefono'], valori['note']))
        v.id = cl.id_da(r.location, r'aggiungi=(\d+)')
        v.creata = self.esito(v, r, valori)

    def modifica_inquilino(self, c):
        v = self.scegli_voce(self.inquilini)
        if v is None:
            return self.nuovo_inquilino(c)
        valori = dict(v.valori, telefono=str(self.rng.randint(3000000, 3999999)), note=f'n {self.etichetta("t")}')
        v.in_sospeso = valori
        campi = [(k, x) for k, x in cl.modulo_inquilino(valori['cognome'], valori['telefono'], valori['note'])
                 if k != 'ritorno']
        self.esito(v, c.post(f'/inquilini/{v.id}/salva', campi), valori)

    def nuovo_contratto(self, c):
        imm, inq = self.scegli_voce(self.immobili), self.scegli_voce(self.inquilini)
        if imm is None:
            return self.nuovo_immobile(c)
        if inq is None:
            return self.nuovo_inquilino(c)
        tag = self.etichetta('C')
        anno, mese, durata = self.rng.randint(2025, 2027), self.rng.randint(1, 12), self.rng.randint(3, 14)
        fine_m = mese - 1 + durata
        fine_a, fine_m = anno + fine_m // 12, fine_m % 12 + 1
        valori = {'note_contratto': tag, 'canone_mensile': float(self.rng.randint(30000, 150000)) / 100,
                  'immobile_id': imm.id, 'data_inizio': f'{anno}-{mese:02d}-01',
                  'data_fine': f'{fine_a}-{fine_m:02d}-01'}
        v = Voce('contratti', ('note_contratto', tag), {})
        v.in_sospeso = valori
        v.extra['inquilino'] = inq.id
        self.contratti.append(v)
        r = c.post('/contratti/salva', cl.modulo_contratto(imm.id, inq.id, valori['canone_mensile'],
                                                            valori['data_inizio'], valori['data_fine'], tag))
        v.id = cl.id_da(r.location, r'^/contratti/(\d+)$')
        if self.esito(v, r, valori):
            v.creata = True
            testo = ' '.join(t for _, t in r.messaggi)
            m = re.search(r'Generate (\d+) rate', testo)
            v.extra['rate'] = int(m.group(1)) if m else None
            self.carica_rate(c, v)

    def carica_rate(self, c, v):
        ids = cl.rate_del_contratto(c, v.id)
        if v.extra.get('rate') is not None and len(ids) != v.extra['rate']:
            self.problemi.aggiungi(self.ciclo, f'contratto {v.id}: {len(ids)} rate nella pagina, '
                                               f'{v.extra["rate"]} generate')
        for i in ids:
            self.rate.append(Voce('pagamenti', ('id', i), {'data_pagamento': None}, i))
        v.extra['rate_lette'] = True

    def modifica_contratto(self, c):
        v = self.scegli_voce(self.contratti)
        if v is None:
            return self.nuovo_contratto(c)
        valori = dict(v.valori, canone_mensile=float(self.rng.randint(30000, 150000)) / 100,
                      note_contratto=v.chiave[1] + ' ' + self.etichetta('c'))
        v.in_sospeso = valori
        r = c.post(f'/contratti/{v.id}/salva', cl.modulo_contratto(valori['immobile_id'], v.extra['inquilino'],
                                                                    valori['canone_mensile'], valori['data_inizio'],
                                                                    valori['data_fine'], valori['note_contratto']))
        self.esito(v, r, valori)

    def registra_pagamento(self, c):
        for v in self.contratti:
            if v.id is not None and not v.extra.get('rate_lette'):
                self.carica_rate(c, v)
        aperte = [v for v in self.rate if v.valori.get('data_pagamento') is None and v.in_sospeso is None]
        if not aperte:
            return self.nuovo_contratto(c)
        v = self.rng.choice(aperte)
        rif = self.etichetta('P')
        valori = {'data_pagamento': f'2026-{self.rng.randint(1, 12):02d}-{self.rng.randint(1, 28):02d}',
                  'importo_pagato': float(self.rng.randint(10000, 150000)) / 100, 'riferimento': rif}
        v.in_sospeso = valori
        r = c.post(f'/pagamenti/{v.id}/registra', cl.modulo_pagamento(valori['importo_pagato'],
                                                                       valori['data_pagamento'], rif))
        if self.esito(v, r, valori):
            v.extra['ricevuta_confermata'] = any('Ricevuta generata' in t for _, t in r.messaggi)
            if not v.extra['ricevuta_confermata']:
                self.problemi.aggiungi(self.ciclo, f'rata {v.id}: registrata senza ricevuta {r.messaggi}')
            self.rate.remove(v)
            self.pagate.append(v)

    def nuova_ricevuta(self, c):
        contratto = self.scegli_voce(self.contratti)
        if contratto is None:
            return self.nuovo_contratto(c)
        rif = self.etichetta('R')
        valori = {'contratto_id': contratto.id, 'importo': float(self.rng.randint(1000, 150000)) / 100,
                  'periodo_da': '2026-05-01', 'periodo_a': '2026-05-31', 'riferimento': rif}
        v = Voce('ricevute', ('riferimento', rif), {})
        v.in_sospeso = valori
        self.ricevute.append(v)
        r = c.post('/ricevute/crea', cl.modulo_ricevuta(contratto.id, valori['importo'], valori['periodo_da'],
                                                        valori['periodo_a'], rif))
        v.creata = self.esito(v, r, valori)

    def date_soggiorno(self):
        giorno = self.rng.randint(0, 3000)
        arrivo = time.strftime('%Y-%m-%d', time.gmtime(1767225600 + giorno * 86400))
        partenza = time.strftime('%Y-%m-%d', time.gmtime(1767225600 + (giorno + self.rng.randint(1, 9)) * 86400))
        return arrivo, partenza

    def nuovo_soggiorno(self, c):
        imm = self.scegli_voce(self.immobili)
        if imm is None:
            return self.nuovo_immobile(c)
        tag = self.etichetta('B')
        arrivo, partenza = self.date_soggiorno()
        valori = {'immobile_id': imm.id, 'data_arrivo': arrivo, 'data_partenza': partenza,
                  'canone_totale': float(self.rng.randint(5000, 300000)) / 100, 'note': tag}
        v = Voce('soggiorni_brevi', ('note', tag), {})
        v.in_sospeso = valori
        self.soggiorni.append(v)
        r = c.post('/soggiorni/salva', cl.modulo_soggiorno(imm.id, arrivo, partenza, valori['canone_totale'], tag))
        v.id = cl.id_da(r.location, r'^/soggiorni/(\d+)$')
        v.creata = self.esito(v, r, valori)

    def modifica_soggiorno(self, c):
        v = self.scegli_voce(self.soggiorni)
        if v is None:
            return self.nuovo_soggiorno(c)
        arrivo, partenza = self.date_soggiorno()
        valori = dict(v.valori, data_arrivo=arrivo, data_partenza=partenza,
                      canone_totale=float(self.rng.randint(5000, 300000)) / 100)
        v.in_sospeso = valori
        r = c.post(f'/soggiorni/{v.id}/salva', cl.modulo_soggiorno(valori['immobile_id'], arrivo, partenza,
                                                                    valori['canone_totale'], valori['note']))
        self.esito(v, r, valori)

    def nuovo_ospite(self, c):
        s = self.scegli_voce(self.soggiorni)
        if s is None:
            return self.nuovo_soggiorno(c)
        doc = self.etichetta('O')
        valori = {'cognome': 'Dupont', 'numero_documento': doc}
        v = Voce('ospiti', ('numero_documento', doc), {})
        v.in_sospeso = valori
        v.extra['soggiorno'] = s.id
        self.ospiti.append(v)
        r = c.post('/ospiti/salva', cl.modulo_ospite('Dupont', doc, s.id))
        v.id = cl.id_da(r.location, r'/aggiungi/(\d+)$')
        if not self.esito(v, r, valori):
            return
        v.creata = True
        # The browser follows the redirect, which adds the guest to the stay.
        v.extra['collegato'] = None
        r = c.get(r.location)
        if r.riuscita:
            v.extra['collegato'] = True
            self.riscontrate += 1
        else:
            self.problemi.aggiungi(self.ciclo, f'ospite {v.id} nel soggiorno {s.id}: {r.status} {r.messaggi}')

    def carica_allegato(self, c):
        tipo, elenco, tabella = self.rng.choice([('inquilini', self.inquilini, 'inquilino_allegati'),
                                                 ('ospiti', self.ospiti, 'ospite_allegati'),
                                                 ('contratti', self.contratti, 'contratto_allegati')])
        proprietario = self.scegli_voce(elenco)
        if proprietario is None:
            return self.nuovo_inquilino(c)
        tag = self.etichetta('A')
        contenuto = self.rng.randbytes(self.rng.choice([1, 100, 5000, 70000, 300000]))
        valori = {'descrizione': tag}
        v = Voce(tabella, ('descrizione', tag), {})
        v.in_sospeso = valori
        v.extra['sha'] = hashlib.sha256(contenuto).hexdigest()
        v.extra['byte'] = len(contenuto)
        self.allegati.append(v)
        r = c.post_multipart(f'/{tipo}/{proprietario.id}/allegato/carica', [('descrizione', tag)],
                             [('allegato', f'doc {tag}.pdf', contenuto, 'application/pdf')])
        v.creata = self.esito(v, r, valori)

    def salva_impostazioni(self, c):
        if self.impostazioni is None:
            self.impostazioni = Voce('impostazioni', None, {})
        v = self.impostazioni
        valori = {'nome_proprietario': f'Lucia {self.etichetta("X")}',
                  'codice_fiscale_proprietario': 'BNCMRA70A01H501Y',
                  'giorni_alert_scadenza': str(self.rng.randint(1, 365))}
        v.in_sospeso = valori
        r = c.post('/impostazioni/proprietario', list(valori.items()))
        self.esito(v, r, valori)

    def scegli_voce(self, elenco):
        pronte = [v for v in elenco if v.id is not None and v.in_sospeso is None]
        return self.rng.choice(pronte) if pronte else None

    def tutte(self):
        voci = (self.immobili + self.inquilini + self.contratti + self.soggiorni + self.rate + self.pagate
                + self.ricevute + self.ospiti + self.allegati)
        return voci + ([self.impostazioni] if self.impostazioni else [])


class ClienteContato(cl.Cliente):
    """A client that counts its requests sent and not yet answered, across all clients."""

    def __init__(self, programma, in_volo):
        super().__init__(programma, timeout=30)
        self.in_volo = in_volo

    def richiesta(self, *argomenti, **opzioni):
        with self.in_volo['lock']:
            self.in_volo['n'] += 1
        try:
            return super().richiesta(*argomenti, **opzioni)
        finally:
            with self.in_volo['lock']:
                self.in_volo['n'] -= 1


def lavora(scrittore, programma, ferma, in_volo):
    c = ClienteContato(programma, in_volo)
    try:
        while not ferma.is_set():
            scrittore.scegli()(c)
    except ConnectionRefusedError:
        # Started after the kill: the write was never sent.
        for v in scrittore.tutte():
            if v.in_sospeso:
                v.extra['non_inviata'] = True
    except (OSError, ConnectionError, cl.http.client.HTTPException):
        pass  # the kill
    finally:
        c.chiudi()


# --- checks with the program dead

class Istantanea:
    """The tables read once after the kill, by id and by the column that names a row."""

    def __init__(self, db):
        self.db = db
        self._per_id, self._per_colonna, self._collegamenti, self._rate = {}, {}, None, None

    def righe(self, tabella):
        if tabella not in self._per_id:
            # Of the instalments only the paid ones: the unpaid are most of the table and are
            # read one by one when a write to them had no answer.
            dove = ' WHERE data_pagamento IS NOT NULL' if tabella == 'pagamenti' else ''
            self._per_id[tabella] = {r['id']: dict(r) for r in self.db.execute(f'SELECT * FROM {tabella}{dove}')}
        return self._per_id[tabella]

    def rate_per_contratto(self):
        if self._rate is None:
            self._rate = dict(self.db.execute('SELECT contratto_id, COUNT(*) FROM pagamenti GROUP BY contratto_id'))
        return self._rate

    def per_colonna(self, tabella, colonna):
        if (tabella, colonna) not in self._per_colonna:
            indice = {}
            for r in self.righe(tabella).values():
                indice.setdefault(r[colonna], []).append(r)
            self._per_colonna[(tabella, colonna)] = indice
        return self._per_colonna[(tabella, colonna)]

    def collegamenti(self):
        if self._collegamenti is None:
            self._collegamenti = {tuple(r) for r in
                                  self.db.execute('SELECT soggiorno_id, ospite_id FROM soggiorni_ospiti')}
        return self._collegamenti

    def riga(self, voce):
        if voce.tabella == 'impostazioni':
            return {k: v for k, v in self.db.execute('SELECT chiave, valore FROM impostazioni')}
        if voce.id is not None and voce.tabella != 'ricevute' and not voce.tabella.endswith('allegati'):
            riga = self.righe(voce.tabella).get(voce.id)
            if riga is None and voce.tabella == 'pagamenti':
                riga = self.db.execute('SELECT * FROM pagamenti WHERE id = ?', (voce.id,)).fetchone()
                riga = dict(riga) if riga else None
            return riga
        colonna, valore = voce.chiave
        righe = self.per_colonna(voce.tabella, colonna).get(valore, [])
        if len(righe) > 1:
            raise AssertionError(f'{len(righe)} righe con {colonna} = {valore}')
        return righe[0] if righe else None


# Writes the kill cut (sent, no answer): found whole after the restart, or not there at all.
TAGLIATE = {'arrivate': 0, 'perse': 0}


def combacia(valori, riga):
    return all(uguale(x, riga.get(k)) for k, x in valori.items())


def verifica_voce(ist, voce, dati, ciclo, problemi):
    """Checks one row against what was acknowledged; a write cut by the kill is taken as it landed."""
    riga = ist.riga(voce)
    descr = f'{voce.tabella} {voce.chiave or ""} id={voce.id}'
    if riga is None:
        if voce.in_sospeso and not voce.creata and not voce.extra.pop('non_inviata', False):
            TAGLIATE['perse'] += 1
        if voce.creata:
            problemi.aggiungi(ciclo, f'{descr}: scritta con risposta e assente dopo la chiusura forzata')
        elif voce.in_sospeso is None:
            problemi.aggiungi(ciclo, f'{descr}: assente')
        return False
    if voce.id is None and 'id' in riga:
        voce.id = riga['id']
    if voce.in_sospeso and combacia(voce.in_sospeso, riga):
        voce.valori = voce.in_sospeso
        if voce.in_sospeso:
            TAGLIATE['arrivate'] += 1
    elif (voce.valori or voce.tabella == 'impostazioni') and combacia(voce.valori, riga):
        # (a row made by a write without answer has no acknowledged values to fall back on)
        if voce.in_sospeso and not voce.extra.pop('non_inviata', False):
            TAGLIATE['perse'] += 1
    else:
        atteso = {k: (x, riga.get(k)) for k, x in voce.valori.items() if not uguale(x, riga.get(k))}
        problemi.aggiungi(ciclo, f'{descr}: valori diversi da quelli confermati (atteso, trovato) {atteso}')
        return False
    voce.in_sospeso = None
    voce.creata = True
    if voce.tabella == 'contratti':
        n = ist.rate_per_contratto().get(voce.id, 0)
        if n == 0 or (voce.extra.get('rate') is not None and n < voce.extra['rate']):
            problemi.aggiungi(ciclo, f'{descr}: {n} rate, generate {voce.extra.get("rate")}')
    elif voce.tabella == 'pagamenti' and riga['data_pagamento'] is not None:
        # The payment and the receipt it asked for are one transaction: a paid instalment has
        # its receipt, also when the kill cut the answer. The PDF comes after the commit: a
        # receipt without one is valid (opening it writes it), but not once the answer came.
        ric = ist.per_colonna('ricevute', 'pagamento_id').get(voce.id, [])
        if (len(ric) != 1 or riga['ricevuta_id'] != ric[0]['id']
                or not uguale(riga['importo_pagato'], ric[0]['importo'])):
            problemi.aggiungi(ciclo, f'{descr}: pagata, ricevute collegate {[dict(r) for r in ric]}')
        elif voce.extra.get('ricevuta_confermata') and ric[0]['pdf_path'] is None:
            problemi.aggiungi(ciclo, f'{descr}: ricevuta {ric[0]["numero_ricevuta"]} confermata senza PDF')
    elif voce.tabella.endswith('allegati') and not voce.extra.get('file_ok'):
        percorso = os.path.join(dati, 'allegati', riga['percorso'])  # an absolute path stays as it is
        try:
            with open(percorso, 'rb') as f:
                contenuto = f.read()
        except OSError as e:
            problemi.aggiungi(ciclo, f'{descr}: file {percorso} illeggibile: {e}')
            return False
        if len(contenuto) != voce.extra['byte'] or hashlib.sha256(contenuto).hexdigest() != voce.extra['sha']:
            problemi.aggiungi(ciclo, f'{descr}: file {percorso} di {len(contenuto)} byte, '
                                     f'caricati {voce.extra["byte"]}')
        else:
            voce.extra['file_ok'] = True
    elif voce.tabella == 'ospiti' and voce.extra.get('collegato'):
        if (voce.extra['soggiorno'], voce.id) not in ist.collegamenti():
            problemi.aggiungi(ciclo, f'{descr}: aggiunto al soggiorno {voce.extra["soggiorno"]} con risposta, '
                                     f'collegamento assente')
    return True


def pdf_completo(percorso):
    with open(percorso, 'rb') as f:
        testa = f.read(5)
        f.seek(0, os.SEEK_END)
        f.seek(max(0, f.tell() - 32))
        coda = f.read()
    return testa == b'%PDF-' and coda.rstrip().endswith(b'%%EOF')


def verifica_archivio(dati, scrittori, ciclo, problemi, file_visti):
    """Checks the store and its files with the program dead. `file_visti` keeps the files already
    found whole (path → size and time), so that each is read again only when it changed."""
    db = sqlite3.connect(f'file:{os.path.join(dati, "database.db")}?mode=ro', uri=True)
    db.row_factory = sqlite3.Row
    try:
        try:
            integrita = [r[0] for r in db.execute('PRAGMA integrity_check')]
            esterne = [tuple(r) for r in db.execute('PRAGMA foreign_key_check')]
        except sqlite3.DatabaseError as e:
            problemi.aggiungi(ciclo, f'integrity_check: {e}')
            return
        if integrita != ['ok']:
            problemi.aggiungi(ciclo, f'integrity_check: {integrita[:5]}')
        if esterne:
            problemi.aggiungi(ciclo, f'foreign_key_check: {esterne[:5]}')
        ist = Istantanea(db)
        for s in scrittori:
            for voce in list(s.tutte()):
                if voce.id is None and voce.in_sospeso is None and not voce.creata:
                    continue
                if voce.tabella == 'pagamenti' and voce.in_sospeso is None and voce.valori['data_pagamento'] is None:
                    continue  # never written: the contract's count of instalments covers it
                try:
                    presente = verifica_voce(ist, voce, dati, ciclo, problemi)
                except AssertionError as e:
                    problemi.aggiungi(ciclo, f'{voce.tabella}: {e}')
                    continue
                if not presente and not voce.creata:
                    # Cut before it landed: forgotten.
                    for elenco in (s.immobili, s.inquilini, s.contratti, s.soggiorni, s.ricevute, s.ospiti, s.allegati):
                        if voce in elenco:
                            elenco.remove(voce)
                if voce.tabella == 'pagamenti' and voce.valori.get('data_pagamento') and voce in s.rate:
                    s.rate.remove(voce)
                    s.pagate.append(voce)
            for v in s.contratti:
                if v.id is not None and not v.extra.get('rate_lette'):
                    v.extra['rate_lette'] = True
                    for (i,) in db.execute('SELECT id FROM pagamenti WHERE contratto_id = ? ORDER BY id', (v.id,)):
                        s.rate.append(Voce('pagamenti', ('id', i), {'data_pagamento': None}, i))
        def nuovo(p):
            try:
                st = os.stat(p)
            except OSError:
                return None
            firma = (st.st_size, st.st_mtime_ns)
            if file_visti.get(p) == firma:
                return False
            file_visti[p] = firma
            return True

        for r in ist.righe('ricevute').values():
            if r['pdf_path'] is None:
                continue
            stato = nuovo(r['pdf_path'])
            if stato is None:
                problemi.aggiungi(ciclo, f'ricevuta {r["numero_ricevuta"]}: PDF {r["pdf_path"]} mancante')
            elif stato and not pdf_completo(r['pdf_path']):
                problemi.aggiungi(ciclo, f'ricevuta {r["numero_ricevuta"]}: PDF {r["pdf_path"]} incompleto')
        for tabella in ('inquilino_allegati', 'ospite_allegati', 'contratto_allegati'):
            for r in ist.righe(tabella).values():
                p = os.path.join(dati, 'allegati', r['percorso'])
                if not os.path.isfile(p):
                    problemi.aggiungi(ciclo, f'{tabella}: file {p} mancante')
        doppi = db.execute('SELECT numero_ricevuta, COUNT(*) FROM ricevute GROUP BY numero_ricevuta '
                           'HAVING COUNT(*) > 1').fetchall()
        if doppi:
            problemi.aggiungi(ciclo, f'numeri di ricevuta doppi: {[tuple(d) for d in doppi]}')
    finally:
        db.close()


def temporanei_rimasti(dati):
    """Files of an interrupted write still in the receipts, attachments or uploads folders."""
    rimasti = []
    for cartella in ('export', 'allegati', '.caricamenti'):
        for radice, _, file in os.walk(os.path.join(dati, cartella)):
            for nome in file:
                if '.tmp-' in nome or nome.startswith('.caricamento-') or cartella == '.caricamenti':
                    rimasti.append(os.path.relpath(os.path.join(radice, nome), dati))
    return rimasti


def file_senza_riga(dati):
    """Whole files that no row names: written just before a kill stopped their row (receipt PDFs
    are named by their number, so the next receipt of that number writes over it)."""
    db = sqlite3.connect(f'file:{os.path.join(dati, "database.db")}?mode=ro', uri=True)
    try:
        pdf = {os.path.basename(p) for (p,) in db.execute('SELECT pdf_path FROM ricevute WHERE pdf_path IS NOT NULL')}
        allegati = {os.path.basename(p) for t in ('inquilino_allegati', 'ospite_allegati', 'contratto_allegati')
                    for (p,) in db.execute(f'SELECT percorso FROM {t}')}
    finally:
        db.close()
    def conta(cartella, nominati):
        try:
            return sum(1 for n in os.listdir(cartella) if n not in nominati and not n.startswith('.'))
        except FileNotFoundError:
            return 0
    return {'ricevute': conta(os.path.join(dati, 'export', 'ricevute'), pdf),
            'allegati': conta(os.path.join(dati, 'allegati'), allegati)}


def main():
    a = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    a.add_argument('binario')
    a.add_argument('--cicli', type=int, default=5)
    a.add_argument('--seme', type=int, default=None)
    a.add_argument('--clienti', type=int, default=3)
    a.add_argument('--secondi-min', type=float, default=0.3, help='shortest time before the kill')
    a.add_argument('--secondi-max', type=float, default=2.0, help='longest time before the kill')
    a.add_argument('--cartella', help='data folder (kept); a temporary one otherwise')
    a.add_argument('--tieni', action='store_true', help='keep the temporary data folder')
    o = a.parse_args()
    seme = o.seme if o.seme is not None else random.SystemRandom().randrange(1 << 32)
    print(f'seme {seme} (per ripetere: --seme {seme})', flush=True)
    rng = random.Random(seme)
    radice = o.cartella or tempfile.mkdtemp(prefix='velmora-soak-')
    os.makedirs(radice, exist_ok=True)
    dati = os.path.join(radice, 'Velmora')
    log = os.path.join(radice, 'velmora-stderr.log')
    problemi = Problemi()
    scrittori = [Scrittore(i, seme, problemi) for i in range(o.clienti)]
    uccisioni_in_volo = 0
    file_visti, rimasti_visti = {}, set()
    inizio = time.monotonic()
    for ciclo in range(1, o.cicli + 1):
        for s in scrittori:
            s.ciclo = ciclo
        p = cl.Programma(os.path.abspath(o.binario), radice, log)
        p.attendi()
        if ciclo == 1:
            p.cliente().post('/impostazioni/proprietario', cl.PROPRIETARIO)  # receipts need the landlord
        rimasti = [r for r in temporanei_rimasti(dati) if r not in rimasti_visti]
        if rimasti:
            rimasti_visti.update(rimasti)
            problemi.aggiungi(ciclo, f'file temporanei rimasti dopo l\'avvio: {rimasti[:5]} ({len(rimasti)})')
        ferma = threading.Event()
        in_volo = {'n': 0, 'lock': threading.Lock()}
        fili = [threading.Thread(target=lavora, args=(s, p, ferma, in_volo)) for s in scrittori]
        for f in fili:
            f.start()
        time.sleep(rng.uniform(o.secondi_min, o.secondi_max))
        with in_volo['lock']:
            uccisioni_in_volo += in_volo['n'] > 0
            p.uccidi()
        ferma.set()
        for f in fili:
            f.join(60)
        verifica_archivio(dati, scrittori, ciclo, problemi, file_visti)
        if ciclo % 10 == 0 or ciclo == o.cicli:
            print(f'ciclo {ciclo}: {sum(s.riscontrate for s in scrittori)} scritture confermate, '
                  f'{uccisioni_in_volo} uccisioni durante una richiesta, {len(problemi.elenco)} problemi, '
                  f'{time.monotonic() - inizio:.0f} s', flush=True)
    # A last start: what the kill left is cleaned, and the store opens.
    p = cl.Programma(os.path.abspath(o.binario), radice, log)
    p.attendi()
    rimasti = [r for r in temporanei_rimasti(dati) if r not in rimasti_visti]
    if rimasti:
        problemi.aggiungi(o.cicli + 1, f'file temporanei rimasti dopo l\'avvio: {rimasti[:5]} ({len(rimasti)})')
    r = p.cliente().get('/')
    if r.status != 200:
        problemi.aggiungi(o.cicli + 1, f'pagina iniziale: {r.status}')
    p.ferma()
    with open(log, 'rb') as f:
        if b'database is locked' in f.read():
            problemi.aggiungi(o.cicli + 1, f'"database is locked" nel log {log}')
    for rapporto in p.rapporti_sanitizer():
        problemi.aggiungi(o.cicli + 1, f'{rapporto} (nel log {log})')
    orfani = file_senza_riga(dati)
    print(f'seme {seme}: {o.cicli} cicli, {sum(s.riscontrate for s in scrittori)} scritture confermate, '
          f'{uccisioni_in_volo} uccisioni durante una richiesta, scritture senza risposta: '
          f'{TAGLIATE["arrivate"]} intere, {TAGLIATE["perse"]} assenti; file completi senza riga: '
          f'{orfani["ricevute"]} PDF, {orfani["allegati"]} allegati; {len(problemi.elenco)} problemi, '
          f'{time.monotonic() - inizio:.0f} s', flush=True)
    if not o.cartella and not o.tieni and not problemi.elenco:
        shutil.rmtree(radice, ignore_errors=True)
    else:
        print(f'cartella dei dati: {radice}')
    return 1 if problemi.elenco else 0


if __name__ == '__main__':
    sys.exit(main())
