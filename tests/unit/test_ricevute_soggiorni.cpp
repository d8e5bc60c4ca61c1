// The receipts of short stays: issued with the takings to the head guest, in
// the same yearly numbering as the rent receipts, with the tourist tax on a
// line of its own outside the stamp-duty base, cancelled with the takings,
// and the stamp number recorded after issue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/supporto.h"
#include "support/testo_pdf.h"
#include "velmora/services/imposta_soggiorno.h"
#include "velmora/services/pagamenti.h"
#include "velmora/services/ricevute.h"
#include "velmora/services/soggiorni.h"

using namespace velmora;
namespace r = velmora::ricevute;
namespace s = velmora::soggiorni;
namespace is = velmora::imposta_soggiorno;

namespace {

bool contiene(const std::string& testo, const std::string& parte) { return testo.find(parte) != std::string::npos; }

// A flat in Firenze, whose comune asks € 2,50 a person a night, let on a lease
// (its March instalment open) and to a stay of three nights from 1 March 2027
// for two guests, the head of the family sorting after the other by name;
// today is 5 March 2027.
class RicevuteSoggiorni : public ::testing::Test {
 protected:
  void SetUp() override {
    test::proprietario_di_prova(*db);
    orologio::imposta_per_test(test::istante_locale(2027, 3, 5));
    db->esegui_script(
        "INSERT INTO immobili (id, nome, indirizzo, civico, cap, citta, provincia) "
        "VALUES (1, 'Loft', 'Via dei Neri', '3', '50122', 'Firenze', 'FI');"
        "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna');"
        "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
        "VALUES (1, 1, '4+4', 650, '2025-01-01', '2028-12-31');"
        "INSERT INTO contratti_inquilini VALUES (1, 1, 'conduttore');"
        "INSERT INTO pagamenti (id, contratto_id, mese_competenza, data_scadenza, importo_dovuto) "
        "VALUES (1, 1, '2027-03', '2027-03-05', 650);"
        "INSERT INTO ospiti (id, cognome, nome, data_nascita) VALUES (1, 'Verdi', 'Carlo', '1980-01-01'), "
        "(2, 'Bianchi', 'Anna', '1982-01-01');"
        "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_notti, canone_totale, stato, "
        "fonte_prenotazione) VALUES (1, 1, '2027-03-01', '2027-03-04', 3, 300, 'confermato', 'diretto');"
        "INSERT INTO soggiorni_ospiti VALUES (1, 1, 'capo_famiglia'), (1, 2, 'familiare');");
    auto comune = is::salva_comune(*db, {"Firenze", "trimestrale", std::nullopt}, std::nullopt);
    ASSERT_TRUE(comune);
    is::Regola regola;
    regola.dal = "2027-01-01";
    regola.tariffa_cent = 250;
    ASSERT_TRUE(is::aggiungi_regola(*db, *comune, regola));
  }
  void TearDown() override { orologio::imposta_per_test(std::nullopt); }

