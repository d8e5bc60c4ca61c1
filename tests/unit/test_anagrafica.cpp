// The registry services without HTTP: the submitted fields read into a record
// and checked, saved, archived and deleted, with missing ids reported.
#include <gtest/gtest.h>

#include "support/supporto.h"
#include "velmora/orologio.h"
#include "velmora/services/conferme.h"
#include "velmora/services/immobili.h"
#include "velmora/services/inquilini.h"
#include "velmora/services/ospiti.h"

using namespace velmora;

namespace {

using Voci = std::vector<std::pair<std::string, std::string>>;

// The fields of `base` with `cambi` replacing or adding some.
Modulo modulo(Voci base, const Voci& cambi = {}) {
  // A field already in the base is changed in place and keeps its position; a new one goes to the
  // end. base is a copy, so the shared constants below stay as they are.
  for (const auto& [k, v] : cambi) {
    // The capture is written &k = k because C++17 does not allow a lambda to capture a structured
    // binding by its plain name.
    auto it = std::find_if(base.begin(), base.end(), [&k = k](const auto& voce) { return voce.first == k; });
    if (it == base.end()) base.emplace_back(k, v);
    else it->second = v;
  }
  Modulo m;
  for (auto& [k, v] : base) m.aggiungi(k, v);
  return m;
}

// A property that is accepted as it stands, with its numbers typed the Italian way. Each case
// replaces just the fields it is about.
const Voci IMMOBILE = {{"nome", "Bilocale"}, {"indirizzo", "Via Roma"}, {"citta", "Roma"}, {"cap", "00184"},
                       {"categoria_catastale", "A/3"}, {"rendita_catastale", "520,50"}, {"aliquota_imu", "1,06"}};
// A guest born abroad: nato_italia is "0" and the place is a town name plus a country code. Tests
// on births in Italy have to change these fields.
const Voci OSPITE = {{"cognome", "Dupont"},         {"nome", "Claire"},          {"sesso", "F"},
                     {"data_nascita", "1990-04-12"}, {"nato_italia", "0"},        {"comune_nascita_nome", "Lione"},
                     {"stato_nascita_cod", "100000215"}, {"cittadinanza_cod", "100000215"},
                     {"tipo_documento", "PASOR"},    {"numero_documento", "FR123"}};

// Works for whatever type the reader returns, so one helper serves properties, tenants and guests.
// An accepted form gives an empty list.
template <typename T>
std::vector<std::string> errori(const Esito<T>& esito) {
  return esito.errori();
}

TEST(Immobili, CampiObbligatoriPrimaDelCap) {
  using V = std::vector<std::string>;
  // A postcode is either empty or exactly five ASCII digits once the blanks around it are removed.
  // It is looked at only when the required fields are there: with the city empty and "12" as
  // postcode, only the first message appears.
  const std::vector<std::pair<Voci, V>> casi = {
      {{{"nome", ""}}, {immobili::OBBLIGATORI}},
      {{{"indirizzo", "   "}}, {immobili::OBBLIGATORI}},
      {{{"citta", ""}, {"cap", "12"}}, {immobili::OBBLIGATORI}},  // one refusal at a time
      {{{"cap", "1234"}}, {immobili::CAP_ERRATO}},
      {{{"cap", "12a45"}}, {immobili::CAP_ERRATO}},
      {{{"cap", "123456"}}, {immobili::CAP_ERRATO}},
      {{{"cap", "0018４"}}, {immobili::CAP_ERRATO}},  // a full-width digit is not a digit
      {{{"cap", " 00100 "}}, {}},
      {{{"cap", ""}}, {}},
  };
  for (const auto& [cambi, attesi] : casi) {
    EXPECT_EQ(errori(immobili::leggi(modulo(IMMOBILE, cambi))), attesi) << cambi.front().first;
  }
}

TEST(Immobili, NumeriLettiAliquotaInFrazioneEStimaImu) {
  // The text as typed, then the three values expected from it. An empty optional means that no
  // figure is stored, which is not the same as zero.
  struct Caso {
    const char *rendita, *aliquota;
    std::optional<double> rendita_letta;
    double aliquota_salvata;
    std::optional<double> imu;
  };
  // The expected estimates for this category equal income × 168 × rate, rounded to cents: 520.5 ×
  // 168 × 0.0106 = 926.9064, so 926.91. A dot is a decimal sign in "520.5" but separates thousands
  // in "1.234,56", where a comma follows. A rate of zero is stored as typed, yet like a missing
  // income it gives no estimate.
  const std::vector<Caso> casi = {
      {"520,50", "1,06", 520.5, 0.0106, 926.91},
      {" 520.5 ", "1.06", 520.5, 0.0106, 926.91},
      {"520,50", "1,14", 520.5, 0.0114, 996.86},  // the fraction typed, not 0.011399999999999999
      {"520,50", "0", 520.5, 0.0, std::nullopt},
      // An empty rate: the default stored, no estimate.
      {"520,50", "", 520.5, immobili::ALIQUOTA_IMU_PREDEFINITA, std::nullopt},
      {"1.234,56", "1,06", 1234.56, 0.0106, 2198.5},
      {"", "1,06", std::nullopt, 0.0106, std::nullopt},
  };
  for (const auto& c : casi) {
    auto letto = immobili::leggi(modulo(IMMOBILE, {{"rendita_catastale", c.rendita}, {"aliquota_imu", c.aliquota}}));
    ASSERT_TRUE(letto) << c.rendita << " / " << c.aliquota;
    EXPECT_EQ(letto->rendita_catastale, c.rendita_letta) << c.rendita;
    // Compared for exact equality, so the percentage has to become the very double that the
    // literal 0.0106 or 0.0114 stands for; a result that is merely close fails.
    EXPECT_EQ(letto->aliquota_imu, c.aliquota_salvata) << c.aliquota;
    EXPECT_EQ(letto->valore_imu, c.imu) << c.rendita << " / " << c.aliquota;
  }
  // Optional texts: empty text or nothing, as each column keeps them.
  auto minimo = immobili::leggi(Modulo{{"nome", "A"}, {"indirizzo", "B"}, {"citta", "C"}, {"foglio", " "}});
  ASSERT_TRUE(minimo);
  // The street number was not sent and becomes empty text, whereas the blank foglio becomes null.
  // The property type falls back to its default.
  EXPECT_EQ(minimo->civico, "");
  EXPECT_EQ(minimo->foglio, std::nullopt);
  EXPECT_EQ(minimo->tipo_immobile, "appartamento");
  // The way back from the stored fraction to the percentage shown, again compared exactly.
  EXPECT_EQ(immobili::percentuale(0.0114), 1.14);
}

TEST(Inquilini, ModuloCompletoERapido) {
  // The last character of an Italian tax code is a check on the other fifteen. The refused code in
  // the cases differs from this one only there, R instead of Q.
  const char* cf = "RSSMRA85M01H501Q";
  struct Caso {
    Voci campi;
    std::string errore, errore_rapido;  // "" when accepted
  };
  // A tax code may be missing, and blanks count as missing; if there is one it must be complete
  // and correct, in capitals or not. The name check comes first, and each form has its own wording
  // for the same refusal.
  const std::vector<Caso> casi = {
      {{{"cognome", "Rossi"}, {"nome", " "}}, inquilini::OBBLIGATORI, inquilini::OBBLIGATORI_RAPIDO},
      {{{"nome", "Mario"}}, inquilini::OBBLIGATORI, inquilini::OBBLIGATORI_RAPIDO},
      {{{"cognome", "Rossi"}, {"nome", "Mario"}, {"codice_fiscale", "RSSMRA85M01H501R"}}, inquilini::CF_NON_VALIDO,
       inquilini::CF_NON_VALIDO_RAPIDO},
      {{{"cognome", "Rossi"}, {"nome", "Mario"}, {"codice_fiscale", "RSSMRA85"}}, inquilini::CF_NON_VALIDO,
       inquilini::CF_NON_VALIDO_RAPIDO},
      {{{"cognome", "Rossi"}, {"nome", "Mario"}, {"codice_fiscale", " rssmra85m01h501q "}}, "", ""},
      {{{"cognome", "Rossi"}, {"nome", "Mario"}, {"codice_fiscale", "  "}}, "", ""},
  };
  for (const auto& c : casi) {
    auto completo = inquilini::leggi(modulo(c.campi));
    // The same fields go through both forms, so the two cannot drift apart in what they accept.
    auto rapido = inquilini::leggi_rapido(modulo(c.campi));
    EXPECT_EQ(errori(completo), c.errore.empty() ? std::vector<std::string>{} : std::vector{c.errore});
    EXPECT_EQ(errori(rapido), c.errore_rapido.empty() ? std::vector<std::string>{} : std::vector{c.errore_rapido});
  }
  auto letto = inquilini::leggi(modulo({{"cognome", " Rossi "}, {"nome", "Mario"}, {"codice_fiscale", "rssmra85m01h501q"},
                                        {"nazionalita", ""}, {"telefono", "  "}, {"email", " a@b.it "}}));
  ASSERT_TRUE(letto);
  EXPECT_EQ(letto->cognome, "Rossi");
  EXPECT_EQ(letto->codice_fiscale, cf);
  // An empty nationality becomes "IT"; one that was typed is kept as it is, as the lower-case "fr"
  // below shows.
  EXPECT_EQ(letto->nazionalita, "IT");
  // A phone number made of blanks is stored as null, not as empty text.
  EXPECT_EQ(letto->telefono, std::nullopt);
  EXPECT_EQ(letto->email, "a@b.it");
  EXPECT_EQ(inquilini::leggi(modulo({{"cognome", "A"}, {"nome", "B"}, {"nazionalita", "fr"}}))->nazionalita, "fr");
}

TEST(Ospiti, ObbligatoriElencatiInOrdine) {
  const std::vector<std::pair<Voci, std::string>> casi = {
      {{{"cognome", ""}, {"sesso", "  "}}, "Campi obbligatori mancanti: Cognome, Sesso"},
      {{{"cittadinanza_cod", " "}, {"data_nascita", ""}}, "Campi obbligatori mancanti: Data di nascita, Cittadinanza"},
  };
  for (const auto& [cambi, messaggio] : casi) {
    EXPECT_EQ(errori(ospiti::leggi(modulo(OSPITE, cambi))), std::vector<std::string>{messaggio});
  }
  // An empty form names all four required fields and nothing else: the first name, the document
  // and the birth place are not in this list.
  EXPECT_EQ(errori(ospiti::leggi(Modulo{})),
            std::vector<std::string>{"Campi obbligatori mancanti: Cognome, Sesso, Data di nascita, Cittadinanza"});
}

TEST(Ospiti, UnSoloNomeESenzaDocumentoPerIFamiliari) {
  // Known by one name: saved with the first name empty.
  auto solo = ospiti::leggi(modulo(OSPITE, {{"cognome", "Sukarno"}, {"nome", " "}}));
  ASSERT_TRUE(solo.ok());
  // The first name is empty text rather than null, and the message must not leave a blank after
  // the surname.
  EXPECT_EQ(solo->nome, "");
  EXPECT_EQ(ospiti::messaggio_creato(*solo), "Ospite «Sukarno» creato.");
  // A family member with no document of their own; half a document is refused.
  auto familiare = ospiti::leggi(modulo(OSPITE, {{"tipo_documento", ""}, {"numero_documento", ""}}));
  ASSERT_TRUE(familiare.ok());
  // Both halves become null, so a guest without a document differs from one whose document was
  // typed as empty text.
  EXPECT_EQ(familiare->tipo_documento, std::nullopt);
  EXPECT_EQ(familiare->numero_documento, std::nullopt);
  // Each round removes one half and keeps the other, so a type without a number and a number
  // without a type are both refused.
  for (const Voci& meta : {Voci{{"tipo_documento", ""}}, Voci{{"numero_documento", ""}}}) {
    EXPECT_EQ(errori(ospiti::leggi(modulo(OSPITE, meta))), std::vector<std::string>{ospiti::DOCUMENTO_A_META});
  }
}

TEST(Ospiti, LuogoDiNascitaInItaliaOAllEstero) {
  using Opz = std::optional<std::string>;
  struct Caso {
    Voci cambi;
    Opz comune_cod, comune_nome, provincia, stato_cod;
  };
  // The blanks around the 1 are there on purpose: the choice must be recognised after trimming.
  const Voci italia = {{"nato_italia", " 1 "}, {"comune_nascita_cod", "412058091"}, {"comune_nascita_nome", " ROMA "},
                       {"provincia_nascita", "RM"}};
  // Only "1" means Italy, so "si" is read as abroad. In the last case Italy is chosen without a
  // town: the form is accepted, but the town, the province and the foreign country left over from
  // the base are all dropped.
  const std::vector<Caso> casi = {
      // Abroad: whatever came for the Italian shape is dropped.
      {{{"comune_nascita_cod", "412058091"}, {"provincia_nascita", "RM"}}, {}, "Lione", "EE", "100000215"},
      {{{"nato_italia", "si"}}, {}, "Lione", "EE", "100000215"},
      {italia, "412058091", "ROMA", "RM", {}},
      {{{"nato_italia", "1"}, {"comune_nascita_nome", ""}}, {}, {}, {}, {}},
  };
  for (const auto& c : casi) {
    auto o = ospiti::leggi(modulo(OSPITE, c.cambi));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->comune_nascita_cod, c.comune_cod);
    EXPECT_EQ(o->comune_nascita_nome, c.comune_nome);
    EXPECT_EQ(o->provincia_nascita, c.provincia);
    EXPECT_EQ(o->stato_nascita_cod, c.stato_cod);
  }
  // The sex is trimmed and turned into a capital before it is stored.
  EXPECT_EQ(ospiti::leggi(modulo(OSPITE, {{"sesso", " m "}}))->sesso, "M");
}

