// Small lookup lists of the browser tests, written into the store in place of
// whatever the build carries (full lists, or none in a clone without them): the
// pickers then offer the same few entries on every machine. Each entry is as the
// full lists have it; beside the ones the tests pick there are neighbours that
// share their first letters, so that a picker has something to leave out.

const COMUNI = [
  // codice, nome, provincia, valido
  ['412058091', 'ROMA', 'RM', 1],
  ['415065110', 'ROMAGNANO AL MONTE', 'SA', 1],
  ['401001223', 'ROMANO CANAVESE', 'TO', 1],
  ['403015146', 'MILANO', 'MI', 1],
  ['401001272', 'TORINO', 'TO', 1],
  ['404022154', 'ROMALLO', 'TN', 0],
];

const STATI = [
  // codice, nome_stato
  ['100000100', 'ITALIA'],
  ['100000215', 'FRANCIA'],
  ['100000216', 'GERMANIA'],
  ['100000245', 'FEDERAZIONE RUSSA'],
  ['100000256', 'BIELORUSSIA'],
  ['100000219', 'REGNO UNITO'],
  ['100000241', 'SVIZZERA'],
];

const DOCUMENTI = [
  ['IDENT', "CARTA DI IDENTITA'"],
  ['PASOR', 'PASSAPORTO ORDINARIO'],
  ['PATEN', 'PATENTE DI GUIDA'],
];

const BELFIORE = [
  // belfiore, nome, provincia
  ['H501', 'Roma', 'RM'],
  ['H509', 'Romano di Lombardia', 'BG'],
  ['H511', 'Romano Canavese', 'TO'],
  ['F205', 'Milano', 'MI'],
  ['F206', 'Milazzo', 'ME'],
  ['C933', 'Como', 'CO'],
  ['L219', 'Torino', 'TO'],
];

const testo = (v) => (typeof v === 'number' ? String(v) : `'${v.replaceAll("'", "''")}'`);
const righe = (elenco) => elenco.map((r) => `(${r.map(testo).join(', ')})`).join(', ');

export const SQL_LISTE = [
  'DELETE FROM comuni; DELETE FROM codici_stati_alloggiati; DELETE FROM tipi_documento; DELETE FROM comuni_belfiore;',
  `INSERT INTO comuni (codice, nome, provincia, valido) VALUES ${righe(COMUNI)};`,
  `INSERT INTO codici_stati_alloggiati (codice, nome_stato) VALUES ${righe(STATI)};`,
  `INSERT INTO tipi_documento (codice, descrizione) VALUES ${righe(DOCUMENTI)};`,
  `INSERT INTO comuni_belfiore (belfiore, nome, provincia) VALUES ${righe(BELFIORE)};`,
].join('\n');

// Rows each table must hold once the lists are written.
export const RIGHE_ATTESE = {
  comuni: COMUNI.length,
  codici_stati_alloggiati: STATI.length,
  tipi_documento: DOCUMENTI.length,
  comuni_belfiore: BELFIORE.length,
};
