// Requests that must not change anything: every endpoint that writes (every
// POST, every GET that writes a file or opens an application) asked without
// the key, with another key, from another origin or site, under another host
// name or with another method. Each is refused and the store is left exactly
// as it was. The table is checked against the routes the application
// registers, so an endpoint added without its row fails here.
#include <set>

#include "http/test_attacchi.h"
#include "velmora/server/interno.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// One endpoint as registered (method and whole rule) and a request that
// would change something if it got through.
struct Voce {
  std::string metodo;
  std::string regola;
  Campi campi = {};
  std::vector<FileDaInviare> files = {};
  std::string query = {};
  Campi parametri = {};  // path values other than the usual ones
};

FileDaInviare documento(const char* campo, const char* nome = "nuovo.pdf") {
  return {campo, nome, "%PDF-1.4 altro", "application/pdf"};
}

const Campi IMMOBILE = {{"nome", "Attico"}, {"indirizzo", "Via Nuova"}, {"citta", "Roma"}};
const Campi PERSONA = {{"cognome", "Neri"}, {"nome", "Ugo"}};
const Campi OSPITE = {{"cognome", "Neri"},          {"nome", "Ugo"},           {"sesso", "M"},
                      {"data_nascita", "1980-01-01"}, {"nato_italia", "0"},      {"stato_nascita_cod", "100000215"},
                      {"cittadinanza_cod", "100000215"}, {"tipo_documento", "PASOR"}, {"numero_documento", "X1"}};
const Campi CONTRATTO = {{"immobile_id", "2"},         {"tipo_contratto", "4+4"},     {"canone_mensile", "900"},
                         {"data_inizio", "2025-07-01"}, {"data_fine", "2029-06-30"},   {"conduttore_id", "2"},
                         {"tipo_soggetto", "conduttore"}};
const Campi SPESA = {{"immobile_id", "1"}, {"data", "2025-03-01"}, {"categoria", "manutenzione"}, {"importo", "80"}};
const Campi SOGGIORNO = {
    {"immobile_id", "1"}, {"data_arrivo", "2025-08-01"}, {"ora_arrivo", "15:00"}, {"data_partenza", "2025-08-04"}};

