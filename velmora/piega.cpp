#include "velmora/piega.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "velmora/testo.h"

namespace velmora {

std::string piega(std::string_view testo) {
  bool ascii = true;
  for (unsigned char c : testo) ascii = ascii && c < 0x80;
  // Most stored names are ASCII: folding them is lower-casing them.
  if (ascii) return minuscolo_ascii(testo);

  UErrorCode stato = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(stato);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(testo.data(), static_cast<int32_t>(testo.size())));
  icu::UnicodeString scomposto = U_SUCCESS(stato) ? nfkd->normalize(u, stato) : u;
  if (U_FAILURE(stato)) scomposto = u;

  icu::UnicodeString senza_segni;
  for (int32_t i = 0; i < scomposto.length();) {
    UChar32 c = scomposto.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) senza_segni.append(c);
    i += U16_LENGTH(c);
  }
  senza_segni.foldCase();
  std::string out;
  senza_segni.toUTF8String(out);
  return out;
}

}  // namespace velmora
