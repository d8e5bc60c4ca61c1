// The short-stay pages over HTTP: save with its checks, guests and roles, the
// stay from a short contract, payment and report, the occupancy calendar, the
// police file with its name and messages, and the guest data sheet.
#include <gtest/gtest.h>

#include "http/cliente.h"
#include "velmora/services/alloggiati_ws.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"
#include "velmora/services/ricevute.h"
#include "velmora/services/soggiorni.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

// Messages as the page shows them, HTML-escaped.
using Messaggi = std::vector<std::pair<std::string, std::string>>;

// Rows the tests lean on: ospite() stores 412058091, 100000100 and IDENT, and the data sheet test
// stores 100000215. A guest code absent from these tables stops the police file, as 499999999 does
// further down, so a new code used in a test belongs here too. The doubled quote is how SQL writes
// one apostrophe inside a string.
const char* ELENCHI = R"sql(
INSERT INTO comuni (codice, nome, provincia) VALUES ('412058091', 'ROMA', 'RM');
INSERT INTO codici_stati_alloggiati (codice, nome_stato) VALUES ('100000100', 'ITALIA'), ('100000215', 'FRANCIA');
INSERT INTO tipi_documento (codice, descrizione) VALUES ('IDENT', 'CARTA DI IDENTITA''');
)sql";

// Each test runs on its own fixture object, hence its own clock, server and client. The insert
// helpers write straight to the store and skip the checks of the pages, which lets a test set up
// states the forms would refuse, such as overlapping stays or incomplete guests. Whatever a test
// wants checked by the program has to go through the client c instead.
class SoggiorniTest : public ::testing::Test {
 protected:
  // Runs after the members are initialised, so the server is already started and its store can
  // take the rows.
  void SetUp() override { srv.db()->esegui_script(ELENCHI); }

  // Reads the column named n, so every query passed here must use that alias. The row is
  // dereferenced without a check: COUNT and MAX give one row even on an empty table, while a plain
  // SELECT needs a row that is known to exist.
  long long numero(const std::string& sql, const Parametri& p = {}) { return srv.db()->query_one(sql, p)->intero("n"); }
  // Gives back the stay as it is now, by value. A test that posts something must call it again to
  // see the change. The id must exist, since the row is dereferenced unchecked.
  Riga riga(long long id) { return *srv.db()->query_one("SELECT * FROM soggiorni_brevi WHERE id = ?", {id}); }
  // The insert helpers use the result as the id of the row just added; for updates and deletes the
  // tests ignore it.
  long long esegui(const std::string& sql, const Parametri& p = {}) { return srv.db()->esegui(sql, p); }

  // With attivo 0 the property is archived: it leaves the menu of the new stay form and gets no
  // row in the calendar. No CIN is stored, so the missing CIN notices show until a test sets one.
  long long immobile(const std::string& nome = "Casa Roma", int attivo = 1) {
    return esegui("INSERT INTO immobili (nome, indirizzo, citta, attivo) VALUES (?, 'Via Po', 'Roma', ?)",
                  {nome, attivo});
  }
  // A guest complete for any role, born in Rome.
  long long ospite(const std::string& cognome, const std::string& nome = "Mario") {
    // Every field the police file asks of a head of family or a single guest is filled. Tests
    // about missing data start from this guest and blank single fields afterwards, so that the
    // expected messages come from those fields alone.
    return esegui(
        "INSERT INTO ospiti (cognome, nome, sesso, data_nascita, comune_nascita_cod, provincia_nascita, "
        "cittadinanza_cod, tipo_documento, numero_documento, luogo_rilascio_cod) "
        "VALUES (?, ?, 'M', '1980-05-01', '412058091', 'RM', '100000100', 'IDENT', 'CA1', '412058091')",
        {cognome, nome});
  }
  // The night count is a fixed 2 whatever the dates are, and no arrival time is stored. Tests that
  // depend on the nights or on the hour of the deadline insert their own row or correct this one.
  long long soggiorno(long long imm, const std::string& arrivo, const std::string& partenza,
                      const std::string& fonte = "airbnb", const std::string& stato = "confermato") {
    // An empty source is stored as NULL, not as an empty text; the calendar then shows the stay
    // under the generic class "soggiorno".
    return esegui(
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, data_partenza, numero_notti, fonte_prenotazione, "
        "stato) VALUES (?, ?, ?, 2, ?, ?)",
        {imm, arrivo, partenza, fonte.empty() ? Parametro(nullptr) : Parametro(fonte), stato});
  }
  // A valid form for 1 to 4 July 2025, three nights. Fields given in cambi win over these
  // defaults, and others such as canone_totale are added, so a test names only what differs.
  Campi modulo(long long imm, const Campi& cambi = {}) {
    return con({{"immobile_id", std::to_string(imm)},
                {"data_arrivo", "2025-07-01"},
                {"ora_arrivo", "18:45"},
                {"data_partenza", "2025-07-04"}},
               cambi);
  }
  std::string url(long long id, const std::string& resto = "") { return "/soggiorni/" + std::to_string(id) + resto; }
  // The role on the link between stay and guest. An empty text means that the guest is not linked,
  // which is how the tests prove that a refused link wrote nothing.
  std::string ruolo(long long s, long long o) {
    auto r = srv.db()->query_one("SELECT tipo_ospite FROM soggiorni_ospiti WHERE soggiorno_id = ? AND ospite_id = ?",
                                 {s, o});
    return r ? r->testo("tipo_ospite") : "";
  }
  // The periods of the property's rows in the calendar of the month, by day:
  // the colour of each (its source), lanes joined by "+".
  std::map<std::string, std::string> occupati(const Pagina& p, long long imm) {
    // The result maps a day number, as text, to the classes found on it. Days without a period
    // have no entry, so an empty map means a property free for the whole month.
    std::map<std::string, std::string> out;
    const std::string id = std::to_string(imm);
    // The first lane of a property is a row marked with data-id, further lanes are rows marked
    // altra-corsia. Taking the first lane before the others fixes the order of joined values, as
    // in "booking+diretto". The closing quote in both patterns keeps property 1 from matching
    // property 10.
    for (const std::string& inizio : {"<tr data-id=\"" + id + "\"", "<tr class=\"altra-corsia\" data-immobile=\"" + id + "\""}) {
      for (size_t da = p.corpo.find(inizio); da != std::string::npos; da = p.corpo.find(inizio, da + 1)) {
        // The text is cut at the end of this row, so that periods of the next property cannot be
        // counted here.
        std::string riga = p.corpo.substr(da, p.corpo.find("</tr>", da) - da);
        const std::string segno = "class=\"occupato ";
        for (size_t i = riga.find(segno); i != std::string::npos; i = riga.find(segno, i + 1)) {
          // The class can stand after other attributes, so the search goes back to the opening of
          // the cell and reads the attributes from there.
          size_t cella = riga.rfind("<td", i);
          // Returns the text between the quotes after the name; the 2 skips the equals sign and
          // the opening quote. The cell must carry the attribute, as a missing one is not
          // detected.
          auto attributo = [&](const std::string& nome) {
            size_t a = riga.find(nome + "=\"", cella) + nome.size() + 2;
            return riga.substr(a, riga.find('"', a) - a);
          };
          // One cell covers a whole period: its first day and how many days it spans in this
          // month. A cell with 20 and 12 fills days 20 to 31.
          const int primo = std::stoi(attributo("data-giorno")), giorni = std::stoi(attributo("data-giorni"));
          const size_t da_classe = i + segno.size();
          // The word right after "occupato" names the source; it ends at a space if other classes
          // follow, or at the closing quote.
          const std::string classe = riga.substr(da_classe, riga.find_first_of(" \"", da_classe) - da_classe);
          for (int g = primo; g < primo + giorni; ++g) {
            auto& v = out[std::to_string(g)];
            // A second lane on the same day is appended after a plus sign instead of replacing the
            // first, so that overlapping stays remain visible to the test.
            v += (v.empty() ? "" : "+") + classe;
          }
        }
      }
    }
    return out;
  }

  // No hour is given, and the expected delays show that it counts as noon: a deadline of 10:00 on
  // this day is reported as 2 hours late. It is declared before the server, and members are
  // initialised in that order, so the server starts with the clock already fixed.
  OrologioFisso oggi{2025, 6, 10};
  ServerDiProva srv;
  // The comma operator starts the server first and only then asks for a client of it.
  Cliente c = (srv.avvia(), srv.cliente());
};

}  // namespace

