// Short stays without HTTP: the stay form, the nights, the occupancy grid of a
// month, the safe property name of the police file, and the guest data sheet.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/services/alloggiati_file.h"
#include "velmora/services/calendario_soggiorni.h"
#include "velmora/services/scheda_ospiti.h"
#include "velmora/orologio.h"
#include "velmora/services/soggiorni.h"

using namespace velmora;
namespace s = velmora::soggiorni;
namespace cal = velmora::calendario_soggiorni;

namespace {

// Checks the short-stay services by calling them directly: stay and payment forms, the month's
// occupancy grid, the police file's name and code lookups, the guest data sheet, the reporting
// deadline and the home page lists. Form tests start from a valid stay built here and state just
// the fields that differ. Tests that need rows open an empty archive in a temporary folder, insert
// their own data with SQL and compare what the service returns. Dates and instants that decide a
// result are passed in as arguments, so the outcome does not depend on the day the tests run.
Modulo modulo(const std::vector<std::pair<std::string, std::string>>& cambi = {}) {
  std::vector<std::pair<std::string, std::string>> campi = {
      {"immobile_id", "3"}, {"data_arrivo", "2025-07-01"}, {"ora_arrivo", "16:30"}, {"data_partenza", "2025-07-04"}};
  // A change to a default field replaces its value in place, and a new name is appended, so a
  // default is never sent twice. Passing {"immobile_id", ""} therefore sends the field present but
  // blank, which is not the same as leaving it out.
  for (const auto& [nome, valore] : cambi) {
    // The init-capture makes an ordinary reference for the lambda; before C++20 a structured
    // binding cannot be captured by name.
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
  // The amount uses Italian notation, a dot for thousands and a comma for decimals, and the
  // booking code has blanks around it that must be trimmed away.
  auto letto = s::leggi(modulo({{"canone_totale", "1.234,50"}, {"codice_prenotazione", "  HM42 "}}));
  ASSERT_TRUE(letto) << letto.errori().front();
  // The departure day is not a night: 1 July to 4 July covers the nights of the 1st, 2nd and 3rd.
  EXPECT_EQ(letto->numero_notti, 3);
  EXPECT_EQ(letto->ora_arrivo, "16:30");
  // The form sends neither the tax regime nor the state, so these values are the reader's own
  // defaults.
  EXPECT_EQ(letto->regime_fiscale, "cedolare_21");
  EXPECT_EQ(letto->stato, "confermato");
  EXPECT_DOUBLE_EQ(letto->canone_totale, 1234.5);
  EXPECT_EQ(letto->codice_prenotazione, "HM42");
  // Optional fields left out of the form stay unset instead of becoming empty strings.
  EXPECT_FALSE(letto->fonte_prenotazione);
  EXPECT_FALSE(letto->note);

  // 2024 is a leap year, so the nights are 28 and 29 February; plain day arithmetic on a 28-day
  // month would give 1.
  EXPECT_EQ(s::_calcola_notti("2024-02-28", "2024-03-01"), 2);
  EXPECT_EQ(s::_calcola_notti("2025-12-31", "2026-01-01"), 1);
  // Reversed dates give 0 rather than -3, and so does a date that is not in ISO form, so callers
  // never see a negative count here.
  EXPECT_EQ(s::_calcola_notti("2025-07-04", "2025-07-01"), 0);
  EXPECT_EQ(s::_calcola_notti("2025-07-01", "01/08/2025"), 0);
}

TEST(SoggiorniLettura, OgniMotivoDiRifiuto) {
  // One refused form: the changes made to the valid stay, and the complete list of messages
  // expected, in the order they are reported.
  struct Caso {
    std::vector<std::pair<std::string, std::string>> cambi;
    std::vector<std::string> messaggi;
  };
  // The rows also fix how errors combine. A bad property together with a blank departure gives one
  // OBBLIGATORI, not two, while property 0 with an unreadable departure gives both messages. A
  // departure before arrival and a blank hour are reported together, dates first. The row with
  // "expedia" and "in_attesa" expects the price message alone, so those two values add no error of
  // their own.
  const std::vector<Caso> casi = {
      {{{"immobile_id", ""}}, {s::OBBLIGATORI}},
      {{{"immobile_id", "abc"}, {"data_partenza", ""}}, {s::OBBLIGATORI}},
      {{{"data_partenza", "2025-06-30"}}, {s::PARTENZA_NON_SUCCESSIVA}},
      {{{"ora_arrivo", ""}}, {s::ORA_MANCANTE}},
      {{{"ora_arrivo", "  "}, {"data_partenza", "2025-06-30"}}, {s::PARTENZA_NON_SUCCESSIVA, s::ORA_MANCANTE}},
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
    // Comparing the whole vector makes an extra, repeated or reordered message fail too, not just
    // an absent one. The failure text shows the first change, which is enough to find the row.
    EXPECT_EQ(letto.errori(), caso.messaggi) << caso.cambi.front().first << "=" << caso.cambi.front().second;
  }
}

TEST(SoggiorniIncasso, DataPredefinitaEImportoIllegibile) {
  // The form has no payment date, so the second argument, which stands for today, is used in its
  // place.
  auto i = s::leggi_incasso(Modulo{{"importo_pagato", "250,5"}, {"metodo_pagamento", "contanti"}}, "2025-07-02");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->data_pagamento, "2025-07-02");
  EXPECT_DOUBLE_EQ(i->importo_pagato, 250.5);
  EXPECT_FALSE(i->riferimento);
  EXPECT_FALSE(i->genera_ricevuta);  // a receipt only when asked
  auto no = s::leggi_incasso(Modulo{{"data_pagamento", "2025-13-01"}, {"importo_pagato", "x"}}, "2025-07-02");
  // Month 13 and the amount "x" are both reported: reading goes on after the first error. The
  // payment method is absent as well and adds no third message.
  EXPECT_EQ(no.errori().size(), 2u);
  // Money not yet received has no receipt, whose number follows the days money arrived.
  auto domani = s::leggi_incasso(Modulo{{"data_pagamento", "2025-07-03"}, {"importo_pagato", "300"}}, "2025-07-02");
  ASSERT_FALSE(domani);
  // The limit is the date passed in, not the system clock: 3 July against 2 July is one day too
  // late.
  EXPECT_EQ(domani.errori().front(), "La data di pagamento non può essere futura.");
}

// Leaving on the day of arrival is a stay of hours: accepted, no nights.
TEST(SoggiorniLettura, PartenzaNelGiornoDArrivo) {
  // This is the boundary of the date rule: 1 July to 1 July passes, while a departure on 30 June
  // is refused in the cases above.
  auto letto = s::leggi(modulo({{"data_partenza", "2025-07-01"}}));
  ASSERT_TRUE(letto) << letto.errori().front();
  EXPECT_EQ(letto->numero_notti, 0);
}

namespace {

// The days of a property's row: day -> the labels of the periods on it, one
// per lane, joined by "+" (two stays on the same night read "Airbnb+Booking").
std::map<unsigned, std::string> giorni_occupati(const cal::Calendario& c, long long immobile_id) {
  // Days without a period never enter the map, so its size is the number of occupied days. The
  // first and last day of a period are both included, and lanes are read in order, so the label
  // before a "+" comes from the lower lane.
  std::map<unsigned, std::string> out;
  for (const auto& imm : c.immobili) {
    if (imm.id != immobile_id) continue;
    for (const auto& corsia : imm.corsie)
      for (const auto& p : corsia)
        for (unsigned g = p.primo; g <= p.ultimo; ++g) out[g] += (out[g].empty() ? "" : "+") + p.etichetta;
  }
  return out;
}

}  // namespace

// A stay holds its nights, from arrival to the night before departure, in the
// month shown; each case on a property of its own.
TEST(CalendarioSoggiorni, GiorniOccupatiDallArrivoAlGiornoPrimaDellaPartenza) {
  // One stay, the month in which it is looked at, and the days expected to be filled in that
  // month.
  struct Caso {
    date::Mese mese;
    std::string arrivo, partenza, fonte;
    std::map<unsigned, std::string> attesi;
  };
  // The stay from 30 June to 2 July is seen from both months: June gets day 30 and July gets day
  // 1. One that leaves on 1 July leaves July empty, and one that runs to 1 September fills just
  // the 31st of July. An empty source is labelled "Soggiorno", and an unreadable departure fills
  // nothing instead of failing.
  const std::vector<Caso> casi = {
      {{2025, 6}, "2025-06-30", "2025-07-02", "airbnb", {{30, "Airbnb"}}},
      {{2025, 7}, "2025-06-30", "2025-07-02", "airbnb", {{1, "Airbnb"}}},
      {{2025, 7}, "2025-06-28", "2025-07-01", "booking", {}},
      {{2024, 2}, "2024-02-28", "2024-03-02", "", {{28, "Soggiorno"}, {29, "Soggiorno"}}},
      {{2025, 7}, "2025-07-30", "2025-07-30", "DIRETTO", {}},
      {{2025, 7}, "2025-07-31", "2025-09-01", "Diretto", {{31, "Diretto"}}},
      {{2025, 7}, "2025-07-01", "non-data", "altro", {}},
  };
  // The folder is declared before the archive, so on leaving the test the archive is destroyed
  // first and the folder after it.
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  for (size_t i = 0; i < casi.size(); ++i) {
    const auto& caso = casi[i];
    // Ids start from 1 and follow the position of the case, which lets the second loop find the
    // property of case i as i + 1.
    const long long imm = static_cast<long long>(i) + 1;
    db->esegui("INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (?, ?, 'Via Po', 'Torino')",
               {imm, "Casa " + std::to_string(imm)});
    db->esegui("INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, stato, fonte_prenotazione) "
               "VALUES (?, ?, ?, 'confermato', ?)",
               {imm, caso.arrivo, caso.partenza, caso.fonte});
  }
  // The months are computed once all the stays are in, so each case also shows that its property's
  // row is not touched by the stays of the others.
  for (size_t i = 0; i < casi.size(); ++i) {
    const auto c = cal::calcola(*db, casi[i].mese);
    EXPECT_EQ(giorni_occupati(c, static_cast<long long>(i) + 1), casi[i].attesi) << casi[i].arrivo << " " << casi[i].partenza;
    // Properties with nothing in the month are still listed with an empty row, so the count stays
    // at the number of cases whatever the month.
    EXPECT_EQ(c.immobili.size(), casi.size());
  }
}

// A month's stays are looked for from the month's start less the longest stay:
// a stay that began long before the month still fills its days, a cancelled
// one and one that ended before the month do not.
TEST(CalendarioSoggiorni, SoggiorniLunghiIniziatiPrimaDelMese) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po', 'Torino'), "
      "(2, 'Baita', 'Via Monte', 'Aosta');"
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, stato, "
      "fonte_prenotazione) VALUES (1, 1, '2025-04-20', '2025-07-03', 900, 'confermato', 'diretto'), "
      "(2, 2, '2025-06-25', '2025-06-30', 100, 'confermato', 'airbnb'), "
      "(3, 2, '2025-05-01', '2025-07-02', 100, 'cancellato', 'airbnb'), "
      "(4, 2, '2025-06-30', '2025-07-01', 100, 'confermato', 'booking');");
  // Stay 1 begins 72 days before 1 July, so a search that looked back just a month or two would
  // lose it.
  const auto c = cal::calcola(*db, {2025, 7});
  // Departure is on 3 July, so the last night held is the 2nd.
  const std::map<unsigned, std::string> casa = {{1, "Diretto"}, {2, "Diretto"}};
  EXPECT_EQ(giorni_occupati(c, 1), casa);
  // Stay 4 leaves on 1 July and its last night belongs to June. Stay 3 would cover 1 July, but it
  // is cancelled.
  EXPECT_TRUE(giorni_occupati(c, 2).empty());
  const auto giugno = cal::calcola(*db, {2025, 6});
  // The same stay spans the whole of June, clipped to the month at both ends.
  EXPECT_EQ(giorni_occupati(giugno, 1).size(), 30u);
  // One guest leaves on the 30th and the next arrives that day: the day goes to the arrival alone.
  // If the cancelled stay were counted, a second label would show on these days.
  const std::map<unsigned, std::string> baita = {{25, "Airbnb"}, {26, "Airbnb"}, {27, "Airbnb"}, {28, "Airbnb"},
                                                 {29, "Airbnb"}, {30, "Booking"}};
  EXPECT_EQ(giorni_occupati(giugno, 2), baita);
}

