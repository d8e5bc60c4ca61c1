-- Velmora database. Run at every start: every statement creates only what is absent.

CREATE TABLE IF NOT EXISTS immobili (
    id INTEGER PRIMARY KEY,
    nome TEXT NOT NULL,
    indirizzo TEXT NOT NULL,
    civico TEXT,
    cap TEXT,
    citta TEXT NOT NULL,
    provincia TEXT,
    codice_comune TEXT,
    tipo_immobile TEXT,
    foglio TEXT,
    particella TEXT,
    subalterno TEXT,
    categoria_catastale TEXT,
    rendita_catastale REAL,
    valore_imu REAL,
    aliquota_imu REAL,
    note TEXT,
    attivo INTEGER DEFAULT 1,
    data_inserimento TEXT,
    -- 1 when the landlord marks the comune as one ad alta tensione abitativa
    alta_tensione_abitativa INTEGER NOT NULL DEFAULT 0,
    cin TEXT,
    codice_regionale TEXT
);

CREATE TABLE IF NOT EXISTS inquilini (
    id INTEGER PRIMARY KEY,
    cognome TEXT NOT NULL,
    nome TEXT NOT NULL,
    codice_fiscale TEXT,
    data_nascita TEXT,
    luogo_nascita TEXT,
    provincia_nascita TEXT,
    nazionalita TEXT,
    tipo_documento TEXT,
    numero_documento TEXT,
    luogo_rilascio_doc TEXT,
    data_rilascio_doc TEXT,
    telefono TEXT,
    email TEXT,
    indirizzo_residenza TEXT,
    note TEXT,
    data_inserimento TEXT
);

CREATE TABLE IF NOT EXISTS ospiti (
    id INTEGER PRIMARY KEY,
    cognome TEXT NOT NULL,
    nome TEXT NOT NULL,
    sesso TEXT,
    data_nascita TEXT,
    comune_nascita_cod TEXT,
    comune_nascita_nome TEXT,
    provincia_nascita TEXT,
    stato_nascita_cod TEXT,
    cittadinanza_cod TEXT,
    tipo_documento TEXT,
    numero_documento TEXT,
    luogo_rilascio_cod TEXT,
    data_rilascio_doc TEXT,
    telefono TEXT,
    email TEXT,
    note TEXT,
    data_inserimento TEXT
);

CREATE TABLE IF NOT EXISTS contratti (
    id INTEGER PRIMARY KEY,
    immobile_id INTEGER NOT NULL REFERENCES immobili(id),
    tipo_contratto TEXT NOT NULL,
    regime_fiscale TEXT,
    canone_mensile REAL NOT NULL,
    deposito_cauzionale REAL,
    data_inizio TEXT NOT NULL,
    data_fine TEXT NOT NULL,
    giorno_scadenza_canone INTEGER,
    aggiornamento_istat INTEGER DEFAULT 0,
    percentuale_istat REAL,
    bollo_virtuale INTEGER DEFAULT 0,
    imposta_registro INTEGER DEFAULT 0,
    bollo_modalita TEXT DEFAULT 'compreso',
    note_contratto TEXT,
    numero_registrazione TEXT,
    data_registrazione TEXT,
    stato TEXT NOT NULL DEFAULT 'attivo',
    data_rinnovo TEXT,
    ultimo_aggiornamento_istat TEXT,
    data_inserimento TEXT,
    -- the end date as registered, kept by the first renewal or rescission that moves data_fine
    data_fine_registrata TEXT
);

CREATE TABLE IF NOT EXISTS contratti_inquilini (
    contratto_id INTEGER NOT NULL REFERENCES contratti(id),
    inquilino_id INTEGER NOT NULL REFERENCES inquilini(id),
    tipo_soggetto TEXT NOT NULL,
    PRIMARY KEY (contratto_id, inquilino_id)
);

