// Pages of the spese group: the expenses list, the new and edit forms with
// their receipts, the owners of a property, and the yearly statement of the
// refundable charges with its PDF.
#include "velmora/routes/spese.h"

#include <optional>
#include <string>

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/orologio.h"
#include "velmora/routes/allegati.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/routes/scelte.h"
#include "velmora/services/comproprietari.h"
#include "velmora/services/controlli.h"
#include "velmora/services/desktop.h"
#include "velmora/services/immobili.h"
#include "velmora/services/report.h"
#include "velmora/services/report_pdf.h"
#include "velmora/services/scelte.h"
#include "velmora/services/spese.h"
#include "velmora/services/spese_oneri.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace fs = std::filesystem;

namespace {

// The same record goes to registra_allegati, which adds the receipt routes, and to
// valori_allegati, which fills the edit form. Its group name, path prefix, id parameter and edit
// endpoint must therefore match what registra_spese registers.
constexpr TipoAllegati ALLEGATI_SPESE{"spese", "/spese", "spesa_id", "spese.modifica", allegati::SPESA};
constexpr const char* PDF_NON_SCRITTO = "Impossibile generare il PDF del rendiconto.";

// More than any landlord holds: the property menu lists them all.
constexpr std::size_t TUTTI_GLI_IMMOBILI = 100000;

// Relies on the date text starting with a four-digit year: "2025-03-14" gives 2025. std::stoi
// throws if those characters are not digits.
int anno_corrente() { return std::stoi(orologio::oggi().substr(0, 4)); }

// Loaded by the expense form and the owners page; the list and the charges statement take only the
// stylesheet.
std::string script() { return server::url_for("static", {{"filename", "js/spese.js"}}); }
std::string css() { return server::url_for("static", {{"filename", "css/spese.css"}}); }

// The menu compares ids as text, so scelto must be the decimal id, or "" for none. The "all" entry
// has an empty value, which the list treats as no property filter because it accepts only ids
// above zero.
Json opzioni_immobili(Connessione& db, const std::string& scelto, bool con_tutti) {
  std::vector<std::pair<std::string, std::string>> voci;
  if (con_tutti) voci.emplace_back("", "Tutti gli immobili");
  // Every property: a landlord's expenses are entered for any of them (the
  // picker's search would hide most on a large store behind typing).
  for (const auto& v : scelte::cerca(db, scelte::Tipo::immobili, "", TUTTI_GLI_IMMOBILI).voci) {
    voci.emplace_back(std::to_string(v.id), v.testo);
  }
  return server::opzioni(voci, scelto);
}

// The pairs hold views into the CATEGORIE table rather than copies, so that table must outlive the
// call.
Json opzioni_categorie(const std::string& scelta, bool con_tutte) {
  std::vector<std::pair<std::string_view, std::string_view>> voci;
  if (con_tutte) voci.emplace_back("", "Tutte le categorie");
  for (const auto& c : spese::CATEGORIE) voci.emplace_back(c.codice, c.nome);
  return server::opzioni(voci, scelta);
}

// The "all years" entry has the value 0, the same number that makes the list drop its year filter.
// Callers that need a single year pass con_tutti as false.
Json opzioni_anni(int scelto, bool con_tutti) {
  std::vector<std::pair<std::string, std::string>> voci;
  if (con_tutti) voci.emplace_back("0", "Tutti gli anni");
  const int oggi = anno_corrente();
  // Runs from next year down to five years back: in 2025 it offers 2026, 2025 and so on to 2020,
  // seven entries. A chosen year outside that span is not added to the menu.
  for (int a = oggi + 1; a > oggi - 6; --a) voci.emplace_back(std::to_string(a), std::to_string(a));
  return server::opzioni(voci, std::to_string(scelto));
}

// The form's values: a stored expense, or the prefills of a new one.
Json contesto_form(Richiesta& req, Connessione& db, const Json& spesa, std::optional<long long> contratto) {
  // Ids arrive as numbers from a stored row and as texts from the query.
  auto testo = [&](const char* k) {
    // A stored id such as the number 12 becomes "12", the form in which the menus compare their
    // values. Anything else, a missing key included, goes through testo_di.
    auto it = spesa.find(k);
    if (it != spesa.end() && it->is_number_integer()) return std::to_string(it->get<long long>());
    return testo_di(spesa, k);
  };
  Json ctx;
  ctx["spesa"] = spesa;
  ctx["immobili"] = opzioni_immobili(db, testo("immobile_id"), false);
  ctx["categorie"] = opzioni_categorie(testo("categoria"), false);
  // Every contract, ended ones too, through the shared picker; the page
  // script keeps those of the chosen property.
  ctx["scelta_contratto"] = scelta(req, db,
                                   {scelte::Tipo::contratti_tutti, "contratto_id", "contratto_id", "Contratto (facoltativo)",
                                    "Nessun contratto in particolare", "", false, "modulo-spesa"},
                                   contratto);
  std::vector<std::pair<std::string, std::string>> frequenze;
  for (const auto& [mesi, nome] : spese::FREQUENZE) frequenze.emplace_back(std::to_string(mesi), nome);
  // Monthly is always the preselected step, even on an edit, since a stored expense does not feed
  // this menu: salva reads the series fields only when it creates.
  ctx["frequenze"] = server::opzioni(frequenze, "1");
  ctx["rate_massime"] = spese::RATE_MASSIME;
  ctx["url_script_pagina"] = script();
  ctx["url_css_spese"] = css();
  ctx["url_lista"] = server::url_for("spese.lista");
  return ctx;
}

// A query amount as the form shows it: an outgoing bank movement may come signed.
std::string importo_proposto(std::string testo) {
  // Trimming comes first so that a sign behind leading blanks is still found. Only one minus is
  // dropped: " -50" is parsed as "50".
  testo = trim(testo);
  if (!testo.empty() && testo.front() == '-') testo.erase(0, 1);
  auto v = leggi_importo(testo);
  // Text that does not parse goes back to the form without its sign, so the user can correct it
  // instead of finding an empty field.
  return v ? formato::importo_modulo(*v) : testo;
}

// Shared answer of the edit and delete handlers for an id that matches no expense; it points back
// to the list.
Risposta non_trovata(Richiesta& req) { return mancante(req, spese::NON_TROVATA, "spese.lista"); }

// --- the list

Risposta lista(Richiesta& req) {
  auto& db = database::get_db();
  spese::Filtro f;
  // A property id that is malformed, zero or negative is ignored, and the list then covers every
  // property instead of failing.
  if (auto v = leggi_intero(req.query.testo("immobile_id")); v && *v > 0) f.immobile_id = *v;
  // Without a usable year the list shows the current one. Zero is accepted as an explicit "all
  // years", and the range check also keeps the cast to int from overflowing.
  int anno = anno_corrente();
  if (auto v = leggi_intero(req.query.testo("anno")); v && (*v == 0 || (*v >= 1 && *v <= 9998))) {
    anno = static_cast<int>(*v);
  }
  // Zero never reaches the filter: it leaves f.anno unset, which is how "all years" is expressed
  // to the queries.
  if (anno != 0) f.anno = anno;
  f.categoria = req.query.testo_o_null("categoria");
  const server::UrlPerId modifica("spese.modifica", "spesa_id");
  // The totals come before the rows because paginazione needs the full count to work out which
  // rows to skip. They cover all the filtered expenses, not just the page on show, so both queries
  // must receive the same filter.
  const auto somme = spese::totali(db, f);
  auto pagina = server::paginazione(req, somme.quante);
  Json righe = Json::array();
  for (const auto& r : spese::elenco(db, f, pagina.salta, pagina.righe)) {
    Json j = r.json();
    j["nome_categoria"] = spese::nome_categoria(r.testo("categoria"));
    j["ripetibile"] = r.intero("ripetibile") != 0;
    j["in_serie"] = !r.nullo("serie_id");
    j["url"] = modifica(r.intero("id"));
    righe.push_back(std::move(j));
  }
  const std::string immobile = f.immobile_id ? std::to_string(*f.immobile_id) : "";
  Json ctx;
  ctx["titolo"] = "Spese";
  // Must be read before righe is moved into the context two lines below; after the move its
  // content can no longer be relied on.
  ctx["ci_sono"] = !righe.empty();
  ctx["conteggio"] = somme.quante == 1 ? std::string("1 spesa") : std::to_string(somme.quante) + " spese";
  ctx["righe"] = std::move(righe);
  ctx["paginazione"] = std::move(pagina.valori);
  ctx["totale"] = formato::euro(somme.totale);
  // An empty text instead of a zero amount lets the template tell that there is nothing refundable
  // to show.
  ctx["ripetibili"] = somme.ripetibili != 0 ? formato::euro(somme.ripetibili) : "";
  ctx["immobili"] = opzioni_immobili(db, immobile, true);
  ctx["anni"] = opzioni_anni(anno, true);
  ctx["categorie"] = opzioni_categorie(f.categoria.value_or(""), true);
  ctx["url_lista"] = server::url_for("spese.lista");
  // The chosen property is carried into the links for a new expense and for the report. Without a
  // filter this is an empty object, so the links carry no property at all.
  Json scelta_immobile = f.immobile_id ? Json{{"immobile_id", immobile}} : Json::object();
  ctx["url_nuova"] = server::url_for("spese.nuova", scelta_immobile);
  Json report = scelta_immobile;
  report["tipo"] = "redditivita";
  // The report link always names one year: with "all years" chosen (0) it falls back to the
  // current one.
  report["anno"] = std::to_string(anno != 0 ? anno : anno_corrente());
  ctx["url_redditivita"] = server::url_for("report.genera", report);
  ctx["url_oneri"] = server::url_for("spese.oneri");
  ctx["url_css_spese"] = css();
  return server::render(req, "spese/lista.html", std::move(ctx));
}

// --- new and edit

Risposta nuova(Richiesta& req) {
  auto& db = database::get_db();
  // Prefills: a link from an unmatched bank movement names it and brings its date, amount and payee.
  Json spesa = Json::object();
  // Each of these keys is always set, as text, and is empty when the query lacks it. Ids stay text
  // here, which is why contesto_form accepts both kinds.
  for (const char* campo : {"immobile_id", "contratto_id", "categoria", "fornitore", "descrizione"}) {
    spesa[campo] = req.query.testo(campo);
  }
  // Kept only when it is a positive number; otherwise the key is absent and the form is that of an
  // ordinary new expense.
  if (auto id = leggi_intero(req.query.testo("movimento_id")); id && *id > 0) spesa["movimento_id"] = *id;
  // A date that is not valid ISO is dropped instead of being shown, so the key may be missing.
  if (std::string data = req.query.testo("data"); date::leggi_iso(data)) spesa["data"] = data;
  spesa["importo_form"] = importo_proposto(req.query.testo("importo"));
  Json ctx = contesto_form(req, db, spesa, std::nullopt);
  ctx["titolo"] = "Nuova spesa";
  ctx["nuova"] = true;
  ctx["url_salva"] = server::url_for("spese.salva");
  ctx["url_annulla"] = server::url_for("spese.lista");
  return server::render(req, "spese/form.html", std::move(ctx));
}

Risposta modifica(Richiesta& req) {
  auto& db = database::get_db();
  const long long id = req.id("spesa_id");
  auto riga = spese::carica(db, id);
  if (!riga) return non_trovata(req);
  Json spesa = riga->json();
  // The amount as the form's text sits under its own key beside the raw value; nuova fills the
  // same key, so one template serves both pages.
  spesa["importo_form"] = formato::importo_modulo(riga->reale("importo"));
  spesa["ripetibile"] = riga->intero("ripetibile") != 0;
  std::optional<long long> contratto;
  // The null check comes first so that an expense without a contract gives the picker no selection
  // rather than a number read from a null column.
  if (!riga->nullo("contratto_id")) contratto = riga->intero("contratto_id");
  Json ctx = contesto_form(req, db, spesa, contratto);
  ctx["titolo"] = "Spesa del " + formato::data_it(riga->testo("data"));
  // Passing spesa_id selects the update route of spese.salva; the new form builds the same
  // endpoint without it and gets the creating route.
  ctx["url_salva"] = server::url_for("spese.salva", {{"spesa_id", id}});
  // Cancelling returns to the list filtered on this expense's property.
  ctx["url_annulla"] = server::url_for("spese.lista", {}, {{"immobile_id", riga->testo("immobile_id")}});
  ctx["url_elimina"] = server::url_for("spese.elimina", {{"spesa_id", id}});
  if (!riga->nullo("serie_id")) {
    ctx["rate_serie"] = riga->intero("rate_serie");
    // Deleting the rest of the series is offered only if later instalments exist. The added one is
    // this expense itself: with 3 still to follow, the page announces 4 deletions. On the last
    // instalment only the plain delete remains.
    if (riga->intero("rate_successive") > 0) {
      ctx["rate_da_eliminare"] = riga->intero("rate_successive") + 1;
      ctx["url_elimina_serie"] = server::url_for("spese.elimina_serie", {{"spesa_id", id}});
    }
  }
  valori_allegati(ctx, db, ALLEGATI_SPESE, id);
  return server::render(req, "spese/form.html", std::move(ctx));
}

// Serves both save routes: an id in the path means update, its absence means create. That choice
// also decides which form a rejected submission returns to.
Risposta salva(Richiesta& req) {
  auto& db = database::get_db();
  auto da_aggiornare = id_facoltativo(req, "spesa_id");
  const std::string indietro = da_aggiornare ? server::url_for("spese.modifica", {{"spesa_id", *da_aggiornare}})
                                             : server::url_for("spese.nuova");
  auto letta = spese::leggi(req.form);
  // The fields are checked before anything is written, for both cases.
  if (!letta) return server::rifiuta(req, letta.fallimento(), indietro);
  if (da_aggiornare) {
    auto fatto = spese::aggiorna(db, *da_aggiornare, *letta);
    if (!fatto) return server::fallito_modulo(req, fatto.fallimento(), indietro, server::url_for("spese.lista"));
    req.flash("success", spese::AGGIORNATA);
    return server::redirect(server::url_for("spese.modifica", {{"spesa_id", *da_aggiornare}}));
  }
  // Reached only when creating, since an update has already returned: an edit never changes the
  // series. It is parsed before crea, so bad series fields leave nothing stored.
  auto serie = spese::leggi_serie(req.form);
  if (!serie) return server::rifiuta(req, serie.fallimento(), indietro);
  auto id = spese::crea(db, *letta, *serie);
  if (!id) return server::fallito_modulo(req, id.fallimento(), indietro, server::url_for("spese.lista"));
  std::string messaggio = spese::CREATA;
  // A single expense is a series of one and keeps the ordinary message; with 12 instalments the
  // text becomes "Serie di 12 spese registrata."
  if (serie->rate > 1) messaggio = "Serie di " + std::to_string(serie->rate) + " spese registrata.";
  // The receipt goes with the (first) expense saved.
  if (const server::FileCaricato* file = req.file("allegato")) {
    allegati::Caricamento c{file->nome_file, file->percorso, req.form.testo("descrizione_allegato")};
    // The upload has to follow crea because it needs the new id. The message mentions the receipt
    // only when it was really stored.
    if (allegati::carica(db, allegati::SPESA, *id, c) == allegati::EsitoCaricamento::CARICATO) {
      messaggio += " Ricevuta allegata.";
    }
  }
  req.flash("success", messaggio);
  return server::redirect(server::url_for("spese.modifica", {{"spesa_id", *id}}));
}

Risposta elimina(Richiesta& req) {
  if (!spese::elimina(database::get_db(), req.id("spesa_id"))) return non_trovata(req);
  req.flash("success", spese::ELIMINATA);
  return server::redirect(server::url_for("spese.lista"));
}

Risposta elimina_serie(Richiesta& req) {
  // The result is the number of expenses deleted. Zero is answered as not found, and one takes the
  // same message as a plain delete.
  const int n = spese::elimina_da_qui(database::get_db(), req.id("spesa_id"));
  if (n == 0) return non_trovata(req);
  req.flash("success", n == 1 ? std::string(spese::ELIMINATA) : std::to_string(n) + " spese della serie eliminate.");
  return server::redirect(server::url_for("spese.lista"));
}

// --- owners

Json righe_quote(const std::vector<comproprietari::Quota>& quote) {
  Json out = Json::array();
  for (const auto& q : quote) {
    // Shares are held as whole hundredths: 5000 is shown as "50", while 3333 goes through
    // numero_modulo as 33.33. Open-ended dates become empty fields.
    out.push_back({{"nome", q.nome},
                   {"codice_fiscale", q.codice_fiscale},
                   {"quota", q.centesimi % 100 == 0 ? std::to_string(q.centesimi / 100)
                                                    : formato::numero_modulo(static_cast<double>(q.centesimi) / 100)},
                   {"dal", q.dal.value_or("")},
                   {"al", q.al.value_or("")}});
  }
  return out;
}

// Draws the page for both the first visit and a rejected save: the caller supplies the rows, the
// errors and the HTTP status. The property is checked here, so comproprietari_form may pass on an
// id it has not verified.
Risposta pagina_comproprietari(Richiesta& req, long long immobile_id, Json righe, const Json& errori, int stato) {
  auto& db = database::get_db();
  auto immobile = immobili::carica(db, immobile_id);
  if (!immobile) return mancante(req, "Immobile non trovato.", "immobili.lista");
  const auto locatore = comproprietari::locatore(db);
  // The name "Locatore" counts as no name at all, so it is not offered as an owner. This row is
  // only a suggestion on the page; nothing is stored until the form is saved.
  if (righe.empty()) {
    // The landlord of the settings is one of the owners: the first row is theirs.
    righe.push_back({{"nome", locatore.nome == "Locatore" ? "" : locatore.nome},
                     {"codice_fiscale", locatore.codice_fiscale},
                     {"quota", ""},
                     {"dal", ""},
                     {"al", ""}});
  }
  // Three blank rows always follow, leaving room for more owners: two stored ones give a page of
  // five rows.
  for (int i = 0; i < 3; ++i) righe.push_back({{"nome", ""}, {"codice_fiscale", ""}, {"quota", ""}, {"dal", ""}, {"al", ""}});
  // Numbering waits until the blank rows are in, so they too get their number, counted from 1.
  int n = 0;
  for (auto& r : righe) r["n"] = ++n;
  Json ctx;
  ctx["titolo"] = "Proprietari di " + immobile->testo("nome");
  ctx["righe"] = std::move(righe);
  ctx["errori"] = errori;
  ctx["ci_sono_errori"] = !errori.empty();
  ctx["locatore"] = {{"nome", locatore.nome}, {"codice_fiscale", locatore.codice_fiscale}};
  ctx["url_salva"] = server::url_for("spese.salva_comproprietari", {{"immobile_id", immobile_id}});
  ctx["url_immobile"] = url_se_esiste("immobili.dettaglio", {{"immobile_id", immobile_id}});
  ctx["url_script_pagina"] = script();
  ctx["url_css_spese"] = css();
  return server::render(req, "spese/comproprietari.html", std::move(ctx), stato);
}

Risposta comproprietari_form(Richiesta& req) {
  const long long id = req.id("immobile_id");
  return pagina_comproprietari(req, id, righe_quote(comproprietari::di(database::get_db(), id)), Json::array(), 200);
}

Risposta salva_comproprietari(Richiesta& req) {
  auto& db = database::get_db();
  const long long id = req.id("immobile_id");
  if (!immobili::carica(db, id)) {
    return mancante(req, "Immobile non trovato.", "immobili.lista");
  }
  auto quote = comproprietari::leggi(req.form);
  // Joins two possible failures in one result: if the form does not parse, its error is passed on
  // and salva never runs. The branch below then handles bad fields and a refused save alike.
  Esito<void> salvato = quote ? comproprietari::salva(db, id, *quote) : quote.inoltra<void>();
  if (!salvato) {
    // Shown again as typed, with what is wrong, so that nothing typed is lost.
    Json righe = Json::array();
    // The columns arrive as parallel lists, one entry per row, and the index ties a row together.
    const auto nomi = req.form.tutti("nome"), codici = req.form.tutti("codice_fiscale"), q = req.form.tutti("quota"),
               dal = req.form.tutti("dal"), al = req.form.tutti("al");
    // Columns may differ in length, so an index past the end reads as empty instead of going out
    // of bounds.
    auto campo = [](const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); };
    // The list of names sets the number of rows; entries of other columns beyond it are not shown
    // again.
    for (size_t i = 0; i < nomi.size(); ++i) {
      // Wholly blank rows are dropped, because the page adds three of its own; otherwise they
      // would pile up with each rejected attempt. If nothing remains, the page starts again from
      // the landlord's row.
      if (trim(campo(nomi, i) + campo(codici, i) + campo(q, i) + campo(dal, i) + campo(al, i)).empty()) continue;
      righe.push_back({{"nome", campo(nomi, i)},
                       {"codice_fiscale", campo(codici, i)},
                       {"quota", campo(q, i)},
                       {"dal", campo(dal, i)},
                       {"al", campo(al, i)}});
    }
    return pagina_comproprietari(req, id, std::move(righe), server::errori_modulo(salvato.fallimento()), 422);
  }
  // Saving an empty list is valid: it means the property belongs to the landlord alone, and the
  // message says so.
  req.flash("success", quote->empty() ? "Nessun comproprietario: l'immobile è interamente del locatore."
                                      : "Quote di possesso salvate.");
  const std::string dettaglio = url_se_esiste("immobili.dettaglio", {{"immobile_id", id}});
  // The property's page may have no route, in which case the text is empty and the user returns to
  // the owners form.
  return server::redirect(dettaglio.empty() ? server::url_for("spese.comproprietari", {{"immobile_id", id}}) : dettaglio);
}

