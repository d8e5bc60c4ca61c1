// Short stays without HTTP: the stay form, the nights, the occupancy grid of a
// month, the safe property name of the police file, and the guest data sheet.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/services/alloggiati_file.h"
#include "velmora/services/calendario_soggiorni.h"
#include "velmora/services/scheda_ospiti.h"
#include "velmora/services/soggiorni.h"

using namespace velmora;
namespace s = velmora::soggiorni;
namespace cal = velmora::calendario_soggiorni;

namespace {

Modulo modulo(const std::vector<std::pair<std::string, std::string>>& cambi = {}) {
  std::vector<std::pair<std::string, std::string>> campi = {
      {"immobile_id", "3"}, {"data_arrivo", "2025-07-01"}, {"data_partenza", "2025-07-04"}};
  for (const auto& [nome, valore] : cambi) {
    auto it = std::find_if(campi.begin(), campi.end(), [&nome = nome](const auto& c) { return c.first == nome; });
    if (it != campi.end()) it->second = valore;
    else campi.emplace_back(nome, valore);
  }
  Modulo m;
  for (const auto& [nome, valore] : campi) m.aggiungi(nome, valore);
  return m;
}

}  // namespace

TEST(SoggiorniLettura, NottiEValoriPredefiniti) {
  auto letto = s::leggi(modulo({{"canone_totale", "1.234,50"}, {"codice_prenotazione", "  HM42 "}}));
  ASSERT_TRUE(letto) << letto.errori().front();
  EXPECT_EQ(letto->numero_notti, 3);
  EXPECT_EQ(letto->ora_arrivo, "14:00");
  EXPECT_EQ(letto->regime_fiscale, "cedolare_21");
  EXPECT_EQ(letto->stato, "confermato");
  EXPECT_DOUBLE_EQ(letto->canone_totale, 1234.5);
  EXPECT_EQ(letto->codice_prenotazione, "HM42");
  EXPECT_FALSE(letto->fonte_prenotazione);
  EXPECT_FALSE(letto->note);

  EXPECT_EQ(s::_calcola_notti("2024-02-28", "2024-03-01"), 2);
  EXPECT_EQ(s::_calcola_notti("2025-12-31", "2026-01-01"), 1);
  EXPECT_EQ(s::_calcola_notti("2025-07-04", "2025-07-01"), 0);
  EXPECT_EQ(s::_calcola_notti("2025-07-01", "01/08/2025"), 0);
}

TEST(SoggiorniLettura, OgniMotivoDiRifiuto) {
  struct Caso {
    std::vector<std::pair<std::string, std::string>> cambi;
    std::vector<std::string> messaggi;
  };
  const std::vector<Caso> casi = {
      {{{"immobile_id", ""}}, {s::OBBLIGATORI}},
      {{{"immobile_id", "abc"}, {"data_partenza", ""}}, {s::OBBLIGATORI}},
      {{{"data_partenza", "2025-07-01"}}, {s::PARTENZA_NON_SUCCESSIVA}},
      {{{"data_partenza", "2025-06-30"}}, {s::PARTENZA_NON_SUCCESSIVA}},
      {{{"data_arrivo", "2025-02-30"}}, {s::ARRIVO_NON_VALIDO}},
      {{{"immobile_id", "0"}, {"data_partenza", "4/7/2025"}}, {s::OBBLIGATORI, s::PARTENZA_NON_VALIDA}},
      {{{"ora_arrivo", "25:00"}}, {s::ORA_NON_VALIDA}},
      {{{"canone_totale", "cento"}},
       {"Prezzo totale: importo non valido; indicare un numero non negativo, ad esempio 1.234,50."}},
      {{{"canone_totale", "-10"}, {"fonte_prenotazione", "expedia"}, {"stato", "in_attesa"}},
       {"Prezzo totale: importo non valido; indicare un numero non negativo, ad esempio 1.234,50."}},
      {{{"codice_prenotazione", std::string(31, 'x')}},
       {"Codice prenotazione: testo troppo lungo (al massimo 30 caratteri)."}},
  };
  for (const auto& caso : casi) {
    auto letto = s::leggi(modulo(caso.cambi));
    EXPECT_EQ(letto.errori(), caso.messaggi) << caso.cambi.front().first << "=" << caso.cambi.front().second;
  }
}

TEST(SoggiorniIncasso, DataPredefinitaEImportoIllegibile) {
  auto i = s::leggi_incasso(Modulo{{"importo_pagato", "250,5"}, {"metodo_pagamento", "contanti"}}, "2025-07-02");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->data_pagamento, "2025-07-02");
  EXPECT_DOUBLE_EQ(i->importo_pagato, 250.5);
  EXPECT_FALSE(i->riferimento);
  auto no = s::leggi_incasso(Modulo{{"data_pagamento", "2025-13-01"}, {"importo_pagato", "x"}}, "2025-07-02");
  EXPECT_EQ(no.errori().size(), 2u);
  EXPECT_EQ(s::scadenza_ore(0), 6);
  EXPECT_EQ(s::scadenza_ore(1), 24);
}

