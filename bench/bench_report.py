#!/usr/bin/python3
"""Report writers against ReportLab and openpyxl, and the report previews against their SQL.

    /usr/bin/python3 bench/bench_report.py [BUILD_DIR] [--ripetizioni N] [--richieste N] [--riscaldamento N]

BUILD_DIR defaults to build (a Release build with the velmora binary). In one run:

- PDF: a statement of account of 10,000 rows on A4 landscape (title, subtitle, the table with
  its header row repeated on every page, alternating body rows, the totals row, the note and
  the footer) written by the program (bench_report, built here with CMake) and by ReportLab
  (Debian's python3-reportlab) with the same texts, sizes, colours, paddings and grid;
  median of N runs each, in process. Target: the program at least 5 times faster.
- Workbook: 30,000 rows of 7 columns (texts, dates and amounts as number cells with their
  dd/mm/yyyy and euro formats, empty cells) with the header fill, font and alignment, the column
  widths and the frozen pane, written by the program and by openpyxl
  (Debian's python3-openpyxl). Target: at least 5 times faster.
- Previews: on the large store of bench_anagrafica.py, each report's page asked as Chromium
  asks for it (see bench_pagine.py), median and p99 of sequential requests, beside the median
  time of the same request's SQL replayed by ripeti_sql.cpp. Target: median under 20 ms and
  under twice the SQL time plus 1 ms.

ReportLab and openpyxl are comparison baselines only; the program never uses them. Nothing is
asserted.
"""

import argparse
import os
import secrets
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_anagrafica import archivio_grande  # noqa: E402
from bench_pagine import (Server, aggiungi_sql, compila_helper, misura_pagine, quantile)  # noqa: E402

RIGHE_PDF = 10_000
RIGHE_XLSX = 30_000
OBIETTIVO_RAPPORTO = 5.0
OBIETTIVO_PAGINA_MS = 20.0