TEST(Anagrafica, NomiNeiMessaggiAbbreviatiA80Caratteri) {
  // Written with a capital, so that it is stored as typed.
  std::string lungo = "A" + std::string(99, 'a');
  // One capital, 78 letters and the ellipsis make 80. The limit counts characters, not bytes: the
  // ellipsis alone takes three bytes in UTF-8.
  std::string atteso = "A" + std::string(78, 'a') + "…";
  EXPECT_EQ(immobili::messaggio_creato(*immobili::leggi(modulo(IMMOBILE, {{"nome", lungo}}))),
            "Immobile «" + atteso + "» creato.");
  // The cut applies to surname and first name together, so the "B" after a surname of 100 letters
  // disappears. The guest below loses "Claire" in the same way.
  EXPECT_EQ(inquilini::messaggio_creato(*inquilini::leggi(modulo({{"cognome", lungo}, {"nome", "B"}}))),
            "Inquilino «" + atteso + "» creato.");
  EXPECT_EQ(ospiti::messaggio_creato(*ospiti::leggi(modulo(OSPITE, {{"cognome", "Dupont"}}))),
            "Ospite «Dupont Claire» creato.");
  EXPECT_EQ(ospiti::messaggio_creato(*ospiti::leggi(modulo(OSPITE, {{"cognome", lungo}}))),
            "Ospite «" + atteso + "» creato.");
}