// --- the charges statement

struct SceltaOneri {
  // Unset until a contract is picked: the page then shows only the menus, and the PDF route
  // answers not found.
  std::optional<long long> contratto_id;
  int anno = 0;
};
// Read by both the page and the PDF route, so the same query leads both to the same contract and
// year.
SceltaOneri scelta_oneri(const Richiesta& req) {
  SceltaOneri s;
  if (auto v = leggi_intero(req.query.testo("contratto_id")); v && *v > 0) s.contratto_id = *v;
  auto a = leggi_intero(req.query.testo("anno"));
  // The statement defaults to last year, unlike the list, and zero is not accepted since it needs
  // one definite year: in 2025 both "0" and "abc" give 2024. salva_oneri repeats this rule and
  // must stay in step with it.
  s.anno = a && *a >= 1 && *a <= 9998 ? static_cast<int>(*a) : anno_corrente() - 1;
  return s;
}

// Without export_ the link leads to the statement page; with it, to the PDF route. The value
// travels in the query, where oneri_pdf looks for "pdf-path".
std::string url_oneri(long long contratto_id, int anno, const char* export_ = nullptr) {
  std::vector<std::pair<std::string, std::string>> q{{"contratto_id", std::to_string(contratto_id)},
                                                     {"anno", std::to_string(anno)}};
  if (export_) q.emplace_back("export", export_);
  return server::url_for(export_ ? "spese.oneri_pdf" : "spese.oneri", {}, q);
}