std::vector<Voce> tabella() {
  return {
      {"POST", "/immobili/salva", IMMOBILE},
      {"POST", "/immobili/<int:immobile_id>/salva", IMMOBILE},
      {"POST", "/immobili/<int:immobile_id>/archivia"},
      {"POST", "/inquilini/salva", PERSONA},
      {"POST", "/inquilini/<int:inquilino_id>/salva", PERSONA},
      {"POST", "/inquilini/quick", PERSONA},
      {"POST", "/inquilini/<int:inquilino_id>/elimina"},
      {"POST", "/inquilini/<int:inquilino_id>/allegato/carica", {}, {documento("allegato")}},
      {"POST", "/inquilini/<int:inquilino_id>/allegato/<int:allegato_id>/elimina"},
      {"GET", "/inquilini/allegato/<int:allegato_id>/apri-json"},
      {"POST", "/ospiti/salva", OSPITE},
      {"POST", "/ospiti/<int:ospite_id>/salva", OSPITE},
      {"POST", "/ospiti/<int:ospite_id>/elimina"},
      {"POST", "/ospiti/<int:ospite_id>/allegato/carica", {}, {documento("allegato")}},
      {"POST", "/ospiti/<int:ospite_id>/allegato/<int:allegato_id>/elimina"},
      {"GET", "/ospiti/allegato/<int:allegato_id>/apri-json"},
      {"POST", "/spese/salva", SPESA},
      {"POST", "/spese/<int:spesa_id>/salva", SPESA},
      {"POST", "/spese/<int:spesa_id>/elimina"},
      {"POST", "/spese/<int:spesa_id>/elimina-serie"},
      {"POST", "/spese/<int:spesa_id>/allegato/carica", {}, {documento("allegato")}},
      {"POST", "/spese/<int:spesa_id>/allegato/<int:allegato_id>/elimina"},
      {"GET", "/spese/allegato/<int:allegato_id>/apri-json"},
      {"GET", "/spese/oneri/pdf", {}, {}, "?contratto_id=1&anno=2025&export=pdf"},
      {"POST", "/spese/oneri/<int:contratto_id>", {{"percentuale", "50"}, {"acconti", "10"}}, {}, "?anno=2025"},
      {"POST", "/spese/immobili/<int:immobile_id>/proprietari",
       {{"nome", "Ugo Neri"}, {"codice_fiscale", "RSSMRA80A01H501U"}, {"quota", "100"}, {"dal", ""}, {"al", ""}}},
      {"POST", "/contratti/salva", CONTRATTO},
      {"POST", "/contratti/<int:contratto_id>/salva", CONTRATTO},
      {"POST", "/contratti/<int:contratto_id>/rinnova"},
      {"POST", "/contratti/<int:contratto_id>/rescindi", {{"data_rescissione", "2025-06-30"}}},
      {"POST", "/contratti/<int:contratto_id>/applica-istat"},
      {"POST", "/contratti/<int:contratto_id>/elimina"},
      {"POST", "/contratti/<int:contratto_id>/allegato/carica", {}, {documento("allegato")}},
      {"POST", "/contratti/<int:contratto_id>/allegato/<int:allegato_id>/elimina"},
      {"GET", "/contratti/allegato/<int:allegato_id>/apri-json"},
      {"GET", "/contratti/<int:contratto_id>/rli"},
      {"GET", "/contratti/<int:contratto_id>/rli-apri"},
      {"POST", "/pagamenti/<int:pagamento_id>/registra", {{"importo_pagato", "650"}, {"genera_ricevuta", "1"}}},
      {"POST", "/pagamenti/<int:pagamento_id>/annulla", {}, {}, "", {{"pagamento_id", "1"}}},
      {"POST", "/pagamenti/<int:pagamento_id>/elimina"},
      {"POST", "/pagamenti/<int:pagamento_id>/invia-email", {{"destinatario", "a@esempio.it"}, {"oggetto", "x"}}},
      {"GET", "/estratto-conto/inquilino/<int:inquilino_id>", {}, {}, "?export=pdf"},
      {"GET", "/estratto-conto/contratto/<int:contratto_id>", {}, {}, "?export=pdf"},
      {"POST", "/estratto-conto/inquilino/<int:inquilino_id>/invia", {{"destinatario", "a@esempio.it"}, {"oggetto", "x"}}},
      {"POST", "/estratto-conto/contratto/<int:contratto_id>/invia", {{"destinatario", "a@esempio.it"}, {"oggetto", "x"}}},
      {"POST", "/solleciti/<int:inquilino_id>/invia", {{"oggetto", "x"}, {"corpo", "y"}}},
      {"GET", "/interessi-deposito/", {}, {}, "?anno=2026&export=pdf"},
      {"POST", "/impostazioni/solleciti-e-interessi/testo", {{"sollecito_testo", "Altro testo"}}},
      {"POST", "/impostazioni/solleciti-e-interessi/tasso", {{"anno", "2020"}, {"tasso", "1"}}},
      {"POST", "/banca/importa", {{"banca", "Altra"}}, {{"file", "estratto.csv", "Data;Importo\n05/03/2026;10,00\n", "text/csv"}}},
      {"POST", "/banca/caricamenti/<int:caricamento_id>/colonne", {{"col_data", "0"}, {"col_importo", "1"}}},
      {"POST", "/banca/movimenti/<int:movimento_id>/conferma", {{"tipo", "rate"}, {"id", "2"}}},
      {"POST", "/banca/movimenti/<int:movimento_id>/ignora", {{"motivo", "prova"}}},
      {"POST", "/banca/movimenti/<int:movimento_id>/rimetti"},
      {"POST", "/ricevute/crea",
       {{"contratto_id", "1"}, {"importo", "10"}, {"periodo_da", "2025-06-01"}, {"periodo_a", "2025-06-30"}}},
      {"GET", "/ricevute/<int:ricevuta_id>/pdf"},
      {"GET", "/ricevute/<int:ricevuta_id>/pdf-json"},
      {"POST", "/ricevute/<int:ricevuta_id>/contrassegno", {{"contrassegno", "01234567890123"}}},
      {"POST", "/ricevute/<int:ricevuta_id>/annulla"},
      {"POST", "/soggiorni/salva", SOGGIORNO},
      {"POST", "/soggiorni/da-contratto/<int:contratto_id>"},
      {"POST", "/soggiorni/<int:soggiorno_id>/salva", SOGGIORNO},
      {"POST", "/soggiorni/<int:soggiorno_id>/aggiungi-ospite", OSPITE},
      {"GET", "/soggiorni/<int:soggiorno_id>/aggiungi/<int:ospite_id>", {}, {}, "", {{"ospite_id", "2"}}},
      {"POST", "/soggiorni/<int:soggiorno_id>/ospite/<int:ospite_id>/tipo", {{"tipo_ospite", "capo_famiglia"}}},
      {"POST", "/soggiorni/<int:soggiorno_id>/rimuovi/<int:ospite_id>"},
      {"POST", "/soggiorni/<int:soggiorno_id>/ospite/<int:ospite_id>/identificazione",
       {{"modo", "di_persona"}, {"verificato_da", "Anna Rossi"}, {"verificato_il", "2025-06-01"}}},
      {"POST", "/soggiorni/<int:soggiorno_id>/pec-questura", {{"pec_questura", "questura@pec.esempio.it"}}},
      {"GET", "/soggiorni/<int:soggiorno_id>/pec-eml"},
      {"POST", "/soggiorni/<int:soggiorno_id>/elimina-documenti"},
      {"POST", "/soggiorni/<int:soggiorno_id>/cancella"},
      {"POST", "/soggiorni/<int:soggiorno_id>/riattiva", {}, {}, "", {{"soggiorno_id", "2"}}},
      {"POST", "/soggiorni/<int:soggiorno_id>/registra-incasso", {{"importo_pagato", "400"}}},
      {"POST", "/soggiorni/<int:soggiorno_id>/annulla-incasso"},
      {"POST", "/soggiorni/<int:soggiorno_id>/segna-inviato", {{"conferma", "1"}}},
      {"POST", "/soggiorni/<int:soggiorno_id>/annulla-inviato"},
      {"POST", "/soggiorni/<int:soggiorno_id>/questura/verifica"},
      {"POST", "/soggiorni/<int:soggiorno_id>/questura/invia"},
      {"POST", "/soggiorni/<int:soggiorno_id>/questura/<int:invio_id>/risolvi", {{"registrata", "1"}}},
      {"POST", "/soggiorni/ricevute-alloggiati/scarica"},
      {"GET", "/soggiorni/<int:soggiorno_id>/genera-txt"},
      {"GET", "/soggiorni/<int:soggiorno_id>/genera-txt-json"},
      {"GET", "/soggiorni/<int:soggiorno_id>/pdf-dati"},
      {"POST", "/imposta-soggiorno/comuni/salva", {{"nome", "Milano"}}},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/salva", {{"nome", "Torino"}, {"periodicita", "mensile"}}},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/regole", {{"dal", "2024-01-01"}, {"al", "2024-12-31"}, {"tariffa", "2"}}},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/regole/<int:regola_id>/elimina"},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/piattaforme", {{"canale", "altro"}, {"dal", "2025-01-01"}}},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/piattaforme/<int:piattaforma_id>/elimina"},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/motivi", {{"motivo", "Volontario"}}},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/motivi/<int:motivo_id>/elimina"},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/categoria/<int:immobile_id>", {{"categoria", "B&B"}}},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/versamenti",
       {{"data", "2025-10-16"}, {"periodo", "2025-T3"}, {"importo", "5"}}},
      {"POST", "/imposta-soggiorno/comuni/<int:comune_id>/versamenti/<int:versamento_id>/elimina"},
      {"GET", "/imposta-soggiorno/comuni/<int:comune_id>/rendiconto", {}, {}, "?periodo=2025-T2&export=excel"},
      {"GET", "/imposta-soggiorno/comuni/<int:comune_id>/dichiarazione", {}, {}, "?anno=2025&export=pdf"},
      {"POST", "/imposta-soggiorno/soggiorni/<int:soggiorno_id>/esenzione/<int:ospite_id>",
       {{"motivo", "Accompagnatore di paziente"}}},
      {"GET", "/report/<tipo>", {}, {}, "?anno=2025&export=excel"},
      {"POST", "/report/scelte-fiscali/immobile", {{"immobile_id", "1"}}, {}, "?anno=2025"},
      {"POST", "/report/scelte-fiscali/certificazione", {{"piattaforma", "airbnb"}, {"lordo", "100"}}, {}, "?anno=2025"},
      {"POST", "/report/scelte-fiscali/certificazione/<int:cu_id>/elimina", {}, {}, "?anno=2025", {{"cu_id", "1"}}},
      {"POST", "/report/scelte-fiscali/rata/<int:pagamento_id>", {{"documento", "sfratto"}, {"data_documento", "2025-06-01"}},
       {}, "?anno=2025"},
      {"GET", "/sys/apri-url", {}, {}, "?url=https%3A%2F%2Fesempio.it"},
      {"POST", "/impostazioni/proprietario", {{"nome_proprietario", "Altro Nome"}}},
      {"POST", "/impostazioni/email", {{"smtp_server", "smtp.esempio.it"}, {"smtp_mittente", "x@esempio.it"}}},
      {"POST", "/impostazioni/email/prova", {{"destinatario_prova", "a@esempio.it"}}},
      {"POST", "/impostazioni/logo", {}, {{"logo", "logo.png", PNG_1X1, "image/png"}}},
      {"POST", "/impostazioni/logo/rimuovi"},
      {"POST", "/impostazioni/integrita"},
      {"POST", "/impostazioni/alloggiati", {{"utente", "altro"}, {"tipo", "appartamenti"}}},
      {"POST", "/impostazioni/alloggiati/verifica"},
      {"POST", "/impostazioni/alloggiati/appartamenti"},
      {"POST", "/impostazioni/alloggiati/appartamenti/salva", {{"appartamento_1", "101"}}},
      {"POST", "/impostazioni/alloggiati/tabelle"},
      {"POST", "/impostazioni/alloggiati/conservazione", {{"conservazione_copie", "0"}}},
      {"POST", "/impostazioni/firma", {}, {{"firma", "firma.png", PNG_1X1, "image/png"}}},
      {"POST", "/impostazioni/firma/rimuovi"},
      {"POST", "/impostazioni/tipo-contratto", {{"codice", "nuovo"}, {"nome", "Nuovo"}}},
      {"POST", "/impostazioni/tipo-contratto/<codice>/elimina"},
      {"POST", "/impostazioni/regime", {{"codice", "nuovo"}, {"nome", "Nuovo"}, {"aliquota", "5"}}},
      {"POST", "/impostazioni/regime/<codice>/elimina"},
      {"POST", "/impostazioni/istat", {{"anno", "2025"}, {"mese", "2"}, {"variazione_pct", "1,1"}}},
      {"POST", "/impostazioni/istat/<int:istat_id>/elimina"},
      {"GET", "/impostazioni/backup"},
      {"GET", "/impostazioni/backup-genera"},
      {"GET", "/impostazioni/backup-path/<nome>"},
      {"POST", "/impostazioni/backup/<nome>/elimina"},
      {"POST", "/impostazioni/backup/<nome>/ripristina"},
      {"POST", "/impostazioni/ripristina", {}, {{"file_db", "copia.db", "SQLite format 3", "application/octet-stream"}}},
      {"GET", "/impostazioni/export-anagrafica"},
      {"GET", "/impostazioni/export-anagrafica-genera"},
      {"POST", "/impostazioni/import-comuni", {},
       {{"file_csv", "comuni.csv", "codice;nome;provincia\n999;NUOVO;RM\n", "text/csv"}}},
      {"GET", "/impostazioni/esporta-tutto-genera"},
      {"GET", "/impostazioni/esporta-tutto"},
      {"POST", "/impostazioni/dati-demo"},
      {"POST", "/impostazioni/azzera-dati", {{"conferma", "AZZERA"}, {"anche_impostazioni", "1"}}},
  };
}