// Periods that share nights are both there, each on a lane of its own; a
// long lease holds its days from start to end, with its tenants, on the first
// lane; a short contract shows through its stay only, an archived property
// not at all.
TEST(CalendarioSoggiorni, SoggiorniSovrappostiELocazioniVisibiliTutti) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  // Contract 2 is a short one with the same dates as stay 4, so drawing both would fill 20 to 22
  // July twice. Property 3 is archived although it has a running lease and a stay. Stay 5 overlaps
  // the last days of the long lease on property 2.
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES (1, 'Camere', 'Via Po', 'Torino', 1), "
      "(2, 'Bilocale', 'Via Monte', 'Aosta', 1), (3, 'Vecchia', 'Via Vecchia', 'Aosta', 0);"
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Neri', 'Ugo');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES "
      "(1, 2, '4+4', 800, '2021-09-01', '2025-07-10', 'scaduto'), "
      "(2, 1, 'breve', 300, '2025-07-20', '2025-07-23', 'attivo'), "
      "(3, 3, '3+2', 500, '2024-01-01', '2028-12-31', 'attivo');"
      "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (1, 2, 'garante');"
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, stato, fonte_prenotazione) VALUES "
      "(1, 1, '2025-07-03', '2025-07-06', 'confermato', 'airbnb'), "
      "(2, 1, '2025-07-05', '2025-07-08', 'confermato', 'booking'), "
      "(3, 1, '2025-07-07', '2025-07-09', 'confermato', 'diretto'), "
      "(4, 1, '2025-07-20', '2025-07-23', 'confermato', NULL), "
      "(5, 2, '2025-07-08', '2025-07-12', 'confermato', 'booking'), "
      "(6, 3, '2025-07-01', '2025-07-05', 'confermato', 'airbnb');");
  const auto c = cal::calcola(*db, {2025, 7});
  // The lookups by position below need both rows to exist, so a wrong count stops the test here.
  ASSERT_EQ(c.immobili.size(), 2u);
  // Stay 1 holds days 3 to 5 on the first lane, so stay 2, on 5 to 7, goes to the second. By day 7
  // the first lane is free again and takes stay 3, which is why that day reads "Diretto+Booking"
  // although the Booking stay began earlier.
  EXPECT_EQ(giorni_occupati(c, 1), (std::map<unsigned, std::string>{{3, "Airbnb"},
                                                                     {4, "Airbnb"},
                                                                     {5, "Airbnb+Booking"},
                                                                     {6, "Booking"},
                                                                     {7, "Diretto+Booking"},
                                                                     {8, "Diretto"},
                                                                     {20, "Soggiorno"},
                                                                     {21, "Soggiorno"},
                                                                     {22, "Soggiorno"}}));
  const auto& camere = c.immobili[1];  // "Camere" after "Bilocale"
  ASSERT_EQ(camere.id, 1);
  ASSERT_EQ(camere.corsie.size(), 2u);
  EXPECT_EQ(camere.corsie[0].size(), 3u);  // 1, 3 and 4: the first lane free again after each
  EXPECT_EQ(camere.corsie[1].front().soggiorno_id, 2);

  // The map is taken by non-const copy because operator[] may insert a key, which a const map does
  // not allow.
  auto bilocale = giorni_occupati(c, 2);
  // Comparing six letters accepts both "Locato" alone and "Locato+Booking" on the days shared with
  // stay 5.
  for (unsigned g = 1; g <= 10; ++g) EXPECT_EQ(bilocale[g].substr(0, 6), "Locato") << g;
  EXPECT_EQ(bilocale[8], "Locato+Booking");
  EXPECT_EQ(bilocale[11], "Booking");
  // Days 1 to 10 come from the lease, whose end date is included, and day 11 from the stay, whose
  // departure on the 12th is not.
  EXPECT_EQ(bilocale.size(), 11u);
  const auto& lease = c.immobili[0].corsie[0].front();
  // The contract's state is "scaduto" and it still shows for the days it was in force.
  EXPECT_EQ(lease.contratto_id, 1);
  // Neri is linked to the same contract as guarantor and must not be named.
  EXPECT_EQ(lease.chi, "Rossi Anna");
  EXPECT_EQ(lease.classe, "locazione");
  // The period keeps the lease's real end date as text, besides the day numbers used for drawing.
  EXPECT_EQ(lease.al, "2025-07-10");
  EXPECT_TRUE(giorni_occupati(cal::calcola(*db, {2025, 8}), 2).empty());
}