CREATE TABLE IF NOT EXISTS ricevute (
    id INTEGER PRIMARY KEY,
    numero_ricevuta TEXT NOT NULL,
    data_emissione TEXT NOT NULL,
    contratto_id INTEGER REFERENCES contratti(id),
    pagamento_id INTEGER REFERENCES pagamenti(id) ON DELETE SET NULL,
    importo REAL NOT NULL,
    periodo_da TEXT,
    periodo_a TEXT,
    testo_custom TEXT,
    con_bollo INTEGER DEFAULT 0,
    importo_bollo REAL,
    pdf_path TEXT,
    data_inserimento TEXT,
    metodo_pagamento TEXT,
    riferimento TEXT,
    causale TEXT,
    annullata_il TEXT,
    contrassegno TEXT,
    stampa TEXT,
    soggiorno_id INTEGER REFERENCES soggiorni_brevi(id),
    -- a receipt is for a contract's sum or for a short stay's takings
    CHECK ((contratto_id IS NULL) <> (soggiorno_id IS NULL))
);

CREATE TABLE IF NOT EXISTS pagamenti (
    id INTEGER PRIMARY KEY,
    contratto_id INTEGER NOT NULL REFERENCES contratti(id),
    mese_competenza TEXT NOT NULL,
    data_scadenza TEXT NOT NULL,
    importo_dovuto REAL NOT NULL,
    data_pagamento TEXT,
    importo_pagato REAL DEFAULT 0,
    metodo_pagamento TEXT,
    riferimento TEXT,
    note TEXT,
    ricevuta_emessa INTEGER DEFAULT 0,
    ricevuta_id INTEGER REFERENCES ricevute(id),
    data_inserimento TEXT,
    morosita_documento TEXT,
    morosita_data TEXT
);

CREATE TABLE IF NOT EXISTS versamenti (
    id INTEGER PRIMARY KEY,
    pagamento_id INTEGER NOT NULL REFERENCES pagamenti(id) ON DELETE CASCADE,
    data TEXT NOT NULL,
    importo REAL NOT NULL,
    metodo_pagamento TEXT,
    riferimento TEXT,
    note TEXT,
    ricevuta_id INTEGER REFERENCES ricevute(id) ON DELETE SET NULL,
    data_inserimento TEXT
);

CREATE TABLE IF NOT EXISTS log_istat (
    id INTEGER PRIMARY KEY,
    contratto_id INTEGER NOT NULL REFERENCES contratti(id),
    data_applicazione TEXT,
    canone_vecchio REAL,
    canone_nuovo REAL,
    variazione_pct REAL,
    percentuale_applicata REAL,
    anno_variazione INTEGER,
    mese_variazione INTEGER,
    decorrenza TEXT
);

CREATE TABLE IF NOT EXISTS variazioni_istat (
    id INTEGER PRIMARY KEY,
    anno INTEGER NOT NULL,
    mese INTEGER NOT NULL,
    variazione_pct REAL NOT NULL,
    fonte TEXT,
    data_inserimento TEXT,
    UNIQUE (anno, mese)
);

CREATE TABLE IF NOT EXISTS soggiorni_brevi (
    id INTEGER PRIMARY KEY,
    immobile_id INTEGER NOT NULL REFERENCES immobili(id),
    data_arrivo TEXT NOT NULL,
    ora_arrivo TEXT,
    data_partenza TEXT NOT NULL,
    numero_notti INTEGER,
    numero_ospiti INTEGER DEFAULT 0,
    canone_totale REAL,
    regime_fiscale TEXT,
    fonte_prenotazione TEXT,
    codice_prenotazione TEXT,
    stato TEXT NOT NULL DEFAULT 'confermato',
    note TEXT,
    alloggiati_inviato INTEGER NOT NULL DEFAULT 0,
    alloggiati_data TEXT,
    data_pagamento TEXT,
    importo_pagato REAL DEFAULT 0,
    metodo_pagamento TEXT,
    riferimento TEXT,
    data_inserimento TEXT,
    commissione REAL,
    ritenuta REAL
);