std::string chiave_rotta(const std::string& metodo, const std::string& regola) { return metodo + " " + regola; }

// A page of this server, a page of another site and one of another program
// on this computer (the same site for a browser).
struct Origini {
  std::string propria, estranea = "http://evil.example", altra_porta;
};

struct Attacco {
  const char* nome;
  // The headers, given the key's cookie and the origins.
  std::function<std::string(const std::string& cookie, const Origini& o)> intestazioni;
  bool solo_post = false;
  // 403 is the refusal of a caller; the two cases with another method expect 405 instead.
  int atteso = 403;
  const char* metodo = nullptr;  // another method than the endpoint's
};

// Each case gets one thing wrong and leaves the others right or out, so a refusal can be put down
// to that one check: the first two have a good origin and a missing or altered key, the next ones
// a good key and a foreign origin, site or host, the last two only the wrong method.
std::vector<Attacco> attacchi() {
  return {
      {"senza chiave", [](auto&, const Origini& o) { return "Origin: " + o.propria + "\r\nReferer: " + o.propria + "/\r\n"; }},
      {"chiave sbagliata",
       [](const std::string& cookie, const Origini& o) {
         std::string altra = cookie;
         // Changes just the last character, so the length and the rest still match: a final f
         // becomes e, any other becomes f, and the result can never equal the key. The cookie must
         // not be empty.
         altra.back() = altra.back() == 'f' ? 'e' : 'f';
         return "Cookie: " + altra + "\r\nOrigin: " + o.propria + "\r\n";
       }},
      {"Origin di un altro sito",
       [](const std::string& cookie, const Origini& o) {
         return "Cookie: " + cookie + "\r\nOrigin: " + o.estranea + "\r\nReferer: " + o.estranea + "/pagina\r\n";
       }},
      {"Origin di un altro programma di questo computer",
       [](const std::string& cookie, const Origini& o) {
         // Browsers do not separate cookies by port, so a page served on another port of this
         // computer may send the key; the Origin is what tells it apart.
         return "Cookie: " + cookie + "\r\nOrigin: " + o.altra_porta + "\r\n";
       }},
      {"Referer di un altro sito senza Origin",
       [](const std::string& cookie, const Origini& o) {
         return "Cookie: " + cookie + "\r\nReferer: " + o.altra_porta + "/pagina\r\n";
       }},
      {"Origin null",
       [](const std::string& cookie, const Origini&) { return "Cookie: " + cookie + "\r\nOrigin: null\r\n"; }},
      {"Sec-Fetch-Site cross-site",
       [](const std::string& cookie, const Origini&) { return "Cookie: " + cookie + "\r\nSec-Fetch-Site: cross-site\r\n"; }},
      {"Host estraneo",
       [](const std::string& cookie, const Origini&) {
         // grezza() sees this Host and does not add its own, so the server gets a single, foreign
         // one, as when another name resolves to this computer.
         return "Host: evil.example\r\nCookie: " + cookie + "\r\n";
       }},
      {"PUT con la chiave",
       [](const std::string& cookie, const Origini& o) { return "Cookie: " + cookie + "\r\nOrigin: " + o.propria + "\r\n"; },
       true, 405, "PUT"},
      {"DELETE con la chiave",
       [](const std::string& cookie, const Origini& o) { return "Cookie: " + cookie + "\r\nOrigin: " + o.propria + "\r\n"; },
       true, 405, "DELETE"},
  };
}

