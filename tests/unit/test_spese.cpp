// Expenses and what follows from them: the co-owners' shares and their split
// by days, the recurring series, the profit of a property with its short-stay
// commissions, and the yearly statement of the refundable charges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/supporto.h"
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/services/allegati.h"
#include "velmora/services/comproprietari.h"
#include "velmora/services/manutenzione.h"
#include "velmora/services/redditivita.h"
#include "velmora/services/report.h"
#include "velmora/services/report_redditivita.h"
#include "velmora/services/spese.h"
#include "velmora/services/spese_oneri.h"

using namespace velmora;
namespace cp = velmora::comproprietari;

namespace {

constexpr const char* ANNA = "BNCMRA70A01H501Y";
constexpr const char* LUIGI = "VRDLGU75B12F205B";
constexpr const char* LAURA = "BNCLRA82C45L219O";

cp::Quota quota(const char* codice, long long centesimi, std::optional<std::string> dal = std::nullopt,
                std::optional<std::string> al = std::nullopt) {
  return {std::string("Proprietario ") + codice[0], codice, centesimi, std::move(dal), std::move(al)};
}

// The first message of a refusal, "" when accepted.
std::string rifiuto(const Esito<void>& e) { return e ? "" : e.errori().front(); }

}  // namespace

// Every date from the first share on must be held at exactly 100%: the checks
// look at the days where a share starts or the day after one ends.
TEST(Comproprietari, LeQuoteSommanoAlCentoInOgniData) {
  struct Caso {
    const char* nome;
    std::vector<cp::Quota> quote;
    const char* atteso;  // a piece of the message, "" when accepted
  };
  const std::vector<Caso> casi = {
      {"nessun comproprietario", {}, ""},
      {"50 e 50", {quota(ANNA, 5000), quota(LUIGI, 5000)}, ""},
      {"un terzo ciascuno", {quota(ANNA, 3333), quota(LUIGI, 3333), quota(LAURA, 3334)}, ""},
      {"50 e 40", {quota(ANNA, 5000), quota(LUIGI, 4000)}, "dall'inizio sommano al 90%"},
      {"vendita a metà anno",
       {quota(ANNA, 5000, std::nullopt, "2026-06-30"), quota(LUIGI, 5000, std::nullopt, "2026-06-30"),
        quota(ANNA, 10000, "2026-07-01")},
       ""},
      {"un giorno scoperto",
       {quota(ANNA, 10000, std::nullopt, "2026-06-30"), quota(LUIGI, 10000, "2026-07-02")},
       "dal 01/07/2026 nessuna quota copre"},
      {"quote sovrapposte", {quota(ANNA, 10000), quota(LUIGI, 10000, "2026-07-01")}, "dal 01/07/2026 sommano al 200%"},
      {"l'ultima quota finisce", {quota(ANNA, 10000, "2026-01-01", "2026-12-31")}, "dal 01/01/2027 nessuna quota"},
      {"stesso proprietario due volte", {quota(ANNA, 5000), quota(ANNA, 5000)}, "ha due quote"},
      {"codice fiscale sbagliato", {quota("BNCMRA70A01H501X", 10000)}, "Riga 1: codice fiscale non valido"},
      {"quota zero", {quota(ANNA, 10000), quota(LUIGI, 0)}, "Riga 2: la quota deve essere maggiore di 0"},
      {"fine prima dell'inizio", {quota(ANNA, 10000, "2026-05-01", "2026-04-30")}, "viene prima"},
  };
  for (const auto& c : casi) {
    const std::string messaggio = rifiuto(cp::verifica(c.quote));
    if (std::string(c.atteso).empty()) {
      EXPECT_EQ(messaggio, "") << c.nome;
    } else {
      EXPECT_NE(messaggio.find(c.atteso), std::string::npos) << c.nome << ": " << messaggio;
    }
  }
}

