// Script and markup typed into every stored text, through the forms of every
// record: each page that shows the text shows it as typed and runs none of
// it; the PDFs and workbooks hold it as typed, neither escaped twice nor cut
// into markup.
#include <cstdio>

#include "http/test_attacchi.h"
#include "support/testo_pdf.h"
#include "velmora/config.h"
#include "velmora/server/interno.h"
#include "velmora/services/controlli.h"

using namespace velmora;
using namespace velmora::test;
using Json = nlohmann::json;

namespace {

// A text for each field, told apart by its number: the long one for free
// text, the short one where a field holds a code of at most 30 characters.
// Both carry every character that means something to HTML, to PDF markup
// and to the templates.
std::string testo(int n, bool corto = false) {
  // The zero keeps the marker at two digits, so "<b>T07</b>" is 10 characters like "<b>T47</b>";
  // the page test cuts that prefix by length.
  const std::string t = (n < 10 ? "T0" : "T") + std::to_string(n);
  // Comes to 18 characters, such as <b>T06</b>&'"{{x}}, well inside a 30-character field.
  if (corto) return "<b>" + t + "</b>&'\"{{x}}";
  return "<b>" + t + "</b>&'\"><img src=x onerror=alert(" + std::to_string(n) + ")><script>alert(" +
         std::to_string(n) + ")</script>{{x}}";
}

// What a script or a tag of the typed texts would look like if a page let it
// through (with "<b>T01</b>" and the like for each field).
const char* const GREZZI[] = {"<img src=x", "<script>alert("};
// A text escaped twice.
const char* const DOPPI[] = {"&amp;lt;", "&amp;gt;", "&amp;amp;", "&amp;quot;", "&amp;#39;", "&amp;apos;", "&amp;#x27;"};

// Undoes one level of escaping in a single left-to-right pass: what a replacement puts out is not
// scanned again. "&amp;lt;" therefore becomes "&lt;" and not "<", so a text escaped twice still
// differs from the typed one and the searches miss it.
std::string decodifica_html(std::string s) {
  const std::pair<const char*, const char*> entita[] = {{"&lt;", "<"},    {"&gt;", ">"},    {"&quot;", "\""},
                                                         {"&#39;", "'"},   {"&apos;", "'"}, {"&#x27;", "'"},
                                                         {"&#34;", "\""}, {"&#x2F;", "/"}, {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool sostituito = false;
    if (s[i] == '&') {
      for (const auto& [e, c] : entita) {
        // compare() clips the length at the end of the string, so a cut entity such as a final
        // "&am" is just unequal and gets copied as it is.
        if (s.compare(i, std::strlen(e), e) == 0) {
          out += c;
          i += std::strlen(e);
          sostituito = true;
          break;
        }
      }
    }
    // Plain characters, lone ampersands and entities outside the table pass through one character
    // at a time.
    if (!sostituito) out += s[i++];
  }
  return out;
}

// Both sides of a comparison must go through this: "<img src=x onerror" turns into
// "<imgsrc=xonerror" and no longer matches the typed form.
std::string senza_spazi(std::string s) {
  std::erase_if(s, [](unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; });
  return s;
}

// The text of every XML part of a workbook, its entities decoded once.
std::string testo_xlsx(const fs::path& file, bool grezzo = false) {
  // The patterns are quoted so that unzip expands them and not the shell. Errors are discarded: a
  // missing or broken workbook yields an empty string, which the caller has to check. The path
  // stands between single quotes and must not contain one.
  std::string comando = "unzip -p '" + file.string() + "' 'xl/*.xml' 'xl/worksheets/*.xml' 2>/dev/null";
  std::string out;
  FILE* f = popen(comando.c_str(), "r");
  if (!f) return out;
  char blocco[8192];
  size_t n;
  while ((n = fread(blocco, 1, sizeof blocco, f)) > 0) out.append(blocco, n);
  pclose(f);
  // The raw form serves to look for double escapes, which decoding would turn into single ones;
  // the decoded form is the one to compare with typed texts.
  return grezzo ? out : decodifica_html(out);
}

class AttacchiAiTesti : public ArchivioAttaccato {
 protected:
  struct Campo {
    // Must be unique: scritto(), the lists of expected fields and the map of shown texts identify
    // a field by this number alone.
    int n;
    std::string dove;  // record and field
    std::string testo;
  };

  void invia(const std::string& percorso, const Campi& valori, const std::vector<FileDaInviare>& files = {}) {
    auto p = files.empty() ? c->post(percorso, valori) : c->post_multipart(percorso, valori, files);
    auto m = p.messaggi_in_chiaro();
    ASSERT_FALSE(m.empty()) << percorso;
    for (const auto& [categoria, t] : m) EXPECT_NE(categoria, "error") << percorso << ": " << t;
  }
  long long ultimo(const std::string& tabella) {
    return srv.db()->query_one("SELECT MAX(rowid) AS n FROM " + tabella)->intero("n");
  }
  // A field of the form with its text, remembered to be looked for.
  std::pair<std::string, std::string> campo(const std::string& dove, const std::string& nome, int n, bool corto = false) {
    campi.push_back({n, dove + "." + nome, testo(n, corto)});
    return {nome, testo(n, corto)};
  }
  // A field stored in capitals (a document number): looked for in capitals.
  std::pair<std::string, std::string> campo_maiuscolo(const std::string& dove, const std::string& nome, int n) {
    campi.push_back({n, dove + "." + nome, controlli::maiuscolo(testo(n, true))});
    return {nome, testo(n, true)};
  }

  // Every record typed through its form with a marked text in each free field.
  void semina() {
    // The owner first: a receipt keeps the landlord it was issued by, and
    // needs a name and a fiscal code (checked, so not a free text here).
    invia("/impostazioni/proprietario",
          {campo("proprietario", "nome_proprietario", 40), {"codice_fiscale_proprietario", "RSSMRA80A01H501U"},
           campo("proprietario", "indirizzo_proprietario", 42), campo("proprietario", "telefono_proprietario", 43, true),
           {"email_proprietario", "casa@esempio.it"}, {"giorni_alert_scadenza", "30"}});
    invia("/impostazioni/tipo-contratto", {{"codice", "tipo-t"}, campo("tipo_contratto", "nome", 1),
                                           campo("tipo_contratto", "riferimento", 2), {"rinnovo_anni", "4"}});
    invia("/impostazioni/regime", {{"codice", "regime-t"}, campo("regime", "nome", 3), {"aliquota", "21"}});
    invia("/immobili/salva", {campo("immobile", "nome", 4), campo("immobile", "indirizzo", 5),
                              campo("immobile", "civico", 6, true), campo("immobile", "citta", 7),
                              campo("immobile", "note", 8), campo("immobile", "foglio", 9, true),
                              campo("immobile", "particella", 10, true), campo("immobile", "subalterno", 11, true)});
    immobile = ultimo("immobili");
    invia("/inquilini/salva",
          {campo("inquilino", "cognome", 12), campo("inquilino", "nome", 13), campo("inquilino", "luogo_nascita", 14),
           campo("inquilino", "nazionalita", 15, true), campo_maiuscolo("inquilino", "numero_documento", 16),
           campo("inquilino", "luogo_rilascio_doc", 17), campo("inquilino", "telefono", 18, true),
           campo("inquilino", "indirizzo_residenza", 19), campo("inquilino", "note", 20)});
    inquilino = ultimo("inquilini");
    invia("/ospiti/salva", {campo("ospite", "cognome", 21), campo("ospite", "nome", 22), {"sesso", "F"},
                            {"data_nascita", "1990-04-12"}, {"nato_italia", "0"}, {"stato_nascita_cod", "100000215"},
                            {"cittadinanza_cod", "100000215"}, {"tipo_documento", "PASOR"},
                            campo_maiuscolo("ospite", "numero_documento", 23), campo("ospite", "telefono", 24, true),
                            campo("ospite", "note", 25)});
    ospite = ultimo("ospiti");
    invia("/contratti/salva",
          {{"immobile_id", std::to_string(immobile)}, {"tipo_contratto", "tipo-t"}, {"regime_fiscale", "regime-t"},
           {"canone_mensile", "700"}, {"data_inizio", "2025-05-01"}, {"data_fine", "2029-04-30"},
           {"conduttore_id", std::to_string(inquilino)}, {"tipo_soggetto", "conduttore"},
           campo("contratto", "note_contratto", 26), campo("contratto", "numero_registrazione", 27, true)});
    contratto = ultimo("contratti");
    rata = srv.db()->query_one("SELECT MIN(id) AS n FROM pagamenti WHERE contratto_id = ?", {contratto})->intero("n");
    invia("/pagamenti/" + std::to_string(rata) + "/registra",
          {{"data_pagamento", "2025-05-05"}, {"importo_pagato", "700"}, {"genera_ricevuta", "1"},
           campo("pagamento", "metodo_pagamento", 28), campo("pagamento", "riferimento", 29), campo("pagamento", "note", 30)});
    invia("/ricevute/crea", {{"contratto_id", std::to_string(contratto)}, {"importo", "80"}, {"periodo_da", "2025-06-01"},
                             {"periodo_a", "2025-06-30"}, campo("ricevuta", "numero_ricevuta", 31, true),
                             campo("ricevuta", "metodo_pagamento", 32), campo("ricevuta", "riferimento", 33),
                             campo("ricevuta", "testo_custom", 34)});
    ricevuta = ultimo("ricevute");
    invia("/soggiorni/salva", {{"immobile_id", std::to_string(immobile)}, {"data_arrivo", "2025-06-12"},
                               {"ora_arrivo", "15:00"}, {"data_partenza", "2025-06-15"}, campo("soggiorno", "fonte_prenotazione", 35),
                               campo("soggiorno", "codice_prenotazione", 36, true), campo("soggiorno", "note", 37)});
    soggiorno = ultimo("soggiorni_brevi");
    ASSERT_EQ(c->get("/soggiorni/" + std::to_string(soggiorno) + "/aggiungi/" + std::to_string(ospite)).status, 200);
    invia("/soggiorni/" + std::to_string(soggiorno) + "/registra-incasso",
          {{"importo_pagato", "300"}, campo("soggiorno", "metodo_pagamento", 38), campo("soggiorno", "riferimento", 39)});
    invia("/impostazioni/email", {{"smtp_server", "smtp.esempio.it"}, {"smtp_port", "587"}, {"smtp_sicurezza", "tls"},
                                  campo("email", "smtp_utente", 45), {"smtp_mittente", "casa@esempio.it"},
                                  campo("email", "smtp_mittente_nome", 46)});
    int n = 47;
    for (const auto& [gruppo, id] : {std::pair<std::string, long long>{"inquilini", inquilino},
                                     {"ospiti", ospite}, {"contratti", contratto}}) {
      // A file name cannot hold a double quote in a multipart header: the rest it can.
      std::string nome = "<b>T" + std::to_string(n) + "</b>&'><img src=x onerror=alert(" + std::to_string(n) + ")>{{x}}.pdf";
      campi.push_back({n++, gruppo + ".allegato.nome_file", nome});
      invia("/" + gruppo + "/" + std::to_string(id) + "/allegato/carica", {campo(gruppo + ".allegato", "descrizione", n++)},
            {{"allegato", nome, "%PDF-1.4", "application/pdf"}});
    }
    // The tourist tax of the property's comune, named as its city.
    invia("/imposta-soggiorno/comuni/salva", {{"nome", testo(7)}, {"periodicita", "trimestrale"}});
    comune = ultimo("imposta_comuni");
    const std::string imposta = "/imposta-soggiorno/comuni/" + std::to_string(comune);
    invia(imposta + "/salva", {{"nome", testo(7)}, campo("imposta_comune", "note", n++)});
    invia(imposta + "/regole", {{"dal", "2025-01-01"}, {"tariffa", "2"}, campo("imposta_regola", "categoria", n++)});
    invia(imposta + "/motivi", {campo("imposta_motivo", "motivo", n++)});
    invia(imposta + "/versamenti", {{"data", "2025-07-16"}, {"periodo", "2025-T2"}, {"importo", "6"},
                                    campo("imposta_versamento", "riferimento", n++)});
    // An expense of the property with its receipt, and an owner of it.
    invia("/spese/salva", {{"immobile_id", std::to_string(immobile)}, {"contratto_id", std::to_string(contratto)},
                           {"data", "2025-03-01"}, {"categoria", "condominio"}, {"importo", "120"}, {"ripetibile", "1"},
                           campo("spesa", "fornitore", n++), campo("spesa", "descrizione", n++)});
    spesa = ultimo("spese");
    std::string ricevuta_spesa = "<b>T" + std::to_string(n) + "</b>&'><img src=x onerror=alert(" + std::to_string(n) + ")>{{x}}.pdf";
    campi.push_back({n++, "spesa.allegato.nome_file", ricevuta_spesa});
    invia("/spese/" + std::to_string(spesa) + "/allegato/carica", {campo("spesa.allegato", "descrizione", n++)},
          {{"allegato", ricevuta_spesa, "%PDF-1.4", "application/pdf"}});
    invia("/spese/immobili/" + std::to_string(immobile) + "/proprietari",
          {campo("comproprietario", "nome", n++), {"codice_fiscale", "RSSMRA80A01H501U"}, {"quota", "100"}, {"dal", ""},
           {"al", ""}});
  }

  // The text typed into field n.
  std::string scritto(int n) const {
    for (const auto& campo : campi) {
      if (campo.n == n) return campo.testo;
    }
    return "?";
  }

  std::vector<Campo> campi;
  long long immobile = 0, inquilino = 0, ospite = 0, contratto = 0, rata = 0, ricevuta = 0, soggiorno = 0;
  long long comune = 0, spesa = 0;
};

TEST_F(AttacchiAiTesti, OgniPaginaMostraITestiComeScrittiSenzaEseguirli) {
  ASSERT_NO_FATAL_FAILURE(semina());
  const std::map<std::string, std::string> valori = {
      {"immobile_id", std::to_string(immobile)}, {"inquilino_id", std::to_string(inquilino)},
      {"ospite_id", std::to_string(ospite)},     {"contratto_id", std::to_string(contratto)},
      {"pagamento_id", std::to_string(rata)},     {"soggiorno_id", std::to_string(soggiorno)},
      {"ricevuta_id", std::to_string(ricevuta)},
      {"allegato_id", "1"},                       {"nome", nome_backup},
      {"giorno", "2025-06-01"},
      {"comune_id", std::to_string(comune)},     {"caricamento_id", "1"},
      {"spesa_id", std::to_string(spesa)},       {"elenco", "inquilini"}};
  const std::map<std::string, std::string> query = {
      {"pagamenti.scadenzario", "?anno=2025&mese=5"}, {"alloggiati.calendario", "?anno=2025&mese=6"},
      {"ricevute.lista", "?anno=2025"},               {"contratti.cerca_persone", "?q=T1"},
      {"alloggiati.cerca_ospiti", "?q=T2"},           {"immobili.lista", "?stato=tutti"}};
  // Every page an owner can open: the GET routes that are not desktop actions,
  // then the previews of the reports.
  std::vector<std::string> pagine;
  for (const auto& r : srv.app().impl().rotte) {
    if (r.metodo != "GET" || r.azione_desktop || r.endpoint == "static") continue;
    std::string p = r.regola;
    for (size_t i = p.find('<'); i != std::string::npos; i = p.find('<')) {
      std::string nome = p.substr(i + 1, p.find('>', i) - i - 1);
      nome = nome.substr(nome.find(':') + 1);
      p.replace(i, p.find('>', i) - i + 1, r.endpoint == "impostazioni.immagine" ? "logo" : valori.at(nome));
    }
    pagine.push_back(p + (query.contains(r.endpoint) ? query.at(r.endpoint) : ""));
  }
  for (const char* report : {"annuale?anno=2025", "dichiarazione?anno=2025", "f24?anno=2025", "morosita",
                             "scadenzario?mesi=12"}) {
    pagine.push_back(std::string("/report/") + report);
  }
  pagine.push_back("/report/estratto?inquilino_id=" + std::to_string(inquilino));

  std::map<int, std::vector<std::string>> mostrati;
  int coppie = 0;
  for (const auto& p : pagine) {
    SCOPED_TRACE(p);
    auto pagina = c->get(p);
    ASSERT_EQ(pagina.status, 200);
    const std::string tipo = pagina.intestazione("Content-Type");
    std::string leggibile;
    if (tipo.rfind("text/html", 0) == 0) {
      for (const char* g : GREZZI) EXPECT_EQ(pagina.corpo.find(g), std::string::npos) << g;
      for (const auto& campo : campi) {
        EXPECT_EQ(pagina.corpo.find(testo(campo.n, true).substr(0, 10)), std::string::npos) << campo.dove;
      }
      for (const char* d : DOPPI) EXPECT_EQ(pagina.corpo.find(d), std::string::npos) << d;
      leggibile = decodifica_html(pagina.corpo);
    } else if (tipo.rfind("application/json", 0) == 0) {
      leggibile = Json::parse(pagina.corpo).dump(-1, ' ', false);
      // Strings of a JSON answer keep a double quote escaped: read them back.
      for (size_t i = leggibile.find("\\\""); i != std::string::npos; i = leggibile.find("\\\"", i)) leggibile.erase(i, 1);
    } else {
      continue;  // a download
    }
    for (const auto& campo : campi) {
      if (leggibile.find(campo.testo) != std::string::npos) {
        mostrati[campo.n].push_back(p);
        ++coppie;
      }
    }
  }
  // Each text is seen whole, as typed, somewhere: a text that is never shown
  // as typed was changed on its way. A hand-made receipt's method, reference
  // and text are printed on its PDF only.
  for (const auto& campo : campi) {
    if (campo.n >= 32 && campo.n <= 34) continue;
    EXPECT_TRUE(mostrati.count(campo.n)) << campo.dove << " (T" << campo.n << ") mai mostrato";
  }
  RecordProperty("testi", static_cast<int>(campi.size()));
  RecordProperty("pagine", static_cast<int>(pagine.size()));
  RecordProperty("testi_per_pagine", coppie);
}

TEST_F(AttacchiAiTesti, PdfEFogliDiCalcoloRiportanoITestiComeScritti) {
  ASSERT_NO_FATAL_FAILURE(semina());
  auto json = [&](const std::string& p) { return Json::parse(c->get(p).corpo); };
  const auto& dir = config::percorsi();
  struct Documento {
    std::string nome;
    fs::path file;
    std::vector<int> attesi;  // fields whose text the document shows
  };
  auto percorso_ricevuta = [&](long long id) {
    return fs::path(srv.db()->query_one("SELECT pdf_path FROM ricevute WHERE id = ?", {id})->testo("pdf_path"));
  };
  // Written by the pages that make them.
  ASSERT_EQ(c->get("/ricevute/" + std::to_string(ricevuta) + "/pdf").status, 200);
  ASSERT_EQ(json("/soggiorni/" + std::to_string(soggiorno) + "/pdf-dati")["ok"], true);
  ASSERT_EQ(c->get("/contratti/" + std::to_string(contratto) + "/rli").status, 200);
  ASSERT_EQ(c->get("/report/estratto?export=pdf&inquilino_id=" + std::to_string(inquilino)).status, 200);
  ASSERT_EQ(c->get("/report/annuale?export=pdf&anno=2025").status, 200);
  ASSERT_EQ(c->get("/report/estratto?export=excel&inquilino_id=" + std::to_string(inquilino)).status, 200);
  ASSERT_EQ(c->get("/report/annuale?export=excel&anno=2025").status, 200);
  ASSERT_EQ(c->get("/impostazioni/export-anagrafica").status, 200);
  const long long ricevuta_rata =
      srv.db()->query_one("SELECT ricevuta_id AS n FROM pagamenti WHERE id = ?", {rata})->intero("n");
  const std::vector<Documento> pdf = {
      {"ricevuta della rata", percorso_ricevuta(ricevuta_rata), {5, 6, 7, 12, 13, 28, 29}},
      {"ricevuta a mano", percorso_ricevuta(ricevuta), {31, 32, 33, 34, 40, 42}},
      {"scheda degli ospiti", dir.ALLOGGIATI_DIR / ("dati_alloggiati_2025-06-12_" + std::to_string(soggiorno) + ".pdf"),
       {4, 21, 22}},
      {"riepilogo RLI", dir.EXPORT_DIR / ("RLI_contratto_" + std::to_string(contratto) + "_2025-06-10.pdf"),
       {1, 5, 6, 7, 9, 10, 11, 12, 13, 27, 40, 42}},
      {"estratto conto", dir.EXPORT_DIR / "report_estratto_2025-06-10.pdf", {4, 12, 13}},
      {"riepilogo annuale", dir.EXPORT_DIR / "report_annuale_2025-06-10.pdf", {4}},
  };
  int coppie = 0;
  for (const auto& d : pdf) {
    SCOPED_TRACE(d.nome);
    const std::string t = senza_spazi(testo_pdf(d.file));
    ASSERT_FALSE(t.empty()) << d.file;
    for (const char* doppio : {"&amp;", "&lt;", "&#39;", "&quot;"}) EXPECT_EQ(t.find(doppio), std::string::npos) << doppio;
    for (int n : d.attesi) {
      // Lines wrap where the layout chooses: the text is compared without blanks.
      EXPECT_NE(t.find(senza_spazi(scritto(n))), std::string::npos) << "T" << n;
      ++coppie;
    }
  }
  const std::vector<Documento> fogli = {
      {"estratto conto", dir.EXPORT_DIR / "report_estratto_2025-06-10.xlsx", {4}},
      {"riepilogo annuale", dir.EXPORT_DIR / "report_annuale_2025-06-10.xlsx", {4}},
      {"anagrafica", dir.EXPORT_DIR / "anagrafica_2025-06-10.xlsx", {4, 5, 7, 12, 13, 18, 19, 28}},
  };
  for (const auto& d : fogli) {
    SCOPED_TRACE(d.nome);
    const std::string grezzo = testo_xlsx(d.file, true);
    ASSERT_FALSE(grezzo.empty()) << d.file;
    for (const char* doppio : DOPPI) EXPECT_EQ(grezzo.find(doppio), std::string::npos) << doppio;
    const std::string t = testo_xlsx(d.file);
    for (int n : d.attesi) {
      EXPECT_NE(t.find(scritto(n)), std::string::npos) << "T" << n;
      ++coppie;
    }
  }
  RecordProperty("testi_per_documenti", coppie);
}

}  // namespace
