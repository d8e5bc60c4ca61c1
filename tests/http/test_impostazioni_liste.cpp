// Contract types, fiscal regimes and ISTAT variations over HTTP: what each
// endpoint stores, its message and where it leads, the protected rows, and
// the lists' section of the settings page.
#include <gtest/gtest.h>

#include <regex>

#include "http/cliente.h"
#include "velmora/database.h"
#include "velmora/routes/comune.h"

using namespace velmora;
using namespace velmora::test;

namespace {

using Messaggi = std::vector<std::pair<std::string, std::string>>;

class ListeHttpTest : public ::testing::Test {
 protected:
  // Posts without following, checks where the answer leads, then reads the
  // message on the page it leads to.
  Messaggi invia(const std::string& percorso, const Campi& campi, const std::string& destinazione) {
    auto r = cliente.post(percorso, campi, {}, false);
    EXPECT_EQ(r.status, 302) << percorso;
    EXPECT_EQ(r.intestazione("Location"), destinazione) << percorso;
    return cliente.get("/impostazioni/").messaggi();
  }
  std::optional<Riga> riga(const std::string& sql, const Parametri& p = {}) { return srv.db()->query_one(sql, p); }

  // Declared before the server, so the date is already fixed when the server starts. The ISTAT
  // test expects this day as the insertion date.
  OrologioFisso oggi{2025, 4, 15};
  ServerDiProva srv;
  // The comma expression starts the server and then yields the client. It relies on members being
  // initialised in declaration order, so srv must stay above this line.
  Cliente cliente = (srv.avvia(), srv.cliente());
};

// Contract types and regimes lead back to their section through the anchor; the ISTAT endpoints
// lead to the page without one.
const std::string SEZIONE = "/impostazioni/#contratti";
const std::string PAGINA = "/impostazioni/";

}  // namespace

TEST_F(ListeHttpTest, TipiDiContratto) {
  // An empty code is built from the name: "Uso foresteria" becomes uso_foresteria. A blank
  // reference is stored as null, and years that are not a number become 0 instead of refusing the
  // form.
  EXPECT_EQ(invia("/impostazioni/tipo-contratto", {{"nome", "Uso foresteria"}, {"codice", ""}, {"riferimento", " "},
                                                   {"rinnovo_anni", "abc"}},
                  SEZIONE),
            (Messaggi{{"success", "Tipo di contratto salvato."}}));
  auto t = riga("SELECT * FROM tipi_contratto WHERE codice = 'uso_foresteria'");
  ASSERT_TRUE(t);
  // A type added by the user has sistema 0, which is what allows its deletion further down.
  EXPECT_EQ(t->intero("sistema"), 0);
  EXPECT_EQ(t->intero("ordine"), 500);
  EXPECT_EQ(t->intero("rinnovo_anni"), 0);
  EXPECT_TRUE(t->nullo("riferimento"));

  // The name is checked even when a code is given, and the refusal must leave no row behind.
  EXPECT_EQ(invia("/impostazioni/tipo-contratto", {{"nome", ""}, {"codice", "x"}}, SEZIONE),
            (Messaggi{{"error", "Inserisci il nome del tipo di contratto."}}));
  EXPECT_FALSE(riga("SELECT 1 FROM tipi_contratto WHERE codice = 'x'"));

  // A shipped type renamed through its code stays shipped and renews by the new years.
  invia("/impostazioni/tipo-contratto", {{"nome", "Libero 4+4"}, {"codice", "4+4"}, {"rinnovo_anni", "5"}}, SEZIONE);
  // The code matched an existing row, so the save updated it. The form sends no sistema field, and
  // the stored 1 must survive the update or the type would become deletable.
  t = riga("SELECT * FROM tipi_contratto WHERE codice = '4+4'");
  EXPECT_EQ(t->testo("nome"), "Libero 4+4");
  EXPECT_EQ(t->intero("sistema"), 1);
  EXPECT_EQ(t->intero("rinnovo_anni"), 5);

  // Deletion: shipped, in use, free; the code travels in the address ("+" stays a plus).
  srv.db()->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po', 'Torino');"
      "INSERT INTO tipi_contratto (codice, nome, sistema, ordine) VALUES ('usato', 'Usato', 0, 500);"
      "INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
      "VALUES (1, 'usato', 500, '2025-01-01', '2028-12-31');");
  // The shipped types are refused although no contract uses them at this point.
  EXPECT_EQ(invia("/impostazioni/tipo-contratto/4+4/elimina", {}, SEZIONE),
            (Messaggi{{"error", "I tipi predefiniti non possono essere eliminati."}}));
  EXPECT_EQ(invia("/impostazioni/tipo-contratto/breve/elimina", {}, SEZIONE),
            (Messaggi{{"error", "I tipi predefiniti non possono essere eliminati."}}));
  // This row has sistema 0, so the contract inserted above is the sole reason for the refusal.
  EXPECT_EQ(invia("/impostazioni/tipo-contratto/usato/elimina", {}, SEZIONE),
            (Messaggi{{"error", "Tipo usato da uno o più contratti: non eliminabile."}}));
  EXPECT_EQ(invia("/impostazioni/tipo-contratto/uso_foresteria/elimina", {}, SEZIONE),
            (Messaggi{{"success", "Tipo di contratto eliminato."}}));
  // Deleting a code that has no row gives the same success message as a real deletion.
  EXPECT_EQ(invia("/impostazioni/tipo-contratto/nessuno/elimina", {}, SEZIONE),
            (Messaggi{{"success", "Tipo di contratto eliminato."}}));
  // The rows are read again because a message alone does not prove that a refused deletion left
  // them in place.
  EXPECT_TRUE(riga("SELECT 1 FROM tipi_contratto WHERE codice = 'breve'"));
  EXPECT_TRUE(riga("SELECT 1 FROM tipi_contratto WHERE codice = 'usato'"));
  EXPECT_FALSE(riga("SELECT 1 FROM tipi_contratto WHERE codice = 'uso_foresteria'"));
}