// The parts of an amount are each rounded to the cent and the cent left over
// goes to the largest share (the first of equal ones): they always make the whole.
TEST(Comproprietari, RipartizioneAlCentesimoConIlRestoAUnSoloProprietario) {
  struct Caso {
    long long centesimi;
    std::vector<long long> pesi;
    std::vector<long long> attese;
  };
  const std::vector<Caso> casi = {
      {100001, {5000, 5000}, {50000, 50001}},      // 1.000,01 in halves: 500,005 each rounds up twice
      {-1, {5000, 5000}, {0, -1}},                 // a loss of a cent
      {100, {3333, 3333, 3334}, {33, 33, 34}},     // thirds of one euro
      {100, {3334, 3333, 3333}, {34, 33, 33}},
      {840000, {2745000, 905000}, {631726, 208274}},
      {12345, {}, {}},
  };
  for (const auto& c : casi) {
    const auto parti = cp::ripartisci(c.centesimi, c.pesi);
    EXPECT_EQ(parti, c.attese) << c.centesimi;
    long long somma = 0;
    for (long long p : parti) somma += p;
    if (!c.pesi.empty()) {
      EXPECT_EQ(somma, c.centesimi);
    }
  }
}

// 50/50 until 30 June 2026, then Anna buys Luigi's half: 181 days at 50% and
// 184 at 100% for her, 181 at 50% for him.
TEST(Comproprietari, CambioDiQuotaAMetaAnnoDivisoPerGiorni) {
  const std::vector<cp::Quota> quote = {quota(ANNA, 5000, std::nullopt, "2026-06-30"),
                                        quota(LUIGI, 5000, std::nullopt, "2026-06-30"), quota(ANNA, 10000, "2026-07-01")};
  ASSERT_TRUE(cp::verifica(quote));
  const auto pesi = cp::pesi_anno(quote, 2026, {"Locatore", ""});
  ASSERT_EQ(pesi.size(), 2u);
  EXPECT_EQ(pesi[0].codice_fiscale, ANNA);
  EXPECT_EQ(pesi[0].peso, 5000 * 181 + 10000 * 184);
  EXPECT_EQ(pesi[1].peso, 5000 * 181);
  EXPECT_EQ(cp::descrizione_periodi(pesi[0], 2026), "50% dal 01/01/2026 al 30/06/2026, 100% dal 01/07/2026 al 31/12/2026");
  // € 8.400,01 of rent: 6.317,27 and 2.082,74.
  EXPECT_EQ(cp::ripartisci_euro(8400.01, pesi), (std::vector<double>{6317.27, 2082.74}));
  // The year after, Anna holds it all.
  const auto dopo = cp::pesi_anno(quote, 2027, {"Locatore", ""});
  ASSERT_EQ(dopo.size(), 1u);
  EXPECT_EQ(cp::descrizione_periodi(dopo[0], 2027), "100%");
}

// Days before the first share are the landlord's, as before any owner was
// entered; the landlord named among the owners is one owner, not two.
TEST(Comproprietari, PrimaDellaPrimaQuotaLImmobileEDelLocatore) {
  const std::vector<cp::Quota> quote = {quota(ANNA, 5000, "2026-07-01"), quota(LUIGI, 5000, "2026-07-01")};
  ASSERT_TRUE(cp::verifica(quote));
  auto pesi = cp::pesi_anno(quote, 2026, {"Maria Bianchi", ANNA});
  ASSERT_EQ(pesi.size(), 2u);
  EXPECT_EQ(pesi[0].peso, 5000 * 184 + 10000 * 181);
  EXPECT_EQ(pesi[1].peso, 5000 * 184);
  pesi = cp::pesi_anno(quote, 2026, {"Locatore", ""});
  ASSERT_EQ(pesi.size(), 3u);
  EXPECT_EQ(pesi[2].nome, "Locatore");
  EXPECT_EQ(pesi[2].peso, 10000 * 181);
  EXPECT_EQ(cp::descrizione_periodi(pesi[2], 2026), "100% dal 01/01/2026 al 30/06/2026");
  // No owner at all: the whole year is the landlord's.
  pesi = cp::pesi_anno({}, 2026, {"Locatore", ""});
  ASSERT_EQ(pesi.size(), 1u);
  EXPECT_EQ(cp::descrizione_periodi(pesi[0], 2026), "100%");
}

