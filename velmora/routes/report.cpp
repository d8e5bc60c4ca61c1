// Pages of the report group: the chooser, and each report's preview with its
// PDF and spreadsheet exports.
#include <algorithm>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/routes/scelte.h"
#include "velmora/services/desktop.h"
#include "velmora/services/esporta.h"
#include "velmora/services/redditi.h"
#include "velmora/numeri.h"
#include "velmora/formato.h"
#include "velmora/services/report.h"
#include "velmora/services/report_pdf.h"
#include "velmora/services/comproprietari.h"
#include "velmora/services/controlli.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace fs = std::filesystem;

namespace {

// Both texts go to documento_json, for the exports that write the file and open it on the desktop.
// The direct downloads do not use them.
constexpr const char* PDF_NON_SCRITTO = "Impossibile generare il PDF del report.";
constexpr const char* EXCEL_NON_SCRITTO = "Impossibile generare il file Excel del report.";

// The chooser's cards, in the order of the report keys.
struct Scheda {
  // Used three ways: as the last part of the report's address, as the argument of
  // report::tipo_fiscale, and as a key set to true on its own card. It must be a type that
  // report::tipo_valido accepts, or the card would only lead back to the chooser with an error.
  const char* tipo;
  const char* titolo;
  const char* descrizione;
};
// The cards appear on the page in the order written here.
const Scheda SCHEDE[] = {
    {"annuale", "Riepilogo annuale", "Dovuto e incassato per immobile e mese di competenza."},
    {"dichiarazione", "Dichiarazione redditi", "Canoni incassati nell'anno e cedolare secca dovuta."},
    {"estratto", "Estratto conto inquilino", "Tutte le rate dei contratti di un inquilino."},
    {"morosita", "Morosità", "Rate scadute e non ancora pagate, con i giorni di ritardo."},
    {"scadenzario", "Scadenzario", "Rate da incassare nei prossimi mesi."},
    {"f24", "Piano F24 cedolare secca", "Saldo e acconti con codici tributo e scadenze."},
    {"quadro", "Quadro B / RB", "Le righe dei fabbricati per il 730 o il Redditi PF, una per immobile e utilizzo."},
    {"redditivita", "Redditività per immobile", "Canoni, soggiorni brevi, commissioni e spese: il risultato di cassa e la base imponibile."},
};

// The years offered, the default one selected.
Json anni_scheda(const Json& anni, int scelto) {
  Json out = Json::array();
  // If scelto is not among the years, no entry is marked.
  for (const auto& a : anni) out.push_back({{"anno", a}, {"scelto", a.get<int>() == scelto}});
  return out;
}

Risposta index(Richiesta& req) {
  auto& db = database::get_db();
  // The property and tenant menus are the shared picker: a few dozen entries
  // and a search, however many the store holds.
  Json immobili = scelta(req, db,
                         {scelte::Tipo::immobili, "immobile-annuale", "immobile_id", "Immobile", "Tutti gli immobili",
                          "0", false, "report-annuale"});
  Json inquilini = scelta(req, db,
                          {scelte::Tipo::inquilini, "inquilino-estratto", "inquilino_id", "Inquilino", "", "", true,
                           "report-estratto"});
  Json immobili_redditivita = scelta(req, db,
                                     {scelte::Tipo::immobili, "immobile-redditivita", "immobile_id", "Immobile",
                                      "Tutti gli immobili", "0", false, "report-redditivita"});
  // Relies on the date text starting with a four-digit year: 2025-03-14 gives 2025.
  const int anno = std::stoi(orologio::oggi().substr(0, 4));
  Json anni = Json::array();
  // Six years, the current one first: in 2025 the menu runs from 2025 down to 2020.
  for (int a = anno; a > anno - 6; --a) anni.push_back(a);
  Json tipi = Json::array();
  for (const auto& t : database::tipi_contratto()) {
    tipi.push_back({{"codice", t.codice}, {"nome", t.nome}, {"riferimento", valore_json(t.terzo)}});
  }
  Json schede = Json::array();
  for (const auto& s : SCHEDE) {
    // Tax reports start on the year before, the others on the current one: in 2025 the F24 card
    // selects 2024 and the annual summary 2025. The years are sent with every card, and con_anno
    // tells whether the menu applies. The last entry, named after the type, lets the template test
    // for a given card directly.
    schede.push_back({{"tipo", s.tipo},
                      {"titolo", s.titolo},
                      {"descrizione", s.descrizione},
                      {"url", server::url_for("report.genera", {{"tipo", s.tipo}})},
                      {"con_anno", std::string_view(s.tipo) == "annuale" || std::string_view(s.tipo) == "redditivita" ||
                                       report::tipo_fiscale(s.tipo)},
                      {"anni", anni_scheda(anni, report::tipo_fiscale(s.tipo) ? anno - 1 : anno)},
                      {s.tipo, true}});
  }
  Json ctx = {{"titolo", "Report"},
              {"url_anagrafica", server::url_for("impostazioni.export_anagrafica")},
              {"url_scelte", server::url_for("report.scelte")},
              {"url_anagrafica_apri", server::url_for("impostazioni.export_anagrafica_genera")},
              {"url_css_report", server::url_for("static", {{"filename", "css/report.css"}})}};
  ctx["schede"] = std::move(schede);
  // An empty list of entries does not prove that there are no tenants when the picker works by
  // search, so either sign is enough. It must be read before inquilini is moved below.
  ctx["ci_sono_inquilini"] = !inquilini["voci"].empty() || inquilini["con_ricerca"].get<bool>();
  ctx["scelta_immobile"] = std::move(immobili);
  ctx["scelta_inquilino"] = std::move(inquilini);
  ctx["scelta_immobile_redditivita"] = std::move(immobili_redditivita);
  // Whose share the tax-return sheet is printed for, once a property has co-owners.
  Json proprietari = Json::array();
  for (const auto& t : comproprietari::tutti(db)) {
    // The test runs before the entry is added, so it is true only for the first owner, who gets
    // the fixed LOCATORE code in place of the tax code. With two owners the codes are LOCATORE and
    // the second one's codice_fiscale. The order returned by comproprietari::tutti therefore
    // matters.
    proprietari.push_back({{"codice", proprietari.empty() ? comproprietari::LOCATORE : t.codice_fiscale},
                           {"nome", t.nome}});
  }
  // One entry alone is the landlord, so the choice makes sense only from two on. The size is read
  // before the list is moved.
  ctx["ci_sono_comproprietari"] = proprietari.size() > 1;
  ctx["proprietari"] = std::move(proprietari);
  // Moved only here because each card above has read the same list.
  ctx["anni"] = std::move(anni);
  ctx["tipi_contratto"] = std::move(tipi);
  return server::render(req, "report/index.html", std::move(ctx));
}

// The common way out for a type that does not exist and for arguments the report refuses, so the
// user lands where both can be chosen again.
Risposta al_chooser(Richiesta& req, const std::string& messaggio) {
  req.flash("error", messaggio);
  return server::redirect(server::url_for("report.index"));
}

// The address of the same report with the same arguments and another export.
std::string con_export(const Richiesta& req, const std::string& tipo, const std::string& modo) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [k, v] : req.query.voci()) {
    // The old export value is dropped so that the address holds just one, and the page number
    // because a file contains every row. A preview at ?anno=2024&pagina=3 gives
    // ?anno=2024&export=pdf.
    if (k != "export" && k != "pagina") query.emplace_back(k, v);
  }
  query.emplace_back("export", modo);
  return server::url_for("report.genera", {{"tipo", tipo}}, query);
}

