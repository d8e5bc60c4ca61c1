// The property pages over HTTP: save with its checks and storage rules, update,
// archive, list filters and search, property page, edit form, municipality lookup.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "http/cliente.h"

using namespace velmora;
using namespace velmora::test;
using Messaggi = std::vector<std::pair<std::string, std::string>>;

namespace {

// The refusal tests compare these texts whole with the message on the page, so a changed wording
// on the server must be repeated here.
const char* OBBLIGATORI = "Nome, indirizzo e città sono obbligatori.";
const char* CAP_ERRATO = "Il CAP deve essere composto da 5 cifre.";
const char* NON_TROVATO = "Immobile non trovato.";

// GoogleTest builds a new fixture object for each test, so each one gets its own `srv`. Some tests
// rely on an empty table at the start: they insert contracts with a literal immobile_id of 1 and
// expect the first property made by `crea` to have that id.
class ImmobiliTest : public ::testing::Test {
 protected:
  void SetUp() override { srv.avvia(); }

  // A complete form; `cambi` replace or add fields.
  static Campi modulo(const Campi& cambi = {}) {
    // These defaults are tied to figures checked further down: income 520,50, category A/3 and
    // rate 1,06 give the tax of 926.91. Changing one of them breaks tests that never mention it.
    Campi campi = {{"nome", "Bilocale Via Roma"}, {"indirizzo", "Via Roma"},     {"civico", "12"},
                   {"cap", "00184"},              {"citta", "Roma"},             {"provincia", "RM"},
                   {"codice_comune", "H501"},     {"tipo_immobile", "villa"},    {"foglio", "10"},
                   {"particella", "200"},         {"subalterno", "3"},           {"categoria_catastale", "A/3"},
                   {"rendita_catastale", "520,50"}, {"aliquota_imu", "1,06"},    {"note", "Secondo piano"}};
    return con(campi, cambi);
  }

  // Creates a property through the form; returns its id.
  long long crea(const Campi& cambi = {}) {
    // The property goes through the real form handler, not an INSERT, so it passes the same
    // trimming, checks and tax computation as a user's save. Tests that need values the form would
    // not give change the row afterwards with SQL.
    auto c = srv.cliente();
    auto p = c.post("/immobili/salva", modulo(cambi));
    std::smatch m;
    // `percorso` is the page reached after the redirect. The whole path must match, so a refused
    // save that ends on /immobili/nuovo is caught here. GoogleTest's ASSERT macros need a void
    // function, hence ADD_FAILURE and a return of 0.
    if (!std::regex_match(p.percorso, m, std::regex("/immobili/(\\d+)"))) {
      ADD_FAILURE() << "creazione non riuscita, pagina finale " << p.percorso;
      return 0;
    }
    return std::stoll(m[1]);
  }

  // Throws when the row is absent, which ends the test with a failure instead of dereferencing an
  // empty optional.
  Riga riga(long long id) {
    auto r = srv.db()->query_one("SELECT * FROM immobili WHERE id = ?", {id});
    if (!r) throw std::runtime_error("riga assente");
    return *r;
  }
  // COUNT(*) yields one row even on an empty table, so the result is dereferenced without a check.
  long long quanti() { return srv.db()->query_one("SELECT COUNT(*) AS n FROM immobili")->intero("n"); }