Risposta oneri(Richiesta& req) {
  auto& db = database::get_db();
  const auto s = scelta_oneri(req);
  std::vector<std::pair<std::string, std::string>> voci;
  for (const auto& r : spese::contratti_da_scegliere(db)) voci.emplace_back(r.testo("id"), r.testo("etichetta"));
  Json ctx;
  ctx["titolo"] = "Rendiconto degli oneri accessori";
  ctx["contratti"] = server::opzioni(voci, s.contratto_id ? std::to_string(*s.contratto_id) : "");
  ctx["ci_sono_contratti"] = !voci.empty();
  ctx["anni"] = opzioni_anni(s.anno, false);
  ctx["url_oneri"] = server::url_for("spese.oneri");
  ctx["url_lista"] = server::url_for("spese.lista");
  ctx["url_css_spese"] = css();
  // With no contract chosen the "conguaglio" key stays absent, and the page is drawn with its
  // menus only.
  if (s.contratto_id) {
    auto c = oneri::calcola(db, *s.contratto_id, s.anno);
    if (!c) return mancante(req, oneri::CONTRATTO_NON_TROVATO, "spese.oneri");
    const auto d = oneri::documento(*c);
    Json righe = Json::array();
    for (const auto& r : d.righe) righe.push_back({{"celle", report::testi(r)}});
    // The balance is shown without its sign and two flags give its direction: -120 appears as 120
    // with a_favore set, 120 sets a_carico, and zero sets neither. The payments on account appear
    // twice, once as form text and once as an amount in euro. ci_sono_righe reads d.righe because
    // the local righe is moved in the same expression.
    ctx["conguaglio"] = {{"titolo", d.titolo},
                         {"sottotitolo", d.sottotitolo},
                         {"intestazioni", d.intestazioni},
                         {"righe", std::move(righe)},
                         {"ci_sono_righe", !d.righe.empty()},
                         {"totale", formato::euro(c->totale)},
                         {"note", d.note},
                         {"percentuale", formato::numero_modulo(c->ripartizione.percentuale)},
                         {"per_giorni", c->ripartizione.per_giorni},
                         {"giorni", c->giorni_contratto},
                         {"giorni_anno", c->giorni_anno},
                         {"acconti", formato::importo_modulo(c->acconti)},
                         {"acconti_euro", formato::euro(c->acconti)},
                         {"quota", formato::euro(c->quota_inquilino)},
                         {"saldo", formato::euro(c->saldo < 0 ? -c->saldo : c->saldo)},
                         {"a_carico", c->saldo > 0},
                         {"a_favore", c->saldo < 0},
                         {"url_salva", server::url_for("spese.salva_oneri", {{"contratto_id", *s.contratto_id}},
                                                       {{"anno", std::to_string(s.anno)}})},
                         {"url_pdf", url_oneri(*s.contratto_id, s.anno, "pdf")},
                         {"url_pdf_apri", url_oneri(*s.contratto_id, s.anno, "pdf-path")},
                         {"url_spese", server::url_for("spese.lista", {}, {{"anno", std::to_string(s.anno)}})}};
  }
  return server::render(req, "spese/oneri.html", std::move(ctx));
}