// Rows a preview shows at a time; the totals, the PDF and the workbook hold them all.
constexpr long long RIGHE_ANTEPRIMA = 200;

// A report can hold thousands of rows: one page of them, written from the row templates.
std::string righe_anteprima(const report::DatiReport& d, const server::Paginazione& pagina) {
  server::RigheHtml righe("report/_riga.html"), celle("report/_cella.html");
  // The end is cut to the number of rows: with 450 rows, salta 400 and 200 to a page, it is 450
  // and not 600, so the last page shows 50. When salta is at or past the end the loop does not run
  // and the result is empty.
  const auto fine = static_cast<size_t>(std::min<long long>(static_cast<long long>(d.righe.size()),
                                                            pagina.salta + pagina.righe));
  for (size_t i = static_cast<size_t>(pagina.salta); i < fine; ++i) {
    for (const auto& cella : d.righe[i]) celle.testo("testo", cella.testo).riga();
    // celle is reused for the next row, so this relies on prendi handing over the cells and
    // leaving the buffer empty; otherwise each row would repeat the cells of those before it.
    righe.testo("celle", celle.prendi()).riga();
  }
  return righe.prendi();
}

// The report's PDF, written from its rows as they are read: a long report is
// never held whole. A report refused for its arguments goes back to the
// chooser, as its preview does.
Risposta esporta_pdf(Richiesta& req, const std::string& tipo, const report::Argomenti& args) {
  Connessione& db = database::get_db();
  const fs::path file = config::percorsi().EXPORT_DIR / report::nome_file(tipo, "pdf");
  // Captures db, tipo and args by reference, so it may be called only while this function is
  // running. The report sends its rows to the receiver that the PDF writer supplies.
  const report_pdf::LettoreReport leggi = [&](const report::DestinoRighe& riga) {
    return report::_costruisci_a_righe(db, tipo, args, riga);
  };
  // documento_json calls scrivi itself and returns a finished response, so the reason for a
  // refusal is kept out here, where it can still be read afterwards.
  std::optional<std::string> rifiutato;
  auto scrivi = [&]() -> Esito<fs::path> {
    auto scritto = report_pdf::genera_report_pdf(file, leggi);
    // Only the first error is kept, because the chooser shows a single message.
    if (!scritto) rifiutato = scritto.errori().front();
    return scritto;
  };
  if (args.export_ == "pdf-path") {
    auto risposta = server::documento_json(scrivi, desktop::apri_file, PDF_NON_SCRITTO);
    // After a refusal the response already made by documento_json is thrown away and replaced by
    // the redirect to the chooser.
    return rifiutato ? al_chooser(req, *rifiutato) : risposta;
  }
  // A direct download writes the file with the same function but opens nothing on this computer;
  // the file is sent to the browser instead.
  auto scritto = scrivi();
  if (!scritto) return al_chooser(req, scritto.errori().front());
  return server::send_file(*scritto, scritto->filename().string(), false, "application/pdf");
}

