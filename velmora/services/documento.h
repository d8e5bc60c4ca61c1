// The layer every PDF of the program is written with: A4 pages filled top to
// bottom by a flow of paragraphs in named styles, spacers, images scaled into
// a box and tables, drawn with Pango and Cairo.
//
// Paragraph texts are Pango markup: user text goes in through testo() (escaped,
// so "&" and "<" print as typed) and grassetto(); "\n" breaks the line.
//
// Threads: a Documento belongs to the thread that made it, and holds a
// process-wide lock from its making to its end (Pango's objects are not safe
// from two threads, and one font map serves the process): a document on another
// thread waits for it, so a long report holds back a receipt. The lock is
// recursive: the same thread may make a second document meanwhile.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::documento {

struct Colore {
  double r, g, b;
};
inline constexpr Colore PRIMARY{0x1f / 255.0, 0x4e / 255.0, 0x79 / 255.0};
inline constexpr Colore LIGHT{0xee / 255.0, 0xf3 / 255.0, 0xf8 / 255.0};
inline constexpr Colore GREY{0x66 / 255.0, 0x66 / 255.0, 0x66 / 255.0};
inline constexpr Colore NERO{0, 0, 0};
inline constexpr Colore BIANCO{1, 1, 1};

enum class Allineamento { sinistra, centro, destra };

// A paragraph style: sizes in points.
struct Stile {
  double dimensione;
  double interlinea;  // distance between baselines
  Colore colore;
  double spazio_prima;
  double spazio_dopo;
  bool grassetto;
  Allineamento allineamento;
};

// The named styles of every document.
struct Stili {
  Stile titolo, sottotitolo, h2, normale, piccolo, importo;
};
Stili _styles();


// User text made safe for markup, plain or bold.
std::string testo(std::string_view s);
std::string grassetto(std::string_view s);

inline double mm(double millimetri) { return millimetri * 72.0 / 25.4; }

// An image read from a file, ready to be drawn at any size.
class Immagine {
 public:
  // Nothing when the file is missing, is not a PNG, JPEG, GIF or BMP by its
  // header, claims more pixels a side than an image may have, or cannot be
  // decoded: the document is then written without it.
  static std::optional<Immagine> carica(const std::filesystem::path& percorso);
  int larghezza() const;
  int altezza() const;
  struct Dati;
  std::shared_ptr<Dati> dati;

 private:
  static std::optional<Immagine> leggi(const std::filesystem::path& percorso);
};

// An image scaled, keeping its proportions, to the largest size that fits the
// box (small images are enlarged).
struct ImmagineInScatola {
  Immagine immagine;
  double larghezza, altezza;  // the box, in points
  Allineamento allineamento = Allineamento::sinistra;
};

struct Cella {
  Cella() = default;
  Cella(std::string m) : markup(std::move(m)) {}  // a cell of text, the table's style
  Cella(const char* m) : markup(m) {}

  std::string markup;  // built with testo() / grassetto(); may be empty
  const Stile* stile = nullptr;  // nullptr: the table's style
  std::optional<ImmagineInScatola> immagine;  // drawn above the text
  std::optional<Allineamento> allineamento;   // nullptr: the table's
  bool grassetto = false;                     // the whole cell in the bold face
  std::optional<Colore> sfondo;               // replaces the row's background
};

enum class AllineamentoVerticale { alto, basso };

struct Tabella {
  std::vector<double> larghezze;  // points, one per column
  std::vector<std::vector<Cella>> righe;
  int righe_intestazione = 0;  // repeated at the top of each page
  Stile stile;                 // of cells that name none
  Allineamento allineamento = Allineamento::sinistra;
  AllineamentoVerticale verticale = AllineamentoVerticale::alto;
  double padding = 4;
  bool griglia = true;  // 0.4 pt lines around every cell
  Colore colore_griglia = GREY;
  std::optional<Colore> sfondo_intestazione;
  std::optional<Colore> testo_intestazione;
  std::optional<Colore> sfondo_alterno;  // every second body row
  Allineamento posizione = Allineamento::sinistra;  // of the table in the text width
};

enum class Orientamento { verticale, orizzontale };

struct Impaginazione {
  Orientamento orientamento = Orientamento::verticale;
  double sinistro = 20, destro = 20, alto = 20, basso = 20;  // margins in millimetres
};

// One PDF being written. The file appears whole at chiudi(), replacing any
// earlier file of that name; a failure throws std::runtime_error and leaves the
// earlier file as it was. A document belongs to the thread that made it; the
// documents of other threads wait until it is destroyed.
class Documento {
 public:
  Documento(std::filesystem::path destinazione, const Impaginazione& pagina, std::string_view titolo);
  ~Documento();
  Documento(const Documento&) = delete;
  Documento& operator=(const Documento&) = delete;

  double larghezza_testo() const;
  // The width the markup takes on one line in the style (no wrapping).
  double larghezza_naturale(std::string_view markup, const Stile& stile, bool grassetto = false);
  void paragrafo(std::string_view markup, const Stile& stile);
  void spazio(double punti);
  void immagine(const ImmagineInScatola& img);
  void tabella(const Tabella& t);
  // The same table given row by row, drawn as its rows come and never held
  // whole: inizia_tabella takes the settings and the header rows (t.righe,
  // printed again at the top of every page; righe_intestazione is ignored),
  // each riga_tabella one body row, fine_tabella ends it. One table at a time.
  void inizia_tabella(Tabella t);
  void riga_tabella(const std::vector<Cella>& riga);
  void fine_tabella();
  void nuova_pagina();
  // Finishes the file and moves it into place.
  void chiudi();

 private:
  struct Stato;
  std::unique_ptr<Stato> s_;
};

}  // namespace velmora::documento
