// Pages of the tourist tax: the comuni with their rules, platforms, exemption
// reasons, dwelling categories and payments; a period's return and the yearly
// declaration's figures with their PDF and workbook; the reason chosen for a
// guest of a stay.
#include "velmora/routes/imposta_soggiorno.h"

#include <algorithm>
#include <cctype>

#include "velmora/config.h"
#include "velmora/data/seed.h"
#include "velmora/database.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/desktop.h"
#include "velmora/services/esporta.h"
#include "velmora/services/imposta_soggiorno.h"
#include "velmora/services/report_pdf.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;
namespace is = imposta_soggiorno;

namespace {

// One place builds the address of a comune's page, so the list, the redirects after a write, the
// refusals and the link in the previews all lead to the same route.
std::string url_comune(long long id) { return server::url_for("imposta_soggiorno.comune", {{"comune_id", id}}); }

// Ends a successful write. It answers with a redirect rather than a page, so reloading the browser
// repeats the reading of the comune page and not the write; the message travels in the flash.
Risposta al_comune(Richiesta& req, long long id, std::string messaggio) {
  req.flash("success", std::move(messaggio));
  return server::redirect(url_comune(id));
}

Risposta non_trovato(Richiesta& req) { return mancante(req, is::COMUNE_NON_TROVATO, "imposta_soggiorno.index"); }

// The year is the first four characters of today's date, so the text from the clock must begin
// with a four-digit year: "2031-05-02" gives 2031. Text that starts with no number would make stoi
// throw.
int anno_corrente() { return std::stoi(orologio::oggi().substr(0, 4)); }

Risposta index(Richiesta& req) {
  Json comuni = Json::array();
  for (const auto& r : is::comuni(database::get_db())) {
    comuni.push_back(
        {{"nome", r.testo("nome")}, {"periodicita", r.testo("periodicita")}, {"url", url_comune(r.intero("id"))}});
  }
  // `ci_sono` is worked out while `comuni` still holds its rows. The array is moved into the
  // context only afterwards, and asking it then would tell nothing about the list.
  Json ctx = {{"titolo", "Imposta di soggiorno"},
              {"ci_sono", !comuni.empty()},
              {"url_salva", server::url_for("imposta_soggiorno.salva_comune")}};
  ctx["comuni"] = std::move(comuni);
  return server::render(req, "imposta_soggiorno/index.html", std::move(ctx));
}

// Serves two routes: without `comune_id` in the path it adds a comune, with it the existing one is
// updated. The optional id decides the page a refusal goes back to, what the service writes, and
// the message.
Risposta salva_comune(Richiesta& req) {
  auto id = id_facoltativo(req, "comune_id");
  auto& db = database::get_db();
  // An id that matches no comune stops here, before the form is read, so the service is handed
  // either no id or one that was just found.
  if (id && !is::carica_comune(db, *id)) return non_trovato(req);
  // A refused new comune goes back to the list, as it has no page of its own yet; a refused change
  // goes back to the page of that comune.
  std::string indietro = id ? url_comune(*id) : server::url_for("imposta_soggiorno.index");
  auto letto = is::leggi_comune(req.form);
  if (!letto) return server::rifiuta(req, letto.fallimento(), indietro);
  // The service gives back the id of the written row. The redirect uses that one and not `id`,
  // which is empty for a comune just added.
  auto salvato = is::salva_comune(db, *letto, id);
  if (!salvato) return server::rifiuta(req, salvato.fallimento(), indietro);
  return al_comune(req, *salvato, id ? "Comune aggiornato." : "Comune aggiunto. Inserisci ora le sue regole.");
}

// Turns each stored rule into texts and flags for the template: the rate is kept in whole cents
// and formatted here, and the residents' flag, stored as an integer, becomes a boolean. The
// service function of the same name is reached through `is::`; without the prefix this function
// would call itself.
Json righe_regole(Connessione& db, long long id) {
  Json out = Json::array();
  for (const auto& r : is::righe_regole(db, id)) {
    out.push_back({{"dal", r.testo("dal")},
                   {"al", r.testo("al")},
                   {"categoria", r.testo("categoria")},
                   {"tariffa", is::euro_cent(r.intero("tariffa_cent"))},
                   {"max_notti", r.intero("max_notti")},
                   {"esenti_sotto", r.intero("esenti_sotto")},
                   {"esenti_da", r.intero("esenti_da")},
                   {"residenti_esenti", r.intero("residenti_esenti") != 0},
                   {"url_elimina", server::url_for("imposta_soggiorno.elimina_regola",
                                                   {{"comune_id", id}, {"regola_id", r.intero("id")}})}});
  }
  return out;
}

// Gathers everything the page of one comune shows. Each list is built on its own from the
// service's rows, and each row carries its own address for deleting or changing it, with both the
// comune's id and the row's id in the path.
Risposta comune(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("comune_id");
  auto c = is::carica_comune(db, id);
  if (!c) return non_trovato(req);
  Json piattaforme = Json::array();
  for (const auto& r : is::righe_piattaforme(db, id)) {
    piattaforme.push_back({{"canale", is::etichetta_canale(r.testo("canale"))},
                           {"dal", r.testo("dal")},
                           {"url_elimina", server::url_for("imposta_soggiorno.elimina_piattaforma",
                                                           {{"comune_id", id}, {"piattaforma_id", r.intero("id")}})}});
  }
  Json motivi = Json::array();
  for (const auto& r : is::righe_motivi(db, id)) {
    motivi.push_back({{"motivo", r.testo("motivo")},
                      {"url_elimina", server::url_for("imposta_soggiorno.elimina_motivo",
                                                      {{"comune_id", id}, {"motivo_id", r.intero("id")}})}});
  }
  Json strutture = Json::array();
  for (const auto& r : is::strutture(db, id)) {
    strutture.push_back({{"nome", r.testo("nome")},
                         {"indirizzo", formato::indirizzo(r)},
                         {"cin", is::cin_di(r)},
                         {"categoria", r.testo("categoria_imposta")},
                         {"url_categoria", server::url_for("imposta_soggiorno.categoria",
                                                           {{"comune_id", id}, {"immobile_id", r.intero("id")}})}});
  }
  Json versamenti = Json::array();
  for (const auto& r : is::versamenti(db, id)) {
    // A payment stores the code of its period. When the code can be read, its label is shown; when
    // it cannot, the stored text appears as it is, so the payment stays visible and can still be
    // deleted.
    auto p = is::periodo(r.testo("periodo"));
    versamenti.push_back({{"data", r.testo("data")},
                          {"importo", is::euro_cent(r.intero("importo_cent"))},
                          {"riferimento", r.testo("riferimento")},
                          {"periodo", p ? p->etichetta : r.testo("periodo")},
                          {"url_elimina", server::url_for("imposta_soggiorno.elimina_versamento",
                                                          {{"comune_id", id}, {"versamento_id", r.intero("id")}})}});
  }
  const int anno = anno_corrente();
  Json periodi = Json::array();
  // Offers the periods of this year and of the one before, newest year first: with 2031 as the
  // current year the loop runs for 2031 and 2030. How a year is divided depends on the comune's
  // `periodicita`.
  for (int a = anno; a >= anno - 1; --a) {
    for (const auto& p : is::periodi_anno(a, c->testo("periodicita"))) {
      periodi.push_back(
          {{"codice", p.codice},
           {"etichetta", p.etichetta},
           {"url", server::url_for("imposta_soggiorno.rendiconto", {{"comune_id", id}}, {{"periodo", p.codice}})}});
    }
  }
  Json anni = Json::array();
  // Four years are offered for the declaration, the current one included: from 2031 the loop gives
  // 2031, 2030, 2029 and 2028, and stops at 2027. The year goes into the query as text, where
  // `dichiarazione` reads it back and checks it.
  for (int a = anno; a > anno - 4; --a) {
    anni.push_back({{"anno", a},
                    {"url", server::url_for("imposta_soggiorno.dichiarazione", {{"comune_id", id}},
                                            {{"anno", std::to_string(a)}})}});
  }
  Json canali = Json::array();
  for (const auto& [k, v] : seed::FONTI_PRENOTAZIONE) {
    // Direct bookings are left out of the channels offered. The comparison goes through a
    // string_view so that the characters are compared, even if the table holds plain character
    // pointers.
    if (std::string_view(k) != "diretto") canali.push_back({{"valore", k}, {"etichetta", v}});
  }
  Json ctx = {{"titolo", "Imposta di soggiorno – " + c->testo("nome")},
              {"oggi", orologio::oggi()},
              {"nome", c->testo("nome")},
              {"note", c->testo("note")},
              {"mensile", c->testo("periodicita") == "mensile"},
              {"url_salva", server::url_for("imposta_soggiorno.salva_comune", {{"comune_id", id}})},
              {"url_regola", server::url_for("imposta_soggiorno.aggiungi_regola", {{"comune_id", id}})},
              {"url_piattaforma", server::url_for("imposta_soggiorno.salva_piattaforma", {{"comune_id", id}})},
              {"url_motivo", server::url_for("imposta_soggiorno.aggiungi_motivo", {{"comune_id", id}})},
              {"url_versamento", server::url_for("imposta_soggiorno.registra_versamento", {{"comune_id", id}})},
              {"url_index", server::url_for("imposta_soggiorno.index")}};
  ctx["regole"] = righe_regole(db, id);
  // Emptiness is asked of the context, which now owns the rows. The same is done for `strutture`
  // below, where the local array has already been moved from and can no longer answer.
  ctx["ci_sono_regole"] = !ctx["regole"].empty();
  ctx["piattaforme"] = std::move(piattaforme);
  ctx["motivi"] = std::move(motivi);
  ctx["strutture"] = std::move(strutture);
  ctx["ci_sono_strutture"] = !ctx["strutture"].empty();
  ctx["versamenti"] = std::move(versamenti);
  ctx["periodi"] = std::move(periodi);
  ctx["anni"] = std::move(anni);
  ctx["canali"] = std::move(canali);
  return server::render(req, "imposta_soggiorno/comune.html", std::move(ctx));
}

// A form of the comune page: read, refused back to the page, or written.
template <typename Lettura, typename Scrittura>
Risposta modulo_del_comune(Richiesta& req, Lettura leggi, Scrittura scrivi, const char* fatto) {
  auto& db = database::get_db();
  long long id = req.id("comune_id");
  // The comune is checked before the form is read, so a wrong address is answered as not found
  // even when the form has mistakes too.
  if (!is::carica_comune(db, id)) return non_trovato(req);
  // `leggi` must return a result that tests false on failure and then gives a `fallimento()`; its
  // value is what `scrivi` receives. Nothing has been written up to this point, so a refusal
  // leaves the data as it was.
  auto letto = leggi(req.form);
  if (!letto) return server::rifiuta(req, letto.fallimento(), url_comune(id));
  auto esito = scrivi(db, id, *letto);
  // `scrivi` reports through the list it returns: empty means written, anything else goes back to
  // the page as the reasons for the refusal. This leaves room for problems that come to light only
  // against the stored data.
  if (!esito.empty()) return rifiuta(req, esito, url_comune(id));
  return al_comune(req, id, fatto);
}

// Alone among the four forms that use `modulo_del_comune`, this one can still be refused after it
// has been read: the errors of the service are passed on, and an empty list counts as success.
Risposta aggiungi_regola(Richiesta& req) {
  return modulo_del_comune(
      req, is::leggi_regola,
      [](Connessione& db, long long id, const is::Regola& r) { return is::aggiungi_regola(db, id, r).errori(); },
      "Regole aggiunte.");
}

Risposta salva_piattaforma(Richiesta& req) {
  return modulo_del_comune(
      req, is::leggi_piattaforma,
      [](Connessione& db, long long id, const is::Piattaforma& p) {
        // The return value of the service call is not used here. The empty list exists only to
        // give the lambda the shape `modulo_del_comune` expects, and it is read there as success.
        is::salva_piattaforma(db, id, p);
        return std::vector<std::string>{};
      },
      "Piattaforma registrata.");
}

Risposta aggiungi_motivo(Richiesta& req) {
  return modulo_del_comune(
      req, is::leggi_motivo,
      [](Connessione& db, long long id, const std::string& m) {
        // As with the platforms, the empty list says that the reason was written; text that
        // `leggi_motivo` refuses does not get this far.
        is::aggiungi_motivo(db, id, m);
        return std::vector<std::string>{};
      },
      "Motivo di esenzione aggiunto.");
}

// The payment arrives here already read into a `Versamento`, so the amount and the period are
// checked by `leggi_versamento` and the lambda only stores the result.
Risposta registra_versamento(Richiesta& req) {
  return modulo_del_comune(
      req, is::leggi_versamento,
      [](Connessione& db, long long id, const is::Versamento& v) {
        is::registra_versamento(db, id, v);
        return std::vector<std::string>{};
      },
      "Versamento registrato.");
}

// The path holds two ids: the dwelling's says which category to write, the comune's only says
// which page to return to.
Risposta categoria(Richiesta& req) {
  long long id = req.id("comune_id");
  std::string categoria = req.form.testo("categoria");
  // The limit is checked before the write, so a refused text leaves the old category in place. An
  // empty text passes and is handed to the service like the others.
  if (categoria.size() > 100) return server::rifiuta(req, Errori{{Motivo("categoria", "Categoria: al più 100 caratteri.")}}, url_comune(id));
  is::salva_categoria(database::get_db(), req.id("immobile_id"), categoria);
  return al_comune(req, id, "Categoria dell'immobile salvata.");
}

// The service function is a template argument, so each deletion below is one call that differs by
// its function, path parameter and message. The function takes the comune's id first and the
// item's second; both are long long, so a swapped pair would still compile.
template <void (*elimina)(Connessione&, long long, long long)>
Risposta elimina_voce(Richiesta& req, const char* parametro, const char* fatto) {
  long long id = req.id("comune_id");
  elimina(database::get_db(), id, req.id(parametro));
  return al_comune(req, id, fatto);
}

// The parameter name given here must be the one written in the route's path in
// `registra_imposta_soggiorno`; the compiler does not compare the two texts. The same holds for
// the other deletions.
Risposta elimina_regola(Richiesta& req) {
  return elimina_voce<is::elimina_regola>(req, "regola_id", "Regole eliminate.");
}
Risposta elimina_piattaforma(Richiesta& req) {
  return elimina_voce<is::elimina_piattaforma>(req, "piattaforma_id", "Piattaforma tolta.");
}
Risposta elimina_motivo(Richiesta& req) { return elimina_voce<is::elimina_motivo>(req, "motivo_id", "Motivo tolto."); }
Risposta elimina_versamento(Richiesta& req) {
  return elimina_voce<is::elimina_versamento>(req, "versamento_id", "Versamento eliminato.");
}

// The address of the same page with the same arguments and another export.
std::string con_export(const Richiesta& req, const char* endpoint, long long id, const std::string& modo) {
  // The other arguments are kept because the page cannot be rebuilt without its `periodo` or
  // `anno`. The old `export` is dropped before the new one is added, so it does not appear twice:
  // from "periodo=P&export=pdf", asking for "excel" gives "periodo=P&export=excel".
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [k, v] : req.query.voci()) {
    if (k != "export") query.emplace_back(k, v);
  }
  query.emplace_back("export", modo);
  return server::url_for(endpoint, {{"comune_id", id}}, query);
}