// Each test gets an empty archive of its own. The folder is declared before the connection because
// the connection's initialiser uses its path, and for the same reason it is destroyed after it;
// the order of the two members must not change.
class Archivio : public ::testing::Test {
 protected:
  long long conta(const std::string& tabella) {
    // A table name cannot be a bound parameter, so it is joined into the text. Callers pass names
    // written in the tests.
    return db->query_one("SELECT COUNT(*) AS n FROM " + tabella)->intero("n");
  }
  test::CartellaTemporanea tmp;
  std::unique_ptr<Connessione> db = test::archivio_vuoto(tmp.percorso());
};

TEST_F(Archivio, IdMancantiRiferitiSenzaSalvareNulla) {
  const long long manca = 99;
  // An id that does not exist must not turn the update into an insert: the result is empty and the
  // count at the end of the test finds no new row.
  EXPECT_EQ(immobili::salva(*db, *immobili::leggi(modulo(IMMOBILE)), manca), std::nullopt);
  EXPECT_EQ(immobili::archivia(*db, manca), std::nullopt);
  EXPECT_EQ(inquilini::salva(*db, *inquilini::leggi(modulo({{"cognome", "A"}, {"nome", "B"}})), manca), std::nullopt);
  EXPECT_FALSE(inquilini::elimina(*db, manca));
  EXPECT_EQ(ospiti::salva(*db, *ospiti::leggi(modulo(OSPITE)), manca), std::nullopt);
  EXPECT_FALSE(ospiti::elimina(*db, manca));
  for (const char* tabella : {"immobili", "inquilini", "ospiti"}) EXPECT_EQ(conta(tabella), 0) << tabella;
}

