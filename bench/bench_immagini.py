#!/usr/bin/python3
"""Peak memory of the server when a hostile logo arrives: uploaded, or left by an older version.

    /usr/bin/python3 bench/bench_immagini.py [BINARY] [--lato N]

BINARY defaults to build/velmora. A real PNG of N × N white pixels (default 20,000, about 1.2 MB
compressed, 1.2 GB once decoded) is made with zlib. Two runs, each on a new data folder in web
mode: (1) the PNG is uploaded as the logo, then a receipt is created and its PDF asked for;
(2) the PNG is put in the data folder as the logo an older version accepted, then the same
receipt. Each prints the upload's answer, the times, and the server's VmHWM (peak resident
memory) from /proc after each step. Target: the peak stays near the idle figure (< 100 MB).
Nothing is asserted.
"""

import argparse
import http.client
import os
import shutil
import sqlite3
import struct
import sys
import tempfile
import time
import uuid
import zlib

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(QUI, '..', 'tests', 'support'))
import avvio  # noqa: E402  (the program as the harnesses start it)


def blocco(tipo, dati):
    return struct.pack('>I', len(dati)) + tipo + dati + struct.pack('>I', zlib.crc32(tipo + dati) & 0xffffffff)


def png_bianco(percorso, lato):
    """A whole, valid RGB PNG of lato × lato white pixels, compressed row by row."""
    z = zlib.compressobj(9)
    riga = b'\0' + b'\xff' * (lato * 3)
    with open(percorso, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + blocco(b'IHDR', struct.pack('>IIBBBBB', lato, lato, 8, 2, 0, 0, 0)))
        dati = b''.join(z.compress(riga) for _ in range(lato)) + z.flush()
        f.write(blocco(b'IDAT', dati) + blocco(b'IEND', b''))


class Server:
    """The program in web mode on `appdata` (tests/support/avvio.py), asked as the owner's browser."""

    def __init__(self, binario, appdata):
        self.programma = avvio.Programma(binario, appdata).attendi().entra()

    def picco_mb(self):
        if self.programma.processo.poll() is not None:
            return f'terminato ({self.programma.processo.returncode})'
        return f'{self.programma.stato("VmHWM") / 1024:.0f} MB'

    def chiedi(self, metodo, percorso, corpo=None, intestazioni=None):
        c = self.programma.connessione(timeout=300)
        h = self.programma.intestazioni(dict(intestazioni or {}, Origin=self.programma.origine))
        try:
            c.request(metodo, percorso, body=corpo, headers=h)
            r = c.getresponse()
            r.read()
            return f'{r.status} {r.getheader("Location") or ""}'.strip()
        except (OSError, http.client.HTTPException) as e:
            return f'nessuna risposta ({type(e).__name__})'
        finally:
            c.close()

    def ferma(self):
        self.programma.ferma()


def contratto(percorso_db):
    db = sqlite3.connect(percorso_db, timeout=10)
    db.executescript("""
        INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma', 'Roma');
        INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine)
            VALUES (1, 1, '4+4', 500, '2026-01-01', '2030-12-31');
    """)
    db.commit()
    return db


def misura(binario, png, vecchio):
    radice = tempfile.mkdtemp(prefix='velmora-bench-immagini-')
    server = Server(binario, radice)
    try:
        dati = os.path.join(radice, 'Velmora')
        db = contratto(os.path.join(dati, 'database.db'))
        print(f'  a riposo: picco {server.picco_mb()}')
        if vecchio:
            logo = os.path.join(dati, 'logo.png')
            shutil.copy(png, logo)
            db.execute("INSERT INTO impostazioni (chiave, valore) VALUES ('logo_path', ?) "
                       'ON CONFLICT(chiave) DO UPDATE SET valore = excluded.valore', (logo,))
            db.commit()
        else:
            confine = uuid.uuid4().hex
            with open(png, 'rb') as f:
                contenuto = f.read()
            corpo = (f'--{confine}\r\nContent-Disposition: form-data; name="logo"; filename="logo.png"\r\n'
                     'Content-Type: image/png\r\n\r\n').encode() + contenuto + f'\r\n--{confine}--\r\n'.encode()
            t = time.monotonic()
            esito = server.chiedi('POST', '/impostazioni/logo', corpo,
                                  {'Content-Type': f'multipart/form-data; boundary={confine}'})
            salvato = db.execute("SELECT valore FROM impostazioni WHERE chiave = 'logo_path'").fetchone()
            print(f'  caricamento: {esito}, {time.monotonic() - t:.2f} s, logo_path '
                  f'{(salvato or [""])[0] or "vuoto"}; picco {server.picco_mb()}')
        t = time.monotonic()
        esito = server.chiedi('POST', '/ricevute/crea', 'contratto_id=1&importo=100&periodo_da=2027-01-01'
                              '&periodo_a=2027-01-31', {'Content-Type': 'application/x-www-form-urlencoded'})
        print(f'  ricevuta creata: {esito}, {time.monotonic() - t:.2f} s; picco {server.picco_mb()}')
        t = time.monotonic()
        esito = server.chiedi('GET', '/ricevute/1/pdf')
        print(f'  PDF aperto: {esito}, {time.monotonic() - t:.2f} s; picco {server.picco_mb()}')
        db.close()
    finally:
        server.ferma()
        shutil.rmtree(radice, ignore_errors=True)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('binario', nargs='?', default=os.path.join(QUI, '..', 'build', 'velmora'))
    p.add_argument('--lato', type=int, default=20000, help='side of the PNG in pixels (default: %(default)s)')
    a = p.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix='velmora-png-') as cartella:
        png = os.path.join(cartella, 'bianco.png')
        png_bianco(png, a.lato)
        print(f'PNG {a.lato} × {a.lato}: {os.path.getsize(png) / 1e6:.2f} MB compressi, '
              f'{a.lato * a.lato * 3 / 1e9:.2f} GB decodificati')
        print('1. caricato come logo')
        misura(a.binario, png, vecchio=False)
        print('2. lasciato da una versione precedente')
        misura(a.binario, png, vecchio=True)
    print(f'carico della macchina: {os.getloadavg()[0]:.2f}')


if __name__ == '__main__':
    sys.exit(main())