// A lease shows each of its tenants once, in their order, and only the
// tenants: neither a guarantor nor a lease read once per tenant.
TEST(CalendarioSoggiorni, LocazioniConTuttiIConduttoriUnaVolta) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES (1, 'Attico', 'Via Po', 'Torino', 1), "
      "(2, 'Box', 'Via Monte', 'Aosta', 1);"
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Neri', 'Ugo'), (3, 'Bo', 'Eva');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES "
      "(7, 1, '4+4', 800, '2024-02-01', '2025-07-10', 'attivo'), "
      "(5, 1, '3+2', 500, '2025-07-11', '2029-07-10', 'attivo'), "
      "(6, 2, 'transitorio', 200, '2025-01-01', '2025-12-31', 'attivo');"
      "INSERT INTO contratti_inquilini VALUES (7, 3, 'conduttore'), (7, 1, 'conduttore'), (7, 2, 'garante'), "
      "(5, 2, 'conduttore');");
  const auto c = cal::calcola(*db, {2025, 7});
  ASSERT_EQ(c.immobili.size(), 2u);
  const auto& attico = c.immobili[0];
  // One lease ends on 10 July and the next starts on the 11th. They share no day, so a single lane
  // is enough for both.
  ASSERT_EQ(attico.corsie.size(), 1u);
  ASSERT_EQ(attico.corsie[0].size(), 2u);
  EXPECT_EQ(attico.corsie[0][0].contratto_id, 7);  // the one begun first, though its id is higher
  // The links are inserted as tenant 3 and then tenant 1 but are expected back as 1 and then 3, so
  // the order is neither that of insertion nor alphabetical.
  EXPECT_EQ(attico.corsie[0][0].chi, "Rossi Anna, Bo Eva");
  EXPECT_EQ(attico.corsie[0][0].ultimo, 10u);
  EXPECT_EQ(attico.corsie[0][1].contratto_id, 5);
  // Neri is guarantor on contract 7 and tenant on contract 5: the role belongs to the link with
  // the contract, not to the person.
  EXPECT_EQ(attico.corsie[0][1].chi, "Neri Ugo");
  EXPECT_EQ(attico.corsie[0][1].primo, 11u);
  const auto& box = c.immobili[1];
  ASSERT_EQ(box.corsie[0].size(), 1u);
  EXPECT_EQ(box.corsie[0][0].chi, "");  // a lease with nobody named on it still shows
}

