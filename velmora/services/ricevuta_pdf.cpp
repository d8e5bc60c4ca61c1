/*
 * Prints one receipt from top to bottom on a portrait page, using only the record it is given. The
 * blocks are added in reading order: logo, heading, landlord, tenants, sum, purpose, property,
 * then the optional parts and the signature row. Optional blocks bring their own spacing, so an
 * absent one leaves no gap. Texts from the record pass through doc::testo or doc::grassetto before
 * they join a paragraph, and a new field needs the same. The sum is worked out once by totale and
 * reused, so that figures, words and the stamp duty line agree.
 */
#include "velmora/formato.h"
#include "velmora/numeri.h"
#include "velmora/services/ricevuta_pdf.h"

#include "velmora/services/documento.h"
#include "velmora/services/numero_lettere.h"

namespace velmora::ricevuta_pdf {

namespace doc = velmora::documento;

namespace {

// An amount as printed: "€", a no-break space, the figure, so that the sign
// never ends a line apart from its figure.
std::string euro(double v) {
  // Only a leading "€ " is replaced; a text that starts otherwise is returned as it came. The
  // length is taken from the string because the euro sign takes several bytes in UTF-8.
  std::string s = formato::euro(v);
  const std::string spazio = "€ ";
  if (s.rfind(spazio, 0) == 0) s.replace(0, spazio.size(), "€\u00a0");
  return s;
}

// Empty entries are skipped together with their separator: "A", "", "B" gives "A, B". When all are
// empty the result is empty too, which the caller uses to leave out the line of fiscal codes.
std::string unisci(const std::vector<std::string>& voci, std::string_view sep) {
  std::string r;
  for (const auto& v : voci) {
    if (v.empty()) continue;
    if (!r.empty()) r += sep;
    r += v;
  }
  return r;
}

// The right cell of the signature row: the image over a small caption, or a
// ruled line to sign by hand.
doc::Cella cella_firma(const DatiRicevuta& d, const doc::Stili& st) {
  doc::Cella c;
  // When no image can be loaded from the path, the receipt still comes out, with a line to sign
  // on.
  if (auto firma = doc::Immagine::carica(d.firma_path)) {
    c.immagine = doc::ImmagineInScatola{*firma, doc::mm(SCATOLA_FIRMA.larghezza_mm), doc::mm(SCATOLA_FIRMA.altezza_mm),
                                        doc::Allineamento::destra};
    c.markup = "Firma del locatore";
    // The cell holds a pointer to the style, not a copy: the caller's `st` must outlive the table
    // that prints this cell.
    c.stile = &st.piccolo;
    c.allineamento = doc::Allineamento::destra;
  } else {
    c.markup = "Firma del locatore\n\n" + std::string(29, '_');
    c.stile = &st.normale;
  }
  return c;
}

}  // namespace

// With 500 of rent and 2 of duty, "aggiunto" gives 502 and any other mode gives 500. Without
// con_bollo the duty is ignored, although importo_bollo has a default that is set even then.
double totale(const DatiRicevuta& d) {
  return d.con_bollo && d.bollo_modalita == "aggiunto" ? d.importo + d.importo_bollo : d.importo;
}

std::filesystem::path genera_ricevuta_pdf(const DatiRicevuta& d, const std::filesystem::path& destinazione) {
  const doc::Stili st = doc::_styles();
  const double bollo = d.con_bollo ? d.importo_bollo : 0.0;
  const bool aggiunto = d.con_bollo && d.bollo_modalita == "aggiunto";
  const double tot = totale(d);

  doc::Documento pdf(destinazione, {doc::Orientamento::verticale, 22, 22, 20, 20},
                     "Ricevuta " + d.numero_ricevuta);

  if (auto logo = doc::Immagine::carica(d.logo_path)) {
    pdf.immagine({*logo, doc::mm(SCATOLA_LOGO.larghezza_mm), doc::mm(SCATOLA_LOGO.altezza_mm), doc::Allineamento::sinistra});
    pdf.spazio(6);
  }
  // An empty purpose and the standard rent wording are treated alike. This one flag settles the
  // heading, the label in the duty sum and the purpose printed further down, so the three cannot
  // disagree.
  const bool canone = d.causale.empty() || d.causale == CAUSALE_CANONE;
  pdf.paragrafo(canone ? "RICEVUTA DI PAGAMENTO CANONE DI LOCAZIONE" : "RICEVUTA DI PAGAMENTO", st.titolo);
  pdf.paragrafo("N. " + doc::testo(d.numero_ricevuta), st.sottotitolo);
  pdf.paragrafo("Data emissione: " + doc::testo(formato::data_it(d.data_emissione)), st.sottotitolo);
  // A cancelled receipt is still printed in full; the notice sits under the number and dates.
  if (!d.annullata_il.empty()) {
    pdf.spazio(4);
    pdf.paragrafo(doc::grassetto("ANNULLATA il " + formato::data_it(d.annullata_il)), st.titolo);
  }
  pdf.spazio(10);

  pdf.paragrafo("IL SOTTOSCRITTO", st.h2);
  std::string locatore = doc::grassetto(d.proprietario.nome);
  if (!d.proprietario.cf.empty()) locatore += "\nCodice Fiscale: " + doc::testo(d.proprietario.cf);
  if (!d.proprietario.indirizzo.empty()) locatore += "\nResidente in: " + doc::testo(d.proprietario.indirizzo);
  pdf.paragrafo(locatore, st.normale);

  pdf.paragrafo("DICHIARA DI AVER RICEVUTO DA:", st.h2);
  // Names and codes are joined separately. Since missing codes are dropped, the second list may be
  // shorter than the first and its positions need not match the names.
  std::string conduttori = doc::grassetto(unisci(d.conduttori, ", "));
  const std::string codici = unisci(d.conduttori_cf, ", ");
  if (!codici.empty()) conduttori += "\nCodice Fiscale: " + doc::testo(codici);
  pdf.paragrafo(conduttori, st.normale);

  pdf.paragrafo("LA SOMMA DI EURO: " + doc::grassetto(euro(tot)) + " (" +
                    doc::testo(numero_lettere::importo_in_lettere(tot)) + ")",
                st.importo);
  // Added duty is shown as a sum, such as 500 + 2 = 502, to explain why the total exceeds the
  // rent. Included duty is only mentioned, because the total is already the amount itself.
  if (d.con_bollo) {
    if (aggiunto) {
      pdf.paragrafo(std::string(canone ? "Canone " : "Importo ") + doc::testo(euro(d.importo)) + " + marca da bollo " + doc::testo(euro(bollo)) +
                        " = " + doc::grassetto(euro(tot)),
                    st.piccolo);
    } else {
      pdf.paragrafo("Importo comprensivo di marca da bollo da " + doc::testo(euro(bollo)) + ".", st.piccolo);
    }
  }

  pdf.paragrafo("A TITOLO DI:", st.h2);
  std::string titolo = doc::testo(canone ? std::string(CAUSALE_CANONE) : d.causale);
  if (!d.periodo_da.empty() || !d.periodo_a.empty()) {
    titolo += " per il periodo: " + doc::testo(formato::data_it(d.periodo_da)) + " \u2013 " +
              doc::testo(formato::data_it(d.periodo_a));
  }
  pdf.paragrafo(titolo, st.normale);
  pdf.paragrafo("Per l'immobile sito in:", st.h2);
  pdf.paragrafo(doc::testo(d.immobile_indirizzo), st.normale);
  if (d.imposta_soggiorno_cent != 0) {
    // Collected for the comune: neither rent nor part of the sum the stamp
    // duty is reckoned on, so it stands apart from both.
    const double imposta = static_cast<double>(d.imposta_soggiorno_cent) / 100.0;
    pdf.paragrafo("INOLTRE, PER L'IMPOSTA DI SOGGIORNO:", st.h2);
    pdf.paragrafo(doc::testo(d.imposta_soggiorno_descrizione) + " = " + doc::grassetto(euro(imposta)) +
                      "\nRiscossa per conto del Comune: non fa parte del canone né dell'importo soggetto a imposta "
                      "di bollo.",
                  st.normale);
    // The tax is kept in whole cents and turned into euros just above: 1050 becomes 10.50, and
    // with 502 the total is 512.50. Rounding removes the binary residue of the addition before the
    // total is written in figures and in words.
    const double complessivo = arrotonda(tot + imposta, 2);
    pdf.paragrafo("Totale ricevuto: " + doc::grassetto(euro(complessivo)) + " (" +
                      doc::testo(numero_lettere::importo_in_lettere(complessivo)) + ")",
                  st.normale);
  }

  if (!d.metodo_pagamento.empty() || !d.riferimento.empty()) {
    pdf.spazio(6);
    std::string righe;
    if (!d.metodo_pagamento.empty()) righe = "Modalità di pagamento: " + doc::testo(d.metodo_pagamento);
    if (!d.riferimento.empty()) {
      // The line break is needed only when the payment method was printed first; a reference alone
      // starts the paragraph.
      if (!righe.empty()) righe += "\n";
      righe += "Riferimento: " + doc::testo(d.riferimento);
    }
    pdf.paragrafo(righe, st.normale);
  }
  if (!d.testo_custom.empty()) {
    pdf.spazio(6);
    pdf.paragrafo(doc::testo(d.testo_custom), st.normale);
  }
  // This statement prints in both duty modes, since it records how the duty was paid and not how
  // the sum was made up. The stamp's number is part of it, so it does not appear on a receipt
  // without duty.
  if (d.con_bollo) {
    pdf.spazio(8);
    // Stamp duty on receipts above the threshold: D.P.R. 642/1972. A copy
    // sent by e-mail carries no stamp of its own: it refers to the original's.
    std::string bollo_testo = d.copia ? "Imposta di bollo assolta sull'originale (marca da bollo da " +
                                            doc::testo(euro(d.importo_bollo)) + ", D.P.R. 642/1972)"
                                      : "Marca da bollo da " + doc::testo(euro(d.importo_bollo)) +
                                            " applicata ai sensi del D.P.R. 642/1972";
    if (!d.contrassegno.empty()) bollo_testo += ", contrassegno n. " + doc::testo(d.contrassegno);
    pdf.paragrafo(bollo_testo + ".", st.piccolo);
  }
  pdf.spazio(30);

  doc::Tabella firma;
  firma.larghezze = {doc::mm(80), doc::mm(80)};
  firma.stile = st.normale;
  // Bottom alignment sets the place and date level with the signature's caption or ruled line, not
  // with the top of the image.
  firma.verticale = doc::AllineamentoVerticale::basso;
  firma.griglia = false;
  firma.padding = 3;
  firma.posizione = doc::Allineamento::centro;
  doc::Cella luogo;
  luogo.markup = doc::testo(d.luogo + ", " + formato::data_it(d.data_emissione));
  firma.righe.push_back({luogo, cella_firma(d, st)});
  pdf.tabella(firma);

  // The document is closed before the path is returned, so the caller receives the name of a
  // finished file.
  pdf.chiudi();
  return destinazione;
}

}  // namespace velmora::ricevuta_pdf