Risposta genera(Richiesta& req) {
  const std::string tipo = req.parametri["tipo"];
  // Comes before anything else because tipo goes on to form file names, the sheet name and
  // addresses.
  if (!report::tipo_valido(tipo)) return al_chooser(req, report::NON_VALIDO);
  const auto args = report::leggi_argomenti(req.query);
  // The PDF leaves before the report is built, since it reads its own rows one at a time. The
  // workbook and the preview below share the complete report held in memory.
  if (args.export_ == "pdf" || args.export_ == "pdf-path") return esporta_pdf(req, tipo, args);
  auto costruito = report::_costruisci(database::get_db(), tipo, args);
  if (!costruito) return al_chooser(req, costruito.errori().front());
  // Refers to the value inside costruito, which must therefore live until the response is ready.
  const report::DatiReport& d = *costruito;
  const auto& cartella = config::percorsi().EXPORT_DIR;

  // Only defined here: the workbook is written when one of the two Excel exports calls it, never
  // for a preview. It returns a path and not an Esito, hence the wrapping in the call below.
  auto scrivi_excel = [&] {
    return esporta::export_report_excel(cartella / report::nome_file(tipo, "xlsx"), report::nome_foglio(tipo), d);
  };
  if (args.export_ == "excel-path") {
    return server::documento_json([&] { return Esito<fs::path>(scrivi_excel()); }, desktop::apri_file,
                                  EXCEL_NON_SCRITTO);
  }
  // Any export value not handled up to here falls through to the preview.
  if (args.export_ == "excel") {
    auto file = scrivi_excel();
    return server::send_file(file, file.filename().string(), false, esporta::TIPO_XLSX);
  }

  Json dati = {{"titolo", d.titolo},
               {"sottotitolo", d.sottotitolo},
               {"intestazioni", d.intestazioni},
               {"totali", report::testi(d.totali)},
               {"note", d.note},
               {"landscape", d.landscape}};
  // The page is worked out on the total number of rows, and the same result serves twice: for
  // cutting the rows and, through pagina.valori, for the page links.
  auto pagina = server::paginazione(req, static_cast<long long>(d.righe.size()), RIGHE_ANTEPRIMA);
  dati["righe"] = righe_anteprima(d, pagina);
  // Refers to the whole report and not to the page shown.
  dati["ci_sono_righe"] = !d.righe.empty();
  dati["colonne"] = d.intestazioni.size();
  Json args_json = Json::object();
  // If a name is repeated in the address, the last value wins.
  for (const auto& [k, v] : req.query.voci()) args_json[k] = v;
  Json ctx = {{"titolo", d.titolo},
              {"tipo", tipo},
              {"url_pdf", con_export(req, tipo, "pdf")},
              {"url_pdf_apri", con_export(req, tipo, "pdf-path")},
              {"url_excel", con_export(req, tipo, "excel")},
              {"url_excel_apri", con_export(req, tipo, "excel-path")},
              {"url_index", server::url_for("report.index")},
              {"url_css_report", server::url_for("static", {{"filename", "css/report.css"}})}};
  if (report::tipo_fiscale(tipo)) {
    // The year shown, and the way to its tax-return sheet and its choices.
    const std::string anno = std::to_string(args.anno_dato ? args.anno : report::ultimo_anno_chiuso());
    ctx["anno_fiscale"] = anno;
    ctx["url_scelte"] = server::url_for("report.scelte", {}, {{"anno", anno}});
    if (tipo == "dichiarazione") ctx["url_quadro"] = server::url_for("report.genera", {{"tipo", "quadro"}}, {{"anno", anno}});
  }
  if (tipo == "morosita") ctx["url_solleciti"] = server::url_for("solleciti.index");
  ctx["dati"] = std::move(dati);
  ctx["paginazione"] = std::move(pagina.valori);
  ctx["args"] = std::move(args_json);
  return server::render(req, "report/anteprima.html", std::move(ctx));
}