// First the refusals, then a save that fills the defaults, then updates of that same stay. The
// order matters, because the count of zero stays and the MAX(id) below rely on the refused forms
// having stored nothing.
TEST_F(SoggiorniTest, SalvataggioConIConfiniDelleDateEDelPrezzo) {
  long long imm = immobile();
  struct Caso {
    Campi cambi;
    std::string messaggio;
  };
  // Each case spoils one field of an otherwise valid form, so the message can have a single cause.
  // The first one leaves on 30 June while the form arrives on 1 July.
  const std::vector<Caso> rifiutati = {
      {{{"data_partenza", "2025-06-30"}}, "La data di partenza non può precedere l&apos;arrivo."},
      {{{"ora_arrivo", ""}},
       "Ora di arrivo: è obbligatoria, perché da essa decorre il termine per comunicare gli ospiti alla Questura."},
      {{{"immobile_id", ""}}, "Immobile, data di arrivo e partenza sono obbligatori."},
      {{{"data_arrivo", ""}}, "Immobile, data di arrivo e partenza sono obbligatori."},
      {{{"canone_totale", "dieci"}},
       "Prezzo totale: importo non valido; indicare un numero non negativo, ad esempio 1.234,50."},
  };
  for (const auto& caso : rifiutati) {
    // The page returned is the one reached after the redirect, hence the path of the empty form
    // rather than that of the save.
    auto p = c.post("/soggiorni/salva", modulo(imm, caso.cambi));
    EXPECT_EQ(p.percorso, "/soggiorni/nuovo");
    EXPECT_EQ(p.messaggi(), (Messaggi{{"error", caso.messaggio}})) << caso.cambi.front().second;
  }
  // Checked once after the loop: none of the five forms may have left a row behind.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM soggiorni_brevi"), 0);

  // The price uses the Italian decimal comma, and the note is made of blanks only: it must be
  // stored as 450.5 and as NULL.
  auto p = c.post("/soggiorni/salva", modulo(imm, {{"canone_totale", "450,50"}, {"note", "  "}}));
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Soggiorno creato. Aggiungi ora gli ospiti."}}));
  long long id = numero("SELECT MAX(id) AS n FROM soggiorni_brevi");
  EXPECT_EQ(p.percorso, url(id));
  Riga r = riga(id);
  // The nights are worked out from the dates by the save: 1 July to 4 July gives 3. The form does
  // not send them.
  EXPECT_EQ(r.intero("numero_notti"), 3);
  EXPECT_DOUBLE_EQ(r.reale("canone_totale"), 450.5);
  EXPECT_EQ(r.testo("ora_arrivo"), "18:45");
  // The form sends no tax regime, so this is the default of a stay entered by hand. The entry date
  // below comes from the fixed clock, not from the real day.
  EXPECT_EQ(r.testo("regime_fiscale"), "cedolare_21");
  EXPECT_EQ(r.testo("data_inserimento"), "2025-06-10");
  EXPECT_TRUE(r.nullo("note"));
  // A source that is not sent at all is stored as NULL too.
  EXPECT_TRUE(r.nullo("fonte_prenotazione"));
  EXPECT_EQ(r.intero("alloggiati_inviato"), 0);

  // Update: an empty price is 0; the archived property stays offered on its own form.
  esegui("UPDATE immobili SET attivo = 0 WHERE id = ?", {imm});
  EXPECT_EQ(c.get(url(id, "/modifica")).opzioni("immobile_id"), (std::vector<std::string>{"", std::to_string(imm)}));
  // The empty choice is all that is left, because the only property has just been archived.
  EXPECT_EQ(c.get("/soggiorni/nuovo").opzioni("immobile_id"), (std::vector<std::string>{""}));
  // The departure moves to 11 July, so 10 nights, and the empty price replaces the 450.5 stored
  // before. The save also accepts the archived property, since the stay already belongs to it.
  p = c.post(url(id, "/salva"), modulo(imm, {{"canone_totale", ""}, {"data_partenza", "2025-07-11"}}));
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Soggiorno aggiornato."}}));
  EXPECT_DOUBLE_EQ(riga(id).reale("canone_totale"), 0.0);
  EXPECT_EQ(riga(id).intero("numero_notti"), 10);
  // A refused update keeps the stored stay and goes back to its form.
  p = c.post(url(id, "/salva"), modulo(imm, {{"data_partenza", "2025-06-01"}}));
  EXPECT_EQ(p.percorso, url(id, "/modifica"));
  EXPECT_EQ(riga(id).intero("numero_notti"), 10);
  EXPECT_EQ(c.post("/soggiorni/999/salva", modulo(imm)).messaggi(), (Messaggi{{"error", "Soggiorno non trovato."}}));
  // Here 999 is the property in the form, not the stay in the address: a property that is gone
  // gets its own message.
  EXPECT_EQ(c.post("/soggiorni/salva", modulo(999)).messaggi(),
            (Messaggi{{"error", "L&apos;immobile scelto non esiste più: sceglierne un altro."}}));
}

// The first guest linked becomes the head of the family and later ones become members, unless a
// role is set by hand. The test follows that through a repeated link, a removal and the police
// file, where the roles decide whether a file can be made and what each record contains.
TEST_F(SoggiorniTest, OspitiRuoliEConteggio) {
  long long imm = immobile();
  long long s = soggiorno(imm, "2025-07-01", "2025-07-03");
  long long a = ospite("Rossi"), b = ospite("Bianchi"), d = ospite("Verdi");
  // A guest can be linked by this form or by the address with the guest's id used just below; both
  // end on the stay page.
  auto p = c.post(url(s, "/aggiungi-ospite"), {{"ospite_id", std::to_string(a)}});
  EXPECT_EQ(p.percorso, url(s));
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Ospite aggiunto al soggiorno."}}));
  c.get(url(s, "/aggiungi/" + std::to_string(b)));
  c.get(url(s, "/aggiungi/" + std::to_string(d)));
  EXPECT_EQ(ruolo(s, a), "capo_famiglia");
  EXPECT_EQ(ruolo(s, b), "familiare");
  // Added again: nothing changes, the same message.
  c.post(url(s, "/ospite/" + std::to_string(b) + "/tipo"), {{"tipo_ospite", "capo_gruppo"}});
  EXPECT_EQ(c.get(url(s, "/aggiungi/" + std::to_string(b))).messaggi(),
            (Messaggi{{"success", "Ospite aggiunto al soggiorno."}}));
  // The role was changed before linking b again, so that a second link writing the default role
  // would be noticed: b would be back to "familiare".
  EXPECT_EQ(ruolo(s, b), "capo_gruppo");
  // A blank role is not stored as such; it falls back to the role of a member.
  c.post(url(s, "/ospite/" + std::to_string(b) + "/tipo"), {{"tipo_ospite", " "}});
  EXPECT_EQ(ruolo(s, b), "familiare");
  // The count is kept on the stay itself. It says 3 although four links were asked for, because
  // the repeated one added nothing.
  EXPECT_EQ(riga(s).intero("numero_ospiti"), 3);
  // Heads first, then the others by surname.
  auto pagina = c.get(url(s));
  // By surname alone b would come first. The guest a leads because of the head's role.
  EXPECT_EQ(pagina.sezione("ospiti").righe(),
            (std::vector<std::string>{std::to_string(a), std::to_string(b), std::to_string(d)}));

  // An empty, zero or non-numeric choice counts as no choice at all. A number that no guest has,
  // such as 999 below, gets a different message.
  for (const char* scelta : {"", "0", "abc"}) {
    EXPECT_EQ(c.post(url(s, "/aggiungi-ospite"), {{"ospite_id", scelta}}).messaggi(),
              (Messaggi{{"error", "Selezionare un ospite."}}));
  }
  EXPECT_EQ(c.get(url(s, "/aggiungi/999")).messaggi(), (Messaggi{{"error", "Ospite non trovato."}}));
  EXPECT_EQ(c.get("/soggiorni/999/aggiungi/" + std::to_string(a)).messaggi(),
            (Messaggi{{"error", "Soggiorno non trovato."}}));

  // Removing the head promotes no one; members without a head are not a
  // family the police accept, so the file waits for a head.
  EXPECT_EQ(c.post(url(s, "/rimuovi/" + std::to_string(a)), {}).messaggi(),
            (Messaggi{{"success", "Ospite rimosso dal soggiorno."}}));
  // After the removal b keeps its role, the stay's own count drops to 2, and the guest's record is
  // still there: only the link goes.
  EXPECT_EQ(ruolo(s, b), "familiare");
  EXPECT_EQ(riga(s).intero("numero_ospiti"), 2);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ospiti"), 3);
  EXPECT_EQ(c.get(url(s, "/genera-txt")).messaggi(),
            (Messaggi{{"error",
                       "Ruoli degli ospiti: ci sono familiari ma nessun capo famiglia: indicare chi è il "
                       "capo famiglia."}}));
  // The stay page states the same obstacle before anyone asks for the file. Only a piece without
  // an apostrophe is sought here, so escaping plays no part.
  EXPECT_NE(c.get(url(s)).sezione("alloggiati").corpo.find("nessun capo famiglia"), std::string::npos);
  c.post(url(s, "/ospite/" + std::to_string(b) + "/tipo"), {{"tipo_ospite", "capo_famiglia"}});
  auto file = c.get(url(s, "/genera-txt"));
  // Two guests, two records of 170 bytes; a file with one guest is 170 long in the file name test
  // below. The ASSERT matters, because substr would throw on a shorter body.
  ASSERT_EQ(file.corpo.size(), 340u);
  // A record opens with the code of the role: 17 for b, now head of the family, and 19 at byte
  // 170, where the record of the member d begins.
  EXPECT_EQ(file.corpo.substr(0, 2), "17");
  EXPECT_EQ(file.corpo.substr(170, 2), "19");
  // For a member these 34 characters stay blank even though ospite() stored a document for d.
  EXPECT_EQ(file.corpo.substr(170 + 134, 34), std::string(34, ' '));

  // The GET that links a guest refuses what another site asks for.
  long long e = ospite("Neri");
  // The links made earlier sent no such header and were accepted; the refusal depends on the
  // header naming another site.
  for (const char* sito : {"cross-site", "same-site"}) {
    EXPECT_EQ(c.get(url(s, "/aggiungi/" + std::to_string(e)), {{"Sec-Fetch-Site", sito}}).status, 403) << sito;
  }
  // The 403 has to come before any write, so e is still not linked. The same address then works
  // for a request from the program's own pages.
  EXPECT_EQ(ruolo(s, e), "");
  EXPECT_EQ(c.get(url(s, "/aggiungi/" + std::to_string(e)), {{"Sec-Fetch-Site", "same-origin"}}).percorso, url(s));
  EXPECT_EQ(ruolo(s, e), "familiare");
}

// Suggestions match the start of a surname or of a first name and leave out the guests already on
// the stay.
TEST_F(SoggiorniTest, SuggerimentiDegliOspitiNonAncoraNelSoggiorno) {
  long long s = soggiorno(immobile(), "2025-07-01", "2025-07-03");
  long long a = ospite("Rossi", "Anna"), b = ospite("Rossini", "Bruno");
  ospite("Verdi", "Ross");
  c.get(url(s, "/aggiungi/" + std::to_string(a)));
  // Three guests match "ross". The guest a is already linked, so two remain, ordered by surname:
  // b, then the one matched by first name.
  auto lista = Json::parse(c.get(url(s, "/cerca-ospiti?q=ross")).corpo);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0]["id"], b);
  EXPECT_EQ(lista[0]["etichetta"], "Rossini Bruno");
  EXPECT_EQ(lista[1]["etichetta"], "Verdi Ross");
  // A single letter gives an empty list, though it would match the same guests.
  EXPECT_EQ(Json::parse(c.get(url(s, "/cerca-ospiti?q=r")).corpo).size(), 0u);
}

