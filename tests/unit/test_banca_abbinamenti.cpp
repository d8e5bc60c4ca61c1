// The matches proposed for incoming movements on a small store, as the landlord
// would decide them: the exact instalment, a part of one, two at once, a payer
// who is not the tenant, a platform's payout of three stays; and what one click
// records.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/services/banca.h"
#include "velmora/services/banca_abbinamenti.h"
#include "velmora/services/pagamenti.h"

using namespace velmora;
namespace b = velmora::banca;

namespace {

// Three contracts: Rossi in Casa Roma (650, January paid, February to April
// open), Bianchi in Attico Milano (800, February and March open), Verdi in
// Villa Lago (650 like Rossi, March and April open); three Airbnb stays and one
// Booking.com stay not yet paid. Today is 20 April 2026.
class Abbinamenti : public ::testing::Test {
 protected:
  void SetUp() override {
    test::proprietario_di_prova(*db);
    orologio::imposta_per_test(test::istante_locale(2026, 4, 20));
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa Roma', 'Via Appia 1', 'Roma'), "
        "(2, 'Attico Milano', 'Via Torino 2', 'Milano'), (3, 'Villa Lago', 'Via Lago 3', 'Como');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Mario'), (2, 'Bianchi', 'Lucia'), "
        "(3, 'Verdi', 'Paolo');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) VALUES "
        "(1, 1, '4+4', 650, '2025-01-01', '2028-12-31'), (2, 2, '4+4', 800, '2025-01-01', '2028-12-31'), "
        "(3, 3, '4+4', 650, '2025-01-01', '2028-12-31');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore'), (2, 2, 'conduttore'), (3, 3, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
        "importo_pagato) VALUES (1, 1, '2026-01', '2026-01-05', 650, '2026-01-05', 650), "
        "(2, 1, '2026-02', '2026-02-05', 650, NULL, 0), (3, 1, '2026-03', '2026-03-05', 650, NULL, 0), "
        "(4, 1, '2026-04', '2026-04-05', 650, NULL, 0), "
        "(5, 2, '2026-02', '2026-02-01', 800, NULL, 0), (6, 2, '2026-03', '2026-03-01', 800, NULL, 0), "
        "(7, 3, '2026-03', '2026-03-10', 650, NULL, 0), (8, 3, '2026-04', '2026-04-10', 650, NULL, 0);"
        "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, fonte_prenotazione, "
        "commissione, ritenuta) VALUES (1, 3, '2026-03-02', '2026-03-05', 300, 'airbnb', 45, 63), "
        "(2, 3, '2026-03-06', '2026-03-08', 200, 'airbnb', 30, 42), (3, 3, '2026-03-09', '2026-03-14', 500, 'airbnb', 75, NULL), "
        "(4, 3, '2026-03-20', '2026-03-22', 250, 'booking', 37.5, 52.5);");
  }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // An incoming movement in the queue; its id.
  long long movimento(const std::string& data, double importo, const std::string& controparte,
                      const std::string& descrizione, const std::string& iban = "", const std::string& divisa = "EUR") {
    b::Movimento m{data, "", importo, divisa, controparte, iban, descrizione, "", 1};
    auto i = b::importa(*db, b::Estratto{"csv", "", {m}}, "Banca", "estratto.csv");
    return db->query_one("SELECT MAX(id) AS id FROM banca_movimenti WHERE importazione_id = ?", {i.importazione_id})
        ->intero("id");
  }
  std::vector<b::Proposta> proposte(long long id) {
    auto tutte = b::proponi(*db, {*b::movimento(*db, id)});
    return tutte.contains(id) ? tutte.at(id) : std::vector<b::Proposta>{};
  }
  static bool ha_motivo(const b::Proposta& p, const std::string& testo) {
    return std::find(p.motivi.begin(), p.motivi.end(), testo) != p.motivi.end();
  }
  long long conta(const std::string& sql) { return db->query_one(sql)->intero("n"); }

  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

std::string motivi(const std::vector<b::Proposta>& v) {
  std::string s;
  for (const auto& p : v) {
    s += p.titolo + " [" + std::to_string(p.punteggio) + "]\n";
    for (const auto& m : p.motivi) s += "  " + m + "\n";
  }
  return s;
}

}  // namespace