// One page of properties, by name, with their own leases and stays only.
TEST(CalendarioSoggiorni, UnaParteDegliImmobiliConISuoiPeriodi) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta, attivo) VALUES (1, 'Cielo', 'Via Po', 'Torino', 1), "
      "(2, 'Arco', 'Via Monte', 'Aosta', 1), (3, 'Bosco', 'Via Lago', 'Como', 1), (4, 'Antico', 'Via Sole', 'Bra', 0);"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) VALUES "
      "(1, 1, '4+4', 800, '2024-02-01', '2028-01-31', 'attivo'), (2, 3, '3+2', 500, '2025-01-01', '2029-12-31', 'attivo');"
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, stato, fonte_prenotazione) VALUES "
      "(1, 2, '2025-07-03', '2025-07-06', 'confermato', 'airbnb'), (2, 1, '2025-07-10', '2025-07-12', 'confermato', NULL);");
  // The archived "Antico" is left out of the count, which has to agree with the rows that paging
  // can reach.
  EXPECT_EQ(cal::quanti_immobili(*db), 3);
  const auto tutti = cal::calcola(*db, {2025, 7});
  ASSERT_EQ(tutti.immobili.size(), 3u);
  // The order by name is Arco, Bosco, Cielo, so skipping one leaves Bosco and Cielo. If archived
  // properties were dropped after the skip instead of before it, "Antico" would use up the skipped
  // place and Arco would appear.
  const auto parte = cal::calcola(*db, {2025, 7}, {.salta = 1, .righe = 2});
  ASSERT_EQ(parte.immobili.size(), 2u);
  EXPECT_EQ(parte.immobili[0].nome, "Bosco");
  EXPECT_EQ(parte.immobili[1].nome, "Cielo");
  // Contract 2 belongs to the property with id 3, shown here in first place: periods are matched
  // by property id, not by position on the page.
  EXPECT_EQ(parte.immobili[0].corsie[0].front().contratto_id, 2);
  ASSERT_EQ(parte.immobili[1].corsie.size(), 2u);  // its lease, and its stay beside it
  // The lease fills the whole of July on the first lane, so the stay can go nowhere but the
  // second.
  EXPECT_EQ(parte.immobili[1].corsie[1].front().soggiorno_id, 2);
  const auto prima = cal::calcola(*db, {2025, 7}, {.salta = 0, .righe = 1});
  ASSERT_EQ(prima.immobili.size(), 1u);
  EXPECT_EQ(prima.immobili[0].nome, "Arco");
  EXPECT_EQ(prima.immobili[0].corsie[0].front().soggiorno_id, 1);
}

