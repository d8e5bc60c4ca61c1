// Reading the contract form (messages in order, defaults, amounts that cannot
// be read) and the coloured state of a contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/services/contratti.h"

using namespace velmora;
namespace c = velmora::contratti;

namespace {

// A form that passes, with each change replacing its field or added.
Modulo valido(const std::vector<std::pair<std::string, std::string>>& cambi = {}) {
  std::vector<std::pair<std::string, std::string>> campi = {
      {"immobile_id", "3"},        {"canone_mensile", "650"}, {"data_inizio", "2025-01-01"},
      {"data_fine", "2028-12-31"}, {"conduttore_id", "i7"},   {"tipo_soggetto", "conduttore"}};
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

TEST(ContrattiLettura, OgniMotivoDiRifiutoNellOrdineDelModulo) {
  struct Caso {
    std::vector<std::pair<std::string, std::string>> cambi;
    std::vector<std::string> messaggi;
  };
  const std::vector<Caso> casi = {
      {{{"immobile_id", ""}, {"canone_mensile", ""}, {"data_inizio", ""}, {"conduttore_id", ""}},
       {c::SELEZIONARE_IMMOBILE, c::CANONE_NON_POSITIVO, c::DATE_OBBLIGATORIE, c::SENZA_CONDUTTORE}},
      {{{"immobile_id", "0"}, {"canone_mensile", "-5"}, {"data_fine", "2025-01-01"}, {"tipo_soggetto", "garante"},
        {"giorno_scadenza_canone", "29"}},
       {c::SELEZIONARE_IMMOBILE, c::CANONE_NON_POSITIVO, c::FINE_PRIMA_DI_INIZIO, c::SENZA_CONDUTTORE,
        c::GIORNO_FUORI_INTERVALLO}},
      {{{"immobile_id", "abc"}, {"canone_mensile", "abc"}}, {c::SELEZIONARE_IMMOBILE, c::CANONE_NON_POSITIVO}},
      {{{"canone_mensile", "0"}, {"data_fine", "2024-12-31"}}, {c::CANONE_NON_POSITIVO, c::FINE_PRIMA_DI_INIZIO}},
      // Thousands separators in the wrong places are not a number; too large a rent neither.
      {{{"canone_mensile", "1.20,00"}}, {c::CANONE_NON_POSITIVO}},
      {{{"canone_mensile", "9999999999999"}}, {c::CANONE_NON_POSITIVO}},
      // One date empty: only the message that both are needed.
      {{{"data_fine", " "}}, {c::DATE_OBBLIGATORIE}},
      // Dates that are not real ISO dates are named, never an error page.
      {{{"data_inizio", "2025-02-30"}, {"data_fine", "31/12/2028"}}, {c::INIZIO_NON_VALIDO, c::FINE_NON_VALIDA}},
      {{{"data_fine", "2028-1-31"}}, {c::FINE_NON_VALIDA}},
      {{{"giorno_scadenza_canone", "-3"}}, {c::GIORNO_FUORI_INTERVALLO}},
      // Amounts that were typed but cannot be read are refused, not replaced by a default.
      {{{"deposito_cauzionale", "1.200.00"}, {"percentuale_istat", "abc"}}, {c::DEPOSITO_NON_VALIDO, c::PERCENTUALE_NON_VALIDA}},
      {{{"percentuale_istat", "100,5"}}, {c::PERCENTUALE_NON_VALIDA}},
      // Every other problem follows, each naming its field.
      {{{"data_registrazione", "2025-02-30"}, {"note_contratto", std::string(5001, 'x')}},
       {"Data di registrazione: data non valida; indicare un giorno del calendario nel formato AAAA-MM-GG.",
        "Note: testo troppo lungo (al massimo 5000 caratteri)."}},
      {{{"deposito_cauzionale", "-100"}, {"percentuale_istat", "1e999"}}, {c::DEPOSITO_NON_VALIDO, c::PERCENTUALE_NON_VALIDA}},
  };
  for (const auto& caso : casi) {
    auto esito = c::leggi(valido(caso.cambi));
    ASSERT_FALSE(esito.ok()) << caso.messaggi.front();
    EXPECT_EQ(esito.errori(), caso.messaggi);
  }
}

TEST(ContrattiLettura, ValoriPredefinitiENumeriConLaVirgola) {
  auto esito = c::leggi(valido({{"canone_mensile", " 850,50 "},
                                {"giorno_scadenza_canone", "0"},
                                {"percentuale_istat", "0"},
                                {"deposito_cauzionale", ""},
                                {"tipo_contratto", "  "},
                                {"note_contratto", "   "},
                                {"aggiornamento_istat", ""},
                                {"bollo_virtuale", "1"}}));
  ASSERT_TRUE(esito.ok()) << esito.errori().front();
  const auto& k = *esito;
  EXPECT_EQ(k.immobile_id, 3);
  EXPECT_EQ(k.canone_mensile, 850.5);
  EXPECT_EQ(k.giorno_scadenza_canone, 1);
  EXPECT_EQ(k.percentuale_istat, 75.0);
  EXPECT_EQ(k.deposito_cauzionale, 0.0);
  EXPECT_EQ(k.tipo_contratto, "4+4");
  EXPECT_EQ(k.regime_fiscale, "cedolare_21");
  EXPECT_EQ(k.bollo_modalita, "compreso");
  EXPECT_EQ(k.stato, "attivo");
  EXPECT_FALSE(k.note_contratto);
  EXPECT_FALSE(k.aggiornamento_istat);
  EXPECT_TRUE(k.bollo_virtuale);
  EXPECT_FALSE(k.imposta_registro);

  // A due day that is not a number falls on the 1st, as an empty one does.
  EXPECT_EQ(c::leggi(valido({{"giorno_scadenza_canone", "abc"}}))->giorno_scadenza_canone, 1);
  EXPECT_EQ(c::leggi(valido({{"deposito_cauzionale", "1500,5"}}))->deposito_cauzionale, 1500.5);
  EXPECT_EQ(c::leggi(valido({{"deposito_cauzionale", "1.500,50"}, {"canone_mensile", "1.200,00"}}))->canone_mensile,
            1200.0);
}

TEST(ContrattiLettura, RigheDelleParti) {
  Modulo m{{"immobile_id", "1"},   {"canone_mensile", "500"}, {"data_inizio", "2025-01-01"},
             {"data_fine", "2026-01-01"},
             {"conduttore_id", ""},   {"tipo_soggetto", "conduttore"},  // dropped with its kind
             {"conduttore_id", " o4 "}, {"tipo_soggetto", "garante"},
             {"conduttore_id", "i9"}, {"tipo_soggetto", " "},          // no kind: conduttore
             {"conduttore_id", "12"}};                                 // no kind at its position
  auto esito = c::leggi(m);
  ASSERT_TRUE(esito.ok());
  std::vector<std::pair<std::string, std::string>> parti;
  for (const auto& p : esito->parti) parti.emplace_back(p.riferimento, p.tipo_soggetto);
  EXPECT_EQ(parti, (std::vector<std::pair<std::string, std::string>>{
                       {"o4", "garante"}, {"i9", "conduttore"}, {"12", "conduttore"}}));
}

TEST(ContrattiStato, ColoreSecondoLoStatoELaFine) {
  struct Caso {
    const char* stato;
    const char* fine;
    const char* colore;
  };
  const std::vector<Caso> casi = {
      {"attivo", "2025-06-10", "giallo"},    // ends today
      {"attivo", "2025-09-08", "giallo"},    // in 90 days
      {"attivo", "2025-09-09", "verde"},     // in 91 days
      {"attivo", "2025-06-09", "rosso"},     // ended yesterday
      {"scaduto", "2030-01-01", "verde"},    // the stored state does not colour it
      {"rescisso", "2030-01-01", "grigio"},  // rescinded, whatever the dates
      {"rescisso", "2020-01-01", "grigio"},
      {"attivo", "31/12/2030", "rosso"},     // an end that is not an ISO date needs looking at
  };
  for (const auto& caso : casi) {
    EXPECT_EQ(c::_stato_visuale(caso.stato, caso.fine, "2025-06-10"), caso.colore) << caso.stato << " " << caso.fine;
  }
}

TEST(ContrattiMessaggi, CosaHaFattoLaModificaAlleRate) {
  struct Caso {
    scadenze::Allineamento a;
    std::string messaggio;
    std::optional<std::string> avviso;
  };
  const std::vector<Caso> casi = {
      {{}, "Contratto aggiornato.", std::nullopt},
      {{.aggiornate = 36, .eliminate_dopo = 48},
       "Contratto aggiornato. Aggiornate 36 rate, eliminate 48 rate non pagate oltre la nuova fine.", std::nullopt},
      {{.aggiornate = 1, .eliminate_prima = 1, .create = 1, .fuori_periodo = {"2029-03"}},
       "Contratto aggiornato. Aggiornata 1 rata, eliminata 1 rata non pagata prima del nuovo inizio, creata 1 rata "
       "per i mesi aggiunti.",
       "La rata di marzo 2029 ha un pagamento registrato ed è fuori dal nuovo periodo: non è stata eliminata."},
      {{.fuori_periodo = {"2029-01", "2029-02"}}, "Contratto aggiornato.",
       "Le rate di gennaio 2029 e febbraio 2029 hanno un pagamento registrato e sono fuori dal nuovo periodo: non sono "
       "state eliminate."},
      // However many there are, the message stays one line.
      {{.fuori_periodo = {"2029-01", "2029-02", "2029-03", "2029-04", "2029-05", "2029-06"}}, "Contratto aggiornato.",
       "Le rate di gennaio 2029, febbraio 2029, marzo 2029, aprile 2029 e altre 2 hanno un pagamento registrato e sono "
       "fuori dal nuovo periodo: non sono state eliminate."},
  };
  for (const auto& k : casi) {
    EXPECT_EQ(c::messaggio_aggiornato(k.a), k.messaggio);
    EXPECT_EQ(c::avviso_fuori_periodo(k.a), k.avviso);
  }
}