Risposta oneri_pdf(Richiesta& req) {
  const auto s = scelta_oneri(req);
  if (!s.contratto_id) return mancante(req, oneri::CONTRATTO_NON_TROVATO, "spese.oneri");
  auto c = oneri::calcola(database::get_db(), *s.contratto_id, s.anno);
  if (!c) return mancante(req, oneri::CONTRATTO_NON_TROVATO, "spese.oneri");
  const auto d = oneri::documento(*c);
  // The name depends only on contract and year, for example rendiconto_oneri_7_2024.pdf, so
  // generating the same statement again targets the same path.
  const fs::path file = config::percorsi().EXPORT_DIR / ("rendiconto_oneri_" + std::to_string(*s.contratto_id) + "_" +
                                                         std::to_string(s.anno) + ".pdf");
  if (req.query.testo("export") == "pdf-path") {
    // For "pdf-path" the document is opened through the desktop and the browser gets JSON instead
    // of the file. The lambda captures file and d by reference, so it must run before this handler
    // returns.
    return server::documento_json([&] { return Esito<fs::path>(report_pdf::genera_report_pdf(file, d)); },
                                  desktop::apri_file, PDF_NON_SCRITTO);
  }
  auto scritto = report_pdf::genera_report_pdf(file, d);
  return server::send_file(scritto, scritto.filename().string(), false, "application/pdf");
}

