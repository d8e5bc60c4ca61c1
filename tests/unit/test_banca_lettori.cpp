// The bank files as the banks write them: a camt.053 with a batch, an OFX, two
// CSV layouts of Italian home banking, a workbook; the column mapping; bad files
// refused with their line; the same movements imported twice added once.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "support/supporto.h"
#include "velmora/services/banca.h"
#include "velmora/services/banca_lettori.h"
#include "velmora/services/banca_mappatura.h"

using namespace velmora;
namespace b = velmora::banca;

namespace {

const char* const CAMT = R"(<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02">
 <BkToCstmrStmt>
  <GrpHdr><MsgId>M1</MsgId><CreDtTm>2026-03-31T18:00:00</CreDtTm></GrpHdr>
  <Stmt>
   <Id>S1</Id>
   <Acct><Id><IBAN>IT60X0542811101000000123456</IBAN></Id></Acct>
   <Ntry>
    <Amt Ccy="EUR">650.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts>
    <BookgDt><Dt>2026-03-05</Dt></BookgDt><ValDt><Dt>2026-03-04</Dt></ValDt>
    <AcctSvcrRef>E1</AcctSvcrRef>
    <NtryDtls><TxDtls>
     <Refs><EndToEndId>NOTPROVIDED</EndToEndId></Refs>
     <RltdPties><Dbtr><Nm>ROSSI MARIO</Nm></Dbtr><DbtrAcct><Id><IBAN>IT02A0301503200000003517230</IBAN></Id></DbtrAcct></RltdPties>
     <RmtInf><Ustrd>Affitto marzo 2026</Ustrd></RmtInf>
    </TxDtls></NtryDtls>
   </Ntry>
   <Ntry>
    <Amt Ccy="EUR">80.50</Amt><CdtDbtInd>DBIT</CdtDbtInd><Sts>BOOK</Sts>
    <BookgDt><Dt>2026-03-06</Dt></BookgDt>
    <AcctSvcrRef>E2</AcctSvcrRef>
    <NtryDtls><TxDtls><RltdPties><Cdtr><Nm>ENEL ENERGIA</Nm></Cdtr></RltdPties>
     <RmtInf><Ustrd>Bolletta luce</Ustrd></RmtInf></TxDtls></NtryDtls>
   </Ntry>
   <Ntry>
    <Amt Ccy="EUR">1000.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts>
    <BookgDt><Dt>2026-03-07</Dt></BookgDt>
    <AcctSvcrRef>E3</AcctSvcrRef>
    <NtryDtls>
     <Btch><NbOfTxs>2</NbOfTxs></Btch>
     <TxDtls><Refs><EndToEndId>B-1</EndToEndId></Refs><AmtDtls><TxAmt><Amt Ccy="EUR">600.00</Amt></TxAmt></AmtDtls>
      <RltdPties><Dbtr><Nm>BIANCHI LUCIA</Nm></Dbtr></RltdPties><RmtInf><Ustrd>Canone</Ustrd></RmtInf></TxDtls>
     <TxDtls><Refs><EndToEndId>B-2</EndToEndId></Refs><Amt Ccy="EUR">400.00</Amt>
      <RltdPties><Dbtr><Pty><Nm>VERDI PAOLO</Nm></Pty></Dbtr></RltdPties></TxDtls>
    </NtryDtls>
   </Ntry>
  </Stmt>
 </BkToCstmrStmt>
</Document>
)";

