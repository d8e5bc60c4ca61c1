// The contract pages over HTTP: save with its checks and defaults, parties
// and guests turned into tenants, the effects of an update on the instalments,
// the list's coloured state, the pages, and renewal, rescission, ISTAT update
// and deletion.
#include <gtest/gtest.h>

#include "http/cliente.h"
#include "velmora/config.h"
#include "velmora/services/ricevute.h"
#include "velmora/services/contratti.h"

using namespace velmora;
using namespace velmora::test;

namespace {

using Messaggi = std::vector<std::pair<std::string, std::string>>;

// The expected list holds this one message, so comparing a page's messages with it also proves
// that no further message was shown.
Messaggi successo(const std::string& testo) { return {{"success", testo}}; }
Messaggi errore(const std::string& testo) { return {{"error", testo}}; }
// "2030-03-31" -> "31/03/2030".
std::string date_it(const std::string& iso) { return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4); }

// Every test starts without contracts and adds the rows it needs through the helpers. Today is
// fixed at 10 June 2025, a few days after an instalment due on the 5th, so June separates what is
// already due from what is still to come.
class ContrattiTest : public ::testing::Test {
 protected:
  // The query must call its value n and return a row: the result is dereferenced without a check.
  long long numero(const std::string& sql, const Parametri& p = {}) {
    return srv.db()->query_one(sql, p)->intero("n");
  }
  // For an INSERT the result is the id of the new row, which the helpers below hand on to the
  // tests.
  long long esegui(const std::string& sql, const Parametri& p = {}) { return srv.db()->esegui(sql, p); }

  // Passing 0 for attivo gives an archived property, which the new-contract form does not list.
  long long immobile(const std::string& nome = "Casa Roma", int attivo = 1) {
    return esegui("INSERT INTO immobili (nome, indirizzo, citta, attivo) VALUES (?, 'Via Roma', 'Roma', ?)",
                  {nome, attivo});
  }
  long long inquilino(const std::string& cognome, const std::string& nome) {
    // The nationality is deliberately not IT, the value a tenant made from a guest receives, so
    // the two can be told apart.
    return esegui("INSERT INTO inquilini (cognome, nome, nazionalita) VALUES (?, ?, 'FR')", {cognome, nome});
  }
  // The birth date and telephone are fixed so that a test can check they are carried over when the
  // guest becomes a tenant.
  long long ospite(const std::string& cognome, const std::string& nome) {
    return esegui(
        "INSERT INTO ospiti (cognome, nome, data_nascita, telefono, email) VALUES (?, ?, '1990-04-02', '333', "
        "'o@x.it')",
        {cognome, nome});
  }

  // A contract form that passes: the property, one lessee, the period.
  Campi modulo(long long imm, const std::string& rif, const std::string& inizio, const std::string& fine,
               const Campi& altri = {}) {
    // A field given in altri takes the place of the default with the same name, so a case states
    // just what differs. The regime is not sent, which means a form left as it is gets the
    // flat-rate tax by default.
    return con({{"immobile_id", std::to_string(imm)},
                {"canone_mensile", "650"},
                {"data_inizio", inizio},
                {"data_fine", fine},
                {"conduttore_id", rif},
                {"tipo_soggetto", "conduttore"},
                {"giorno_scadenza_canone", "5"}},
               altri);
  }
  // Saves a new contract through the form; its id.
  long long crea(const Campi& campi) {
    // Expects exactly one message, a success. A save that also warns, such as the ISTAT clause
    // under the flat-rate tax, has to post the form directly.
    auto p = cliente.post("/contratti/salva", campi);
    EXPECT_EQ(p.messaggi().size(), 1u);
    EXPECT_EQ(p.messaggi().at(0).first, "success") << p.messaggi().at(0).second;
    // The newest contract is taken to be the one with the highest id, which holds because it is
    // read straight after the save.
    return numero("SELECT MAX(id) AS n FROM contratti");
  }
  std::string url(long long id, const std::string& resto = "") { return "/contratti/" + std::to_string(id) + resto; }
  // The query must call its column v. Values come back as text in the order of the query, so a
  // caller that depends on the order has to ask for it with ORDER BY.
  std::vector<std::string> colonna(const std::string& sql, const Parametri& p = {}) {
    std::vector<std::string> out;
    for (const auto& r : srv.db()->query(sql, p)) out.push_back(r.testo("v"));
    return out;
  }

  // Initialised before the server, so the server starts with the date already fixed.
  OrologioFisso oggi{2025, 6, 10};
  ServerDiProva srv;
  // Starts the server and then takes a client from it; srv has to stay declared above for this to
  // work.
  Cliente cliente = (srv.avvia(), srv.cliente());
};

}  // namespace

TEST_F(ContrattiTest, ModuloRifiutatoMostraOgniMessaggioInOrdineENonSalvaNulla) {
  long long imm = immobile();
  long long t = inquilino("Rossi", "Mario");
  // The form names a person by a letter and an id: i for a tenant, o for a guest.
  const std::string rif = "i" + std::to_string(t);
  struct Caso {
    Campi campi;
    std::vector<std::string> messaggi;
  };
  // Checks do not stop at the first failure; their messages pile up in a fixed order. The empty
  // form has no complaint about the due day, so a missing one is accepted while 29 is not. Equal
  // start and end dates are refused, because the end must come after the start. A guarantor alone
  // does not count as a lessee. References and kinds are paired by position, so dropping an empty
  // reference must drop its kind too.
  const std::vector<Caso> casi = {
      {{}, {"Selezionare un immobile.", "Il canone mensile deve essere positivo.",
            "Le date di inizio e fine sono obbligatorie.", "Aggiungere almeno un conduttore."}},
      {con(modulo(imm, rif, "2025-01-01", "2025-01-01"),
           {{"canone_mensile", "0"}, {"giorno_scadenza_canone", "29"}, {"tipo_soggetto", "garante"}}),
       {"Il canone mensile deve essere positivo.", "La data di fine deve essere successiva alla data di inizio.",
        "Aggiungere almeno un conduttore.", "Il giorno di scadenza del canone deve essere tra 1 e 28."}},
      // The empty reference with the kind "conduttore" is dropped; i7 keeps its other kind.
      {{{"immobile_id", std::to_string(imm)}, {"canone_mensile", "650"}, {"data_inizio", "2025-01-01"},
        {"data_fine", "2026-01-01"}, {"conduttore_id", ""}, {"tipo_soggetto", "conduttore"},
        {"conduttore_id", "i7"}, {"tipo_soggetto", "garante"}},
       {"Aggiungere almeno un conduttore."}},
      // Dates that are not real dates are refused by name, with nothing saved.
      {modulo(imm, rif, "2025-02-29", "2026-13-01"),
       {"La data di inizio non è una data valida (formato AAAA-MM-GG).",
        "La data di fine non è una data valida (formato AAAA-MM-GG)."}},
      {con(modulo(imm, rif, "2025-01-01", "2026-01-01"), {{"deposito_cauzionale", "mille"}}),
       {"Il deposito cauzionale non è un importo valido: indicare un numero non negativo, ad esempio 1500,00."}},
  };
  for (const auto& caso : casi) {
    Messaggi attesi;
    // Every expected message is an error, and comparing the whole list checks their number and
    // order as well.
    for (const auto& m : caso.messaggi) attesi.emplace_back("error", m);
    // Back to the page that sent the form, else to the new-contract form.
    auto p = cliente.post("/contratti/salva", caso.campi, {{"Referer", srv.origine() + "/contratti/nuovo?aggiungi=5"}});
    EXPECT_EQ(p.messaggi(), attesi);
    // The query string of the page that sent the form survives the return, so the person being
    // added is not lost.
    EXPECT_EQ(p.percorso, "/contratti/nuovo?aggiungi=5");
    EXPECT_EQ(cliente.post("/contratti/salva", caso.campi).percorso, "/contratti/nuovo");
  }
  // A property that no longer exists (deleted while the form was open) is refused the same way.
  auto sparito = cliente.post("/contratti/salva", modulo(999, rif, "2025-01-01", "2026-01-01"));
  // The property's id is well formed but matches no row; the message is the same as for none
  // chosen.
  EXPECT_EQ(sparito.messaggi(), errore("Selezionare un immobile."));
  // Counted once after all the cases, so a contract or an instalment left behind by any refusal
  // would show here.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM contratti"), 0);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti"), 0);
}

