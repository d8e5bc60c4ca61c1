"""A client of the program as its pages use it, shared by the long runs of this folder.

- `Programma`: the program in web mode on a data folder, on a free port (tests/support/avvio.py);
  its error output goes to a file so that a run can search it afterwards.
- `Cliente`: one keep-alive connection holding the access cookie, posting forms (urlencoded
  or multipart) as the browser does and reading the answer without following redirects: the
  status, the Location and the flash messages the answer sets.
- `id_da`: the number a redirect names (the new row's id).

Standard library only (/usr/bin/python3).
"""

import base64
import http.client
import json
import os
import re
import secrets
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import avvio  # noqa: E402  (the program as the harnesses start it)

NOME_FLASH = 'velmora_sessione'


class Programma(avvio.Programma):
    """One run of the program (--web --porta 0) on `appdata`; its stderr is appended to `log`."""

    def __init__(self, binario, appdata, log, chiave=None):
        super().__init__(binario, appdata, chiave=chiave, registro=log)

    def attendi(self, secondi=60):
        """Waits for the printed address and takes the access cookie before any client starts."""
        super().attendi(secondi)
        self.cookie  # noqa: B018  (asked once, here)
        return self

    def cliente(self):
        return Cliente(self)


class Risposta:
    def __init__(self, status, intestazioni, corpo):
        self.status = status
        self.corpo = corpo
        self.location = intestazioni.get('location', '')
        self.messaggi = []
        for nome, valore in intestazioni.get('set-cookie-list', []):
            if nome == NOME_FLASH and valore:
                self.messaggi = messaggi_da_cookie(valore)

    @property
    def riuscita(self):
        """A redirect whose flash messages hold a success and no error."""
        categorie = {c for c, _ in self.messaggi}
        return 300 <= self.status < 400 and 'success' in categorie and 'error' not in categorie

    def testo(self):
        return self.corpo.decode('utf-8', 'replace')


def messaggi_da_cookie(valore):
    """The (category, text) pairs of a flash cookie's value (base64url of a JSON list, a dot, the HMAC)."""
    dati = valore.split('.', 1)[0]
    try:
        lista = json.loads(base64.urlsafe_b64decode(dati + '=' * (-len(dati) % 4)))
    except (ValueError, json.JSONDecodeError):
        return []
    return [(m[0], m[1]) for m in lista]


def id_da(location, modello):
    """The first group of `modello` in a redirect's address, as a number; None when it does not match."""
    m = re.search(modello, location)
    return int(m.group(1)) if m else None


class Cliente:
    """A keep-alive connection of the owner's browser to a started `Programma`."""

    def __init__(self, programma, timeout=60):
        self.programma = programma
        self.timeout = timeout
        self.origine = programma.origine
        self.conn = None

    def chiudi(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def _intestazioni(self, extra=None):
        return self.programma.intestazioni(dict({'Accept-Encoding': 'identity', 'Connection': 'keep-alive'},
                                                **(extra or {})))

    def richiesta(self, metodo, percorso, corpo=None, intestazioni=None):
        """One request on the kept connection (opened again after the server closed it)."""
        for tentativo in (0, 1):
            if self.conn is None:
                self.conn = self.programma.connessione(self.timeout)
            try:
                self.conn.request(metodo, percorso, body=corpo, headers=self._intestazioni(intestazioni))
                r = self.conn.getresponse()
                dati = r.read()
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError) as e:
                # A keep-alive connection the server closed while idle is reopened once;
                # a request that was sent and got no answer is the caller's to judge.
                self.chiudi()
                if tentativo == 1 or not isinstance(e, http.client.RemoteDisconnected) or metodo != 'GET':
                    raise
                continue
            intestazioni_r = {k.lower(): v for k, v in r.getheaders()}
            intestazioni_r['set-cookie-list'] = [
                tuple(v.split(';', 1)[0].split('=', 1)) for k, v in r.getheaders() if k.lower() == 'set-cookie']
            if r.getheader('Connection', '').lower() == 'close':
                self.chiudi()
            return Risposta(r.status, intestazioni_r, dati)

    def get(self, percorso):
        return self.richiesta('GET', percorso)

    def post(self, percorso, campi):
        """A urlencoded form; `campi` is a list of (name, value) pairs (repeated names kept)."""
        corpo = urllib.parse.urlencode(campi).encode()
        return self.richiesta('POST', percorso, corpo, {'Content-Type': 'application/x-www-form-urlencoded',
                                                       'Origin': self.origine,
                                                       'Referer': self.origine + percorso})

    def post_multipart(self, percorso, campi, files):
        """A multipart form: the text fields, then `files` as (field, file name, bytes, content type)."""
        confine = 'velmora' + secrets.token_hex(12)
        parti = []
        for nome, valore in campi:
            parti.append(f'--{confine}\r\nContent-Disposition: form-data; name="{nome}"\r\n\r\n'.encode()
                         + str(valore).encode() + b'\r\n')
        for campo, nome_file, contenuto, tipo in files:
            parti.append(f'--{confine}\r\nContent-Disposition: form-data; name="{campo}"; filename="{nome_file}"\r\n'
                         f'Content-Type: {tipo}\r\n\r\n'.encode() + contenuto + b'\r\n')
        corpo = b''.join(parti) + f'--{confine}--\r\n'.encode()
        return self.richiesta('POST', percorso, corpo, {'Content-Type': f'multipart/form-data; boundary={confine}',
                                                       'Origin': self.origine,
                                                       'Referer': self.origine + percorso})