// A contract of the short type can be turned into a stay, and the stay remembers it: asking again
// leads back to the same one instead of creating a second.
TEST_F(SoggiorniTest, DaContrattoBreveUnaSolaVolta) {
  long long imm = immobile();
  // The two contracts differ in their type alone, so the refusal of the long one below can only
  // come from that.
  auto contratto = [&](const std::string& tipo) {
    return esegui(
        "INSERT INTO contratti (immobile_id, tipo_contratto, regime_fiscale, canone_mensile, data_inizio, data_fine) "
        "VALUES (?, ?, 'ordinario', 900, '2025-08-01', '2025-08-08')",
        {imm, tipo});
  };
  long long breve = contratto("breve"), lungo = contratto("4+4");
  auto p = c.post("/soggiorni/da-contratto/" + std::to_string(breve), {});
  EXPECT_EQ(p.messaggi(),
            (Messaggi{{"success", "Soggiorno creato dal contratto. Aggiungi ora gli ospiti per Alloggiati Web."}}));
  long long id = numero("SELECT MAX(id) AS n FROM soggiorni_brevi");
  EXPECT_EQ(p.percorso, url(id));
  Riga r = riga(id);
  // From 1 to 8 August, 7 nights.
  EXPECT_EQ(r.intero("numero_notti"), 7);
  // The contract's monthly rent becomes the price of the whole stay as it is, without a share for
  // the days.
  EXPECT_DOUBLE_EQ(r.reale("canone_totale"), 900);
  // Copied from the contract; a stay entered by hand without a regime gets "cedolare_21" instead.
  EXPECT_EQ(r.testo("regime_fiscale"), "ordinario");
  EXPECT_EQ(r.testo("stato"), "confermato");
  // Again, even once cancelled: the same stay opens, without a message.
  c.post(url(id, "/cancella"), {});
  p = c.post("/soggiorni/da-contratto/" + std::to_string(breve), {});
  EXPECT_EQ(p.percorso, url(id));
  EXPECT_TRUE(p.messaggi().empty());
  // Cancelling keeps the row, and this count shows that the second request found it instead of
  // adding another.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM soggiorni_brevi"), 1);
  // A contract of another type and one that does not exist are treated alike, and both lead to the
  // contract list since there is no stay to open.
  for (long long altro : {lungo, 999LL}) {
    p = c.post("/soggiorni/da-contratto/" + std::to_string(altro), {});
    EXPECT_EQ(p.percorso, "/contratti/");
    EXPECT_EQ(p.messaggi(), (Messaggi{{"error", "Contratto breve non trovato."}}));
  }
  // Only the short contract's page offers the action.
  EXPECT_TRUE(c.get("/contratti/" + std::to_string(breve)).contiene("/soggiorni/da-contratto/"));
  EXPECT_FALSE(c.get("/contratti/" + std::to_string(lungo)).contiene("/soggiorni/da-contratto/"));
  // A zero-night stay from a contract is reported within 6 hours.
  esegui("UPDATE soggiorni_brevi SET numero_notti = 0 WHERE id = ?", {id});
  // The nights are set in the store directly. The stays of two nights in the other tests show 24
  // hours instead.
  EXPECT_EQ(c.get(url(id)).dato("ore", "6"), "6 ore");
}

// The stay's receipt over the pages: a stamp number refused leaves the takings
// recorded without a receipt; issued, the receipt is linked from the stay, listed
// with the guest and the stay, has its page where the stamp number is added,
// and goes with the takings.
TEST_F(SoggiorniTest, RicevutaDellIncassoDalleSuePagine) {
  proprietario_di_prova(*srv.db());
  long long s = soggiorno(immobile("Loft"), "2025-06-08", "2025-06-10");
  esegui("INSERT INTO soggiorni_ospiti VALUES (?, ?, 'capo_famiglia')", {s, ospite("Verdi", "Carlo")});
  // The same form is sent twice, first with a wrong stamp number added and then without any, so
  // the stamp number alone makes the difference.
  const Campi incasso = {{"importo_pagato", "300"}, {"metodo_pagamento", "bonifico"}, {"genera_ricevuta", "1"}};

  // Three digits instead of 14. The takings and the receipt have separate outcomes: the first is
  // stored and the second refused, and each leaves its own message on the page.
  auto p = c.post(url(s, "/registra-incasso"), con(incasso, {{"contrassegno", "123"}}));
  EXPECT_EQ(p.messaggi(), (Messaggi{{"error",
                                     "Ricevuta non emessa: Il numero del contrassegno della marca da bollo è di 14 "
                                     "cifre."},
                                    {"success", "Incasso registrato."}}));
  // The amount is recorded although no receipt exists, which is what lets the second post below
  // issue one.
  EXPECT_DOUBLE_EQ(riga(s).reale("importo_pagato"), 300);
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ricevute"), 0);

  // The same takings again, now with their receipt.
  p = c.post(url(s, "/registra-incasso"), incasso);
  ASSERT_EQ(p.messaggi().size(), 1u);
  // Searching backwards from position 0 tests only the beginning of the text; the rest of the note
  // on the amount is left open.
  EXPECT_EQ(p.messaggi()[0].second.rfind("Incasso registrato. Ricevuta RIC-2025-0001 emessa. (Importo superiore", 0),
            0u);
  // The receipt is found through its stay. The numero() helper needs the row to exist, which the
  // message checked just above confirms.
  const long long id = numero("SELECT id AS n FROM ricevute WHERE soggiorno_id = ?", {s});
  const std::string pagina_ricevuta = "/ricevute/" + std::to_string(id);
  EXPECT_TRUE(p.sezione("ricevute-soggiorno").contiene("href=\"" + pagina_ricevuta + "\">RIC-2025-0001</a>"))
      << p.corpo;

  auto elenco = c.get("/ricevute/");
  // One receipt in the list after two posts of the same takings, because the first post issued
  // none.
  ASSERT_EQ(elenco.righe().size(), 1u);
  EXPECT_TRUE(elenco.contiene("<td>Loft</td><td>Verdi Carlo</td>")) << elenco.corpo;
  EXPECT_TRUE(elenco.contiene("href=\"" + url(s) + "\" title=\"Incasso di un soggiorno breve\">soggiorno</a>"));

  auto pagina = c.get(pagina_ricevuta);
  EXPECT_EQ(pagina.status, 200);
  EXPECT_TRUE(pagina.sezione("dati-ricevuta").contiene("Verdi Carlo"));
  EXPECT_TRUE(pagina.contiene("Contrassegno non ancora indicato."));
  p = c.post(pagina_ricevuta + "/contrassegno", {{"contrassegno", "1234"}});
  EXPECT_EQ(p.messaggi(), (Messaggi{{"error", ricevute::CONTRASSEGNO_NON_VALIDO}}));
  // Fourteen digits with a leading zero: the page and the PDF below must show that zero, which a
  // number converted to an integer would lose.
  p = c.post(pagina_ricevuta + "/contrassegno", {{"contrassegno", "01234567890123"}});
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", ricevute::CONTRASSEGNO_REGISTRATO}}));
  EXPECT_TRUE(p.sezione("bollo").contiene("Contrassegno n. <strong>01234567890123</strong>"));
  EXPECT_EQ(c.get(pagina_ricevuta + "/pdf").status, 200);
  // The path is read from the store after the download has been asked for. The PDF carries the
  // stamp number although it was added after the receipt was issued.
  const std::string pdf =
      testo_pdf(srv.db()->query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {id})->testo("pdf_path"));
  EXPECT_NE(pdf.find("contrassegno n. 01234567890123"), std::string::npos) << pdf;
  EXPECT_EQ(c.get("/ricevute/999").messaggi(), (Messaggi{{"error", ricevute::NON_TROVATA}}));

  // Undoing the takings does not delete the receipt. Its number stays in the list, and its page is
  // marked with the cancellation date, taken from the fixed clock.
  p = c.post(url(s, "/annulla-incasso"), {});
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success",
                                     "Incasso annullato. Ricevuta RIC-2025-0001 annullata: resta "
                                     "nell&apos;elenco con il suo numero."}}));
  EXPECT_TRUE(c.get(pagina_ricevuta).contiene("data-annullata=\"2025-06-10\""));
}

// A write that finds the store held by another program past the wait says so
// in Italian, and changes nothing.
TEST_F(SoggiorniTest, ArchivioOccupatoDaUnAltroProgramma) {
  long long s = soggiorno(immobile(), "2025-06-10", "2025-06-12");
  Connessione altro_programma(srv.db()->percorso());
  // In SQLite this takes the write lock at once, without having to write anything, and holds it
  // until the rollback. The post below therefore finds the store busy for as long as it waits.
  altro_programma.esegui("BEGIN IMMEDIATE");
  auto p = c.post(url(s, "/registra-incasso"), {{"importo_pagato", "300"}, {"metodo_pagamento", "bonifico"}});
  EXPECT_EQ(p.status, 503);
  // The sentence is checked in two pieces, on either side of the apostrophe, so the test does not
  // depend on how that is escaped.
  EXPECT_TRUE(p.contiene("Archivio occupato da un")) << p.corpo;
  EXPECT_TRUE(p.contiene("altra scrittura: torna indietro e riprova tra qualche istante."));
  // The lock is released before the store is read again; the field must still be NULL, so the
  // refused write is not applied later either.
  altro_programma.rollback();
  EXPECT_TRUE(riga(s).nullo("data_pagamento"));
}

// The payment, the report to the police and the state of the stay are changed in turn on one stay.
// Each step starts from what the previous one left, so they cannot be reordered freely.
TEST_F(SoggiorniTest, IncassoStatoEComunicazione) {
  long long s = soggiorno(immobile(), "2025-06-10", "2025-06-12");
  auto p = c.post(url(s, "/registra-incasso"),
                  {{"importo_pagato", "300,5"}, {"metodo_pagamento", "bonifico"}, {"riferimento", " CRO 1 "}});
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Incasso registrato."}}));
  Riga r = riga(s);
  // The form sends no date, so the payment takes the day of the fixed clock. The amount accepts
  // one decimal after the comma, and the reference is stored without its outer blanks.
  EXPECT_EQ(r.testo("data_pagamento"), "2025-06-10");
  EXPECT_DOUBLE_EQ(r.reale("importo_pagato"), 300.5);
  EXPECT_EQ(r.testo("riferimento"), "CRO 1");
  EXPECT_EQ(c.post(url(s, "/annulla-incasso"), {}).messaggi(), (Messaggi{{"success", "Incasso annullato."}}));
  r = riga(s);
  // Undoing clears the date and sets the amount to 0 but keeps the method and the reference. A
  // NULL payment date is thus the sign that nothing has been paid.
  EXPECT_TRUE(r.nullo("data_pagamento"));
  EXPECT_DOUBLE_EQ(r.reale("importo_pagato"), 0.0);
  EXPECT_EQ(r.testo("metodo_pagamento"), "bonifico");
  EXPECT_EQ(r.testo("riferimento"), "CRO 1");
  // A refused payment changes nothing.
  p = c.post(url(s, "/registra-incasso"), {{"importo_pagato", "tanto"}, {"metodo_pagamento", "bonifico"}});
  EXPECT_EQ(p.messaggi().at(0).first, "error");
  // The payment was undone just before, so a date here could only come from the refused form.
  EXPECT_TRUE(riga(s).nullo("data_pagamento"));

  // Shown on the home page and in the badge until marked; marking again moves the date.
  EXPECT_TRUE(c.get("/").sezione("alloggiati-urgenti").contiene("href=\"" + url(s) + "\""));
  EXPECT_EQ(c.post(url(s, "/segna-inviato"), {{"conferma", "1"}}).messaggi(), (Messaggi{{"success", soggiorni::SEGNATO_INVIATO}}));
  // The clock moves two days on for the second marking only, so the stored date tells which of the
  // two counted, and then goes back for the checks that follow.
  orologio::imposta_per_test(istante_locale(2025, 6, 12));
  c.post(url(s, "/segna-inviato"), {{"conferma", "1"}});
  orologio::imposta_per_test(istante_locale(2025, 6, 10));
  EXPECT_EQ(riga(s).intero("alloggiati_inviato"), 1);
  EXPECT_EQ(riga(s).testo("alloggiati_data"), "2025-06-12");
  EXPECT_FALSE(c.get("/").sezione("alloggiati-urgenti").contiene("href=\"" + url(s) + "\""));

  EXPECT_EQ(c.post(url(s, "/cancella"), {}).messaggi(),
            (Messaggi{{"success", "Soggiorno disdetto. Le date sono ora libere nel calendario."}}));
  EXPECT_EQ(riga(s).testo("stato"), "cancellato");
  EXPECT_EQ(c.post(url(s, "/riattiva"), {}).messaggi(), (Messaggi{{"success", "Soggiorno riattivato."}}));
  // Reactivating brings back the "confermato" state in which the stay was created.
  EXPECT_EQ(riga(s).testo("stato"), "confermato");
  // An id without a stay: the message, then the stay page sends to the list.
  p = c.post("/soggiorni/999/cancella", {});
  EXPECT_EQ(p.percorso, "/soggiorni/");
  EXPECT_EQ(p.messaggi(), (Messaggi{{"success", "Soggiorno disdetto. Le date sono ora libere nel calendario."},
                                    {"error", "Soggiorno non trovato."}}));
}