TEST(FileAlloggiati, NomeSicuroDellImmobile) {
  // Blanks at the ends are trimmed and each inner one becomes an underscore, so two blanks give
  // two. Letters outside ASCII, digits, hyphens and underscores are kept; other signs are removed,
  // not replaced, so "Casa/../../etc" becomes "Casaetc" with no path left in it. The result stops
  // at 30 characters, and a name with nothing left becomes "immobile".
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
  // Guest 1 has lower-case codes, markup characters in the surname and a place of issue that is in
  // none of the tables. Guest 2 has many nulls and a birth date already in Italian form.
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
  // Drops the labels, so that the values of a record can be compared in one go, in the order in
  // which they are printed.
  auto valori = [](const scheda_ospiti::RecordOspite& r) {
    std::vector<std::string> v;
    for (const auto& voce : r) v.push_back(voce.valore);
    return v;
  };
  // The state code is turned into "Francia", while the document type keeps the capitals of its
  // table. Code 999999999 is found nowhere, so it is passed on as it is rather than lost.
  EXPECT_EQ(valori(estera), (std::vector<std::string>{"Capo gruppo", "Dupont & <Fils>", "Claire", "Femmina",
                                                      "12/04/1990", "Francia", "EE", "Francia",
                                                      "PASSAPORTO ORDINARIO", "FR1", "999999999"}));
  // An unknown guest role such as "x" is passed through, the date is not converted a second time,
  // and nulls become empty strings. A municipality is written with its province, "Roma (RM)".
  EXPECT_EQ(valori(italiano), (std::vector<std::string>{"x", "Rossi", "Mario", "", "12/05/1980", "", "RM", "", "",
                                                        "", "Roma (RM)"}));
  ASSERT_EQ(estera.size(), 11u);
  EXPECT_STREQ(estera[6].etichetta, "Provincia (EE se estero)");

  // Nothing in this test creates the "uscita" folder before the sheet is written into it.
  auto pdf = tmp.percorso() / "uscita" / "scheda.pdf";
  scheda_ospiti::genera_alloggiati_pdf(pdf, "Casa & Mare", "2025-07-01", "2025-07-04", "3", {estera, italiano});
  // The text is extracted once and kept: the second call below writes to the same path, and the
  // dashes counted at the end are those of this first sheet.
  std::string testo = test::testo_pdf(pdf);
  EXPECT_EQ(test::info_pdf(pdf, "Title"), "Dati Alloggiati Web");
  for (const char* atteso : {"Dati per Alloggiati Web", "Immobile: Casa & Mare — Arrivo: 01/07/2025 · Partenza: 04/07/2025 · Notti: 3",
                             "Ospite 1: Dupont & <Fils> Claire", "Ospite 2: Rossi Mario", "Luogo rilascio doc.",
                             "Documento generato da Velmora il "}) {
    // The ampersand and the angle brackets must come out as plain characters, not be taken as
    // markup and swallowed.
    EXPECT_NE(testo.find(atteso), std::string::npos) << atteso << "\n" << testo;
  }
  EXPECT_NE(testo.find("CIN: non indicato"), std::string::npos);
  scheda_ospiti::genera_alloggiati_pdf(pdf, "Casa & Mare", "2025-07-01", "2025-07-04", "3", {estera, italiano},
                                       "IT058091C2ABCDEFGH");
  EXPECT_NE(test::testo_pdf(pdf).find("CIN: IT058091C2ABCDEFGH"), std::string::npos);
  // Six empty values of the second guest, each printed as a dash.
  size_t trattini = 0;
  // A dash takes three bytes in UTF-8. Moving on by one byte is enough, because no match can start
  // in the middle of a character, so none is counted twice.
  for (size_t p = testo.find("—"); p != std::string::npos; p = testo.find("—", p + 1)) ++trattini;
  // The first dash is the one between the property and the arrival date in the heading. The other
  // five stand for the second guest's sex, state of birth, citizenship, document type and document
  // number.
  EXPECT_EQ(trattini, 1u + 5u);
}

