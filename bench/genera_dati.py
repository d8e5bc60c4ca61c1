#!/usr/bin/python3
"""Builds a large Velmora data folder for the benchmarks.

    /usr/bin/python3 bench/genera_dati.py APPDATA [--scala N] [--schema PATH] [--oggi YYYY-MM-DD] [--seme N]

Creates APPDATA/Velmora/database.db with the program's schema script and fills it:
100 properties, 400 tenants, 300 contracts (with their tenant parties), 100 monthly
instalments per contract (30,000), 2,000 guests and 3,000 short stays. Dates are placed
around "today" so that every list of the home page has rows: instalments due in the
next seven days, overdue instalments, contracts ending within 90 days, stays not yet
reported. The same seed and the same today give the same database.

--scala N multiplies every count by N: with 10, 1,000 properties, 4,000 tenants, 3,000
contracts, 300,000 instalments, 20,000 guests and 30,000 stays (a landlord's history over
decades, or a small agency).

The settings, contract types, fiscal regimes and official lookup tables are left to the
program, which fills them at its first start on this folder.
"""

import argparse
import calendar
import datetime as dt
import os
import random
import sqlite3
import sys

QUI = os.path.dirname(os.path.abspath(__file__))
SCHEMA_PREDEFINITO = os.path.join(QUI, '..', 'build', 'share', 'velmora', 'data', 'schema.sql')

N_IMMOBILI = 100
N_INQUILINI = 400
N_CONTRATTI = 300
RATE_PER_CONTRATTO = 100
N_OSPITI = 2000
N_SOGGIORNI = 3000
SEME = 20261215

CITTA = [('Roma', 'RM', '00100', 'H501'), ('Milano', 'MI', '20100', 'F205'), ('Napoli', 'NA', '80100', 'F839'),
         ('Torino', 'TO', '10100', 'L219'), ('Bologna', 'BO', '40100', 'A944'), ('Firenze', 'FI', '50100', 'D612'),
         ('Bari', 'BA', '70100', 'A662'), ('Verona', 'VR', '37100', 'L781'), ('Padova', 'PD', '35100', 'G224')]
VIE = ['Via Roma', 'Via Garibaldi', 'Corso Italia', 'Via Mazzini', 'Via Verdi', 'Piazza Duomo', 'Via Dante',
       'Viale Europa', 'Via Cavour', 'Via Manzoni']
COGNOMI = ['Rossi', 'Russo', 'Ferrari', 'Esposito', 'Bianchi', 'Romano', 'Colombo', 'Ricci', 'Marino', 'Greco',
           'Bruno', 'Gallo', 'Conti', 'De Luca', 'Mancini', 'Costa', 'Giordano', 'Rizzo', 'Lombardi', 'Moretti']
NOMI = ['Marco', 'Giulia', 'Luca', 'Francesca', 'Andrea', 'Chiara', 'Matteo', 'Sara', 'Alessandro', 'Elena',
        'Davide', 'Martina', 'Simone', 'Anna', 'Federico', 'Laura', 'Paolo', 'Valentina', 'Stefano', 'Silvia']
TIPI_IMMOBILE = ['appartamento'] * 6 + ['villa', 'studio', 'studio', 'locale_comm', 'altro']
TIPI_CONTRATTO = ['4+4'] * 5 + ['3+2'] * 3 + ['transitorio', 'studenti']
REGIMI = ['cedolare_21'] * 5 + ['cedolare_10'] * 3 + ['irpef'] * 2
METODI = ['bonifico'] * 7 + ['contanti', 'assegno', 'altro']
FONTI = ['airbnb', 'booking', 'diretto', 'altro']


def sposta_mesi(anno, mese, delta):
    indice = anno * 12 + (mese - 1) + delta
    return indice // 12, indice % 12 + 1


def iso(d):
    return d.isoformat()