TEST(CalendarioSoggiorni, GiorniOccupatiDallArrivoAlGiornoPrimaDellaPartenza) {
  struct Caso {
    date::Mese mese;
    std::string arrivo, partenza, fonte;
    std::map<unsigned, std::string> attesi;
  };
  const std::vector<Caso> casi = {
      {{2025, 6}, "2025-06-30", "2025-07-02", "airbnb", {{30, "Airbnb"}}},
      {{2025, 7}, "2025-06-30", "2025-07-02", "airbnb", {{1, "Airbnb"}}},
      {{2025, 7}, "2025-06-28", "2025-07-01", "booking", {}},
      {{2024, 2}, "2024-02-28", "2024-03-02", "", {{28, "Soggiorno"}, {29, "Soggiorno"}}},
      {{2025, 7}, "2025-07-30", "2025-07-30", "DIRETTO", {}},
      {{2025, 7}, "2025-07-31", "2025-09-01", "Diretto", {{31, "Diretto"}}},
      {{2025, 7}, "2025-07-01", "non-data", "altro", {}},
  };
  for (const auto& caso : casi) {
    cal::Calendario c;
    c.mese = caso.mese;
    c.giorni = caso.mese.mese == 2 ? 29 : caso.mese.mese == 6 ? 30 : 31;
    c.occ[1];
    cal::_marca_occupazione(c, 1, caso.arrivo, caso.partenza, caso.fonte);
    cal::_marca_occupazione(c, 2, caso.arrivo, caso.partenza, caso.fonte);  // an archived property: no row
    EXPECT_EQ(c.occ[1], caso.attesi) << caso.arrivo << " " << caso.partenza;
    EXPECT_EQ(c.occ.size(), 1u);
  }
}

TEST(FileAlloggiati, NomeSicuroDellImmobile) {
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"Casa Lago (Sud) #2", "Casa_Lago_Sud_2"},
      {"#@!()", "immobile"},
      {"", "immobile"},
      {std::string(40, 'a'), std::string(30, 'a')},
      {"Villa  Rosa", "Villa__Rosa"},
      {"  Baita-alta_1  ", "Baita-alta_1"},
      {"Città ../Δέλτα", "Città_Δέλτα"},
      {"Casa/../../etc", "Casaetc"},
  };
  for (const auto& [nome, atteso] : casi) EXPECT_EQ(alloggiati::_nome_sicuro(nome), atteso) << nome;
  EXPECT_EQ(alloggiati::nome_file_txt("2025-07-01", "Casa Lago (Sud) #2"), "alloggiati_2025-07-01_Casa_Lago_Sud_2.txt");
}

// Names come back in their written form, not in the lists' capitals.
TEST(SchedaOspiti, CodiciTornanoNomiEVuotiDiventanoTrattini) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui_script(R"sql(
    INSERT INTO comuni (codice, nome, provincia) VALUES ('412058091', 'ROMA', 'RM');
    INSERT INTO codici_stati_alloggiati (codice, nome_stato) VALUES ('100000215', 'FRANCIA'), ('100000100', 'ITALIA');
    INSERT INTO tipi_documento (codice, descrizione) VALUES ('PASOR', 'PASSAPORTO ORDINARIO');
    INSERT INTO ospiti (id, cognome, nome, sesso, data_nascita, provincia_nascita, stato_nascita_cod,
                        cittadinanza_cod, tipo_documento, numero_documento, luogo_rilascio_cod)
      VALUES (1, 'Dupont & <Fils>', 'Claire', 'f', '1990-04-12', 'ee', '100000215', '100000215', 'PASOR', 'FR1', '999999999'),
             (2, 'Rossi', 'Mario', NULL, '12/05/1980', 'RM', NULL, NULL, NULL, NULL, '412058091');
  )sql");
  auto estera = scheda_ospiti::record_ospite(*db, *db->query_one("SELECT * FROM ospiti WHERE id = 1"), "capo_gruppo");
  auto italiano = scheda_ospiti::record_ospite(*db, *db->query_one("SELECT * FROM ospiti WHERE id = 2"), "x");
  auto valori = [](const scheda_ospiti::RecordOspite& r) {
    std::vector<std::string> v;
    for (const auto& voce : r) v.push_back(voce.valore);
    return v;
  };
  EXPECT_EQ(valori(estera), (std::vector<std::string>{"Capo gruppo", "Dupont & <Fils>", "Claire", "Femmina",
                                                      "12/04/1990", "Francia", "EE", "Francia",
                                                      "PASSAPORTO ORDINARIO", "FR1", "999999999"}));
  EXPECT_EQ(valori(italiano), (std::vector<std::string>{"x", "Rossi", "Mario", "", "12/05/1980", "", "RM", "", "",
                                                        "", "Roma (RM)"}));
  ASSERT_EQ(estera.size(), 11u);
  EXPECT_STREQ(estera[6].etichetta, "Provincia (EE se estero)");

  auto pdf = tmp.percorso() / "uscita" / "scheda.pdf";
  scheda_ospiti::genera_alloggiati_pdf(pdf, "Casa & Mare", "2025-07-01", "2025-07-04", "3", {estera, italiano});
  std::string testo = test::testo_pdf(pdf);
  EXPECT_EQ(test::info_pdf(pdf, "Title"), "Dati Alloggiati Web");
  for (const char* atteso : {"Dati per Alloggiati Web", "Immobile: Casa & Mare — Arrivo: 01/07/2025 · Partenza: 04/07/2025 · Notti: 3",
                             "Ospite 1: Dupont & <Fils> Claire", "Ospite 2: Rossi Mario", "Luogo rilascio doc.",
                             "Documento generato da Velmora il "}) {
    EXPECT_NE(testo.find(atteso), std::string::npos) << atteso << "\n" << testo;
  }
  // Six empty values of the second guest, each printed as a dash.
  size_t trattini = 0;
  for (size_t p = testo.find("—"); p != std::string::npos; p = testo.find("—", p + 1)) ++trattini;
  EXPECT_EQ(trattini, 1u + 5u);
}