TEST_F(ListeHttpTest, RegimiFiscali) {
  // The derived code is in lower case with an underscore for each other character: "%", the space
  // and "(" give the three underscores after 21, while the closing bracket leaves none at the end.
  // The rate is typed with a decimal comma, and "26,5" is stored as 26.5.
  EXPECT_EQ(invia("/impostazioni/regime", {{"nome", "Cedolare 21% (ridotta)"}, {"aliquota", "26,5"}}, SEZIONE),
            (Messaggi{{"success", "Regime fiscale salvato."}}));
  auto r = riga("SELECT * FROM regimi_fiscali WHERE codice = 'cedolare_21___ridotta'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reale("aliquota"), 26.5);
  EXPECT_EQ(r->intero("sistema"), 0);
  // Sending the code selects the existing row, so the new name does not produce a new code. The
  // unreadable rate overwrites 26.5 with 0.
  invia("/impostazioni/regime", {{"nome", "Cedolare ridotta"}, {"codice", "cedolare_21___ridotta"}, {"aliquota", "abc"}},
        SEZIONE);
  r = riga("SELECT * FROM regimi_fiscali WHERE codice = 'cedolare_21___ridotta'");
  EXPECT_EQ(r->testo("nome"), "Cedolare ridotta");
  EXPECT_EQ(r->reale("aliquota"), 0.0);

  // Here the name field is missing altogether, and it is treated as an empty one.
  EXPECT_EQ(invia("/impostazioni/regime", {{"aliquota", "10"}}, SEZIONE),
            (Messaggi{{"error", "Inserisci il nome del regime fiscale."}}));
  // The contract points at the regime by its code, not by an id, so the code must match the one
  // derived above.
  srv.db()->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po', 'Torino');"
      "INSERT INTO contratti (immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
      "VALUES (1, '4+4', 'cedolare_21___ridotta', 500, '2025-01-01', '2028-12-31');");
  EXPECT_EQ(invia("/impostazioni/regime/irpef/elimina", {}, SEZIONE),
            (Messaggi{{"error", "I regimi predefiniti non possono essere eliminati."}}));
  EXPECT_EQ(invia("/impostazioni/regime/cedolare_21___ridotta/elimina", {}, SEZIONE),
            (Messaggi{{"error", "Regime usato da uno o più contratti: non eliminabile."}}));
  // With the contract gone nothing uses the regime, and the address refused a moment ago now
  // deletes it.
  srv.db()->esegui("DELETE FROM contratti");
  EXPECT_EQ(invia("/impostazioni/regime/cedolare_21___ridotta/elimina", {}, SEZIONE),
            (Messaggi{{"success", "Regime fiscale eliminato."}}));
  EXPECT_FALSE(riga("SELECT 1 FROM regimi_fiscali WHERE codice = 'cedolare_21___ridotta'"));
  EXPECT_TRUE(riga("SELECT 1 FROM regimi_fiscali WHERE codice = 'irpef'"));
}

