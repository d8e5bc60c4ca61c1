// The tourist-tax pages over HTTP: a comune's rules entered and refused, the
// stay page's section with and without rules, the stays list's figure, a
// guest's exemption, the quarter's return with its exports and the yearly
// declaration.
#include <gtest/gtest.h>

#include "http/cliente.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Each test gets its own server, database and client, with the date fixed at 10 July 2027. The
// helpers write rows straight to the database and return their ids, and the test then looks at
// those rows only through the pages. Members are built in the order they are declared: the clock,
// then the server, then the client that needs a started server.
class ImpostaSoggiornoTest : public ::testing::Test {
 protected:
  long long esegui(const std::string& sql, const Parametri& p = {}) { return srv.db()->esegui(sql, p); }
  // The highest id is the row just inserted, as long as nothing else writes to the table in
  // between. The table name is joined into the text because SQL cannot bind a name as a parameter.
  long long ultimo(const std::string& tabella) {
    return srv.db()->query_one("SELECT MAX(id) AS n FROM " + tabella)->intero("n");
  }
  long long immobile(const std::string& citta) {
    esegui("INSERT INTO immobili (nome, indirizzo, citta) VALUES (?, 'Via Po', ?)", {"Casa " + citta, citta});
    return ultimo("immobili");
  }
  // The number of nights is stored as 2 whatever the dates. The test's stay runs from 29 June to 2
  // July, three nights, and its expected amounts follow the dates, not this column.
  long long soggiorno(long long imm, const std::string& arrivo, const std::string& partenza) {
    esegui(
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, numero_notti, fonte_prenotazione, "
        "stato) VALUES (?, ?, ?, 2, 'diretto', 'confermato')",
        {imm, arrivo, partenza});
    return ultimo("soggiorni_brevi");
  }
  void ospite(long long sogg, const std::string& nome, const std::string& nascita) {
    esegui("INSERT INTO ospiti (cognome, nome, data_nascita) VALUES ('Rossi', ?, ?)", {nome, nascita});
    // No column names are given, so the values depend on the table's own column order.
    esegui("INSERT INTO soggiorni_ospiti VALUES (?, ?, 'familiare')", {sogg, ultimo("ospiti")});
  }

  OrologioFisso oggi{2027, 7, 10};
  ServerDiProva srv;
  // The comma operator starts the server first and then asks it for the client, so this member
  // must stay below srv.
  Cliente c = (srv.avvia(), srv.cliente());
};

}  // namespace