// What the landlord would pick is the first proposal, with the reasons shown.
TEST_F(Abbinamenti, DecisioniAttese) {
  struct Caso {
    const char* nome;
    std::string data;
    double importo;
    std::string controparte, descrizione;
    std::vector<long long> rate;  // the first proposal's instalments
    bool parziale;
    std::vector<std::string> motivi;  // among its reasons
  };
  const std::vector<Caso> casi = {
      {"esatto", "2026-03-06", 650, "ROSSI MARIO", "Affitto marzo", {3}, false,
       {"L'importo è quello ancora dovuto per la rata.", "L'ordinante è l'inquilino Rossi Mario.",
        "La descrizione nomina il mese di marzo.", "Arrivato a 1 giorno dalla scadenza."}},
      {"parziale", "2026-02-10", 300, "BIANCHI LUCIA", "acconto", {5}, true,
       {"Pagamento parziale: su € 800,00 dovuti restano € 500,00.", "L'ordinante è l'inquilino Bianchi Lucia."}},
      {"somma di due rate", "2026-03-03", 1600, "Lucia Bianchi", "canoni febbraio e marzo", {5, 6}, false,
       {"L'importo è la somma di 2 rate aperte dello stesso contratto."}},
      {"chi paga non è l'inquilino", "2026-03-11", 650, "NERI ANNA", "canone Verdi", {7}, false,
       {"L'ordinante (NERI ANNA) non è un inquilino del contratto.", "La descrizione nomina l'inquilino Verdi."}},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    const auto v = proposte(movimento(c.data, c.importo, c.controparte, c.descrizione));
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].tipo, b::Proposta::Tipo::RATE);
    EXPECT_EQ(v[0].pagamenti, c.rate) << motivi(v);
    EXPECT_EQ(v[0].parziale, c.parziale);
    for (const auto& m : c.motivi) EXPECT_TRUE(ha_motivo(v[0], m)) << m << "\n" << motivi(v);
  }
}

TEST_F(Abbinamenti, UnImportoQualsiasiNonProponeNullaEUnaValutaEsteraNemmeno) {
  EXPECT_TRUE(proposte(movimento("2026-03-06", 123.45, "SCONOSCIUTO", "giroconto")).empty());
  // 650 matches two contracts' instalments: with nothing else to tell, a stranger's
  // transfer far from every due date is not proposed.
  EXPECT_TRUE(proposte(movimento("2026-08-20", 650, "", "")).empty());
  const long long dollari = movimento("2026-03-06", 650, "ROSSI MARIO", "Affitto marzo", "", "USD");
  EXPECT_TRUE(proposte(dollari).empty());
  auto e = b::conferma_rate(*db, dollari, {3}, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.fallimento().testo(), "Il movimento non è in euro: non si abbina a un incasso.");
}

TEST_F(Abbinamenti, ConfermaRegistraComeIlModuloDiPagamentoERicordaLIban) {
  const std::string iban = "IT02A0301503200000003517230";
  const long long id = movimento("2026-03-11", 650, "NERI ANNA", "canone Verdi marzo", "IT02 A030 1503 2000 0000 3517 230");
  auto e = b::conferma_rate(*db, id, {7}, true);
  ASSERT_TRUE(e) << e.fallimento().testo();
  EXPECT_EQ(e->messaggio.rfind("Pagamento registrato. Ricevuta generata.", 0), 0u) << e->messaggio;
  // The instalment paid, its payment kept with the method and the movement's date, its receipt issued.
  auto rata = pagamenti::carica(*db, 7);
  EXPECT_EQ(pagamenti::stato_rata(*rata, "2026-04-20"), pagamenti::StatoRata::pagato);
  const auto v = pagamenti::versamenti(*db, 7);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].testo("data"), "2026-03-11");
  EXPECT_EQ(v[0].testo("metodo_pagamento"), "Bonifico bancario");
  EXPECT_FALSE(v[0].nullo("ricevuta_id"));
  EXPECT_EQ(b::movimento(*db, id)->testo("stato"), b::ABBINATO);
  EXPECT_EQ(db->query_one("SELECT contratto_id FROM banca_iban_contratti WHERE iban = ?", {iban})->intero("contratto_id"), 3);

  // The same payer next month, without a word in the description: known by the IBAN.
  const auto aprile = proposte(movimento("2026-04-10", 650, "NERI ANNA", "", iban));
  ASSERT_FALSE(aprile.empty());
  EXPECT_EQ(aprile[0].pagamenti, std::vector<long long>{8}) << motivi(aprile);
  EXPECT_TRUE(ha_motivo(aprile[0], "L'IBAN dell'ordinante è già stato usato per questo contratto."));

  // Confirmed once: a second click is refused and records nothing more.
  auto di_nuovo = b::conferma_rate(*db, id, {7}, true);
  ASSERT_FALSE(di_nuovo);
  EXPECT_EQ(di_nuovo.fallimento().testo(), b::GIA_SISTEMATO);
  EXPECT_EQ(pagamenti::versamenti(*db, 7).size(), 1u);
}