TEST_F(ContrattiTest, NuovoContrattoConIValoriPredefinitiELeRate) {
  long long imm = immobile();
  long long t = inquilino("Rossi", "Mario");
  // Sends values that need tidying: spaces around the date and the registration number, a decimal
  // comma in the rent, blanks where a default applies.
  auto p = cliente.post("/contratti/salva",
                        modulo(imm, "i" + std::to_string(t), " 2025-01-01 ", "2028-12-31",
                               {{"canone_mensile", "850,50"}, {"giorno_scadenza_canone", "0"},
                                {"percentuale_istat", ""}, {"deposito_cauzionale", ""}, {"tipo_contratto", ""},
                                {"note_contratto", "  "}, {"numero_registrazione", " ABC123 "}}));
  // Four full years, January 2025 to December 2028, make 48 monthly instalments.
  EXPECT_EQ(p.messaggi(), successo("Contratto creato. Generate 48 rate di pagamento."));
  long long id = numero("SELECT MAX(id) AS n FROM contratti");
  EXPECT_EQ(p.percorso, url(id));

  auto r = srv.db()->query_one("SELECT * FROM contratti WHERE id = ?", {id});
  EXPECT_EQ(r->reale("canone_mensile"), 850.5);
  EXPECT_EQ(r->testo("data_inizio"), "2025-01-01");
  // A due day of 0 is taken as not given and becomes 1, unlike 29, which the form refuses.
  EXPECT_EQ(r->intero("giorno_scadenza_canone"), 1);
  EXPECT_EQ(r->testo("tipo_contratto"), "4+4");
  EXPECT_EQ(r->testo("regime_fiscale"), "cedolare_21");
  // The deposit sent blank is stored as 0. The fallback of -1 keeps a missing value from passing
  // for that zero.
  EXPECT_EQ(r->reale("deposito_cauzionale", -1), 0.0);
  EXPECT_EQ(r->reale("percentuale_istat"), 75.0);
  for (const char* zero : {"aggiornamento_istat", "bollo_virtuale", "imposta_registro"}) {
    EXPECT_EQ(r->intero(zero, -1), 0) << zero;
  }
  EXPECT_EQ(r->testo("bollo_modalita"), "compreso");
  EXPECT_EQ(r->testo("stato"), "attivo");
  // Notes made of spaces alone are stored as null, not as blank text.
  EXPECT_TRUE(r->nullo("note_contratto"));
  EXPECT_TRUE(r->nullo("data_registrazione"));
  EXPECT_TRUE(r->nullo("data_rinnovo"));
  EXPECT_EQ(r->testo("numero_registrazione"), "ABC123");
  EXPECT_EQ(r->testo("data_inserimento"), "2025-06-10");
  // The instalments run from the first month to the last, each on day 1, the due day the contract
  // ended up with.
  EXPECT_EQ(colonna("SELECT MIN(data_scadenza) AS v FROM pagamenti UNION ALL SELECT MAX(data_scadenza) FROM pagamenti"),
            (std::vector<std::string>{"2025-01-01", "2028-12-01"}));
}