TEST(Comproprietari, IlModuloLeggeLeRigheEScartaQuelleVuote) {
  Modulo m;
  for (auto [n, c, q, d, a] : {std::tuple{"Anna Bianchi", " bncmra70a01h501y ", "33,33", "", "2026-06-30"},
                               std::tuple{"", "", "", "", ""}, std::tuple{"Luigi Verdi", LUIGI, "66,67", "", ""}}) {
    m.aggiungi("nome", n);
    m.aggiungi("codice_fiscale", c);
    m.aggiungi("quota", q);
    m.aggiungi("dal", d);
    m.aggiungi("al", a);
  }
  auto letto = cp::leggi(m);
  ASSERT_TRUE(letto);
  ASSERT_EQ(letto->size(), 2u);
  EXPECT_EQ((*letto)[0], (cp::Quota{"Anna Bianchi", ANNA, 3333, std::nullopt, "2026-06-30"}));
  EXPECT_EQ((*letto)[1].centesimi, 6667);
  Modulo sbagliato{{"nome", "Anna"}, {"codice_fiscale", ANNA}, {"quota", "metà"}, {"dal", "31/12/2026"}, {"al", ""}};
  auto rifiutato = cp::leggi(sbagliato);
  ASSERT_FALSE(rifiutato);
  EXPECT_EQ(rifiutato.errori().size(), 2u);
}

TEST(Spese, SerieInDateDelloStessoGiornoOAllUltimoDelMese) {
  EXPECT_EQ(spese::date_serie("2026-01-31", {4, 1}),
            (std::vector<std::string>{"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30"}));
  EXPECT_EQ(spese::date_serie("2026-11-30", {3, 3}),
            (std::vector<std::string>{"2026-11-30", "2027-02-28", "2027-05-30"}));
  EXPECT_EQ(spese::date_serie("2026-05-10", {}), (std::vector<std::string>{"2026-05-10"}));
}

TEST(Spese, IlModuloLeggeImportoEMovimentoERifiutaCiòCheManca) {
  Modulo m{{"immobile_id", "1"}, {"data", "2026-03-15"}, {"categoria", "condominio"}, {"importo", "1.234,56"},
           {"fornitore", "Amministrazione Rossi"}, {"ripetibile", "1"}, {"movimento_id", "42"}};
  auto s = spese::leggi(m);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->importo, 1234.56);
  EXPECT_TRUE(s->ripetibile);
  EXPECT_EQ(s->movimento_id, 42);
  EXPECT_FALSE(s->contratto_id);

  auto vuoto = spese::leggi(Modulo{{"importo", "dodici"}, {"categoria", "viaggi"}});
  ASSERT_FALSE(vuoto);
  std::vector<std::string> campi;
  for (const auto& mo : vuoto.fallimento().motivi()) campi.push_back(mo.campo);
  EXPECT_EQ(campi, (std::vector<std::string>{"immobile_id", "data", "categoria", "importo"}));
  EXPECT_FALSE(spese::leggi_serie(Modulo{{"ripeti", "1"}, {"frequenza", "5"}, {"rate", "4"}}));
  EXPECT_FALSE(spese::leggi_serie(Modulo{{"ripeti", "1"}, {"frequenza", "3"}, {"rate", "1"}}));
}

namespace {

class SpeseArchivio : public ::testing::Test {
 protected:
  void SetUp() override {
    orologio::imposta_per_test(test::istante_locale(2027, 1, 10));
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa Roma', 'Via A', 'Roma'), "
        "(2, 'Mare', 'Via B', 'Ostia');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Neri', 'Paola');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 'cedolare_21', 700, '2026-01-01', '2029-12-31'), "
        "(2, 1, '4+4', 'cedolare_21', 500, '2026-04-01', '2030-03-31');"
        "INSERT INTO contratti_inquilini VALUES (2, 1, 'conduttore');");
  }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  // The twelve instalments of 2026 of contract 1, all paid on their day except
  // December's, paid on 2 January 2027.
  void canoni_2026() {
    for (int m = 1; m <= 12; ++m) {
      const std::string mese = std::string(m < 10 ? "2026-0" : "2026-") + std::to_string(m);
      const std::string giorno = mese + "-05";
      const std::string pagato = m == 12 ? "2027-01-02" : giorno;
      const long long id = db->esegui(
          "INSERT INTO pagamenti (contratto_id, mese_competenza, data_scadenza, importo_dovuto, data_pagamento, "
          "importo_pagato) VALUES (1, ?, ?, 700, ?, 700)",
          {mese, giorno, pagato});
      db->esegui("INSERT INTO versamenti (pagamento_id, data, importo) VALUES (?, ?, 700)", {id, pagato});
    }
  }