TEST_F(Abbinamenti, ParzialeESommaDistribuisconoLImporto) {
  auto parte = b::conferma_rate(*db, movimento("2026-02-10", 300, "BIANCHI LUCIA", "acconto"), {5}, false);
  ASSERT_TRUE(parte) << parte.fallimento().testo();
  EXPECT_EQ(parte->messaggio, "Pagamento registrato. Restano da pagare € 500,00.");
  EXPECT_EQ(pagamenti::stato_rata(*pagamenti::carica(*db, 5), "2026-04-20"), pagamenti::StatoRata::in_parte);

  // 1.300: the rest of February first (500), then March's 800.
  auto somma = b::conferma_rate(*db, movimento("2026-03-03", 1300, "BIANCHI LUCIA", ""), {6, 5}, false);
  ASSERT_TRUE(somma) << somma.fallimento().testo();
  EXPECT_EQ(pagamenti::versamenti(*db, 5).back().reale("importo"), 500);
  EXPECT_EQ(pagamenti::versamenti(*db, 6).back().reale("importo"), 800);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM banca_abbinamenti WHERE pagamento_id IN (5, 6)"), 3);

  // Too little for the instalments chosen, or instalments of two contracts: refused, nothing recorded.
  const long long poco = movimento("2026-03-06", 650, "ROSSI MARIO", "");
  EXPECT_FALSE(b::conferma_rate(*db, poco, {2, 3}, false));
  EXPECT_FALSE(b::conferma_rate(*db, poco, {2, 7}, false));
  EXPECT_EQ(pagamenti::versamenti(*db, 2).size(), 0u);
  EXPECT_EQ(b::movimento(*db, poco)->testo("stato"), b::DA_ABBINARE);
}

TEST_F(Abbinamenti, BonificoAirbnbDiTreSoggiorni) {
  // 300 - 45 - 63 + 200 - 30 - 42 + 500 - 75 - 105 (21% withheld, not written on the stay) = 640.
  const long long id = movimento("2026-03-15", 640, "AIRBNB PAYMENTS LUXEMBOURG S.A.", "Payout G-123");
  const auto v = proposte(id);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0].tipo, b::Proposta::Tipo::SOGGIORNI);
  EXPECT_EQ(v[0].soggiorni, (std::vector<long long>{1, 2, 3})) << motivi(v);
  EXPECT_TRUE(ha_motivo(v[0], "Lordo € 1.000,00 − commissioni € 150,00 − ritenuta € 210,00 = € 640,00."));

  // A sum that does not hold is refused with the figures.
  auto sbagliato = b::conferma_soggiorni(*db, id, {1, 2});
  ASSERT_FALSE(sbagliato);
  EXPECT_NE(sbagliato.fallimento().testo().find("fanno € 320,00, il bonifico è di € 640,00"), std::string::npos);

  auto e = b::conferma_soggiorni(*db, id, v[0].soggiorni);
  ASSERT_TRUE(e) << e.fallimento().testo();
  EXPECT_EQ(e->messaggio, "Incasso registrato per 3 soggiorni.");
  const auto s = db->query("SELECT data_pagamento, importo_pagato, commissione, ritenuta, metodo_pagamento "
                           "FROM soggiorni_brevi WHERE id IN (1, 2, 3) ORDER BY id");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2].testo("data_pagamento"), "2026-03-15");
  EXPECT_EQ(s[2].reale("importo_pagato"), 500);
  EXPECT_EQ(s[2].reale("commissione"), 75);
  EXPECT_EQ(s[2].reale("ritenuta"), 105);
  EXPECT_EQ(s[0].testo("metodo_pagamento"), "Bonifico bancario");
  // The Booking.com stay is not Airbnb's.
  EXPECT_TRUE(db->query_one("SELECT data_pagamento FROM soggiorni_brevi WHERE id = 4")->nullo("data_pagamento"));
}