TEST_F(ContrattiTest, PartiRisolteOspitiDiventanoInquiliniEPrimoRuoloVince) {
  long long imm = immobile();
  long long rossi = inquilino("Rossi", "Mario");
  long long omonimo = ospite("Rossi", "Mario");   // same names as a tenant: that tenant is linked
  long long nuovo = ospite("Ivanova", "Anna");    // no such tenant: one is made
  long long sparito = ospite("Neri", "Paolo");
  // The guest is removed after its id was taken, as happens when someone deletes it while the form
  // is open.
  esegui("DELETE FROM ospiti WHERE id = ?", {sparito});
  long long bianchi = inquilino("Bianchi", "Luca");

  // The order of the rows matters. Guest Rossi resolves to the existing tenant as lessee, so the
  // later row naming that tenant as guarantor is ignored. A bare number, as for Bianchi, is read
  // as a tenant. The deleted guest and the unknown prefix x are dropped without an error.
  Campi campi = {{"immobile_id", std::to_string(imm)}, {"canone_mensile", "700"}, {"data_inizio", "2025-01-01"},
                 {"data_fine", "2025-12-31"},
                 {"conduttore_id", "o" + std::to_string(omonimo)}, {"tipo_soggetto", "conduttore"},
                 {"conduttore_id", "o" + std::to_string(nuovo)}, {"tipo_soggetto", "garante"},
                 {"conduttore_id", "o" + std::to_string(sparito)}, {"tipo_soggetto", "conduttore"},
                 {"conduttore_id", std::to_string(bianchi)}, {"tipo_soggetto", "occupante"},
                 {"conduttore_id", "i" + std::to_string(rossi)}, {"tipo_soggetto", "garante"},  // listed twice
                 {"conduttore_id", "x12"}, {"tipo_soggetto", "conduttore"}};
  long long id = crea(campi);
  auto anna = srv.db()->query_one("SELECT * FROM inquilini WHERE cognome = 'Ivanova'");
  ASSERT_TRUE(anna);
  // The guest's record has no nationality to copy, so the new tenant gets IT.
  EXPECT_EQ(anna->testo("nazionalita"), "IT");
  EXPECT_EQ(anna->testo("data_nascita"), "1990-04-02");
  EXPECT_EQ(anna->testo("telefono"), "333");
  EXPECT_EQ(anna->testo("data_inserimento"), "2025-06-10");
  // Rossi, Bianchi and the new Ivanova: the guest with Rossi's names has not made a duplicate
  // tenant.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM inquilini"), 3);
  // Sorted by tenant id, Ivanova comes last because her row was made during the save.
  EXPECT_EQ(colonna("SELECT inquilino_id || ':' || tipo_soggetto AS v FROM contratti_inquilini WHERE contratto_id = ? "
                    "ORDER BY inquilino_id",
                    {id}),
            (std::vector<std::string>{std::to_string(rossi) + ":conduttore", std::to_string(bianchi) + ":occupante",
                                      std::to_string(anna->intero("id")) + ":garante"}));

  // The only lessee a guest deleted meanwhile: the form passes and the contract has no such party.
  long long via = ospite("Verdi", "Ugo");
  esegui("DELETE FROM ospiti WHERE id = ?", {via});
  // The form's check sees a lessee reference and passes; the guest is looked up afterwards and not
  // found. Hence a contract with no parties at all.
  long long senza = crea(modulo(imm, "o" + std::to_string(via), "2025-01-01", "2025-12-31"));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM contratti_inquilini WHERE contratto_id = ?", {senza}), 0);

  // An update writes the parties again as a whole.
  cliente.post(url(id, "/salva"), modulo(imm, "i" + std::to_string(bianchi), "2025-01-01", "2025-12-31"));
  // Three parties before, one after: Bianchi is now the lessee, and the old role of occupant is
  // gone along with the other two people.
  EXPECT_EQ(colonna("SELECT inquilino_id || ':' || tipo_soggetto AS v FROM contratti_inquilini WHERE contratto_id = ?",
                    {id}),
            (std::vector<std::string>{std::to_string(bianchi) + ":conduttore"}));
}

TEST_F(ContrattiTest, LaModificaAggiornaLeRateAperteESpiegaCosaCambia) {
  long long imm = immobile();
  std::string rif = "i" + std::to_string(inquilino("Rossi", "Mario"));
  long long id = crea(modulo(imm, rif, "2025-01-01", "2025-12-31"));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti"), 12);

  // The cases run one after another on the same contract, so each starts from the instalments the
  // previous one left. Their order cannot be changed without working out the expected groups
  // again.
  struct Caso {
    Campi cambi;
    Messaggi messaggi;
    std::vector<std::string> gruppi;  // "amount count first-day" of the instalments
  };
  // Expected whenever the period leaves out February 2026 after its payment: a recorded payment
  // keeps its instalment.
  const std::pair<std::string, std::string> fuori = {
      "info", "La rata di febbraio 2026 ha un pagamento registrato ed è fuori dal nuovo periodo: non è stata eliminata."};
  // In the first case January to June 2025 stay at 650, July to December become 700 due on the
  // 10th, and 2026 adds twelve more: 6 and 18. Sent again, the same form changes nothing. Ending
  // in June 2025 then removes those 18 but for the paid one, hence 17. The last case drops January
  // and February, adds July at 650 and keeps March to June: five at 650.
  const std::vector<Caso> casi = {
      // June was due on the 5th, before today (10/06/2025): it keeps what it was due with.
      {{{"data_fine", "2026-12-31"}, {"canone_mensile", "700"}, {"giorno_scadenza_canone", "10"}},
       successo("Contratto aggiornato. Aggiornate 6 rate, create 12 rate per i mesi aggiunti."),
       {"650.0 6 05", "700.0 18 10"}},
      {{{"data_fine", "2026-12-31"}, {"canone_mensile", "700"}, {"giorno_scadenza_canone", "10"}},
       successo("Contratto aggiornato."), {"650.0 6 05", "700.0 18 10"}},
      // February 2026 has been paid meanwhile: it stays, and the message names it.
      {{{"data_fine", "2025-06-30"}},
       {{"success", "Contratto aggiornato. Eliminate 17 rate non pagate oltre la nuova fine."}, fuori},
       {"650.0 6 05", "700.0 1 10"}},
      {{{"data_inizio", "2025-03-01"}, {"data_fine", "2025-07-31"}, {"giorno_scadenza_canone", "1"}},
       {{"success", "Contratto aggiornato. Eliminate 2 rate non pagate prima del nuovo inizio, creata 1 rata per i mesi "
                    "aggiunti."},
        fuori},
       {"650.0 5 01", "700.0 1 10"}},
  };
  for (size_t i = 0; i < casi.size(); ++i) {
    // The payment falls between the second and third cases, so that the instalment is already paid
    // when the period shrinks past it.
    if (i == 2) esegui("UPDATE pagamenti SET data_pagamento = '2025-06-01', importo_pagato = 700 "
                       "WHERE mese_competenza = '2026-02'");
    // The defaults of the form come back in each case unless overridden: from the third on the
    // rent is 650 again, which is why the July instalment created last costs 650.
    auto p = cliente.post(url(id, "/salva"), modulo(imm, rif, "2025-01-01", "2025-12-31", casi[i].cambi));
    EXPECT_EQ(p.messaggi_in_chiaro(), casi[i].messaggi) << i;
    EXPECT_EQ(p.percorso, url(id));
    // One line per amount. Characters from the ninth on are the day of the due date, and the
    // lowest in the group is shown: in the last case 01 is the new July instalment, while March to
    // June keep the 5th.
    EXPECT_EQ(colonna("SELECT importo_dovuto || ' ' || COUNT(*) || ' ' || MIN(substr(data_scadenza, 9)) AS v "
                      "FROM pagamenti GROUP BY importo_dovuto ORDER BY importo_dovuto"),
              casi[i].gruppi)
        << i;
  }

  // An id without a contract: reported missing, nothing stored.
  auto mancante = cliente.post(url(999, "/salva"), modulo(imm, rif, "2025-01-01", "2025-12-31"));
  // An update of an unknown id must not turn into a new contract: the count below still finds the
  // single one.
  EXPECT_EQ(mancante.messaggi(), errore("Contratto non trovato."));
  EXPECT_EQ(mancante.percorso, "/contratti/");
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM contratti"), 1);
}

