#include "velmora/services/liste.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <optional>

#include "velmora/numeri.h"
#include "velmora/testo.h"

namespace velmora::liste {

namespace {

constexpr int32_t LUNGHEZZA_CODICE = 30;
// User rows come after the shipped ones (0 to 4).
constexpr int ORDINE_UTENTE = 500;
constexpr long long RINNOVO_MASSIMO = 99;

Errori rifiuto(const char* messaggio) { return Errori{{messaggio}}; }

// The code a row is saved under: the one typed, or one made from the name.
// A typed code must come back whole from the address of its delete button.
std::optional<std::string> codice_da(const Modulo& campi, const std::string& nome) {
  std::string codice = campi.testo("codice");
  if (codice.empty()) return _slug(nome);
  if (codice == "." || codice == "..") return std::nullopt;
  for (unsigned char c : codice) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%') return std::nullopt;
  }
  return codice;
}

// Whether the row exists as shipped, and how many contracts use its code.
struct Stato {
  bool predefinito = false;
  long long contratti = 0;
};

}  // namespace

std::string _slug(std::string_view nome) {
  UErrorCode errore = U_ZERO_ERROR;
  icu::UnicodeString testo = icu::UnicodeString::fromUTF8(icu::StringPiece(nome.data(), static_cast<int32_t>(nome.size())));
  // Composed first, so that a letter typed as a base and an accent mark stays one letter.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(errore);
  if (U_SUCCESS(errore)) {
    icu::UnicodeString composto = nfc->normalize(testo, errore);
    if (U_SUCCESS(errore)) testo = composto;
  }
  testo.toLower(icu::Locale::getRoot());

  icu::UnicodeString codice;
  for (int32_t i = 0; i < testo.length(); i = testo.moveIndex32(i, 1)) {
    UChar32 c = testo.char32At(i);
    codice.append(u_isalnum(c) ? c : UChar32(u'_'));
  }
  int32_t inizio = 0, fine = codice.length();
  while (inizio < fine && codice.charAt(inizio) == u'_') ++inizio;
  while (fine > inizio && codice.charAt(fine - 1) == u'_') --fine;
  codice = icu::UnicodeString(codice, inizio, fine - inizio);
  // At most 30 characters, counted as characters, never cutting one in two.
  if (codice.countChar32() > LUNGHEZZA_CODICE) codice.truncate(codice.moveIndex32(0, LUNGHEZZA_CODICE));
  if (codice.isEmpty()) return "voce";
  std::string risultato;
  codice.toUTF8String(risultato);
  return risultato;
}

namespace {

Stato stato(Connessione& db, const char* tabella, const char* colonna_contratti, std::string_view codice) {
  Stato s;
  // Only the program's fixed table and column names go into the statements.
  auto riga = db.query_one(std::string("SELECT sistema FROM ") + tabella + " WHERE codice = ?", {codice});
  s.predefinito = riga && riga->intero("sistema") != 0;
  if (!s.predefinito) {
    s.contratti = db.query_one(std::string("SELECT COUNT(*) AS n FROM contratti WHERE ") + colonna_contratti + " = ?",
                               {codice})
                      ->intero("n");
  }
  return s;
}

}  // namespace

Esito<std::string> salva_tipo_contratto(Connessione& db, const Modulo& campi) {
  const std::string nome = campi.testo("nome");
  if (nome.empty()) return rifiuto(TIPO_SENZA_NOME);
  auto codice = codice_da(campi, nome);
  if (!codice) return rifiuto(CODICE_NON_VALIDO);
  // Not a whole number: no automatic renewal.
  long long anni = leggi_intero(campi.testo("rinnovo_anni")).value_or(0);
  if (anni < 0 || anni > RINNOVO_MASSIMO) return rifiuto(RINNOVO_NON_VALIDO);
  // A shipped type keeps its place and stays shipped when renamed.
  db.esegui(
      "INSERT INTO tipi_contratto (codice, nome, riferimento, rinnovo_anni, sistema, ordine) VALUES (?, ?, ?, ?, 0, ?) "
      "ON CONFLICT(codice) DO UPDATE SET nome = excluded.nome, riferimento = excluded.riferimento, "
      "rinnovo_anni = excluded.rinnovo_anni",
      {*codice, nome, campi.testo_o_null("riferimento"), anni, ORDINE_UTENTE});
  return std::string(TIPO_SALVATO);
}