TEST_F(Archivio, ConfermaDiEliminazioneDiceCosaSuccedeAContrattiESoggiorni) {
  // Anna Rossi is in both contracts and is the only tenant of the second; Luca Bianchi shares the
  // first with her; Ugo Verdi has none. That covers several, one and no contracts in a single
  // call. Ida Neri has two stays and Eva Gialli none.
  db->esegui_script(
      "INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Villa', 'Via Po', 'Torino'), "
      "(2, 'Casa', 'Via Re', 'Asti');"
      "INSERT INTO inquilini (id, cognome, nome) VALUES (1, 'Rossi', 'Anna'), (2, 'Bianchi', 'Luca'), "
      "(3, 'Verdi', 'Ugo');"
      "INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) "
      "VALUES (1, 1, '4+4', 650, '2023-05-01', '2027-04-30', 'attivo'), "
      "(2, 2, '4+4', 500, '2024-01-01', '2028-01-01', 'attivo');"
      "INSERT INTO contratti_inquilini (contratto_id, inquilino_id, tipo_soggetto) VALUES (1, 1, 'conduttore'), "
      "(1, 2, 'conduttore'), (2, 1, 'conduttore');"
      "INSERT INTO ospiti (id, cognome, nome) VALUES (1, 'Neri', 'Ida'), (2, 'Gialli', 'Eva');"
      "INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, canone_totale, stato) "
      "VALUES (1, 2, '2025-07-01', '2025-07-03', 200, 'confermato'), (2, 1, '2025-08-01', '2025-08-02', 90, "
      "'confermato');"
      "INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (1, 1, '16'), (2, 1, '16');");

  // The whole list at once: each person's contracts, and those left without a tenant.
  auto inquilini = conferme::eliminazione(*db, conferme::Persona::inquilino,
                                          {{1, "Rossi Anna"}, {2, "Bianchi Luca"}, {3, "Verdi Ugo"}});
  // The answers are looked up by the person's id. Only «Casa» is left without a tenant, because
  // «Villa» still has Bianchi.
  EXPECT_EQ(inquilini[1],
            "Eliminare definitivamente l'inquilino Rossi Anna? Fa parte dei contratti «Villa» dal 01/05/2023 al "
            "30/04/2027; «Casa» dal 01/01/2024 al 01/01/2028. Sarà tolto dai contratti, che restano registrati con le "
            "loro rate. Il contratto «Casa» dal 01/01/2024 resterà senza conduttore. Saranno eliminati anche i "
            "documenti allegati.");
  // Removing Bianchi leaves Rossi in the contract, so the warning must not appear. The wording
  // also turns singular for one contract.
  EXPECT_EQ(inquilini[2].find("senza conduttore"), std::string::npos) << inquilini[2];
  EXPECT_NE(inquilini[2].find("Fa parte del contratto «Villa»"), std::string::npos) << inquilini[2];
  EXPECT_NE(inquilini[3].find("Non fa parte di alcun contratto."), std::string::npos) << inquilini[3];

  auto ospiti = conferme::eliminazione(*db, conferme::Persona::ospite, {{1, "Neri Ida"}, {2, "Gialli Eva"}});
  EXPECT_NE(ospiti[1].find("Fa parte dei soggiorni «Casa» dal 01/07/2025 al 03/07/2025; «Villa» dal 01/08/2025 al "
                           "02/08/2025. Sarà tolto dai soggiorni"),
            std::string::npos)
      << ospiti[1];
  EXPECT_NE(ospiti[2].find("l'ospite Gialli Eva? Non fa parte di alcun soggiorno."), std::string::npos) << ospiti[2];
}