TEST_F(ContrattiTest, ElencoColoraLoStatoEFiltraPerStatoRegistrato) {
  long long imm = immobile();
  long long t = inquilino("Rossi", "Mario");
  struct Caso {
    const char* fine;
    const char* stato;
    const char* colore;
  };
  // The colour follows the end date counted from 10 June 2025: yellow from today up to 8
  // September, 90 days away, green from the 91st, red once the end has passed. Rescinded is grey
  // whatever the date. The last case shows that a stored state of scaduto does not make a contract
  // red while its end lies ahead.
  const std::vector<Caso> casi = {{"2025-06-10", "attivo", "giallo"},  {"2025-09-08", "attivo", "giallo"},
                                  {"2025-09-09", "attivo", "verde"},   {"2025-06-09", "attivo", "rosso"},
                                  {"2030-01-01", "rescisso", "grigio"}, {"2030-01-01", "scaduto", "verde"}};
  std::vector<std::string> attesi;
  for (size_t i = 0; i < casi.size(); ++i) {
    // Newer starts first in the list.
    long long id = esegui(
        "INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) "
        "VALUES (?, '4+4', 500, ?, ?, ?)",
        {imm, "2020-01-0" + std::to_string(i + 1), casi[i].fine, casi[i].stato});
    // A single contract gets a tenant, so the search by surname further down has exactly one
    // answer.
    if (i == 0) esegui("INSERT INTO contratti_inquilini VALUES (?, ?, 'conduttore')", {id, t});
    // Starts grow with i and the list shows the newest first, so each id goes to the front.
    attesi.insert(attesi.begin(), std::to_string(id));
  }
  auto p = cliente.get("/contratti/");
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.righe(), attesi);
  for (size_t i = 0; i < casi.size(); ++i) {
    // Turns the reversed list back: case 0 is at attesi[5], case 5 at attesi[0].
    std::string riga = "data-id=\"" + attesi[casi.size() - 1 - i] + "\"";
    size_t da = p.corpo.find(riga);
    ASSERT_NE(da, std::string::npos);
    // The search is limited to this row, up to its closing tag, so the colour of another contract
    // cannot make the check pass.
    EXPECT_NE(p.corpo.substr(da, p.corpo.find("</tr>", da) - da).find("stato-contratto " + std::string(casi[i].colore)),
              std::string::npos)
        << casi[i].fine << " " << casi[i].stato;
  }
  EXPECT_TRUE(p.contiene("<td>Rossi Mario</td>"));

  // The filter reads the stored state, not the colour.
  EXPECT_EQ(cliente.get("/contratti/?stato=attivo").righe().size(), 4u);  // the one ended yesterday too
  // The rescinded case has i = 4, which the reversed list keeps at 6 - 1 - 4 = 1.
  EXPECT_EQ(cliente.get("/contratti/?stato=rescisso").righe(), (std::vector<std::string>{attesi[1]}));
  // A filter value the page does not know, or an empty one, shows the whole list instead of an
  // empty page.
  for (const char* tutti : {"tutti", "altro", ""}) {
    EXPECT_EQ(cliente.get(std::string("/contratti/?stato=") + tutti).righe().size(), casi.size()) << tutti;
  }
  EXPECT_EQ(cliente.get("/contratti/?q=rossi").righe(), (std::vector<std::string>{attesi.back()}));
}

TEST_F(ContrattiTest, PagineDiFormEDettaglio) {
  long long attivo = immobile("Attico");
  long long archiviato = immobile("Baita", 0);
  long long t = inquilino("Rossi", "Mario");
  long long g = inquilino("Bianchi", "Anna");

  auto nuovo = cliente.get("/contratti/nuovo?aggiungi=" + std::to_string(t));
  ASSERT_EQ(nuovo.status, 200);
  // The first option is the empty choice. The archived property is left out, since a new contract
  // should not be placed on it.
  EXPECT_EQ(nuovo.opzioni("immobile_id"), (std::vector<std::string>{"", std::to_string(attivo)}));
  EXPECT_TRUE(nuovo.contiene("name=\"conduttore_id\" value=\"i" + std::to_string(t) + "\""));
  EXPECT_TRUE(nuovo.contiene("value=\"Rossi Mario\""));
  // A value that is not entirely a number adds nobody: 1x must not be read as tenant 1. The page
  // still opens.
  for (const char* aggiungi : {"abc", "1x"}) {
    auto p = cliente.get(std::string("/contratti/nuovo?aggiungi=") + aggiungi);
    EXPECT_EQ(p.status, 200);
    EXPECT_FALSE(p.contiene("name=\"conduttore_id\" value=\"i")) << aggiungi;
  }

  Campi campi = modulo(archiviato, "i" + std::to_string(t), "2025-01-01", "2026-12-31");
  // The second party repeats the same two field names after the first pair; the order of the pairs
  // is the order the contract page shows.
  campi.insert(campi.end(), {{"conduttore_id", "i" + std::to_string(g)}, {"tipo_soggetto", "garante"}});
  long long id = crea(campi);
  // With January paid, the counts below can show that a paid instalment is neither late nor
  // touched by the ISTAT preview.
  esegui("UPDATE pagamenti SET data_pagamento = '2025-01-03', importo_pagato = 650 WHERE mese_competenza = '2025-01'");
  auto modifica = cliente.get(url(id, "/modifica"));
  // The form of an existing contract also offers its own property although archived, otherwise
  // saving would lose it.
  EXPECT_EQ(modifica.opzioni("immobile_id"),
            (std::vector<std::string>{"", std::to_string(attivo), std::to_string(archiviato)}));
  EXPECT_TRUE(modifica.contiene("value=\"Bianchi Anna\""));

  auto d = cliente.get(url(id));
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.sezione("parti-contratto").righe(), (std::vector<std::string>{std::to_string(t), std::to_string(g)}));
  EXPECT_TRUE(d.contiene("data-tipo=\"garante\""));
  auto rate = d.sezione("rate");
  EXPECT_EQ(rate.righe().size(), 24u);
  // Unpaid and due before today: February to June 2025 (due on the 5th).
  size_t ritardi = 0;
  // Counts the late rows by searching again from one character past each match.
  for (size_t at = rate.corpo.find("class=\"in-ritardo\""); at != std::string::npos;
       at = rate.corpo.find("class=\"in-ritardo\"", at + 1)) {
    ++ritardi;
  }
  // January is paid and July is not yet due, which leaves the five months from February to June.
  EXPECT_EQ(ritardi, 5u);
  EXPECT_EQ(d.dato("campo", "canone_mensile"), "€ 650,00");
  EXPECT_FALSE(d.contiene("id=\"anteprima-istat\""));  // no ISTAT updates for this contract
  EXPECT_TRUE(d.contiene("id=\"allegati\""));

  // With the clause, a year after the start, under the ordinary regime.
  esegui("UPDATE contratti SET aggiornamento_istat = 1, regime_fiscale = 'irpef', data_inizio = '2024-01-01' "
         "WHERE id = ?", {id});
  // The start was moved directly in the database, so the 24 instalments of 2025 and 2026 are
  // unchanged while an anniversary, 01/01/2025, has now passed.
  auto senza = cliente.get(url(id));
  EXPECT_FALSE(senza.contiene("id=\"anteprima-istat\""));  // no variation yet
  EXPECT_TRUE(senza.contiene("id=\"istat-non-applicabile\""));
  // Two variations, with the later period listed first: the most recent one, April 2025, must be
  // chosen, not the last inserted or the highest.
  esegui("INSERT INTO variazioni_istat (anno, mese, variazione_pct) VALUES (2025, 4, 5.7), (2024, 12, 9)");
  esegui("UPDATE contratti SET canone_mensile = 800 WHERE id = ?", {id});
  auto anteprima = cliente.get(url(id));
  // Three quarters of the variation apply, the default share: 5.7 x 75% = 4.275%, and 800 x 4.275%
  // = 34.20, giving 834.20. The December figure of 9 would have given 854.00.
  EXPECT_EQ(anteprima.dato("istat", "nuovo_canone"), "€ 834,20");
  EXPECT_EQ(anteprima.dato("istat", "incremento"), "€ 34,20");
  // The increase starts from the last anniversary reached, not from today or the month of the
  // variation.
  EXPECT_EQ(anteprima.dato("istat", "decorrenza"), "01/01/2025");
  // February to December 2025, and 2026: January was paid.
  EXPECT_EQ(anteprima.dato("istat", "rate"),
            "Cambiano le 23 rate non pagate con scadenza dal 01/01/2025, dalla rata di febbraio 2025 (scadenza "
            "05/02/2025); le rate pagate restano come sono.");
  EXPECT_TRUE(anteprima.contiene("id=\"applica-istat\""));
  // Under the flat-rate tax it is not offered, and the page says why.
  esegui("UPDATE contratti SET regime_fiscale = 'cedolare_21' WHERE id = ?", {id});
  auto cedolare = cliente.get(url(id));
  EXPECT_FALSE(cedolare.contiene("id=\"applica-istat\""));
  EXPECT_TRUE(cedolare.contiene("D.Lgs. 23/2011"));
  // The form warns about the clause under that regime.
  auto form = cliente.get(url(id, "/modifica"));
  // The warning is in the page under either regime; here it is visible, and below, under the
  // ordinary one, the same element carries hidden.
  EXPECT_TRUE(form.contiene("id=\"avviso-istat-cedolare\" data-avviso=\"aggiornamento_istat\" role=\"status\">"));
  esegui("UPDATE contratti SET regime_fiscale = 'irpef' WHERE id = ?", {id});
  EXPECT_TRUE(cliente.get(url(id, "/modifica")).contiene("role=\"status\" hidden>"));

  // An id that is a number but matches no contract leads back to the list with a message, whereas
  // an id that is not a number is a 404.
  for (const std::string& percorso : {url(999), url(999, "/modifica")}) {
    auto p = cliente.get(percorso);
    EXPECT_EQ(p.percorso, "/contratti/");
    EXPECT_EQ(p.messaggi(), errore("Contratto non trovato."));
  }
  EXPECT_EQ(cliente.get("/contratti/abc").status, 404);
}