// The preview of a table, or its PDF or workbook when asked.
Risposta anteprima(Richiesta& req, const char* endpoint, long long id, const is::Tabella& t, const std::string& file,
                   const Json& extra) {
  // Four values of `export` produce a file; with any other value, or none, the code falls through
  // to the page.
  const std::string modo = req.query.testo("export");
  const auto& cartella = config::percorsi().EXPORT_DIR;
  // Both variants write the same PDF into the export folder. With "pdf-path" the file is opened on
  // this computer and the answer is JSON; with "pdf" the browser receives the file itself. `extra`
  // is not used here, as it reaches the preview page only.
  if (modo == "pdf" || modo == "pdf-path") {
    auto pdf = report_pdf::genera_report_pdf(cartella / (file + ".pdf"), t.titolo, t.sottotitolo, t.intestazioni,
                                             t.righe, t.totali, t.note, true);
    if (modo == "pdf-path") return server::json(desktop::apri_file(pdf.string()));
    return server::send_file(pdf, pdf.filename().string(), false, "application/pdf");
  }
  if (modo == "excel" || modo == "excel-path") {
    // The workbook function takes only headings and rows, so the totals and the note are added as
    // the last two rows: a table with 3 rows gives 5 below the headings.
    std::vector<esporta::RigaFoglio> righe;
    // Building the row from a pair of iterators converts its texts one by one into the cell type
    // of the sheet, which a plain copy of the vector would not do.
    for (const auto& r : t.righe) righe.emplace_back(r.begin(), r.end());
    righe.emplace_back(t.totali.begin(), t.totali.end());
    righe.push_back({Valore(t.note)});
    auto xlsx =
        esporta::export_tabella_excel(cartella / (file + ".xlsx"), "Imposta di soggiorno", t.intestazioni, righe);
    if (modo == "excel-path") return server::json(desktop::apri_file(xlsx.string()));
    return server::send_file(xlsx, xlsx.filename().string(), false, esporta::TIPO_XLSX);
  }
  Json righe = Json::array();
  // Each row is wrapped in an object under `celle`, so the template has a name by which to reach
  // the cells.
  for (const auto& r : t.righe) righe.push_back({{"celle", r}});
  Json ctx = {{"titolo", t.titolo},
              {"sottotitolo", t.sottotitolo},
              {"intestazioni", t.intestazioni},
              {"totali", t.totali},
              {"note", t.note},
              {"colonne", t.intestazioni.size()},
              {"url_pdf", con_export(req, endpoint, id, "pdf")},
              {"url_pdf_apri", con_export(req, endpoint, id, "pdf-path")},
              {"url_excel", con_export(req, endpoint, id, "excel")},
              {"url_excel_apri", con_export(req, endpoint, id, "excel-path")},
              {"url_comune", url_comune(id)},
              {"url_css_report", server::url_for("static", {{"filename", "css/report.css"}})}};
  // The local array is moved, so `ci_sono_righe` is taken from the table itself, which is still
  // whole.
  ctx["righe"] = std::move(righe);
  ctx["ci_sono_righe"] = !t.righe.empty();
  // Merged last, so a key in `extra` would replace one of the same name set above. Both callers
  // add `mancanti` and `ci_sono_mancanti`, which the template can then rely on.
  ctx.update(extra);
  return server::render(req, "imposta_soggiorno/anteprima.html", std::move(ctx));
}

