/*
 * Folds text with ICU by decomposing it and dropping the marks that the decomposition has split
 * from their letters. Both public functions share that step; piega then adds case folding and
 * skips ICU altogether for ASCII input.
 */
#include "velmora/piega.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "velmora/testo.h"

namespace velmora {

namespace {

// The text decomposed, compatibility forms too, without its combining marks.
icu::UnicodeString scomposto_senza_segni(std::string_view testo) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(testo.data(), static_cast<int32_t>(testo.size())));
  UErrorCode stato = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(stato);
  // If the normaliser is unavailable or fails, the text goes on undecomposed rather than being
  // lost.
  if (U_SUCCESS(stato)) {
    icu::UnicodeString scomposto = nfkd->normalize(u, stato);
    if (U_SUCCESS(stato)) u = scomposto;
  }
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    // Characters outside the basic plane take two UTF-16 units, so the index advances by the
    // character's own length, not by one.
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

std::string piega(std::string_view testo) {
  bool ascii = true;
  for (unsigned char c : testo) ascii = ascii && c < 0x80;
  // Most stored names are ASCII: folding them is lower-casing them.
  if (ascii) return minuscolo_ascii(testo);
  std::string out;
  scomposto_senza_segni(testo).foldCase().toUTF8String(out);
  return out;
}

std::string senza_segni(std::string_view testo) {
  std::string out;
  scomposto_senza_segni(testo).toUTF8String(out);
  return out;
}

}  // namespace velmora
