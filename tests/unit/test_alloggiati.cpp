/*
 * Checks the fixed-width guest report: 168 characters per guest, then CR LF, so each guest fills
 * 170 bytes of the file. The helpers build guest and stay rows in memory, so no database is
 * opened. genera_record is checked column by column, and genera_contenuto for the whole file:
 * roles, order, encoding and refusals. genera_contenuto gives back either the file or the messages
 * saying why there is none, and most tests look at both halves. The other tests call the field
 * converters and valida_ospite directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "velmora/services/alloggiati.h"

using namespace velmora;
using namespace velmora::alloggiati;

namespace {

// A row of the given columns (null where the value is absent).
Riga riga(const std::map<std::string, std::optional<std::string>>& campi) {
  // Names and values are filled in the same loop, so position i in one list matches position i in
  // the other. A std::map yields its keys in alphabetical order, so the columns of the row do not
  // follow the order in which a test lists them.
  auto colonne = std::make_shared<std::vector<std::string>>();
  std::vector<Valore> valori;
  for (const auto& [k, v] : campi) {
    colonne->push_back(k);
    valori.push_back(v ? Valore(*v) : Valore());
  }
  return Riga(colonne, std::move(valori));
}

// Three nights unless the test says otherwise. Passing std::nullopt makes a row whose nights are
// null, which is a different case from the text "0".
Riga soggiorno(std::optional<std::string> notti = "3") {
  return riga({{"data_arrivo", "2025-08-10"}, {"numero_notti", notti}});
}

// Mario Rossi, born in Rome, Italian, with an identity card issued in Rome.
std::map<std::string, std::optional<std::string>> italiano() {
  // A complete guest who passes every check, so a test changes only the field it is about. The
  // country of birth is null because the birth place is given by town and province, and the
  // document number is in lower case so that the record can show it capitalised.
  return {{"cognome", "Rossi"},           {"nome", "Mario"},
          {"sesso", "M"},                 {"data_nascita", "1980-05-01"},
          {"comune_nascita_cod", "412058091"}, {"provincia_nascita", "RM"},
          {"stato_nascita_cod", std::nullopt},   {"cittadinanza_cod", "100000100"},
          {"tipo_documento", "IDENT"},    {"numero_documento", "ca12345ab"},
          {"luogo_rilascio_cod", "412058091"}};
}

// Columns count from 1 and both ends are included: colonne(r, 3, 12) becomes substr(2, 10), the
// ten characters of the arrival date. substr throws when the start lies past the end of the
// string, so the tests check the size first.
std::string colonne(const std::string& record, size_t da, size_t a) { return record.substr(da - 1, a - da + 1); }

}  // namespace

TEST(Alloggiati, RecordNatoInItaliaColonnaPerColonna) {
  // genera_record takes the role as given: the head of a family gets "17" here even though nobody
  // else travels. Going through genera_contenuto, the same lone guest would get "16", as the roles
  // test further down expects.
  std::string r = genera_record(riga(italiano()), soggiorno(), "capo_famiglia");
  ASSERT_EQ(r.size(), LUNGHEZZA_RECORD);
  EXPECT_EQ(colonne(r, 1, 2), "17");
  EXPECT_EQ(colonne(r, 3, 12), "10/08/2025");
  // The stay holds "3"; the field is two digits wide and filled with a leading zero.
  EXPECT_EQ(colonne(r, 13, 14), "03");
  EXPECT_EQ(colonne(r, 15, 64), "ROSSI" + std::string(45, ' '));
  EXPECT_EQ(colonne(r, 65, 94), "MARIO" + std::string(25, ' '));
  EXPECT_EQ(colonne(r, 95, 95), "1");
  EXPECT_EQ(colonne(r, 96, 105), "01/05/1980");
  EXPECT_EQ(colonne(r, 106, 114), "412058091");
  EXPECT_EQ(colonne(r, 115, 116), "RM");
  // Someone born in Italy leaves the nine columns of the country of birth blank, while citizenship
  // in the next field is still written.
  EXPECT_EQ(colonne(r, 117, 125), std::string(9, ' '));
  EXPECT_EQ(colonne(r, 126, 134), "100000100");
  EXPECT_EQ(colonne(r, 135, 139), "IDENT");
  EXPECT_EQ(colonne(r, 140, 159), "CA12345AB" + std::string(11, ' '));
  EXPECT_EQ(colonne(r, 160, 168), "412058091");
}

TEST(Alloggiati, NatoAllEsteroConOSenzaEE) {
  // The province of someone born abroad may arrive as a lower-case "ee" or not at all. Both must
  // give "EE" in the record, with the town left blank and the country filled in.
  for (const std::optional<std::string>& provincia : {std::optional<std::string>("ee"), std::optional<std::string>()}) {
    auto o = italiano();
    o["provincia_nascita"] = provincia;
    o["comune_nascita_cod"] = std::nullopt;
    o["stato_nascita_cod"] = "100000216";
    std::string r = genera_record(riga(o), soggiorno(), "singolo");
    EXPECT_EQ(colonne(r, 106, 114), std::string(9, ' '));
    EXPECT_EQ(colonne(r, 115, 116), "EE");
    EXPECT_EQ(colonne(r, 117, 125), "100000216");
    // The check has to agree with the record: with a country of birth present, neither the missing
    // town nor the missing province is reported.
    EXPECT_TRUE(valida_ospite(riga(o), "singolo").empty());
  }
}

TEST(Alloggiati, FormatiCampiDaTagliareEValoriStrani) {
  auto o = italiano();
  // Sixty letters for a field of fifty: the surname is cut, and the first name must still begin at
  // column 65.
  o["cognome"] = std::string(60, 'a');
  o["nome"] = "Łukasz";           // Ł is outside Windows-1252: spelled as L
  o["sesso"] = "X";               // passes the check, blank in the record
  o["data_nascita"] = "01/05/1980";  // not ISO: blanks, later fields keep their columns
  // Columns are characters: read them in the encoded file, one byte each.
  auto [file, messaggi] = genera_contenuto(soggiorno(std::nullopt), {{riga(o), "ruolo_sconosciuto"}});
  ASSERT_TRUE(file) << (messaggi.empty() ? "" : messaggi.front());
  // One guest: 168 columns plus the two bytes of the line ending.
  ASSERT_EQ(file->size(), 170u);
  const std::string& r = *file;
  // A role that is not recognised is written with the code of a single guest.
  EXPECT_EQ(colonne(r, 1, 2), "16");
  // Null nights give "00", whereas a stay of "0" nights gives "01" in the last test of these.
  EXPECT_EQ(colonne(r, 13, 14), "00");
  EXPECT_EQ(colonne(r, 15, 64), std::string(50, 'A'));
  EXPECT_EQ(colonne(r, 65, 70), "LUKASZ");
  // One blank for the sex in column 95 and ten for the unreadable date in columns 96 to 105. The
  // town code at 106 shows that nothing moved left.
  EXPECT_EQ(colonne(r, 95, 105), std::string(11, ' '));
  EXPECT_EQ(colonne(r, 106, 114), "412058091");
  EXPECT_EQ(colonne(r, 135, 139), "IDENT");  // an unknown role carries the document
  EXPECT_EQ(r.substr(168), "\r\n");
  // The check asks only whether a value is present, so "X" and a date in the wrong form raise no
  // message here.
  EXPECT_TRUE(valida_ospite(riga(o), "ruolo_sconosciuto").empty());
}

TEST(Alloggiati, FamigliaDiTreUnSoloDocumento) {
  auto membro = italiano();
  // All three document fields are cleared, yet the check at the end of this test expects messages
  // for the type and the number only: a missing place of issue is not reported.
  for (const char* c : {"tipo_documento", "numero_documento", "luogo_rilascio_cod"}) membro[c] = std::nullopt;
  membro["nome"] = "Lucía";
  std::vector<OspiteConTipo> famiglia = {
      {riga(italiano()), "capo_famiglia"}, {riga(membro), "familiare"}, {riga(membro), "familiare"}};
  auto [file, messaggi] = genera_contenuto(soggiorno(), famiglia);
  ASSERT_TRUE(file) << (messaggi.empty() ? "" : messaggi.front());
  ASSERT_EQ(file->size(), 3u * 170u);
  const char* codici[] = {"17", "19", "19"};
  for (size_t i = 0; i < 3; ++i) {
    std::string linea = file->substr(i * 170, 170);
    // The head of the family has 17 and each relative 19.
    EXPECT_EQ(linea.substr(0, 2), codici[i]);
    EXPECT_EQ(linea.substr(168), "\r\n");
    if (i > 0) {
      // Offset 134 is column 135. The 34 blanks cover the document type (5), its number (20) and
      // the place of issue (9), up to the end of the record.
      EXPECT_EQ(linea.substr(134, 34), std::string(34, ' '));
    }
  }
  // The second record starts at byte 170 and its first name at offset 64 within it, which is
  // column 65.
  EXPECT_EQ(file->substr(170 + 64, 5), "LUCIA");  // the mark taken off

  // The same member travelling alone needs the document.
  EXPECT_EQ(valida_ospite(riga(membro), "singolo"),
            (std::vector<std::string>{"Rossi Lucía: campo «Tipo documento» mancante",
                                      "Rossi Lucía: campo «Numero documento» mancante"}));
}

TEST(Alloggiati, UnSoloNomeRipetutoNelCampoDelNome) {
  auto solo = italiano();
  solo["cognome"] = "Sukarno";
  solo["nome"] = std::nullopt;
  // A missing first name is accepted as long as the surname is there; the record then repeats the
  // surname in the first name's columns.
  EXPECT_TRUE(valida_ospite(riga(solo), "singolo").empty());
  auto [file, messaggi] = genera_contenuto(soggiorno(), {{riga(solo), "singolo"}});
  ASSERT_TRUE(file) << (messaggi.empty() ? "" : messaggi.front());
  EXPECT_EQ(file->substr(14, 50), "SUKARNO" + std::string(43, ' '));
  EXPECT_EQ(file->substr(64, 30), "SUKARNO" + std::string(23, ' '));
}

TEST(Alloggiati, UnOspiteIncompletoBloccaIlFileConTuttiIMessaggi) {
  auto vuoto = italiano();
  // Every field but the surname becomes null. The guest can still be named in the messages, which
  // then show "Bianchi" alone.
  for (auto& [k, v] : vuoto) v = k == "cognome" ? std::optional<std::string>("Bianchi") : std::nullopt;
  auto senza_sesso = italiano();
  // Blanks count as a missing value, just like null.
  senza_sesso["sesso"] = "  ";
  std::vector<OspiteConTipo> ospiti = {{riga(italiano()), "capo_gruppo"},
                                       {riga(vuoto), "membro_gruppo"},
                                       {riga(italiano()), "membro_gruppo"},
                                       {riga(senza_sesso), "membro_gruppo"},
                                       {riga(italiano()), "membro_gruppo"}};
  // Two of the five guests are incomplete. The messages must follow the order of the guests and,
  // within one guest, the order of the fields, and they must cover both guests instead of stopping
  // at the first. Members of a group are not asked for a document, so none is listed as missing.
  auto [file, messaggi] = genera_contenuto(soggiorno(), ospiti);
  EXPECT_FALSE(file);
  EXPECT_EQ(messaggi, (std::vector<std::string>{
                          "Bianchi: campo «Sesso» mancante",
                          "Bianchi: campo «Data di nascita» mancante", "Bianchi: campo «Cittadinanza» mancante",
                          "Bianchi: campo «Comune di nascita» mancante",
                          "Bianchi: campo «Provincia di nascita» mancante", "Rossi Mario: campo «Sesso» mancante"}));
}

TEST(Alloggiati, SoggiornoTroppoLungoPerIlCampoNotti) {
  // The nights field has two digits, so 120 cannot be written and the whole file is refused; 99 is
  // the longest stay that fits.
  auto [file, messaggi] = genera_contenuto(soggiorno("120"), {{riga(italiano()), "singolo"}});
  EXPECT_FALSE(file);
  ASSERT_EQ(messaggi.size(), 1u);
  EXPECT_NE(messaggi[0].find("120 notti"), std::string::npos);
  EXPECT_TRUE(genera_contenuto(soggiorno("99"), {{riga(italiano()), "singolo"}}).first);
}

// Values that cannot be converted become blanks of the field's full width, one for the sex and ten
// for a date, so the columns after them stay in place.
TEST(Alloggiati, SessoEDateCampoPerCampo) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> sessi = {
      {"M", "1"}, {" m ", "1"}, {"1", "1"}, {"F", "2"}, {"f", "2"}, {"2", "2"},
      {"X", " "}, {"", " "},   {std::nullopt, " "}, {"Maschio", " "}};
  for (const auto& [valore, codice] : sessi) EXPECT_EQ(_codice_sesso(valore), codice) << valore.value_or("null");
  // The form alone is not enough: 2023-02-29 is well written but no such day exists, while 2024 is
  // a leap year. 1980-5-1 is refused for its missing zeros.
  const std::vector<std::pair<std::optional<std::string>, std::string>> date = {
      {"2024-02-29", "29/02/2024"}, {"2023-02-29", std::string(10, ' ')}, {"01/05/1980", std::string(10, ' ')},
      {"1980-5-1", std::string(10, ' ')}, {std::nullopt, std::string(10, ' ')}};
  for (const auto& [valore, atteso] : date) EXPECT_EQ(_format_data(valore), atteso) << valore.value_or("null");
}

TEST(Alloggiati, UnACapoNelNomeNonSpezzaIlRecord) {
  auto o = italiano();
  o["cognome"] = "Rossi\r\nBianchi";
  o["numero_documento"] = "CA\t1";
  auto [file, messaggi] = genera_contenuto(soggiorno(), {{riga(o), "capo_famiglia"}, {riga(italiano()), "familiare"}});
  ASSERT_TRUE(file) << (messaggi.empty() ? "" : messaggi.front());
  ASSERT_EQ(file->size(), 340u);
  // The carriage return and the line feed each become one blank, hence two between the names: 5 +
  // 2 + 7 letters and blanks, then 2 of padding, make the 16 columns read here.
  EXPECT_EQ(colonne(*file, 15, 30), "ROSSI  BIANCHI  ");
  EXPECT_EQ(colonne(*file, 140, 143), "CA 1");
  // The first line ending in the file must be the one that closes the first record. One left
  // inside a surname would be found earlier and would split the guest in two.
  EXPECT_EQ(file->find("\r\n"), 168u);
}

TEST(Alloggiati, CaratteriInvisibiliNonAccorcianoIlRecord) {
  auto o = italiano();
  // A hex escape takes every hex digit that follows it, so the letter after one must not be 0-9 or
  // A-F; R, and the r in the next value, end the escape.
  o["cognome"] = "\xEF\xBB\xBFRossi\xCD\x8F";  // a byte-order mark and a grapheme joiner, pasted
  o["nome"] = "Ma\xEF\xB8\x8Frio";           // a variation selector
  auto [file, messaggi] = genera_contenuto(soggiorno(), {{riga(o), "singolo"}});
  ASSERT_TRUE(file);
  // Padding has to be counted after the invisible characters are gone. If they were counted as
  // columns and dropped later, the line would come out short.
  ASSERT_EQ(file->size(), 170u);
  EXPECT_EQ(colonne(*file, 15, 22), "ROSSI   ");  // invisible characters are dropped
  EXPECT_EQ(colonne(*file, 65, 70), "MARIO ");
  EXPECT_EQ(file->substr(168), "\r\n");
}

TEST(Alloggiati, NomiDiOgniAlfabetoLatinoTraslitterati) {
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"Łukasz Wójcik-Żółć", "LUKASZ WOJCIK-ZOLC"},  // Polish
      {"Straße Müller", "STRASSE MULLER"},           // German
      {"Søren Ærø Åse", "SOREN AERO ASE"},           // Nordic
      {"Þórunn Guðmundsdóttir", "THORUNN GUDMUNDSDOTTIR"},
      {"Dvořák Šťěpánek", "DVORAK STEPANEK"},        // Czech
      {"Işıl Çağlar Gündoğdu", "ISIL CAGLAR GUNDOGDU"},  // Turkish, dotless i too
      {"Nguyễn Thị Đặng", "NGUYEN THI DANG"},        // Vietnamese, marks stacked
      {"D’Angelo Niccolò", "D'ANGELO NICCOLO"},      // a typographic apostrophe
      {"Mario", "MARIO"},
  };
  // Some letters become two, such as ß to SS, Þ to TH and Æ to AE, so the result can be longer
  // than the name and the field width applies to the converted text.
  for (const auto& [nome, atteso] : casi) EXPECT_EQ(testo_per_record(nome), atteso) << nome;
  // There is no partial result: "Müller 太郎" is refused whole although its first word could be
  // written.
  for (const char* altro : {"Παπαδόπουλος", "Иванов", "太郎", "Müller 太郎", "محمد"}) {
    EXPECT_FALSE(testo_per_record(altro)) << altro;
  }
}

TEST(Alloggiati, NomeNonLatinoRifiutatoMaiPuntiDiDomanda) {
  auto o = italiano();
  o["nome"] = "太郎";
  o["cognome"] = "Yamada";
  auto [file, messaggi] = genera_contenuto(soggiorno(), {{riga(o), "singolo"}});
  EXPECT_FALSE(file);
  ASSERT_EQ(messaggi.size(), 1u);
  // rfind with position 0 matches only at the start, so the message must open with the guest's
  // name followed by the field at fault.
  EXPECT_EQ(messaggi[0].rfind("Yamada 太郎: il campo «Nome» ha lettere che Alloggiati Web non accetta", 0), 0u)
      << messaggi[0];
  EXPECT_NE(messaggi[0].find("caratteri latini del documento"), std::string::npos);

  o["nome"] = "Taro";
  o["cognome"] = "Wałęsa";
  auto [scritto, nessuno] = genera_contenuto(soggiorno(), {{riga(o), "singolo"}});
  ASSERT_TRUE(scritto);
  // A question mark is what many encoders put in place of a letter they cannot write; ł and ę must
  // arrive as L and E instead.
  EXPECT_EQ(scritto->find('?'), std::string::npos);
  EXPECT_EQ(colonne(*scritto, 15, 20), "WALESA");
}

// The roles of a stay's guests: the record codes in file order, or why they do not fit.
TEST(Alloggiati, RuoliSecondoIlSoggiorno) {
  struct Caso {
    std::vector<std::string> ruoli;
    std::string codici;  // of the file, in order; empty when refused
    std::string motivo;  // a piece of the message
  };
  // Besides the codes, these cases fix the order of the file: a head listed second or last is
  // moved in front of the relatives or members, and a single guest comes before a family, as in
  // "16 17 19". A head needs members and members need exactly one head, but one guest alone is
  // always 16, whatever the role.
  const std::vector<Caso> casi = {
      {{"capo_famiglia"}, "16", ""},  // alone: a single guest
      {{"familiare"}, "16", ""},
      {{"membro_gruppo"}, "16", ""},
      {{"familiare", "capo_famiglia", "familiare"}, "17 19 19", ""},
      {{"membro_gruppo", "membro_gruppo", "capo_gruppo"}, "18 20 20", ""},
      {{"singolo", "singolo"}, "16 16", ""},
      {{"familiare", "singolo", "capo_famiglia"}, "16 17 19", ""},
      {{"familiare", "familiare"}, "", "ci sono familiari ma nessun capo famiglia"},
      {{"capo_famiglia", "capo_famiglia", "familiare"}, "", "qui ce ne sono 2"},
      {{"capo_gruppo", "singolo"}, "", "il capo gruppo non ha membri del gruppo"},
      {{"capo_famiglia", "membro_gruppo"}, "", "nessun capo gruppo"},
  };
  for (const auto& caso : casi) {
    std::vector<OspiteConTipo> ospiti;
    for (const auto& r : caso.ruoli) ospiti.emplace_back(riga(italiano()), r);
    auto [file, messaggi] = genera_contenuto(soggiorno(), ospiti);
    std::string codici;
    // Reads the first two bytes of each 170-byte record, so three guests give "17 19 19". With no
    // file the loop does not run and the text stays empty, which is what the refused cases expect.
    for (size_t i = 0; file && i < file->size(); i += 170) codici += (i ? " " : "") + file->substr(i, 2);
    EXPECT_EQ(codici, caso.codici) << caso.ruoli.front() << " x" << caso.ruoli.size();
    std::string tutti;
    for (const auto& m : messaggi) tutti += m + "\n";
    if (caso.motivo.empty()) EXPECT_TRUE(messaggi.empty()) << tutti;
    else EXPECT_NE(tutti.find(caso.motivo), std::string::npos) << tutti;
  }
}

// A stay that ends on its arrival day is one day of stay, never "00".
TEST(Alloggiati, SoggiornoDiPocheOreUnGiorno) {
  auto [file, messaggi] = genera_contenuto(soggiorno("0"), {{riga(italiano()), "singolo"}});
  ASSERT_TRUE(file);
  EXPECT_EQ(colonne(*file, 13, 14), "01");
}