// The stays left without rules, each with a link to its own page, in the order the service gives
// them. The return and the declaration share this list.
Json elenco_mancanti(const std::vector<is::StaySommario>& stays) {
  Json out = Json::array();
  for (const auto& s : stays) {
    out.push_back({{"immobile", s.immobile},
                   {"arrivo", s.arrivo},
                   {"partenza", s.partenza},
                   {"url", server::url_for("alloggiati.dettaglio", {{"soggiorno_id", s.id}})}});
  }
  return out;
}

// Joins base, comune and period with underscores, without an extension, which `anteprima` adds. A
// comune "Reggio Emilia" with base "imposta_soggiorno" and period "P" gives
// "imposta_soggiorno_Reggio_Emilia_P".
std::string nome_file(std::string_view base, std::string_view comune, std::string_view periodo) {
  std::string s = std::string(base) + "_";
  // Whatever is not a letter or digit becomes an underscore, so a space, an apostrophe or a slash
  // in the name cannot change the path of the file. The byte is taken as unsigned because isalnum
  // is undefined for negative values, which accented letters may give as plain char.
  for (unsigned char ch : comune) s += std::isalnum(ch) ? static_cast<char>(ch) : '_';
  return s + "_" + std::string(periodo);
}

// Checks the comune, then the period, and only then computes the return. The figures are computed
// anew at each request, so the page and a file exported from it later can differ if the data
// changed in between.
Risposta rendiconto(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("comune_id");
  auto c = is::carica_comune(db, id);
  if (!c) return non_trovato(req);
  auto p = is::periodo(req.query.testo("periodo"));
  // A missing or unreadable period is refused with a message on the comune page, where the valid
  // ones are listed as links.
  if (!p) return server::rifiuta(req, Errori{{Motivo("periodo", "Scegliere un mese o un trimestre.")}}, url_comune(id));
  auto r = is::rendiconto(db, id, *p);
  Json extra = {{"mancanti", elenco_mancanti(r.regole_mancanti)}, {"ci_sono_mancanti", !r.regole_mancanti.empty()}};
  return anteprima(req, "imposta_soggiorno.rendiconto", id, is::tabella_rendiconto(r),
                   nome_file("imposta_soggiorno", r.comune, p->codice), extra);
}