TEST_F(Abbinamenti, BonificoAbbinatoAMano) {
  // The first and third Airbnb stays, not in a row of arrivals: 192 + 320 = 512, nothing proposed.
  const long long id = movimento("2026-03-16", 512, "AIRBNB PAYMENTS LUXEMBOURG S.A.", "Payout G-456");
  EXPECT_TRUE(proposte(id).empty()) << motivi(proposte(id));
  const auto piattaforma = b::piattaforma_del_bonifico(*b::movimento(*db, id));
  ASSERT_TRUE(piattaforma);
  EXPECT_EQ(piattaforma->codice, "airbnb");
  EXPECT_FALSE(b::piattaforma_del_bonifico(*b::movimento(*db, movimento("2026-03-16", 512, "ROSSI MARIO", "affitto"))));

  // The channel's unpaid stays arrived by three days after the payout, the latest first:
  // not Booking.com's, not a paid one, not a cancelled one, not one arriving later.
  db->esegui_script(
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, fonte_prenotazione, "
      "commissione, ritenuta, codice_prenotazione, data_pagamento, stato) VALUES "
      "(5, 3, '2026-02-01', '2026-02-03', 180, 'airbnb', 27, 37.8, 'HM5', '2026-02-04', 'confermato'), "
      "(6, 3, '2026-03-15', '2026-03-16', 90, 'airbnb', 13.5, NULL, 'HM6', NULL, 'cancellato'), "
      "(7, 3, '2026-03-25', '2026-03-27', 90, 'airbnb', 13.5, NULL, 'HM7', NULL, 'confermato'), "
      "(8, 1, '2026-03-18', '2026-03-19', 120, 'airbnb', NULL, NULL, 'HM8', NULL, 'confermato');");
  const auto scelte = b::soggiorni_da_pagare(*db, "airbnb", "2026-03-16");
  std::vector<long long> ids;
  for (const auto& s : scelte) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<long long>{8, 3, 2, 1}));
  ASSERT_EQ(scelte.size(), 4u);
  EXPECT_EQ(scelte[0].testo, "Casa Roma, dal 18/03/2026 al 19/03/2026, prenotazione HM8");
  EXPECT_FALSE(scelte[0].commissione);
  EXPECT_EQ(scelte[1].ritenuta, 105);  // 21% of the gross when the stay does not say it
  EXPECT_EQ(b::soggiorni_da_pagare(*db, "airbnb", "2026-03-16", 2).size(), 2u);
  EXPECT_TRUE(b::soggiorni_da_pagare(*db, "airbnb", "non è una data").empty());

  // The checker refuses what does not add up, or a stay of another platform.
  const struct {
    std::vector<long long> soggiorni;
    const char* errore;
  } rifiuti[] = {
      {{1, 2}, "fanno € 320,00, il bonifico è di € 512,00"},
      {{1, 4}, "Il soggiorno n. 4 non è di Airbnb"},
      {{1, 5}, "Il soggiorno n. 5 risulta già pagato."},
  };
  for (const auto& r : rifiuti) {
    auto e = b::conferma_soggiorni(*db, id, r.soggiorni);
    ASSERT_FALSE(e) << r.errore;
    EXPECT_NE(e.fallimento().testo().find(r.errore), std::string::npos) << e.fallimento().testo();
  }
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM soggiorni_brevi WHERE id IN (1, 3) AND data_pagamento IS NOT NULL"), 0);

  auto e = b::conferma_soggiorni(*db, id, {3, 1});
  ASSERT_TRUE(e) << e.fallimento().testo();
  EXPECT_EQ(e->messaggio, "Incasso registrato per 2 soggiorni.");
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM soggiorni_brevi WHERE id IN (1, 3) AND data_pagamento = '2026-03-16' "
                  "AND metodo_pagamento = 'Bonifico bancario'"), 2);
  EXPECT_EQ(conta("SELECT COUNT(*) AS n FROM banca_abbinamenti WHERE movimento_id = " + std::to_string(id)), 2);
  EXPECT_EQ(b::movimento(*db, id)->testo("stato"), b::ABBINATO);
}

TEST_F(Abbinamenti, CodaIgnorareESpesa) {
  const long long giroconto = movimento("2026-03-06", 500, "IO STESSO", "giroconto");
  auto senza = b::ignora(*db, giroconto, "  ");
  ASSERT_FALSE(senza);
  EXPECT_EQ(senza.fallimento().motivi().front().campo, "motivo");
  ASSERT_TRUE(b::ignora(*db, giroconto, "Giroconto dal conto deposito"));
  EXPECT_EQ(b::movimento(*db, giroconto)->testo("motivo"), "Giroconto dal conto deposito");
  EXPECT_EQ(b::quanti_in_coda(*db), 0);
  ASSERT_TRUE(b::rimetti_in_coda(*db, giroconto));
  EXPECT_EQ(b::quanti_in_coda(*db), 1);

  const long long bolletta = movimento("2026-03-07", -80.5, "ENEL", "Bolletta");
  ASSERT_TRUE(b::segna_spesa(*db, bolletta, 42));
  const auto r = b::movimento(*db, bolletta);
  EXPECT_EQ(r->testo("stato"), b::SPESA);
  EXPECT_EQ(r->intero("spesa_id"), 42);
  EXPECT_FALSE(b::segna_spesa(*db, bolletta, 43));
  EXPECT_EQ(b::segna_spesa(*db, 999, 1).fallimento().tipo(), Fallimento::Tipo::NON_TROVATO);
}
