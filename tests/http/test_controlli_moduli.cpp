// The registry forms over HTTP with their shared checks: values that cannot be
// right are refused with a message naming the field and nothing is stored;
// places typed but not picked are resolved or marked; a fiscal code already
// in use is reported with a link to the other tenant.
#include <gtest/gtest.h>

#include <regex>

#include "http/cliente.h"

using namespace velmora;
using namespace velmora::test;
using Messaggi = std::vector<std::pair<std::string, std::string>>;

namespace {

// The rows are chosen to make lookups hard. ROMA is in comuni twice, once with valido 0, and SAN
// TEODORO is in comuni_belfiore twice, under ME and SS, so a name alone cannot decide it. FORLÌ is
// stored in capitals with its accent, while a test types it plain. The raw string needs no C++
// escapes, but SQL still wants the apostrophe in IDENTITA'' doubled.
const char* FIXTURE = R"sql(
INSERT INTO comuni (codice, nome, provincia, valido) VALUES
  ('412058091', 'ROMA', 'RM', 1),
  ('412058900', 'ROMA', 'RM', 0),
  ('401001272', 'TORINO', 'TO', 1),
  ('408083001', 'FORLÌ', 'FC', 1);
INSERT INTO comuni_belfiore (belfiore, nome, provincia) VALUES
  ('H501', 'ROMA', 'RM'), ('L219', 'TORINO', 'TO'), ('D704', 'FORLÌ', 'FC'),
  ('I329', 'SAN TEODORO', 'ME'), ('I330', 'SAN TEODORO', 'SS');
INSERT INTO codici_stati_alloggiati (codice, nome_stato, codice_iso) VALUES
  ('100000100', 'ITALIA', NULL), ('100000215', 'FRANCIA', NULL),
  ('100000245', 'FEDERAZIONE RUSSA', NULL), ('100000256', 'BIELORUSSIA', NULL);
INSERT INTO tipi_documento (codice, descrizione) VALUES ('PASOR', 'PASSAPORTO ORDINARIO'), ('IDENT', 'CARTA DI IDENTITA''');
)sql";

// Each of these base forms is acceptable as it stands, so a refusal in a test comes from the
// fields that the test changes. Making a base invalid would add messages to many cases at once.
const Campi IMMOBILE = {{"nome", "Bilocale"}, {"indirizzo", "Via Roma"}, {"citta", "Roma"}, {"codice_comune", "H501"},
                        {"provincia", "RM"}, {"rendita_catastale", "520,50"}, {"aliquota_imu", "1,06"},
                        {"categoria_catastale", "A/3"}};
// There is no codice_fiscale here: the test on shared codes adds it where it wants one. The
// document is issued after the birth date, which the 1980-01-01 case then reverses.
const Campi INQUILINO = {{"cognome", "Rossi"}, {"nome", "Mario"}, {"data_nascita", "1985-08-01"},
                         {"tipo_documento", "IDENT"}, {"data_rilascio_doc", "2020-01-10"}};
// Born abroad, so the birthplace is a state code. Cases about an Italian birthplace must switch
// nato_italia to 1 as well as giving the town.
const Campi OSPITE = {{"cognome", "Dupont"},         {"nome", "Claire"},        {"sesso", "F"},
                      {"data_nascita", "1990-04-12"}, {"nato_italia", "0"},      {"stato_nascita_cod", "100000215"},
                      {"cittadinanza_cod", "100000215"}, {"tipo_documento", "PASOR"}, {"numero_documento", "FR1"},
                      {"data_rilascio_doc", "2015-06-01"}};

// The tests compare whole messages, so these texts must match the server's wording to the last
// character.
std::string importo(const char* campo) {
  return std::string(campo) + ": importo non valido; indicare un numero non negativo, ad esempio 1.234,50.";
}
std::string data(const char* campo) {
  return std::string(campo) + ": data non valida; indicare un giorno del calendario nel formato AAAA-MM-GG.";
}
std::string elenco(const char* campo) {
  return std::string(campo) + ": valore non ammesso; sceglierlo tra quelli proposti.";
}
const char* ALIQUOTA = "Aliquota IMU: percentuale non valida; indicare un numero da 0 a 100, ad esempio 1,06.";
// The cases with a birth date in 2030 blank the issue date, since otherwise the document would
// also predate the birth and this message could join the expected one.
const char* RILASCIO = "Data di rilascio del documento: non può precedere la data di nascita.";

class ControlliModuliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.db()->esegui_script(FIXTURE);
    srv.avvia();
  }
  // A table name cannot be a bound parameter, so it is joined into the SQL; the callers here pass
  // only literals.
  long long conta(const std::string& tabella) {
    return srv.db()->query_one("SELECT COUNT(*) AS n FROM " + tabella)->intero("n");
  }

  // Members are built in declaration order and destroyed in reverse, so this object exists before
  // srv is built and until after srv is gone. Keep it first. With 2 March 2025 as the day,
  // 2030-01-01 counts as a future birth date.
  OrologioFisso oggi{2025, 3, 2};
  ServerDiProva srv;
};

TEST_F(ControlliModuliTest, ValoriImpossibiliRifiutatiConIlCampoENienteSalvato) {
  struct Caso {
    const char* percorso;
    // A reference is enough because the base forms are constants at namespace scope and outlive
    // the table of cases; the changes are built in place and so are held by value.
    const Campi& base;
    Campi cambi;
    std::vector<std::string> messaggi;
  };
  // One character over the limit of 200, the shortest text that must be refused.
  const std::string lungo(201, 'x');
  // A case with two wrong fields expects both messages, so checking must not stop at the first.
  // The digit 1 followed by 308 zeros is 1e308, which still fits in a double, so refusing it takes
  // a limit on size and not just a failed conversion. 2021-02-29 has the right format but 2021 is
  // not a leap year.
  const std::vector<Caso> casi = {
      {"/immobili/salva", IMMOBILE, {{"rendita_catastale", "mille"}}, {importo("Rendita catastale")}},
      {"/immobili/salva", IMMOBILE, {{"rendita_catastale", "-1000"}, {"aliquota_imu", "-10"}},
       {importo("Rendita catastale"), ALIQUOTA}},
      {"/immobili/salva", IMMOBILE, {{"rendita_catastale", "1" + std::string(308, '0')}}, {importo("Rendita catastale")}},
      {"/immobili/salva", IMMOBILE, {{"aliquota_imu", "150"}}, {ALIQUOTA}},
      {"/immobili/salva", IMMOBILE, {{"indirizzo", lungo}}, {"Indirizzo: testo troppo lungo (al massimo 200 caratteri)."}},
      {"/immobili/salva", IMMOBILE, {{"tipo_immobile", "castello"}}, {elenco("Tipo di immobile")}},
      {"/immobili/salva", IMMOBILE, {{"codice_comune", "Z999"}, {"provincia", "ZZ"}},
       {elenco("Comune"), elenco("Provincia")}},
      {"/inquilini/salva", INQUILINO, {{"data_nascita", "31/02/2020"}}, {data("Data di nascita")}},
      {"/inquilini/salva", INQUILINO, {{"data_nascita", "ieri"}, {"data_rilascio_doc", "2021-02-29"}},
       {data("Data di nascita"), data("Data di rilascio del documento")}},
      {"/inquilini/salva", INQUILINO, {{"data_nascita", "2030-01-01"}, {"data_rilascio_doc", ""}},
       {"Data di nascita: la data non può essere successiva a oggi."}},
      {"/inquilini/salva", INQUILINO, {{"data_rilascio_doc", "1980-01-01"}}, {RILASCIO}},
      {"/inquilini/salva", INQUILINO, {{"tipo_documento", "XXX"}}, {elenco("Tipo documento")}},
      {"/inquilini/salva", INQUILINO, {{"indirizzo_residenza", lungo}},
       {"Indirizzo di residenza: testo troppo lungo (al massimo 200 caratteri)."}},
      {"/ospiti/salva", OSPITE, {{"sesso", "Q"}}, {elenco("Sesso")}},
      {"/ospiti/salva", OSPITE, {{"data_nascita", "2030-01-01"}, {"data_rilascio_doc", ""}},
       {"Data di nascita: la data non può essere successiva a oggi."}},
      {"/ospiti/salva", OSPITE, {{"data_rilascio_doc", "1989-12-31"}}, {RILASCIO}},
      {"/ospiti/salva", OSPITE, {{"cittadinanza_cod", "ZZZ"}, {"tipo_documento", "NOPE"}},
       {elenco("Cittadinanza"), elenco("Tipo documento")}},
      {"/ospiti/salva", OSPITE, {{"nato_italia", "1"}, {"comune_nascita_cod", "999"}, {"provincia_nascita", "ZZ"}},
       {elenco("Comune di nascita"), elenco("Provincia di nascita")}},
      // typed, not picked, not found: no column would keep the text
      {"/ospiti/salva", OSPITE, {{"stato_nascita_cod", ""}, {"stato_nascita_testo", "Atlantide"},
                                 {"rilascio_in", "italia"}, {"rilascio_comune_testo", "Xyzabc"}},
       {"Stato di nascita «Atlantide» non riconosciuto: sceglierlo dall&apos;elenco.",
        "Luogo di rilascio «Xyzabc» non riconosciuto: sceglierlo dall&apos;elenco."}},
  };
  for (const auto& caso : casi) {
    // Labels a failure with the path and the first changed field, such as "/immobili/salva
    // rendita_catastale=mille". Because of front(), each case needs at least one change.
    SCOPED_TRACE(std::string(caso.percorso) + " " + caso.cambi.front().first + "=" + caso.cambi.front().second);
    auto p = srv.cliente().post(caso.percorso, con(caso.base, caso.cambi));
    Messaggi attesi;
    for (const auto& m : caso.messaggi) attesi.emplace_back("error", m);
    // Comparing the whole list makes a missing, extra or reordered message fail, as well as one
    // that is not of kind "error".
    EXPECT_EQ(p.messaggi(), attesi);
  }
  // Counted once after all the refusals, and before the valid save below, which adds a row to
  // immobili.
  for (const char* tabella : {"immobili", "inquilini", "ospiti"}) EXPECT_EQ(conta(tabella), 0) << tabella;

  // The same forms with amounts written the Italian way are saved.
  auto p = srv.cliente().post("/immobili/salva", con(IMMOBILE, {{"rendita_catastale", "1.234,50"}}));
  EXPECT_EQ(p.messaggi().at(0).first, "success");
  // The dot groups thousands and the comma marks decimals, so "1.234,50" is 1234.5. That value is
  // exact in binary, so plain equality works. The query needs no ordering because the table was
  // empty before this save.
  EXPECT_EQ(srv.db()->query_one("SELECT rendita_catastale FROM immobili")->reale_opt("rendita_catastale"), 1234.5);
}

