// libxlsxwriter: the exported workbooks (velmora/librerie/carica.h).
#pragma once
#include <xlsxwriter.h>

#include "velmora/librerie/carica.h"

// clang-format off
#define VELMORA_FUNZIONI_FOGLI(X)                                                                           \
  X(format_set_align) X(format_set_bg_color) X(format_set_bold) X(format_set_font_color) X(format_set_italic) \
  X(format_set_num_format) X(format_set_pattern) X(lxw_strerror) X(workbook_add_format)                       \
  X(workbook_add_worksheet) X(workbook_close) X(workbook_new) X(workbook_validate_sheet_name)                 \
  X(worksheet_freeze_panes) X(worksheet_set_column) X(worksheet_write_blank) X(worksheet_write_number)       \
  X(worksheet_write_string)
// clang-format on

namespace velmora::librerie {

// Each field takes its type from the header used at build time, while the lookup checks the name
// alone. The header must therefore describe the same interface as the library opened at run time.
struct Fogli {
  VELMORA_FUNZIONI_FOGLI(VELMORA_CAMPO)
};

inline const Fogli& fogli() {
  // One missing function fails the whole table, even for a caller that needs another, so a name
  // added to the list must exist in the library named here.
  static const Fogli caricata = carica<Fogli>(
      {"libxlsxwriter.so.4"}, [](Fogli& tavola, const Aperte& aperte) { VELMORA_FUNZIONI_FOGLI(VELMORA_CERCA) });
  return caricata;
}

}  // namespace velmora::librerie
