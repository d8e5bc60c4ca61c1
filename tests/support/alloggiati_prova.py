"""A local stand-in of the police portal's web service, for the tests.

usage: alloggiati_prova.py [PORT]
Serves on 127.0.0.1 (PORT, or any free port) the SOAP operations at
/service/service.asmx, and prints "port pid" on the first line of stdout;
SIGTERM ends it.

The account it knows is utente / segreta / CHIAVE-WS unless told otherwise.
Records are checked as the service would: 168 characters, and refused with
SCHEDINA_CAMPO_NON_CORRETTO when they contain a text the test named. What
Send recorded, and every call, can be read back.

Control (JSON over HTTP, for the tests):
  POST /controllo  {"account": [user, password, key], "rifiuta": [{"contiene": "ROSSI", "dettaglio": "..."}],
                    "prossimi": {"Send": ["timeout"|"taglio"|"fault"|"soap12"|"token_scaduto"|"servizio"]},
                    "soap12": bool, "attesa": seconds of a timeout, "senza_ricevuta": ["YYYY-MM-DD"],
                    "tabelle": {"Luoghi": "csv text", ...}, "durata_token": seconds, "scadi_token": true,
                    "azzera": true}
  GET  /ricevuti   {"registrate": [records Send recorded, in order], "chiamate": [{"operazione", "schedine", ...}]}
"""
import base64
import json
import os
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET
from datetime import datetime, timedelta
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

SOAP11 = 'http://schemas.xmlsoap.org/soap/envelope/'
SOAP12 = 'http://www.w3.org/2003/05/soap-envelope'
NS = 'AlloggiatiService'

TABELLE = {
    'ListaAppartamenti': 'IdAppartamento;Descrizione\r\n101;Via Roma 1 Firenze\r\n102;Via Verdi 2 Firenze\r\n',
    'Tipi_Alloggiato': 'Codice;Descrizione\r\n16;OSPITE SINGOLO\r\n17;CAPO FAMIGLIA\r\n18;CAPO GRUPPO\r\n'
                       '19;FAMILIARE\r\n20;MEMBRO GRUPPO\r\n',
    'Tipi_Documento': 'Codice;Descrizione\r\nIDENT;CARTA DI IDENTITA\'\r\nPASOR;PASSAPORTO ORDINARIO\r\n',
    'Luoghi': 'Codice;Descrizione;Provincia;DataFineVal\r\n403015146;MILANO;MI;\r\n412058091;ROMA;RM;\r\n'
              '100000100;ITALIA;ES;\r\n100000216;GERMANIA;ES;\r\n',
}


def stato_iniziale():
    return {
        'account': ['utente', 'segreta', 'CHIAVE-WS'],
        'rifiuta': [],
        'prossimi': {},
        'soap12': False,
        'attesa': 5.0,
        'senza_ricevuta': [],
        'tabelle': dict(TABELLE),
        'durata_token': 3600,
        'token': {},
        'registrate': [],
        'chiamate': [],
    }


STATO = stato_iniziale()
BLOCCO = threading.Lock()


def locale(tag):
    return tag.rsplit('}', 1)[-1]


def figlio(el, nome):
    for c in el:
        if locale(c.tag) == nome:
            return c
    return None


def testo(el, nome):
    c = figlio(el, nome)
    return (c.text or '') if c is not None else ''


def esito_xml(tag, ok, codice='', descrizione='', dettaglio=''):
    return (f'<{tag}><esito>{"true" if ok else "false"}</esito><ErroreCod>{escape(codice)}</ErroreCod>'
            f'<ErroreDes>{escape(descrizione)}</ErroreDes><ErroreDettaglio>{escape(dettaglio)}</ErroreDettaglio></{tag}>')


def busta(operazione, interno, soap12):
    ns = SOAP12 if soap12 else SOAP11
    return (f'<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="{ns}" '
            f'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
            f'<soap:Body><{operazione}Response xmlns="{NS}">{interno}</{operazione}Response></soap:Body>'
            f'</soap:Envelope>')


def fault(soap12):
    if soap12:
        corpo = (f'<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>'
                 f'<soap:Text xml:lang="it">Errore interno del servizio</soap:Text></soap:Reason></soap:Fault>')
        ns = SOAP12
    else:
        corpo = ('<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Errore interno del servizio'
                 '</faultstring></soap:Fault>')
        ns = SOAP11
    return f'<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="{ns}"><soap:Body>{corpo}</soap:Body></soap:Envelope>'