  long long spesa(long long immobile, const char* data, const char* categoria, double importo, bool ripetibile = false,
                  std::optional<long long> contratto = std::nullopt) {
    spese::Spesa s;
    s.immobile_id = immobile;
    s.contratto_id = contratto;
    s.data = data;
    s.categoria = categoria;
    s.importo = importo;
    s.ripetibile = ripetibile;
    auto id = spese::crea(*db, s);
    EXPECT_TRUE(id) << (id ? "" : id.errori().front());
    return id ? *id : 0;
  }

  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

std::optional<double> importo_voce(const report::DatiReport& d, const std::string& voce) {
  for (const auto& r : d.righe) {
    if (r.at(1).testo == voce) return r.at(2).numero;
  }
  return std::nullopt;
}

}  // namespace

TEST_F(SpeseArchivio, UnaSerieSiModificaRataPerRata) {
  spese::Spesa s;
  s.immobile_id = 1;
  s.data = "2026-01-31";
  s.categoria = "condominio";
  s.importo = 250;
  s.ripetibile = true;
  auto primo = spese::crea(*db, s, {4, 3});
  ASSERT_TRUE(primo);
  auto righe = db->query("SELECT id, data, serie_id FROM spese ORDER BY data");
  ASSERT_EQ(righe.size(), 4u);
  for (const auto& r : righe) EXPECT_EQ(r.intero("serie_id"), *primo);
  EXPECT_EQ(righe[3].testo("data"), "2026-10-31");

  // The second instalment changes alone.
  s.data = "2026-04-30";
  s.importo = 275.5;
  ASSERT_TRUE(spese::aggiorna(*db, righe[1].intero("id"), s));
  EXPECT_EQ(db->query_one("SELECT TOTAL(importo) AS t FROM spese")->reale("t"), 250 * 3 + 275.5);
  EXPECT_EQ(spese::carica(*db, righe[1].intero("id"))->intero("rate_successive"), 2);
  // Deleting from the third on leaves the first two.
  EXPECT_EQ(spese::elimina_da_qui(*db, righe[2].intero("id")), 2);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM spese")->intero("n"), 2);

  // A contract of another property is refused.
  s.immobile_id = 2;
  s.contratto_id = 1;
  auto rifiutata = spese::crea(*db, s);
  ASSERT_FALSE(rifiutata);
  EXPECT_EQ(rifiutata.fallimento().motivi().front().campo, "contratto_id");
}

// Rent collected in the year (December's, paid in January, is not), the short
// stays' gross less their commission, the expenses; beside it the taxable base
// of the tax figures: the rent by competence and the stay's nights.
TEST_F(SpeseArchivio, RedditivitaConCommissioniEBaseImponibile) {
  canoni_2026();
  db->esegui(
      "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, canone_totale, regime_fiscale, "
      "fonte_prenotazione, commissione, ritenuta, stato, data_pagamento, importo_pagato) VALUES "
      "(2, '2026-08-01', '2026-08-08', 1000, 'cedolare_21', 'airbnb', 150.5, 210, 'confermato', '2026-08-10', 639.5), "
      "(2, '2026-09-01', '2026-09-03', 300, 'cedolare_21', 'airbnb', 40, 0, 'cancellato', '2026-09-05', 260)");
  spesa(1, "2026-06-16", "imu", 500);
  spesa(1, "2026-03-01", "condominio", 300.25);
  spesa(1, "2026-03-01", "condominio", 200, true);  // refunded by the tenant: outside the result
  spesa(1, "2025-12-31", "manutenzione", 999);      // another year
  spesa(2, "2026-07-01", "utenze", 120);

  const auto a = redditivita::calcola(*db, 2026);
  ASSERT_EQ(a.immobili.size(), 2u);
  const auto& casa = a.immobili[0];
  EXPECT_EQ(casa.nome, "Casa Roma");
  EXPECT_DOUBLE_EQ(casa.canoni_competenza, 8400);
  EXPECT_DOUBLE_EQ(casa.canoni_incassati, 7700);
  ASSERT_EQ(casa.spese.size(), 2u);
  EXPECT_EQ(casa.spese[0].categoria, "imu");  // in the categories' order
  EXPECT_DOUBLE_EQ(casa.spese_totale, 800.25);
  EXPECT_DOUBLE_EQ(casa.oneri_ripetibili, 200);
  EXPECT_DOUBLE_EQ(casa.risultato, 6899.75);
  EXPECT_DOUBLE_EQ(casa.base_imponibile, 8400);
  EXPECT_DOUBLE_EQ(casa.cedolare, 1764);
  const auto& mare = a.immobili[1];
  EXPECT_DOUBLE_EQ(mare.brevi_incassati, 1000);
  EXPECT_DOUBLE_EQ(mare.commissioni, 150.5);
  EXPECT_DOUBLE_EQ(mare.risultato, 729.5);  // 1.000 - 150,50 - 120: the withholding is no cost
  EXPECT_DOUBLE_EQ(mare.base_imponibile, 1000);
  EXPECT_DOUBLE_EQ(a.risultato, 7629.25);

  const auto d = report::redditivita(*db, 2026, 1);
  EXPECT_EQ(importo_voce(d, "Risultato di cassa"), 6899.75);
  EXPECT_EQ(importo_voce(d, "Spese: Condominio"), -300.25);
  EXPECT_EQ(d.totali.at(2).numero, 6899.75);
  EXPECT_FALSE(importo_voce(d, "Commissioni delle piattaforme"));  // no stays on this one
}