  ServerDiProva srv;
};

TEST_F(ImmobiliTest, CreazioneConModuloCompleto) {
  // Fixes the current date, which the save writes to data_inserimento and which is checked below.
  OrologioFisso oggi(2026, 3, 10);
  auto c = srv.cliente();
  // Blanks around the name and the sheet number must be gone both from the stored row and from the
  // success message.
  auto p = c.post("/immobili/salva", modulo({{"nome", "  Bilocale Via Roma  "}, {"foglio", " 10 "}}));
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Immobile «Bilocale Via Roma» creato."}}));
  ASSERT_TRUE(std::regex_match(p.percorso, std::regex("/immobili/\\d+")));
  // "/immobili/" is 10 characters long, so substr(10) leaves the id: "/immobili/7" gives "7". The
  // ASSERT above guarantees digits there; without it stoll could throw on another path.
  auto r = riga(std::stoll(p.percorso.substr(10)));
  EXPECT_EQ(r.testo("nome"), "Bilocale Via Roma");
  EXPECT_EQ(r.testo("civico"), "12");
  EXPECT_EQ(r.testo("cap"), "00184");
  EXPECT_EQ(r.testo("provincia"), "RM");
  EXPECT_EQ(r.testo("codice_comune"), "H501");
  EXPECT_EQ(r.testo("tipo_immobile"), "villa");
  EXPECT_EQ(r.testo("foglio"), "10");
  EXPECT_EQ(r.testo("categoria_catastale"), "A/3");
  EXPECT_EQ(r.reale_opt("rendita_catastale"), 520.5);
  // The comparison is exact, not approximate: 1,06 per cent must be stored as the very double that
  // the literal 0.0106 gives. A null column fails too, because an empty optional never equals a
  // number.
  EXPECT_EQ(r.reale_opt("aliquota_imu"), 0.0106);
  // The tax is income × 1.05 × coefficient × rate, rounded to cents: 520.50 × 1.05 = 546.525, ×
  // 160 for A/3 = 87,444, × 0.0106 = 926.9064, stored as 926.91.
  EXPECT_EQ(r.reale_opt("valore_imu"), 926.91);
  EXPECT_EQ(r.testo("note"), "Secondo piano");
  EXPECT_EQ(r.testo("data_inserimento"), "2026-03-10");
  EXPECT_EQ(r.intero("attivo"), 1);
}

// An empty or blank field has three possible outcomes: an empty string for the address columns,
// null for the cadastral data, codes and notes, and a default for the property type and the rate.
TEST_F(ImmobiliTest, CampiVuotiTestoVuotoONullSecondoLaColonna) {
  auto id = crea({{"civico", "  "}, {"cap", ""}, {"provincia", ""}, {"codice_comune", " "}, {"foglio", ""},
                  {"particella", ""}, {"subalterno", ""}, {"categoria_catastale", ""}, {"note", "  "},
                  {"tipo_immobile", ""}, {"rendita_catastale", ""}, {"aliquota_imu", ""}});
  auto r = riga(id);
  for (const char* vuoto : {"civico", "cap", "provincia"}) {
    EXPECT_FALSE(r.nullo(vuoto)) << vuoto;
    EXPECT_EQ(r.testo(vuoto), "") << vuoto;
  }
  // valore_imu was not a field of the form: it is null because there is neither an income nor a
  // category to compute it from.
  for (const char* nullo : {"codice_comune", "foglio", "particella", "subalterno", "categoria_catastale", "note",
                            "rendita_catastale", "valore_imu"}) {
    EXPECT_TRUE(r.nullo(nullo)) << nullo;
  }
  EXPECT_EQ(r.testo("tipo_immobile"), "appartamento");
  EXPECT_EQ(r.reale_opt("aliquota_imu"), 0.0106);

  // A form that does not send the optional fields at all.
  auto c = srv.cliente();
  auto p = c.post("/immobili/salva", {{"nome", "Minimo"}, {"indirizzo", "Via Po"}, {"citta", "Torino"}});
  // Fields missing from the request must end like fields sent empty: empty text, not null, for cap
  // and civico, and the same two defaults.
  auto m = riga(std::stoll(p.percorso.substr(10)));
  EXPECT_EQ(m.testo("cap"), "");
  EXPECT_FALSE(m.nullo("civico"));
  EXPECT_EQ(m.testo("tipo_immobile"), "appartamento");
  EXPECT_EQ(m.reale_opt("aliquota_imu"), 0.0106);
}

// Each row gives the two texts typed and the three values expected in the columns. A comma or a
// point is accepted as the decimal mark, and blanks around the number are ignored.
TEST_F(ImmobiliTest, RenditaEAliquotaLetteComeNumeri) {
  struct Caso {
    const char* rendita;
    const char* aliquota;
    // nullopt means the column must be null, which is different from 0.0: an income typed as "0"
    // is stored as zero, an empty one as null.
    std::optional<double> rendita_salvata, aliquota_salvata, imu;
  };
  // An empty rate and a rate of "0" both leave valore_imu null, but the first stores the default
  // 0.0106 and the second stores 0.0. For the thousands case, 1234.56 × 1.05 × 160 × 0.0106 =
  // 2198.504, so 2198.5.
  const std::vector<Caso> casi = {
      {"520,50", "1,06", 520.5, 0.0106, 926.91},
      {"520.5", " 1.06 ", 520.5, 0.0106, 926.91},
      // The per-cent figure becomes the fraction the user meant, not 0.011399999999999999.
      {"520,50", "1,14", 520.5, 0.0114, 996.86},
      {"520,50", "0", 520.5, 0.0, std::nullopt},
      {"520,50", "", 520.5, 0.0106, std::nullopt},
      // Thousands separators as the program shows amounts.
      {"1.234,56", "1,06", 1234.56, 0.0106, 2198.5},
      {"0", "1,06", 0.0, 0.0106, std::nullopt},
      {"", "", std::nullopt, 0.0106, std::nullopt},
  };
  for (const auto& caso : casi) {
    SCOPED_TRACE(std::string(caso.rendita) + " / " + caso.aliquota);
    auto c = srv.cliente();
    auto p = c.post("/immobili/salva", modulo({{"rendita_catastale", caso.rendita}, {"aliquota_imu", caso.aliquota}}));
    // ASSERT, because the next line indexes the first message and would read past the end of an
    // empty list.
    ASSERT_EQ(p.messaggi().size(), 1u);
    EXPECT_EQ(p.messaggi()[0].first, "success");
    auto r = riga(std::stoll(p.percorso.substr(10)));
    EXPECT_EQ(r.reale_opt("rendita_catastale"), caso.rendita_salvata);
    EXPECT_EQ(r.reale_opt("aliquota_imu"), caso.aliquota_salvata);
    EXPECT_EQ(r.reale_opt("valore_imu"), caso.imu);
  }
}

TEST_F(ImmobiliTest, DatiMancantiOCapErratoNonSalvanoNulla) {
  struct Caso {
    Campi cambi;
    const char* messaggio;
  };
  // The last postcode ends in a full-width 4: it has five characters and looks right, but only the
  // ASCII digits 0 to 9 count. The others are too short, contain a letter or are too long.
  const std::vector<Caso> casi = {
      {{{"nome", ""}}, OBBLIGATORI},
      {{{"indirizzo", "   "}}, OBBLIGATORI},
      {{{"citta", ""}}, OBBLIGATORI},
      // Both faults: the required fields are checked first.
      {{{"nome", ""}, {"cap", "12"}}, OBBLIGATORI},
      {{{"cap", "1234"}}, CAP_ERRATO},
      {{{"cap", "12a45"}}, CAP_ERRATO},
      {{{"cap", "123456"}}, CAP_ERRATO},
      {{{"cap", "0018４"}}, CAP_ERRATO},
  };
  for (const auto& caso : casi) {
    // Only the first changed field is traced, so the case with two faults shows up as an empty
    // nome.
    SCOPED_TRACE(caso.cambi.front().first + "=" + caso.cambi.front().second);
    auto c = srv.cliente();
    // Without a referring page, back to the empty form.
    auto p = c.post("/immobili/salva", modulo(caso.cambi));
    EXPECT_EQ(p.percorso, "/immobili/nuovo");
    EXPECT_EQ(p.messaggi(), (Messaggi{{"error", caso.messaggio}}));
  }
  // Must run before the `crea` below, since it proves that none of the refused forms left a row
  // behind.
  EXPECT_EQ(quanti(), 0);

  // With one, back to it; the update path refuses the same way and changes nothing.
  auto id = crea();
  std::string modifica = "/immobili/" + std::to_string(id) + "/modifica";
  auto c = srv.cliente();
  auto p = c.post("/immobili/" + std::to_string(id) + "/salva", modulo({{"nome", "Nuovo"}, {"cap", "1234"}}),
                  {{"Referer", "http://127.0.0.1:" + std::to_string(srv.porta()) + modifica}});
  // The Referer carries the test server's own host and port, and the redirect leads to the path of
  // that page instead of the empty form.
  EXPECT_EQ(p.percorso, modifica);
  EXPECT_EQ(p.messaggi(), (Messaggi{{"error", CAP_ERRATO}}));
  // The refused form also held a valid new name. The old one is still stored, so an update is
  // applied whole or not at all.
  EXPECT_EQ(riga(id).testo("nome"), "Bilocale Via Roma");

  // A postcode with blanks around is trimmed and accepted.
  EXPECT_EQ(riga(crea({{"cap", " 00100 "}})).testo("cap"), "00100");
}

// The form does not carry attivo or data_inserimento, so an update must leave them alone. The test
// archives the property and moves the date first, so that a save that reset either column to its
// initial value would show.
TEST_F(ImmobiliTest, AggiornamentoCambiaSoloICampiDelModulo) {
  OrologioFisso prima(2025, 1, 2);
  auto id = crea();
  srv.db()->esegui_script("UPDATE immobili SET attivo = 0");
  // Both clocks are alive from here on and the later one must win. The update happens in 2026
  // while the insertion date stays 2025-01-02.
  OrologioFisso dopo(2026, 5, 6);
  auto c = srv.cliente();
  auto p = c.post("/immobili/" + std::to_string(id) + "/salva",
                  modulo({{"nome", "Trilocale"}, {"codice_comune", ""}, {"note", ""}, {"categoria_catastale", "E/1"},
                          {"aliquota_imu", "0,76"}}));
  EXPECT_EQ(p.percorso, "/immobili/" + std::to_string(id));
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Immobile aggiornato."}}));
  auto r = riga(id);
  EXPECT_EQ(r.testo("nome"), "Trilocale");
  EXPECT_TRUE(r.nullo("codice_comune"));
  EXPECT_TRUE(r.nullo("note"));
  EXPECT_EQ(r.reale_opt("aliquota_imu"), 0.0076);
  EXPECT_TRUE(r.nullo("valore_imu"));  // E/1 has no coefficient
  EXPECT_EQ(r.testo("data_inserimento"), "2025-01-02");
  EXPECT_EQ(r.intero("attivo"), 0);
  // The count shows that the save changed the existing row and did not add a second one.
  EXPECT_EQ(quanti(), 1);
}

TEST_F(ImmobiliTest, AggiornareUnIdInesistenteNonCreaNulla) {
  auto c = srv.cliente();
  auto p = c.post("/immobili/999/salva", modulo());
  // Only the missing record is reported: no "updated" message for a row that does not exist.
  EXPECT_EQ(p.percorso, "/immobili/");
  EXPECT_EQ(p.messaggi(), (Messaggi{{"error", NON_TROVATO}}));
  EXPECT_EQ(quanti(), 0);
}

TEST_F(ImmobiliTest, IdInesistenteTornaAllElenco) {
  // One real property exists, so the count of 1 at the end shows that none of these requests added
  // or removed a row.
  crea();
  auto c = srv.cliente();
  // The very long ids do not fit in 64 bits. They are digits all the same, so they match the route
  // and must be answered like any unknown id, not with a conversion error.
  const std::vector<std::pair<std::string, std::string>> richieste = {
      {"GET", "/immobili/999"},
      {"GET", "/immobili/999/modifica"},
      {"POST", "/immobili/999/archivia"},
      {"GET", "/immobili/99999999999999999999999"},
      {"POST", "/immobili/99999999999999999999999/salva"},
  };
  for (const auto& [metodo, percorso] : richieste) {
    auto p = metodo == "GET" ? c.get(percorso) : c.post(percorso, modulo());
    EXPECT_EQ(p.status, 200) << percorso;
    EXPECT_EQ(p.percorso, "/immobili/") << percorso;
    EXPECT_EQ(p.messaggi(), (Messaggi{{"error", NON_TROVATO}})) << percorso;
  }
  // These paths do not have a plain run of digits where the id belongs, so they get a 404 page
  // instead of the redirect to the list.
  for (const char* percorso : {"/immobili/abc", "/immobili/1x/modifica", "/immobili/-1"}) {
    auto p = c.get(percorso);
    EXPECT_EQ(p.status, 404) << percorso;
    EXPECT_TRUE(p.contiene("Pagina non trovata")) << percorso;
  }
  // Archiving changes data, so it answers to POST only; a GET, such as a followed link, is refused
  // with 405.
  EXPECT_EQ(c.get("/immobili/1/archivia").status, 405);
  EXPECT_EQ(quanti(), 1);
}

// One URL serves both directions: each POST flips attivo, and the message tells which way it went.
TEST_F(ImmobiliTest, ArchiviareDueVolteRiattiva) {
  auto id = crea();
  srv.db()->esegui_script(
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) "
      "VALUES (1, 1, '4+4', 700, '2025-01-01', '2028-12-31', 'attivo')");
  auto c = srv.cliente();
  std::string url = "/immobili/" + std::to_string(id) + "/archivia";
  auto p = c.post(url, {});
  EXPECT_EQ(p.percorso, "/immobili/");
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Immobile archiviato."}}));
  EXPECT_EQ(riga(id).intero("attivo"), 0);
  // Archiving the property leaves its running contract active.
  EXPECT_EQ(srv.db()->query_one("SELECT stato FROM contratti WHERE id = 1")->testo("stato"), "attivo");