// A stay marks the nights slept, from the arrival to the day before the departure, and each month
// shows only its own part. The stays chosen here cross the edges of July, lack a source, are
// cancelled or belong to an archived property.
TEST_F(SoggiorniTest, CalendarioDiOccupazione) {
  long long lago = immobile("Lago"), mare = immobile("Mare"), vecchia = immobile("Vecchia", 0);
  long long primo = soggiorno(lago, "2025-06-30", "2025-07-02", "airbnb");
  long long lungo = soggiorno(lago, "2025-07-20", "2025-08-01", "");
  long long cancellato = soggiorno(mare, "2025-07-05", "2025-07-07", "booking", "cancellato");
  soggiorno(vecchia, "2025-07-01", "2025-07-10", "diretto");

  auto giugno = c.get("/soggiorni/calendario?anno=2025&mese=6");
  // The stay from 30 June to 2 July has two nights, one in each month. June shows the 30th and
  // July only the 1st.
  EXPECT_EQ(occupati(giugno, lago), (std::map<std::string, std::string>{{"30", "airbnb"}}));
  auto luglio = c.get("/soggiorni/calendario?anno=2025&mese=7");
  // The archived property has a stay in these very days and still gets no row.
  EXPECT_EQ(luglio.righe(), (std::vector<std::string>{std::to_string(lago), std::to_string(mare)}));
  auto attesi = std::map<std::string, std::string>{{"1", "airbnb"}};
  // Arrival on the 20th and departure on 1 August: the days 20 to 31 are all taken, in the generic
  // class because the source is empty.
  for (int g = 20; g <= 31; ++g) attesi[std::to_string(g)] = "soggiorno";
  EXPECT_EQ(occupati(luglio, lago), attesi);
  // The cancelled stay marks nothing, until it is reactivated further down.
  EXPECT_TRUE(occupati(luglio, mare).empty());
  // Each period opens its stay, and says it whole however few its days: the
  // one night of July reads "A" and is described in full.
  EXPECT_TRUE(luglio.contiene("<a href=\"/soggiorni/" + std::to_string(primo) +
                              "\" title=\"Airbnb dal 30/06/2025 al 02/07/2025 (soggiorno n. " + std::to_string(primo) +
                              ")\" aria-label=\"Airbnb dal 30/06/2025 al 02/07/2025 (soggiorno n. " +
                              std::to_string(primo) + ")\">A</a>"));
  EXPECT_TRUE(luglio.contiene("href=\"/soggiorni/" + std::to_string(lungo) + "\""));
  EXPECT_TRUE(luglio.contiene(">Soggiorno</a>"));
  // Departure on the 1st marks nothing in August.
  EXPECT_TRUE(occupati(c.get("/soggiorni/calendario?anno=2025&mese=8"), lago).empty());

  c.post(url(cancellato, "/riattiva"), {});
  // From the 5th to the 7th: the nights of the 5th and the 6th, the day of departure staying free.
  EXPECT_EQ(occupati(c.get("/soggiorni/calendario?anno=2025&mese=7"), mare),
            (std::map<std::string, std::string>{{"5", "booking"}, {"6", "booking"}}));
  // Rooms let separately: a second stay on the same nights shows beside the
  // first, on a lane of its own; a lease in force holds the rest of the month.
  long long seconda = soggiorno(mare, "2025-07-06", "2025-07-08", "diretto");
  long long inq = esegui("INSERT INTO inquilini (cognome, nome) VALUES ('Rossi', 'Anna')");
  long long contratto = esegui(
      "INSERT INTO contratti (immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine) "
      "VALUES (?, '4+4', 700, '2025-07-15', '2029-07-14')",
      {mare});
  // The contract needs its tenant linked, because the calendar writes the tenant's name on the
  // period.
  esegui("INSERT INTO contratti_inquilini VALUES (?, ?, 'conduttore')", {contratto, inq});
  luglio = c.get("/soggiorni/calendario?anno=2025&mese=7");
  auto mare_luglio = occupati(luglio, mare);
  EXPECT_EQ(mare_luglio["5"], "booking");
  // The first stay holds the 5th and 6th and the second the 6th and 7th, so only the 6th shows
  // both, in the order of the lanes.
  EXPECT_EQ(mare_luglio["6"], "booking+diretto");
  EXPECT_EQ(mare_luglio["7"], "diretto");
  EXPECT_EQ(mare_luglio["15"], "locazione");
  EXPECT_EQ(mare_luglio["31"], "locazione");
  // Counting keeps the map as it is, while reading with brackets would add an empty entry for the
  // 14th. The lease starts on the 15th.
  EXPECT_EQ(mare_luglio.count("14"), 0u);
  EXPECT_TRUE(luglio.contiene("href=\"/soggiorni/" + std::to_string(seconda) + "\""));
  EXPECT_TRUE(luglio.contiene("href=\"/contratti/" + std::to_string(contratto) + "\" title=\"Locato a Rossi Anna dal "
                              "15/07/2025 al 14/07/2029 (contratto n. " + std::to_string(contratto) + ")\""));
  EXPECT_TRUE(luglio.contiene(">Locato · Rossi Anna</a>"));

  struct Caso {
    std::string query, mostrato, prec, succ;
  };
  // A part of the date that cannot be used is replaced by the current one, each part on its own:
  // month 13 of 2024 becomes June 2024, and an unreadable year with month 2 becomes February 2025.
  // December and January check that the links to the neighbouring months also change the year.
  const std::vector<Caso> casi = {
      {"?anno=2024&mese=13", "Giugno 2024", "anno=2024&amp;mese=5", "anno=2024&amp;mese=7"},
      {"?anno=x&mese=2", "Febbraio 2025", "anno=2025&amp;mese=1", "anno=2025&amp;mese=3"},
      {"?anno=2025&mese=12", "Dicembre 2025", "anno=2025&amp;mese=11", "anno=2026&amp;mese=1"},
      {"?anno=2026&mese=1", "Gennaio 2026", "anno=2025&amp;mese=12", "anno=2026&amp;mese=2"},
      {"", "Giugno 2025", "anno=2025&amp;mese=5", "anno=2025&amp;mese=7"},
  };
  for (const auto& caso : casi) {
    auto p = c.get("/soggiorni/calendario" + caso.query);
    EXPECT_EQ(p.status, 200);
    EXPECT_TRUE(p.contiene(">" + caso.mostrato + "</h2>")) << caso.query;
    EXPECT_TRUE(p.contiene("/soggiorni/calendario?" + caso.prec + "\" id=\"mese-precedente\"")) << caso.query;
    EXPECT_TRUE(p.contiene("/soggiorni/calendario?" + caso.succ + "\" id=\"mese-successivo\"")) << caso.query;
  }
  // Today's column is marked only in the current month; February 2024 has 29 days.
  EXPECT_TRUE(c.get("/soggiorni/calendario").contiene("<th class=\"oggi\">10</th>"));
  // This is the page of July fetched earlier, while the clock stands in June.
  EXPECT_FALSE(luglio.contiene("class=\"oggi\""));
  auto febbraio = c.get("/soggiorni/calendario?anno=2024&mese=2");
  EXPECT_TRUE(febbraio.contiene("<th>29</th>"));
  EXPECT_FALSE(febbraio.contiene("<th>30</th>"));
}

// The name is built from the arrival date and the property's name, reduced to what a file name can
// hold. The guest alone on the stay has to be complete, otherwise no file would come out at all.
TEST_F(SoggiorniTest, NomeDelFileDiPolizia) {
  // Signs such as brackets and # are dropped and each blank becomes an underscore: "Casa Lago
  // (Sud) #2" gives Casa_Lago_Sud_2, and two blanks give two underscores. A name of which nothing
  // remains is replaced by "immobile", and a long one is cut at 30 characters.
  const std::vector<std::pair<std::string, std::string>> casi = {
      {"Casa Lago (Sud) #2", "alloggiati_2025-07-01_Casa_Lago_Sud_2.txt"},
      {"#@!()", "alloggiati_2025-07-01_immobile.txt"},
      {std::string(40, 'b'), "alloggiati_2025-07-01_" + std::string(30, 'b') + ".txt"},
      {"Villa  Rosa", "alloggiati_2025-07-01_Villa__Rosa.txt"},
  };
  long long o = ospite("Rossi");
  for (const auto& [nome, file] : casi) {
    // A new property and stay for each name, with the same guest linked to every one.
    long long s = soggiorno(immobile(nome), "2025-07-01", "2025-07-03");
    c.get(url(s, "/aggiungi/" + std::to_string(o)));
    auto p = c.get(url(s, "/genera-txt"));
    EXPECT_EQ(p.status, 200);
    EXPECT_TRUE(p.allegato());
    EXPECT_EQ(p.nome_download(), file);
    EXPECT_EQ(p.intestazione("Content-Type").rfind("text/plain", 0), 0u);
    EXPECT_EQ(p.corpo.size(), 170u);
    // The file is kept in the folder as well as sent, so both outcomes are checked.
    EXPECT_TRUE(fs::exists(config::percorsi().ALLOGGIATI_DIR / file)) << file;
  }
  // The desktop variant writes the same file and shows it.
  long long s = numero("SELECT MAX(id) AS n FROM soggiorni_brevi");
  auto j = Json::parse(c.get(url(s, "/genera-txt-json")).corpo);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["headless"], true);
  EXPECT_EQ(j["path"], (config::percorsi().ALLOGGIATI_DIR / "alloggiati_2025-07-01_Villa__Rosa.txt").string());
  // These addresses produce files although they are reached by GET, so each one refuses a request
  // that comes from another site.
  for (const char* fine : {"/genera-txt", "/genera-txt-json", "/pdf-dati"}) {
    EXPECT_EQ(c.get(url(s, fine), {{"Sec-Fetch-Site", "cross-site"}}).status, 403) << fine;
  }
}