// A 50/50 co-ownership changing mid-year: each line of the profit report and
// of the tax sheet goes to the owners by days, and the parts make the whole.
TEST_F(SpeseArchivio, ComproprietariNelReportENelQuadro) {
  canoni_2026();
  database::scrivi_impostazione(*db, "nome_proprietario", "Anna Bianchi");
  database::scrivi_impostazione(*db, "codice_fiscale_proprietario", ANNA);
  ASSERT_TRUE(cp::salva(*db, 1,
                        {{"Anna Bianchi", ANNA, 5000, std::nullopt, "2026-06-30"},
                         {"Luigi Verdi", LUIGI, 5000, std::nullopt, "2026-06-30"},
                         {"Anna Bianchi", ANNA, 10000, "2026-07-01", std::nullopt}}));
  EXPECT_FALSE(cp::salva(*db, 1, {{"Luigi Verdi", LUIGI, 5000, std::nullopt, std::nullopt}}));
  EXPECT_EQ(cp::di(*db, 1).size(), 3u);  // a refused set leaves the stored one

  const auto d = report::redditivita(*db, 2026, 1);
  const std::string anna = "Anna Bianchi (50% dal 01/01/2026 al 30/06/2026, 100% dal 01/07/2026 al 31/12/2026)";
  const std::string luigi = "Luigi Verdi (50% dal 01/01/2026 al 30/06/2026)";
  // 8.400 × 2.745.000 / 3.650.000 = 6.317,26; 8.400 × 905.000 / 3.650.000 = 2.082,74.
  EXPECT_EQ(importo_voce(d, "Base imponibile, quota di " + anna), 6317.26);
  EXPECT_EQ(importo_voce(d, "Base imponibile, quota di " + luigi), 2082.74);
  EXPECT_DOUBLE_EQ(*importo_voce(d, "Risultato di cassa, quota di " + anna) +
                       *importo_voce(d, "Risultato di cassa, quota di " + luigi),
                   7700);

  const auto intero = report::quadro(*db, 2026);
  const auto di_luigi = report::quadro(*db, 2026, std::string(LUIGI));
  const auto di_anna = report::quadro(*db, 2026, std::string(cp::LOCATORE));
  ASSERT_EQ(intero.righe.size(), 1u);
  ASSERT_EQ(di_luigi.righe.size(), 1u);
  EXPECT_EQ(intero.righe[0].at(3).testo, "\u2014");
  EXPECT_EQ(di_luigi.righe[0].at(3).testo, "50% dal 01/01/2026 al 30/06/2026");
  EXPECT_EQ(di_luigi.righe[0].at(5).numero, 2082.74);
  EXPECT_EQ(di_anna.righe[0].at(5).numero, 6317.26);
  EXPECT_NE(di_luigi.titolo.find("Luigi Verdi"), std::string::npos);
  // Luigi's tax: 21% of his 2.082,74.
  EXPECT_NE(di_luigi.note.find("Cedolare dovuta al netto delle ritenute: € 437,38"), std::string::npos) << di_luigi.note;
  // A property he never held is not on his sheet.
  db->esegui("INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, canone_totale, regime_fiscale, "
             "stato) VALUES (2, '2026-08-01', '2026-08-08', 1000, 'cedolare_21', 'confermato')");
  EXPECT_EQ(report::quadro(*db, 2026, std::string(LUIGI)).righe.size(), 1u);
  EXPECT_EQ(report::quadro(*db, 2026, std::string(cp::LOCATORE)).righe.size(), 2u);
}