Risposta dichiarazione(Richiesta& req) {
  auto& db = database::get_db();
  long long id = req.id("comune_id");
  auto c = is::carica_comune(db, id);
  if (!c) return non_trovato(req);
  auto anno = leggi_intero(req.query.testo("anno"));
  // The range is checked while the number is still wide, which makes the later narrowing to int
  // lossless. 1999 is refused and 2000 accepted; the upper bound keeps the year to four digits.
  if (!anno || *anno < 2000 || *anno > 9999)
    return rifiuta(req, {"Scegliere l'anno della dichiarazione."}, url_comune(id));
  auto d = is::dichiarazione(db, id, static_cast<int>(*anno));
  Json extra = {{"mancanti", elenco_mancanti(d.regole_mancanti)}, {"ci_sono_mancanti", !d.regole_mancanti.empty()}};
  return anteprima(req, "imposta_soggiorno.dichiarazione", id, is::tabella_dichiarazione(d),
                   nome_file("dichiarazione_imposta", d.comune, std::to_string(*anno)), extra);
}

// Sets or removes the exemption of one guest. The reason is checked against the comune's list
// before the write, and whether the guest belongs to the stay is told by the write itself.
Risposta esenzione(Richiesta& req) {
  auto& db = database::get_db();
  long long soggiorno = req.id("soggiorno_id");
  std::string motivo = req.form.testo("motivo");
  // One call answers two questions: whether the stay exists, and which reasons its comune allows.
  auto i = is::imposta_di(db, soggiorno);
  if (!i) return mancante(req, is::SOGGIORNO_NON_TROVATO, "alloggiati.lista");
  const auto& motivi = i->regole.motivi;
  // Three kinds of value pass: the empty text, which removes the exemption, the fixed reason for
  // residents, which is not searched for in the list, and a reason of the comune. The check is
  // needed even though the page offers a closed list, since a form can be posted with any text.
  if (!motivo.empty() && motivo != is::MOTIVO_RESIDENTE &&
      std::find(motivi.begin(), motivi.end(), motivo) == motivi.end()) {
    return rifiuta(req, {"Il motivo scelto non è tra quelli del comune."},
                   server::url_for("alloggiati.dettaglio", {{"soggiorno_id", soggiorno}}));
  }
  if (!is::scegli_esenzione(db, soggiorno, req.id("ospite_id"), motivo)) {
    return rifiuta(req, {"L'ospite non è tra quelli del soggiorno."},
                   server::url_for("alloggiati.dettaglio", {{"soggiorno_id", soggiorno}}));
  }
  req.flash("success", motivo.empty() ? "Esenzione tolta." : "Esenzione registrata.");
  // The fragment is added after the address is complete, so the browser returns to the tax section
  // and not to the top of the stay page.
  return server::redirect(server::url_for("alloggiati.dettaglio", {{"soggiorno_id", soggiorno}}) + "#imposta");
}

}  // namespace