// A missing year, text that is not a number or a value out of range does not cause an error but
// gives the last closed year. The upper limit of 9998 keeps the following year, which the choices
// page also offers, within four digits.
int anno_scelte(const Richiesta& req, const Modulo& m) {
  auto a = leggi_intero(m.get("anno").value_or(""));
  if (a && *a >= 1 && *a <= 9998) return static_cast<int>(*a);
  (void)req;
  return report::ultimo_anno_chiuso();
}

// Back to the choices of the year, on the page of instalments the form was sent from.
Risposta alle_scelte(Richiesta& req, int anno, const std::vector<std::string>& errori) {
  // With an empty list this is a plain redirect: callers that succeed have already set their own
  // message.
  for (const auto& e : errori) req.flash("error", e);
  std::vector<std::pair<std::string, std::string>> query = {{"anno", std::to_string(anno)}};
  // The page number is in the address the form was sent to, not among its fields. Page 1 and
  // unreadable values are left out, because the address without a number already opens the first
  // page.
  if (auto pagina = leggi_intero(req.query.testo("pagina")); pagina && *pagina > 1) {
    query.emplace_back("pagina", std::to_string(*pagina));
  }
  return server::redirect(server::url_for("report.scelte", {}, query));
}

// Unpaid instalments listed at a time on the choices page.
constexpr long long RATE_PER_PAGINA = 50;