std::string corpo_urlencoded(const Campi& campi) {
  std::string corpo;
  for (const auto& [k, v] : campi) {
    if (!corpo.empty()) corpo += '&';
    // Names and values are both encoded, or the contract type 4+4 would be read as "4 4": it is
    // sent as 4%2B4. With no fields the body stays empty.
    corpo += httplib::detail::encode_query_param(k) + "=" + httplib::detail::encode_query_param(v);
  }
  return corpo;
}

// The body of the entry and the header that names its type.
std::pair<std::string, std::string> corpo(const Voce& v) {
  if (v.files.empty()) {
    return {corpo_urlencoded(v.campi), "Content-Type: application/x-www-form-urlencoded\r\n"};
  }
  // Must not occur inside a field or a file, or the part would end there. Each part opens with two
  // more dashes before it.
  const std::string confine = "----velmora-prova";
  std::string c;
  for (const auto& [k, val] : v.campi) {
    c += "--" + confine + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + val + "\r\n";
  }
  for (const auto& f : v.files) {
    c += "--" + confine + "\r\nContent-Disposition: form-data; name=\"" + f.campo + "\"; filename=\"" + f.nome_file +
         "\"\r\nContent-Type: " + f.content_type + "\r\n\r\n" + f.contenuto + "\r\n";
  }
  c += "--" + confine + "--\r\n";
  return {c, "Content-Type: multipart/form-data; boundary=" + confine + "\r\n"};
}