TEST_F(ContrattiTest, RicercaDellePersoneDelModulo) {
  long long t = inquilino("Rossi", "Mario");
  long long o = ospite("Rossini", "Maria");
  ospite("Verdi", "Ugo");
  // The search covers both tenants and guests, and a fragment is enough: ross finds Rossi and
  // Rossini. The tenant comes first.
  auto p = cliente.get("/contratti/lookup/persone?q=ross");
  auto lista = nlohmann::json::parse(p.corpo);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0]["riferimento"], "i" + std::to_string(t));
  EXPECT_EQ(lista[0]["etichetta"], "Rossi Mario");
  EXPECT_EQ(lista[1]["riferimento"], "o" + std::to_string(o));
  EXPECT_EQ(lista[1]["dettaglio"], "ospite, nascita 02/04/1990");
  // The words may come in any order and must each match: Rossini Maria fits, Rossi Mario does not
  // contain maria.
  EXPECT_EQ(nlohmann::json::parse(cliente.get("/contratti/lookup/persone?q=maria%20ross").corpo).size(), 1u);
  // One letter is too short to search for, so the list is empty even though several names contain
  // an r.
  EXPECT_EQ(nlohmann::json::parse(cliente.get("/contratti/lookup/persone?q=r").corpo).size(), 0u);
}