TEST_F(ControlliModuliTest, LuogoDigitatoRisoltoOSegnalatoAccantoAlCampo) {
  auto c = srv.cliente();
  // A town typed in lower case, without its code: the one municipality of that name.
  auto risolto = c.post("/immobili/salva", con(IMMOBILE, {{"citta", "forli"}, {"codice_comune", ""}, {"provincia", ""}}));
  // The highest id is the row just saved; the later queries in this test rely on the same
  // ordering.
  auto r = srv.db()->query_one("SELECT * FROM immobili ORDER BY id DESC");
  EXPECT_EQ(r->testo("codice_comune"), "D704");
  EXPECT_EQ(r->testo("provincia"), "FC");
  // Resolving fills in the code and the province but leaves the town as the user typed it.
  EXPECT_EQ(r->testo("citta"), "forli");
  EXPECT_FALSE(risolto.contiene("Comune non riconosciuto"));

  // Unknown or ambiguous: saved as typed, and the page and the form say so.
  for (const char* citta : {"Xyzabc", "San Teodoro"}) {
    auto p = c.post("/immobili/salva", con(IMMOBILE, {{"citta", citta}, {"codice_comune", ""}, {"provincia", ""}}));
    EXPECT_EQ(p.messaggi().at(0).first, "success") << citta;
    EXPECT_TRUE(p.contiene("Comune non riconosciuto")) << citta;
    auto riga = srv.db()->query_one("SELECT * FROM immobili ORDER BY id DESC");
    // The code must be NULL, not an empty string or one of the two candidates for San Teodoro.
    EXPECT_TRUE(riga->nullo("codice_comune")) << citta;
    // Opening the edit page afresh shows that the warning does not depend on the reply to the
    // save.
    EXPECT_TRUE(c.get("/immobili/" + riga->testo("id") + "/modifica").contiene("Comune non riconosciuto")) << citta;
  }

  // A guest born in "Roma" (the current municipality, not the former one of
  // the same name), citizen of a state typed by its common name.
  c.post("/ospiti/salva", con(OSPITE, {{"nato_italia", "1"}, {"comune_nascita_nome", "Roma"}, {"cittadinanza_cod", ""},
                                       {"cittadinanza_testo", "Russia"}}));
  auto o = srv.db()->query_one("SELECT * FROM ospiti ORDER BY id DESC");
  EXPECT_EQ(o->testo("comune_nascita_cod"), "412058091");
  EXPECT_EQ(o->testo("provincia_nascita"), "RM");
  // "Russia" has to reach FEDERAZIONE RUSSA, which does not contain that word, while BIELORUSSIA
  // does. A plain substring search would give 100000256.
  EXPECT_EQ(o->testo("cittadinanza_cod"), "100000245");

  // An unknown town typed as text is saved, unlike the unknown code 999 in the first test, which
  // is refused.
  c.post("/ospiti/salva", con(OSPITE, {{"nato_italia", "1"}, {"comune_nascita_nome", "Xyzabc"}}));
  auto x = srv.db()->query_one("SELECT * FROM ospiti ORDER BY id DESC");
  EXPECT_EQ(x->testo("comune_nascita_nome"), "Xyzabc");
  EXPECT_TRUE(x->nullo("comune_nascita_cod"));
  EXPECT_TRUE(c.get("/ospiti/" + x->testo("id") + "/modifica").contiene("Comune non riconosciuto"));
}