TEST_F(ListeHttpTest, VariazioniIstat) {
  // Month 13 has its own message, while an unreadable year gets the general one. Both are refused
  // before anything is written, as the empty table shows.
  EXPECT_EQ(invia("/impostazioni/istat", {{"anno", "2025"}, {"mese", "13"}, {"variazione_pct", "1"}}, PAGINA),
            (Messaggi{{"error", "Mese non valido."}}));
  EXPECT_EQ(invia("/impostazioni/istat", {{"anno", ""}, {"mese", "3"}, {"variazione_pct", "1"}}, PAGINA),
            (Messaggi{{"error", "Dati ISTAT non validi."}}));
  EXPECT_FALSE(riga("SELECT 1 FROM variazioni_istat"));

  // An empty percentage is accepted, unlike an empty year. The message pads the month to two
  // digits, 3 becoming 03.
  EXPECT_EQ(invia("/impostazioni/istat", {{"anno", "2025"}, {"mese", "3"}, {"variazione_pct", ""}}, PAGINA),
            (Messaggi{{"success", "Variazione ISTAT 03/2025 salvata."}}));
  {
    // The second save of the same month happens under a later date, so that the insertion date can
    // tell an updated row from a replaced one.
    OrologioFisso dopo{2025, 5, 2};
    invia("/impostazioni/istat", {{"anno", "2025"}, {"mese", "3"}, {"variazione_pct", "1,8"}}, PAGINA);
  }
  // The subquery puts the row count next to the row's own columns: n is 1 because year and month
  // identify a variation, and saving 03/2025 twice keeps one row with the last value.
  auto v = riga("SELECT *, (SELECT COUNT(*) FROM variazioni_istat) AS n FROM variazioni_istat");
  EXPECT_EQ(v->intero("n"), 1);
  EXPECT_EQ(v->reale("variazione_pct"), 1.8);
  EXPECT_EQ(v->testo("fonte"), "manuale");
  // Still the day of the first save, not 2 May: an update leaves the insertion date alone.
  EXPECT_EQ(v->testo("data_inserimento"), "2025-04-15");

  const std::string elimina = "/impostazioni/istat/" + v->testo("id") + "/elimina";
  EXPECT_EQ(invia(elimina, {}, PAGINA), (Messaggi{{"success", "Variazione ISTAT eliminata."}}));
  // The second call finds no row and still reports success, as with contract types.
  EXPECT_EQ(invia(elimina, {}, PAGINA), (Messaggi{{"success", "Variazione ISTAT eliminata."}}));
  EXPECT_FALSE(riga("SELECT 1 FROM variazioni_istat"));
}

TEST_F(ListeHttpTest, SoloDalProprietario) {
  // Another program on the machine, or a page of another site, changes nothing.
  auto estraneo = srv.estraneo();
  // The answers to these three posts are not examined; the rows in the database are what counts.
  estraneo.post("/impostazioni/tipo-contratto", {{"nome", "Intruso"}}, {}, false);
  // This is the owner's own client, so the foreign Origin header is the one thing that sets the
  // request apart.
  cliente.post("/impostazioni/regime", {{"nome", "Intruso"}}, {{"Origin", "http://esempio.it"}}, false);
  cliente.post("/impostazioni/tipo-contratto/transitorio/elimina", {}, {{"Origin", "http://esempio.it"}}, false);
  // "Intruso" would have been stored under the derived code intruso, so that is the code to look
  // for in both tables.
  EXPECT_FALSE(riga("SELECT 1 FROM tipi_contratto WHERE codice = 'intruso'"));
  EXPECT_FALSE(riga("SELECT 1 FROM regimi_fiscali WHERE codice = 'intruso'"));
  // A GET does not reach the endpoints.
  EXPECT_EQ(cliente.get("/impostazioni/tipo-contratto/studenti/elimina").status, 405);
  EXPECT_TRUE(riga("SELECT 1 FROM tipi_contratto WHERE codice = 'studenti'"));
}

namespace {

// The section as the settings page shows it.
class SezioneListeTest : public ::testing::Test {
 protected:
  // Before the client: it needs the server running.
  std::string prepara() {
    srv.avvia();
    return "/impostazioni/";
  }
  // Fetches the page anew at each call, so a result kept in a variable shows the section as it was
  // before later posts.
  Pagina sezione() { return cliente.get(pagina).sezione("contratti"); }