  p = c.post(url, {});
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Immobile riattivato."}}));
  EXPECT_EQ(riga(id).intero("attivo"), 1);
}

// The ids deliberately do not follow the names, so a list in id order fails. "Roma" occurs as an
// upper-case town and in the street of an archived property, and two rows hold a literal % or _.
// Property 1 has two active contracts, property 3 only an ended one.
const char* ELENCO = R"sql(
INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES
  (1, 'Villa Mare', 'Via del Lido 3', 'Rimini', 1),
  (2, 'Attico', 'Corso Roma 1', 'Milano', 0),
  (3, 'Bilocale', 'Via Dante 7', 'ROMA', 1),
  (4, 'Cantina 50%', 'Via Po 2', 'Torino', 1),
  (5, 'Box', 'Via Verdi 9', 'Napoli', 0),
  (6, 'Monolocale', 'Via_Nuova 1', 'Bari', 1);
INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES
  (1, 1, '4+4', 900, '2020-01-01', '2027-12-31', 'attivo'),
  (2, 1, '3+2', 450, '2024-01-01', '2028-12-31', 'attivo'),
  (3, 3, '4+4', 600, '2018-01-01', '2022-12-31', 'scaduto');
)sql";

// The expected ids are in page order: active properties by name, then archived ones by name. With
// stato=tutti that gives Bilocale, Cantina, Monolocale, Villa Mare, then Attico and Box.
TEST_F(ImmobiliTest, ElencoFiltraPerStatoECerca) {
  srv.db()->esegui_script(ELENCO);
  struct Caso {
    std::string query;
    std::vector<std::string> attese;
  };
  // A missing stato means active only, while an unknown value shows everything. In the search
  // cases %25 is an encoded %, so b%25o arrives as b%o and finds "Bilocale" and "Box": a b with an
  // o somewhere after it in the same field.
  const std::vector<Caso> casi = {
      {"", {"3", "4", "6", "1"}},
      {"?stato=attivi", {"3", "4", "6", "1"}},
      {"?stato=archiviati", {"2", "5"}},
      {"?stato=tutti", {"3", "4", "6", "1", "2", "5"}},
      {"?stato=qualsiasi", {"3", "4", "6", "1", "2", "5"}},
      // Name, street or town, case-insensitive, active only unless asked.
      {"?q=roma", {"3"}},
      {"?q=roma&stato=tutti", {"3", "2"}},
      {"?q=%20%20lido%20", {"1"}},
      // The user's % and _ act as wildcards.
      {"?q=50%25", {"4"}},
      {"?q=Via_&stato=tutti", {"3", "4", "6", "1", "5"}},
      {"?q=b%25o&stato=tutti", {"3", "5"}},
      {"?q=nessuno", {}},
  };
  auto c = srv.cliente();
  for (const auto& caso : casi) {
    auto p = c.get("/immobili/" + caso.query);
    EXPECT_EQ(p.status, 200) << caso.query;
    EXPECT_EQ(p.righe(), caso.attese) << caso.query;
  }
  // The search text comes back trimmed in the search box; no rows gives a notice.
  auto p = c.get("/immobili/?q=%20%20nessuno%20");
  EXPECT_TRUE(p.contiene("value=\"nessuno\""));
  EXPECT_TRUE(p.contiene("Nessun immobile corrisponde alla ricerca «nessuno»."));
}