// Returns a null value when there is no such stay. Otherwise the figures come from a single
// calculation, so the amounts, the stretches and the exempt presences agree with each other.
Json sezione_imposta(Connessione& db, long long soggiorno_id) {
  auto i = is::imposta_di(db, soggiorno_id);
  if (!i) return Json();
  const auto& c = i->calcolo;
  Json out = {{"comune", i->comune},
              {"ha_regole", i->comune_id.has_value()},
              {"cancellato", c.cancellato},
              {"mancanti", c.regole_mancanti()},
              {"notti_mancanti", c.notti_senza_regole.size()},
              {"dovuto", is::euro_cent(c.dovuto_cent)},
              {"host", is::euro_cent(c.host_cent())},
              {"piattaforma", is::euro_cent(c.piattaforma_cent())},
              {"riscossore", is::etichetta_canale(c.riscossore)},
              {"da_piattaforma", c.riscossore != is::HOST},
              {"presenze", c.presenze_tassate},
              {"avvisi", c.avvisi}};
  // Exactly one of the two addresses is set: the comune's page when the stay is tied to a comune,
  // otherwise the list, where one can be added. `ha_regole` tells the template which to expect.
  if (i->comune_id)
    out["url_comune"] = url_comune(*i->comune_id);
  else
    out["url_regole"] = server::url_for("imposta_soggiorno.index");
  Json tratti = Json::array();
  for (const auto& t : c.tratti) {
    tratti.push_back({{"dal", t.dal},
                      {"al", t.al},
                      {"tariffa", is::euro_cent(t.tariffa_cent)},
                      {"presenze", t.presenze},
                      {"importo", is::euro_cent(t.importo_cent)}});
  }
  out["tratti"] = std::move(tratti);
  Json esenti = Json::array();
  for (const auto& [motivo, n] : c.esenti) esenti.push_back({{"motivo", motivo}, {"presenze", n}});
  out["esenti"] = std::move(esenti);
  out["ci_sono_esenti"] = !c.esenti.empty();
  // The reasons that may be chosen for a guest: residents when a rule exempts them, then the comune's own.
  std::vector<std::string> scelte;
  bool residenti = false;
  // One period that exempts residents is enough, whatever its dates: periods with false, true,
  // false give true. The reason is then offered once, ahead of the comune's own.
  for (const auto& r : i->regole.periodi) residenti = residenti || r.residenti_esenti;
  if (residenti) scelte.push_back(is::MOTIVO_RESIDENTE);
  scelte.insert(scelte.end(), i->regole.motivi.begin(), i->regole.motivi.end());
  Json ospiti = Json::array();
  const auto collegati = is::esenzioni_ospiti(db, soggiorno_id);
  for (const auto& o : collegati) {
    // The empty value comes first and stands for no exemption; `esenzione` takes the same empty
    // text as a request to remove it.
    std::vector<std::pair<std::string, std::string>> coppie = {{"", "Nessuna"}};
    for (const auto& s : scelte) coppie.emplace_back(s, s);
    // A reason still stored for the guest but no longer among the choices is added with a note.
    // Without it no option would match, the browser would show "Nessuna", and saving would wipe
    // the reason unnoticed. With choices "A" and stored "B", the options are "Nessuna", "A" and "B
    // (non più ammesso)".
    if (!o.testo("motivo").empty() && std::find(scelte.begin(), scelte.end(), o.testo("motivo")) == scelte.end()) {
      coppie.emplace_back(o.testo("motivo"), o.testo("motivo") + " (non più ammesso)");
    }
    ospiti.push_back({{"nominativo", o.testo("cognome") + " " + o.testo("nome")},
                      {"opzioni", server::opzioni(coppie, o.testo("motivo"))},
                      {"url", server::url_for("imposta_soggiorno.esenzione",
                                              {{"soggiorno_id", soggiorno_id}, {"ospite_id", o.intero("id")}})}});
  }
  out["ospiti"] = std::move(ospiti);
  // Both are needed: a reason to choose and a guest to give it to. A reason kept only because it
  // was stored does not count.
  out["puo_esentare"] = !scelte.empty() && !collegati.empty();
  return out;
}