// An incomplete guest blocks the file for the whole stay, and all the gaps are reported together.
// The page, the redirect and the JSON answer must agree on the same list in the same order.
TEST_F(SoggiorniTest, FileBloccatoDaUnOspiteIncompleto) {
  long long s = soggiorno(immobile("Lago"), "2025-07-01", "2025-07-03");
  EXPECT_EQ(c.get(url(s, "/genera-txt")).messaggi(),
            (Messaggi{{"error", "Aggiungi almeno un ospite prima di generare il file."}}));
  long long a = ospite("Rossi"), b = ospite("Bianchi"), d = ospite("Verdi");
  for (long long o : {a, b, d}) c.get(url(s, "/aggiungi/" + std::to_string(o)));
  // NULL and an empty text both count as missing, which is why one field is blanked each way. The
  // guest d is left complete and so never appears in the list.
  esegui("UPDATE ospiti SET sesso = NULL, cittadinanza_cod = '' WHERE id = ?", {b});
  esegui("UPDATE ospiti SET numero_documento = NULL WHERE id = ?", {a});
  // The head comes first and then the members by surname, as on the stay page. Within a guest the
  // fields keep a fixed order, sex before citizenship.
  const std::vector<std::string> attesi = {"Rossi Mario: campo «Numero documento» mancante",
                                           "Bianchi Mario: campo «Sesso» mancante",
                                           "Bianchi Mario: campo «Cittadinanza» mancante"};
  auto p = c.get(url(s, "/genera-txt"));
  EXPECT_EQ(p.percorso, url(s));
  Messaggi messaggi;
  for (const auto& m : attesi) messaggi.emplace_back("error", m);
  EXPECT_EQ(p.messaggi(), messaggi);
  // The stay page lists the same, in the same order.
  for (const auto& m : attesi) EXPECT_TRUE(p.sezione("alloggiati").contiene("<li>" + m + "</li>")) << m;
  // The one JSON shape of a failure: the first line, then every message with its field.
  Json errori = Json::array();
  for (const auto& m : attesi) errori.push_back({{"campo", ""}, {"testo", m}});
  // The field is empty in every entry, because these messages belong to the guests and not to a
  // field of a form.
  EXPECT_EQ(Json::parse(c.get(url(s, "/genera-txt-json")).corpo),
            (Json{{"ok", false}, {"errore", attesi.front()}, {"errori", errori}}));
  // The refusal happens before anything is written to the folder.
  EXPECT_FALSE(fs::exists(config::percorsi().ALLOGGIATI_DIR / "alloggiati_2025-07-01_Lago.txt"));

  // A stay of a hundred nights does not fit the file's two-digit field.
  esegui("UPDATE ospiti SET numero_documento = 'X', sesso = 'F', cittadinanza_cod = '100000100'");
  // Only the stored night count changes while the dates stay two days apart, so the limit is
  // checked on that count. 99 is the highest value two digits can hold.
  esegui("UPDATE soggiorni_brevi SET numero_notti = 100 WHERE id = ?", {s});
  EXPECT_EQ(c.get(url(s, "/genera-txt")).messaggi(),
            (Messaggi{{"error",
                       "Il soggiorno dura 100 notti: il file di Alloggiati Web ammette al massimo 99 notti per "
                       "soggiorno."}}));
  // Only the first message is compared, since the page reached afterwards may add one of its own.
  EXPECT_EQ(c.get("/soggiorni/999/genera-txt").messaggi().front(),
            (std::pair<std::string, std::string>{"error", "Soggiorno non trovato."}));
}

// Unlike the police file, the sheet needs just one guest, however incomplete. The address answers
// in two ways: JSON by default, and with scarica=1 either the PDF itself or a return to the stay
// page with the refusal as a message.
TEST_F(SoggiorniTest, SchedaDatiAncheConOspitiIncompleti) {
  long long s = soggiorno(immobile("Casa & Lago"), "2025-07-01", "2025-07-03");
  EXPECT_EQ(Json::parse(c.get(url(s, "/pdf-dati")).corpo),
            (Json{{"ok", false}, {"errore", "Aggiungi almeno un ospite."}}));
  EXPECT_EQ(Json::parse(c.get("/soggiorni/999/pdf-dati").corpo),
            (Json{{"ok", false}, {"errore", "Soggiorno non trovato."}}));
  // A browser follows the link with ?scarica=1: refusals come back on the stay page.
  auto rifiutata = c.get(url(s, "/pdf-dati?scarica=1"));
  EXPECT_EQ(rifiutata.percorso, url(s));
  EXPECT_EQ(rifiutata.messaggi(), (Messaggi{{"error", "Aggiungi almeno un ospite."}}));
  EXPECT_EQ(c.get("/soggiorni/999/pdf-dati?scarica=1").messaggi().front(),
            (std::pair<std::string, std::string>{"error", "Soggiorno non trovato."}));
  // Only the surname, first name and birth country are given, so the police file would be refused
  // for this guest while the sheet is still made.
  long long o =
      esegui("INSERT INTO ospiti (cognome, nome, stato_nascita_cod) VALUES ('Dupont', 'Claire', '100000215')");
  c.get(url(s, "/aggiungi/" + std::to_string(o)));
  EXPECT_EQ(Json::parse(c.get(url(s, "/pdf-dati")).corpo), (Json{{"ok", true}, {"headless", true}}));
  auto scaricata = c.get(url(s, "/pdf-dati?scarica=1"));
  EXPECT_EQ(scaricata.status, 200);
  EXPECT_EQ(scaricata.intestazione("Content-Type"), "application/pdf");
  EXPECT_EQ(scaricata.intestazione("Content-Disposition").rfind("attachment", 0), 0u);
  EXPECT_EQ(scaricata.corpo.rfind("%PDF", 0), 0u);
  // Named after the arrival date and the id of the stay, unlike the police file, which uses the
  // property's name.
  auto pdf = config::percorsi().ALLOGGIATI_DIR / ("dati_alloggiati_2025-07-01_" + std::to_string(s) + ".pdf");
  std::string testo = testo_pdf(pdf);
  // Alone, the guest is a single guest on the sheet as in the record; the
  // property has no CIN yet, and the sheet says so.
  for (const char* atteso :
       {"Immobile: Casa & Lago", "Ospite 1: Dupont Claire", "Ospite singolo", "Francia", "EE", "CIN: non indicato"}) {
    EXPECT_NE(testo.find(atteso), std::string::npos) << atteso;
  }
  size_t trattini = 0;
  // The dash takes several bytes in UTF-8, but moving on by one byte cannot count it twice, since
  // no match begins inside a character.
  for (size_t p = testo.find("—"); p != std::string::npos; p = testo.find("—", p + 1)) ++trattini;
  EXPECT_EQ(trattini, 1u + 6u);  // the subtitle's, then sex, birth date, citizenship and the three document rows
}

TEST_F(SoggiorniTest, ElencoEPaginaDelSoggiorno) {
  long long imm = immobile("Lago");
  // The arrival months run from 01 to 09 and start again, so the leading zero is right for all of
  // them. With 130 rows the list splits into 100 and 30.
  for (int i = 0; i < 130; ++i) soggiorno(imm, "2025-0" + std::to_string(1 + i % 9) + "-01", "2025-12-01");
  auto p = c.get("/soggiorni/");
  EXPECT_EQ(p.sezione("elenco-soggiorni").righe().size(), 100u);
  EXPECT_TRUE(p.contiene("Righe 1–100 di 130"));
  EXPECT_EQ(c.get("/soggiorni/?pagina=2").righe().size(), 30u);  // what is due shows on the first page only
  EXPECT_EQ(c.get("/soggiorni").percorso, "/soggiorni/");

  long long s = soggiorno(imm, "2025-06-10", "2025-06-12");
  auto pagina = c.get(url(s));
  EXPECT_TRUE(pagina.contiene("href=\"https://alloggiatiweb.poliziadistato.it/\" data-esterno"));
  EXPECT_TRUE(pagina.contiene("/ospiti/nuovo?ritorno=soggiorno&amp;soggiorno_id=" + std::to_string(s)));
  // Two nights get the longer term of 24 hours.
  EXPECT_EQ(pagina.dato("ore", "24"), "24 ore");
  EXPECT_EQ(c.get("/soggiorni/999").messaggi(), (Messaggi{{"error", "Soggiorno non trovato."}}));
  EXPECT_EQ(c.get("/soggiorni/999/modifica").percorso, "/soggiorni/");
}