  OrologioFisso oggi{2025, 4, 15};
  ServerDiProva srv;
  // Initialising this member is what starts the server. It has to stay between srv, which it uses,
  // and cliente, which needs the server running.
  std::string pagina = prepara();
  Cliente cliente = srv.cliente();
};

// Rows of a table of the section: data-id and data-sistema, in order.
std::vector<std::pair<std::string, std::string>> righe_tabella(const Pagina& p, const std::string& id) {
  // Cuts the page down to one table, so rows of the other lists are not counted. If the id is
  // absent, substr throws out_of_range and the test fails here.
  std::string tabella = p.corpo.substr(p.corpo.find("id=\"" + id + "\""));
  tabella = tabella.substr(0, tabella.find("</table>"));
  // The data-sistema part is optional: a row without it still matches and gives an empty second
  // value.
  static const std::regex re(R"re(<tr data-id="([^"]*)"(?: data-sistema="([^"]*)")?)re");
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(tabella.begin(), tabella.end(), re); it != std::sregex_iterator(); ++it) {
    out.emplace_back((*it)[1], (*it)[2]);
  }
  return out;
}

// The address a form of the section posts to, found by a text inside it.
std::string azione_con(const Pagina& p, const std::string& dentro) {
  // Goes from the text back to the nearest "<form" before it, so the text must be inside the form
  // that is wanted, in a field or in its confirmation.
  size_t dove = p.corpo.find(dentro);
  size_t form = p.corpo.rfind("<form", dove);
  static const std::regex re(R"re(action="([^"]*)")re");
  std::smatch m;
  // Just the opening tag is searched, so an action belonging to a later form cannot be taken by
  // mistake. A tag without an action gives an empty string.
  std::string tag = p.corpo.substr(form, p.corpo.find('>', form) - form);
  return std::regex_search(tag, m, re) ? m[1].str() : "";
}

}  // namespace

TEST_F(SezioneListeTest, ElenchiEModuliDellaPagina) {
  cliente.post("/impostazioni/tipo-contratto", {{"nome", "Uso foresteria"}, {"rinnovo_anni", "1"}});
  cliente.post("/impostazioni/regime", {{"nome", "Agevolata"}, {"aliquota", "12,5"}});
  // The older variation is saved first, so the newest-first order checked below cannot come from
  // the order of insertion.
  cliente.post("/impostazioni/istat", {{"anno", "2024"}, {"mese", "12"}, {"variazione_pct", "1,3"}});
  cliente.post("/impostazioni/istat", {{"anno", "2025"}, {"mese", "3"}, {"variazione_pct", "1,7"}});
  auto s = sezione();
  ASSERT_FALSE(s.corpo.empty()) << cliente.get(pagina).corpo;

  using Righe = std::vector<std::pair<std::string, std::string>>;
  // The shipped types keep their own order, which is not alphabetical, and the added one follows
  // them.
  EXPECT_EQ(righe_tabella(s, "tipi-contratto"), (Righe{{"4+4", "1"}, {"3+2", "1"}, {"transitorio", "1"}, {"studenti", "1"},
                                                       {"breve", "1"}, {"uso_foresteria", "0"}}));
  EXPECT_EQ(righe_tabella(s, "regimi-fiscali"),
            (Righe{{"cedolare_21", "1"}, {"cedolare_10", "1"}, {"cedolare_26", "1"}, {"irpef", "1"}, {"agevolata", "0"}}));
  EXPECT_TRUE(s.contiene("12.5"));
  EXPECT_TRUE(s.contiene("Art. 2, c.1, L. 431/98"));
  // Newest variation first, with its month named.
  auto istat = righe_tabella(s, "variazioni-istat");
  // Must stop the test on failure, since istat[0] is read further down.
  ASSERT_EQ(istat.size(), 2u);
  EXPECT_LT(s.corpo.find("Marzo 2025"), s.corpo.find("Dicembre 2024"));

  EXPECT_EQ(azione_con(s, "id=\"tipo-nome\""), "/impostazioni/tipo-contratto");
  EXPECT_EQ(azione_con(s, "id=\"regime-nome\""), "/impostazioni/regime");
  EXPECT_EQ(azione_con(s, "id=\"istat-anno\""), "/impostazioni/istat");
  EXPECT_EQ(s.opzioni("istat-mese"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
  EXPECT_TRUE(s.contiene("<option value=\"1\">Gennaio</option>"));
  EXPECT_TRUE(s.contiene("<option value=\"12\">Dicembre</option>"));
  EXPECT_EQ(azione_con(s, "Eliminare il tipo di contratto «Uso foresteria»"),
            "/impostazioni/tipo-contratto/uso_foresteria/elimina");
  EXPECT_EQ(azione_con(s, "Eliminare il regime fiscale «Agevolata»"), "/impostazioni/regime/agevolata/elimina");
  const std::string elimina_istat = azione_con(s, "Eliminare la variazione ISTAT di Marzo 2025");
  // The first row is the newest, March 2025, so its data-id must be the id in the address of that
  // month's form.
  EXPECT_EQ(elimina_istat, "/impostazioni/istat/" + istat[0].first + "/elimina");

  // The addresses the page gives work.
  cliente.post(elimina_istat, {});
  // This address comes from the section read before the first deletion; removing a variation does
  // not change it.
  cliente.post(azione_con(s, "Eliminare il tipo di contratto «Uso foresteria»"), {});
  s = sezione();
  // One row fewer in each table: two variations become one, six types become five.
  EXPECT_EQ(righe_tabella(s, "variazioni-istat").size(), 1u);
  EXPECT_EQ(righe_tabella(s, "tipi-contratto").size(), 5u);
}