TEST_F(ImmobiliTest, ImmobileConDueContrattiAttiviElencatoUnaVolta) {
  srv.db()->esegui_script(ELENCO);
  auto p = srv.cliente().get("/immobili/");
  auto ids = p.righe();
  // Joining the contracts to the list could repeat property 1 once per active contract. The total
  // of 4 below rules out the same for the other rows.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "1"), 1);
  EXPECT_EQ(ids.size(), 4u);
  // The row shows one of its active contracts; a property with only an ended one shows none.
  std::smatch m;
  // In this regex dialect a dot does not match a line break, hence [\s\S]. The lazy *? stops at
  // the first </tr>, so the match stays within one table row.
  ASSERT_TRUE(std::regex_search(p.corpo, m, std::regex("<tr data-id=\"1\">([\\s\\S]*?)</tr>")));
  std::string riga1 = m[1];
  // Which of the two active contracts is shown is left open, so either rent passes.
  EXPECT_TRUE(riga1.find("€ 900,00/mese") != std::string::npos || riga1.find("€ 450,00/mese") != std::string::npos);
  ASSERT_TRUE(std::regex_search(p.corpo, m, std::regex("<tr data-id=\"3\">([\\s\\S]*?)</tr>")));
  EXPECT_EQ(m[1].str().find("/mese"), std::string::npos);
  EXPECT_NE(m[1].str().find("Libero"), std::string::npos);
}

