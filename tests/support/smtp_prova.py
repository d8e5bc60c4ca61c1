"""A local SMTP server for the e-mail tests.

usage: smtp_prova.py MODE CERT KEY OUTDIR USER PASSWORD
MODE is ssl (TLS from the first byte), tls (STARTTLS required) or plain.
Each message received is written to OUTDIR/N.eml with OUTDIR/N.json holding
the envelope. The chosen port and the server's process id are printed on the first line
of stdout; SIGTERM ends it.
"""
import asyncio
import json
import os
import signal
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def porta_libera():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Raccolta:
    def __init__(self, cartella):
        self.cartella = cartella
        self.n = 0

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        base = os.path.join(self.cartella, str(self.n))
        with open(base + '.eml', 'wb') as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + '.json', 'w') as f:
            json.dump({'da': envelope.mail_from, 'a': envelope.rcpt_tos,
                       'autenticato': bool(session.authenticated)}, f)
        return '250 OK'


class ControllerSsl(Controller):
    # Implicit TLS: the start-up probe must itself speak TLS (as a client).
    def _trigger_server(self):
        cliente = ssl.create_default_context()
        cliente.check_hostname = False
        cliente.verify_mode = ssl.CERT_NONE
        with socket.create_connection(('127.0.0.1', self.port), 1.0) as s:
            with cliente.wrap_socket(s) as t:
                t.recv(1024)


def main():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    modo, cert, chiave, cartella, utente, password = sys.argv[1:7]
    contesto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contesto.load_cert_chain(cert, chiave)

    def autentica(server, session, envelope, mechanism, dati):
        if not isinstance(dati, LoginPassword):
            return AuthResult(success=False, handled=False)
        accesso = (dati.login.decode(), dati.password.decode())
        # "vuoto" is the account whose password is the empty text.
        if accesso in ((utente, password), ('vuoto', '')):
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    porta = porta_libera()
    opzioni = dict(hostname='127.0.0.1', port=porta, authenticator=autentica, auth_require_tls=False)
    if modo == 'ssl':
        controller = ControllerSsl(Raccolta(cartella), ssl_context=contesto, **opzioni)
    elif modo == 'tls':
        controller = Controller(Raccolta(cartella), tls_context=contesto, require_starttls=True, **opzioni)
    else:
        controller = Controller(Raccolta(cartella), **opzioni)
    controller.start()
    print(porta, os.getpid(), flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})  # until the test ends us
    controller.stop()


if __name__ == '__main__':
    main()
