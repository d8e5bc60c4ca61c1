// Tourist tax: the tax of a stay from a comune's rules, the figures of a
// period, overlapping rules, the rule form, and the store's returns.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/database.h"
#include "velmora/services/imposta_soggiorno.h"

using namespace velmora;
namespace is = velmora::imposta_soggiorno;

namespace {

is::Regola regola(std::string dal, std::string al, long long cent) {
  is::Regola r;
  r.dal = std::move(dal);
  r.al = std::move(al);
  r.tariffa_cent = cent;
  return r;
}

is::OspiteImposta ospite(std::string nome, std::string nascita, std::string esenzione = "") {
  return {std::move(nome), std::move(nascita), std::move(esenzione)};
}

is::SoggiornoImposta soggiorno(std::string arrivo, std::string partenza, std::vector<is::OspiteImposta> ospiti,
                               std::string canale = "diretto") {
  is::SoggiornoImposta s;
  s.arrivo = std::move(arrivo);
  s.partenza = std::move(partenza);
  s.ospiti = std::move(ospiti);
  s.canale = std::move(canale);
  return s;
}

const std::vector<is::OspiteImposta> DUE_ADULTI = {ospite("Rossi Anna", "1980-05-02"),
                                                   ospite("Rossi Marco", "1978-11-30")};

}  // namespace

// Rule: € 2,00 a person a night, at most 5 consecutive nights taxed, under-14s
// exempt. A family of four for 7 nights: the two adults pay 5 nights each, the
// two children nothing; the adults' sixth and seventh nights are past the cap.
TEST(ImpostaSoggiornoCalcolo, FamigliaConLimiteDiNottiEMinori) {
  is::Regole regole;
  auto r = regola("2027-01-01", "", 200);
  r.max_notti = 5;
  r.esenti_sotto = 14;
  regole.periodi = {r};
  auto s = soggiorno(
      "2027-07-01", "2027-07-08",
      {ospite("Bianchi Luca", "1985-03-10"), ospite("Bianchi Sara", "1987-09-21"), ospite("Bianchi Leo", "2015-01-04"),
       // 14 the day after arrival: age is taken at arrival, so still exempt.
       ospite("Bianchi Ada", "2013-07-02")});
  auto c = is::calcola(regole, s);
  EXPECT_FALSE(c.regole_mancanti());
  EXPECT_EQ(c.presenze_tassate, 10);
  EXPECT_EQ(c.dovuto_cent, 2000);
  EXPECT_EQ(c.host_cent(), 2000);
  EXPECT_EQ(c.piattaforma_cent(), 0);
  const std::map<std::string, long long> esenti = {{is::motivo_sotto(14), 14}, {is::motivo_oltre(5), 4}};
  EXPECT_EQ(c.esenti, esenti);
  ASSERT_EQ(c.tratti.size(), 1u);
  EXPECT_EQ(c.tratti[0].presenze, 10);
  EXPECT_TRUE(c.avvisi.empty());
}

// Rules: € 1,50 until 31/03/2027, € 2,50 from 01/04/2027. Two adults from
// 30/03 to 02/04: two nights at the old rate, one at the new, in two parts.
TEST(ImpostaSoggiornoCalcolo, CambioDiTariffaDuranteIlSoggiorno) {
  is::Regole regole;
  regole.periodi = {regola("2027-01-01", "2027-03-31", 150), regola("2027-04-01", "", 250)};
  auto c = is::calcola(regole, soggiorno("2027-03-30", "2027-04-02", DUE_ADULTI));
  EXPECT_EQ(c.dovuto_cent, 2 * 2 * 150 + 2 * 250);
  ASSERT_EQ(c.tratti.size(), 2u);
  EXPECT_EQ(c.tratti[0].dal, "2027-03-30");
  EXPECT_EQ(c.tratti[0].al, "2027-03-31");
  EXPECT_EQ(c.tratti[0].importo_cent, 600);
  EXPECT_EQ(c.tratti[1].dal, "2027-04-01");
  EXPECT_EQ(c.tratti[1].importo_cent, 500);
  // The cap counts the stay's nights, not the rule's: a new rule with a cap of
  // 1 taxes nothing on the stay's third night.
  auto con_limite = regola("2027-04-01", "", 250);
  con_limite.max_notti = 1;
  regole.periodi[1] = con_limite;
  EXPECT_EQ(is::calcola(regole, soggiorno("2027-03-30", "2027-04-02", DUE_ADULTI)).dovuto_cent, 600);
}