TEST_F(ImmobiliTest, SchedaConContrattiSoggiorniEStimaImu) {
  auto id = crea();
  srv.db()->esegui_script(R"sql(
    INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Bianchi', 'Luca');
    INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES
      (1, 1, '4+4', 650, '2018-02-01', '2022-01-31', 'scaduto'),
      (2, 1, '3+2', 780, '2023-03-01', '2026-02-28', 'attivo'),
      (3, 1, 'transitorio', 500, '2022-06-01', '2022-12-31', 'rescisso');
    INSERT INTO contratti_inquilini VALUES (2, 1, 'conduttore'), (2, 2, 'garante');
    INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, stato, alloggiati_inviato) VALUES
      (1, 1, '2025-07-01', '2025-07-05', 'confermato', 1),
      (2, 1, '2025-09-10', '2025-09-12', 'cancellato', 0),
      (3, 1, '2025-08-01', '2025-08-03', 'confermato', 0);
  )sql");
  auto p = srv.cliente().get("/immobili/" + std::to_string(id));
  ASSERT_EQ(p.status, 200);
  // Contracts are listed by start date, latest first: 2023, 2022, 2018. Stays follow arrival date
  // the same way, and the cancelled one is listed too.
  EXPECT_EQ(p.sezione("contratti").righe(), (std::vector<std::string>{"2", "3", "1"}));
  EXPECT_TRUE(p.sezione("contratti").contiene("Rossi Anna"));
  EXPECT_FALSE(p.sezione("contratti").contiene("Bianchi"));  // a guarantor is not a tenant
  EXPECT_EQ(p.sezione("soggiorni").righe(), (std::vector<std::string>{"2", "3", "1"}));
  // The block shows the steps of the estimate: 520.50 × 1.05 × 160 = 87,444.00 as the base, then ×
  // 0.0106 = 926.91.
  EXPECT_EQ(p.dato("imu", "coefficiente"), "160");
  EXPECT_EQ(p.dato("imu", "base_imponibile"), "€ 87.444,00");
  EXPECT_EQ(p.dato("imu", "imu_annua"), "<strong>€ 926,91</strong>");
  EXPECT_EQ(p.dato("campo", "aliquota_imu"), "1,06 %");

  // The estimate is computed from the stored columns, whatever valore_imu says.
  srv.db()->esegui_script("UPDATE immobili SET valore_imu = NULL, rendita_catastale = 1000, aliquota_imu = 0.0114");
  // With the new columns the page must show 1000 × 1.05 × 160 = 168,000, × 0.0114 = 1,915.20,
  // although valore_imu is null.
  p = srv.cliente().get("/immobili/" + std::to_string(id));
  EXPECT_EQ(p.dato("imu", "imu_annua"), "<strong>€ 1.915,20</strong>");

  // No estimate without a category that has a coefficient, an income or a rate; the page says which.
  const std::pair<const char*, const char*> casi[] = {
      {"UPDATE immobili SET categoria_catastale = 'F/2'",
       "Stima IMU non disponibile: manca il coefficiente della categoria F/2."},
      {"UPDATE immobili SET categoria_catastale = NULL", "Stima IMU non disponibile: manca la categoria catastale."},
      {"UPDATE immobili SET categoria_catastale = 'A/3', rendita_catastale = NULL",
       "Stima IMU non disponibile: manca la rendita catastale."},
      {"UPDATE immobili SET rendita_catastale = 500, aliquota_imu = 0",
       "Stima IMU non disponibile: manca l&apos;aliquota IMU."},
      {"UPDATE immobili SET rendita_catastale = NULL, categoria_catastale = '', aliquota_imu = NULL",
       "Stima IMU non disponibile: mancano la rendita catastale, la categoria catastale e l&apos;aliquota IMU."},
  };
  // The updates build on each other, so the order of the cases matters. The third restores the
  // category and removes the income, the fourth restores the income and sets the rate to zero. The
  // last one clears all three and shows that an empty category counts as missing, like a null one.
  for (const auto& [sql, messaggio] : casi) {
    srv.db()->esegui_script(sql);
    p = srv.cliente().get("/immobili/" + std::to_string(id));
    EXPECT_TRUE(p.contiene(messaggio)) << sql;
    // No partial figures may remain on the page when the estimate is unavailable.
    EXPECT_FALSE(p.contiene("data-imu=")) << sql;
  }
}

