/*
 * Turns a stay into a certified e-mail for the Questura, as subject, text and mailto link or as an
 * .eml message file. prepara_pec gathers the stay, its guests and the owner's settings; what is
 * lacking becomes an entry in messaggi while the text is still composed, so only an unknown stay
 * yields nothing. prepara_eml starts from that result but stops at the first obstacle: it checks
 * the addresses, has the police file written, attaches it and saves the message in ALLOGGIATI_DIR.
 */
#include "velmora/services/alloggiati_pec.h"

#include "velmora/config.h"
#include "velmora/database.h"
#include "velmora/formato.h"
#include "velmora/services/alloggiati.h"
#include "velmora/services/alloggiati_file.h"
#include "velmora/services/email.h"
#include "velmora/services/soggiorni.h"
#include "velmora/testo.h"

namespace velmora::alloggiati {

namespace fs = std::filesystem;

namespace {

// Percent-encoding of a mailto part (RFC 6068): every byte but the unreserved ones.
std::string codifica(std::string_view testo) {
  static constexpr char cifre[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, bytes above 0x7F stay positive and c >> 4 stays within 0 to 15. An "è" in
  // UTF-8, bytes C3 A8, becomes "%C3%A8".
  for (unsigned char c : testo) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += cifre[c >> 4];
      out += cifre[c & 15];
    }
  }
  return out;
}

// A setting never saved and one holding only blanks both come back empty, so callers need test
// only empty().
std::string impostazione(Connessione& db, const char* chiave) {
  return trim(database::leggi_impostazione(db, chiave).value_or(""));
}

}  // namespace

std::optional<EmailPec> prepara_pec(Connessione& db, long long soggiorno_id) {
  auto s = soggiorni::carica_con_immobile(db, soggiorno_id);
  if (!s) return std::nullopt;
  EmailPec e;
  // Only the messages are kept here; the bytes are dropped, as the file itself is made in
  // prepara_eml.
  e.messaggi = prepara_contenuto(db, soggiorno_id).second;
  e.indirizzo = impostazione(db, CHIAVE_PEC_QUESTURA);
  const std::string nome = impostazione(db, "nome_proprietario");
  const std::string cf = impostazione(db, "codice_fiscale_proprietario");
  if (e.indirizzo.empty()) e.messaggi.emplace_back("Indicare qui sotto l'indirizzo PEC della Questura competente.");
  if (nome.empty() || cf.empty()) {
    e.messaggi.emplace_back(
        "Nome e codice fiscale del proprietario mancano nelle impostazioni: la comunicazione "
        "deve dire chi la fa.");
  }
  const std::string arrivo = formato::data_it(s->testo("data_arrivo"));
  const std::string immobile = s->testo("immobile");
  // Each optional part brings its own separator: "Via Roma", "12" and "Pisa" give "Via Roma 12,
  // Pisa", and without a civico "Via Roma, Pisa".
  std::string luogo = s->testo("indirizzo");
  if (!s->testo("civico").empty()) luogo += " " + s->testo("civico");
  if (!s->testo("citta").empty()) luogo += ", " + s->testo("citta");
  const std::string cin = trim(s->testo("cin"));
  e.oggetto = "Comunicazione alloggiati - arrivo del " + arrivo + " - " + immobile;

  std::string elenco;
  for (const auto& [o, tipo] : in_ordine_di_invio(soggiorni::ospiti_con_tipo(db, soggiorno_id))) {
    // When testo_per_record has no result for a name, the name as entered is used, so the guest
    // still appears in the list.
    std::string chi = testo_per_record(o.testo("cognome")).value_or(o.testo("cognome")) + " " +
                      testo_per_record(o.testo("nome")).value_or(o.testo("nome"));
    elenco += "- " + chi + ", nato/a il " + formato::data_it(o.testo("data_nascita"));
    if (!o.testo("numero_documento").empty()) {
      elenco += ", documento " + o.testo("tipo_documento") + " " + o.testo("numero_documento");
    }
    elenco += "\n";
  }
  std::string ora = s->testo("ora_arrivo");
  e.testo = "Alla Questura,\n\nil/la sottoscritto/a " + (nome.empty() ? std::string("[nome]") : nome) +
            ", codice fiscale " + (cf.empty() ? std::string("[codice fiscale]") : cf);
  if (const auto ind = impostazione(db, "indirizzo_proprietario"); !ind.empty()) e.testo += ", recapito " + ind;
  if (const auto tel = impostazione(db, "telefono_proprietario"); !tel.empty()) e.testo += ", telefono " + tel;
  e.testo += ", gestore dell'alloggio «" + immobile + "» in " + luogo + (cin.empty() ? "" : " (CIN " + cin + ")") +
             ",\ncomunica le generalità delle persone alloggiate arrivate il " + arrivo +
             (ora.empty() ? "" : " alle " + ora) + " per " + std::to_string(s->intero("numero_notti")) +
             " notti, ai sensi dell'art. 109 del TULPS. La comunicazione avviene per posta elettronica certificata "
             "perché il servizio Alloggiati Web accetta solo gli arrivi di oggi e di ieri.\n\n"
             "Persone alloggiate:\n" +
             elenco +
             "\nIn allegato il file nel formato del servizio Alloggiati Web, una riga per persona.\n\n"
             "Distinti saluti,\n" +
             (nome.empty() ? std::string("[nome]") : nome) + "\n";
  // Built last because it encodes the finished subject and text. The link has no attachment; only
  // the .eml file carries one.
  e.mailto = "mailto:" + codifica(e.indirizzo) + "?subject=" + codifica(e.oggetto) + "&body=" + codifica(e.testo);
  return e;
}