TEST_F(ImpostaSoggiornoTest, RegoleTassaDelSoggiornoERendiconto) {
  long long imm = immobile("Lucca");
  long long sogg = soggiorno(imm, "2027-06-29", "2027-07-02");
  ospite(sogg, "Anna", "1980-01-01");
  ospite(sogg, "Bea", "2020-01-01");

  // No rules yet: the stay says so and is never shown as owing nothing.
  auto p = c.get("/soggiorni/" + std::to_string(sogg));
  EXPECT_EQ(p.sezione("imposta").dato("stato", "regole-mancanti").find("Regole mancanti"), 0u);
  EXPECT_TRUE(c.get("/soggiorni/").sezione("elenco-soggiorni").contiene("regole mancanti"));

  // The comune is typed in lower case while the property says "Lucca"; the amounts expected
  // further down need the two to match.
  p = c.post("/imposta-soggiorno/comuni/salva", {{"nome", "lucca"}, {"periodicita", "trimestrale"}});
  long long comune = ultimo("imposta_comuni");
  EXPECT_EQ(p.percorso, "/imposta-soggiorno/comuni/" + std::to_string(comune));
  const std::string base = "/imposta-soggiorno/comuni/" + std::to_string(comune);
  // Rule: € 1,50 a night, under-12s exempt, from 1 January 2027.
  p = c.post(base + "/regole", {{"dal", "2027-01-01"}, {"tariffa", "1,50"}, {"esenti_sotto", "12"}});
  EXPECT_EQ(p.messaggi_in_chiaro(),
            (std::vector<std::pair<std::string, std::string>>{{"success", "Regole aggiunte."}}));
  // June to August falls inside the rule that is open-ended from 1 January, so it is refused and
  // the message names the rule already there.
  p = c.post(base + "/regole", {{"dal", "2027-06-01"}, {"al", "2027-08-31"}, {"tariffa", "3"}});
  ASSERT_EQ(p.messaggi_in_chiaro().size(), 1u);
  EXPECT_EQ(p.messaggi_in_chiaro()[0].first, "error");
  EXPECT_NE(p.messaggi_in_chiaro()[0].second.find("dal 01/01/2027 in poi"), std::string::npos);

  auto sezione = c.get("/soggiorni/" + std::to_string(sogg)).sezione("imposta");
  // Anna pays 3 nights × € 1,50 = € 4,50. Bea is seven, under the limit of 12, so her 3 nights are
  // counted as exempt.
  EXPECT_EQ(sezione.dato("campo", "imposta-dovuta").find("<strong>€ 4,50</strong>"), 0u) << sezione.corpo;
  EXPECT_NE(sezione.dato("campo", "imposta-esenti").find("Minori di 12 anni: 3 presenze"), std::string::npos);
  EXPECT_TRUE(c.get("/soggiorni/").sezione("elenco-soggiorni").contiene("€ 4,50"));

  // A reason named by the landlord, chosen for the adult: nothing left to pay.
  c.post(base + "/motivi", {{"motivo", "Accompagnatore di paziente"}});
  long long anna = srv.db()->query_one("SELECT id FROM ospiti WHERE nome = 'Anna'")->intero("id");
  const std::string url_esenzione =
      "/imposta-soggiorno/soggiorni/" + std::to_string(sogg) + "/esenzione/" + std::to_string(anna);
  p = c.post(url_esenzione, {{"motivo", "Inventato"}});
  EXPECT_EQ(p.messaggi_in_chiaro()[0].first, "error");
  c.post(url_esenzione, {{"motivo", "Accompagnatore di paziente"}});
  sezione = c.get("/soggiorni/" + std::to_string(sogg)).sezione("imposta");
  EXPECT_EQ(sezione.dato("campo", "imposta-dovuta").find("<strong>€ 0,00</strong>"), 0u);
  // An empty reason withdraws the exemption. Without this step Anna would owe nothing and the
  // quarterly amounts below would be zero.
  c.post(url_esenzione, {{"motivo", ""}});

  // The second quarter takes the nights of 29 and 30 June, the third the night of 1 July.
  c.post(base + "/versamenti",
         {{"data", "2027-07-16"}, {"periodo", "2027-T2"}, {"importo", "3"}, {"riferimento", "PagoPA 1"}});
  p = c.get(base + "/rendiconto?periodo=2027-T2");
  EXPECT_EQ(p.status, 200);
  EXPECT_TRUE(
      p.sezione("anteprima")
          .contiene("<td>Casa Lucca</td><td>29/06/2027</td><td>02/07/2027</td><td>2</td><td>2</td><td>€ 3,00</td>"));
  EXPECT_TRUE(p.contiene("Versato al comune per il periodo: € 3,00"));
  // One night at € 1,50 falls here and two, € 3,00, in the second quarter: together the € 4,50 of
  // the whole stay.
  EXPECT_TRUE(c.get(base + "/rendiconto?periodo=2027-T3").sezione("totali-report").contiene("€ 1,50"));
  auto pdf = c.get(base + "/rendiconto?periodo=2027-T2&export=pdf");
  EXPECT_EQ(pdf.intestazione("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.corpo.substr(0, 5), "%PDF-");
  auto xlsx = c.get(base + "/rendiconto?periodo=2027-T2&export=excel");
  // An xlsx file is a ZIP archive, and those start with "PK".
  EXPECT_EQ(xlsx.corpo.substr(0, 2), "PK");

  auto d = c.get(base + "/dichiarazione?anno=2027");
  EXPECT_EQ(d.status, 200);
  EXPECT_TRUE(d.contiene("Casa Lucca")) << d.corpo;
  EXPECT_TRUE(d.contiene("16/07/2027 € 3,00 (PagoPA 1)"));

  // A stay before the comune's rules is listed in its return as without rules.
  soggiorno(imm, "2026-12-30", "2027-01-02");
  // The nights of 30 and 31 December 2026 come before the first rule, which starts on 1 January
  // 2027.
  p = c.get(base + "/rendiconto?periodo=2026-T4");
  EXPECT_TRUE(p.sezione("regole-mancanti").contiene("regole mancanti"));
  EXPECT_EQ(c.get(base + "/rendiconto?periodo=2026-T9").messaggi_in_chiaro()[0].first, "error");
}