// A round figure typed with a thousands point comes back in the form as
// digits, never as "1e+05", which the form would then refuse.
TEST_F(ImmobiliTest, RenditaTondaTornaNelModuloInCifre) {
  auto id = crea({{"rendita_catastale", "100.000"}, {"aliquota_imu", "1,06"}});
  // A point followed by three digits is read as a thousands separator, whereas the one in "520.5"
  // is a decimal mark.
  EXPECT_EQ(riga(id).reale_opt("rendita_catastale"), 100000.0);
  auto p = srv.cliente().get("/immobili/" + std::to_string(id) + "/modifica");
  EXPECT_TRUE(p.contiene("name=\"rendita_catastale\" value=\"100000\""));
}

TEST_F(ImmobiliTest, ModuloDiModificaMostraIValoriSalvati) {
  auto id = crea({{"rendita_catastale", "520,5"}, {"aliquota_imu", "0,46"}});
  // Written by SQL because these values are not among the fixed choices of the form's lists.
  srv.db()->esegui_script("UPDATE immobili SET provincia = 'XY', categoria_catastale = 'F/3'");
  auto p = srv.cliente().get("/immobili/" + std::to_string(id) + "/modifica");
  ASSERT_EQ(p.status, 200);
  EXPECT_TRUE(p.contiene("action=\"/immobili/" + std::to_string(id) + "/salva\""));
  // The rate in per cent as typed, the income with a decimal comma.
  EXPECT_TRUE(p.contiene("name=\"aliquota_imu\" value=\"0,46\""));
  EXPECT_TRUE(p.contiene("name=\"rendita_catastale\" value=\"520,5\""));
  EXPECT_TRUE(p.contiene("<option value=\"villa\" selected>"));
  // Stored values outside the lists stay selectable, so a save keeps them.
  EXPECT_TRUE(p.contiene("<option value=\"XY\" selected>"));
  EXPECT_TRUE(p.contiene("<option value=\"F/3\" selected>"));

  // Province codes of the official municipality list that the fixed list lacks are offered too.
  srv.db()->esegui_script("INSERT INTO comuni_belfiore (belfiore, nome, provincia) VALUES ('M999', 'Nuovo', 'ZZ')");
  auto nuovo = srv.cliente().get("/immobili/nuovo");
  // For a code known only from the municipality table the label is the bare code, while RM has its
  // full name.
  EXPECT_TRUE(nuovo.contiene("<option value=\"ZZ\">ZZ</option>"));
  EXPECT_TRUE(nuovo.contiene("<option value=\"RM\">RM – Roma</option>"));
  EXPECT_TRUE(nuovo.contiene("action=\"/immobili/salva\""));
  // On a new property the rate box stays empty; the default rate is applied only on saving.
  EXPECT_TRUE(nuovo.contiene("name=\"aliquota_imu\" value=\"\""));
  EXPECT_TRUE(nuovo.contiene("<option value=\"appartamento\" selected>"));
}