const char* const OFX = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nSECURITY:NONE\nENCODING:USASCII\nCHARSET:1252\n"
                        "COMPRESSION:NONE\nOLDFILEUID:NONE\nNEWFILEUID:NONE\n\n<OFX>\n"
                        "<SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO</STATUS><DTSERVER>20260310"
                        "<LANGUAGE>ITA</SONRS></SIGNONMSGSRSV1>\n"
                        "<BANKMSGSRSV1><STMTTRNRS><TRNUID>1<STATUS><CODE>0<SEVERITY>INFO</STATUS>\n"
                        "<STMTRS><CURDEF>EUR<BANKACCTFROM><BANKID>03069<ACCTID>000000123456<ACCTTYPE>CHECKING"
                        "</BANKACCTFROM>\n<BANKTRANLIST><DTSTART>20260301<DTEND>20260310\n"
                        "<STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20260305120000<DTAVAIL>20260304<TRNAMT>%AMT%<FITID>F0001"
                        "<NAME>ROSSI MARIO<MEMO>Affitto marzo</STMTTRN>\n"
                        "<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20260306<TRNAMT>-80.50<FITID>F0002<NAME>ENEL"
                        "<MEMO>Bolletta</STMTTRN>\n"
                        "</BANKTRANLIST><LEDGERBAL><BALAMT>569.50<DTASOF>20260310</LEDGERBAL></STMTRS></STMTTRNRS>"
                        "</BANKMSGSRSV1></OFX>\n";

// Works on a copy, so the template stays intact from one test to the next. The 5 is the length of
// the placeholder; without the placeholder in the template, find gives npos and replace throws.
std::string ofx(const std::string& importo) {
  std::string s = OFX;
  s.replace(s.find("%AMT%"), 5, importo);
  return s;
}

// Layout of one bank: a few lines before the header, semicolons, one signed
// amount with decimal comma and thousands points, four-digit years.
const char* const CSV_SEGNO =
    "Estratto conto;;;;\n"
    "Conto;IT60X0542811101000000123456;;;\n"
    "\n"
    "Data;Data valuta;Descrizione;Importo;Divisa\n"
    "05/03/2026;04/03/2026;BONIFICO DA ROSSI MARIO Affitto marzo;1.250,00;EUR\n"
    "06/03/2026;06/03/2026;\"ADDEBITO SDD ENEL; bolletta\";-80,50;EUR\n"
    ";;Saldo finale;1.169,50;\n";

// Another: commas, quoted amounts, two-digit years, Dare and Avere, the payer apart.
const char* const CSV_DARE_AVERE =
    "Data contabile,Valuta,Dare,Avere,Causale,Ordinante\n"
    "05/03/26,04/03/26,,\"1.250,00\",Affitto marzo,ROSSI MARIO\n"
    "06/03/26,06/03/26,\"80,50\",,Bolletta,ENEL\n";

// The movements both CSV layouts hold.
void attesi_csv(const b::Estratto& e) {
  // Two, though the first layout has three lines under its header: the closing balance line has no
  // date and must be left out, not refused.
  ASSERT_EQ(e.movimenti.size(), 2u);
  EXPECT_EQ(e.movimenti[0].data, "2026-03-05");
  EXPECT_EQ(e.movimenti[0].data_valuta, "2026-03-04");
  // Written 1.250,00 in both layouts: the point groups thousands and the comma starts the
  // decimals.
  EXPECT_EQ(e.movimenti[0].importo, 1250);
  EXPECT_EQ(e.movimenti[1].data, "2026-03-06");
  // The first layout writes the minus sign; in the second the same 80,50 stands unsigned under
  // Dare, so the sign has to come from the column.
  EXPECT_EQ(e.movimenti[1].importo, -80.5);
  // The second layout has no currency column, so there the euro has to be filled in without one.
  EXPECT_EQ(e.movimenti[0].divisa, "EUR");
}

// The whole path of a CSV import without the user: text to table, a mapping guessed from the
// header, then the table turned into movements by that mapping. The checks are EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
b::Estratto da_csv(const std::string& testo) {
  auto t = b::leggi_csv(testo);
  EXPECT_TRUE(t) << (t ? "" : t.fallimento().testo());
  auto m = b::proponi(*t);
  auto e = b::applica(*t, m, "csv");
  EXPECT_TRUE(e) << (e ? "" : e.fallimento().testo());
  // An empty statement on failure lets the caller's check on the number of movements fail in its
  // turn.
  return e ? *e : b::Estratto{};
}