std::string imposta_in_elenco(Connessione& db, long long soggiorno_id) {
  auto i = is::imposta_di(db, soggiorno_id);
  // A stay that is not found and a cancelled one both give an empty cell, and this comes before
  // the check on the rules, so a cancelled stay does not ask for missing ones.
  if (!i || i->calcolo.cancellato) return "";
  // Missing rules win over the amount, because a total that leaves out some nights would look
  // final in the list.
  if (i->calcolo.regole_mancanti()) return "regole mancanti";
  return is::euro_cent(i->calcolo.dovuto_cent);
}

void registra_imposta_soggiorno(server::App& app) {
  // `salva_comune` is registered twice under one name, with and without the id in the path; the
  // addresses built above choose between them by passing `comune_id` or not. The parameter names
  // in the paths are the ones the handlers ask for, so renaming one means changing both places.
  app.gruppo("imposta_soggiorno", "/imposta-soggiorno")
      .get("index", "/", index)
      .post("salva_comune", "/comuni/salva", salva_comune)
      .get("comune", "/comuni/<int:comune_id>", comune)
      .post("salva_comune", "/comuni/<int:comune_id>/salva", salva_comune)
      .post("aggiungi_regola", "/comuni/<int:comune_id>/regole", aggiungi_regola)
      .post("elimina_regola", "/comuni/<int:comune_id>/regole/<int:regola_id>/elimina", elimina_regola)
      .post("salva_piattaforma", "/comuni/<int:comune_id>/piattaforme", salva_piattaforma)
      .post("elimina_piattaforma", "/comuni/<int:comune_id>/piattaforme/<int:piattaforma_id>/elimina",
            elimina_piattaforma)
      .post("aggiungi_motivo", "/comuni/<int:comune_id>/motivi", aggiungi_motivo)
      .post("elimina_motivo", "/comuni/<int:comune_id>/motivi/<int:motivo_id>/elimina", elimina_motivo)
      .post("categoria", "/comuni/<int:comune_id>/categoria/<int:immobile_id>", categoria)
      .post("registra_versamento", "/comuni/<int:comune_id>/versamenti", registra_versamento)
      .post("elimina_versamento", "/comuni/<int:comune_id>/versamenti/<int:versamento_id>/elimina", elimina_versamento)
      // Both may write a file or open it, like the reports.
      .azione_desktop("rendiconto", "/comuni/<int:comune_id>/rendiconto", rendiconto)
      .azione_desktop("dichiarazione", "/comuni/<int:comune_id>/dichiarazione", dichiarazione)
      .post("esenzione", "/soggiorni/<int:soggiorno_id>/esenzione/<int:ospite_id>", esenzione);
}

}  // namespace velmora::routes