TEST_F(ContrattiTest, RinnovoSecondoGliAnniDelTipo) {
  long long imm = immobile();
  std::string rif = "i" + std::to_string(inquilino("Rossi", "Mario"));
  struct Caso {
    const char* tipo;
    const char* inizio;
    const char* fine;
    bool rescisso;
    const char* nuova_fine;  // empty: refused
    int rate;                // the instalments the renewal adds
    Messaggi messaggi;
  };
  // The years added follow the type: four for 4+4, two for 3+2. From 29 February 2028 two years
  // lead to 2030, which has no such day, so the end falls back to the 28th. The rescinded contract
  // counts from its new end of 10/06/2025: its June instalment is still there, so the 48 run from
  // July 2025 to June 2029.
  const std::vector<Caso> casi = {
      {"4+4", "2022-04-01", "2026-03-31", false, "2030-03-31", 48,
       successo("Contratto rinnovato fino al 31/03/2030. Generate 48 nuove rate.")},
      {"3+2", "2025-03-01", "2028-02-29", false, "2030-02-28", 24,
       successo("Contratto rinnovato fino al 28/02/2030. Generate 24 nuove rate.")},
      {"transitorio", "2025-01-01", "2025-12-31", false, "", 0,
       errore("Questo tipo di contratto non prevede un rinnovo automatico. Modifica manualmente la data di fine.")},
      // Rescinded on 2025-06-10: active again, four years from the rescission date.
      {"4+4", "2024-01-01", "2027-12-31", true, "2029-06-10", 48,
       successo("Contratto rinnovato fino al 10/06/2029. Generate 48 nuove rate.")},
  };
  for (const auto& caso : casi) {
    long long id = crea(modulo(imm, rif, caso.inizio, caso.fine, {{"tipo_contratto", caso.tipo}}));
    // Rescinding moves the end to 10/06/2025 and marks the contract rescinded, the state the
    // renewal then starts from.
    if (caso.rescisso) cliente.post(url(id, "/rescindi"), {{"data_rescissione", "2025-06-10"}});
    // Read after the rescission, so the comparisons below are with the contract as the renewal
    // finds it.
    auto prima = srv.db()->query_one("SELECT data_fine, stato FROM contratti WHERE id = ?", {id});
    // Without the confirmation nothing changes: the confirmation page is shown.
    auto chiede = cliente.post(url(id, "/rinnova"), {});
    // An empty text has a zero first character, so this is true for the cases where a renewal is
    // expected.
    if (*caso.nuova_fine) {
      EXPECT_EQ(chiede.percorso, url(id, "/rinnova")) << caso.tipo;
      EXPECT_EQ(chiede.dato("rinnovo", "nuova_fine"), date_it(caso.nuova_fine)) << caso.tipo;
      EXPECT_EQ(chiede.dato("rinnovo", "rate"), "Saranno aggiunte " + std::to_string(caso.rate) + " rate di pagamento.");
      EXPECT_EQ(srv.db()->query_one("SELECT data_fine FROM contratti WHERE id = ?", {id})->testo("data_fine"),
                prima->testo("data_fine"));
    } else {
      // A type that cannot be renewed is refused at once, with no confirmation page in between;
      // confirming below gives the same answer.
      EXPECT_EQ(chiede.messaggi(), caso.messaggi) << caso.tipo;
      EXPECT_EQ(chiede.percorso, url(id));
    }
    // The conferma field is what turns the request into the actual renewal.
    auto p = cliente.post(url(id, "/rinnova"), {{"conferma", "1"}});
    EXPECT_EQ(p.messaggi(), caso.messaggi) << caso.tipo;
    EXPECT_EQ(p.percorso, url(id));
    auto dopo = srv.db()->query_one("SELECT * FROM contratti WHERE id = ?", {id});
    if (*caso.nuova_fine) {
      EXPECT_EQ(dopo->testo("data_fine"), caso.nuova_fine);
      // This matters for the rescinded case, which the renewal has to make active again.
      EXPECT_EQ(dopo->testo("stato"), "attivo");
      EXPECT_EQ(dopo->testo("data_rinnovo"), "2025-06-10");
    } else {
      EXPECT_EQ(dopo->testo("data_fine"), prima->testo("data_fine"));
      // A refused renewal must not leave a renewal date behind.
      EXPECT_TRUE(dopo->nullo("data_rinnovo"));
    }
  }
  EXPECT_EQ(cliente.post(url(999, "/rinnova"), {{"conferma", "1"}}).messaggi(), errore("Contratto non trovato."));
  EXPECT_EQ(cliente.get(url(999, "/rinnova")).messaggi(), errore("Contratto non trovato."));

  // A mistaken renewal is undone by putting the end back: the unpaid instalments it added go.
  long long id = crea(modulo(imm, rif, "2024-01-01", "2027-12-31"));
  cliente.post(url(id, "/rinnova"), {{"conferma", "1"}});
  // The original 48 of 2024 to 2027 plus 48 for the four years added.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti WHERE contratto_id = ?", {id}), 96);
  // Nothing beyond the old end has been paid, so all the added instalments can go and the count
  // returns to 48.
  auto indietro = cliente.post(url(id, "/salva"), modulo(imm, rif, "2024-01-01", "2027-12-31"));
  EXPECT_EQ(indietro.messaggi_in_chiaro(),
            successo("Contratto aggiornato. Eliminate 48 rate non pagate oltre la nuova fine."));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti WHERE contratto_id = ?", {id}), 48);
}

TEST_F(ContrattiTest, RescissioneTogliSoloLeRateSenzaNullaDiRegistratoDopoLaData) {
  long long imm = immobile();
  std::string rif = "i" + std::to_string(inquilino("Rossi", "Mario"));
  struct Caso {
    const char* giorno;
    const char* data;
    const char* prima_tolta;  // the first competence month removed
  };
  // What decides is the due date, not the month. With the 5th, June was due before 10 June and
  // stays; with the 15th it falls after and goes; with the 10th it is due on the very day and
  // stays. An empty date means today, which gives the same result as the first case.
  const std::vector<Caso> casi = {{"5", "2025-06-10", "2025-07"}, {"15", "2025-06-10", "2025-06"},
                                  {"10", "2025-06-10", "2025-07"}, {"5", "", "2025-07"}};
  for (const auto& caso : casi) {
    long long id = crea(modulo(imm, rif, "2025-01-01", "2026-12-31", {{"giorno_scadenza_canone", caso.giorno}}));
    // After the date, a paid instalment stays, and so do one paid in part and
    // one whose payment was recorded then cancelled but keeps its receipt:
    // the money and the receipt stay with their instalment, which is named.
    esegui(
        "UPDATE pagamenti SET data_pagamento = '2025-06-01', importo_pagato = importo_dovuto WHERE contratto_id = ? "
        "AND mese_competenza = '2025-09'",
        {id});
    // The partial payment, 100 out of 650, also carries a payment date; it has to protect November
    // as the full one protects September.
    esegui(
        "UPDATE pagamenti SET data_pagamento = '2025-06-01', importo_pagato = 100 WHERE contratto_id = ? "
        "AND mese_competenza = '2025-11'",
        {id});
    long long pag = numero("SELECT id AS n FROM pagamenti WHERE contratto_id = ? AND mese_competenza = '2025-10'", {id});
    long long ric = esegui(
        "INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo) "
        "VALUES ('RIC-2025-0001', '2025-06-01', ?, ?, 650)",
        {id, pag});
    // The link is written in both directions, and October has no payment of its own: the receipt
    // alone has to keep it.
    esegui("UPDATE pagamenti SET ricevuta_emessa = 1, ricevuta_id = ? WHERE id = ?", {ric, pag});
    auto p = cliente.post(url(id, "/rescindi"), {{"data_rescissione", caso.data}});
    EXPECT_EQ(p.messaggi_in_chiaro(),
              (Messaggi{{"success", "Contratto rescisso."},
                        {"info",
                         "Le rate di settembre 2025, ottobre 2025 e novembre 2025 scadono dopo la rescissione ma "
                         "hanno pagamenti o ricevute registrati: non sono state eliminate."}}));
    EXPECT_EQ(p.percorso, url(id));
    auto c = srv.db()->query_one("SELECT data_fine, stato FROM contratti WHERE id = ?", {id});
    // The contract now ends on the rescission date, also when that date was left empty and taken
    // from today.
    EXPECT_EQ(c->testo("data_fine"), "2025-06-10");
    EXPECT_EQ(c->testo("stato"), "rescisso");
    // Starts from June because earlier months are due before the rescission in every case.
    auto mesi = colonna("SELECT mese_competenza AS v FROM pagamenti WHERE contratto_id = ? AND mese_competenza >= '2025-06' "
                        "ORDER BY mese_competenza",
                        {id});
    std::vector<std::string> attesi = {"2025-06", "2025-09", "2025-10", "2025-11"};
    // June is the first in the list and goes only when its due date falls after the rescission.
    if (std::string(caso.prima_tolta) == "2025-06") attesi.erase(attesi.begin());
    EXPECT_EQ(mesi, attesi) << caso.giorno << " " << caso.data;
    // The receipt must still point to the instalment it was issued for.
    EXPECT_EQ(srv.db()->query_one("SELECT * FROM ricevute WHERE id = ?", {ric})->intero("pagamento_id"), pag);
  }

  // A date that is not a real date changes nothing.
  long long id = crea(modulo(imm, rif, "2025-01-01", "2026-12-31"));
  // The day exists but is written the Italian way; the form takes the ISO form, so nothing is
  // rescinded and the 24 instalments remain.
  auto p = cliente.post(url(id, "/rescindi"), {{"data_rescissione", "10/06/2025"}});
  EXPECT_EQ(p.messaggi(), errore("La data di rescissione non è una data valida (formato AAAA-MM-GG)."));
  EXPECT_EQ(srv.db()->query_one("SELECT stato FROM contratti WHERE id = ?", {id})->testo("stato"), "attivo");
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti WHERE contratto_id = ?", {id}), 24);
  // A contract that does not exist: nothing changes, then its page reports it missing.
  auto mancante = cliente.post(url(999, "/rescindi"), {});
  EXPECT_EQ(mancante.messaggi(), (Messaggi{{"success", "Contratto rescisso."}, {"error", "Contratto non trovato."}}));
}

