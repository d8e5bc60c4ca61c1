// Pango, Cairo and gdk-pixbuf (with GLib under them): every PDF and every
// image the program reads (velmora/librerie/carica.h).
#pragma once
#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include "velmora/librerie/carica.h"

// clang-format off
#define VELMORA_FUNZIONI_GRAFICA(X)                                                                                \
  X(g_error_free) X(g_free) X(g_markup_escape_text) X(g_object_unref)                                              \
  X(cairo_create) X(cairo_destroy) X(cairo_fill) X(cairo_font_options_create) X(cairo_font_options_destroy)       \
  X(cairo_font_options_set_hint_metrics) X(cairo_font_options_set_hint_style) X(cairo_get_source)                  \
  X(cairo_image_surface_create) X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_line_to) \
  X(cairo_move_to) X(cairo_paint) X(cairo_pattern_set_filter) X(cairo_pdf_surface_create_for_stream)               \
  X(cairo_pdf_surface_set_metadata) X(cairo_rectangle) X(cairo_restore) X(cairo_save) X(cairo_scale)               \
  X(cairo_set_line_width) X(cairo_set_source_rgb) X(cairo_set_source_surface) X(cairo_show_page)                   \
  X(cairo_status_to_string) X(cairo_stroke) X(cairo_surface_destroy) X(cairo_surface_finish)                       \
  X(cairo_surface_flush) X(cairo_surface_mark_dirty) X(cairo_surface_set_mime_data) X(cairo_surface_status)        \
  X(cairo_translate)                                                                                               \
  X(gdk_pixbuf_apply_embedded_orientation) X(gdk_pixbuf_composite) X(gdk_pixbuf_fill) X(gdk_pixbuf_format_get_name) \
  X(gdk_pixbuf_get_file_info) X(gdk_pixbuf_get_has_alpha) X(gdk_pixbuf_get_height) X(gdk_pixbuf_get_n_channels)   \
  X(gdk_pixbuf_get_option) X(gdk_pixbuf_get_rowstride) X(gdk_pixbuf_get_width) X(gdk_pixbuf_new)                   \
  X(gdk_pixbuf_new_from_file) X(gdk_pixbuf_new_from_file_at_size) X(gdk_pixbuf_read_pixels)                        \
  X(gdk_pixbuf_save_to_buffer) X(gdk_pixbuf_scale_simple)                                                          \
  X(pango_cairo_context_set_font_options) X(pango_cairo_context_set_resolution) X(pango_cairo_font_map_new)        \
  X(pango_cairo_show_layout_line) X(pango_cairo_update_context) X(pango_context_set_round_glyph_positions)         \
  X(pango_font_description_free) X(pango_font_description_from_string)                                             \
  X(pango_font_description_set_absolute_size) X(pango_font_description_set_weight) X(pango_font_map_create_context) \
  X(pango_layout_get_extents) X(pango_layout_get_iter) X(pango_layout_get_line_count) X(pango_layout_iter_free)    \
  X(pango_layout_iter_get_line_extents) X(pango_layout_iter_get_line_readonly) X(pango_layout_iter_next_line)      \
  X(pango_layout_new) X(pango_layout_set_alignment) X(pango_layout_set_attributes)                                 \
  X(pango_layout_set_font_description) X(pango_layout_set_markup) X(pango_layout_set_text) X(pango_layout_set_width) \
  X(pango_layout_set_wrap)
// clang-format on

namespace velmora::librerie {

// A function is named here only inside decltype, which is not evaluated, so the table leaves no
// reference for the linker to resolve. A header macro with arguments and the same name as a
// function is not expanded in the field, because no opening parenthesis follows the name.
struct Grafica {
  VELMORA_FUNZIONI_GRAFICA(VELMORA_CAMPO)
};

// The code that fills the table must work on its tavola argument and not call grafica(): entering
// the initialisation of a static again from within itself is undefined behaviour.
inline const Grafica& grafica() {
  // All six libraries must open before the first lookup, so a missing gdk-pixbuf stops the PDFs
  // too. The names are sought in the order listed, and a handle also covers what its library
  // depends on: cairo_create is normally found through libpangocairo, while gdk_pixbuf_new has to
  // wait for the fourth handle. A library reached both ways is loaded once, so a cairo_t made
  // through this table is one that Pango can draw on.
  static const Grafica caricata = carica<Grafica>(
      {"libpangocairo-1.0.so.0", "libpango-1.0.so.0", "libcairo.so.2", "libgdk_pixbuf-2.0.so.0",
       "libgobject-2.0.so.0", "libglib-2.0.so.0"},
      [](Grafica& tavola, const Aperte& aperte) { VELMORA_FUNZIONI_GRAFICA(VELMORA_CERCA) });
  // The table holds plain pointers and has nothing to destroy at exit, so once it is filled the
  // destructors of other statics may still release their objects through it.
  return caricata;
}

}  // namespace velmora::librerie