// The stay page says what the police will receive and by when: the name as
// the record writes it, a name in another script refused, the deadline from
// the arrival time, the property's missing CIN, and which guests lack their
// identification; an identification is recorded from the page.
TEST_F(SoggiorniTest, PaginaTermineNomiInviatiIdentificazioneECin) {
  long long imm = immobile("Mare");
  long long s = esegui(
      "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, ora_arrivo, data_partenza, numero_notti, stato) "
      "VALUES (?, '2025-06-10', '09:00', '2025-06-11', 1, 'confermato')",
      {imm});
  // Accented Latin letters can be reduced to plain ones, as the name expected below shows. Greek
  // letters have no such form here, and the name is reported instead.
  long long a = ospite("Wałęsa", "Lech"), b = ospite("Παπαδόπουλος", "Γιώργος");
  c.get(url(s, "/aggiungi/" + std::to_string(a)));
  c.get(url(s, "/aggiungi/" + std::to_string(b)));

  auto p = c.get(url(s));
  // One night from 09:00: a stay of 24 hours or less, six hours.
  EXPECT_TRUE(p.sezione("termine").contiene("Termine per la comunicazione: entro il 10/06/2025 alle 15:00."));
  EXPECT_TRUE(p.sezione("ospiti").contiene("WALESA LECH"));
  EXPECT_TRUE(p.sezione("dati-mancanti")
                  .contiene("Παπαδόπουλος Γιώργος: il campo «Cognome» ha lettere che Alloggiati Web non accetta"));
  EXPECT_TRUE(p.contiene("id=\"avviso-cin\""));
  EXPECT_TRUE(p.sezione("identificazioni-mancanti").contiene("2 ospiti senza identificazione registrata"));
  // The arrival is today, so the web service still takes it and the way through certified e-mail
  // is not offered.
  EXPECT_FALSE(p.contiene("id=\"via-pec\""));

  // An identification with every field wrong is refused with each reason; a
  // right one is stored and shown.
  const std::string ident = url(s, "/ospite/" + std::to_string(a) + "/identificazione");
  // All three fields are wrong and each one is reported, in the order of the form, instead of
  // stopping at the first.
  EXPECT_EQ(c.post(ident, {{"modo", "foto"}, {"verificato_da", " "}, {"verificato_il", "ieri"}}).messaggi(),
            (Messaggi{{"error", "Identificazione: scegliere se è avvenuta di persona o in videochiamata."},
                      {"error", "Identificazione: indicare chi ha controllato il documento."},
                      {"error", "Identificazione: la data del controllo non è valida (formato AAAA-MM-GG)."}}));
  EXPECT_EQ(c.post(ident, {{"modo", "videochiamata"}, {"verificato_da", "Anna Rossi"}, {"verificato_il", "2025-06-10"}})
                .messaggi(),
            (Messaggi{{"success", "Identificazione registrata."}}));
  // One day after the fixed clock. The refusal must leave the identification recorded just before
  // untouched, which the page checked below confirms.
  EXPECT_EQ(
      c.post(ident, {{"modo", "di_persona"}, {"verificato_da", "Anna"}, {"verificato_il", "2025-06-11"}}).messaggi(),
      (Messaggi{{"error", "Identificazione: la data del controllo non può essere nel futuro."}}));
  // The other fields are right, so only the unknown guest can cause the refusal.
  EXPECT_EQ(c.post(url(s, "/ospite/999/identificazione"),
                   {{"modo", "di_persona"}, {"verificato_da", "Anna"}, {"verificato_il", "2025-06-10"}})
                .messaggi(),
            (Messaggi{{"error", "Ospite non trovato."}}));
  p = c.get(url(s));
  // The guest a is now identified and b is not, hence one left of two.
  EXPECT_TRUE(p.sezione("identificazioni-mancanti").contiene("1 ospiti senza identificazione registrata"));
  EXPECT_TRUE(p.contiene("In videochiamata dal vivo"));
  EXPECT_TRUE(p.contiene("da Anna Rossi, il 10/06/2025"));

  esegui("UPDATE immobili SET cin = 'IT058091C2ABCDEFGH' WHERE id = ?", {imm});
  EXPECT_FALSE(c.get(url(s)).contiene("id=\"avviso-cin\""));
}

// An arrival older than yesterday is refused by the web service: the page
// leads to the certified e-mail for the Questura, with the text, the file and
// the address kept in the settings.
TEST_F(SoggiorniTest, ArrivoVecchioPerPecAllaQuestura) {
  long long imm = immobile("Mare");
  // Inserted by hand because the arrival time matters: five nights mean 24 hours, so the term ends
  // on 8 June at 16:00.
  long long s = esegui(
      "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, ora_arrivo, data_partenza, numero_notti, stato) "
      "VALUES (?, '2025-06-07', '16:00', '2025-06-12', 5, 'confermato')",
      {imm});
  c.get(url(s, "/aggiungi/" + std::to_string(ospite("Rossi"))));
  // These updates rely on the setting rows being there already; an update that matches no row
  // would change nothing.
  esegui("UPDATE impostazioni SET valore = 'Anna Bianchi' WHERE chiave = 'nome_proprietario'");
  esegui("UPDATE impostazioni SET valore = 'BNCNNA70A41H501X' WHERE chiave = 'codice_fiscale_proprietario'");

  auto p = c.get(url(s));
  EXPECT_TRUE(p.sezione("via-pec").contiene("href=\"" + url(s, "/pec") + "\""));
  // From 16:00 on the 8th to noon on the 10th is 8 hours plus 36, so 44.
  EXPECT_TRUE(p.contiene("scaduto il 08/06/2025 alle 16:00 (da 44 ore)"));

  auto pec = c.get(url(s, "/pec"));
  EXPECT_EQ(pec.status, 200);
  EXPECT_TRUE(pec.sezione("pec-mancanti").contiene("Indicare qui sotto l&apos;indirizzo PEC della Questura"));
  for (const char* atteso : {"Anna Bianchi, codice fiscale BNCNNA70A41H501X", "arrivate il 07/06/2025 alle 16:00",
                             "- ROSSI MARIO, nato/a il 01/05/1980, documento IDENT CA1"}) {
    EXPECT_TRUE(pec.sezione("pec-testo").contiene(atteso)) << atteso;
  }
  EXPECT_TRUE(pec.contiene("href=\"" + url(s, "/genera-txt") + "\""));

  EXPECT_EQ(c.post(url(s, "/pec-questura"), {{"pec_questura", "non un indirizzo"}}).messaggi().front().first, "error");
  // The blanks around the address must be gone once it is saved, as the link checked below shows.
  auto salvato = c.post(url(s, "/pec-questura"), {{"pec_questura", " questura.roma@pecps.poliziadistato.it "}});
  EXPECT_EQ(salvato.percorso, url(s, "/pec"));
  EXPECT_FALSE(salvato.contiene("id=\"pec-mancanti\""));
  // In the link the at sign becomes %40 and a blank %20.
  EXPECT_TRUE(
      salvato.contiene("href=\"mailto:questura.roma%40pecps.poliziadistato.it?subject=Comunicazione%20alloggiati"));
  EXPECT_EQ(c.get("/soggiorni/999/pec").messaggi(), (Messaggi{{"error", "Soggiorno non trovato."}}));

  // The message ready to send: it needs the landlord's own address.
  ASSERT_TRUE(salvato.contiene("href=\"" + url(s, "/pec-eml") + "\""));
  // The text to send is complete by now, and only the sender is missing. The message is compared
  // in its plain form, without HTML escapes.
  EXPECT_EQ(c.get(url(s, "/pec-eml")).messaggi_in_chiaro().front().second,
            "Per preparare il messaggio indica la tua email (la casella PEC da cui invii) nei dati del proprietario, "
            "nelle impostazioni.");
  // Insert or replace, because here the row of the setting may not exist yet.
  esegui("INSERT OR REPLACE INTO impostazioni (chiave, valore) VALUES ('email_proprietario', 'anna@pec.esempio.it')");
  auto eml = c.get(url(s, "/pec-eml"));
  ASSERT_EQ(eml.status, 200);
  EXPECT_EQ(eml.intestazione("Content-Type"), "message/rfc822");
  EXPECT_TRUE(eml.allegato());
  EXPECT_EQ(eml.nome_download(), "comunicazione_questura_2025-06-07_Mare.eml");
  // Each header after the first is sought together with the line end before it, so it matches only
  // at the start of a line and not inside another value.
  for (const char* riga : {"X-Unsent: 1\r\n", "\r\nTo: questura.roma@pecps.poliziadistato.it\r\n",
                           "\r\nFrom: \"Anna Bianchi\" <anna@pec.esempio.it>\r\n",
                           "\r\nSubject: Comunicazione alloggiati - arrivo del 07/06/2025 - Mare\r\n",
                           "\r\nContent-Type: multipart/mixed; boundary="}) {
    EXPECT_TRUE(eml.contiene(riga)) << riga;
  }
  // Its two parts: the text of the page, and the very file of the download.
  auto parte = [&](const std::string& dopo) {
    size_t da = eml.corpo.find(dopo);
    if (da == std::string::npos) return std::string("?");
    // The 4 is the length of the two line ends that separate headers and content.
    da = eml.corpo.find("\r\n\r\n", da) + 4;
    return alloggiati_ws::da_base64(eml.corpo.substr(da, eml.corpo.find("\r\n--", da) - da)).value_or("?");
  };
  EXPECT_NE(parte("Content-Type: text/plain; charset=UTF-8").find("Anna Bianchi, codice fiscale BNCNNA70A41H501X"),
            std::string::npos);
  // The attachment must equal the download byte for byte, so both have to be produced in the same
  // way.
  EXPECT_EQ(parte("Content-Type: text/plain; charset=windows-1252; name=\"alloggiati_2025-06-07_Mare.txt\""),
            c.get(url(s, "/genera-txt")).corpo);
}