TEST_F(ContrattiTest, AggiornamentoIstatSoloQuandoLaLeggeEIlContrattoLoConsentono) {
  long long imm = immobile();
  std::string rif = "i" + std::to_string(inquilino("Rossi", "Mario"));
  // The clause switched on and the ordinary regime: both are needed for the update to be applied,
  // and each refused case below lacks one of them.
  const Campi con_clausola = {{"giorno_scadenza_canone", "10"}, {"aggiornamento_istat", "1"},
                              {"regime_fiscale", "irpef"}};
  // Begins on 1 March 2024, so by 10 June 2025 one anniversary, 01/03/2025, has passed.
  long long id = crea(modulo(imm, rif, "2024-03-01", "2028-02-29", con_clausola));
  // As the page writes it, ">" escaped.
  EXPECT_EQ(cliente.post(url(id, "/applica-istat"), {}).messaggi(),
            errore("Nessuna variazione ISTAT inserita. Aggiungila in Impostazioni &gt; ISTAT."));
  // March 2025 is the more recent and is the one applied; the 9.9 would show at once if the wrong
  // row were picked.
  esegui("INSERT INTO variazioni_istat (anno, mese, variazione_pct) VALUES (2024, 12, 9.9), (2025, 3, 2.0)");

  struct Caso {
    const char* descrizione;
    Campi cambi;
    const char* messaggio;
  };
  const std::vector<Caso> rifiutati = {
      {"no clause", {{"regime_fiscale", "irpef"}},
       "Il contratto non prevede l'aggiornamento ISTAT del canone: se lo prevede, attivalo nel modulo del contratto."},
      {"flat-rate tax", {{"aggiornamento_istat", "1"}, {"regime_fiscale", "cedolare_10"}},
       "Con la cedolare secca il canone non si aggiorna, neppure per la variazione ISTAT, per tutta la durata "
       "dell'opzione (art. 3, comma 11, D.Lgs. 23/2011)."},
  };
  for (const auto& caso : rifiutati) {
    // Posted directly and not through crea, because the second case also receives the warning
    // about the clause and so has two messages.
    cliente.post("/contratti/salva", modulo(imm, rif, "2024-03-01", "2028-02-29", caso.cambi));
    long long altro = numero("SELECT MAX(id) AS n FROM contratti");
    auto p = cliente.post(url(altro, "/applica-istat"), {});
    EXPECT_EQ(p.messaggi_in_chiaro(), errore(caso.messaggio)) << caso.descrizione;
    // A refused update leaves no trace in the log.
    EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM log_istat WHERE contratto_id = ?", {altro}), 0);
  }
  // Saving the clause under a flat-rate regime warns, and keeps what was typed.
  auto avviso = cliente.post("/contratti/salva",
                             modulo(imm, rif, "2024-03-01", "2028-02-29", {{"aggiornamento_istat", "1"}}));
  // The form sends no regime, so the contract falls under the flat-rate default and the clause
  // triggers the warning. It is a notice, not a refusal: the contract is created with its 48
  // instalments.
  EXPECT_EQ(avviso.messaggi_in_chiaro(),
            (Messaggi{{"success", "Contratto creato. Generate 48 rate di pagamento."},
                      {"info", contratti::AVVISO_ISTAT_CEDOLARE}}));

  // Unpaid and due from the anniversary (01/03/2025) on: March to May 2025,
  // overdue, and June 2025 onwards but the paid July.
  esegui("UPDATE pagamenti SET data_pagamento = '2025-06-01', importo_pagato = 650 "
         "WHERE contratto_id = ? AND mese_competenza = '2025-07'", {id});
  // 75% of 2.0 is 1.5%, and 650 x 1.5% = 9.75, hence 659.75. From March 2025 to February 2028
  // there are 36 instalments; without the paid July, 35 change.
  auto p = cliente.post(url(id, "/applica-istat"), {});
  EXPECT_EQ(p.messaggi_in_chiaro(),
            successo("Canone aggiornato da € 650,00 a € 659,75 dall'anniversario del 01/03/2025. Aggiornate 35 rate "
                     "non pagate, dalla rata di marzo 2025."));
  EXPECT_EQ(p.percorso, url(id));
  // A second click: the same variation is not applied again.
  EXPECT_EQ(cliente.post(url(id, "/applica-istat"), {}).messaggi_in_chiaro(),
            errore("La variazione ISTAT di marzo 2025 è già stata applicata a questo contratto il 10/06/2025."));
  // A newer variation within the same contract year neither.
  esegui("INSERT INTO variazioni_istat (anno, mese, variazione_pct) VALUES (2025, 5, 1.0)");
  // May 2025 has never been applied, so the previous check would let it through. This second rule
  // stops it: the same anniversary can raise the rent once.
  EXPECT_EQ(cliente.post(url(id, "/applica-istat"), {}).messaggi_in_chiaro(),
            errore("Il canone è già stato aggiornato dall'anniversario del 01/03/2025 e si aggiorna una sola volta "
                   "l'anno: il prossimo aggiornamento è possibile dall'anniversario del 01/03/2026."));

  // Read after the two refused attempts, so the rent has risen once and not three times.
  auto c = srv.db()->query_one("SELECT * FROM contratti WHERE id = ?", {id});
  EXPECT_EQ(c->reale("canone_mensile"), 659.75);
  EXPECT_EQ(c->testo("ultimo_aggiornamento_istat"), "2025-06-10");
  // February is due before the anniversary and July is paid, so both stay at 650. The overdue
  // months from March to May are raised like those still to come.
  EXPECT_EQ(colonna("SELECT mese_competenza || ' ' || importo_dovuto AS v FROM pagamenti WHERE contratto_id = ? AND "
                    "mese_competenza BETWEEN '2025-02' AND '2025-08' ORDER BY mese_competenza", {id}),
            (std::vector<std::string>{"2025-02 650.0", "2025-03 659.75", "2025-04 659.75", "2025-05 659.75",
                                      "2025-06 659.75", "2025-07 650.0", "2025-08 659.75"}));
  // A single entry, though three requests were made. It keeps the old and new rent, the variation
  // with the share applied, the day of the update, the period of the variation and the anniversary
  // it starts from.
  EXPECT_EQ(colonna("SELECT canone_vecchio || '>' || canone_nuovo || ' ' || variazione_pct || '@' || "
                    "percentuale_applicata || ' ' || data_applicazione || ' ' || anno_variazione || '-' || "
                    "mese_variazione || ' ' || decorrenza AS v FROM log_istat WHERE contratto_id = ?", {id}),
            (std::vector<std::string>{"650.0>659.75 2.0@75.0 2025-06-10 2025-3 2025-03-01"}));
  EXPECT_EQ(cliente.get(url(id)).sezione("storico-istat").righe().size(), 1u);
  EXPECT_EQ(cliente.post(url(999, "/applica-istat"), {}).messaggi(), errore("Contratto non trovato."));
}