TEST_F(Archivio, ComuneScrittoSenzaCodiceCatastale) {
  struct Caso {
    // A Parametro can hold text or nullptr, which is bound as SQL NULL; the cases need both an
    // empty and a null city.
    Parametro citta, codice;
    bool atteso;
  };
  const Caso casi[] = {
      {"Roma", "H501", false},
      {"Roma", nullptr, true},
      {"", nullptr, false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : casi) {
    // Selecting the bound values under the column names gives a row of the right shape without
    // writing to a table. A city with no code is reported; with no city there is nothing to
    // recognise.
    auto r = db->query_one("SELECT ? AS citta, ? AS codice_comune", {c.citta, c.codice});
    EXPECT_EQ(immobili::comune_non_riconosciuto(*r), c.atteso) << r->testo("citta");
  }
}

TEST_F(Archivio, ImmobileCreatoAggiornatoEArchiviato) {
  const std::string oggi = orologio::oggi();
  // Without an id the property is inserted, and the new id comes back.
  auto id = immobili::salva(*db, *immobili::leggi(modulo(IMMOBILE)), std::nullopt);
  ASSERT_TRUE(id);
  // Set directly in the table, so that the update that follows can be seen to keep the archived
  // state instead of putting the property back in use.
  db->esegui_script("UPDATE immobili SET attivo = 0");
  EXPECT_EQ(immobili::salva(*db, *immobili::leggi(modulo(IMMOBILE, {{"nome", "Trilocale"}})), id), id);
  auto r = immobili::carica(*db, *id);
  EXPECT_EQ(r->testo("nome"), "Trilocale");
  EXPECT_EQ(r->testo("data_inserimento"), oggi);
  EXPECT_EQ(r->intero("attivo"), 0);  // an update leaves the state alone
  // The call switches the state and returns the new one: the archived property becomes active
  // again, then archived.
  EXPECT_EQ(immobili::archivia(*db, *id), true);
  EXPECT_EQ(immobili::archivia(*db, *id), false);
}

TEST_F(Archivio, OspiteEliminatoRicontaISoggiorni) {
  auto id = ospiti::salva(*db, *ospiti::leggi(modulo(OSPITE)), std::nullopt);
  ASSERT_TRUE(id);
  // The stay claims five guests although only one will be linked. After the deletion the number
  // must be 0, which shows that the links are counted again: taking one away from five would leave
  // 4.
  db->esegui_script(R"sql(
    INSERT INTO immobili (id, nome, indirizzo, citta) VALUES (1, 'Casa', 'Via Po 1', 'Torino');
    INSERT INTO soggiorni_brevi (id, immobile_id, data_arrivo, data_partenza, numero_ospiti)
      VALUES (1, 1, '2025-07-01', '2025-07-03', 5);
  )sql");
  // The values carry no column names, so they depend on the order and number of the table's
  // columns.
  db->esegui_script("INSERT INTO soggiorni_ospiti VALUES (1, " + std::to_string(*id) + ", 'singolo')");
  EXPECT_TRUE(ospiti::elimina(*db, *id));
  EXPECT_EQ(conta("soggiorni_ospiti"), 0);
  EXPECT_EQ(db->query_one("SELECT numero_ospiti FROM soggiorni_brevi")->intero("numero_ospiti"), 0);
}

// Written with TEST and an archive of its own because the suite name Ospiti is already used with
// TEST, and googletest does not allow one suite to mix it with TEST_F.
TEST(Ospiti, LuogoDiNascitaComeLoMostraLElenco) {
  test::CartellaTemporanea tmp;
  auto db = test::archivio_vuoto(tmp.percorso());
  struct Caso {
    const char *comune, *provincia, *stato, *atteso;
  };
  // An Italian town in capitals is shown as "Roma", with its province in brackets; one marked EE
  // keeps the spelling typed, so "LIONE" stays as it is. EE itself is not shown: the country takes
  // its place when known. A missing part leaves no stray comma or blank.
  const std::vector<Caso> casi = {
      {"ROMA", "RM", "", "Roma (RM)"}, {"", "RM", "", "(RM)"},       {"Lione", "EE", "FRANCIA", "Lione, FRANCIA"},
      {"", "EE", "FRANCIA", "FRANCIA"}, {"Lione", "EE", "", "Lione"}, {"ROMA", "", "", "Roma"}, {"LIONE", "EE", "", "LIONE"},
  };
  for (const auto& c : casi) {
    auto r = db->query_one("SELECT ? AS comune_nascita_nome, ? AS provincia_nascita, ? AS stato_nascita_nome",
                           {c.comune, c.provincia, c.stato});
    EXPECT_EQ(ospiti::luogo_nascita(*r), c.atteso);
  }
}

}  // namespace
