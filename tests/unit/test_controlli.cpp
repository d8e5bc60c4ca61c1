// The shared readers and checks of the forms, folding for comparison, and the
// list search built on it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/supporto.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/piega.h"
#include "velmora/services/controlli.h"
#include "velmora/services/elenchi.h"
#include "velmora/services/inquilini.h"

using namespace velmora;
namespace k = velmora::controlli;

// The cases of tests/support/importi.json, which the page scripts' reader runs too.
TEST(Controlli, LetturaImporti) {
  std::ifstream file(std::string(VELMORA_SORGENTI) + "/tests/support/importi.json");
  ASSERT_TRUE(file) << "tests/support/importi.json non leggibile";
  const auto tabella = nlohmann::json::parse(file);
  // An empty table would let the loop below pass without checking a single case.
  ASSERT_FALSE(tabella.at("casi").empty());
  for (const auto& c : tabella.at("casi")) {
    const std::string testo = c.at("testo");
    // A null "valore" marks text the reader must refuse, so it becomes nullopt. Other results must
    // match exactly, with no tolerance.
    const std::optional<double> atteso =
        c.at("valore").is_null() ? std::nullopt : std::optional<double>(c.at("valore").get<double>());
    EXPECT_EQ(leggi_importo(testo), atteso) << "«" << testo << "»";
  }
  // Hundreds of digits read as a finite number: the field checks refuse it by size.
  EXPECT_TRUE(std::isfinite(*leggi_importo(std::string(300, '9'))));
}

TEST(Controlli, CampiDelModuloConMessaggioCheNominaIlCampo) {
  // Fixes today at 15 June 2025, which the birth date rows depend on: 2025-06-15 is today and
  // passes, 2025-06-16 is tomorrow and is refused.
  orologio::imposta_per_test(test::istante_locale(2025, 6, 15));
  // One text with the outcome expected from each of four checks. nascita_ok counts only where
  // data_ok is true; on the other rows its value is not compared.
  struct Caso {
    const char* valore;
    bool data_ok, nascita_ok, importo_ok, percentuale_ok;
  };
  const std::vector<Caso> casi = {
      {"2020-02-29", true, true, false, false},  {"2025-06-15", true, true, false, false},
      {"2025-06-16", true, false, false, false}, {"2021-02-29", false, true, false, false},
      {"31/02/2020", false, true, false, false}, {"ieri", false, true, false, false},
      {"1.234,50", false, true, true, false},    {"100", false, true, true, true},
      {"100,01", false, true, true, false},      {"-1", false, true, false, false},
      {"99999999999999", false, true, false, false},
  };
  for (const auto& c : casi) {
    Modulo m{{"x", c.valore}};
    // Each check gets its own Verifica, because messages collect in the object and ok() would
    // otherwise still report an earlier failure on the same text.
    k::Verifica v(m);
    auto data = v.data("x", "Data");
    EXPECT_EQ(v.ok(), c.data_ok) << c.valore;
    EXPECT_EQ(data.has_value(), c.data_ok) << c.valore;
    if (!c.data_ok) {
      EXPECT_EQ(v.messaggi().front(), Motivo("x", k::data_non_valida("Data")));
    }

    k::Verifica n(m);
    n.non_futura(std::string(c.valore), "Data di nascita");
    if (c.data_ok) {
      EXPECT_EQ(n.ok(), c.nascita_ok) << c.valore;
    }

    k::Verifica i(m);
    i.importo("x", "Rendita catastale");
    EXPECT_EQ(i.ok(), c.importo_ok) << c.valore;
    if (!c.importo_ok) {
      EXPECT_EQ(i.messaggi(), (std::vector<Motivo>{{"x", k::importo_non_valido("Rendita catastale")}}));
    }

    // The upper bound is included: 100 passes and 100,01 does not, though both are accepted as
    // amounts above.
    k::Verifica p(m);
    p.percentuale("x", "Aliquota IMU");
    EXPECT_EQ(p.ok(), c.percentuale_ok) << c.valore;
  }
  // Empty fields are not refused; lengths count characters, not bytes.
  Modulo m{{"vuoto", " "}, {"note", std::string(10, 'a')}, {"nome", "àààà"}};
  k::Verifica v(m);
  EXPECT_EQ(v.importo("vuoto", "A"), std::nullopt);
  EXPECT_EQ(v.data("vuoto", "B"), std::nullopt);
  // Ten letters exceed the limit of 9, so Note is refused. The four accented letters take 8 bytes
  // in UTF-8 but count as 4, which is exactly the limit of Nome and passes.
  const k::Limite limiti[] = {{"note", "Note", 9}, {"nome", "Nome", 4}};
  v.lunghezze(limiti);
  EXPECT_EQ(v.messaggi(), (std::vector<Motivo>{{"note", k::troppo_lungo("Note", 9)}}));
  // Clears the fixed instant, which lives outside this test and would otherwise reach later tests
  // in the same process.
  orologio::imposta_per_test(std::nullopt);
}