# The forms of the pages, as (name, value) lists. Values are sent in the form the program
# stores them (points in decimals, ISO dates, no outer spaces), so that a row read back can be
# compared with what was sent.

def modulo_immobile(nome, note, rendita):
    return [('nome', nome), ('indirizzo', 'Via Roma'), ('civico', '12'), ('cap', '00184'), ('citta', 'Roma'),
            ('provincia', 'RM'), ('tipo_immobile', 'appartamento'), ('rendita_catastale', f'{rendita:.2f}'),
            ('note', note)]


def modulo_inquilino(cognome, telefono, note):
    # "ritorno=contratto" is the contract page's own "new tenant" road: its redirect names the id.
    return [('cognome', cognome), ('nome', 'Ada'), ('telefono', telefono), ('email', 'ada@esempio.it'),
            ('note', note), ('ritorno', 'contratto')]


def modulo_contratto(immobile_id, inquilino_id, canone, inizio, fine, note):
    return [('immobile_id', str(immobile_id)), ('tipo_contratto', '4+4'), ('canone_mensile', f'{canone:.2f}'),
            ('data_inizio', inizio), ('data_fine', fine), ('giorno_scadenza_canone', '5'),
            ('conduttore_id', f'i{inquilino_id}'), ('tipo_soggetto', 'conduttore'), ('note_contratto', note)]


# The landlord's settings a receipt needs before it is issued (name and fiscal code).
PROPRIETARIO = [('nome_proprietario', 'Maria Bianchi'), ('codice_fiscale_proprietario', 'BNCMRA70A01H501Y'),
                ('giorni_alert_scadenza', '30'), ('backup_automatico', '1')]


def modulo_pagamento(importo, data, riferimento):
    return [('data_pagamento', data), ('importo_pagato', f'{importo:.2f}'), ('metodo_pagamento', 'Bonifico bancario'),
            ('riferimento', riferimento), ('genera_ricevuta', '1')]


def modulo_ricevuta(contratto_id, importo, periodo_da, periodo_a, riferimento):
    return [('contratto_id', str(contratto_id)), ('importo', f'{importo:.2f}'), ('periodo_da', periodo_da),
            ('periodo_a', periodo_a), ('metodo_pagamento', 'Contanti'), ('riferimento', riferimento)]


def modulo_soggiorno(immobile_id, arrivo, partenza, canone, note):
    # Random dates share nights: confirmed as rooms let separately, so that
    # every save is accepted.
    return [('immobile_id', str(immobile_id)), ('data_arrivo', arrivo), ('ora_arrivo', '15:00'),
            ('data_partenza', partenza), ('canone_totale', f'{canone:.2f}'), ('fonte_prenotazione', 'Diretto'), ('note', note),
            ('camere_separate', '1')]


def modulo_ospite(cognome, documento, soggiorno_id):
    return [('cognome', cognome), ('nome', 'Claire'), ('sesso', 'F'), ('data_nascita', '1990-04-12'),
            ('nato_italia', '0'), ('comune_nascita_nome', 'Lione'), ('stato_nascita_cod', '100000215'),
            ('cittadinanza_cod', '100000215'), ('tipo_documento', 'PASOR'), ('numero_documento', documento),
            ('luogo_rilascio_cod', '100000215'), ('ritorno', 'soggiorno'), ('soggiorno_id', str(soggiorno_id))]


def modulo_incasso(importo, data):
    return [('importo_pagato', f'{importo:.2f}'), ('data_pagamento', data), ('metodo_pagamento', 'Contanti')]


def rate_del_contratto(cliente, contratto_id):
    """The instalment ids of a contract's page, in order."""
    r = cliente.get(f'/contratti/{contratto_id}')
    if r.status != 200:
        raise RuntimeError(f'/contratti/{contratto_id}: {r.status}')
    return [int(x) for x in re.findall(r'id="rata-(\d+)"', r.testo())]