// A workbook of a home-banking export: dates as date cells, amounts as
// numbers, texts shared (or, in constant-memory mode, inline).
std::string xlsx(const std::filesystem::path& dove, bool in_linea) {
  lxw_workbook_options opzioni = {};
  // In constant-memory mode libxlsxwriter writes texts inside their cells instead of in the shared
  // table, and flushes rows as it goes. The cells below must therefore be written row by row, from
  // the top.
  opzioni.constant_memory = in_linea ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(dove.c_str(), &opzioni);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Movimenti");
  lxw_format* data = workbook_add_format(wb);
  // A workbook stores a date as a number of days; the number format is what marks the cell as a
  // date. Without it 5 March 2026 would be just 46086.
  format_set_num_format(data, "dd/mm/yyyy");
  const char* intestazione[] = {"Data", "Descrizione", "Importo", "Riferimento"};
  for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), intestazione[c], nullptr);
  lxw_datetime d1 = {2026, 3, 5, 0, 0, 0}, d2 = {2026, 3, 6, 0, 0, 0};
  worksheet_write_datetime(ws, 1, 0, &d1, data);
  worksheet_write_string(ws, 1, 1, "Bonifico Rossi Mario marzo", nullptr);
  worksheet_write_number(ws, 1, 2, 1250, nullptr);
  worksheet_write_string(ws, 1, 3, "CRO-1", nullptr);
  worksheet_write_datetime(ws, 2, 0, &d2, data);
  worksheet_write_string(ws, 2, 1, "Bolletta", nullptr);
  worksheet_write_number(ws, 2, 2, -80.5, nullptr);
  worksheet_write_string(ws, 2, 3, "CRO-2", nullptr);
  // Closing is what writes the file to disk and frees the workbook, so it must come before the
  // file is read back.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return test::leggi_file(dove);
}

}  // namespace

TEST(BancaLettori, Camt053ConDueMovimentiEUnLotto) {
  auto e = b::leggi_camt053(CAMT);
  ASSERT_TRUE(e) << e.fallimento().testo();
  EXPECT_EQ(e->conto, "IT60X0542811101000000123456");
  ASSERT_EQ(e->movimenti.size(), 4u);  // the batch of 1.000 is split into its two transfers
  // The reference of this entry is E1, the bank's own, because its EndToEndId holds the filler
  // NOTPROVIDED.
  const auto& affitto = e->movimenti[0];
  EXPECT_EQ(affitto.importo, 650);
  EXPECT_EQ(affitto.data, "2026-03-05");
  EXPECT_EQ(affitto.data_valuta, "2026-03-04");
  EXPECT_EQ(affitto.controparte, "ROSSI MARIO");
  EXPECT_EQ(affitto.iban, "IT02A0301503200000003517230");
  EXPECT_EQ(affitto.descrizione, "Affitto marzo 2026");
  EXPECT_EQ(affitto.riferimento, "E1");  // "NOTPROVIDED" is no reference
  // camt amounts carry no sign: 80.50 becomes negative because the entry is marked DBIT.
  EXPECT_EQ(e->movimenti[1].importo, -80.5);
  EXPECT_EQ(e->movimenti[1].controparte, "ENEL ENERGIA");  // the payee of money going out
  EXPECT_EQ(e->movimenti[2].importo, 600);
  // A transfer inside the batch takes its own EndToEndId, not the E3 of the entry around it, so
  // the two halves keep distinct references.
  EXPECT_EQ(e->movimenti[2].riferimento, "B-1");
  EXPECT_EQ(e->movimenti[3].importo, 400);
  EXPECT_EQ(e->movimenti[3].controparte, "VERDI PAOLO");
  // The transfers of the batch have no date of their own and inherit the booking date of the
  // entry.
  EXPECT_EQ(e->movimenti[3].data, "2026-03-07");
}