TEST(Piega, CasoEAccentiInOgniScrittura) {
  // A letter may fold to two, as ß to ss, so folded text can differ in length. Ł keeps its stroke,
  // since Unicode gives it no decomposition into a letter and a mark.
  const std::vector<std::pair<const char*, const char*>> casi = {
      {"Rossi", "rossi"},       {"MÜLLER", "muller"}, {"Müller", "muller"},   {"Anna", "anna"},
      {"Анна", "анна"},         {"Ёлка", "елка"},     {"Straße", "strasse"},  {"Ελένη", "ελενη"},
      {"Nicolò D'Alì", "nicolo d'ali"}, {"ﬁle", "file"}, {"Łukasz", "łukasz"},
  };
  for (const auto& [testo, atteso] : casi) EXPECT_EQ(piega(testo), atteso) << testo;
}

TEST(Ricerca, OgniParolaInQualcheColonnaSenzaCasoNeAccenti) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui_script(R"sql(
    INSERT INTO inquilini (cognome, nome, codice_fiscale) VALUES ('Rossi', 'Marco', 'RSSMRC80A01H501X');
    INSERT INTO inquilini (cognome, nome) VALUES ('Rossi', 'Anna');
    INSERT INTO inquilini (cognome, nome) VALUES ('Esposito', 'Anna');
    INSERT INTO inquilini (cognome, nome) VALUES ('Müller', 'Jörg');
    INSERT INTO inquilini (cognome, nome) VALUES ('Иванова', 'Анна');
    INSERT INTO inquilini (cognome, nome) VALUES ('De Luca', 'Niccolò');
  )sql");
  // Names are expected in list order, not in order of insertion: Rossi Anna precedes Rossi Marco
  // although she was added after him. Words may match in different columns, but each must match,
  // so "rossi bianchi" finds nothing though two rows hold Rossi.
  const std::vector<std::pair<const char*, std::vector<std::string>>> casi = {
      {"Rossi Marco", {"Rossi Marco"}},
      {"marco rossi", {"Rossi Marco"}},
      {"  esposito   anna ", {"Esposito Anna"}},
      {"anna", {"Esposito Anna", "Rossi Anna"}},  // Latin letters, not the Cyrillic "Анна"
      {"muller", {"Müller Jörg"}},
      {"MÜLLER jorg", {"Müller Jörg"}},
      {"анна", {"Иванова Анна"}},
      {"АННА иванова", {"Иванова Анна"}},
      {"de luca niccolo", {"De Luca Niccolò"}},
      {"rssmrc", {"Rossi Marco"}},  // a part of the fiscal code
      {"ro_si", {"Rossi Anna", "Rossi Marco"}},  // the user's _ is a wildcard, as before
      {"rossi bianchi", {}},
  };
  for (const auto& [testo, attesi] : casi) {
    elenchi::Ricerca r{.testo = testo};
    std::vector<std::string> trovati;
    // The limit of 100 is well above the six rows inserted, so the list comes back whole and its
    // size can be compared with the separate count below.
    for (const auto& riga : elenchi::righe(*db, inquilini::ELENCO, r, 0, 100)) {
      trovati.push_back(riga.testo("cognome") + " " + riga.testo("nome"));
    }
    EXPECT_EQ(trovati, attesi) << testo;
    EXPECT_EQ(elenchi::conta(*db, inquilini::ELENCO, r), static_cast<long long>(attesi.size())) << testo;
  }
}
