// Pages of the banca group: importing a statement (with the columns of a CSV
// or XLSX export checked first), the queue of movements with their proposed
// matches, confirming one, ignoring a movement, sending one to the expenses.
#include <algorithm>

#include "velmora/database.h"
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/routes/comune.h"
#include "velmora/routes/routes.h"
#include "velmora/services/banca.h"
#include "velmora/services/banca_abbinamenti.h"
#include "velmora/services/banca_lettori.h"
#include "velmora/services/banca_mappatura.h"
#include "velmora/testo.h"

namespace velmora::routes {

using server::Json;
using server::Richiesta;
using server::Risposta;

namespace {

namespace b = velmora::banca;

constexpr long long PER_PAGINA = 50;
// A year of movements of a busy account is a few megabytes: more is no statement.
constexpr std::uintmax_t MASSIMO_FILE = 20u << 20;

// The latest imports the bank page lists.
constexpr long long IMPORTAZIONI_MOSTRATE = 20;

std::string url_indice() { return server::url_for("banca.index"); }

// "21/03/2026 09:30" for a stored "2026-03-21 09:30:00".
std::string data_e_ora(const std::string& istante) {
  // The first ten characters are the date and positions 11 to 15 the hours and minutes. A text too
  // short to hold the time gives the date alone.
  std::string s = formato::data_it(istante.substr(0, 10));
  if (istante.size() >= 16) s += " " + istante.substr(11, 5);
  return s;
}

// The expense form of the expenses' page group, filled from the movement.
std::string url_spesa(const Riga& m) {
  // The form takes a positive figure: a movement of -45.50 is offered as an expense of 45.50.
  // json_movimento builds this link only for money going out.
  const double importo = std::fabs(m.reale("importo"));
  std::vector<std::pair<std::string, std::string>> query = {
      {"movimento_id", std::to_string(m.intero("id"))},
      {"data", m.testo("data")},
      {"importo", formato::importo_modulo(importo)},
      {"fornitore", m.testo("controparte")},
      {"descrizione", m.testo("descrizione")}};
  return server::url_for("spese.nuova", Json::object(), query);
}

Json json_proposta(const b::Proposta& p, long long movimento_id) {
  Json ids = Json::array();
  // The ids are instalments or stays according to the proposal's type. The "tipo" value below
  // makes the same choice, and conferma reads it to know which of the two the posted ids are, so
  // they must stay in step.
  for (long long id : p.tipo == b::Proposta::Tipo::RATE ? p.pagamenti : p.soggiorni) ids.push_back(id);
  return {{"titolo", p.titolo},
          {"motivi", p.motivi},
          {"rate", p.tipo == b::Proposta::Tipo::RATE},
          {"tipo", p.tipo == b::Proposta::Tipo::RATE ? "rate" : "soggiorni"},
          {"parziale", p.parziale},
          {"ids", ids},
          {"url_conferma", server::url_for("banca.conferma", {{"movimento_id", movimento_id}})}};
}

// The platform's unpaid stays a payout may cover, each with its figures, for
// the landlord to tick; the sum is checked on confirmation.
Json json_soggiorni_a_mano(Connessione& db, const Riga& m, const b::Piattaforma& piattaforma) {
  Json scelte = Json::array();
  for (const auto& s : b::soggiorni_da_pagare(db, piattaforma.codice, m.testo("data"))) {
    const std::string commissione = s.commissione ? formato::euro(*s.commissione) : "non indicata";
    std::string cifre = "lordo " + formato::euro(s.lordo) + " − commissione " + commissione + " − ritenuta " +
                        formato::euro(s.ritenuta);
    // A gross of 500 with 75 commission and 105 withheld ends in "= 320". When the commission is
    // not known there is no net to show, so the line stops at the withheld amount.
    if (s.commissione) cifre += " = " + formato::euro(s.lordo - *s.commissione - s.ritenuta);
    scelte.push_back({{"id", s.id}, {"testo", s.testo}, {"cifre", std::move(cifre)}});
  }
  // Entries are evaluated from left to right, so the emptiness of scelte has to be read before the
  // list is moved out. The other order would report no stays every time.
  return {{"piattaforma", piattaforma.nome},
          {"ci_sono_soggiorni", !scelte.empty()},
          {"scelte", std::move(scelte)},
          {"url_conferma", server::url_for("banca.conferma", {{"movimento_id", m.intero("id")}})}};
}

Json json_movimento(Connessione& db, const Riga& m, const std::map<long long, std::vector<b::Proposta>>& proposte) {
  const long long id = m.intero("id");
  const double importo = m.reale("importo");
  // Amounts in another currency keep their code: -1234.5 in USD is shown as "-1.234,50 USD". Such
  // movements also get no list for matching by hand further down.
  const bool euro = m.testo("divisa") == "EUR";
  Json j = {{"id", id},
            {"data", server::filtro_data_it(m.testo("data"))},
            {"valuta", m.nullo("data_valuta") ? "" : server::filtro_data_it(m.testo("data_valuta"))},
            {"importo", euro ? formato::euro(importo) : raggruppa_migliaia(decimali_fissi(importo, 2)) + " " + m.testo("divisa")},
            {"entrata", importo > 0},
            {"in_euro", euro},
            {"divisa", m.testo("divisa")},
            {"controparte", m.testo("controparte")},
            {"iban", m.testo("iban")},
            {"descrizione", m.testo("descrizione")},
            {"riferimento", m.testo("riferimento")},
            {"url_ignora", server::url_for("banca.ignora", {{"movimento_id", id}})}};
  if (importo < 0) j["url_spesa"] = url_spesa(m);
  Json lista = Json::array();
  if (auto it = proposte.find(id); it != proposte.end()) {
    for (const auto& p : it->second) lista.push_back(json_proposta(p, id));
  }
  // Read now because the list is moved into j just below, and the test for matching by hand still
  // needs the answer.
  const bool ha_proposte = !lista.empty();
  j["ha_proposte"] = ha_proposte;
  j["proposte"] = std::move(lista);
  // Money in that no proposal explains: the landlord may name the stays of a
  // platform's payout, or the instalment.
  if (importo > 0 && euro && !ha_proposte) {
    // Once a platform is recognised the function returns, so its payout offers stays and never the
    // instalments, even when no stay is left to tick.
    if (auto piattaforma = b::piattaforma_del_bonifico(m)) {
      j["a_mano_soggiorni"] = json_soggiorni_a_mano(db, m, *piattaforma);
      return j;
    }
    Json scelte = Json::array();
    for (const auto& [rata, testo] : b::rate_vicine(db, m.testo("data"))) scelte.push_back({{"id", rata}, {"testo", testo}});
    // With nothing to choose from, a_mano is left out altogether instead of being sent with an
    // empty list.
    if (!scelte.empty()) {
      j["a_mano"] = {{"scelte", std::move(scelte)},
                     {"url_conferma", server::url_for("banca.conferma", {{"movimento_id", id}})}};
    }
  }
  return j;
}

// A state that is none of the three named here is shown as still to be matched. The labels are
// string literals, so the returned pointer stays valid.
const char* etichetta_stato(std::string_view stato) {
  if (stato == b::ABBINATO) return "Abbinato";
  if (stato == b::IGNORATO) return "Ignorato";
  if (stato == b::SPESA) return "Registrato come spesa";
  return "Da abbinare";
}

Risposta index(Richiesta& req) {
  auto& db = database::get_db();
  // The count of the whole queue comes first because the paging is worked out from it. Rows are
  // then read for one page, and proposals are sought for those rows alone.
  const long long totale = b::quanti_in_coda(db);
  auto pagina = server::paginazione(req, totale, PER_PAGINA);
  const auto righe = b::in_coda(db, pagina.righe, pagina.salta);
  const auto proposte = b::proponi(db, righe);
  Json movimenti = Json::array();
  for (const auto& m : righe) movimenti.push_back(json_movimento(db, m, proposte));

  Json fatti = Json::array();
  for (const auto& m : b::sistemati(db, 20)) {
    Json j = {{"data", server::filtro_data_it(m.testo("data"))},
              {"importo", formato::euro(m.reale("importo"))},
              {"controparte", m.testo("controparte")},
              {"descrizione", m.testo("descrizione")},
              {"stato", etichetta_stato(m.testo("stato"))},
              {"motivo", m.testo("motivo")}};
    // Only ignored movements get the link that puts them back in the queue; matched ones and those
    // recorded as expenses are listed without it.
    if (m.testo("stato") == b::IGNORATO) {
      j["url_rimetti"] = server::url_for("banca.rimetti", {{"movimento_id", m.intero("id")}});
    }
    fatti.push_back(std::move(j));
  }
  Json banche = Json::array();
  for (const auto& n : b::banche(db)) banche.push_back(n);
  Json storico = Json::array();
  for (const auto& r : b::importazioni(db, IMPORTAZIONI_MOSTRATE)) {
    storico.push_back({{"quando", data_e_ora(r.testo("data_importazione"))},
                       {"banca", r.testo("banca")},
                       {"nome_file", r.testo("nome_file")},
                       {"aggiunti", raggruppa_migliaia(std::to_string(r.intero("movimenti")))},
                       {"gia_presenti", raggruppa_migliaia(std::to_string(r.intero("gia_presenti")))}});
  }

  // Each "ci_sono" flag stands before the entry that moves its list away, and must stay there: a
  // list already moved would count as empty.
  Json ctx = {{"titolo", "Banca"},
              {"url_importa", server::url_for("banca.importa")},
              {"banche", std::move(banche)},
              {"quanti", totale},
              {"ci_sono", !movimenti.empty()},
              {"movimenti", std::move(movimenti)},
              {"ci_sono_sistemati", !fatti.empty()},
              {"ci_sono_importazioni", !storico.empty()},
              {"importazioni", std::move(storico)},
              {"sistemati", std::move(fatti)},
              {"url_css_pagina", server::url_for("static", {{"filename", "css/banca.css"}})}};
  ctx["paginazione"] = std::move(pagina.valori);
  return server::render(req, "banca/index.html", std::move(ctx));
}

// The message of an import: what was added, what was there already, what has a proposal.
std::string messaggio_importazione(const b::Importato& i, size_t con_proposta) {
  auto n = [](size_t x) { return raggruppa_migliaia(std::to_string(x)); };
  // Only exactly one takes the singular, so zero reads "Importati 0 movimenti". With 12 added, 1
  // already there and 3 with a proposal the text is "Importati 12 movimenti; 1 era già presente.
  // Abbinamenti proposti per 3 movimenti."
  std::string s = i.aggiunti == 1 ? "Importato 1 movimento" : "Importati " + n(i.aggiunti) + " movimenti";
  if (i.gia_presenti > 0) s += i.gia_presenti == 1 ? "; 1 era già presente" : "; " + n(i.gia_presenti) + " erano già presenti";
  s += ".";
  if (i.aggiunti == 0) s += " Nessun movimento nuovo.";
  if (con_proposta > 0) s += " Abbinamenti proposti per " + n(con_proposta) + (con_proposta == 1 ? " movimento." : " movimenti.");
  if (i.non_euro > 0) s += " " + n(i.non_euro) + " in valuta diversa dall'euro: elencati, non abbinati.";
  return s;
}

// Both ways of importing end here: importa for camt.053 and OFX, importa_colonne for tables whose
// columns were checked.
Risposta importato(Richiesta& req, const b::Importato& i) {
  auto& db = database::get_db();
  const auto nuovi = b::dell_importazione(db, i.importazione_id);
  // The proposals are keyed by movement id, so the size of the map counts movements and not
  // proposals.
  req.flash("success", messaggio_importazione(i, b::proponi(db, nuovi, 1).size()));
  return server::redirect(url_indice());
}

// Takes one of two paths by format. camt.053 and OFX statements are read and imported within this
// request. CSV and XLSX tables are stored instead, and the landlord is sent to the columns page,
// from which importa_colonne finishes the work.
Risposta importa(Richiesta& req) {
  auto& db = database::get_db();
  const server::FileCaricato* file = req.file("file");
  if (!file || file->dimensione == 0) {
    return server::rifiuta(req, b::rifiuto_file("Scegli il file dell'estratto conto da importare."), url_indice());
  }
  // The size is checked before leggi() brings the content into memory. The limit is 20 * 1024 *
  // 1024 = 20,971,520 bytes, and a file of exactly that size still passes.
  if (file->dimensione > MASSIMO_FILE) {
    return server::rifiuta(req, b::rifiuto_file("Il file è troppo grande per un estratto conto (più di 20 MB)."),
                           url_indice());
  }
  // For a table this name is kept with the upload, and it is also what the chosen columns are
  // later remembered under.
  const std::string banca = abbrevia(trim(req.form.testo("banca")), 80);
  const std::string contenuto = file->leggi();
  const b::Formato formato = b::riconosci(file->nome_file, contenuto);
  if (formato == b::Formato::CAMT053 || formato == b::Formato::OFX) {
    auto estratto = formato == b::Formato::CAMT053 ? b::leggi_camt053(contenuto) : b::leggi_ofx(contenuto);
    if (!estratto) return server::rifiuta(req, estratto.fallimento(), url_indice());
    return importato(req, b::importa(db, *estratto, banca, file->nome_file));
  }
  // This has to come before the tables are read, because the line after it treats whatever is not
  // XLSX as CSV.
  if (formato == b::Formato::SCONOSCIUTO) {
    return server::rifiuta(req,
                           b::rifiuto_file("Formato non riconosciuto: importa un estratto camt.053 (XML), OFX, CSV o XLSX."),
                           url_indice());
  }
  auto tabella = formato == b::Formato::XLSX ? b::leggi_xlsx(contenuto) : b::leggi_csv(contenuto);
  if (!tabella) return server::rifiuta(req, tabella.fallimento(), url_indice());
  // The columns page and the final import are separate requests, so the parsed table is stored as
  // JSON and both read it from there. The id returned here is what links them.
  const long long id = b::salva_caricamento(db, {0, banca, file->nome_file, b::codice(formato), b::in_json(*tabella)});
  return server::redirect(server::url_for("banca.colonne", {{"caricamento_id", id}}));
}

// The table's row at a line of the file (the header's line as the page shows
// it: blank lines are not rows), or nothing.
std::optional<size_t> riga_alla_linea(const b::Tabella& t, std::string_view testo) {
  auto n = leggi_intero(testo);
  // Zero and negative numbers must go before the cast to size_t, which would turn -1 into a huge
  // line number.
  if (!n || *n < 1) return std::nullopt;
  for (size_t i = 0; i < t.numeri.size(); ++i) {
    if (t.numeri[i] >= static_cast<size_t>(*n)) return i;
  }
  return std::nullopt;
}

// The query field that brings the landlord's own columns back to the columns page.
constexpr const char* CAMPO_SCELTE = "scelte";

// The columns page with the mapping the landlord sent, for a refused import.
std::string url_colonne_scelte(long long caricamento_id, size_t linea_intestazione, const b::Mappatura& m) {
  std::vector<std::pair<std::string, std::string>> query = {{"intestazione", std::to_string(linea_intestazione)},
                                                            {CAMPO_SCELTE, "1"}};
  for (size_t k = 0; k < b::N_RUOLI; ++k) {
    const auto ruolo = static_cast<b::Ruolo>(k);
    // A negative column means that the role has none, so it is left out of the query. Column 0 is
    // a real column and must be kept.
    if (m[ruolo] >= 0) query.emplace_back(b::campo(ruolo), std::to_string(m[ruolo]));
  }
  return server::url_for("banca.colonne", {{"caricamento_id", caricamento_id}}, query);
}

// The mapping shown comes from one of three places: the query, when a refused import sends the
// landlord's choices back; the columns remembered for this bank; or a proposal made from the
// table. Choosing another header row replaces the last two with a proposal made from that row.
Risposta colonne(Richiesta& req) {
  auto& db = database::get_db();
  auto c = b::caricamento(db, req.id("caricamento_id"));
  // importa_colonne deletes the upload once its import has succeeded, so going back to this page
  // afterwards ends here.
  if (!c) return mancante(req, "Il file caricato non c'è più: importalo di nuovo.", "banca.index");
  const b::Tabella t = b::tabella_da_json(c->righe_json);
  // Back from a refused import: the columns as the landlord chose them, to be corrected.
  const bool gia_scelte = req.query.ha(CAMPO_SCELTE);
  // Remembered columns are not looked up when the landlord's own come back, which also keeps the
  // page from presenting those as remembered.
  const auto ricordata = gia_scelte ? std::nullopt : b::ricordata(db, c->banca, t);
  b::Mappatura m = ricordata ? *ricordata : b::proponi(t);
  if (gia_scelte) {
    // If the header line in the query cannot be resolved to a row, the header row of the proposal
    // is kept.
    m = b::da_modulo(req.query, riga_alla_linea(t, req.query.testo("intestazione")).value_or(m.intestazione));
  } else if (auto riga = riga_alla_linea(t, req.query.testo("intestazione")); riga && *riga != m.intestazione) {
    // Another header row chosen: its names propose the columns again.
    b::Tabella da_li;
    // The proposal gets a table of just the chosen row, so no other row can be taken for the
    // header.
    da_li.righe.assign(t.righe.begin() + static_cast<long>(*riga), t.righe.begin() + static_cast<long>(*riga) + 1);
    m = b::proponi(da_li);
    // The proposal's header index refers to the one-row table, so it is set to the row's place in
    // the full one.
    m.intestazione = *riga;
  }
  // The header row may come from a remembered mapping, so it is limited to the rows this file has.
  // The table must have at least one row, or size() - 1 would wrap around.
  const auto& intestazione = t.righe[std::min(m.intestazione, t.righe.size() - 1)];
  size_t larghezza = 0;
  // Rows can differ in length. The widest one sets the number of columns, so that data beyond the
  // end of the header can still be chosen.
  for (const auto& r : t.righe) larghezza = std::max(larghezza, r.size());
  Json ruoli = Json::array();
  for (size_t k = 0; k < b::N_RUOLI; ++k) {
    const auto ruolo = static_cast<b::Ruolo>(k);
    Json scelte = Json::array();
    scelte.push_back({{"valore", ""}, {"testo", "— nessuna —"}, {"selezionato", m[ruolo] < 0}});
    for (size_t col = 0; col < larghezza; ++col) {
      // A blank or absent header cell is named by position counted from one, while the option's
      // value counts from zero: the third column shows as "colonna 3" with value 2.
      const std::string nome = col < intestazione.size() && !trim(intestazione[col]).empty() ? trim(intestazione[col])
                                                                                               : "colonna " + std::to_string(col + 1);
      scelte.push_back({{"valore", std::to_string(col)}, {"testo", nome}, {"selezionato", m[ruolo] == static_cast<int>(col)}});
    }
    ruoli.push_back({{"campo", b::campo(ruolo)}, {"etichetta", b::etichetta(ruolo)}, {"scelte", std::move(scelte)},
                     {"obbligatorio", ruolo == b::Ruolo::DATA}});
  }
  Json anteprima = Json::array();
  // The preview holds at most seven rows, the header and the six after it: with the header at
  // index 2, rows 2 to 8.
  for (size_t i = m.intestazione; i < t.righe.size() && i < m.intestazione + 7; ++i) {
    Json celle = Json::array();
    // Short rows are filled up with empty cells so that the columns stay aligned.
    for (size_t col = 0; col < larghezza; ++col) celle.push_back(col < t.righe[i].size() ? t.righe[i][col] : "");
    anteprima.push_back({{"numero", t.numeri[i]}, {"celle", std::move(celle)}, {"intestazione", i == m.intestazione}});
  }
  Json ctx = {{"titolo", "Colonne dell'estratto conto"},
              {"nome_file", c->nome_file},
              {"banca", c->banca},
              {"ricordata", ricordata.has_value()},
              {"colonne_scelte", gia_scelte},
              {"righe_file", t.righe.size()},
              {"intestazione", t.numeri[std::min(m.intestazione, t.righe.size() - 1)]},
              {"ruoli", std::move(ruoli)},
              {"anteprima", std::move(anteprima)},
              {"url_importa", server::url_for("banca.importa_colonne", {{"caricamento_id", c->id}})},
              {"url_colonne", server::url_for("banca.colonne", {{"caricamento_id", c->id}})},
              {"url_annulla", url_indice()},
              {"url_script_pagina", server::url_for("static", {{"filename", "js/banca.js"}})},
              {"url_css_pagina", server::url_for("static", {{"filename", "css/banca.css"}})}};
  return server::render(req, "banca/colonne.html", std::move(ctx));
}

Risposta importa_colonne(Richiesta& req) {
  auto& db = database::get_db();
  const long long id = req.id("caricamento_id");
  auto c = b::caricamento(db, id);
  if (!c) return mancante(req, "Il file caricato non c'è più: importalo di nuovo.", "banca.index");
  const b::Tabella t = b::tabella_da_json(c->righe_json);
  // The form gives a line of the file while the mapping needs a row index. A line that cannot be
  // resolved falls back to the first row.
  const size_t intestazione = riga_alla_linea(t, req.form.testo("intestazione")).value_or(0);
  const b::Mappatura m = b::da_modulo(req.form, intestazione);
  // Prepared before the mapping is applied, so that a refusal leads back to the same choices. The
  // row index becomes a file line again, because colonne expects one.
  const std::string indietro = url_colonne_scelte(id, t.numeri[intestazione], m);
  auto estratto = b::applica(t, m, c->formato);
  if (!estratto) return server::fallito_verso(req, estratto.fallimento(), indietro);
  // The movements, the remembered columns and the removal of the upload are committed together, so
  // the upload does not disappear without its movements being stored. The message is worked out
  // after the commit.
  Transazione tx(db);
  const auto esito = b::importa(db, *estratto, c->banca, c->nome_file);
  b::ricorda(db, c->banca, t, m);
  b::elimina_caricamento(db, id);
  tx.commit();
  return importato(req, esito);
}

// Collects the repeated "id" fields of a confirmation in the order sent. Values that are not
// positive whole numbers are dropped without a message, so the list can be shorter than what was
// posted, or empty.
std::vector<long long> ids(const server::Campi& form) {
  std::vector<long long> v;
  for (const auto& s : form.tutti("id")) {
    if (auto n = leggi_intero(s); n && *n > 0) v.push_back(*n);
  }
  return v;
}

Risposta conferma(Richiesta& req) {
  auto& db = database::get_db();
  const long long id = req.id("movimento_id");
  const auto scelti = ids(req.form);
  // Any "tipo" other than "soggiorni", a missing one included, is confirmed as instalments. Only
  // instalments can ask for a receipt, and any text in genera_ricevuta counts as yes.
  auto esito = req.form.testo("tipo") == "soggiorni"
                   ? b::conferma_soggiorni(db, id, scelti)
                   : b::conferma_rate(db, id, scelti, !req.form.testo("genera_ricevuta").empty());
  if (!esito) return server::rifiuta(req, esito.fallimento(), url_indice());
  req.flash("success", esito->messaggio);
  // The match is already confirmed at this point. A receipt that could not be made is reported
  // beside the success message, one error for each, and does not undo it.
  for (const auto& e : esito->errori_ricevuta) req.flash("error", "Ricevuta non generata: " + e);
  return server::redirect_back(req, url_indice());
}

Risposta ignora(Richiesta& req) {
  auto esito = b::ignora(database::get_db(), req.id("movimento_id"), req.form.testo("motivo"));
  if (!esito) return server::rifiuta(req, esito.fallimento(), url_indice());
  req.flash("success", "Movimento ignorato.");
  return server::redirect_back(req, url_indice());
}

// The counterpart of ignora. The index page links here only from ignored movements, but the
// request may name any id, so it is the service that accepts or refuses.
Risposta rimetti(Richiesta& req) {
  auto esito = b::rimetti_in_coda(database::get_db(), req.id("movimento_id"));
  if (!esito) return server::rifiuta(req, esito.fallimento(), url_indice());
  req.flash("success", "Movimento rimesso tra quelli da abbinare.");
  return server::redirect_back(req, url_indice());
}

}  // namespace

// The first argument of each route is the name that url_for uses after "banca.", and the names in
// the paths are those the handlers pass to req.id, so a change to either must be made in both
// places. The columns page and its import share one path and differ only by method.
void registra_banca(server::App& app) {
  app.gruppo("banca", "/banca")
      .get("index", "/", index)
      .post("importa", "/importa", importa)
      .get("colonne", "/caricamenti/<int:caricamento_id>/colonne", colonne)
      .post("importa_colonne", "/caricamenti/<int:caricamento_id>/colonne", importa_colonne)
      .post("conferma", "/movimenti/<int:movimento_id>/conferma", conferma)
      .post("ignora", "/movimenti/<int:movimento_id>/ignora", ignora)
      .post("rimetti", "/movimenti/<int:movimento_id>/rimetti", rimetti);
  // Movements still waiting to be matched, ignored or recorded.
  app.valore_globale("badge_banca", [](server::Richiesta&) -> server::Json {
    // The same count as the total on the index page, so the badge and the queue are measured
    // alike.
    return b::quanti_in_coda(database::get_db());
  });
}

}  // namespace velmora::routes