// The home page lists the arrivals to report by the nearest deadline, then
// the reported stays whose guests lack their identification, and the stays of
// properties without a CIN.
TEST_F(SoggiorniTest, PaginaInizialeInOrdineDiUrgenza) {
  long long imm = immobile("Mare");
  // Like soggiorno(), but with the arrival time and the nights, which together give the deadline:
  // 6 hours for one night and 24 for more.
  auto nuovo = [&](const char* arrivo, const char* ora, const char* partenza, int notti) {
    return esegui(
        "INSERT INTO soggiorni_brevi (immobile_id, data_arrivo, ora_arrivo, data_partenza, numero_notti, stato) "
        "VALUES (?, ?, ?, ?, ?, 'confermato')",
        {imm, arrivo, ora, partenza, notti});
  };
  long long lungo = nuovo("2025-06-10", "08:00", "2025-06-14", 4);   // due 11/06 08:00
  long long breve = nuovo("2025-06-10", "11:00", "2025-06-11", 1);   // due 10/06 17:00
  long long tardi = nuovo("2025-06-09", "10:00", "2025-06-12", 3);   // due 10/06 10:00: late
  nuovo("2025-06-11", "15:00", "2025-06-13", 2);  // arrives tomorrow: nothing to report yet
  auto home = c.get("/");
  // The stays were created in the order lungo, breve, tardi and are listed by deadline: 10:00 and
  // 17:00 on the 10th, then 08:00 on the 11th. An order by id or by arrival would give another
  // result.
  EXPECT_EQ(home.sezione("alloggiati-urgenti").righe(),
            (std::vector<std::string>{std::to_string(tardi), std::to_string(breve), std::to_string(lungo)}));
  // The badge counts the same stays as the home page.
  EXPECT_TRUE(home.contiene("title=\"Da controllare\">3</span>")) << home.corpo;
  EXPECT_TRUE(home.sezione("alloggiati-urgenti").contiene("scaduto il 10/06/2025 alle 10:00 (da 2 ore)"));
  EXPECT_TRUE(home.sezione("alloggiati-urgenti").contiene("entro il 10/06/2025 alle 17:00"));
  // All four stays belong to the one property, so this section lists stays, the one arriving
  // tomorrow included.
  EXPECT_EQ(home.sezione("senza-cin").righe().size(), 4u);
  // None of the stays has been reported so far, and this section concerns only the reported ones.
  EXPECT_FALSE(home.contiene("id=\"senza-identificazione\""));

  long long o = ospite("Rossi");
  c.get(url(breve, "/aggiungi/" + std::to_string(o)));
  c.post(url(breve, "/segna-inviato"), {{"conferma", "1"}});
  home = c.get("/");
  // Marked as reported, breve leaves the urgent list and appears among those whose guest is still
  // to be identified.
  EXPECT_EQ(home.sezione("alloggiati-urgenti").righe().size(), 2u);
  EXPECT_EQ(home.sezione("senza-identificazione").righe(), (std::vector<std::string>{std::to_string(breve)}));
  c.post(url(breve, "/ospite/" + std::to_string(o) + "/identificazione"),
         {{"modo", "di_persona"}, {"verificato_da", "Anna"}, {"verificato_il", "2025-06-10"}});
  EXPECT_FALSE(c.get("/").contiene("id=\"senza-identificazione\""));

  esegui("UPDATE immobili SET cin = 'IT058091C2ABCDEFGH'");
  EXPECT_FALSE(c.get("/").contiene("id=\"senza-cin\""));
  // The stays list puts the same ones first, by urgency, and says the
  // deadline on each row to report.
  auto lista = c.get("/soggiorni/");
  // The same order as on the home page, now without breve.
  EXPECT_EQ(lista.sezione("da-comunicare").righe(),
            (std::vector<std::string>{std::to_string(tardi), std::to_string(lungo)}));
  EXPECT_TRUE(lista.sezione("elenco-soggiorni").contiene("scaduto il 10/06/2025 alle 10:00 (da 2 ore)"));
}

// The stays list's views, each with its count, as seen on 10/06/2025: a stay
// falls in the views its dates and state give it, and a view keeps the search.
TEST_F(SoggiorniTest, ElencoPerVistaConConteggi) {
  long long mare = immobile("Mare"), monti = immobile("Monti");
  // Each row gives the dates and the state of a stay and the views it must appear in; the expected
  // content of every view is derived from these rows.
  struct Caso {
    const char* arrivo;
    const char* partenza;
    const char* stato;
    int inviato;
    std::vector<std::string> viste;
  };
  const Caso casi[] = {
      {"2025-06-09", "2025-06-12", "confermato", 0, {"da_comunicare", "in_corso"}},
      {"2025-06-10", "2025-06-11", "confermato", 0, {"da_comunicare", "in_corso"}},  // arrives today
      {"2025-06-08", "2025-06-11", "confermato", 1, {"in_corso"}},                   // already reported
      {"2025-06-11", "2025-06-13", "confermato", 0, {"in_arrivo"}},                  // tomorrow: not due yet
      {"2025-06-01", "2025-06-10", "confermato", 0, {"da_comunicare", "passati"}},   // left today, never reported
      {"2025-05-01", "2025-05-03", "confermato", 1, {"passati"}},
      {"2025-06-09", "2025-06-12", "cancellato", 0, {"cancellati"}},
      {"2025-07-01", "2025-07-05", "cancellato", 0, {"cancellati"}},
  };
  std::map<std::string, std::vector<std::string>> attese;
  for (size_t i = 0; i < std::size(casi); ++i) {
    const auto& k = casi[i];
    // Odd rows go to Mare and even ones to Monti. That decides the result of the search at the end
    // of the test.
    long long id = soggiorno(i % 2 ? mare : monti, k.arrivo, k.partenza, "airbnb", k.stato);
    esegui("UPDATE soggiorni_brevi SET alloggiati_inviato = ? WHERE id = ?", {k.inviato, id});
    // Turns the table round: for each view, the ids of the stays that belong to it.
    for (const auto& v : k.viste) attese[v].push_back(std::to_string(id));
  }
  auto tutti = c.get("/soggiorni/");
  for (const auto& [vista, ids] : attese) {
    auto pagina = c.get("/soggiorni/?filtro=" + vista);
    auto righe = pagina.sezione("elenco-soggiorni").righe();
    // Both lists are sorted as text before comparing, so this test checks which stays a view holds
    // and not in which order.
    std::sort(righe.begin(), righe.end());
    auto attesi = ids;
    std::sort(attesi.begin(), attesi.end());
    EXPECT_EQ(righe, attesi) << vista;
    // The count beside each view is what the view lists, on every page.
    const std::string conteggio = "data-filtro=\"" + vista + "\"";
    // The counts are looked for on the unfiltered page and on the filtered one, because a chosen
    // view must not change the numbers beside the others.
    for (const auto* p : {&tutti, &pagina}) {
      auto filtri = p->sezione("filtri-soggiorni").corpo;
      auto da = filtri.find(conteggio);
      ASSERT_NE(da, std::string::npos) << vista;
      // The search for the number starts at the entry of this view, past the counts of the entries
      // before it.
      EXPECT_NE(filtri.find("<span class=\"quanti\">" + std::to_string(ids.size()) + "</span>", da),
                std::string::npos)
          << vista;
    }
    EXPECT_TRUE(pagina.sezione("filtri-soggiorni").contiene("data-filtro=\"" + vista + "\" class=\"attivo\""));
  }
  // The list without a view holds the cancelled stays too.
  EXPECT_EQ(tutti.sezione("elenco-soggiorni").righe().size(), std::size(casi));
  // The badge of the navigation is the view "da comunicare".
  EXPECT_TRUE(tutti.contiene("title=\"Da controllare\">3</span>"));
  // A view and a search together; the search field keeps the view.
  auto cercati = c.get("/soggiorni/?filtro=in_corso&q=Mare");
  // The stays under way are the first three rows of the table, and of those only the second is in
  // Mare.
  EXPECT_EQ(cercati.sezione("elenco-soggiorni").righe().size(), 1u);
  EXPECT_TRUE(cercati.contiene("name=\"filtro\" value=\"in_corso\""));
  EXPECT_TRUE(c.get("/soggiorni/?filtro=in_arrivo&q=Nessuno").contiene("Nessun soggiorno corrisponde"));
}

// The guests' document copies are offered for deletion once the stay is
// reported, and only then: rows and files go, the guests stay.
TEST_F(SoggiorniTest, CopieDeiDocumentiEliminateDopoLaComunicazione) {
  long long s = soggiorno(immobile(), "2025-06-10", "2025-06-12");
  long long a = ospite("Rossi"), b = ospite("Bianchi");
  c.get(url(s, "/aggiungi/" + std::to_string(a)));
  c.get(url(s, "/aggiungi/" + std::to_string(b)));
  for (long long o : {a, b}) {
    c.post_multipart("/ospiti/" + std::to_string(o) + "/allegato/carica", {{"descrizione", "documento"}},
                     {{"allegato", "documento.pdf", "%PDF-1.4 copia"}});
  }
  ASSERT_EQ(numero("SELECT COUNT(*) AS n FROM ospite_allegati"), 2);
  std::vector<fs::path> file;
  // The paths are read now because the rows will be gone by the time the files are checked.
  for (const auto& r : srv.db()->query("SELECT percorso FROM ospite_allegati")) file.emplace_back(r.testo("percorso"));
  for (const auto& f : file) ASSERT_TRUE(fs::exists(f)) << f;

  EXPECT_FALSE(c.get(url(s)).contiene("id=\"documenti-ospiti\""));
  // Not offering the button is not enough: the request itself is refused when sent, and both
  // copies remain.
  EXPECT_EQ(
      c.post(url(s, "/elimina-documenti"), {}).messaggi(),
      (Messaggi{{"error", "Le copie dei documenti si eliminano dopo aver comunicato gli ospiti alla Questura."}}));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ospite_allegati"), 2);

  c.post(url(s, "/segna-inviato"), {{"conferma", "1"}});
  EXPECT_TRUE(c.get(url(s)).sezione("documenti-ospiti").contiene("le 2 copie dei loro documenti"));
  EXPECT_EQ(c.post(url(s, "/elimina-documenti"), {}).messaggi(),
            (Messaggi{{"success", "Copie dei documenti degli ospiti eliminate: 2."}}));
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ospite_allegati"), 0);
  for (const auto& f : file) EXPECT_FALSE(fs::exists(f)) << f;
  // Only the copies go; both guests keep their records.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ospiti"), 2);
  auto pagina = c.get(url(s));
  EXPECT_FALSE(pagina.contiene("id=\"documenti-ospiti\""));
  // Each deletion stays on record on the stay.
  for (const char* chi : {"documento.pdf di Rossi", "documento.pdf di Bianchi"}) {
    // The file name and its guest are still named on the stay after the deletion, along with who
    // asked for it.
    EXPECT_TRUE(pagina.sezione("copie-eliminate").contiene(chi)) << chi;
  }
  EXPECT_TRUE(pagina.sezione("copie-eliminate").contiene("eliminata da te"));
}

// With a retention period chosen in the settings, opening the stays deletes
// the copies past it of guests whose stays are all reported, and only those.
TEST_F(SoggiorniTest, CopieOltreIlPeriodoEliminateAllAperturaDeiSoggiorni) {
  // Two stays with one guest each, and only the first gets reported, so the deletion has one copy
  // to take and one to leave.
  long long fatto = soggiorno(immobile(), "2025-06-10", "2025-06-12");
  long long aperto = soggiorno(immobile(), "2025-06-10", "2025-06-12");
  long long a = ospite("Rossi"), b = ospite("Bianchi");
  c.get(url(fatto, "/aggiungi/" + std::to_string(a)));
  c.get(url(aperto, "/aggiungi/" + std::to_string(b)));
  for (long long o : {a, b}) {
    c.post_multipart("/ospiti/" + std::to_string(o) + "/allegato/carica", {{"descrizione", "documento"}},
                     {{"allegato", "documento.pdf", "%PDF-1.4 copia"}});
  }
  c.post(url(fatto, "/segna-inviato"), {{"conferma", "1"}});
  c.get("/soggiorni/");
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ospite_allegati"), 2);  // kept by hand until a period is chosen

  // The value 0 means deletion as soon as the stay is reported, so no time has to pass in the
  // test.
  auto salvato = c.post("/impostazioni/alloggiati/conservazione", {{"conservazione_copie", "0"}});
  EXPECT_EQ(salvato.messaggi_in_chiaro().front().second,
            "Conservazione delle copie dei documenti salvata: Eliminale appena il soggiorno è comunicato.");
  EXPECT_TRUE(c.get("/impostazioni/").sezione("modulo-conservazione-copie").contiene("value=\"0\" selected"));
  // Opening this page is what starts the deletion; saving the setting is not followed by a check
  // of its own.
  c.get("/soggiorni/");
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ospite_allegati WHERE ospite_id = " + std::to_string(a)), 0);
  // This guest's stay has not been reported, so the copy stays even though the period is over.
  EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM ospite_allegati WHERE ospite_id = " + std::to_string(b)), 1);
  EXPECT_TRUE(c.get(url(fatto)).sezione("copie-eliminate").contiene("trascorso il periodo di conservazione"));
}