Risposta salva_oneri(Richiesta& req) {
  const long long id = req.id("contratto_id");
  // The year comes from the query, not from the form fields, because the page puts it in the
  // address it posts to.
  auto a = leggi_intero(req.query.testo("anno"));
  const int anno = a && *a >= 1 && *a <= 9998 ? static_cast<int>(*a) : anno_corrente() - 1;
  const std::string pagina = url_oneri(id, anno);
  // Both fields are read before the verdict is asked for, so one answer can report errors in
  // either or both of them.
  controlli::Verifica v(req.form);
  const auto percentuale = v.percentuale("percentuale", "Quota dell'inquilino");
  // Payments left out count as zero.
  const double acconti = v.importo("acconti", "Acconti versati").value_or(0.0);
  if (!v.ok()) return server::fallito_verso(req, Errori{std::move(v.messaggi())}, pagina);
  // Without a percentage the tenant bears the full 100. The per-day split is on whenever its field
  // arrives with some text, whatever that text is.
  oneri::Ripartizione r{percentuale.value_or(100), !req.form.testo("per_giorni").empty()};
  auto fatto = oneri::salva(database::get_db(), id, anno, r, acconti);
  if (!fatto) return server::fallito_verso(req, fatto.fallimento(), pagina);
  req.flash("success", "Rendiconto aggiornato.");
  // Back to the same contract and year, where the page computes the statement again from the saved
  // values.
  return server::redirect(pagina);
}

}  // namespace

