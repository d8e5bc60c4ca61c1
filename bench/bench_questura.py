"""Sending a stay of 20 guests to the police service, against the local stand-in.

usage: /usr/bin/python3 bench/bench_questura.py build/velmora [--soggiorni N]

Measures, on the real binary in web mode with the stand-in of
tests/support/alloggiati_prova.py on 127.0.0.1:
  - the file download of a stay (GET of its police file, 20 records);
  - one round trip to the stand-in (a SOAP Authentication_Test, from this script);
  - the sending of the stay (POST "Invia alla Questura" after its check; the token and the
    connection of that check are already held, as after the check a landlord just made),
    to the program's answer.
Target: sending < file download + one round trip (medians). Nothing is asserted.

The program keeps the account's secrets in the credential store, so the script runs
itself inside a private D-Bus session with a keyring of its own (dbus-run-session,
gnome-keyring-daemon), as the tests do.
"""
import http.client
import os
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.parse
from xml.sax.saxutils import escape

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, QUI)
from bench_pagine import Server, binario_e_schema, cartella_di_lavoro  # noqa: E402

STAND_IN = os.path.join(QUI, '..', 'tests', 'support', 'alloggiati_prova.py')
OSPITI = 20


def in_portachiavi():
    """Runs this script again inside a private session with an unlocked keyring."""
    if os.environ.get('VELMORA_BENCH_PORTACHIAVI'):
        return
    radice, home, _ = cartella_di_lavoro('portachiavi')
    run = os.path.join(radice, 'run')
    os.makedirs(run, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, VELMORA_BENCH_PORTACHIAVI='1')
    script = ('printf prova | gnome-keyring-daemon --unlock --components=secrets >/dev/null; '
              'gdbus wait --session --timeout 5 org.freedesktop.secrets; exec /usr/bin/python3 "$@"')
    sys.exit(subprocess.call(['dbus-run-session', '--', 'sh', '-c', script, 'sh', *sys.argv], env=env))


def post(server, percorso, campi):
    c = server.connessione()
    h = dict(server.intestazioni(), Origin=f'http://{server.host}')
    h['Content-Type'] = 'application/x-www-form-urlencoded'
    inizio = time.perf_counter()
    c.request('POST', percorso, body=urllib.parse.urlencode(campi), headers=h)
    r = c.getresponse()
    r.read()
    durata = time.perf_counter() - inizio
    c.close()
    if r.status not in (200, 302, 303):
        sys.exit(f'{percorso} ha risposto {r.status}')
    return durata


def get(server, percorso):
    c = server.connessione()
    h = dict(server.intestazioni(), **{'Sec-Fetch-Site': 'same-origin'})
    inizio = time.perf_counter()
    c.request('GET', percorso, headers=h)
    r = c.getresponse()
    corpo = r.read()
    durata = time.perf_counter() - inizio
    c.close()
    if r.status != 200:
        sys.exit(f'{percorso} ha risposto {r.status}')
    return durata, corpo


def token_soap(porta):
    corpo = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
             'envelope/"><soap:Body><GenerateToken xmlns="AlloggiatiService"><Utente>utente</Utente>'
             '<Password>segreta</Password><WsKey>CHIAVE-WS</WsKey></GenerateToken></soap:Body></soap:Envelope>')
    c = http.client.HTTPConnection('127.0.0.1', porta, timeout=30)
    c.request('POST', '/service/service.asmx', body=corpo,
              headers={'Content-Type': 'text/xml; charset=utf-8', 'SOAPAction': '"AlloggiatiService/GenerateToken"'})
    testo = c.getresponse().read().decode()
    c.close()
    return testo.split('<token>')[1].split('</token>')[0]


def giro_soap(porta, token, schedine=None):
    """One SOAP call from this script: Authentication_Test, or Test of the given records
    (the same request a sending makes, which the stand-in checks without recording)."""
    operazione = 'Test' if schedine else 'Authentication_Test'
    elenco = ''
    if schedine:
        elenco = '<ElencoSchedine>' + ''.join(f'<string>{escape(s)}</string>' for s in schedine) + '</ElencoSchedine>'
    corpo = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
             f'envelope/"><soap:Body><{operazione} xmlns="AlloggiatiService"><Utente>utente</Utente>'
             f'<token>{token}</token>{elenco}</{operazione}></soap:Body></soap:Envelope>')
    c = http.client.HTTPConnection('127.0.0.1', porta, timeout=30)
    inizio = time.perf_counter()
    c.request('POST', '/service/service.asmx', body=corpo.encode('utf-8'),
              headers={'Content-Type': 'text/xml; charset=utf-8', 'SOAPAction': f'"AlloggiatiService/{operazione}"'})
    risposta = c.getresponse().read().decode()
    durata = time.perf_counter() - inizio
    c.close()
    if schedine and risposta.count('<esito>true</esito>') != len(schedine) + 1:
        sys.exit('il servizio non ha verificato le schedine dello script')
    return durata