class AttacchiAllaPorta : public ArchivioAttaccato {
 protected:
  // The path of a rule with its parameters filled in.
  std::string percorso(const Voce& v) {
    std::map<std::string, std::string> valori = {
        {"immobile_id", "1"}, {"inquilino_id", "1"}, {"ospite_id", "1"},   {"contratto_id", "1"},
        {"pagamento_id", "2"}, {"ricevuta_id", "1"}, {"soggiorno_id", "1"}, {"allegato_id", "1"},
        {"istat_id", "1"},     {"codice", "prova"},  {"nome", nome_backup}, {"tipo", "annuale"},
        {"invio_id", "1"},     {"giorno", "2025-06-01"},
        {"comune_id", "1"},    {"regola_id", "1"},   {"piattaforma_id", "1"}, {"motivo_id", "1"},
        {"versamento_id", "1"}, {"caricamento_id", "1"}, {"movimento_id", "1"}, {"spesa_id", "1"},
        {"elenco", "inquilini"}};
    for (const auto& [k, val] : v.parametri) valori[k] = val;
    std::string p;
    for (size_t i = 0; i < v.regola.size();) {
      if (v.regola[i] != '<') {
        p += v.regola[i++];
        continue;
      }
      size_t chiude = v.regola.find('>', i);
      std::string nome = v.regola.substr(i + 1, chiude - i - 1);
      nome = nome.substr(nome.find(':') + 1);
      EXPECT_TRUE(valori.count(nome)) << v.regola << ": nessun valore per " << nome;
      p += valori[nome];
      i = chiude + 1;
    }
    return p;
  }