TEST(BancaLettori, OfxLettoConIlLettoreDegliImporti) {
  auto e = b::leggi_ofx(ofx("1250.00"));
  ASSERT_TRUE(e) << e.fallimento().testo();
  ASSERT_EQ(e->movimenti.size(), 2u);
  EXPECT_EQ(e->movimenti[0].importo, 1250);
  // DTPOSTED is 20260305120000 here: the time is dropped and the date rewritten with dashes. The
  // second movement gives the date alone.
  EXPECT_EQ(e->movimenti[0].data, "2026-03-05");
  EXPECT_EQ(e->movimenti[0].data_valuta, "2026-03-04");
  EXPECT_EQ(e->movimenti[0].controparte, "ROSSI MARIO");
  EXPECT_EQ(e->movimenti[0].descrizione, "Affitto marzo");
  EXPECT_EQ(e->movimenti[0].riferimento, "F0001");
  // The currency is stated once for the statement, in CURDEF, and passed on to the movements.
  EXPECT_EQ(e->movimenti[0].divisa, "EUR");
  // Unlike camt, OFX writes the sign in the amount itself.
  EXPECT_EQ(e->movimenti[1].importo, -80.5);
  // Looks for the account number inside the field, leaving room for other text around it, such as
  // the bank's code.
  EXPECT_NE(e->conto.find("000000123456"), std::string::npos);
}

TEST(BancaLettori, DueTracciatiCsvDannoGliStessiMovimenti) {
  {
    SCOPED_TRACE("importo con segno");
    const auto e = da_csv(CSV_SEGNO);
    attesi_csv(e);
    // The semicolon inside the quotes belongs to the text and must not open a new column.
    EXPECT_EQ(e.movimenti[1].descrizione, "ADDEBITO SDD ENEL; bolletta");
    EXPECT_EQ(e.movimenti[0].riga, 5u);
  }
  {
    SCOPED_TRACE("Dare e Avere");
    const auto e = da_csv(CSV_DARE_AVERE);
    attesi_csv(e);
    EXPECT_EQ(e.movimenti[0].controparte, "ROSSI MARIO");
  }
  {
    SCOPED_TRACE("Windows-1252, come lo salvano i fogli di calcolo");
    // The byte E8 followed by a semicolon is not valid UTF-8, which is how the text can be told to
    // be Windows-1252, where it is è. Lines end in CRLF here, and the carriage return must not
    // stay attached to the amount.
    const auto e = da_csv("Data;Descrizione;Importo\r\n05/03/2026;Caff\xE8;1.250,00\r\n06/03/2026;Luce;-80,50\r\n");
    ASSERT_EQ(e.movimenti.size(), 2u);
    EXPECT_EQ(e.movimenti[0].descrizione, "Caffè");
  }
}

TEST(BancaLettori, CartellaXlsxConTestiCondivisiOInLinea) {
  test::CartellaTemporanea tmp;
  // Both rounds write to the same path, the second file replacing the first; what is read must not
  // depend on how the texts are stored.
  for (bool in_linea : {false, true}) {
    SCOPED_TRACE(in_linea ? "testi in linea" : "testi condivisi");
    auto t = b::leggi_xlsx(xlsx(tmp.percorso() / "estratto.xlsx", in_linea));
    ASSERT_TRUE(t) << t.fallimento().testo();
    auto e = b::applica(*t, b::proponi(*t), "xlsx");
    ASSERT_TRUE(e) << e.fallimento().testo();
    ASSERT_EQ(e->movimenti.size(), 2u);
    EXPECT_EQ(e->movimenti[0].data, "2026-03-05");  // a date serial
    EXPECT_EQ(e->movimenti[0].importo, 1250);
    EXPECT_EQ(e->movimenti[1].importo, -80.5);
    EXPECT_EQ(e->movimenti[1].riferimento, "CRO-2");
    EXPECT_EQ(e->movimenti[0].descrizione, "Bonifico Rossi Mario marzo");
  }
}