// Rule: € 2,00 a night for everyone. Two adults from 29/06 to 02/07: the
// nights of 29 and 30 June belong to the second quarter's return, the night of
// 1 July to the third's.
TEST(ImpostaSoggiornoCalcolo, SoggiornoACavalloDiDueTrimestri) {
  is::Regole regole;
  regole.periodi = {regola("2027-01-01", "", 200)};
  std::vector<is::Calcolo> calcoli = {is::calcola(regole, soggiorno("2027-06-29", "2027-07-02", DUE_ADULTI))};
  auto t2 = *is::periodo("2027-T2");
  auto t3 = *is::periodo("2027-T3");
  EXPECT_EQ(t2.dal, "2027-04-01");
  EXPECT_EQ(t2.al, "2027-06-30");
  auto r2 = is::riepiloga(calcoli, t2.dal, t2.al);
  auto r3 = is::riepiloga(calcoli, t3.dal, t3.al);
  EXPECT_EQ(r2.presenze_tassate, 4);
  EXPECT_EQ(r2.dovuto_cent, 800);
  EXPECT_EQ(r3.presenze_tassate, 2);
  EXPECT_EQ(r3.dovuto_cent, 400);
  EXPECT_EQ(r2.dovuto_cent + r3.dovuto_cent, calcoli[0].dovuto_cent);
  // A monthly comune splits the same way at the month's end.
  auto giugno = *is::periodo("2027-06");
  EXPECT_EQ(giugno.al, "2027-06-30");
  EXPECT_EQ(is::riepiloga(calcoli, giugno.dal, giugno.al).dovuto_cent, 800);
}

// Rule: € 3,00 a night; Airbnb collects the tax in the comune for stays
// arriving from 01/05/2027. An Airbnb stay arriving before it is the host's to
// collect, one arriving after is the platform's; a Booking.com stay stays the host's.
TEST(ImpostaSoggiornoCalcolo, PiattaformaCheRiscuoteDaUnaData) {
  is::Regole regole;
  regole.periodi = {regola("2027-01-01", "", 300)};
  regole.piattaforme = {{"airbnb", "2027-05-01"}};
  struct Caso {
    const char* arrivo;
    const char* canale;
    std::string riscossore;
  };
  const Caso casi[] = {
      {"2027-04-30", "airbnb", is::HOST}, {"2027-05-01", "airbnb", "airbnb"}, {"2027-05-10", "booking", is::HOST}};
  std::vector<is::Calcolo> calcoli;
  for (const auto& k : casi) {
    auto c = is::calcola(regole,
                         soggiorno(k.arrivo, is::periodo("2027-05")->al, {ospite("Neri Ugo", "1990-01-01")}, k.canale));
    EXPECT_EQ(c.riscossore, k.riscossore) << k.arrivo << " " << k.canale;
    calcoli.push_back(c);
  }
  EXPECT_EQ(calcoli[0].host_cent(), 31 * 300);  // 30 April to 30 May
  EXPECT_EQ(calcoli[1].piattaforma_cent(), 30 * 300);
  EXPECT_EQ(calcoli[1].host_cent(), 0);
  auto r = is::riepiloga(calcoli, "2027-05-01", "2027-05-31");
  EXPECT_EQ(r.riscosso.at("airbnb"), 30 * 300);
  EXPECT_EQ(r.riscosso.at(is::HOST), (30 + 21) * 300);  // May only: the night of 30 April is not in it
}