TEST_F(ControlliModuliTest, StessoCodiceFiscaleSalvatoEDetto) {
  const char* cf = "RSSMRA85M01H501Q";
  auto c = srv.cliente();
  c.post("/inquilini/salva", con(INQUILINO, {{"codice_fiscale", cf}}));
  // Read while the table holds a single row, so the query needs no ordering; it has to stay before
  // the second save.
  long long primo = srv.db()->query_one("SELECT id FROM inquilini")->intero("id");
  auto p = c.post("/inquilini/salva", con(INQUILINO, {{"nome", "Marco"}, {"codice_fiscale", cf}}));
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Inquilino «Rossi Marco» creato. Attenzione: lo stesso codice fiscale "
                                                "è già registrato per «Rossi Mario»."}}));
  // The link must lead to the tenant saved earlier, not to the one just created.
  EXPECT_TRUE(p.contiene("id=\"stesso-codice\">Stesso codice fiscale: <a href=\"/inquilini/" + std::to_string(primo) +
                         "/modifica\">Rossi Mario</a>"));
  // A shared code only warns: both tenants are stored.
  EXPECT_EQ(conta("inquilini"), 2);
  // Saving the first again names the second; a tenant alone with a code is told nothing.
  auto di_nuovo = c.post("/inquilini/" + std::to_string(primo) + "/salva", con(INQUILINO, {{"codice_fiscale", cf}}));
  // The tenant being updated holds the code too, so the search must leave out its own row and name
  // only the other one.
  EXPECT_EQ(di_nuovo.messaggi().at(0).second,
            "Inquilino aggiornato. Attenzione: lo stesso codice fiscale è già registrato per «Rossi Marco».");
  // Neither the base form nor this change gives a codice_fiscale, so this tenant has nothing to
  // share.
  auto solo = c.post("/inquilini/salva", con(INQUILINO, {{"cognome", "Bianchi"}}));
  EXPECT_EQ(solo.messaggi(), (Messaggi{{"success", "Inquilino «Bianchi Mario» creato."}}));
  EXPECT_FALSE(solo.contiene("stesso-codice"));
}

}  // namespace