TEST_F(ImmobiliTest, AltaTensioneAbitativaERiduzioneImuDelCanoneConcordato) {
  // The agreed-rent reduction depends on the contract and the current date, so the date is fixed
  // within the contract inserted below.
  OrologioFisso oggi(2026, 3, 10);
  auto c = srv.cliente();
  auto form = c.get("/immobili/nuovo");
  EXPECT_TRUE(form.contiene("name=\"alta_tensione_abitativa\""));
  EXPECT_TRUE(form.sezione("aiuto-alta-tensione").contiene("cedolare secca al 10%"));
  // Income 700, A/3, 1.06%: € 1.246,56 in full.
  const long long id = crea({{"rendita_catastale", "700"}, {"alta_tensione_abitativa", "1"}});
  EXPECT_EQ(riga(id).intero("alta_tensione_abitativa"), 1);
  EXPECT_TRUE(c.get("/immobili/" + std::to_string(id) + "/modifica").contiene("value=\"1\" checked"));
  auto p = c.get("/immobili/" + std::to_string(id));
  EXPECT_EQ(p.dato("campo", "alta_tensione_abitativa"), "sì");
  // 700 × 1.05 × 160 = 117,600, × 0.0106 = 1,246.56. The high-tension flag alone gives no
  // reduction: that takes an agreed-rent contract.
  EXPECT_EQ(p.dato("imu", "imu_annua"), "<strong>€ 1.246,56</strong>");
  EXPECT_FALSE(p.contiene("riduzione-imu"));

  // Let at an agreed rent this year: 75% (L. 160/2019 art. 1 c. 760).
  srv.db()->esegui("INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
                   "VALUES (?, '3+2', 700, '2026-01-01', '2028-12-31')",
                   {id});
  p = c.get("/immobili/" + std::to_string(id));
  // 1,246.56 × 0.75 = 934.92. The page then shows the full amount as well, and the contract that
  // justifies the reduction.
  EXPECT_EQ(p.dato("imu", "imu_annua"), "<strong>€ 934,92</strong>");
  EXPECT_EQ(p.dato("imu", "imu_piena"), "€ 1.246,56");
  EXPECT_TRUE(p.sezione("riduzione-imu").contiene("locato a canone concordato (contratto dal 01/01/2026 al "
                                                  "31/12/2028; L. 160/2019 art. 1 c. 760)"));
  c.post("/immobili/" + std::to_string(id) + "/salva", modulo({{"rendita_catastale", "700"}}));
  // Saving stores the reduced tax in valore_imu, even though the same request clears the
  // high-tension flag: the reduction follows the contract, not the box.
  EXPECT_EQ(riga(id).reale_opt("valore_imu"), 934.92);
  EXPECT_EQ(riga(id).intero("alta_tensione_abitativa"), 0);  // the box left unticked

  // An ended agreed-rent lease or another type gives the full tax.
  srv.db()->esegui_script("UPDATE contratti SET stato = 'scaduto'");
  // The dates still cover the current day, so it is the status that ends the reduction here. The
  // next case restores the status and changes the type instead.
  EXPECT_EQ(c.get("/immobili/" + std::to_string(id)).dato("imu", "imu_annua"), "<strong>€ 1.246,56</strong>");
  srv.db()->esegui_script("UPDATE contratti SET stato = 'attivo', tipo_contratto = '4+4'");
  EXPECT_EQ(c.get("/immobili/" + std::to_string(id)).dato("imu", "imu_annua"), "<strong>€ 1.246,56</strong>");
}

TEST_F(ImmobiliTest, CinSalvatoEMostrato) {
  auto c = srv.cliente();
  const long long id = crea({{"cin", "IT058091C2ABCDEFGH"}});
  EXPECT_EQ(riga(id).testo("cin"), "IT058091C2ABCDEFGH");
  EXPECT_EQ(c.get("/immobili/" + std::to_string(id)).dato("campo", "cin"), "IT058091C2ABCDEFGH");
  EXPECT_TRUE(c.get("/immobili/" + std::to_string(id) + "/modifica").contiene("value=\"IT058091C2ABCDEFGH\""));
  // Left empty it is no code at all.
  c.post("/immobili/" + std::to_string(id) + "/salva", modulo({}));
  // The default form has no cin field, so this save omits it altogether; the stored code is
  // cleared, not kept.
  EXPECT_TRUE(riga(id).nullo("cin"));
}

TEST_F(ImmobiliTest, TestoDiOgniAlfabetoConservatoEMostratoEsatto) {
  // The name mixes quotes, a tag, an entity that is already escaped, an apostrophe, Cyrillic, an
  // emoji and double braces. The braces must come out as typed and not be filled in as a template
  // placeholder.
  const std::string nome = "Casa \"Sole\" <b>&amp;</b> l'été Дом 🏠 {{titolo}}";
  const std::string note = "Riga 1 <script>alert(1)</script>\nRiga 2 «ok»";
  auto c = srv.cliente();
  auto p = c.post("/immobili/salva", modulo({{"nome", nome}, {"citta", "Città di Castello"}, {"note", note}}));
  // Each special character is escaped exactly once. The typed &amp; becomes &amp;amp;, so the
  // browser shows it as it was typed.
  const std::string html = "Casa &quot;Sole&quot; &lt;b&gt;&amp;amp;&lt;/b&gt; l&apos;été Дом 🏠 {{titolo}}";
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Immobile «" + html + "» creato."}}));
  auto id = std::stoll(p.percorso.substr(10));
  // The database keeps the raw text, and escaping happens only when a page is written. Escaping on
  // save as well would double it on each edit.
  EXPECT_EQ(riga(id).testo("nome"), nome);
  EXPECT_EQ(riga(id).testo("note"), note);
  EXPECT_EQ(riga(id).testo("citta"), "Città di Castello");

  EXPECT_EQ(p.dato("campo", "nome"), html);
  EXPECT_TRUE(p.contiene("Riga 1 &lt;script&gt;alert(1)&lt;/script&gt;\nRiga 2 «ok»"));
  EXPECT_FALSE(p.contiene("<script>alert"));
  EXPECT_TRUE(c.get("/immobili/").contiene(">" + html + "</a>"));
  // The search must find the Cyrillic text and the emoji after URL encoding and decoding.
  EXPECT_TRUE(c.get("/immobili/?q=" + httplib::detail::encode_query_param("Дом 🏠")).contiene(html));
  auto modulo_modifica = c.get("/immobili/" + std::to_string(id) + "/modifica");
  EXPECT_TRUE(modulo_modifica.contiene("value=\"" + html + "\""));

  // Saving the edit form as shown changes nothing.
  c.post("/immobili/" + std::to_string(id) + "/salva",
         modulo({{"nome", nome}, {"citta", "Città di Castello"}, {"note", note}}));
  EXPECT_EQ(riga(id).testo("nome"), nome);
}