  static s::Incasso incasso(double importo, std::string data = "2027-03-04") {
    s::Incasso i;
    i.data_pagamento = std::move(data);
    i.importo_pagato = importo;
    i.metodo_pagamento = "bonifico";
    i.genera_ricevuta = true;
    return i;
  }
  std::string numero(long long id) { return r::carica(*db, id)->testo("numero_ricevuta"); }
  std::string pdf(long long id) { return test::testo_pdf(r::rigenera_pdf(*db, id)); }

  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

}  // namespace

// The stamp duty is reckoned on the rent alone: the tourist tax the host
// collected (6 presences × € 2,50 = € 15,00) is printed apart and added to
// the total received, never to the amount tested against € 77,47.
TEST_F(RicevuteSoggiorni, BolloSulSoloCanoneConLImpostaASe) {
  struct Caso {
    double importo;
    bool bollo;
    const char* totale;
  };
  const std::vector<Caso> casi = {
      {70, false, "€ 85,00"},     // with the tax above the threshold, the rent alone below it
      {77.47, false, "€ 92,47"},  // the threshold itself bears none
      {77.48, true, "€ 92,48"},
      {300, true, "€ 315,00"},
  };
  for (const auto& k : casi) {
    // Each new amount replaces the takings: the receipt before is cancelled, a new one issued.
    auto e = s::registra_incasso(*db, 1, incasso(k.importo));
    ASSERT_TRUE(e.ricevuta_id) << k.importo << " " << e.errore_ricevuta.value_or("");
    auto riga = r::carica(*db, *e.ricevuta_id);
    EXPECT_EQ(riga->intero("con_bollo"), k.bollo ? 1 : 0) << k.importo;
    EXPECT_EQ(contiene(e.messaggio, "marca da bollo"), k.bollo) << e.messaggio;
    const std::string testo = pdf(*e.ricevuta_id);
    EXPECT_TRUE(contiene(testo, "Imposta di soggiorno, Comune di Firenze: 6 presenze × € 2,50 = € 15,00")) << testo;
    EXPECT_TRUE(contiene(testo, std::string("Totale ricevuto: ") + k.totale)) << testo;
    EXPECT_EQ(contiene(testo, "Marca da bollo da € 2,00 applicata"), k.bollo) << testo;
  }
  EXPECT_EQ(r::valide_del_soggiorno(*db, 1).size(), 1u);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM ricevute WHERE annullata_il IS NOT NULL")->intero("n"), 3);
}

// One yearly sequence for every receipt: the instalment's, the stay's and the
// one made by hand follow each other. The stay's receipt has no contract, is
// made out to the head guest (not to the guest first by name) and keeps what
// it printed whatever changes on the stay afterwards.
TEST_F(RicevuteSoggiorni, NumerazioneComuneEIntestataAlCapofamiglia) {
  pagamenti::Registrazione rata;
  rata.data_pagamento = "2027-03-03";
  rata.importo_pagato = 650;
  rata.genera_ricevuta = true;
  ASSERT_TRUE(pagamenti::registra(*db, 1, rata));
  auto soggiorno = s::registra_incasso(*db, 1, incasso(300));
  ASSERT_TRUE(soggiorno.ricevuta_id) << soggiorno.errore_ricevuta.value_or("");
  r::NuovaRicevuta mano;
  mano.contratto_id = 1;
  mano.importo = 50;
  mano.periodo_da = "2027-03-01";
  mano.periodo_a = "2027-03-31";
  auto a_mano = r::crea_ricevuta(*db, mano);
  ASSERT_TRUE(a_mano);
  EXPECT_EQ(db->query_one("SELECT numero_ricevuta FROM ricevute WHERE pagamento_id = 1")->testo("numero_ricevuta"),
            "RIC-2027-0001");
  EXPECT_EQ(numero(*soggiorno.ricevuta_id), "RIC-2027-0002");
  EXPECT_EQ(numero(*a_mano), "RIC-2027-0003");
  EXPECT_EQ(soggiorno.messaggio.rfind("Incasso registrato. Ricevuta RIC-2027-0002 emessa.", 0), 0u)
      << soggiorno.messaggio;

  auto riga = r::carica(*db, *soggiorno.ricevuta_id);
  EXPECT_TRUE(riga->nullo("contratto_id"));
  EXPECT_EQ(riga->intero("soggiorno_id"), 1);
  EXPECT_EQ(riga->testo("data_emissione"), "2027-03-04");
  const std::string prima = pdf(*soggiorno.ricevuta_id);
  for (const char* atteso : {"DICHIARA DI AVER RICEVUTO DA:\nVerdi Carlo\n",
                             "Canone di locazione breve per il periodo: "
                             "01/03/2027 – 04/03/2027",
                             "Via dei Neri 3, 50122 Firenze (FI)", "Bonifico bancario"}) {
    EXPECT_TRUE(contiene(prima, atteso)) << atteso << "\n" << prima;
  }
  // The head guest leaves the stay, the comune's rate changes: the receipt stays as issued.
  s::rimuovi_ospite(*db, 1, 1);
  db->esegui("UPDATE imposta_regole SET tariffa_cent = 400");
  EXPECT_EQ(pdf(*soggiorno.ricevuta_id), prima);

  // The list names the stay's property and the guest, as the receipt does.
  auto elenco = elenchi::righe(*db, r::ELENCO, {}, 0, 10);
  auto it = std::find_if(elenco.begin(), elenco.end(),
                         [&](const Riga& x) { return x.intero("id") == *soggiorno.ricevuta_id; });
  ASSERT_NE(it, elenco.end());
  EXPECT_EQ(it->testo("immobile"), "Loft");
  EXPECT_EQ(it->testo("conduttori"), "Verdi Carlo");
}

// Cancelling the takings cancels their receipt: it keeps its number and says
// ANNULLATA; the next recording issues a receipt with the next number.
// Recording the same amount again, on another day (the day the bank credited
// it), keeps the receipt it has; another amount cancels it.
TEST_F(RicevuteSoggiorni, AnnullareLIncassoAnnullaLaRicevuta) {
  auto e = s::registra_incasso(*db, 1, incasso(300));
  ASSERT_TRUE(e.ricevuta_id);
  const long long prima = *e.ricevuta_id;
  auto di_nuovo = s::registra_incasso(*db, 1, incasso(300, "2027-03-05"));
  EXPECT_FALSE(di_nuovo.ricevuta_id);
  EXPECT_EQ(di_nuovo.messaggio, "Incasso registrato.");
  EXPECT_TRUE(r::carica(*db, prima)->nullo("annullata_il"));

  EXPECT_EQ(s::annulla_incasso(*db, 1),
            "Incasso annullato. Ricevuta RIC-2027-0001 annullata: resta nell'elenco con il suo numero.");
  auto annullata = r::carica(*db, prima);
  EXPECT_EQ(annullata->testo("annullata_il"), "2027-03-05");
  EXPECT_EQ(annullata->testo("numero_ricevuta"), "RIC-2027-0001");
  EXPECT_TRUE(contiene(pdf(prima), "ANNULLATA il 05/03/2027"));
  EXPECT_TRUE(s::carica(*db, 1)->nullo("data_pagamento"));

  auto nuova = s::registra_incasso(*db, 1, incasso(300, "2027-03-05"));
  ASSERT_TRUE(nuova.ricevuta_id);
  EXPECT_EQ(numero(*nuova.ricevuta_id), "RIC-2027-0002");
  // Another amount on the same day: the receipt that no longer matches is cancelled.
  auto corretto = s::registra_incasso(*db, 1, incasso(320, "2027-03-05"));
  EXPECT_TRUE(contiene(corretto.messaggio, "La ricevuta RIC-2027-0002 non corrisponde più all'incasso: è annullata."))
      << corretto.messaggio;
  ASSERT_TRUE(corretto.ricevuta_id);
  EXPECT_EQ(numero(*corretto.ricevuta_id), "RIC-2027-0003");
}

// The takings are recorded even when their receipt cannot be issued; nothing
// is issued unless asked.
TEST_F(RicevuteSoggiorni, SenzaOspitiLIncassoRestaSenzaRicevuta) {
  auto non_chiesta = incasso(300);
  non_chiesta.genera_ricevuta = false;
  auto e = s::registra_incasso(*db, 1, non_chiesta);
  EXPECT_TRUE(e.registrato);
  EXPECT_FALSE(e.ricevuta_id);
  EXPECT_FALSE(e.errore_ricevuta);

  db->esegui("DELETE FROM soggiorni_ospiti");
  e = s::registra_incasso(*db, 1, incasso(310));
  EXPECT_TRUE(e.registrato);
  EXPECT_FALSE(e.ricevuta_id);
  EXPECT_EQ(e.errore_ricevuta, r::SOGGIORNO_SENZA_OSPITI);
  EXPECT_EQ(s::carica(*db, 1)->reale("importo_pagato"), 310);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS n FROM ricevute")->intero("n"), 0);
  EXPECT_FALSE(s::registra_incasso(*db, 99, incasso(300)).registrato);
}

// The stamp number, added after issue, is printed on the receipt and on the
// copy sent by e-mail; it can be changed or removed while the receipt is
// valid and bears stamp duty.
TEST_F(RicevuteSoggiorni, ContrassegnoAggiuntoDopoLEmissione) {
  auto e = s::registra_incasso(*db, 1, incasso(300));
  ASSERT_TRUE(e.ricevuta_id);
  const long long id = *e.ricevuta_id;
  EXPECT_FALSE(contiene(pdf(id), "contrassegno n."));

  auto corto = r::cambia_contrassegno(*db, id, "0123456789012");
  ASSERT_FALSE(corto);
  EXPECT_EQ(corto.errori().front(), r::CONTRASSEGNO_NON_VALIDO);
  EXPECT_EQ(*r::cambia_contrassegno(*db, id, " 0123 4567 8901 23 "), r::CONTRASSEGNO_REGISTRATO);
  EXPECT_EQ(r::carica(*db, id)->testo("contrassegno"), "01234567890123");
  EXPECT_TRUE(contiene(test::testo_pdf(*r::pdf_salvato(*db, id)), "contrassegno n. 01234567890123"));
  const std::string copia = test::testo_pdf(r::pdf_copia_email(*db, id));
  EXPECT_TRUE(contiene(copia, "Imposta di bollo assolta sull'originale")) << copia;
  EXPECT_TRUE(contiene(copia, "contrassegno n. 01234567890123")) << copia;
  EXPECT_EQ(*r::cambia_contrassegno(*db, id, ""), r::CONTRASSEGNO_TOLTO);
  EXPECT_TRUE(r::carica(*db, id)->nullo("contrassegno"));

  // Not on a receipt without stamp duty, nor on a cancelled one, nor on one that does not exist.
  auto piccola = s::registra_incasso(*db, 1, incasso(50));
  ASSERT_TRUE(piccola.ricevuta_id);
  EXPECT_EQ(r::cambia_contrassegno(*db, *piccola.ricevuta_id, "01234567890123").errori().front(),
            r::CONTRASSEGNO_SENZA_BOLLO);
  EXPECT_EQ(r::cambia_contrassegno(*db, id, "01234567890123").errori().front(), r::CONTRASSEGNO_ANNULLATA);
  EXPECT_FALSE(r::cambia_contrassegno(*db, 999, "01234567890123"));
}
