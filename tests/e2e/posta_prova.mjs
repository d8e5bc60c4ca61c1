// The local SMTP server of the browser tests (tests/support/smtp_prova.py),
// plain, keeping each message it receives as a file in its folder.

import { execFileSync, spawn } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SMTP_PROVA = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'smtp_prova.py');

// Starts the server under `cartella`: its port, the folder of the messages
// ("1.eml", "2.eml", … in arrival order) and how to stop it.
export async function avviaSmtp(cartella) {
  await mkdir(join(cartella, 'posta'), { recursive: true });
  const cert = join(cartella, 'cert.pem');
  const chiave = join(cartella, 'chiave.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-keyout', chiave, '-out', cert], { stdio: 'ignore' });
  const server = spawn('/usr/bin/python3', [SMTP_PROVA, 'plain', cert, chiave, join(cartella, 'posta'), 'utente', 'segreta'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const riga = await new Promise((risolvi, rifiuta) => {
    let testo = '';
    server.stdout.setEncoding('utf8').on('data', (d) => {
      testo += d;
      if (testo.includes('\n')) risolvi(testo);
    });
    server.on('exit', () => rifiuta(new Error('smtp_prova.py è terminato')));
  });
  return { porta: Number(riga.split(' ')[0]), posta: join(cartella, 'posta'), ferma: () => server.kill('SIGTERM') };
}

// The settings that send through it.
export function sqlSmtp(porta) {
  return "UPDATE impostazioni SET valore = '127.0.0.1' WHERE chiave = 'smtp_server';" +
    `UPDATE impostazioni SET valore = '${porta}' WHERE chiave = 'smtp_port';` +
    "UPDATE impostazioni SET valore = 'nessuna' WHERE chiave = 'smtp_sicurezza';" +
    "UPDATE impostazioni SET valore = 'casa@esempio.it' WHERE chiave = 'smtp_mittente';";
}