// The landlord's tax choices of a year: the dwelling whose short lets take
// 21%, the platforms' certificates, the unpaid instalments covered by an
// injunction or an eviction notice.
Risposta scelte(Richiesta& req) {
  auto& db = database::get_db();
  // The forms of this page also carry the year in their address, so every action below reads it
  // from the query and returns to the same year.
  const int anno = anno_scelte(req, req.query);
  const auto a = redditi::calcola(db, anno);
  std::optional<long long> scelto;
  // The property is preselected only if the user chose it. immobile_21 can hold a value without
  // that choice; the menu then stays on the programme's proposal, and the name reaches the page
  // through nome_immobile_21.
  if (a.immobile_21_scelto && a.immobile_21) scelto = *a.immobile_21;
  Json immobili = scelta(req, db,
                         {scelte::Tipo::immobili, "immobile_id", "immobile_id", "Immobile al 21%",
                          "— Proposta del programma —", "0", false, "scelta-21"},
                         scelto);
  Json certificazioni = Json::array();
  for (const auto& c : a.certificazioni) {
    // Amounts go out already formatted as text, so the template can show them but not calculate
    // with them. The delete link carries the year only for the way back.
    certificazioni.push_back({{"piattaforma", c.piattaforma},
                              {"lordo", formato::euro(c.lordo)},
                              {"ritenuta", formato::euro(c.ritenuta)},
                              {"lordo_soggiorni", formato::euro(c.lordo_soggiorni)},
                              {"ritenuta_soggiorni", formato::euro(c.ritenuta_soggiorni)},
                              {"url_elimina", server::url_for("report.elimina_certificazione", {{"cu_id", c.id}},
                                                              {{"anno", std::to_string(anno)}})}});
  }
  // Every unpaid instalment of a year can be thousands on a large store: a page at a time.
  auto pagina = server::paginazione(req, redditi::quante_non_pagate(db, anno), RATE_PER_PAGINA);
  std::vector<std::pair<std::string, std::string>> query_rata = {{"anno", std::to_string(anno)}};
  // Turns the rows skipped back into a page number: 100 skipped at 50 a page is page 3. Every
  // instalment's form carries it, so after saving alle_scelte returns to the page the user was on.
  // On the first page it is left out.
  if (pagina.salta > 0) query_rata.emplace_back("pagina", std::to_string(pagina.salta / RATE_PER_PAGINA + 1));
  Json rate = Json::array();
  // The offset and the number of rows go to the query itself, so only the instalments of this page
  // are read.
  for (const auto& r : redditi::rate_non_pagate(db, anno, pagina.salta, pagina.righe)) {
    // At most one of the two document flags is true; with no document recorded both are false.
    rate.push_back({{"immobile", r.testo("immobile")},
                    {"mese", r.testo("mese_competenza")},
                    {"importo", formato::euro(r.reale("importo_dovuto"))},
                    {"ingiunzione", r.testo("morosita_documento") == "ingiunzione"},
                    {"sfratto", r.testo("morosita_documento") == "sfratto"},
                    {"data", r.testo("morosita_data")},
                    {"url", server::url_for("report.segna_morosita", {{"pagamento_id", r.intero("id")}}, query_rata)}});
  }
  Json ctx = {{"titolo", "Scelte fiscali " + std::to_string(anno)},
              {"anno", anno},
              {"anno_precedente", anno - 1},
              {"anno_successivo", anno + 1},
              {"scelta_21_prevista", a.scelta_21_prevista},
              {"impresa_presunta", a.impresa_presunta},
              {"immobili_brevi", a.immobili_brevi},
              {"nome_immobile_21", a.nome_immobile_21},
              {"immobile_21_scelto", a.immobile_21_scelto},
              {"url_scelte", server::url_for("report.scelte")},
              {"url_immobile", server::url_for("report.scegli_immobile_21", {}, {{"anno", std::to_string(anno)}})},
              {"url_certificazione", server::url_for("report.salva_certificazione", {}, {{"anno", std::to_string(anno)}})},
              {"url_index", server::url_for("report.index")}};
  ctx["scelta_immobile"] = std::move(immobili);
  ctx["certificazioni"] = std::move(certificazioni);
  ctx["rate"] = std::move(rate);
  ctx["paginazione"] = std::move(pagina.valori);
  // Read from ctx because rate has just been moved there. It concerns the page shown, not the
  // total for the year.
  ctx["ci_sono_rate"] = !ctx["rate"].empty();
  ctx["ci_sono_certificazioni"] = !ctx["certificazioni"].empty();
  return server::render(req, "report/scelte.html", std::move(ctx));
}