Esito<FileEml> prepara_eml(Connessione& db, long long soggiorno_id) {
  auto e = prepara_pec(db, soggiorno_id);
  if (!e) return Errori{{soggiorni::NON_TROVATO}};
  if (e->indirizzo.empty()) return Errori{{"Indica prima l'indirizzo PEC della Questura."}};
  // The owner's own address comes first and the SMTP sender second; the message is refused only
  // when both are empty.
  std::string mittente = impostazione(db, "email_proprietario");
  if (mittente.empty()) mittente = impostazione(db, "smtp_mittente");
  if (mittente.empty()) {
    return Errori{{"Per preparare il messaggio indica la tua email (la casella PEC da cui invii) nei dati del "
                   "proprietario, nelle impostazioni."}};
  }
  // A line break in a header would write headers of its own.
  for (const std::string* v : {&e->indirizzo, &mittente}) {
    if (v->find_first_of("\r\n") != std::string::npos) return Errori{{email::A_CAPO_IN_INTESTAZIONE}};
  }
  // Problems in the guests' data come back from here as the failure's messages. It runs after the
  // address checks, so a refusal there leaves no police file written.
  auto file = _genera_file_txt(db, soggiorno_id);
  if (!file) return file.fallimento();
  auto messaggio = email::_costruisci_messaggio(e->indirizzo, e->oggetto, e->testo, mittente,
                                                impostazione(db, "nome_proprietario"), file->percorso,
                                                "text/plain; charset=windows-1252");
  if (!messaggio) return Errori{{email::SENZA_CASUALI}};
  // A message to send, not one received: the mail programs that know the
  // header open it as a draft.
  const std::string contenuto = "X-Unsent: 1\r\n" + *messaggio;
  // The stem drops ".txt" and erase(0, 11) the 11 characters of "alloggiati_":
  // "alloggiati_X_casa.txt" gives "comunicazione_questura_X_casa.eml".
  std::string base = fs::path(file->nome).stem().string();
  if (inizia_con(base, "alloggiati_")) base.erase(0, 11);
  std::string nome = "comunicazione_questura_" + base + ".eml";
  const fs::path percorso = config::percorsi().ALLOGGIATI_DIR / nome;
  scrivi_intero(percorso, contenuto);
  return FileEml{percorso, std::move(nome)};
}

}  // namespace velmora::alloggiati