// Rule: € 2,00, under-14s and guests from 70 exempt. A guest whose birth date
// is missing or unreadable is taxed and named in a warning, never exempted.
TEST(ImpostaSoggiornoCalcolo, OspiteSenzaDataDiNascitaTassato) {
  is::Regole regole;
  auto r = regola("2027-01-01", "", 200);
  r.esenti_sotto = 14;
  r.esenti_da = 70;
  regole.periodi = {r};
  auto c = is::calcola(regole, soggiorno("2027-08-01", "2027-08-03",
                                         {ospite("Verdi Ivo", ""), ospite("Verdi Ada", "31/12/2020"),
                                          ospite("Verdi Elsa", "1957-08-01"), ospite("Verdi Bruno", "1957-08-02")}));
  EXPECT_EQ(c.presenze_tassate, 2 * 3);  // Ivo, Ada and Bruno (69 at arrival)
  EXPECT_EQ(c.dovuto_cent, 1200);
  ASSERT_EQ(c.avvisi.size(), 2u);
  EXPECT_NE(c.avvisi[0].find("Verdi Ivo"), std::string::npos);
  EXPECT_NE(c.avvisi[1].find("Verdi Ada"), std::string::npos);
  EXPECT_EQ(c.esenti.at(is::motivo_da(70)), 2);
  // No guests yet: nothing due, and the page is told why.
  c = is::calcola(regole, soggiorno("2027-08-01", "2027-08-03", {}));
  EXPECT_EQ(c.dovuto_cent, 0);
  EXPECT_EQ(c.avvisi, (std::vector<std::string>{is::SENZA_OSPITI}));
}

// A cancelled stay owes nothing and has no nights in any return.
TEST(ImpostaSoggiornoCalcolo, SoggiornoDisdettoNonDeveNulla) {
  is::Regole regole;
  regole.periodi = {regola("2027-01-01", "", 200)};
  auto s = soggiorno("2027-02-01", "2027-02-05", DUE_ADULTI);
  s.cancellato = true;
  auto c = is::calcola(regole, s);
  EXPECT_EQ(c.dovuto_cent, 0);
  EXPECT_TRUE(c.notti.empty());
  EXPECT_EQ(is::riepiloga({c}, "2027-01-01", "2027-03-31").presenze_tassate, 0);
}

// Nights no rule covers are listed, never taxed at zero in silence; the
// dwelling's category takes its own rule before the comune's general one.
TEST(ImpostaSoggiornoCalcolo, NottiSenzaRegoleECategoria) {
  is::Regole regole;
  auto hotel = regola("2027-01-01", "", 500);
  hotel.categoria = "4 stelle";
  regole.periodi = {regola("2027-01-01", "2027-01-31", 100), hotel};
  auto s = soggiorno("2027-01-30", "2027-02-02", DUE_ADULTI);
  auto c = is::calcola(regole, s);
  EXPECT_TRUE(c.regole_mancanti());
  EXPECT_EQ(c.notti_senza_regole, (std::vector<std::string>{"2027-02-01"}));
  EXPECT_EQ(c.dovuto_cent, 2 * 2 * 100);
  s.categoria = "4 stelle";
  c = is::calcola(regole, s);
  EXPECT_FALSE(c.regole_mancanti());
  EXPECT_EQ(c.dovuto_cent, 3 * 2 * 500);
  EXPECT_TRUE(is::calcola(is::Regole{}, s).regole_mancanti());
}