namespace {

// Selecting bound values without a table gives exactly one row, so the result can be dereferenced
// at once and no stay has to be stored. An hour that is not given is bound as null.
Riga soggiorno_riga(Connessione& db, const std::string& arrivo, std::optional<std::string> ora, long long notti) {
  return *db.query_one("SELECT ? AS data_arrivo, ? AS ora_arrivo, ? AS numero_notti",
                       {arrivo, ora ? Valore(*ora) : Valore(), notti});
}

}  // namespace

// The reporting clock, read at a fixed instant: 24 hours from the arrival, 6
// for a stay of 24 hours or less; late, and by certified e-mail once the
// arrival is older than yesterday.
TEST(SoggiorniScadenza, OrologioDellaComunicazione) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  // The arrival, hour and nights of a stay, the instant at which the clock is read, and the
  // deadline with its three flags.
  struct Caso {
    std::string arrivo;
    std::optional<std::string> ora;
    long long notti;
    orologio::Istante adesso;
    std::string termine;
    bool scaduta, via_pec, ora_nota;
  };
  // Instants are built in local time within January 2027, so a case gives just the day, the hour
  // and, if needed, the minutes.
  const auto alle = [](int g, int h, int m = 0) { return test::istante_locale(2027, 1, g, h, m); };
  // One night from 23:00 gets six hours, until 05:00, and at 05:00 sharp it is already late. Three
  // nights from 16:00 get 24 hours. Without an hour the count starts at midnight and the hour is
  // flagged as unknown. Certified e-mail goes by calendar day: an arrival on the 2nd at 09:00
  // needs it on the 4th at 08:00, after 47 hours, while one on the 3rd does not.
  const std::vector<Caso> casi = {
      {"2027-01-04", "23:00", 1, alle(4, 23, 30), "2027-01-05 05:00", false, false, true},
      {"2027-01-04", "23:00", 1, alle(5, 5, 0), "2027-01-05 05:00", true, false, true},
      {"2027-01-04", "10:15", 0, alle(4, 11), "2027-01-04 16:15", false, false, true},
      {"2027-01-04", "16:00", 3, alle(5, 15, 59), "2027-01-05 16:00", false, false, true},
      {"2027-01-04", "16:00", 3, alle(5, 16, 1), "2027-01-05 16:00", true, false, true},
      {"2027-01-04", std::nullopt, 3, alle(4, 9), "2027-01-05 00:00", false, false, false},
      {"2027-01-02", "09:00", 5, alle(4, 8), "2027-01-03 09:00", true, true, true},
      {"2027-01-03", "09:00", 5, alle(4, 8), "2027-01-04 09:00", false, false, true},
  };
  for (const auto& c : casi) {
    auto sc = s::scadenza(soggiorno_riga(*db, c.arrivo, c.ora, c.notti), c.adesso);
    EXPECT_EQ(sc.termine, c.termine) << c.arrivo << " " << c.ora.value_or("-");
    EXPECT_EQ(sc.scaduta, c.scaduta) << c.arrivo << " " << c.termine;
    EXPECT_EQ(sc.via_pec, c.via_pec) << c.arrivo;
    EXPECT_EQ(sc.ora_nota, c.ora_nota) << c.arrivo;
  }
  auto tardi = s::scadenza(soggiorno_riga(*db, "2027-01-04", "23:00", 1), alle(5, 8, 10));
  // From 05:00 to 08:10 is three hours and ten minutes, and the delay is given in whole hours,
  // rounded down.
  EXPECT_EQ(s::descrivi_scadenza(tardi), "scaduto il 05/01/2027 alle 05:00 (da 3 ore)");
  auto giorni = s::scadenza(soggiorno_riga(*db, "2027-01-01", "10:00", 4), alle(4, 11));
  // The deadline passed 49 hours earlier, which is told as two days, not as hours.
  EXPECT_EQ(s::descrivi_scadenza(giorni), "scaduto il 02/01/2027 alle 10:00 (da 2 giorni)");
  auto presto = s::scadenza(soggiorno_riga(*db, "2027-01-04", "23:00", 1), alle(4, 23, 10));
  EXPECT_EQ(s::descrivi_scadenza(presto), "entro il 05/01/2027 alle 05:00");
}