Risposta scegli_immobile_21(Richiesta& req) {
  const int anno = anno_scelte(req, req.query);
  std::optional<long long> id;
  // The menu's first entry, the programme's proposal, sends 0. That value, a missing field and
  // text that is not a number all leave id empty, which is how "no choice of the user" reaches the
  // service.
  if (auto v = leggi_intero(req.form.testo("immobile_id")); v && *v != 0) id = *v;
  auto esito = redditi::scegli_immobile_21(database::get_db(), anno, id);
  if (!esito) return alle_scelte(req, anno, esito.errori());
  req.flash("success", "Scelta salvata.");
  return alle_scelte(req, anno, {});
}

Risposta salva_certificazione(Richiesta& req) {
  const int anno = anno_scelte(req, req.query);
  controlli::Verifica v(req.form);
  // Both amounts are read before v.ok() is asked, so mistakes in the two fields are reported
  // together. The 0.0 only fills in for a missing value: if v recorded an error it is never saved.
  const double lordo = v.importo("lordo", "Lordo certificato").value_or(0.0);
  const double ritenuta = v.importo("ritenuta", "Ritenuta certificata").value_or(0.0);
  // Errors in the fields go through fallito_verso, while a refusal by the service further down
  // returns through alle_scelte with its messages.
  if (!v.ok()) {
    return server::fallito_verso(req, Errori{std::move(v.messaggi())},
                                 server::url_for("report.scelte", {}, {{"anno", std::to_string(anno)}}));
  }
  auto esito = redditi::salva_certificazione(database::get_db(), anno, req.form.testo("piattaforma"), lordo, ritenuta);
  if (!esito) return alle_scelte(req, anno, esito.errori());
  req.flash("success", "Certificazione salvata.");
  return alle_scelte(req, anno, {});
}

Risposta elimina_certificazione(Richiesta& req) {
  const int anno = anno_scelte(req, req.query);
  // The certificate is identified by cu_id alone; the year serves only for the return address.
  redditi::elimina_certificazione(database::get_db(), req.id("cu_id"));
  return alle_scelte(req, anno, {});
}

Risposta segna_morosita(Richiesta& req) {
  const int anno = anno_scelte(req, req.query);
  // The instalment is identified by pagamento_id, and the year again only decides where the user
  // returns. Whether document and date go together is left to the service, whose errors are shown
  // on the choices page.
  auto esito = redditi::segna_morosita(database::get_db(), req.id("pagamento_id"), req.form.testo_o_null("documento"),
                                       req.form.testo_o_null("data_documento"));
  if (!esito) return alle_scelte(req, anno, esito.errori());
  req.flash("success", "Rata aggiornata.");
  return alle_scelte(req, anno, {});
}

}  // namespace

// The address "/<tipo>" has the same shape as "/scelte-fiscali", so no report type may take that
// name. All exports pass through the single genera endpoint, told apart by the export argument.
void registra_report(server::App& app) {
  // Every report may write a file or open it, so the whole endpoint is refused
  // to other sites like the other desktop actions.
  app.gruppo("report", "/report")
      .get("index", "/", index)
      .get("scelte", "/scelte-fiscali", scelte)
      .post("scegli_immobile_21", "/scelte-fiscali/immobile", scegli_immobile_21)
      .post("salva_certificazione", "/scelte-fiscali/certificazione", salva_certificazione)
      .post("elimina_certificazione", "/scelte-fiscali/certificazione/<int:cu_id>/elimina", elimina_certificazione)
      .post("segna_morosita", "/scelte-fiscali/rata/<int:pagamento_id>", segna_morosita)
      .azione_desktop("genera", "/<tipo>", genera);
  registra_scelte(app);
}

}  // namespace velmora::routes
