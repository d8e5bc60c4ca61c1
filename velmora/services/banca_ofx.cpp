// OFX statements through libofx, opened with the first OFX file
// (velmora/librerie/ofx.h).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "velmora/date.h"
#include "velmora/librerie/ofx.h"
#include "velmora/numeri.h"
#include "velmora/services/banca_lettori.h"

namespace velmora::banca {

namespace {

// The library keeps its state in globals: one file at a time.
std::mutex in_lettura;

// What the text itself says of each transaction, with its line.
struct Voce {
  size_t riga = 0;
  std::string importo, data, valuta;
};

// The value of an SGML element: the text after the tag up to the next tag or line end.
std::string valore(std::string_view blocco, std::string_view tag) {
  // The search is case sensitive and takes the first occurrence. A missing tag and an empty value
  // both come back as "", so callers cannot tell them apart.
  const size_t i = blocco.find(tag);
  if (i == std::string_view::npos) return {};
  // Stopping at "<" as well as at the line end reads closed and unclosed elements alike:
  // "<TRNAMT>-12.50</TRNAMT>" and "<TRNAMT>-12.50" before a newline both give "-12.50".
  size_t inizio = i + tag.size(), fine = blocco.find_first_of("<\r\n", inizio);
  std::string_view v = blocco.substr(inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  return std::string(v);
}

std::vector<Voce> voci(std::string_view testo) {
  std::vector<Voce> v;
  size_t riga = 1, contati = 0;
  for (size_t i = testo.find("<STMTTRN>"); i != std::string_view::npos; i = testo.find("<STMTTRN>", i + 1)) {
    // contati only moves forward, so newlines are counted in a single pass over the text; a tag
    // after two newlines gets riga 3.
    for (; contati < i; ++contati) riga += testo[contati] == '\n';
    size_t fine = testo.find("</STMTTRN>", i);
    const size_t prossima = testo.find("<STMTTRN>", i + 1);
    // A block without its own closing tag ends where the next one opens; otherwise a value missing
    // here would be taken from the following transaction.
    if (fine == std::string_view::npos || (prossima != std::string_view::npos && prossima < fine)) fine = prossima;
    const std::string_view blocco = testo.substr(i, fine == std::string_view::npos ? std::string_view::npos : fine - i);
    v.push_back({riga, valore(blocco, "<TRNAMT>"), valore(blocco, "<DTPOSTED>"), valore(blocco, "<DTAVAIL>")});
  }
  return v;
}

// YYYYMMDD[HHMMSS...] as ISO, or "".
std::string giorno_ofx(std::string_view s) {
  // Only the first eight characters count: "20240315120000" gives "2024-03-15", with no shift for
  // time or zone.
  if (s.size() < 8) return {};
  const std::string iso = std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" + std::string(s.substr(6, 2));
  return date::leggi_iso(iso) ? iso : std::string();
}

// Filled by the two callbacks through their void pointer; "EUR" stays when no statement names a
// currency.
struct Raccolta {
  Estratto estratto;
  std::string divisa = "EUR";
};

int su_estratto(const OfxStatementData d, void* dati) {
  auto* r = static_cast<Raccolta*>(dati);
  if (d.currency_valid && d.currency[0]) r->divisa = d.currency;
  // The first account reported is kept, whether it comes from a statement or from a transaction.
  if (d.account_id_valid && r->estratto.conto.empty()) r->estratto.conto = d.account_id;
  return 0;
}

int su_movimento(const OfxTransactionData d, void* dati) {
  auto* r = static_cast<Raccolta*>(dati);
  Movimento m;
  if (d.name_valid) m.controparte = d.name;
  if (d.memo_valid) m.descrizione = d.memo;
  if (d.fi_id_valid) m.riferimento = d.fi_id;
  if (d.currency_valid && d.currency[0]) m.divisa = d.currency;
  else m.divisa.clear();  // the statement's, known at its end
  if (d.account_id_valid && r->estratto.conto.empty()) r->estratto.conto = d.account_id;
  // One movement is added per call, even with fields missing, because leggi_ofx pairs them with
  // the scanned entries by position. Amount, dates and line are filled in there.
  r->estratto.movimenti.push_back(std::move(m));
  return 0;
}

}  // namespace

// The text is read twice: voci supplies lines, amounts and dates, libofx supplies names, memos,
// references, currencies and the account. The two lists are then joined by index.
Esito<Estratto> leggi_ofx(std::string_view testo) {
  const auto lette = voci(testo);
  if (lette.empty()) return rifiuto_file("Il file OFX non contiene movimenti (nessun elemento STMTTRN).");
  for (const Voce& v : lette) {
    auto importo = leggi_importo(v.importo);
    if (v.importo.empty() || !importo) return rifiuto_riga(v.riga, "l'importo «" + v.importo + "» non è leggibile.");
    if (giorno_ofx(v.data).empty()) return rifiuto_riga(v.riga, "la data «" + v.data + "» non è una data valida.");
  }
  const lib::Ofx* l = nullptr;
  try {
    l = &lib::ofx();
  } catch (const std::runtime_error&) {
    return rifiuto_file("I file OFX non si possono leggere: manca la libreria libofx.");
  }

  // The library reads files only: the text goes to a private temporary one.
  std::string modello = (std::filesystem::temp_directory_path() / "velmora-ofx-XXXXXX").string();
  // mkstemp replaces the X characters inside modello, which from here on holds the real path for
  // the library and for the removal.
  const int fd = mkstemp(modello.data());
  if (fd < 0) return rifiuto_file("Il file OFX non si può leggere: la cartella temporanea non è scrivibile.");
  bool scritto = true;
  for (size_t fatto = 0; fatto < testo.size();) {
    // write may take fewer bytes than asked, so the loop resumes from fatto.
    const ssize_t n = write(fd, testo.data() + fatto, testo.size() - fatto);
    if (n <= 0) {
      scritto = false;
      break;
    }
    fatto += static_cast<size_t>(n);
  }
  close(fd);
  Raccolta r;
  int esito = -1;
  if (scritto) {
    std::lock_guard<std::mutex> uno(in_lettura);
    LibofxContextPtr ctx = l->libofx_get_new_context();
    l->ofx_set_statement_cb(ctx, su_estratto, &r);
    l->ofx_set_transaction_cb(ctx, su_movimento, &r);
    esito = l->libofx_proc_file(ctx, modello.c_str(), AUTODETECT);
    l->libofx_free_context(ctx);
  }
  // Removed before the outcome is examined, so the returns below leave no file behind.
  std::remove(modello.c_str());
  if (!scritto) return rifiuto_file("Il file OFX non si può leggere: la cartella temporanea è piena.");
  // Equal counts are what makes the pairing by index below valid.
  if (esito != 0 || r.estratto.movimenti.size() != lette.size()) {
    return rifiuto_file("Il file OFX è malformato: " + std::to_string(lette.size()) + " movimenti scritti, " +
                        std::to_string(r.estratto.movimenti.size()) + " leggibili.");
  }
  // Amounts and dates as checked above, with the program's own reader.
  for (size_t i = 0; i < lette.size(); ++i) {
    Movimento& m = r.estratto.movimenti[i];
    m.riga = lette[i].riga;
    // The dereference relies on the first loop having refused unreadable amounts.
    m.importo = arrotonda(*leggi_importo(lette[i].importo), 2);
    m.data = giorno_ofx(lette[i].data);
    // The value date is optional: missing or unreadable, it becomes "" without refusing the file.
    m.data_valuta = giorno_ofx(lette[i].valuta);
    if (m.divisa.empty()) m.divisa = r.divisa;
  }
  r.estratto.formato = "ofx";
  // A member is not moved implicitly on return; without std::move the movements would be copied.
  return std::move(r.estratto);
}

}  // namespace velmora::banca