// Every code of the records is looked up before a file: an unknown one names
// the guest and the field; a table not loaded says so; nothing is written.
TEST(FileAlloggiati, CodiciControllatiSulleTabelleUfficiali) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  // Guest 1 has an unknown municipality of birth and guest 2 an unknown citizenship; the other
  // codes they carry are valid once the tables are filled further down.
  db->esegui_script(R"sql(
    INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Roma', 'Roma');
    INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, ora_arrivo, data_partenza, numero_notti)
      VALUES (1, 1, '2027-01-04', '15:00', '2027-01-06', 2);
    INSERT INTO ospiti (id, cognome, nome, sesso, data_nascita, comune_nascita_cod, provincia_nascita,
                        stato_nascita_cod, cittadinanza_cod, tipo_documento, numero_documento, luogo_rilascio_cod)
      VALUES (1, 'Rossi', 'Mario', 'M', '1980-05-01', '499999999', 'RM', NULL, '100000100', 'IDENT', 'CA1', '412058091'),
             (2, 'Dupont', 'Claire', 'F', '1990-04-12', NULL, 'EE', '100000215', '100000999', NULL, NULL, NULL);
    INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (1, 1, 'capo_famiglia'), (1, 2, 'familiare');
  )sql");
  auto [vuoto, senza_tabelle] = alloggiati::prepara_contenuto(*db, 1);
  EXPECT_FALSE(vuoto);
  // The two guests carry six codes between them, but these are looked up in three empty tables.
  // There is one message for each table, not one for each code.
  EXPECT_EQ(senza_tabelle.size(), 3u);
  for (const auto& m : senza_tabelle) EXPECT_NE(m.find("non è caricata"), std::string::npos) << m;

  db->esegui_script(R"sql(
    INSERT INTO comuni (codice, nome, provincia) VALUES ('412058091', 'ROMA', 'RM');
    INSERT INTO codici_stati_alloggiati (codice, nome_stato) VALUES ('100000100', 'ITALIA'), ('100000215', 'FRANCIA');
    INSERT INTO tipi_documento (codice, descrizione) VALUES ('IDENT', 'CARTA DI IDENTITA''');
  )sql");
  // With the tables filled, just the two wrong codes are reported, in the order of the guests.
  // Dupont has no document data, and these nulls produce no message.
  auto [file, messaggi] = alloggiati::prepara_contenuto(*db, 1);
  EXPECT_FALSE(file);
  EXPECT_EQ(messaggi, (std::vector<std::string>{
                          "Rossi Mario: il codice «499999999» del campo «Comune di nascita» non è nelle tabelle "
                          "ufficiali; sceglierlo di nuovo nella scheda dell'ospite.",
                          "Dupont Claire: il codice «100000999» del campo «Cittadinanza» non è nelle tabelle "
                          "ufficiali; sceglierlo di nuovo nella scheda dell'ospite."}));

  db->esegui("UPDATE ospiti SET comune_nascita_cod = '412058091' WHERE id = 1");
  db->esegui("UPDATE ospiti SET cittadinanza_cod = '100000215' WHERE id = 2");
  // After both corrections the content is prepared, which shows that the two codes were all that
  // held it back.
  EXPECT_TRUE(alloggiati::prepara_contenuto(*db, 1).first);
}

