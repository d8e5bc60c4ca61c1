// Pages rendered by the frame: the layout around the page, partials, filters,
// the values and navigation entries the groups register, concurrent renderings.
#include <gtest/gtest.h>

#include <thread>

#include "support/supporto.h"
#include "velmora/server/interno.h"

using namespace velmora::server;
using velmora::test::CartellaTemporanea;
using velmora::test::scrivi_file;

namespace {

// For routes that only need to be registered; no test here requests them.
Risposta nulla(Richiesta&) { return Risposta{}; }

// Builds a small App over templates written to a temporary folder and passes requests straight to
// its handler, so no server has to be listening.
class PaginaTest : public ::testing::Test {
 protected:
  // The order matters twice. Templates must be on disk before the App is built, because its
  // constructor reads and checks them, and routes must be registered before the navigation entries
  // that name them, because an unknown page is refused.
  void SetUp() override {
    fs::path t = tmp.percorso();
    // Inside the nav section `titolo` is the entry's title, outside it the page's. The content
    // uses triple braces because it is already HTML and must not be escaped again.
    scrivi_file(t / "layout.html",
                "<title>{{titolo}}</title><p id=\"proprietario\">{{nome_proprietario}}</p>"
                "<nav>{{#nav}}[{{titolo}}|{{url}}{{#attivo}}|attivo{{/attivo}}{{#badge}}|{{badge}}{{/badge}}]{{/nav}}</nav>"
                "<main>{{{contenuto}}}</main>");
    // euro, data_it and mese_it are filters written as sections: they rework the text they
    // enclose. `totale.netto` reaches into a nested object and {{.}} stands for the current list
    // item.
    scrivi_file(t / "pagina.html",
                "<h1>{{nome_proprietario}}</h1>"
                "<ul>{{#righe}}{{> _riga.html}}{{/righe}}</ul>"
                "<p id=\"lento\">{{#data_it}}dal {{inizio}}{{/data_it}}</p>"
                "<p id=\"punto\">{{#euro}}{{ totale.netto }}{{/euro}}</p>"
                "<p id=\"nomi\">{{#nomi}}{{.}};{{/nomi}}</p>");
    scrivi_file(t / "_riga.html", "<li>{{#euro}}{{importo}}{{/euro}} {{#mese_it}}{{mese}}{{/mese_it}}{{> _nota.html}}</li>");
    scrivi_file(t / "_nota.html", "{{#nota}} ({{nota}}){{/nota}}");
    app = std::make_unique<App>(t, t, "chiave");
    app->gruppo("dashboard", "")
        .get("index", "/", [](Richiesta& req) { return render(req, "pagina.html", pagina()); })
        .get("risorse", "/risorse", nulla)
        .get("apri_url", "/sys/apri-url", nulla);
    // The page sets its own `nome_proprietario` to compete with the shared value of the same name
    // registered below.
    app->gruppo("pagamenti", "/pagamenti").get("scadenzario", "/", [](Richiesta& req) {
      return render(req, "pagina.html", {{"titolo", "Pagamenti"}, {"nome_proprietario", "della pagina"}});
    });
    // Reads the member when the value is asked for, so a test can change `ritardi` between two
    // requests and see the new badge.
    app->valore_globale("badge_ritardi", [this](Richiesta&) { return ritardi; });
    app->valore_globale("nome_proprietario", [](Richiesta&) { return "Anna & Co"; });
    app->voce_navigazione("Casa", "dashboard.index");
    app->voce_navigazione("Pagamenti", "pagamenti.scadenzario", "badge_ritardi");
  }

  // Each row tries something different: a good amount with a note to escape, an amount that isn't
  // a number with markup in the month, and a missing amount with a month that doesn't exist.
  static Json pagina() {
    return {{"titolo", "Casa"},
            {"righe",
             {{{"importo", 1234.5}, {"mese", "2025-01"}, {"nota", "<b>"}},
              {{"importo", "abc"}, {"mese", "x<y&z-02"}},
              {{"mese", "2025-13"}}}},
            {"inizio", "2025-01-05"},
            {"totale", {{"netto", 0.125}}},
            {"nomi", {"a<b", "c"}}};
  }

  // Returns the body alone. The request is local to the call, which lets several threads use this
  // method at once.
  std::string get(const std::string& percorso) {
    Richiesta req;
    req.metodo = "GET";
    req.percorso = percorso;
    return app->impl().gestisci(req).corpo;
  }