TEST(BancaLettori, DateComeLeScrivonoLeBanche) {
  struct Caso {
    const char* testo;
    const char* iso;  // "" for refused
  };
  // The day comes first, with no fallback to the American order: 05/13/2026 is refused, not read
  // as 13 May. A two-digit 26 means 2026, a time after an ISO date is dropped, and a date without
  // its year or one not on the calendar, such as 31 February, is refused.
  const Caso casi[] = {{"05/03/2026", "2026-03-05"}, {"5/3/26", "2026-03-05"},       {"05.03.2026", "2026-03-05"},
                       {"05-03-2026", "2026-03-05"}, {"2026-03-05", "2026-03-05"},   {"2026-03-05T10:00:00", "2026-03-05"},
                       {"31/02/2026", ""},           {"03/05", ""},                  {"2026/03/05", ""},
                       {"46086", ""},                {"", ""},                       {"05/13/2026", ""}};
  for (const auto& c : casi) {
    EXPECT_EQ(b::leggi_data(c.testo).value_or(""), c.iso) << c.testo;
  }
  // A bare number counts as a date when the caller says that serials are allowed, as in a
  // workbook; in the table above the same 46086 is refused.
  EXPECT_EQ(b::leggi_data("46086", true).value_or(""), "2026-03-05");
}

TEST(BancaLettori, FileIllegibiliRifiutatiConRigaEMotivo) {
  struct Caso {
    const char* nome;
    // A function and not a ready result, so that readers with different inputs fit in one table
    // and run under their own case.
    std::function<Esito<b::Estratto>()> leggi;
    const char* messaggio;
  };
  // The inner lambda copies the text: it runs later, in the loop, when the string passed here is
  // already gone.
  auto csv = [](const std::string& testo) {
    return [testo] {
      auto t = b::leggi_csv(testo);
      // A failure in reading the table is handed on as a failure of the statement, with its
      // message unchanged.
      if (!t) return t.inoltra<b::Estratto>();
      return b::applica(*t, b::proponi(*t), "csv");
    };
  };
  std::string camt_senza_segno = CAMT;
  // 27 is the length of the whole element, from the opening tag to the closing one.
  camt_senza_segno.erase(camt_senza_segno.find("<CdtDbtInd>DBIT</CdtDbtInd>"), 27);
  std::string lotto_sbagliato = CAMT;
  // The batch now holds 600 + 300 = 900 against an entry of 1.000.
  lotto_sbagliato.replace(lotto_sbagliato.find("400.00"), 6, "300.00");
  std::string camt_importo = CAMT;
  camt_importo.replace(camt_importo.find("80.50"), 5, "80,5,0");
  // The messages are compared in full, line number included. The binary case passes its length,
  // 13, because the zero bytes would otherwise end the string early. The camt cases capture by
  // reference the altered copies above, which live until the loop is over.
  const Caso casi[] = {
      {"virgolette aperte", csv("Data;Importo;Descrizione\n05/03/2026;10,00;\"aperta\n"), "Riga 2: virgolette non chiuse."},
      {"data impossibile", csv("Data;Importo\n05/03/2026;10,00\n31/02/2026;5,00\n"),
       "Riga 3: la data «31/02/2026» non è una data valida."},
      {"importo illeggibile", csv("Data;Importo\n05/03/2026;12.34.5\n"), "Riga 2: l'importo «12.34.5» non è leggibile."},
      {"Dare e Avere insieme", csv("Data;Dare;Avere\n05/03/2026;10,00;5,00\n"),
       "Riga 2: ha un importo sia in Dare sia in Avere."},
      {"solo intestazione", csv("Data;Importo\n"), "Il file non contiene movimenti dopo la riga di intestazione."},
      {"binario", csv(std::string("PK\x03\x04\0\0garbage", 13)), "Il file non è un testo CSV: contiene dati binari."},
      {"camt senza segno", [&] { return b::leggi_camt053(camt_senza_segno); },
       "Movimento 2 (riga 18): non dice se è un accredito o un addebito (CdtDbtInd)."},
      {"camt lotto che non torna", [&] { return b::leggi_camt053(lotto_sbagliato); },
       "Movimento 3 (riga 25): le operazioni del lotto non sommano all'importo del movimento."},
      {"camt importo illeggibile", [&] { return b::leggi_camt053(camt_importo); },
       "Movimento 2 (riga 18): l'importo manca o non è leggibile."},
      {"XML rotto", [] { return b::leggi_camt053("<Document>\n<BkToCstmrStmt>\n<Stmt>\n</Document>"); },
       "Riga 4: il file XML è malformato."},
      {"altro XML", [] { return b::leggi_camt053("<Document><pain/></Document>"); },
       "Il file XML non è un estratto conto camt.053 (manca BkToCstmrStmt)."},
      {"OFX importo", [] { return b::leggi_ofx(ofx("12,3,4")); }, "Riga 16: l'importo «12,3,4» non è leggibile."},
      {"XLSX rotto",
       [] {
         // It opens with the signature of a ZIP archive, but no archive follows: the first bytes
         // must not be enough to accept it.
         auto t = b::leggi_xlsx("PK\x03\x04 non è un archivio");
         return t ? b::applica(*t, b::proponi(*t), "xlsx") : t.inoltra<b::Estratto>();
       },
       "Il file non è una cartella di lavoro XLSX leggibile."},
  };
  for (const auto& c : casi) {
    auto e = c.leggi();
    ASSERT_FALSE(e) << c.nome;
    EXPECT_EQ(e.fallimento().testo(), c.messaggio) << c.nome;
    // The fault is in the file, so the message is tied to the file field of the form and not to a
    // column.
    EXPECT_EQ(e.fallimento().motivi().front().campo, b::CAMPO_FILE) << c.nome;
  }
}