// Lets another page show a property's owners: it adds its keys to the caller's context and leaves
// the rest of it alone.
void valori_comproprietari(Json& ctx, Connessione& db, long long immobile_id) {
  const auto quote = comproprietari::di(db, immobile_id);
  Json righe = Json::array();
  for (const auto& q : quote) {
    // A missing start reads "dall'inizio", and the end is added only when there is one, so an
    // owner with neither date is simply "dall'inizio".
    std::string periodo = q.dal ? "dal " + formato::data_it(*q.dal) : "dall'inizio";
    if (q.al) periodo += " al " + formato::data_it(*q.al);
    righe.push_back({{"nome", q.nome},
                     {"codice_fiscale", q.codice_fiscale},
                     {"quota", comproprietari::testo_quota(q.centesimi)},
                     {"periodo", periodo}});
  }
  // Read before the move on the next line, which empties righe.
  ctx["ci_sono_comproprietari"] = !righe.empty();
  ctx["comproprietari"] = std::move(righe);
  // Set even when co-owners exist; the template can use it for a property that has none.
  ctx["locatore_intero"] = comproprietari::locatore(db).nome;
  ctx["url_comproprietari"] = url_se_esiste("spese.comproprietari", {{"immobile_id", immobile_id}});
  ctx["url_spese_immobile"] = url_se_esiste("spese.lista", {{"immobile_id", immobile_id}});
}