  // Declared before `app` so that it outlives it, as the App is built on this folder.
  CartellaTemporanea tmp;
  std::unique_ptr<App> app;
  int ritardi = 0;
};

TEST_F(PaginaTest, LayoutPartialEFiltri) {
  std::string html = get("/");
  EXPECT_NE(html.find("<title>Casa</title>"), std::string::npos) << html;
  // Partials, nested too, inside a list; filters on a single value and on a longer text.
  EXPECT_NE(html.find("<ul><li>€ 1.234,50 Gennaio 2025 (&lt;b&gt;)</li>"
                      "<li>€ 0,00 Febbraio x&lt;y&amp;z</li>"
                      "<li>€ 0,00 2025-13</li></ul>"),
            std::string::npos)
      << html;
  // The text in the filter is more than a bare date, so it comes out unchanged.
  EXPECT_NE(html.find("<p id=\"lento\">dal 2025-01-05</p>"), std::string::npos) << html;
  // 0.125 is exactly halfway between two cents and goes to the even one, 0,12.
  EXPECT_NE(html.find("<p id=\"punto\">€ 0,12</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<p id=\"nomi\">a&lt;b;c;</p>"), std::string::npos) << html;
}

TEST_F(PaginaTest, ValoriENavigazioneDeiGruppi) {
  std::string casa = get("/");
  // `ritardi` is still 0 here, and a badge of 0 is not shown.
  EXPECT_NE(casa.find("<nav>[Casa|/|attivo][Pagamenti|/pagamenti/]</nav>"), std::string::npos) << casa;
  EXPECT_NE(casa.find("<h1>Anna &amp; Co</h1>"), std::string::npos) << casa;
  ritardi = 3;
  std::string pagamenti = get("/pagamenti/");
  EXPECT_NE(pagamenti.find("<nav>[Casa|/][Pagamenti|/pagamenti/|attivo|3]</nav>"), std::string::npos) << pagamenti;
  // The page's own value wins inside the page; the layout keeps the shared one.
  EXPECT_NE(pagamenti.find("<h1>della pagina</h1>"), std::string::npos) << pagamenti;
  EXPECT_NE(pagamenti.find("<p id=\"proprietario\">Anna &amp; Co</p>"), std::string::npos) << pagamenti;
  // An entry for a page nobody registered is refused when it is added.
  EXPECT_THROW(app->voce_navigazione("Report", "report.index"), std::logic_error);
}

// Eight threads render the same page 50 times each. Each counts differences in its own element of
// `diverse`, which is read only after the joins, so the test needs no lock.
TEST_F(PaginaTest, PagineRenderizzateInsiemeDaPiuThread) {
  const std::string attesa = get("/");
  std::vector<std::thread> thread;
  std::vector<int> diverse(8, 0);
  for (size_t t = 0; t < diverse.size(); ++t) {
    thread.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) diverse[t] += get("/") != attesa;
    });
  }
  for (auto& t : thread) t.join();
  for (int d : diverse) EXPECT_EQ(d, 0);
}

TEST(Modelli, TemplateNonValidoFermaLaCostruzione) {
  struct Caso {
    const char* nome;
    std::string pagina;
  };
  const Caso casi[] = {
      {"sezione aperta", "{{#righe}}senza fine"},
      {"partial inesistente", "{{> _manca.html}}"},
      {"partial che include se stesso", "{{> _giro.html}}"},
  };
  for (const auto& c : casi) {
    CartellaTemporanea tmp;
    scrivi_file(tmp.percorso() / "layout.html", "<main>{{{contenuto}}}</main>");
    // Written in each case though only the third includes it. The error must name rotta.html, the
    // page, and not the partial.
    scrivi_file(tmp.percorso() / "_giro.html", "{{> _giro.html}}");
    scrivi_file(tmp.percorso() / "rotta.html", c.pagina);
    try {
      App app(tmp.percorso(), tmp.percorso(), "chiave");
      // Reached only if the constructor accepted the broken template.
      ADD_FAILURE() << c.nome;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("rotta.html"), std::string::npos) << c.nome << ": " << e.what();
    }
  }
}