TEST(BancaMappatura, SenzaDataOImportoRifiutataPrimaDellImportazione) {
  auto t = b::leggi_csv("Giorno;Descrizione;Soldi\n05/03/2026;Affitto;650,00\n");
  ASSERT_TRUE(t);
  const auto proposta = b::proponi(*t);
  // A negative index means that no column has the role; 0 is a real column, the first.
  EXPECT_LT(proposta[b::Ruolo::DATA], 0);  // nothing in the header names a date
  auto e = b::applica(*t, proposta, "csv");
  ASSERT_FALSE(e);
  // Both problems come back together, the date before the amount, so the user can correct them in
  // one go.
  ASSERT_EQ(e.fallimento().motivi().size(), 2u);
  EXPECT_EQ(e.fallimento().motivi()[0].campo, "col_data");
  EXPECT_EQ(e.fallimento().motivi()[1].testo, "Scegli la colonna dell'importo, oppure le colonne Dare e Avere.");

  // Only one of Dare and Avere, or one column for two roles: refused too.
  b::Mappatura m;
  m[b::Ruolo::DATA] = 0;
  m[b::Ruolo::DARE] = 2;
  // An amount column is not required when Dare and Avere are both given, but Dare alone leaves the
  // money coming in without a column.
  EXPECT_EQ(b::valida(m).fallimento().testo(), "Con le colonne Dare e Avere servono tutte e due.");
  m[b::Ruolo::DARE] = -1;
  // Column 0 already holds the date, and the refusal is placed on the amount, the second role to
  // claim it.
  m[b::Ruolo::IMPORTO] = 0;
  EXPECT_EQ(b::valida(m).fallimento().motivi().front().campo, "col_importo");

  // Chosen by hand, the same file reads.
  m[b::Ruolo::IMPORTO] = 2;
  m[b::Ruolo::DESCRIZIONE] = 1;
  auto letto = b::applica(*t, m, "csv");
  ASSERT_TRUE(letto);
  EXPECT_EQ(letto->movimenti.at(0).importo, 650);
}