def riga_testo(i):
    """The cells of bench_report.cpp's row i."""
    competenza = '%04d-%02d' % (2000 + (i // 12) % 25, i % 12 + 1)
    scadenza = competenza + '-05'
    importo = '€ %d,%02d' % (400 + i % 600, i % 100)
    pagato = i % 5 != 0
    return ['Immobile %d' % (i % 100), competenza, scadenza, scadenza if pagato else '—', importo,
            importo if pagato else '—', 'Pagato' if pagato else 'Da pagare']


def riga_foglio(i):
    """Dates as dates and amounts as numbers, formatted as bench_report.cpp writes them."""
    import datetime
    t = riga_testo(i)
    importo = 400.0 + i % 600 + (i % 100) / 100.0
    scadenza = datetime.date(*map(int, t[2].split('-')))
    return [t[0], t[1], scadenza, scadenza if i % 5 != 0 else None, importo, importo if i % 5 != 0 else 0.0,
            'Bonifico' if i % 3 else None]


FORMATI = {3: 'dd/mm/yyyy', 4: 'dd/mm/yyyy', 5: '"€ "#,##0.00', 6: '"€ "#,##0.00'}


def pdf_reportlab(percorso, righe):
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A4, landscape
    from reportlab.lib.styles import ParagraphStyle
    from reportlab.lib.units import mm
    from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle
    primario, chiaro = colors.HexColor('#1f4e79'), colors.HexColor('#eef3f8')
    grigio = colors.HexColor('#666666')
    titolo = ParagraphStyle('titolo', fontName='Helvetica-Bold', fontSize=16, leading=19.2, textColor=primario,
                            spaceAfter=4)
    sotto = ParagraphStyle('sottotitolo', fontName='Helvetica', fontSize=11, leading=13.2, textColor=grigio,
                           spaceAfter=2)
    piccolo = ParagraphStyle('piccolo', fontName='Helvetica', fontSize=8, leading=11, textColor=grigio)
    doc = SimpleDocTemplate(percorso, pagesize=landscape(A4), leftMargin=18 * mm, rightMargin=18 * mm,
                            topMargin=18 * mm, bottomMargin=18 * mm, title='Estratto conto — Rossi Anna')
    dati = [['Immobile', 'Competenza', 'Scadenza', 'Pagato il', 'Dovuto', 'Pagato', 'Stato']] + righe + \
        [['TOTALE INCASSATO', '', '', '', '', '€ 1.234.567,00', '']]
    tabella = Table(dati, repeatRows=1)
    tabella.setStyle(TableStyle([
        ('FONTSIZE', (0, 0), (-1, -1), 9), ('VALIGN', (0, 0), (-1, -1), 'MIDDLE'),
        ('TOPPADDING', (0, 0), (-1, -1), 4), ('BOTTOMPADDING', (0, 0), (-1, -1), 4),
        ('GRID', (0, 0), (-1, -1), 0.4, colors.HexColor('#cccccc')),
        ('BACKGROUND', (0, 0), (-1, 0), primario), ('TEXTCOLOR', (0, 0), (-1, 0), colors.white),
        ('FONTNAME', (0, 0), (-1, 0), 'Helvetica-Bold'),
        ('ROWBACKGROUNDS', (0, 1), (-1, -1), [colors.white, chiaro]),
        ('BACKGROUND', (0, -1), (-1, -1), colors.HexColor('#dce6f1')),
        ('FONTNAME', (0, -1), (-1, -1), 'Helvetica-Bold'),
    ]))
    storia = [Paragraph('Estratto conto — Rossi Anna', titolo),
              Paragraph("Tutti i pagamenti dell'inquilino", sotto), Spacer(1, 10), tabella,
              Spacer(1, 12), Paragraph('Prima riga della nota seconda riga', piccolo), Spacer(1, 14),
              Paragraph('Documento generato da Velmora il ' + time.strftime('%d/%m/%Y %H:%M'), piccolo)]
    doc.build(storia)


def xlsx_openpyxl(percorso, righe):
    from openpyxl import Workbook
    from openpyxl.styles import Alignment, Font, PatternFill
    from openpyxl.utils import get_column_letter
    intestazioni = ['Immobile', 'Competenza', 'Scadenza', 'Pagato il', 'Dovuto €', 'Pagato €', 'Metodo']
    wb = Workbook()
    ws = wb.active
    ws.title = 'Pagamenti'
    ws.append(intestazioni)
    riempimento, carattere, centro = PatternFill('solid', fgColor='1F4E79'), Font(bold=True, color='FFFFFF'), \
        Alignment(horizontal='center')
    for cella in ws[1]:
        cella.fill, cella.font, cella.alignment = riempimento, carattere, centro
    from openpyxl.cell.cell import Cell
    for r in righe:
        celle = []
        for c, v in enumerate(r, 1):
            formato = FORMATI.get(c)
            if formato and v is not None:
                v = Cell(ws, value=v)
                v.number_format = formato
            celle.append(v)
        ws.append(celle)
    for c, testata in enumerate(intestazioni, 1):
        larghezza = len(testata)
        for r in righe:
            v = r[c - 1]
            if v is not None:
                larghezza = max(larghezza, 10 if c in (3, 4) else len(str(v)))
        ws.column_dimensions[get_column_letter(c)].width = min(larghezza + 3, 50)
    ws.freeze_panes = 'A2'
    wb.save(percorso)


def mediana_python(funzione, percorso, righe, n):
    tempi = []
    for _ in range(n):
        t0 = time.perf_counter()
        funzione(percorso, righe)
        tempi.append((time.perf_counter() - t0) * 1000)
    return statistics.median(tempi), min(tempi), max(tempi), os.path.getsize(percorso)


def programma(bench, modo, cartella, righe, n):
    uscita = subprocess.run([bench, modo, cartella, str(righe), str(n)], check=True, capture_output=True,
                            text=True).stdout.split()
    return float(uscita[0]), float(uscita[1]), float(uscita[2]), int(uscita[3])


def pagine_report(percorso_db):
    db = sqlite3.connect(percorso_db)
    inquilino = db.execute(
        'SELECT ci.inquilino_id FROM contratti_inquilini ci JOIN pagamenti p ON p.contratto_id = ci.contratto_id '
        'GROUP BY ci.inquilino_id ORDER BY COUNT(*) DESC LIMIT 1').fetchone()[0]
    db.close()
    anno = time.localtime().tm_year
    return ['/report/annuale', f'/report/annuale?anno={anno - 1}', f'/report/dichiarazione?anno={anno - 1}',
            f'/report/estratto?inquilino_id={inquilino}', '/report/morosita', '/report/scadenzario?mesi=12',
            f'/report/f24?anno={anno - 1}', f'/report/quadro?anno={anno - 1}']


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('build', nargs='?', default='build', help='the build folder (default: %(default)s)')
    p.add_argument('--ripetizioni', type=int, default=5, help='runs of each writer (default: %(default)s)')
    p.add_argument('--richieste', type=int, default=200, help='timed requests per page (default: %(default)s)')
    p.add_argument('--riscaldamento', type=int, default=20, help='untimed requests first (default: %(default)s)')
    a = p.parse_args(argv)
    build = os.path.abspath(a.build)
    binario = os.path.join(build, 'velmora')
    schema = os.path.join(build, 'share', 'velmora', 'data', 'schema.sql')
    subprocess.run(['cmake', '--build', build, '--target', 'bench_report', '-j2'], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, 'bench_report')

    radice = tempfile.mkdtemp(prefix='velmora-bench-report-')
    server = None
    risultati = {}
    try:
        print('PDF e fogli di calcolo', file=sys.stderr)
        righe_pdf = [riga_testo(i) for i in range(RIGHE_PDF)]
        righe_xlsx = [riga_foglio(i) for i in range(RIGHE_XLSX)]
        scritture = [
            ('PDF, %d righe' % RIGHE_PDF, programma(bench, 'pdf', radice, RIGHE_PDF, a.ripetizioni),
             mediana_python(pdf_reportlab, os.path.join(radice, 'reportlab.pdf'), righe_pdf, a.ripetizioni),
             'ReportLab'),
            ('xlsx, %d righe' % RIGHE_XLSX, programma(bench, 'xlsx', radice, RIGHE_XLSX, a.ripetizioni),
             mediana_python(xlsx_openpyxl, os.path.join(radice, 'openpyxl.xlsx'), righe_xlsx, a.ripetizioni),
             'openpyxl'),
        ]

        home = os.path.join(radice, 'home')
        os.makedirs(home)
        chiave = secrets.token_hex(16)
        helper = compila_helper(radice)
        appdata, percorso_db, riepilogo, _, _ = archivio_grande(radice, schema)
        pagine = pagine_report(percorso_db)
        server = Server(binario, appdata, home, chiave)
        server.avvia()
        risultati = misura_pagine(server, pagine, a.richieste, a.riscaldamento)
        server.ferma()
        server = None
        traccia = os.path.join(radice, 'traccia.jsonl')
        aggiungi_sql(risultati, Server(binario, appdata, home, chiave, traccia=traccia), traccia, helper, percorso_db,
                     200)
    finally:
        if server:
            server.ferma()
        shutil.rmtree(radice, ignore_errors=True)

    print()
    print(f'Scrittura dei documenti, mediana di {a.ripetizioni} prove in processo (ms; min–max; byte):')
    for nome, nostro, altro, chi in scritture:
        rapporto = altro[0] / nostro[0]
        print(f'  {nome:16} velmora {nostro[0]:8.1f} ({nostro[1]:.1f}–{nostro[2]:.1f}; {nostro[3]})   '
              f'{chi} {altro[0]:8.1f} ({altro[1]:.1f}–{altro[2]:.1f}; {altro[3]})   '
              f'{rapporto:.1f}× {"entro" if rapporto >= OBIETTIVO_RAPPORTO else "OLTRE"} (≥ 5×)')
    print()
    print(f'Anteprime sull\'archivio grande: {riepilogo["immobili"]} immobili, {riepilogo["rate"]} rate; '
          f'{a.richieste} richieste per pagina con le intestazioni di Chromium, keep-alive; tempi in ms.')
    print(f'{"pagina":40} {"mediana":>8} {"p99":>7} {"istr.":>5} {"SQL":>6} {"2×SQL+1":>8}  esito')
    print('-' * 90)
    for percorso, r in risultati.items():
        med, p99 = statistics.median(r['tempi']) * 1000, quantile(r['tempi'], 0.99) * 1000
        sql = r['sql'][0] * 1000
        soglia = 2 * sql + 1
        esito = 'entro' if med < OBIETTIVO_PAGINA_MS and med < soglia else 'OLTRE'
        print(f'{percorso:40} {med:8.2f} {p99:7.2f} {len(r["istruzioni"]):5d} {sql:6.2f} {soglia:8.2f}  {esito}')
    print(f'Carico della macchina: {" ".join(f"{x:.2f}" for x in os.getloadavg())}')


if __name__ == '__main__':
    main()