  // The rule the application would choose for this method and path.
  std::string regola_scelta(const std::string& metodo, const std::string& p) {
    bool barra = false;
    auto parti = server::parti_percorso(p, barra);
    // The first match in the order of registration wins, and an empty string means none. parametri
    // is new for each route, so a failed match leaves nothing behind.
    for (const auto& r : srv.app().impl().rotte) {
      std::map<std::string, std::string> parametri;
      if (r.metodo == metodo && server::corrisponde(r, parti, barra, parametri)) return r.regola;
    }
    return "";
  }
};

TEST_F(AttacchiAllaPorta, OgniEndpointCheScriveRifiutaChiNonEIlProprietario) {
  const auto voci = tabella();
  // The table and the routes agree both ways.
  std::set<std::string> nella_tabella;
  for (const auto& v : voci) nella_tabella.insert(chiave_rotta(v.metodo, v.regola));
  std::set<std::string> registrate;
  for (const auto& r : srv.app().impl().rotte) {
    if (r.metodo != "GET" || r.azione_desktop) registrate.insert(chiave_rotta(r.metodo, r.regola));
  }
  for (const auto& r : registrate) {
    EXPECT_TRUE(nella_tabella.count(r)) << r << ": endpoint che scrive senza una riga nella tabella degli attacchi";
  }
  for (const auto& v : nella_tabella) EXPECT_TRUE(registrate.count(v)) << v << ": riga senza endpoint registrato";

  const Origini origini{"http://" + host(), "http://evil.example", "http://127.0.0.1:" + std::to_string(srv.porta() + 1)};
  const Impronta prima = impronta();
  int richieste = 0;
  for (const auto& v : voci) {
    const std::string p = percorso(v);
    // Makes sure the request aims at this row's endpoint: if an earlier rule took the path, its
    // refusal would pass for the right one.
    ASSERT_EQ(regola_scelta(v.metodo, p), v.regola) << p;
    const auto [testo, tipo] = corpo(v);
    for (const auto& a : attacchi()) {
      if (a.solo_post && v.metodo != "POST") continue;
      SCOPED_TRACE(v.metodo + " " + p + v.query + " — " + a.nome);
      const std::string metodo = a.metodo ? a.metodo : v.metodo;
      // PUT and DELETE carry the row's body too; a GET goes without body and Content-Type.
      const bool con_corpo = metodo != "GET";
      auto r = grezza(metodo, p + v.query, a.intestazioni(cookie_chiave(), origini) + (con_corpo ? tipo : ""),
                      con_corpo ? testo : "");
      ++richieste;
      EXPECT_EQ(r.status, a.atteso);
      // A refusal must not give anything away either: no PROPRIETARIO in the body, and no
      // Content-Disposition, the header of a download.
      EXPECT_EQ(r.corpo.find(PROPRIETARIO), std::string::npos);
      EXPECT_TRUE(r.intestazioni("Content-Disposition").empty());
      // Stops at the first difference: prima would no longer describe the store, and later
      // requests would fail for this one's change. Comparing here, not after the loop, lets the
      // trace name the request.
      ASSERT_EQ(impronta(), prima);
    }
  }
  RecordProperty("richieste_rifiutate", richieste);

  // The same requests from the owner's own page do change the store: the
  // fingerprint sees a row and a file.
  auto r = grezza("POST", "/immobili/2/archivia",
                  "Cookie: " + cookie_chiave() + "\r\nOrigin: " + origini.propria +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\n");
  EXPECT_EQ(r.status, 302);
  Impronta dopo = impronta();
  EXPECT_NE(dopo["tabella immobili"], prima.at("tabella immobili"));
  r = grezza("GET", "/impostazioni/export-anagrafica", "Cookie: " + cookie_chiave() + "\r\nReferer: " + origini.propria + "/\r\n");
  EXPECT_EQ(r.status, 200);
  // The export adds a file and so a new key. The count is compared with dopo, taken after the
  // first request, so the growth is due to the export alone.
  EXPECT_GT(impronta().size(), dopo.size());
}

// A GET that is not a desktop action only reads: asked by the owner, it leaves
// every row and file as it was. A new page that writes must be declared a
// desktop action (and so enter the table above) to pass.
TEST_F(AttacchiAllaPorta, LePagineSoloGetNonScrivono) {
  const Impronta prima = impronta();
  for (const auto& r : srv.app().impl().rotte) {
    if (r.metodo != "GET" || r.azione_desktop || r.endpoint == "static") continue;
    Voce v{"GET", r.regola};
    // The usual nome is a backup file; this endpoint takes the name of an image, and SetUp() has
    // uploaded the logo.
    if (r.endpoint == "impostazioni.immagine") v.parametri = {{"nome", "logo"}};
    const std::string p = percorso(v);
    auto pagina = c->get(p, {}, false);
    EXPECT_LT(pagina.status, 500) << p;
    // A page not found would leave the store alone without proving anything.
    EXPECT_NE(pagina.status, 404) << p;
    // prima is not taken again, so after a page that writes, the following ones can fail too: the
    // first failure is the one to look at.
    EXPECT_EQ(impronta(), prima) << p;
  }
}

}  // namespace