// A name without a value prints nothing and counts as false for a section, so its inverted section
// is written instead. An inner section stays hidden when the outer one is off, even if its own
// value is set.
TEST(RigheHtml, ValoriSezioniEEscape) {
  struct Caso {
    const char* modello;
    std::vector<std::pair<std::string, std::string>> valori;
    const char* attesa;
  };
  const Caso casi[] = {
      {"<td>{{nome}}</td>", {{"nome", "Rossi & <Figli> \"A\" 'B'"}},
       "<td>Rossi &amp; &lt;Figli&gt; &quot;A&quot; &apos;B&apos;</td>"},
      {"<td>{{{celle}}}</td>", {{"celle", "<b>già scritto</b>"}}, "<td><b>già scritto</b></td>"},
      {"<td>{{ nome }}{{! a note }}</td>", {{"nome", "x"}}, "<td>x</td>"},
      {"{{#pagato}}il {{data}}{{/pagato}}{{^pagato}}da pagare{{/pagato}}", {{"pagato", "1"}, {"data", "01/02/2027"}},
       "il 01/02/2027"},
      {"{{#pagato}}il {{data}}{{/pagato}}{{^pagato}}da pagare{{/pagato}}", {{"data", "01/02/2027"}}, "da pagare"},
      {"{{#a}}A{{#b}}B{{/b}}{{^b}}-{{/b}}{{/a}}.", {{"a", "1"}}, "A-."},
      {"{{#a}}A{{#b}}B{{/b}}{{/a}}.", {{"b", "1"}}, "."},
      {"<td>{{manca}}</td>", {{"altro", "ignorato"}}, "<td></td>"},
      // Out of the template's order, and a name set twice: the last value counts.
      {"{{a}}-{{b}}-{{c}}", {{"c", "3"}, {"a", "1"}, {"b", "x"}, {"b", "2"}}, "1-2-3"},
  };
  for (const auto& c : casi) {
    ModelloRiga modello(c.modello);
    RigheHtml righe(modello);
    // Values are set in any order first; riga() then writes the row and prendi() hands over the
    // text.
    for (const auto& [nome, valore] : c.valori) righe.testo(nome, valore);
    righe.riga();
    EXPECT_EQ(righe.prendi(), c.attesa) << c.modello;
  }
}

// riga() clears the values, so the second row doesn't inherit the note "prima". se() with true
// stores a value that prints as 1, which is why the third row shows 1 and an empty id.
TEST(RigheHtml, OgniRigaRipartiDaValoriVuoti) {
  ModelloRiga modello("<tr data-id=\"{{id}}\">{{#nota}}{{nota}}{{/nota}}</tr>");
  RigheHtml righe(modello);
  righe.numero("id", 1).testo("nota", "prima").riga();
  righe.numero("id", 2).riga();
  righe.se("nota", true).riga();
  EXPECT_EQ(righe.prendi(), "<tr data-id=\"1\">prima</tr><tr data-id=\"2\"></tr><tr data-id=\"\">1</tr>");
  EXPECT_TRUE(righe.vuote());

  // A row written elsewhere leaves the writer's own rows alone.
  std::string altrove = "<tbody>";
  righe.numero("id", 3).riga();
  // Appends to the given string and leaves row 3 waiting in the writer, where prendi() finds it
  // alone.
  righe.numero("id", 4).riga(altrove);
  EXPECT_EQ(altrove, "<tbody><tr data-id=\"4\"></tr>");
  EXPECT_EQ(righe.prendi(), "<tr data-id=\"3\"></tr>");
}

TEST(RigheHtml, ModelloNonValido) {
  for (const char* testo : {"{{#a}}senza fine", "{{/a}}", "{{#a}}{{/b}}", "{{> _altro.html}}", "{{.}}", "{{nome"}) {
    // The braces matter: with parentheses the statement would declare a new variable named `testo`
    // instead of building a model from the text.
    EXPECT_THROW(ModelloRiga{testo}, std::runtime_error) << testo;
  }
}

TEST(RigheHtml, PartialDellaCartellaComeRiga) {
  CartellaTemporanea tmp;
  scrivi_file(tmp.percorso() / "layout.html", "<main>{{{contenuto}}}</main>");
  scrivi_file(tmp.percorso() / "_cella.html", "<td>{{> _testo.html}}</td>");
  scrivi_file(tmp.percorso() / "_testo.html", "{{testo}}");
  scrivi_file(tmp.percorso() / "_lista.html", "{{#righe}}senza fine");
  // The broken _lista.html doesn't stop this constructor; its error appears only when riga() asks
  // for that partial, as for one that doesn't exist.
  Modelli modelli(tmp.percorso());
  RigheHtml celle(modelli.riga("_cella.html"));
  celle.testo("testo", "a<b").riga();
  EXPECT_EQ(celle.prendi(), "<td>a&lt;b</td>");
  EXPECT_THROW(modelli.riga("_lista.html"), std::runtime_error);
  EXPECT_THROW(modelli.riga("_manca.html"), std::runtime_error);
}

}  // namespace