// The first argument, prefixed by the group, is the endpoint name used in the url_for calls above,
// and the names in angle brackets are those the handlers pass to req.id: renaming one means
// changing both sides. "salva" is registered twice, with and without an id, and only the creating
// route is wrapped in una_volta.
void registra_spese(server::App& app) {
  app.gruppo("spese", "/spese")
      .get("lista", "/", lista)
      .get("nuova", "/nuova", nuova)
      .post("salva", "/salva", server::una_volta(salva))
      .get("oneri", "/oneri", oneri)
      .azione_desktop("oneri_pdf", "/oneri/pdf", oneri_pdf)
      .post("salva_oneri", "/oneri/<int:contratto_id>", salva_oneri)
      .get("comproprietari", "/immobili/<int:immobile_id>/proprietari", comproprietari_form)
      .post("salva_comproprietari", "/immobili/<int:immobile_id>/proprietari", salva_comproprietari)
      .get("modifica", "/<int:spesa_id>", modifica)
      .post("salva", "/<int:spesa_id>/salva", salva)
      .post("elimina", "/<int:spesa_id>/elimina", elimina)
      .post("elimina_serie", "/<int:spesa_id>/elimina-serie", elimina_serie);
  registra_allegati(app, ALLEGATI_SPESE);
}

}  // namespace velmora::routes