def pdf_ricevuta(giorno, righe):
    testo_pdf = f'Ricevuta Alloggiati Web del {giorno}: {righe} schedine'
    flusso = f'BT /F1 12 Tf 50 750 Td ({testo_pdf}) Tj ET'
    oggetti = [
        '<< /Type /Catalog /Pages 2 0 R >>',
        '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
        f'<< /Length {len(flusso)} >>\nstream\n{flusso}\nendstream',
        '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    ]
    out = '%PDF-1.4\n'
    posizioni = []
    for i, o in enumerate(oggetti, 1):
        posizioni.append(len(out))
        out += f'{i} 0 obj\n{o}\nendobj\n'
    inizio = len(out)
    out += f'xref\n0 {len(oggetti) + 1}\n0000000000 65535 f \n'
    out += ''.join(f'{p:010d} 00000 n \n' for p in posizioni)
    out += f'trailer\n<< /Size {len(oggetti) + 1} /Root 1 0 R >>\nstartxref\n{inizio}\n%%EOF\n'
    return out.encode('latin-1')


def controlla_schedina(s):
    if len(s) != 168:
        return False, 'SCHEDINA_FORMATO_NON_CORRETTO', 'Formato della schedina non corretto', f'Lunghezza {len(s)}'
    for regola in STATO['rifiuta']:
        if regola['contiene'] in s:
            return False, 'SCHEDINA_CAMPO_NON_CORRETTO', 'Campo non corretto', regola['dettaglio']
    return True, '', '', ''


class Gestore(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    # Head and body of an answer go out at once, as a real server sends them: on a
    # connection kept open, Nagle's wait for the client's delayed ACK would add 40 ms.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def rispondi(self, stato, corpo, tipo):
        dati = corpo.encode('utf-8') if isinstance(corpo, str) else corpo
        self.send_response(stato)
        self.send_header('Content-Type', tipo)
        self.send_header('Content-Length', str(len(dati)))
        self.end_headers()
        self.wfile.write(dati)

    def do_GET(self):
        if self.path == '/ricevuti':
            with BLOCCO:
                corpo = json.dumps({'registrate': STATO['registrate'], 'chiamate': STATO['chiamate']})
            self.rispondi(200, corpo, 'application/json')
        else:
            self.rispondi(404, 'non trovato', 'text/plain')

    def do_POST(self):
        lunghezza = int(self.headers.get('Content-Length', '0'))
        corpo = self.rfile.read(lunghezza)
        if self.path == '/controllo':
            self.controllo(json.loads(corpo or b'{}'))
        elif self.path == '/service/service.asmx':
            self.soap(corpo)
        else:
            self.rispondi(404, 'non trovato', 'text/plain')

    def controllo(self, c):
        global STATO
        with BLOCCO:
            if c.get('azzera'):
                STATO = stato_iniziale()
            for chiave in ('account', 'rifiuta', 'prossimi', 'soap12', 'attesa', 'senza_ricevuta', 'durata_token'):
                if chiave in c:
                    STATO[chiave] = c[chiave]
            if 'tabelle' in c:
                STATO['tabelle'].update(c['tabelle'])
            if c.get('scadi_token'):
                for t in STATO['token']:
                    STATO['token'][t] = time.time() - 1
        self.rispondi(200, '{}', 'application/json')

    def soap(self, corpo):
        try:
            radice = ET.fromstring(corpo)
            body = figlio(radice, 'Body')
            richiesta = list(body)[0]
        except Exception:
            self.rispondi(400, 'richiesta non valida', 'text/plain')
            return
        operazione = locale(richiesta.tag)
        if richiesta.tag != '{%s}%s' % (NS, operazione):
            self.rispondi(500, fault(False), 'text/xml; charset=utf-8')
            return
        elenco = figlio(richiesta, 'ElencoSchedine')
        schedine = [s.text or '' for s in elenco] if elenco is not None else []
        with BLOCCO:
            STATO['chiamate'].append({'operazione': operazione, 'utente': testo(richiesta, 'Utente'),
                                      'schedine': schedine, 'appartamento': testo(richiesta, 'IdAppartamento'),
                                      'data': testo(richiesta, 'Data'), 'tipo': testo(richiesta, 'tipo'),
                                      'soapaction': self.headers.get('SOAPAction', '')})
            coda = STATO['prossimi'].get(operazione, [])
            modo = coda.pop(0) if coda else ''
            soap12 = STATO['soap12'] or modo == 'soap12'
            attesa = STATO['attesa']
        if modo == 'fault':
            self.rispondi(500, fault(soap12), 'application/soap+xml; charset=utf-8' if soap12 else 'text/xml; charset=utf-8')
            return
        if modo == 'servizio':
            self.rispondi(503, 'Servizio non disponibile', 'text/html')
            return
        interno = self.esegui(operazione, richiesta, schedine, modo)
        if modo in ('timeout', 'taglio'):
            # The request was received (and a Send recorded): the answer is lost.
            if modo == 'timeout':
                time.sleep(attesa)
            self.close_connection = True
            return
        tipo = 'application/soap+xml; charset=utf-8' if soap12 else 'text/xml; charset=utf-8'
        self.rispondi(200, busta(operazione, interno, soap12), tipo)

    def token_valido(self, richiesta, modo):
        if modo == 'token_scaduto':
            return False
        with BLOCCO:
            scade = STATO['token'].get(testo(richiesta, 'token'))
        return scade is not None and scade > time.time()

    def esegui(self, operazione, richiesta, schedine, modo):
        if operazione == 'GenerateToken':
            credenziali = [testo(richiesta, 'Utente'), testo(richiesta, 'Password'), testo(richiesta, 'WsKey')]
            if credenziali != STATO['account']:
                return ('<GenerateTokenResult><issued/><expires/><token/></GenerateTokenResult>' +
                        esito_xml('result', False, 'AUTENTICAZIONE_FALLITA', 'Utente, password o chiave non validi'))
            token = uuid.uuid4().hex
            adesso = datetime.now()
            with BLOCCO:
                STATO['token'][token] = time.time() + STATO['durata_token']
                durata = STATO['durata_token']
            scade = adesso + timedelta(seconds=durata)
            return (f'<GenerateTokenResult><issued>{adesso.strftime("%Y-%m-%dT%H:%M:%S.%f")}</issued>'
                    f'<expires>{scade.strftime("%Y-%m-%dT%H:%M:%S.%f")}</expires><token>{token}</token>'
                    f'</GenerateTokenResult>' + esito_xml('result', True))
        if not self.token_valido(richiesta, modo) or testo(richiesta, 'Utente') != STATO['account'][0]:
            errore = esito_xml('result', False, 'TOKEN_NON_VALIDO', 'Token scaduto o non valido')
            if operazione in ('Test', 'Send', 'GestioneAppartamenti_Test', 'GestioneAppartamenti_Send'):
                return esito_xml(f'{operazione}Result', False, 'TOKEN_NON_VALIDO', 'Token scaduto o non valido') + \
                    '<result><Dettaglio/></result>'
            return errore
        if operazione == 'Authentication_Test':
            return esito_xml('result', True)
        if operazione in ('Test', 'Send', 'GestioneAppartamenti_Test', 'GestioneAppartamenti_Send'):
            if operazione.startswith('GestioneAppartamenti') and not testo(richiesta, 'IdAppartamento'):
                return esito_xml(f'{operazione}Result', False, 'APPARTAMENTO_NON_VALIDO', 'Appartamento mancante') + \
                    '<result><Dettaglio/></result>'
            voci = []
            valide = 0
            for s in schedine:
                ok, codice, descrizione, dettaglio = controlla_schedina(s)
                voci.append(esito_xml('EsitoOperazioneServizio', ok, codice, descrizione, dettaglio))
                if ok:
                    valide += 1
                    if operazione.endswith('Send'):
                        with BLOCCO:
                            STATO['registrate'].append(s)
            tutte = valide == len(schedine)
            return (esito_xml(f'{operazione}Result', tutte, '' if tutte else 'SCHEDINE_NON_VALIDE',
                              '' if tutte else 'Alcune schedine non sono valide') +
                    f'<result><SchedineValide>{valide}</SchedineValide><Dettaglio>{"".join(voci)}</Dettaglio></result>')
        if operazione == 'Ricevuta':
            giorno = testo(richiesta, 'Data')[:10]
            with BLOCCO:
                righe = len(STATO['registrate'])
                manca = giorno in STATO['senza_ricevuta']
            if righe == 0 or manca:
                return '<PDF/>' + esito_xml('result', False, 'ERRORE_RECUPERO_RICEVUTA',
                                            'Nessuna ricevuta disponibile per la data indicata')
            pdf = base64.encodebytes(pdf_ricevuta(giorno, righe)).decode('ascii')
            return f'<PDF>{pdf}</PDF>' + esito_xml('result', True)
        if operazione == 'Tabella':
            tipo = testo(richiesta, 'tipo')
            tabella = STATO['tabelle'].get(tipo)
            if tabella is None:
                return '<CSV/>' + esito_xml('result', False, 'TABELLA_NON_VALIDA', 'Tabella non prevista')
            return f'<CSV>{escape(tabella)}</CSV>' + esito_xml('result', True)
        return esito_xml('result', False, 'OPERAZIONE_NON_VALIDA', 'Operazione non prevista')


def main():
    porta = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = ThreadingHTTPServer(('127.0.0.1', porta), Gestore)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], os.getpid(), flush=True)
    threading.Event().wait()


if __name__ == '__main__':
    main()