def prepara_soggiorni(percorso_db, n):
    db = sqlite3.connect(percorso_db, timeout=30)
    oggi = time.strftime('%Y-%m-%d')
    ids = []
    with db:
        imm = db.execute("INSERT INTO immobili (nome, indirizzo, citta, attivo) VALUES ('Casa Roma', 'Via Po', 'Roma', 1)"
                         ).lastrowid
        for k in range(n):
            s = db.execute("INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, numero_notti, stato) "
                           "VALUES (?, ?, date(?, '+2 day'), 2, 'confermato')", (imm, oggi, oggi)).lastrowid
            for i in range(OSPITI):
                o = db.execute(
                    "INSERT INTO ospiti (cognome, nome, sesso, data_nascita, comune_nascita_cod, provincia_nascita, "
                    "cittadinanza_cod, tipo_documento, numero_documento, luogo_rilascio_cod) VALUES "
                    "(?, ?, 'M', '1980-05-01', '412058091', 'RM', '100000100', 'IDENT', ?, '412058091')",
                    (f'GRUPPO{k}', f'MEMBRO{i}', f'CA{k:03d}{i:03d}')).lastrowid
                db.execute("INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (?, ?, ?)",
                           (s, o, 'capo_gruppo' if i == 0 else 'membro_gruppo'))
            ids.append(s)
    db.close()
    return ids


def main():
    in_portachiavi()
    argomenti = sys.argv[1:]
    if not argomenti:
        sys.exit(__doc__)
    n = 10
    if '--soggiorni' in argomenti:
        n = int(argomenti[argomenti.index('--soggiorni') + 1])
    binario, _ = binario_e_schema(argomenti[0])
    radice, home, chiave = cartella_di_lavoro('questura')
    stand_in = subprocess.Popen(['/usr/bin/python3', STAND_IN], stdout=subprocess.PIPE, text=True)
    porta_servizio = int(stand_in.stdout.readline().split()[0])
    os.environ['VELMORA_ALLOGGIATI_URL'] = f'http://127.0.0.1:{porta_servizio}/service/service.asmx'
    server = Server(binario, os.path.join(radice, 'appdata'), home, chiave)
    try:
        server.avvia()
        post(server, '/impostazioni/alloggiati',
             {'utente': 'utente', 'password': 'segreta', 'chiave': 'CHIAVE-WS', 'tipo': 'albergo'})
        ids = prepara_soggiorni(os.path.join(radice, 'appdata', 'Velmora', 'database.db'), n)
        token = token_soap(porta_servizio)
        download, giri, giri_schedine, invii = [], [], [], []
        for s in ids:
            durata, corpo = get(server, f'/soggiorni/{s}/genera-txt')
            if corpo.count(b'\r\n') != OSPITI:
                sys.exit('il file non ha 20 schedine')
            download.append(durata)
            giri.append(giro_soap(porta_servizio, token))
            giri_schedine.append(giro_soap(porta_servizio, token, corpo.decode('cp1252').split('\r\n')[:-1]))
            post(server, f'/soggiorni/{s}/questura/verifica', {})
            invii.append(post(server, f'/soggiorni/{s}/questura/invia', {}))
        db = sqlite3.connect(os.path.join(radice, 'appdata', 'Velmora', 'database.db'))
        accettate = db.execute("SELECT COUNT(*) FROM alloggiati_invii WHERE stato = 'ok'").fetchone()[0]
        db.close()
        if accettate != n * OSPITI:
            sys.exit(f'schedine accettate {accettate}, attese {n * OSPITI}')
        m = {k: statistics.median(v) * 1000 for k, v in
             (('download', download), ('giro', giri), ('giro20', giri_schedine), ('invio', invii))}
        print(f'soggiorni di {OSPITI} ospiti: {n}')
        print(f'download del file          mediana {m["download"]:7.2f} ms  (min {min(download) * 1000:.2f})')
        print(f'un giro verso il servizio  mediana {m["giro"]:7.2f} ms  (min {min(giri) * 1000:.2f}; '
              f'Authentication_Test)')
        print(f'un giro con 20 schedine    mediana {m["giro20"]:7.2f} ms  (min {min(giri_schedine) * 1000:.2f}; '
              f'Test delle stesse schedine)')
        print(f'invio alla Questura        mediana {m["invio"]:7.2f} ms  (min {min(invii) * 1000:.2f}, '
              f'max {max(invii) * 1000:.2f})')
        for nome, giro in (('giro', m['giro']), ('giro con 20 schedine', m['giro20'])):
            soglia = m['download'] + giro
            print(f'obiettivo: invio < download + {nome} = {soglia:.2f} ms -> '
                  f'{"raggiunto" if m["invio"] < soglia else "NON raggiunto"}')
        print(f'carico della macchina: {os.getloadavg()[0]:.2f}')
    finally:
        server.ferma()
        stand_in.terminate()
        stand_in.wait()


if __name__ == '__main__':
    main()