CREATE TABLE IF NOT EXISTS soggiorni_ospiti (
    soggiorno_id INTEGER NOT NULL REFERENCES soggiorni_brevi(id),
    ospite_id INTEGER NOT NULL REFERENCES ospiti(id),
    tipo_ospite TEXT NOT NULL,
    PRIMARY KEY (soggiorno_id, ospite_id)
);

-- How each guest of a stay was identified against the document: in person or
-- by live video call, by whom, when.
CREATE TABLE IF NOT EXISTS identificazioni_ospiti (
    soggiorno_id INTEGER NOT NULL REFERENCES soggiorni_brevi(id),
    ospite_id INTEGER NOT NULL REFERENCES ospiti(id),
    modo TEXT NOT NULL,
    verificato_da TEXT NOT NULL,
    verificato_il TEXT NOT NULL,
    PRIMARY KEY (soggiorno_id, ospite_id)
);

CREATE TABLE IF NOT EXISTS contratto_allegati (
    id INTEGER PRIMARY KEY,
    contratto_id INTEGER NOT NULL REFERENCES contratti(id),
    nome_file TEXT NOT NULL,
    percorso TEXT NOT NULL,
    descrizione TEXT,
    data_inserimento TEXT
);

CREATE TABLE IF NOT EXISTS inquilino_allegati (
    id INTEGER PRIMARY KEY,
    inquilino_id INTEGER NOT NULL REFERENCES inquilini(id),
    nome_file TEXT NOT NULL,
    percorso TEXT NOT NULL,
    descrizione TEXT,
    data_inserimento TEXT
);

CREATE TABLE IF NOT EXISTS ospite_allegati (
    id INTEGER PRIMARY KEY,
    ospite_id INTEGER NOT NULL REFERENCES ospiti(id),
    nome_file TEXT NOT NULL,
    percorso TEXT NOT NULL,
    descrizione TEXT,
    data_inserimento TEXT
);

CREATE TABLE IF NOT EXISTS impostazioni (
    chiave TEXT PRIMARY KEY,
    valore TEXT
);

CREATE TABLE IF NOT EXISTS tipi_contratto (
    codice TEXT PRIMARY KEY,
    nome TEXT NOT NULL,
    riferimento TEXT,
    rinnovo_anni INTEGER,
    sistema INTEGER,
    ordine INTEGER
);

CREATE TABLE IF NOT EXISTS regimi_fiscali (
    codice TEXT PRIMARY KEY,
    nome TEXT NOT NULL,
    aliquota REAL,
    sistema INTEGER,
    ordine INTEGER
);