// art. 9 L. 392/1978: the refundable charges of the property in the year, the
// tenant's part by per cent and by the days the lease covered, less the advances.
TEST_F(SpeseArchivio, ConguaglioDegliOneriAccessori) {
  spesa(1, "2026-02-10", "condominio", 700, true);
  spesa(1, "2026-11-10", "utenze", 500, true, 2);
  spesa(1, "2026-05-10", "condominio", 300, true, 1);  // charged to the other lease
  spesa(1, "2026-05-10", "manutenzione", 100);        // not refundable
  spesa(1, "2025-12-10", "condominio", 400, true);    // another year

  auto c = oneri::calcola(*db, 2, 2026);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->spese.size(), 2u);
  EXPECT_DOUBLE_EQ(c->totale, 1200);
  EXPECT_DOUBLE_EQ(c->quota_inquilino, 1200);  // 100% unless the contract says otherwise
  EXPECT_DOUBLE_EQ(c->saldo, 1200);
  EXPECT_EQ(c->giorni_contratto, 275);

  // 80% for the 275 days from 1 April: 1.200 × 0,8 × 275 / 365 = 723,29.
  ASSERT_TRUE(oneri::salva(*db, 2, 2026, {80, true}, 500));
  c = oneri::calcola(*db, 2, 2026);
  EXPECT_DOUBLE_EQ(c->quota_inquilino, 723.29);
  EXPECT_DOUBLE_EQ(c->saldo, 223.29);
  ASSERT_TRUE(oneri::salva(*db, 2, 2026, {80, true}, 800));
  c = oneri::calcola(*db, 2, 2026);
  EXPECT_DOUBLE_EQ(c->saldo, -76.71);
  const auto d = oneri::documento(*c);
  EXPECT_NE(d.note.find("a favore del conduttore (da restituire): € 76,71"), std::string::npos) << d.note;
  EXPECT_NE(d.note.find("art. 9 L. 392/1978"), std::string::npos);
  EXPECT_EQ(d.totali.back().numero, 1200);
  // The advances are per year; the tenant's part stays with the contract.
  c = oneri::calcola(*db, 2, 2027);
  EXPECT_DOUBLE_EQ(c->acconti, 0);
  EXPECT_DOUBLE_EQ(c->ripartizione.percentuale, 80);

  EXPECT_FALSE(oneri::salva(*db, 2, 2026, {0, false}, 0));
  EXPECT_FALSE(oneri::calcola(*db, 99, 2026));
}

// An expense's receipt is a registered file like a contract's: the start's
// sweep of stray uploads leaves it where it is, and the reset deletes the
// expenses and their files with the rest (the expenses name properties and
// contracts, so they go first).
TEST_F(SpeseArchivio, RicevuteDelleSpeseNelleManutenzioni) {
  const long long id = spesa(1, "2026-03-01", "manutenzione", 80, false, 1);
  const auto caricato = tmp.percorso() / "caricato.pdf";
  test::scrivi_file(caricato, "%PDF-1.4 ricevuta");
  ASSERT_EQ(allegati::carica(*db, allegati::SPESA, id, {"idraulico.pdf", caricato, ""}),
            allegati::EsitoCaricamento::CARICATO);
  ASSERT_TRUE(cp::salva(*db, 1, {quota(ANNA, 10000)}));
  const std::string file = db->query_one("SELECT percorso FROM spesa_allegati")->testo("percorso");
  EXPECT_EQ(manutenzione::sposta_allegati_orfani(*db), 0);
  EXPECT_EQ(test::leggi_file(file), "%PDF-1.4 ricevuta");

  manutenzione::azzera_dati(*db, false);
  for (const char* t : {"spese", "spesa_allegati", "comproprietari", "contratti", "immobili"}) {
    EXPECT_EQ(db->query_one(std::string("SELECT COUNT(*) AS n FROM ") + t)->intero("n"), 0) << t;
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}