def genera(percorso_db, schema, oggi, seme, scala=1):
    """Writes the store of `scala` times the base counts; returns a summary of what it holds."""
    n_immobili, n_inquilini, n_contratti = N_IMMOBILI * scala, N_INQUILINI * scala, N_CONTRATTI * scala
    n_ospiti, n_soggiorni = N_OSPITI * scala, N_SOGGIORNI * scala
    rnd = random.Random(seme)
    if os.path.exists(percorso_db):
        os.remove(percorso_db)
    db = sqlite3.connect(percorso_db)
    with open(schema, encoding='utf-8') as f:
        db.executescript(f.read())
    inserito = iso(oggi - dt.timedelta(days=3650))

    immobili = []
    for i in range(1, n_immobili + 1):
        citta, prov, cap, belfiore = rnd.choice(CITTA)
        rendita = round(rnd.uniform(300, 2500), 2)
        aliquota = rnd.choice([0.0086, 0.0096, 0.0106, 0.0114])
        immobili.append((i, f'Immobile {i:03d} — {citta}', rnd.choice(VIE), str(rnd.randint(1, 200)), cap, citta, prov,
                         belfiore, rnd.choice(TIPI_IMMOBILE), str(rnd.randint(1, 400)), str(rnd.randint(1, 2000)),
                         str(rnd.randint(1, 40)), 'A/' + str(rnd.choice([2, 3, 4, 7])), rendita,
                         round(rendita * 1.05 * 160 * aliquota, 2), aliquota, None, 0 if i % 25 == 0 else 1, inserito))
    db.executemany('INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia, codice_comune, '
                   'tipo_immobile, foglio, particella, subalterno, categoria_catastale, rendita_catastale, '
                   'valore_imu, aliquota_imu, note, attivo, data_inserimento) '
                   'VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)', immobili)

    inquilini = []
    for i in range(1, n_inquilini + 1):
        cognome, nome = rnd.choice(COGNOMI), rnd.choice(NOMI)
        nascita = dt.date(rnd.randint(1950, 2003), rnd.randint(1, 12), rnd.randint(1, 28))
        inquilini.append((i, cognome, nome, None, iso(nascita), rnd.choice(CITTA)[0], rnd.choice(CITTA)[1], 'IT',
                          'IDENT', f'CA{i:05d}XY', 'Comune', iso(nascita.replace(year=nascita.year + 30)),
                          f'333{i:07d}', f'{nome.lower()}.{cognome.lower().replace(" ", "")}{i}@example.it',
                          f'{rnd.choice(VIE)} {rnd.randint(1, 99)}', None, inserito))
    db.executemany('INSERT INTO inquilini (id, cognome, nome, codice_fiscale, data_nascita, luogo_nascita, '
                   'provincia_nascita, nazionalita, tipo_documento, numero_documento, luogo_rilascio_doc, '
                   'data_rilascio_doc, telefono, email, indirizzo_residenza, note, data_inserimento) '
                   'VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)', inquilini)

    contratti, parti, pagamenti = [], [], []
    id_rata = 0
    for c in range(1, n_contratti + 1):
        # Months of the schedule already due: beyond 100 the contract has ended;
        # 98 to 100 put its end within the next 90 days.
        passati = rnd.randint(64, 103)
        anno_inizio, mese_inizio = sposta_mesi(oggi.year, oggi.month, -passati + 1)
        giorno = rnd.randint(1, 28)
        canone = float(rnd.randrange(450, 1800, 25))
        inizio = dt.date(anno_inizio, mese_inizio, 1)
        anno_fine, mese_fine = sposta_mesi(anno_inizio, mese_inizio, RATE_PER_CONTRATTO - 1)
        fine = dt.date(anno_fine, mese_fine, calendar.monthrange(anno_fine, mese_fine)[1])
        if fine < oggi:
            stato = 'scaduto'
        else:
            stato = 'rescisso' if rnd.random() < 0.03 else 'attivo'
        contratti.append((c, (c - 1) % n_immobili + 1, rnd.choice(TIPI_CONTRATTO), rnd.choice(REGIMI), canone,
                          canone * 2, iso(inizio), iso(fine), giorno, rnd.randint(0, 1), 75.0, 0, 1, 'compreso',
                          None, f'TJN{c:02d}T{anno_inizio}{c:06d}', iso(inizio + dt.timedelta(days=20)), stato,
                          None, None, iso(inizio)))
        conduttori = rnd.sample(range(1, n_inquilini + 1), rnd.choice([1, 1, 1, 2]))
        parti.extend((c, t, 'conduttore') for t in conduttori)
        if rnd.random() < 0.1:
            garante = rnd.randint(1, n_inquilini)
            if garante not in conduttori:
                parti.append((c, garante, 'garante'))

        # A fifth of the live contracts left their last one to three due instalments unpaid.
        arretrati = rnd.randint(1, 3) if stato == 'attivo' and rnd.random() < 0.2 else 0
        for k in range(RATE_PER_CONTRATTO):
            anno_k, mese_k = sposta_mesi(anno_inizio, mese_inizio, k)
            scadenza = dt.date(anno_k, mese_k, giorno)
            id_rata += 1
            pagata = scadenza < oggi and k < min(passati, RATE_PER_CONTRATTO) - arretrati
            if pagata:
                quando = min(scadenza + dt.timedelta(days=rnd.randint(-5, 12)), oggi)
                importo = canone if rnd.random() > 0.02 else round(canone / 2, 2)
                pagamenti.append((id_rata, c, f'{anno_k:04d}-{mese_k:02d}', iso(scadenza), canone, iso(quando),
                                  importo, rnd.choice(METODI), f'CRO{id_rata:08d}', None, inserito))
            else:
                pagamenti.append((id_rata, c, f'{anno_k:04d}-{mese_k:02d}', iso(scadenza), canone, None, 0.0,
                                  None, None, None, inserito))
    db.executemany('INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, '
                   'deposito_cauzionale, data_inizio, data_fine, giorno_scadenza_canone, aggiornamento_istat, '
                   'percentuale_istat, bollo_virtuale, imposta_registro, bollo_modalita, note_contratto, '
                   'numero_registrazione, data_registrazione, stato, data_rinnovo, ultimo_aggiornamento_istat, '
                   'data_inserimento) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)', contratti)
    db.executemany('INSERT INTO contratti_inquilini (contratto_id, inquilino_id, tipo_soggetto) VALUES (?,?,?)', parti)
    db.executemany('INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, '
                   'data_pagamento, importo_pagato, metodo_pagamento, riferimento, note, data_inserimento) '
                   'VALUES (?,?,?,?,?,?,?,?,?,?,?)', pagamenti)

    ospiti = []
    for o in range(1, n_ospiti + 1):
        straniero = rnd.random() < 0.4
        ospiti.append((o, rnd.choice(COGNOMI), rnd.choice(NOMI), rnd.choice('MF'),
                       iso(dt.date(rnd.randint(1950, 2010), rnd.randint(1, 12), rnd.randint(1, 28))),
                       None if straniero else '058091000', None if straniero else 'ROMA',
                       'EE' if straniero else 'RM', '100000216' if straniero else None,
                       '100000216' if straniero else '100000100', 'PASOR' if straniero else 'IDENT',
                       f'DOC{o:06d}', '100000216' if straniero else '058091000', None, None, None, None, inserito))
    db.executemany('INSERT INTO ospiti (id, cognome, nome, sesso, data_nascita, comune_nascita_cod, '
                   'comune_nascita_nome, provincia_nascita, stato_nascita_cod, cittadinanza_cod, tipo_documento, '
                   'numero_documento, luogo_rilascio_cod, data_rilascio_doc, telefono, email, note, '
                   'data_inserimento) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)', ospiti)

    soggiorni, legami = [], []
    for s in range(1, n_soggiorni + 1):
        # Three years back to two months ahead; a few arrivals today and tomorrow.
        if s % 500 == 0:
            arrivo = oggi + dt.timedelta(days=s // 500 % 2)
        else:
            arrivo = oggi + dt.timedelta(days=rnd.randint(-1095, 60))
        notti = rnd.randint(1, 14)
        prezzo = round(notti * rnd.uniform(60, 180), 2)
        stato = 'cancellato' if rnd.random() < 0.05 else 'confermato'
        # Stays already begun are reported, except about one in a hundred.
        inviato = 1 if arrivo <= oggi and rnd.random() > 0.01 and s % 500 else 0
        pagato = arrivo <= oggi and stato == 'confermato'
        gruppo = rnd.sample(range(1, n_ospiti + 1), rnd.randint(1, 4))
        soggiorni.append((s, rnd.randint(1, n_immobili), iso(arrivo), '14:00', iso(arrivo + dt.timedelta(days=notti)),
                          notti, len(gruppo), prezzo, 'cedolare_21', rnd.choice(FONTI), f'PR{s:07d}', stato, None,
                          inviato, iso(arrivo) if inviato else None, iso(arrivo) if pagato else None,
                          prezzo if pagato else 0.0, 'bonifico' if pagato else None, None, inserito))
        if len(gruppo) == 1:
            legami.append((s, gruppo[0], 'singolo'))
        else:
            legami.append((s, gruppo[0], 'capo_famiglia'))
            legami.extend((s, g, 'familiare') for g in gruppo[1:])
    db.executemany('INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, ora_arrivo, data_partenza, '
                   'numero_notti, numero_ospiti, canone_totale, regime_fiscale, fonte_prenotazione, '
                   'codice_prenotazione, stato, note, alloggiati_inviato, alloggiati_data, data_pagamento, '
                   'importo_pagato, metodo_pagamento, riferimento, data_inserimento) '
                   'VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)', soggiorni)
    db.executemany('INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (?,?,?)', legami)
    db.commit()

    riepilogo = {
        'immobili': db.execute('SELECT COUNT(*) FROM immobili').fetchone()[0],
        'contratti attivi': db.execute("SELECT COUNT(*) FROM contratti WHERE stato = 'attivo'").fetchone()[0],
        'rate': db.execute('SELECT COUNT(*) FROM pagamenti').fetchone()[0],
        'rate pagate': db.execute('SELECT COUNT(*) FROM pagamenti WHERE data_pagamento IS NOT NULL').fetchone()[0],
        'rate scadute': db.execute('SELECT COUNT(*) FROM pagamenti WHERE data_pagamento IS NULL '
                                   'AND data_scadenza < ?', (iso(oggi),)).fetchone()[0],
        'rate entro 7 giorni': db.execute('SELECT COUNT(*) FROM pagamenti WHERE data_pagamento IS NULL AND '
                                          'data_scadenza BETWEEN ? AND ?',
                                          (iso(oggi), iso(oggi + dt.timedelta(days=7)))).fetchone()[0],
        'contratti in scadenza (90 gg)': db.execute(
            "SELECT COUNT(*) FROM contratti WHERE stato = 'attivo' AND data_fine BETWEEN ? AND ?",
            (iso(oggi), iso(oggi + dt.timedelta(days=90)))).fetchone()[0],
        'soggiorni': db.execute('SELECT COUNT(*) FROM soggiorni_brevi').fetchone()[0],
        'soggiorni da comunicare': db.execute(
            "SELECT COUNT(*) FROM soggiorni_brevi WHERE alloggiati_inviato = 0 AND stato != 'cancellato' "
            'AND data_arrivo <= ?', (iso(oggi + dt.timedelta(days=1)),)).fetchone()[0],
    }
    db.close()
    return riepilogo


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('appdata', help='folder used as APPDATA; the database goes in APPDATA/Velmora/database.db')
    p.add_argument('--schema', default=SCHEMA_PREDEFINITO, help='schema script (default: %(default)s)')
    p.add_argument('--oggi', type=dt.date.fromisoformat, default=dt.date.today(),
                   help='the date the data is built around (default: today)')
    p.add_argument('--seme', type=int, default=SEME, help='random seed (default: %(default)s)')
    p.add_argument('--scala', type=int, default=1, help='multiplies every count (default: %(default)s; 10 for the '
                   'larger store)')
    a = p.parse_args(argv)
    if not os.path.isfile(a.schema):
        sys.exit(f'schema non trovato: {a.schema} (compilare il programma o indicare --schema)')
    cartella = os.path.join(a.appdata, 'Velmora')
    os.makedirs(cartella, exist_ok=True)
    riepilogo = genera(os.path.join(cartella, 'database.db'), a.schema, a.oggi, a.seme, a.scala)
    for chiave, valore in riepilogo.items():
        print(f'{chiave:32} {valore:>7}')


if __name__ == '__main__':
    main()