// The home page's two stay lists on a long history: the first rows found in
// arrival order without reading every stay, and the count (of the reported
// stays still to identify, up to a cap).
TEST(SoggiorniElenchi, SenzaIdentificazioneESenzaCinLimitati) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  db->esegui_script(R"sql(
    INSERT INTO immobili (id, nome, indirizzo, citta, cin) VALUES (1, 'Senza CIN', 'Via Po', 'Torino', '  '),
      (2, 'Con CIN', 'Via Po', 'Torino', 'IT001A');
    INSERT INTO ospiti (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Verdi', 'Luca');
    -- 32 stays, one a day from 1 March 2025, two guests each, even ones on the property without a CIN;
    -- the 30th cancelled, the 32nd not reported.
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 32)
    INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, stato, alloggiati_inviato)
      SELECT i, 1 + (i % 2), date('2025-03-01', '+' || (i - 1) || ' days'), date('2025-03-03', '+' || (i - 1) || ' days'),
             100, CASE i WHEN 30 THEN 'cancellato' ELSE 'confermato' END, i != 32 FROM n;
    INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) SELECT id, 1, '16' FROM soggiorni_brevi;
    INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) SELECT id, 2, '19' FROM soggiorni_brevi;
    -- Stays 1 and 2 fully identified, stay 3 half.
    INSERT INTO identificazioni_ospiti VALUES (1, 1, 'persona', 'io', '2025-03-01'), (1, 2, 'persona', 'io', '2025-03-01'),
      (2, 1, 'persona', 'io', '2025-03-02'), (2, 2, 'persona', 'io', '2025-03-02'), (3, 1, 'persona', 'io', '2025-03-03');
  )sql");
  // Reduces a list to the ids of its rows, so that their order is checked along with their
  // presence.
  auto ids = [](const s::Elenco& e) {
    std::vector<long long> v;
    for (const auto& r : e.righe) v.push_back(r.intero("id"));
    return v;
  };
  // The number of rows asked for, the cap on the count, and what should come back. The last flag
  // says that the total is a lower bound.
  struct Caso {
    long long righe, fino_a;
    std::vector<long long> attesi;
    long long totale;
    bool almeno;
  };
  // Reported, not cancelled, some guest unidentified: 3..29 and 31.
  const Caso casi[] = {{3, 1000, {3, 4, 5}, 28, false}, {2, 28, {3, 4}, 28, true}, {1, 10, {3}, 10, true}};
  for (const auto& c : casi) {
    auto e = s::inviati_senza_identificazione(*db, c.righe, c.fino_a);
    EXPECT_EQ(ids(e), c.attesi) << c.fino_a;
    EXPECT_EQ(e.totale, c.totale) << c.fino_a;
    EXPECT_EQ(e.almeno, c.almeno) << c.fino_a;
  }
  // Stay 3 has two guests and one identification, so its row says that one is still to be done.
  EXPECT_EQ(s::inviati_senza_identificazione(*db, 1, 1000).righe.at(0).intero("mancanti"), 1);

  // Stays without a CIN not over by 20 March: 18..32 even, less the cancelled 30th.
  auto cin = s::senza_cin(*db, "2025-03-20", 3);
  // Stay i leaves on March i + 2, so stay 18 leaves on the 20th itself and still counts, while 16
  // left on the 18th. The property's CIN is made of two blanks, which counts as having none.
  EXPECT_EQ(ids(cin), (std::vector<long long>{18, 20, 22}));
  // The total goes beyond the three rows returned: 18, 20, 22, 24, 26, 28 and 32. The last has not
  // been reported to the police, which makes no difference to this list.
  EXPECT_EQ(cin.totale, 7);
}