namespace {

// The field each error message at the top of a page belongs to, in order ("" for the whole form).
std::vector<std::string> campi_dei_messaggi(const Pagina& p) {
  // The lazy part stops at the first place where the optional data-campo and the closing bracket
  // fit, so the attribute is captured only when it comes last in the tag. If another attribute
  // followed it, the div would still match but with an empty field name.
  static const std::regex re(R"re(<div class="messaggio messaggio-error"[^>]*?(?: data-campo="([^"]*)")?>)re");
  std::vector<std::string> campi;
  for (auto it = std::sregex_iterator(p.corpo.begin(), p.corpo.end(), re); it != std::sregex_iterator(); ++it) {
    // A group that took no part in the match converts to an empty string, which is how a message
    // without a field becomes "".
    campi.push_back((*it)[1]);
  }
  return campi;
}

}  // namespace

TEST_F(ControlliModuliTest, OgniMessaggioDelRifiutoPortaIlNomeDelSuoCampo) {
  struct Caso {
    const char* percorso;
    const Campi& base;
    Campi cambi;
    std::vector<std::string> campi;
  };
  // For a place, the expected name is that of the text input and not of the code: a refused
  // codice_comune is reported on citta, and an unknown state on stato_nascita_testo.
  const std::vector<Caso> casi = {
      {"/immobili/salva", IMMOBILE, {{"rendita_catastale", "-1000"}, {"aliquota_imu", "-10"}},
       {"rendita_catastale", "aliquota_imu"}},
      {"/immobili/salva", IMMOBILE, {{"codice_comune", "Z999"}, {"provincia", "ZZ"}}, {"citta", "provincia"}},
      {"/immobili/salva", IMMOBILE, {{"cap", "12"}}, {"cap"}},
      {"/inquilini/salva", INQUILINO, {{"data_nascita", "ieri"}, {"data_rilascio_doc", "2021-02-29"}},
       {"data_nascita", "data_rilascio_doc"}},
      {"/inquilini/salva", INQUILINO, {{"data_rilascio_doc", "1980-01-01"}}, {"data_rilascio_doc"}},
      {"/inquilini/salva", INQUILINO, {{"tipo_documento", "XXX"}}, {"tipo_documento"}},
      {"/ospiti/salva", OSPITE, {{"stato_nascita_cod", ""}, {"stato_nascita_testo", "Atlantide"},
                                 {"rilascio_in", "italia"}, {"rilascio_comune_testo", "Xyzabc"}},
       {"stato_nascita_testo", "rilascio_comune_testo"}},
      // A message about the whole form names no field.
      {"/immobili/salva", IMMOBILE, {{"nome", ""}}, {""}},
  };
  for (const auto& caso : casi) {
    SCOPED_TRACE(std::string(caso.percorso) + " " + caso.cambi.front().first + "=" + caso.cambi.front().second);
    // The Referer is the save path with "salva" replaced by "nuovo", so "/immobili/salva" gives
    // "/immobili/nuovo", and the refusal comes back on the form. A path without "salva" would make
    // replace throw.
    auto p = srv.cliente().post(caso.percorso, con(caso.base, caso.cambi),
                                {{"Referer", srv.origine() + std::string(caso.percorso).replace(
                                                                 std::string(caso.percorso).find("salva"), 5, "nuovo")}});
    EXPECT_EQ(campi_dei_messaggi(p), caso.campi);
    // Back on the form, which has every field named.
    for (const auto& campo : caso.campi) {
      if (!campo.empty()) {
        // Finding an input of that name on the page shows that the message points at a real field;
        // the empty name has no input to look for.
        EXPECT_TRUE(p.contiene("name=\"" + campo + "\"")) << campo;
      }
    }
  }
}
