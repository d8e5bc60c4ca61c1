#include "velmora/services/alloggiati_file.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "velmora/config.h"
#include "velmora/date.h"
#include "velmora/disco.h"
#include "velmora/services/alloggiati.h"
#include "velmora/services/soggiorni.h"

namespace velmora::alloggiati {

namespace fs = std::filesystem;

std::string _nome_sicuro(std::string_view nome) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(nome.data(), static_cast<int32_t>(nome.size())));
  std::u32string tenuti;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (u_isalnum(c) || c == ' ' || c == '_' || c == '-') tenuti += static_cast<char32_t>(c);
  }
  size_t inizio = tenuti.find_first_not_of(U' ');
  if (inizio == std::u32string::npos) return "immobile";
  tenuti = tenuti.substr(inizio, tenuti.find_last_not_of(U' ') - inizio + 1);
  if (tenuti.size() > 30) tenuti.resize(30);
  icu::UnicodeString out;
  for (char32_t c : tenuti) out.append(static_cast<UChar32>(c == U' ' ? U'_' : c));
  std::string testo;
  out.toUTF8String(testo);
  return testo;
}

std::string nome_file_txt(std::string_view data_arrivo, std::string_view immobile) {
  // A stored date that is not ISO must not bring a path separator into the name.
  std::string data = date::leggi_iso(data_arrivo) ? std::string(data_arrivo) : _nome_sicuro(data_arrivo);
  return "alloggiati_" + data + "_" + _nome_sicuro(immobile) + ".txt";
}

void scrivi_intero(const fs::path& destinazione, std::string_view contenuto) {
  const fs::path temporaneo = disco::percorso_provvisorio(destinazione);
  {
    std::ofstream out(temporaneo, std::ios::binary | std::ios::trunc);
    out.write(contenuto.data(), static_cast<std::streamsize>(contenuto.size()));
    out.close();
    const int sincronizzato = out ? disco::sincronizza_file(temporaneo) : 0;
    if (!out || sincronizzato) {
      const int numero = sincronizzato ? sincronizzato : errno;
      std::error_code ec;
      fs::remove(temporaneo, ec);
      disco::scrittura_fallita("Impossibile scrivere il file " + destinazione.filename().string(), numero);
    }
  }
  std::error_code ec;
  fs::rename(temporaneo, destinazione, ec);
  if (ec) {
    const int numero = ec.value();  // the system's reason, for the message
    fs::remove(temporaneo, ec);
    disco::scrittura_fallita("Impossibile scrivere il file " + destinazione.filename().string(), numero);
  }
}

FileTxt _genera_file_txt(Connessione& db, long long soggiorno_id) {
  auto soggiorno = soggiorni::carica_con_immobile(db, soggiorno_id);
  if (!soggiorno) return {{}, {}, {SOGGIORNO_NON_TROVATO}};
  auto ospiti = soggiorni::ospiti_con_tipo(db, soggiorno_id);
  if (ospiti.empty()) return {{}, {}, {SENZA_OSPITI_FILE}};
  auto [contenuto, messaggi] = genera_contenuto(*soggiorno, ospiti);
  if (!contenuto) return {{}, {}, std::move(messaggi)};
  config::ensure_dirs();
  std::string nome = nome_file_txt(soggiorno->testo("data_arrivo"), soggiorno->testo("immobile"));
  fs::path percorso = config::percorsi().ALLOGGIATI_DIR / nome;
  scrivi_intero(percorso, *contenuto);
  return {percorso, std::move(nome), {}};
}

}  // namespace velmora::alloggiati
