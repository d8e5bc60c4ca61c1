// Pages of the report group: the chooser, and each report's preview with its
// PDF and spreadsheet exports.
#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/desktop.h"
#include "velmora/services/esporta.h"
#include "velmora/services/report.h"
#include "velmora/services/report_pdf.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace fs = std::filesystem;

namespace {

constexpr const char* PDF_NON_SCRITTO = "Impossibile generare il PDF del report.";
constexpr const char* EXCEL_NON_SCRITTO = "Impossibile generare il file Excel del report.";

// The chooser's cards, in the order of the report keys.
struct Scheda {
  const char* tipo;
  const char* titolo;
  const char* descrizione;
};
const Scheda SCHEDE[] = {
    {"annuale", "Riepilogo annuale", "Dovuto e incassato per immobile e mese di competenza."},
    {"dichiarazione", "Dichiarazione redditi", "Canoni incassati nell'anno e cedolare secca dovuta."},
    {"estratto", "Estratto conto inquilino", "Tutte le rate dei contratti di un inquilino."},
    {"morosita", "Morosità", "Rate scadute e non ancora pagate, con i giorni di ritardo."},
    {"scadenzario", "Scadenzario", "Rate da incassare nei prossimi mesi."},
    {"f24", "Piano F24 cedolare secca", "Saldo e acconti con codici tributo e scadenze."},
};

Risposta index(Richiesta& req) {
  auto& db = database::get_db();
  Json immobili = Json::array();
  for (const auto& r : report::immobili_da_scegliere(db)) {
    immobili.push_back({{"id", r.intero("id")}, {"nome", r.testo("nome")}});
  }
  Json inquilini = Json::array();
  for (const auto& r : report::inquilini_da_scegliere(db)) {
    inquilini.push_back({{"id", r.intero("id")}, {"nominativo", nominativo(r)}});
  }
  const int anno = std::stoi(orologio::oggi().substr(0, 4));
  Json anni = Json::array();
  for (int a = anno; a > anno - 6; --a) anni.push_back(a);
  Json tipi = Json::array();
  for (const auto& t : database::tipi_contratto()) {
    tipi.push_back({{"codice", t.codice}, {"nome", t.nome}, {"riferimento", valore_json(t.terzo)}});
  }
  Json schede = Json::array();
  for (const auto& s : SCHEDE) {
    schede.push_back({{"tipo", s.tipo},
                      {"titolo", s.titolo},
                      {"descrizione", s.descrizione},
                      {"url", server::url_for("report.genera", {{"tipo", s.tipo}})},
                      {"con_anno", std::string_view(s.tipo) == "annuale" || std::string_view(s.tipo) == "dichiarazione" ||
                                       std::string_view(s.tipo) == "f24"},
                      {s.tipo, true}});
  }
  Json ctx = {{"titolo", "Report"},
              {"url_anagrafica", server::url_for("impostazioni.export_anagrafica")},
              {"url_anagrafica_apri", server::url_for("impostazioni.export_anagrafica_genera")},
              {"url_css_report", server::url_for("static", {{"filename", "css/report.css"}})}};
  ctx["schede"] = std::move(schede);
  ctx["immobili"] = std::move(immobili);
  ctx["inquilini"] = std::move(inquilini);
  ctx["ci_sono_inquilini"] = !ctx["inquilini"].empty();
  ctx["anni"] = std::move(anni);
  ctx["tipi_contratto"] = std::move(tipi);
  return server::render(req, "report/index.html", std::move(ctx));
}

Risposta al_chooser(Richiesta& req, const std::string& messaggio) {
  req.flash("error", messaggio);
  return server::redirect(server::url_for("report.index"));
}

// The address of the same report with the same arguments and another export.
std::string con_export(const Richiesta& req, const std::string& tipo, const std::string& modo) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [k, v] : req.query.voci()) {
    if (k != "export") query.emplace_back(k, v);
  }
  query.emplace_back("export", modo);
  return server::url_for("report.genera", {{"tipo", tipo}}, query);
}

// A report can hold thousands of rows: written from the row templates.
std::string righe_anteprima(const report::DatiReport& d) {
  server::RigheHtml righe("report/_riga.html"), celle("report/_cella.html");
  for (const auto& riga : d.righe) {
    for (const auto& cella : riga) celle.testo("testo", cella.testo).riga();
    righe.testo("celle", celle.prendi()).riga();
  }
  return righe.prendi();
}

Risposta genera(Richiesta& req) {
  const std::string tipo = req.parametri["tipo"];
  if (!report::tipo_valido(tipo)) return al_chooser(req, report::NON_VALIDO);
  const auto args = report::leggi_argomenti(req.query);
  auto costruito = report::_costruisci(database::get_db(), tipo, args);
  if (!costruito) return al_chooser(req, costruito.errori().front());
  const report::DatiReport& d = *costruito;
  const auto& cartella = config::percorsi().EXPORT_DIR;

  auto scrivi_pdf = [&] { return report_pdf::genera_report_pdf(cartella / report::nome_file(tipo, "pdf"), d); };
  auto scrivi_excel = [&] {
    return esporta::export_report_excel(cartella / report::nome_file(tipo, "xlsx"), report::nome_foglio(tipo), d);
  };
  if (args.export_ == "pdf-path") {
    return server::documento_json([&] { return Esito<fs::path>(scrivi_pdf()); }, desktop::apri_file, PDF_NON_SCRITTO);
  }
  if (args.export_ == "pdf") {
    auto file = scrivi_pdf();
    return server::send_file(file, file.filename().string(), false, "application/pdf");
  }
  if (args.export_ == "excel-path") {
    return server::documento_json([&] { return Esito<fs::path>(scrivi_excel()); }, desktop::apri_file,
                                  EXCEL_NON_SCRITTO);
  }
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
  dati["righe"] = righe_anteprima(d);
  dati["ci_sono_righe"] = !d.righe.empty();
  dati["colonne"] = d.intestazioni.size();
  Json args_json = Json::object();
  for (const auto& [k, v] : req.query.voci()) args_json[k] = v;
  Json ctx = {{"titolo", d.titolo},
              {"tipo", tipo},
              {"url_pdf", con_export(req, tipo, "pdf")},
              {"url_pdf_apri", con_export(req, tipo, "pdf-path")},
              {"url_excel", con_export(req, tipo, "excel")},
              {"url_excel_apri", con_export(req, tipo, "excel-path")},
              {"url_index", server::url_for("report.index")},
              {"url_css_report", server::url_for("static", {{"filename", "css/report.css"}})}};
  ctx["dati"] = std::move(dati);
  ctx["args"] = std::move(args_json);
  return server::render(req, "report/anteprima.html", std::move(ctx));
}

}  // namespace

void registra_report(server::App& app) {
  // Every report may write a file or open it, so the whole endpoint is refused
  // to other sites like the other desktop actions.
  app.gruppo("report", "/report").get("index", "/", index).azione_desktop("genera", "/<tipo>", genera);
}

}  // namespace velmora::routes