CREATE TABLE IF NOT EXISTS comuni (
    codice TEXT PRIMARY KEY,
    nome TEXT NOT NULL,
    provincia TEXT,
    valido INTEGER DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_comuni_nome ON comuni(nome);

CREATE TABLE IF NOT EXISTS comuni_belfiore (
    belfiore TEXT,
    nome TEXT NOT NULL,
    provincia TEXT
);
CREATE INDEX IF NOT EXISTS idx_belfiore_nome ON comuni_belfiore(nome);

CREATE TABLE IF NOT EXISTS codici_stati_alloggiati (
    codice TEXT PRIMARY KEY,
    nome_stato TEXT NOT NULL,
    codice_iso TEXT
);

CREATE TABLE IF NOT EXISTS tipi_documento (
    codice TEXT PRIMARY KEY,
    descrizione TEXT NOT NULL
);

-- The records sent to the police service (and the last check of each).
-- ospite_id names the guest a record was made for, and becomes NULL when that
-- guest is deleted: guest numbers are reused, a sending is not.
CREATE TABLE IF NOT EXISTS alloggiati_invii (
    id INTEGER PRIMARY KEY,
    soggiorno_id INTEGER NOT NULL,
    ospite_id INTEGER,
    posizione INTEGER NOT NULL,
    record TEXT NOT NULL,
    stato TEXT NOT NULL CHECK (stato IN ('test', 'ok', 'rifiutato', 'sconosciuto')),
    esito_codice TEXT,
    esito_descrizione TEXT,
    esito_dettaglio TEXT,
    momento TEXT NOT NULL,
    giorno TEXT NOT NULL,
    id_appartamento TEXT
);

CREATE TRIGGER IF NOT EXISTS invii_senza_ospite_eliminato AFTER DELETE ON ospiti BEGIN
    UPDATE alloggiati_invii SET ospite_id = NULL WHERE ospite_id = OLD.id;
    UPDATE copie_documenti_eliminate SET ospite_id = NULL WHERE ospite_id = OLD.id;
END;

-- Each guest's document copy deleted once its stay was reported: by the
-- landlord, or when the retention period of the settings ran out.
CREATE TABLE IF NOT EXISTS copie_documenti_eliminate (
    id INTEGER PRIMARY KEY,
    soggiorno_id INTEGER,
    ospite_id INTEGER,
    ospite TEXT NOT NULL,
    nome_file TEXT NOT NULL,
    descrizione TEXT,
    caricata_il TEXT,
    eliminata_il TEXT NOT NULL,
    motivo TEXT NOT NULL CHECK (motivo IN ('manuale', 'conservazione'))
);

CREATE TABLE IF NOT EXISTS alloggiati_ricevute (
    giorno TEXT PRIMARY KEY,
    percorso TEXT NOT NULL,
    scaricata_il TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS alloggiati_appartamenti (
    immobile_id INTEGER PRIMARY KEY,
    id_appartamento TEXT NOT NULL
);

-- Tourist tax: each comune's rules as the landlord keeps them, the exemption
-- chosen for a guest of a stay, the dwelling's category, the payments made to
-- the comune. Stays, guests and properties are named without foreign keys, so
-- that deleting one of them is never held back by the tax's notes.
CREATE TABLE IF NOT EXISTS imposta_comuni (
    id INTEGER PRIMARY KEY,
    nome TEXT NOT NULL UNIQUE COLLATE NOCASE,
    periodicita TEXT NOT NULL DEFAULT 'trimestrale',
    note TEXT
);
CREATE TABLE IF NOT EXISTS imposta_regole (
    id INTEGER PRIMARY KEY,
    comune_id INTEGER NOT NULL REFERENCES imposta_comuni(id) ON DELETE CASCADE,
    dal TEXT NOT NULL,
    al TEXT,
    categoria TEXT NOT NULL DEFAULT '',
    tariffa_cent INTEGER NOT NULL,
    max_notti INTEGER NOT NULL DEFAULT 0,
    esenti_sotto INTEGER NOT NULL DEFAULT 0,
    esenti_da INTEGER NOT NULL DEFAULT 0,
    residenti_esenti INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS imposta_piattaforme (
    id INTEGER PRIMARY KEY,
    comune_id INTEGER NOT NULL REFERENCES imposta_comuni(id) ON DELETE CASCADE,
    canale TEXT NOT NULL,
    dal TEXT NOT NULL,
    UNIQUE (comune_id, canale)
);
CREATE TABLE IF NOT EXISTS imposta_motivi (
    id INTEGER PRIMARY KEY,
    comune_id INTEGER NOT NULL REFERENCES imposta_comuni(id) ON DELETE CASCADE,
    motivo TEXT NOT NULL,
    UNIQUE (comune_id, motivo)
);
CREATE TABLE IF NOT EXISTS imposta_versamenti (
    id INTEGER PRIMARY KEY,
    comune_id INTEGER NOT NULL REFERENCES imposta_comuni(id) ON DELETE CASCADE,
    data TEXT NOT NULL,
    importo_cent INTEGER NOT NULL,
    riferimento TEXT,
    periodo TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS imposta_esenzioni (
    soggiorno_id INTEGER NOT NULL,
    ospite_id INTEGER NOT NULL,
    motivo TEXT NOT NULL,
    PRIMARY KEY (soggiorno_id, ospite_id)
);
CREATE TABLE IF NOT EXISTS imposta_strutture (
    immobile_id INTEGER PRIMARY KEY,
    categoria TEXT NOT NULL DEFAULT ''
);

-- Indexes for the frequent filters.
CREATE INDEX IF NOT EXISTS idx_pagamenti_contratto ON pagamenti(contratto_id);
CREATE INDEX IF NOT EXISTS idx_pagamenti_scadenza ON pagamenti(data_scadenza);
-- Takings by payment date read only the index (home page sums and chart).
CREATE INDEX IF NOT EXISTS idx_pagamenti_incassi ON pagamenti(data_pagamento, importo_pagato, contratto_id)
    WHERE data_pagamento IS NOT NULL;
-- Instalments still owed, in whole or in part, by due date: overdue badge,
-- due and overdue lists (the condition is pagamenti::sql_aperta's).
CREATE INDEX IF NOT EXISTS idx_pagamenti_da_saldare ON pagamenti(data_scadenza)
    WHERE data_pagamento IS NULL OR ROUND(COALESCE(importo_pagato, 0) * 100) < ROUND(importo_dovuto * 100);
CREATE INDEX IF NOT EXISTS idx_versamenti_pagamento ON versamenti(pagamento_id);
CREATE INDEX IF NOT EXISTS idx_soggiorni_arrivo ON soggiorni_brevi(data_arrivo);
-- Instalments by competence month: the tax year's rent, taxed by accrual.
CREATE INDEX IF NOT EXISTS idx_pagamenti_competenza ON pagamenti(mese_competenza);
-- The few instalments marked as covered by an injunction or an eviction notice.
CREATE INDEX IF NOT EXISTS idx_pagamenti_morosita ON pagamenti(mese_competenza) WHERE morosita_documento IS NOT NULL;
-- Stays still to report to the police portal: badge and home page list.
CREATE INDEX IF NOT EXISTS idx_soggiorni_da_comunicare ON soggiorni_brevi(data_arrivo) WHERE alloggiati_inviato = 0;
-- The badge's count of stays to report, read from the index alone.
CREATE INDEX IF NOT EXISTS idx_soggiorni_non_inviati ON soggiorni_brevi(stato) WHERE alloggiati_inviato = 0;
-- The longest stay: how far before a month the occupancy calendar looks for arrivals.
CREATE INDEX IF NOT EXISTS idx_soggiorni_durata ON soggiorni_brevi(julianday(data_partenza) - julianday(data_arrivo));
CREATE INDEX IF NOT EXISTS idx_contratti_immobile ON contratti(immobile_id);
CREATE INDEX IF NOT EXISTS idx_soggiorni_immobile ON soggiorni_brevi(immobile_id);
CREATE INDEX IF NOT EXISTS idx_ricevute_contratto ON ricevute(contratto_id);
CREATE INDEX IF NOT EXISTS idx_ricevute_pagamento ON ricevute(pagamento_id);
-- The receipt list, newest first, and its years.
CREATE INDEX IF NOT EXISTS idx_ricevute_emissione ON ricevute(data_emissione, id);
CREATE INDEX IF NOT EXISTS idx_contratti_inquilini_inquilino ON contratti_inquilini(inquilino_id);
CREATE INDEX IF NOT EXISTS idx_soggiorni_ospiti_ospite ON soggiorni_ospiti(ospite_id);
-- Registry lists in name order, one page at a time; the searched columns are
-- in the index, so a search reads the index and not the whole table.
CREATE INDEX IF NOT EXISTS idx_inquilini_elenco ON inquilini(cognome, nome, id, codice_fiscale);
CREATE INDEX IF NOT EXISTS idx_ospiti_elenco ON ospiti(cognome, nome, id, numero_documento);
-- Each stay's records sent to the police service, and the days with sendings.
CREATE INDEX IF NOT EXISTS idx_alloggiati_invii_soggiorno ON alloggiati_invii(soggiorno_id, ospite_id, id);
CREATE INDEX IF NOT EXISTS idx_alloggiati_invii_giorno ON alloggiati_invii(giorno);

-- The landlord's tax choices of a year: the dwelling whose short lets take
-- the 21% rate.
CREATE TABLE IF NOT EXISTS scelte_fiscali (
    anno INTEGER PRIMARY KEY,
    immobile_brevi_21_id INTEGER REFERENCES immobili(id) ON DELETE SET NULL
);

-- The platforms' Certificazione Unica of a year, as the landlord copies it.
CREATE TABLE IF NOT EXISTS certificazioni_uniche (
    id INTEGER PRIMARY KEY,
    anno INTEGER NOT NULL,
    piattaforma TEXT NOT NULL,
    lordo REAL NOT NULL DEFAULT 0,
    ritenuta REAL NOT NULL DEFAULT 0,
    data_inserimento TEXT,
    UNIQUE (anno, piattaforma)

);

-- The one-time tokens of the "new record" forms, with the page of the record
-- each one created (none while its save is under way): a form sent again,
-- after Back, leads there instead of creating the record twice.
CREATE TABLE IF NOT EXISTS moduli_salvati (
    token TEXT PRIMARY KEY,
    url TEXT,
    creato TEXT NOT NULL
);

-- The reminders of overdue instalments sent to a tenant, with the day, the
-- address, the subject, the total owed and the instalments it named.
CREATE TABLE IF NOT EXISTS solleciti (
    id INTEGER PRIMARY KEY,
    inquilino_id INTEGER NOT NULL REFERENCES inquilini(id) ON DELETE CASCADE,
    data TEXT NOT NULL,
    momento TEXT NOT NULL,
    destinatario TEXT NOT NULL,
    oggetto TEXT,
    importo REAL NOT NULL,
    rate TEXT
);
CREATE INDEX IF NOT EXISTS idx_solleciti_inquilino ON solleciti(inquilino_id, data);

-- The legal interest rate of each year, in per cent, with what it rests on:
-- the security deposit bears it.
CREATE TABLE IF NOT EXISTS tassi_legali (
    anno INTEGER PRIMARY KEY,
    tasso REAL NOT NULL,
    riferimento TEXT
);

-- Bank statements: each import, the movements read (one row each, whatever
-- the overlapping files that brought it again), how each was settled, the
-- column mapping of each bank's exports, the payers' IBANs known for a
-- contract, and the uploads waiting for their columns to be checked.
CREATE TABLE IF NOT EXISTS banca_importazioni (
    id INTEGER PRIMARY KEY,
    banca TEXT NOT NULL DEFAULT '',
    nome_file TEXT,
    formato TEXT NOT NULL,
    conto TEXT NOT NULL DEFAULT '',
    data_importazione TEXT NOT NULL,
    movimenti INTEGER NOT NULL DEFAULT 0,
    gia_presenti INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS banca_movimenti (
    id INTEGER PRIMARY KEY,
    importazione_id INTEGER REFERENCES banca_importazioni(id) ON DELETE SET NULL,
    conto TEXT NOT NULL DEFAULT '',
    impronta TEXT NOT NULL,
    riga INTEGER,
    data TEXT NOT NULL,
    data_valuta TEXT,
    importo REAL NOT NULL,
    divisa TEXT NOT NULL DEFAULT 'EUR',
    controparte TEXT,
    iban TEXT,
    descrizione TEXT,
    riferimento TEXT,
    stato TEXT NOT NULL DEFAULT 'da_abbinare' CHECK (stato IN ('da_abbinare', 'abbinato', 'ignorato', 'spesa')),
    motivo TEXT,
    spesa_id INTEGER,
    sistemato_il TEXT,
    UNIQUE (conto, impronta)
);
CREATE INDEX IF NOT EXISTS idx_banca_movimenti_stato ON banca_movimenti(stato, data);
CREATE TABLE IF NOT EXISTS banca_abbinamenti (
    id INTEGER PRIMARY KEY,
    movimento_id INTEGER NOT NULL REFERENCES banca_movimenti(id) ON DELETE CASCADE,
    pagamento_id INTEGER REFERENCES pagamenti(id) ON DELETE SET NULL,
    soggiorno_id INTEGER REFERENCES soggiorni_brevi(id) ON DELETE SET NULL,
    importo REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_banca_abbinamenti_movimento ON banca_abbinamenti(movimento_id);
CREATE TABLE IF NOT EXISTS banca_mappature (
    banca TEXT PRIMARY KEY COLLATE NOCASE,
    mappatura TEXT NOT NULL,
    aggiornata TEXT
);
CREATE TABLE IF NOT EXISTS banca_iban_contratti (
    iban TEXT NOT NULL,
    contratto_id INTEGER NOT NULL REFERENCES contratti(id) ON DELETE CASCADE,
    nome TEXT,
    PRIMARY KEY (iban, contratto_id)
);
CREATE TABLE IF NOT EXISTS banca_caricamenti (
    id INTEGER PRIMARY KEY,
    banca TEXT NOT NULL DEFAULT '',
    nome_file TEXT,
    formato TEXT NOT NULL,
    righe TEXT NOT NULL,
    creato TEXT NOT NULL
);

-- What a property costs: one row per expense, optionally tied to a contract.
-- `ripetibile` marks the charges the tenant refunds (oneri accessori);
-- `serie_id` is the id of the first expense of a recurring series (itself
-- included); `movimento_id` names the bank movement the expense was recorded
-- from, when there was one.
CREATE TABLE IF NOT EXISTS spese (
    id INTEGER PRIMARY KEY,
    immobile_id INTEGER NOT NULL REFERENCES immobili(id),
    contratto_id INTEGER REFERENCES contratti(id) ON DELETE SET NULL,
    data TEXT NOT NULL,
    categoria TEXT NOT NULL,
    importo REAL NOT NULL,
    fornitore TEXT,
    descrizione TEXT,
    ripetibile INTEGER NOT NULL DEFAULT 0,
    serie_id INTEGER,
    movimento_id INTEGER,
    data_inserimento TEXT
);
CREATE INDEX IF NOT EXISTS idx_spese_immobile ON spese(immobile_id, data);
CREATE INDEX IF NOT EXISTS idx_spese_data ON spese(data, id);
CREATE INDEX IF NOT EXISTS idx_spese_serie ON spese(serie_id) WHERE serie_id IS NOT NULL;

CREATE TABLE IF NOT EXISTS spesa_allegati (
    id INTEGER PRIMARY KEY,
    spesa_id INTEGER NOT NULL REFERENCES spese(id),
    nome_file TEXT NOT NULL,
    percorso TEXT NOT NULL,
    descrizione TEXT,
    data_inserimento TEXT
);
CREATE INDEX IF NOT EXISTS idx_spesa_allegati_spesa ON spesa_allegati(spesa_id);

-- The owners of a property with their dated shares, in hundredths of a per
-- cent (5000 is 50%); `dal` empty means from the start, `al` empty until
-- further notice. A property without rows is wholly the landlord's.
CREATE TABLE IF NOT EXISTS comproprietari (
    id INTEGER PRIMARY KEY,
    immobile_id INTEGER NOT NULL REFERENCES immobili(id),
    nome TEXT NOT NULL,
    codice_fiscale TEXT NOT NULL,
    quota_centesimi INTEGER NOT NULL,
    dal TEXT,
    al TEXT
);
CREATE INDEX IF NOT EXISTS idx_comproprietari_immobile ON comproprietari(immobile_id);

-- The tenant's part of the refundable charges of a contract: a per cent, and
-- whether it is also cut to the days the lease covered in the year.
CREATE TABLE IF NOT EXISTS oneri_contratti (
    contratto_id INTEGER PRIMARY KEY REFERENCES contratti(id) ON DELETE CASCADE,
    percentuale REAL NOT NULL DEFAULT 100,
    per_giorni INTEGER NOT NULL DEFAULT 0
);

-- What the tenant advanced towards a year's charges, as the landlord enters it.
CREATE TABLE IF NOT EXISTS oneri_acconti (
    contratto_id INTEGER NOT NULL REFERENCES contratti(id) ON DELETE CASCADE,
    anno INTEGER NOT NULL,
    importo REAL NOT NULL DEFAULT 0,
    PRIMARY KEY (contratto_id, anno)
);