// A reason chosen for a guest exempts only when the comune admits it:
// residents when its rule says so, other reasons when the landlord named them.
TEST(ImpostaSoggiornoCalcolo, MotiviDiEsenzioneAmmessi) {
  is::Regole regole;
  regole.periodi = {regola("2027-01-01", "", 200)};
  regole.motivi = {"Accompagnatore di paziente"};
  auto s = soggiorno("2027-03-01", "2027-03-02",
                     {ospite("Gialli A", "1980-01-01", is::MOTIVO_RESIDENTE),
                      ospite("Gialli B", "1980-01-01", "Accompagnatore di paziente"),
                      ospite("Gialli C", "1980-01-01", "Forze dell'ordine in servizio")});
  auto c = is::calcola(regole, s);
  EXPECT_EQ(c.presenze_tassate, 2);  // the resident (not exempt here) and C (reason not named)
  EXPECT_EQ(c.esenti, (std::map<std::string, long long>{{"Accompagnatore di paziente", 1}}));
  regole.periodi[0].residenti_esenti = true;
  EXPECT_EQ(is::calcola(regole, s).presenze_tassate, 1);
}

TEST(ImpostaSoggiornoRegole, SovrapposizioniRifiutateColPeriodo) {
  std::vector<is::Regola> esistenti = {regola("2027-01-01", "2027-06-30", 100), regola("2027-07-01", "", 200)};
  struct Caso {
    is::Regola nuova;
    std::string periodo;  // named in the refusal; "" when accepted
  };
  auto categoria = regola("2027-03-01", "", 300);
  categoria.categoria = "B&B";
  const Caso casi[] = {
      {regola("2026-12-01", "2027-01-01", 100), "dal 01/01/2027 al 30/06/2027"},
      {regola("2028-01-01", "", 100), "dal 01/07/2027 in poi"},
      {regola("2026-01-01", "2026-12-31", 100), ""},
      {categoria, ""},
  };
  for (const auto& k : casi) {
    auto msg = is::sovrapposizione(esistenti, k.nuova);
    if (k.periodo.empty()) {
      EXPECT_FALSE(msg) << *msg;
    } else {
      ASSERT_TRUE(msg) << k.nuova.dal;
      EXPECT_NE(msg->find(k.periodo), std::string::npos) << *msg;
    }
  }
}

TEST(ImpostaSoggiornoRegole, ModuloDellaRegola) {
  auto letta = is::leggi_regola(Modulo{{"dal", "2027-01-01"},
                                       {"tariffa", "2,50"},
                                       {"max_notti", "5"},
                                       {"esenti_sotto", "14"},
                                       {"residenti_esenti", "1"}});
  ASSERT_TRUE(letta) << letta.errori().front();
  EXPECT_EQ(letta->tariffa_cent, 250);
  EXPECT_EQ(letta->max_notti, 5);
  EXPECT_EQ(letta->esenti_sotto, 14);
  EXPECT_TRUE(letta->residenti_esenti);
  EXPECT_TRUE(letta->al.empty());
  struct Caso {
    Modulo m;
    const char* parola;
  };
  const Caso casi[] = {
      {Modulo{{"dal", "2027-01-01"}, {"tariffa", "1,255"}}, "centesimo"},
      {Modulo{{"dal", "2027-01-01"}, {"tariffa", "-1"}}, "Tariffa"},
      {Modulo{{"tariffa", "1"}}, "notte valgono"},
      {Modulo{{"dal", "2027-05-01"}, {"al", "2027-04-30"}, {"tariffa", "1"}}, "prima del suo inizio"},
      {Modulo{{"dal", "2027-01-01"}, {"tariffa", "1"}, {"max_notti", "tre"}}, "numero intero"},
  };
  for (const auto& k : casi) {
    auto e = is::leggi_regola(k.m);
    ASSERT_FALSE(e) << k.parola;
    EXPECT_NE(e.errori().front().find(k.parola), std::string::npos) << e.errori().front();
  }
}

