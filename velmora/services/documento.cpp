#include "velmora/services/documento.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include <unistd.h>

#include "velmora/librerie/grafica.h"

#include "velmora/disco.h"
#include "velmora/services/immagini.h"

namespace velmora::documento {

namespace fs = std::filesystem;

namespace {

constexpr const char* FAMIGLIA = "Nimbus Sans, Liberation Sans";
constexpr double A4_LARGO = 595.2756, A4_ALTO = 841.8898;
constexpr double LINEA_GRIGLIA = 0.4;

// The three base styles the named ones derive from: title, body, second-level
// heading. A leading the named style leaves open is 1.2 times its size.
constexpr Stile TITOLO_BASE{18, 22, NERO, 0, 6, true, Allineamento::sinistra};
constexpr Stile CORPO_BASE{10, 12, NERO, 0, 0, false, Allineamento::sinistra};
constexpr Stile H2_BASE{14, 18, NERO, 12, 6, true, Allineamento::sinistra};

Stile deriva(Stile base, double dimensione, std::optional<double> interlinea, std::optional<Colore> colore,
             std::optional<double> prima, std::optional<double> dopo) {
  base.dimensione = dimensione;
  base.interlinea = interlinea.value_or(dimensione * 1.2);
  if (colore) base.colore = *colore;
  if (prima) base.spazio_prima = *prima;
  if (dopo) base.spazio_dopo = *dopo;
  return base;
}

PangoAlignment allineamento_pango(Allineamento a) {
  switch (a) {
    case Allineamento::centro: return PANGO_ALIGN_CENTER;
    case Allineamento::destra: return PANGO_ALIGN_RIGHT;
    default: return PANGO_ALIGN_LEFT;
  }
}

double scostamento(Allineamento a, double spazio, double oggetto) {
  switch (a) {
    case Allineamento::centro: return (spazio - oggetto) / 2;
    case Allineamento::destra: return spazio - oggetto;
    default: return 0;
  }
}

// Markup with no tag and no entity is set as plain text: no parsing.
void imposta_testo(PangoLayout* layout, std::string_view markup) {
  if (markup.find_first_of("<&") == std::string_view::npos) {
    lib::grafica().pango_layout_set_attributes(layout, nullptr);  // markup set before leaves its attributes
    lib::grafica().pango_layout_set_text(layout, markup.data(), static_cast<int>(markup.size()));
  } else {
    lib::grafica().pango_layout_set_markup(layout, markup.data(), static_cast<int>(markup.size()));
  }
}

}  // namespace

Stili _styles() {
  return Stili{
      deriva(TITOLO_BASE, 16, {}, PRIMARY, {}, 4),
      deriva(CORPO_BASE, 11, {}, GREY, {}, 2),
      deriva(H2_BASE, 10, {}, PRIMARY, 8, 2),
      deriva(CORPO_BASE, 10, 14, {}, {}, {}),
      deriva(CORPO_BASE, 8, 11, GREY, {}, {}),
      deriva(CORPO_BASE, 13, {}, PRIMARY, 6, 6),
  };
}

std::string testo(std::string_view s) {
  gchar* e = lib::grafica().g_markup_escape_text(s.data(), static_cast<gssize>(s.size()));
  std::string r(e);
  lib::grafica().g_free(e);
  return r;
}

std::string grassetto(std::string_view s) { return "<b>" + testo(s) + "</b>"; }

// --- images

struct Immagine::Dati {
  cairo_surface_t* superficie = nullptr;
  int larghezza = 0, altezza = 0;
  ~Dati() {
    if (superficie) lib::grafica().cairo_surface_destroy(superficie);
  }
};

namespace {

// The pixbuf's pixels as a cairo image (premultiplied ARGB, native endian).
cairo_surface_t* superficie_da_pixbuf(GdkPixbuf* pb) {
  const int w = lib::grafica().gdk_pixbuf_get_width(pb), h = lib::grafica().gdk_pixbuf_get_height(pb);
  const int canali = lib::grafica().gdk_pixbuf_get_n_channels(pb), passo = lib::grafica().gdk_pixbuf_get_rowstride(pb);
  const bool alfa = lib::grafica().gdk_pixbuf_get_has_alpha(pb);
  const guchar* pixel = lib::grafica().gdk_pixbuf_read_pixels(pb);
  cairo_surface_t* s = lib::grafica().cairo_image_surface_create(alfa ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  if (lib::grafica().cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    lib::grafica().cairo_surface_destroy(s);
    return nullptr;
  }
  lib::grafica().cairo_surface_flush(s);
  unsigned char* dest = lib::grafica().cairo_image_surface_get_data(s);
  const int passo_dest = lib::grafica().cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const guchar* p = pixel + static_cast<size_t>(y) * passo;
    auto* q = reinterpret_cast<uint32_t*>(dest + static_cast<size_t>(y) * passo_dest);
    for (int x = 0; x < w; ++x, p += canali) {
      uint32_t a = alfa ? p[3] : 255;
      uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      q[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  lib::grafica().cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

namespace {

// The images read lately, known by path, size and time of change: the same
// logo and signature go on every receipt. A replaced file has another time or
// size and is read again. Each one holds its pixels (4 bytes each) and the
// JPEG bytes the PDF embeds; the pixels are what the bound counts.
struct ImmagineLetta {
  fs::path percorso;
  std::uintmax_t dimensione;
  fs::file_time_type modificata;
  Immagine immagine;
};
constexpr size_t IMMAGINI_RICORDATE = 4;
constexpr size_t BYTE_RICORDATI = 32u << 20;  // two images of LATO_LETTO a side
constexpr int LATO_LETTO = 2000;  // pixels: about 1,100 dpi over a 45 mm box
// Of the JPEG an image that is not one becomes: at print size no difference
// from its pixels shows.
constexpr const char* QUALITA_JPEG = "95";
std::mutex mutex_letture;
std::vector<ImmagineLetta> letture_recenti;

size_t byte_di(const Immagine& i) { return static_cast<size_t>(i.larghezza()) * i.altezza() * 4; }

void ricorda(ImmagineLetta letta) {
  size_t totale = byte_di(letta.immagine);
  if (totale > BYTE_RICORDATI) return;
  for (const auto& l : letture_recenti) totale += byte_di(l.immagine);
  while (!letture_recenti.empty() && (letture_recenti.size() >= IMMAGINI_RICORDATE || totale > BYTE_RICORDATI)) {
    totale -= byte_di(letture_recenti.front().immagine);
    letture_recenti.erase(letture_recenti.begin());
  }
  letture_recenti.push_back(std::move(letta));
}

// The image over a white ground, without alpha: what the page shows of it.
GdkPixbuf* su_bianco(GdkPixbuf* pb) {
  const int w = lib::grafica().gdk_pixbuf_get_width(pb), h = lib::grafica().gdk_pixbuf_get_height(pb);
  GdkPixbuf* fondo = lib::grafica().gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (!fondo) return nullptr;
  lib::grafica().gdk_pixbuf_fill(fondo, 0xffffffff);
  lib::grafica().gdk_pixbuf_composite(pb, fondo, 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
  return fondo;
}

// The JPEG bytes of the pixels, or nothing when they cannot be encoded.
std::unique_ptr<std::string> jpeg_di(GdkPixbuf* pb) {
  gchar* buffer = nullptr;
  gsize n = 0;
  GError* errore = nullptr;
  const gboolean ok =
      lib::grafica().gdk_pixbuf_save_to_buffer(pb, &buffer, &n, "jpeg", &errore, "quality", QUALITA_JPEG, nullptr);
  if (errore) lib::grafica().g_error_free(errore);
  std::unique_ptr<std::string> byte;
  if (ok && buffer) byte = std::make_unique<std::string>(buffer, n);
  lib::grafica().g_free(buffer);
  return byte;
}

// The file's own bytes.
std::unique_ptr<std::string> byte_del_file(const fs::path& percorso) {
  std::ifstream in(percorso, std::ios::binary);
  auto byte = std::make_unique<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  return byte;
}

// Pango keeps a font map per thread, and a new one costs tens of milliseconds
// of font loading: too much for a request, which runs on a thread of its own.
// One font map serves the whole process instead, and since Pango objects are
// not safe to use from two threads at once, one document is drawn at a time.
std::recursive_mutex mutex_disegno;
PangoFontMap* mappa_caratteri() {
  static PangoFontMap* mappa = lib::grafica().pango_cairo_font_map_new();
  return mappa;
}

}  // namespace

std::optional<Immagine> Immagine::carica(const fs::path& percorso) {
  std::error_code ec;
  if (percorso.empty() || !fs::is_regular_file(percorso, ec)) return std::nullopt;
  const auto dimensione = fs::file_size(percorso, ec);
  const auto modificata = fs::last_write_time(percorso, ec);
  if (ec) return std::nullopt;
  std::lock_guard blocco(mutex_letture);
  for (const auto& l : letture_recenti) {
    if (l.percorso == percorso && l.dimensione == dimensione && l.modificata == modificata) return l.immagine;
  }
  // A document is written without an image that cannot be read, whatever the reason.
  std::optional<Immagine> letta;
  try {
    letta = leggi(percorso);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (letta) ricorda({percorso, dimensione, modificata, *letta});
  return letta;
}

std::optional<Immagine> Immagine::leggi(const fs::path& percorso) {
  // The header first: a file that is not an image, or claims more pixels than
  // any document may decode, is never decoded.
  auto intestazione = immagini::esamina(percorso);
  if (!intestazione) return std::nullopt;
  const int w = intestazione->larghezza, h = intestazione->altezza;
  // A large photo is read already reduced: far more pixels than any box on a
  // page needs only cost memory and time.
  GError* errore = nullptr;
  GdkPixbuf* letto = lib::grafica().gdk_pixbuf_new_from_file_at_size(percorso.c_str(), std::min(w, LATO_LETTO),
                                                                     std::min(h, LATO_LETTO), &errore);
  if (errore) lib::grafica().g_error_free(errore);
  if (!letto) return std::nullopt;
  GdkPixbuf* pb = lib::grafica().gdk_pixbuf_apply_embedded_orientation(letto);
  const bool cambiata = pb != letto || lib::grafica().gdk_pixbuf_get_width(letto) != w ||
                        lib::grafica().gdk_pixbuf_get_height(letto) != h;
  lib::grafica().g_object_unref(letto);
  if (!pb) return std::nullopt;
  // Every PDF embeds the image as JPEG bytes made here once: the PDF writer
  // copies them as they are, where it would compress the pixels again for
  // every document. A JPEG read as it is keeps its own bytes; any other image
  // is laid on the white of the page, which it is printed on.
  std::unique_ptr<std::string> jpeg;
  if (intestazione->formato == immagini::Formato::jpeg && !cambiata) {
    jpeg = byte_del_file(percorso);
  } else {
    if (lib::grafica().gdk_pixbuf_get_has_alpha(pb)) {
      GdkPixbuf* opaca = su_bianco(pb);
      lib::grafica().g_object_unref(pb);
      pb = opaca;
      if (!pb) return std::nullopt;
    }
    jpeg = jpeg_di(pb);
  }
  auto dati = std::make_shared<Dati>();
  dati->superficie = superficie_da_pixbuf(pb);
  dati->larghezza = lib::grafica().gdk_pixbuf_get_width(pb);
  dati->altezza = lib::grafica().gdk_pixbuf_get_height(pb);
  lib::grafica().g_object_unref(pb);
  if (!dati->superficie) return std::nullopt;
  if (jpeg) {
    const auto* inizio = reinterpret_cast<const unsigned char*>(jpeg->data());
    const auto n = jpeg->size();
    if (lib::grafica().cairo_surface_set_mime_data(
            dati->superficie, CAIRO_MIME_TYPE_JPEG, inizio, n, [](void* p) { delete static_cast<std::string*>(p); },
            jpeg.get()) == CAIRO_STATUS_SUCCESS) {
      (void)jpeg.release();  // cairo owns the bytes now
    }
  }
  Immagine i;
  i.dati = std::move(dati);
  return i;
}

int Immagine::larghezza() const { return dati->larghezza; }
int Immagine::altezza() const { return dati->altezza; }

// --- the document

namespace {
// The PDF's bytes go through a stream of our own: cairo's file writer can
// report success for a file the disk had no room for, and a failed write must
// keep its error number (a full disk reads as such).
struct Uscita {
  std::FILE* file = nullptr;
  int errore = 0;

  static cairo_status_t scrivi(void* chiusura, const unsigned char* dati, unsigned int n) {
    auto* u = static_cast<Uscita*>(chiusura);
    if (!u->errore && std::fwrite(dati, 1, n, u->file) != n) u->errore = errno ? errno : EIO;
    return u->errore ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
  }
  // Flushes, puts the bytes on disk and closes; the first error number of the
  // whole write, 0 when none.
  int chiudi() {
    if (!file) return errore;
    if (std::fflush(file) != 0 && !errore) errore = errno ? errno : EIO;
    if (!errore && ::fsync(::fileno(file)) != 0) errore = errno ? errno : EIO;
    if (std::fclose(file) != 0 && !errore) errore = errno ? errno : EIO;
    file = nullptr;
    return errore;
  }
};
}  // namespace

namespace {

// Laid-out cell texts of one table, kept for reuse: a report repeats the same
// texts (names, months, states) on thousands of rows, and laying a text out
// costs more than drawing it. Past a bound, cells use the column's own layout.
class LayoutCelle {
 public:
  using Chiave = std::tuple<size_t, const Stile*, bool, int, std::string>;
  static constexpr size_t MASSIMO = 4096;

  ~LayoutCelle() {
    for (auto& [chiave, voce] : voci_) lib::grafica().g_object_unref(voce.first);
  }
  // The cached layout and its line count, or null when absent.
  const std::pair<PangoLayout*, int>* trova(const Chiave& k) const {
    auto it = voci_.find(k);
    return it == voci_.end() ? nullptr : &it->second;
  }
  bool pieno() const { return voci_.size() >= MASSIMO; }
  void aggiungi(Chiave k, PangoLayout* l, int righe) { voci_.emplace(std::move(k), std::make_pair(l, righe)); }

 private:
  std::map<Chiave, std::pair<PangoLayout*, int>> voci_;
};

}  // namespace

// A table being drawn: its settings and header rows, where it starts across,
// the laid-out texts kept for reuse and how many body rows it has printed.
struct TabellaAperta {
  Tabella t;  // righe: the header rows only
  double x0 = 0;
  LayoutCelle cache;
  size_t corpo = 0;
};

// A row laid out, not yet drawn: the tallest cell gives it its height.
struct RigaPronta {
  double h = 0;
  std::vector<double> alto;          // content height of each cell
  std::vector<PangoLayout*> layout;  // the laid-out text of each cell, or null
};

struct Documento::Stato {
  std::unique_lock<std::recursive_mutex> blocco{mutex_disegno};
  fs::path destinazione;
  std::string provvisorio;
  Uscita uscita;
  cairo_surface_t* superficie = nullptr;
  cairo_t* cr = nullptr;
  PangoContext* contesto = nullptr;
  std::vector<PangoLayout*> layout;  // reused: one per table column, the first also for paragraphs
  double largo = 0, alto = 0, sinistro = 0, destro = 0, superiore = 0, inferiore = 0;
  double y = 0;
  bool inizio_pagina = true;
  bool chiuso = false;
  std::unique_ptr<TabellaAperta> tabella;  // while one is being drawn

  RigaPronta prepara_riga(TabellaAperta& a, const std::vector<Cella>& riga, bool intestazione);
  void stampa_riga(TabellaAperta& a, const std::vector<Cella>& riga, const RigaPronta& p, bool intestazione,
                   bool alterna);

  double fondo() const { return alto - inferiore; }
  double larghezza_testo() const { return largo - sinistro - destro; }

  PangoLayout* layout_n(size_t i) {
    while (layout.size() <= i) layout.push_back(lib::grafica().pango_layout_new(contesto));
    return layout[i];
  }

  void pagina_nuova() {
    lib::grafica().cairo_show_page(cr);
    y = superiore;
    inizio_pagina = true;
  }

  // Lays out the markup in the style at a width; returns the number of lines.
  int prepara(PangoLayout* l, std::string_view markup, const Stile& st, double larghezza, bool bold,
              Allineamento al) {
    PangoFontDescription* fd = lib::grafica().pango_font_description_from_string(FAMIGLIA);
    lib::grafica().pango_font_description_set_absolute_size(fd, st.dimensione * PANGO_SCALE);
    lib::grafica().pango_font_description_set_weight(fd,
                                                     (bold || st.grassetto) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    lib::grafica().pango_layout_set_font_description(l, fd);
    lib::grafica().pango_font_description_free(fd);
    lib::grafica().pango_layout_set_width(l, static_cast<int>(larghezza * PANGO_SCALE));
    lib::grafica().pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    lib::grafica().pango_layout_set_alignment(l, allineamento_pango(al));
    imposta_testo(l, markup);
    return lib::grafica().pango_layout_get_line_count(l);
  }

  // Draws the laid-out lines from `alto_riga` downwards, each line `interlinea`
  // apart; with `spezza` a line that does not fit goes onto a new page.
  double disegna_righe(PangoLayout* l, const Stile& st, Colore colore, double x, double alto_riga, bool spezza) {
    PangoLayoutIter* it = lib::grafica().pango_layout_get_iter(l);
    double yy = alto_riga;
    do {
      if (spezza && yy + st.interlinea > fondo() && !inizio_pagina) {
        pagina_nuova();
        yy = y;
      }
      PangoRectangle logico;
      lib::grafica().pango_layout_iter_get_line_extents(it, nullptr, &logico);
      PangoLayoutLine* riga = lib::grafica().pango_layout_iter_get_line_readonly(it);
      lib::grafica().cairo_set_source_rgb(cr, colore.r, colore.g, colore.b);
      lib::grafica().cairo_move_to(cr, x + static_cast<double>(logico.x) / PANGO_SCALE,
                                   yy + st.interlinea - 0.22 * st.dimensione);
      lib::grafica().pango_cairo_show_layout_line(cr, riga);
      yy += st.interlinea;
      if (spezza) inizio_pagina = false;
    } while (lib::grafica().pango_layout_iter_next_line(it));
    lib::grafica().pango_layout_iter_free(it);
    return yy;
  }

  // The image scaled into its box, aligned within `spazio` points from x.
  void disegna_immagine(const ImmagineInScatola& img, double x, double y0, double spazio) {
    const double sc = std::min(img.larghezza / img.immagine.larghezza(), img.altezza / img.immagine.altezza());
    const double w = img.immagine.larghezza() * sc;
    lib::grafica().cairo_save(cr);
    lib::grafica().cairo_translate(cr, x + scostamento(img.allineamento, spazio, w), y0);
    lib::grafica().cairo_scale(cr, sc, sc);
    lib::grafica().cairo_set_source_surface(cr, img.immagine.dati->superficie, 0, 0);
    lib::grafica().cairo_pattern_set_filter(lib::grafica().cairo_get_source(cr), CAIRO_FILTER_GOOD);
    lib::grafica().cairo_paint(cr);
    lib::grafica().cairo_restore(cr);
  }
};

namespace {
double altezza_in_scatola(const ImmagineInScatola& img) {
  const double sc = std::min(img.larghezza / img.immagine.larghezza(), img.altezza / img.immagine.altezza());
  return img.immagine.altezza() * sc;
}
}  // namespace

// Lays out every cell of the row, reusing the table's laid-out texts.
RigaPronta Documento::Stato::prepara_riga(TabellaAperta& a, const std::vector<Cella>& riga, bool intestazione) {
  const Tabella& t = a.t;
  const size_t colonne = t.larghezze.size();
  const double pad = t.padding;
  RigaPronta p;
  p.alto.assign(riga.size(), 0.0);
  p.layout.assign(riga.size(), nullptr);
  for (size_t c = 0; c < riga.size() && c < colonne; ++c) {
    const Cella& cella = riga[c];
    const Stile& st = cella.stile ? *cella.stile : t.stile;
    const double interno = t.larghezze[c] - 2 * pad;
    double alto_cella = cella.immagine ? altezza_in_scatola(*cella.immagine) : 0;
    if (!cella.markup.empty()) {
      const bool grassetto = cella.grassetto || intestazione;
      const Allineamento al = cella.allineamento.value_or(t.allineamento);
      LayoutCelle::Chiave chiave{c, &st, grassetto, static_cast<int>(al), cella.markup};
      int righe_testo;
      if (const auto* voce = a.cache.trova(chiave)) {
        p.layout[c] = voce->first;
        righe_testo = voce->second;
      } else if (!a.cache.pieno()) {
        PangoLayout* l = lib::grafica().pango_layout_new(contesto);
        righe_testo = prepara(l, cella.markup, st, interno, grassetto, al);
        a.cache.aggiungi(std::move(chiave), l, righe_testo);
        p.layout[c] = l;
      } else {
        p.layout[c] = layout_n(c);
        righe_testo = prepara(p.layout[c], cella.markup, st, interno, grassetto, al);
      }
      alto_cella += st.interlinea * righe_testo;
    }
    p.alto[c] = alto_cella;
    p.h = std::max(p.h, alto_cella + 2 * pad);
  }
  return p;
}

// The backgrounds first, one rectangle per run of cells of the same colour;
// then the texts; then the grid as one path of the row's lines.
void Documento::Stato::stampa_riga(TabellaAperta& a, const std::vector<Cella>& riga, const RigaPronta& p,
                                   bool intestazione, bool alterna) {
  const Tabella& t = a.t;
  const auto& g = lib::grafica();
  const double x0 = a.x0, pad = t.padding;
  const size_t n = std::min(riga.size(), t.larghezze.size());
  auto sfondo_di = [&](size_t c) {
    std::optional<Colore> sfondo = intestazione ? t.sfondo_intestazione : (alterna ? t.sfondo_alterno : std::nullopt);
    if (riga[c].sfondo && !intestazione) sfondo = riga[c].sfondo;
    return sfondo;
  };
  double x = x0;
  for (size_t c = 0; c < n;) {
    const auto sfondo = sfondo_di(c);
    double w = 0;
    size_t fine = c;
    for (; fine < n; ++fine) {
      const auto altro = sfondo_di(fine);
      if (altro.has_value() != sfondo.has_value() ||
          (sfondo && (altro->r != sfondo->r || altro->g != sfondo->g || altro->b != sfondo->b))) {
        break;
      }
      w += t.larghezze[fine];
    }
    if (sfondo) {
      g.cairo_set_source_rgb(cr, sfondo->r, sfondo->g, sfondo->b);
      g.cairo_rectangle(cr, x, y, w, p.h);
      g.cairo_fill(cr);
    }
    x += w;
    c = fine;
  }
  x = x0;
  for (size_t c = 0; c < n; ++c) {
    const Cella& cella = riga[c];
    const Stile& st = cella.stile ? *cella.stile : t.stile;
    const double w = t.larghezze[c];
    double yy = t.verticale == AllineamentoVerticale::basso ? y + p.h - pad - p.alto[c] : y + pad;
    if (cella.immagine) {
      disegna_immagine(*cella.immagine, x + pad, yy, w - 2 * pad);
      yy += altezza_in_scatola(*cella.immagine);
    }
    if (p.layout[c]) {
      Colore colore = intestazione && t.testo_intestazione ? *t.testo_intestazione : st.colore;
      disegna_righe(p.layout[c], st, colore, x + pad, yy, false);
    }
    x += w;
  }
  if (t.griglia && n > 0) {
    g.cairo_set_source_rgb(cr, t.colore_griglia.r, t.colore_griglia.g, t.colore_griglia.b);
    g.cairo_set_line_width(cr, LINEA_GRIGLIA);
    double fine = x0;
    for (size_t c = 0; c < n; ++c) fine += t.larghezze[c];
    for (double yy : {y, y + p.h}) {
      g.cairo_move_to(cr, x0, yy);
      g.cairo_line_to(cr, fine, yy);
    }
    double xx = x0;
    for (size_t c = 0; c <= n; ++c) {
      g.cairo_move_to(cr, xx, y);
      g.cairo_line_to(cr, xx, y + p.h);
      if (c < n) xx += t.larghezze[c];
    }
    g.cairo_stroke(cr);
  }
  y += p.h;
  inizio_pagina = false;
}

Documento::Documento(fs::path destinazione, const Impaginazione& pagina, std::string_view titolo)
    : s_(std::make_unique<Stato>()) {
  s_->destinazione = std::move(destinazione);
  const bool orizzontale = pagina.orientamento == Orientamento::orizzontale;
  s_->largo = orizzontale ? A4_ALTO : A4_LARGO;
  s_->alto = orizzontale ? A4_LARGO : A4_ALTO;
  s_->sinistro = mm(pagina.sinistro);
  s_->destro = mm(pagina.destro);
  s_->superiore = mm(pagina.alto);
  s_->inferiore = mm(pagina.basso);
  s_->y = s_->superiore;

  std::error_code ec;
  if (s_->destinazione.has_parent_path()) fs::create_directories(s_->destinazione.parent_path(), ec);
  s_->provvisorio = disco::percorso_provvisorio(s_->destinazione);
  s_->uscita.file = std::fopen(s_->provvisorio.c_str(), "wbe");
  if (!s_->uscita.file) {
    const int numero = errno;
    s_->provvisorio.clear();
    disco::scrittura_fallita("Impossibile scrivere il PDF in " + s_->destinazione.string() + ".", numero);
  }
  s_->superficie = lib::grafica().cairo_pdf_surface_create_for_stream(Uscita::scrivi, &s_->uscita, s_->largo, s_->alto);
  if (lib::grafica().cairo_surface_status(s_->superficie) != CAIRO_STATUS_SUCCESS) {
    lib::grafica().cairo_surface_destroy(s_->superficie);
    s_->superficie = nullptr;
    s_->uscita.chiudi();
    std::error_code rimosso;
    fs::remove(s_->provvisorio, rimosso);
    throw std::runtime_error("Impossibile scrivere il PDF in " + s_->destinazione.string() + ".");
  }
  const std::string t(titolo);
  lib::grafica().cairo_pdf_surface_set_metadata(s_->superficie, CAIRO_PDF_METADATA_TITLE, t.c_str());
  lib::grafica().cairo_pdf_surface_set_metadata(s_->superficie, CAIRO_PDF_METADATA_CREATOR, "Velmora");
  s_->cr = lib::grafica().cairo_create(s_->superficie);
  s_->contesto = lib::grafica().pango_font_map_create_context(mappa_caratteri());
  lib::grafica().pango_cairo_update_context(s_->cr, s_->contesto);
  lib::grafica().pango_cairo_context_set_resolution(s_->contesto, 72);
  lib::grafica().pango_context_set_round_glyph_positions(s_->contesto, FALSE);
  cairo_font_options_t* opzioni = lib::grafica().cairo_font_options_create();
  lib::grafica().cairo_font_options_set_hint_metrics(opzioni, CAIRO_HINT_METRICS_OFF);
  lib::grafica().cairo_font_options_set_hint_style(opzioni, CAIRO_HINT_STYLE_NONE);
  lib::grafica().pango_cairo_context_set_font_options(s_->contesto, opzioni);
  lib::grafica().cairo_font_options_destroy(opzioni);
}

Documento::~Documento() {
  s_->tabella.reset();
  for (PangoLayout* l : s_->layout) lib::grafica().g_object_unref(l);
  if (s_->contesto) lib::grafica().g_object_unref(s_->contesto);
  if (s_->cr) lib::grafica().cairo_destroy(s_->cr);
  if (s_->superficie) {
    lib::grafica().cairo_surface_finish(s_->superficie);
    lib::grafica().cairo_surface_destroy(s_->superficie);
  }
  s_->uscita.chiudi();
  if (!s_->chiuso && !s_->provvisorio.empty()) {
    std::error_code ec;
    fs::remove(s_->provvisorio, ec);
  }
}

double Documento::larghezza_testo() const { return s_->larghezza_testo(); }

double Documento::larghezza_naturale(std::string_view markup, const Stile& stile, bool grassetto) {
  PangoLayout* l = s_->layout_n(0);
  s_->prepara(l, markup, stile, -1.0 / PANGO_SCALE, grassetto, Allineamento::sinistra);
  PangoRectangle logico;
  lib::grafica().pango_layout_get_extents(l, nullptr, &logico);
  return static_cast<double>(logico.width) / PANGO_SCALE;
}

void Documento::paragrafo(std::string_view markup, const Stile& stile) {
  if (!s_->inizio_pagina) s_->y += stile.spazio_prima;
  PangoLayout* l = s_->layout_n(0);
  s_->prepara(l, markup, stile, s_->larghezza_testo(), false, stile.allineamento);
  s_->y = s_->disegna_righe(l, stile, stile.colore, s_->sinistro, s_->y, true);
  s_->y += stile.spazio_dopo;
}

void Documento::spazio(double punti) {
  if (s_->inizio_pagina) return;
  s_->y = std::min(s_->y + punti, s_->fondo());
}

void Documento::immagine(const ImmagineInScatola& img) {
  const double h = altezza_in_scatola(img);
  if (s_->y + h > s_->fondo() && !s_->inizio_pagina) s_->pagina_nuova();
  s_->disegna_immagine(img, s_->sinistro, s_->y, s_->larghezza_testo());
  s_->y += h;
  s_->inizio_pagina = false;
}

void Documento::nuova_pagina() {
  if (!s_->inizio_pagina) s_->pagina_nuova();
}

namespace {

// The table's settings with none of its rows.
Tabella senza_righe(const Tabella& t) {
  Tabella r;
  r.larghezze = t.larghezze;
  r.righe_intestazione = t.righe_intestazione;
  r.stile = t.stile;
  r.allineamento = t.allineamento;
  r.verticale = t.verticale;
  r.padding = t.padding;
  r.griglia = t.griglia;
  r.colore_griglia = t.colore_griglia;
  r.sfondo_intestazione = t.sfondo_intestazione;
  r.testo_intestazione = t.testo_intestazione;
  r.sfondo_alterno = t.sfondo_alterno;
  r.posizione = t.posizione;
  return r;
}

}  // namespace

void Documento::tabella(const Tabella& t) {
  Tabella testa = senza_righe(t);
  const size_t n_testa = std::min(static_cast<size_t>(std::max(t.righe_intestazione, 0)), t.righe.size());
  testa.righe.assign(t.righe.begin(), t.righe.begin() + static_cast<std::ptrdiff_t>(n_testa));
  inizia_tabella(std::move(testa));
  for (size_t r = n_testa; r < t.righe.size(); ++r) riga_tabella(t.righe[r]);
  fine_tabella();
}

void Documento::inizia_tabella(Tabella t) {
  auto aperta = std::make_unique<TabellaAperta>();
  aperta->t = std::move(t);
  aperta->t.righe_intestazione = static_cast<int>(aperta->t.righe.size());
  double larghezza = 0;
  for (double w : aperta->t.larghezze) larghezza += w;
  aperta->x0 = s_->sinistro + scostamento(aperta->t.posizione, s_->larghezza_testo(), larghezza);
  s_->tabella = std::move(aperta);
  TabellaAperta& a = *s_->tabella;
  for (const auto& riga : a.t.righe) {
    auto pronta = s_->prepara_riga(a, riga, true);
    if (s_->y + pronta.h > s_->fondo() && !s_->inizio_pagina) s_->pagina_nuova();
    s_->stampa_riga(a, riga, pronta, true, false);
  }
}

void Documento::riga_tabella(const std::vector<Cella>& riga) {
  TabellaAperta& a = *s_->tabella;
  auto pronta = s_->prepara_riga(a, riga, false);
  if (s_->y + pronta.h > s_->fondo() && !s_->inizio_pagina) {
    s_->pagina_nuova();
    for (const auto& testa : a.t.righe) s_->stampa_riga(a, testa, s_->prepara_riga(a, testa, true), true, false);
    pronta = s_->prepara_riga(a, riga, false);  // the header may have used the same column layouts
  }
  s_->stampa_riga(a, riga, pronta, false, a.corpo % 2 == 1);
  ++a.corpo;
}

void Documento::fine_tabella() { s_->tabella.reset(); }

void Documento::chiudi() {
  s_->tabella.reset();
  for (PangoLayout* l : s_->layout) lib::grafica().g_object_unref(l);
  s_->layout.clear();
  lib::grafica().g_object_unref(s_->contesto);
  s_->contesto = nullptr;
  lib::grafica().cairo_destroy(s_->cr);
  s_->cr = nullptr;
  lib::grafica().cairo_surface_finish(s_->superficie);
  const cairo_status_t stato = lib::grafica().cairo_surface_status(s_->superficie);
  lib::grafica().cairo_surface_destroy(s_->superficie);
  s_->superficie = nullptr;
  if (const int numero = s_->uscita.chiudi()) {
    disco::scrittura_fallita("Impossibile scrivere il PDF in " + s_->destinazione.string() + ".", numero);
  }
  if (stato != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("Impossibile scrivere il PDF in " + s_->destinazione.string() + ": " +
                             lib::grafica().cairo_status_to_string(stato) + ".");
  }
  std::error_code ec;
  fs::rename(s_->provvisorio, s_->destinazione, ec);
  if (ec) throw std::runtime_error("Impossibile scrivere il PDF in " + s_->destinazione.string() + ".");
  s_->chiuso = true;
}

}  // namespace velmora::documento
