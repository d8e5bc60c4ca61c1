"""A local HTTPS server for the update-check tests.

usage: https_prova.py CERT KEY DIR
GET /NAME answers the bytes of DIR/NAME (404 when missing) and writes the
request's User-Agent to DIR/agente. The chosen port and the process id are
printed on the first line of stdout; SIGTERM ends it.
"""
import http.server
import os
import ssl
import sys
import threading


def main():
    cert, chiave, cartella = sys.argv[1:4]

    class Gestore(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(os.path.join(cartella, 'agente'), 'w') as f:
                f.write(self.headers.get('User-Agent', ''))
            percorso = os.path.join(cartella, os.path.basename(self.path))
            if not os.path.isfile(percorso):
                self.send_error(404)
                return
            with open(percorso, 'rb') as f:
                corpo = f.read()
            self.send_response(200)
            self.send_header('Content-Type', 'application/json')
            self.send_header('Content-Length', str(len(corpo)))
            self.end_headers()
            self.wfile.write(corpo)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Gestore)
    contesto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contesto.load_cert_chain(cert, chiave)
    server.socket = contesto.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], os.getpid(), flush=True)
    threading.Event().wait()


if __name__ == '__main__':
    main()