class ImmobiliLookupBelfiore : public ImmobiliTest {
 protected:
  void SetUp() override {
    // The base SetUp has to come first, because it starts the server whose database is filled
    // here.
    ImmobiliTest::SetUp();
    auto db = srv.db();
    db->esegui_script(
        "INSERT INTO comuni_belfiore (belfiore, nome, provincia) VALUES ('H501', 'Roma', 'RM'), "
        "('H502', 'Romagnano al Monte', 'SA'), ('H503', 'Romagnano Sesia', 'NO'), ('A001', 'Abano Terme', 'PD'), "
        "('F205', 'Milano', 'MI'), ('C001', 'Città di Castello', 'PG'), ('R001', 'R%ovo', 'XX')");
    // 45 more names beginning with "Ro", inserted out of order.
    db->esegui_script(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45) "
        "INSERT INTO comuni_belfiore (belfiore, nome, provincia) "
        "SELECT 'Z' || (100 + i), 'Rocca ' || (100 + i), 'TO' FROM n ORDER BY i DESC");
  }

  // Returns the parsed reply, so the comparisons ignore spacing and key order within an object but
  // still check the order of the entries. A body that is not JSON makes parse throw, which fails
  // the test.
  nlohmann::json cerca(const std::string& q) {
    auto p = srv.cliente().get("/immobili/lookup/belfiore?q=" + httplib::detail::encode_query_param(q));
    EXPECT_EQ(p.status, 200);
    EXPECT_NE(p.intestazione("Content-Type").find("application/json"), std::string::npos);
    return nlohmann::json::parse(p.corpo);
  }
};

TEST_F(ImmobiliLookupBelfiore, PocheLettereDannoUnaListaVuota) {
  // At least two letters are needed, counted after trimming and as characters: "  r  " has one
  // letter left, and "È" is one letter although it takes two bytes in UTF-8.
  for (const char* q : {"", "R", "  r  ", "È"}) EXPECT_EQ(cerca(q), nlohmann::json::array()) << q;
  EXPECT_EQ(srv.cliente().get("/immobili/lookup/belfiore").corpo, "[]");
}

TEST_F(ImmobiliLookupBelfiore, PrefissoSenzaMaiuscoleOrdinatoFinoA40) {
  // "Romagnano Sesia" comes before "Romagnano al Monte" because names are sorted by byte value,
  // where capitals precede small letters.
  EXPECT_EQ(cerca("ROMA"), nlohmann::json::parse(R"([
      {"codice":"H501","nome":"Roma","provincia":"RM"},
      {"codice":"H503","nome":"Romagnano Sesia","provincia":"NO"},
      {"codice":"H502","nome":"Romagnano al Monte","provincia":"SA"}])"));
  EXPECT_EQ(cerca(" mil "), nlohmann::json::parse(R"([{"codice":"F205","nome":"Milano","provincia":"MI"}])"));
  EXPECT_EQ(cerca("Città"),
            nlohmann::json::parse(R"([{"codice":"C001","nome":"Città di Castello","provincia":"PG"}])"));
  // A prefix, not a part of the name.
  EXPECT_EQ(cerca("ano"), nlohmann::json::array());
  // % and _ are letters here, not wildcards.
  EXPECT_EQ(cerca("R%"), nlohmann::json::parse(R"([{"codice":"R001","nome":"R%ovo","provincia":"XX"}])"));
  // As a wildcard, R_m would have matched "Roma".
  EXPECT_EQ(cerca("R_m"), nlohmann::json::array());

  // 48 names begin with "Ro": the 45 numbered ones, Roma and the two Romagnano. "Rocca" sorts
  // before "Roma", so the limit of 40 keeps Rocca 101 to Rocca 140. They were inserted in
  // descending order, so sorting has to happen before the cut.
  auto ro = cerca("ro");
  ASSERT_EQ(ro.size(), 40u);
  std::vector<std::string> nomi;
  for (const auto& v : ro) nomi.push_back(v["nome"]);
  EXPECT_TRUE(std::is_sorted(nomi.begin(), nomi.end()));
  EXPECT_EQ(nomi.front(), "Rocca 101");
  EXPECT_EQ(nomi.back(), "Rocca 140");
}

}  // namespace