TEST(BancaMappatura, RicordataPerBancaAncheConLeColonneSpostate) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  auto t = b::leggi_csv("Quando;Cosa;Quanto;Chi\n05/03/2026;Affitto;650,00;Rossi\n");
  ASSERT_TRUE(t);
  b::Mappatura m;
  m[b::Ruolo::DATA] = 0;
  m[b::Ruolo::DESCRIZIONE] = 1;
  m[b::Ruolo::IMPORTO] = 2;
  m[b::Ruolo::CONTROPARTE] = 3;
  // The table goes in with the mapping because column numbers mean something only beside their
  // header: the names are what can be found again in a later file.
  b::ricorda(*db, "Banca Sella", *t, m);
  EXPECT_FALSE(b::ricordata(*db, "Altra banca", *t));
  // The next export of the same bank has a line before the header and the columns in another order.
  auto dopo = b::leggi_csv("Movimenti di marzo\nChi;Quando;Quanto;Cosa\nBianchi;06/04/2026;700,00;Affitto\n");
  ASSERT_TRUE(dopo);
  // The bank's name is matched whatever its capitals.
  auto r = b::ricordata(*db, "banca sella", *dopo);
  ASSERT_TRUE(r);
  // Counted from 0: the header is the second line of this file.
  EXPECT_EQ(r->intestazione, 1u);
  // Quando was column 0 and is now column 1; below, Chi goes from 3 to 0. The numbers returned are
  // those of the new file, ready for applica.
  EXPECT_EQ((*r)[b::Ruolo::DATA], 1);
  EXPECT_EQ((*r)[b::Ruolo::CONTROPARTE], 0);
  auto e = b::applica(*dopo, *r, "csv");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->movimenti.at(0).controparte, "Bianchi");
  EXPECT_EQ(e->movimenti.at(0).importo, 700);
}

TEST(BancaImportazione, LoStessoEstrattoOUnoSovrappostoNonAggiungeNullaDueVolte) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  // Counts the movements of all banks together, so the totals below add up from one import to the
  // next.
  auto conta = [&] { return db->query_one("SELECT COUNT(*) AS n FROM banca_movimenti")->intero("n"); };
  // No reference here, nor in the two below: a repeat has to be recognised from the content of the
  // movement.
  b::Movimento caffe{"2026-03-02", "", -1.2, "EUR", "", "", "Bar", "", 1};
  b::Movimento affitto{"2026-03-05", "2026-03-04", 650, "EUR", "ROSSI", "", "Affitto", "", 2};
  b::Movimento luce{"2026-03-09", "", -80.5, "EUR", "ENEL", "", "Luce", "", 3};
  // Two coffees of the same price on the same day are two movements.
  const b::Estratto febbraio_marzo{"csv", "", {caffe, caffe, affitto}};
  // Overlaps the first statement on three movements; luce is the new one.
  const b::Estratto marzo{"csv", "", {caffe, caffe, affitto, luce}};

  auto primo = b::importa(*db, febbraio_marzo, "Banca Sella", "a.csv");
  EXPECT_EQ(primo.aggiunti, 3u);
  auto ancora = b::importa(*db, febbraio_marzo, "Banca Sella", "a.csv");
  // The two coffees are already there twice, so neither is added: what counts is how many equal
  // movements are stored against how many the file holds.
  EXPECT_EQ(ancora.aggiunti, 0u);
  EXPECT_EQ(ancora.gia_presenti, 3u);
  auto sovrapposto = b::importa(*db, marzo, "Banca Sella", "b.csv");
  EXPECT_EQ(sovrapposto.aggiunti, 1u);
  // 3 from the first import, none from its repeat, 1 from the overlapping one.
  EXPECT_EQ(conta(), 4);
  // Another bank's account is another account.
  EXPECT_EQ(b::importa(*db, marzo, "Fineco", "c.csv").aggiunti, 4u);

  // A statement with references: the same entries again add nothing.
  auto camt = b::leggi_camt053(CAMT);
  ASSERT_TRUE(camt);
  EXPECT_EQ(b::importa(*db, *camt, "", "marzo.xml").aggiunti, 4u);
  // Neither the bank's name nor the file's makes these entries new: the statement carries its own
  // account IBAN and references.
  EXPECT_EQ(b::importa(*db, *camt, "altro nome", "marzo-copia.xml").aggiunti, 0u);
  // 4 for Banca Sella, 4 for Fineco and 4 from the camt statement.
  EXPECT_EQ(conta(), 12);
  const auto r = db->query_one("SELECT * FROM banca_movimenti WHERE riferimento = 'E1'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->testo("controparte"), "ROSSI MARIO");
  EXPECT_EQ(r->testo("data_valuta"), "2026-03-04");
  EXPECT_EQ(r->testo("iban"), "IT02A0301503200000003517230");
  // A movement just imported waits to be matched.
  EXPECT_EQ(r->testo("stato"), "da_abbinare");
}