Esito<std::string> elimina_tipo_contratto(Connessione& db, std::string_view codice) {
  Transazione t(db);
  auto s = stato(db, "tipi_contratto", "tipo_contratto", codice);
  if (s.predefinito) return rifiuto(TIPO_PREDEFINITO);
  if (s.contratti > 0) return rifiuto(TIPO_IN_USO);
  db.esegui("DELETE FROM tipi_contratto WHERE codice = ?", {codice});
  t.commit();
  return std::string(TIPO_ELIMINATO);
}

Esito<std::string> salva_regime(Connessione& db, const Modulo& campi) {
  const std::string nome = campi.testo("nome");
  if (nome.empty()) return rifiuto(REGIME_SENZA_NOME);
  auto codice = codice_da(campi, nome);
  if (!codice) return rifiuto(CODICE_NON_VALIDO);
  // Not a number: 0, ordinary taxation.
  double aliquota = leggi_importo(campi.testo("aliquota")).value_or(0.0);
  if (aliquota < 0 || aliquota > 100) return rifiuto(ALIQUOTA_NON_VALIDA);
  db.esegui(
      "INSERT INTO regimi_fiscali (codice, nome, aliquota, sistema, ordine) VALUES (?, ?, ?, 0, ?) "
      "ON CONFLICT(codice) DO UPDATE SET nome = excluded.nome, aliquota = excluded.aliquota",
      {*codice, nome, aliquota, ORDINE_UTENTE});
  return std::string(REGIME_SALVATO);
}

Esito<std::string> elimina_regime(Connessione& db, std::string_view codice) {
  Transazione t(db);
  auto s = stato(db, "regimi_fiscali", "regime_fiscale", codice);
  if (s.predefinito) return rifiuto(REGIME_PREDEFINITO);
  if (s.contratti > 0) return rifiuto(REGIME_IN_USO);
  db.esegui("DELETE FROM regimi_fiscali WHERE codice = ?", {codice});
  t.commit();
  return std::string(REGIME_ELIMINATO);
}

Esito<std::string> aggiungi_istat(Connessione& db, const Modulo& campi, std::string_view oggi) {
  auto anno = leggi_intero(campi.testo("anno"));
  auto mese = leggi_intero(campi.testo("mese"));
  // An absent variation is unreadable; an empty one is 0.
  auto testo_pct = campi.get("variazione_pct");
  std::optional<double> pct;
  if (testo_pct) pct = trim(*testo_pct).empty() ? std::optional<double>(0.0) : leggi_importo(*testo_pct);
  // A year of four digits, as every other date of the program has.
  if (!anno || !mese || !pct || *anno < 1000 || *anno > 9999) return rifiuto(ISTAT_NON_VALIDI);
  if (*mese < 1 || *mese > 12) return rifiuto(MESE_NON_VALIDO);
  // A month entered again keeps its first source and date.
  db.esegui(
      "INSERT INTO variazioni_istat (anno, mese, variazione_pct, fonte, data_inserimento) VALUES (?, ?, ?, 'manuale', ?) "
      "ON CONFLICT(anno, mese) DO UPDATE SET variazione_pct = excluded.variazione_pct",
      {*anno, *mese, *pct, oggi});
  char mese_anno[32];
  std::snprintf(mese_anno, sizeof mese_anno, "%02lld/%lld", *mese, *anno);
  return "Variazione ISTAT " + std::string(mese_anno) + " salvata.";
}

std::string elimina_istat(Connessione& db, long long id) {
  db.esegui("DELETE FROM variazioni_istat WHERE id = ?", {id});
  return ISTAT_ELIMINATA;
}

}  // namespace velmora::liste