// A code the official tables do not hold stops the file, naming the guest and
// the field; nothing is written.
TEST_F(SoggiorniTest, CodiceSconosciutoNessunFile) {
  long long s = soggiorno(immobile(), "2025-06-10", "2025-06-12");
  long long o = ospite("Rossi");
  // Written straight to the store, with a code that ELENCHI does not contain. The field is filled,
  // so the check for missing data alone would let it through.
  esegui("UPDATE ospiti SET comune_nascita_cod = '499999999' WHERE id = ?", {o});
  c.get(url(s, "/aggiungi/" + std::to_string(o)));
  EXPECT_EQ(c.get(url(s, "/genera-txt")).messaggi(),
            (Messaggi{{"error",
                       "Rossi Mario: il codice «499999999» del campo «Comune di nascita» non è nelle tabelle "
                       "ufficiali; sceglierlo di nuovo nella scheda dell&apos;ospite."}}));
  const auto cartella = config::percorsi().ALLOGGIATI_DIR;
  // The folder may not have been created at all, which serves just as well as an empty one.
  EXPECT_TRUE(!fs::exists(cartella) || fs::is_empty(cartella));
  EXPECT_FALSE(c.get(url(s)).contiene("id=\"dati-completi\""));
}

// Two stays of one property may not share a night unless the form says the rooms are let
// separately. The day of departure is free for a new arrival, and cancelled stays do not count.
TEST_F(SoggiorniTest, SoggiorniSovrappostiRifiutatiSalvoCamereSeparate) {
  long long imm = immobile();
  long long altro_immobile = immobile("Bilocale");
  long long presente = soggiorno(imm, "2026-02-10", "2026-02-12");
  soggiorno(imm, "2026-03-01", "2026-03-05", "airbnb", "cancellato");
  // The expected refusal is built by the program's own function from the stored stay; the check
  // below makes sure that it names the number and the dates.
  const std::string rifiuto = soggiorni::messaggio_sovrapposto(riga(presente));
  EXPECT_NE(rifiuto.find("soggiorno n. " + std::to_string(presente) + " (dal 10/02/2026 al 12/02/2026)"),
            std::string::npos);
  struct Caso {
    long long immobile;
    const char* arrivo;
    const char* partenza;
    bool camere_separate;
    bool salvato;
  };
  // The stay in the store holds the nights of the 10th and the 11th. Arriving on the 11th shares
  // one of them, while arriving on the 12th, or leaving on the 10th after the night of the 9th,
  // shares none.
  const std::vector<Caso> casi = {
      {imm, "2026-02-10", "2026-02-12", false, false},           // the same nights (Back and save again)
      {imm, "2026-02-11", "2026-02-14", false, false},           // one night shared
      {imm, "2026-02-08", "2026-02-20", false, false},           // around it
      {imm, "2026-02-11", "2026-02-14", true, true},             // rooms let separately
      {imm, "2026-02-12", "2026-02-13", false, true},            // arrives the day the other leaves
      {imm, "2026-02-05", "2026-02-10", false, true},            // leaves the day the other arrives
      {imm, "2026-03-02", "2026-03-04", false, true},            // over a cancelled stay
      {altro_immobile, "2026-02-10", "2026-02-12", false, true},  // another property
  };
  for (const auto& caso : casi) {
    SCOPED_TRACE(std::string(caso.arrivo) + " " + caso.partenza);
    // The comparison is with the count before each post, because the accepted stays of earlier
    // cases remain in the store.
    long long prima = numero("SELECT COUNT(*) AS n FROM soggiorni_brevi");
    Campi cambi = {{"data_arrivo", caso.arrivo}, {"data_partenza", caso.partenza}};
    if (caso.camere_separate) cambi.emplace_back("camere_separate", "1");
    auto p = srv.cliente().post("/soggiorni/salva", modulo(caso.immobile, cambi));
    EXPECT_EQ(numero("SELECT COUNT(*) AS n FROM soggiorni_brevi"), prima + (caso.salvato ? 1 : 0));
    if (!caso.salvato) {
      EXPECT_EQ(p.messaggi_in_chiaro(), (Messaggi{{"error", rifiuto}}));
    }
    // The separate-rooms stay would be refused for the next cases: gone again.
    if (caso.camere_separate) esegui("DELETE FROM soggiorni_brevi WHERE id = (SELECT MAX(id) FROM soggiorni_brevi)");
  }
  // A stay saved again over its own nights is not its own overlap.
  auto p = srv.cliente().post(url(presente, "/salva"), modulo(imm, {{"data_arrivo", "2026-02-10"}, {"data_partenza", "2026-02-12"}, {"note", "Piano terra"}}));
  EXPECT_EQ(p.messaggi_in_chiaro().at(0).first, "success");
}

// A lease in force does not block a stay as another stay would: it is saved, and a notice follows
// the success message.
TEST_F(SoggiorniTest, SoggiornoDuranteUnContrattoInCorsoSegnalato) {
  long long imm = immobile();
  // The id is fixed at 7 because the notice quotes the contract's number.
  esegui("INSERT INTO contratti (id, immobile_id, tipo_contratto, canone_mensile, data_inizio, data_fine, stato) "
         "VALUES (7, ?, '4+4', 650, '2024-01-01', '2027-12-31', 'attivo')",
         {imm});
  auto durante = srv.cliente().post("/soggiorni/salva", modulo(imm, {{"data_arrivo", "2026-02-10"}, {"data_partenza", "2026-02-12"}}));
  EXPECT_EQ(durante.messaggi_in_chiaro(),
            (Messaggi{{"success", soggiorni::CREATO},
                      {"info", "Attenzione: nelle date del soggiorno l'immobile è locato con il contratto n. 7 (dal "
                               "01/01/2024 al 31/12/2027). Verifica che il soggiorno riguardi una parte libera."}}));
  // In February 2028 the lease has been over since 31 December 2027, so the success message stands
  // alone.
  auto dopo = srv.cliente().post("/soggiorni/salva", modulo(imm, {{"data_arrivo", "2028-02-10"}, {"data_partenza", "2028-02-12"}}));
  EXPECT_EQ(dopo.messaggi_in_chiaro(), (Messaggi{{"success", soggiorni::CREATO}}));
}

TEST_F(SoggiorniTest, SegnaComeComunicatoChiedePrimaSiAnnullaENonPrimaDellArrivo) {
  long long imm = immobile("Casa al Lago");
  long long arrivato = soggiorno(imm, "2025-06-09", "2025-06-12");
  long long futuro = soggiorno(imm, "2025-07-01", "2025-07-03");
  // One guest, linked directly as a single guest, so the question below speaks of one guest and
  // not of several.
  esegui("INSERT INTO soggiorni_ospiti (soggiorno_id, ospite_id, tipo_ospite) VALUES (?, ?, 'singolo')",
         {arrivato, ospite("Rossi")});

  // Offered from the arrival, with a question first that needs no script.
  EXPECT_TRUE(c.get(url(arrivato)).contiene("id=\"segna-inviato\""));
  // Without the confirmation field the answer is a page with the question, not a redirect, and the
  // stay is left as it was.
  auto domanda = c.post(url(arrivato, "/segna-inviato"), {});
  EXPECT_EQ(domanda.status, 200);
  // Two spellings of the escaped apostrophe are accepted, and either one is enough.
  EXPECT_TRUE(domanda.contiene("Confermi di aver comunicato alla Questura l&#39;ospite del soggiorno n. " +
                               std::to_string(arrivato) + " (Casa al Lago, dal 09/06/2025 al 12/06/2025)") ||
              domanda.contiene("Confermi di aver comunicato alla Questura l&apos;ospite del soggiorno n. " +
                               std::to_string(arrivato)))
      << domanda.sezione("conferma-inviato").corpo;
  // The question carries the very field that the next post sends, so its button works without a
  // script.
  EXPECT_TRUE(domanda.contiene("name=\"conferma\" value=\"1\""));
  EXPECT_EQ(riga(arrivato).intero("alloggiati_inviato"), 0);

  EXPECT_EQ(c.post(url(arrivato, "/segna-inviato"), {{"conferma", "1"}}).messaggi(),
            (Messaggi{{"success", soggiorni::SEGNATO_INVIATO}}));
  EXPECT_EQ(riga(arrivato).intero("alloggiati_inviato"), 1);
  auto pagina = c.get(url(arrivato));
  // Once reported, the button to mark the stay gives way to the one that undoes it.
  EXPECT_FALSE(pagina.contiene("id=\"segna-inviato\""));
  EXPECT_TRUE(pagina.contiene("id=\"annulla-inviato\""));

  // Undone: to report again, its date gone.
  EXPECT_EQ(c.post(url(arrivato, "/annulla-inviato"), {}).messaggi(), (Messaggi{{"success", soggiorni::INVIO_ANNULLATO}}));
  EXPECT_EQ(riga(arrivato).intero("alloggiati_inviato"), 0);
  EXPECT_TRUE(riga(arrivato).nullo("alloggiati_data"));
  // Undoing on a stay that does not exist reports an error first.
  EXPECT_EQ(c.post(url(999, "/annulla-inviato"), {}).messaggi_in_chiaro().at(0).first, "error");

  // Before the arrival: not offered, and refused even when sent.
  EXPECT_FALSE(c.get(url(futuro)).contiene("id=\"segna-inviato\""));
  // This arrival is on 1 July, three weeks after the fixed clock. The confirmation is sent along,
  // so the refusal can only come from the date.
  EXPECT_EQ(c.post(url(futuro, "/segna-inviato"), {{"conferma", "1"}}).messaggi_in_chiaro(),
            (Messaggi{{"error", soggiorni::NON_ANCORA_ARRIVATO}}));
  EXPECT_EQ(riga(futuro).intero("alloggiati_inviato"), 0);
}