// The store: a comune's rules, a property in it and one elsewhere, the return
// of the quarter with the payment made, and the stay without rules listed.
TEST(ImpostaSoggiornoArchivio, RendicontoEDichiarazione) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  auto comune = is::salva_comune(*db, {"Firenze", "trimestrale", std::nullopt}, std::nullopt);
  ASSERT_TRUE(comune);
  EXPECT_FALSE(is::salva_comune(*db, {"FIRENZE", "mensile", std::nullopt}, std::nullopt));
  auto r = regola("2027-01-01", "", 250);
  r.max_notti = 7;
  ASSERT_TRUE(is::aggiungi_regola(*db, *comune, r));
  auto doppia = is::aggiungi_regola(*db, *comune, regola("2027-06-01", "2027-06-30", 100));
  ASSERT_FALSE(doppia);
  EXPECT_NE(doppia.errori().front().find("dal 01/01/2027 in poi"), std::string::npos);

  db->esegui(
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Loft', 'Via Roma', ' firenze '), "
      "(2, 'Baita', 'Via Monte', 'Prato')");
  is::salva_categoria(*db, 1, "Appartamento");
  db->esegui(
      "INSERT INTO ospiti (id, cognome, nome, data_nascita) VALUES (1, 'Rossi', 'Anna', '1980-01-01'), "
      "(2, 'Rossi', 'Bea', '2020-01-01')");
  db->esegui(
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, stato, fonte_prenotazione) "
      "VALUES (1, 1, '2027-03-30', '2027-04-02', 'confermato', 'diretto'), "
      "(2, 1, '2027-03-01', '2027-03-03', 'cancellato', 'diretto'), "
      "(3, 2, '2027-03-01', '2027-03-03', 'confermato', 'diretto')");
  db->esegui("INSERT INTO soggiorni_ospiti VALUES (1, 1, 'capo_famiglia'), (1, 2, 'familiare'), (2, 1, 'singolo')");
  EXPECT_FALSE(is::comune_di_immobile(*db, 2));
  auto stay3 = is::imposta_di(*db, 3);
  ASSERT_TRUE(stay3);
  EXPECT_FALSE(stay3->comune_id);
  EXPECT_TRUE(stay3->calcolo.regole_mancanti());
  EXPECT_FALSE(is::riga_ricevuta(*db, 3));

  auto riga = is::riga_ricevuta(*db, 1);
  ASSERT_TRUE(riga);
  EXPECT_EQ(riga->importo_cent, 3 * 2 * 250);  // three nights, two guests, no exemption in the rule
  is::registra_versamento(*db, *comune, {"2027-04-16", 1000, std::string("CRO 1"), "2027-T1"});

  auto t1 = is::rendiconto(*db, *comune, *is::periodo("2027-T1"));
  EXPECT_EQ(t1.totale.presenze_tassate, 4);
  EXPECT_EQ(t1.totale.dovuto_cent, 1000);
  EXPECT_EQ(t1.versato_cent, 1000);
  EXPECT_EQ(t1.soggiorni.size(), 1u);  // the cancelled stay is left out

  auto d = is::dichiarazione(*db, *comune, 2027);
  ASSERT_EQ(d.righe.size(), 4u);  // one structure, four quarters
  EXPECT_EQ(d.righe[0].categoria, "Appartamento");
  EXPECT_EQ(d.righe[0].r.dovuto_cent, 1000);
  EXPECT_EQ(d.righe[1].r.dovuto_cent, 500);
  EXPECT_EQ(d.versato_trimestre[0], 1000);
  ASSERT_EQ(d.versamenti.size(), 1u);

  // A stay in the comune on nights before its rules is listed as without rules.
  db->esegui(
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, stato) "
      "VALUES (4, 1, '2026-12-30', '2027-01-02', 'confermato')");
  auto d2 = is::rendiconto(*db, *comune, *is::periodo("2026-T4"));
  ASSERT_EQ(d2.regole_mancanti.size(), 1u);
  EXPECT_EQ(d2.regole_mancanti[0].id, 4);
}