TEST_F(ContrattiTest, EliminazioneNonLasciaRigheNeFile) {
  long long imm = immobile();
  long long t = inquilino("Rossi", "Mario");
  long long id = crea(modulo(imm, "i" + std::to_string(t), "2025-01-01", "2025-12-31"));
  // A second contract for the same property and tenant, to show that the deletion stops at the
  // contract asked for.
  long long altro = crea(modulo(imm, "i" + std::to_string(t), "2025-01-01", "2025-12-31"));
  const auto& p = config::percorsi();
  fs::path pdf = p.RICEVUTE_DIR / "RIC-2025-0001.pdf";
  fs::path allegato = p.ALLEGATI_DIR / "contratto_1_firmato.pdf";
  fs::path fuori = srv.cartella() / "fuori.pdf";  // recorded outside the receipts folder: never touched
  // The files have to exist on disk, or the checks that they are gone would prove nothing.
  for (const auto& f : {pdf, allegato, fuori}) scrivi_file(f, "%PDF");
  long long pag = numero("SELECT MIN(id) AS n FROM pagamenti WHERE contratto_id = ?", {id});
  long long ric = esegui(
      "INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, pagamento_id, importo, pdf_path) "
      "VALUES ('RIC-2025-0001', '2025-01-05', ?, ?, 650, ?)",
      {id, pag, pdf.string()});
  // The second receipt has no instalment and its file is outside the receipts folder. It also
  // keeps the contract from being deleted once the first receipt has been cancelled.
  esegui("INSERT INTO ricevute (numero_ricevuta, data_emissione, contratto_id, importo, pdf_path) "
         "VALUES ('A', '2025-01-05', ?, 650, ?)",
         {id, fuori.string()});
  esegui("UPDATE pagamenti SET ricevuta_id = ?, ricevuta_emessa = 1 WHERE id = ?", {ric, pag});
  esegui("INSERT INTO contratto_allegati (contratto_id, nome_file, percorso) VALUES (?, 'firmato.pdf', ?)",
         {id, allegato.string()});
  // With this row every table checked after the deletion has had something to lose for this
  // contract.
  esegui("INSERT INTO log_istat (contratto_id, data_applicazione, canone_vecchio, canone_nuovo) "
         "VALUES (?, '2025-06-01', 640, 650)", {id});

  // Receipts issued and not cancelled keep the contract: it is rescinded, or its receipts cancelled first.
  auto rifiutata = cliente.post(url(id, "/elimina"), {});
  // The refusal comes before anything is removed: the contract is still there to be counted.
  EXPECT_EQ(rifiutata.messaggi(), errore(ricevute::CONTRATTO_CON_RICEVUTE));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM contratti WHERE id = ?", {id}), 1);
  cliente.post("/ricevute/" + std::to_string(ric) + "/annulla", {});
  // One receipt cancelled is not enough: the other is still valid and blocks the deletion.
  EXPECT_EQ(cliente.post(url(id, "/elimina"), {}).messaggi(), errore(ricevute::CONTRATTO_CON_RICEVUTE));
  // Cancels whatever is left, picking the receipts without a cancellation date.
  for (const auto& r : srv.db()->query("SELECT id FROM ricevute WHERE contratto_id = ? AND annullata_il IS NULL", {id})) {
    cliente.post("/ricevute/" + r.testo("id") + "/annulla", {});
  }
  // All cancelled: the contract goes, with them.
  auto risposta = cliente.post(url(id, "/elimina"), {});
  EXPECT_EQ(risposta.messaggi(), successo("Contratto eliminato definitivamente."));
  EXPECT_EQ(risposta.percorso, "/contratti/");
  for (const char* tabella : {"contratti", "pagamenti", "ricevute", "contratti_inquilini", "contratto_allegati",
                              "log_istat"}) {
    // The contracts table holds the contract under id, the others refer to it through
    // contratto_id.
    std::string colonna_id = std::string(tabella) == "contratti" ? "id" : "contratto_id";
    EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM " + std::string(tabella) + " WHERE " + colonna_id + " = ?", {id}), 0)
        << tabella;
  }
  // The files inside the application's own folders go with their rows.
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_FALSE(fs::exists(allegato));
  // The receipt's row is deleted, but a recorded path that leads outside the receipts folder is
  // not followed to remove the file.
  EXPECT_TRUE(fs::exists(fuori));
  // The tenant and the other contract stay.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM inquilini"), 1);
  // A full year of instalments, as created: none of them went with the other contract.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM pagamenti WHERE contratto_id = ?", {altro}), 12);
  // An id without a contract changes nothing.
  EXPECT_EQ(cliente.post(url(999, "/elimina"), {}).messaggi(), successo("Contratto eliminato definitivamente."));
}