TEST(ImpostaSoggiornoRegole, PeriodiDeiRendiconti) {
  struct Caso {
    const char* codice;
    const char* dal;  // "" when refused
    const char* al;
  };
  const Caso casi[] = {
      {"2028-T1", "2028-01-01", "2028-03-31"},
      {"2028-T4", "2028-10-01", "2028-12-31"},
      {"2028-02", "2028-02-01", "2028-02-29"},
      {"2028-T5", "", ""},
      {"+028-T1", "", ""},
      {"2028-13", "", ""},
      {"", "", ""},
  };
  for (const auto& k : casi) {
    auto p = is::periodo(k.codice);
    if (!*k.dal) {
      EXPECT_FALSE(p) << k.codice;
      continue;
    }
    ASSERT_TRUE(p) << k.codice;
    EXPECT_EQ(p->dal, k.dal);
    EXPECT_EQ(p->al, k.al);
  }
  EXPECT_EQ(is::periodi_anno(2028, "mensile").size(), 12u);
  EXPECT_EQ(is::periodi_anno(2028, "trimestrale").size(), 4u);
  EXPECT_EQ(is::trimestre("2028-08"), 3);
  EXPECT_EQ(is::trimestre("2028-T2"), 2);
  EXPECT_EQ(is::trimestre("x"), 0);
}

// A reason chosen for a guest counts only while the guest is on the stay, and
// only a guest on the stay can be given one.
TEST(ImpostaSoggiornoArchivio, EsenzioneDellOspiteSulSoggiorno) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Loft', 'Via Roma', 'Pisa')");
  db->esegui("INSERT INTO ospiti (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Neri', 'Ugo')");
  db->esegui(
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza) "
      "VALUES (1, 1, '2027-03-01', '2027-03-03')");
  db->esegui("INSERT INTO soggiorni_ospiti VALUES (1, 1, 'singolo')");
  EXPECT_TRUE(is::scegli_esenzione(*db, 1, 1, "Forze dell'ordine in servizio"));
  EXPECT_FALSE(is::scegli_esenzione(*db, 1, 2, "Forze dell'ordine in servizio"));
  EXPECT_EQ(is::carica_soggiorno(*db, 1)->ospiti.at(0).esenzione, "Forze dell'ordine in servizio");
  db->esegui("DELETE FROM soggiorni_ospiti WHERE ospite_id = 1");
  EXPECT_TRUE(is::carica_soggiorno(*db, 1)->ospiti.empty());
  db->esegui("INSERT INTO soggiorni_ospiti VALUES (1, 2, 'singolo')");
  EXPECT_EQ(is::carica_soggiorno(*db, 1)->ospiti.at(0).esenzione, "");
}

// A file of the version before the tourist tax gets its tables at the next start.
TEST(ImpostaSoggiornoArchivio, UnFilePrecedenteRiceveLeTabelle) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui_script(
      "DROP TABLE imposta_regole; DROP TABLE imposta_piattaforme; DROP TABLE imposta_motivi;"
      "DROP TABLE imposta_versamenti; DROP TABLE imposta_comuni; DROP TABLE imposta_esenzioni;"
      "DROP TABLE imposta_strutture; PRAGMA user_version = 6");  // the version before the tourist tax
  database::aggiorna_schema(*db, "");
  EXPECT_EQ(db->query_one("PRAGMA user_version")->intero("user_version"), database::VERSIONE_SCHEMA);
  for (const char* nome : {"imposta_comuni", "imposta_regole", "imposta_piattaforme", "imposta_motivi",
                           "imposta_versamenti", "imposta_esenzioni", "imposta_strutture"}) {
    EXPECT_TRUE(db->query_one("SELECT 1 AS x FROM sqlite_master WHERE name = ?", {nome})) << nome;
  }
  auto comune = is::salva_comune(*db, {"Lucca", "mensile", std::nullopt}, std::nullopt);
  ASSERT_TRUE(comune);
  EXPECT_TRUE(is::aggiungi_regola(*db, *comune, regola("2027-01-01", "", 100)));
}
